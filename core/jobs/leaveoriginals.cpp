#include "core/jobs/leaveoriginals.h"

#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/flow/xmlkey.h"
#include "core/transfer/deliverybatch.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>

namespace DVCore {

namespace {

// Modification times are written in UTC, to the second, with the zone
// ("2026-10-25T00:30:00Z"); a time without one (an older server's list) is
// read in local time.
QString listTime(const QDateTime &modified)
{
    return modified.isValid() ? modified.toUTC().toString(Qt::ISODate) : QString();
}

// The staged jobs that a list of this process records and that are still
// to take their names (see LeaveOriginalsList::isStagedJob).
struct StagedJobs
{
    QMutex mutex;
    QSet<QString> paths; // guarded by mutex; cleaned absolute paths
};

StagedJobs &stagedJobs()
{
    static StagedJobs jobs;
    return jobs;
}

QString stagedKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void holdStaged(const QString &path)
{
    StagedJobs &jobs = stagedJobs();
    QMutexLocker locker(&jobs.mutex);
    jobs.paths.insert(stagedKey(path));
}

void releaseStaged(const QString &path)
{
    StagedJobs &jobs = stagedJobs();
    QMutexLocker locker(&jobs.mutex);
    jobs.paths.remove(stagedKey(path));
}

#ifdef LOMVARD_TEST_HOOKS
// Tests of the server program end it with SIGKILL right after the n-th
// original recorded in this process (its journal line written, which a
// kill does not lose), before its job takes its name
// (LOMVARD_TEST_KILL_AFTER_RECORD=n). Read in a build with the tests only.
void killAfterRecordForTests()
{
    static const int due = qEnvironmentVariableIntValue("LOMVARD_TEST_KILL_AFTER_RECORD");
    static std::atomic<int> recorded{0};
    if (due > 0 && ++recorded >= due)
        ::raise(SIGKILL);
}

std::atomic<quint64> s_journalFlushes{0};
#endif

const QString s_notInList = QStringLiteral("List doesn't contain the file path: ");

// The root's attribute that tells a list of this release (its journal
// read over it) from one an earlier release wrote.
const QString s_releaseAttribute = QStringLiteral("Release");
const QString s_release = QStringLiteral("2");

// The attributes of an entry whose job was recorded under its hidden name.
const QString s_stagedAttribute = QStringLiteral("StagedPath");
const QString s_jobAttribute = QStringLiteral("JobPath");

// A journal line: path, modification time (UTC milliseconds, or empty),
// size, staged path and job path, each percent-encoded, separated by
// spaces and ended by a newline. A line a crash cut short has no newline
// and is not read.
QByteArray journalLine(const QString &path, const QDateTime &modified, qint64 size,
                       const QString &staged, const QString &job)
{
    QByteArray line = path.toUtf8().toPercentEncoding();
    line += ' ';
    if (modified.isValid())
        line += QByteArray::number(modified.toMSecsSinceEpoch());
    line += ' ' + QByteArray::number(size) + ' ' + staged.toUtf8().toPercentEncoding() + ' '
        + job.toUtf8().toPercentEncoding() + '\n';
    return line;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all the bytes at the descriptor's end. False with the cause in
// `error`.
bool appendAll(int fd, const QByteArray &bytes, QString *error)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = errnoText(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

struct LeaveOriginalsList::BatchTakes
{
    struct Take
    {
        QString path;
        QString staged;
        QString job;
    };
    // Set when made, read under the list's m_FlushMutex.
    const DeliveryBatch *batch = nullptr;
    const QThread *thread = nullptr;
    // Guards `list`, `takes` and `lastLine`. Held while the group is
    // finished, so that the list's deletion waits for a finish under way
    // on another thread; taken before the list's m_FlushMutex.
    std::mutex finishing;
    LeaveOriginalsList *list = nullptr; // null once finished
    std::vector<Take> takes;
    quint64 lastLine = 0;
};

LeaveOriginalsList::LeaveOriginalsList(const QString &listFilePath, const QString &backingFolderPath,
                                       bool synchronized)
    : m_ListFilePath(listFilePath)
    , m_Synchronized(synchronized)
    , m_BackingFolderPath(backingFolderPath)
{
}

LeaveOriginalsList::~LeaveOriginalsList()
{
    std::vector<std::shared_ptr<BatchTakes>> open;
    {
        QMutexLocker locker(&m_FlushMutex);
        open.swap(m_OpenBatches);
    }
    for (const std::shared_ptr<BatchTakes> &takes : open)
        finishBatch(takes);
    save();
    if (m_JournalFd >= 0)
        ::close(m_JournalFd);
}

quint64 LeaveOriginalsList::journalFlushesForTests()
{
#ifdef LOMVARD_TEST_HOOKS
    return s_journalFlushes.load();
#else
    return 0;
#endif
}

QString LeaveOriginalsList::journalPathFor(const QString &listFilePath)
{
    return listFilePath + QStringLiteral(".journal");
}

QString LeaveOriginalsList::stagedPathFor(const QString &job)
{
    const QFileInfo info(job);
    return FilePrivate::hiddenTempPath(info.absolutePath(), info.fileName());
}

bool LeaveOriginalsList::isStagedJob(const QString &path)
{
    StagedJobs &jobs = stagedJobs();
    const QString key = stagedKey(path);
    QMutexLocker locker(&jobs.mutex);
    return jobs.paths.contains(key);
}

bool LeaveOriginalsList::hasStagedJob(const QString &job)
{
    const QFileInfo info(job);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty())
        return false;
    DIR *dir = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        // ".~#~", 16 hexadecimal digits, "_" and the name (cut at the end
        // where the whole would be too long).
        const char *entryName = entry->d_name;
        if (std::strncmp(entryName, ".~#~", 4) != 0)
            continue;
        bool hex = true;
        for (int i = 4; i < 20 && hex; ++i)
            hex = std::isxdigit(static_cast<unsigned char>(entryName[i])) && !std::isupper(static_cast<unsigned char>(entryName[i]));
        if (!hex || entryName[20] != '_' || entryName[21] == '\0')
            continue;
        const size_t tail = std::strlen(entryName + 21);
        if (tail <= size_t(name.size()) && std::memcmp(entryName + 21, name.constData(), tail) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

LeaveOriginalsList *LeaveOriginalsList::create(const QString &listFilePath, const QString &backingFolderPath)
{
    if (listFilePath.isEmpty())
        return nullptr;
    // Were there no list file because an earlier release never wrote one
    // (its run killed), the tickets tell what it took.
    const bool none = !QFileInfo::exists(listFilePath);
    auto *list = new LeaveOriginalsList(listFilePath, backingFolderPath, true);
    list->m_EarlierRelease = none;
    // On the disk at once: a journal is only ever read over a list file.
    list->save();
    return list;
}

bool LeaveOriginalsList::readJournal(const QString &journalPath,
                                     QMap<QString, LeaveOriginalInfo> &entries,
                                     QMap<QString, Staging> &staging)
{
    QFile file(journalPath);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        log_error(QStringLiteral("Can't read the list of originals taken: ") + journalPath
                      + QStringLiteral(": ") + file.errorString(),
                  QStringLiteral("LeaveOriginalsList::open"));
        return false;
    }
    const QByteArray bytes = file.readAll();
    bool any = false;
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        const QList<QByteArray> fields = bytes.mid(start, end - start).split(' ');
        if (fields.size() != 5)
            continue;
        LeaveOriginalInfo info;
        info.path = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(0)));
        if (info.path.isEmpty())
            continue;
        bool ok = false;
        const qint64 ms = fields.at(1).toLongLong(&ok);
        if (ok)
            info.modified = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        info.size = fields.at(2).toLongLong(&ok);
        if (!ok)
            info.size = 0;
        entries.insert(info.path, info);
        const QString staged = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(3)));
        const QString job = QString::fromUtf8(QByteArray::fromPercentEncoding(fields.at(4)));
        if (!staged.isEmpty() && !job.isEmpty())
            staging.insert(info.path, Staging{staged, job});
        else
            staging.remove(info.path);
        any = true;
    }
    return any;
}

