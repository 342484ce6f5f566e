#include "plugins/dvPalloxServer/processhandler.h"

#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/plugin/toolprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>

namespace {

const QString kStartupKey = QStringLiteral("Startup");

QString commandKeyOf(const QString &command)
{
    const qsizetype equals = command.indexOf(QLatin1Char('='));
    return equals < 0 ? command : command.left(equals);
}

QString abortedText(const QString &key)
{
    return QStringLiteral("Aborted command: %1").arg(key);
}

QString failedStartText(const QString &program)
{
    return QStringLiteral("Failed to start helper process: %1").arg(program);
}

QString noAnswerText(const QString &key)
{
    return QStringLiteral("Helper did not answer: %1").arg(key);
}

// The longest line read from a helper: the rest of a longer one is
// dropped as it comes, so that one huge line costs no more memory than
// this; and the most lines one reply keeps.
constexpr qint64 kLineBytes = 64 * 1024;
constexpr qsizetype kReplyLines = 100000;

// How long a helper that did not answer may take to be killed and its
// exchange ended by the channel thread (it only has to run one slot).
constexpr int kKillHandledWaitMs = 30000;

qint64 replyWaitFromEnvironment()
{
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("LOMVARD_PALLOX_REPLY_WAIT_S").toLongLong(&ok);
    return (ok && seconds > 0 ? seconds : qint64(ProcessHandler::kDefaultReplyWaitS)) * 1000;
}

} // namespace

// --- ProcessCommunicator ------------------------------------------------------

void ProcessCommunicator::endHelper()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Under the runner, SIGTERM has it kill the helper and all the helper
    // started before it ends; a SIGKILL would end the runner alone.
    const qint64 pid = m_process->processId();
    if (m_underRunner && pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    else
        m_process->kill();
}

ProcessCommunicator::ProcessCommunicator() : m_process(new QProcess(this))
{
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ProcessCommunicator::readOutput);
    connect(m_process, &QProcess::finished, this, &ProcessCommunicator::processFinished);
}

ProcessCommunicator::~ProcessCommunicator()
{
    shutdown();
}

void ProcessCommunicator::shutdown()
{
    if (m_process->state() != QProcess::NotRunning) {
        endHelper();
        if (!m_process->waitForFinished(30000) && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(30000);
        }
    }
    // The end notification no longer reaches a slot of a half-destroyed
    // object.
    disconnect(m_process, nullptr, this, nullptr);
    qint64 pid = 0;
    {
        QMutexLocker locker(&m_lock);
        pid = m_helperPid;
    }
    if (m_process->state() == QProcess::NotRunning)
        removeTempFolder(pid);
}

void ProcessCommunicator::shutdownAndQuit()
{
    shutdown();
    thread()->quit();
}

void ProcessCommunicator::startProcess()
{
    QString program;
    QStringList arguments;
    int startWait = 30000;
    {
        QMutexLocker locker(&m_lock);
        // A kill that came between the request and this slot has ended it.
        if (!m_pending || m_written)
            return;
        startWait = m_startWaitMs;
    }
    // The previous helper may still be going after a kill: let it end first.
    // Its end is not taken for the end of the new one: the start is not
    // marked written yet (see processFinished).
    if (m_process->state() != QProcess::NotRunning) {
        endHelper();
        if (!m_process->waitForFinished(startWait) && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(startWait);
        }
    }
    {
        QMutexLocker locker(&m_lock);
        if (!m_pending || m_written)
            return;
        m_written = true;
        program = m_program;
        arguments = m_arguments;
    }
    m_droppingLine = false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), ProcessHandler::helperTempFolder());
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // What the helper starts for a job ends with it (under the runner).
    QString started = program;
    QStringList startedArguments = arguments;
    DVCore::ToolProcess::ownRun(*m_process, started, startedArguments);
    m_underRunner = started != program;
    m_process->start(started, startedArguments, QIODevice::ReadWrite);
    const bool running = m_process->waitForStarted(startWait);
    const qint64 pid = m_process->processId();
    QMutexLocker locker(&m_lock);
    m_helperPid = m_underRunner ? 0 : pid;
    m_runnerPid = m_underRunner ? pid : 0;
    if (!running && m_pending) {
        m_answerComplete = true;
        m_errorCode = -4;
        m_errorText = failedStartText(program);
        completeLocked();
    }
}

