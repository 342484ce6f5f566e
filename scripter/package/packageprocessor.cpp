#include "scripter/package/packageprocessor.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/system/system.h"
#include "platform/instance/handover.h"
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
#include <memory>
#include <vector>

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

// One file of a save: written beside its target under a temporary name of
// its own, put in place by commit() with one rename. A file that is not
// committed leaves its target as it was.
class StagedFile
{
public:
    StagedFile(const QString &source, const QString &target) : m_source(source), m_out(target) {}

    // Empty when written; else which file and why not.
    QString write()
    {
        QFile in(m_source);
        if (!in.open(QIODevice::ReadOnly))
            return PackageProcessor::tr("The file '%1' could not be read: %2")
                .arg(QDir::toNativeSeparators(m_source), in.errorString());
        if (!m_out.open(QIODevice::WriteOnly))
            return PackageProcessor::writeFailure(m_out.fileName(), m_out.errorString());
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || m_out.write(chunk) != chunk.size()) {
                const QString why = chunk.isEmpty() ? in.errorString() : m_out.errorString();
                m_out.cancelWriting();
                return PackageProcessor::writeFailure(m_out.fileName(), why);
            }
        }
        return QString();
    }
    // After write(): empty when the file is in place.
    QString commit()
    {
        if (!m_out.commit())
            return PackageProcessor::writeFailure(m_out.fileName(), m_out.errorString());
        return QString();
    }

private:
    QString m_source;
    QSaveFile m_out;
};

