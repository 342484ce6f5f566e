#include "core/jobs/ticketfile_p.h"
#include "core/environment/briefspin.h"
#include "core/environment/logging.h"
#include "core/files/filehandler_p.h"
#include "core/files/lateclose_p.h"
#include <QDir>
#include <QFile>
#include <QHash>
#include <QReadWriteLock>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace DVCore {
namespace TicketFile {

namespace {

using Clock = std::chrono::steady_clock;

// How long a text waits before it is written: a job thread saves its
// ticket as it starts the element and again when the element is done,
// mostly within a few milliseconds, and only the second is then written.
constexpr std::chrono::milliseconds kWaitBeforeWriting{50};
// How long the ticket a step hands on waits: the job's next step mostly
// saves it again within this time, also when a drop of a thousand jobs
// queues it behind the others' arrivals (see SaveDurability::HandedOn). At
// most kMostWaiting texts wait, so the memory they take stays bounded.
constexpr std::chrono::milliseconds kLongerWait{5000};
// Beyond this many waiting texts saves write at once.
constexpr int kMostWaiting = 4096;
// Writes of one file (a waiting text, a direct save) never overlap: each
// holds the stripe of its path.
constexpr unsigned kStripes = 256;
// How many due texts the writer thread takes through a swap together:
// the disk writes them at once, and is waited for once.
constexpr size_t kSwapsTogether = 16;
// After a round that wrote every text due, the writer thread lets the next
// ones gather this long: texts become due one after the other as their
// saves came, and each would otherwise wake it on its own.
constexpr std::chrono::milliseconds kGatherWrites{10};

// A text whose caller goes on only once it is in its file (see writeThen)
// waits for no other: the writer takes what is in hand as soon as it is
// free, and the texts that come while it writes and waits for the disk go
// together next. Beyond this many such texts in hand, their callers write
// them themselves.
constexpr size_t kMostThens = 1024;

QReadWriteLock g_renameLock;
#ifdef LOMVARD_TEST_HOOKS
// See setReadPause.
std::atomic<int> g_readPauseMs{0};
// See setBeforeSwaps.
std::function<void(size_t)> g_beforeSwaps;
// Guards g_beforeSwaps and g_beforeSwapsCalls: a test may set it while the
// writer thread still has texts of an earlier test in hand.
std::mutex g_beforeSwapsMutex;
// Calls of the hook under way; setBeforeSwaps waits for them to end, so no
// call of a hook runs once it was replaced (its test's objects may be gone).
int g_beforeSwapsCalls = 0;
std::condition_variable g_beforeSwapsEnded;

// The hook of setBeforeSwaps, called with no lock held.
void beforeSwaps(size_t texts)
{
    if (texts == 0)
        return;
    std::function<void(size_t)> hook;
    {
        std::lock_guard<std::mutex> locker(g_beforeSwapsMutex);
        if (!g_beforeSwaps)
            return;
        hook = g_beforeSwaps;
        ++g_beforeSwapsCalls;
    }
    hook(texts);
    {
        std::lock_guard<std::mutex> locker(g_beforeSwapsMutex);
        --g_beforeSwapsCalls;
    }
    g_beforeSwapsEnded.notify_all();
}
#endif
// Once a file system refused to swap two files, nothing waits any more.
std::atomic<bool> g_swapUnsupported{false};

// The stripe of a path, chosen by the file's name alone, so that two
// spellings of its folder share it (ticket names are job ids, unique across
// the folders).
unsigned stripeOf(const QString &path)
{
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return unsigned(qHash(name) % kStripes);
}

// Per stripe, how often a new text was put at one of its paths (see mark).
// Counted after the text is there for readers.
std::atomic<quint64> g_textsPut[kStripes];

void countTextPut(const QString &path)
{
    g_textsPut[stripeOf(path)].fetch_add(1, std::memory_order_acq_rel);
}

QString saveContext()
{
    return QStringLiteral("IJT::save");
}

// The process's file mode creation mask as /proc tells it (-1 when it
// can't), read once: the server sets its mask as it starts, before any
// ticket is written, and never changes it.
int processUmask()
{
    static const int mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("\nUmask:");
        if (at < 0)
            return -1;
        const qsizetype end = text.indexOf('\n', at + 1);
        bool ok = false;
        const int value = text.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().toInt(&ok, 8);
        return ok && value >= 0 && value <= 0777 ? value : -1;
    }();
    return mask;
}

// Writes all of `bytes` at the position of `fd`.
bool writeAll(int fd, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Fills the new (or emptied) file `fd` with `bytes` and gives it
// permissions `mode`: `made` when it was made with them, so that only a
// mask that took some away (or one not known) needs a change. With
// `durable` it is flushed to the disk; otherwise, with `start`, the disk
// starts writing it now: the file system then puts its data before the
// rename or swap that names it (as it does itself when a rename replaces
// a file, but inside the rename, with the folder locked against every
// other save).
bool fill(int fd, const char *bytes, size_t size, mode_t mode, bool made, bool durable, bool start)
{
    const int mask = made ? processUmask() : -1;
    bool ok = (mask >= 0 && (mode & mode_t(mask)) == 0) || ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, bytes, size);
    if (ok && durable)
        ok = ::fdatasync(fd) == 0;
    else if (ok && start)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return ok;
}

// fill() for a file opened as `path`, which is then closed; on failure the
// file goes.
bool fillAndClose(int fd, const QByteArray &path, const char *bytes, size_t size, mode_t mode,
                  bool made, bool durable, bool start)
{
    bool ok = fill(fd, bytes, size, mode, made, durable, start);
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(path.constData());
    return ok;
}

// Writes `bytes` under a hidden name of its own beside `target` (created
// exclusively, never through a planted link) with permissions `mode`; on
// success `temp` names it. `durable`, and `replaces` (the disk starts
// writing it), as fill().
bool writeHidden(const QString &target, const char *bytes, size_t size, mode_t mode, bool durable,
                 bool replaces, QByteArray &temp, bool &folderMissing)
{
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    int fd = -1;
    temp = FilePrivate::makeHiddenTemp(target.left(slash), target.mid(slash + 1), fd, mode);
    if (temp.isEmpty()) {
        folderMissing = errno == ENOENT;
        return false;
    }
    return fillAndClose(fd, temp, bytes, size, mode, true, durable, replaces);
}

// Once the file system (or a missing /proc) refused a file without a name,
// new tickets go through hidden names.
std::atomic<bool> g_unnamedUnsupported{false};

// Once the kernel refused to name a file without a name from its
// descriptor (older kernels let only a process that may read every folder
// do so), new tickets are named through their descriptor's /proc entry.
std::atomic<bool> g_nameFromDescriptorRefused{false};

// Gives the file without a name open as `fd` the name `target`, never over
// an item there: from its descriptor, which spares the walk through /proc,
// else through /proc. 0, or the errno of the refusal.
int nameUnnamed(int fd, const QByteArray &target)
{
    const bool fromDescriptor = !g_nameFromDescriptorRefused.load(std::memory_order_relaxed);
    if (fromDescriptor) {
        if (::linkat(fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        // A taken name is taken on either road. Any other refusal (ENOENT
        // for want of the right, or for a folder that went) is asked again
        // through /proc, which tells which.
        if (errno == EEXIST)
            return EEXIST;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (fromDescriptor)
        g_nameFromDescriptorRefused.store(true, std::memory_order_relaxed);
    return 0;
}

enum class NewFile { Written, Taken, Failed, FolderMissing, Unsupported };

// Puts `bytes` at `target`, where no file may be, as a file that has no
// name until it is whole (and with `durable` on the disk): its name comes
// last, in one step that never replaces anything. Nothing is left behind
// when the process dies on the way. Unsupported where the file system
// can't make such a file: the caller goes through a hidden name then.
NewFile writeUnnamed(const QString &target, const QByteArray &targetBytes, const char *bytes,
                     size_t size, mode_t mode, bool durable)
{
    if (g_unnamedUnsupported.load(std::memory_order_relaxed))
        return NewFile::Unsupported;
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = QFile::encodeName(target.left(slash > 0 ? slash : 1));
    const int fd = ::open(folder.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ENOENT)
            return NewFile::FolderMissing;
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            g_unnamedUnsupported.store(true);
            return NewFile::Unsupported;
        }
        return NewFile::Failed;
    }
    if (!fill(fd, bytes, size, mode, true, durable, false)) {
        ::close(fd);
        return NewFile::Failed;
    }
    int error = 0;
    {
        QReadLocker locker(&g_renameLock);
        error = nameUnnamed(fd, targetBytes);
    }
    ::close(fd);
    if (error == 0)
        return NewFile::Written;
    if (error == EEXIST)
        return NewFile::Taken;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        g_unnamedUnsupported.store(true);
        return NewFile::Unsupported;
    }
    // The folder went meanwhile, or another refusal: the hidden name's
    // road tells which.
    return NewFile::Unsupported;
}

// Whether anything is at `target` (never followed through a link), and the
// permissions a new text of it gets: those of the ticket file it replaces,
// 0640 for a new one.
bool lookAt(const QByteArray &target, mode_t &mode, bool &regular)
{
    struct stat st;
    const bool exists = ::lstat(target.constData(), &st) == 0;
    regular = exists && S_ISREG(st.st_mode);
    mode = regular ? (st.st_mode & 0777) : mode_t(0640);
    return exists;
}

// True when a ticket file is at `target`; `mode` as lookAt.
bool existingMode(const QByteArray &target, mode_t &mode)
{
    bool regular = false;
    return lookAt(target, mode, regular) && regular;
}

// The failure of a save of `target`, with the system's reason `error`
// (errno; 0: none known).
QString failedSave(const QString &target, int error)
{
    QString text = QStringLiteral("Failed save file: ") + target;
    if (error != 0)
        text += QStringLiteral(". ") + QString::fromLocal8Bit(std::strerror(error));
    return text;
}

enum class LateWrite { Written, Gone, Failed };

// The old texts swaps leave behind, kept as the files of later swaps: a
// swap into the same folder writes its text into one of them rather than
// making a new file, and its own old text takes that file's place (the
// names stay, the two files trade places). That saves the making of one
// file and the removal of another per swap. A kept file is only ever at its
// hidden name while it is rewritten: a reader of a ticket holds the
// ticket's stripe, and so does the swap that takes its file away, so no
// reader is ever reading a file that is being rewritten.
class SpareFiles
{
public:
    struct Spare
    {
        QByteArray path;
    };

