#include "core/environment/logmanager.h"
#include "core/environment/briefspin.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager_p.h"
#include "core/environment/logmanagerthread.h"
#include "core/environment/logrecord.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QReadWriteLock>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace DVCore {

namespace {

const QString s_textTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString s_dayFormat = QStringLiteral("yyyy-MM-dd");
const QString s_control = QStringLiteral("Control");
const QString s_logging = QStringLiteral("Logging");
const QString s_databaseFile = QStringLiteral("ServerLogs.db3");
constexpr unsigned long s_requestStepMs = 100;
constexpr unsigned long s_queueWaitMs = 3000;
constexpr unsigned long s_finalizeStepMs = 1000;
// How long the end of a logging period waits for the writer to write what
// was queued before it; a writer held up longer (a stalled disk under the
// text log) has its messages written late instead.
constexpr int s_queuedWrittenMs = 10000;
// A batch larger than this holds the loggers in queued mode back until it
// is written, so that the queue can't grow without bound while the writer
// falls behind. A burst of jobs logs thousands of messages a second: a
// bound far below that held every job thread back at each batch.
constexpr int s_pushBackBatch = 2048;
// Room the queue keeps between hand-overs, so that it does not grow again
// from nothing after each; a batch that needed far more gives it back.
constexpr qsizetype s_queueReserve = 512;
constexpr qsizetype s_queueKeptCapacity = 4096;
// How long the writer, woken by a message, lets others join it before it
// writes them together, and how many end that wait at once.
constexpr std::chrono::microseconds s_gatherWindow{5000};
constexpr qsizetype s_gatherLimit = 256;
// Messages written under one hold of m_Mutex.
constexpr qsizetype s_writeSlice = 32;

// Held by finalize() for its whole run: a message refused by a closing
// manager waits on it, then goes to the next manager.
QMutex &finalizingMutex()
{
    static QMutex s_mutex;
    return s_mutex;
}

// Observers are process-wide so that they survive a fresh manager.
struct Observers
{
    QMutex listMutex; // guards list
    QList<LogObserver *> list;
    // Whether `list` is non-empty, so that a message needs no lock when
    // there is none; written under listMutex.
    std::atomic<bool> any{false};
    // Held for reading while observers are called and for writing while one
    // is removed, so an observer is never called after its removal returned.
    QReadWriteLock callLock{QReadWriteLock::Recursive};
};

Observers &observers()
{
    static Observers s_observers;
    return s_observers;
}

LogMessage controlMessage(Severity severity, const QString &operation)
{
    LogMessage message;
    message.severity = severity;
    message.module = s_control;
    message.operation = operation;
    return message;
}

bool textLogEntryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Sets the previous text log at `path` aside as the first earlier one,
// moving the earlier ones on by one up to the first free place (the oldest
// kept is dropped when there is none). A rename never replaces a file: a
// place that could not be freed stops the moves there. True when `path` is
// free for a fresh file; else `problem` says why.
bool setPreviousTextLogAside(const QString &path, QString *problem)
{
    if (!textLogEntryExists(path))
        return true;
    if (!QFileInfo(path).isFile()) {
        *problem = QStringLiteral("it is not a file");
        return false;
    }
    int free = 1;
    while (free <= LogManager::kKeptTextLogs
           && textLogEntryExists(LogManager::earlierTextLogPath(path, free)))
        ++free;
    if (free > LogManager::kKeptTextLogs) {
        free = LogManager::kKeptTextLogs;
        const QString oldest = LogManager::earlierTextLogPath(path, free);
        if (!QFile::remove(oldest)) {
            *problem = QStringLiteral("the oldest kept log '%1' can't be removed").arg(oldest);
            return false;
        }
    }
    for (int run = free; run > 1; --run) {
        const QString from = LogManager::earlierTextLogPath(path, run - 1);
        const QString to = LogManager::earlierTextLogPath(path, run);
        if (!QFile::rename(from, to)) {
            *problem = QStringLiteral("'%1' can't be renamed to '%2'").arg(from, to);
            return false;
        }
    }
    const QString first = LogManager::earlierTextLogPath(path, 1);
    QFile previous(path);
    if (!previous.rename(first)) {
        *problem = QStringLiteral("it can't be renamed to '%1': %2").arg(first, previous.errorString());
        return false;
    }
    return true;
}

// Start, progress, end, debug and assert messages reach the database only
// when debug messages are logged.
bool isDebugKind(Severity severity)
{
    switch (severity) {
    case SevStart:
    case SevProgress:
    case SevEnd:
    case SevDebug:
    case SevAssert:
        return true;
    default:
        return false;
    }
}

bool isProgressKind(Severity severity)
{
    return severity == SevStart || severity == SevProgress || severity == SevEnd;
}

} // namespace

QString fixSpecialCharacters(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('"'), QLatin1String("\"\""));
    if (result.contains(QLatin1Char('"')) || result.contains(QLatin1Char('\n'))
        || result.contains(QLatin1Char('\r')) || result.contains(QLatin1Char(','))) {
        result = QLatin1Char('"') + result + QLatin1Char('"');
    }
    return result;
}

SingletonSlot<LogManager> &LogManager::slot()
{
    // Never destroyed: late messages during process exit still find it.
    static auto *const s_slot = new SingletonSlot<LogManager>([] { return new LogManager; });
    return *s_slot;
}

LogManager::Entry::Entry(const LogManager *manager)
    : m_use(slot().gate())
    , m_live(m_use && slot().existing() == manager)
{
}

LogManager *LogManager::instance()
{
    return slot().instance();
}

