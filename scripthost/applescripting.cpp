/*
 * Runs one handler of an AppleScript and turns its reply into a QVariant. functionCall turns the
 * arguments into descriptors, then either has runOSAAppleScript compile the source in a fresh
 * folder or goes straight to runCompiledAppleScript with a script already compiled. Both ways meet
 * in runCompiledAppleScript, which loads the script bytes, builds the call event and passes them
 * to lowRunCompiledAppleScriptEvent, where m_ComponentMutex lets one execution through at a time.
 * The compiler settings are shared by the whole process under gSettingsMutex, and the host name in
 * the process environment has a mutex of its own. That name must be set before a program is
 * started, because each program gets a copy of the environment.
 */
#include "scripthost/applescripting.h"
#include "scripthost/osacomponent.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/job/job.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int kCompilerAttempts = 5;
constexpr int kDefaultStartWait = 20000;
constexpr int kDefaultFinishWait = 7200000;
// Used in two roles: the resource type searched for in a fork, and the descriptor type that marks
// the bytes given to the component as compiled.
const DescType typeCompiledScript = aeCode("scpt");

QMutex gSettingsMutex; // guards the settings below
QString gCompilerProgram;
int gStartWait = kDefaultStartWait;
int gFinishWait = kDefaultFinishWait;
QString gCompileFolderParent;

// Guards "Current_Wendro_Server" in the process environment and the
// snapshots of it the started programs get.
QMutex gHostNameMutex;

// Gives an empty string when there is no manager, so callers need no null check.
QString hostApplicationName()
{
    IFrameworkEntriesManager *manager = IFrameworkEntriesManager::instance();
    return manager ? manager->getHostApplicationName() : QString();
}

// The first resource of type 'scpt' in a resource fork; empty when there
// is none or the fork is malformed. Numbers are big-endian.
QByteArray scriptResource(const QByteArray &fork)
{
    const auto *bytes = reinterpret_cast<const uchar *>(fork.constData());
    // Offsets are kept in 64 bits, so sums of 32-bit values read from the fork cannot wrap round
    // before they are compared with the size.
    const qint64 size = fork.size();
    auto u32 = [&](qint64 at, quint32 &v) {
        if (at < 0 || at + 4 > size)
            return false;
        v = qFromBigEndian<quint32>(bytes + at);
        return true;
    };
    auto u16 = [&](qint64 at, quint16 &v) {
        if (at < 0 || at + 2 > size)
            return false;
        v = qFromBigEndian<quint16>(bytes + at);
        return true;
    };
    quint32 dataOffset = 0, mapOffset = 0;
    quint16 typeListOffset = 0, typesMinusOne = 0;
    // A fork starts with the offsets of its data and of its map. The map holds, 24 bytes in, the
    // offset of the type list, counted from the start of the map.
    if (!u32(0, dataOffset) || !u32(4, mapOffset) || !u16(qint64(mapOffset) + 24, typeListOffset))
        return QByteArray();
    const qint64 typeList = qint64(mapOffset) + typeListOffset;
    if (!u16(typeList, typesMinusOne))
        return QByteArray();
    // The count is stored less one, so a stored 0 still means one entry, hence the <= in the loop.
    for (int t = 0; t <= typesMinusOne; ++t) {
        // Entries of 8 bytes (type 4, count 2, reference offset 2) follow the 2-byte count, so the
        // entry for t = 1 starts at typeList + 10.
        const qint64 entry = typeList + 2 + qint64(t) * 8;
        quint32 type = 0;
        quint16 countMinusOne = 0, refOffset = 0;
        if (!u32(entry, type) || !u16(entry + 4, countMinusOne) || !u16(entry + 6, refOffset))
            return QByteArray();
        if (type != typeCompiledScript)
            continue;
        quint32 attributesAndOffset = 0;
        // Reference offsets count from the type list, not from the map. The first reference is
        // enough, as only the first script is wanted; its id and name offset take 4 bytes, and the
        // word after them is read here.
        if (!u32(typeList + refOffset + 4, attributesAndOffset))
            return QByteArray();
        // The top byte of the word holds attributes and the lower three the offset into the data
        // area: 0x20000100 gives 0x100.
        const qint64 at = qint64(dataOffset) + (attributesAndOffset & 0x00FFFFFFu);
        quint32 length = 0;
        // Each resource is preceded by its 4-byte length. With at = 256 and length = 100 the fork
        // must have at least 360 bytes; a length reaching past the end counts as malformed.
        if (!u32(at, length) || at + 4 + qint64(length) > size)
            return QByteArray();
        return fork.mid(int(at + 4), int(length));
    }
    return QByteArray();
}

