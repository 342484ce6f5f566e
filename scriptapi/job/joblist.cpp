#include "scriptapi/job/joblist.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/job.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"

JobList::JobList(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
{
    setObjectName(QStringLiteral("JobList"));
}

JobList::JobList(const QList<DVCore::IJT *> &tickets, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : JobList(frame, log)
{
    IGarbageCollector *collector = frame ? frame->getGarbageCollector() : nullptr;
    for (DVCore::IJT *ticket : tickets) {
        DVCore::ILogInterface *jobLog = log;
        // Without a collector nobody would free a logger of the job's own.
        if (ticket && collector) {
            DVCore::Logging *logger =
                DVCore::LogManager::createLogInterface(QString(), ticket, nullptr);
            if (log)
                logger->Update(log);
            collector->addLogInterface(logger);
            jobLog = logger;
        }
        m_Jobs.append(new Job(ticket, frame, jobLog, true));
    }
}

JobList::~JobList() = default;

JobList &JobList::operator+=(const JobList &other)
{
    m_Jobs += other.m_Jobs;
    setEnvironment(other.getEnvironment());
    setLogInterface(other.m_pLogInterface);
    return *this;
}

int JobList::getCount() const
{
    return int(m_Jobs.size());
}

QObject *JobList::at(int index) const
{
    if (index < 0 || index >= m_Jobs.size())
        return nullptr;
    return m_Jobs.at(index);
}

QObject *JobList::getItem(int index) const
{
    return at(index);
}