void ProcessCommunicator::runCommand()
{
    QString command;
    {
        QMutexLocker locker(&m_lock);
        if (!m_pending || m_written)
            return;
        m_written = true;
        if (m_process->state() != QProcess::Running) {
            m_answerComplete = true;
            setErrorFromAnswer(m_commandKey + QStringLiteral(":Aborted"));
            completeLocked();
            return;
        }
        m_replyLines.clear();
        m_answerComplete = false;
        command = m_command;
    }
    m_process->write(command.toUtf8() + '\n');
}

void ProcessCommunicator::killProcess()
{
    endHelper();
    QMutexLocker locker(&m_lock);
    m_running = false;
    if (m_pending) {
        m_answerComplete = true;
        setErrorFromAnswer(m_commandKey + QStringLiteral(":Aborted"));
        completeLocked();
    }
    ++m_killsHandled;
    m_stateCondition.wakeAll();
}

QStringList ProcessCommunicator::takeLines(bool all)
{
    QStringList lines;
    for (;;) {
        const qint64 available = m_process->bytesAvailable();
        if (available <= 0)
            break;
        // An unfinished line waits for its rest, unless it is over the
        // bound already (or is being dropped, or the helper has ended).
        if (!m_process->canReadLine() && !all && !m_droppingLine && available < kLineBytes)
            break;
        QByteArray bytes = m_process->readLine(kLineBytes + 1);
        const bool ended = bytes.endsWith('\n');
        if (m_droppingLine) {
            m_droppingLine = !ended;
            continue;
        }
        if (!ended && !all) {
            // Its head is the line; the rest is dropped up to its end.
            m_droppingLine = true;
            log_debug(QStringLiteral("A line of the preflight helper is longer than %1 bytes; "
                                     "the rest of it is dropped")
                          .arg(kLineBytes),
                      QStringLiteral("ProcessCommunicator::takeLines"));
        }
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        lines.append(QString::fromUtf8(bytes));
    }
    return lines;
}

void ProcessCommunicator::readOutput()
{
    const QStringList lines = takeLines(m_process->state() == QProcess::NotRunning);
    QMutexLocker locker(&m_lock);
    for (const QString &line : lines) {
        // An empty line carries nothing; output while nothing is pending has
        // no request to belong to.
        if (line.isEmpty() || !m_pending)
            continue;
        if (!line.startsWith(m_commandKey)) {
            if (m_replyLines.size() < kReplyLines)
                m_replyLines.append(line);
            continue;
        }
        m_answerComplete = !startOfData(line);
        setErrorFromAnswer(line);
        if (m_answerComplete) {
            if (m_commandKey == kStartupKey) {
                m_running = m_errorCode == 0;
                // The helper under the runner, whose id names its
                // temporary folder.
                if (m_underRunner && m_helperPid == 0)
                    m_helperPid = DVCore::ToolProcess::programOf(m_runnerPid);
            }
            completeLocked();
        }
    }
}

void ProcessCommunicator::processFinished(int, QProcess::ExitStatus exitStatus)
{
    readOutput(); // what the helper wrote before it ended belongs to the reply
    qint64 pid = 0;
    {
        QMutexLocker locker(&m_lock);
        pid = m_helperPid;
    }
    removeTempFolder(pid);
    QMutexLocker locker(&m_lock);
    m_running = false;
    m_runnerPid = 0; // its id may name another process from now on
    // Only an exchange begun with this helper ends with it: a start that is
    // still waiting for its slot belongs to the next helper (the end of a
    // killed one can come after the next start was asked for).
    if (m_pending && m_written) {
        m_answerComplete = true;
        setErrorFromAnswer(m_commandKey
                           + (exitStatus == QProcess::CrashExit ? QStringLiteral(":Crashed")
                                                                : QStringLiteral(":Aborted")));
        completeLocked();
    }
    ++m_endsSeen;
    m_stateCondition.wakeAll();
}