// The compiled script in the "._" companion's resource fork, if any.
QByteArray companionScript(const QString &path)
{
    qint64 offset = 0;
    qint64 length = 0;
    if (!DVCore::AppleDouble::resourceForkLocation(path, &offset, &length) || length <= 0)
        return QByteArray();
    QFile companion(DVCore::AppleDouble::getDotUnderScore(path));
    if (!companion.open(QIODevice::ReadOnly) || !companion.seek(offset))
        return QByteArray();
    // A short read does no harm here, since scriptResource checks its offsets against the bytes it
    // was actually given.
    return scriptResource(companion.read(length));
}

// A new owner-only folder "WENDRO_applescript_" + five lower-case hex
// digits in `parent` (the private temporary folder when empty). Making it
// is its reservation: a name taken meanwhile is skipped. Empty when none
// can be made.
QString makeCompileFolder(const QString &parent)
{
    const QString base = parent.isEmpty() ? DVCore::AppPaths::tempFolder() : parent;
    if (base.isEmpty()) // no data root: the process's own private folder
        return DVCore::FileHandler::createTempFolderForFile(QStringLiteral("WENDRO_applescript"));
    for (int tries = 0; tries < 100; ++tries) {
        // The random number is below 0x100000, so it has at most five hex digits; padding makes
        // the width constant, for example 0x2a becomes "0002a".
        const QString candidate = base + QStringLiteral("/WENDRO_applescript_")
            + QString::number(QRandomGenerator::system()->bounded(0x100000), 16)
                  .rightJustified(5, QLatin1Char('0'));
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return QFileInfo(candidate).absoluteFilePath();
        // Only a taken name is worth another try. Other errors, such as a missing parent or no
        // write permission, would meet the next name as well.
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace

// --- AppleScripting ----------------------------------------------------------------------

AppleScripting::AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder)
    : AppleScripting(log, tempFolder, ProgramOSAComponent::open())
{
}

// The log is held as a bare pointer and must outlive this object. A null component is accepted
// here and shows up only when a script is run, as errOSAParam.
AppleScripting::AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder,
                               std::unique_ptr<OSAComponent> component)
    : m_pLogInterface(log), m_TempFolder(tempFolder), m_pComponent(std::move(component))
{
}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// OSAComponent, which the header only declares.
AppleScripting::~AppleScripting() = default;

