#include "scripter/package/packageprocessor.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/system/system.h"
#include "platform/instance/handover.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/passworddialog.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace Scripter {

namespace {

QString tempFolder()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->tempFolder() : QString();
}

const QLatin1String kPackageSuffix(".sscript");
const QLatin1String kFixtureSuffix(".sfixture");

// The name of `path` without its package suffix (any case), else without
// its last suffix.
QString packageBaseName(const QString &path)
{
    const QFileInfo info(path);
    const QString base = DVCore::ScriptPackageManager::packageBaseName(info.fileName());
    return base.isEmpty() ? info.completeBaseName() : base;
}

// The fixture beside the package `path`: the package's own name with the
// fixture suffix, whatever the case of the package's suffix; the folders
// above stay as they are.
QString fixturePathOf(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + packageBaseName(path) + kFixtureSuffix;
}

QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.absoluteFilePath() : resolved;
}

QString packageFilter()
{
    return PackageProcessor::tr("Script packages") + QStringLiteral(" (*.sscript)");
}

} // namespace

DiskStamp DiskStamp::of(const QString &path)
{
    DiskStamp stamp;
    stamp.path = canonical(path);
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        stamp.size = qint64(info.st_size);
        stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec);
        stamp.inode = quint64(info.st_ino);
    }
    return stamp;
}

DiskStamp DiskStamp::ofFolder(const QString &marker)
{
    // The files of the folder (not its sub-folders): any save of the
    // package replaces them, which changes an inode, a size or a time.
    DiskStamp stamp;
    stamp.path = canonical(marker);
    const QFileInfo info(marker);
    if (!info.exists())
        return stamp;
    stamp.size = 0;
    stamp.modifiedNs = 0;
    const QStringList names = info.absoluteDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const DiskStamp file = of(info.absolutePath() + QLatin1Char('/') + name);
        if (file.size < 0)
            continue;
        stamp.size += file.size;
        stamp.modifiedNs = qMax(stamp.modifiedNs, file.modifiedNs);
        stamp.inode = stamp.inode * 1099511628211ULL + file.inode + quint64(qHash(name));
    }
    return stamp;
}

