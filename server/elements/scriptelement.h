#pragma once
#include "core/plugin/idravonplugin.h"
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class ExecutionGroupLocker;
class FlowElementAdaptor;
class SarocServer;

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// One registered script package: its element adaptor (owned by the
// register) and how many users hold it.
struct ScriptPluginInfo
{
    FlowElementAdaptor *adaptor = nullptr;
    int uses = 1;
};

// The element implementation of the flow element type "ScriptElement": it
// runs no job itself but keeps the opened script packages, each wrapped in
// an element adaptor with a use count, and hands the right adaptor to the
// dispatcher (for a job) and to the designer's questions (for a flow
// object). Flow activation registers the packages of a flow's script
// elements and flow stop releases them, so a package used several times is
// opened once and goes with its last user. Packages declared "Persistent"
// are registered by execution group: the script elements of one group share
// one element, one persistent thread and one script state.
//
// Threads: registration and release run on the server's service thread and
// the designer's request threads, look-ups on the dispatch loop. Lock order:
// m_registerMutex (serialises registrations, releases and finalize; held
// while a package is opened, initialised or finalized) before m_mutex (a
// leaf guarding the registers, held only for map work). Look-ups take only
// m_mutex, so the dispatcher never waits for a package being opened.
class ScriptElement : public QObject, public DVCore::IDravonPlugin
{
    Q_OBJECT
    Q_INTERFACES(DVCore::IDravonPlugin)
public:
    // `locker` (not owned): where the packages' execution groups are
    // registered; the server's when null and a server is given.
    explicit ScriptElement(SarocServer *server, ExecutionGroupLocker *locker = nullptr);
    ~ScriptElement() override;

    using DVCore::IDravonPlugin::acquirePlugin;
    using DVCore::IDravonPlugin::getData;
    using DVCore::IDravonPlugin::getData2;
    using DVCore::IDravonPlugin::releasePlugin;

    QString getName() override;      // "ScriptElement"
    QString getShortName() override; // "Script element"
    bool acquirePlugin() override;   // always true
    void releasePlugin() override;   // nothing
    int getExecutionMode() override; // concurrent
    DVCore::TaskCategory getTaskCategory() override; // external processes
    // finalize() of every registered adaptor, the persistent ones first;
    // the registers keep them.
    void finalize() override;
    // Jobs run on their package's adaptor, never here: always 2.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // The adaptor of the package, opened and registered on first use (its
    // use count raised on every later call). Null when the package can't be
    // opened; `errorText` (may be null) then gets "Can't open script
    // package '%1'" and the reason.
    FlowElementAdaptor *registerScriptPackage(const QString &packagePath,
                                              DVCore::ILogInterface *log, QString *errorText);
    // Why the package at `packagePath` does not run: "Can't open script
    // package '%1'" and the reason; empty when it opens. Takes a use of
    // the package for the question and gives it back. Any thread.
    QString packageRefusal(const QString &packagePath, DVCore::ILogInterface *log);
    // The reason a package did not open as an element, by its open status
    // (ScriptedFlowElement::PackageOpenStatus) and what lies at `path`: a
    // folder, a file that is no package (or a damaged one), a package
    // without entry point or in a language the server does not run.
    static QString openFailureReason(int status, const QString &path, const QString &tempFolder);
    // Gives back one use taken through this path (nothing when none was);
    // the last use finalizes (persistent packages) and deletes the adaptor.
    void releaseScriptPackage(const QString &packagePath, DVCore::ILogInterface *log);

    // The "ScriptPackage" of a flow object; empty (with an error) when the
    // flow has no such object.
    QString getScriptPackage(const DVCore::Flow *flow, const QString &elementId,
                             DVCore::ILogInterface *log);
    // The registered adaptor of a flow object's package; null (with an
    // error for a missing file) when there is none. The adaptor stays valid
    // while the flow is active.
    FlowElementAdaptor *getPluginForObjectId(const DVCore::Flow *flow, const QString &elementId,
                                             DVCore::ILogInterface *log);
    // The dispatcher's way to the implementation of a job at a script
    // element; null (with an error for a ticket without active action).
    DVCore::IDravonPlugin *getPluginForIJT(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                           DVCore::ILogInterface *log);

    // The designer's checks and value libraries. Each holds a use of the
    // package while it asks (registering it for the question when no active
    // flow holds it), so a flow stopping meanwhile can't delete the adaptor
    // under it. False or empty when the package can't be opened.
    bool isPropertyValid(DVCore::Flow *flow, const QString &elementId, const QString &tag,
                         const QString &value, DVCore::ILogInterface *log);
    bool isConnectionPropertyValid(DVCore::Flow *flow, const QString &elementId,
                                   const QString &connectionId, const QString &tag,
                                   const QString &value, DVCore::ILogInterface *log);
    QStringList getData(const QString &tag, DVCore::ILogInterface *log, const QString &elementXml,
                        const QString &flowXml, const QString &elementId);
    QStringList getData2(const QString &tag, DVCore::ILogInterface *log, const QString &elementXml,
                         const QString &flowXml, const QString &elementId,
                         const QString &connectionId);

    // For tests and the server's checks: the use count of a package (0 when
    // it is not registered) and the number of registered adaptors.
    int useCount(const QString &packagePath) const;
    int registeredCount() const;

private:
    // Where a registered package path points: the register and the key.
    struct PackageKey
    {
        bool group = false; // the group register (persistent packages)
        QString key;
        int uses = 0; // the uses taken through this path
    };

    // Initialises the adaptor (resource folder, persistent pool, file
    // manager) and enters it with one use. The caller holds m_registerMutex.
    void insertPlugin(FlowElementAdaptor *adaptor, const QString &resourceFolder,
                      DVCore::ILogInterface *log, bool group, const QString &key);
    // The adaptor the package path is registered under; null when none.
    FlowElementAdaptor *registeredAdaptor(const QString &packagePath) const;

    QMutex m_registerMutex; // taken before m_mutex; see the class comment
    mutable QMutex m_mutex; // a leaf; guards the maps and the set below
    QMap<QString, ScriptPluginInfo> m_packages; // by package path
    QMap<QString, ScriptPluginInfo> m_groups;   // by execution group
    // The key each registered path was entered under: a package changed or
    // deleted on disk after activation is still found and released.
    QHash<QString, PackageKey> m_paths;
    // Adaptors finalize() has finalized: finalizing one twice is a fault,
    // and the destructor finalizes the persistent ones it has not.
    QSet<FlowElementAdaptor *> m_finalized;
    SarocServer *m_pServer;                 // not owned, may be null
    ExecutionGroupLocker *m_pGroupLocker;   // not owned, may be null
};
