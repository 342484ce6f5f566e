#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/ijt.h"
#include <QMutex>

JobFamiliesHandler *JobFamiliesHandler::m_Instance = nullptr;

namespace {
// Guards m_Instance: creation happens once even when two threads ask first.
QMutex &creationMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

JobFamiliesHandler *JobFamiliesHandler::instance()
{
    QMutexLocker locker(&creationMutex());
    if (!m_Instance)
        m_Instance = new JobFamiliesHandler();
    return m_Instance;
}

void JobFamiliesHandler::initialize()
{
    instance();
}

void JobFamiliesHandler::finalize()
{
    QMutexLocker locker(&creationMutex());
    delete m_Instance;
    m_Instance = nullptr;
}

void JobFamiliesHandler::addIJT(DVCore::IJT *ijt)
{
    if (!ijt)
        return;
    QMutexLocker locker(&mMutex);
    if (mTicketFamilies.contains(ijt)) {
        checkIJT(ijt);
        return;
    }
    const Registration registration{ijt->getFamilyID(), ijt->jobIdQuiet()};
    mTicketFamilies.insert(ijt, registration);
    mFamilies[registration.familyId].insert(ijt);
}

void JobFamiliesHandler::checkIJT(DVCore::IJT *ijt)
{
    if (!ijt)
        return;
    QMutexLocker locker(&mMutex);
    auto it = mTicketFamilies.find(ijt);
    if (it == mTicketFamilies.end()) {
        addIJT(ijt);
        return;
    }
    const QString current = ijt->getFamilyID();
    it->jobId = ijt->jobIdQuiet();
    if (current == it->familyId)
        return;
    auto old = mFamilies.find(it->familyId);
    if (old != mFamilies.end()) {
        old->remove(ijt);
        if (old->isEmpty())
            mFamilies.erase(old);
    }
    mFamilies[current].insert(ijt);
    it->familyId = current;
}

void JobFamiliesHandler::revomeIJT(DVCore::IJT *ijt)
{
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
    QMutexLocker locker(&mMutex);
    return mFamilies.keys();
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(const QString &familyId)
{
    QMutexLocker locker(&mMutex);
    QSet<QString> members;
    const auto family = mFamilies.constFind(familyId);
    if (family == mFamilies.constEnd())
        return members;
    for (DVCore::IJT *ijt : *family)
        members.insert(mTicketFamilies.value(ijt).jobId);
    return members;
}

QSet<QString> JobFamiliesHandler::getFamilyMembers(DVCore::IJT *ijt)
{
    if (!ijt)
        return QSet<QString>();
    QMutexLocker locker(&mMutex);
    checkIJT(ijt);
    return getFamilyMembers(ijt->getFamilyID());
}
