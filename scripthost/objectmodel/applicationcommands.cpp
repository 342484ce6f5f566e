#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include "core/files/filehandler.h"
#include <QProcess>
#include <atomic>

// The commands a script sends to the application itself: logging, the
// scripts' global data, failing the process, the element's property
// values, applications, special folders, system facts, file copy, zip
// archives, downloads and shell commands. Each calls the script-API object
// that is current for the run on the calling thread.

namespace {

enum : DescType {
    cJob = aeCode("sJob"),
    keyLevel = aeCode("sLev"),
    keyMessage = aeCode("sMes"),
    keyExtra = aeCode("sExt"),
    keyScope = aeCode("GlSc"),
    keyTag = aeCode("GlTg"),
    keyValue = aeCode("GlVl"),
    keyFirstKey = aeCode("fRk1"),
    keySecondKey = aeCode("fRk2"),
    keyFirstName = aeCode("fRn1"),
    keySecondName = aeCode("fRn2"),
    keyFailMessage = aeCode("fPms"),
    keyFailExtra = aeCode("fPex"),
    keyKind = aeCode("fSid"),
    keySource = aeCode("sSou"),
    keyDestination = aeCode("sDes"),
    keyPassword = aeCode("sPas"),
    keyCompressFlag = aeCode("sPrs"),
    keyRemoveFlag = aeCode("sRrf"),
    keyPasswords = aeCode("sPss"),
    keyFileName = aeCode("sFil"),
    keyObjectReference = aeCode("sAjb"),
    keyScript = aeCode("sScr")
};

std::atomic<int> gShellStartWaitMs{30000};
std::atomic<int> gShellFinishWaitMs{30000};
constexpr int kShellKillWaitMs = 5000;

// A parameter read as the type; a missing one answers errAENoSuchObject,
// another reading error itself.
OSErr readTextParameter(const AEDesc &event, AEKeyword key, DescType type, QString &text)
{
    AEDesc desc;
    OSErr err = AEGetParamDesc(event, key, type, desc);
    if (err == errAEDescNotFound)
        return errAENoSuchObject;
    if (err != noErr)
        return err;
    return AEDescToQString(desc, text);
}

// The job the command's direct object stands for: the token's when it is a
// job, else the event's direct object resolved (the application takes the
// command when the object's class does not); null when it is none.
JobBasic *directJob(const MOSLToken &token, const AEDesc &event)
{
    if (token.tokenClass == cJob)
        return qobject_cast<JobBasic *>(token.tokenObject);
    const AEDesc *direct = event.find(keyDirectObject);
    if (!direct || direct->type() != typeObjectSpecifier)
        return nullptr;
    AEDesc resolved;
    MOSLToken directToken;
    if (AEResolve(*direct, 0, resolved) != noErr || DescToMOSLToken(resolved, directToken) != noErr
        || directToken.tokenClass != cJob || directToken.tokenKind != kMOSLObjectToken)
        return nullptr;
    return qobject_cast<JobBasic *>(directToken.tokenObject);
}

// 'oSva' and 'oSvl': the value of a property of the element.
OSErr elementPropertyValue(const AEDesc &event, QVariant &value)
{
    QString tag;
    OSErr err = getEventParamString(event, keyTag, tag);
    if (err != noErr)
        return err;
    MOSLToken referenced;
    err = MOSLReferenceParam(event, keyObjectReference, referenced);
    if (err != noErr)
        return err;
    Wendro *wendro = gWendroObject;
    if (!referenced.tokenObject || !wendro || !wendro->hasProperty(tag))
        return errAENoSuchObject;
    value = wendro->getPropertyValue(tag);
    return noErr;
}

// Reads the required path parameters of a file command in order; the
// first error is answered.
OSErr readPaths(const AEDesc &event, QString &source, QString &destination)
{
    OSErr err = getEventParamString(event, keySource, source);
    if (err == noErr)
        err = getEventParamString(event, keyDestination, destination);
    if (err != noErr)
        return err;
    source = ensurePosixPath(source);
    destination = ensurePosixPath(destination);
    return noErr;
}

QStringList optionalList(const AEDesc &event, AEKeyword key)
{
    QStringList list;
    if (getEventParamStringList(event, key, list) != noErr)
        list.clear();
    return list;
}

QString optionalText(const AEDesc &event, AEKeyword key)
{
    QString text;
    if (getEventParamString(event, key, text) != noErr)
        text.clear();
    return text;
}

} // namespace