QVariant AppleScripting::functionCall(const QString &code, const QString &entryPoint,
                                      const QList<QVariant> &arguments, ScriptListener *,
                                      DVCore::ILogInterface *log, IFrameworkEnvironment *,
                                      ScriptPersistentState *,
                                      const QString &compiledScriptPath)
{
    qCDebug(lcObjectModelTrace) << "AppleScripting - functionCall";
    // Two logs are in play: the start message goes to the caller's log if there is one, while a
    // failure goes to the runner's own.
    DVCore::ILogInterface *runnerLog =
        m_pLogInterface ? m_pLogInterface : DVCore::Logging::instance();
    if (!log)
        log = runnerLog;
    log->log(DVCore::SevProgress, QStringLiteral("Executing %1 entry point"), entryPoint, false);

    // A copy, because checkApplicationName edits its argument in place. A compiled script has no
    // text to rewrite and skips that step.
    QString source = code;
    if (compiledScriptPath.isEmpty())
        checkApplicationName(source);
    // Must come before the compiler is started, as runOSAAppleScript takes the environment copy
    // that the compiler gets.
    setApplicationNameVariable();

    // The objects become the run's current objects on this thread, which
    // answers the script's events; texts and flags are parameters too.
    QList<QObject *> objects;
    for (const QVariant &argument : arguments) {
        if (argument.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
            if (QObject *object = argument.value<QObject *>())
                objects << object;
        }
    }
    // A named local, so it lives until functionCall returns and thus through the whole execution
    // below.
    AppleScriptRunObjects run(objects);
    QList<AEDesc> parameters;
    // Null objects, objects of other classes, failed specifiers and values of other types add no
    // parameter, and later ones move up: a job, the number 5 and "x" give two parameters, the job
    // and the text.
    for (const QVariant &argument : arguments) {
        AEDesc parameter;
        if (argument.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
            QObject *object = argument.value<QObject *>();
            // Starts as an error so that an object matching none of the classes below is left out.
            OSErr err = errAENoSuchObject;
            if (!object)
                continue;
            // Each job is named in its own specifier (and registered so the
            // name finds it), also when several are handed over.
            if (auto *job = qobject_cast<Job *>(object))
                err = createNewJob(job, parameter);
            else if (qobject_cast<Wendro *>(object))
                err = ASGetWendro(parameter);
            else if (qobject_cast<Environment *>(object))
                err = ASGetEnvironment(parameter);
            if (err == noErr)
                parameters << parameter;
        } else if (argument.typeId() == QMetaType::Bool) {
            parameters << AEDesc::fromBool(argument.toBool());
        } else if (argument.typeId() == QMetaType::QString) {
            AEDescFromQString(parameter, argument.toString());
            parameters << parameter;
        }
    }

    QVariant result;
    bool ok = false;
    {
        // The braces end this lock's scope before the outcome is logged; result and ok are
        // declared outside them for that reason.
        DVCore::DualMutexLocker side(true);
        const QString handler = entryPoint.toLower();
        if (!compiledScriptPath.isEmpty())
            ok = runCompiledAppleScript(compiledScriptPath, handler, parameters, result);
        else
            ok = runOSAAppleScript(source, handler, result, parameters);
    }
    if (!ok) {
        // The reason goes to the log; a failed run answers no value, so no
        // caller takes the reason for what the handler would have returned
        // (a path, a library, a verdict).
        runnerLog->log(DVCore::SevError, QStringLiteral("Error while executing AppleScript: %1"),
                       result.toString(), false);
        return QVariant();
    }
    return result;
}

void AppleScripting::abort()
{
    // The component is set at construction and never replaced; its abort
    // needs no lock (an execution holds m_ComponentMutex meanwhile).
    if (m_pComponent)
        m_pComponent->abort();
}