void LogManager::finalize()
{
    QMutexLocker locker(&finalizingMutex());
    // The gate closes first and every caller inside leaves before the
    // queue is written out: nothing can be queued after the last drain.
    slot().finalize([](LogManager *manager) { manager->finalizeLogging(); });
}

LogManager::Live::Live(bool make)
{
    // Bounded in practice: each round either holds the live manager or
    // waits until a finalize() in progress has ended.
    for (;;) {
        LogManager *manager = make ? instance() : slot().existing();
        LifeGate::Use use(slot().gate());
        if (use && manager && slot().existing() == manager) {
            m_use.emplace(std::move(use));
            m_manager = manager;
            return;
        }
        if (!make)
            return;
        // That manager is being finalized: once it is gone the next round
        // makes or finds the next one.
        if (use)
            continue;
        waitUntilFinalized();
    }
}

void LogManager::waitUntilFinalized()
{
    QMutexLocker wait(&finalizingMutex());
}

LogManager::LogManager()
{
    m_MessageQueue.reserve(s_queueReserve);
    m_pDatabaseThread = new LogManagerThread(this);
    m_pDatabaseThread->startWriter();
}

void LogManager::startExportTimer()
{
    QMutexLocker locker(&m_ExportMutex);
    if (m_pExportTimer)
        return;
    // Made on the owner's thread (the one that initializes the manager and
    // finalizes it), whichever thread happened to make the manager.
    m_pExportTimer = new QTimer;
    m_pExportTimer->setInterval(m_ExportInterval);
    connect(m_pExportTimer, &QTimer::timeout, m_pExportTimer, [this] { onTimer(); });
    m_pExportTimer->start();
}

LogManager::~LogManager()
{
    // finalize() has stopped the writer; this only covers a writer that
    // still runs for some other reason.
    if (isRunning() && QThread::currentThread() != this) {
        m_Running = false;
        {
            QMutexLocker waitLocker(&m_QueueWaitMutex);
            m_QueueCondition.wakeAll();
        }
        wait();
    }
    m_ProgressCache.clear();
    // Every request still queued is written before the thread ends.
    delete m_pDatabaseThread;
    m_pDatabaseThread = nullptr;
    delete m_pTextLogFile;
    m_pTextLogFile = nullptr;
    if (m_pExportTimer) {
        m_pExportTimer->stop();
        delete m_pExportTimer;
    }
}

void LogManager::initialize(bool textLogForced, bool console, const QString &textLogPath)
{
    const Entry entry(this);
    if (!entry)
        return;
    startExportTimer();
    QMutexLocker locker(&m_Mutex);
    m_TextLogForced = textLogForced;
    m_ConsoleOutput = console;
    if (textLogPath.isEmpty()) {
        const QDateTime now = Clock::now();
        const LogMessage message = controlMessage(SevError,
                                                  QStringLiteral("Path to the text log file is empty"));
        notifyObservers(now, 0, message);
        logConsoleMessage(formatMessage(now, message));
        return;
    }
    QList<LogMessage> reports;
    bool opened = true;
    {
        // A second initialize replaces the text log of the first.
        QMutexLocker output(&m_OutputMutex);
        closeTextLog();
        m_TextLogPath = textLogPath;
        m_TextLogRefused = false;
        m_HeldTextLines.clear();
        if (textLogForced)
            opened = openTextLog(reports);
    }
    report(reports);
    if (!opened)
        return;
    confirmBasicStartup();
    m_Running = true;
    start(QThread::HighPriority);
}

