#include "scripter/package/packageprocessor.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "guilib/propertiesexplorer.h"
#include "guilib/propertiesexplorermodel.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/system/system.h"
#include "scripter/declaration/declaration.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/passworddialog.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

namespace Scripter {

namespace {

QString tempFolder()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->tempFolder() : QString();
}

QString fixturePathOf(QString path)
{
    return path.replace(QStringLiteral(".sscript"), QStringLiteral(".sfixture"));
}

QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.absoluteFilePath() : resolved;
}

QString packageFilter()
{
    return PackageProcessor::tr("Script packages") + QStringLiteral(" (*.sscript)");
}

} // namespace

namespace {
PackageProcessor::SaveFileChooser s_saveFileChooser;
} // namespace

void PackageProcessor::setSaveFileChooser(SaveFileChooser chooser)
{
    s_saveFileChooser = std::move(chooser);
}

PackageProcessor::PackageProcessor(QObject *parent)
    : QObject(parent)
{
}

PackageProcessor::~PackageProcessor()
{
    const QList<ScripterWindow *> windows = m_windows;
    m_windows.clear();
    qDeleteAll(windows);
}

ScripterWindow *PackageProcessor::newPlacedWindow()
{
    ScripterWindow *active = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    auto *window = new ScripterWindow();
    m_windows.append(window);
    if (active && active != window)
        window->move(active->pos() + QPoint(40, 40));
    window->show();
    return window;
}

ScripterWindow *PackageProcessor::createNewWindow()
{
    return newPlacedWindow();
}

void PackageProcessor::removeWindow(ScripterWindow *window)
{
    if (m_windows.removeAll(window) > 0)
        window->deleteLater();
}

void PackageProcessor::openPackage()
{
    const QString start = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTOPENPATH,
                                                          Tamsel::System::GetMyDocumentsPath())
                              .toString();
    QWidget *parent = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    const QString path = QFileDialog::getOpenFileName(parent, tr("Choose script package"), start, packageFilter());
    if (!path.isEmpty())
        openPackage(path, nullptr);
}

QString PackageProcessor::checkForUnarchived(const QString &path, const QString &tempFolder, bool &collected)
{
    const QFileInfo info(path);
    if (info.size() > 0)
        return path;
    if (info.dir().dirName() != info.fileName().section(QLatin1Char('.'), 0, 0))
        return QString();
    const QString archive =
        DVCore::FileHandler::getTempFilePath(QStringLiteral("collectUnarchivedPack"), tempFolder) + QStringLiteral(".sscript");
    if (!ZipHelper::compressFolderContents(info.absolutePath(), archive, false, QString(), -1))
        return QString();
    collected = true;
    return archive;
}