void LeaveOriginalsList::finishStaged(QMap<QString, Staging> &staging)
{
    const QString where = QStringLiteral("LeaveOriginalsList::open");
    for (auto it = staging.begin(); it != staging.end();) {
        if (!FilePrivate::exists(it->staged)) {
            it = staging.erase(it); // moved to its name before the run ended
            continue;
        }
        if (FilePrivate::exists(it->job)) {
            log_error(QStringLiteral("A job of an original left in place is there already; the "
                                     "copy made for it is removed: ")
                          + it->staged,
                      where);
            FileHandler::remove(it->staged, false);
            it = staging.erase(it);
            continue;
        }
        if (FileHandler::renameFE(it->staged, it->job)) {
            log_debug(QStringLiteral("The job of an original left in place takes its name now: ")
                          + it->job,
                      where);
            it = staging.erase(it);
            continue;
        }
        log_error(QStringLiteral("The job of an original left in place can't take its name: ")
                      + it->staged + QStringLiteral(" to ") + it->job + QStringLiteral(": ")
                      + errnoText(errno),
                  where);
        // Kept, and tried again at the next start; no clean-up removes it.
        holdStaged(it->staged);
        ++it;
    }
}

LeaveOriginalsList *LeaveOriginalsList::open(const QString &listFilePath)
{
    const QString where = QStringLiteral("LeaveOriginalsList::open");
    if (listFilePath.isEmpty())
        return nullptr;
    if (!QFile::exists(listFilePath)) {
        log_debug(QStringLiteral("LeaveOriginalsList file does not exist: ") + listFilePath, where);
        return nullptr;
    }
    QFile file(listFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Failed open file: ") + listFilePath, where);
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QDomDocument document;
    QString error;
    if (!document.setContent(bytes, true, &error)) {
        log_assert(QStringLiteral("Parse error: ") + error, where);
        return nullptr;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::LEAVEORIGINALS) {
        log_assert(QStringLiteral("The file is not a LeaveOriginalsList file: ") + listFilePath, where);
        return nullptr;
    }
    const QDomElement backing = root.firstChildElement(XMLKey::BACKINGFOLDERPATH);
    const QString backingFolderPath = backing.text();
    if (backing.isNull() || backingFolderPath.isEmpty()) {
        log_assert(QStringLiteral("Missing backing folder path in file"), where);
        return nullptr;
    }
    const QDomElement files = root.firstChildElement(XMLKey::FILES);
    if (files.isNull()) {
        log_assert(QStringLiteral("Missing filelist in file"), where);
        return nullptr;
    }

    QMap<QString, LeaveOriginalInfo> entries;
    QMap<QString, Staging> staging;
    for (QDomElement entry = files.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
        LeaveOriginalInfo info;
        info.path = entry.attribute(XMLKey::FILEPATH);
        bool ok = false;
        info.size = entry.attribute(XMLKey::FILESIZE).toLongLong(&ok);
        if (!ok)
            info.size = 0;
        info.modified = QDateTime::fromString(entry.attribute(XMLKey::FILEDATE), Qt::ISODate);
        entries.insert(info.path, info); // a later entry of the same path wins
        const QString staged = entry.attribute(s_stagedAttribute);
        const QString job = entry.attribute(s_jobAttribute);
        if (!staged.isEmpty() && !job.isEmpty())
            staging.insert(info.path, Staging{staged, job});
    }
    const bool journal = readJournal(journalPathFor(listFilePath), entries, staging);
    const bool moves = !staging.isEmpty();
    finishStaged(staging);

    auto *list = new LeaveOriginalsList(listFilePath, backingFolderPath, false);
    list->m_EarlierRelease = root.attribute(s_releaseAttribute) != s_release;
    list->m_Files = entries;
    list->m_Staging = staging; // the moves that failed, kept for the next start
    // The journal folded into the list, and the finished moves forgotten.
    if (journal || moves)
        list->save();
    return list;
}

bool LeaveOriginalsList::save()
{
    {
        // Records go first: a record's caller waits for it, a save does
        // not need to come at once; and a save whose caller saves again
        // at once would otherwise keep the records out.
        QMutexLocker locker(&m_FlushMutex);
        while (m_WritersWaiting > 0)
            m_WriterIn.wait(&m_FlushMutex);
    }
    QMutexLocker saveLocker(&m_SaveMutex);
    QDomDocument document;
    {
        QMutexLocker locker(&m_Mutex);
        QDomElement root = document.createElement(XMLKey::LEAVEORIGINALS);
        root.setAttribute(s_releaseAttribute, s_release);
        document.appendChild(root);
        QDomElement backing = document.createElement(XMLKey::BACKINGFOLDERPATH);
        backing.appendChild(document.createTextNode(m_BackingFolderPath));
        root.appendChild(backing);
        QDomElement files = document.createElement(XMLKey::FILES);
        root.appendChild(files);
        for (const LeaveOriginalInfo &info : std::as_const(m_Files)) {
            QDomElement file = document.createElement(XMLKey::FILE);
            file.setAttribute(XMLKey::FILEPATH, info.path);
            file.setAttribute(XMLKey::FILESIZE, QString::number(info.size));
            file.setAttribute(XMLKey::FILEDATE, listTime(info.modified));
            const auto staging = m_Staging.constFind(info.path);
            if (staging != m_Staging.cend()) {
                file.setAttribute(s_stagedAttribute, staging->staged);
                file.setAttribute(s_jobAttribute, staging->job);
            }
            files.appendChild(file);
        }
    }
    const QString where = QStringLiteral("LeaveOriginalsList::save");
    QString cause;
    if (!FileHandler::saveDomElement(document, m_ListFilePath)
        || !FileHandler::syncFolder(QFileInfo(m_ListFilePath).absolutePath(), &cause)) {
        log_assert(QStringLiteral("Failed save file: ") + m_ListFilePath, where);
        return false;
    }
    // Everything the journal held is in the list now, on the disk: the
    // lines written so far need no flush of their own.
    const QByteArray journal = QFile::encodeName(journalPathFor(m_ListFilePath));
    if (::unlink(journal.constData()) != 0 && errno != ENOENT)
        log_assert(QStringLiteral("Failed remove file: ") + QFile::decodeName(journal)
                       + QStringLiteral(": ") + errnoText(errno),
                   where);
    int fd = -1;
    {
        QMutexLocker locker(&m_FlushMutex);
        fd = std::exchange(m_JournalFd, -1);
        m_Flushed = m_Written;
        m_FolderDue = false;
        m_FlushDone.wakeAll();
    }
    if (fd >= 0)
        ::close(fd);
    return true;
}

bool LeaveOriginalsList::writeRecord(const QString &path, const QDateTime &modified, qint64 size,
                                     const QString &staged, const QString &job, quint64 &line)
{
    {
        QMutexLocker locker(&m_FlushMutex);
        ++m_WritersWaiting;
    }
    QMutexLocker saveLocker(&m_SaveMutex);
    const QString journal = journalPathFor(m_ListFilePath);
    QString error;
    int fd = -1;
    {
        QMutexLocker locker(&m_FlushMutex);
        fd = m_JournalFd;
        if (--m_WritersWaiting == 0)
            m_WriterIn.wakeAll();
    }
    bool made = false;
    if (fd < 0) {
        // Only this thread opens it (m_SaveMutex held), and a save closes
        // it under the same mutex.
        const QByteArray name = QFile::encodeName(journal);
        made = ::access(name.constData(), F_OK) != 0;
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            error = errnoText(errno);
    }
    const bool written = fd >= 0 && appendAll(fd, journalLine(path, modified, size, staged, job), &error);
    if (fd >= 0) {
        QMutexLocker locker(&m_FlushMutex);
        m_JournalFd = fd;
        if (made)
            m_FolderDue = true;
        if (written)
            line = ++m_Written;
    }
    if (!written) {
        refuse(path, modified, size, error);
        return false;
    }
    if (!staged.isEmpty() && !job.isEmpty())
        holdStaged(staged);
    {
        // In memory under m_SaveMutex still: a save either folds the line
        // into the list or comes after it.
        QMutexLocker locker(&m_Mutex);
        m_Refused.remove(path);
        m_Files.insert(path, LeaveOriginalInfo{path, modified, size});
        if (!staged.isEmpty() && !job.isEmpty())
            m_Staging.insert(path, Staging{staged, job});
        else
            m_Staging.remove(path);
    }
#ifdef LOMVARD_TEST_HOOKS
    killAfterRecordForTests();
#endif
    return true;
}

bool LeaveOriginalsList::flushedUpTo(quint64 line, QString *cause)
{
    QMutexLocker locker(&m_FlushMutex);
    for (;;) {
        if (m_Flushed >= line)
            return true;
        if (m_FailedUpTo >= line) {
            *cause = m_FlushError;
            return false;
        }
        if (!m_Flushing)
            break;
        m_FlushDone.wait(&m_FlushMutex);
    }
    // This thread flushes every line written so far, for all who wait.
    m_Flushing = true;
    const quint64 upTo = m_Written;
    const bool folder = std::exchange(m_FolderDue, false);
    // A descriptor of its own: a save may close the list's meanwhile.
    const int fd = m_JournalFd >= 0 ? ::fcntl(m_JournalFd, F_DUPFD_CLOEXEC, 0) : -1;
    const int dupError = errno;
    locker.unlock();
    QString error;
    bool ok = true;
    if (fd >= 0) {
        ok = ::fdatasync(fd) == 0;
        if (!ok)
            error = errnoText(errno);
        ::close(fd);
#ifdef LOMVARD_TEST_HOOKS
        s_journalFlushes.fetch_add(1);
#endif
    } else {
        // Closed by a save, which put the lines on the disk (checked below).
        ok = false;
        error = errnoText(dupError);
    }
    if (ok && folder)
        ok = FileHandler::syncFolder(QFileInfo(m_ListFilePath).absolutePath(), &error);
    locker.relock();
    m_Flushing = false;
    if (ok) {
        m_Flushed = qMax(m_Flushed, upTo);
    } else if (m_Flushed < upTo) {
        m_FailedUpTo = qMax(m_FailedUpTo, upTo);
        m_FlushError = error;
        m_FolderDue = m_FolderDue || folder;
    }
    m_FlushDone.wakeAll();
    if (m_Flushed >= line)
        return true;
    *cause = m_FlushError;
    return false;
}

void LeaveOriginalsList::refuse(const QString &path, const QDateTime &modified, qint64 size,
                                const QString &cause)
{
    {
        // Refused as it is now: not offered again until it changes.
        QMutexLocker locker(&m_Mutex);
        m_Refused.insert(path, LeaveOriginalInfo{path, modified, size});
    }
    log_error(QStringLiteral("Can't record the original taken in the list %1: %2; the original "
                             "is not taken until it changes or the server starts again: %3")
                  .arg(journalPathFor(m_ListFilePath), cause, path),
              QStringLiteral("LeaveOriginalsList::recordTaken"));
}

void LeaveOriginalsList::unrecord(const QString &path, const QDateTime &modified, qint64 size,
                                  const QString &staged, const QString &cause)
{
    {
        QMutexLocker locker(&m_Mutex);
        const auto it = m_Files.constFind(path);
        if (it != m_Files.cend() && it->modified == modified && it->size == size)
            m_Files.remove(path);
        if (!staged.isEmpty())
            m_Staging.remove(path);
    }
    if (!staged.isEmpty())
        releaseStaged(staged);
    refuse(path, modified, size, cause);
}

bool LeaveOriginalsList::recordTaken(const QString &item, const QDateTime &modified, qint64 size,
                                     const QString &staged, const QString &job)
{
    const QString path = leaveOriginalsKey(item);
    quint64 line = 0;
    if (!writeRecord(path, modified, size, staged, job, line))
        return false;
    QString cause;
    if (flushedUpTo(line, &cause))
        return true;
    unrecord(path, modified, size, !staged.isEmpty() && !job.isEmpty() ? staged : QString(), cause);
    return false;
}

bool LeaveOriginalsList::nameJob(const QString &path, const QString &staged, const QString &job)
{
    if (!FileHandler::renameFE(staged, job)) {
        log_error(QStringLiteral("Can't give the job of an original left in place its name: ")
                      + staged + QStringLiteral(" to ") + job + QStringLiteral(": ")
                      + errnoText(errno),
                  QStringLiteral("LeaveOriginalsList::takeStaged"));
        return false; // the next start tries again
    }
    settled(path);
    return true;
}

LeaveOriginalsList::Taking LeaveOriginalsList::takeStaged(const QString &item, const QDateTime &modified,
                                                          qint64 size, const QString &staged,
                                                          const QString &job)
{
    const QString path = leaveOriginalsKey(item);
    quint64 line = 0;
    if (!writeRecord(path, modified, size, staged, job, line)) {
        FileHandler::remove(staged, false);
        return Taking::NotRecorded;
    }
    if (DeliveryBatch::current()) {
        putOffNaming(item, staged, job, line);
        return Taking::Taken;
    }
    QString cause;
    if (!flushedUpTo(line, &cause)) {
        unrecord(path, modified, size, staged, cause);
        FileHandler::remove(staged, false);
        return Taking::NotRecorded;
    }
    return nameJob(item, staged, job) ? Taking::Taken : Taking::NotNamed;
}

void LeaveOriginalsList::putOffNaming(const QString &path, const QString &staged, const QString &job,
                                      quint64 line)
{
    DeliveryBatch *batch = DeliveryBatch::current();
    const QThread *thread = QThread::currentThread();
    std::shared_ptr<BatchTakes> takes;
    bool opened = false;
    {
        QMutexLocker locker(&m_FlushMutex);
        for (const std::shared_ptr<BatchTakes> &open : m_OpenBatches) {
            if (open->batch == batch && open->thread == thread) {
                takes = open;
                break;
            }
        }
        if (!takes) {
            takes = std::make_shared<BatchTakes>();
            takes->batch = batch;
            takes->thread = thread;
            takes->list = this;
            m_OpenBatches.push_back(takes);
            opened = true;
        }
    }
    if (opened)
        batch->putOff([takes] { finishBatch(takes); });
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(takes->finishing);
        takes->takes.push_back({path, staged, job});
        takes->lastLine = line;
        full = int(takes->takes.size()) >= kOriginalsPerFlush;
    }
    // A large scan's first jobs do not wait for its last: a full group is
    // finished now, and the next original opens another.
    if (full)
        finishBatch(takes);
}

