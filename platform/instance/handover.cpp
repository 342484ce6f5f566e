#include "platform/instance/handover.h"
#include "platform/instance/importsequence.h"
#include "platform/instance/singleinstance.h"
#include <QFileOpenEvent>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_signalPipe[2] = {-1, -1};
// Set by the handler on whichever thread took the signal, read on others.
std::atomic<bool> s_terminationRequested{false};
// The monotonic time of the first of them, in ms (0: none yet).
std::atomic<std::int64_t> s_requestedAtMs{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only use lock-free atomics");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the signal handler may only use lock-free atomics");

std::int64_t monotonicMs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    // Never 0, which says "none yet".
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

void onTerminate(int)
{
    const int savedErrno = errno; // the interrupted code may be about to read it
    std::int64_t none = 0;
    s_requestedAtMs.compare_exchange_strong(none, monotonicMs());
    s_terminationRequested.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

namespace InstanceHandOver {

void callOnTermination(QObject *context, std::function<void()> action)
{
    if (s_signalPipe[0] >= 0 || ::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The notifier stays on: every signal runs the action again, so that a
    // second one still ends a program whose first close was held up (a
    // question, a dialog's own event loop).
    auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action] {
        char bytes[64];
        while (::read(s_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (action)
            action();
    });
    struct sigaction handler = {};
    handler.sa_handler = onTerminate;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGTERM, &handler, nullptr);
    ::sigaction(SIGINT, &handler, nullptr);
    // A closed terminal ends the program as the other two do.
    ::sigaction(SIGHUP, &handler, nullptr);
}

bool handOver(SingleInstance &instance, const QStringList &arguments,
              const std::function<void()> &pause, int timeoutMs)
{
    const bool withDocuments = arguments.size() > 1;
    if (!withDocuments && instance.sendMessage(QStringLiteral("act"), timeoutMs))
        return true;
    if (instance.isRunning()) {
        if (withDocuments && instance.sendMessage(ImportSequence::kStartMessage, timeoutMs)) {
            if (pause)
                pause();
            if (instance.sendMessage(ImportSequence::joinArguments(arguments), timeoutMs))
                instance.sendMessage(ImportSequence::kEndMessage, timeoutMs);
        }
        return true;
    }
    return instance.sendMessage(QStringLiteral("ctrl"), timeoutMs);
}

bool handOverOrClaim(SingleInstance &instance, const QStringList &arguments,
                     const std::function<void()> &pause, int timeoutMs)
{
    if (handOver(instance, arguments, pause, timeoutMs))
        return true;
    switch (instance.initialize()) {
    case SingleInstance::Result::AlreadyRunning:
        return true; // another start won the race
    case SingleInstance::Result::Failed:
        // Without the hand-over this start still serves its user.
        std::fprintf(stderr, "%s\n", qPrintable(instance.errorString()));
        return false;
    case SingleInstance::Result::Primary:
        break;
    }
    return false;
}

bool terminationRequested()
{
    return s_terminationRequested.load();
}

qint64 msSinceTerminationRequest()
{
    const std::int64_t at = s_requestedAtMs.load();
    return at == 0 ? -1 : qint64(monotonicMs() - at);
}

} // namespace InstanceHandOver

FileOpenForwarder::FileOpenForwarder(Open open, QObject *parent)
    : QObject(parent), m_open(std::move(open))
{
}

bool FileOpenForwarder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FileOpen && m_open)
        m_open(static_cast<QFileOpenEvent *>(event)->file());
    return QObject::eventFilter(watched, event);
}