bool ProcessCommunicator::startOfData(const QString &line) const
{
    return line.mid(m_commandKey.size() + 1).startsWith(QLatin1String("Data"));
}

void ProcessCommunicator::setErrorFromAnswer(const QString &line)
{
    const auto wrong = [&] {
        m_errorCode = -3;
        m_errorText = QStringLiteral("Wrong result statement: %1").arg(line);
    };
    if (!line.startsWith(m_commandKey)) {
        wrong();
        return;
    }
    const QString rest = line.mid(m_commandKey.size() + 1);
    if (rest.startsWith(QLatin1String("Done"))) {
        m_errorCode = 0;
        m_errorText.clear();
    } else if (rest.startsWith(QLatin1String("Unknown"))) {
        m_errorCode = -1;
        m_errorText = QStringLiteral("Unknown process command: %1").arg(m_commandKey);
    } else if (rest.startsWith(QLatin1String("Aborted"))) {
        m_errorCode = -2;
        m_errorText = abortedText(m_commandKey);
    } else if (rest.startsWith(QLatin1String("Crashed"))) {
        m_errorCode = -4;
        m_errorText = QStringLiteral("Crashed on command: %1").arg(m_commandKey);
    } else {
        // "Error:<code>:<text>": the code is split off once, the text kept
        // whole (a path or a message may hold colons of its own).
        const QString head = QStringLiteral("Error:");
        const qsizetype colon = rest.startsWith(head) ? rest.indexOf(QLatin1Char(':'), head.size()) : -1;
        bool number = false;
        const int code = colon > 0 ? rest.mid(head.size(), colon - head.size()).toInt(&number) : 0;
        // A code that is no number must not read as success.
        if (!number) {
            wrong();
            return;
        }
        m_errorCode = code;
        m_errorText = rest.mid(colon + 1);
    }
}

void ProcessCommunicator::completeLocked()
{
    m_pending = false;
    m_replyReady = true;
    m_replyCondition.wakeAll();
}

void ProcessCommunicator::removeTempFolder(qint64 pid)
{
    if (pid <= 0)
        return;
    const QString folder =
        QDir(ProcessHandler::helperTempFolder()).filePath(QStringLiteral("PalloxHelper_%1").arg(pid));
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
        DVCore::FileHandler::remove(folder, true);
}

// --- ProcessHandler -----------------------------------------------------------

ProcessHandler::ProcessHandler()
    : m_communicator(new ProcessCommunicator), m_replyWaitMs(replyWaitFromEnvironment())
{
    m_thread.setObjectName(QStringLiteral("PalloxHelperChannel"));
    m_communicator->moveToThread(&m_thread);
    connect(this, &ProcessHandler::processReady, m_communicator,
            &ProcessCommunicator::startProcess);
    connect(this, &ProcessHandler::commandReady, m_communicator,
            &ProcessCommunicator::runCommand);
    connect(this, &ProcessHandler::processKilled, m_communicator,
            &ProcessCommunicator::killProcess);
    // The channel thread starts with the first helper (startProcess): the
    // plug-in makes an element for every job thread the server may run,
    // and most of them never start a helper.
}

ProcessHandler::~ProcessHandler()
{
    // The helper is killed and waited for on its own thread, which then
    // ends. The call is posted under the communicator's lock, which the
    // slot takes too (see emitLocked). Once the application has ended
    // (plug-ins unloaded at exit) nothing is delivered any more: the thread
    // is then told to end directly and the communicator's destructor kills
    // a helper still running.
    if (QCoreApplication::instance()) {
        QMutexLocker locker(&m_communicator->m_lock);
        QMetaObject::invokeMethod(m_communicator, &ProcessCommunicator::shutdownAndQuit,
                                  Qt::QueuedConnection);
    } else {
        m_thread.quit();
    }
    if (!m_thread.wait(QDeadlineTimer(60000))) {
        m_thread.quit();
        m_thread.wait();
    }
    delete m_communicator;
}

