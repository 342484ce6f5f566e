/*
 * Copies and moves files and folders on a worker thread, one queued request after another. The
 * public calls only append to the queue and start a worker if none is running; work() then passes
 * each request to runRequest() until the queue is empty or a cancel is seen. Name conflicts travel
 * back to the copier's own thread, where the policy is asked while the worker waits. Each file is
 * written under a temporary name beside its destination and renamed into place when complete. The
 * mutex guards the queue, counters, error list and conflict answer, while the cancel flag is read
 * without it.
 */
#include "designer/filesystem/filecopier.h"
#include "guilib/system/copyfilenode.h"
#include "core/files/appledouble.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Omvika {

struct FileCopier::Request
{
    int id = 0;
    QString source;
    QString destinationFolder;
    bool move = false;
    bool folder = false;
};

namespace {

// Progress is reported at most once per this many bytes of one file.
constexpr qint64 kProgressStep = 256 * 1024;

// Works on the path alone, without looking at the disk: "/a/b.txt" gives "/a/._b.txt".
QString companionOf(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

bool syncFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // fsync acts on the file and not on the descriptor that wrote it, so a read-only handle is
    // enough to flush what the copy step wrote.
    return ::fsync(file.handle()) == 0;
}

// Renames `from` to `to`; without `replace` an existing `to` makes it fail
// (EEXIST) instead of being replaced.
bool renamePath(const QString &from, const QString &to, bool replace)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (replace)
        return ::rename(a.constData(), b.constData()) == 0;
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Other errors are final: EEXIST means the name is taken, and EXDEV that the two paths lie on
    // different volumes, where a caller has to copy instead.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link never replaces either.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    return ::unlink(a.constData()) == 0;
}

// Folders (pre-order, the root first) and files below `root`, hidden ones
// included but not the "._" companions of listed files (the copy step
// carries those). A folder reached twice through links is walked once.
void listTree(const QString &root, QStringList &folders, QStringList &files, QSet<QString> &seen)
{
    // The canonical path resolves links, so a link that points back up the tree is recognised and
    // cannot cause endless recursion. It is empty for a path that does not exist.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical.isEmpty() || seen.contains(canonical))
        return;
    seen.insert(canonical);
    folders.append(root);
    const QDir dir(root);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir())
            continue;
        const QString name = entry.fileName();
        // "._a.txt" is left out when "a.txt" exists beside it; one without a partner is listed as
        // a file of its own.
        if (name.startsWith(QLatin1String("._")) && dir.exists(name.mid(2)))
            continue;
        files.append(entry.absoluteFilePath());
    }
    // The second pass puts a folder's own files ahead of those in its subfolders, and each folder
    // ahead of the folders inside it, so parents can be made first.
    for (const QFileInfo &entry : entries) {
        if (entry.isDir())
            listTree(entry.absoluteFilePath(), folders, files, seen);
    }
}

} // namespace

FileCopier::FileCopier(QObject *parent)
    : QObject(parent)
{
}

// The worker runs on this object's members, so destruction blocks until it has ended. The flag is
// set before the wake-up, so a worker waiting for a conflict answer finds it and gives up.
FileCopier::~FileCopier()
{
    m_cancel = true;
    {
        QMutexLocker locker(&m_mutex);
        m_answered.wakeAll();
    }
    if (m_worker)
        m_worker->wait();
}

void FileCopier::setConflictPolicy(ConflictPolicy policy)
{
    // Needs no lock as long as it is called on the copier's thread, since answerConflict() reads
    // the policy there and not on the worker.
    m_policy = std::move(policy);
}

int FileCopier::copy(const QString &source, const QString &destinationFolder)
{
    return enqueue(source, destinationFolder, false, false);
}

int FileCopier::move(const QString &source, const QString &destinationFolder)
{
    return enqueue(source, destinationFolder, true, false);
}

int FileCopier::copyDirectory(const QString &source, const QString &destinationFolder)
{
    return enqueue(source, destinationFolder, false, true);
}

int FileCopier::moveDirectory(const QString &source, const QString &destinationFolder)
{
    return enqueue(source, destinationFolder, true, true);
}

