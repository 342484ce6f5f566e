#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include <QMutex>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QWaitCondition>
#include <atomic>

namespace {

// The registered instance and the uses out. s_mutex serialises registering,
// unregistering, finalize's hand-over and a use's look at the instance with
// its share, and guards s_uses; LifeShare's leaf mutex is taken under it and
// nothing waits under it but finalize (for s_usesEnded).
std::atomic<IFrameworkEntriesManager *> s_instance{nullptr};
QMutex s_mutex;
QWaitCondition s_usesEnded;
int s_uses = 0;              // uses out, of all threads
thread_local int t_uses = 0; // uses this thread holds
std::atomic<int> s_finalizeWaitMs{10000};

} // namespace

IFrameworkEntriesManager::Use::Use()
{
    // With the share taken where finalize() clears the pointer, a use
    // either shares the instance or finds none.
    QMutexLocker locker(&s_mutex);
    m_pManager = s_instance.load(std::memory_order_acquire);
    if (!m_pManager)
        return;
    m_share = DVCore::LifeShare::share(m_pManager);
    ++s_uses;
    ++t_uses;
}

IFrameworkEntriesManager::Use::~Use()
{
    if (!m_pManager)
        return;
    {
        QMutexLocker locker(&s_mutex);
        --s_uses;
        s_usesEnded.wakeAll();
    }
    --t_uses;
    // The last use of a finalized manager deletes it here.
    m_share.reset();
}

IFrameworkEntriesManager::IFrameworkEntriesManager()
{
    QMutexLocker locker(&s_mutex);
    IFrameworkEntriesManager *expected = nullptr;
    s_instance.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
}

IFrameworkEntriesManager::~IFrameworkEntriesManager()
{
    // Refuses new uses. The instance goes through finalize(): one deleted
    // directly must have no use out.
    QMutexLocker locker(&s_mutex);
    IFrameworkEntriesManager *expected = this;
    s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

IFrameworkEntriesManager *IFrameworkEntriesManager::instance()
{
    return s_instance.load(std::memory_order_acquire);
}

bool IFrameworkEntriesManager::finalize()
{
    IFrameworkEntriesManager *old = nullptr;
    bool idle = true;
    {
        QMutexLocker locker(&s_mutex);
        // From now on every use is refused, nested ones too.
        old = s_instance.exchange(nullptr, std::memory_order_acq_rel);
        if (!old)
            return true;
        // The uses of other threads in progress are waited for a bounded
        // time; one still inside then (a call that hangs) keeps the manager
        // until it returns, shutdown does not wait for it.
        const QDeadlineTimer deadline(qMax(0, s_finalizeWaitMs.load()));
        while (s_uses > t_uses) {
            if (!s_usesEnded.wait(&s_mutex, deadline)) {
                idle = s_uses <= t_uses;
                break;
            }
        }
    }
    if (!idle)
        log_error(QStringLiteral("Script entries manager: a call still runs in it; it is "
                                 "deleted once the call returns"),
                  QStringLiteral("IFrameworkEntriesManager::finalize"));
    DVCore::LifeShare::retire(old);
    return idle;
}

void IFrameworkEntriesManager::setFinalizeWaitMs(int milliseconds)
{
    s_finalizeWaitMs.store(milliseconds);
}

int IFrameworkEntriesManager::finalizeWaitMs()
{
    return s_finalizeWaitMs.load();
}
