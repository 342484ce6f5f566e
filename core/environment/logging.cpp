/*
 * Stamps log messages with the data of the logger they pass through and hands them to
 * LogManager::addLogItem(). The log() overloads all end in record(), which merges in the logger's
 * data, applies what the overload supplied, keeps the result as the last message and passes it on.
 * A sequence of 0 or above 0 decides which data is merged and whether destruction has progress to
 * drop. The rest converts severities to and from their names and offers shortcuts to the "Control"
 * logger.
 */
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"

namespace DVCore {

namespace {
// Indexed by severity - 1, so the order must follow the enum values 1 to 6: "warning" at index 1
// is severity 2. The loop bound in strToSeverity() must match the length.
const char *const s_typeNames[] = {"info", "warning", "error", "start", "progress", "end"};

// Fills the job fields of `target` (a message or a job record) that are
// empty from `job`.
template<typename Target>
void fillEmptyJobFields(Target &target, const JobRecord &job)
{
    auto fill = [](QString &field, const QString &value) {
        if (field.isEmpty())
            field = value;
    };
    fill(target.module, job.module);
    fill(target.ticket, job.ticket);
    fill(target.flow, job.flow);
    fill(target.element, job.element);
    fill(target.folder, job.folder);
    fill(target.file, job.file);
}
} // namespace

QString LogMessage::sevToString(Severity severity)
{
    switch (severity) {
    case SevDebug:
        return QStringLiteral("debug");
    case SevAssert:
        return QStringLiteral("assert");
    case SevInfo:
    case SevWarning:
    case SevError:
    case SevStart:
    case SevProgress:
    case SevEnd:
        return QString::fromLatin1(s_typeNames[severity - 1]);
    default:
        return QStringLiteral("info");
    }
}

// The match is exact and case-sensitive; an empty or unknown name, such as "Warning", gives
// SevInfo.
Severity LogMessage::strToSeverity(const QString &name)
{
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(s_typeNames[i]))
            return static_cast<Severity>(i + 1);
    }
    if (name == QLatin1String("debug"))
        return SevDebug;
    if (name == QLatin1String("assert"))
        return SevAssert;
    return SevInfo;
}

bool LogMessage::operator==(const LogMessage &o) const
{
    return severity == o.severity && module == o.module && operation == o.operation
        && argument == o.argument && ticket == o.ticket && flow == o.flow
        && element == o.element && user == o.user && folder == o.folder
        && outfolder == o.outfolder && file == o.file && outfile == o.outfile;
}

Logging::Logging() = default;

Logging::Logging(const QString &module)
    : m_Module(module)
{
}

Logging::Logging(unsigned sequence, const JobRecord &job, ProblemJobInfo *problem)
    : m_Sequence(sequence)
    , m_Job(job)
    , m_pProblem(problem)
{
}

Logging::~Logging()
{
    // Drops the job's entry in the progress cache, which is keyed by this number. Module loggers
    // never get an entry there.
    if (m_Sequence != 0)
        LogManager::finalizeJob(m_Sequence);
    // Messages still queued don't refer to it: the log manager fills it during addLogItem() and
    // queues no pointer to it.
    delete m_pProblem;
}

Logging *Logging::instance()
{
    // Start-up creates it before other threads log; never destroyed so that
    // late log calls during shutdown still have a logger.
    static Logging *const s_control = new Logging(QStringLiteral("Control"));
    return s_control;
}

// A module logger replaces even a module the message names itself. In a job logger the message's
// own fields win: one with a file but no flow keeps its file and takes the job's flow.
LogMessage Logging::mergeData(const LogMessage &message) const
{
    LogMessage merged = message;
    if (m_Sequence == 0) {
        merged.module = m_Module;
        return merged;
    }
    fillEmptyJobFields(merged, m_Job);
    return merged;
}

// The lock is held through addLogItem(), which calls the observers, so an observer must not log
// through this same logger: the mutex isn't recursive.
void Logging::record(const LogMessage &message, bool setSeverity, Severity severity,
                     const QString &operation, bool setArgument, const QString &argument,
                     bool problem)
{
    // The hand-over happens under the lock so one logger's messages reach
    // the log manager in call order.
    QMutexLocker locker(&m_Mutex);
    m_LastMessage = mergeData(message);
    // Applied after the merge, so the overload's values replace those in `message`.
    if (setSeverity) {
        m_LastMessage.severity = severity;
        m_LastMessage.operation = operation;
    }
    if (setArgument)
        m_LastMessage.argument = argument;
    LogManager::addLogItem(m_Sequence, m_LastMessage, problem ? m_pProblem : nullptr);
}

void Logging::log(const LogMessage &message, bool problem)
{
    // SevNone and the empty texts are only fillers; the false flags make record() ignore them.
    record(message, false, SevNone, QString(), false, QString(), problem);
}

void Logging::log(Severity severity, const QString &operation, const QString &argument,
                  const LogMessage &message, bool problem)
{
    record(message, true, severity, operation, true, argument, problem);
}

void Logging::log(Severity severity, const QString &operation, const LogMessage &message,
                  bool problem)
{
    // The argument carried by `message` is kept here.
    record(message, true, severity, operation, false, QString(), problem);
}

void Logging::log(Severity severity, const QString &operation, const QString &argument,
                  bool problem)
{
    record(LogMessage(), true, severity, operation, true, argument, problem);
}

void Logging::log(Severity severity, const QString &operation, bool problem)
{
    record(LogMessage(), true, severity, operation, false, QString(), problem);
}

QString Logging::getModule() const
{
    // A module's logger names a module that never changes: read without the
    // lock, which every thread logging through the shared logger takes.
    if (m_Sequence == 0)
        return m_Module;
    QMutexLocker locker(&m_Mutex);
    return m_Job.module;
}

QString Logging::getJob() const
{
    if (m_Sequence == 0)
        return QString();
    QMutexLocker locker(&m_Mutex);
    return m_Job.file;
}

const LogMessage *Logging::getLastMessage() const
{
    return &m_LastMessage;
}

// Only empty job fields are filled; the problem information and mark are not taken over. A null or
// foreign `other` changes nothing.
void Logging::Update(ILogInterface *other)
{
    auto *source = dynamic_cast<Logging *>(other);
    if (!source || source == this)
        return;
    JobRecord theirs;
    {
        // Copied out and unlocked before this logger's own lock is taken, so two loggers updating
        // from each other never wait with one lock held.
        QMutexLocker locker(&source->m_Mutex);
        theirs = source->m_Job;
    }
    QMutexLocker locker(&m_Mutex);
    fillEmptyJobFields(m_Job, theirs);
}

ProblemJobInfo *Logging::getProblemJobInfo()
{
    return m_pProblem;
}

void Logging::markJobAsProblem()
{
    m_ProblemMark = true;
}

bool Logging::jobMarkedAsProblem() const
{
    return m_ProblemMark;
}

} // namespace DVCore

void log_error(const QString &message, const QString &context)
{
    DVCore::Logging::instance()->log(DVCore::SevError, message, context, false);
}

void log_debug(const QString &message, const QString &context)
{
    DVCore::Logging::instance()->log(DVCore::SevDebug, message, context, false);
}

void log_assert(const QString &message, const QString &context)
{
    DVCore::Logging::instance()->log(DVCore::SevAssert, message, context, false);
}

// Works on a copy: "a,b" gives "a_b", which can't be told from a text that already held the
// underscore.
QString conv(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char(','), QLatin1Char('_'));
    return result;
}