int FileCopier::enqueue(const QString &source, const QString &destinationFolder, bool move,
                        bool folder)
{
    auto request = std::make_shared<Request>();
    request->source = source;
    request->destinationFolder = destinationFolder;
    request->move = move;
    request->folder = folder;
    bool start = false;
    {
        QMutexLocker locker(&m_mutex);
        request->id = ++m_nextId;
        m_queue.append(request);
        // Checked under the same lock in which work() decides to stop. A request is therefore
        // either seen by the running worker or starts a new one, and cannot be left lying in the
        // queue.
        if (!m_running) {
            m_running = true;
            start = true;
        }
    }
    if (start)
        startWorker();
    return request->id;
}

void FileCopier::startWorker()
{
    // A worker that emptied the queue may still be on its way out.
    if (m_worker)
        m_worker->wait();
    // Cleared only after the old worker has ended, so that a cancel meant for an earlier batch, or
    // made while idle, does not stop the new one.
    m_cancel = false;
    m_worker.reset(QThread::create([this] { work(); }));
    m_worker->start();
}

void FileCopier::cancelAll()
{
    // Returns without waiting for the worker to stop. Taking the mutex before waking matters: the
    // worker holds it from testing the flag until it sleeps, so the wake-up cannot fall in between
    // and be lost.
    m_cancel = true;
    QMutexLocker locker(&m_mutex);
    m_answered.wakeAll();
}

bool FileCopier::isBusy() const
{
    QMutexLocker locker(&m_mutex);
    return m_running;
}

QStringList FileCopier::errors() const
{
    QMutexLocker locker(&m_mutex);
    return m_errors;
}

void FileCopier::work()
{
    for (;;) {
        std::shared_ptr<Request> request;
        bool cancelled = false;
        bool batchError = false;
        {
            QMutexLocker locker(&m_mutex);
            cancelled = m_cancel;
            // A cancel drops the whole queue, including requests added after it while the worker
            // was still running. The counters go back to 0, so the next batch starts its progress
            // afresh.
            if (cancelled || m_queue.isEmpty()) {
                m_queue.clear();
                m_running = false;
                batchError = std::exchange(m_batchError, false);
                m_total = 0;
                m_copied = 0;
            } else {
                request = m_queue.takeFirst();
            }
        }
        if (!request) {
            // Signals are emitted with the mutex released, because a slot that runs directly may
            // call isBusy() or errors(), which lock it.
            if (cancelled)
                emit canceled();
            else
                emit done(batchError);
            return;
        }
        const QString target =
            QDir(request->destinationFolder).filePath(QFileInfo(request->source).fileName());
        emit started(request->id, request->source, target);
        // A request that was cancelled also returns false, so finished() reports an error for it;
        // the next turn of the loop then ends the batch with canceled() and not with done().
        const bool ok = runRequest(*request);
        if (!ok) {
            QMutexLocker locker(&m_mutex);
            m_batchError = true;
        }
        emit finished(request->id, !ok);
    }
}

// Only records the text, as in "The item does not exist. (/a/b)"; the caller still decides what to
// return.
void FileCopier::fail(const Request &request, const QString &reason)
{
    QMutexLocker locker(&m_mutex);
    m_errors.append(reason + QStringLiteral(" (") + request.source + QLatin1Char(')'));
}

// Runs on the worker and blocks it until the copier's thread has answered or a cancel comes. That
// thread has to be running an event loop, as the question is posted to it.
FileCopier::Conflict FileCopier::askConflict(const QString &source, const QString &destination)
{
    {
        QMutexLocker locker(&m_mutex);
        // Reset before the question is posted, since the answer may arrive before the worker
        // starts to wait.
        m_hasAnswer = false;
        m_waitingForAnswer = true;
    }
    QMetaObject::invokeMethod(
        this, [this, source, destination] { answerConflict(source, destination); },
        Qt::QueuedConnection);
    QMutexLocker locker(&m_mutex);
    // The loop covers wake-ups that bring neither an answer nor a cancel.
    while (!m_hasAnswer && !m_cancel)
        m_answered.wait(&m_mutex);
    m_waitingForAnswer = false;
    return m_hasAnswer ? m_answer : Conflict::Cancel;
}

void FileCopier::answerConflict(const QString &source, const QString &destination)
{
    // The policy may run an event loop (a question to the user) in which
    // this copier is destroyed: its own copy of the policy is called, and
    // nothing of the copier is touched once it is gone.
    const ConflictPolicy policy = m_policy;
    const QPointer<FileCopier> self(this);
    // Without a policy the existing item is kept. The mutex is not held during the call, as the
    // policy may take long and cancelAll() needs the lock meanwhile.
    const Conflict answer = policy ? policy(source, destination) : Conflict::Skip;
    if (!self)
        return;
    QMutexLocker locker(&m_mutex);
    // After a cancel the worker has stopped waiting, and a late answer is dropped.
    if (!m_waitingForAnswer)
        return;
    m_answer = answer;
    m_hasAnswer = true;
    m_answered.wakeAll();
}

