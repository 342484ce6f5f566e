#pragma once
#include "server/core/sarocserver.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class QDomElement;

namespace DVCore {
class Flow;
class FlowObject;
class IDravonPlugin;
} // namespace DVCore

// The fields of one flow object that share a "Group": at least one of them
// must be filled. Made while the object's fields are checked, dropped after.
struct ValidateGroup
{
    QStringList names;  // field names, in field order
    QStringList labels; // their "LocalizedTagName", same order
    bool filled = false;
};

// Checks a flow the designer submits and gives it its folders on disk: the
// flow base folder (backing root / flow folder name) with its problem jobs
// folder, the auto-managed backing folders of folder-like elements below
// "automanaged" and the hidden working folders below "internal". Folder
// names made from flow and element names are single safe names, and only
// folders whose real path lies inside the backing root are ever removed.
//
// All members are static. The server core calls one check at a time per
// flow (its submit lock); the records of a run (mErrList) belong to the
// calling thread, so the caller reads them on the same thread right after
// the call that filled them, and two threads never see each other's
// records.
class FlowValidator
{
public:
    using SubmitResRecord = SarocServer::SubmitResRecord;

    // What validation asks of the server about element types and their
    // own properties. An empty member falls back to m_pServer: the tool or
    // plug-in look-ups of the server; the element's (or a connection's
    // source element's) implementation getData(property, log, element XML)
    // for the offered values, with the assertion "Plugin is missing: " and
    // an empty list for an unknown type; true for the validity questions;
    // the server's flow registry for the owner of a folder name (none
    // without a server).
    struct ServerQuestions
    {
        // The id of a registered flow other than `flowId` whose
        // "FlowFolder" is `folderName`; empty when there is none.
        std::function<QString(const QString &folderName, const QString &flowId)> folderOwner;
        std::function<DVCore::IDravonPlugin *(const QString &type)> getTool;
        std::function<DVCore::IDravonPlugin *(const QString &type)> getPlugin;
        std::function<QStringList(const QString &type, const QString &property,
                                  const QString &elementXml, const QString &flowXml,
                                  const QString &elementId)>
            getPluginData;
        std::function<QStringList(const QString &sourceType, const QString &property,
                                  const QString &sourceXml, const QString &flowXml,
                                  const QString &sourceId, const QString &connectionId)>
            getConnectionData;
        std::function<bool(const QString &flowXml, const QString &elementId,
                           const QString &property, const QString &value)>
            isPropertyValid;
        std::function<bool(const QString &flowXml, const QString &sourceId,
                           const QString &connectionId, const QString &property,
                           const QString &value)>
            isConnectionPropertyValid;
        // Why the script package at a path does not run; empty when it
        // runs. The server's script element answers; without a server
        // every package runs.
        std::function<QString(const QString &packagePath)> scriptPackageRefusal;
    };

    FlowValidator() = default;

    // The server core; set by it at start-up, not owned. Without it no
    // element type is known.
    static std::atomic<SarocServer *> m_pServer;
    // Replaces the questions (any thread; a check under way keeps the ones
    // it started with). Tests and the server core set them.
    static void setServerQuestions(const ServerQuestions &questions);

    // --- Records of the current run (the calling thread's) -----------------
    static thread_local QString mFlowId;
    static thread_local QList<SubmitResRecord> mErrList;
    // Starts a fresh list for the flow.
    static void initErrList(const QString &flowId);
    // Appends {message, mFlowId, objectId, fieldName}.
    static void addLastErr(const QString &message, const QString &objectId,
                           const QString &fieldName);
    // A copy of the current list.
    static QList<SubmitResRecord> getErrList() { return mErrList; }