QString ProcessHandler::helperTempFolder()
{
    const QString folder = DVCore::AppPaths::tempFolder();
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

bool ProcessHandler::onChannelThread() const
{
    return QThread::currentThread() == &m_thread;
}

void ProcessHandler::setLastError(int code, const QString &text)
{
    QMutexLocker locker(&m_errorMutex);
    m_lastError = code;
    m_lastErrorString = text;
}

bool ProcessHandler::startProcess(const QString &program, const QStringList &arguments)
{
    QMutexLocker call(&m_callMutex);
    if (startupOK())
        return true;
    if (onChannelThread()) {
        // Waiting here would wait for this very thread's event loop.
        log_assert(QStringLiteral("Helper started from the channel's own thread"),
                   QStringLiteral("ProcessHandler::startProcess"));
        setLastError(-4, failedStartText(program));
        return false;
    }
    if (!m_thread.isRunning())
        m_thread.start();
    {
        QMutexLocker locker(&m_communicator->m_lock);
        m_communicator->m_replyReady = false;
        m_communicator->m_pending = true;
        m_communicator->m_written = false;
        m_communicator->m_answerComplete = false;
        m_communicator->m_command = kStartupKey;
        m_communicator->m_commandKey = kStartupKey;
        m_communicator->m_replyLines.clear();
        m_communicator->m_program = program;
        m_communicator->m_arguments = arguments;
        emit processReady(); // queued: see emitLocked
    }
    int startWait = 30000;
    {
        QMutexLocker locker(&m_communicator->m_lock);
        startWait = m_communicator->m_startWaitMs;
    }
    // A previous helper's end, the start and the start-up reply, each within
    // the start wait.
    bool ok = waitForReply(kStartupKey, QDeadlineTimer(3 * qint64(startWait)));
    if (ok) {
        QMutexLocker locker(&m_communicator->m_lock);
        ok = m_communicator->m_errorCode == 0;
        setLastError(m_communicator->m_errorCode, m_communicator->m_errorText);
    }
    m_startupOK = ok;
    call.unlock();
    if (!ok)
        killProcess();
    return ok;
}

QStringList ProcessHandler::callAndGetReply(const QString &command)
{
    QMutexLocker call(&m_callMutex);
    const QString key = commandKeyOf(command);
    if (!startupOK()) {
        setLastError(-2, abortedText(key));
        return {};
    }
    // A line break would end the request early and smuggle in another one.
    if (command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('\r'))) {
        setLastError(-3, QStringLiteral("Line break in request: %1").arg(key));
        return {};
    }
    if (onChannelThread()) {
        log_assert(QStringLiteral("Helper called from the channel's own thread"),
                   QStringLiteral("ProcessHandler::callAndGetReply"));
        setLastError(-2, abortedText(key));
        return {};
    }
    {
        QMutexLocker locker(&m_communicator->m_lock);
        m_communicator->m_replyReady = false;
        m_communicator->m_pending = true;
        m_communicator->m_written = false;
        m_communicator->m_answerComplete = false;
        m_communicator->m_command = command;
        m_communicator->m_commandKey = key;
        m_communicator->m_replyLines.clear();
        emit commandReady(); // queued: see emitLocked
    }
    if (!waitForReply(key, QDeadlineTimer(m_replyWaitMs.load())))
        return {};
    QMutexLocker locker(&m_communicator->m_lock);
    setLastError(m_communicator->m_errorCode, m_communicator->m_errorText);
    return m_communicator->m_replyLines;
}

