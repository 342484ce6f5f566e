#include "server/engine/watchfolderobserver.h"
#include "server/core/sarocserver.h"
#include "server/engine/actionarrival.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/leaveoriginals.h"
#include "core/transfer/ftpwatchfolder.h"
#include "core/transfer/gafolders.h"
#include "core/transfer/deliverybatch.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/watchfolder.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <vector>

using namespace DVCore;

namespace {

const QString kContext = QStringLiteral("WatchFolderObserver::update");
const QString kId = QStringLiteral("Id");
const QString kName = QStringLiteral("Name");
const QString kType = QStringLiteral("Type");
const QString kYes = QStringLiteral("Yes");
// The new jobs whose tickets share one flush: as many as this in a scan's
// first group and at its end, up to kMostJobsPerFlush in between (see
// jobsPerFlush); and the longest the first of a group waits for the group
// to fill before its flush starts. A flush writes every block the group
// dirtied, shared blocks once for the whole group.
constexpr size_t kJobsPerFlush = 128;
constexpr size_t kMostJobsPerFlush = 4 * kJobsPerFlush;
// Whether the scan on this thread has opened a group of new jobs yet (its
// end forgets it).
thread_local bool t_scanHasGroup = false;
std::atomic<int> s_longestFlushWaitMs{50}; // tests lengthen it
// The room a new job's ticket needs at the least, and how often the items
// that can't be taken in are reminded of, as the log database does.
constexpr qint64 kTicketRoom = 64 * 1024;
constexpr std::chrono::seconds kUntakenReminder{60};
// At most this many items are remembered as told (then all are forgotten).
constexpr int kUntakenKept = 100000;
// How many new jobs of a flow a scan lets in between two looks at the
// flow's waiting jobs (see roomForNewJob).
constexpr int kNewJobsPerIntakeLook = 32;

// Why the data root `tickets` has no room for a new job's ticket (empty:
// it has). Within one scan the answer that it has is kept for the next
// kNewJobsPerIntakeLook new jobs of the thread, for a second at most: three
// looks at the file system for each item of a large scan took a tenth of
// the watcher's one thread. A disk that fills meanwhile fails the ticket's
// write, which leaves the item where it is and tells why, as a refusal
// here does (see notPrefixed). A refusal is kept for nothing: the next
// item looks again.
QString ticketRoomCause(const QString &tickets, DeliveryBatch *batch)
{
    struct Looked
    {
        QString tickets; // the data root found with room; empty: none
        int since = 0;   // new jobs let in since
        std::chrono::steady_clock::time_point at;
    };
    static thread_local Looked t_looked;
    const auto now = std::chrono::steady_clock::now();
    if (batch && !t_looked.tickets.isEmpty() && t_looked.tickets == tickets
        && t_looked.since < kNewJobsPerIntakeLook && now - t_looked.at < std::chrono::seconds(1)) {
        ++t_looked.since;
        return QString();
    }
    const QString cause = FileHandler::roomCause(tickets, kTicketRoom);
    const bool opened = t_looked.tickets.isEmpty();
    t_looked = Looked();
    if (batch && cause.isEmpty()) {
        t_looked.tickets = tickets;
        t_looked.at = now;
        // The scan's end forgets it.
        if (opened)
            batch->putOff([] { t_looked = Looked(); });
    }
    return cause;
}

// The jobs waiting to start in all flows together that the watched folders
// let in: beyond them a found item stays as it lies, a name in its folder
// rather than a ticket in memory, until the waiting jobs are down to
// kAllIntakeResume. A flow with fewer than kFlowIntakeShare waiting jobs
// takes new ones all the same, so that every flow gets its turn and one
// whose jobs can't start holds back none of the others.
constexpr int kAllIntakeAhead = 512;
constexpr int kAllIntakeResume = 384;
constexpr int kFlowIntakeShare = 16;

// True when the job of `ticket` has left the flow under a name of its own
// (an end folder stripped its prefix): a file found under its prefix since
// is not the job's, only a name like the server's, and a job of its own.
// Not so for the file still where that move started (a move the server did
// not finish; see FileManager::takeJobAt).
bool jobHasLeftTheFlow(const IJT &ticket, const QString &path)
{
    if (ticket.getStrippedFileName().isEmpty())
        return false;
    const IJTAction active = ticket.getActiveAction();
    return active.isNull()
        || PathNames::cleanAbsolute(active.getProperty(QStringLiteral("SourceFileName")))
        != PathNames::cleanAbsolute(path);
}

QString statisticsTime()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
}

} // namespace

// The plain settings of a watched element that a job's intake and arrival
// read, all read when made. The jobs of one scan share one (an element's
// settings stay as they are while its flow runs); never changed once made,
// so the scan thread and the lane that finishes its jobs read it at once.
class WatchFolderObserver::ElementSettings
{
public:
    ElementSettings(const FlowObject &element, const Flow *flow, const QString &id)
        : m_flow(flow),
          m_id(id),
          m_element(element),
          m_name(element.getFieldAsString(kName)),
          m_type(element.getFieldAsString(kType)),
          m_miniStat(element.getFieldAsString(QStringLiteral("MiniStat")) == kYes),
          m_attachHierarchyInfo(element.getFieldAsString(QStringLiteral("AttachHierarchyInfo")) == kYes),
          m_includeFolderName(element.getFieldAsString(QStringLiteral("IncludeFolderName")) == kYes),
          m_settingsNeedNoJob(element.getFieldAsString(QStringLiteral("JobState")).isEmpty()
                              && noPriority(element.getFieldAsString(QStringLiteral("SetJobPriority")))
                              && element.getFieldAsString(QStringLiteral("EmailInfo")).isEmpty())
    {
    }
    // The element itself, for what is not read here; one handle for all
    // the jobs (a copy of a handle takes the flow model's lock).
    const FlowObject &element() const { return m_element; }
    const QString &name() const { return m_name; }
    const QString &type() const { return m_type; }
    bool miniStat() const { return m_miniStat; }
    bool attachHierarchyInfo() const { return m_attachHierarchyInfo; }
    bool includeFolderName() const { return m_includeFolderName; }
    // True when the folder sets no job state, priority or e-mail info: the
    // settings an arrival makes are then read from the element alone, never
    // evaluated against the job (whose variables may read its file).
    bool settingsNeedNoJob() const { return m_settingsNeedNoJob; }
    // True when these are the settings of the element `id` of `flow`.
    bool describes(const Flow *flow, const QString &id) const
    {
        return flow == m_flow && id == m_id;
    }

private:
    const Flow *const m_flow;
    const QString m_id;
    const FlowObject m_element;
    const QString m_name;
    const QString m_type;
    const bool m_miniStat;
    const bool m_attachHierarchyInfo;
    const bool m_includeFolderName;
    const bool m_settingsNeedNoJob;

    // A stored priority that sets none whatever the job (see arrivalChanges).
    static bool noPriority(const QString &stored)
    {
        return stored.isEmpty() || stored == QLatin1String("None");
    }
};

namespace {

// The log context of the messages about one new item.
LogMessage itemMessage(Severity severity, const QString &operation, const QString &argument,
                       const Flow *flow, const QString &elementName, const QString &target)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    message.flow = flow->getFlowName();
    message.element = elementName;
    PathNames::folderAndName(target, message.outfolder, message.outfile);
    return message;
}

