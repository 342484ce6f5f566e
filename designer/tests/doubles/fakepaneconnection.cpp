/*
 * Each request is recorded, its answer is looked up at once, and a closure holding a copy of it
 * goes to answer(), so changing the test's tables later doesn't alter an answer already held back.
 */
#include "fakepaneconnection.h"
#include <utility>

void FakePaneConnection::answer(std::function<void()> reply)
{
    if (deferAnswers)
        m_pending.append(std::move(reply));
    else
        reply();
}

int FakePaneConnection::answerPending()
{
    // Emptying the queue first lets a slot make new requests during the loop: with deferAnswers
    // still set they wait for the next call and aren't counted here.
    const QList<std::function<void()>> pending = std::exchange(m_pending, {});
    for (const auto &reply : pending)
        reply();
    return pending.size();
}

void FakePaneConnection::searchForApplication(const QString &id)
{
    searchedIds.append(id);
    const QString path = applicationPaths.value(id);
    answer([this, id, path] { emit searchForApplicationResultArrived(id, path); });
}

void FakePaneConnection::getJobsInfo(const QStringList &jobPaths,
                                     const QList<DVCore::MCustomColumn> &columns)
{
    jobsInfoRequests.append(jobPaths);
    jobsInfoColumns.append(columns);
    QList<DVCore::MFilesPaneJobInfo> infos;
    // A known path listed twice yields two entries.
    for (const QString &path : jobPaths) {
        if (jobInfos.contains(path))
            infos.append(jobInfos.value(path));
    }
    answer([this, infos] { emit jobsInfoArrived(infos); });
}

void FakePaneConnection::getProgressInfo()
{
    ++progressRequests;
    const QString xml = progressXml;
    answer([this, xml] { emit progressInfoArrived(xml); });
}

void FakePaneConnection::retryJobs(const QStringList &jobPaths)
{
    retryRequests.append(jobPaths);
    const bool ok = retryResult;
    answer([this, ok] { emit jobsRetried(ok); });
}