QString LogManager::earlierTextLogPath(const QString &textLogPath, int run)
{
    const QFileInfo info(textLogPath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QLatin1Char('.') + QString::number(run);
    const QString earlier = dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
    return QDir(info.path()).filePath(earlier);
}

void LogManager::startThread()
{
    const Entry entry(this);
    if (!entry)
        return;
    m_Running = true;
    start(QThread::HighPriority);
    startExportTimer();
}

unsigned LogManager::takeLoggerNumber()
{
    const Live live(true);
    return live->nextLoggerNumber();
}

unsigned LogManager::nextLoggerNumber()
{
    // 0 names module loggers: skipped when the count wraps.
    unsigned number = m_LoggerCount.fetch_add(1, std::memory_order_relaxed) + 1;
    while (number == 0)
        number = m_LoggerCount.fetch_add(1, std::memory_order_relaxed) + 1;
    return number;
}

Logging *LogManager::createLogInterface(const QString &module, const QString &flowName,
                                        const QString &elementName, const QString &flowId,
                                        const QString &elementId)
{
    const unsigned number = takeLoggerNumber();
    JobRecord job;
    job.module = module;
    job.flow = flowName;
    job.element = elementName;
    auto *problem = new ProblemJobInfo;
    problem->module = module;
    problem->flowId = flowId;
    problem->elementId = elementId;
    return new Logging(number, job, problem);
}

Logging *LogManager::createLogInterface(const QString &module, const IJT *job, const Flow *flow)
{
    if (!job && !flow)
        return new Logging(module);
    // The ticket and the flow are read below without a use of the manager.
    const unsigned number = takeLoggerNumber();
    JobRecord record;
    record.module = module;
    auto *problem = new ProblemJobInfo;
    problem->module = module;

    QString elementId;
    if (job) {
        const IJTAction action = job->getActiveAction();
        QString source = action.getProperty(XMLKey::SOURCEFILENAME);
        // Names that came in over FTP may hold bytes of another encoding
        // that were read as Latin-1; read them again with detection.
        if (module == QLatin1String("FTP receive"))
            source = Tamsel::Encode::fromUnknownFilepath(Tamsel::Encode::toLatin1(source));
        QString folder;
        PathNames::folderAndName(source, folder, record.file);
        record.ticket = FileManager::getPrefix(record.file);
        record.folder = source.isEmpty() ? QString() : folder;
        elementId = action.getProperty(XMLKey::OBJECTID);
        problem->elementId = elementId;
        problem->sourceFilePath = source;
        problem->sourceObjectId = action.getProperty(XMLKey::SOURCEOBJECT);
        problem->actionId = job->getActiveActionId();
    }
    if (flow) {
        record.flow = flow->getFlowName();
        if (!elementId.isEmpty()) {
            const FlowObject object = flow->getFlowObject(elementId);
            if (!object.isNull())
                record.element = object.getFieldAsString(XMLKey::NAME);
        }
        problem->flowId = flow->getId();
    }
    return new Logging(number, record, problem);
}

void LogManager::addLogItem(unsigned loggerNumber, const LogMessage &message,
                            ProblemJobInfo *problemInfo)
{
    const Live live(true);
    live->enqueue(loggerNumber, message, problemInfo);
}

void LogManager::enqueue(unsigned loggerNumber, const LogMessage &message,
                         ProblemJobInfo *problemInfo)
{
    // Only the clock is read here: the local time (a look-up of the time
    // zone) is made by the writer, or here for what needs it at once.
    MessageInfo info{message, QString(), Clock::stamp(), loggerNumber};

    if (problemInfo) {
        // The console form is made here only when needed; the writer makes
        // it for the console otherwise.
        const QDateTime time = info.received.toDateTime();
        info.formattedText = formatMessage(time, message);
        problemInfo->message = info.formattedText;
        problemInfo->reason.clear();
        problemInfo->logMessage = message;
        problemInfo->time = time.toString(s_textTimeFormat);
    }
    notifyObservers(info.received, loggerNumber, message);
    if (isProgressKind(message.severity))
        updateProgressInfo(loggerNumber, info.received, message);

    if (m_LogMessaging.load() == LogImmediate) {
        writeLogItem(info, info.received.toDateTime());
        return;
    }
    bool wake = false;
    {
        // Job threads log at the same moments: a spin spares most of them
        // the sleep on the queue's lock.
        const auto locker = lockSpinning(m_QueueMutex);
        const bool wasEmpty = m_MessageQueue.isEmpty();
        m_MessageQueue.append(std::move(info));
        ++m_QueuedCount;
        wake = (wasEmpty && m_WriterIdle.load()) || m_MessageQueue.size() == s_gatherLimit;
    }
    // Only the first message of an empty queue wakes the writer, and only
    // when it waits for one: it lets the messages of the same moment join it
    // (gatherMessages), takes the whole queue at once and looks again before
    // it waits, so later ones, and those that come while it gathers or
    // writes, are found without a wake of their own (loggers of many job
    // threads would otherwise queue up on the wait mutex). A full gathering
    // wakes it too. The writer marks itself idle before it looks at the
    // queue for the last time, so a message it did not see finds the mark;
    // waking under the wait mutex means the writer cannot miss the message
    // between its test and its wait.
    if (!wake)
        return;
    QMutexLocker waitLocker(&m_QueueWaitMutex);
    m_QueueCondition.wakeAll();
}

void LogManager::finalizeJob(unsigned loggerNumber)
{
    const Live live(false);
    if (!live)
        return; // no manager, or one being finalized: no progress to drop
    QMutexLocker locker(&live->m_ProgressMutex);
    live->m_ProgressCache.remove(loggerNumber);
}

void LogManager::updateProgressInfo(unsigned loggerNumber, const ClockStamp &received,
                                    const LogMessage &message)
{
    if (loggerNumber == 0 || !isProgressKind(message.severity))
        return;
    // The copies are made before the lock, and the texts they replace are
    // swapped out and let go after it (every job thread logs its progress
    // here): not by Qt's assignment, since they may be shared with the
    // writer thread's copy of an earlier message, and the last reference
    // then goes in this (the sanitizers' instrumented) code, which orders
    // the free after the writer's use of them.
    const bool start = message.severity == SevStart;
    LogMessage last = message;
    QString argument = start ? message.argument : QString();
    {
        const auto locker = lockSpinning(m_ProgressMutex);
        auto it = m_ProgressCache.find(loggerNumber);
        if (it == m_ProgressCache.end()) {
            if (!start)
                return;
            it = m_ProgressCache.insert(loggerNumber, ProgressEntry());
        }
        if (start) {
            it->started = received;
            std::swap(it->progress.startArgument, argument);
        }
        std::swap(it->progress.lastMessage, last);
    }
}

QString LogManager::getProgressInfo()
{
    if (!LocalizeManager::exists())
        return QString();
    // The translation service is called without the manager's lock and
    // without a use of it: what it may log never waits on this manager.
    QMap<unsigned, ProgressEntry> entries;
    {
        const Live live(false);
        if (!live)
            return QString();
        QMutexLocker locker(&live->m_ProgressMutex);
        entries = live->m_ProgressCache;
        entries.detach(); // a copy of its own: nothing is shared after the lock
    }
    QList<JobProgress> cache; // in logger number order
    cache.reserve(entries.size());
    for (const ProgressEntry &entry : std::as_const(entries)) {
        cache.append(entry.progress);
        cache.last().startTime = entry.started.toDateTime();
    }
    const LocalizeManager *localize = LocalizeManager::instance();
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("ProgressInfo"));
    document.appendChild(root);
    for (const JobProgress &progress : std::as_const(cache)) {
        const LogMessage &last = progress.lastMessage;
        QDomElement item = document.createElement(QStringLiteral("ProgressItem"));
        item.setAttribute(QStringLiteral("TimeStamp"), LogRecord::formatTime(progress.startTime));
        item.setAttribute(QStringLiteral("Module"), localize->getLocalizedModule(last.module, s_logging));
        item.setAttribute(QStringLiteral("FlowName"), last.flow);
        item.setAttribute(QStringLiteral("ElementName"), last.element);
        item.setAttribute(QStringLiteral("FileName"), last.file);
        item.setAttribute(QStringLiteral("ProgressValue"), localize->getProgress(progress, s_logging));
        item.appendChild(document.createTextNode(localize->getStatus(progress, s_logging)));
        root.appendChild(item);
    }
    return document.toString(1);
}

