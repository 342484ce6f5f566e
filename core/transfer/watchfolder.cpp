#include "core/transfer/watchfolder.h"
#include "core/files/lefttemporaries.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/leaveoriginals.h"
#include "core/transfer/linktree_p.h"
#include "core/transfer/watchfolder_p.h"
#include "core/transfer/watchhooks.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace DVCore {

using namespace FolderTrees;

namespace {

// The shortest pause before a scan that comes back for an item that
// changed in this scan: two looks at a file need some time between them to
// tell a finished file from one whose writer is between two writes. An
// item whose size has held since an earlier scan is looked at when its
// stability period ends, which is that far from the look that recorded it.
constexpr qint64 kFollowUpFloorMs = 1000;
// Added to a follow-up wait so that the scan comes after the moment the
// item can be ready, not a timer tick before it.
constexpr qint64 kFollowUpMarginMs = 20;

QDateTime utcTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A big folder's entries are looked at by a few threads side by side: the
// kernel's work on them (the look-up of each name, its attributes, the open
// of a read test) is most of a scan and looks at different names run in
// parallel; on a network share each look is a round trip. Below this many
// entries a thread more does not pay for its start.
constexpr size_t kEntriesPerLookThread = 256;
constexpr unsigned kMaxLookThreads = 4;
// The entries a thread takes at a time.
constexpr size_t kLookChunk = 64;

// What the threads of one lookInParallel() share. The helpers hold it too,
// so that one that starts late (on a busy machine a new thread may wait
// for a processor longer than the whole look takes) finds nothing left and
// ends without touching the caller's data.
struct LookShare
{
    size_t count = 0;
    const std::function<void(size_t)> *look = nullptr; // the caller's; valid while it waits
    std::atomic<size_t> next{0};
    std::atomic<unsigned> busy{0}; // helpers between their claim and its end
    std::mutex mutex;              // with `done`: the caller's wait for the busy helpers
    std::condition_variable done;

    // Takes chunks until none is left. A helper counts itself busy before
    // each claim: once the caller has seen every chunk claimed and no
    // helper busy, no helper calls `look` any more.
    void work(bool helper)
    {
        for (;;) {
            if (helper)
                busy.fetch_add(1);
            const size_t begin = next.fetch_add(kLookChunk);
            if (begin < count) {
                const size_t end = std::min(count, begin + kLookChunk);
                for (size_t i = begin; i < end; ++i)
                    (*look)(i);
            }
            if (helper && busy.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> locker(mutex);
                done.notify_all();
            }
            if (begin >= count)
                return;
        }
    }
};

// Calls look(i) once for every i below `count`, on this thread and, for a
// big folder, on a few helper threads; returns once every call is done.
// Helpers that have not started by then are not waited for: they find no
// work and end. `look` must be safe to run for different indexes at once
// and must not throw. Without a thread to be had the work is done here.
template <typename Look>
void lookInParallel(size_t count, const Look &look)
{
    // A small folder, the rule, asks nothing of the system here.
    const size_t wanted = (count + kEntriesPerLookThread - 1) / kEntriesPerLookThread;
    const size_t threads = wanted <= 1
        ? wanted
        : std::min<size_t>({wanted, size_t(kMaxLookThreads),
                            size_t(std::max(1U, std::thread::hardware_concurrency()))});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            look(i);
        return;
    }
    const std::function<void(size_t)> call = [&look](size_t i) { look(i); };
    auto share = std::make_shared<LookShare>();
    share->count = count;
    share->look = &call;
    for (size_t k = 1; k < threads; ++k) {
        try {
            std::thread([share] {
                pthread_setname_np(pthread_self(), "FolderLook");
                share->work(true);
            }).detach();
        } catch (const std::system_error &) {
            break; // the threads started and this one share the rest
        }
    }
    share->work(false);
    std::unique_lock<std::mutex> locker(share->mutex);
    share->done.wait(locker, [&] { return share->busy.load() == 0; });
}

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

bool readableAt(int folderFd, const char *name);

// The hidden folder of a job folder's tree of mended names
// (WatchFolderMirror::textTreeFor) is this prefix and the six letters or
// digits mkdtemp() gives it.
constexpr char kTextTreePrefix[] = ".~#~text";

// True when the name is one such a folder gets.
bool isTextTreeName(const char *name)
{
    constexpr size_t prefix = sizeof kTextTreePrefix - 1;
    if (std::strncmp(name, kTextTreePrefix, prefix) != 0)
        return false;
    size_t n = 0;
    for (const char *c = name + prefix; *c; ++c, ++n) {
        const char k = *c;
        if (!((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')))
            return false;
    }
    return n == 6;
}


// The text trees being made or copied from in this process, by their
// hidden folders: a watcher that starts meanwhile leaves them alone.
struct LiveTextTrees
{
    QMutex mutex; // guards places; a leaf
    QSet<QByteArray> places;
};

LiveTextTrees &liveTextTrees()
{
    static LiveTextTrees live;
    return live;
}

// True when every file below the folder (its path's bytes) can be opened for
// reading now; false when a folder below it can't be listed.
bool readableBelow(const QByteArray &folder)
{
    return walkBytes(folder, true, [](const QByteArray &entry, const struct stat &st) {
        return !S_ISREG(st.st_mode) || readableAt(AT_FDCWD, entry.constData());
    });
}

// True when the file's data can be opened for reading now (`name` relative
// to the open folder `folderFd`, or AT_FDCWD). Non-blocking, so that a named
// pipe can't hold the scan; a lease another program holds for writing
// refuses it, as a deny mode does elsewhere.
bool readableAt(int folderFd, const char *name)
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The watched folder a scan's read tests run in, for the scan thread only:
// isReadable() opens the names in it.
struct ReadTests
{
    const void *mirror = nullptr;
    int folderFd = -1;
    const QString *prefix = nullptr; // the folder's clean path and "/"
    // The item whose file the listing has opened already, and the outcome
    // (1 opened, 0 refused): its read test needs no second open.
    const FolderItem *opened = nullptr;
    signed char openedResult = -1;
};
thread_local ReadTests t_readTests;

class ReadTestFolder
{
public:
    ReadTestFolder(const void *mirror, const QString &prefix)
    {
        t_readTests.folderFd = openFolder(prefix);
        t_readTests.mirror = mirror;
        t_readTests.prefix = &prefix;
    }
    ~ReadTestFolder()
    {
        if (t_readTests.folderFd >= 0)
            ::close(t_readTests.folderFd);
        t_readTests = ReadTests();
    }
    ReadTestFolder(const ReadTestFolder &) = delete;
    ReadTestFolder &operator=(const ReadTestFolder &) = delete;
};

// True when the listed name's bytes are plain ASCII and spell `text`: then
// they decode to it, whatever the locale, and the listing need not decode
// them.
bool sameAsciiName(const char *name, const QString &text)
{
    const QChar *chars = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte == 0 || byte >= 0x80 || chars[i].unicode() != byte)
            return false;
    }
    return name[size] == 0;
}

// The name as QFile::decodeName() reads it, without its copy of the bytes;
// a plain ASCII name (the rule) without the decoder.
QString decodeListedName(const char *name)
{
    const size_t size = std::strlen(name);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return QString::fromLocal8Bit(QByteArrayView(name, qsizetype(size)));
    }
    return QString::fromLatin1(name, qsizetype(size));
}