namespace {

// The note beside a recovery copy: where its work belongs.
const char kRecoveryNote[] = "recovery.json";
// The folders of recovery copies kept in the temporary folder begin so.
const QLatin1String kTempRecoveryPrefix("WendroScripter-Recovery-");

// A log message about a package (or its place) with a text that may hold
// commas (a reason, a path): the name goes to the message's output file
// ("%4"), the text to its argument ("%1"), so neither is cut at a comma.
void logAbout(int severity, const QString &operation, const QString &name, const QString &text)
{
    DVCore::LogMessage entry;
    entry.severity = DVCore::Severity(severity);
    entry.operation = operation;
    entry.outfile = name;
    entry.argument = text;
    ScripterCore::logInterface()->log(entry, false);
}

// Where a package dialog opens when no earlier folder is known: the
// documents folder, or the home folder where there is none.
QString defaultFolder()
{
    const QString documents = Tamsel::System::GetMyDocumentsPath();
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// `name` as one file name: no separators, no leading dot, not empty.
QString singleName(QString name)
{
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("WendroScript") : name.left(200);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A random name beside `path`, "<path>.<six letters>"; the caller creates it
// exclusively and draws again when it is taken.
QString besideName(const QString &path)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = path + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return name;
}

QString linkedTarget(const QString &path);

// True when `a` and `b` (both existing) lie on one file system, so a rename
// takes a file from one to the other.
bool sameFileSystem(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev;
}

// One file of a save: written under a temporary name of its own (created
// exclusively) in the save's staging folder, or beside its target where
// there is none on the target's file system, every write, the sync and the
// close checked, so that a full disk or a file size limit fails the write
// and never the target. commit() puts it in place with one rename; until
// finish() the old target stays reachable under a second name (a hard
// link, beside the temporary name), so that rollBack() can put it back
// when another file of the same save could not be put in place. A file
// never committed leaves its target as it was and its temporary file is
// removed.
class StagedFile
{
public:
    // A target that is a symbolic link is written where the link points,
    // also where that file does not exist yet (a link into a folder that is
    // missing fails naming that folder): the link stays.
    StagedFile(const QString &source, const QString &target, const QString &staging = QString())
        : m_source(source), m_target(linkedTarget(target))
    {
        if (!staging.isEmpty() && sameFileSystem(staging, QFileInfo(m_target).absolutePath()))
            m_staging = staging;
    }
    ~StagedFile()
    {
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
    }
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Empty when written; else which file and why not.
    QString write()
    {
        if (QFileInfo(m_target).isDir())
            return PackageProcessor::writeFailure(m_target);
        QFile in(m_source);
        if (!in.open(QIODevice::ReadOnly))
            return PackageProcessor::tr("The file '%1' could not be read: %2")
                .arg(QDir::toNativeSeparators(m_source), in.errorString());
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            m_temp = QFile::encodeName(besideName(stagedBase()));
            fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            const int code = errno;
            m_temp.clear();
            return PackageProcessor::writeFailure(m_target, systemError(code));
        }
        // A replaced file keeps its permissions.
        struct stat old;
        if (::stat(QFile::encodeName(m_target).constData(), &old) == 0)
            ::fchmod(fd, old.st_mode & 07777);
        QString why;
        while (why.isEmpty() && !in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty()) {
                why = PackageProcessor::tr("The file '%1' could not be read: %2")
                          .arg(QDir::toNativeSeparators(m_source), in.errorString());
                break;
            }
            for (qsizetype done = 0; done < chunk.size();) {
                const ssize_t n = ::write(fd, chunk.constData() + done, size_t(chunk.size() - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    why = PackageProcessor::writeFailure(m_target, systemError(n < 0 ? errno : ENOSPC));
                    break;
                }
                done += n;
            }
        }
        // File systems that cannot sync (EINVAL) have nothing to report.
        if (why.isEmpty() && ::fsync(fd) != 0 && errno != EINVAL)
            why = PackageProcessor::writeFailure(m_target, systemError(errno));
        if (::close(fd) != 0 && why.isEmpty())
            why = PackageProcessor::writeFailure(m_target, systemError(errno));
        if (!why.isEmpty()) {
            ::unlink(m_temp.constData());
            m_temp.clear();
        }
        return why;
    }

    // After write(): empty when the file is in place.
    QString commit()
    {
        const QByteArray target = QFile::encodeName(m_target);
        struct stat old;
        m_hadTarget = ::lstat(target.constData(), &old) == 0;
        if (m_hadTarget) {
            // Where the file system has no hard links the old file cannot
            // come back; the save still goes on.
            for (int attempt = 0; attempt < 100 && m_backup.isEmpty(); ++attempt) {
                const QByteArray backup = QFile::encodeName(besideName(stagedBase()));
                if (::link(target.constData(), backup.constData()) == 0)
                    m_backup = backup;
                else if (errno != EEXIST)
                    break;
            }
        }
        if (::rename(m_temp.constData(), target.constData()) != 0) {
            const int code = errno;
            finish();
            return PackageProcessor::writeFailure(m_target, systemError(code));
        }
        m_temp.clear();
        m_committed = true;
        return QString();
    }

    // After commit(): the old target back in its place, or no target where
    // there was none.
    void rollBack()
    {
        if (!m_committed)
            return;
        const QByteArray target = QFile::encodeName(m_target);
        if (!m_backup.isEmpty()) {
            if (::rename(m_backup.constData(), target.constData()) == 0)
                m_backup.clear();
        } else if (!m_hadTarget) {
            ::unlink(target.constData());
        }
        m_committed = false;
    }

    // The old target's second name goes.
    void finish()
    {
        if (!m_backup.isEmpty())
            ::unlink(m_backup.constData());
        m_backup.clear();
    }

    QString target() const { return m_target; }
    QString source() const { return m_source; }
    // The written file's name in the staging folder (empty when it is
    // staged beside its target, or not written).
    QString stagedName() const
    {
        return m_staging.isEmpty() || m_temp.isEmpty() ? QString() : QFileInfo(QFile::decodeName(m_temp)).fileName();
    }

private:
    // The name the temporary names are made from.
    QString stagedBase() const
    {
        return m_staging.isEmpty() ? m_target : m_staging + QLatin1Char('/') + QFileInfo(m_target).fileName();
    }

    QString m_source;
    QString m_target;
    QString m_staging; // the staging folder on the target's file system, or empty
    QByteArray m_temp;   // the written file while it is not in place
    QByteArray m_backup; // the old target's second name
    bool m_hadTarget = false;
    bool m_committed = false;
};

// Puts every written file in place, or none: a file that cannot be renamed
// into place brings back the files put in place before it. Empty when all
// are in place; else which file and why not. `placed`, when given, is
// called with the count of files in place after each.
QString commitAll(const std::vector<std::unique_ptr<StagedFile>> &files,
                  const std::function<void(std::size_t)> &placed = {})
{
    QString why;
    std::size_t done = 0;
    for (; done < files.size() && why.isEmpty(); ++done) {
        why = files[done]->commit();
        if (why.isEmpty() && placed)
            placed(done + 1);
    }
    if (!why.isEmpty()) {
        for (std::size_t i = done - 1; i-- > 0;)
            files[i]->rollBack();
    }
    QStringList folders;
    for (const auto &file : files) {
        file->finish();
        const QString folder = QFileInfo(file->target()).absolutePath();
        if (why.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    // The renames' entries reach the disk; a folder that can't be flushed
    // is logged and the save stands (its files are written and synced).
    for (const QString &folder : std::as_const(folders))
        DVCore::FileHandler::syncFolder(folder);
    return why;
}

// The digest of the regular file `path` (read up to 256 MiB); empty for
// anything else or what can't be read.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > (qint64(1) << 28) || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

// The hidden working folders of saves beside packages begin so.
const QLatin1String kWorkingPrefix(".WendroScripter-save");

// The record of one save in its working folder beside the package (the
// folder that holds the package file, or the package folder): the note
// "package" names the package and is locked while the save lives; once
// every file of the save is staged (synced, in the folder "staging") the
// commit record "commit.json" says which staged file goes where, and only
// then is the first put in place. A save that a kill ended leaves both; the
// next open or save of a package in that folder finishes it
// (finishInterruptedSaves): with a commit record the files still staged go
// to their places, so the package is that save's whole; without one nothing
// had been put in place and the folder just goes. The package itself never
// holds a file of a save but its own.
const char kSaveNote[] = "package";
const char kCommitRecord[] = "commit.json";
const char kStaging[] = "staging";

// Writes `bytes` to `path` through a temporary name and one rename, synced;
// false when any step failed (nothing is left at `path` then).
bool writeSynced(const QString &path, const QByteArray &bytes)
{
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    ok = (::fsync(fd) == 0 || errno == EINVAL) && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok && DVCore::FileHandler::syncFolder(QFileInfo(path).absolutePath());
}

class SaveRecord
{
public:
    SaveRecord() = default;
    ~SaveRecord()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }
    SaveRecord(const SaveRecord &) = delete;
    SaveRecord &operator=(const SaveRecord &) = delete;

    // Names the package in the working folder `working` and locks the
    // note; makes the staging folder. False when that can't be written (the
    // save then stages beside its targets).
    bool begin(const QString &working, const QString &package)
    {
        m_working = working;
        QJsonObject note;
        note.insert(QStringLiteral("package"), package);
        const QString path = working + QLatin1Char('/') + QLatin1String(kSaveNote);
        if (!QDir().mkpath(staging()) || !writeSynced(path, QJsonDocument(note).toJson()))
            return false;
        m_lock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Unlocked, the note would let another program take the folder for
        // a save a kill left.
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    QString staging() const { return m_working + QLatin1Char('/') + QLatin1String(kStaging); }

    // Records where the staged files go; empty when recorded (or, where a
    // file had to be staged beside its target on another file system, when
    // nothing could be: no next open could finish that save whole), else
    // why not.
    QString commit(const std::vector<std::unique_ptr<StagedFile>> &files)
    {
        QJsonArray entries;
        for (const auto &file : files) {
            if (file->stagedName().isEmpty())
                return QString();
            QJsonObject entry;
            entry.insert(QStringLiteral("staged"), file->stagedName());
            entry.insert(QStringLiteral("target"), file->target());
            entries.append(entry);
        }
        QJsonObject record;
        record.insert(QStringLiteral("files"), entries);
        const QString path = m_working + QLatin1Char('/') + QLatin1String(kCommitRecord);
        if (!writeSynced(path, QJsonDocument(record).toJson()))
            return PackageProcessor::writeFailure(path, systemError(errno));
        m_committing = true;
        return QString();
    }

    // The commit is over (done or undone): its record goes first, so the
    // working folder's removal can't be taken for a save to finish.
    void end()
    {
        if (!m_committing)
            return;
        ::unlink(QFile::encodeName(m_working + QLatin1Char('/') + QLatin1String(kCommitRecord)).constData());
        DVCore::FileHandler::syncFolder(m_working);
        m_committing = false;
    }

private:
    QString m_working;
    int m_lock = -1;
    bool m_committing = false;
};

// Where a test stops a save with a kill (LVTEST_SAVE_KILL_AT: -1 once its
// files are staged, 0 once its commit is recorded, n once n files are in
// place); only in a build with the tests.
void saveStepDone(int step)
{
#ifdef LOMVARD_TEST_HOOKS
    static const QByteArray at = qgetenv("LVTEST_SAVE_KILL_AT");
    if (!at.isEmpty() && at.toInt() == step)
        ::raise(SIGKILL);
#else
    Q_UNUSED(step);
#endif
}

// The end of a save that was cut off, found by finishInterruptedSaves.
struct InterruptedSave
{
    QString package;  // as its note names it
    bool finished;    // its files were put in place (else it had changed nothing)
};

// Finishes or removes the saves in `folder` that a killed program left
// (their working folders hold a note nobody locks); the saves found. A
// commit record that names a place other than the package, its folder's
// files or a file beside it is no save's: that folder stays untouched.
QList<InterruptedSave> finishInterruptedSaves(const QString &folder)
{
    QList<InterruptedSave> found;
    const QFileInfoList workings =
        QDir(folder).entryInfoList({kWorkingPrefix + QStringLiteral("_*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &working : workings) {
        if (working.isSymLink() || working.ownerId() != ::getuid())
            continue;
        const QString path = working.absoluteFilePath();
        const QByteArray notePath = QFile::encodeName(path + QLatin1Char('/') + QLatin1String(kSaveNote));
        const int lock = ::open(notePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0)
            continue;
        const auto closeLock = qScopeGuard([lock] { ::close(lock); });
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
            continue; // a save in progress
        const auto readJson = [](const QString &file) {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly) || in.size() > (1 << 16))
                return QJsonObject();
            return QJsonDocument::fromJson(in.readAll()).object();
        };
        const QString package = readJson(QFile::decodeName(notePath)).value(QStringLiteral("package")).toString();
        if (package.isEmpty() || !QFileInfo(package).isAbsolute())
            continue;
        const QString record = path + QLatin1Char('/') + QLatin1String(kCommitRecord);
        bool finished = false;
        if (QFileInfo::exists(record)) {
            const QJsonArray entries = readJson(record).value(QStringLiteral("files")).toArray();
            // Only the package, the files of its folder and the files beside
            // it (its fixture) are a save's places.
            // (The folders compared as they are on disk: a save names them
            // as its window had them, maybe through a link.)
            const QString packageFolder = QFileInfo(QFileInfo(package).absolutePath()).canonicalFilePath();
            const QString above = QFileInfo(QFileInfo(package).absolutePath()).dir().canonicalPath();
            QList<QPair<QString, QString>> moves;
            bool sound = !entries.isEmpty() && entries.size() <= 1000;
            for (const QJsonValue &value : entries) {
                const QString staged = value.toObject().value(QStringLiteral("staged")).toString();
                const QString target = value.toObject().value(QStringLiteral("target")).toString();
                const QString place = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
                sound = sound && !place.isEmpty() && !staged.isEmpty() && !staged.contains(QLatin1Char('/')) && !staged.startsWith(QLatin1Char('.'))
                    && QFileInfo(target).isAbsolute() && QDir::cleanPath(target) == target
                    && (place == packageFolder || place == above);
                moves.append({path + QLatin1Char('/') + QLatin1String(kStaging) + QLatin1Char('/') + staged, target});
            }
            if (!sound)
                continue;
            QStringList places;
            for (const auto &move : std::as_const(moves)) {
                // A file no longer staged was put in place before the kill.
                if (QFileInfo::exists(move.first)
                    && ::rename(QFile::encodeName(move.first).constData(), QFile::encodeName(move.second).constData()) != 0) {
                    logAbout(3, QStringLiteral("The file '%4' of an interrupted save could not be put in place: %1"),
                             move.second, systemError(errno));
                    sound = false;
                    break;
                }
                if (!places.contains(QFileInfo(move.second).absolutePath()))
                    places << QFileInfo(move.second).absolutePath();
            }
            if (!sound)
                continue;
            for (const QString &place : std::as_const(places))
                DVCore::FileHandler::syncFolder(place);
            ::unlink(QFile::encodeName(record).constData());
            DVCore::FileHandler::syncFolder(path);
            finished = true;
        }
        QDir(path).removeRecursively();
        found.append({package, finished});
    }
    return found;
}

// Where a save onto `path` writes: `path`, or for a symbolic link the file
// its chain of links ends at, whether that exists or not; a chain that
// loops ends where it was given up.
QString linkedTarget(const QString &path)
{
    QString target = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        const QString next = info.symLinkTarget();
        if (next.isEmpty())
            break;
        target = QFileInfo(next).absoluteFilePath();
    }
    return target;
}

// A package path for `wanted` that names nothing yet, neither itself nor
// its fixture: `wanted` itself, else its name with " 2", " 3", … before the
// extension; empty when all are taken.
QString unusedPath(const QString &wanted)
{
    const auto free = [](const QString &candidate) {
        return !QFileInfo::exists(candidate) && !QFileInfo::exists(fixturePathOf(candidate));
    };
    if (free(wanted))
        return wanted;
    const QFileInfo info(wanted);
    for (int n = 2; n < 100; ++n) {
        const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
            + QStringLiteral(" %1.").arg(n) + info.suffix();
        if (free(candidate))
            return candidate;
    }
    return QString();
}

// The folder a save of `target` (or of the package folder
// `unarchivedFolder`) is put together in: the one that holds the package
// file, or the package folder, so that its files never become part of it.
QString saveBeside(const QString &target, const QString &unarchivedFolder)
{
    return unarchivedFolder.isEmpty() ? QFileInfo(linkedTarget(target)).absolutePath()
                                      : QFileInfo(QFileInfo(unarchivedFolder).absoluteFilePath()).absolutePath();
}

// Working folders of saves in `folder` that a killed program left behind
// without a note of their package (this user's, untouched for a day: no
// save takes that long) go; those with one are finishInterruptedSaves'.
void removeStaleWorkingFolders(const QString &folder)
{
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    const QFileInfoList left =
        QDir(folder).entryInfoList({kWorkingPrefix + QStringLiteral("_*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &working : left) {
        if (!working.isSymLink() && working.ownerId() == ::getuid() && working.lastModified() < dayAgo
            && !QFileInfo::exists(working.absoluteFilePath() + QLatin1Char('/') + QLatin1String(kSaveNote)))
            QDir(working.absoluteFilePath()).removeRecursively();
    }
}

// True when a package file other than `package` beside the fixture
// `fixture` has the fixture's name (any case of the package suffix): the
// fixture is that package's too.
bool claimedByAnother(const QString &fixture, const QString &package)
{
    const QFileInfo info(fixture);
    const QString base = info.fileName().chopped(kFixtureSuffix.size());
    const QString own = canonical(package);
    const QFileInfoList files = info.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        if (DVCore::ScriptPackageManager::packageBaseName(file.fileName()) == base && canonical(file.absoluteFilePath()) != own)
            return true;
    }
    return false;
}

} // namespace

namespace {
PackageProcessor::SaveFileChooser s_saveFileChooser;
} // namespace

void PackageProcessor::setSaveFileChooser(SaveFileChooser chooser)
{
    s_saveFileChooser = std::move(chooser);
}

PackageProcessor::PackageProcessor(QObject *parent)
    : QObject(parent)
{
}

PackageProcessor::~PackageProcessor()
{
    const QList<ScripterWindow *> windows = m_windows;
    m_windows.clear();
    qDeleteAll(windows);
}

ScripterWindow *PackageProcessor::newPlacedWindow()
{
    ScripterWindow *active = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    auto *window = new ScripterWindow();
    m_windows.append(window);
    if (active && active != window)
        window->move(active->pos() + QPoint(40, 40));
    window->show();
    return window;
}

ScripterWindow *PackageProcessor::createNewWindow()
{
    return newPlacedWindow();
}

void PackageProcessor::removeWindow(ScripterWindow *window)
{
    m_seen.remove(window);
    m_ownFixture.remove(window);
    m_fixtureSeen.remove(window);
    if (m_windows.removeAll(window) > 0)
        window->deleteLater();
}

void PackageProcessor::openPackage()
{
    QString start = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTOPENPATH).toString();
    if (start.isEmpty())
        start = defaultFolder();
    QWidget *parent = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    const QString path = QFileDialog::getOpenFileName(parent, tr("Choose script package"), start, packageFilter());
    if (!path.isEmpty())
        openPackage(path, nullptr);
}

QString PackageProcessor::checkForUnarchived(const QString &path, const QString &tempFolder, bool &collected)
{
    const QFileInfo info(path);
    if (info.size() > 0)
        return path;
    if (info.dir().dirName() != info.fileName().section(QLatin1Char('.'), 0, 0))
        return QString();
    const QString archive =
        DVCore::FileHandler::getTempFilePath(QStringLiteral("collectUnarchivedPack"), tempFolder) + QStringLiteral(".sscript");
    if (!ZipHelper::compressFolderContents(info.absolutePath(), archive, false, QString(), -1))
        return QString();
    collected = true;
    return archive;
}

bool PackageProcessor::replaceFile(const QString &source, const QString &target, QString *error)
{
    std::vector<std::unique_ptr<StagedFile>> files;
    files.push_back(std::make_unique<StagedFile>(source, target));
    QString why = files.front()->write();
    if (why.isEmpty())
        why = commitAll(files);
    if (error)
        *error = why;
    return why.isEmpty();
}

QString PackageProcessor::writeFailure(const QString &path, const QString &reason)
{
    const QFileInfo info(path);
    QString why = reason;
    if (info.isDir())
        why = tr("a folder is in its place");
    else if (!info.absoluteDir().exists())
        why = tr("its folder '%1' does not exist").arg(QDir::toNativeSeparators(info.absolutePath()));
    else if (!QFileInfo(info.absolutePath()).isWritable())
        why = tr("its folder '%1' is not writable").arg(QDir::toNativeSeparators(info.absolutePath()));
    else if (why.isEmpty())
        why = tr("see the message log");
    return tr("The file '%1' could not be written: %2").arg(QDir::toNativeSeparators(path), why);
}

bool PackageProcessor::createPackage(const QString &archivePath, const QStringList &files, bool usePassword)
{
    return DVCore::ScriptPackageManager::createPackage(archivePath, files, usePassword);
}

bool PackageProcessor::openPackage(const QString &path, ScripterWindow *window)
{
    QWidget *active = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(active, tr("File open error"), tr("File %1 not exist.").arg(path), QMessageBox::Ok);
        return false;
    }
    QString packagePath = path;
    if (QFileInfo(path).fileName().endsWith(kFixtureSuffix, Qt::CaseInsensitive)) {
        const QFileInfo fixtureInfo(path);
        const QString base = fixtureInfo.fileName().chopped(kFixtureSuffix.size());
        packagePath = fixtureInfo.absolutePath() + QLatin1Char('/') + base + kPackageSuffix;
        // Its package may have the suffix in another case ("X.SSCRIPT").
        if (!QFileInfo::exists(packagePath)) {
            const QStringList names = fixtureInfo.absoluteDir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString &name : names) {
                if (DVCore::ScriptPackageManager::packageBaseName(name) == base) {
                    packagePath = fixtureInfo.absolutePath() + QLatin1Char('/') + name;
                    break;
                }
            }
        }
        if (!QFileInfo::exists(packagePath)) {
            QMessageBox::warning(active, tr("File open error"),
                                 tr("You double-clicked on a script fixture file;\nthis file cannot be opened in "
                                    "WendroScripter.\nThe corresponding script file could not be located."),
                                 QMessageBox::Ok);
            return false;
        }
    }
    const QString wanted = canonical(packagePath);
    for (ScripterWindow *open : std::as_const(m_windows)) {
        const bool same = (!open->isNew() && canonical(open->packagePath()) == wanted)
            || (!open->unarchivedPackagePath().isEmpty() && canonical(open->unarchivedPackagePath()) == wanted);
        if (same) {
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
            open->raise();
            open->activateWindow();
            return true;
        }
    }
    ScripterWindow *target = window ? window : ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
    if (target && (!target->isNew() || target->isWindowModified()))
        target = nullptr;
    if (target && !m_windows.contains(target))
        m_windows.append(target);

    const QString fileName = QFileInfo(packagePath).fileName();
    // A save of the package that a kill cut off is finished or undone
    // before it is read, and the user is told which.
    {
        const bool folderForm = QFileInfo(packagePath).size() == 0;
        const QString beside = folderForm ? QFileInfo(QFileInfo(packagePath).absolutePath()).absolutePath()
                                          : QFileInfo(linkedTarget(packagePath)).absolutePath();
        const QString said = reportInterruptedSaves(beside, canonical(packagePath));
        if (!said.isEmpty())
            QMessageBox::information(active, tr("Interrupted save"), said, QMessageBox::Ok);
    }
    // What the package is before it is read: a later save compares (for a
    // package folder, by its files).
    const DiskStamp opening = QFileInfo(packagePath).size() == 0 ? DiskStamp::ofFolder(packagePath) : DiskStamp::of(packagePath);
    bool collected = false;
    const QString archive = checkForUnarchived(packagePath, tempFolder(), collected);
    if (archive.isEmpty()) {
        // A package folder whose files could not be collected for reading:
        // a full temporary folder is named as such.
        const QString temp = tempFolder().isEmpty() ? QDir::tempPath() : tempFolder();
        struct statvfs disk;
        const bool full = QFileInfo(packagePath).size() == 0
            && QFileInfo(packagePath).dir().dirName() == QFileInfo(packagePath).fileName().section(QLatin1Char('.'), 0, 0)
            && ::statvfs(QFile::encodeName(temp).constData(), &disk) == 0
            && qint64(disk.f_bavail) * qint64(disk.f_frsize) < DiskStamp::ofFolder(packagePath).size + (1 << 16);
        QMessageBox::warning(active, tr("File open error"),
                             full ? tr("The script package folder '%1' could not be opened.\n\nIts files can't be "
                                       "collected in the temporary folder '%2': %3")
                                        .arg(QDir::toNativeSeparators(QFileInfo(packagePath).absolutePath()),
                                             QDir::toNativeSeparators(temp), systemError(ENOSPC))
                                  : tr(" Unarchived Script Package '%1' is not valid! ").arg(fileName),
                             QMessageBox::Ok);
        return false;
    }
    ScriptPackageLoader loader(ScripterCore::logInterface());
    bool opened = false;
    if (!loader.load(archive)) {
        QMessageBox::warning(active, tr("File open error"),
                             tr("The script package '%1' could not be opened.").arg(fileName)
                                 + QStringLiteral("\n\n") + loader.lastError(),
                             QMessageBox::Ok);
        if (collected)
            DVCore::FileHandler::removeFile(archive);
    } else {
        if (!target)
            target = newPlacedWindow();
        target->showStatusMessage(tr("Opening script package '%1'").arg(fileName), 0);
        target->setOpenedUnarchived(collected);
        const QString stored = loader.getManifestField(QStringLiteral("ScripterPassword"));
        bool allowed = true;
        if (!collected && !stored.isEmpty()) {
            PasswordDialog dialog(true, target);
            allowed = dialog.exec() == QDialog::Accepted
                && DVCore::ScriptPackageManifest::checkPassword(stored, dialog.password());
            if (!allowed)
                QMessageBox::warning(target, tr("Password error"),
                                     tr(" Invalid password, the script can not be opened."), QMessageBox::Ok);
        }
        if (!allowed) {
            target->setOpenedUnarchived(false);
            target->updateWindow(false);
            target->setWindowModified(false);
            return false;
        }
        GuiLib::PropertiesExplorer *properties = target->propertiesPane();
        properties->setUpdatesEnabled(false);
        if (!target->declaration()->openFromPackage(loader)) {
            if (collected)
                DVCore::FileHandler::removeFile(archive);
            target->setNewWindowElements();
        } else {
            const QMap<QString, QString> scripts = loader.scripts();
            target->loadScripts(scripts.value(QStringLiteral("JavaScript")), scripts.value(QStringLiteral("VBScript")),
                                scripts.value(QStringLiteral("AppleScript")));
            QString fixture;
            if (collected) {
                const QDir above = QFileInfo(QFileInfo(packagePath).absolutePath()).dir();
                fixture = QFileInfo(packagePath).absoluteDir().isRoot() ? archive
                                                                       : above.filePath(QFileInfo(path).fileName());
            } else {
                fixture = packagePath;
            }
            fixture = fixturePathOf(fixture);
            const FileSeen openingFixture{DiskStamp::of(fixture), fileDigest(fixture)};
            m_ownFixture.remove(target);
            m_fixtureSeen.remove(target);
            if (!QFileInfo::exists(fixture)) {
                target->fixture()->setDefaultFixture();
            } else if (target->fixture()->openFromPackage(fixture)) {
                m_ownFixture.insert(target, canonical(fixture));
                m_fixtureSeen.insert(target, openingFixture);
            } else {
                // Not this window's to replace unasked: its save asks.
                target->fixture()->setDefaultFixture();
                QMessageBox::warning(target, tr("File open error"),
                                     tr("The fixture '%1' of the script package could not be read; the package "
                                        "opens with an empty fixture.\n\nA save asks before it replaces that file.")
                                         .arg(QDir::toNativeSeparators(fixture)),
                                     QMessageBox::Ok);
            }
            target->setScriptTabEnabled();
            target->setCurPackagePath(packagePath, true);
            m_seen.insert(target, opening);
            target->scriptChangedHandler();
            target->showStatusMessage(tr("Script package was opened successfully"), 3000);
            target->actions()->entryPointCombo()->updateAvailability(true);
            opened = true;
        }
        properties->setUpdatesEnabled(true);
        if (properties->explorerModel())
            properties->explorerModel()->refresh();
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTOPENPATH, QFileInfo(path).absolutePath());
    }
    if (target) {
        target->updateWindow(false);
        target->setWindowModified(false);
    }
    return opened;
}