QString LogManager::formatMessage(const QDateTime &time, const LogMessage &message)
{
    QString text = time.toString(s_textTimeFormat) + QLatin1Char(' ')
        + LogMessage::sevToString(message.severity) + QLatin1Char(' ') + message.module
        + QLatin1Char('\n');
    // A person reads this: the operation's placeholders are filled as the
    // designer shows the record. The text log and the database keep the
    // stored fields.
    QString operation = message.operation;
    if (operation.contains(QLatin1Char('%'))) {
        if (const LocalizeManager *localize = LocalizeManager::instance()) {
            LogRecord record;
            record.assignLogMessage(message, time);
            operation = localize->getMessage(record, s_logging);
        }
    }
    const struct
    {
        const char *label;
        const QString &value;
    } lines[] = {
        {"    Operation: ", operation}, {"    Argument: ", message.argument},
        {"    Flow: ", message.flow},           {"    Element: ", message.element},
        {"    Ticket: ", message.ticket},       {"    File: ", message.file},
        {"    Folder: ", message.folder},       {"    Outfile: ", message.outfile},
        {"    Outfolder: ", message.outfolder}, {"    User: ", message.user},
    };
    for (const auto &line : lines) {
        if (!line.value.isEmpty())
            text += QLatin1String(line.label) + line.value + QLatin1Char('\n');
    }
    return text;
}

