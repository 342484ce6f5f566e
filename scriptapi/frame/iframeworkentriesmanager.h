#pragma once
#include "scriptapi/vespid_export.h"
#include <QString>
#include <QStringList>
#include <memory>

class IFrameworkEnvironment;
class UserGlobalData;
namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The process-wide script entries manager as the script objects see it. The
// script host makes the one instance (the first one made registers itself)
// and ends it with finalize(). Script objects and entry points reach it
// through a Use, which keeps it alive while they call it (a share of it,
// core/environment/lifeshare.h); finalize() waits a bounded time for the
// other threads inside, and a call that is still inside then (a hung run,
// abandoned) keeps the manager until it returns. The slot order is part of
// the plug-in contract: keep it.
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
        std::shared_ptr<void> m_share; // keeps the manager while the use lasts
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
    // Unregisters the instance; delete it through finalize(), which lets
    // the callers inside keep it until they return.
    virtual ~IFrameworkEntriesManager();
    virtual DVCore::ILogInterface *logInterface() = 0;

    // The registered instance, unguarded (null when none); callers that may
    // race with finalize() take a Use instead.
    static IFrameworkEntriesManager *instance();
    // Refuses new uses and clears the pointer, waits up to finalizeWaitMs()
    // for the uses of other threads, then lets go of the instance: deleted
    // now, or by the last use still out (its thread, once it returns).
    // Nothing when none exists. False when uses were still out.
    static bool finalize();
    // How long finalize() waits for uses in progress: 10000 ms; tests
    // shorten it.
    static void setFinalizeWaitMs(int milliseconds);
    static int finalizeWaitMs();
};
