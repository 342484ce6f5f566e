#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Value records that job tickets store and hand out. All are plain values:
// copy and assign freely, from any thread.

class SNode;

namespace DVCore {

class Flow;
class IJTAction;

// One e-mail entry to be written into a ticket, as an element's "EmailInfo"
// property gives it.
struct KARNEL_EXPORT EmailInfo
{
    QString sendTo;  // addresses as one text, written to "MetadataEmailTo"
    QString body;    // the element's text
    QString useHtml; // "Yes" or "No", written unchanged; empty in a new record
};

// The common part of one history entry ("Occurrence") of a ticket. The
// field names are those of the XML attributes they are stored in.
struct KARNEL_EXPORT OccurrenceCommonInfo
{
    // Empty texts; the time is now.
    OccurrenceCommonInfo();
    // The type, now, the flow's name, the module, and, when `action` is not
    // null, its element id ("ObjectId") and that element's "Name" in `flow`.
    // `flow` must not be null.
    OccurrenceCommonInfo(const QString &type, const Flow *flow, const QString &module,
                         const IJTAction *action);

    QString Type;
    QDateTime Time;
    QString Module;
    QString Flow;
    QString Element;
    QString ElementId;
};

// What failed, for entries of type "Failed".
struct KARNEL_EXPORT OccurrenceFailedInfo
{
    QString Operation;
    QString Argument;
    QString Folder;
    QString OutFolder;
    QString OutFile;
    QString User;
};

// One complete history entry of a ticket.
struct KARNEL_EXPORT OccurrenceFullInfo : public OccurrenceCommonInfo, public OccurrenceFailedInfo
{
    OccurrenceFullInfo();
    OccurrenceFullInfo(const QString &type, const DVCore::Flow *flow, const QString &module,
                       const IJTAction *action);
    // The record of one "Occurrence" element: only the attributes its type
    // carries are read. A null node gives empty texts and an invalid time.
    explicit OccurrenceFullInfo(const ::SNode &node);

    QString Origin;
    QString OutElement;
    QString ConnectionType;
    int SuccessLevel = 0;
};


// One dataset of a job as a client sees it.
struct KARNEL_EXPORT JobDataset
{
    QString name;  // "DatasetName"; empty for the embedded dataset
    QString model; // "XML", "JDF", "XMP", "Opaque" or "Embedded"
    QByteArray body;
    QString error; // the dataset's error text; empty for the embedded one
};

// One e-mail entry read back from a ticket.
struct KARNEL_EXPORT Email
{
    QStringList addresses; // "MetadataEmailTo" split at ";", parts trimmed
    QString body;
    bool useHtml = false;  // "UseHtml" is exactly "Yes"
};

// The submit record of a job: which file, when, at which submit point and
// by which user it was submitted.
struct KARNEL_EXPORT IJFSubmitInfo
{
    QString file;      // the file as the submit point received it
    QString timeStamp; // "dd.MM.yyyy hh:mm:ss.zzz"
    QString object;    // id of the submit point element
    QString userName;
};

// Where and why a job failed and where a retry sends it back. The ticket
// stores every field but the job id, and of the retry state only a queued
// retry ("RetryAsked", read back as 1; otherwise reading leaves the state
// as it is).
struct KARNEL_EXPORT ProblemJobDetails
{
    QString jobId;                  // the job's unique name prefix
    QString flowId;                 // "ProblemFlowId"
    QString elementId;              // "ProblemElementId"
    QString retryFolderId;          // "RetryFolderId"
    QString actionId;               // "ProblemActionId"
    QString time;                   // "ProblemTime", "dd.MM.yyyy hh:mm:ss.zzz"
    QString module;                 // "ProblemModule"
    QString retryJobPath;           // "RetryJobPath"
    QString message;                // "ProblemMessage"
    QString pathInProblemJobFolder; // "PathInProblemJobFolder"
    int retryState = 0;             // 0 not retried, 1 retry queued, 2 last retry failed
    DVCore::LogMessage logMessage;  // the "LogMessage" child

    // Fills every field that is still empty from a job logger's problem
    // data (values set earlier win); the retry state becomes 0. Nothing for
    // a null pointer.
    void attachProblemJobInfo(const ProblemJobInfo *info);
};

} // namespace DVCore
