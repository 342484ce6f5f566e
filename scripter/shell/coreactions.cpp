#include "scripter/shell/coreactions.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/splashscreen.h"
#include <QAction>
#include <QApplication>
#include "core/environment/langsupport.h"
#include "guilib/system/system.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointsrunner.h"
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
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
    const struct
    {
        QString text;
        void (CoreActions::*slot)();
    } help[] = {
        {tr("&Wendro help"), &CoreActions::helpHelpIndexClick},
        {tr("&Release notes"), &CoreActions::helpReleaseNotesClick},
        {tr("&License agreement"), &CoreActions::helpLicenseAgreementClick},
        {tr("&Corvane home page"), &CoreActions::helpTamselSoftwareHomepageClick},
        {tr("&Automating applications"), &CoreActions::helpAutomatingApplicationClick},
        {tr("Script &library"), &CoreActions::helpScriptLibraryClick},
        {tr("&Knowledge base"), &CoreActions::helpKnowledgeBaseClick},
        {tr("&Report a problem"), &CoreActions::helpReportProblemClick},
    };
    for (const auto &entry : help) {
        auto *action = new QAction(entry.text, this);
        connect(action, &QAction::triggered, this, entry.slot);
        m_help << action;
    }
    m_help.first()->setShortcut(QKeySequence(tr("F1")));
    m_help << m_pAbout;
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
    m_pHelpMenu->addActions(m_help.mid(0, 3));
    QMenu *resources = m_pHelpMenu->addMenu(tr("R&esources"));
    resources->addActions(m_help.mid(3, 3));
    QMenu *support = m_pHelpMenu->addMenu(tr("S&upport"));
    support->addActions(m_help.mid(6, 2));
    m_pHelpMenu->addAction(m_pAbout);
    connect(m_pWindowMenu, &QMenu::aboutToShow, ScripterCore::m_Instance, &ScripterCore::updateWindowMenu);
    connect(m_pHelpMenu, &QMenu::aboutToShow, this, &CoreActions::updateHelpMenu);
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

namespace {

void openDocument(const QString &relativePath)
{
    const QFileInfo document = Tamsel::LangSupport::GetDocumentation(relativePath);
    ScripterWindow *active = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    Tamsel::System::OpenWithDefaultApplication(active, document);
}

void openPage(const QString &address)
{
    QDesktopServices::openUrl(QUrl(address));
}

} // namespace

void CoreActions::helpHelpIndexClick()
{
    openDocument(tr("wendro_help.htm"));
}

void CoreActions::helpReleaseNotesClick()
{
    openDocument(tr("02_installing_and_running_wendro/1_getting_ready_to_run_wendro/release_notes.htm"));
}

void CoreActions::helpLicenseAgreementClick()
{
    openDocument(tr("02_installing_and_running_wendro/1_getting_ready_to_run_wendro/license_agreement.htm"));
}

void CoreActions::helpTamselSoftwareHomepageClick()
{
    openPage(tr("https://www.corvane.com/"));
}

void CoreActions::helpAutomatingApplicationClick()
{
    openPage(tr("https://www.corvane.com/automating-applications"));
}

void CoreActions::helpScriptLibraryClick()
{
    openPage(tr("https://www.corvane.com/script-library"));
}

void CoreActions::helpKnowledgeBaseClick()
{
    openPage(tr("https://www.corvane.com/knowledge-base"));
}

void CoreActions::helpReportProblemClick()
{
    openPage(tr("https://www.corvane.com/report-a-problem"));
}

void CoreActions::updateHelpMenu()
{
    EntryPointsRunner *runner = ScripterCore::m_Instance ? ScripterCore::m_Instance->entryPointsRunner() : nullptr;
    const bool testing = runner && runner->isTestRunning() && runner->getCurWindow()
        && runner->getCurWindow() == ScripterCore::m_Instance->wsActiveWindow();
    for (QAction *action : std::as_const(m_help))
        action->setEnabled(!testing);
}

void CoreActions::helpAboutClick()
{
    SplashScreen about(QApplication::activeWindow());
    about.exec();
}

} // namespace Scripter
