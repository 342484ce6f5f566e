#pragma once
#include "core/environment/logmessage.h"

namespace DVCore {

// The one logging interface handed to every element, plug-in and script
// call. Implemented by DVCore::Logging; callers never see the implementation.
// The slot order is part of the plug-in contract: keep it.
class ILogInterface
{
public:
    virtual ~ILogInterface() = default;

    // `problem` marks the message as the job's problem information.
    virtual void log(const LogMessage &message, bool problem) = 0;
    virtual void log(Severity severity, const QString &operation, const QString &argument,
                     const LogMessage &message, bool problem) = 0;
    virtual void log(Severity severity, const QString &operation, const LogMessage &message,
                     bool problem) = 0;
    virtual void log(Severity severity, const QString &operation, const QString &argument,
                     bool problem) = 0;
    virtual void log(Severity severity, const QString &operation, bool problem) = 0;
    virtual QString getModule() const = 0;
    virtual QString getJob() const = 0;
    // The logger's own last message (no copy); read it right after a call.
    virtual const LogMessage *getLastMessage() const = 0;
    virtual void Update(ILogInterface *other) = 0;
    virtual ProblemJobInfo *getProblemJobInfo() = 0;
    virtual void markJobAsProblem() = 0;
    virtual bool jobMarkedAsProblem() const = 0;
};

} // namespace DVCore