bool PackageProcessor::savePackage(ScripterWindow *window, int saveType)
{
    if (!window || m_saving.contains(window))
        return false;
    if (m_saver)
        return m_saver(window, saveType);
    m_saving.append(window);
    m_lastError.clear();
    const bool saved = save(window, saveType);
    m_saving.removeAll(window);
    return saved;
}

bool PackageProcessor::save(ScripterWindow *window, int saveType)
{
    // After SIGTERM, SIGINT or SIGHUP nothing is asked: the answers are those that
    // keep the user's work.
    const bool terminating = InstanceHandOver::terminationRequested();
    Declaration *declaration = window->declaration();
    if ((saveType == SaveNormal || saveType == SaveAs) && declaration->isIncludeScript(QStringLiteral("IncludeJavaScript"))) {
        QSInterpreter interpreter;
        interpreter.setErrorMode(QSInterpreter::Nothing);
        if (!interpreter.checkSyntax(window->javaScriptEditor()->text())) {
            ScripterCore::m_Instance->sendLogMessage(
                3, QStringLiteral("Error in line %12 of script %13: %11"), QString(), QString(), QString(),
                conv(interpreter.errorMessage()) + QLatin1Char(',') + QString::number(interpreter.errorLine())
                    + QLatin1Char(',') + conv(declaration->packageName()));
            if (!terminating
                && QMessageBox::warning(window, tr("Save"),
                                        tr("JavaScript code contains syntax error(s).\nDo you want save this package?"),
                                        QMessageBox::Yes | QMessageBox::No)
                    != QMessageBox::Yes)
                return false;
        }
    }
    QString target;
    const bool unarchived = window->openedUnarchived();
    const bool choose = saveType == SaveAs || (saveType == SaveNormal && window->isNew());
    QString start;
    if (choose) {
        const QString last = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTSAVEPATH).toString();
        const QString folder = last.isEmpty() ? defaultFolder() : QFileInfo(last).absolutePath();
        QString name = declaration->packageName();
        if (name.isEmpty() && terminating)
            name = QStringLiteral("WendroScript") + QString::number(window->windowNumber());
        if (window->isNew())
            start = folder + QLatin1Char('/') + name + QStringLiteral(".sscript");
        else
            start = unarchived ? window->unarchivedPackagePath() : window->packagePath();
        if (terminating)
            target = window->isNew() ? unusedPath(start) : QString(); // the dialog's offer, never over another file
        else
            target = s_saveFileChooser ? s_saveFileChooser(window, tr("Save script package"), start, packageFilter())
                                       : QFileDialog::getSaveFileName(window, tr("Save script package"), start,
                                                                      packageFilter());
    } else {
        target = window->packagePath();
    }
    if (target.isEmpty()) {
        m_lastError = terminating && window->isNew()
            ? tr("No free name for the package was found beside '%1'").arg(QDir::toNativeSeparators(start))
            : tr("No place for the package was chosen");
        return false;
    }
    const QFileInfo chosen(target);
    window->showStatusMessage(tr("Saving script package '%1'").arg(chosen.fileName()), 0);
    const bool completed = !DVCore::ScriptPackageManager::isPackageFileName(chosen.fileName());
    if (completed)
        target += kPackageSuffix;
    // The dialog asked about the name as it was typed; a file of the
    // completed name is asked about here, before anything is written.
    if (choose && completed && !terminating && QFileInfo::exists(target)
        && !askReplace(window, tr("The file '%1' already exists.").arg(QDir::toNativeSeparators(target)))) {
        m_lastError = tr("The save over '%1' was cancelled").arg(QDir::toNativeSeparators(target));
        window->showStatusMessage(tr("Script package '%1' was not saved").arg(QFileInfo(target).fileName()), 0);
        return false;
    }
    // A package that was never saved goes to its temporary path before a
    // test run: that is no save of the user's, so the marks stay.
    const bool temporary = saveType == SaveBeforeTest && window->isNew();

    const QString targetName = QFileInfo(target).fileName();
    const QString baseName = unarchived ? QFileInfo(window->unarchivedPackagePath()).baseName() : chosen.baseName();
    // The folder gets the files of this save (the marker again); what else
    // it holds (version-control folders, other files) stays.
    const QString folder = unarchived && (saveType == SaveNormal || saveType == SaveBeforeTest)
        ? QFileInfo(window->unarchivedPackagePath()).absolutePath()
        : QString();
    // Another program or user saved over the package since this window
    // opened or saved it: their work is not overwritten unasked.
    QString why;
    bool overwrite = false;
    const auto seen = m_seen.constFind(window);
    const QString stamped = folder.isEmpty() ? target : window->unarchivedPackagePath();
    if (seen != m_seen.constEnd() && seen->path == canonical(stamped) && QFileInfo::exists(stamped)
        && (folder.isEmpty() ? DiskStamp::of(stamped) : DiskStamp::ofFolder(stamped)) != *seen) {
        if (terminating) {
            why = tr("The file '%1' was changed on disk since it was opened or last saved here; it is not overwritten")
                      .arg(QDir::toNativeSeparators(stamped));
        } else {
            switch (askOverChanged(window, stamped)) {
            case 0:
                overwrite = true; // the package's fixture with it
                break;
            case 1:
                return save(window, SaveAs);
            default:
                m_lastError = tr("The save over the changed file '%1' was cancelled").arg(QDir::toNativeSeparators(stamped));
                window->showStatusMessage(tr("Script package '%1' was not saved").arg(targetName), 0);
                return false;
            }
        }
    }
    // A fixture in the way that this window did not read or write (another
    // package's, one that could not be read, a lone one) is not replaced
    // unasked. On a save to another place the fixture of a package the user
    // chose to replace goes with it, unless a package of the same name
    // beside it (in another case) has it too.
    const QString fixture = folder.isEmpty() ? fixturePathOf(target) : QFileInfo(folder).absoluteFilePath() + kFixtureSuffix;
    const bool ownPlace = !window->isNew() && canonical(target) == canonical(window->packagePath());
    const bool notOwn = m_ownFixture.value(window) != canonical(fixture);
    // The window's own fixture that another program or user replaced since
    // with other bytes (a restore, a checkout) is theirs now, unless the
    // user chose to overwrite their save of the package.
    const auto fixtureSeen = m_fixtureSeen.constFind(window);
    bool fixtureChanged = false;
    if (!notOwn && !overwrite && fixtureSeen != m_fixtureSeen.constEnd() && fixtureSeen->stamp.path == canonical(fixture)
        && DiskStamp::of(fixture) != fixtureSeen->stamp) {
        const QByteArray now = fileDigest(fixture);
        fixtureChanged = !now.isEmpty() && now != fixtureSeen->digest;
    }
    const bool foreignFixture = fixtureChanged
        || (ownPlace || !folder.isEmpty() ? notOwn
                                          : claimedByAnother(fixture, target) || (notOwn && !(choose && QFileInfo::exists(target))));
    if (why.isEmpty() && QFileInfo::exists(fixture) && foreignFixture) {
        if (terminating) {
            why = fixtureChanged ? tr("The fixture '%1' was changed on disk since it was opened or last saved here; it "
                                      "is not overwritten")
                                       .arg(QDir::toNativeSeparators(fixture))
                                 : tr("The fixture '%1' is not this package's; it is not overwritten")
                                       .arg(QDir::toNativeSeparators(fixture));
        } else if (!askReplace(window, fixtureChanged
                                           ? tr("The fixture '%1' was changed on disk since this window opened or last "
                                                "saved it, by another program or user.")
                                                 .arg(QDir::toNativeSeparators(fixture))
                                           : tr("The fixture '%1' is not this package's: it belongs to another package, "
                                                "or this window could not read it.")
                                                 .arg(QDir::toNativeSeparators(fixture)))) {
            m_lastError = tr("The save over the fixture '%1' was cancelled").arg(QDir::toNativeSeparators(fixture));
            window->showStatusMessage(tr("Script package '%1' was not saved").arg(targetName), 0);
            return false;
        }
    }
    m_lastUnprotected = false;
    if (why.isEmpty())
        why = writePackage(window, target, baseName, folder, saveType != SaveBeforeTest,
                           terminating ? &m_lastUnprotected : nullptr);
    if (!why.isEmpty()) {
        m_lastError = why;
        window->showStatusMessage(
            tr("Script package '%1' could not be saved; see message log for more information").arg(targetName), 0);
        logAbout(3, QStringLiteral("Script package '%4' could not be saved: %1"), targetName, why);
        if (saveType != SaveBeforeTest && !terminating)
            QMessageBox::warning(window, tr("Save"),
                                 tr("Script package '%1' could not be saved.\n%2").arg(targetName, why),
                                 QMessageBox::Ok);
        return false;
    }

    if (choose) {
        window->setOpenedUnarchived(false);
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTSAVEPATH, target);
        window->setCurPackagePath(target, true);
    }
    if (window->openedUnarchived())
        m_seen.insert(window, DiskStamp::ofFolder(window->unarchivedPackagePath()));
    else
        m_seen.insert(window, DiskStamp::of(target));
    m_ownFixture.insert(window, canonical(fixture));
    m_fixtureSeen.insert(window, {DiskStamp::of(fixture), fileDigest(fixture)});
    if (temporary) {
        window->setAppleScriptSaved(); // the compiled program is current; the work is not saved
    } else {
        window->scriptChangedHandler();
        // The work is where it belongs: an older copy of it goes.
        discardRecoveryCopy(window->recoveryCopy());
        window->setRecoveryCopy(QString());
    }
    window->showStatusMessage(tr("Script package was saved successfully"), 3000);
    return true;
}