bool PackageProcessor::replaceFile(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

bool PackageProcessor::createPackage(const QString &archivePath, const QStringList &files, bool usePassword)
{
    return DVCore::ScriptPackageManager::createPackage(archivePath, files, usePassword);
}

bool PackageProcessor::openPackage(const QString &path, ScripterWindow *window)
{
    QWidget *active = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(active, tr("File open error"), tr("File %1 not exist.").arg(path), QMessageBox::Ok);
        return false;
    }
    QString packagePath = path;
    if (packagePath.contains(QStringLiteral(".sfixture"))) {
        packagePath.replace(QStringLiteral(".sfixture"), QStringLiteral(".sscript"));
        if (!QFileInfo::exists(packagePath)) {
            QMessageBox::warning(active, tr("File open error"),
                                 tr("You double-clicked on a script fixture file;\nthis file cannot be opened in "
                                    "WendroScripter.\nThe corresponding script file could not be located."),
                                 QMessageBox::Ok);
            return false;
        }
    }
    const QString wanted = canonical(packagePath);
    for (ScripterWindow *open : std::as_const(m_windows)) {
        const bool same = (!open->isNew() && canonical(open->packagePath()) == wanted)
            || (!open->unarchivedPackagePath().isEmpty() && canonical(open->unarchivedPackagePath()) == wanted);
        if (same) {
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
            open->raise();
            open->activateWindow();
            return true;
        }
    }
    ScripterWindow *target = window ? window : ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    if (target && (!target->isNew() || target->isWindowModified()))
        target = nullptr;
    if (target && !m_windows.contains(target))
        m_windows.append(target);

    const QString fileName = QFileInfo(packagePath).fileName();
    bool collected = false;
    const QString archive = checkForUnarchived(packagePath, tempFolder(), collected);
    if (archive.isEmpty()) {
        QMessageBox::warning(active, tr("File open error"),
                             tr(" Unarchived Script Package '%1' is not valid! ").arg(fileName), QMessageBox::Ok);
        return false;
    }
    ScriptPackageLoader loader(ScripterCore::logInterface());
    bool opened = false;
    if (!loader.load(archive)) {
        QMessageBox::warning(active, tr("File open error"), tr(" Script Package in not valid! "), QMessageBox::Ok);
        if (collected)
            DVCore::FileHandler::removeFile(archive);
    } else {
        if (!target)
            target = newPlacedWindow();
        target->showStatusMessage(tr("Opening script package '%1'").arg(fileName), 0);
        target->setOpenedUnarchived(collected);
        const QString stored = loader.getManifestField(QStringLiteral("ScripterPassword"));
        bool allowed = true;
        if (!collected && !stored.isEmpty()) {
            PasswordDialog dialog(true, target);
            allowed = dialog.exec() == QDialog::Accepted
                && DVCore::ScriptPackageManifest::checkPassword(stored, dialog.password());
            if (!allowed)
                QMessageBox::warning(target, tr("Password error"),
                                     tr(" Invalid password, the script can not be opened."), QMessageBox::Ok);
        }
        if (!allowed) {
            target->setOpenedUnarchived(false);
            target->updateWindow(false);
            target->setWindowModified(false);
            return false;
        }
        GuiLib::PropertiesExplorer *properties = target->propertiesPane();
        properties->setUpdatesEnabled(false);
        if (!target->declaration()->openFromPackage(loader)) {
            if (collected)
                DVCore::FileHandler::removeFile(archive);
            target->setNewWindowElements();
        } else {
            const QMap<QString, QString> scripts = loader.scripts();
            target->loadScripts(scripts.value(QStringLiteral("JavaScript")), scripts.value(QStringLiteral("VBScript")),
                                scripts.value(QStringLiteral("AppleScript")));
            QString fixture;
            if (collected) {
                const QDir above = QFileInfo(QFileInfo(packagePath).absolutePath()).dir();
                fixture = QFileInfo(packagePath).absoluteDir().isRoot() ? archive
                                                                       : above.filePath(QFileInfo(path).fileName());
            } else {
                fixture = packagePath;
            }
            fixture = fixturePathOf(fixture);
            if (!QFileInfo::exists(fixture) || !target->fixture()->openFromPackage(fixture))
                target->fixture()->setDefaultFixture();
            target->setScriptTabEnabled();
            target->setCurPackagePath(packagePath, true);
            target->scriptChangedHandler();
            target->showStatusMessage(tr("Script package was opened successfully"), 3000);
            target->actions()->entryPointCombo()->updateAvailability(true);
            opened = true;
        }
        properties->setUpdatesEnabled(true);
        if (properties->explorerModel())
            properties->explorerModel()->refresh();
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTOPENPATH, QFileInfo(path).absolutePath());
    }
    if (target) {
        target->updateWindow(false);
        target->setWindowModified(false);
    }
    return opened;
}

bool PackageProcessor::savePackage(ScripterWindow *window, int saveType)
{
    if (!window || m_saving.contains(window))
        return false;
    if (m_saver)
        return m_saver(window, saveType);
    m_saving.append(window);
    const bool saved = save(window, saveType);
    m_saving.removeAll(window);
    return saved;
}