bool ProcessHandler::waitForReply(const QString &key, QDeadlineTimer deadline)
{
    quint64 killsBefore = 0;
    {
        QMutexLocker locker(&m_communicator->m_lock);
        while (!m_communicator->m_replyReady && !deadline.hasExpired())
            m_communicator->m_replyCondition.wait(&m_communicator->m_lock, deadline);
        if (m_communicator->m_replyReady)
            return true;
        killsBefore = m_communicator->m_killsHandled;
    }
    log_error(QStringLiteral("The preflight helper did not answer \"%1\" in time; it is stopped")
                  .arg(key),
              QStringLiteral("ProcessHandler::waitForReply"));
    m_startupOK = false;
    emitLocked(&ProcessHandler::processKilled);
    // The kill ends the exchange on the channel thread; until it has, a new
    // exchange set up here could be ended by it in this one's place.
    {
        QDeadlineTimer handled(kKillHandledWaitMs);
        QMutexLocker locker(&m_communicator->m_lock);
        while (m_communicator->m_killsHandled == killsBefore && !handled.hasExpired())
            m_communicator->m_stateCondition.wait(&m_communicator->m_lock, handled);
    }
    setLastError(-2, noAnswerText(key));
    return false;
}

void ProcessHandler::stopProcess()
{
    if (startupOK()) {
        callAndGetReply(QStringLiteral("Exit"));
        m_startupOK = false;
        pause([this] { return !m_communicator->m_running; });
    }
    m_startupOK = false;
}

int ProcessHandler::stopLeftBehind()
{
    qint64 runner = 0;
    {
        QMutexLocker locker(&m_communicator->m_lock);
        runner = m_communicator->m_runnerPid;
    }
    return DVCore::ToolProcess::stopLeftBehind(runner);
}

void ProcessHandler::killProcess()
{
    // No channel thread: no helper was ever started.
    if (!m_thread.isRunning() && !onChannelThread()) {
        m_startupOK = false;
        return;
    }
    quint64 before = 0;
    {
        QMutexLocker locker(&m_communicator->m_lock);
        before = m_communicator->m_killsHandled;
    }
    emitLocked(&ProcessHandler::processKilled);
    m_startupOK = false;
    pause([this, before] { return m_communicator->m_killsHandled != before; });
}

void ProcessHandler::emitLocked(void (ProcessHandler::*signal)())
{
    if (onChannelThread()) {
        (this->*signal)(); // a direct call: the slot takes the lock itself
        return;
    }
    // From any other thread the connection is queued, so the emission only
    // posts an event and calls nothing. It is posted under the lock that
    // every slot takes first: what the caller wrote before, the event
    // included, is then ordered before the slot for all to see (the event
    // queue's own lock is inside Qt, where the thread sanitizer cannot see
    // it).
    QMutexLocker locker(&m_communicator->m_lock);
    (this->*signal)();
}

template<typename Done>
void ProcessHandler::pause(Done done)
{
    if (onChannelThread())
        return; // its slots ran directly, or cannot run while we wait
    QDeadlineTimer deadline(m_killPauseMs.load());
    QMutexLocker locker(&m_communicator->m_lock);
    while (!done() && !deadline.hasExpired())
        m_communicator->m_stateCondition.wait(&m_communicator->m_lock, deadline);
}

bool ProcessHandler::startupOK() const
{
    if (!m_startupOK)
        return false;
    QMutexLocker locker(&m_communicator->m_lock);
    return m_communicator->m_running;
}

int ProcessHandler::lastError() const
{
    QMutexLocker locker(&m_errorMutex);
    return m_lastError;
}

QString ProcessHandler::lastErrorString() const
{
    QMutexLocker locker(&m_errorMutex);
    return m_lastErrorString;
}

void ProcessHandler::setStartWaitMs(int milliseconds)
{
    QMutexLocker locker(&m_communicator->m_lock);
    m_communicator->m_startWaitMs = milliseconds;
}

void ProcessHandler::setKillPauseMs(int milliseconds)
{
    m_killPauseMs = milliseconds;
}

void ProcessHandler::setReplyWaitMs(qint64 milliseconds)
{
    m_replyWaitMs = milliseconds;
}
