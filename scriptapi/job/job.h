#pragma once
#include "scriptapi/job/jobbasic.h"
#include <QStringList>

namespace DVCore {
class FlowObject;
struct OccurrenceFullInfo;
} // namespace DVCore

// The script class "Job" of regular runs: the reading side plus routing,
// failing and changes. Nothing moves while the call runs: a send records a
// copy task in the run frame and marks files for removal, a failure cancels
// the job's copy tasks and records a problem, a retry or a held job, and
// the run commits all of it when the entry point has returned. Changes go
// to the ticket in memory (setDataset also saves it). Used on the thread of
// its call only.
class VESPID_EXPORT Job : public JobBasic
{
    Q_OBJECT
public:
    Job(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
        bool ownsTicket = false);
    // A new job of the element (see JobBasic).
    Job(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
        DVCore::ILogInterface *log);
    // A copy keeps the failed flag.
    Job(const Job &other);
    Job &operator=(const Job &other);
    ~Job() override;

    // True once fail, failAndRetry (retrying) or failProcess ran.
    bool isFailed() const { return m_Failed; }
    // True when the server has stopped the run of this job (the job the
    // element's call was given, run by a job thread that attached its
    // deadline to the ticket, at "Abort processes after"): the server logs
    // the cause and moves the job to the problem jobs itself once the call
    // has returned, so what the element then reports is no error of its own.
    bool isRunStopped() const;

    // --- Routing ---------------------------------------------------------------
    // The path is the job's own path or any file the script made; the name
    // (its last path component) renames the output, else the source's name
    // is kept. Levels: 1 success, 2 warning, 3 error.
    Q_INVOKABLE void sendToNull(const QString &path);
    Q_INVOKABLE void sendToSingle(const QString &path);
    Q_INVOKABLE void sendToSingle(const QString &path, const QString &name);
    // `connection` is a Connection object; null does nothing.
    Q_INVOKABLE void sendTo(QObject *connection, const QString &path);
    Q_INVOKABLE void sendTo(QObject *connection, const QString &path, const QString &name);
    Q_INVOKABLE void sendToData(int level, const QString &path);
    Q_INVOKABLE void sendToData(int level, const QString &path, const QString &name);
    Q_INVOKABLE void sendToLog(int level, const QString &path);
    Q_INVOKABLE void sendToLog(int level, const QString &path, const QString &name);
    Q_INVOKABLE void sendToFilter(const QString &path);
    Q_INVOKABLE void sendToFilter(const QString &path, const QString &name);
    Q_INVOKABLE void sendToFolderFilter(const QStringList &foldernames, const QString &path);
    Q_INVOKABLE void sendToFolderFilter(const QStringList &foldernames, const QString &path,
                                        const QString &name);

    // --- Failure ---------------------------------------------------------------
    // The job goes to the problem jobs folder. In a run the server has
    // stopped (isRunStopped) the job is only marked failed and the message
    // logged as information: the server's time-out is the failure.
    Q_INVOKABLE void fail(const QString &message);
    Q_INVOKABLE void fail(const QString &message, const QVariant &extra);
    // The job stays and is retried once; a second failure fails it for good.
    Q_INVOKABLE void failAndRetry(const QString &message);
    Q_INVOKABLE void failAndRetry(const QString &message, const QVariant &extra);
    // The element is in trouble: the job is held where it is and the element
    // is registered as a failing process.
    Q_INVOKABLE void failProcess(const QString &message);
    Q_INVOKABLE void failProcess(const QString &message, const QVariant &extra);

    // --- Changes ---------------------------------------------------------------
    Q_INVOKABLE void setHierarchyPath(const QStringList &segments);
    Q_INVOKABLE void addBottomHierarchySegment(const QString &segment);
    Q_INVOKABLE void addTopHierarchySegment(const QString &segment);
    Q_INVOKABLE void setEmailAddresses(const QStringList &addresses);
    Q_INVOKABLE void addEmailAddress(const QString &address);
    Q_INVOKABLE void setEmailBody(const QString &body);
    Q_INVOKABLE void appendEmailBody(const QString &paragraph);
    Q_INVOKABLE void setJobState(const QString &state);
    Q_INVOKABLE void setPrivateData(const QString &tag, const QString &value);
    Q_INVOKABLE void setUserName(const QString &userName);
    // A new, empty dataset of the model ("XML", "JDF", "XMP", "Opaque"),
    // not yet attached; null for any other model.
    Q_INVOKABLE QObject *createDataset(const QString &model);
    // Attaches the dataset's file under the tag and saves the ticket.
    Q_INVOKABLE void setDataset(const QString &tag, QObject *value);
    Q_INVOKABLE void refreshArrivalStamp();
    Q_INVOKABLE void setPriority(int priority);
    Q_INVOKABLE void startNewFamily();
    Q_INVOKABLE void joinFamily(QObject *job);

    // --- Paths -----------------------------------------------------------------
    // A path in a new temporary folder of the run (removed after it); with
    // `createFolder` the folder `name` is made there. "" (with an error) when
    // no temporary folder can be had.
    Q_INVOKABLE QString createPathWithName(const QString &name);
    Q_INVOKABLE QString createPathWithName(const QString &name, bool createFolder);
    // As createPathWithName with the job's name proper and the extension
    // (one leading "." dropped); without an extension the job's name with
    // its dots removed.
    Q_INVOKABLE QString createPathWithExtension(const QString &extension);
    Q_INVOKABLE QString createPathWithExtension(const QString &extension, bool createFolder);

private:
    // Records one copy task for the connection; false when nothing was
    // recorded. `level` is the traffic-light level of the send (0: none).
    bool sendToFlowObject(const DVCore::FlowObject &connection, const QString &path,
                          const QString &name, bool attachLog, const QString &datasetName,
                          bool newJob, int level);
    // The job was processed: writes back the embedded dataset and marks the
    // source and the job's own path for removal.
    void markProcessed(const QString &path);
    // The sends of one traffic-light kind ("Data" or "Log").
    void sendToTrafficLight(int level, const QString &path, const QString &name, bool log);
    void markModified();
    // The new folder `name` inside `parent`; "" with an error when it can't
    // be made.
    QString createFolderWithName(const QString &parent, const QString &name);
    QString pathInTemporaryFolder(const QString &name, bool createFolder,
                                  const QString &debugText, bool debugWithFolder);

    bool m_Failed = false;
};