    ~SpareFiles() { clear(true); }

    bool take(const QString &folder, Spare &spare)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        const auto it = m_free.find(folder);
        if (it == m_free.end() || it->isEmpty())
            return false;
        spare = it->takeLast();
        --m_count;
        return true;
    }

    void give(const QString &folder, Spare spare)
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (m_count < kMostSpares) {
                QList<Spare> &kept = m_free[folder];
                if (kept.size() < kSparesPerFolder) {
                    kept.append(std::move(spare));
                    ++m_count;
                    return;
                }
            }
        }
        ::unlink(spare.path.constData());
    }

    // Forgets the kept files; with `remove` they go from the disk too.
    void clear(bool remove)
    {
        QHash<QString, QList<Spare>> kept;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            kept.swap(m_free);
            m_count = 0;
        }
        if (!remove)
            return;
        for (const QList<Spare> &spares : std::as_const(kept))
            for (const Spare &spare : spares)
                ::unlink(spare.path.constData());
    }

private:
    // The writer thread swaps up to kSwapsTogether files at a time (all
    // written before any is swapped; its groups of waiting texts and of
    // writeThen's texts come one after the other); a drain, and each saver
    // that must see its text in its file (see write), swaps one more. Room
    // for a group and as many savers at once: fewer would make new files
    // for the rest, each made and later removed (a cost far above the
    // rewrite of a kept one).
    static constexpr int kSparesPerFolder = 2 * kSwapsTogether + 1;
    static constexpr int kMostSpares = 256;
    std::mutex m_mutex;
    QHash<QString, QList<Spare>> m_free;
    int m_count = 0;
};

SpareFiles &spareFiles()
{
    static SpareFiles instance;
    return instance;
}

