#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QList>
#include <QString>
#include <QThread>

class LogRecord;

namespace DVCore {

class Logging;

// Sees every message the log manager receives, with its time, on the
// thread that logged it (and the manager's own control messages). Used by
// tests and by in-process viewers; must not log itself.
class KARNEL_EXPORT LogObserver
{
public:
    virtual ~LogObserver() = default;
    virtual void logged(const QDateTime &time, unsigned loggerNumber,
                        const LogMessage &message) = 0;
};

// The process-wide sink of every log message: console, text log
// "ServerLog.txt", the log database thread and the progress cache.
// Implementation and private members: logmanager.cpp.
class KARNEL_EXPORT LogManager : public QThread
{
    Q_OBJECT
public:
    static LogManager *instance();
    static void finalize();

    void addLogItem(unsigned loggerNumber, const LogMessage &message, ProblemJobInfo *problemInfo);
    void finalizeJob(unsigned loggerNumber);

    void addObserver(LogObserver *observer);
    void removeObserver(LogObserver *observer);
};

} // namespace DVCore
