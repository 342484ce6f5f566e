#pragma once
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace Omvika {

// Copies and moves files and folders into a destination folder on a worker
// thread of its own, one queued request after the other, through the copy
// step of the copier kit (CopyFileNode). Nothing is lost on the way: every
// file is written under a hidden temporary name beside its destination,
// synced and then renamed into place, so an existing file is replaced only
// by a complete copy; a moved item's source goes only after all of it has
// arrived. An item copied onto itself or a folder into itself is refused.
//
// Name conflicts are settled by the conflict policy, asked on the thread
// that made the copier (the GUI thread) while the worker waits; without a
// policy an existing destination is skipped. The copier is made, fed and
// destroyed on one thread; destroying it cancels and waits for the worker.
class FileCopier : public QObject
{
    Q_OBJECT
public:
    enum class Conflict {
        Overwrite, // replace the existing file (a folder: merge into it)
        Skip,      // leave the existing item; the source stays too
        Cancel,    // stop this and every queued request
    };
    // Asked with the source path and the existing destination path.
    using ConflictPolicy = std::function<Conflict(const QString &source, const QString &destination)>;

    explicit FileCopier(QObject *parent = nullptr);
    ~FileCopier() override;

    void setConflictPolicy(ConflictPolicy policy);

    // Queue one request into `destinationFolder`; the request's id.
    int copy(const QString &source, const QString &destinationFolder);
    int move(const QString &source, const QString &destinationFolder);
    int copyDirectory(const QString &source, const QString &destinationFolder);
    int moveDirectory(const QString &source, const QString &destinationFolder);

    // Cancels the running request and drops the queued ones; canceled()
    // follows once the worker has stopped.
    void cancelAll();
    bool isBusy() const;
    // The error texts of the requests since the copier was made, each
    // "<reason> (<source>)".
    QStringList errors() const;

signals:
    void started(int id, const QString &source, const QString &destination);
    // `error` when the request failed or was skipped for a reason.
    void finished(int id, bool error);
    // Bytes copied of the current batch and its total.
    void progress(qint64 copied, qint64 total);
    void canceled();
    // The queue ran dry; `error` when any request of the batch failed.
    void done(bool error);

private:
    struct Request;
    int enqueue(const QString &source, const QString &destinationFolder, bool move, bool folder);
    void startWorker();
    void work();
    bool runRequest(const Request &request);
    bool copyOneFile(int id, const QString &source, const QString &destination, bool replace);
    bool copyTree(const Request &request, const QString &target);
    Conflict askConflict(const QString &source, const QString &destination);
    void answerConflict(const QString &source, const QString &destination);
    void fail(const Request &request, const QString &reason);

    ConflictPolicy m_policy; // the owning thread only
    std::unique_ptr<QThread> m_worker;
    std::atomic<bool> m_cancel{false};

    mutable QMutex m_mutex; // guards the members below
    QWaitCondition m_answered;
    QList<std::shared_ptr<Request>> m_queue;
    bool m_running = false;
    bool m_batchError = false;
    int m_nextId = 0;
    qint64 m_total = 0;
    qint64 m_copied = 0;
    QStringList m_errors;
    bool m_waitingForAnswer = false;
    bool m_hasAnswer = false;
    Conflict m_answer = Conflict::Skip;
};

} // namespace Omvika