// Begins writing `bytes` into the kept file `spare` with permissions
// `mode`. The text goes over the old one in place, into the blocks the file
// has: no block is given back and none taken (giving one back costs the
// disk a discard on some file systems, waited for). With `start` the disk
// starts writing it at once (one of a group, each started before any is
// waited for); finishRewrite() writes it if not yet started and waits for
// it. Returns the open file, or -1 when it can't, and the file is then gone.
int startRewrite(const QByteArray &spare, const char *bytes, size_t size, mode_t mode, bool start)
{
    const int fd = ::open(spare.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Only a file of its own: one that got another name meanwhile (a copy
    // of the folder made with hard links, say) is left to that name.
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    ok = ok && ((st.st_mode & 0777) == mode || ::fchmod(fd, mode) == 0);
    ok = ok && writeAll(fd, bytes, size); // from the start: just opened
    // A longer old text is cut after the new one.
    if (ok && st.st_size > off_t(size))
        ok = ::ftruncate(fd, off_t(size)) == 0;
    if (ok) {
        if (start)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return fd;
    }
    ::close(fd);
    ::unlink(spare.constData());
    return -1;
}

// Writes the text startRewrite() put in `spare` (open as `fd`) unless the
// disk was started on it, waits until it is on the disk, and closes the
// file. So the swap that names it never comes
// first: the swap's commit flushes the disk's cache after it, and a crash
// can't leave a mix of two texts under the ticket's name. False when it
// can't; the file is then gone.
bool finishRewrite(int fd, const QByteArray &spare)
{
    bool ok = ::sync_file_range(fd, 0, 0,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                    | SYNC_FILE_RANGE_WAIT_AFTER)
            == 0
        || ::fdatasync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(spare.constData());
    return ok;
}

// A waiting text on its way into the place of its ticket's file, in three
// steps: startSwap() writes it beside the file, settleSwap() waits until it
// is on the disk, finishSwap() swaps the two files' names. The writer
// thread takes several texts through each step together, so that the disk
// writes them at once and is waited for once.
struct Swap
{
    QString target;
    std::shared_ptr<const std::string> bytes;
    mode_t mode = 0640; // the file's permissions when the text came
    quint64 generation = 0; // that of the text in the queue
    QString folder;
    SpareFiles::Spare spare; // the file the text is written into
    int rewriting = -1;      // the kept file, while the disk writes it
    bool reused = false;     // spare is a kept file, not a new one
    LateWrite outcome = LateWrite::Written; // Gone or Failed: nothing to swap
    int error = 0; // the system's reason (errno) of a failure, 0: none known
};

// The text into a new hidden file beside the ticket; the disk starts
// writing it, and the file system puts its data before the swap that names
// it (see fill).
void writeNewSpare(Swap &swap)
{
    swap.reused = false;
    bool folderMissing = false;
    if (!writeHidden(swap.target, swap.bytes->data(), swap.bytes->size(), swap.mode, false, true,
                     swap.spare.path, folderMissing)) {
        // The failed call's errno: a clean-up that succeeds leaves it.
        swap.error = errno;
        swap.outcome = folderMissing ? LateWrite::Gone : LateWrite::Failed;
    }
}

// `inGroup`: other swaps go through the steps together with this one, so
// the disk starts writing each text at once (see startRewrite), before any
// is waited for. A swap on its own leaves the write to settleSwap(), which
// starts it and waits for it in one call.
void startSwap(Swap &swap, bool inGroup)
{
    swap.folder = swap.target.left(swap.target.lastIndexOf(QLatin1Char('/')));
    if (spareFiles().take(swap.folder, swap.spare)) {
        swap.rewriting = startRewrite(swap.spare.path, swap.bytes->data(), swap.bytes->size(),
                                      swap.mode, inGroup);
        swap.reused = swap.rewriting >= 0;
    }
    if (!swap.reused)
        writeNewSpare(swap);
}

void settleSwap(Swap &swap)
{
    if (swap.rewriting < 0)
        return;
    const int fd = swap.rewriting;
    swap.rewriting = -1;
    if (!finishRewrite(fd, swap.spare.path))
        writeNewSpare(swap);
}

LateWrite swapIn(const QString &target, const std::shared_ptr<const std::string> &bytes,
                 mode_t mode, int &error);

// Puts the settled text in place of the file that is there, never where
// the file went away meanwhile (the job's ticket was removed): the two
// files swap names in one step, and the old text is then kept for a later
// swap (see SpareFiles) or goes.
LateWrite finishSwap(Swap &swap)
{
    if (swap.outcome != LateWrite::Written)
        return swap.outcome;
    const QByteArray targetBytes = QFile::encodeName(swap.target);
    QByteArray &temp = swap.spare.path;
    int error = 0;
    {
        QReadLocker locker(&g_renameLock);
        if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, targetBytes.constData(),
                        RENAME_EXCHANGE)
            != 0)
            error = errno;
    }
    if (error == 0) {
        spareFiles().give(swap.folder, std::move(swap.spare)); // the old text
        return LateWrite::Written;
    }
    if (error == ENOENT && swap.reused && ::access(targetBytes.constData(), F_OK) == 0) {
        // The kept file went (a clean-up of leftovers), not the ticket.
        return swapIn(swap.target, swap.bytes, swap.mode, swap.error);
    }
    if (error == EINVAL || error == ENOSYS) {
        // The file system can't swap: this text goes in by a plain rename
        // over the file still there; later saves write at once.
        g_swapUnsupported.store(true);
        QReadLocker locker(&g_renameLock);
        mode_t mode = swap.mode;
        if (!existingMode(targetBytes, mode)) {
            error = ENOENT;
        } else if (::rename(temp.constData(), targetBytes.constData()) == 0) {
            return LateWrite::Written;
        } else {
            error = errno;
        }
    }
    ::unlink(temp.constData()); // ours, as nothing was swapped
    swap.error = error;
    return error == ENOENT ? LateWrite::Gone : LateWrite::Failed;
}

// A swap left undone (its text was overtaken): the file written for it is
// kept for a later one.
void dropSwap(Swap &swap)
{
    if (swap.rewriting >= 0) {
        ::close(swap.rewriting);
        swap.rewriting = -1;
    }
    if (swap.outcome == LateWrite::Written)
        spareFiles().give(swap.folder, std::move(swap.spare));
}

// All three steps for one text. `mode`: the permissions of the file when
// the text came (see writeLater). `error`: the system's reason of a
// failure (errno, 0: none known).
LateWrite swapIn(const QString &target, const std::shared_ptr<const std::string> &bytes,
                 mode_t mode, int &error)
{
    Swap swap;
    swap.target = target;
    swap.bytes = bytes;
    swap.mode = mode;
    startSwap(swap, false);
    settleSwap(swap);
    const LateWrite outcome = finishSwap(swap);
    error = swap.error;
    return outcome;
}

// A waiting text is kept as a plain string that is never changed once
// made: the writer thread holds it while it writes, and a new save
// replaces the pointer, not the text, so neither side copies it under the
// lock. (Not a QByteArray: the savers' own texts, shared implicitly with
// other threads' strings, never become the queue's.)
struct Waiting
{
    std::shared_ptr<const std::string> bytes;
    quint64 generation = 0;
    mode_t mode = 0640; // the file's permissions, looked at by the saver
    bool longer = false; // due only after kLongerWait
};

