#pragma once
#include "server/elements/checkpointindex.h"
#include "server/elements/checkpointrecords.h"
#include "core/flow/flowobject.h"
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class SarocServer;

namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// The element where jobs wait for a remote user's routing decision. Built
// by the server core for one request from the element's flow object and
// destroyed after it. It has no lock of its own: the server core calls it
// under its client-operation mutex; the acquired set and ticket links are
// guarded inside the file manager, the job queue inside the server core.
class Checkpoint : public QObject
{
public:
    // Reads the properties (unresolved). A flow object of another type
    // gives an instance with empty members that fails isValid.
    Checkpoint(DVCore::FlowObject object, const QString &userName, const DVCore::Flow *flow,
               SarocServer *server);
    ~Checkpoint() override;

    // What a job list needs of the checkpoint `object` of `flow`: its name
    // and backing folder, read as the constructor reads them. False when an
    // instance would fail isValid(), with the constructor's message for an
    // object of another type, isValid()'s for an unusable folder.
    static bool listing(const DVCore::FlowObject &object, const DVCore::Flow *flow,
                        QString &name, QString &backingFolder);

    // --- Job lists and job information ---------------------------------------------
    // The backing folder path is set and the folder exists.
    bool isValid();
    // Some entry of the backing folder carries jobId; jobName only serves
    // the warning.
    bool jobExists(const QString &jobId, const QString &jobName);
    // Replaces the list with the ids of the waiting jobs (all: also those
    // routed but not yet moved on). userName is not consulted.
    void getJobs(QList<QString> &jobIds, const QString &userName, bool all);
    // What getJobs does for the backing folder of a checkpoint, without the
    // checkpoint: it reads only the folder, the file manager's sets and the
    // tickets, so a caller may run it after releasing its locks. flowName
    // and checkpointName serve the warnings.
    static void listJobs(const QString &backingFolder, const QString &flowName,
                         const QString &checkpointName, QList<QString> &jobIds, bool all);
    // Drops from the list the jobs a routing decision has taken (their
    // tickets say so) and, with a warning, those without a ticket: what
    // getJobs leaves out unless asked for all.
    static void dropRoutedJobs(QList<QString> &jobIds, const QString &flowName,
                               const QString &checkpointName);
    // Fills info for one waiting job; false (info unchanged) otherwise.
    bool getJobInfo(const QString &jobId, JobInfo &info, bool skipCopied);
    // The description of each job of `jobIds` (ids the list gave) as
    // getJobInfo fills it, a JobInfo() for a job it would refuse: rows kept
    // by the checkpoint index where the job's ticket was not saved since,
    // the connections and each submitting user's full name found once per
    // call. Nothing of the folder is listed again.
    QList<JobInfo> getJobRows(const QStringList &jobIds, bool skipCopied);
    // The evaluated display fields for a job.
    QList<DVCore::MetadataToDisplay> getMetadataToDisplay(const DVCore::IJT *ticket);
    // The path of the job's report dataset file, or empty text.
    QString getReportDataset(const JobInfo &info);

    // --- Routing, replacement and copied jobs -------------------------------------
    // Routes the job along the chosen connections: the first (in flow
    // order) takes the job, each further one a copy with a child ticket. True
    // when carried out (also when it ended in the problem jobs folder).
    bool fireJob(const QString &jobId, const PushJobInfo &decision, bool refuseAcquired);
    // Puts the uploaded item in the job's place. Refused unless the
    // checkpoint allows replacing; the old item is set aside and deleted only
    // once the upload stands in its place, and restored on failure.
    bool replaceJob(const QString &jobId, const QString &uploadedPath, bool refuseAcquired);
    // At flow activation: queues again the routed jobs still lying in the
    // backing folder; an entry whose connection or destination is gone is
    // logged and skipped.
    static void processCopiedJobs(DVCore::FlowObject checkpointObject, const DVCore::Flow *flow,
                                  SarocServer *server);

    // --- Properties ---------------------------------------------------------------------
    QString getName() const { return m_name; }
    QString getElementId() const { return m_elementId; }
    QString getBackingFolder() const { return m_backingFolder; }
    bool getAllowMultipleOutputs() const { return m_allowMultipleOutputs; }
    bool getEnableReportViewing() const { return m_enableReportViewing; }
    bool getAllowReplacingJob() const { return m_allowReplacingJob; }
    bool getRequiresMetadata() const { return m_metadata; }
    QString getMetadataFields() const { return m_metadataFields; }
    QString getMetadataFieldsLabel() const { return m_metadataFieldsLabel; }

private:
    // Errors of a missing backing folder (path empty always logged; missing
    // folder logged unless quietWhenMissing).
    bool checkBackingFolder(bool quietWhenMissing);
    // The same for any backing folder, the messages naming the flow and
    // checkpoint given.
    static bool backingFolderUsable(const QString &backingFolder, const QString &flowName,
                                    const QString &checkpointName, bool quietWhenMissing);
    // The name and backing folder of a flow object of the checkpoint type;
    // false (asserted) for another type, the texts then unchanged.
    static bool readIdentity(const DVCore::FlowObject &object, QString &name,
                             QString &backingFolder);
    void log(int severity, const QString &text, const QString &argument) const;
    // What a row shows of the job read from its ticket and its item; null
    // (logged) without a ticket or an item in the backing folder.
    CheckpointIndex::RowPointer describeJob(const QString &jobId);
    // The row with the checkpoint's settings, the connections and the
    // submitting user's full name (looked up once per name in
    // `fullNames`).
    JobInfo completedRow(const CheckpointIndex::Row &row, const QList<ConnectionInfo> &connections,
                         QHash<QString, QString> &fullNames) const;
    QList<ConnectionInfo> connectionsOffered() const;
    // What a kept row depends on besides the job's ticket.
    QString rowKey() const;

    SarocServer *m_pServer = nullptr;     // not owned
    const DVCore::Flow *m_pFlow = nullptr; // not owned
    DVCore::FlowObject m_object;
    QString m_elementId;
    QString m_name;
    QString m_userName;
    QString m_backingFolder;
    bool m_allowMultipleOutputs = false;
    bool m_enableReportViewing = false;
    bool m_allowReplacingJob = false;
    bool m_displayMetadata = false;
    QString m_displayFields;
    QString m_displayFieldsLabel;
    bool m_metadata = false;
    QString m_metadataFields;
    QString m_metadataFieldsLabel;
    QString m_datasetName;
    QString m_reportDatasetName;
    bool m_userEmailInfo = false;
};
