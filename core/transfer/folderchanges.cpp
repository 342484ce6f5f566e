#include "core/transfer/folderchanges.h"
#include "core/environment/logging.h"
#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DVCore {
namespace FolderChanges {
namespace {

constexpr uint32_t kArrivals = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;
// After reading, the thread lets the next events gather this long: while it
// waits in poll() every event's writer (the server's own renames in watched
// folders among them) has to wake it, a context switch per file during a
// drop; asleep, it is not woken, and reads them all in one go. The first
// event after a quiet spell is still heard at once.
constexpr std::chrono::milliseconds kGatherEvents{10};

struct Registration
{
    std::function<void(const QString &)> changed;
    int wd = -1;
    std::mutex callMutex;      // held while the callback runs; unwatch takes it last
    bool active = true;        // guarded by callMutex
    std::atomic<bool> alive{true}; // the kernel watch still stands
};
using RegistrationPtr = std::shared_ptr<Registration>;

// One inotify instance and its reading thread for the process. The maps are
// guarded by m_mutex; callbacks run with only their registration's call
// mutex held, so unwatch() can wait for a running one.
class Notifier
{
public:
    quint64 watch(const QString &path, std::function<void(const QString &)> changed)
    {
        if (path.isEmpty() || !changed)
            return 0;
        std::lock_guard<std::mutex> locker(m_mutex);
        if (!ensureStarted())
            return 0;
        const int wd = ::inotify_add_watch(m_inotifyFd, QFile::encodeName(path).constData(), kArrivals);
        if (wd < 0)
            return 0; // no such folder, no right, or the kernel's limit: scans alone
        auto registration = std::make_shared<Registration>();
        registration->changed = std::move(changed);
        registration->wd = wd;
        const quint64 handle = ++m_lastHandle;
        m_byHandle[handle] = registration;
        m_byWd[wd].push_back(registration);
        return handle;
    }

    void unwatch(quint64 handle)
    {
        RegistrationPtr registration;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            const auto it = m_byHandle.find(handle);
            if (it == m_byHandle.end())
                return;
            registration = it->second;
            m_byHandle.erase(it);
            const auto group = m_byWd.find(registration->wd);
            if (group != m_byWd.end()) {
                auto &list = group->second;
                for (auto entry = list.begin(); entry != list.end(); ++entry) {
                    if (*entry == registration) {
                        list.erase(entry);
                        break;
                    }
                }
                // The kernel watch is shared by every registration of the
                // same folder: it ends with the last one.
                if (list.empty()) {
                    m_byWd.erase(group);
                    if (registration->alive.load())
                        ::inotify_rm_watch(m_inotifyFd, registration->wd);
                }
            }
        }
        std::lock_guard<std::mutex> call(registration->callMutex);
        registration->active = false;
    }

    bool alive(quint64 handle)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        const auto it = m_byHandle.find(handle);
        return it != m_byHandle.end() && it->second->alive.load();
    }

private:
    // m_mutex held.
    bool ensureStarted()
    {
        if (m_started)
            return true;
        if (m_failed)
            return false;
        m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotifyFd < 0) {
            log_debug(QStringLiteral("Folder change notifications are not available; watch folders "
                                     "are scanned at their interval only"),
                      QStringLiteral("FolderChanges::watch"));
            m_failed = true;
            return false;
        }
        // Reads until the process ends.
        std::thread([this] {
            pthread_setname_np(pthread_self(), "FolderChanges");
            run();
        }).detach();
        m_started = true;
        return true;
    }

    void run()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[1] = {{m_inotifyFd, POLLIN, 0}};
            if (::poll(fds, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const ssize_t got = ::read(m_inotifyFd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            std::vector<std::pair<RegistrationPtr, QString>> calls;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                for (ssize_t at = 0; at < got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    at += ssize_t(sizeof(inotify_event)) + event->len;
                    if (event->mask & IN_Q_OVERFLOW) {
                        for (const auto &entry : m_byHandle)
                            calls.emplace_back(entry.second, QString());
                        continue;
                    }
                    const auto group = m_byWd.find(event->wd);
                    if (group == m_byWd.end())
                        continue;
                    if (event->mask & IN_IGNORED) {
                        // The folder went: its registrations stay until
                        // unwatched, but hear nothing more.
                        for (const RegistrationPtr &registration : group->second)
                            registration->alive.store(false);
                        m_byWd.erase(group);
                        continue;
                    }
                    const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                    for (const RegistrationPtr &registration : group->second)
                        calls.emplace_back(registration, name);
                }
            }
            for (const auto &call : calls) {
                std::lock_guard<std::mutex> locker(call.first->callMutex);
                if (call.first->active)
                    call.first->changed(call.second);
            }
            std::this_thread::sleep_for(kGatherEvents);
        }
    }

    std::mutex m_mutex; // guards the maps and the flags below
    std::map<quint64, RegistrationPtr> m_byHandle;
    std::map<int, std::vector<RegistrationPtr>> m_byWd;
    quint64 m_lastHandle = 0;
    bool m_failed = false;
    bool m_started = false;
    int m_inotifyFd = -1;
};

// Never destroyed: a scan thread still ending while the process exits may
// call it after static objects are gone; its reading thread ends with the
// process.
Notifier &notifier()
{
    static Notifier *const instance = new Notifier;
    return *instance;
}

} // namespace

quint64 watch(const QString &path, std::function<void(const QString &name)> changed)
{
    return notifier().watch(path, std::move(changed));
}

void unwatch(quint64 handle)
{
    if (handle != 0)
        notifier().unwatch(handle);
}

bool alive(quint64 handle)
{
    return handle != 0 && notifier().alive(handle);
}

} // namespace FolderChanges
} // namespace DVCore