class TicketWriteQueue
{
public:
    ~TicketWriteQueue()
    {
        {
            const auto locker = lockSpinning(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        // At the end of the process: what is left is written here, and a
        // failure can no longer be logged.
        drain(false);
        auto locker = lockSpinning(m_mutex);
        while (!m_thens.empty())
            runThens(locker);
        // The ends told so far, then their thread.
        m_endsStopping = true;
        locker.unlock();
        m_endsWake.notify_all();
        if (m_endsThread.joinable())
            m_endsThread.join();
    }

    std::mutex &stripe(const QString &path) { return m_stripes[stripeOf(path)]; }

    // Takes `bytes` as the text `target` waits for. The file is looked at
    // (that it is there, and its permissions) only when no text waits for
    // it yet: one that waits was taken for a file that was there, and if
    // the file went meanwhile, its swap finds that and drops the text.
    bool add(const QString &target, const QByteArray &bytes, bool longer)
    {
        bool wake = false;
        // The copies are made before the lock, and the text replaced is
        // freed after it.
        auto text = std::make_shared<const std::string>(bytes.constData(), size_t(bytes.size()));
        // The queue's own copy of the path: its text is shared with no other
        // thread's strings.
        const QString path(target.constData(), target.size());
        mode_t mode = 0;
        bool looked = false;
        {
            auto locker = lockSpinning(m_mutex);
            if (!m_waiting.contains(target)) {
                locker.unlock();
                if (!existingMode(QFile::encodeName(target), mode))
                    return false;
                looked = true;
                locker = lockSpinning(m_mutex);
            }
            if (m_stopping)
                return false;
            const auto it = m_waiting.find(target);
            Clock::time_point due;
            if (it != m_waiting.end()) {
                // Its place in the order stays (or the writer gives it a new
                // one if it is being written right now).
                it->bytes.swap(text);
                it->generation = m_nextGeneration++;
                countTextPut(path);
                if (looked)
                    it->mode = mode;
                if (longer || !it->longer)
                    return true;
                // A text handed on that its next step saved again: it waits
                // no longer than any other save. Without this every job's
                // last text would wait the longer time, a big drop would
                // fill the queue, and its saves (the handed-on ones too)
                // would then each be written at once. The longer place is
                // left behind: the writer skips a path written meanwhile.
                it->longer = false;
                --m_longerCount;
                due = Clock::now() + kWaitBeforeWriting;
                m_order.push_back({it.key(), due});
            } else {
                if (m_waiting.size() >= kMostWaiting)
                    return false;
                m_waiting.insert(path, Waiting{std::move(text), m_nextGeneration++, mode, longer});
                countTextPut(path);
                due = Clock::now() + (longer ? kLongerWait : kWaitBeforeWriting);
                (longer ? m_later : m_order).push_back({path, due});
                if (longer)
                    ++m_longerCount;
            }
            if (!m_thread.joinable())
                m_thread = std::thread([this] {
                    pthread_setname_np(pthread_self(), "TicketWriter");
                    run();
                });
            // The writer is woken only when it would otherwise sleep past
            // this text: while it waits for an earlier one (or writes), it
            // comes to this one by itself.
            wake = due < m_sleepingUntil;
            if (wake)
                m_sleepingUntil = due;
        }
        if (wake)
            m_wake.notify_all();
        return true;
    }

    // Takes `bytes` as the text of the ticket file `target` that goes to
    // its file with the next group of such texts, `then` called once it is
    // there (see writeThen).
    bool addThen(const QString &target, const QByteArray &bytes, std::function<void(bool)> then)
    {
        auto text = std::make_shared<const std::string>(bytes.constData(), size_t(bytes.size()));
        const QString path(target.constData(), target.size());
        // The file is looked at (that it is there, and its permissions)
        // only when no text waits for it, as add() does: a job's step
        // mostly saved its ticket a moment before, and that text's look
        // serves. A file that went meanwhile is found by the swap, and the
        // caller writes the text itself then, as it does when this refuses.
        bool wake = false;
        {
            auto locker = lockSpinning(m_mutex);
            auto waiting = m_waiting.constFind(path);
            mode_t mode = 0;
            if (waiting != m_waiting.cend()) {
                mode = waiting->mode;
            } else {
                locker.unlock();
                if (!existingMode(QFile::encodeName(target), mode))
                    return false;
                locker = lockSpinning(m_mutex);
                waiting = m_waiting.constFind(path);
            }
            if (m_stopping || m_thens.size() >= kMostThens)
                return false;
            // A text of the file that waits now is older than this one: it
            // goes once this one is in (see runThens).
            const quint64 older = waiting == m_waiting.cend() ? 0 : waiting->generation;
            m_thens.push_back(Then{path, std::move(text), mode, older, std::move(then)});
            if (!m_thread.joinable())
                m_thread = std::thread([this] {
                    pthread_setname_np(pthread_self(), "TicketWriter");
                    run();
                });
            // A writer that sleeps is woken by the first; one at work looks
            // again once it is done.
            wake = m_thens.size() == 1;
        }
        if (wake)
            m_wake.notify_all();
        return true;
    }

    // Until every text taken by addThen is in its file and its caller told.
    void waitForThens()
    {
        auto locker = lockSpinning(m_mutex);
        while (!m_thens.empty() || m_thensRunning > 0 || !m_ends.empty() || m_endsRunning > 0) {
            if (!m_thens.empty() && (!m_thread.joinable() || m_stopping)) {
                runThens(locker);
                continue;
            }
            m_written.wait_for(locker, std::chrono::milliseconds(100));
        }
    }

    bool latest(const QString &path, QByteArray &bytes)
    {
        std::shared_ptr<const std::string> text;
        {
            const auto locker = lockSpinning(m_mutex);
            const auto it = m_waiting.constFind(path);
            if (it == m_waiting.cend())
                return false;
            text = it->bytes;
        }
        bytes = QByteArray(text->data(), qsizetype(text->size()));
        return true;
    }

    quint64 generationOf(const QString &path)
    {
        const auto locker = lockSpinning(m_mutex);
        const auto it = m_waiting.constFind(path);
        return it == m_waiting.cend() ? 0 : it->generation;
    }

    // A direct save of `path` put a newer text in place: the waiting one
    // goes, unless it was replaced after the save began (it is newer).
    void superseded(const QString &path, quint64 generation)
    {
        const auto locker = lockSpinning(m_mutex);
        const auto it = m_waiting.find(path);
        if (it != m_waiting.end() && it->generation == generation)
            forget(it);
        m_written.notify_all();
    }

    // Texts waiting the longer time.
    int longerCount()
    {
        const auto locker = lockSpinning(m_mutex);
        return m_longerCount;
    }

    // Writes what waits, on the calling thread; returns once nothing waits
    // (the writer thread may have written some of it) and the writer thread
    // is done with its group, the files of which then are among the kept.
    void drain(bool logFailures)
    {
        auto locker = lockSpinning(m_mutex);
        while (!m_waiting.isEmpty() || m_writingGroup) {
            if (m_order.empty() && m_later.empty()) {
                // The writer thread has the rest in hand.
                m_written.wait_for(locker, std::chrono::milliseconds(100));
                continue;
            }
            writeFirst(m_order.empty() ? m_later : m_order, locker, logFailures);
        }
    }

private:
    struct Due
    {
        QString path;
        Clock::time_point due; // when it is written
    };

    void run()
    {
        auto locker = lockSpinning(m_mutex);
        for (;;) {
            // Each sleep for work says so anew: a drain on another thread
            // may have written the texts this thread was woken for, and a
            // sleep that kept the due time of those would not be woken for
            // the later texts that come next.
            while (!m_stopping && m_order.empty() && m_later.empty() && m_thens.empty()) {
                m_sleepingUntil = Clock::time_point::max();
                m_wake.wait(locker);
            }
            if (m_stopping)
                return; // the destructor writes what is left
            if (!m_thens.empty()) {
                // Their callers wait for them: they go at once, before the
                // texts that wait anyway.
                m_sleepingUntil = Clock::time_point::min();
                runThens(locker);
                continue;
            }
            // Each order is by due time: the earlier of their firsts. A
            // round that wrote all that was due is followed by a pause, so
            // that texts due one after the other go together.
            const Clock::time_point due = std::max(firstOrder()->front().due, m_nextRound);
            if (Clock::now() < due) {
                m_sleepingUntil = due;
                m_wake.wait_until(locker, due);
                continue;
            }
            // Awake: a text added meanwhile is seen at the next round.
            m_sleepingUntil = Clock::time_point::min();
            if (!writeDue(locker))
                m_nextRound = Clock::now() + kGatherWrites;
        }
    }

    // The order whose first text is due first, or null when both are empty;
    // under m_mutex.
    std::deque<Due> *firstOrder()
    {
        if (m_later.empty())
            return m_order.empty() ? nullptr : &m_order;
        if (m_order.empty() || m_later.front().due < m_order.front().due)
            return &m_later;
        return &m_order;
    }

    // Writes the texts that are due, up to kSwapsTogether of them, in
    // swaps that go through each step together (see Swap). A text is
    // swapped in only if it is still the one waiting when its stripe is
    // taken for the swap: a direct save meanwhile wrote a newer one, which
    // it must not come over. `locker` holds m_mutex, which is let go of
    // meanwhile. True when it left texts that are due.
    bool writeDue(std::unique_lock<std::mutex> &locker)
    {
        std::vector<Swap> swaps;
        const Clock::time_point now = Clock::now();
        bool more = false;
        for (;;) {
            std::deque<Due> *order = firstOrder();
            if (!order || order->front().due > now)
                break;
            if (swaps.size() == kSwapsTogether) {
                more = true;
                break;
            }
            const QString path = std::move(order->front().path);
            order->pop_front();
            const auto it = m_waiting.constFind(path);
            if (it == m_waiting.cend())
                continue; // written meanwhile
            if (std::any_of(swaps.cbegin(), swaps.cend(),
                            [&](const Swap &taken) { return taken.target == path; }))
                continue; // a second place of the same text
            Swap swap;
            swap.target = path;
            swap.bytes = it->bytes;
            swap.mode = it->mode;
            swap.generation = it->generation;
            swaps.push_back(std::move(swap));
        }
        m_writingGroup = !swaps.empty();
        locker.unlock();
        for (Swap &swap : swaps)
            startSwap(swap, true);
        for (Swap &swap : swaps)
            settleSwap(swap);
#ifdef LOMVARD_TEST_HOOKS
        beforeSwaps(swaps.size());
#endif
        for (Swap &swap : swaps) {
            LateWrite outcome;
            {
                std::lock_guard<std::mutex> writing(stripe(swap.target));
                bool current = false;
                {
                    const auto held = lockSpinning(m_mutex);
                    const auto it = m_waiting.constFind(swap.target);
                    current = it != m_waiting.cend() && it->generation == swap.generation;
                }
                if (!current) {
                    dropSwap(swap);
                    settled(swap.target, swap.generation);
                    continue;
                }
                outcome = finishSwap(swap);
                countTextPut(swap.target);
                settled(swap.target, swap.generation);
            }
            if (outcome == LateWrite::Failed)
                log_error(failedSave(swap.target, swap.error), saveContext());
        }
        locker = lockSpinning(m_mutex);
        if (m_writingGroup) {
            m_writingGroup = false;
            m_written.notify_all();
        }
        return more;
    }

    // Puts the first group of the texts addThen took in their files, as
    // writeDue its texts (written together, waited for once, swapped in one
    // by one with the stripe held), then tells each caller, in the order
    // they came, with no lock held. A text that can't be swapped in (its
    // file went, the swap failed) is told as not written; its caller writes
    // it itself. `locker` holds m_mutex, which is let go of meanwhile.
    void runThens(std::unique_lock<std::mutex> &locker)
    {
        const size_t count = std::min(m_thens.size(), kSwapsTogether);
        std::vector<Then> thens(std::make_move_iterator(m_thens.begin()),
                                std::make_move_iterator(m_thens.begin() + count));
        m_thens.erase(m_thens.begin(), m_thens.begin() + count);
        ++m_thensRunning;
        locker.unlock();
        std::vector<Swap> swaps(thens.size());
        for (size_t i = 0; i < thens.size(); ++i) {
            swaps[i].target = thens[i].target;
            swaps[i].bytes = thens[i].bytes;
            swaps[i].mode = thens[i].mode;
            startSwap(swaps[i], thens.size() > 1);
        }
        for (Swap &swap : swaps)
            settleSwap(swap);
#ifdef LOMVARD_TEST_HOOKS
        beforeSwaps(swaps.size());
#endif
        std::vector<bool> written(thens.size(), false);
        for (size_t i = 0; i < thens.size(); ++i) {
            std::lock_guard<std::mutex> writing(stripe(swaps[i].target));
            written[i] = finishSwap(swaps[i]) == LateWrite::Written;
            if (written[i])
                superseded(swaps[i].target, thens[i].older);
            countTextPut(swaps[i].target);
        }
        // Their callers' ends go to a thread of their own, so that the
        // writer goes on with the next group meanwhile.
        EndGroup ends;
        ends.reserve(thens.size());
        for (size_t i = 0; i < thens.size(); ++i)
            ends.emplace_back(std::move(thens[i].then), written[i]);
        locker = lockSpinning(m_mutex);
        --m_thensRunning;
        if (m_stopping || !startEnds()) {
            // At the end of the process, or without a thread for them: here.
            ++m_endsRunning;
            locker.unlock();
            runEnds(ends);
            locker = lockSpinning(m_mutex);
            --m_endsRunning;
        } else {
            m_ends.push_back(std::move(ends));
            m_endsWake.notify_all();
        }
        m_written.notify_all();
    }

    using EndGroup = std::vector<std::pair<std::function<void(bool)>, bool>>;

    static void runEnds(EndGroup &ends)
    {
        for (auto &end : ends) {
            std::function<void(bool)> then = std::move(end.first);
            then(end.second);
        }
    }

    // Starts the thread of the ends when it does not run yet; under
    // m_mutex. False when the system refused it.
    bool startEnds()
    {
        if (m_endsThread.joinable())
            return true;
        try {
            m_endsThread = std::thread([this] {
                pthread_setname_np(pthread_self(), "TicketEnds");
                runEndsThread();
            });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    void runEndsThread()
    {
        auto locker = lockSpinning(m_mutex);
        for (;;) {
            while (!m_endsStopping && m_ends.empty())
                m_endsWake.wait(locker);
            if (m_ends.empty())
                return; // stopping, and all told
            EndGroup ends = std::move(m_ends.front());
            m_ends.pop_front();
            ++m_endsRunning;
            locker.unlock();
            runEnds(ends);
            locker = lockSpinning(m_mutex);
            --m_endsRunning;
            m_written.notify_all();
        }
    }

    // After the text of `generation` went in (or was overtaken): it is
    // forgotten, or a newer text that came meanwhile gets a place in the
    // order again.
    void settled(const QString &path, quint64 generation)
    {
        const auto locker = lockSpinning(m_mutex);
        const auto it = m_waiting.find(path);
        if (it != m_waiting.end()) {
            if (it->generation == generation) {
                forget(it);
            } else { // saved again meanwhile
                if (it->longer) {
                    it->longer = false;
                    --m_longerCount;
                }
                m_order.push_back({path, Clock::now() + kWaitBeforeWriting});
            }
        }
        m_written.notify_all();
    }

    // Drops a waiting text; under m_mutex.
    void forget(QHash<QString, Waiting>::iterator it)
    {
        if (it->longer)
            --m_longerCount;
        m_waiting.erase(it);
    }

    // Writes the first of `order`; `locker` holds m_mutex, which is let go
    // of meanwhile.
    void writeFirst(std::deque<Due> &order, std::unique_lock<std::mutex> &locker,
                    bool logFailures)
    {
        const QString path = order.front().path;
        order.pop_front();
        locker.unlock();
        writeOne(path, logFailures);
        locker = lockSpinning(m_mutex);
    }

    void writeOne(const QString &path, bool logFailures)
    {
        LateWrite outcome = LateWrite::Gone;
        int error = 0;
        {
            std::lock_guard<std::mutex> writing(stripe(path));
            Waiting waiting;
            {
                const auto locker = lockSpinning(m_mutex);
                const auto it = m_waiting.constFind(path);
                if (it == m_waiting.cend())
                    return; // saved directly meanwhile
                waiting = *it;
            }
            // Readers are shown the waiting text until it is in the file.
            outcome = swapIn(path, waiting.bytes, waiting.mode, error);
            countTextPut(path);
            settled(path, waiting.generation);
        }
        if (outcome == LateWrite::Failed && logFailures)
            log_error(failedSave(path, error), saveContext());
    }

    // A text taken by addThen; `older`: the generation of the waiting text
    // of its file when it came (0: none), which it replaces.
    struct Then
    {
        QString target;
        std::shared_ptr<const std::string> bytes;
        mode_t mode = 0640;
        quint64 older = 0;
        std::function<void(bool)> then;
    };

    std::mutex m_mutex; // guards the members below but the stripes
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QHash<QString, Waiting> m_waiting;
    std::deque<Due> m_order; // the texts that wait kWaitBeforeWriting
    std::deque<Due> m_later; // those that wait kLongerWait
    int m_longerCount = 0;   // texts in m_waiting that wait kLongerWait
    // Until when the writer thread sleeps unless woken: max() while it
    // waits for work, min() while it is awake.
    Clock::time_point m_sleepingUntil = Clock::time_point::max();
    // Not before then does the writer thread write the next texts due.
    Clock::time_point m_nextRound;
    bool m_writingGroup = false; // the writer thread has texts of a group in hand
    std::deque<Then> m_thens;    // the texts addThen took, in the order they came
    int m_thensRunning = 0;      // groups of them in hand (runThens)
    std::deque<EndGroup> m_ends; // their callers' ends, for the thread of the ends
    int m_endsRunning = 0;       // groups of ends being told
    bool m_endsStopping = false;
    std::condition_variable m_endsWake;
    std::thread m_endsThread;
    quint64 m_nextGeneration = 1;
    bool m_stopping = false;
    std::thread m_thread;
    std::mutex m_stripes[kStripes];
};

TicketWriteQueue &queue()
{
    // The kept files outlive the queue, whose end still writes.
    spareFiles();
    static TicketWriteQueue instance;
    return instance;
}

// read() with the stripe of `path` held.
ReadOutcome readHeld(const QString &path, QByteArray &bytes)
{
    const QByteArray pathBytes = QFile::encodeName(path);
    if (queue().latest(path, bytes)) {
        // The waiting text, as long as the file is there: a removed ticket
        // is gone for its readers at once.
        struct stat st;
        if (::stat(pathBytes.constData(), &st) == 0 && S_ISREG(st.st_mode))
            return ReadOutcome::Read;
        const bool missing = errno == ENOENT;
        bytes.clear();
        return missing ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    // A save replaces the file in one step, so the open file is the old
    // text or the new one, and stays so while the stripe is held.
    const int fd = ::open(pathBytes.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
#ifdef LOMVARD_TEST_HOOKS
    if (const int pause = g_readPauseMs.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
#endif
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // The size is a hint: the file is read to its end.
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype done = 0;
        for (;;) {
            if (done == bytes.size())
                bytes.resize(bytes.size() * 2);
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            done += n;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    if (!ok) {
        bytes.clear();
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

} // namespace

ReadOutcome read(const QString &path, QByteArray &bytes)
{
    if (path.isEmpty())
        return ReadOutcome::NoPath;
    // While the file is read, no swap takes it away to be rewritten.
    std::lock_guard<std::mutex> reading(queue().stripe(path));
    return readHeld(path, bytes);
}

namespace {

// write() with the stripe of `target` held; `generation` is that of the
// text waiting for it when the stripe was taken (0: none).
bool writeHeld(const QString &target, const QByteArray &bytes, bool durable, bool overwrite,
               quint64 generation, QString &failure, bool &folderMissing)
{
    folderMissing = false;
    TicketWriteQueue &waiting = queue();
    const QByteArray targetBytes = QFile::encodeName(target);
    mode_t mode = 0640;
    bool regular = false;
    // A new file needs no look: it never comes over one.
    const bool exists = overwrite && lookAt(targetBytes, mode, regular);
    if (!overwrite) {
        switch (writeUnnamed(target, targetBytes, bytes.constData(), size_t(bytes.size()), mode,
                             durable)) {
        case NewFile::Written:
            if (generation != 0)
                waiting.superseded(target, generation);
            return true;
        case NewFile::Taken:
            failure = QStringLiteral("IJT with such name already exists: ") + target;
            return false;
        case NewFile::FolderMissing:
            folderMissing = true;
            Q_FALLTHROUGH();
        case NewFile::Failed:
            // The failed call's errno: the clean-up after it only closes.
            failure = failedSave(target, errno);
            return false;
        case NewFile::Unsupported:
            break;
        }
    }
    QByteArray temp;
    if (!writeHidden(target, bytes.constData(), size_t(bytes.size()), mode, durable,
                     exists && overwrite, temp, folderMissing)) {
        // The failed call's errno: a clean-up that succeeds leaves it.
        failure = failedSave(target, errno);
        return false;
    }
    bool ok = false;
    bool taken = false;
    int error = 0;
    {
        QReadLocker locker(&g_renameLock);
        if (overwrite) {
            // The replaced ticket is let go of on another thread (see
            // closeLater).
            const int replaced =
                exists ? ::open(targetBytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
            ok = ::rename(temp.constData(), targetBytes.constData()) == 0;
            error = ok ? 0 : errno;
            if (replaced >= 0) {
                if (ok)
                    FilePrivate::closeLater(replaced);
                else
                    ::close(replaced);
            }
        } else {
            ok = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, targetBytes.constData(),
                             RENAME_NOREPLACE)
                == 0;
            error = ok ? 0 : errno;
            taken = error == EEXIST;
            if (!ok && (error == EINVAL || error == ENOSYS)) {
                // A file system without the flag: a hard link is made only
                // where no file is, in one step as well.
                ok = ::link(temp.constData(), targetBytes.constData()) == 0;
                error = ok ? 0 : errno;
                taken = error == EEXIST;
                if (ok)
                    ::unlink(temp.constData());
            }
        }
    }
    if (ok) {
        if (generation != 0)
            waiting.superseded(target, generation);
        return true;
    }
    ::unlink(temp.constData());
    failure = taken ? QStringLiteral("IJT with such name already exists: ") + target
                    : failedSave(target, error);
    return false;
}

} // namespace

bool write(const QString &target, const QByteArray &bytes, bool durable, bool overwrite,
           QString &failure, bool &folderMissing)
{
    TicketWriteQueue &waiting = queue();
    std::lock_guard<std::mutex> writing(waiting.stripe(target));
    const quint64 generation = waiting.generationOf(target);
    // A text that needs no flush of its own but must be in its file before
    // the call returns (a ticket that names its job's next place before the
    // job moves there) goes in here, through a file kept from an earlier
    // swap: rewritten, waited for on the disk (its own page, no flush of
    // the disk's cache) and swapped in. No file is made or given back per
    // save (giving blocks back costs a discard on some file systems), and
    // the saver waits for its own write only, not for a thread of its own
    // nor for the texts of other savers. A kill of the process after the
    // return finds it, as after any direct write.
    mode_t mode = 0640;
    if (!durable && overwrite && !g_swapUnsupported.load()
        && existingMode(QFile::encodeName(target), mode)) {
        int error = 0;
        const auto text =
            std::make_shared<const std::string>(bytes.constData(), size_t(bytes.size()));
        if (swapIn(target, text, mode, error) == LateWrite::Written) {
            waiting.superseded(target, generation);
            countTextPut(target);
            folderMissing = false;
            return true;
        }
        // The file went meanwhile, or the swap failed: the plain write
        // below says why, or puts the file there anew.
    }
    const bool written =
        writeHeld(target, bytes, durable, overwrite, generation, failure, folderMissing);
    countTextPut(target);
    return written;
}

ReplaceOutcome replaceIfUnchanged(const QString &target, const QByteArray &expected,
                                  const QByteArray &bytes, QString &failure)
{
    TicketWriteQueue &waiting = queue();
    std::lock_guard<std::mutex> writing(waiting.stripe(target));
    // Direct writes of the file wait for the stripe; a deferred save may
    // still come in. Its generation is taken before the text is read: a
    // waiting text that comes after it is newer than ours and stays, to be
    // written over ours (the write drops only the generation taken here).
    const quint64 generation = waiting.generationOf(target);
    QByteArray current;
    const ReadOutcome read =
        target.isEmpty() ? ReadOutcome::NoPath : readHeld(target, current);
    if (read == ReadOutcome::Missing || read == ReadOutcome::NoPath)
        return ReplaceOutcome::Missing;
    if (read != ReadOutcome::Read) {
        failure = QStringLiteral("Failed open file: ") + target;
        return ReplaceOutcome::Failed;
    }
    if (current != expected)
        return ReplaceOutcome::Changed;
    bool folderMissing = false;
    const bool written = writeHeld(target, bytes, true, true, generation, failure, folderMissing);
    countTextPut(target);
    if (!written)
        return folderMissing ? ReplaceOutcome::Missing : ReplaceOutcome::Failed;
    return ReplaceOutcome::Replaced;
}

bool writeThen(const QString &target, const QByteArray &bytes, std::function<void(bool)> then)
{
    if (g_swapUnsupported.load() || !then)
        return false;
    return queue().addThen(target, bytes, std::move(then));
}

void waitForThens()
{
    queue().waitForThens();
}

bool writeLater(const QString &target, const QByteArray &bytes, bool longer)
{
    if (g_swapUnsupported.load())
        return false;
    return queue().add(target, bytes, longer);
}

Mark mark(const QString &path)
{
    Mark taken;
    if (path.isEmpty())
        return taken;
    // The count first: a text put after it makes the next mark differ.
    taken.textsPut = g_textsPut[stripeOf(path)].load(std::memory_order_acquire);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return taken;
    taken.device = quint64(st.st_dev);
    taken.inode = quint64(st.st_ino);
    taken.size = qint64(st.st_size);
    taken.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    taken.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return taken;
}

#ifdef LOMVARD_TEST_HOOKS
void setNameFromDescriptor(bool allowed)
{
    g_nameFromDescriptorRefused.store(!allowed);
}

bool namesFromDescriptor()
{
    return !g_nameFromDescriptorRefused.load();
}

void setReadPause(std::chrono::milliseconds pause)
{
    g_readPauseMs.store(int(pause.count()));
}

void setBeforeSwaps(std::function<void(size_t texts)> hook)
{
    std::unique_lock<std::mutex> locker(g_beforeSwapsMutex);
    g_beforeSwaps = std::move(hook);
    g_beforeSwapsEnded.wait(locker, [] { return g_beforeSwapsCalls == 0; });
}
#endif

void writeWaiting()
{
    queue().drain(true);
    // Nothing is swapped now: the files kept for swaps go.
    spareFiles().clear(true);
}

int textsWaitingLonger()
{
    return queue().longerCount();
}

QStringList removeLeftovers(const QString &folder)
{
    // The files kept for later swaps are among what goes.
    spareFiles().clear(false);
    QStringList removed;
    QStringList folders{folder};
    // The tickets lie one level down; the folder itself is looked at too.
    const QDir tickets(folder);
    for (const QString &sub : tickets.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
        folders << tickets.absoluteFilePath(sub);
    for (const QString &path : std::as_const(folders)) {
        const QDir place(path);
        const QStringList names =
            place.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::NoSort);
        for (const QString &name : names) {
            if (!FilePrivate::isHiddenTempName(name))
                continue;
            const QString leftover = place.absoluteFilePath(name);
            FilePrivate::removeQuietly(leftover);
            if (!FilePrivate::exists(leftover))
                removed << leftover;
        }
    }
    return removed;
}

QReadWriteLock &renameLock()
{
    return g_renameLock;
}

// ----------------------------------------------------- characters XML can't hold

const char *const kEscapedMark = "EscapedText";

namespace {

// The length of the character at `p` that XML can't hold (0: none there).
int unholdableAt(const char *p, const char *end)
{
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20)
        return byte == '\t' || byte == '\n' || byte == '\r' ? 0 : 1;
    if (byte == 0xEF && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF
        && (static_cast<unsigned char>(p[2]) == 0xBE || static_cast<unsigned char>(p[2]) == 0xBF))
        return 3;
    return 0;
}

// Whether any of the eight bytes of `word` is below 0x20 or is 0xEF (the
// first byte of U+FFFE and U+FFFF in UTF-8): the exact tests of "a byte
// below n" and "a zero byte" on a whole word, true when at least one is.
constexpr bool mayHoldUnholdable(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const quint64 below = (word - ones * 0x20) & ~word & highs;
    const quint64 other = word ^ (ones * 0xEF);
    const quint64 first = (other - ones) & ~other & highs;
    return (below | first) != 0;
}

// Where the root element's name ends in the XML text (-1: no root found).
qsizetype rootNameEnd(const QByteArray &xml)
{
    qsizetype at = 0;
    const qsizetype size = xml.size();
    while (at < size) {
        at = xml.indexOf('<', at);
        if (at < 0 || at + 1 >= size)
            return -1;
        const char next = xml.at(at + 1);
        if (next == '?') {
            at = xml.indexOf("?>", at);
        } else if (xml.mid(at, 4) == "<!--") {
            at = xml.indexOf("-->", at);
        } else if (next == '!') {
            at = xml.indexOf('>', at);
        } else {
            qsizetype end = at + 1;
            while (end < size && !QByteArrayView(" \t\r\n/>").contains(xml.at(end)))
                ++end;
            return end;
        }
        if (at < 0)
            return -1;
        ++at;
    }
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray fileText(const QByteArray &xml)
{
    const char *begin = xml.constData();
    const char *end = begin + xml.size();
    // Nearly every byte is at least a space and not the first of U+FFFE or
    // U+FFFF: only those that are not are looked at closely, and eight
    // bytes at a time are passed over while none of them is (a ticket is
    // written for each step of each job).
    bool needed = false;
    const char *p = begin;
#ifdef __SSE2__
    // Sixteen at a time where the processor compares so: the line breaks and
    // tabs of the formatted text would send every other word above to the
    // close look.
    {
        const __m128i controls = _mm_set1_epi8(0x1F);
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i lineFeed = _mm_set1_epi8('\n');
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        const __m128i ef = _mm_set1_epi8(char(0xEF));
        while (!needed && end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes);
            const __m128i spacing = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lineFeed)),
                _mm_cmpeq_epi8(bytes, carriageReturn));
            int candidates = _mm_movemask_epi8(
                _mm_or_si128(_mm_andnot_si128(spacing, control), _mm_cmpeq_epi8(bytes, ef)));
            while (candidates != 0 && !needed) {
                needed = unholdableAt(p + __builtin_ctz(unsigned(candidates)), end) > 0;
                candidates &= candidates - 1;
            }
            p += 16;
        }
    }
#endif
    while (p < end && !needed) {
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if (!mayHoldUnholdable(word)) {
                p += 8;
                continue;
            }
        }
        for (const char *stop = qMin(p + 8, end); p < stop && !needed; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte < 0x20 || byte == 0xEF)
                needed = unholdableAt(p, end) > 0;
        }
    }
    if (!needed)
        return xml;
    QByteArray escaped;
    escaped.reserve(xml.size() + 64);
    for (const char *p = begin; p < end;) {
        const int length = unholdableAt(p, end);
        if (length == 1) {
            escaped += "\\x" + QByteArray::number(uint(static_cast<unsigned char>(*p)), 16)
                                   .rightJustified(2, '0')
                                   .toUpper();
        } else if (length == 3) {
            escaped += static_cast<unsigned char>(p[2]) == 0xBE ? "\\uFFFE" : "\\uFFFF";
        } else if (*p == '\\') {
            escaped += "\\\\";
        } else {
            escaped += *p;
        }
        p += length > 0 ? length : 1;
    }
    const qsizetype at = rootNameEnd(escaped);
    if (at < 0)
        return xml; // not a document: the parser says so on reading
    escaped.insert(at, QByteArray(" ") + kEscapedMark + "=\"1\"");
    return escaped;
}

QByteArray unescapedValue(const QByteArray &value)
{
    if (!value.contains('\\'))
        return value;
    QByteArray plain;
    plain.reserve(value.size());
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = value.at(i);
        if (c != '\\' || i + 1 >= size) {
            plain += c;
            continue;
        }
        const char kind = value.at(i + 1);
        if (kind == '\\') {
            plain += '\\';
            ++i;
        } else if (kind == 'x' && i + 3 < size && hexValue(value.at(i + 2)) >= 0
                   && hexValue(value.at(i + 3)) >= 0) {
            plain += char(hexValue(value.at(i + 2)) * 16 + hexValue(value.at(i + 3)));
            i += 3;
        } else if (kind == 'u' && (value.mid(i + 2, 4) == "FFFE" || value.mid(i + 2, 4) == "FFFF")) {
            plain += value.at(i + 5) == 'E' ? "\xEF\xBF\xBE" : "\xEF\xBF\xBF";
            i += 5;
        } else {
            plain += c; // not written by fileText: kept as it is
        }
    }
    return plain;
}

} // namespace TicketFile
} // namespace DVCore
