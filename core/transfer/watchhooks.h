#pragma once
#include "core/karnel_export.h"
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace DVCore {

class Flow;
class LogMessage;

// What a watcher keeps of an original it left in place: where it was, its
// modification time and its size when it was taken.
struct LeaveOriginalInfo
{
    QString path;
    QDateTime modified;
    qint64 size = 0;
};

// The path under which a leave-originals list knows an item: its own, or
// for a stand-in (see WatchFolderMirror) the path in the hidden folder
// ".~#~utf8" of its folder, whichever watcher's hidden folder holds it, so
// that the lists of earlier runs stay valid.
KARNEL_EXPORT QString leaveOriginalsKey(const QString &path);

// The list of originals already taken from a folder that leaves its
// originals in place. The jobs subsystem implements it (LeaveOriginalsList);
// a watcher owns the list it is given and lets go of it when it stops,
// sharing it with the jobs that record into it: the last one to let go
// deletes it, which saves the list. Every operation takes the list's own
// lock.
class KARNEL_EXPORT ILeaveOriginalsList
{
public:
    virtual ~ILeaveOriginalsList();
    // True when the list holds the path; `info` then receives its record.
    virtual bool hasFile(const QString &path, LeaveOriginalInfo &info) = 0;
    // Removes the path; false when it was not there.
    virtual bool removeFile(const QString &path) = 0;
    virtual QStringList getStoredFilesPath() = 0;
    // False for a list read from its file until the watcher's first
    // complete scan sets it; a list created new starts synchronized.
    virtual bool isSynchronized() = 0;
    virtual void setSynchronized() = 0;
};

// The part of the problem-process manager that watchers use: an element
// whose backing folder is missing is registered as failing, and reset once
// the folder is back. The manager registers its implementation with
// BasicWatchFolder::setProblemObjectRegistry at start-up; the calls come on
// the scan threads of the watchers.
class KARNEL_EXPORT IProblemObjectRegistry
{
public:
    virtual ~IProblemObjectRegistry();
    virtual bool isProblemObject(const QString &flowId, const QString &elementId) = 0;
    virtual void resetProblemObject(const QString &flowId, const QString &elementId) = 0;
    // `job` may be empty and `message` null.
    virtual void addProblemObject(Flow *flow, const QString &elementId, const QString &module,
                                  const QString &job, const QString &text,
                                  const LogMessage *message) = 0;
};

} // namespace DVCore
