#pragma once
#include "server/engine/actionarrival.h"
#include "core/jobs/savedurability.h"
#include "core/transfer/subject.h"
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

class FlowProcessor;
class SarocServer;

namespace DVCore {
class Flow;
class FlowObject;
class IJT;
class Subject;
class WatchFolder;
} // namespace DVCore

// Turns the items that the watchers of local folders report into jobs: a
// new item gets a ticket and a unique name prefix, a known job that was
// moved into the folder gets an "Arrival" action, a job left waiting is
// queued again. Runs on the reporting watcher's scan thread; watchers of
// several folders call it at once, so its only state of its own is the
// record of the items it told could not be taken in, under its mutex.
class WatchFolderObserver : public DVCore::Observer
{
public:
    WatchFolderObserver(FlowProcessor *processor, SarocServer *server);
    void update(DVCore::Subject &subject, int kind, void *argument) override;

    // How long a thread that finishes new jobs' groups waits for more
    // before it ends (5 s; tests shorten it).
    static void setNewJobLaneIdleTime(int ms);
    // Ends the threads that finish new jobs' groups once their work is
    // done, and waits for them: what they kept for themselves (the script
    // interpreters of connections' conditions, the allocator's caches) is
    // given back. For the server's end, once no scan hands over work; work
    // handed over later starts them again.
    static void endNewJobLanes();
    // How many new jobs of a scan share the flush of their tickets, for a
    // group opened with `toCome` new items of the scan still to be reported
    // after its first: 128 for the scan's first group (its jobs start soon)
    // and while few are to come (the scan's last jobs do not wait for a
    // large group), half of what is to come while more are, up to 512.
    static size_t jobsPerFlush(size_t toCome, bool firstOfScan);
    // For tests: called before each ticket of a group of new jobs is
    // written, with the job's place in the group; may throw, as a write
    // that runs out of memory does (null: nothing is called). Built only
    // with the tests (LOMVARD_TEST_HOOKS).
    static void setGroupCommitFault(void (*fault)(size_t job));
    // For tests: the longest the first new job of a scan's group waits for
    // the group to fill (50 ms), so that a scan slowed down by a checking
    // build still fills whole groups (LOMVARD_TEST_HOOKS).
    static void setLongestFlushWait(int ms);

private:
    void newJob(DVCore::Subject &subject, int kind, const QString &path, DVCore::Flow *flow,
                const DVCore::FlowObject &element);
    // The element's settings that a job's intake reads (see the source).
    class ElementSettings;
    // `fresh`: a new job whose ticket was just saved. `settings`: the
    // element's, when the caller has them. `ready`: where a fresh job
    // ready to run goes instead of the job queue, when the caller hands
    // several over at once.
    // `prepared`: the fresh job's arrival changes are made (see
    // arrivalChanges).
    void knownJob(DVCore::Subject &subject, int kind, const QString &path, DVCore::Flow *flow,
                  const DVCore::FlowObject &element, DVCore::IJT *ticket, bool fresh = false,
                  const ElementSettings *settings = nullptr,
                  QList<DVCore::IJT *> *ready = nullptr, bool prepared = false);
    // What a job's arrival in the folder element changes in its ticket
    // (the job at `path`): with `folderArrival` the folder's own settings
    // (job state, priority, statistics time, hierarchy, e-mail info), with
    // `addArrival` the arrival action, made the active one. `saveEach`
    // saves the ticket after each setting that changed it.
    static void arrivalChanges(DVCore::IJT &ticket, const DVCore::FlowObject &element,
                               const QString &path, const ElementSettings &settings,
                               bool folderArrival, bool addArrival, bool saveEach);
    // The ticket of a job the application behind an output folder produced
    // for; false when the item was handled (or dropped) here.
    bool outputFolderFile(DVCore::Subject &subject, int kind, const QString &path,
                          DVCore::Flow *flow, const DVCore::FlowObject &element,
                          DVCore::IJT *ticket);

