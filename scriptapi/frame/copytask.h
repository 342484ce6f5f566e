#pragma once
#include "core/jobs/ijtrecords.h"
#include <QString>

class JobBasic;
namespace DVCore {
class IJT;
}

// One pending output of a job, recorded while a call runs and committed by
// the frame once it returns (BaseFrameworkEnvironment::copyGeneratedJobs).
// A plain value; the frame keeps the tasks of each producing ticket in the
// order recorded.
struct CopyTask
{
    QString source;        // absolute path of the file or folder to output
    QString destination;   // absolute: the target folder, "/" and a file name
    QString stripFolderId; // unique id of the flow object the output goes to
    bool attachLog = false; // attach the run's log file as a dataset
    bool newJob = false;    // always a new job, never the continuation
    QString datasetName;    // name of the dataset of the attached log
    JobBasic *job = nullptr; // the recording job object (not owned); logs
    bool move = false;       // commit by moving the source (set at commit)
    DVCore::OccurrenceFullInfo occurrence; // appended to the output's ticket
    // The tickets as they were when the job was first changed after the
    // task was recorded; owned by the frame's frozen-ticket set.
    DVCore::IJT *frozenContinuation = nullptr;
    DVCore::IJT *frozenNewJob = nullptr;
    bool frozen = false;
};
