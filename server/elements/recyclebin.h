#pragma once
#include "core/flow/flowobject.h"
#include "core/plugin/idravonplugin.h"
#include "core/transfer/runnable.h"
#include "core/transfer/timerthread.h"
#include <QDateTime>
#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class FlowProcessor;
class RecycleBin;

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// One job kept in a recycle bin's backing folder.
struct DeletedFile
{
    QString path;  // absolute path of the job in the backing folder
    qint64 size = 0; // bytes of the job (data and resource forks, whole folder)
};

// The clean-up thread of one recycle bin: every interval it applies the
// bin's age limit.
class TimerThreadRB : public DVCore::TimerThread
{
public:
    TimerThreadRB(unsigned long intervalMs, RecycleBin *bin);

protected:
    void onTimer() override;

private:
    RecycleBin *const m_pBin; // not owned; outlives the thread
};

// The recycle bin of one "RecycleBin" element of an active flow. Job threads
// hand it jobs (deleteFile): each is moved into the element's backing
// folder, keeps its ticket (state "Moved", the entry time in the active
// action's "TimeStamp") and is kept until a keep limit lets it go (count,
// total megabytes, age in hours); then it is deleted or moved to the user's
// Trash, optionally without its unique name prefix. Without any limit a job
// goes as soon as it has arrived.
//
// Only what the bin placed is ever let go: the record holds the jobs it moved
// in and, after a restart, the jobs whose tickets say this bin placed them
// under their present name. Anything else in the folder belongs to the user
// and stays untouched; a job entering the bin never replaces an item there.
//
// The flow processor creates one per element at activation (start), stops it
// with the flow and deletes it later; the flow must outlive it.
//
// Threads: job threads call deleteFile (several at once), the clean-up
// thread removeOldFiles, the activation thread start and stop. m_mutex (not
// recursive, a leaf) guards the record and the set of jobs being let go; it
// is never held while a file is touched, a ticket opened or a message
// logged. A job chosen for removal is marked first, so two threads never let
// the same job go and a limit never counts it twice.
class RecycleBin : public QObject, public DVCore::Runnable
{
public:
    static constexpr unsigned long kCleanupIntervalMs = 60 * 1000;

    // `cleanupIntervalMs` is the period of the age clean-up; tests shorten it.
    RecycleBin(DVCore::FlowObject element, const DVCore::Flow *flow, FlowProcessor *processor,
               unsigned long cleanupIntervalMs = kCleanupIntervalMs);
    ~RecycleBin() override;
    RecycleBin(const RecycleBin &) = delete;
    RecycleBin &operator=(const RecycleBin &) = delete;

    // Rebuilds the record from the backing folder, applies the limits and
    // starts the clean-up thread.
    void start() override;
    // Stops the clean-up thread and waits for it.
    void stop() override;
    int getType() const override; // DVCore::RunnableRecycleBin
    QString getElementId() const override;

    // Moves the job at `path` into the backing folder and applies the limits.
    // JobFinished once it is there; otherwise JobHeld when a reason was found
    // (the element is then a problem object) or JobFailed. A null `log`
    // means the bin's own.
    DVCore::JobResult deleteFile(const QString &path, const DVCore::IJT *ticket,
                                 DVCore::ILogInterface *log);
    // Forgets vanished jobs and applies the age limit (the clean-up thread's
    // pass).
    void removeOldFiles();
    void onTimer();

    // The backing folder; empty when the element has none.
    QString backingFolder() const { return m_folder; }
    // True when construction succeeded.
    bool isInitialised() const { return m_initialised; }
    // The paths of the kept jobs, oldest first.
    QStringList keptJobs() const;

private:
    // Which limits a pass applies.
    enum class Pass {
        All, // after start and after a job entered: count, size, age
        Age, // the clean-up thread: age only
    };
    // What letting one job go came to.
    struct Removal
    {
        bool removed = false;
        QString stillAt; // where the job is when it stayed (its name may have changed)
    };

    void init();
    void applyLimits(Pass pass);
    // Chooses the jobs the limits let go now (m_mutex held), marks them.
    QList<DeletedFile> chooseVictims(Pass pass, const QSet<QString> &failed);
    void cleanupDeletedFiles();
    Removal removeFile(const QString &path);
    bool moveToTrash(const QString &path, QString *stillAt);
    bool addProblemObject(const DVCore::IJT *ticket, DVCore::ILogInterface *log);
    // A name for `fileName` in the backing folder that nothing has yet.
    QString freeTarget(const QString &fileName) const;
    // True when the ticket says this bin placed the job now at `path`;
    // fills its entry time.
    bool placedHere(const QString &path, QDateTime *entered) const;

    QString m_elementId;
    int m_keepCount = 0;
    int m_keepMegabytes = 0;
    int m_keepHours = 0;
    QString m_folder;   // absolute; empty when the element names none
    QString m_uniqueId; // flow id + "_" + element id
    bool m_moveToTrash = false;
    bool m_stripUniqueName = false;
    std::unique_ptr<TimerThreadRB> m_timer;
    mutable QMutex m_mutex;                   // guards m_record and m_removing; a leaf
    QMultiMap<QDateTime, DeletedFile> m_record; // entry time -> job, oldest first
    QSet<QString> m_removing;                 // paths of jobs being let go now
    const DVCore::Flow *m_pFlow = nullptr;    // not owned
    DVCore::FlowObject m_element;
    FlowProcessor *m_pProcessor = nullptr;    // not owned
    std::unique_ptr<DVCore::ILogInterface> m_ownLog;
    DVCore::ILogInterface *m_pLog = nullptr; // m_ownLog, or the server's module log
    bool m_initialised = false;             // set at the end of construction only
};
