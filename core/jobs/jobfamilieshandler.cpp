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

JobFamiliesHandler::Shard &JobFamiliesHandler::shardOf(const DVCore::IJT *ijt)
{
    // Ticket objects are allocated apart from each other: the bits above
    // the allocator's alignment spread them.
    const auto bits = reinterpret_cast<quintptr>(ijt);
    return mShards[((bits >> 4) ^ (bits >> 12)) % kShards];
}

void JobFamiliesHandler::Shard::record(DVCore::IJT *ijt, const Registration &now)
{
    auto it = tickets.find(ijt);
    if (it == tickets.end()) {
        tickets.insert(ijt, now);
        families[now.familyId].insert(ijt);
        return;
    }
    // Assigned only when changed: the texts are shared with the results
    // other threads hold.
    if (it->jobId != now.jobId)
        it->jobId = now.jobId;
    if (now.familyId == it->familyId)
        return;
    auto old = families.find(it->familyId);
    if (old != families.end()) {
        old->remove(ijt);
        if (old->isEmpty())
            families.erase(old);
    }
    families[now.familyId].insert(ijt);
    it->familyId = now.familyId;
}

void JobFamiliesHandler::Shard::addMembers(const QString &familyId, QSet<QString> &members) const
{
    const auto family = families.constFind(familyId);
    if (family == families.constEnd())
        return;
    for (DVCore::IJT *ijt : *family)
        members.insert(tickets.value(ijt).jobId);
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
        Shard &shard = live->shardOf(ijt);
        QMutexLocker locker(&shard.mutex);
        shard.record(ijt, now);
    }
    ijt->keepFamilyKey(live->mSerial);
}

void JobFamiliesHandler::revomeIJT(DVCore::IJT *ijt)
{
    const Live live;
    if (!live)
        return;
    Shard &shard = live->shardOf(ijt);
    QMutexLocker locker(&shard.mutex);
    auto it = shard.tickets.find(ijt);
    if (it == shard.tickets.end())
        return;
    // The family the ticket is registered in, not the one its document may
    // name now: the set must not keep a pointer to a deleted ticket.
    auto family = shard.families.find(it->familyId);
    if (family != shard.families.end()) {
        family->remove(ijt);
        if (family->isEmpty())
            shard.families.erase(family);
    }
    shard.tickets.erase(it);
}

QStringList JobFamiliesHandler::getFamilies()
{
    const Live live;
    if (!live)
        return QStringList();
    QSet<QString> families;
    for (const Shard &shard : live->mShards) {
        QMutexLocker locker(&shard.mutex);
        for (auto it = shard.families.cbegin(); it != shard.families.cend(); ++it)
            families.insert(it.key());
    }
    QStringList sorted(families.cbegin(), families.cend());
    sorted.sort();
    return sorted;
}

QSet<QString> JobFamiliesHandler::membersOf(const QString &familyId) const
{
    QSet<QString> members;
    for (const Shard &shard : mShards) {
        QMutexLocker locker(&shard.mutex);
        shard.addMembers(familyId, members);
    }
    return members;
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(const QString &familyId)
{
    const Live live;
    if (!live)
        return QSet<QString>();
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
    {
        Shard &shard = live->shardOf(ijt);
        QMutexLocker locker(&shard.mutex);
        shard.record(ijt, now);
    }
    ijt->keepFamilyKey(live->mSerial);
    return live->membersOf(now.familyId);
}
