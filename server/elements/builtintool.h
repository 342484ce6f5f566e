#pragma once
#include "core/flow/flowobject.h"
#include "core/jobs/ijtaction.h"
#include "core/plugin/idravonplugin.h"
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the built-in tool frame and a tool's custom part share for one job.
// A plain value that lives for one call of BuiltInTool::executeJobImpl.
struct ToolInfo
{
    // Custom part: absolute paths of the products (files or folders) to place.
    QStringList outputFiles;
    // Custom part: for each product at the same index, its name in the
    // output folder. Products are taken pairwise while both lists have an
    // entry; the surplus of the longer list is ignored.
    QStringList outputNames;
    // Custom part: further temporary items, removed after placing.
    QStringList tempFiles;
    QString tempFolder;          // frame: the job's temporary server folder
    QString sourceFile;          // frame: the job (action "SourceFileName")
    DVCore::FlowObject toolObject; // frame: the tool element in the flow
};

// The frame of the built-in tools that turn a job into products and hand
// them to the single folder at the end of their one outgoing connection
// (compress, uncompress, XSLT transform). The frame checks the job and the
// flow, calls the custom part, places every product as the continuation of
// the job (an updated ticket in state Moved with a "Processed" occurrence),
// and removes the job's source and the temporary leftovers.
//
// The products go out through the hand-over (JobHandOver), together or
// not at all, and the job's source goes with its last step: when a product
// can't be placed none is, and the job fails and its source goes,
// untouched, to the problem jobs folder (finalizeJobExecution). A product
// that is the job's source itself is never removed as a leftover.
//
// The frame keeps no state between jobs; a subclass that accepts several
// jobs at once keeps per-job data only in the ToolInfo and its own locals.
class BuiltInTool : public DVCore::IDravonPlugin
{
public:
    BuiltInTool();
    ~BuiltInTool() override;

    // JobFinished when every product was placed (also when the source could
    // not be removed afterwards: the job is then marked as a problem job);
    // JobFailed for a configuration or input fault, a failing custom part or
    // a product that could not be placed; JobReturned when the custom part
    // answers kCustomPartWaits: the job's action then names the time of its
    // next try, one retry interval of unreachable folders from now
    // ("WaitTimeForRetry"). Never holds the job.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // The tool's own production: 0 on success; kCustomPartWaits when the
    // job could not be made for now only (its disk is full) and is to run
    // again later, not parked; any other value (2) fails the job at once.
    // Unless 0, nothing is placed and the temporary items are removed.
    static constexpr int kCustomPartWaits = 1;
    virtual int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                         DVCore::IJTAction action, ToolInfo *info,
                                         DVCore::ILogInterface *log) = 0;

    // True for a name that stays directly inside the folder it is joined to:
    // not empty, not "." or "..", without "/" or NUL.
    static bool isSingleName(const QString &name);

    // One warning in the job's log for each name a tool could not keep
    // (as given, as written): `operation` names the first as "%1" and the
    // second as "%4".
    static void warnRenamed(DVCore::ILogInterface *log, const QList<QPair<QString, QString>> &renamed,
                            const QString &operation);
};