// True when the listed name's bytes are not valid UTF-8: no path of text
// names the item then (a path is made of text, and text of such bytes reads
// as other bytes), so it can't be taken in under the name it has.
bool isNotUtf8(const char *name)
{
    for (const char *c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80)
            return !FileHandler::utf8NameFor(QByteArray(name)).isEmpty();
    }
    return false;
}

// A named pipe, socket or device: never a job.
bool isSpecialFile(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// True when an item (a dangling link too) stands at the path.
bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Fills the item's kind, size and times the way a file information object
// describes a path: a symbolic link by what it points to (a dangling one is
// neither file nor folder). `st` is the lstat data of the path.
void describeFromStat(FolderItem &item, const struct stat &st)
{
    struct stat target = st;
    if (S_ISLNK(st.st_mode)
        && ::stat(QFile::encodeName(item.m_Path).constData(), &target) != 0) {
        item.m_IsFile = false;
        item.m_IsDir = false;
        item.m_Size = 0;
        item.m_Modified = utcTime(modifiedMs(st));
        item.m_RecordedModified = item.m_Modified;
        return;
    }
    item.m_IsFile = S_ISREG(target.st_mode);
    item.m_IsDir = S_ISDIR(target.st_mode);
    item.m_Modified = utcTime(modifiedMs(target));
    item.m_RecordedModified = item.m_Modified;
    item.m_Size = item.m_IsFile ? qint64(target.st_size) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// WatchFolderItem

WatchFolderItem::WatchFolderItem(const QString &path)
{
    m_Path = PathNames::cleanAbsolute(path);
    const int slash = int(m_Path.lastIndexOf(QLatin1Char('/')));
    m_Name = m_Path.mid(slash + 1);
    m_IsHidden = m_Name.startsWith(QLatin1Char('.'));
    m_LastRunLength = -1;
    struct stat st;
    if (m_Path.isEmpty() || ::lstat(QFile::encodeName(m_Path).constData(), &st) != 0)
        return;
    describeFromStat(*this, st);
    if (m_IsDir)
        describeContent(*this);
}

WatchFolderItem::WatchFolderItem(const QString &path, const struct stat &lstatOfPath)
{
    m_Path = PathNames::cleanAbsolute(path);
    const int slash = int(m_Path.lastIndexOf(QLatin1Char('/')));
    m_Name = m_Path.mid(slash + 1);
    m_IsHidden = m_Name.startsWith(QLatin1Char('.'));
    m_LastRunLength = -1;
    if (m_Path.isEmpty())
        return;
    describeFromStat(*this, lstatOfPath);
    if (m_IsDir)
        describeContent(*this);
}

qint64 WatchFolderItem::describeContent(FolderItem &item)
{
    qint64 count = 0;
    qint64 latestMs = 0;
    item.m_Size = calculateDirSize(item.m_Path, &count, &latestMs);
    item.m_Content = contentStamp(item.m_Size, count, latestMs);
    item.m_RecordedContent = item.m_Content;
    return count;
}

FolderItem *WatchFolderItem::clone() const
{
    return new WatchFolderItem(*this);
}

qint64 WatchFolderItem::calculateDirSize(const QString &path, qint64 *count, qint64 *latestMs)
{
    qint64 total = 0;
    qint64 entries = 0;
    qint64 latest = 0;
    walkBytes(QFile::encodeName(path), false, [&](const QByteArray &, const struct stat &st) {
        ++entries;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            total += st.st_size;
        latest = std::max(latest, modifiedMs(st));
        return true;
    });
    if (count)
        *count = entries;
    if (latestMs)
        *latestMs = latest;
    return total;
}

// ---------------------------------------------------------------------------
// WatchFolderMirror

WatchFolderMirror::WatchFolderMirror(BasicWatchFolder *folder)
    : BasicFolderMirror(folder)
    , m_StandIns(folder)
{
}

bool WatchFolderMirror::listFolder(QStringList &names)
{
    // One look at each entry, kept for describe(): an lstat, or for a file
    // whose read test is due the open of the read test and the fstat of the
    // open file, so that the name is looked up once. The names are read
    // first; the looks at them, the bulk of the work, may then run on a few
    // threads at once (each fills in only its own entries).
    m_Listed.clear();
    m_ListedNames.clear();
    const int fd = openFolder(m_pFolder->path());
    if (fd < 0)
        return false;
    const bool waiting = !m_Waiting.isEmpty();
    m_WaitingNext = 0;
    // A waiting file is opened only once its stability period can be over:
    // before that the comparison finds it not ready whatever the test says,
    // and in a big drop, scanned again and again while the period runs, each
    // of its files would be opened at every scan. One a little early for
    // the comparison's time is tested there instead (an open of its own).
    const qint64 periodMs = qint64(BasicWatchFolder::getCheckSizeThenMovePeriod()) * 1000;
    const qint64 listedMs = waiting ? Clock::now().toMSecsSinceEpoch() : 0;
    const auto mayBeStable = [&](const Waiting &state) {
        return state.lastRunLengthTime.isValid()
            && listedMs >= state.lastRunLengthTime.toMSecsSinceEpoch() + periodMs;
    };
    // As many entries as the last listing found, as a rule.
    const qsizetype expected = qsizetype(std::clamp<qint64>(m_EntryCount, 0, 1 << 20));
    if (m_Listed.capacity() < size_t(expected))
        m_Listed.reserve(size_t(expected));
    if (names.capacity() < expected)
        names.reserve(expected);
    std::vector<QByteArray> notUtf8;
    const auto read = [&](int, const dirent &found) {
        if (isNotUtf8(found.d_name)) {
            notUtf8.emplace_back(found.d_name);
            return true;
        }
        ListedEntry entry;
        if (waiting && m_WaitingNext < m_Waiting.size()
            && sameAsciiName(found.d_name, m_Waiting.at(m_WaitingNext).name)) {
            // The item expected next: its name and path are known.
            const WaitingItem &item = m_Waiting.at(m_WaitingNext++);
            entry.name = item.name;
            entry.path = item.path;
            entry.waiting = &item.state;
        } else {
            entry.name = decodeListedName(found.d_name);
            if (waiting)
                entry.waiting = findWaiting(entry.name);
        }
        entry.openFirst = entry.waiting && entry.waiting->openFirst && found.d_type == DT_REG
            && mayBeStable(*entry.waiting);
        entry.nameAt = m_ListedNames.size();
        m_ListedNames.insert(m_ListedNames.end(), found.d_name,
                             found.d_name + std::strlen(found.d_name) + 1);
        m_Listed.push_back(std::move(entry));
        return true;
    };
    const QString folder = QDir::cleanPath(m_pFolder->path());
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (m_Listing == 1)
        dropLeftTextTrees(folderBytes);
    const auto lookAtAll = [&](int folderFd) {
        // Such an item is listed under its UTF-8 name by the next scan.
        mendNamesNotUtf8(folderFd, folder, folderBytes, notUtf8, nullptr);
        dropStandIns();
        const char *const listedNames = m_ListedNames.data();
        lookInParallel(m_Listed.size(), [&](size_t i) {
            lookAt(folderFd, listedNames + m_Listed[i].nameAt, m_Listed[i]);
        });
    };
    if (!listEntries(fd, read, lookAtAll))
        return false;
    m_Listed.erase(std::remove_if(m_Listed.begin(), m_Listed.end(),
                                  [](const ListedEntry &entry) { return entry.gone; }),
                   m_Listed.end());
    m_ListedNames.clear();
    for (const ListedEntry &entry : m_Listed)
        names.append(entry.name);
    return true;
}

LogMessage WatchFolderMirror::elementMessage() const
{
    LogMessage message;
    if (Flow *flow = m_pFolder->flow()) {
        message.flow = flow->getFlowName();
        message.element =
            flow->getFlowObject(m_pFolder->elementId()).getFieldAsString(QStringLiteral("Name"));
    }
    return message;
}

QString WatchFolderMirror::giveUtf8Name(int folderFd, const QString &folder, const QByteArray &name)
{
    // Tried at every scan (the folder may become writable); a failure is
    // said once.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const bool said = m_NotRenamed.contains(path);
    const LogMessage message = elementMessage();
    const QString renamed =
        FileHandler::renameToUtf8Name(folderFd, folder, name, nullptr, &message, !said);
    if (!renamed.isEmpty()) {
        m_NotRenamed.remove(path);
        m_NotUtf8.remove(path);
    } else if (!said && m_NotRenamed.size() < kMostNotRenamed) {
        m_NotRenamed.insert(path);
    }
    return renamed;
}

void WatchFolderMirror::mendNamesNotUtf8(int folderFd, const QString &folder,
                                         const QByteArray &folderBytes,
                                         const std::vector<QByteArray> &names,
                                         QStringList *renamed, bool levels)
{
    const bool leaveOriginals = m_pFolder->leaveOriginals();
    for (const QByteArray &name : names) {
        if (leaveOriginals) {
            m_StandIns.meet(folderBytes + '/' + name, m_Listing);
            if (m_Listing == 1)
                m_StandIns.adopt(folderFd, folder, folderBytes, name, levels);
        }
        if (!settledNotUtf8(folderFd, folderBytes, name))
            continue;
        if (leaveOriginals) {
            const QString standIn = m_StandIns.offer(folderFd, folder, folderBytes, name,
                                                     m_NotUtf8.value(folderBytes + '/' + name),
                                                     elementMessage(), levels);
            if (!standIn.isEmpty()) {
                // Settled already: ready at its first readiness test.
                QMutexLocker locker(&m_KnownMutex);
                m_KnownFiles.insert(standIn);
                m_KnownCount.store(m_KnownFiles.size(), std::memory_order_release);
            }
            continue;
        }
        const QString utf8Name = giveUtf8Name(folderFd, folder, name);
        if (renamed && !utf8Name.isEmpty())
            renamed->append(utf8Name);
    }
    // What an earlier run left in the folder for originals that are gone.
    if (m_Listing == 1)
        m_StandIns.dropLeftovers(folderBytes);
}

void WatchFolderMirror::dropStandIns()
{
    m_StandIns.dropUnmet(m_Listing);
}

QString WatchFolderMirror::originalPlace(const QString &path)
{
    return StandIns::originalPlace(path);
}

bool WatchFolderMirror::settledNotUtf8(int folderFd, const QByteArray &folderPath,
                                       const QByteArray &name)
{
    const QByteArray path = folderPath + '/' + name;
    NotUtf8Look look;
    if (!StandIns::lookAt(folderFd, name, path, look))
        return false; // gone since the listing
    look.listing = m_Listing;
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    const qint64 periodMs = qint64(BasicWatchFolder::getCheckSizeThenMovePeriod()) * 1000;
    const auto known = m_NotUtf8.find(path);
    if (known == m_NotUtf8.end() || !StandIns::sameLook(*known, look)) {
        // New or changed: a later look tells whether its writer goes on.
        look.sinceMs = now;
        m_NotUtf8.insert(path, look);
        requestFollowUp(std::max(kFollowUpFloorMs, periodMs) + kFollowUpMarginMs);
        return false;
    }
    known->listing = m_Listing;
    const qint64 due = known->sinceMs + periodMs - now;
    if (due > 0) {
        requestFollowUp(due + kFollowUpMarginMs);
        return false;
    }
    // The read test of an item (non-blocking; a lease held for writing
    // refuses it); one that can't be read yet is looked at again by the
    // normal interval.
    return S_ISDIR(mode_t(look.mode)) ? readableBelow(path) : readableAt(folderFd, name.constData());
}

void WatchFolderMirror::lookAt(int folderFd, const char *name, ListedEntry &entry)
{
    struct stat st;
    bool known = false;
    if (entry.openFirst) {
        // Not through a link (a link is described by what it points to,
        // and tested the same way); non-blocking, as every read test.
        const int file = ::openat(folderFd, name,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file >= 0) {
            known = ::fstat(file, &st) == 0;
            ::close(file);
            entry.opened = 1;
        } else if (errno != ELOOP) {
            entry.opened = 0; // refused (or gone: the lstat tells)
        }
    }
    if (!known && ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.gone = true; // gone since the listing
        return;
    }
    if (S_ISLNK(st.st_mode))
        entry.opened = -1; // replaced by a link meanwhile: tested as one
    entry.mode = quint32(st.st_mode);
    entry.size = qint64(st.st_size);
    entry.modifiedMs = modifiedMs(st);
}

bool WatchFolderMirror::isReadable(const FolderItem &item)
{
    if (item.m_IsDir)
        return checkReadAccessForDir(item.m_Path);
    // The listing may have opened the file already.
    if (t_readTests.mirror == this && &item == t_readTests.opened && t_readTests.openedResult >= 0)
        return t_readTests.openedResult > 0;
    // During the scan's read tests the folder is open: the name is opened
    // in it rather than by its whole path.
    if (t_readTests.mirror == this && t_readTests.folderFd >= 0 && !item.m_Name.isEmpty()
        && item.m_Path.size() == t_readTests.prefix->size() + item.m_Name.size()
        && item.m_Path.startsWith(*t_readTests.prefix) && item.m_Path.endsWith(item.m_Name))
        return readableAt(t_readTests.folderFd, QFile::encodeName(item.m_Name).constData());
    return checkReadAccess(item.m_Path);
}

WatchFolderItem WatchFolderMirror::describe(const QString &prefix, ListedEntry &entry,
                                            qint64 *total, qint64 *count) const
{
    WatchFolderItem item;
    item.m_Path = entry.path.isEmpty() ? prefix + entry.name : std::move(entry.path);
    item.m_Name = std::move(entry.name);
    item.m_IsHidden = item.m_Name.startsWith(QLatin1Char('.'));
    item.m_LastRunLength = -1;
    const mode_t mode = mode_t(entry.mode);
    ++*count;
    if (S_ISREG(mode) || S_ISLNK(mode))
        *total += entry.size;
    if (S_ISLNK(mode)) {
        // Rare: described by what it points to, as a path is.
        struct stat st{};
        st.st_mode = mode;
        st.st_size = entry.size;
        st.st_mtim.tv_sec = time_t(entry.modifiedMs / 1000);
        st.st_mtim.tv_nsec = long(entry.modifiedMs % 1000) * 1000000;
        describeFromStat(item, st);
        if (item.m_IsDir)
            WatchFolderItem::describeContent(item);
        return item;
    }
    item.m_IsFile = S_ISREG(mode);
    item.m_IsDir = S_ISDIR(mode);
    item.m_Modified = utcTime(entry.modifiedMs);
    item.m_RecordedModified = item.m_Modified;
    if (item.m_IsFile) {
        item.m_Size = entry.size;
    } else if (item.m_IsDir) {
        // One walk gives the job folder's size and its share of the
        // folder's activity.
        const qint64 below = WatchFolderItem::describeContent(item);
        *total += item.m_Size;
        *count += below;
    }
    return item;
}

void WatchFolderMirror::readFolder(Reading &reading, bool readAhead)
{
    // Cleared rather than made anew: the lists keep their room from the last
    // scan.
    reading.valid = true;
    reading.listed = false;
    reading.items.clear();
    reading.readTests.clear();
    reading.folderChanged = QDateTime();
    QString prefix = PathNames::cleanAbsolute(m_pFolder->path());
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    QStringList &names = m_Names;
    names.clear();
    m_Listed.clear();
    m_WaitingNext = 0;
    ++m_Listing;
    m_StandIns.beginListing();
    reading.listed = listFolder(names);
    m_WaitingNext = 0;
    if (reading.listed) {
        // Entries whose names are not UTF-8 that this listing did not meet
        // have gone (or were renamed): their looks go with them.
        m_NotUtf8.removeIf([this](const QHash<QByteArray, NotUtf8Look>::iterator &it) {
            return it->listing != m_Listing;
        });
    }
    // The folder's activity (for the rule on empty items) is counted from
    // the same look at the entries: every visible entry below the folder,
    // and the sizes of the files and links among them.
    qint64 total = 0;
    qint64 count = 0;
    // By the index of the accepted item: what the listing knew of it.
    QVector<const Waiting *> waiting;
    QVector<signed char> opened;
    QSet<QString> specials;
    if (reading.listed) {
        reading.items.reserve(names.size());
        waiting.reserve(names.size());
        opened.reserve(names.size());
        for (int i = 0; i < names.size(); ++i) {
            const QString &name = names.at(i);
            ListedEntry own;
            ListedEntry *entry = nullptr;
            if (size_t(i) < m_Listed.size() && m_Listed[size_t(i)].name == name) {
                entry = &m_Listed[size_t(i)];
            } else {
                // A listing of a subclass: look at the entry now.
                struct stat st;
                if (::lstat(QFile::encodeName(prefix + name).constData(), &st) != 0)
                    continue;
                own.name = name;
                own.mode = quint32(st.st_mode);
                own.size = qint64(st.st_size);
                own.modifiedMs = modifiedMs(st);
                own.waiting = findWaiting(name);
                entry = &own;
            }
            if (name.startsWith(QLatin1String(".~#~")))
                continue;
            if (isSpecialFile(mode_t(entry->mode))) {
                // Nothing a job can be made of: opening a pipe would block,
                // a device has no end. Left where it is, said once.
                specials.insert(name);
                if (!m_SkippedSpecials.contains(name))
                    deferError(QStringLiteral("Skipped an item that is not a file or folder "
                                              "(a named pipe, socket or device): ")
                                   + prefix + name,
                               QStringLiteral("WatchFolderMirror::readFolder"));
                continue;
            }
            // Hidden names (a subclass may list them) are no activity.
            qint64 ignoredTotal = 0;
            qint64 ignoredCount = 0;
            const bool visible = !name.startsWith(QLatin1Char('.'));
            WatchFolderItem item = describe(prefix, *entry, visible ? &total : &ignoredTotal,
                                            visible ? &count : &ignoredCount);
            if (acceptFile(item)) {
                reading.items.append(std::move(item));
                waiting.append(entry->waiting);
                opened.append(entry->opened);
            }
        }
    }
    // The stand-ins of originals whose names are not UTF-8, as items of
    // the folder (see mendNamesNotUtf8), but for those the listing entered
    // as levels: the items found below these instead.
    if (reading.listed) {
        for (const QString &path : m_StandIns.items()) {
            WatchFolderItem item(path);
            if (item.m_IsFile || item.m_IsDir) {
                reading.items.append(std::move(item));
                waiting.append(nullptr);
                opened.append(-1);
            }
        }
    }
    m_StandIns.beginListing();
    m_Listed.clear();
    names.clear();
    if (reading.listed)
        m_SkippedSpecials.swap(specials);
    // Not fill(): after a removal at the front (refreshTouched) the list's
    // room begins later than its allocation, and Qt 6.4's fill() appends
    // past the end of such a list. resize() counts the room that is left.
    reading.readTests.resize(reading.items.size(), -1);
    const QDateTime now = Clock::now().toUTC();
    reading.folderChanged = m_FolderChanged; // only the scan writes it
    if (total != m_TotalSize || count != m_EntryCount) {
        reading.folderChanged = now;
        m_TotalSize = total;
        m_EntryCount = count;
    }
    if (!readAhead || !reading.listed)
        return;

    // The read tests the comparison will ask for, guessed from the items the
    // last comparison left waiting (unreported, or with a change pending):
    // in a quiet folder there are none. A wrong guess costs a test (done
    // under the lock, or not used), never the rule.
    if (m_Waiting.isEmpty())
        return;
    const qint64 period = BasicWatchFolder::getCheckSizeThenMovePeriod();
    const ReadTestFolder tests(this, prefix);
    FolderItem entry;
    FolderItem probe;
    for (int i = 0; i < reading.items.size(); ++i) {
        const Waiting *found = waiting.at(i);
        if (!found)
            continue;
        const WatchFolderItem &item = reading.items.at(i);
        entry.m_RecordedModified = found->recordedModified;
        entry.m_Reported = found->reported;
        entry.m_PendingSince = found->pending ? now : QDateTime();
        if (!asksReadiness(entry, item))
            continue;
        probe.m_Size = item.m_Size;
        probe.m_LastRunLength = found->lastRunLength;
        probe.m_LastRunLengthTime = found->lastRunLengthTime;
        if (!isStable(probe, now, reading.folderChanged, period))
            continue;
        t_readTests.opened = &item;
        t_readTests.openedResult = opened.at(i);
        reading.readTests[i] = isReadable(item) ? 1 : 0;
        t_readTests.opened = nullptr;
        t_readTests.openedResult = -1;
    }
}

void WatchFolderMirror::prepareScan()
{
    {
        // From here on, other threads' announcements and removals are noted
        // for refreshTouched().
        QMutexLocker locker(&m_KnownMutex);
        m_Touched.clear();
    }
    readFolder(m_Reading, true);
}

void WatchFolderMirror::refreshTouched(Reading &reading)
{
    QSet<QString> touched;
    {
        QMutexLocker locker(&m_KnownMutex);
        touched.swap(m_Touched);
    }
    if (touched.isEmpty())
        return;
    const QString folder = PathNames::cleanAbsolute(m_pFolder->path());
    for (int i = int(reading.items.size()) - 1; i >= 0; --i) {
        if (touched.contains(reading.items.at(i).m_Path)) {
            reading.items.remove(i);
            reading.readTests.remove(i);
        }
    }
    for (const QString &path : std::as_const(touched)) {
        if (QFileInfo(path).path() != folder
            || QFileInfo(path).fileName().startsWith(QLatin1String(".~#~")) || !entryExists(path))
            continue;
        WatchFolderItem item(path);
        if (acceptFile(item)) {
            reading.items.append(item);
            reading.readTests.append(-1);
        }
    }
}

namespace {

// Room for this many entries is always kept; beyond it, room for more than
// four times the entries in use is given back.
constexpr qsizetype kRoomAlwaysKept = 1024;

bool spareRoom(qsizetype room, qsizetype used)
{
    return room > kRoomAlwaysKept && room > 4 * used;
}

} // namespace

bool WatchFolderMirror::findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed)
{
    QMutexLocker folderLocker(&m_pFolder->folderMutex());
    Reading reading;
    std::swap(reading, m_Reading);
    // The emptied lists go back to the scan for its next reading.
    struct GiveBack
    {
        Reading &from;
        Reading &to;
        ~GiveBack()
        {
            const qsizetype listed = from.items.size();
            from.items.clear();
            from.readTests.clear();
            if (spareRoom(from.items.capacity(), listed)) {
                from.items.squeeze();
                from.readTests.squeeze();
            }
            to.items.swap(from.items);
            to.readTests.swap(from.readTests);
        }
    } giveBack{reading, m_Reading};
    if (reading.valid)
        refreshTouched(reading);
    else
        readFolder(reading, false); // not prepared: read under the lock
    m_FolderChanged = reading.folderChanged;
    if (!reading.listed) {
        // Not "every item removed": the snapshot stays until the folder can
        // be listed again.
        if (!m_ListingFailed)
            deferError(QStringLiteral("Can not list watched folder: ") + m_pFolder->path(),
                       QStringLiteral("WatchFolderMirror::findAddedFiles"));
        m_ListingFailed = true;
        return false;
    }
    m_ListingFailed = false;
    m_ComparePeriod = BasicWatchFolder::getCheckSizeThenMovePeriod();
    const QDateTime now = scanTime();

    // One look-up of the snapshot per listed item. A name listed twice finds
    // the entry its first sighting entered.
    QVector<WatchFolderItem> &items = reading.items;
    QVector<FolderItem *> pending;
    QVector<WaitingItem> waiting;
    // Those waiting already and the new ones, as a rule.
    waiting.reserve(m_Waiting.size() + std::max<qsizetype>(0, items.size() - m_Items.size()));
    if (m_Items.capacity() < items.size())
        m_Items.reserve(items.size());
    // The entries of the last comparison, in the order the listing meets
    // them as a rule: an item's entry is the one expected next, or the one
    // after it (an item gone between them), or found by its path.
    std::vector<FolderItem *> order;
    order.reserve(items.size());
    if (m_OrderDeleted != m_EntriesDeleted)
        m_Order.clear(); // some may be gone
    size_t next = 0;
    for (int i = 0; i < items.size(); ++i) {
        WatchFolderItem &item = items[i];
        FolderItem *entry = nullptr;
        for (size_t k = next; k < next + 2 && k < m_Order.size(); ++k) {
            if (m_Order[k]->m_Path == item.m_Path) {
                entry = m_Order[k];
                next = k + 1;
                break;
            }
        }
        if (!entry)
            entry = m_Items.value(item.m_Path, nullptr);
        m_CompareItem = &item;
        m_CompareEntry = entry;
        m_CompareReadTest = reading.readTests.at(i);
        const bool entered = !entry;
        if (entered) {
            QMutexLocker locker(&m_MirrorMutex);
            entry = addWatchFolderItem(&item, added);
            m_CompareEntry = entry;
        }
        updateWatchFolderItem(entry, &item, added, changed);
        order.push_back(entry);
        if ((entry->m_IsFile || entry->m_IsDir)
            && (!entry->m_Reported || (entry->m_IsFile && entry->m_PendingSince.isValid()))) {
            pending.append(entry);
            // A size or time that changed at this look is likely to change
            // again: the next listing looks at it before it opens it.
            const bool changing = !entered
                && (entry->m_LastRunLengthTime == now || entry->m_PendingSince == now);
            waiting.append({entry->m_Name, entry->m_Path,
                            {entry->m_RecordedModified, entry->m_LastRunLengthTime,
                             entry->m_LastRunLength, entry->m_Reported,
                             entry->m_PendingSince.isValid(), !changing}});
        }
    }
    m_CompareItem = nullptr;
    m_CompareEntry = nullptr;
    m_CompareReadTest = -1;
    // The entries left unseen go with findRemovedFiles(), none of these.
    m_Order.swap(order);
    m_OrderDeleted = m_EntriesDeleted;
    planFollowUp(pending);
    m_Waiting.swap(waiting);
    m_WaitingIndex.clear();
    m_WaitingNext = 0;
    m_ComparePeriod = -1;
    // An announcement names the file that was there when it was made: once
    // that file has left the folder, a later file of the same name must pass
    // the readiness rule like any other instead of being ready at first sight.
    // Every listed item's entry was seen by this comparison.
    QMutexLocker knownLocker(&m_KnownMutex);
    for (auto it = m_KnownFiles.begin(); it != m_KnownFiles.end();) {
        const FolderItem *entry = m_Items.value(*it, nullptr);
        if (entry && isSeen(entry))
            ++it;
        else
            it = m_KnownFiles.erase(it);
    }
    m_KnownCount.store(m_KnownFiles.size(), std::memory_order_release);
    knownLocker.unlock();
    releaseSpareRoom(items.size());
    return true;
}

void WatchFolderMirror::releaseSpareRoom(qsizetype listed)
{
    // What the next listing fills in is kept as it is (shrink_to_fit and
    // squeeze keep the entries), only the room beyond them goes.
    if (spareRoom(qsizetype(m_Listed.capacity()), listed)) {
        m_Listed.shrink_to_fit();
        m_ListedNames.shrink_to_fit();
    }
    if (spareRoom(m_Names.capacity(), listed))
        m_Names.squeeze();
    if (spareRoom(qsizetype(m_Order.capacity()), qsizetype(m_Order.size())))
        m_Order.shrink_to_fit();
    if (spareRoom(m_Waiting.capacity(), m_Waiting.size()))
        m_Waiting.squeeze();
    if (spareRoom(m_Items.capacity(), m_Items.size()))
        m_Items.squeeze();
    // The reading's lists are seen to as they come back (findAddedFiles).
}

qsizetype WatchFolderMirror::keptRoom()
{
    QMutexLocker folderLocker(&m_pFolder->folderMutex());
    return qsizetype(m_Listed.capacity()) + m_Names.capacity() + qsizetype(m_Order.capacity())
        + m_Waiting.capacity() + m_Items.capacity() + m_Reading.items.capacity()
        + m_Reading.readTests.capacity();
}

void WatchFolderMirror::planFollowUp(const QVector<FolderItem *> &pending)
{
    if (pending.isEmpty())
        return;
    const QDateTime now = scanTime();
    const qint64 period = m_ComparePeriod;
    // Milliseconds from now, -1 for none: the shortest pause for items
    // that changed in this scan, the earliest end of a stability period.
    qint64 changedWait = -1;
    qint64 earliest = -1;
    for (const FolderItem *entry : pending) {
        if (entry->m_PendingSince == now || entry->m_LastRunLength != entry->m_Size
            || !entry->m_LastRunLengthTime.isValid()) {
            // Changed in this scan: the next look can tell whether it goes on.
            changedWait = kFollowUpFloorMs;
            continue;
        }
        QDateTime readyAt = entry->m_LastRunLengthTime.addSecs(period);
        if (entry->m_Size == 0 && m_FolderChanged.isValid())
            readyAt = std::max(readyAt, m_FolderChanged.addSecs(period));
        qint64 due = now.msecsTo(readyAt);
        if (due <= 0) {
            // Stable since an earlier scan and still not taken (it can't be
            // read yet): the normal interval looks at it again.
            if (entry->m_LastRunLengthTime != now)
                continue;
            // Recorded in this scan with no period to wait: the shortest
            // pause, as for a change.
            changedWait = kFollowUpFloorMs;
            continue;
        }
        due += kFollowUpMarginMs;
        if (earliest < 0 || due < earliest)
            earliest = due;
    }
    // Items seen while a drop is still being written: those seen first are
    // looked at again when they can be ready, not a pause after the last.
    if (changedWait >= 0 && (earliest < 0 || changedWait < earliest))
        earliest = changedWait;
    // Counted from the comparison's own time, as the items' stamps are.
    if (earliest >= 0)
        requestFollowUpAt(now.toMSecsSinceEpoch() + earliest);
}

const WatchFolderMirror::Waiting *WatchFolderMirror::findWaiting(const QString &name)
{
    if (m_Waiting.isEmpty())
        return nullptr;
    if (m_WaitingNext < m_Waiting.size() && m_Waiting.at(m_WaitingNext).name == name)
        return &m_Waiting.at(m_WaitingNext++).state;
    // Another order, a new name or a name gone: by the index.
    if (m_WaitingIndex.isEmpty()) {
        m_WaitingIndex.reserve(m_Waiting.size());
        for (int i = 0; i < m_Waiting.size(); ++i)
            m_WaitingIndex.insert(m_Waiting.at(i).name, i);
    }
    const auto it = m_WaitingIndex.constFind(name);
    if (it == m_WaitingIndex.cend())
        return nullptr;
    m_WaitingNext = it.value() + 1;
    return &m_Waiting.at(it.value()).state;
}

bool WatchFolderMirror::isStable(const FolderItem &item, const QDateTime &now,
                                 const QDateTime &folderChanged, qint64 period) const
{
    if (item.m_Size != item.m_LastRunLength || !item.m_LastRunLengthTime.isValid())
        return false;
    // In milliseconds since the epoch: the times are UTC.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 periodMs = period * 1000;
    if (nowMs < item.m_LastRunLengthTime.toMSecsSinceEpoch() + periodMs)
        return false;
    return item.m_Size != 0
        || (folderChanged.isValid() && nowMs >= folderChanged.toMSecsSinceEpoch() + periodMs);
}

bool WatchFolderMirror::isWatchFolderItemReady(FolderItem *item)
{
    if (readyWhenAnnounced() && m_KnownCount.load(std::memory_order_acquire) > 0) {
        QMutexLocker locker(&m_KnownMutex);
        if (!m_KnownFiles.isEmpty() && m_KnownFiles.remove(item->m_Path)) {
            m_KnownCount.store(m_KnownFiles.size(), std::memory_order_release);
            return true;
        }
    }
    const qint64 period = m_ComparePeriod >= 0 ? m_ComparePeriod
                                               : qint64(BasicWatchFolder::getCheckSizeThenMovePeriod());
    if (!isStable(*item, scanTime(), m_FolderChanged, period))
        return false;
    if (m_CompareReadTest >= 0 && (item == m_CompareItem || item == m_CompareEntry))
        return m_CompareReadTest > 0;
    return isReadable(*item);
}

bool WatchFolderMirror::checkBackingFolder()
{
    Flow *flow = m_pFolder->flow();
    if (!flow)
        return true;
    const QString flowId = flow->getId();
    const QString elementId = m_pFolder->elementId();
    const std::shared_ptr<IProblemObjectRegistry> registry
        = BasicWatchFolder::problemObjectRegistry();
    // The going and the coming back are said once each, in the element's
    // name.
    const auto say = [&](Severity severity, const QString &operation) {
        LogMessage message = elementMessage();
        message.severity = severity;
        message.operation = operation;
        message.argument = QDir::cleanPath(m_pFolder->path());
        message.folder = message.argument;
        Logging::instance()->log(message, false);
    };
    // The registry is called with none of the watcher's locks but the scan
    // mutex held: a reset lets the watch folder see the element's job again,
    // which takes this watcher's update mutex.
    if (QFileInfo(m_pFolder->path()).isDir()) {
        if (std::exchange(m_BackingMissing, false))
            say(SevInfo, QStringLiteral("Folder '%1' is back; its jobs are taken in again"));
        if (registry && registry->isProblemObject(flowId, elementId))
            registry->resetProblemObject(flowId, elementId);
        return true;
    }
    if (registry) {
        if (!m_BackingMissing)
            say(SevWarning, QStringLiteral("Folder '%1' is missing; nothing is taken in from it "
                                           "until it is back"));
        if (!registry->isProblemObject(flowId, elementId))
            registry->addProblemObject(flow, elementId, QStringLiteral("Control"), QString(),
                                       QStringLiteral("Can not access backing folder"), nullptr);
    } else if (!m_BackingMissing) {
        deferError(QStringLiteral("Can not access backing folder: ") + m_pFolder->path(),
                   QStringLiteral("WatchFolderMirror::checkBackingFolder"));
    }
    m_BackingMissing = true;
    return false;
}

bool WatchFolderMirror::acceptFile(const WatchFolderItem &item) const
{
    return !item.m_IsHidden && !item.m_Name.startsWith(QLatin1Char('.'));
}

bool WatchFolderMirror::isAnnounced(const QString &path)
{
    if (m_KnownCount.load(std::memory_order_acquire) == 0)
        return false;
    QMutexLocker locker(&m_KnownMutex);
    return m_KnownFiles.contains(path);
}

void WatchFolderMirror::addReadyFile(const QString &path, QVector<FolderItem *> &added,
                                     QVector<FolderItem *> &existing)
{
    addReadyFile(WatchFolderItem(path), added, existing);
}

void WatchFolderMirror::addReadyFile(const WatchFolderItem &source, QVector<FolderItem *> &added,
                                     QVector<FolderItem *> &existing)
{
    if (!acceptFile(source))
        return;
    WatchFolderItem item(source);
    {
        QMutexLocker locker(&m_KnownMutex);
        m_KnownFiles.insert(item.m_Path);
        m_KnownCount.store(m_KnownFiles.size(), std::memory_order_release);
        m_Touched.insert(item.m_Path);
    }
    // The scan's order: the folder mutex, then the mirror mutex.
    QMutexLocker folderLocker(&m_pFolder->folderMutex());
    QMutexLocker mirrorLocker(&m_MirrorMutex);
    if (FolderItem *entry = findWatchFolderItem(&item)) {
        existing.append(entry->clone());
        return;
    }
    FolderItem *entry = addWatchFolderItem(&item, added);
    QVector<FolderItem *> scratch;
    updateWatchFolderItem(entry, &item, scratch, scratch);
    qDeleteAll(scratch);
}

bool WatchFolderMirror::fileWasRemoved(const QString &path, bool force)
{
    const QString key = PathNames::cleanAbsolute(path);
    const bool exists = entryExists(key);
    if (exists && !force)
        return false;
    return forgetItem(key, !exists);
}

bool WatchFolderMirror::forgetItem(const QString &path, bool gone)
{
    {
        QMutexLocker locker(&m_KnownMutex);
        // The announcement went with the file (see findAddedFiles).
        if (gone) {
            m_KnownFiles.remove(path);
            m_KnownCount.store(m_KnownFiles.size(), std::memory_order_release);
        }
        m_Touched.insert(path);
    }
    return removeFile(path);
}

QString WatchFolderMirror::textTreeFor(const QString &folder, const LogMessage &message)
{
    const QByteArray bytes = QFile::encodeName(QDir::cleanPath(folder));
    // Hidden entries are part of the job as well.
    const bool holdsOthers = !walkBytes(
        bytes, false,
        [](const QByteArray &path, const struct stat &) {
            const qsizetype slash = path.lastIndexOf('/');
            return FileHandler::utf8NameFor(path.mid(slash + 1)).isEmpty();
        },
        true);
    if (!holdsOthers)
        return QString();
    const qsizetype slash = bytes.lastIndexOf('/');
    QByteArray place = bytes.left(slash) + '/' + kTextTreePrefix + "XXXXXX";
    QString error;
    bool copied = false;
    LiveTextTrees &live = liveTextTrees();
    bool placed = false;
    int cause = 0;
    {
        // Made and entered at once: a watcher that meets the new folder
        // finds it entered (see dropLeftTextTrees).
        QMutexLocker locker(&live.mutex);
        placed = ::mkdtemp(place.data()) != nullptr;
        cause = errno;
        if (placed)
            live.places.insert(place);
    }
    if (!placed) {
        error = QString::fromLocal8Bit(std::strerror(cause));
    } else {
        const int parent = ::open(bytes.left(slash).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QByteArray tree = place + bytes.mid(slash);
        const bool made =
            parent >= 0 && linkTree(parent, bytes.mid(slash + 1), tree, 0, &error, &copied);
        if (parent >= 0)
            ::close(parent);
        if (made) {
            if (copied)
                log_debug(QStringLiteral("No hard links to the job folder's files here; its "
                                         "names are mended in a copy: ")
                              + folder,
                          QStringLiteral("WatchFolderMirror::textTreeFor"));
            FileHandler::renameToUtf8NamesBelow(QFile::decodeName(tree), nullptr, &message, true);
            return QFile::decodeName(tree);
        }
        if (parent < 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
        removeTree(place);
        QMutexLocker locker(&live.mutex);
        live.places.remove(place);
    }
    log_error(QStringLiteral("Can't take in the names of the job folder that are not UTF-8: ")
                  + folder + QStringLiteral(": ") + error,
              QStringLiteral("WatchFolderMirror::textTreeFor"));
    return QString();
}

void WatchFolderMirror::removeTextTree(const QString &tree)
{
    // The tree and the hidden folder made for it.
    const QByteArray place = QFile::encodeName(QFileInfo(tree).absolutePath());
    removeTree(place);
    LiveTextTrees &live = liveTextTrees();
    QMutexLocker locker(&live.mutex);
    live.places.remove(place);
}

void WatchFolderMirror::dropLeftTextTrees(const QByteArray &folderBytes)
{
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir)
        return;
    std::vector<QByteArray> left;
    std::vector<QByteArray> partial;
    while (const dirent *entry = ::readdir(dir)) {
        if (isTextTreeName(entry->d_name))
            left.push_back(folderBytes + '/' + entry->d_name);
        else if (LeftTemporaries::isTemporaryName(entry->d_name))
            partial.push_back(folderBytes + '/' + entry->d_name);
    }
    ::closedir(dir);
    // The file handler's temporaries a run ended in the middle of: only
    // those no copy of this process touched (their status changed before it
    // started), so that a copy under way is left alone, and none that the
    // record of originals taken still names as a job to be named (the
    // start opened the element's lists before its watchers list).
    for (const QByteArray &path : partial) {
        // A job set aside by a hand-over that a kill cut short (before this
        // process started): the hand-over is finished from it, before the
        // folder's jobs are read.
        struct stat st;
        if (::lstat(path.constData(), &st) == 0
            && qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec
                < LeftTemporaries::processStartNs()
            && JobHandOver::finishSetAside(QFile::decodeName(path)))
            continue;
        if (!LeftTemporaries::isLeftOver(path, path.constData() + path.lastIndexOf('/') + 1)
            || LeaveOriginalsList::isStagedJob(QFile::decodeName(path)))
            continue;
        removeTree(path);
        log_debug(QStringLiteral("Removed what an interrupted copy or removal left: ")
                      + QFile::decodeName(path),
                  QStringLiteral("WatchFolderMirror::dropLeftTextTrees"));
    }
    LiveTextTrees &live = liveTextTrees();
    for (const QByteArray &place : left) {
        {
            // A copy of this run is made from it.
            QMutexLocker locker(&live.mutex);
            if (live.places.contains(place))
                continue;
        }
        // Only a folder of its own: never through a link.
        struct stat st;
        if (::lstat(place.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        removeTree(place);
        log_debug(QStringLiteral("Removed the names an interrupted copy left: ")
                      + QFile::decodeName(place),
                  QStringLiteral("WatchFolderMirror::dropLeftTextTrees"));
    }
}

bool WatchFolderMirror::checkReadAccess(const QString &path)
{
    return readableAt(AT_FDCWD, QFile::encodeName(path).constData());
}

bool WatchFolderMirror::checkReadAccessForDir(const QString &path)
{
    return readableBelow(QFile::encodeName(path));
}

// ---------------------------------------------------------------------------
// WatchFolder

WatchFolder::WatchFolder(const QString &path, unsigned scanInterval)
    : BasicWatchFolder(path)
{
    setScanInterval(int(qMin<qint64>(qint64(scanInterval) * 1000, INT_MAX)));
    setMirror(new WatchFolderMirror(this));
    // A drop is seen when it arrives; the interval remains for what the
    // system does not tell (network volumes, changes inside job folders).
    setFollowsArrivals(true);
}

WatchFolder::~WatchFolder()
{
    endThread();
    if (WatchFolderManager *manager = WatchFolderManager::existing())
        manager->uregisterWatchFolder(this, true);
}

bool WatchFolder::arrivalAnnounced(const QString &path)
{
    return watchMirror()->isAnnounced(path);
}

WatchFolderMirror *WatchFolder::watchMirror() const
{
    return static_cast<WatchFolderMirror *>(mirror());
}

void WatchFolder::forceQuickUpdate()
{
    setQuickUpdates(0);
    forceUpdate();
}

bool WatchFolder::setKnownFile(const QString &path)
{
    return setKnownFile(path, FileHandler::ItemLook());
}

bool WatchFolder::setKnownFile(const QString &path, const FileHandler::ItemLook &look)
{
    // Read (or described) before any lock is taken.
    const WatchFolderItem item = look.found ? WatchFolderItem(path, look.st)
                                            : WatchFolderItem(path);
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(item, added, existing);
    }
    const bool result = !added.isEmpty();
    cleanupList(added);
    cleanupList(existing);
    return result;
}

void WatchFolder::forceUpdateForFile(const QString &path)
{
    const WatchFolderItem item(path);
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(item, added, existing);
    }
    if (!added.isEmpty())
        notify(added, {}, {});
    cleanupList(added);
    cleanupList(existing);
}

bool WatchFolder::fileWasRemoved(const QString &path)
{
    const QString key = PathNames::cleanAbsolute(path);
    // A path the file handler has just emptied itself needs no look.
    if (!FileHandler::isVacatedPath(key) && entryExists(key))
        return false;
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->forgetItem(key, true);
}

bool WatchFolder::resetKnownFile(const QString &path)
{
    const QString key = PathNames::cleanAbsolute(path);
    const bool gone = !entryExists(key);
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->forgetItem(key, gone);
}

int WatchFolder::getType() const
{
    return RunnableLocalWatcher;
}

// ---------------------------------------------------------------------------
// WatchRegistryLink

namespace {

class FileManagerLink : public IWatchFolderRegistry
{
public:
    void resendEvent(Subject *subject, int kind, const QString &path) override
    {
        Subject::resendEvent(subject, kind, path);
    }
    void forceUpdateForFile(const QString &path) override
    {
        // Without a registry no local watcher is registered to ask.
        if (WatchFolderManager *manager = WatchFolderManager::existing())
            manager->forceUpdateForFile(path);
    }
};

std::once_flag s_fileHandlerHooks;

} // namespace

void WatchRegistryLink::attach()
{
    std::call_once(s_fileHandlerHooks, [] {
        FileHandler::addPathListener([](const QString &path, FileHandler::PathEvent event) {
            if (event != FileHandler::PathForgotten)
                return;
            if (WatchFolderManager *manager = WatchFolderManager::existing())
                manager->removeFileFromWatchFolder(path);
        });
        FileHandler::setFolderLocker([](const QString &path) {
            WatchFolderManager *manager = WatchFolderManager::existing();
            return manager ? manager->lockFolderFor(path) : FileHandler::FolderLock();
        });
    });
    FileManager::instance()->setWatchFolderRegistry(std::make_shared<FileManagerLink>());
}

// ---------------------------------------------------------------------------
// WatchFolderManager

// Every public entry takes a use of the slot's gate and checks that it is
// called on the registry in the slot (admitted()): finalize() waits until no
// call is inside and no folder lock is held, and a stale pointer's calls are
// refused meanwhile. Refused calls answer as if no watcher were registered.

SingletonSlot<WatchFolderManager> &WatchFolderManager::slot()
{
    // Made once and never deleted, so that a late call at exit still finds it.
    static auto *const s_slot
        = new SingletonSlot<WatchFolderManager>([] { return new WatchFolderManager; });
    return *s_slot;
}

WatchFolderManager::WatchFolderManager() = default;
WatchFolderManager::~WatchFolderManager() = default;

bool WatchFolderManager::admitted(const LifeGate::Use &use) const
{
    return use && slot().existing() == this;
}

WatchFolderManager *WatchFolderManager::instance()
{
    if (WatchFolderManager *manager = slot().existing())
        return manager;
    WatchFolderManager *manager = slot().instance();
    // The hooks are cheap to install again when two threads made the first
    // call at once.
    WatchRegistryLink::attach();
    return manager;
}

WatchFolderManager *WatchFolderManager::existing()
{
    return slot().existing();
}

void WatchFolderManager::finalize()
{
    slot().finalize();
}

QString WatchFolderManager::normalizedPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

QString WatchFolderManager::key(const QString &path)
{
    return normalizedPath(PathNames::cleanAbsolute(path));
}

WatchFolder *WatchFolderManager::getWatchFolder(const QString &path) const
{
    return m_WatchFolders.value(key(path), nullptr);
}

WatchFolder *WatchFolderManager::nearestWatchFolder(const QString &path) const
{
    QString candidate = key(path);
    for (;;) {
        if (WatchFolder *folder = m_WatchFolders.value(candidate, nullptr))
            return folder;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate || parent.isEmpty() || parent == QLatin1String("."))
            return nullptr;
        candidate = parent;
    }
}

void WatchFolderManager::registerWatchFolder(WatchFolder *folder)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return;
    if (!folder)
        return;
    QMutexLocker locker(&m_Mutex);
    m_WatchFolders.insert(key(folder->path()), folder);
}