// Compiles in a new folder, which is removed on every way out once it exists. On failure `result`
// carries the reason as text, where one is known, for functionCall to log.
bool AppleScripting::runOSAAppleScript(const QString &source, const QString &handler,
                                       QVariant &result, const QList<AEDesc> &parameters)
{
    QString parent;
    int startWait = 0;
    int finishWait = 0;
    {
        // The settings are copied so that the mutex is not held during a compile, which may last
        // hours, and a change meanwhile leaves these values alone. compilerProgram() locks the
        // same non-recursive mutex, so calling it inside this block would deadlock.
        QMutexLocker locker(&gSettingsMutex);
        parent = gCompileFolderParent;
        startWait = gStartWait;
        finishWait = gFinishWait;
    }
    const QString folder = makeCompileFolder(parent);
    if (folder.isEmpty()) {
        result = QStringLiteral("Can't create a folder to compile the AppleScript in");
        log_error(result.toString(), QStringLiteral("AppleScripting::runOSAAppleScript"));
        return false;
    }
    const QString sourcePath = QDir(folder).absoluteFilePath(QStringLiteral("srcFile"));
    const QString compiledPath = QDir(folder).absoluteFilePath(QStringLiteral("compiledFile"));
    QFile sourceFile(sourcePath);
    // The flush brings out errors that buffering would hide, such as a full disk, while they can
    // still be reported as a write failure.
    if (!sourceFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || sourceFile.write(Tamsel::Encode::toUtf8(source, false)) < 0 || !sourceFile.flush()) {
        sourceFile.close();
        DVCore::FileHandler::remove(folder, true);
        result = QStringLiteral("Can't write the AppleScript to compile");
        log_error(result.toString(), QStringLiteral("AppleScripting::runOSAAppleScript"));
        return false;
    }
    sourceFile.close();

    QProcess compiler;
    compiler.setProcessEnvironment(programEnvironment());
    compiler.setProgram(compilerProgram());
    compiler.setArguments({QStringLiteral("-o"), compiledPath, sourcePath});
    bool started = false;
    // With the default wait, five attempts can spend 5 × 20000 ms = 100 s waiting for a start.
    for (int attempt = 0; attempt < kCompilerAttempts && !started; ++attempt) {
        compiler.start(QIODevice::ReadWrite);
        started = compiler.waitForStarted(startWait);
        if (!started) {
            // QProcess refuses to start while an earlier process is still there, so a failed
            // attempt is ended before the next one.
            compiler.kill();
            compiler.waitForFinished(startWait);
        }
    }
    if (!started) {
        result = QStringLiteral("Can't start osacompile");
        DVCore::FileHandler::remove(folder, true);
        return false;
    }
    // Closes the compiler's standard input, so a compiler that reads from it sees the end of input
    // and does not wait for more.
    compiler.closeWriteChannel();
    const bool finished = compiler.waitForFinished(finishWait);
    if (!finished) {
        compiler.kill();
        // Waits for the killed process to go before its error output is read and its folder
        // removed. This wait is fixed and does not follow setCompilerWaits.
        compiler.waitForFinished(kDefaultStartWait);
    }
    const QString errors = QString::fromUtf8(compiler.readAllStandardError());

    bool ok = false;
    // Success is judged by silence on standard error, not by the exit code, so even a warning
    // keeps the script from running. A compiler that says nothing but leaves no output is caught
    // by the isFile check in runCompiledAppleScript, as a fresh folder cannot hold an old result.
    if (finished && errors.isEmpty()) {
        ok = runCompiledAppleScript(compiledPath, handler, parameters, result);
    } else {
        // A compiler killed for overrunning may have said nothing.
        const QString reason = errors.isEmpty() && !finished
            ? QStringLiteral("osacompile did not finish within %1 ms").arg(finishWait)
            : errors;
        log_assert(reason, QStringLiteral("AppleScripting::runOSAAppleScript"));
        result = reason;
    }
    DVCore::FileHandler::remove(folder, true);
    return ok;
}

// Loads the script, calls the handler and converts the reply by its type. `result` is written only
// when there is something to report; a missing or unreadable file returns false and leaves it as
// it was.
bool AppleScripting::runCompiledAppleScript(const QString &path, const QString &handler,
                                            const QList<AEDesc> &parameters, QVariant &result)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return false;
    // A script in the companion's resource fork takes precedence; the file's own content is read
    // only when there is none.
    QByteArray bytes = companionScript(path);
    if (bytes.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        bytes = file.readAll();
    }
    const AEDesc script(typeCompiledScript, bytes);

    AEDesc event;
    OSErr err = createMessageEvent(event, handler, parameters);
    AEDesc reply;
    if (err == noErr)
        err = lowRunCompiledAppleScriptEvent(script, event, &reply);

    // The reply is examined even after an error, because a script error brings its description in
    // it; that text becomes `result` and reaches the log through functionCall.
    switch (reply.type()) {
    case typeBoolean:
    case typeTrue:
    case typeFalse: {
        AEDesc flag;
        // typeTrue and typeFalse carry their value in the type itself, so all three are coerced to
        // typeBoolean, whose first byte can be tested.
        if (AECoerceDesc(reply, typeBoolean, flag) == noErr && !flag.data().isEmpty())
            result = flag.data().at(0) != 0;
        break;
    }
    case typeAEList: {
        QStringList list;
        AEDescToQStringList(reply, list);
        result = list;
        break;
    }
    // The handler returned nothing, so `result` stays as the caller passed it, which is invalid
    // when the call came from functionCall.
    case typeNull:
        break;
    default: {
        QString text;
        if (AEDescToQString(reply, text) == noErr)
            result = text;
        break;
    }
    }
    // Supplies a reason only where the reply gave none, so a text from the script is not
    // overwritten.
    if (err == errAEEventNotHandled && result.toString().isEmpty())
        result = QStringLiteral("Message was not handled (") + handler + QLatin1Char(')');
    return err == noErr;
}