void LeaveOriginalsList::finishBatch(const std::shared_ptr<BatchTakes> &takes)
{
    std::lock_guard<std::mutex> guard(takes->finishing);
    LeaveOriginalsList *list = std::exchange(takes->list, nullptr);
    if (!list)
        return; // finished before
    {
        QMutexLocker locker(&list->m_FlushMutex);
        auto &open = list->m_OpenBatches;
        open.erase(std::remove(open.begin(), open.end(), takes), open.end());
    }
    QString cause;
    if (!list->flushedUpTo(takes->lastLine, &cause)) {
        // Recorded, and kept for the next start (the list's next save has
        // them with their hidden names), which names the jobs whose records
        // are on the disk; a job whose record is not stays hidden, and its
        // original is offered again.
        log_error(QStringLiteral("Can't put the originals taken on the disk in the list %1: %2; "
                                 "their jobs (%3) take their names at the next start")
                      .arg(journalPathFor(list->m_ListFilePath), cause)
                      .arg(takes->takes.size()),
                  QStringLiteral("LeaveOriginalsList::takeStaged"));
        return;
    }
    for (const BatchTakes::Take &take : takes->takes)
        list->nameJob(take.path, take.staged, take.job);
}

void LeaveOriginalsList::setNamedByJobs(const QMap<QString, QDateTime> &named)
{
    QMap<QString, QDateTime> keyed;
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        keyed.insert(leaveOriginalsKey(it.key()), it.value());
    QMutexLocker locker(&m_Mutex);
    m_NamedByJobs = keyed;
}

