#pragma once
#include "core/karnel_export.h"

namespace DVCore {

class FlowObject;

// Counts the jobs waiting in the backing folder of a folder element or a
// submit hierarchy, for the designer's display. A job is a visible file, or
// a folder below the depth to which the element descends ("SubfolderLevels");
// hidden items (names beginning with ".", among them the temporary ".~#~"
// names) are no jobs. For a submit hierarchy the element's folder rules
// ("ProcessOnlyTheseFolders" with "ProcessSubfolderRange", "SkipTheseFolders"
// with "SkipSubfolderRange") decide which subfolders belong to it, by the
// same rules (SubfolderRules) that the hierarchy's watcher follows.
//
// No shared state: any thread may count; the filters are made per call.
class KARNEL_EXPORT JobCounter
{
public:
    // Level by level from the top, files of a folder before its subfolders;
    // the walk ends once the count has reached `limit` (negative: no limit).
    // The job folders of one folder are added before the limit is tested,
    // so the result may pass the limit by that batch. 0 for a null element
    // or a missing folder.
    static int countJobsOptimized(const FlowObject *element, int limit);
    // The earlier form of the same count: a job folder adds 1 plus the
    // number of its visible subfolders. Nothing in the system calls it.
    static int countJobs(const FlowObject *element, int limit);
};

} // namespace DVCore