// Builds the event in a local and assigns it to `event` only when every step has succeeded; after
// an error the caller finds an empty descriptor, not a half-built one.
OSErr AppleScripting::createMessageEvent(AEDesc &event, const QString &handler,
                                         const QList<AEDesc> &parameters)
{
    event = AEDesc();
    AEDesc created;
    OSErr err = AECreateAppleEvent(aeCode("ascr"), aeCode("psbr"), created);
    if (err != noErr)
        return err;
    // The target: this process (serial number 0, 2).
    const quint32 process[2] = {0, 2};
    AEDesc address;
    err = AECreateDesc(aeCode("psn "), process, sizeof process, address);
    if (err == noErr)
        created.put(aeCode("addr"), address);
    AEDesc list;
    if (err == noErr)
        err = AECreateList(false, list);
    for (const AEDesc &parameter : parameters) {
        if (err != noErr)
            break;
        // Index 0 appends, which keeps the parameters in the order of the arguments.
        err = AEPutDesc(list, 0, parameter);
    }
    // The list is put in even when it is empty, so a handler without arguments gets an empty
    // parameter list.
    if (err == noErr)
        err = AEPutParamDesc(created, keyDirectObject, list);
    if (err == noErr) {
        QByteArray name;
        // The name is sent as plain ASCII. Each UTF-16 unit outside it becomes '?', so "zähle"
        // goes out as "z?hle".
        for (const QChar c : handler)
            name.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        err = AEPutParamDesc(created, aeCode("snam"), AEDesc(typeChar, name));
    }
    if (err == noErr)
        event = created;
    return err;
}

OSErr AppleScripting::lowRunCompiledAppleScriptEvent(const AEDesc &script, const AEDesc &event,
                                                    AEDesc *reply)
{
    if (!m_pComponent) {
        log_error(QStringLiteral("There is no AppleScript component: the program %1 is missing")
                      .arg(osaScriptProgram()),
                  QStringLiteral("AppleScripting::lowRunCompiledAppleScriptEvent"));
        return errOSAParam;
    }
    AEDesc answer;
    OSErr err = noErr;
    {
        // Held for the whole execution, so runs from other threads on this object wait their turn.
        // The mutex is not recursive: nothing that execute reaches on this thread may run a script
        // through the same object.
        QMutexLocker locker(&m_ComponentMutex);
        err = m_pComponent->execute(script, event, answer);
    }
    if (reply) {
        *reply = AEDesc();
        // An answer is passed on for success and for a script error, where it describes the error.
        // For other codes the reply stays empty, so the caller cannot mistake leftovers for a
        // result.
        if (err == noErr || err == errOSAScriptError)
            *reply = answer;
    }
    return err;
}