QString PackageProcessor::writePackage(ScripterWindow *window, const QString &target, const QString &baseName,
                                       const QString &unarchivedFolder, bool logScriptErrors, bool *unprotected)
{
    // The package is put together on the disk it goes to (the save needs
    // room there in any case), in a hidden folder beside its target (for an
    // unarchived package beside its folder, so the working files never
    // become part of it); where that can't take it, in the temporary
    // folder. A full data root thus fails no save whose own place has room.
    const QString beside = saveBeside(target, unarchivedFolder);
    // A save here that a kill cut off is finished (or undone) first.
    reportInterruptedSaves(beside, QString());
    removeStaleWorkingFolders(beside);
    QStringList places{beside};
    if (!tempFolder().isEmpty() && canonical(tempFolder()) != canonical(beside))
        places << tempFolder();
    QString firstWhy;
    for (const QString &place : std::as_const(places)) {
        bool written = false;
        const QString why = writePackageVia(place, window, target, baseName, unarchivedFolder, logScriptErrors,
                                            unprotected, &written);
        // Past the working folder (or for a reason no other place mends)
        // the answer is final.
        if (why.isEmpty() || written || (unprotected && *unprotected))
            return why;
        if (firstWhy.isEmpty())
            firstWhy = why;
    }
    return firstWhy;
}