// Refuses impossible requests first, then settles a name conflict, then tries the cheap rename for
// a move and copies only if that does not work. True also covers an item the policy chose to skip;
// the false returns are failures, which leave a text, or a cancel, which does not.
bool FileCopier::runRequest(const Request &request)
{
    const QFileInfo source(request.source);
    if (!source.exists()) {
        fail(request, tr("The item does not exist."));
        return false;
    }
    const QFileInfo folder(request.destinationFolder);
    if (!folder.isDir()) {
        fail(request, tr("The destination folder does not exist."));
        return false;
    }
    const QString target = QDir(folder.absoluteFilePath()).filePath(source.fileName());
    const QString sourceCanonical = source.canonicalFilePath();
    const QString folderCanonical = folder.canonicalFilePath();
    // Canonical paths catch the same item reached through a link. A target that does not exist has
    // an empty one, which cannot equal that of the existing source.
    if (QFileInfo(target).canonicalFilePath() == sourceCanonical) {
        fail(request, tr("The item is already in the destination folder."));
        return false;
    }
    // The slash limits the test to real subfolders: "/a/b" may not go into "/a/b/c", but "/a/bc"
    // is allowed.
    if (source.isDir()
        && (folderCanonical == sourceCanonical
            || folderCanonical.startsWith(sourceCanonical + QLatin1Char('/')))) {
        fail(request, tr("A folder cannot be copied into itself."));
        return false;
    }
    const QFileInfo existing(target);
    bool replace = false;
    // exists() follows links and is false for a dangling one, although its name is taken.
    if (existing.exists() || existing.isSymLink()) {
        if (existing.isDir() != source.isDir()) {
            fail(request, tr("An item of another kind has the same name in the destination."));
            return false;
        }
        switch (askConflict(source.absoluteFilePath(), target)) {
        case Conflict::Cancel:
            // Setting the flag ends the whole batch, not just this request.
            m_cancel = true;
            return false;
        case Conflict::Skip:
            return true;
        case Conflict::Overwrite:
            replace = true;
            break;
        }
    }

    // Within one volume a move is one rename, which never replaces here.
    const QString companion = DVCore::AppleDouble::getDotUnderScore(request.source);
    // If the name has been taken since the check, the rename fails without harm and the copy path
    // takes over, as it does between volumes.
    if (request.move && !replace && renamePath(source.absoluteFilePath(), target, false)) {
        if (!companion.isEmpty())
            renamePath(companion, companionOf(target), true);
        return true;
    }

    // An existing target folder is merged into, not replaced, and conflicts inside it are asked
    // about file by file.
    if (source.isDir())
        return copyTree(request, target);

    if (!copyOneFile(request.id, source.absoluteFilePath(), target, replace)) {
        // A cancel is no failure and leaves no entry in the error list.
        if (!m_cancel)
            fail(request, tr("The file could not be copied."));
        return false;
    }
    if (request.move) {
        // The original goes only after copyOneFile() has flushed the copy and given it its final
        // name.
        if (!QFile::remove(request.source)) {
            fail(request, tr("The copy is in place, but the original could not be removed."));
            return false;
        }
        if (!companion.isEmpty())
            QFile::remove(companion);
    }
    return true;
}

