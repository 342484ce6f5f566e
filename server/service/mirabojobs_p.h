#pragma once
// The client service's uploads made into jobs: a submission or a
// replacement, carried out by the serving thread before the operation
// answers. For the client service's bodies only (the binding's headers stay
// here).
#include "server/service/connectionmanager.h"
#include "server/elements/checkpointrecords.h"
#include "core/transfer/runnable.h"
#include <QString>
#include <QThread>
#include <functional>
#include <vector>
#include "miraboH.h"

class SarocServer;

namespace mirabo {

// One safe name from a client's job or file name, brought to NFC; empty
// when it is empty, "." or "..", or holds "/" or a zero character.
QString safeSingleName(const QString &name);
// Why a job of that client's name can't be kept: a safe name longer in
// UTF-8 than a file name may be with the job's prefix before it; empty
// when it can (or when it is no safe name, which the job's own checks
// report).
QString jobNameRefusal(const QString &jobName);
// The item directly in `folder` whose name equals `name` in NFC (names on
// disk are compared, never changed); empty when there is none, or when it
// is a symbolic link or would lead out of the folder.
QString findItem(const QString &folder, const QString &name);

// Puts an uploaded job into a submit point. The serving thread carries it
// out before it answers (carryOut), so that an answer of success finds the
// job in its submit point, or the upload parked; started as a thread of its
// own instead (registered with the server first), run() unregisters it and
// the main thread deletes the object once the thread has ended. The job is the
// upload's top item named after it; the submit point takes it away with its
// folder. Nothing the client sent is deleted here: an archive that can't be
// unpacked, a job the submit point refuses and any other item of the upload
// go to the problem jobs folder of the flow, with the reason in the log.
class InjectJobThread : public QThread, public DVCore::Runnable
{
public:
    // SubmitFile: a zip archive to unpack into `tempFolder` (owned by the
    // thread from now on; removed once it is empty).
    InjectJobThread(SarocServer *server, const QString &zipFile, const QString &tempFolder,
                    const SubmitEntry &entry, const std::vector<MetadataToFillClass> &metadata,
                    const ClientConnectionInfo &connectionInfo);
    // SubmitFile08: the received item; its stream folder is removed once it
    // is empty.
    InjectJobThread(SarocServer *server, const QString &jobPath, const SubmitEntry &entry,
                    const std::vector<MetadataToFillClass> &metadata,
                    const ClientConnectionInfo &connectionInfo);

    void start() override; // DVCore::Runnable: QThread::start, inherited priority
    void stop() override;  // waits until run has returned

    // Puts the job into its submit point on the calling thread, its files,
    // folders and names on the disk for good (flushed); the new job's id,
    // or empty when the upload did not become a job (parked in the problem
    // jobs, or left where it is, with the reason in the log). When the job
    // could not be put on the disk for good, `fault` (if given) gets the
    // caller's text with the system's reason.
    QString carryOut(QString *fault = nullptr);

protected:
    void run() override;

private:
    SarocServer *m_pServer;
    QString m_sZipFile;
    QString m_sTempFolder;
    QString m_sJobPath;
    SubmitEntry m_entry;
    ClientConnectionInfo m_connectionInfo;
    std::vector<MetadataToFillClass> m_metadata;
};

// Replaces a job waiting in a checkpoint by an upload and routes it. The
// serving thread carries it out before it answers (carryOut), so that an
// answer of success finds the new item in the job's place; started as a
// thread of its own instead, run() does the same and unregisters it. The
// job is marked as taken by its checkpoint before; a replacement that can't
// be made releases the mark.
class ReplaceJobThread : public QThread, public DVCore::Runnable
{
public:
    // ReplaceFile: a zip archive to unpack into `tempFolder`.
    ReplaceJobThread(SarocServer *server, const QString &zipFile, const QString &tempFolder,
                     const ReplaceEntry &entry, const ClientConnectionInfo &connectionInfo);
    // ReplaceFile08: the stream folder that holds the received item.
    ReplaceJobThread(SarocServer *server, const QString &folder, const ReplaceEntry &entry,
                     const ClientConnectionInfo &connectionInfo);

    void start() override;
    void stop() override;

    // Replaces and routes the job on the calling thread, the new item and
    // its names on the disk for good (flushed); true when the job was
    // replaced (the reason of a failure is in the log). The upload's folder
    // is removed either way. When the new item or its names could not be
    // put on the disk for good, `fault` (if given) gets the caller's text
    // with the system's reason.
    bool carryOut(QString *fault = nullptr);

    PushJobInfo m_pushJobInfo; // set by the operation before start or carryOut

protected:
    void run() override;

private:
    SarocServer *m_pServer;
    QString m_sZipFile;
    QString m_sTempFolder;
    QString m_sFolder;
    ReplaceEntry m_entry;
    ClientConnectionInfo m_connectionInfo;
};

// Called by a replacement on its serving thread once its checks passed,
// while it alone may replace the job and before the job is marked taken;
// tests hold a replacement there to send a second one meanwhile. An empty
// function (the default) restores nothing-to-do. Set while no request runs.
using ReplacementHold = std::function<void(const QString &jobId)>;
void setReplacementHold(ReplacementHold hold);

// Registers the thread with the server, has it deleted on the main thread
// once finished, and starts it.
void startJobThread(SarocServer *server, QThread *thread, DVCore::Runnable *runnable);

// At start, before either service takes a request: what a replacement of
// a waiting job left half deleted when the server was killed (the old
// item's copy ".~#~_del_.replaced-<item>_<digits>", made only once the
// upload stood in the job's place) is removed from the folders of every
// loaded flow's elements. Only those exact names go. A replacement cut
// between setting the old item aside (".replaced-<item>_<16 hex digits>")
// and putting the new one in place is finished when the new item stands
// there, else undone (the old item back under its name), for a job that
// has a ticket; nothing else is touched. The number of half-deleted
// copies removed.
int removeReplacedLeftovers(SarocServer *server);

} // namespace mirabo