// A path for `wanted` that names nothing yet: `wanted` itself, else its
// name with " 2", " 3", … before the extension; empty when all are taken.
QString unusedPath(const QString &wanted)
{
    if (!QFileInfo::exists(wanted))
        return wanted;
    const QFileInfo info(wanted);
    for (int n = 2; n < 100; ++n) {
        const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
            + QStringLiteral(" %1.").arg(n) + info.suffix();
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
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

bool PackageProcessor::replaceFile(const QString &source, const QString &target, QString *error)
{
    StagedFile file(source, target);
    QString why = file.write();
    if (why.isEmpty())
        why = file.commit();
    if (error)
        *error = why;
    return why.isEmpty();
}

QString PackageProcessor::writeFailure(const QString &path, const QString &reason)
{
    const QFileInfo info(path);
    QString why = reason;
    if (info.isDir())
        why = tr("a folder is in its place");
    else if (!info.absoluteDir().exists())
        why = tr("its folder '%1' does not exist").arg(QDir::toNativeSeparators(info.absolutePath()));
    else if (!QFileInfo(info.absolutePath()).isWritable())
        why = tr("its folder '%1' is not writable").arg(QDir::toNativeSeparators(info.absolutePath()));
    else if (why.isEmpty())
        why = tr("see the message log");
    return tr("The file '%1' could not be written: %2").arg(QDir::toNativeSeparators(path), why);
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
    // After SIGTERM or SIGINT nothing is asked: the answers are those that
    // keep the user's work.
    const bool terminating = InstanceHandOver::terminationRequested();
    Declaration *declaration = window->declaration();
    if ((saveType == SaveNormal || saveType == SaveAs) && declaration->isIncludeScript(QStringLiteral("IncludeJavaScript"))) {
        QSInterpreter interpreter;
        interpreter.setErrorMode(QSInterpreter::Nothing);
        if (!interpreter.checkSyntax(window->javaScriptEditor()->text())) {
            ScripterCore::m_Instance->sendLogMessage(
                3, QStringLiteral("Error in line %12 of script %13: %11"), QString(), QString(), QString(),
                conv(interpreter.errorMessage()) + QLatin1Char(',') + QString::number(interpreter.errorLine())
                    + QLatin1Char(',') + conv(declaration->packageName()));
            if (!terminating
                && QMessageBox::warning(window, tr("Save"),
                                        tr("JavaScript code contains syntax error(s).\nDo you want save this package?"),
                                        QMessageBox::Yes | QMessageBox::No)
                    != QMessageBox::Yes)
                return false;
        }
    }
    QString target;
    const bool unarchived = window->openedUnarchived();
    const bool choose = saveType == SaveAs || (saveType == SaveNormal && window->isNew());
    if (choose) {
        const QString last = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTSAVEPATH,
                                                             Tamsel::System::GetMyDocumentsPath())
                                 .toString();
        const QString folder = QFileInfo(last).absolutePath();
        QString start;
        QString name = declaration->packageName();
        if (name.isEmpty() && terminating)
            name = QStringLiteral("WendroScript") + QString::number(window->windowNumber());
        if (window->isNew())
            start = folder + QLatin1Char('/') + name + QStringLiteral(".sscript");
        else
            start = unarchived ? window->unarchivedPackagePath() : window->packagePath();
        if (terminating)
            target = window->isNew() ? unusedPath(start) : QString(); // the dialog's offer, never over another file
        else
            target = s_saveFileChooser ? s_saveFileChooser(window, tr("Save script package"), start, packageFilter())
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
    // A package that was never saved goes to its temporary path before a
    // test run: that is no save of the user's, so the marks stay.
    const bool temporary = saveType == SaveBeforeTest && window->isNew();

    const QString targetName = QFileInfo(target).fileName();
    auto fail = [&](const QString &why) {
        window->showStatusMessage(
            tr("Script package '%1' could not be saved; see message log for more information").arg(targetName), 0);
        ScripterCore::m_Instance->sendLogMessage(3, QStringLiteral("Script package '%1' could not be saved: %2"),
                                                 QString(), QString(), QString(),
                                                 conv(targetName) + QLatin1Char(',') + conv(why));
        if (saveType != SaveBeforeTest && !terminating)
            QMessageBox::warning(window, tr("Save"),
                                 tr("Script package '%1' could not be saved.\n%2").arg(targetName, why),
                                 QMessageBox::Ok);
        return false;
    };
    const QString working = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempPackageFolder"), tempFolder());
    DVCore::FileAutoCleaner cleaner(nullptr);
    if (working.isEmpty())
        return fail(tr("No working folder could be made in '%1'").arg(QDir::toNativeSeparators(tempFolder())));
    cleaner.add(working);
    const QString baseName = unarchived ? QFileInfo(window->unarchivedPackagePath()).baseName() : chosen.baseName();
    QString writeError;
    if (!window->saveScripts(baseName, working, &writeError))
        return fail(writeError);
    bool protectedPackage = false;
    QString error;
    const QStringList files = declaration->getPackageFilesList(baseName, working, protectedPackage, error, &writeError);
    if (!error.isEmpty() && saveType != SaveBeforeTest)
        ScripterCore::m_Instance->sendLogMessage(3, QStringLiteral("Error while executing AppleScript: %1"), QString(),
                                                 QString(), QString(), error);
    if (!writeError.isEmpty())
        return fail(writeError);
    const QString archive = DVCore::FileHandler::getTempFilePath(QFileInfo(target).baseName(), working) + QStringLiteral(".sscript");
    if (!createPackage(archive, files, protectedPackage))
        return fail(tr("The package archive '%1' could not be made").arg(QDir::toNativeSeparators(archive)));

    // Everything is written beside its target first; only then is anything
    // put in place, so a file that can't be written replaces nothing.
    std::vector<std::unique_ptr<StagedFile>> staged;
    staged.push_back(std::make_unique<StagedFile>(archive, target));
    QString fixture = target;
    if (unarchived && (saveType == SaveNormal || saveType == SaveBeforeTest)) {
        // The folder gets the files of this save (the marker again); what
        // else it holds (version-control folders, other files) stays.
        const QString folder = QFileInfo(window->unarchivedPackagePath()).absolutePath();
        for (const QString &file : files)
            staged.push_back(std::make_unique<StagedFile>(file, folder + QLatin1Char('/') + QFileInfo(file).fileName()));
        fixture = folder + QStringLiteral(".sfixture");
    }
    fixture = fixturePathOf(fixture);
    const QString fixtureFolder = working + QStringLiteral("/fixture");
    QString fixtureArchive;
    if (QDir().mkpath(fixtureFolder))
        fixtureArchive = window->fixture()->createFixtureArchive(fixture, fixtureFolder, &writeError);
    else
        writeError = writeFailure(fixtureFolder);
    if (fixtureArchive.isEmpty())
        return fail(writeError);
    staged.push_back(std::make_unique<StagedFile>(fixtureArchive, fixture));
    for (const auto &file : staged) {
        const QString why = file->write();
        if (!why.isEmpty())
            return fail(why);
    }
    for (const auto &file : staged) {
        const QString why = file->commit();
        if (!why.isEmpty())
            return fail(why);
    }

    if (choose) {
        window->setOpenedUnarchived(false);
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTSAVEPATH, target);
        window->setCurPackagePath(target, true);
    }
    if (temporary)
        window->setAppleScriptSaved(); // the compiled program is current; the work is not saved
    else
        window->scriptChangedHandler();
    window->showStatusMessage(tr("Script package was saved successfully"), 3000);
    return true;
}

} // namespace Scripter
