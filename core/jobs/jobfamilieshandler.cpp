#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/ijt.h"

DVCore::SingletonSlot<JobFamiliesHandler> &JobFamiliesHandler::slot()
{
    // Never destroyed: tickets deleted late at process exit still find it.
    static auto *const s_slot =
        new DVCore::SingletonSlot<JobFamiliesHandler>([] { return new JobFamiliesHandler; });
    return *s_slot;
}

JobFamiliesHandler::Entry::Entry(const JobFamiliesHandler *handler)
    : m_use(slot().gate())
    , m_live(m_use && slot().existing() == handler)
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
    const Entry entry(this);
    if (!entry)
        return;
    // Read from the ticket (on its own thread) before the registry's lock.
    const Registration now{ijt->getFamilyID(), ijt->jobIdQuiet()};
    QMutexLocker locker(&mMutex);
    record(ijt, now);
}

void JobFamiliesHandler::revomeIJT(DVCore::IJT *ijt)
{
    const Entry entry(this);
    if (!entry)
        return;
    QMutexLocker locker(&mMutex);
    auto it = mTicketFamilies.find(ijt);
    if (it == mTicketFamilies.end())
        return;
    // The family the ticket is registered in, not the one its document may
    // name now: the set must not keep a pointer to a deleted ticket.
    auto family = mFamilies.find(it->familyId);
    if (family != mFamilies.end()) {
        family->remove(ijt);
        if (family->isEmpty())
            mFamilies.erase(family);
    }
    mTicketFamilies.erase(it);
}

QStringList JobFamiliesHandler::getFamilies()
{
    const Entry entry(this);
    if (!entry)
        return QStringList();
    QMutexLocker locker(&mMutex);
    return mFamilies.keys();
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
    const Entry entry(this);
    if (!entry)
        return QSet<QString>();
    QMutexLocker locker(&mMutex);
    return membersOf(familyId);
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(DVCore::IJT *ijt)
{
    if (!ijt)
        return QSet<QString>();
    const Entry entry(this);
    if (!entry)
        return QSet<QString>();
    const Registration now{ijt->getFamilyID(), ijt->jobIdQuiet()};
    QMutexLocker locker(&mMutex);
    record(ijt, now);
    return membersOf(now.familyId);
}
