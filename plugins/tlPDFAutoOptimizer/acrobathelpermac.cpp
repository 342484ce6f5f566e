/*
 * Finds Acrobat's application bundle, derives paths and names from it, and runs one JavaScript
 * program in Acrobat through AppleScript. executeScript is the centre. In installed mode it writes
 * the program into the bundle, kills Acrobat, and reads the answer from an XFDF file with
 * parseXFDF. Otherwise the program travels inside the AppleScript, whose output is the answer.
 * Failures that stop a run are thrown as AOException. The home folder override is shared state and
 * is guarded by a mutex.
 */
#include "acrobathelpermac.h"
#include "../dvAcrobat/acrobatplatform.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/systemprocess.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

using namespace DVCore;

const QString AcrobatHelperMac::acrobatProcessName = QStringLiteral("*Acrobat*");

namespace {

QMutex g_homeMutex; // guards g_home
QString g_home;

QString homeFolder()
{
    // The lock is held until the returned string is built, so a concurrent setHomeFolder can't
    // change g_home during the copy.
    QMutexLocker locker(&g_homeMutex);
    return g_home.isEmpty() ? QDir::homePath() : g_home;
}

} // namespace

QString loadScriptFromResource(const QString &name)
{
    bool ok = false;
    const QByteArray data =
        FileHandler::readFile(QStringLiteral(":/plugins/pdfAutoOptimizer/scripts/") + name, &ok);
    if (!ok)
        throw AOException(QStringLiteral("Error while reading script %1"), name);
    return Tamsel::Encode::fromUnknownText(data);
}

void AcrobatHelperMac::setHomeFolder(const QString &path)
{
    QMutexLocker locker(&g_homeMutex);
    g_home = path;
}

bool AcrobatHelperMac::killAcrobatProcess()
{
    return SystemProcess::killProcess(acrobatProcessName);
}

QString AcrobatHelperMac::getAppleAppPath()
{
    return AcrobatShared::applicationBundlePath();
}