void setShellCommandWaits(int startMilliseconds, int finishMilliseconds)
{
    gShellStartWaitMs = startMilliseconds > 0 ? startMilliseconds : 30000;
    gShellFinishWaitMs = finishMilliseconds > 0 ? finishMilliseconds : 30000;
}

OSErr environmentLogMessage(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    int level = 0;
    OSErr err = getEventParamInt(event, keyLevel, level);
    if (err != noErr)
        return err;
    QString message;
    err = getEventParamString(event, keyMessage, message);
    if (err != noErr)
        return err;
    QString extra;
    const bool hasExtra = getEventParamString(event, keyExtra, extra) == noErr;
    const qint16 severity = qint16(level);

    if (JobBasic *job = directJob(token, event)) {
        if (hasExtra)
            job->log(severity, message, QVariant(extra));
        else
            job->log(severity, message);
    } else if (Environment *target = gWendroObject
                   ? static_cast<Environment *>(gWendroObject)
                   : gEnvironmentObject) {
        // The wendro's log adds the flow and the element.
        if (hasExtra)
            target->log(severity, message, QVariant(extra));
        else
            target->log(severity, message);
    } else {
        return errAENoSuchObject;
    }
    return noErr;
}

OSErr wendroGetPropertyValueOld(const MOSLToken &, const AEDesc &, AEDesc &)
{
    return noErr;
}

OSErr wendroSetGlobalData(const MOSLToken &, const AEDesc &event, AEDesc &)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    QString scope, tag, value;
    OSErr err = readTextParameter(event, keyScope, typeUnicodeText, scope);
    if (err == noErr)
        err = readTextParameter(event, keyTag, typeUnicodeText, tag);
    if (err == noErr)
        err = readTextParameter(event, keyValue, typeUnicodeText, value);
    // Nothing is stored unless every part was read: the script is told so.
    if (err != noErr)
        return err;
    wendro->setGlobalData(scope, tag, value);
    return noErr;
}

OSErr wendroGetGlobalData(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    QString scope, tag;
    OSErr err = readTextParameter(event, keyScope, typeUnicodeText, scope);
    if (err == noErr)
        err = readTextParameter(event, keyTag, typeUnicodeText, tag);
    if (err == errAENoSuchObject)
        return err;
    if (err != noErr)
        return noErr; // a part that is no text: no value
    return AEDescFromQString(reply, wendro->getGlobalData(scope, tag));
}

OSErr wendroLockGlobalData(const MOSLToken &, const AEDesc &event, AEDesc &)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    // Read as Unicode like the other global-data commands: read as 'TEXT' a
    // scope with other than ASCII characters could lock another scope than
    // the one the script writes.
    QString scope;
    const OSErr err = readTextParameter(event, keyScope, typeUnicodeText, scope);
    if (err != noErr)
        return err;
    wendro->lockGlobalData(scope);
    return noErr;
}

OSErr wendroUnlockGlobalData(const MOSLToken &, const AEDesc &, AEDesc &)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    wendro->unlockGlobalData();
    return noErr;
}

namespace {

// 'fnRa' and 'fnAp': the first key required, the second optional (empty
// when missing); the found path is the reply.
template<typename Find>
OSErr findApplication(const AEDesc &event, AEKeyword firstKey, AEKeyword secondKey,
                      const char *trace, AEDesc &reply, Find find)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString first;
    OSErr err = readTextParameter(event, firstKey, typeUnicodeText, first);
    if (err != noErr)
        return err;
    QString second;
    err = readTextParameter(event, secondKey, typeUnicodeText, second);
    if (err != noErr && err != errAENoSuchObject)
        return err;
    const QString path = find(environment, first, second);
    qCDebug(lcObjectModelTrace) << trace << path;
    return AEDescFromQString(reply, path);
}

} // namespace

OSErr environmentFindRegisteredApp(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    return findApplication(event, keyFirstKey, keySecondKey, "environmentFindRegisteredApp", reply,
                           [](Environment *environment, const QString &first, const QString &second) {
                               return environment->findRegisteredApplication(first, second);
                           });
}

OSErr environmentFindAppOnDisk(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    return findApplication(event, keyFirstName, keySecondName, "environmentFindAppOnDisk ", reply,
                           [](Environment *environment, const QString &first, const QString &second) {
                               return environment->findApplicationOnDisk(first, second);
                           });
}

