#include "scriptapi/process/sprocess.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <cmath>
#include <limits>

namespace {

const char *const WriteErrorText = "Error while writing to stdin of external process";

// Seconds as the whole milliseconds a wait takes: truncated, never
// negative (a negative wait would never time out), at most INT_MAX.
int waitMilliseconds(double seconds)
{
    if (!(seconds > 0)) // also NaN
        return 0;
    const double ms = std::trunc(seconds * 1000.0);
    if (ms >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(ms);
}

void appendScriptValue(QStringList &list, const QJSValue &value)
{
    if (value.isArray()) {
        const int length = value.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i)
            list.append(value.property(quint32(i)).toString());
        return;
    }
    list.append(value.toString());
}

} // namespace

SProcess::SProcess(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                   const QStringList &arguments)
    : FrameworkObject(frame, log)
    , m_Arguments(arguments)
    , m_pProcess(new QProcess(this))
{
    setObjectName(QStringLiteral("Process"));
    connect(m_pProcess, &QProcess::readyReadStandardOutput, this, &SProcess::readyReadStdout);
    connect(m_pProcess, &QProcess::readyReadStandardError, this, &SProcess::readyReadStderr);
    // Untracking first, so a script that handles processExited by starting
    // again finds its new program tracked.
    connect(m_pProcess, &QProcess::finished, this, &SProcess::processEnded);
    connect(m_pProcess, &QProcess::errorOccurred, this, &SProcess::processEnded);
    connect(m_pProcess, &QProcess::finished, this, &SProcess::processExited);
    connect(m_pProcess, &QProcess::errorOccurred, this, &SProcess::processExited);
    connect(m_pProcess, &QProcess::bytesWritten, this, &SProcess::wroteBytes);
}

SProcess::~SProcess()
{
    // The frame forgets the process before it can go; a watchdog signalling
    // it meanwhile is waited for by the frame's mutex.
    untrack();
    m_pProcess->disconnect(this);
    if (m_pProcess->state() != QProcess::NotRunning) {
        getLogInterface()->log(DVCore::SevWarning,
                               QStringLiteral("Process object is destroyed while process is "
                                              "still running"),
                               false);
        m_pProcess->kill();
        m_pProcess->waitForFinished(30000);
    }
    delete m_pProcess;
    m_pProcess = nullptr;
}

SProcess *SProcess::create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                           DVCore::ILogInterface *log)
{
    QStringList list;
    for (const QJSValue &value : arguments)
        appendScriptValue(list, value);
    return new SProcess(frame, log, list);
}

void SProcess::setEnvironment(IFrameworkEnvironment *frame)
{
    const bool tracked = m_pTrackingFrame != nullptr;
    untrack();
    FrameworkObject::setEnvironment(frame);
    if (tracked && m_pProcess->state() != QProcess::NotRunning)
        track();
}

QVariant SProcess::name() const
{
    return QVariant();
}

QStringList SProcess::arguments() const
{
    return m_Arguments;
}

void SProcess::setArguments(const QStringList &arguments)
{
    m_Arguments = arguments;
}

QString SProcess::workingDirectory() const
{
    const QString stored = m_pProcess->workingDirectory();
    return stored.isEmpty() ? QString() : QFileInfo(stored).absoluteFilePath();
}

void SProcess::setWorkingDirectory(const QString &path)
{
    m_pProcess->setWorkingDirectory(path.isEmpty() ? QString()
                                                   : QFileInfo(path).absoluteFilePath());
}

bool SProcess::running() const
{
    return m_pProcess->state() == QProcess::Running;
}

int SProcess::exitStatus() const
{
    return m_pProcess->exitCode();
}

void SProcess::setWriteStallTimes(int waitMs, int polls, int pollMs)
{
    m_WriteWaitMs = qMax(0, waitMs);
    m_WritePolls = qMax(0, polls);
    m_WritePollMs = qMax(0, pollMs);
}

bool SProcess::aborting() const
{
    return m_pEnvironment && m_pEnvironment->isAborting();
}

void SProcess::track()
{
    if (!m_pEnvironment || m_pTrackingFrame)
        return;
    m_pTrackingFrame = m_pEnvironment;
    m_pTrackingFrame->addExternalProcess(m_pProcess);
}

void SProcess::untrack()
{
    if (!m_pTrackingFrame)
        return;
    IFrameworkEnvironment *frame = m_pTrackingFrame;
    m_pTrackingFrame = nullptr;
    frame->removeExternalProcess(m_pProcess);
}

void SProcess::processEnded()
{
    if (m_pProcess->state() == QProcess::NotRunning)
        untrack();
}

void SProcess::start()
{
    startProgram(nullptr);
}

void SProcess::start(const QStringList &environment)
{
    startProgram(&environment);
}