QString AcrobatHelperMac::getAppleAppName()
{
    const QString path = getAppleAppPath();
    // The extension stays in the name: "/Applications/Adobe Acrobat.app" gives "Adobe
    // Acrobat.app".
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QString AcrobatHelperMac::getAcrobatVersionStr()
{
    return AcrobatShared::applicationShortVersion().left(1);
}

QString AcrobatHelperMac::getPDFAOSettingsPath()
{
    // Short version "9.5" yields "9", so the path ends in "/Library/Acrobat User Data/9.0/PDF
    // Optimizer".
    return homeFolder() + QStringLiteral("/Library/Acrobat User Data/") + getAcrobatVersionStr()
        + QStringLiteral(".0/PDF Optimizer");
}

bool AcrobatHelperMac::isAutoOptimizerInstalled()
{
    const QString path = getAppleAppPath();
    // Without the empty test, a missing Acrobat would turn this into a lookup of "/Contents/..."
    // at the root of the disk.
    return !path.isEmpty()
        && QFileInfo::exists(path
                             + QStringLiteral("/Contents/Plug-ins/callas software/pdfAutoOptimizer.acroPlugin"));
}

void AcrobatHelperMac::enableJavaScriptInAcrobat()
{
    const QString version = getAcrobatVersionStr();
    // Stays empty for versions other than "8" and "9" and is passed on like that.
    QString name;
    if (version == QLatin1String("8"))
        name = QStringLiteral("Acrobat.Pro_x86_8.0");
    else if (version == QLatin1String("9"))
        name = QStringLiteral("Acrobat.Pro_x86_9.0");
    AcrobatShared::enableJavaScript(name, AcrobatShared::EnableRule::LaterEntries, []() {
        try {
            QString quit = loadScriptFromResource(QStringLiteral("scr_acrobatQuit.scpt"));
            quit.replace(QStringLiteral("%AcrobatAppName%"),
                         AppleScriptHelper::escapeString(getAppleAppName()));
            bool ok = false;
            AppleScriptHelper::osascriptCall(quit, ok);
        } catch (const AOException &) {
            // The store is written all the same.
        }
    });
}

QString AcrobatHelperMac::executeScript(const QString &program, const QString &resultPath)
{
    const bool installed = AcrobatShared::installedScriptMode();
    const QString appName = AppleScriptHelper::escapeString(getAppleAppName());
    // Lives until the function returns or throws, so the installed script is cleaned up on the
    // error paths too.
    FileAutoCleaner cleaner(nullptr);
    QString runner;
    if (installed) {
        QString epilogue = loadScriptFromResource(QStringLiteral("scr_epilogueLeo.js"));
        epilogue.replace(QStringLiteral("%resfile%"), IAdobeConfigurator::processEscapeSequences(resultPath));
        const QString filePath = getAppleAppPath() + QStringLiteral("/Contents/MacOS/JavaScripts/tamselPDFAO.js");
        QFile file(filePath);
        // A link is refused before opening, because truncating through it would overwrite the file
        // it points to.
        if (QFileInfo(filePath).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AOException(QStringLiteral("Can't open file '%1' for writing"), filePath);
        // Registered only once the open has succeeded, so a path refused above is not handed to
        // the cleaner.
        cleaner.add(filePath);
        const QByteArray bytes = Tamsel::Encode::toUtf16(program + epilogue);
        // A short write, as on a full disk, counts as failure; Acrobat would otherwise load a
        // truncated program.
        if (file.write(bytes) != bytes.size())
            throw AOException(QStringLiteral("Can't open file '%1' for writing"), filePath);
        file.close();
        // An old result must go first, or parseXFDF could take an earlier run's answer for this
        // one.
        if (QFileInfo::exists(resultPath) && !FileHandler::remove(resultPath, true))
            throw AOException(QStringLiteral("Can't delete file '%1'"), resultPath);
        // Acrobat reads its JavaScript folders at startup, so a running instance would not know
        // the file just written. That makes a failed kill fatal here.
        if (!killAcrobatProcess())
            throw AOException(QStringLiteral("Can't kill Acrobat process"));
        runner = loadScriptFromResource(QStringLiteral("scr_acrobatRunJSLeo.scpt"));
        runner.replace(QStringLiteral("%AcrobatAppName%"), appName);
    } else {
        const QString whole = program + loadScriptFromResource(QStringLiteral("scr_epilogueMac.js"));
        runner = loadScriptFromResource(QStringLiteral("scr_acrobatRunJS.scpt"));
        runner.replace(QStringLiteral("%AcrobatAppName%"), appName);
        // Filled in last, so placeholder text that happens to occur in the program is not replaced
        // as well.
        runner.replace(QStringLiteral("%theScript%"), AppleScriptHelper::escapeString(whole));
    }

    enableJavaScriptInAcrobat();
    bool ok = false;
    const QString result = AppleScriptHelper::osascriptCall(runner, ok);
    if (!ok)
        throw AOException(QStringLiteral("Can't execute the AppleScript: %1"), result);
    AppleScriptHelper::hideApplication(getAppleAppName());
    if (!installed)
        return result;
    // Tells a missing value from an empty one, which is a valid answer.
    bool found = false;
    const QString value = parseXFDF(resultPath, &found);
    if (!found)
        throw AOException(QStringLiteral("Can't read the script execution result file '%1'"), resultPath);
    // The answer is already in hand, so a failed kill is merely logged.
    if (!killAcrobatProcess())
        log_debug(QStringLiteral("Can't kill Acrobat process"),
                  QStringLiteral("AcrobatHelperMac::executeScript"));
    return value;
}

// Sets found to true on success and otherwise leaves it untouched, so the caller must initialise
// it to false.
QString AcrobatHelperMac::parseXFDF(const QString &path, bool *found)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, false))
        return QString();
    // firstChildElement on a null element returns another null element, so a missing level
    // anywhere in the chain is caught by the one test below.
    const QDomElement value = document.documentElement()
                                  .firstChildElement(QStringLiteral("fields"))
                                  .firstChildElement(QStringLiteral("field"))
                                  .firstChildElement(QStringLiteral("value"));
    if (value.isNull())
        return QString();
    if (found)
        *found = true;
    return value.text();
}