bool LeaveOriginalsList::takeUpNamed(const QString &item, const QDateTime &modified, qint64 size)
{
    const QString path = leaveOriginalsKey(item);
    {
        QMutexLocker locker(&m_Mutex);
        if (m_NamedByJobs.isEmpty() || m_Files.contains(path))
            return false;
        const auto it = m_NamedByJobs.constFind(path);
        // A job's time is kept to the second or to the millisecond; an
        // original changed after its job was made is a new one.
        if (it == m_NamedByJobs.cend() || !modified.isValid() || !it->isValid()
            || modified.toSecsSinceEpoch() > it->toSecsSinceEpoch())
            return false;
    }
    if (!recordTaken(path, modified, size))
        return false;
    {
        QMutexLocker locker(&m_Mutex);
        m_NamedByJobs.remove(path);
    }
    log_debug(QStringLiteral("An original an earlier run took, as its job's ticket tells, is "
                            "recorded as taken: ")
                 + path,
             QStringLiteral("LeaveOriginalsList::takeUpNamed"));
    return true;
}

void LeaveOriginalsList::settled(const QString &path)
{
    const QString key = leaveOriginalsKey(path);
    QString staged;
    {
        QMutexLocker locker(&m_Mutex);
        const auto it = m_Staging.find(key);
        if (it == m_Staging.end())
            return;
        staged = it->staged;
        m_Staging.erase(it);
    }
    releaseStaged(staged);
}