bool PackageProcessor::save(ScripterWindow *window, int saveType)
{
    Declaration *declaration = window->declaration();
    if ((saveType == SaveNormal || saveType == SaveAs) && declaration->isIncludeScript(QStringLiteral("IncludeJavaScript"))) {
        QSInterpreter interpreter;
        interpreter.setErrorMode(QSInterpreter::Nothing);
        if (!interpreter.checkSyntax(window->javaScriptEditor()->text())) {
            ScripterCore::m_Instance->sendLogMessage(
                3, QStringLiteral("Error in line %12 of script %13: %11"), QString(), QString(), QString(),
                conv(interpreter.errorMessage()) + QLatin1Char(',') + QString::number(interpreter.errorLine())
                    + QLatin1Char(',') + conv(declaration->packageName()));
            if (QMessageBox::warning(window, tr("Save"),
                                     tr("JavaScript code contains syntax error(s).\nDo you want save this package?"),
                                     QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes)
                return false;
        }
    }
    QString target;
    const bool unarchived = window->openedUnarchived();
    if (saveType == SaveAs || (saveType == SaveNormal && window->isNew())) {
        const QString last = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTSAVEPATH,
                                                             Tamsel::System::GetMyDocumentsPath())
                                 .toString();
        const QString folder = QFileInfo(last).absolutePath();
        QString start;
        if (window->isNew())
            start = folder + QLatin1Char('/') + declaration->packageName() + QStringLiteral(".sscript");
        else
            start = unarchived ? window->unarchivedPackagePath() : window->packagePath();
        target = s_saveFileChooser
                     ? s_saveFileChooser(window, tr("Save script package"), start, packageFilter())
                     : QFileDialog::getSaveFileName(window, tr("Save script package"), start,
                                                    packageFilter());
    } else {
        target = window->packagePath();
    }
    if (target.isEmpty())
        return false;
    const QFileInfo chosen(target);
    window->showStatusMessage(tr("Saving script package '%1'").arg(chosen.fileName()), 0);
    if (!target.contains(QStringLiteral(".sscript"), Qt::CaseInsensitive))
        target += QStringLiteral(".sscript");

    const QString working = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempPackageFolder"), tempFolder());
    DVCore::FileAutoCleaner cleaner(nullptr);
    auto fail = [&] {
        window->showStatusMessage(
            tr("Script package '%1' could not be saved; see message log for more information").arg(QFileInfo(target).fileName()), 0);
        return false;
    };
    if (working.isEmpty())
        return fail();
    cleaner.add(working);
    const QString baseName = unarchived ? QFileInfo(window->unarchivedPackagePath()).baseName() : chosen.baseName();
    window->saveScripts(baseName, working);
    bool protectedPackage = false;
    QString error;
    const QStringList files = declaration->getPackageFilesList(baseName, working, protectedPackage, error);
    if (!error.isEmpty() && saveType != SaveBeforeTest)
        ScripterCore::m_Instance->sendLogMessage(3, QStringLiteral("Error while executing AppleScript: %1"), QString(),
                                                 QString(), QString(), error);
    const QString archive = DVCore::FileHandler::getTempFilePath(QFileInfo(target).baseName(), working) + QStringLiteral(".sscript");
    if (!createPackage(archive, files, protectedPackage) || !replaceFile(archive, target))
        return fail();

    QString fixture = target;
    if (unarchived && (saveType == SaveNormal || saveType == SaveBeforeTest)) {
        // The folder gets the files of this save (the marker again); what
        // else it holds (version-control folders, other files) stays.
        const QString folder = QFileInfo(window->unarchivedPackagePath()).absolutePath();
        bool copied = true;
        for (const QString &file : files)
            copied = replaceFile(file, folder + QLatin1Char('/') + QFileInfo(file).fileName()) && copied;
        if (!copied)
            return fail();
        fixture = folder + QStringLiteral(".sfixture");
    }
    if (saveType == SaveAs || (saveType == SaveNormal && window->isNew())) {
        window->setOpenedUnarchived(false);
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTSAVEPATH, target);
        window->setCurPackagePath(target, true);
    }
    window->scriptChangedHandler();
    window->fixture()->saveInPackage(fixturePathOf(fixture));
    window->showStatusMessage(tr("Script package was saved successfully"), 3000);
    return true;
}

} // namespace Scripter
