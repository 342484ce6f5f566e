#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QList>

class Job;
namespace DVCore {
class IJT;
}

// The script class "JobList": jobs of the run, for example the members of a
// job family or the jobs waiting on an element's connections. The list does
// not own its jobs: each is a framework object of the run, freed by the
// run's collector. Scripts cannot create it. Used on the thread of its call.
class VESPID_EXPORT JobList : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int length READ getCount CONSTANT)
public:
    JobList(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // One Job per ticket, in order; each job owns its ticket and logs through
    // a job logger of its own (made for the ticket, taking over the context
    // of `log`, freed by the run's collector). A null ticket gives a job
    // over an empty ticket.
    JobList(const QList<DVCore::IJT *> &tickets, IFrameworkEnvironment *frame,
            DVCore::ILogInterface *log);
    ~JobList() override;
    // Appends the other list's jobs and takes over its frame and log
    // interface (how the element object joins the lists of several
    // connections).
    JobList &operator+=(const JobList &other);

    const QList<Job *> &jobs() const { return m_Jobs; }

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE int getCount() const;
    // The stored job itself (two calls give the same object); null when
    // `index` is out of range.
    Q_INVOKABLE QObject *at(int index) const;
    Q_INVOKABLE QObject *getItem(int index) const;

private:
    QList<Job *> m_Jobs;
};
