#pragma once
#include "core/flow/flowobject.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobhandover.h"
#include "core/karnel_export.h"
#include "core/plugin/idravonplugin.h"
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace DVCore {

struct OccurrenceFullInfo;

// The result level of a configurator's custom part. Levels 0 to 2 select the
// traffic-light level fields "Success", "Warning" and "Error".
enum LogFileRes : int {
    LogFileSuccess = 0,
    LogFileWarning = 1,
    LogFileError = 2,
    LogFileHandled = 3, // the custom part placed its output itself
};

// What the configurator frame and its custom part share for one job.
struct KARNEL_EXPORT CustomPartOutput
{
    QString tempFolder;     // frame: the job's temporary folder
    QString inputFile;      // frame: the job's input file
    FlowObject element;     // frame: the configurator element
    int resultLevel = LogFileSuccess; // custom part (LogFileRes)
    QStringList dataFiles;     // custom part: produced data files
    QStringList dataFileNames; // custom part: the name of each in the target folder
    QByteArray logData;        // custom part: the log text; empty for none
    QStringList logFiles;      // frame (or custom part): log files to place
    QStringList logFileNames;  // frame (or custom part): their names
    QString logFile;           // frame (or custom part): attached to data-with-log copies
    QStringList removeFiles;   // custom part: deleted when the job is done
};

// The base of the elements that take a job file, let an application or a
// routine produce output files and a log, and hand them on along
// traffic-light connections. A derived class writes only the custom part;
// the frame (executeJobImpl) checks the input, writes the log file, places
// every output in the folder behind every traffic-light connection that
// accepts it and cleans up.
//
// The first file placed keeps the job's own name and ticket; every further
// file becomes a child job with a new unique name prefix. When any
// placement fails, the input job and every output are kept, nothing is
// deleted and the job fails (it becomes a problem job): success is never
// reported for outputs that were not placed. With "move problem job on log
// error" a job whose level is Error is moved to the problem jobs folder once
// its outputs are placed; when that move fails the job stays, its ticket is
// bound for the problem jobs (bindForProblemJobs) and the result is
// JobFailed: the job thread then tries only the move again, later.
// Before the first placement the frame claims the job's end from the
// watchdog (JobDeadline::claimResults); a job the watchdog gave up at its
// time-out first is not placed (JobFailed, its outputs left in the
// temporary folder): the watchdog parks it.
//
// The frame runs on its job's thread and keeps nothing between jobs; a
// derived class that accepts several jobs at once keeps per-job data only
// in the CustomPartOutput and its own locals.
class KARNEL_EXPORT IConfigurator : public IDravonPlugin
{
public:
    IConfigurator();
    ~IConfigurator() override;

    QString getFullName() override;
    JobResult executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log) override;

    // Whether the input file is deleted when the job is done.
    virtual bool removeJobOnSuccess();
    // The derived class's processing; JobFinished lets the frame place the
    // outputs (resultLevel must be set), any other result is returned as is.
    virtual JobResult executeJobImplCustomPart(const Flow *flow, const IJT *ticket,
                                               IJTAction action, CustomPartOutput *output,
                                               ILogInterface *log) = 0;

    // Whether the connection carries `kind` ("Data", "Log", "Data with log")
    // at the level: its level field is "Yes" and that field's
    // "AvailableFor" is empty or lists the kind (";", case ignored).
    bool checkConnectionPermissions(const FlowObject &connection, LogFileRes level,
                                    const QString &kind);
    // One output of the run for `folder`, to be placed with the others
    // (JobHandOver::place): the first (`firstCopy` false) keeps the name
    // and the job's ticket, later ones get a new prefix and a child ticket.
    // With a dataset name the file `datasetSource` is attached as an opaque
    // dataset.
    HandOverOutput outputFor(bool &firstCopy, const QString &source, const QString &name,
                             const QString &folder, ILogInterface *log, const IJT *ticket,
                             const QString &datasetName, const QString &datasetSource,
                             const QString &folderId, const OccurrenceFullInfo &occurrence);
    // The folder of the connection's destination element; empty when the
    // element does not exist.
    QString getFolderForConnection(const FlowObject &connection, const Flow *flow);
    QString getFolderUniqueIdForConnection(const FlowObject &connection, const Flow *flow);
};

} // namespace DVCore
