#pragma once
#include "scriptapi/vespid_export.h"
#include <QString>
#include <QStringList>

class IFrameworkEnvironment;
class UserGlobalData;
namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The process-wide script entries manager as the script objects see it. The
// script host makes the one instance (the first one made registers itself)
// and ends it with finalize(). Script objects reach it through a Use, which
// keeps it alive while they call it; finalize() waits until no other thread
// is inside. The slot order is part of the plug-in contract: keep it.
class VESPID_EXPORT IFrameworkEntriesManager
{
public:
    // The registered instance for the length of one use; empty (false) when
    // there is none or it is being finalized. Any thread may hold one.
    class VESPID_EXPORT Use
    {
    public:
        Use();
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        explicit operator bool() const { return m_pManager != nullptr; }
        IFrameworkEntriesManager *operator->() const { return m_pManager; }
        IFrameworkEntriesManager *get() const { return m_pManager; }

    private:
        IFrameworkEntriesManager *m_pManager = nullptr;
    };

    IFrameworkEntriesManager();
    IFrameworkEntriesManager(const IFrameworkEntriesManager &) = delete;
    IFrameworkEntriesManager &operator=(const IFrameworkEntriesManager &) = delete;

    // Seconds of the element's timer registered under flow id and element
    // id; 0 when none is registered.
    virtual int getTimerInterval(const QString &flowId, const QString &elementId) = 0;
    virtual void setTimerInterval(const QString &flowId, const QString &elementId,
                                  int seconds) = 0;
    // The scripts' global data store of the process.
    virtual UserGlobalData *getUserGlobalData() = 0;
    // A new temporary folder for the job's element, marked for removal in
    // the frame; empty when none can be made.
    virtual QString getTempFolderForJob(DVCore::IJT *ticket, const QString &elementId,
                                        IFrameworkEnvironment *environment) = 0;
    virtual DVCore::Flow *getFlowByName(const QString &name) = 0;
    virtual QString getHostApplicationName() = 0;
    // Commits the frame's outputs, moves its problem files and removes the
    // files it marked.
    virtual void finishEntryPoint(IFrameworkEnvironment *frame, const DVCore::Flow *flow,
                                  DVCore::ILogInterface *log) = 0;
    // Traces of script operations (the script tester shows them).
    virtual void debugMessage(int level, const QString &message,
                              const QStringList &arguments) = 0;
    // Unregisters the instance; delete it through finalize(), which waits
    // for the callers inside first.
    virtual ~IFrameworkEntriesManager();
    virtual DVCore::ILogInterface *logInterface() = 0;

    // The registered instance, unguarded (null when none); callers that may
    // race with finalize() take a Use instead.
    static IFrameworkEntriesManager *instance();
    // Refuses new uses, waits for the uses of other threads, deletes the
    // registered instance and clears the pointer. Nothing when none exists.
    static void finalize();
};