QString PackageProcessor::writePackageVia(const QString &place, ScripterWindow *window, const QString &target,
                                          const QString &baseName, const QString &unarchivedFolder,
                                          bool logScriptErrors, bool *unprotected, bool *final)
{
    const QString working = DVCore::FileHandler::createTempFolderForFile(kWorkingPrefix, place);
    DVCore::FileAutoCleaner cleaner(nullptr);
    if (working.isEmpty())
        return writeFailure(place + QLatin1Char('/') + kWorkingPrefix, systemError(errno));
    cleaner.add(working);
    // Beside the package the files are staged in the working folder and the
    // commit is recorded there, so a kill leaves nothing in the package
    // that the next open can't finish; a working folder elsewhere (the
    // temporary folder) stages beside each target.
    const QString beside = saveBeside(target, unarchivedFolder);
    SaveRecord record;
    const QString package = unarchivedFolder.isEmpty() ? canonical(linkedTarget(target)) : canonical(window->unarchivedPackagePath());
    const bool recorded = canonical(place) == canonical(beside) && record.begin(working, package);
    const QString staging = recorded ? record.staging() : QString();
    QString writeError;
    if (!window->saveScripts(baseName, working, &writeError))
        return writeError;
    bool protectedPackage = false;
    QString error;
    const QStringList files =
        window->declaration()->getPackageFilesList(baseName, working, protectedPackage, error, &writeError);
    if (!error.isEmpty() && logScriptErrors)
        ScripterCore::m_Instance->sendLogMessage(3, QStringLiteral("Error while executing AppleScript: %1"), QString(),
                                                 QString(), QString(), error);
    if (!writeError.isEmpty())
        return writeError;
    // A package meant to be protected whose protection can't be applied
    // (the password and its verification differ) is not written plain in
    // its place when the caller says so.
    if (unprotected && !protectedPackage
        && window->declaration()->basicItem()->getPropertyValue(QStringLiteral("PasswordProtected")).toString()
            == QLatin1String("Yes")) {
        *unprotected = true;
        return tr("The package is to be password protected, but its password and the verification differ: the "
                  "protection could not be applied");
    }
    const QString archive = DVCore::FileHandler::getTempFilePath(QFileInfo(target).baseName(), working) + QStringLiteral(".sscript");
    if (!createPackage(archive, files, protectedPackage))
        return writeFailure(archive, tr("the package archive could not be made"));

    // Everything is written beside its target first; only then is anything
    // put in place, so a file that can't be written replaces nothing.
    // An unarchived package is its folder's files (the marker among them):
    // no archive goes in its place.
    std::vector<std::unique_ptr<StagedFile>> staged;
    if (unarchivedFolder.isEmpty())
        staged.push_back(std::make_unique<StagedFile>(archive, target, staging));
    QString fixture = fixturePathOf(target);
    if (!unarchivedFolder.isEmpty()) {
        for (const QString &file : files)
            staged.push_back(std::make_unique<StagedFile>(
                file, unarchivedFolder + QLatin1Char('/') + QFileInfo(file).fileName(), staging));
        fixture = QFileInfo(unarchivedFolder).absoluteFilePath() + kFixtureSuffix;
    }
    const QString fixtureFolder = working + QStringLiteral("/fixture");
    QString fixtureArchive;
    if (QDir().mkpath(fixtureFolder))
        fixtureArchive = window->fixture()->createFixtureArchive(fixture, fixtureFolder, &writeError);
    else
        writeError = writeFailure(fixtureFolder);
    if (fixtureArchive.isEmpty())
        return writeError;
    staged.push_back(std::make_unique<StagedFile>(fixtureArchive, fixture, staging));
    *final = true;
    // Two files of one save never go to one place: the later would replace
    // the earlier.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        for (std::size_t j = i + 1; j < staged.size(); ++j) {
            if (canonical(staged[i]->target()) == canonical(staged[j]->target()))
                return tr("The files '%1' and '%2' of the package would both be written to '%3'")
                    .arg(QFileInfo(staged[i]->source()).fileName(), QFileInfo(staged[j]->source()).fileName(),
                         QDir::toNativeSeparators(staged[i]->target()));
        }
    }
    for (const auto &file : staged) {
        const QString why = file->write();
        if (!why.isEmpty())
            return why;
    }
    saveStepDone(-1);
    if (recorded) {
        const QString why = record.commit(staged);
        if (!why.isEmpty())
            return why;
    }
    saveStepDone(0);
    const QString why = commitAll(staged, [](std::size_t placed) { saveStepDone(int(placed)); });
    record.end();
    return why;
}