void LogManager::logConsoleMessage(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    QMutexLocker output(&m_OutputMutex);
    if (m_pConsoleDevice) {
        m_pConsoleDevice->write(bytes);
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {

QByteArray textLogLine(const QDateTime &time, const LogMessage &message)
{
    const QStringList columns = {
        time.toString(s_textTimeFormat),
        LogMessage::sevToString(message.severity),
        fixSpecialCharacters(message.module),
        fixSpecialCharacters(message.flow),
        fixSpecialCharacters(message.element),
        fixSpecialCharacters(message.file),
        fixSpecialCharacters(message.ticket),
        fixSpecialCharacters(message.operation),
        fixSpecialCharacters(message.argument),
        fixSpecialCharacters(message.folder),
        fixSpecialCharacters(message.outfolder),
        fixSpecialCharacters(message.outfile),
        fixSpecialCharacters(message.user),
    };
    return (columns.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

const QByteArray s_textLogHeader(
    "Time,Type,Module,Flow,Element,File,Ticket,Operation,Argument,Folder,Outfolder,Outfile,User\n");

LogMessage textLogFileMessage(Severity severity, const QString &operation, const QString &path)
{
    const QFileInfo info(path);
    LogMessage message = controlMessage(severity, operation);
    message.outfile = info.fileName();
    message.outfolder = info.absolutePath();
    return message;
}

} // namespace

void LogManager::logTextMessage(const QDateTime &time, const LogMessage &message)
{
    // Where the line goes: a run that keeps a text log writes it; one that
    // keeps none writes it only once the database can't take the messages
    // (held while that is not known yet), and after the database closed only
    // into a text log that is open already.
    enum class Route { Write, Hold, IfOpen };
    Route route = Route::Write;
    if (!(m_TextLogForced || m_LogToTextFile || m_DatabaseFailed)) {
        if (m_DatabaseOpen)
            return;
        route = m_DatabaseEverOpened ? Route::IfOpen : Route::Hold;
    }
    const QByteArray line = textLogLine(time, message);
    QList<LogMessage> reports;
    {
        QMutexLocker output(&m_OutputMutex);
        if (m_TextLogPath.isEmpty())
            return;
        if (!m_pTextLogFile) {
            if (route == Route::IfOpen)
                return;
            if (route == Route::Hold) {
                if (m_HeldTextLines.size() >= kHeldTextLines)
                    m_HeldTextLines.removeFirst();
                m_HeldTextLines.append(line);
                return;
            }
            // What the run said before it knew it keeps a text log goes first.
            if (!writeHeldLocked(reports)) {
                output.unlock();
                report(reports);
                return;
            }
        }
        writeTextLine(line, reports);
    }
    report(reports);
}

bool LogManager::openTextLog(QList<LogMessage> &reports)
{
    // The previous run's log is the only copy of its debug messages (after
    // a crash, of its last words): it is kept, never truncated.
    QString keptProblem;
    const bool fresh = setPreviousTextLogAside(m_TextLogPath, &keptProblem);
    auto *file = new QFile(m_TextLogPath);
    const QIODevice::OpenMode mode = fresh ? QIODevice::WriteOnly | QIODevice::Truncate
                                           : QIODevice::WriteOnly | QIODevice::Append;
    if (!file->open(mode | QIODevice::Unbuffered)) {
        delete file;
        m_TextLogRefused = true;
        reports.append(textLogFileMessage(
            SevError, QStringLiteral("Can't create text log file '%4' in folder '%3'"), m_TextLogPath));
        return false;
    }
    m_pTextLogFile = file;
    m_TextLogSize = file->size();
    m_TextLogNextRotation = m_TextLogLimit;
    m_TextLineCut = false;
    if (fresh) {
        writeTextBytes(s_textLogHeader);
        return true;
    }
    LogMessage message = textLogFileMessage(
        SevWarning,
        QStringLiteral("The previous text log '%4' in folder '%3' can't be kept "
                       "apart (%1); this run's messages are appended to it"),
        m_TextLogPath);
    message.argument = keptProblem;
    reports.append(message);
    writeTextBytes(textLogLine(Clock::now(), message));
    // An appended log rotates once it has grown by the limit.
    m_TextLogNextRotation = m_TextLogSize + m_TextLogLimit;
    return true;
}

void LogManager::closeTextLog()
{
    if (!m_pTextLogFile)
        return;
    m_pTextLogFile->close();
    delete m_pTextLogFile;
    m_pTextLogFile = nullptr;
}

bool LogManager::writeTextBytes(const QByteArray &bytes)
{
    m_pTextLogFile->unsetError();
    const qint64 written = m_pTextLogFile->write(bytes);
    if (written > 0)
        m_TextLogSize += written;
    if (written == bytes.size()) {
        m_TextLineCut = false;
        return true;
    }
    if (written > 0)
        m_TextLineCut = true;
    return false;
}

void LogManager::writeTextLine(const QByteArray &line, QList<LogMessage> &reports)
{
    if (m_TextLinesLost > 0) {
        // The first line written again says what is missing before it; a
        // line cut short by the failure ends first.
        LogMessage lost = controlMessage(
            SevWarning, QStringLiteral("%1 messages could not be written to the text log"));
        lost.argument = QString::number(m_TextLinesLost);
        const QByteArray notice =
            (m_TextLineCut ? QByteArray("\n") : QByteArray()) + textLogLine(Clock::now(), lost);
        if (!writeTextBytes(notice)) {
            ++m_TextLinesLost;
            return;
        }
        reports.append(lost);
        m_TextLinesLost = 0;
    }
    if (!writeTextBytes(line)) {
        if (m_TextLinesLost++ == 0) {
            // Said once on the console; the text log says it when it can.
            LogMessage failed = textLogFileMessage(
                SevError,
                QStringLiteral("Can't write to text log file '%4' in folder '%3' (%1); "
                               "the lost messages are counted until it takes them again"),
                m_TextLogPath);
            failed.argument = m_pTextLogFile->errorString();
            reports.append(failed);
        }
        return;
    }
    if (m_TextLogSize < m_TextLogNextRotation)
        return;
    // Full: set aside like a previous run's log, and a fresh one goes on.
    closeTextLog();
    openTextLog(reports);
}

bool LogManager::writeHeldLocked(QList<LogMessage> &reports)
{
    const QList<QByteArray> held = std::exchange(m_HeldTextLines, {});
    if (!m_pTextLogFile && (m_TextLogRefused || !openTextLog(reports)))
        return false;
    for (const QByteArray &line : held)
        writeTextLine(line, reports);
    return true;
}

void LogManager::writeHeldTextLines()
{
    QList<LogMessage> reports;
    {
        QMutexLocker output(&m_OutputMutex);
        if (m_HeldTextLines.isEmpty() || m_TextLogPath.isEmpty())
            return;
        writeHeldLocked(reports);
    }
    report(reports);
}

void LogManager::report(const QList<LogMessage> &reports)
{
    for (const LogMessage &message : reports) {
        const QDateTime now = Clock::now();
        notifyObservers(now, 0, message);
        logConsoleMessage(formatMessage(now, message));
    }
}

void LogManager::setTextLogSizeLimit(qint64 bytes)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker output(&m_OutputMutex);
    m_TextLogLimit = std::max<qint64>(bytes, 1);
    m_TextLogNextRotation = m_TextLogLimit;
}

void LogManager::logDatabaseMessage(const QDateTime &time, const LogMessage &message)
{
    if (!m_DatabaseOpen || m_DatabaseThreadEnded)
        return;
    // Queued without waiting for its commit: requests behind it, and the
    // end of the database thread, come after it.
    m_pDatabaseThread->post(std::make_unique<LogJobRequest>(time, message));
}

void LogManager::confirmBasicStartup()
{
    writeControlMessage(controlMessage(SevInfo, QStringLiteral("Basic application startup completed")),
                        false);
}

void LogManager::writeControlMessage(const LogMessage &message, bool toDatabase)
{
    const QDateTime now = Clock::now();
    notifyObservers(now, 0, message);
    logConsoleMessage(formatMessage(now, message));
    logTextMessage(now, message);
    if (toDatabase)
        logDatabaseMessage(now, message);
}

void LogManager::writeDatabaseReport(const LogMessage &message)
{
    const QDateTime now = Clock::now();
    notifyObservers(now, 0, message);
    logConsoleMessage(formatMessage(now, message));
    logTextMessage(now, message);
}

bool LogManager::request(std::unique_ptr<LogRequest> request, DVCoreCond::Condition &token)
{
    if (m_DatabaseThreadEnded || !m_pDatabaseThread->post(std::move(request)))
        return false;
    QMutexLocker locker(&token.mutex);
    while (!token.isAnswered()) {
        // The database thread wakes us once the request's batch is
        // committed; the bound only guards against a thread that ended
        // without doing it.
        token.waitCondition.wait(&token.mutex, s_requestStepMs);
        if (!token.isAnswered() && m_pDatabaseThread->isFinished())
            return false;
    }
    return true;
}

void LogManager::writeLogItem(const MessageInfo &info, const QDateTime &time)
{
    std::vector<std::unique_ptr<SqlBatchRequest>> rows;
    QMutexLocker locker(&m_Mutex);
    writeItemLocked(info, time, rows);
    if (!rows.empty())
        m_pDatabaseThread->post(std::move(rows.front()));
}

void LogManager::writeItemLocked(const MessageInfo &info, const QDateTime &time,
                                 std::vector<std::unique_ptr<SqlBatchRequest>> &rows)
{
    if (m_ConsoleOutput)
        logConsoleMessage(info.formattedText.isEmpty() ? formatMessage(time, info.message)
                                                       : info.formattedText);
    logTextMessage(time, info.message);
    if (m_DatabaseOpen && !m_DatabaseThreadEnded
        && (!isDebugKind(info.message.severity) || m_LogDebugMessages))
        rows.push_back(std::make_unique<LogJobRequest>(time, info.message));
}

void LogManager::writeQueue(const QList<MessageInfo> &batch)
{
    // In slices, so that a logger asking for m_Mutex (a new job's logger
    // number) never waits for more than a slice of console and text log
    // output. Each slice's rows are decided and handed over under one hold,
    // so none can pass a stop or close of the database.
    for (qsizetype first = 0; first < batch.size(); first += s_writeSlice) {
        const qsizetype end = std::min(batch.size(), first + s_writeSlice);
        std::vector<std::unique_ptr<SqlBatchRequest>> rows;
        rows.reserve(size_t(end - first));
        // The local times are made before the hold; they only become text.
        QDateTime times[s_writeSlice];
        for (qsizetype i = first; i < end; ++i)
            times[i - first] = batch.at(i).received.toWallClock();
        QMutexLocker locker(&m_Mutex);
        for (qsizetype i = first; i < end; ++i)
            writeItemLocked(batch.at(i), times[i - first], rows);
        // One hand-over for the slice; queued without waiting for the
        // commit, ahead of every later request and of the end of the
        // database thread.
        m_pDatabaseThread->post(std::move(rows));
    }
}

void LogManager::gatherMessages()
{
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::nanoseconds>(s_gatherWindow));
    QMutexLocker waitLocker(&m_QueueWaitMutex);
    while (m_Running && !deadline.hasExpired()) {
        {
            QMutexLocker locker(&m_QueueMutex);
            if (m_MessageQueue.size() >= s_gatherLimit)
                return;
        }
        m_QueueCondition.wait(&m_QueueWaitMutex, deadline);
    }
}

void LogManager::run()
{
    bool woken = false; // the last wait was ended by a message (or the stop)
    // The batch taken last, written and emptied: it becomes the next queue,
    // so the queue keeps its room between hand-overs.
    QList<MessageInfo> batch;
    batch.reserve(s_queueReserve);
    for (;;) {
        if (woken)
            gatherMessages();
        woken = false;
        {
            QMutexLocker locker(&m_QueueMutex);
            batch.swap(m_MessageQueue);
        }
        if (!batch.isEmpty()) {
            if (batch.size() > s_pushBackBatch) {
                // Loggers in queued mode wait until this batch is written.
                QMutexLocker holdBack(&m_QueueMutex);
                writeQueue(batch);
            } else {
                writeQueue(batch);
            }
            m_WrittenCount.fetch_add(quint64(batch.size()));
            if (m_WrittenWaiters.load() > 0) {
                QMutexLocker waitLocker(&m_QueueWaitMutex);
                m_WrittenCondition.wakeAll();
            }
            batch.clear(); // keeps its capacity
            if (batch.capacity() > s_queueKeptCapacity) {
                batch = QList<MessageInfo>();
                batch.reserve(s_queueReserve);
            }
            continue;
        }
        QMutexLocker waitLocker(&m_QueueWaitMutex);
        // Marked before the last look, so that a message queued after it
        // finds the mark and wakes the wait below.
        m_WriterIdle.store(true);
        bool empty;
        {
            QMutexLocker locker(&m_QueueMutex);
            empty = m_MessageQueue.isEmpty();
        }
        if (!empty || !m_Running) {
            m_WriterIdle.store(false);
            if (!empty)
                continue;
            break;
        }
        woken = m_QueueCondition.wait(&m_QueueWaitMutex, s_queueWaitMs);
        m_WriterIdle.store(false);
    }
}

void LogManager::finalizeLogging()
{
    m_Running = false;
    if (QThread::currentThread() != this) {
        for (;;) {
            {
                QMutexLocker waitLocker(&m_QueueWaitMutex);
                m_QueueCondition.wakeAll();
            }
            if (wait(s_finalizeStepMs))
                break;
        }
    }
    // Messages queued while no writer ran are written here, so none is lost.
    writeRestOfQueue();
    // Every request queued for the database is written (its failures still
    // reach the text log) before the database thread ends. Nothing else
    // is inside the manager now, and the thread takes none of its locks.
    m_pDatabaseThread->stopWriter();
    // A run whose database never opened keeps what it said in the text log.
    if (!m_DatabaseEverOpened)
        writeHeldTextLines();

    QMutexLocker locker(&m_Mutex);
    m_DatabaseThreadEnded = true;
    m_DatabaseOpen = false;
    writeControlMessage(controlMessage(SevInfo, QStringLiteral("Finished logging")), false);
    std::fflush(stdout);
    QMutexLocker output(&m_OutputMutex);
    closeTextLog();
}

int LogManager::setDatabaseFiles(const QString &folder)
{
    const Entry entry(this);
    if (!entry)
        return 1;
    QMutexLocker locker(&m_Mutex);
    const QDir dir(folder);
    const QString absoluteFolder = dir.absolutePath();
    const QString path = dir.absoluteFilePath(s_databaseFile);
    m_DatabasePath = path;

    DVCoreCond::Condition token;
    token.resultCode = 1;
    const int result = request(std::make_unique<SetDatabaseRequest>(path, &token), token) ? token.resultCode : 1;
    const bool opened = result != 1;
    m_DatabaseOpen = opened;
    if (opened) {
        m_DatabaseEverOpened = true;
        m_DatabaseFailed = false;
        if (m_TextLogForced || m_LogToTextFile) {
            writeHeldTextLines();
        } else {
            QMutexLocker output(&m_OutputMutex);
            m_HeldTextLines.clear(); // the database has the run from here on
        }
    } else {
        // The text log takes the messages instead, from the first held one.
        m_DatabaseFailed = true;
        writeHeldTextLines();
    }

    if (opened) {
        // Other users of the machine may read the log but never change it;
        // the write-ahead log and its index hold rows too (a reader needs
        // both, and may only read them).
        const QFileDevice::Permissions permissions = QFileDevice::ReadOwner
            | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
            | QFileDevice::ReadGroup;
        QFile::setPermissions(path, permissions);
        for (const char *suffix : {"-wal", "-shm"}) {
            const QString companion = path + QLatin1String(suffix);
            if (QFileInfo::exists(companion))
                QFile::setPermissions(companion, permissions);
        }
    }
    LogMessage message = opened
        ? controlMessage(SevInfo, QStringLiteral("Successfully opened log database '%4' in folder '%3'"))
        : controlMessage(SevError, QStringLiteral("Failed to open log database '%4' in folder '%3'"));
    message.outfile = s_databaseFile;
    message.outfolder = absoluteFolder;
    writeControlMessage(message, opened);
    return result;
}

QString LogManager::databasePath() const
{
    const Entry entry(this);
    if (!entry)
        return QString();
    QMutexLocker locker(&m_Mutex);
    return m_DatabasePath;
}

void LogManager::setLogMessaging(LogMessaging mode)
{
    const Entry entry(this);
    if (!entry)
        return;
    m_LogMessaging = mode;
    QMutexLocker locker(&m_Mutex);
    DVCoreCond::Condition token;
    request(std::make_unique<SetLogMessagingRequest>(mode, &token), token);
}

void LogManager::addFolderStatItem(const QString &folder, const QDateTime &since)
{
    const Live live(false);
    if (!live)
        return;
    QMutexLocker locker(&live->m_Mutex);
    DVCoreCond::Condition token;
    live->request(std::make_unique<FolderStatRequest>(folder, since, &token), token);
}

void LogManager::addJobStateItem(const QString &state, const QDateTime &since)
{
    const Live live(false);
    if (!live)
        return;
    QMutexLocker locker(&live->m_Mutex);
    DVCoreCond::Condition token;
    live->request(std::make_unique<JobStateRequest>(state, since, &token), token);
}

void LogManager::deleteStatisticsItems()
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&m_Mutex);
    DVCoreCond::Condition token;
    request(std::make_unique<LogRequest>(DeleteStatEventType, &token), token);
}

