#pragma once
#include "server/elements/builtintool.h"

// The built-in tool "Compress": zips the job (a file, or a job folder with
// everything in it) into one ".zip" archive that goes on under the job's
// prefixed name, with the job's name without prefix as the top-level entry.
// Properties: "CompressionLevel" (Yes: deflated at the library's default
// level, No: stored), "UsePassword" and "Password".
//
// Any number of jobs may run at once (execution mode concurrent): each job's
// archive is named after its prefixed name and nothing is kept between jobs.
class Compress : public BuiltInTool
{
public:
    Compress();
    ~Compress() override;

    QString getName() override;      // "Compress"
    QString getShortName() override; // "Compress"
    DVCore::TaskCategory getTaskCategory() override; // external processes
    int getExecutionMode() override;                 // concurrent
    bool acquirePlugin() override;                   // always true
    void releasePlugin() override;                   // nothing to release

    // 0 with the archive as the one product; 2 when it can't be made.
    int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                 DVCore::IJTAction action, ToolInfo *info,
                                 DVCore::ILogInterface *log) override;
};