void WatchFolderManager::uregisterWatchFolder(WatchFolder *folder)
{
    uregisterWatchFolder(folder, false);
}

void WatchFolderManager::uregisterWatchFolder(WatchFolder *folder, bool onlyItself)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return;
    if (!folder)
        return;
    QMutexLocker locker(&m_Mutex);
    const QString folderKey = key(folder->path());
    WatchFolder *removed = m_WatchFolders.value(folderKey, nullptr);
    if (removed && (!onlyItself || removed == folder))
        m_WatchFolders.remove(folderKey);
    else
        removed = nullptr;
    while (m_InUse.contains(folder) || (removed && m_InUse.contains(removed)))
        m_Released.wait(&m_Mutex);
}

void WatchFolderManager::acquire(WatchFolder *folder)
{
    ++m_InUse[folder];
}

void WatchFolderManager::release(WatchFolder *folder)
{
    QMutexLocker locker(&m_Mutex);
    auto it = m_InUse.find(folder);
    if (it != m_InUse.end() && --it.value() <= 0)
        m_InUse.erase(it);
    m_Released.wakeAll();
}

template <typename Find, typename Action>
bool WatchFolderManager::withFolder(Find find, Action action)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return false;
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = find();
        if (!folder)
            return false;
        acquire(folder);
    }
    action(folder);
    release(folder);
    return true;
}