void LogManager::deleteLogItems(int seconds)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&m_Mutex);
    DVCoreCond::Condition token;
    request(std::make_unique<DeleteLogRequest>(seconds, &token), token);
}

void LogManager::getLogRecords(const QDateTime &after, QList<LogRecord> &records,
                               const RecFlags &flags, int limit)
{
    const Live live(false);
    if (!live) {
        records.clear();
        return;
    }
    QMutexLocker locker(&live->m_Mutex);
    DVCoreCond::Condition token;
    live->request(std::make_unique<GetLogRecordsRequest>(LogRecord::formatTime(after), flags,
                                                          std::max(limit, 0), &token),
                  token);
    records = token.resultList;
}

void LogManager::setXMLExport(bool enabled, const QString &serverName, const QString &folder,
                              const QDate &fromDate)
{
    {
        // The use ends before the reports below: they log.
        const Entry entry(this);
        if (!entry)
            return;
        QMutexLocker locker(&m_ExportMutex);
        m_XmlExport = enabled;
        if (enabled) {
            m_ServerName = serverName;
            m_ExportFolder = folder;
            m_ExportFromDate = fromDate;
        }
    }
    if (!enabled)
        return;
    // Reported without the export lock; the settings stay as given.
    Logging *control = Logging::instance();
    if (folder.isEmpty()) {
        control->log(SevError, QStringLiteral("Can't export logs to XML file: folder path is empty"),
                     false);
    } else if (!QDir(folder).exists()) {
        control->log(SevError, QStringLiteral("Can't export logs to XML file: folder '%1' does not exist"),
                     folder, false);
    }
    if (serverName.isEmpty()) {
        control->log(SevWarning,
                     QStringLiteral("Server name should be non-empty when exporting logs to XML file"),
                     false);
    }
}

