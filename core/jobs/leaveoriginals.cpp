#include "core/jobs/leaveoriginals.h"

#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/flow/xmlkey.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#ifdef LOMVARD_TEST_HOOKS
#include <atomic>
#endif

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
// original recorded in this process (its journal line on the disk), before
// its job takes its name (LOMVARD_TEST_KILL_AFTER_RECORD=n). Read in a
// build with the tests only.
void killAfterRecordForTests()
{
    static const int due = qEnvironmentVariableIntValue("LOMVARD_TEST_KILL_AFTER_RECORD");
    static std::atomic<int> recorded{0};
    if (due > 0 && ++recorded >= due)
        ::raise(SIGKILL);
}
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

// Appends the bytes to the file and flushes them (and, when the file is
// new, its folder) to the disk. False with the cause in `error`.
bool appendDurably(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const bool existed = ::access(name.constData(), F_OK) == 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = errnoText(written < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0) {
        *error = errnoText(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (!existed && !FileHandler::syncFolder(QFileInfo(path).absolutePath(), error))
        return false;
    return true;
}

} // namespace

LeaveOriginalsList::LeaveOriginalsList(const QString &listFilePath, const QString &backingFolderPath,
                                       bool synchronized)
    : m_ListFilePath(listFilePath)
    , m_Synchronized(synchronized)
    , m_BackingFolderPath(backingFolderPath)
{
}

LeaveOriginalsList::~LeaveOriginalsList()
{
    save();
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
    // Everything the journal held is in the list now.
    const QByteArray journal = QFile::encodeName(journalPathFor(m_ListFilePath));
    if (::unlink(journal.constData()) != 0 && errno != ENOENT)
        log_assert(QStringLiteral("Failed remove file: ") + QFile::decodeName(journal)
                       + QStringLiteral(": ") + errnoText(errno),
                   where);
    return true;
}

bool LeaveOriginalsList::recordTaken(const QString &item, const QDateTime &modified, qint64 size,
                                     const QString &staged, const QString &job)
{
    const QString path = leaveOriginalsKey(item);
    QMutexLocker saveLocker(&m_SaveMutex);
    const QString journal = journalPathFor(m_ListFilePath);
    QString error;
    if (!appendDurably(journal, journalLine(path, modified, size, staged, job), &error)) {
        {
            // Refused as it is now: not offered again until it changes.
            QMutexLocker locker(&m_Mutex);
            m_Refused.insert(path, LeaveOriginalInfo{path, modified, size});
        }
        log_error(QStringLiteral("Can't record the original taken in the list %1: %2; the original "
                                 "is not taken until it changes or the server starts again: %3")
                      .arg(journal, error, path),
                  QStringLiteral("LeaveOriginalsList::recordTaken"));
        return false;
    }
#ifdef LOMVARD_TEST_HOOKS
    killAfterRecordForTests();
#endif
    if (!staged.isEmpty() && !job.isEmpty())
        holdStaged(staged);
    QMutexLocker locker(&m_Mutex);
    m_Refused.remove(path);
    m_Files.insert(path, LeaveOriginalInfo{path, modified, size});
    if (!staged.isEmpty() && !job.isEmpty())
        m_Staging.insert(path, Staging{staged, job});
    else
        m_Staging.remove(path);
    return true;
}

LeaveOriginalsList::Taking LeaveOriginalsList::takeStaged(const QString &path, const QDateTime &modified,
                                                          qint64 size, const QString &staged,
                                                          const QString &job)
{
    if (!recordTaken(path, modified, size, staged, job)) {
        FileHandler::remove(staged, false);
        return Taking::NotRecorded;
    }
    if (!FileHandler::renameFE(staged, job)) {
        log_error(QStringLiteral("Can't give the job of an original left in place its name: ")
                      + staged + QStringLiteral(" to ") + job + QStringLiteral(": ")
                      + errnoText(errno),
                  QStringLiteral("LeaveOriginalsList::takeStaged"));
        return Taking::NotNamed; // the next start tries again
    }
    settled(path);
    return Taking::Taken;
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