bool LeaveOriginalsList::addFile(const QString &item, const QDateTime &modified, qint64 size)
{
    const QString path = leaveOriginalsKey(item);
    QMutexLocker locker(&m_Mutex);
    m_Files.insert(path, LeaveOriginalInfo{path, modified, size});
    return true;
}

void LeaveOriginalsList::updateFile(const QString &item, const QDateTime &modified, qint64 size)
{
    const QString path = leaveOriginalsKey(item);
    {
        QMutexLocker locker(&m_Mutex);
        const auto it = m_Files.find(path);
        if (it != m_Files.end()) {
            *it = LeaveOriginalInfo{path, modified, size};
            return;
        }
    }
    log_debug(s_notInList + path, QStringLiteral("LeaveOriginalsList::updateFile"));
}

bool LeaveOriginalsList::hasFile(const QString &path, LeaveOriginalInfo *info)
{
    const QString key = leaveOriginalsKey(path);
    QMutexLocker locker(&m_Mutex);
    auto it = m_Files.constFind(key);
    if (it == m_Files.cend()) {
        it = m_Refused.constFind(key);
        if (it == m_Refused.cend())
            return false;
    }
    if (info)
        *info = it.value();
    return true;
}

bool LeaveOriginalsList::hasFile(const QString &path, LeaveOriginalInfo &info)
{
    return hasFile(path, &info);
}

bool LeaveOriginalsList::removeFile(const QString &item)
{
    const QString path = leaveOriginalsKey(item);
    {
        QMutexLocker locker(&m_Mutex);
        m_Staging.remove(path);
        const bool refused = m_Refused.remove(path) > 0;
        if (m_Files.remove(path) > 0 || refused)
            return true;
    }
    log_debug(s_notInList + path, QStringLiteral("LeaveOriginalsList::removeFile"));
    return false;
}

QStringList LeaveOriginalsList::getStoredFilesPath()
{
    QMutexLocker locker(&m_Mutex);
    return m_Files.keys();
}

QString LeaveOriginalsList::getBackingFolderPath()
{
    return m_BackingFolderPath;
}

bool LeaveOriginalsList::isSynchronized()
{
    QMutexLocker locker(&m_Mutex);
    return m_Synchronized;
}

void LeaveOriginalsList::setSynchronized()
{
    QMutexLocker locker(&m_Mutex);
    m_Synchronized = true;
}

} // namespace DVCore