QString PackageProcessor::reportInterruptedSaves(const QString &folder, const QString &package)
{
    QString said;
    for (const InterruptedSave &save : finishInterruptedSaves(folder)) {
        const QString name = QDir::toNativeSeparators(save.package);
        const QString text = save.finished
            ? tr("The last save of the script package '%1' was cut off while it put its files in place. It is "
                 "finished now: the package holds the work of that save, whole.")
                  .arg(name)
            : tr("The last save of the script package '%1' was cut off before it changed the package. The package "
                 "is as it was before that save.")
                  .arg(name);
        logAbout(2, save.finished ? QStringLiteral("The cut off save of script package '%4' was finished: %1")
                                  : QStringLiteral("The cut off save of script package '%4' changed nothing: %1"),
                 name, text);
        if (!package.isEmpty() && canonical(save.package) == package)
            said = text;
    }
    return said;
}

QString PackageProcessor::recoveryRoot()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->recoveryFolder() : QString();
}

QString PackageProcessor::saveRecoveryCopy(ScripterWindow *window, QString *error)
{
    const bool unarchived = window->openedUnarchived();
    QString baseName = unarchived ? QFileInfo(window->unarchivedPackagePath()).baseName()
                                  : packageBaseName(window->packagePath());
    if (window->isNew()) {
        baseName = window->declaration()->packageName();
        if (baseName.isEmpty())
            baseName = QStringLiteral("WendroScript") + QString::number(window->windowNumber());
    }
    baseName = singleName(baseName);
    const QString origin = window->isNew() ? QString()
        : unarchived                       ? window->unarchivedPackagePath()
                                           : window->packagePath();
    // The recovery folder first; where that can't take it (a full or
    // read-only data root) the temporary folder, then the package's own
    // (for an unarchived package the one that holds its folder, so the copy
    // never becomes part of the package).
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QList<QPair<QString, QString>> places;
    if (!recoveryRoot().isEmpty())
        places.append({recoveryRoot(), time + QStringLiteral("-XXXXXX")});
    places.append({QDir::tempPath(), kTempRecoveryPrefix + time + QStringLiteral("-XXXXXX")});
    const QString beside = unarchived ? QFileInfo(QFileInfo(origin).absolutePath()).absolutePath()
                                      : QFileInfo(origin).absolutePath();
    if (!origin.isEmpty())
        places.append({beside, baseName + QStringLiteral(" recovered ") + time + QStringLiteral("-XXXXXX")});
    QStringList reasons;
    for (const auto &place : std::as_const(places)) {
        QString why;
        const QString copy = writeRecoveryCopy(window, place.first, place.second, baseName, origin, &why);
        if (!copy.isEmpty())
            return copy;
        reasons << why;
    }
    if (error)
        *error = reasons.join(QStringLiteral("; "));
    return QString();
}