WatchFolder *WatchFolderManager::getWatchFolderForFile(const QString &filePath)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
    const QString folder = QFileInfo(PathNames::cleanAbsolute(filePath)).path();
    QMutexLocker locker(&m_Mutex);
    return getWatchFolder(folder);
}

WatchFolder *WatchFolderManager::getWatchFolderForPath(const QString &path)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return nearestWatchFolder(path);
}

WatchFolder *WatchFolderManager::getWatchFolderForFolder(const QString &folderPath)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return getWatchFolder(folderPath);
}

void WatchFolderManager::forceQuickUpdate(const QString &folderPath)
{
    withFolder([&] { return getWatchFolder(folderPath); },
               [](WatchFolder *folder) { folder->forceQuickUpdate(); });
}

void WatchFolderManager::forceUpdateForFile(const QString &filePath)
{
    const QString file = PathNames::cleanAbsolute(filePath);
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { folder->forceUpdateForFile(file); });
}

bool WatchFolderManager::resetKnownFile(const QString &filePath)
{
    const QString file = PathNames::cleanAbsolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->resetKnownFile(file); });
    return result;
}

bool WatchFolderManager::removeFileFromWatchFolder(const QString &filePath)
{
    const QString file = PathNames::cleanAbsolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->fileWasRemoved(file); });
    return result;
}

