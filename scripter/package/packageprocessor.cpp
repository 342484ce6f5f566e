#include "scripter/package/packageprocessor.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterwindow.h"
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace Scripter {

PackageProcessor::PackageProcessor(QObject *parent) : QObject(parent)
{
    m_saver = [](ScripterWindow *window, int) {
        const QFileInfo package(window->packagePath());
        window->saveScripts(package.completeBaseName(), ScripterCore::m_Instance->tempFolder());
        window->scriptChangedHandler();
        return true;
    };
}

PackageProcessor::~PackageProcessor()
{
    const QList<ScripterWindow *> windows = m_windows;
    m_windows.clear();
    qDeleteAll(windows);
}

ScripterWindow *PackageProcessor::createNewWindow()
{
    auto *window = new ScripterWindow();
    m_windows.append(window);
    window->show();
    return window;
}

bool PackageProcessor::openPackage(const QString &path, ScripterWindow *window)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        ScripterCore::m_Instance->sendLogMessage(2, QStringLiteral("File %1 not exist."), QString(),
                                                 QString(), QString(), path);
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    if (!window) {
        for (ScripterWindow *candidate : std::as_const(m_windows)) {
            if (QFileInfo(candidate->packagePath()).absoluteFilePath() == absolute) {
                candidate->showNormal();
                candidate->raise();
                candidate->activateWindow();
                return true;
            }
        }
        for (ScripterWindow *candidate : std::as_const(m_windows)) {
            if (candidate->isNew() && !candidate->isWindowModified()) {
                window = candidate;
                break;
            }
        }
        if (!window)
            window = createNewWindow();
    }
    window->setCurPackagePath(absolute, true);
    window->scriptChangedHandler();
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTOPENPATH, info.absolutePath());
    window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
}

void PackageProcessor::openPackage()
{
    const QString start = ScripterConfiguration::getValue(
        ScripterConfiguration::GENERAL_LASTOPENPATH,
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).toString();
    const QString path = QFileDialog::getOpenFileName(ScripterCore::m_Instance->wsActiveWindow(),
                                                      tr("Open script package"), start,
                                                      tr("Script packages (*.sscript)"));
    if (!path.isEmpty())
        openPackage(path, nullptr);
}

bool PackageProcessor::savePackage(ScripterWindow *window, int saveType)
{
    return window && m_saver && m_saver(window, saveType);
}

void PackageProcessor::removeWindow(ScripterWindow *window)
{
    if (m_windows.removeAll(window) > 0)
        window->deleteLater();
}

} // namespace Scripter