// Matches any letter case and spacing: with the host "Quill", `Tell  Application
// "lomvard_service"` becomes `tell application "Quill"`. The closing quote in the patterns keeps
// the two service names apart, so their order does not matter.
void AppleScripting::checkApplicationName(QString &source)
{
    const QString host = hostApplicationName();
    const QString told = QStringLiteral("tell application \"%1\"").arg(host);
    static const QRegularExpression global(
        QStringLiteral("tell\\s+application\\s*\"Lomvard_Service_g\""),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression service(
        QStringLiteral("tell\\s+application\\s*\"Lomvard_Service\""),
        QRegularExpression::CaseInsensitiveOption);
    // Leaves out "tell", so other uses such as `using terms from application` are rewritten too,
    // and the word before is kept.
    static const QRegularExpression current(
        QStringLiteral("application\\s*\"Current_WENDRO_Server\""),
        QRegularExpression::CaseInsensitiveOption);
    // The replacement is literal text: a host name may hold backslashes.
    auto replaceAll = [&](const QRegularExpression &pattern, const QString &replacement) {
        QString out;
        qsizetype last = 0;
        // The match positions refer to `source`, so the new text is gathered in `out` and assigned
        // only after the last match.
        auto it = pattern.globalMatch(source);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out += QStringView(source).mid(last, m.capturedStart() - last);
            out += replacement;
            last = m.capturedEnd();
        }
        // Adds what follows the last match; without a match this is the whole text, which then
        // stays unchanged.
        out += QStringView(source).mid(last);
        source = out;
    };
    replaceAll(global, told);
    replaceAll(service, told);
    replaceAll(current, QStringLiteral("application \"%1\"").arg(host));
}

void AppleScripting::setApplicationNameVariable()
{
    // The name is fetched and encoded before the lock is taken, so the mutex covers just the
    // write.
    const QByteArray name = Tamsel::Encode::toLocalText(hostApplicationName());
    QMutexLocker locker(&gHostNameMutex);
    qputenv("Current_Wendro_Server", name);
}

// Returns a copy, so a host name set later does not reach a program that was already given its
// environment.
QProcessEnvironment AppleScripting::programEnvironment()
{
    QMutexLocker locker(&gHostNameMutex);
    return QProcessEnvironment::systemEnvironment();
}

// Takes effect with the next compile that asks for the program; one already started is not
// touched.
void AppleScripting::setCompilerProgram(const QString &program)
{
    QMutexLocker locker(&gSettingsMutex);
    gCompilerProgram = program;
}

QString AppleScripting::compilerProgram()
{
    QMutexLocker locker(&gSettingsMutex);
    return gCompilerProgram.isEmpty() ? QStringLiteral("/usr/bin/osacompile") : gCompilerProgram;
}

// Each wait is checked by itself, so (0, 5000) restores the default start wait and sets the finish
// wait to 5000 ms.
void AppleScripting::setCompilerWaits(int startMilliseconds, int finishMilliseconds)
{
    QMutexLocker locker(&gSettingsMutex);
    gStartWait = startMilliseconds > 0 ? startMilliseconds : kDefaultStartWait;
    gFinishWait = finishMilliseconds > 0 ? finishMilliseconds : kDefaultFinishWait;
}

// The folder must already exist when a script is compiled: makeCompileFolder creates one level
// below it and gives up if the parent is missing.
void AppleScripting::setCompileFolderParent(const QString &folder)
{
    QMutexLocker locker(&gSettingsMutex);
    gCompileFolderParent = folder;
}

// --- ApplescriptEnvironment ------------------------------------------------------------

ApplescriptEnvironment::ApplescriptEnvironment(bool basicSuite)
    : BaseFrameworkEnvironment(nullptr, nullptr, QString(), QString(), GlobalUserPreferences(),
                               RunModeRegular)
    , m_basicSuite(basicSuite)
{
}

ApplescriptEnvironment::~ApplescriptEnvironment() = default;

// The flag is set by the constructor and nothing in the class changes it afterwards.
bool ApplescriptEnvironment::isBasicSuit() const
{
    return m_basicSuite;
}

void ApplescriptEnvironment::throwException(const QString &)
{
}

IGarbageCollector *ApplescriptEnvironment::getGarbageCollector() const
{
    return BaseFrameworkEnvironment::getGarbageCollector();
}