bool LogManager::getXMLExport(QDate &fromDate)
{
    const Entry entry(this);
    if (!entry)
        return false;
    QMutexLocker locker(&m_ExportMutex);
    if (m_XmlExport)
        fromDate = m_ExportFromDate;
    return m_XmlExport;
}

void LogManager::onTimer()
{
    const Entry entry(this);
    if (!entry)
        return;
    const QString today = Clock::today().toString(s_dayFormat);
    QString firstDay;
    QString serverName;
    QString folder;
    {
        QMutexLocker locker(&m_ExportMutex);
        if (!m_XmlExport || today == m_LastExportCheckDay)
            return;
        m_LastExportCheckDay = today;
        firstDay = m_ExportFromDate.toString(s_dayFormat);
        serverName = m_ServerName;
        folder = m_ExportFolder;
    }
    QMutexLocker locker(&m_Mutex);
    DVCoreCond::Condition token;
    request(std::make_unique<ExportToXMLRequest>(firstDay, serverName, folder, &token), token);
}

void LogManager::writeQueuedMessages()
{
    quint64 queued;
    {
        QMutexLocker locker(&m_QueueMutex);
        queued = m_QueuedCount;
    }
    if (isRunning() && m_Running && QThread::currentThread() != this) {
        // The waiter is counted before its first look, so that a batch the
        // writer ends after that look finds it and wakes the wait.
        m_WrittenWaiters.fetch_add(1);
        const QDeadlineTimer deadline(s_queuedWrittenMs);
        {
            QMutexLocker waitLocker(&m_QueueWaitMutex);
            // In steps: a writer that ends meanwhile wakes nobody.
            while (m_WrittenCount.load() < queued && isRunning() && !deadline.hasExpired())
                m_WrittenCondition.wait(&m_QueueWaitMutex, s_requestStepMs);
        }
        m_WrittenWaiters.fetch_sub(1);
        return;
    }
    if (isRunning())
        return; // the writer itself, or one being finalized: it writes the rest
    writeRestOfQueue(); // no writer: written here, in order
}

