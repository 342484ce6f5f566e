#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/ijt.h"
#include <atomic>

namespace {
std::atomic<quint64> g_lastSerial{0};
} // namespace

JobFamiliesHandler::JobFamiliesHandler()
    : mSerial(++g_lastSerial)
{
}

DVCore::SingletonSlot<JobFamiliesHandler> &JobFamiliesHandler::slot()
{
    // Never destroyed: tickets deleted late at process exit still find it.
    static auto *const s_slot =
        new DVCore::SingletonSlot<JobFamiliesHandler>([] { return new JobFamiliesHandler; });
    return *s_slot;
}

JobFamiliesHandler::Live::Live()
    : m_use(slot().gate())
    , m_handler(m_use ? slot().existing() : nullptr)
{
}

JobFamiliesHandler *JobFamiliesHandler::instance()
{
    return slot().instance();
}

void JobFamiliesHandler::initialize()
{
    instance();
}

void JobFamiliesHandler::finalize()
{
    slot().finalize();
}

void JobFamiliesHandler::record(DVCore::IJT *ijt, const Registration &now)
{
    auto it = mTicketFamilies.find(ijt);
    if (it == mTicketFamilies.end()) {
        mTicketFamilies.insert(ijt, now);
        mFamilies[now.familyId].insert(ijt);
        return;
    }
    // Assigned only when changed: the texts are shared with the results
    // other threads hold.
    if (it->jobId != now.jobId)
        it->jobId = now.jobId;
    if (now.familyId == it->familyId)
        return;
    auto old = mFamilies.find(it->familyId);
    if (old != mFamilies.end()) {
        old->remove(ijt);
        if (old->isEmpty())
            mFamilies.erase(old);
    }
    mFamilies[now.familyId].insert(ijt);
    it->familyId = now.familyId;
}

void JobFamiliesHandler::addIJT(DVCore::IJT *ijt)
{
    checkIJT(ijt);
}

void JobFamiliesHandler::checkIJT(DVCore::IJT *ijt)
{
    if (!ijt)
        return;
    const Live live;
    if (!live)
        return;
    // The ticket is registered in this registry with what it reports now:
    // nothing to do. (Only the ticket's own thread changes its registration,
    // and it does so through here.)
    if (ijt->familyKeyUnchanged(live->mSerial))
        return;
    // Read from the ticket (on its own thread) before the registry's lock.
    const Registration now{ijt->getFamilyID(), ijt->jobIdQuiet()};
    {
        QMutexLocker locker(&live->mMutex);
        live->record(ijt, now);
    }
    ijt->keepFamilyKey(live->mSerial);
}

void JobFamiliesHandler::revomeIJT(DVCore::IJT *ijt)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->mMutex);
    auto it = live->mTicketFamilies.find(ijt);
    if (it == live->mTicketFamilies.end())
        return;
    // The family the ticket is registered in, not the one its document may
    // name now: the set must not keep a pointer to a deleted ticket.
    auto family = live->mFamilies.find(it->familyId);
    if (family != live->mFamilies.end()) {
        family->remove(ijt);
        if (family->isEmpty())
            live->mFamilies.erase(family);
    }
    live->mTicketFamilies.erase(it);
}

QStringList JobFamiliesHandler::getFamilies()
{
    const Live live;
    if (!live)
        return QStringList();
    QMutexLocker locker(&live->mMutex);
    return live->mFamilies.keys();
}

QSet<QString> JobFamiliesHandler::membersOf(const QString &familyId) const
{
    QSet<QString> members;
    const auto family = mFamilies.constFind(familyId);
    if (family == mFamilies.constEnd())
        return members;
    for (DVCore::IJT *ijt : *family)
        members.insert(mTicketFamilies.value(ijt).jobId);
    return members;
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(const QString &familyId)
{
    const Live live;
    if (!live)
        return QSet<QString>();
    QMutexLocker locker(&live->mMutex);
    return live->membersOf(familyId);
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(DVCore::IJT *ijt)
{
    if (!ijt)
        return QSet<QString>();
    const Live live;
    if (!live)
        return QSet<QString>();
    const Registration now{ijt->getFamilyID(), ijt->jobIdQuiet()};
    QMutexLocker locker(&live->mMutex);
    live->record(ijt, now);
    QSet<QString> members = live->membersOf(now.familyId);
    locker.unlock();
    ijt->keepFamilyKey(live->mSerial);
    return members;
}