// The message that a new item took its prefix: the job it became (its name
// and id, as its own messages name it) and the new name.
LogMessage prefixAdded(const QString &operation, const QString &name, const Flow *flow,
                       const QString &elementName, const QString &target)
{
    LogMessage message = itemMessage(SevInfo, operation, name, flow, elementName, target);
    message.file = message.outfile;
    message.folder = message.outfolder;
    message.ticket = FileManager::getPrefix(message.file);
    return message;
}

// The message that a new item did not take its prefix: the item as it is
// (`path`, in the file column) and the name it was to take.
// `cause`: the system's reason, the file layer's last (may be empty).
LogMessage prefixFailed(const QString &path, const Flow *flow, const QString &elementName,
                        const QString &target,
                        const QString &cause = FileHandler::lastFailureCause())
{
    LogMessage message = cause.isEmpty()
        ? itemMessage(SevError, QStringLiteral("Failed to add unique name prefix"), QString(), flow,
                      elementName, target)
        : itemMessage(SevError, QStringLiteral("Failed to add unique name prefix: %1"), cause, flow,
                      elementName, target);
    PathNames::folderAndName(path, message.folder, message.file);
    return message;
}

void logMessage(const LogMessage &message)
{
    SarocServer::logInterface()->log(message, false);
}

} // namespace

struct WatchFolderObserver::NewJob
{
    Subject *subject;
    int kind;
    QString path;   // the item as found
    QString name;   // its name with the prefix
    QString target; // its path with the prefix
    Flow *flow;
    IJT *ticket; // owned while the item waits
    std::shared_ptr<ElementSettings> settings;
    bool ticketWritten = false; // by commitGroup, not yet flushed
    bool prepared = false; // its arrival changes are made (see commitGroup)
};

namespace {

// The threads that finish the groups of new jobs for the scans of every
// watched folder: a few shared by all rather than one per group or per
// folder (each a thread start, and memory the allocator keeps for it); a
// lane's thread ends once it has had nothing to do for a while, or when
// the server ends (endThreads), and starts again with the next work. Work
// comes in two parts: the first parts of one thread's work run side by side
// on the lanes but one (they write and flush tickets, wait for the disk, and
// make the new jobs' arrival changes), the second parts on that one lane,
// each once its own first part and every second part handed over before it
// ran: in the order the work was handed over. Any thread may hand over work.
class GroupLanes
{
public:
    static GroupLanes &instance()
    {
        // Never deleted: a scan may hand over work up to the process's end.
        static GroupLanes *const lanes = new GroupLanes;
        return *lanes;
    }

    // Runs `first` on one of the calling thread's first lanes, then
    // `second` on its second lane after the second parts it handed over
    // before. The future is ready once `second` ran. Throws
    // std::system_error when no thread can be started for a lane (nothing
    // is run then: the caller does the work itself).
    std::shared_future<void> start(std::function<void()> first, std::function<void()> second)
    {
        const size_t count = m_lanes.size();
        if (t_lane < 0)
            t_lane = int(m_nextLane.fetch_add(1) % count);
        Lane &finishing = *m_lanes[size_t(t_lane + 1) % count];
        // The first parts take the other lanes in turn (the one lane, when
        // there is one only: its second parts are queued once their first
        // ran, so the lane never waits for itself).
        Lane &writing = count == 1 ? finishing
                                   : *m_lanes[(size_t(t_lane) + 2 + t_nextFirst++ % (count - 1)) % count];
        // Both lanes are reserved before anything is queued: a lane keeps
        // its thread while work handed over to it is still to come.
        finishing.reserve(); // may throw
        try {
            writing.reserve(); // may throw
        } catch (...) {
            finishing.release();
            throw;
        }
        if (!t_order)
            t_order = std::make_shared<Order>();
        auto step = std::make_shared<Step>();
        step->finish = std::packaged_task<void()>(std::move(second));
        std::shared_future<void> done = step->finish.get_future().share();
        std::shared_ptr<Order> order = t_order;
        order->append(step);
        writing.push(std::packaged_task<void()>(
            [first = std::move(first), order, step, lane = &finishing] {
                // The second part is queued whatever the first did: the
                // caller waits for it, and so does every later second part.
                try {
                    first();
                } catch (...) {
                }
                order->firstRan(step, *lane);
            }));
        return done;
    }

    // Ends every lane's thread once its work is done and waits for them.
    void endThreads()
    {
        for (const std::unique_ptr<Lane> &lane : m_lanes)
            lane->end();
    }

private:
    struct Lane
    {
        // Promises the lane one task to come, starting its thread unless
        // it runs (may throw std::system_error; nothing is promised then).
        void reserve()
        {
            std::thread ended;
            {
                std::lock_guard<std::mutex> locker(mutex);
                if (!started) {
                    // The thread before has decided to end (or never was):
                    // waited for below, once this lane's lock is free.
                    ended = std::exchange(thread, std::thread([this] { // may throw
                        pthread_setname_np(pthread_self(), "NewJobs");
                        run();
                    }));
                    started = true;
                }
                ++promised;
            }
            if (ended.joinable())
                ended.join();
        }

        // Takes back a promise whose task will not come.
        void release()
        {
            {
                std::lock_guard<std::mutex> locker(mutex);
                --promised;
            }
            wake.notify_one(); // a lane asked to end may end now
        }

        // Ends the thread once it has run every task queued or promised,
        // and waits for it: what it kept for itself (thread-local data) is
        // gone once this returns. A task handed over meanwhile starts a
        // thread again.
        void end()
        {
            std::thread ending;
            {
                std::lock_guard<std::mutex> locker(mutex);
                ++endCalls;
                ending = std::move(thread);
            }
            wake.notify_one();
            if (ending.joinable())
                ending.join();
            std::lock_guard<std::mutex> locker(mutex);
            --endCalls;
        }

        // Queues a promised task for the lane's thread.
        void push(std::packaged_task<void()> task)
        {
            {
                std::lock_guard<std::mutex> locker(mutex);
                tasks.push_back(std::move(task));
                --promised;
            }
            wake.notify_one();
        }

        // Runs the tasks until none has come or been promised for the idle
        // time, or none is left once asked to end; the decision to end and a
        // new promise share the lock, so a promise either keeps this thread
        // or starts the next one.
        void run()
        {
            for (;;) {
                std::packaged_task<void()> task;
                {
                    std::unique_lock<std::mutex> locker(mutex);
                    while (tasks.empty()) {
                        const auto ending = [this] { return endCalls > 0 && promised == 0; };
                        if (ending()) {
                            started = false;
                            return;
                        }
                        const auto idle = std::chrono::milliseconds(s_idleMs.load());
                        if (!wake.wait_for(locker, idle, [&] { return !tasks.empty() || ending(); })
                            && promised == 0) {
                            started = false;
                            return;
                        }
                    }
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
                task();
            }
        }

        std::mutex mutex; // guards everything below
        std::condition_variable wake;
        std::deque<std::packaged_task<void()>> tasks;
        int promised = 0; // tasks handed over to come (reserve, not yet pushed)
        bool started = false; // the thread runs and has not decided to end
        int endCalls = 0; // calls of end() under way: end once nothing is left to run
        std::thread thread; // the last one started; joined by the next or by end()
    };