OSErr wendroFailProcess(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    QString message;
    const OSErr err = getEventParamString(event, keyFailMessage, message);
    if (err != noErr)
        return err;
    const QString extra = optionalText(event, keyFailExtra);
    if (auto *job = qobject_cast<Job *>(directJob(token, event))) {
        job->failProcess(message, QVariant(extra));
        return noErr;
    }
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    wendro->failProcess(message, QVariant(extra));
    return noErr;
}

namespace {

// 'fsFp' and 'fSin': one required 'fSid' text, the answer as text.
template<typename Ask>
OSErr askEnvironment(const AEDesc &event, const char *trace, AEDesc &reply, Ask ask)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString kind;
    const OSErr err = readTextParameter(event, keyKind, typeUnicodeText, kind);
    if (err != noErr)
        return err;
    const QString answer = ask(environment, kind);
    qCDebug(lcObjectModelTrace) << trace << answer;
    return AEDescFromQString(reply, answer);
}

} // namespace

OSErr environmentGetSpecFolderPath(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    return askEnvironment(event, "environmentGetSpecFolderPath ", reply,
                          [](Environment *environment, const QString &kind) {
                              return environment->getSpecialFolderPath(kind);
                          });
}

OSErr environmentGetSystemInfo(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    return askEnvironment(event, "environmentGetSystemInfo ", reply,
                          [](Environment *environment, const QString &kind) {
                              return environment->getSystemInfo(kind);
                          });
}

OSErr environmentCopy(const MOSLToken &, const AEDesc &event, AEDesc &)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString source, destination;
    OSErr err = readTextParameter(event, keySource, typeUnicodeText, source);
    if (err == noErr)
        err = readTextParameter(event, keyDestination, typeUnicodeText, destination);
    if (err != noErr)
        return err;
    // The environment's copy, whose outcome the script is told.
    if (!DVCore::FileHandler::copy(ensurePosixPath(source), ensurePosixPath(destination)))
        return errAEEventFailed;
    return noErr;
}

OSErr environmentCompress(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString source, archive;
    const OSErr err = readPaths(event, source, archive);
    if (err != noErr)
        return err;
    const QString password = optionalText(event, keyPassword);
    bool compressFlag = false;
    getEventParamBool(event, keyCompressFlag, compressFlag); // false when missing
    return AEDescFromBool(reply, environment->compress(source, archive, password, compressFlag));
}

OSErr environmentUnCompress(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString archive, folder;
    OSErr err = readPaths(event, archive, folder);
    if (err != noErr)
        return err;
    bool flag = false;
    err = getEventParamBool(event, keyRemoveFlag, flag);
    if (err != noErr)
        return err;
    return AEDescFromBool(reply, environment->uncompress(archive, folder, flag,
                                                         optionalList(event, keyPasswords)));
}

OSErr environmentExtract(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString archive, destination;
    OSErr err = readPaths(event, archive, destination);
    if (err != noErr)
        return err;
    QString fileName;
    err = getEventParamString(event, keyFileName, fileName);
    if (err != noErr)
        return err;
    return AEDescFromBool(reply, environment->extract(archive, fileName, destination,
                                                      optionalList(event, keyPasswords)));
}

OSErr wendroGetPropertyValue(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    QVariant value;
    const OSErr err = elementPropertyValue(event, value);
    if (err != noErr)
        return err;
    return AEDescFromQString(reply, value.toString());
}

OSErr wendroGetPropertyValueList(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    QVariant value;
    const OSErr err = elementPropertyValue(event, value);
    if (err != noErr)
        return err;
    return AEDescFromQStringList(reply, value.toStringList());
}

OSErr environmentDownload(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    QString address, destination;
    OSErr err = getEventParamString(event, keySource, address);
    if (err == noErr)
        err = getEventParamString(event, keyDestination, destination);
    if (err != noErr)
        return err;
    return AEDescFromBool(reply, environment->download(address, ensurePosixPath(destination)));
}

OSErr environmentDoWendroShellScript(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    if (!gEnvironmentObject)
        return errAENoSuchObject;
    QString command;
    const OSErr err = getEventParamString(event, keyScript, command);
    if (err != noErr)
        return err;
    // The command is one argument of the shell, so its quotes reach the
    // shell as written.
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted(gShellStartWaitMs.load()))
        return errOSAScriptError;
    // Nothing is ever written to the command's input: it sees its end.
    process.closeWriteChannel();
    if (!process.waitForFinished(gShellFinishWaitMs.load())) {
        process.kill();
        process.waitForFinished(kShellKillWaitMs);
        return errOSAScriptError;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return errOSAScriptError;
    return AEDescFromQString(reply, QString::fromUtf8(process.readAllStandardOutput()));
}