QString PackageProcessor::writeRecoveryCopy(ScripterWindow *window, const QString &root, const QString &folderPattern,
                                            const QString &baseName, const QString &origin, QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!QDir().mkpath(root))
        return failed(writeFailure(root + QStringLiteral("/")));
    const QByteArray pattern = QFile::encodeName(root + QLatin1Char('/') + folderPattern);
    QByteArray made = pattern;
    if (!::mkdtemp(made.data()))
        return failed(writeFailure(QFile::decodeName(pattern), systemError(errno)));
    const QString folder = QFile::decodeName(made);
    const bool unarchived = window->openedUnarchived();
    const QString copy = folder + QLatin1Char('/') + baseName + kPackageSuffix;
    QString why = writePackage(window, copy, baseName, QString(), false);
    if (why.isEmpty()) {
        // Where the work belongs, and what that place was when the window
        // last saw it, for the offer at the next start.
        QJsonObject note;
        note.insert(QStringLiteral("origin"), origin);
        note.insert(QStringLiteral("unarchived"), unarchived);
        note.insert(QStringLiteral("saved"), QDateTime::currentDateTime().toString(Qt::ISODate));
        const DiskStamp seen = m_seen.value(window);
        // Whether the fixture at the origin is the window's own (it read
        // or wrote it): else its save there asks first.
        const QString originFixture = unarchived ? QFileInfo(QFileInfo(origin).absolutePath()).absoluteFilePath() + kFixtureSuffix
                                                 : fixturePathOf(origin);
        note.insert(QStringLiteral("fixtureOwned"),
                    !origin.isEmpty() && m_ownFixture.value(window) == canonical(originFixture));
        if (!origin.isEmpty() && !unarchived && seen.path == canonical(origin) && seen.size >= 0) {
            note.insert(QStringLiteral("originSize"), QString::number(seen.size));
            note.insert(QStringLiteral("originModified"), QString::number(seen.modifiedNs));
            note.insert(QStringLiteral("originInode"), QString::number(seen.inode));
        }
        const QString noteFile = folder + QStringLiteral("/") + QLatin1String(kRecoveryNote);
        const QString source = folder + QStringLiteral("/.note");
        QFile file(source);
        const QByteArray bytes = QJsonDocument(note).toJson();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            why = writeFailure(source, file.errorString());
        file.close();
        if (why.isEmpty()) {
            std::vector<std::unique_ptr<StagedFile>> staged;
            staged.push_back(std::make_unique<StagedFile>(source, noteFile));
            why = staged.front()->write();
            if (why.isEmpty())
                why = commitAll(staged);
        }
        QFile::remove(source);
        if (why.isEmpty())
            return copy;
    }
    QDir(folder).removeRecursively();
    return failed(why);
}

int PackageProcessor::askOverChanged(ScripterWindow *window, const QString &target)
{
    QMessageBox box(QMessageBox::Warning, tr("Package changed on disk"),
                    tr("The script package '%1' was changed on disk since this window opened or last saved it, by "
                       "another program or user.\n\nOverwrite it with this window's work (the other changes are "
                       "lost), save this work elsewhere, or cancel the save?")
                        .arg(QDir::toNativeSeparators(target)),
                    QMessageBox::Yes | QMessageBox::Save | QMessageBox::Cancel, window);
    box.button(QMessageBox::Yes)->setText(tr("Overwrite"));
    box.button(QMessageBox::Save)->setText(tr("Save elsewhere..."));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    return answer == QMessageBox::Yes ? 0 : answer == QMessageBox::Save ? 1 : 2;
}