    // One piece of work of a handing thread: its second part, queued on the
    // second lane once its first part ran and those before it were queued.
    struct Step
    {
        std::packaged_task<void()> finish;
        bool firstRan = false; // guarded by the Order's mutex
    };

    // The work one thread handed over whose second part is not queued yet,
    // oldest first.
    struct Order
    {
        void append(const std::shared_ptr<Step> &step)
        {
            std::lock_guard<std::mutex> locker(mutex);
            steps.push_back(step);
        }

        // After the first part of `step`: queues the second parts whose
        // turn it is. The lane's lock nests inside this one (never the other
        // way round); the parts run later, on the lane, with neither held.
        void firstRan(const std::shared_ptr<Step> &step, Lane &lane)
        {
            std::lock_guard<std::mutex> locker(mutex);
            step->firstRan = true;
            while (!steps.empty() && steps.front()->firstRan) {
                lane.push(std::move(steps.front()->finish));
                steps.pop_front();
            }
        }

        std::mutex mutex; // guards steps and their firstRan flags
        std::deque<std::shared_ptr<Step>> steps;
    };

    GroupLanes()
    {
        // A scan at full speed keeps its second lane and about two first
        // lanes busy; more lanes than half the processors would only take
        // them from the job threads.
        const size_t count = size_t(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
        for (size_t i = 0; i < count; ++i)
            m_lanes.push_back(std::make_unique<Lane>());
    }

    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::atomic<unsigned> m_nextLane{0};

public:
    // How long a lane's thread waits for work before it ends.
    static inline std::atomic<int> s_idleMs{5000};

private:
    static thread_local int t_lane; // the calling thread's lane, once it has one
    static thread_local size_t t_nextFirst; // turns the first parts over the lanes
    static thread_local std::shared_ptr<Order> t_order; // the calling thread's work
};

thread_local size_t GroupLanes::t_nextFirst = 0;
thread_local std::shared_ptr<GroupLanes::Order> GroupLanes::t_order;
thread_local int GroupLanes::t_lane = -1;

// The work this thread handed to its lane and did not see finished yet,
// oldest first (the lane runs it in this order). A scan that gets ahead of
// its lane by more than a few groups waits: the tickets of the groups not
// yet finished are in memory, and their jobs not yet in the queue that
// bounds a flow's waiting jobs.
constexpr size_t kGroupsAhead = 4;
thread_local std::deque<std::shared_future<void>> t_handed;

} // namespace

struct WatchFolderObserver::NewJobGroup
{
    WatchFolderObserver *owner = nullptr; // finishes the group
    std::vector<NewJob> jobs;
    // Made before the group's first ticket is written (see DiskCommit).
    std::shared_ptr<FileHandler::DiskCommit> commit;
    bool flushed = false; // the commit put every ticket on the disk
    std::chrono::steady_clock::time_point opened; // when the first ticket came
    size_t limit = kJobsPerFlush; // the jobs it takes before it is handed over
    std::shared_future<void> done; // valid once handed over; ready once finished
};

thread_local std::shared_ptr<WatchFolderObserver::NewJobGroup> WatchFolderObserver::t_newJobs;
#ifdef LOMVARD_TEST_HOOKS
std::atomic<void (*)(size_t)> WatchFolderObserver::s_groupCommitFault{nullptr};
#endif
thread_local std::shared_ptr<WatchFolderObserver::ElementSettings>
    WatchFolderObserver::t_scanSettings;

WatchFolderObserver::WatchFolderObserver(FlowProcessor *processor, SarocServer *server)
    : m_pProcessor(processor), m_pServer(server)
{
}

void WatchFolderObserver::update(Subject &subject, int kind, void *argument)
{
    if (kind != 2 && kind != 3 && kind != 4)
        return;
    if (!argument) {
        log_assert(QStringLiteral("Invalid pointer"), kContext);
        return;
    }
    auto *folder = dynamic_cast<BasicWatchFolder *>(&subject);
    if (!folder)
        return;
    const QString path = QFileInfo(*static_cast<const QString *>(argument)).absoluteFilePath();
    FileManager *files = FileManager::instance();
    files->releaseJobByCheckpoint(FileManager::getPrefix(QFileInfo(path).fileName()));
    if (files->isIgnoredFile(path, true)) {
        log_debug(QStringLiteral("File should be ignored by WatchFolder: ") + path, kContext);
        return;
    }
    if (kind == 3 || (kind == 4 && !folder->leaveOriginals()))
        return;
    Flow *flow = folder->flow();
    if (!flow) {
        log_assert(QStringLiteral("Invalid pointer to flow"), kContext);
        return;
    }
    const FlowObject element = flow->getFlowObject(folder->elementId());
    if (element.isNull()) {
        log_assert(QStringLiteral("Invalid pointer to folder object: ") + path, kContext);
        return;
    }
    IJT *ticket = files->getFileIJT(path, false);
    if (dynamic_cast<GAOutputFolder *>(folder) && ticket && ticket->getFlowId() != flow->getId()) {
        delete ticket;
        return;
    }
    if (!ticket)
        newJob(subject, kind, path, flow, element);
    else
        knownJob(subject, kind, path, flow, element, ticket);
}

void WatchFolderObserver::newJob(Subject &subject, int kind, const QString &path, Flow *flow,
                                 const FlowObject &element)
{
    if (!roomForNewJob(subject, path, flow))
        return;
    auto *folder = static_cast<BasicWatchFolder *>(&subject);
    DeliveryBatch *batch = DeliveryBatch::current();
    // A data root without room for the job's ticket: the item is not taken
    // in now (no job number drawn, nothing written), told once, and
    // reported again at the watcher's next scan.
    const QString noRoom = ticketRoomCause(IJT::getDir(), batch);
    if (!noRoom.isEmpty()) {
        cantTakeIn(path, flow, element.getFieldAsString(kName), noRoom);
        if (auto *watcher = dynamic_cast<WatchFolder *>(&subject))
            watcher->resetKnownFile(path);
        return;
    }
    FileManager *files = FileManager::instance();
    const QFileInfo item(path);
    // The settings the scan's earlier new jobs read, when they are this
    // element's.
    const QString elementId = element.getProperty(kId);
    std::shared_ptr<ElementSettings> settings;
    if (batch && t_scanSettings && t_scanSettings->describes(flow, elementId)) {
        settings = t_scanSettings;
    } else {
        settings = std::make_shared<ElementSettings>(element, flow, elementId);
        if (batch) {
            if (!t_scanSettings)
                batch->putOff([] { t_scanSettings.reset(); });
            t_scanSettings = settings;
        }
    }
    // A job folder is taken in under names of text all the way down: an
    // entry below it whose name is not UTF-8 gets a UTF-8 name made from
    // its own, as an item of the folder does, now that the folder is ready.
    // An original left in place is the shop's and keeps its names.
    // (The scan that reports the item has looked at it.)
    const bool jobFolder =
        !BasicWatchFolder::deliveringFile(path) && item.isDir() && !item.isSymLink();
    const LogMessage renaming =
        itemMessage(SevInfo, QString(), QString(), flow, settings->name(), QString());
    if (!folder->leaveOriginals() && jobFolder)
        FileHandler::renameToUtf8NamesBelow(path, SarocServer::logInterface(), &renaming);
    std::unique_ptr<IJT> ticket(IJT::createIJT(item.fileName(), files, flow));
    ticket->setState(IJTStateMoved);
    OccurrenceFullInfo detected(QStringLiteral("Detected"), flow,
                                SarocServer::logInterface()->getModule(), nullptr);
    detected.Element = settings->name();
    detected.ElementId = elementId;
    ticket->addOccurrence(detected);

    // The ticket is created where none is (TicketPlacement::New), which
    // tells whether the id is taken: the count store need not look first.
    QString name = files->generateFileName(item.fileName(), false, false, true);
    ticket->setFamilyID(FileManager::getPrefix(name));
    QString extension;
    if (SarocServer::mServerSettings.getAddExtension()
        && FileExtensionManager::getExtension(path, extension)) {
        log_debug(QStringLiteral("Should have extension: ") + extension, kContext);
        if ((QLatin1Char('.') + item.suffix()).toLower() != extension.toLower())
            name += extension.toLower();
    }
    // A name that can't take the prefix within NAME_MAX bytes is cut on
    // the job's way (an item that can't be renamed would stay in the folder,
    // retried at every scan); the ticket keeps the name as it came, which an
    // end folder that strips the prefix gives back.
    const QString fullName = name;
    name = FileHandler::fittedName(name);
    const bool leaveOriginals = folder->leaveOriginals();
    const QString targetFolder =
        leaveOriginals ? element.getFieldAsString(QStringLiteral("InjectedPath")) : item.absolutePath();
    const QString target = QDir(targetFolder).absoluteFilePath(name);
    if (name != fullName)
        logMessage(itemMessage(SevWarning,
                               QStringLiteral("Name is too long for the unique name prefix; "
                                              "shortened on the way from '%1'"),
                               FileManager::fileNameWithoutPrefix(fullName), flow,
                               settings->name(), target));

    if (auto *hierarchy = dynamic_cast<SubmitHierarchy *>(folder)) {
        if (hierarchy->attachesHierarchyInfo()) {
            QString location = hierarchy->getLocationPath(path);
            if (!location.startsWith(QLatin1Char('/')))
                location.prepend(QLatin1Char('/'));
            ticket->setLocationPath(location);
        }
        ticket->setOriginalPath(hierarchy->getFullItemPath(path));
        ILogInterface *log = SarocServer::logInterface();
        ticket->addEmailInfo(element.getEmailInfo(QStringLiteral("<all>"), ticket.get(), log));
        // The e-mail info of the item's own folder first, the top folder's
        // last.
        const QString top = QDir::cleanPath(hierarchy->path());
        const QString stop = QFileInfo(top).absolutePath();
        QDir level(item.absolutePath());
        while (true) {
            const QString levelPath = QDir::cleanPath(level.absolutePath());
            if (levelPath == stop || level.isRoot())
                break;
            ticket->addEmailInfo(element.getEmailInfo(level.dirName(), ticket.get(), log));
            if (!level.cdUp())
                break;
        }
    }
    NewJob job{&subject, kind, path, name, target, flow, nullptr, settings};
    if (leaveOriginals) {
        if (!saveNewTicket(job, ticket.get(), SaveDurability::Durable)) {
            notPrefixed(job);
            return;
        }
        const QString ticketPath = ticket->getFileName(true);
        ticket.reset();
        // The original as it is copied: what the list records of it.
        const QFileInfo original(path);
        const QDateTime modified = original.lastModified();
        const qint64 size =
            original.isDir() ? WatchFolderItem::calculateDirSize(path) : original.size();
        const auto list = std::dynamic_pointer_cast<LeaveOriginalsList>(folder->leaveOriginalsList());
        // The job is copied under a hidden name first, the original is
        // recorded as taken (on the disk), and only then the job takes its
        // name (LeaveOriginalsList::takeStaged): a run that ends before the
        // record leaves no job (the original is offered again), one that
        // ends after it has the job named at the next start. No crash
        // hands an original out twice.
        const QString staged = list ? LeaveOriginalsList::stagedPathFor(job.target) : job.target;
        // A job folder whose names below are not all UTF-8 is copied from a
        // tree of links to its files under mended names: the original keeps
        // its own.
        const QString textTree = jobFolder ? WatchFolderMirror::textTreeFor(path, renaming) : QString();
        const bool copied = FileHandler::copyFromReadonlyAddPrefix(
            textTree.isEmpty() ? path : textTree, staged, SarocServer::logInterface());
        if (!textTree.isEmpty())
            WatchFolderMirror::removeTextTree(textTree);
        if (!copied) {
            logMessage(prefixFailed(path, flow, settings->name(), job.target));
            return;
        }
        if (list) {
            switch (list->takeStaged(path, modified, size, staged, job.target)) {
            case LeaveOriginalsList::Taking::Taken:
                break;
            case LeaveOriginalsList::Taking::NotRecorded:
                // Not taken, and not offered again until it changes (the
                // list has said why): no job, no ticket, the number back.
                if (!ticketPath.isEmpty())
                    FileHandler::remove(ticketPath, false);
                notPrefixed(job, false);
                return;
            case LeaveOriginalsList::Taking::NotNamed:
                return; // the next start names it
            }
        }
        logMessage(prefixAdded(QStringLiteral("Added unique name prefix, new name is '%1'"),
                               job.name, flow, settings->name(), job.target));
        takenIn(path);
        return;
    }

    // The ticket must be on the disk before the item takes its prefix: a
    // prefixed item whose ticket a crash lost would be taken for a new one
    // and prefixed once more. The new jobs of one scan share one flush.
    if (!batch) {
        if (!saveNewTicket(job, ticket.get(), SaveDurability::Durable)) {
            notPrefixed(job);
            return;
        }
        job.ticket = ticket.release();
        prefixNewJob(job);
        return;
    }
    // Another observer's group (another server's, in tests) is not joined.
    if (t_newJobs && t_newJobs->owner != this)
        handOver(std::exchange(t_newJobs, nullptr));
    if (!t_newJobs) {
        auto group = std::make_shared<NewJobGroup>();
        group->owner = this;
        group->commit = std::make_shared<FileHandler::DiskCommit>(IJT::getDir());
        group->opened = std::chrono::steady_clock::now();
        group->limit = jobsPerFlush(BasicWatchFolder::newItemsStillToCome(), !t_scanHasGroup);
        t_scanHasGroup = true;
        t_newJobs = group;
        // At the batch's end: the group is handed over unless it was, and
        // the scan waits until it is finished.
        batch->putOff([group] {
            t_scanHasGroup = false;
            if (!group->done.valid()) {
                if (t_newJobs == group)
                    t_newJobs.reset();
                handOver(group);
            }
            group->done.wait();
        });
    }
    // The ticket is written by the lane that commits the group (see
    // commitGroup): the scan thread, which every new item of the folder
    // passes, only makes it.
    job.ticket = ticket.release();
    t_newJobs->jobs.push_back(std::move(job));
    // A large scan is taken in parts, so that its first jobs start while
    // the scan goes on: a group that is full, or whose first job has waited
    // long enough, is finished on the lane while the next one fills.
    if (t_newJobs->jobs.size() >= t_newJobs->limit
        || std::chrono::steady_clock::now() - t_newJobs->opened
            >= std::chrono::milliseconds(s_longestFlushWaitMs.load(std::memory_order_relaxed)))
        handOver(std::exchange(t_newJobs, nullptr));
}

size_t WatchFolderObserver::jobsPerFlush(size_t toCome, bool firstOfScan)
{
    // Half of what is to come, so that the groups get smaller towards the
    // scan's end rather than leaving a large last one.
    if (firstOfScan)
        return kJobsPerFlush;
    return std::clamp(toCome / 2, kJobsPerFlush, kMostJobsPerFlush);
}

bool WatchFolderObserver::saveNewTicket(NewJob &job, IJT *ticket, SaveDurability durability)
{
    FileManager *files = FileManager::instance();
    if (files->setFileIJT(job.target, ticket, durability, FileManager::TicketPlacement::New))
        return true;
    if (!FileManager::ticketExists(job.target))
        return false;
    // The id is a live job's (the counter wrapped, or an older counters
    // file came back): the next free one, looked for by the count store.
    log_error(QStringLiteral("Job id is still in use by a ticket; skipped: ")
                  + FileManager::getPrefix(job.name),
              kContext);
    const QString name = files->generateFileName(job.name, true, false);
    if (name.isEmpty())
        return false;
    job.name = name;
    job.target = QFileInfo(job.target).absolutePath() + QLatin1Char('/') + name;
    ticket->setFamilyID(FileManager::getPrefix(name));
    return files->setFileIJT(job.target, ticket, durability, FileManager::TicketPlacement::New);
}

bool WatchFolderObserver::roomForNewJob(Subject &subject, const QString &path, const Flow *flow)
{
    // The queue is asked for every few new jobs of a flow, not for each:
    // its lock is the dispatcher's, and the bound is a soft one anyway (the
    // jobs of the groups not yet finished are not counted in it).
    struct Asked
    {
        const Flow *flow = nullptr;
        int since = 0; // new jobs let in since the queue was last asked
    };
    static thread_local Asked t_asked;
    if (t_asked.flow == flow && t_asked.since < kNewJobsPerIntakeLook) {
        ++t_asked.since;
        return true;
    }
    t_asked = Asked();
    const QString flowId = flow->getId();
    IJTQueue *queue = m_pServer->jobQueue();
    const int waiting = queue->waitingIJTs(flowId);
    if (waiting < SarocServer::kIntakeAhead
        && (waiting < kFlowIntakeShare || queue->allWaitingIJTs() < kAllIntakeAhead)) {
        t_asked.flow = flow;
        return true;
    }
    // The jobs made so far join the queue before the wait.
    if (t_newJobs && !t_newJobs->jobs.empty())
        handOver(std::exchange(t_newJobs, nullptr));
    waitForHandedGroups();
    const auto running = [this, &flowId] {
        const SarocServer::FlowState state = m_pServer->getFlowState(flowId, true);
        return state == SarocServer::FlowStarting || state == SarocServer::FlowRunning;
    };
    if (m_pServer->waitForIntakeRoom(flowId)
        && queue->waitForRoomOfAll(flowId, kFlowIntakeShare, kAllIntakeAhead, kAllIntakeResume, running))
        return true;
    if (auto *watcher = dynamic_cast<WatchFolder *>(&subject))
        watcher->resetKnownFile(path);
    return false;
}

void WatchFolderObserver::handOver(const std::shared_ptr<NewJobGroup> &group)
{
    try {
        // The group's own future keeps the work: the work holds no share of
        // the group (the scan's batch does, until the group is finished).
        NewJobGroup *const handed = group.get();
        WatchFolderObserver *const owner = group->owner;
        group->done = GroupLanes::instance().start([handed] { commitGroup(*handed); },
                                                   [owner, handed] { owner->finishGroup(*handed); });
        while (!t_handed.empty()
               && (t_handed.size() >= kGroupsAhead
                   || t_handed.front().wait_for(std::chrono::seconds(0))
                       == std::future_status::ready)) {
            t_handed.front().wait();
            t_handed.pop_front();
        }
        t_handed.push_back(group->done);
        return;
    } catch (const std::system_error &) {
    }
    // No thread to be had: finished here and now, after what was handed
    // over before.
    waitForHandedGroups();
    commitGroup(*group);
    group->owner->finishGroup(*group);
    std::promise<void> finished;
    finished.set_value();
    group->done = finished.get_future().share();
}

void WatchFolderObserver::setNewJobLaneIdleTime(int ms)
{
    GroupLanes::s_idleMs.store(std::max(ms, 1));
}

void WatchFolderObserver::endNewJobLanes()
{
    GroupLanes::instance().endThreads();
}

void WatchFolderObserver::waitForHandedGroups()
{
    // The lane finishes in order: the last is finished after all others.
    if (!t_handed.empty())
        t_handed.back().wait();
    t_handed.clear();
}

void WatchFolderObserver::notPrefixed(const NewJob &job, bool tell)
{
    // Without its ticket on disk the prefixed item would be taken for a
    // new one once more and prefixed again and again: the item keeps its
    // name and the watcher reports it again at its next scan. The number
    // it drew goes back (when no other job drew one since, and no ticket
    // of it is on the disk).
    if (!FileManager::ticketExists(job.target))
        FileManager::instance()->giveBackFileName(job.name);
    if (tell)
        cantTakeIn(job.path, job.flow, job.settings->name(),
                   FileHandler::roomCause(IJT::getDir(), kTicketRoom));
    if (auto *watcher = dynamic_cast<WatchFolder *>(job.subject))
        watcher->resetKnownFile(job.path);
}

void WatchFolderObserver::cantTakeIn(const QString &path, const Flow *flow, const QString &elementName,
                                     const QString &cause)
{
    const auto now = std::chrono::steady_clock::now();
    bool told = false;
    int waiting = 0;
    bool remind = false;
    {
        QMutexLocker locker(&m_untakenMutex);
        if (m_untaken.size() >= kUntakenKept)
            m_untaken.clear();
        const auto it = m_untaken.constFind(path);
        told = it != m_untaken.constEnd() && *it == cause;
        if (!told) {
            if (m_untaken.isEmpty())
                m_reminded = now;
            m_untaken.insert(path, cause);
            m_anyUntaken.store(true);
        } else if (now - m_reminded >= kUntakenReminder) {
            m_reminded = now;
            remind = true;
            waiting = int(m_untaken.size());
        }
    }
    // Outside the lock: the log and the file system.
    if (!told) {
        LogMessage message = itemMessage(
            SevError,
            cause.isEmpty() ? QStringLiteral("Job '%4' in folder '%3' can't be taken in: its ticket can't be written")
                            : QStringLiteral("Job '%4' in folder '%3' can't be taken in: its ticket can't be "
                                             "written: %1"),
            cause, flow, elementName, path);
        message.file = message.outfile;
        message.folder = message.outfolder;
        logMessage(message);
        return;
    }
    if (!remind)
        return;
    LogMessage message = itemMessage(SevError,
                                     QStringLiteral("%11 jobs still can't be taken in: their tickets can't "
                                                    "be written: %12"),
                                     QString::number(waiting) + QLatin1Char(',') + cause, flow, elementName,
                                     QString());
    logMessage(message);
}

void WatchFolderObserver::takenIn(const QString &path)
{
    if (!m_anyUntaken.load())
        return;
    QMutexLocker locker(&m_untakenMutex);
    m_untaken.remove(path);
    m_anyUntaken.store(!m_untaken.isEmpty());
}

#ifdef LOMVARD_TEST_HOOKS
void WatchFolderObserver::setGroupCommitFault(void (*fault)(size_t job))
{
    s_groupCommitFault.store(fault);
}

void WatchFolderObserver::setLongestFlushWait(int ms)
{
    s_longestFlushWaitMs.store(std::max(ms, 0));
}
#endif

void WatchFolderObserver::commitGroup(NewJobGroup &group)
{
    // The tickets are written here, not yet on the disk; the commit puts
    // them there together. A job whose ticket could not be saved keeps its
    // name (and is dropped from the group).
    QStringList tickets;
    try {
        tickets.reserve(qsizetype(group.jobs.size()));
        std::vector<size_t> unsaved;
        for (size_t i = 0; i < group.jobs.size(); ++i) {
            NewJob &job = group.jobs[i];
#ifdef LOMVARD_TEST_HOOKS
            if (auto *fault = s_groupCommitFault.load())
                fault(i);
#endif
            if (!saveNewTicket(job, job.ticket, SaveDurability::Deferred)) {
                unsaved.push_back(i);
                continue;
            }
            job.ticketWritten = true;
            tickets << job.ticket->getFileName(true);
        }
        // The last drawn number first: each goes back while it is the
        // counter's last.
        for (auto it = unsaved.crbegin(); it != unsaved.crend(); ++it) {
            NewJob &job = group.jobs[*it];
            group.owner->notPrefixed(job);
            delete job.ticket;
            job.ticket = nullptr;
        }
        QString failed;
        group.flushed = group.commit->commit(tickets, &failed);
        if (!group.flushed) {
            log_debug(QStringLiteral("Flushing new tickets failed at ") + failed
                          + QStringLiteral("; saving them one by one"),
                      kContext);
            return; // each saved again as it is (see finishGroup), then arrives
        }
    } catch (...) {
        // Out of memory, say. Nothing more is tried inside the handler.
        dropGroup(group);
        return;
    }
    // The arrival's changes of the jobs of a folder that is no application's
    // output, made here (side by side with the other groups) rather than on
    // the lane that prefixes them: the same changes, in memory only, as the
    // arrival makes them there (the ticket on the disk, which a crash
    // leaves, has the job as just taken in, and it arrives again). Only
    // where none is evaluated against the job: the item does not have its
    // prefixed name yet, which the job's variables read it under.
    for (NewJob &job : group.jobs) {
        const bool folderArrival = job.settings->type() == XMLValues::FOLDER;
        if (!job.ticket || !dynamic_cast<WatchFolder *>(job.subject)
            || dynamic_cast<GAOutputFolder *>(job.subject)
            || (folderArrival && !job.settings->settingsNeedNoJob()))
            continue;
        try {
            arrivalChanges(*job.ticket, job.settings->element(), job.target, *job.settings,
                           folderArrival, true, false);
            job.prepared = true;
        } catch (...) {
            // Out of memory, say, with the changes half made: the item
            // keeps its name and is taken at the next scan, as one whose
            // ticket could not be written.
            group.owner->dropNewJob(job);
        }
    }
}

void WatchFolderObserver::dropGroup(NewJobGroup &group)
{
    // The group's items keep their names, and the watcher reports them
    // again at its next scan: the tickets written for them go (each was
    // created new here, so it is no other job's), and so do the jobs.
    log_error(QStringLiteral("Writing new tickets failed; their items are taken at the next scan"),
              kContext);
    // The last drawn number first (see commitGroup).
    for (auto it = group.jobs.rbegin(); it != group.jobs.rend(); ++it) {
        if (it->ticket)
            group.owner->dropNewJob(*it);
    }
}

void WatchFolderObserver::dropNewJob(NewJob &job)
{
    if (job.ticketWritten) {
        const QString ticketFile = job.ticket->getFileName(true);
        if (!ticketFile.isEmpty())
            QFile::remove(ticketFile);
    }
    notPrefixed(job);
    delete job.ticket;
    job.ticket = nullptr;
}

void WatchFolderObserver::finishGroup(NewJobGroup &group)
{
    // The group's jobs join the queue together: one hand-over (and at most
    // one wake of the dispatcher) for all of them.
    QList<IJT *> ready;
    ready.reserve(qsizetype(group.jobs.size()));
    for (NewJob &job : group.jobs) {
        if (!job.ticket)
            continue; // its ticket was not saved (see commitGroup)
        std::unique_ptr<IJT> ticket(job.ticket);
        job.ticket = nullptr;
        if (!group.flushed && !ticket->save()) {
            notPrefixed(job);
            continue;
        }
        job.ticket = ticket.release();
        prefixNewJob(job, &ready);
    }
    if (!ready.isEmpty())
        m_pServer->addIJTs(ready);
    // The batch keeps the finished group to its end: its jobs' texts go now.
    std::vector<NewJob>().swap(group.jobs);
    group.commit.reset();
}

void WatchFolderObserver::prefixNewJob(NewJob &job, QList<IJT *> *ready)
{
    std::unique_ptr<IJT> ticket(job.ticket);
    job.ticket = nullptr;
    // The look the rename takes at the item describes it to the watcher.
    FileHandler::ItemLook renamed;
    if (!FileHandler::renameAddPrefix(job.path, job.name, SarocServer::logInterface(), &renamed)) {
        logMessage(prefixFailed(job.path, job.flow, job.settings->name(), job.target));
        return;
    }
    logMessage(prefixAdded(QStringLiteral("Added unique name prefix, new name is '%1'"),
                           job.name, job.flow, job.settings->name(), job.target));
    takenIn(job.path);
    // The same look tells the job's arrival whether it is a folder.
    if (renamed.found && !S_ISLNK(renamed.st.st_mode))
        ticket->setItemSeen(job.target, S_ISDIR(renamed.st.st_mode));
    // And, for the job's first move, what the item is and whether a
    // companion came along.
    if (renamed.found)
        ticket->setPlaced(job.target, renamed.st, renamed.withoutCompanion);
    auto *watcher = dynamic_cast<WatchFolder *>(job.subject);
    if (watcher && watcher->setKnownFile(job.target, renamed))
        knownJob(*job.subject, job.kind, job.target, job.flow, job.settings->element(),
                 ticket.release(), true, job.settings.get(), ready, job.prepared);
}

bool WatchFolderObserver::outputFolderFile(Subject &subject, int kind, const QString &path,
                                           Flow *flow, const FlowObject &element, IJT *ticket)
{
    auto *output = static_cast<GAOutputFolder *>(&subject);
    if (path == ticket->getActiveFileName())
        return false;
    // The application produced a new file for the job.
    std::unique_ptr<IJT> owned(ticket);
    if (!FileHandler::checkAccess(path)) {
        output->resetKnownFile(path);
        log_debug(QStringLiteral("File is busy with external application: ") + path, kContext);
        return true;
    }
    FileManager *files = FileManager::instance();
    const QString name = files->generateFileName(QFileInfo(path).fileName(), true, false);
    const QString target = QDir(QFileInfo(path).absolutePath()).absoluteFilePath(name);
    if (!FileHandler::rename(path, target, true, SarocServer::logInterface())) {
        log_assert(QStringLiteral("Failed to rename added file: ") + path, kContext);
        return true;
    }
    logMessage(prefixAdded(
        QStringLiteral("Added unique name prefix to file in generic application output folder, new name is '%1'"),
        name, flow, element.getFieldAsString(kName), target));
    files->setFileIJT(target, owned.get());
    owned.reset();
    output->notifyInputFolder(path);
    if (output->setKnownFile(target)) {
        QString renamed = target;
        update(subject, kind, &renamed);
    }
    return true;
}

void WatchFolderObserver::arrivalChanges(IJT &ticket, const FlowObject &element, const QString &path,
                                         const ElementSettings &settings, bool folderArrival,
                                         bool addArrival, bool saveEach)
{
    ILogInterface *log = SarocServer::logInterface();
    if (folderArrival) {
        const QString jobState = element.getFieldAsString(QStringLiteral("JobState"), &ticket, log);
        if (!jobState.isEmpty() && jobState != ticket.getJobState()) {
            if (!ticket.getJobState().isEmpty())
                LogManager::addJobStateItem(ticket.getJobState(), ticket.getJobStateTime());
            ticket.setJobState(jobState);
            if (saveEach)
                ticket.save();
        }
        const QString priority = element.getFieldAsString(QStringLiteral("SetJobPriority"), &ticket, log);
        if (!priority.isEmpty() && priority != QLatin1String("None")) {
            ticket.setPriority(priority.toInt());
            if (saveEach)
                ticket.save();
        }
        if (settings.miniStat()) {
            ticket.setTimeStamp(statisticsTime(), settings.name());
            if (saveEach)
                ticket.save();
        }
        if (settings.attachHierarchyInfo()) {
            QString name = settings.name();
            if (name.isEmpty()) {
                log_debug(QStringLiteral("Folder object name is empty. Using folder name for location path"),
                          kContext);
                name = QFileInfo(QFileInfo(path).absolutePath()).fileName();
            }
            QString location = ticket.getLocationPath();
            if (settings.includeFolderName()) {
                if (!location.startsWith(QLatin1Char('/')))
                    location.prepend(QLatin1Char('/'));
                location = QLatin1Char('/') + name + location;
            } else {
                if (location.isEmpty() || !location.endsWith(QLatin1Char('/')))
                    location += QLatin1Char('/');
                location += name;
            }
            ticket.setLocationPath(location);
        }
        ticket.addEmailInfo(element.getEmailInfo(&ticket, log));
    }
    if (addArrival) {
        const QString id = element.getProperty(kId);
        IJTAction action = ticket.addAction(id, id, path, QStringLiteral("Arrival"), QStringLiteral("Normal"));
        if (settings.type() == XMLValues::PROBLEMFILESFOLDER)
            action.setProperty(QStringLiteral("Info"), XMLValues::PROBLEMFILESFOLDER);
        ticket.setActiveActionId(action.getProperty(kId));
    }
}

void WatchFolderObserver::knownJob(Subject &subject, int kind, const QString &path, Flow *flow,
                                   const FlowObject &element, IJT *ticketPointer, bool fresh,
                                   const ElementSettings *known, QList<IJT *> *ready, bool prepared)
{
    // The input of a hand-over that a kill cut short after its commit:
    // the hand-over is finished, and the element does not run again.
    if (JobHandOver::finishFound(*ticketPointer, path)) {
        delete ticketPointer;
        return;
    }
    // The input of a run whose application saves the result itself, cut
    // short by a kill: it may have saved one, so the job is parked, not run
    // again. It waits for its element as before the run, bound for the
    // problem jobs: the element's thread only moves it there (and an
    // element gone from the flow meanwhile sends it on as any job).
    const SelfSavingRunLeft runLeft =
        fresh ? SelfSavingRunLeft::Nothing : selfSavingRunLeft(*ticketPointer, path);
    if (runLeft == SelfSavingRunLeft::CutShort && bindCutShortSelfSavingRun(ticketPointer, path)) {
        logMessage(itemMessage(SevWarning,
                               QStringLiteral("The server stopped while an application that saves its own "
                                              "results worked on job '%1'; the job goes to the problem jobs "
                                              "instead of running again"),
                               QFileInfo(path).fileName(), flow, element.getFieldAsString(kName), path));
        FileManager::takeJobAt(*ticketPointer, path);
        ticketPointer->setState(IJTStateCopied);
        ticketPointer->save();
    }
    // What such a run left once its result went on with the job's ticket:
    // the input, which the run would have removed next.
    if (runLeft == SelfSavingRunLeft::Finished) {
        delete ticketPointer;
        const bool removed = FileHandler::remove(path, false);
        logMessage(itemMessage(removed ? SevInfo : SevWarning,
                               removed ? QStringLiteral("Removed the input of job '%1', whose result went on "
                                                        "before the server stopped")
                                       : QStringLiteral("Can't remove file '%1'"),
                               QFileInfo(path).fileName(), flow, element.getFieldAsString(kName), path));
        return;
    }
    // Gone since the listing found it: a hand-over finished from another
    // job of the same listing (a metadata file's, whose asset this was)
    // took it away. Its ticket names where its job is now, and stays so:
    // taken at this path, it would name an item that is no more, and the
    // start's clean-up would delete the ticket of a job that went on. A
    // fresh job is at the name its prefix's rename gave it a moment ago,
    // which no hand-over of the listing knows.
    const QFileInfo found(path);
    if (!fresh && !found.exists() && !found.isSymLink()) {
        log_debug(QStringLiteral("Job is gone since its folder was listed: ") + path, kContext);
        delete ticketPointer;
        return;
    }
    auto *folder = static_cast<BasicWatchFolder *>(&subject);
    std::optional<ElementSettings> own;
    const ElementSettings &settings =
        known ? *known : own.emplace(element, flow, element.getProperty(kId));
    if (dynamic_cast<GAOutputFolder *>(folder)) {
        if (outputFolderFile(subject, kind, path, flow, element, ticketPointer))
            return;
    } else if (jobHasLeftTheFlow(*ticketPointer, path)
               || (Tamsel::Encode::normalizeFilepathForLocal(path)
                       != Tamsel::Encode::normalizeFilepathForLocal(ticketPointer->getActiveFileName())
                   && FileManager::fileIsAccessible(ticketPointer))) {
        // A copy of another job's file, or a name like the prefix of a job
        // that is gone: a job of its own.
        delete ticketPointer;
        newJob(subject, kind, path, flow, element);
        return;
    }
    std::unique_ptr<IJT> ticket(ticketPointer);
    if (ticket->getFlowId() != flow->getId() || ticket->getFlowName() != flow->getFlowName()) {
        log_debug(QStringLiteral("IJT is coming from another flow. Old flow Id: ") + ticket->getFlowId()
                      + QStringLiteral(" New flow Id: ") + flow->getId(),
                  kContext);
        ticket->setFlowInfo(flow->getId(), flow->getFlowName());
        ticket->save();
    }
    if (ticket->getActiveFileName() != path) {
        log_debug(QStringLiteral("Inconsistent file names: ") + ticket->getActiveFileName()
                      + QStringLiteral(" : ") + path,
                  kContext);
        FileManager::takeJobAt(*ticket, path);
        ticket->save();
    }
    switch (ticket->getState()) {
    case IJTStateProcessing:
        log_debug(QStringLiteral("Inconsistent IJT state: ") + ticket->getActiveFileName(), kContext);
        ticket->setState(IJTStateCopied);
        ticket->save();
        break;
    case IJTStateFailed:
        log_debug(QStringLiteral("Handling failed job: ") + ticket->getActiveFileName(), kContext);
        ticket->setState(IJTStateCopied);
        ticket->save();
        break;
    default:
        break;
    }
    const QString elementType = settings.type();
    const bool isFolderElement = elementType == XMLValues::FOLDER;
    // The job waited for an element or connection that has left the flow
    // (deleted, or replaced by a new one of its name): it arrives here
    // again and goes on along the flow as it now is.
    bool rerouted = false;
    if (ticket->getState() == IJTStateCopied) {
        // The job waits for its active action (after a restart, say).
        const IJTAction action = ticket->getActiveAction();
        const QString connectionId = ticket->getCopiedForConnection();
        const QString objectId = action.getProperty(QStringLiteral("ObjectId"));
        const FlowObject connection = flow->getFlowObject(connectionId);
        const FlowObject target = flow->getFlowObject(objectId);
        // A job whose arrival was cut short (a crash during its "Arrival"
        // action) waits for no connection: it arrives again.
        const bool viaConnection = !connectionId.isEmpty();
        if ((viaConnection && connection.isNull()) || target.isNull()) {
            log_debug((target.isNull() ? QStringLiteral("Object has been removed: ") + objectId
                                       : QStringLiteral("Connection has been removed: ") + connectionId),
                      kContext);
            logMessage(itemMessage(SevWarning,
                                   QStringLiteral("The job waited for an element or connection that is no "
                                                  "longer in the flow; it goes on along the flow as it now "
                                                  "is: '%1'"),
                                   QFileInfo(path).fileName(), flow, settings.name(), path));
            ticket->setState(IJTStateMoved);
            ticket->setCopiedForConnection(QString());
            rerouted = true;
        }
    }
    if (ticket->getState() == IJTStateCopied) {
        const IJTAction action = ticket->getActiveAction();
        const bool held = action.getProperty(QStringLiteral("Hold")) == kYes;
        const QString connectionId = ticket->getCopiedForConnection();
        const bool viaConnection = !connectionId.isEmpty();
        const FlowObject connection = flow->getFlowObject(connectionId);
        const FlowObject target = flow->getFlowObject(action.getProperty(QStringLiteral("ObjectId")));
        if (isFolderElement) {
            if (settings.miniStat())
                ticket->setTimeStamp(statisticsTime(), settings.name());
            else
                ticket->setTimeStamp(QString(), QString());
            ticket->save();
        }
        if (held) {
            if ((!viaConnection || connection.acceptFile()) && target.acceptFile()) {
                IJTAction active = ticket->getActiveAction();
                active.setProperty(QStringLiteral("Hold"), QStringLiteral("No"));
                ticket->save();
                m_pServer->addIJT(ticket.release());
            } else {
                m_pServer->addHeldIJT(ticket.release());
            }
        } else {
            m_pServer->addIJT(ticket.release());
        }
        return;
    }
    if (ticket->getState() != IJTStateMoved) {
        log_assert(QStringLiteral("Inconsistent IJT state: ") + ticket->getActiveFileName(), kContext);
        return;
    }
    // The job has just arrived in this element (a job sent on anew has had
    // its arrival here already); a new job of a group had the changes made
    // on the lane that committed it (see commitGroup).
    if (!prepared)
        arrivalChanges(*ticket, element, path, settings, isFolderElement && !rerouted,
                       !folder->leaveOriginals(), true);
    // A crash may lose this save: the last durable one has the job in this
    // folder as moved, which brings it here again after a restart. A new
    // job's ticket was written a moment ago: the job thread's first save
    // carries what changed since.
    if (!fresh)
        ticket->save(SaveDurability::Deferred);
    if (fresh && ready) {
        // A new job whose road from here is plain makes its arrival at once,
        // on this thread: it joins the queue for its next step.
        if (!folder->leaveOriginals() && arriveAtOnce(flow, ticket.get()) == ActionArrival::AtOnce::Ended)
            return; // the step ended the job where it is (it said why)
        ready->append(ticket.release());
    } else {
        m_pServer->addIJT(ticket.release());
    }
}

ActionArrival::AtOnce WatchFolderObserver::arriveAtOnce(const Flow *flow, IJT *ticket)
{
    auto *arrival = m_pServer ? dynamic_cast<ActionArrival *>(m_pServer->getTool(QStringLiteral("Arrival")))
                              : nullptr;
    return arrival ? arrival->arriveAtOnce(flow, ticket) : ActionArrival::AtOnce::Declined;
}

// --- FTP ----------------------------------------------------------------------------------

FtpWatchFolderObserver::FtpWatchFolderObserver(FlowProcessor *processor, SarocServer *server)
    : m_pProcessor(processor), m_pServer(server)
{
}

void FtpWatchFolderObserver::update(Subject &subject, int kind, void *argument)
{
    auto *folder = dynamic_cast<FtpWatchFolder *>(&subject);
    if (!folder || !argument)
        return;
    if (kind != 2 && !(kind == 4 && folder->leaveOriginals()))
        return;
    Flow *flow = folder->flow();
    if (!flow)
        return;
    const QString remote = *static_cast<const QString *>(argument);
    const FlowObject element = flow->getFlowObject(folder->elementId());
    if (element.isNull())
        return;
    const auto trimSlashes = [](QString text) {
        while (text.startsWith(QLatin1Char('/')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    const QString base = trimSlashes(element.getFieldAsString(QStringLiteral("FTPDirectory")));
    const QString relative = trimSlashes(remote).mid(base.size());
    if (!element.canTransmitFile(QFileInfo(remote), relative, folder->isDir(remote), nullptr))
        return;
    FileManager *files = FileManager::instance();
    std::unique_ptr<IJT> ticket(IJT::createIJT(QFileInfo(remote).fileName(), files, flow));
    const QString name = files->generateFileName(QFileInfo(remote).fileName(), false, false);
    ticket->setFamilyID(FileManager::getPrefix(name));
    const QString id = element.getProperty(kId);
    IJTAction action = ticket->addAction(QStringLiteral("0"), id, remote,
                                         element.getFieldAsString(kType), QStringLiteral("Normal"));
    const QString download =
        QDir(SarocServer::mServerSettings.getTempFolder()).absoluteFilePath(name);
    action.setProperty(QStringLiteral("DownloadFile"), download);
    ticket->setState(IJTStateCopied);
    ticket->setCopiedForConnection(id);
    ticket->setActiveActionId(action.getProperty(kId));
    files->setFileIJT(download, ticket.get());
    m_pServer->addIJT(ticket.release());
}