    // --- Folders -----------------------------------------------------------
    // Gives the flow its base folder and problem jobs folder, made anew or
    // renamed after the flow's name; false (records with object id "Abort")
    // when it can't. A recorded "FlowFolder" that is another registered
    // flow's folder is ignored (logged): a submitted flow never renames or
    // reuses the folders of another flow. Starts a fresh list and first removes the base folders
    // marked for deletion.
    static bool setFlowBaseFolder(DVCore::Flow *flow);
    // The auto-managed backing folders of "Folder", "RecycleBin",
    // "SubmitHierarchy", "ArchiveHierarchy", "SubmitPoint" and "Checkpoint"
    // elements whose "Path" is "#automanaged#": made, made again, or moved
    // after a new element name (the job tickets inside follow); their paths
    // go into the "Path" fields' "AutomanagedPath". With checkUserManaged a
    // user-managed folder must exist. False only when the flow's own
    // folders are missing; a problem of one element sets `ok` false.
    // Folders no element claims any more are removed, except the current
    // folder of an element that failed in this run. A folder that a
    // deleted element left with items stays (each pass warns of its jobs)
    // and is taken over only by a new element of its name and of the same
    // kind (the type recorded for it beside the folders), with a warning
    // that names the folder and its jobs. Both passes share one algorithm.
    static bool setAutomanagedFolders(DVCore::Flow *flow, bool &ok, bool checkUserManaged);
    // The hidden working folders ("InjectedPath") and leave-originals list
    // paths ("LeaveOriginalsListPath") of job dismantlers, job assemblers,
    // mail and FTP receivers, and of folders without incoming connections
    // and submit hierarchies that leave originals. Same contract as above;
    // the last argument has no effect.
    static bool setHiddenAutomanagedFolders(DVCore::Flow *flow, bool &ok, bool checkUserManaged);
    // Both passes with a fresh list; true when both succeeded for every
    // element.
    static bool setAutomanagedFolders(DVCore::Flow *flow, bool checkUserManaged);
    // Removes the base folders that hold "this_folder_is_marked_for_deletion.txt";
    // one that can't go yet keeps (or gets back) its marker.
    static void cleanupMarkedFolders();
    // Rewrites `oldPath` as `newPath` in the tickets of the jobs found in
    // `folder` and below it. Nothing when any argument is empty.
    static void updateFolderContents(const QString &folder, const QString &oldPath,
                                     const QString &newPath);
    // Makes the subfolders that a hierarchy document's "HierarchyItem"
    // elements name below `folder` (names reduced to single safe names).
    static void buildHierarchy(const QString &folder, QDomElement *item);

    // --- Validation -------------------------------------------------------------
    // False when two flow objects share an id; records nothing.
    static bool validateUniqueIds(DVCore::Flow *flow);
    // Both folder passes, then the connection rules, element rules and
    // property checks of every object; false when any failed (false at once
    // when the flow's own folders are missing). Starts a fresh list.
    static bool validateFlow(DVCore::Flow *flow);
    // The connection, element and property checks of every object, none
    // of which touches the disk; false when any failed. Starts a fresh
    // list.
    static bool validateFlowRules(DVCore::Flow *flow);
    // validateFlowRules on a flow as it was stored, by the designer or by
    // hand: a field that carries none of the attributes the designer
    // writes is judged as its kind's default declares it (a copy of the
    // flow is judged; `flow` stays as it is). An element whose plug-in
    // this server lacks is not held against it (its jobs go to the problem
    // jobs, to be retried). Starts a fresh list, whose object ids are those
    // of `flow`.
    static bool validateStoredFlow(const DVCore::Flow &flow);
    // The ids of the connections the connection rule refuses (one with no
    // folder at either end, a tool straight into a tool, among them) and of
    // the elements with more outgoing connections than they hand jobs to.
    static QStringList connectionsWithoutFolder(const DVCore::Flow &flow);
    // The text that names such a connection by its two elements, or such
    // an element.
    static QString connectionWithoutFolderMessage(const DVCore::Flow &flow,
                                                  const QString &objectId);
    // The findings of the current run in one text, each naming the element
    // or connection of `flow` it concerns (and the field, where one is
    // named): what a log line says of a flow that is refused.
    static QString describeErrors(const DVCore::Flow &flow);
    // The property checks of one element or connection.
    static bool validateFlowObject(const DVCore::FlowObject &object, DVCore::Flow *flow);
    // The opaque settings an element of an external-process plug-in names.
    static bool validateOpaqueProperties(const DVCore::FlowObject &element,
                                         DVCore::IDravonPlugin *plugin);
    // A subfolder range: empty, "N", "N-M" with N <= M, or "N,M".
    static bool validateProperty(const QString &text);

private:
    static ServerQuestions questions();
    // validateFlowRules on the current list.
    static bool checkRules(DVCore::Flow *flow);
};