void LogManager::writeRestOfQueue()
{
    QList<MessageInfo> rest;
    {
        QMutexLocker locker(&m_QueueMutex);
        rest.swap(m_MessageQueue);
    }
    writeQueue(rest);
    m_WrittenCount.fetch_add(quint64(rest.size()));
}

void LogManager::stopServerLog()
{
    const Entry entry(this);
    if (!entry)
        return;
    // What was logged before the end record goes before it, into the
    // database, not after it into the text log only (or nowhere).
    writeQueuedMessages();
    QMutexLocker locker(&m_Mutex);
    writeControlMessage(controlMessage(SevInfo, QStringLiteral("Finished logging to log database")),
                        true);
    DVCoreCond::Condition token;
    request(std::make_unique<LogRequest>(StopLogEventType, &token), token);
    m_DatabaseOpen = false;
}

void LogManager::closeDatabase()
{
    const Entry entry(this);
    if (!entry)
        return;
    writeQueuedMessages();
    QMutexLocker locker(&m_Mutex);
    if (m_DatabaseThreadEnded)
        return;
    DVCoreCond::Condition token;
    request(std::make_unique<LogRequest>(CloseDatabaseEventType, &token), token);
    m_DatabaseThreadEnded = true;
    // Nothing can reach the database any more: later messages go to the
    // text log instead of being dropped.
    m_DatabaseOpen = false;
    writeControlMessage(controlMessage(SevInfo, QStringLiteral("Closed log database")), false);
}

void LogManager::setDatabaseGatherWindow(std::chrono::microseconds window)
{
    const Entry entry(this);
    if (!entry)
        return;
    m_pDatabaseThread->setGatherWindow(window);
}

void LogManager::setExportTimerInterval(int ms)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&m_ExportMutex);
    m_ExportInterval = ms;
    if (m_pExportTimer)
        m_pExportTimer->setInterval(ms);
}

int LogManager::exportTimerInterval() const
{
    const Entry entry(this);
    if (!entry)
        return 0;
    QMutexLocker locker(&m_ExportMutex);
    return m_ExportInterval;
}

void LogManager::setConsoleDevice(QIODevice *device)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&m_OutputMutex);
    m_pConsoleDevice = device;
}

void LogManager::notifyObservers(const ClockStamp &received, unsigned loggerNumber,
                                 const LogMessage &message)
{
    // Mostly there is none: then no local time is made and no lock taken.
    if (!observers().any.load(std::memory_order_acquire))
        return;
    notifyObservers(received.toDateTime(), loggerNumber, message);
}

void LogManager::notifyObservers(const QDateTime &time, unsigned loggerNumber,
                                 const LogMessage &message)
{
    Observers &o = observers();
    // Mostly there is none: then the call lock is not needed.
    if (!o.any.load(std::memory_order_acquire))
        return;
    QReadLocker callLocker(&o.callLock);
    QList<LogObserver *> list;
    {
        QMutexLocker locker(&o.listMutex);
        list = o.list;
    }
    for (LogObserver *observer : std::as_const(list))
        observer->logged(time, loggerNumber, message);
}

void LogManager::addObserver(LogObserver *observer)
{
    Observers &o = observers();
    QMutexLocker locker(&o.listMutex);
    if (!o.list.contains(observer))
        o.list.append(observer);
    o.any.store(true, std::memory_order_release);
}

void LogManager::removeObserver(LogObserver *observer)
{
    Observers &o = observers();
    QWriteLocker callLocker(&o.callLock);
    QMutexLocker locker(&o.listMutex);
    o.list.removeAll(observer);
    o.any.store(!o.list.isEmpty(), std::memory_order_release);
}

} // namespace DVCore