// Makes the folders first, so empty ones are carried over and each file finds its parent in place.
// A cancel or a failure leaves what has been copied so far, and the source of a move untouched.
bool FileCopier::copyTree(const Request &request, const QString &target)
{
    QStringList folders;
    QStringList files;
    QSet<QString> seen;
    const QString root = QFileInfo(request.source).absoluteFilePath();
    listTree(root, folders, files, seen);
    const QDir rootDir(root);
    bool complete = true;
    for (const QString &folder : folders) {
        if (m_cancel)
            return false;
        // With "/a/docs" going to "/b/docs", "/a/docs/x" becomes "/b/docs/x". The root itself is
        // relative ".", which cleanPath() removes again.
        const QString path = QDir(target).filePath(rootDir.relativeFilePath(folder));
        if (!QDir().mkpath(QDir::cleanPath(path))) {
            fail(request, tr("The folder %1 could not be made.").arg(path));
            return false;
        }
    }
    for (const QString &file : files) {
        if (m_cancel)
            return false;
        const QString destination = QDir::cleanPath(QDir(target).filePath(rootDir.relativeFilePath(file)));
        bool replace = false;
        const QFileInfo existing(destination);
        if (existing.exists() || existing.isSymLink()) {
            if (existing.isDir()) {
                fail(request, tr("A folder has the name of the file %1.").arg(destination));
                complete = false;
                continue;
            }
            const Conflict answer = askConflict(file, destination);
            if (answer == Conflict::Cancel) {
                m_cancel = true;
                return false;
            }
            if (answer == Conflict::Skip) {
                // One skipped file makes a move keep its entire source, including the files
                // already copied.
                complete = false;
                continue;
            }
            replace = true;
        }
        if (!copyOneFile(request.id, file, destination, replace)) {
            if (m_cancel)
                return false;
            fail(request, tr("The file %1 could not be copied.").arg(file));
            return false;
        }
    }
    if (request.move) {
        // Only a source that has arrived whole goes away.
        if (!complete)
            return true;
        if (!QDir(root).removeRecursively()) {
            fail(request, tr("The copy is in place, but the original could not be removed."));
            return false;
        }
    }
    return true;
}

// The destination name is not touched until the new content is complete, so a failed or cancelled
// copy leaves an existing file as it was.
bool FileCopier::copyOneFile(int id, const QString &source, const QString &destination,
                             bool replace)
{
    const QFileInfo info(destination);
    QString temporary;
    for (int attempt = 0; attempt < 100 && temporary.isEmpty(); ++attempt) {
        // The temporary file sits in the destination's folder, so the final rename stays within
        // one volume.
        const QString candidate = info.absolutePath() + QStringLiteral("/.~#copy-")
            + QString::number(QRandomGenerator::global()->generate64(), 16) + QLatin1Char('-')
            + info.fileName();
        QFile file(candidate);
        // NewOnly fails if the name exists, so no other file is overwritten; the next attempt
        // draws a new number. The empty file then holds the name for the copy.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            temporary = candidate;
    }
    if (temporary.isEmpty())
        return false;

    qint64 reported = 0;
    qint64 base = 0;
    {
        QMutexLocker locker(&m_mutex);
        // The total grows as files are begun: after a first file of 3 MB, one of 1 MB starts with
        // 3 MB copied out of 4 MB.
        m_total += QFileInfo(source).size();
        base = m_copied;
    }
    CopyFileNode node([this](int) { return m_cancel.load(); },
                      [this, &reported, base](int, qint64 copied) {
                          // Calls at 100000, 200000 and 300000 bytes give one signal, at 300000,
                          // the first to reach 262144; the next needs at least 562144.
                          if (copied - reported < kProgressStep)
                              return;
                          reported = copied;
                          qint64 total = 0;
                          {
                              QMutexLocker locker(&m_mutex);
                              m_copied = base + copied;
                              total = m_total;
                          }
                          emit progress(base + copied, total);
                      });
    CopyRequest request;
    request.id = id;
    request.source = source;
    request.destination = temporary;
    int error = CopyFileNode::NoError;
    const bool ok = node.handle(request, error) && error == CopyFileNode::NoError;
    // The order counts: the data is flushed before the rename, so the final name does not come to
    // stand for content not yet written out. Without `replace` the rename also refuses a file that
    // has appeared since the conflict check.
    if (!ok || !syncFile(temporary) || !renamePath(temporary, destination, replace)) {
        QFile::remove(temporary);
        QFile::remove(companionOf(temporary));
        return false;
    }
    // A companion of the copy is named after the temporary file, so it needs its own rename, done
    // once the file itself is in place.
    const QString companion = companionOf(temporary);
    if (QFileInfo::exists(companion))
        renamePath(companion, companionOf(destination), true);
    else if (replace)
        QFile::remove(companionOf(destination)); // the replaced file's, now stale
    qint64 total = 0;
    qint64 copied = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Sets the exact end value, as the last stretch may have been too short for a progress
        // step. It is also the base of the next file.
        m_copied = base + QFileInfo(source).size();
        copied = m_copied;
        total = m_total;
    }
    emit progress(copied, total);
    return true;
}

} // namespace Omvika