namespace {

// A held folder mutex, as the file handler keeps it: the watcher stays
// registered and the registry alive (its gate's use) until it goes.
class HeldWatchFolderLock
{
public:
    HeldWatchFolderLock(LifeGate::Use use, WatchFolder *folder,
                        std::function<void(WatchFolder *)> release)
        : m_Use(std::move(use))
        , m_pFolder(folder)
        , m_Release(std::move(release))
    {
    }
    ~HeldWatchFolderLock()
    {
        m_pFolder->renameLock().unlock();
        m_Release(m_pFolder); // before m_Use ends: the registry is alive
    }
    HeldWatchFolderLock(const HeldWatchFolderLock &) = delete;
    HeldWatchFolderLock &operator=(const HeldWatchFolderLock &) = delete;

private:
    LifeGate::Use m_Use;
    WatchFolder *m_pFolder;
    std::function<void(WatchFolder *)> m_Release;
};

} // namespace

std::shared_ptr<void> WatchFolderManager::lockFolderFor(const QString &path, bool exclusive)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return {};
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = nearestWatchFolder(path);
        if (!folder)
            return {};
        acquire(folder);
    }
    folder->lockFolderMutex(exclusive);
    return std::make_shared<HeldWatchFolderLock>(
        std::move(use), folder, [this](WatchFolder *locked) { release(locked); });
}

} // namespace DVCore
