/*
 * Runs the entry points of scripts and looks after what they share. Each public entry point packs
 * its objects into a list of variants and hands them to runEntryPoint, which picks the JavaScript
 * or AppleScript component, collects script errors through a listener and returns a raw variant
 * that the caller converts. Around these calls the class keeps the global-data store, a table of
 * element timers and numbered temporary folders. finishEntryPoint is a separate step that
 * runEntryPoint does not take itself: it commits generated jobs, problem files and removals. One
 * mutex covers the timer table and the folder counters, nothing else.
 */
#include "scripthost/baseentriesmanager.h"
#include "scripthost/applescripting.h"
#include "scripthost/qsascripting.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/environment/userglobaldata.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/transfer/timerthread.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

namespace {

// Flow "F1" and element "7" give "F1-7". Registering, reading and setting a timer must all build
// the key here, or they miss each other's entry.
QString timerKey(const QString &flowId, const QString &elementId)
{
    return flowId + QLatin1Char('-') + elementId;
}

// Stores the pointer under the one meta type QObject*, whatever the derived class, so a component
// meets a single type for all script objects. The variant does not own the object, which must
// outlive the call.
QVariant objectArgument(QObject *object)
{
    return QVariant::fromValue<QObject *>(object);
}

// The AppleScript source without its block comments "(* ... *)": each
// comment is removed on its own, nested comments with it; text in double
// quotes is no comment. Line ends inside a comment go with it.
QString withoutAppleScriptComments(const QString &source)
{
    QString result;
    result.reserve(source.size());
    int depth = 0;
    bool inString = false;
    for (int i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        // Past the last character this is a null QChar, which matches none of the two-character
        // tests below, so no separate end check is needed.
        const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
        if (depth == 0 && inString) {
            result += c;
            // Copies the backslash and the character after it as a pair, so that the \" in "a\"b"
            // does not end the string early.
            if (c == QLatin1Char('\\') && !next.isNull()) {
                result += next;
                ++i;
            } else if (c == QLatin1Char('"')) {
                inString = false;
            }
            continue;
        }
        // Tested before the depth check, so an opening inside a comment raises the depth too.
        // Skipping the star as well means that "(*)" only opens a comment: its star can't serve
        // again for a closing "*)".
        if (c == QLatin1Char('(') && next == QLatin1Char('*')) {
            ++depth;
            ++i;
            continue;
        }
        // Everything inside a comment is dropped here, quotes included, so a quote in a comment
        // never starts a string. A comment that is never closed swallows the rest of the source.
        if (depth > 0) {
            if (c == QLatin1Char('*') && next == QLatin1Char(')')) {
                --depth;
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('"'))
            inString = true;
        result += c;
    }
    return result;
}

} // namespace

BaseEntriesManager::BaseEntriesManager(const QString &tempFolder, const QString &dataFolder,
                                       DVCore::ILogInterface *log)
    : m_TempFolder(tempFolder), m_DataFolder(dataFolder), m_pLogInterface(log)
{
    m_pQSA = std::make_unique<QSAScripting>(log, tempFolder);
    m_pAppleScript = std::make_unique<AppleScripting>(log, tempFolder);
    m_pUserGlobalData =
        std::make_unique<UserGlobalData>(dataFolder + QStringLiteral("/UserGlobalData.xml"));
}

BaseEntriesManager::~BaseEntriesManager()
{
    // The explicit resets fix the order whatever the order of the members: both components go
    // first and the global data last, so the store is still there while the components are being
    // destroyed.
    m_pQSA.reset();
    m_pAppleScript.reset();
    m_pUserGlobalData.reset();
}

BaseEntriesManager *BaseEntriesManager::instance()
{
    // Null also when the registered manager is of a class not derived from this one, so callers
    // have to check the result.
    return dynamic_cast<BaseEntriesManager *>(IFrameworkEntriesManager::instance());
}

// Whole seconds, rounded down: a timer of 1500 ms reports 1 and one of 900 ms reports 0. As an
// unregistered timer also gives 0, the result alone can't tell the two apart.
int BaseEntriesManager::getTimerInterval(const QString &flowId, const QString &elementId)
{
    QMutexLocker locker(&m_Mutex);
    const DVCore::TimerThread *timer = m_Timers.value(timerKey(flowId, elementId));
    return timer ? int(timer->interval() / 1000) : 0;
}

void BaseEntriesManager::setTimerInterval(const QString &flowId, const QString &elementId,
                                          int seconds)
{
    QMutexLocker locker(&m_Mutex);
    // Without a registered timer the value is dropped, not kept for later. Negative seconds are
    // raised to 0 before the cast, as -1 would otherwise turn into a huge unsigned interval.
    if (DVCore::TimerThread *timer = m_Timers.value(timerKey(flowId, elementId)))
        timer->setInterval(static_cast<unsigned long>(qMax(0, seconds)) * 1000UL);
}

void BaseEntriesManager::registerTimer(const QString &flowId, const QString &elementId,
                                       DVCore::TimerThread *timer)
{
    QMutexLocker locker(&m_Mutex);
    m_Timers.insert(timerKey(flowId, elementId), timer);
}

void BaseEntriesManager::resetUserGlobalData(const QString &dataFolder)
{
    // The old store is destroyed before the new one is made, so two stores never work on the same
    // file at once. Pointers handed out by getUserGlobalData before this call dangle afterwards.
    m_pUserGlobalData.reset();
    m_DataFolder = dataFolder;
    m_pUserGlobalData =
        std::make_unique<UserGlobalData>(dataFolder + QStringLiteral("/UserGlobalData.xml"));
}

UserGlobalData *BaseEntriesManager::getUserGlobalData()
{
    return m_pUserGlobalData.get();
}

QString BaseEntriesManager::getTempFolderForJob(DVCore::IJT *ticket, const QString &elementId,
                                                IFrameworkEnvironment *environment)
{
    int number = 0;
    {
        // The lock covers the counter alone and is released before the file system and the
        // environment are touched, which keeps it a leaf lock.
        QMutexLocker locker(&m_Mutex);
        // A new element starts at 0, so its first folder is number 1. The count is per element
        // across all flows, two calls at once get different numbers, and a number is used up even
        // when no folder comes of it.
        number = ++m_TempFolderCounters[elementId];
    }
    const QString flowId = ticket ? ticket->getFlowId() : QString();
    // Flow "F1", element "7" and the first call give "F1/ScriptElement/7/1".
    const QString relative = flowId + QStringLiteral("/ScriptElement/") + elementId
        + QLatin1Char('/') + QString::number(number);
    if (m_TempFolder.isEmpty())
        return QString();
    if (!QDir(m_TempFolder).mkpath(relative))
        return QString();
    const QString path = m_TempFolder + QLatin1Char('/') + relative;
    // Marked only once the folder exists. Without an environment the folder is made but not marked
    // here.
    if (environment)
        environment->markForRemoval(path);
    return path;
}

void BaseEntriesManager::clearTempFolderForJob(DVCore::IJT *ticket, const QString &elementId)
{
    if (!ticket)
        return;
    // The root comes from the ticket, not from m_TempFolder, and an empty one ends the call: the
    // path below would otherwise begin at the root of the file system.
    const QString root = ticket->getActiveAction().getProperty(DVCore::XMLKey::TEMPSERVERFOLDER);
    if (root.isEmpty())
        return;
    // Stops at the element id without a number, so all numbered folders of this element in the
    // flow go together.
    const QString path =
        root + QLatin1Char('/') + ticket->getFlowId() + QStringLiteral("/ScriptElement/") + elementId;
    if (QFileInfo::exists(path))
        DVCore::FileHandler::remove(path, false);
}

void BaseEntriesManager::finishEntryPoint(IFrameworkEnvironment *environment,
                                          const DVCore::Flow *flow, DVCore::ILogInterface *log)
{
    if (!environment)
        return;
    // Generated jobs are copied first, then problem files are moved, and removal comes last, so no
    // file marked for removal is deleted before the other two steps have run.
    environment->copyGeneratedJobs();
    const QStringList removed = environment->getRemovedFiles();
    const QList<ProblemFile> problems = environment->getProblemFiles();
    for (const ProblemFile &problem : problems) {
        // Not parked (the move said why): the job stays where it is and its
        // ticket is bound for the problem jobs, so that whoever runs the job
        // next only tries the move again (for the job of the call: its job
        // thread, after the retry interval).
        if (!DVCore::FileHandler::moveProblemFile(&problem.info, log, flow, problem.ticket)
            && problem.ticket)
            bindForProblemJobs(problem.ticket, problem.info);
    }
    for (const QString &path : removed) {
        // exists() follows links and is false for a link whose target is gone, hence the second
        // test. A path that has already disappeared is skipped.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            DVCore::FileHandler::remove(QFileInfo(path).absoluteFilePath(), false);
    }
}

void BaseEntriesManager::debugMessage(int, const QString &, const QStringList &) {}

DVCore::ILogInterface *BaseEntriesManager::logInterface()
{
    return m_pLogInterface;
}

ScriptingComponent *BaseEntriesManager::getScriptingComponent(bool javaScript) const
{
    if (javaScript)
        return m_pQSA.get();
    return m_pAppleScript.get();
}

QVariant BaseEntriesManager::runEntryPoint(const ScriptCodeAndLangStruct &script,
                                           const QString &entryPoint,
                                           const QList<QVariant> &arguments,
                                           FrameworkObject *logOwner, FrameworkObject *frameOwner,
                                           ScriptPersistentState *state,
                                           DVCore::LogMessage *failure)
{
    // Log and frame may come from different objects: jobArrived logs through the job but runs in
    // the frame of the element. Without a log owner the manager's own log is used; without a frame
    // owner the component gets a null frame.
    DVCore::ILogInterface *log = logOwner ? logOwner->getLogInterface() : m_pLogInterface;
    IFrameworkEnvironment *frame = frameOwner ? frameOwner->getEnvironment() : nullptr;
    ScriptListener listener(log);
    const QVariant result = getScriptingComponent(script.javaScript)
                                ->functionCall(script.code, entryPoint, arguments, &listener, log,
                                               frame, state, script.compiledScriptPath);
    // Written on success too, so an error left in the caller's variable by an earlier call does
    // not survive.
    if (failure)
        *failure = listener.failed() ? listener.firstError() : DVCore::LogMessage();
    return result;
}

QString BaseEntriesManager::jobArrived(Wendro *s, Job *job, const ScriptCodeAndLangStruct &script,
                                       ScriptPersistentState *state, DVCore::LogMessage *failure)
{
    return runEntryPoint(script, FrameworkConstants::JOBARRIVED,
                         {objectArgument(s), objectArgument(job)}, job, s, state, failure)
        .toString();
}

QString BaseEntriesManager::timerFired(Wendro *s, const ScriptCodeAndLangStruct &script,
                                       ScriptPersistentState *state)
{
    return runEntryPoint(script, FrameworkConstants::TIMERFIRED, {objectArgument(s)}, s, s, state)
        .toString();
}

// The result follows QVariant's rules for bool: a script that returns the text "false", "0" or an
// empty text counts as false, any other text as true.
bool BaseEntriesManager::initializeProcessing(Environment *e, const ScriptCodeAndLangStruct &script,
                                              ScriptPersistentState *state)
{
    return runEntryPoint(script, FrameworkConstants::INITIALIZEPROCESSING, {objectArgument(e)}, e,
                         e, state)
        .toBool();
}

void BaseEntriesManager::finalizeProcessing(Environment *e, const ScriptCodeAndLangStruct &script,
                                            ScriptPersistentState *state)
{
    runEntryPoint(script, FrameworkConstants::FINALIZEPROCESSING, {objectArgument(e)}, e, e, state);
}

void BaseEntriesManager::cleanupAfterAbort(Environment *e, const ScriptCodeAndLangStruct &script,
                                           ScriptPersistentState *state)
{
    runEntryPoint(script, FrameworkConstants::CLEANUPAFTERABORT, {objectArgument(e)}, e, e, state);
}

// Unlike the overload above, this one passes no persistent state to the script.
void BaseEntriesManager::cleanupAfterAbort(ScriptCodeAndLangStruct &script, Environment *e)
{
    runEntryPoint(script, FrameworkConstants::CLEANUPAFTERABORT, {objectArgument(e)}, e, e,
                  nullptr);
}

void BaseEntriesManager::abort(ScriptCodeAndLangStruct &script, Environment *e)
{
    runEntryPoint(script, FrameworkConstants::ABORT, {objectArgument(e)}, e, e, nullptr);
}

// A script may return a single text instead of a list; toStringList then gives a list with that
// one entry.
QStringList BaseEntriesManager::getLibraryForProperty(ScriptCodeAndLangStruct &script, Wendro *s,
                                                      const QString &tag)
{
    return runEntryPoint(script, FrameworkConstants::GETLIBRARYFORPROPERTY,
                         {objectArgument(s), tag}, s, s, nullptr)
        .toStringList();
}

bool BaseEntriesManager::isPropertyValid(ScriptCodeAndLangStruct &script, Wendro *s,
                                         const QString &tag, const QString &value)
{
    return runEntryPoint(script, FrameworkConstants::ISPROPERTYVALID,
                         {objectArgument(s), tag, value}, s, s, nullptr)
        .toBool();
}

QStringList BaseEntriesManager::getLibraryForConnectionProperty(ScriptCodeAndLangStruct &script,
                                                                Wendro *s, Connection *c,
                                                                const QString &tag)
{
    return runEntryPoint(script, FrameworkConstants::GETLIBRARYFORCONNECTIONPROPERTY,
                         {objectArgument(s), objectArgument(c), tag}, s, s, nullptr)
        .toStringList();
}

bool BaseEntriesManager::isConnectionPropertyValid(ScriptCodeAndLangStruct &script, Wendro *s,
                                                   Connection *c, const QString &tag,
                                                   const QString &value)
{
    return runEntryPoint(script, FrameworkConstants::ISCONNECTIONPROPERTYVALID,
                         {objectArgument(s), objectArgument(c), tag, value}, s, s, nullptr)
        .toBool();
}

QString BaseEntriesManager::findApplicationPath(ScriptCodeAndLangStruct &script, Environment *e,
                                                bool flag)
{
    // Works on a copy, since the script arrives by non-const reference and the caller's full
    // source must not shrink to one handler.
    ScriptCodeAndLangStruct run = script;
    if (!script.javaScript) {
        run.code = extractAppleScriptHandler(script.code, FrameworkConstants::FINDAPPLICATIONPATH);
        // No such handler means nothing is run at all, so no script error is logged for it.
        if (run.code.isEmpty())
            return QString();
    }
    return runEntryPoint(run, FrameworkConstants::FINDAPPLICATIONPATH, {objectArgument(e), flag},
                         e, e, nullptr)
        .toString();
}

QString BaseEntriesManager::extractAppleScriptHandler(const QString &source, const QString &name)
{
    // Comments go first, so a handler that is commented out is not found, and one that follows a
    // comment on its line still is.
    const QStringList lines = withoutAppleScriptComments(source).split(QLatin1Char('\n'));
    const QString quoted = QRegularExpression::escape(name);
    // Both parentheses must stand on the "on" line: for the name "find", "on find(e, flag)"
    // matches in any letter case, "on find" alone does not. The name is escaped so that its
    // characters are taken literally.
    const QRegularExpression opening(QStringLiteral("^\\s*on\\s+") + quoted
                                         + QStringLiteral("\\s*\\({1}.*\\){1}.*"),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression closing(QStringLiteral("^\\s*end\\s+") + quoted + QStringLiteral(".*"),
                                     QRegularExpression::CaseInsensitiveOption);
    int first = -1;
    for (int i = 0; i < lines.size() && first < 0; ++i) {
        if (opening.match(lines.at(i)).hasMatch())
            first = i;
    }
    if (first < 0)
        return QString();
    int last = -1;
    for (int i = first; i < lines.size() && last < 0; ++i) {
        if (closing.match(lines.at(i)).hasMatch())
            last = i;
    }
    if (last < 0)
        return QString();
    QString code;
    for (int i = first; i <= last; ++i)
        code += lines.at(i) + QLatin1Char('\n');
    return code;
}

void BaseEntriesManager::stopExecution(ScriptType) {}

// Only the JavaScript component is asked; an AppleScript call running for the frame is not
// interrupted from here.
bool BaseEntriesManager::stopExecution(IFrameworkEnvironment *environment)
{
    return m_pQSA->stopExecution(environment);
}