    // A new item whose ticket is made and which takes its prefix next, and
    // the new items of one delivery batch whose tickets are written and
    // flushed together.
    struct NewJob;
    struct NewJobGroup;
    // Whether the flow takes a new job now: while too many of its jobs wait
    // to start (see SarocServer::waitForIntakeRoom), or too many of all
    // flows' jobs and the flow has had its share, the jobs made so far are
    // queued and the scan waits. False when the flow stops meanwhile: the
    // item then stays as it is, reported again later.
    bool roomForNewJob(DVCore::Subject &subject, const QString &path, const DVCore::Flow *flow);
    // The item's ticket was not saved: its job number goes back, and the
    // item keeps its name, told once (cantTakeIn) unless not `tell` (the
    // caller has said why), reported again at the watcher's next scan.
    void notPrefixed(const NewJob &job, bool tell = true);
    // Says that the item at `path` can't be taken in, with the system's
    // reason (`cause`, may be empty): once for each item, and now and then
    // how many items still wait.
    void cantTakeIn(const QString &path, const DVCore::Flow *flow, const QString &elementName,
                    const QString &cause);
    // The item became a job: a later failure of its name is told anew.
    void takenIn(const QString &path);
    // Creates the new job's first ticket, never over another job's: an id
    // found taken is skipped, the job's name and target then carry the
    // next free one. False (the assertion logged) when it was not saved.
    static bool saveNewTicket(NewJob &job, DVCore::IJT *ticket, DVCore::SaveDurability durability);
    // Writes the group's tickets (saveNewTicket; a job whose ticket was not
    // saved keeps its name and leaves the group) and flushes them as one
    // commit to the disk (FileHandler::DiskCommit). Once they are flushed,
    // the arrival changes of each job are made in memory (arrivalChanges),
    // off the lane that prefixes the groups one after another, unless its
    // folder evaluates one against the job.
    static void commitGroup(NewJobGroup &group);
    // After a throw in commitGroup: every item of the group keeps its name.
    static void dropGroup(NewJobGroup &group);
    // One job of a group that is not taken in now: the ticket written for
    // it goes (it was created new, so it is no other job's), the item keeps
    // its name (notPrefixed), and the job goes.
    void dropNewJob(NewJob &job);
    // Then gives the group's items their prefixes (a ticket the commit did
    // not flush is saved first) and hands the jobs to the queue.
    void finishGroup(NewJobGroup &group);
    // `ready` as knownJob's.
    void prefixNewJob(NewJob &job, QList<DVCore::IJT *> *ready = nullptr);
    // The server's arrival of the new job `ticket` made at once, when its
    // road is plain (see ActionArrival::arriveAtOnce).
    ActionArrival::AtOnce arriveAtOnce(const DVCore::Flow *flow, DVCore::IJT *ticket);

    // A group is finished on threads of their own (lanes, shared by the
    // scans of every watched folder) while the scan makes the tickets of
    // the next group: the groups of one scan thread are written and
    // committed on the lanes but one, side by side, and prefixed on that
    // one, one after another in the order they were handed over, so its
    // jobs keep their order. A group is handed over when it is full, when
    // its first job has waited long enough, when the flow's queue is full
    // and at the end of the scan, which waits until the lanes have finished
    // all its groups. A scan more than a few groups ahead of its lanes
    // waits for the oldest.
    static void handOver(const std::shared_ptr<NewJobGroup> &group);
    // Waits until the groups this thread handed over are finished.
    static void waitForHandedGroups();

    // The group the scan on this thread is filling, if any.
    static thread_local std::shared_ptr<NewJobGroup> t_newJobs;
    static std::atomic<void (*)(size_t)> s_groupCommitFault;
    // The element settings of the scan on this thread, read once for all
    // its new jobs (dropped when the scan's batch ends: the flow may be
    // changed between scans).
    static thread_local std::shared_ptr<ElementSettings> t_scanSettings;

    FlowProcessor *m_pProcessor = nullptr; // not owned
    SarocServer *m_pServer = nullptr;      // not owned

    // The items told that they can't be taken in (path -> cause), from the
    // scans and the lanes; the last reminder. Nothing is called under it.
    QMutex m_untakenMutex; // guards m_untaken and m_reminded
    QHash<QString, QString> m_untaken;
    std::chrono::steady_clock::time_point m_reminded;
    std::atomic<bool> m_anyUntaken{false}; // m_untaken is not empty
};

// Turns each new item of an FTP receive folder into a ticket whose first
// action is the FTP receive element, which downloads it. Runs on the FTP
// watcher's scan thread.
class FtpWatchFolderObserver : public DVCore::Observer
{
public:
    FtpWatchFolderObserver(FlowProcessor *processor, SarocServer *server);
    void update(DVCore::Subject &subject, int kind, void *argument) override;

private:
    FlowProcessor *m_pProcessor = nullptr; // not owned
    SarocServer *m_pServer = nullptr;      // not owned
};
