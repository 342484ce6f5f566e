#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QList>

class Job;
namespace DVCore {
class IJT;
}

// The script class "JobList": jobs of the run (not owned; the run's
// collector frees them).
class VESPID_EXPORT JobList : public FrameworkObject
{
    Q_OBJECT
public:
    JobList(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // One Job per ticket; each job owns its ticket.
    JobList(const QList<DVCore::IJT *> &tickets, IFrameworkEnvironment *frame,
            DVCore::ILogInterface *log);
    ~JobList() override;
    JobList &operator+=(const JobList &other);

    const QList<Job *> &jobs() const { return m_Jobs; }

private:
    QList<Job *> m_Jobs;
};
