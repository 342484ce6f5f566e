#include "scriptapi/job/joblist.h"
#include "scriptapi/job/job.h"

JobList::JobList(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
{
    setObjectName(QStringLiteral("JobList"));
}

JobList::JobList(const QList<DVCore::IJT *> &tickets, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : JobList(frame, log)
{
    for (DVCore::IJT *ticket : tickets)
        m_Jobs.append(new Job(ticket, frame, log, true));
}

JobList::~JobList() = default;

JobList &JobList::operator+=(const JobList &other)
{
    m_Jobs += other.m_Jobs;
    return *this;
}
