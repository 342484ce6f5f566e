#include "scripter/shell/coreactions.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/splashscreen.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>

namespace Scripter {

CoreActions::CoreActions()
{
    m_pMenuBar = new QMenuBar(nullptr);
    m_pFileMenu = new QMenu(tr("&File"));
    m_pWindowMenu = new QMenu(tr("&Window"));
    m_pHelpMenu = new QMenu(tr("&Help"));
    m_pMenuBar->addMenu(m_pFileMenu);
    m_pMenuBar->addMenu(m_pHelpMenu);

    m_pNew = new QAction(QIcon(QStringLiteral(":/Images/Ui_scripter/img_CreateNew.png")), tr("&New"), this);
    m_pNew->setToolTip(tr("Opens a new empty script package"));
    m_pNew->setShortcut(QKeySequence(tr("Ctrl+N")));
    m_pOpen = new QAction(QIcon(QStringLiteral(":/Images/Ui_scripter/img_Open.png")), tr("&Open..."), this);
    m_pOpen->setToolTip(tr("Opens an existing script package"));
    m_pOpen->setShortcut(QKeySequence(tr("Ctrl+O")));
    m_pSeparator = new QAction(this);
    m_pSeparator->setSeparator(true);
    m_pQuit = new QAction(QMenuBar::tr("Quit"), this);
    m_pQuit->setMenuRole(QAction::QuitRole);
    m_pQuit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    m_pAbout = new QAction(QMenuBar::tr("About"), this);
    m_pAbout->setMenuRole(QAction::AboutRole);
    connect(m_pNew, &QAction::triggered, this, &CoreActions::fileCreateNewClick);
    connect(m_pOpen, &QAction::triggered, this, &CoreActions::fileOpenClick);
    connect(m_pQuit, &QAction::triggered, qApp, &QApplication::quit);
    connect(m_pAbout, &QAction::triggered, this, &CoreActions::helpAboutClick);
    for (int i = 0; i < kRecentCount; ++i) {
        auto *action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &CoreActions::fileRecentFileClick);
        m_recent.append(action);
    }
    m_pFileMenu->addAction(m_pNew);
    m_pFileMenu->addAction(m_pOpen);
    m_pFileMenu->addSeparator();
    m_pFileMenu->addActions(m_recent);
    m_pHelpMenu->addAction(m_pAbout);
    connect(m_pWindowMenu, &QMenu::aboutToShow, ScripterCore::m_Instance, &ScripterCore::updateWindowMenu);
    updateRecentFileActions();
}

CoreActions::~CoreActions()
{
    m_pMenuBar->deleteLater();
    m_pFileMenu->deleteLater();
    m_pWindowMenu->deleteLater();
    m_pHelpMenu->deleteLater();
}

void CoreActions::addFileActions(QMenu *menu)
{
    QAction *first = menu->actions().value(0);
    menu->insertAction(first, m_pNew);
    menu->insertAction(first, m_pOpen);
    menu->addAction(m_pSeparator);
    menu->addActions(m_recent);
    menu->addSeparator();
    menu->addAction(m_pQuit);
    updateRecentFileActions();
}

void CoreActions::updateRecentFileActions()
{
    const QStringList list = ScripterConfiguration::getValue(
        ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList();
    const int n = qMin(int(list.size()), kRecentCount);
    for (int i = 0; i < kRecentCount; ++i) {
        QAction *action = m_recent.at(i);
        if (i < n) {
            action->setText(tr("&%1 %2").arg(i + 1).arg(list.at(i)));
            action->setData(list.at(i));
        }
        action->setVisible(i < n);
    }
    m_pSeparator->setVisible(n > 0);
}

void CoreActions::fileCreateNewClick()
{
    ScripterCore::m_Instance->packageProcessor()->createNewWindow();
}

void CoreActions::fileOpenClick()
{
    ScripterCore::m_Instance->packageProcessor()->openPackage();
}

void CoreActions::fileRecentFileClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    ScripterCore::m_Instance->packageProcessor()->openPackage(action->data().toString(), nullptr);
}

void CoreActions::helpAboutClick()
{
    SplashScreen about(QApplication::activeWindow());
    about.exec();
}

} // namespace Scripter