void SProcess::startProgram(const QStringList *environment)
{
    if (aborting())
        return;
    if (environment)
        m_pProcess->setEnvironment(*environment);
    if (m_Arguments.isEmpty()) {
        getLogInterface()->log(DVCore::SevError, QStringLiteral("Path for executable is empty"),
                               false);
        return;
    }
    if (m_pProcess->state() != QProcess::NotRunning) {
        // QProcess refuses (with a warning of its own); the running program
        // stays tracked.
        m_pProcess->start(m_Arguments.first(), m_Arguments.mid(1), QIODevice::ReadWrite);
        return;
    }
    untrack();
    m_pProcess->start(m_Arguments.first(), m_Arguments.mid(1), QIODevice::ReadWrite);
    if (m_pProcess->state() == QProcess::NotRunning) {
        getLogInterface()->log(DVCore::SevError,
                               QStringLiteral("Failed to start external process: %11 - Error: %12"),
                               conv(m_Arguments.join(QLatin1Char(' '))) + QLatin1Char(',')
                                   + conv(m_pProcess->errorString()),
                               false);
        return;
    }
    // Tracked only once started, then the flag is read again: an abort
    // that came in between either finds the process tracked or is seen here
    // (the watchdog sets the flag before it takes the frame's process lock).
    track();
    if (aborting())
        m_pProcess->kill();
}

void SProcess::launch(const QString &buffer)
{
    launchProgram(buffer, nullptr);
}

void SProcess::launch(const QString &buffer, const QStringList &environment)
{
    launchProgram(buffer, &environment);
}

void SProcess::launchProgram(const QString &buffer, const QStringList *environment)
{
    if (aborting())
        return;
    startProgram(environment);
    if (m_pProcess->state() == QProcess::NotRunning)
        return;
    const QByteArray bytes = Tamsel::Encode::toLocalText(buffer);
    m_PendingLaunchBytes = bytes.size();
    if (!bytes.isEmpty())
        m_pProcess->write(bytes);
}

void SProcess::wroteBytes(qint64 count)
{
    if (m_PendingLaunchBytes > 0) {
        m_PendingLaunchBytes -= count;
        if (m_PendingLaunchBytes <= 0) {
            m_PendingLaunchBytes = 0;
            emit launchFinished();
        }
    }
    emit wroteToStdin();
}

QString SProcess::readChannel(QProcess::ProcessChannel channel, bool line)
{
    m_pProcess->setReadChannel(channel);
    if (line) {
        if (!m_pProcess->canReadLine())
            return QString();
        return Tamsel::Encode::fromLocalText(m_pProcess->readLine());
    }
    return Tamsel::Encode::fromLocalText(m_pProcess->readAll());
}

bool SProcess::canReadLine(QProcess::ProcessChannel channel)
{
    m_pProcess->setReadChannel(channel);
    return m_pProcess->canReadLine();
}

QString SProcess::readStdout()
{
    return readChannel(QProcess::StandardOutput, false);
}

QString SProcess::readStderr()
{
    return readChannel(QProcess::StandardError, false);
}

bool SProcess::canReadLineStdout()
{
    return canReadLine(QProcess::StandardOutput);
}

bool SProcess::canReadLineStderr()
{
    return canReadLine(QProcess::StandardError);
}

QString SProcess::readLineStdout()
{
    return readChannel(QProcess::StandardOutput, true);
}

QString SProcess::readLineStderr()
{
    return readChannel(QProcess::StandardError, true);
}

void SProcess::tryTerminate()
{
    m_pProcess->terminate();
}

void SProcess::kill()
{
    m_pProcess->kill();
}

void SProcess::writeToStdin(const QString &buffer)
{
    const QByteArray bytes = Tamsel::Encode::toUtf8(buffer, false);
    if (m_pProcess->write(bytes) < qint64(bytes.size()))
        getLogInterface()->log(DVCore::SevError, QString::fromLatin1(WriteErrorText), false);
    while (m_pProcess->bytesToWrite() > 0) {
        const qint64 before = m_pProcess->bytesToWrite();
        if (m_pProcess->waitForBytesWritten(m_WriteWaitMs))
            continue;
        for (int poll = 0; poll < m_WritePolls && m_pProcess->bytesToWrite() == before; ++poll)
            QThread::msleep(static_cast<unsigned long>(m_WritePollMs));
        if (m_pProcess->bytesToWrite() == before) {
            getLogInterface()->log(DVCore::SevError, QString::fromLatin1(WriteErrorText), false);
            return;
        }
    }
}

void SProcess::closeStdin()
{
    m_pProcess->closeWriteChannel();
}

bool SProcess::waitForFinished()
{
    return m_pProcess->waitForFinished(30000);
}

bool SProcess::waitForFinished(double seconds)
{
    return m_pProcess->waitForFinished(waitMilliseconds(seconds));
}

bool SProcess::waitForStarted()
{
    return m_pProcess->waitForStarted(30000);
}

bool SProcess::waitForStarted(double seconds)
{
    return m_pProcess->waitForStarted(waitMilliseconds(seconds));
}