bool PackageProcessor::askReplace(ScripterWindow *window, const QString &what)
{
    QMessageBox box(QMessageBox::Warning, tr("Save"), what + tr("\n\nDo you want to replace it?"),
                    QMessageBox::Yes | QMessageBox::Cancel, window);
    box.button(QMessageBox::Yes)->setText(tr("Replace"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

bool PackageProcessor::saveOnTermination(ScripterWindow *window)
{
    const bool wasNew = window->isNew();
    QString name = window->declaration()->packageName();
    if (name.isEmpty())
        name = QStringLiteral("WendroScript") + QString::number(window->windowNumber());
    const QString where = wasNew ? name
                                 : QDir::toNativeSeparators(window->openedUnarchived() ? window->unarchivedPackagePath()
                                                                                        : window->packagePath());
    m_lastError.clear();
    if (savePackage(window, SaveNormal)) {
        if (wasNew)
            tellUser(tr("the new script package '%1' was saved as '%2'")
                         .arg(name, QDir::toNativeSeparators(window->packagePath())));
        return true;
    }
    const QString why = m_lastError.isEmpty() ? tr("see the message log") : m_lastError;
    const bool unprotected = m_lastUnprotected;
    QString copyError;
    const QString copy = saveRecoveryCopy(window, &copyError);
    if (!copy.isEmpty()) {
        tellUser(tr("the script package '%1' could not be saved: %2").arg(where, why));
        if (unprotected)
            tellUser(tr("the password protection was not applied: the recovery copy is not protected"));
        if (isOfferedCopy(copy))
            tellUser(tr("its work is kept in the recovery copy '%1'; the next start offers it")
                         .arg(QDir::toNativeSeparators(copy)));
        else
            tellUser(tr("its work is kept in the recovery copy '%1' (the recovery folder could not take it: %2)")
                         .arg(QDir::toNativeSeparators(copy), QDir::toNativeSeparators(recoveryRoot())));
        logAbout(2, QStringLiteral("Script package '%4' could not be saved; its work is kept in '%1'"), where,
                 QDir::toNativeSeparators(copy));
        // The older copy holds older work.
        discardRecoveryCopy(window->recoveryCopy());
        window->setRecoveryCopy(QString());
        return true;
    }
    tellUser(tr("the script package '%1' could not be saved: %2").arg(where, why));
    tellUser(tr("no recovery copy could be written either: %1; the changes are lost").arg(copyError));
    logAbout(3, QStringLiteral("Script package '%4' could not be saved and no recovery copy was written: %1"), where,
             copyError);
    m_workLost = true;
    return false;
}

void PackageProcessor::tellUser(const QString &text)
{
    const QByteArray line = (QStringLiteral("WendroScripter: ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool PackageProcessor::isOfferedCopy(const QString &copy)
{
    const QFileInfo folder(QFileInfo(copy).absolutePath());
    const QString above = QFileInfo(folder.absolutePath()).canonicalFilePath();
    if (above.isEmpty())
        return false;
    if (!recoveryRoot().isEmpty() && above == QFileInfo(recoveryRoot()).canonicalFilePath())
        return true;
    return above == QFileInfo(QDir::tempPath()).canonicalFilePath() && folder.fileName().startsWith(kTempRecoveryPrefix)
        && folder.ownerId() == ::getuid();
}

QStringList PackageProcessor::recoveryCopies()
{
    QStringList copies;
    const QString root = recoveryRoot();
    if (root.isEmpty())
        return copies;
    QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Copies that the recovery folder could not take.
    folders += QDir(QDir::tempPath()).entryInfoList({kTempRecoveryPrefix + QLatin1Char('*')}, QDir::Dirs, QDir::Name);
    for (const QFileInfo &folder : std::as_const(folders)) {
        const QStringList packages = QDir(folder.absoluteFilePath()).entryList({QStringLiteral("*.sscript")}, QDir::Files);
        if (packages.size() == 1)
            copies << folder.absoluteFilePath() + QLatin1Char('/') + packages.first();
    }
    return copies;
}

void PackageProcessor::discardRecoveryCopy(const QString &copy)
{
    if (copy.isEmpty())
        return;
    // Only a copy's folder in a place whose copies are offered is ever
    // removed.
    if (isOfferedCopy(copy))
        QDir(QFileInfo(copy).absolutePath()).removeRecursively();
}

void PackageProcessor::offerRecoveryCopies()
{
    for (const QString &copy : recoveryCopies()) {
        if (InstanceHandOver::terminationRequested())
            return;
        const QString folder = QFileInfo(copy).absolutePath();
        QFile noteFile(folder + QStringLiteral("/") + QLatin1String(kRecoveryNote));
        QJsonObject note;
        if (noteFile.open(QIODevice::ReadOnly) && noteFile.size() < (1 << 16))
            note = QJsonDocument::fromJson(noteFile.readAll()).object();
        const QString origin = note.value(QStringLiteral("origin")).toString();
        const bool unarchived = note.value(QStringLiteral("unarchived")).toBool();
        const QString saved = QDateTime::fromString(note.value(QStringLiteral("saved")).toString(), Qt::ISODate)
                                  .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        const QString belongs = origin.isEmpty() ? tr("It was never saved.")
                                                 : tr("It belongs to '%1'.").arg(QDir::toNativeSeparators(origin));
        QWidget *parent = ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
        QMessageBox box(QMessageBox::Question, tr("Recovered work"),
                        tr("WendroScripter was ended%1 while the script package '%2' could not be saved.\n%3\n"
                           "Its work is kept in '%4'.\n\nDo you want to open it? (No keeps it for the next start; "
                           "Discard removes it.)")
                            .arg(saved.isEmpty() ? QString() : tr(" at %1").arg(saved),
                                 QFileInfo(copy).completeBaseName(), belongs, QDir::toNativeSeparators(copy)),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard, parent);
        box.setDefaultButton(QMessageBox::Yes);
        const int answer = box.exec();
        if (answer == QMessageBox::Discard) {
            discardRecoveryCopy(copy);
            continue;
        }
        if (answer != QMessageBox::Yes)
            continue;
        // What the origin was when the copy's work last saw it; unknown
        // for a copy without it, so any origin on disk counts as changed.
        DiskStamp seen;
        if (note.contains(QStringLiteral("originSize"))) {
            seen.path = canonical(origin);
            seen.size = note.value(QStringLiteral("originSize")).toString().toLongLong();
            seen.modifiedNs = note.value(QStringLiteral("originModified")).toString().toLongLong();
            seen.inode = note.value(QStringLiteral("originInode")).toString().toULongLong();
        }
        openRecoveryCopy(copy, unarchived ? QString() : origin, seen,
                         note.value(QStringLiteral("fixtureOwned")).toBool());
    }
}

ScripterWindow *PackageProcessor::openRecoveryCopy(const QString &copy, const QString &origin, const DiskStamp &seen,
                                                   bool fixtureOwned)
{
    // The open leaves its marks in the settings (recent list, last folder):
    // the copy is no place of the user's.
    const QVariant recent = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST);
    const QVariant lastOpen = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_LASTOPENPATH);
    // Into the first window when that is still empty, as a start's package.
    const bool opened = openPackage(copy, m_windows.value(0));
    ScripterConfiguration::restoreValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST, recent);
    ScripterConfiguration::restoreValue(ScripterConfiguration::GENERAL_LASTOPENPATH, lastOpen);
    if (ScripterCore::m_Instance && ScripterCore::m_Instance->coreActions())
        ScripterCore::m_Instance->coreActions()->updateRecentFileActions();
    if (!opened)
        return nullptr;
    ScripterWindow *window = nullptr;
    for (ScripterWindow *candidate : std::as_const(m_windows)) {
        if (canonical(candidate->packagePath()) == canonical(copy))
            window = candidate;
    }
    if (!window)
        return nullptr;
    // The window takes the place the work belongs to (a package that was
    // never saved, or whose place is gone, is new again) and stays marked
    // until it is saved; the copy goes with that save.
    window->setCurPackagePath(origin, false);
    // The next save over the origin asks when it changed after the copy's
    // work last saw it.
    // The origin's fixture is its own when the copy's window read or wrote
    // it.
    m_ownFixture.remove(window);
    m_fixtureSeen.remove(window);
    if (origin.isEmpty()) {
        m_seen.remove(window);
    } else {
        DiskStamp known = seen;
        known.path = canonical(origin);
        m_seen.insert(window, known);
        if (fixtureOwned)
            m_ownFixture.insert(window, canonical(fixturePathOf(origin)));
    }
    window->setRecoveryCopy(copy);
    window->setWindowModified(true);
    return window;
}

} // namespace Scripter
