/*
 * Keeps the designer's flows in step with a server: each flow has a view in m_flows, keyed by flow
 * id, and a cache file, and edits, starts, stops, imports and exports go out through the operation
 * dialog. startManager has to fill m_flows before the other calls find anything. Afterwards two
 * timers share one follower: the status timer polls the flows in m_watchList until they settle,
 * and the follow timer asks about the rest. Answers arrive in followerAnswered, which drops flows
 * deleted elsewhere and passes the states on to flowStatusReply.
 */
#include "designer/flowmanager/flowmanager.h"
#include "designer/connection/sarocconnection.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowelementitem.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertycollection.h"
#include "core/jobs/userdatabase.h"
#include "designer/flowmanager/activationrefusal.h"
#include "designer/flowmanager/flowstatusfollower.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/shell/wendrodesignererror.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/environment/envmanager.h"
#include "designer/dialogs/passworddialog.h"
#include "designer/dialogs/warningmessagedialog.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/shell/suspendthread.h"
#include "core/environment/settingsstores.h"
#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QInputDialog>
#include <QLocale>
#include <QPushButton>
#include <QFileInfo>
#include <QSet>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace Omvika {

// Shared by all managers of the process and never set back, so the numbers keep rising.
// generateManagedFilePath still looks at the disk, because files of earlier runs carry the same
// kind of name.
int FlowManager::s_fileCounter = 0;

namespace {

// The ids of the view's element items in object-id order: the ids are
// numbers, so "10" comes after "9".
QStringList elementIdsInOrder(FlowView *view)
{
    QStringList ids = view->elementItems().keys();
    std::sort(ids.begin(), ids.end(), objectIdLess);
    return ids;
}

const QString kManagedFlows = QStringLiteral("Managed Flows");
const QString kRemoteFlows = QStringLiteral("Remote Flows");
// Has to match the names generateManagedFilePath builds: startManager finds the old cache by this
// pattern, both to read it and to remove it.
const QString kCachePattern = QStringLiteral("flows *.xml");

// Tells when polling a flow may end. "Starting", "Stopping" and "Undefined" are not settled, so a
// flow in one of them stays in m_watchList until a later answer.
bool isSettled(const QString &status)
{
    return status == QLatin1String("Ready") || status == QLatin1String("Running")
        || status == QLatin1String("CheckedOut");
}

// Cache files hold whole flow definitions: only their owner reads them.
bool saveOwnerOnly(const DVCore::Flow &flow, const QString &path)
{
    if (!flow.save(path, false))
        return false;
    // The rights are set on the finished file, so a false result can leave a file behind. The
    // callers remove the path themselves after a failure.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// What the server's refusal of `view`'s flow says, one line per problem:
// the messages for the flow as a whole, then "<element>: <field>: <message>"
// for each field it named.
QStringList refusalReasons(FlowView &view)
{
    // Reads what the view's last submission left in its validator, so this belongs after
    // submitFlow and before the view is deleted.
    const FlowValidator &validator = view.validator();
    QStringList reasons = validator.m_AbortMessages + validator.m_FatalMessages;
    QMap<QString, QString> names;
    QMap<QString, DVCore::FlowObject> objects;
    for (const DVCore::FlowObject &object : view.flow().getFlowObjects()) {
        const QString id = object.getProperty(QStringLiteral("Id"));
        const QString name = object.hasField(QStringLiteral("Name"))
            ? object.getFieldAsString(QStringLiteral("Name"))
            : QString();
        // An element without a name is listed by its type, so that its line still says which
        // element is meant.
        names.insert(id, name.isEmpty() ? object.getFieldAsString(QStringLiteral("Type")) : name);
        objects.insert(id, object);
    }
    for (auto it = validator.m_FieldMessages.cbegin(); it != validator.m_FieldMessages.cend(); ++it) {
        // Splits at the first underscore: "12_Path_Mask" gives the id "12" and the field
        // "Path_Mask". Without an underscore `cut` is -1, and both the id and the field become the
        // whole key.
        const qsizetype cut = it.key().indexOf(QLatin1Char('_'));
        const QString id = it.key().left(cut);
        const QString field = it.key().mid(cut + 1);
        QString line = names.value(id, id);
        // A message on the Type field gets no field part: its line reads "<element>: <message>".
        if (field != QLatin1String("Type")) {
            // The field as the properties pane names it.
            const auto object = objects.constFind(id);
            QString label;
            if (object != objects.constEnd() && object->hasField(field))
                label = object->getField(field).getProperty(QStringLiteral("LocalizedTagName"));
            line += QStringLiteral(": ") + (label.isEmpty() ? field : label);
        }
        line += QStringLiteral(": ") + it.value();
        if (!reasons.contains(line))
            reasons.append(line);
    }
    // Only the abort and fatal texts can be empty here, since a field line holds at least the ": "
    // before its message.
    reasons.removeAll(QString());
    return reasons;
}

// The server's answer to a copy made from an older version of the flow.
bool isStaleRefusal(const QString &reason)
{
    return reason.startsWith(QLatin1String("Flow was changed by another designer"));
}

// The server's answer to a copy of a flow it deleted.
bool isDeletedRefusal(const QString &reason)
{
    return reason.startsWith(QLatin1String("Flow was deleted by another designer"));
}

// The jobs a flow's folders on the server still hold: those waiting in its
// auto-managed and hidden working folders, and its problem jobs. What
// deleting the flow deletes with it.
struct HeldJobs
{
    int waiting = 0;
    int problems = 0;
};

// Counts the direct entries of a folder, a subfolder as one. Hidden entries are left out because
// the filter lacks QDir::Hidden; QDir::System adds special files and broken links. A folder that
// does not exist gives 0.
int visibleItems(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Works on the file system this machine sees, so folders it can't reach count 0. The two roots are
// found first, each able to stand in for the other, and only then are the entries counted.
HeldJobs heldJobs(const DVCore::Flow &flow)
{
    HeldJobs held;
    const QString folderName = flow.getFolderName();
    // The name becomes one component of the paths below. An empty name, a dot name or one with a
    // slash would make the count run in a parent or in another flow's folder, so such a flow
    // reports no jobs.
    if (folderName.isEmpty() || folderName.contains(QLatin1Char('/')) || folderName == QLatin1String(".")
        || folderName == QLatin1String(".."))
        return held;
    // The flow's base folder, as its recorded folders name it; else below
    // the server's data root.
    QString base;
    for (const DVCore::FlowObject &object : flow.getFlowObjects()) {
        QString recorded = object.getFieldAsString(QStringLiteral("Path")) == QLatin1String("#automanaged#")
            ? object.getFolderPath(true)
            : QString();
        if (recorded.isEmpty() && object.hasField(QStringLiteral("InjectedPath")))
            recorded = object.getFieldAsString(QStringLiteral("InjectedPath"));
        if (!recorded.isEmpty() && QDir::isAbsolutePath(recorded)) {
            // The recorded folder lies two levels below the flow's base:
            // "/data/backing/Orders/automanaged/12" gives "/data/backing/Orders". cleanPath works
            // on the text alone, so the folder need not exist. The first absolute path found
            // decides.
            base = QDir::cleanPath(recorded + QStringLiteral("/../.."));
            break;
        }
    }
    QString dataRoot = ConfigurationManager::getPreferenceValue(
                           ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT)
                           .toString();
    // The stored preference wins; the base is the fallback. Two levels above
    // "/data/backing/Orders" is "/data", the reverse of how the base is built from the data root
    // in the next step.
    if (dataRoot.isEmpty() && !base.isEmpty())
        dataRoot = QDir::cleanPath(base + QStringLiteral("/../.."));
    if (base.isEmpty() && !dataRoot.isEmpty())
        base = dataRoot + QStringLiteral("/backing/") + folderName;
    if (!base.isEmpty()) {
        for (const QString &pass : {QStringLiteral("automanaged"), QStringLiteral("internal")}) {
            // Links are not followed, so a linked folder adds nothing to the count. A pass folder
            // that is missing gives an empty list.
            const QDir root(base + QLatin1Char('/') + pass);
            for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
                held.waiting += visibleItems(root.filePath(folder));
        }
    }
    if (!dataRoot.isEmpty())
        held.problems = visibleItems(dataRoot + QStringLiteral("/ProblemFiles/") + folderName);
    return held;
}

} // namespace

// Leaves the manager pointing at the common "Managed Flows" folder; startManager moves it on to a
// folder for the server's host. The connection may be null: then there is no follower, and no
// states are asked for.
FlowManager::FlowManager(ServerOperationDialog *dialog, SarocConnection *connection,
                         const QString &dataFolder)
    : m_dialog(dialog)
    , m_connection(connection)
    , m_managedFolder(dataFolder)
    , m_dataFolder(QDir(dataFolder).absolutePath())
    , m_cacheWriter(saveOwnerOnly)
{
    if (!m_managedFolder.exists(kManagedFlows))
        m_managedFolder.mkpath(kManagedFlows);
    m_managedFolder.cd(kManagedFlows);
    m_managedFolder.mkdir(kRemoteFlows);
    m_managedFolder.makeAbsolute();
    // Both timers are created stopped. startManager starts the two of them; later calls such as
    // watch restart the status timer alone, which stops by itself when nothing is left to poll.
    m_statusTimer = new QTimer(this);
    if (m_connection)
        connect(m_connection, &SarocConnection::flowStatusArrived, this,
                &FlowManager::flowStatusReply);
    connect(m_statusTimer, &QTimer::timeout, this, &FlowManager::statusCheckTimerTick);
    m_followTimer = new QTimer(this);
    connect(m_followTimer, &QTimer::timeout, this, &FlowManager::followTimerTick);
    if (m_connection) {
        // The follower gets a function instead of fixed values, so that it reads host, port and
        // user from the connection when it calls it. The function holds the bare pointer: the
        // connection has to outlive the follower.
        m_follower = std::make_unique<FlowStatusFollower>([connection = m_connection] {
            return FlowStatusFollower::Endpoint{connection->applicationName(), connection->hostName(),
                                                connection->portNumber(), connection->user(),
                                                connection->passwd()};
        });
        connect(m_follower.get(), &FlowStatusFollower::answered, this, &FlowManager::followerAnswered);
        connect(m_follower.get(), &FlowStatusFollower::logRead, this, &FlowManager::refusalLogRead);
    }
}

FlowManager::~FlowManager()
{
    // The follower goes first, so that none of its answers reaches a manager being taken apart.
    // m_flows is emptied before the views are deleted: a lookup made while a view is being
    // destroyed then finds nothing instead of a half-destroyed view.
    m_follower.reset();
    m_activeView = nullptr;
    const QMap<QString, FlowView *> flows = m_flows;
    m_flows.clear();
    qDeleteAll(flows);
}

QString FlowManager::generateManagedFilePath()
{
    for (;;) {
        // The number moves on even when its file exists, so the loop reaches a free one. Number 7
        // gives "flows 00007.xml"; beyond five digits the name just grows longer. Nothing is
        // created here: until the caller writes the file, the path is kept apart from others by
        // the counter alone.
        const int number = s_fileCounter++;
        const QString path = m_managedFolder.absoluteFilePath(
            QStringLiteral("flows ") + QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'))
            + QStringLiteral(".xml"));
        if (!QFile::exists(path))
            return path;
    }
}

// Replaces the whole set of flows by the server's. The order matters: read both sides, write the
// new cache, remove the old one, and only then exchange the views, so that a failure up to the
// removal leaves the views loaded before in place. A flow found only in the cache is dropped,
// because just the server's flows are walked. A null list counts as an empty one, and a failure
// gives false without a message.
bool FlowManager::startManager(QList<QString> *flows)
{
    QMap<QString, std::shared_ptr<DVCore::Flow>> serverFlows;
    QMap<QString, std::shared_ptr<DVCore::Flow>> cachedFlows;
    QStringList written;
    try {
        // Always from the data folder: after a failed start the managed
        // folder is the program's, and a retry must not cache flows there.
        QDir folder(m_dataFolder);
        if (!folder.mkpath(kManagedFlows + QLatin1Char('/') + kRemoteFlows)
            || !folder.cd(kManagedFlows + QLatin1Char('/') + kRemoteFlows))
            throw WendroDesignerError(tr("File access denied."));
        const QString host = m_connection ? m_connection->hostName() : QString();
        // Each server gets a cache folder named after its host, so that flows of two servers don't
        // mix. As the name is used as a path component, an empty one, one with a slash and one
        // with a leading dot, such as "..", are refused.
        if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.startsWith(QLatin1Char('.'))
            || (!folder.exists(host) && !folder.mkdir(host)) || !folder.cd(host))
            throw WendroDesignerError(tr("File access denied."));
        m_managedFolder = folder;
        // Listed before a new file is written: the removal further down deletes exactly these
        // names and would otherwise take the new cache with it.
        const QStringList cacheFiles =
            folder.entryList({kCachePattern}, QDir::Files, QDir::Unsorted);

        for (const QString &xml : flows ? *flows : QList<QString>()) {
            std::shared_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
            if (!flow)
                throw WendroDesignerError(QStringLiteral("Invalid flow."));
            // Keyed by flow id, so that a server flow and its cached copy meet below. If an id
            // comes twice, the later flow replaces the earlier one.
            serverFlows.insert(flow->getId(), flow);
        }
        for (const QString &name : cacheFiles) {
            std::shared_ptr<DVCore::Flow> flow(DVCore::Flow::open(folder.absoluteFilePath(name)));
            if (!flow)
                throw WendroDesignerError(
                    QStringLiteral("Invalid flow or file access denied."));
            cachedFlows.insert(flow->getId(), flow);
        }

        // The kept flows go to new files first: a failure before every one is
        // written leaves the old cache as it was.
        QMap<QString, DVCore::Flow *> kept;
        for (auto it = serverFlows.cbegin(); it != serverFlows.cend(); ++it) {
            const std::shared_ptr<DVCore::Flow> cached = cachedFlows.value(it.key());
            // A cached copy of another version than the server's is out of
            // date, whatever its time stamp: the flow changed on the server.
            const bool cacheIsNewer = cached
                && FlowView::revisionOf(*cached) == FlowView::revisionOf(*it.value())
                && it.value()->getTimeStamp() < cached->getTimeStamp();
            // With equal revisions, a cached copy stamped 10:05 is kept over the server's of
            // 10:00, as it holds later edits made here. Equal stamps take the server's copy, and
            // so does a cached copy of another revision, even one stamped later.
            const std::shared_ptr<DVCore::Flow> keep = cacheIsNewer ? cached : it.value();
            const QString path = generateManagedFilePath();
            // Noted first: a half-written file is removed with the others.
            written.append(path);
            if (!m_cacheWriter(*keep, path))
                throw WendroDesignerError(QStringLiteral("File access denied."));
            // The pointers in `kept` are borrowed from the two maps above, whose shared pointers
            // keep the flows alive until this function returns.
            kept.insert(path, keep.get());
        }
        for (const QString &name : cacheFiles) {
            if (!QFile::remove(folder.absoluteFilePath(name)))
                throw WendroDesignerError(QStringLiteral("File access denied."));
        }

        // unloadFlow takes the view out of m_flows, which is what ends this loop.
        while (!m_flows.isEmpty())
            unloadFlow(m_flows.first());
        // With no flows kept, loadManagedFlows turns to the folder instead. That gives none
        // either, since the old cache files have just been removed.
        loadManagedFlows(kept);
        m_watchList.clear();
        m_awaitingFirstState.clear();
        m_seenOnServer.clear();
        for (FlowView *view : std::as_const(m_flows)) {
            // No state is known until the server answers. The false in m_watchList has the status
            // timer poll the flow, and m_awaitingFirstState lets hasFlowsOfUnknownState tell this
            // first wait from a state that became undefined later.
            view->setFlowStatus(QStringLiteral("Undefined"), false);
            m_watchList.insert(view->flowId(), false);
            m_awaitingFirstState.insert(view->flowId());
            m_seenOnServer.insert(view->flowId()); // the server's own list
        }
        m_statusTimer->start(kStatusIntervalMs);
        m_followTimer->start(kStatusIntervalMs);
        m_followPending.clear();
        m_holdsServerFlows = true;
        emit flowsChanged();
        return true;
    } catch (const WendroDesignerError &) {
        for (const QString &path : std::as_const(written))
            QFile::remove(path);
        m_managedFolder.setPath(QCoreApplication::applicationDirPath());
        m_managedFolder.cd(kManagedFlows);
        return false;
    }
}

void FlowManager::setCacheWriter(CacheWriter writer)
{
    // An empty function brings the default back, because startManager calls the writer without
    // testing it. addFlow saves with saveOwnerOnly directly, so a replaced writer affects the
    // start alone.
    m_cacheWriter = writer ? std::move(writer) : CacheWriter(saveOwnerOnly);
}

void FlowManager::loadManagedFlow(FlowView *view, bool noPane)
{
    // From here on the manager owns the view: unloadFlow or the destructor deletes it. The id has
    // to be set by now, since it is the key for later lookups.
    m_flows.insert(view->flowId(), view);
    if (!noPane && m_pane)
        m_pane->addFlow(view);
    connect(view, &FlowView::flowChanged, this, &FlowManager::flowChanged);
    // The pane's row follows every state the server answers (the polling,
    // the reconnection, a lost server) and every change of the flow (name,
    // lock, validity), whatever the row's selection.
    const auto refreshRow = [this, view] {
        if (m_pane)
            m_pane->refreshFlow(view);
    };
    connect(view, &FlowView::statusChanged, this, refreshRow);
    connect(view, &FlowView::flowChanged, this, refreshRow);
    connect(view, &FlowView::selectedItemChanged, this, &FlowManager::flowSelectedItemChanged);
    connect(view, &FlowView::selectedBackingFoldersChanged, this,
            &FlowManager::selectedBackingFoldersChanged);
    // Other designers learn, through the server, that this one holds edits
    // of the flow (asked before they delete it). Said once the edit is
    // done, not inside it.
    connect(
        view, &FlowView::serverLacksEditsChanged, view,
        [this, view](bool lacks) {
            // The view is the context of this queued call, so Qt discards the call if the view is
            // deleted before it runs, and `view` is still valid here.
            if (m_connection)
                m_connection->setFlowEdited(view->flowId(), lacks);
        },
        Qt::QueuedConnection);
}

FlowView *FlowManager::loadManagedFlow(const QString &path, bool noPane,
                                       const DVCore::Flow *flow)
{
    try {
        // With a null `flow` the view is given the path alone, as importFlows does. A
        // WendroDesignerError on the way becomes a warning and a null result, so callers need no
        // message of their own.
        auto *view = new FlowView(path, flow);
        view->setParent(nullptr);
        loadManagedFlow(view, noPane);
        return view;
    } catch (const WendroDesignerError &error) {
        warn(tr("Failed to load flow"),
             tr("Failed to load flow with the following message:\n\t") + error.errorMessage(false));
        return nullptr;
    }
}

void FlowManager::loadManagedFlows(const QMap<QString, DVCore::Flow *> &flows)
{
    if (!flows.isEmpty()) {
        // The flows are loaded without pane rows of their own; the one flowsChanged at the end
        // announces the whole set. A flow that fails to load is reported and the others go on.
        for (auto it = flows.cbegin(); it != flows.cend(); ++it)
            loadManagedFlow(it.key(), true, it.value());
    } else {
        for (const QString &name :
             m_managedFolder.entryList({kCachePattern}, QDir::Files, QDir::Unsorted))
            loadManagedFlow(m_managedFolder.absoluteFilePath(name), true, nullptr);
    }
    emit flowsChanged();
}

FlowView *FlowManager::addManagedFlow(DVCore::Flow *flow, bool keepCanvas, bool noPane,
                                      bool noValidation)
{
    // addFlow fails in two ways: it warns by itself and leaves `refusal` empty, or it fills
    // `refusal` and stays silent. Reporting only a filled list gives the user one message in
    // either case.
    QStringList refusal;
    FlowView *added = addFlow(flow, keepCanvas, noPane, noValidation, &refusal);
    if (!added && !refusal.isEmpty())
        reportRefusal(refusal);
    return added;
}

void FlowManager::reportRefusal(const QStringList &reasons)
{
    QMessageBox::critical(m_mainWindow, tr("Flow creation failed"),
                          tr("Flow creation failed due to the following reasons:")
                              + QStringLiteral("\n\n- ") + reasons.join(QStringLiteral("\n- ")),
                          QMessageBox::Ok);
}

// Gets a new id from the server, saves the flow, submits it, and takes it into m_flows only once
// the server accepted it. `refusal` must not be null: it receives the server's reasons, so that
// createNewFlow can try another name before anything is shown. Null with an empty `refusal` means
// the user was already warned.
FlowView *FlowManager::addFlow(DVCore::Flow *flow, bool keepCanvas, bool noPane,
                               bool noValidation, QStringList *refusal)
{
    QString path;
    try {
        const QString id =
            m_dialog->requestString(ServerOperationDialog::CreateNewFlow, QString());
        if (id.isEmpty())
            throw WendroDesignerError(tr("Failed to receive the flow ID from server."));
        // The id has to be in place before the save, because the view is then built from the saved
        // file. `flow` itself stays with the caller.
        flow->setId(id);
        path = generateManagedFilePath();
        if (!saveOwnerOnly(*flow, path))
            throw WendroDesignerError(tr("Failed save the flow to the managed flow folder."));
        auto view = std::make_unique<FlowView>(path, nullptr);
        // submitFlow sends nothing for a view that is not "Ready", so the new view is given that
        // state for the submission. After a success it becomes "Undefined" until the server
        // reports its real state.
        view->setFlowStatus(QStringLiteral("Ready"), false);
        if (!submitFlow(view.get(), !noValidation)) {
            // The server does not hold the flow: neither does the cache,
            // else the next start would bring it back.
            const bool answered = !view->lastValidationResult().trimmed().isEmpty();
            // The problems live in the view's validator, so they are copied before the view is
            // deleted on the next line.
            const QStringList problems = refusalReasons(*view);
            view.reset();
            QFile::remove(path);
            if (!answered)
                throw WendroDesignerError(
                    tr("The server did not answer the submission of the flow. See log for the "
                       "details"));
            *refusal = problems.isEmpty()
                ? QStringList{tr("The server refused the flow. See log for the details")}
                : problems;
            return nullptr;
        }
        // Ownership passes from the unique pointer to m_flows. Until this point an exception or a
        // refusal deletes the view by itself.
        FlowView *added = view.release();
        loadManagedFlow(added, noPane);
        added->setFlowStatus(QStringLiteral("Undefined"), true);
        watch(added->flowId());
        m_seenOnServer.insert(added->flowId()); // stored by the server
        if (!keepCanvas)
            activateFlow(added, true);
        emit flowsChanged();
        return added;
    } catch (const WendroDesignerError &error) {
        // The path is still empty when no id came from the server. Otherwise the file may exist,
        // whole or in part, and is removed so that no cache file stays for a flow that was not
        // added.
        if (!path.isEmpty())
            QFile::remove(path);
        warn(tr("Failed to add flow"),
             tr("Failed to add flow with the following message:\n") + error.errorMessage(false));
        return nullptr;
    }
}

// Sends the flow's current text and hands the answer to the view. False has three causes: the flow
// is not "Ready" and nothing was sent, the server gave no answer, or the view found a refusal in
// it. With a refusal, the text is in the view's lastValidationResult.
bool FlowManager::submitFlow(FlowView *view, bool validate)
{
    if (!view || view->storedStatus() != QLatin1String("Ready"))
        return false;
    const QString id = view->flowId();
    QMap<QString, QString> output, results;
    m_dialog->performFlowControlOperation(ServerOperationDialog::SubmitFlows,
                                          tr("synchronizing flow"),
                                          {{id, view->flow().toXmlString()}}, {}, output, results,
                                          validate);
    // Without an entry for the id there is no answer to process, and the view's last result stays
    // as it was.
    if (!output.contains(id))
        return false;
    return view->processSubmissionResults(output.value(id), results.value(id), validate);
}

// Tells the user about abort messages only; a result holding just fatal or field messages shows
// nothing here. Deletion is tested before staleness, because a deleted flow has no server version
// that could be reloaded.
void FlowManager::tellRefusal(FlowView *view, const QString &resultXml)
{
    FlowValidator validator;
    validator.validateFlow(resultXml);
    const QStringList reasons = validator.m_AbortMessages;
    if (!view || reasons.isEmpty())
        return;
    if (std::any_of(reasons.cbegin(), reasons.cend(), isDeletedRefusal)) {
        // dropDeletedFlow deletes the view, so the name needed for the message is copied first.
        const QString name = view->flowName();
        if (view->hasEditsTheServerLacks()) {
            offerToKeepDeletedFlow(view);
            return;
        }
        dropDeletedFlow(view);
        warn(tr("Flow deleted by another designer"),
             tr("The server did not accept the flow '%1': another designer deleted it since it was "
                "loaded here. It is removed from this designer's flows.")
                 .arg(name));
        return;
    }
    const bool stale = std::any_of(reasons.cbegin(), reasons.cend(), isStaleRefusal);
    if (!stale) {
        warn(tr("Flow not accepted"),
             tr("The server did not accept the flow '%1':").arg(view->flowName())
                 + QStringLiteral("\n\n- ") + reasons.join(QStringLiteral("\n- ")));
        return;
    }
    // Another designer changed the flow since it was loaded here: this copy
    // is not the server's any more.
    QMessageBox box(QMessageBox::Warning, tr("Flow changed by another designer"),
                    tr("The server did not accept the flow '%1': another designer changed it since "
                       "it was loaded here.\n\nReload the flow to go on with the server's version; "
                       "the changes made here since it was loaded are then discarded.")
                        .arg(view->flowName()),
                    QMessageBox::NoButton, m_mainWindow);
    QPushButton *reload = box.addButton(tr("Reload"), QMessageBox::AcceptRole);
    box.addButton(tr("Close"), QMessageBox::RejectRole);
    box.setDefaultButton(reload);
    box.exec();
    // Only the Reload button discards the local changes; closing the box in another way keeps this
    // copy as it is.
    if (box.clickedButton() == reload)
        reloadFlow(view);
}

bool FlowManager::reloadFlow(FlowView *view)
{
    if (!view)
        return false;
    const QString id = view->flowId();
    QMap<QString, QString> output, results;
    m_dialog->performFlowControlOperation(ServerOperationDialog::FetchFlows, tr("reloading flow"),
                                          {{id, view->flow().toXmlString()}}, {}, output, results,
                                          false);
    // A missing answer, an empty body and a body the view does not take all count as a failed
    // reload.
    if (output.value(id).isEmpty() || !view->updateFlowBody(output.value(id), true)) {
        warn(tr("Reload failed"), tr("The flow '%1' could not be reloaded from the server.").arg(view->flowName()));
        return false;
    }
    view->processSubmissionResults(QString(), QString(), false);
    // The flow may have been started or stopped on the server in the meantime, so its state is
    // polled again until it settles.
    watch(id);
    emit flowsChanged();
    return true;
}

// Clones the flow and adds the clone like a new one, without validation, so that a flow with
// problems can be copied too. The clone stays owned here and is freed at the end.
FlowView *FlowManager::duplicateFlow(FlowView *view, bool keepCanvas, bool noPane)
{
    if (!view)
        return nullptr;
    std::unique_ptr<DVCore::Flow> copy(view->flow().clone());
    QString name = view->flowName() + QStringLiteral(" [") + tr("Copy");
    // Copies are numbered by counting names with the same beginning: for "Orders" the first copy
    // is "Orders [Copy]", the next "Orders [Copy1]", then "Orders [Copy2]". The closing bracket is
    // added after the count, so numbered copies match the prefix as well.
    int taken = 0;
    for (FlowView *managed : std::as_const(m_flows)) {
        if (managed->flowName().startsWith(name))
            ++taken;
    }
    if (taken > 0)
        name += QString::number(taken);
    name += QLatin1Char(']');
    DVCore::FlowObject header = copy->getHeader();
    if (!header.hasField(QStringLiteral("Name")))
        header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(name);
    // The clone still carries the folder name of its source. Without this step both flows would
    // claim the same folders and the jobs in them.
    copy->removeFolderName();
    FlowView *added = addManagedFlow(copy.get(), keepCanvas, noPane, true);
    if (added) {
        // The copy went in unvalidated: its problems show on its canvas.
        added->loadFlowObjectLayout();
        for (FlowElementItem *item : added->elementItems())
            item->validateItem(true, true, QString());
    }
    emit flowsChanged();
    return added;
}

// True means the flow now has an acceptable name, even if nothing had to be saved or the server
// then refused the submission. Blank names and locked or running flows are turned down without a
// message.
bool FlowManager::renameFlow(FlowView *view, const QString &name)
{
    const QString wanted = name.trimmed();
    if (!view || wanted.isEmpty() || view->isLocked()
        || view->storedStatus() == QLatin1String("Running"))
        return false;
    if (wanted == view->flowName())
        return true;
    const QString chosen = FlowView::freeFlowName(wanted, m_flows.values(), view);
    // The wanted name is taken, and the free variant is the name the flow already has. Nothing is
    // saved or sent; the user is only told why the name stayed.
    if (chosen == view->flowName()) {
        FlowView::tellNameTaken(m_mainWindow, wanted, chosen);
        return true;
    }
    if (!view->renameFlow(chosen)) {
        warn(tr("Rename failed"), tr("The flow could not be saved."));
        return false;
    }
    // A flow that is not ready reaches the server with its next submission.
    if (view->storedStatus() == QLatin1String("Ready") && !submitFlow(view, false))
        tellRefusal(view, view->lastValidationResult());
    // tellRefusal may have deleted the view, so from here on only the two names and the pane are
    // used.
    if (m_pane)
        m_pane->refresh();
    emit flowsChanged();
    if (chosen != wanted)
        FlowView::tellNameTaken(m_mainWindow, wanted, chosen);
    return true;
}

void FlowManager::duplicateSelectedFlows()
{
    if (!m_pane)
        return;
    QList<FlowView *> copies;
    for (FlowView *view : m_pane->selectedFlows()) {
        // keepCanvas is true, so that the canvas does not switch to one copy after the other. It
        // changes once below: a single copy is opened, several are previewed together.
        if (FlowView *copy = duplicateFlow(view, true, false))
            copies.append(copy);
    }
    if (copies.size() == 1)
        activateFlow(copies.first(), true);
    else if (!copies.isEmpty())
        previewFlows(copies, true);
    emit flowsChanged();
}

// Sorts the selection first, then asks once for all flows, then removes. Running flows are passed
// over silently, locked ones are named in a warning, and neither keeps the others from being
// deleted.
void FlowManager::deleteSelectedFlows()
{
    if (!m_pane)
        return;
    QStringList ids;
    QString singleName;
    QStringList locked;
    QStringList editedElsewhere;
    HeldJobs held;
    for (FlowView *view : m_pane->selectedFlows()) {
        if (view->storedStatus() == QLatin1String("Running"))
            continue;
        // A locked flow is deleted only once it was unlocked, with the
        // lock's password where it has one.
        if (view->isLocked()) {
            locked.append(view->flowName());
            continue;
        }
        // Ids are collected, not views: while the question is open a flow may be dropped because
        // another designer deleted it. Its id then finds nothing in m_flows, and unloadFlow
        // ignores the null.
        ids.append(view->flowId());
        singleName = view->flowName();
        // Another designer's edits the server does not have go with it.
        const QStringList others = m_connection ? m_connection->flowEditors(view->flowId()) : QStringList();
        if (!others.isEmpty())
            editedElsewhere.append(tr("'%1' (open with changes by %2)")
                                       .arg(view->flowName(), others.join(QStringLiteral(", "))));
        const HeldJobs jobs = heldJobs(view->flow());
        // The counts are summed over all flows to be deleted, so the question shows one total: 3
        // and 4 waiting jobs of two flows read as 7.
        held.waiting += jobs.waiting;
        held.problems += jobs.problems;
    }
    if (!locked.isEmpty())
        warn(tr("Locked flows are not deleted"),
             tr("These flows are locked and are not deleted; unlock them first:\n\n- ")
                 + locked.join(QStringLiteral("\n- ")));
    // The selected groups are noted before unloading takes rows out of the pane. They are removed
    // only if the server removed all the requested flows; otherwise they stay for those that come
    // back.
    m_pane->cacheSelectedGroupsForRemoval();
    bool removed = true;
    // With no flow left to delete, the groups go without a question.
    if (ids.isEmpty()) {
        m_pane->removeCachedGroups();
    } else {
        QString question =
            ids.size() == 1
                ? tr("Are you sure you want to delete the '") + singleName + tr("' flow?")
                : tr("Are you sure you want to delete %1 flows?").arg(ids.size());
        // What goes with the flows is said before it goes.
        if (held.waiting + held.problems > 0)
            question += QStringLiteral("\n\n")
                + tr("Jobs waiting in the flow's folders: %1\nProblem jobs of the flow: %2\n"
                     "These jobs are deleted with it.")
                      .arg(held.waiting)
                      .arg(held.problems);
        if (!editedElsewhere.isEmpty())
            question += QStringLiteral("\n\n")
                + tr("Another designer has changes to these flows that the server does not have; "
                     "that designer is told the flow was deleted and may keep its changes as a new "
                     "flow:\n- %1")
                      .arg(editedElsewhere.join(QStringLiteral("\n- ")));
        // "No" is the default button, so that Enter alone deletes nothing.
        if (QMessageBox::question(m_mainWindow, tr("Confirm flow removal"), question,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        QStringList failed;
        removed = m_dialog->removeFlows(ids, failed);
        // The canvas is emptied before the views go. The pane is not synchronised here, because
        // its rows change right afterwards.
        activateFlow(nullptr, false);
        // The designer drops every requested flow; one the server kept comes
        // back with the next start-up.
        for (const QString &id : std::as_const(ids))
            unloadFlow(m_flows.value(id));
        if (removed)
            m_pane->removeCachedGroups();
    }
    emit flowsChanged();
    if (!removed)
        warn(tr("Flow removal failed"), tr("Failed to remove some of the selected flows."));
}

// Bundles the views into one request and gives back their ids in key order, not in the order of
// `views`. Callers go on with the ids and look the views up again. A view listed twice is sent
// once.
QList<QString> FlowManager::controlFlows(const QList<FlowView *> &views, int operation,
                                         QString text, bool validate,
                                         QMap<QString, QString> &output,
                                         QMap<QString, QString> &results)
{
    QMap<QString, QString> xmlById;
    QMap<QString, bool> flagged;
    for (FlowView *view : views) {
        xmlById.insert(view->flowId(), view->flow().toXmlString());
        flagged.insert(view->flowId(), true);
    }
    // For 3 flows the text ends in " %1 of 3". The %1 is left unfilled here, since the number is
    // not known before the dialog works through them.
    if (views.size() > 1)
        text += tr(" %1 of ") + QString::number(views.size());
    m_dialog->performFlowControlOperation(
        ServerOperationDialog::FlowControlOperations(operation), text, xmlById, flagged, output,
        results, validate);
    return xmlById.keys();
}

void FlowManager::startMultipleFlows(const QList<FlowView *> &views, bool refresh)
{
    // Worked out before the request, because a refusal handled further down may delete views and
    // `views` can't be read safely after that.
    bool clientControlled = false;
    for (FlowView *view : views)
        clientControlled = clientControlled || view->isClientControlled();
    if (m_designArea)
        m_designArea->setFocus(Qt::MouseFocusReason);
    for (FlowView *view : views)
        view->setSelectedItems({});
    QMap<QString, QString> output, results;
    // An empty list asks the server nothing; the rest still runs.
    const QList<QString> ids = views.isEmpty()
        ? QList<QString>()
        : controlFlows(views,
                       refresh ? ServerOperationDialog::FetchAndStartFlows
                               : ServerOperationDialog::SubmitAndStartFlows,
                       refresh ? tr("synchronizing and activating flow") : tr("activating flow"),
                       true, output, results);
    // Looked up anew for each id: tellRefusal may have removed flows in an earlier round of this
    // loop.
    for (const QString &id : ids) {
        FlowView *view = m_flows.value(id);
        if (!view)
            continue;
        view->processSubmissionResults(output.value(id), results.value(id), true);
        // An empty result means the server took the request, not that the flow runs. "Starting" is
        // set here without waiting for the server, and the time goes into m_startsAsked: if
        // flowStatusReply later sees the flow "Ready" again, it knows that a requested start was
        // refused.
        if (results.value(id).isEmpty()) {
            view->setFlowStatus(QStringLiteral("Starting"), false);
            m_startsAsked.insert(id, QDateTime::currentDateTimeUtc());
            watch(id);
        } else {
            tellRefusal(view, results.value(id));
        }
    }
    if (m_pane)
        m_pane->refresh();
    if (!m_statusTimer->isActive())
        m_statusTimer->start(kStatusIntervalMs);
    emit flowsChanged();
    if (clientControlled && m_usersReloader)
        m_usersReloader();
    // Thumbnails are redrawn only while no flow is open on the canvas.
    if (!m_activeView && m_designArea && m_designArea->isVisible())
        m_designArea->reloadThumbnails();
    // The hook is looked up when the timer fires, not now, and it may be unset.
    QTimer::singleShot(200, this, [] {
        if (const auto &refresh = CanvasServices::instance().refreshBackingPaths)
            refresh();
    });
}

// Asks the server to stop the flows, with `submit` also sending their definitions. The "Stopping"
// state set here is what hasStoppingFlows reads, and adjustExistingFlows waits for it to pass.
void FlowManager::stopMultipleFlows(const QList<FlowView *> &views, bool submit)
{
    bool clientControlled = false;
    for (FlowView *view : views)
        clientControlled = clientControlled || view->isClientControlled();
    for (FlowView *view : views)
        view->setSelectedItems({});
    QMap<QString, QString> output, results;
    // An empty list asks the server nothing; the rest still runs.
    const QList<QString> ids = views.isEmpty()
        ? QList<QString>()
        : controlFlows(views,
                       submit ? ServerOperationDialog::StopAndSubmitFlows
                              : ServerOperationDialog::StopFlows,
                       submit ? tr("deactivating and synchronizing flow") : tr("deactivating flow"),
                       false, output, results);
    for (const QString &id : ids) {
        FlowView *view = m_flows.value(id);
        if (!view)
            continue;
        // The body the server returns replaces the local one, so that both sides hold the same
        // definition after a submission.
        if (submit && output.contains(id))
            view->updateFlowBody(output.value(id));
        if (submit && !results.value(id).isEmpty())
            tellRefusal(view, results.value(id));
        view->setFlowStatus(QStringLiteral("Stopping"), false);
        watch(id);
    }
    if (m_pane)
        m_pane->refresh();
    if (!m_statusTimer->isActive())
        m_statusTimer->start(kStatusIntervalMs);
    emit flowsChanged();
    if (submit && clientControlled && m_usersReloader)
        m_usersReloader();
    if (m_designArea && m_designArea->isVisible())
        m_designArea->reloadThumbnails();
}

void FlowManager::startSelectedFlows()
{
    if (!m_pane)
        return;
    QList<FlowView *> views;
    for (FlowView *view : m_pane->selectedFlows()) {
        if (view->storedStatus() != QLatin1String("Running"))
            views.append(view);
    }
    startMultipleFlows(views, false);
}

void FlowManager::stopSelectedFlows()
{
    if (!m_pane)
        return;
    QList<FlowView *> views;
    // Only the stored state "Running" counts; a flow that is still starting is not stopped from
    // here.
    for (FlowView *view : m_pane->selectedFlows()) {
        if (view->storedStatus() == QLatin1String("Running"))
            views.append(view);
    }
    stopMultipleFlows(views, false);
}

// Turns a flow name into one file name: "A/B" becomes "A_B.sflow". A name that is blank or begins
// with a dot would give a hidden or odd file, so the flow id takes its place. Two flows can still
// get the same name, which the callers handle.
QString FlowManager::packageFileName(const QString &flowName, const QString &flowId)
{
    QString name;
    for (const QChar c : flowName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            name += QLatin1Char('_');
        else
            name += c;
    }
    name = name.trimmed();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = flowId;
    return name + QStringLiteral(".sflow");
}

// Ids that are not in m_flows are passed over. False means the export as a whole did not take
// place, and `failed` is then untouched; true can still leave ids in `failed`, so callers have to
// look at both.
bool FlowManager::exportToTargets(const QMap<QString, QString> &targets, QStringList &failed)
{
    QMap<QString, QString> xmlById;
    QMap<QString, bool> submitFirst;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        FlowView *view = m_flows.value(it.key());
        if (!view)
            continue;
        xmlById.insert(it.key(), view->flow().toXmlString());
        // flowStatus is used rather than storedStatus, because "Invalid" and "Locked" flows are to
        // be submitted before the export as well. In other states, such as "Running", the server
        // exports the flow without a new submission.
        const QString status = view->flowStatus();
        submitFirst.insert(it.key(), status == QLatin1String("Ready")
                                         || status == QLatin1String("Invalid")
                                         || status == QLatin1String("Locked"));
    }
    QMap<QString, QString> output, submitResults, exportErrors;
    if (!m_dialog->exportFlows(xmlById.keys(), submitFirst, targets, xmlById, output,
                               submitResults, exportErrors))
        return false;
    for (auto it = output.cbegin(); it != output.cend(); ++it) {
        FlowView *view = m_flows.value(it.key());
        // An empty body is ignored, so that an answer without a flow can't wipe the local copy.
        // The signal tells the listeners of the view about a body that was taken over.
        if (view && !it.value().isEmpty() && view->updateFlowBody(it.value()))
            emit view->flowChanged(false);
    }
    // An id can appear in both lists, with a failed submission and a failed export, yet is
    // reported once.
    for (const QString &id : submitResults.keys() + exportErrors.keys()) {
        if (!failed.contains(id))
            failed.append(id);
    }
    return true;
}

// `target` has two meanings: with exactly one view it is the package file, otherwise it is a
// folder. An empty list exports all flows into that folder, even if the designer holds a single
// one.
void FlowManager::exportFlows(const QString &target, const QList<FlowView *> &views)
{
    QStringList ids;
    if (views.isEmpty()) {
        ids = m_flows.keys();
    } else {
        for (FlowView *view : views)
            ids.append(view->flowId());
    }
    QMap<QString, QString> targets;
    QSet<QString> usedNames;
    for (const QString &id : std::as_const(ids)) {
        FlowView *view = m_flows.value(id);
        if (!view)
            continue;
        if (views.size() == 1) {
            targets.insert(id, target);
        } else {
            // Two flows of one name must not overwrite each other's package.
            QString name = packageFileName(view->flowName(), id);
            // Two flows "Orders" with the ids 7 and 9 become "Orders.sflow" and "Orders 9.sflow".
            if (usedNames.contains(name))
                name = packageFileName(view->flowName() + QStringLiteral(" ") + id, id);
            usedNames.insert(name);
            targets.insert(id, QDir(target).absoluteFilePath(name));
        }
    }
    if (targets.isEmpty())
        return;
    QStringList failed;
    if (!exportToTargets(targets, failed) || failed.isEmpty())
        return;
    if (views.size() == 1) {
        QMessageBox::critical(m_mainWindow, tr("Flow export failed"),
                              tr("%1 failed to export the flow to the given location")
                                  .arg(DVCore::EnvManager::appServer08Name(DVCore::ProductCustom)),
                              QMessageBox::Ok);
        return;
    }
    QStringList names;
    for (const QString &id : std::as_const(failed)) {
        const QString name = getFlowName(id);
        if (!names.contains(name))
            names.append(name);
    }
    names.sort();
    warn(tr("Flow export problems"),
         tr("Some problems occurred during the export of the following flows:\n\n")
             + names.join(QLatin1Char('\n')));
}

// The server imports the packages first; what it gives back is then cached, loaded and submitted
// here, file by file. A problem with one file is reported and the next one goes on. Fatal messages
// don't stop an import: they are gathered and shown together at the end.
void FlowManager::importFlows(const QStringList &files)
{
    if (files.isEmpty())
        return;
    QMap<QString, QString> xmlByFile, resultByFile;
    QString unanswered;
    // A Cancel shortens this to the files before the unanswered one. For a, b, c cancelled at c,
    // indexOf is 2 and a and b remain. A name that is not in the list gives -1, raised to 0, and
    // nothing remains.
    QStringList answered = files;
    QString cancelText;
    if (!m_dialog->importFlows(files, xmlByFile, resultByFile, &unanswered)) {
        if (!m_dialog->wasCancelled()) {
            QMessageBox::critical(m_mainWindow, tr("Flow import failed"),
                                  tr("The server did not answer the import of %1. Nothing was "
                                     "imported; see the Messages pane for the details.")
                                      .arg(QFileInfo(unanswered).fileName()),
                                  QMessageBox::Ok);
            return;
        }
        // The packages the server answered before the Cancel are its flows
        // now, and shown; the one it was asked last may still come.
        answered = files.mid(0, std::max<qsizetype>(0, files.indexOf(unanswered)));
        cancelText = tr("The import was cancelled while the server imported %1: that package and "
                        "those after it were not imported here. The server may still import %1; "
                        "its flow shows the next time the designer starts.")
                         .arg(QFileInfo(unanswered).fileName());
        if (!answered.isEmpty())
            cancelText += QStringLiteral("\n\n") + tr("Imported before it: %1 of %2 packages.")
                                                     .arg(answered.size())
                                                     .arg(files.size());
    }
    QStringList warnings;
    FlowView *first = nullptr;
    for (const QString &file : answered) {
        const QString xml = xmlByFile.value(file);
        const QString shortName = QFileInfo(file).fileName();
        FlowValidator validator;
        validator.validateFlow(resultByFile.value(file));
        // A package the server refused comes back without a flow: the user
        // is told why where the import was asked for, never only in the log.
        if (!validator.m_AbortMessages.isEmpty() || xml.isEmpty()) {
            const QStringList reasons = !validator.m_AbortMessages.isEmpty()
                ? validator.m_AbortMessages
                : QStringList{tr("The server gave no flow back; see the Messages pane for the "
                                 "details")};
            QMessageBox::critical(
                m_mainWindow, tr("Flow import failed"),
                tr("Flow import from file %1 failed due to the following reasons:").arg(shortName)
                    + QStringLiteral("\n\n- ") + reasons.join(QStringLiteral("\n- ")),
                QMessageBox::Ok);
            continue;
        }
        // The flow goes to a file first, and the view is built from that file, so the parsed flow
        // is no longer needed after the save.
        const QString path = generateManagedFilePath();
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
        if (!flow || !flow->save(path, true)
            || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            warn(tr("Failed to load imported flow"),
                 tr("Failed to imported flow from file %1: file access error").arg(shortName));
            continue;
        }
        flow.reset();
        FlowView *view = loadManagedFlow(path, false, nullptr);
        // loadManagedFlow has already told the user about the failure.
        if (!view)
            continue;
        m_seenOnServer.insert(view->flowId()); // the server imported it
        if (!validator.m_FatalMessages.isEmpty())
            warnings.append(shortName + QStringLiteral(":\n\n- ")
                            + validator.m_FatalMessages.join(QStringLiteral("\n- ")));
        // submitFlow needs the "Ready" state to send anything.
        view->setFlowStatus(QStringLiteral("Ready"), false);
        if (!first)
            first = view;
        // Unlike in addFlow, a failed submission keeps the view and its file: the server already
        // holds this flow from the import.
        if (!submitFlow(view, true))
            warn(tr("Failed to submit imported flow"),
                 tr("Failed to submit the flow imported from file %1 to the server. See the log for the "
                    "details.")
                     .arg(shortName));
    }
    if (!warnings.isEmpty()) {
        WarningMessageDialog dialog(warnings.join(QStringLiteral("\n\n")), m_mainWindow);
        dialog.exec();
    }
    if (m_pane)
        m_pane->refresh();
    if (first)
        activateFlow(first, true);
    emit flowsChanged();
    // Said last, when the flows imported before the Cancel are already on the screen.
    if (!cancelText.isEmpty())
        QMessageBox::warning(m_mainWindow, tr("Flow import cancelled"), cancelText, QMessageBox::Ok);
}

void FlowManager::markSelectedFlows()
{
    // Works as a slot of a menu action whose data holds the mark. Called directly, sender() is
    // null and nothing happens.
    auto *action = qobject_cast<QAction *>(sender());
    if (action && m_pane)
        m_pane->markSelectedFlows(action->data().toString());
}

bool FlowManager::isProcessing()
{
    // Without a stored value the answer is yes. Otherwise only the exact text "Yes" counts.
    return ConfigurationManager::getValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                          QStringLiteral("Yes"))
               .toString()
        == QLatin1String("Yes");
}

void FlowManager::startLastActiveFlows()
{
    if (!m_pane)
        return;
    QList<FlowView *> views;
    // Ids of flows that no longer exist are passed over, and a repeated id is taken once. An empty
    // list still goes to startMultipleFlows for its refresh steps.
    for (const QString &id : m_pane->initialActivationList()) {
        if (FlowView *view = m_flows.value(id); view && !views.contains(view))
            views.append(view);
    }
    startMultipleFlows(views, false);
}

void FlowManager::startProcessing(bool refresh)
{
    // Reads the list stopProcessing stored, for example "12||15". Skipping empty parts makes an
    // empty value give no ids instead of one blank id.
    const QStringList ids =
        ConfigurationManager::getValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS)
            .toString()
            .split(QStringLiteral("||"), Qt::SkipEmptyParts);
    QList<FlowView *> views;
    for (const QString &id : ids) {
        if (FlowView *view = m_flows.value(id); view && !views.contains(view))
            views.append(view);
    }
    startMultipleFlows(views, refresh);
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                   QStringLiteral("Yes"));
}

void FlowManager::stopProcessing(bool submit)
{
    QList<FlowView *> running;
    QStringList ids;
    // Collected before the stop, because stopMultipleFlows sets these views to "Stopping" and they
    // would no longer be found as running.
    for (FlowView *view : std::as_const(m_flows)) {
        if (view->storedStatus() == QLatin1String("Running")) {
            running.append(view);
            ids.append(view->flowId());
        }
    }
    stopMultipleFlows(running, submit);
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                   QStringLiteral("No"));
    // The list is overwritten at each call. If nothing runs, an empty list is stored, and a later
    // startProcessing starts no flow.
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_LASTACTIVEFLOWS,
                                   ids.join(QStringLiteral("||")));
}

QString FlowManager::uniqueNewFlowName(const QString &name) const
{
    return uniqueNewFlowName(name, {});
}

// With "Orders" and "Orders 1" taken, "Orders" gives "Orders 2". `alsoTaken` adds names that no
// flow here has but that the caller knows to be unusable. The set of taken names is finite, so the
// loop ends.
QString FlowManager::uniqueNewFlowName(const QString &name, const QSet<QString> &alsoTaken) const
{
    const QString base = name.isEmpty() ? tr("New flow") : name;
    QSet<QString> taken = alsoTaken;
    for (FlowView *view : m_flows)
        taken.insert(view->flowName());
    if (!taken.contains(base))
        return base;
    for (int n = 1;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

void FlowManager::createNewFlow()
{
    if (!m_wizardFactory)
        return;
    std::unique_ptr<NewFlowWizardLink> wizard = m_wizardFactory(m_mainWindow);
    if (!wizard || !wizard->run())
        return;
    // No flow from a completed wizard means that the user chose packages to import instead.
    std::unique_ptr<DVCore::Flow> flow = wizard->takeFlow();
    if (!flow) {
        importFlows(wizard->importList());
        return;
    }
    DVCore::FlowObject header = flow->getHeader();
    // Fields are created before they are read or set further down, since a header may lack them.
    for (const QString &field : {QStringLiteral("Description"), QStringLiteral("Name")}) {
        if (!header.hasField(field))
            header.createField(field);
    }
    QString description = header.getFieldAsString(QStringLiteral("Description"));
    if (description.isEmpty())
        description = tr("Created at %1")
                          .arg(QLocale::c().toString(QDateTime::currentDateTime(),
                                                     QStringLiteral("dd MMM yyyy hh:mm:ss")));
    header.getField(QStringLiteral("Description")).setValue(description);
    // The server also refuses a name whose folder it still has (of a flow
    // removed while its folder was in use, say): the next number is tried
    // then, a few times.
    const QString wanted = flow->getFlowName();
    QSet<QString> refusedNames;
    QStringList refusal;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A name refused in an earlier round is in refusedNames: after "Orders" was refused, this
        // gives "Orders 1", although no flow here is called "Orders".
        const QString name = uniqueNewFlowName(wanted, refusedNames);
        header.getField(QStringLiteral("Name")).setValue(name);
        refusal.clear();
        // An empty refusal without a flow means addFlow has already warned the user, so no further
        // try and no second message follow.
        if (addFlow(flow.get(), false, false, false, &refusal) || refusal.isEmpty())
            return;
        const bool folderTaken = std::any_of(refusal.cbegin(), refusal.cend(), [](const QString &r) {
            return r.startsWith(QLatin1String("Folder with the same name as flow already exists"));
        });
        if (!folderTaken)
            break;
        refusedNames.insert(name);
    }
    // Reached when the refusal had another cause or the attempts ran out. `refusal` holds the
    // reasons of the last try alone.
    reportRefusal(refusal);
}

void FlowManager::lockSelectedFlows()
{
    if (!m_pane)
        return;
    PasswordDialog dialog(
        tr("Enter lock password"),
        tr("A locked flow can't be modified in any way (other than activating it). If you "
           "provide a password\nbelow, the flow can be unlocked only by providing the same "
           "password again (and there is no way\nto retrieve the password when it is lost or "
           "forgotten). If you leave the password field blank, the flow\ncan be easily unlocked "
           "without providing a password."),
        true, m_mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // One hash for the whole selection: hashing is slow on purpose.
    bool hashed = false;
    const QString stored = FlowView::hashLockPassword(dialog.m_pPasswordEdit->text(), &hashed);
    // If hashing fails, no flow is locked, instead of some of them with an unusable password.
    if (!hashed) {
        warn(tr("Lock failed"), tr("The selected flows could not be locked."));
        return;
    }
    for (FlowView *view : m_pane->selectedFlows()) {
        // Flows that are already locked are passed over, so their present password is not replaced
        // by the new one.
        if (!view->isLocked() && view->lockFlowWithStoredPassword(stored))
            submitLock(view);
    }
    m_pane->refresh();
    emit flowsChanged();
}

// Has to be the last step for a flow: tellRefusal may delete the view when the server says the
// flow is gone.
void FlowManager::submitLock(FlowView *view)
{
    // The server holds the lock too, so that no client deletes the flow
    // behind it; a flow that is not ready takes it along with its next
    // submission.
    if (view->storedStatus() == QLatin1String("Ready") && !submitFlow(view, false))
        tellRefusal(view, view->lastValidationResult());
}

void FlowManager::unlockSelectedFlows()
{
    if (!m_pane)
        return;
    const QList<FlowView *> selected = m_pane->selectedFlows();
    bool withPassword = false;
    // The password is asked for once, and only if a selected flow needs one. It is then tried on
    // all flows locked with a password.
    for (FlowView *view : selected)
        withPassword = withPassword || view->isLockedWithPassword();
    QString password;
    if (withPassword) {
        bool ok = false;
        password = QInputDialog::getText(m_mainWindow, tr("Enter unlock password"),
                                         tr("Enter the password for unlocking selected flows."),
                                         QLineEdit::Password, QString(), &ok);
        if (!ok)
            return;
    }
    bool failed = false;
    // Handed to each unlockFlow call, so that the calls for one selection can share what they
    // learned about the password.
    QHash<QString, bool> verified;
    for (FlowView *view : selected) {
        if (!view->isLocked())
            continue;
        // A flow locked without a password gets an empty text even when one was typed in for
        // others. A failure does not stop the loop; the flows that did unlock are sent on.
        if (!view->unlockFlow(view->isLockedWithPassword() ? password : QString(), &verified))
            failed = true;
        else
            submitLock(view);
    }
    m_pane->refresh();
    emit flowsChanged();
    if (failed)
        warn(tr("Unlock failed"),
             tr("The password specified failed to unlock some of the selected flows."));
}

// Stops the running flows, exports all flows to a dated backup and submits each one again. True
// means it ran to the end, even with some flows refused. False means the user declined, or the
// backup was not complete and nothing was submitted again.
bool FlowManager::adjustExistingFlows()
{
    const QString product = DVCore::EnvManager::appName08(DVCore::ProductCustom);
    QMessageBox box(QMessageBox::Information,
                    tr("%1 version change detected - adjust existing flows").arg(product),
                    tr("A %1 version change has been detected. %1 will export your existing "
                       "flows to a backup location in the application data root, and then "
                       "submit each of them again to ensure full compatibility with this %1 "
                       "version. Each flow keeps its folders and the jobs waiting in them "
                       "(in checkpoints, submit points, held connections and problem jobs). All "
                       "active flows will be deactivated to perform this operation.")
                        .arg(product),
                    QMessageBox::NoButton, m_mainWindow);
    QPushButton *proceed = box.addButton(tr("Proceed"), QMessageBox::AcceptRole);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    box.exec();
    // Whatever is not Proceed counts as a refusal, and the designer is asked to close.
    if (box.clickedButton() != proceed) {
        if (m_mainWindow)
            m_mainWindow->close();
        emit quitRequested();
        return false;
    }

    m_adjusting = true;
    {
        // Kept in a block of its own, so that the store is closed before the long work below
        // begins.
        auto store = DVCore::SettingsStores::open(
            QSettings::UserScope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
            DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
        store->setValue(QStringLiteral("VersionChanged"), QStringLiteral("No"));
    }
    // Also stores which flows were running. Each way out from here on calls startProcessing, which
    // reads that list and starts them again, and sets m_adjusting back.
    stopProcessing(true);
    if (hasStoppingFlows()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Waits in steps of 200 ms: with 50 steps, about 10 seconds at most. A negative
        // m_stopWaitSteps never equals the step, so the wait then lasts until the flows have
        // stopped.
        for (int step = 0; hasStoppingFlows() && step != m_stopWaitSteps; ++step) {
            suspendThisThread(200);
            // The answers that end "Stopping" arrive through the event loop; without this call the
            // wait could not end early. User input is held back, so that nobody starts or deletes
            // a flow in between.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        QApplication::restoreOverrideCursor();
    }

    // Nothing leaves the server unless its package is safely in the backup.
    QDir backup(m_dataFolder);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd--HH-mm-ss"));
    const bool folderMade = backup.mkpath(QStringLiteral("backup/") + stamp)
        && backup.cd(QStringLiteral("backup/") + stamp);
    if (!folderMade) {
        warn(tr("Failed to create flows backup folder"),
             tr("Failed to create flows backup folder: %1")
                 .arg(m_dataFolder + QStringLiteral("/backup/") + stamp));
        m_adjusting = false;
        startProcessing(false);
        return false;
    }
    m_lastBackup = backup.absolutePath();
    QMap<QString, QString> targets;
    for (FlowView *view : std::as_const(m_flows)) {
        const QString id = view->flowId();
        // The id is part of the name, as in "Orders_12.sflow", so flows with the same name keep
        // separate packages.
        targets.insert(id, backup.absoluteFilePath(
                               packageFileName(view->flowName() + QLatin1Char('_') + id, id)));
    }
    QStringList failed;
    // Without flows there is nothing to export, which counts as done.
    const bool exported = targets.isEmpty() || exportToTargets(targets, failed);
    QStringList ready;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        const QFileInfo package(it.value());
        // The server's word is not enough: the package has to be on the disk and hold something
        // before its flow counts as backed up.
        if (exported && !failed.contains(it.key()) && package.isFile() && package.size() > 0)
            ready.append(it.key());
    }
    // One missing package stops the whole adjustment, not just that flow, and the flows that were
    // running are started again.
    if (ready.size() != targets.size()) {
        QStringList names;
        for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
            if (!ready.contains(it.key()))
                names.append(getFlowName(it.key()));
        }
        warn(tr("Flow export problems"),
             tr("Some problems occurred during the export of the following flows:\n\n")
                 + names.join(QLatin1Char('\n')));
        m_adjusting = false;
        startProcessing(false);
        return false;
    }

    // Each flow is adjusted where it is: submitted again as this designer
    // reads it, under its own id, so that it keeps its folders and every
    // job waiting in them (a removal would delete those jobs). A flow the
    // server refuses stays as it was there; its package is in the backup.
    QStringList refused;
    for (const QString &id : std::as_const(ready)) {
        FlowView *view = m_flows.value(id);
        // submitFlow is also false for a flow that is not "Ready", for instance one still stopping
        // when the wait ran out, so such a flow is listed here too.
        if (view && !submitFlow(view, true))
            refused.append(view->flowName());
    }
    if (!refused.isEmpty())
        warn(tr("Flow adjustment problems"),
             tr("The server did not accept the following flows as this version submits them; they "
                "stay as they were, with their jobs, and their packages are in the backup folder "
                "%1:\n\n")
                     .arg(m_lastBackup)
                 + refused.join(QLatin1Char('\n')));
    m_adjusting = false;
    startProcessing(false);
    return true;
}

// Takes a view out of all places that hold its pointer, then deletes it. The pointer is dead for
// the caller afterwards. The cache file stays; dropDeletedFlow is the one that removes it.
void FlowManager::unloadFlow(FlowView *view)
{
    if (!view)
        return;
    // The active view is closed first: the properties and the canvas would otherwise go on showing
    // objects of a deleted view.
    if (view == m_activeView) {
        showProperties(nullptr);
        activateFlow(nullptr, true);
    }
    // The canvas keeps bare pointers to the flows it shows, so this one has to leave its list
    // before the delete.
    if (m_designArea)
        m_designArea->m_shownFlows.removeAll(view);
    m_flows.remove(view->flowId());
    if (m_pane)
        m_pane->removeFlow(view);
    delete view;
}

void FlowManager::dropDeletedFlow(FlowView *view)
{
    if (!view)
        return;
    // The id and the path are copied now, as unloadFlow deletes the view they come from.
    const QString id = view->flowId();
    const QString cache = view->filePath();
    m_watchList.remove(id);
    m_followPending.remove(id);
    m_awaitingFirstState.remove(id);
    m_seenOnServer.remove(id);
    unloadFlow(view);
    if (!cache.isEmpty())
        QFile::remove(cache);
    emit flowsChanged();
}

void FlowManager::offerToKeepDeletedFlow(FlowView *view)
{
    if (!view)
        return;
    const QString name = view->flowName();
    // The box waits for the user while the follower goes on: the view is
    // dropped (and its copy taken) only after the answer, once.
    const QPointer<FlowView> guarded(view);
    // Cloned before the box opens: the view may be gone by the time the user answers, and the
    // edits could not be saved then.
    std::unique_ptr<DVCore::Flow> copy(view->flow().clone());
    // Another round of the follower or a refused submission can come here again while the box is
    // open. The user is not asked a second time for the same flow.
    if (m_offeringToKeep.contains(view->flowId()))
        return;
    m_offeringToKeep.insert(view->flowId());
    QMessageBox box(QMessageBox::Warning, tr("Flow deleted by another designer"),
                    tr("Another designer deleted the flow '%1' from the server while it was open "
                       "here with changes the server does not have.\n\nKeep this designer's "
                       "version as a new flow, or discard the changes?")
                        .arg(name),
                    QMessageBox::NoButton, m_mainWindow);
    QPushButton *keep = box.addButton(tr("Keep as new flow"), QMessageBox::AcceptRole);
    box.addButton(tr("Discard changes"), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.exec();
    const bool kept = box.clickedButton() == keep;
    // Null if the view was deleted while the box was open. The clone can still be kept in that
    // case.
    if (guarded) {
        m_offeringToKeep.remove(guarded->flowId());
        dropDeletedFlow(guarded);
    }
    if (!kept || !copy)
        return;
    // The version shown here, under a new id, with a flow folder of its
    // own: the deleted flow's folders went with it.
    copy->removeFolderName();
    // Added without validation, so that unfinished edits don't keep the flow from being saved.
    FlowView *added = addManagedFlow(copy.get(), false, false, true);
    if (added)
        activateFlow(added, true);
    emit flowsChanged();
}

FlowCanvasLink *FlowManager::currentFlow()
{
    // Only a flow the canvas shows at full size takes an element.
    if (m_designArea && m_designArea->m_pCurrentFlow != m_activeView)
        return nullptr;
    return m_activeView;
}

void FlowManager::updateFlowElementIcons()
{
    for (FlowView *view : std::as_const(m_flows))
        view->updateConfiguratorIcons();
}

bool FlowManager::isPolling() const
{
    return m_statusTimer->isActive();
}

QString FlowManager::getFlowName(const QString &flowId) const
{
    // An id that is not loaded gives an empty name.
    FlowView *view = m_flows.value(flowId);
    return view ? view->flowName() : QString();
}

// ---- the canvas

GuiLib::IProperty *FlowManager::flowPropertyTree(FlowView *view)
{
    return view ? view->flowProperties() : nullptr;
}

void FlowManager::showProperties(GuiLib::IProperty *root)
{
    if (m_properties)
        m_properties->loadProperties(root);
}

// Opens `view` on the canvas, or closes the open flow when it is null. Listeners of
// selectedBackingFoldersChanged get an empty flow id in the second case.
void FlowManager::activateFlow(FlowView *view, bool syncPane)
{
    if (view) {
        // The selection is cleared only on a change of flow, so activating the open flow again
        // keeps it.
        if (view != m_activeView)
            view->setSelectedItems({});
        // Set before the canvas loads, so that a selection change during the load is already
        // treated as one of the active view by flowSelectedItemChanged.
        m_activeView = view;
        if (m_designArea)
            m_designArea->loadFlow(view);
        emit selectedBackingFoldersChanged(view->flowId(), view->selectedBackingFolders());
    } else {
        showProperties(nullptr);
        if (m_designArea)
            m_designArea->unload();
        // Cleared only after the canvas has let go of the flow.
        m_activeView = nullptr;
        emit selectedBackingFoldersChanged(QString(), {});
    }
    emit flowsChanged();
    // Without syncPane the pane keeps its own selection.
    if (syncPane && m_pane) {
        m_pane->syncSelectionWithCanvas();
        m_pane->syncPropertiesWithSelection();
    }
}

void FlowManager::previewFlows(QList<FlowView *> views, bool syncPane)
{
    // Closes the open flow unless the canvas already lists shown flows. This comes before the test
    // for an empty list, so a call without views can still empty the canvas.
    if (!m_designArea || m_designArea->m_shownFlows.isEmpty())
        activateFlow(nullptr, syncPane);
    if (views.isEmpty())
        return;
    for (FlowView *view : std::as_const(views))
        view->setSelectedItems({});
    if (m_designArea)
        m_designArea->loadFlows(views, false);
    if (syncPane && m_pane)
        m_pane->syncSelectionWithCanvas();
    emit selectedBackingFoldersChanged(QString(), {});
}

// Each step needs the one before it: the layout is loaded before items are looked up, and the flow
// is active before the canvas can be centred. An unknown element id still opens the flow.
void FlowManager::showFlowElement(const QString &flowId, const QString &elementId)
{
    FlowView *view = m_flows.value(flowId);
    if (!view)
        return;
    view->loadFlowObjectLayout();
    if (view != m_activeView)
        activateFlow(view, true);
    // A hidden canvas is not moved; the flow has become the active one all the same.
    if (!m_designArea || !m_designArea->isVisible())
        return;
    FlowAbstractItem *item = view->elementItems().value(elementId);
    // The id may belong to a connection, which is kept in a map of its own.
    if (!item)
        item = view->connectionItems().value(elementId);
    if (!item)
        return;
    m_designArea->centerOn(item);
    view->setSelectedItems({item});
}

void FlowManager::showJob(const QString &flowId, const QString &elementId,
                          const QString &jobPath)
{
    QString element = elementId;
    if (FlowView *view = m_flows.value(flowId)) {
        view->loadFlowObjectLayout();
        // The job sits in the flow's problem jobs folder when it has one.
        for (const QString &id : elementIdsInOrder(view)) {
            // There is no break, so the last such folder in id order wins: of "9" and "10" it is
            // "10". Without one, the element passed in is used.
            if (view->elementItems().value(id)->itemType() == QLatin1String("ProblemFilesFolder"))
                element = id;
        }
    }
    showFlowElement(flowId, element);
    // Called even if the flow is not loaded here.
    if (m_jobShower)
        m_jobShower(jobPath);
}

void FlowManager::selectAll()
{
    if (m_activeView)
        m_activeView->selectAll();
}

void FlowManager::flowSelectedItemChanged()
{
    // The view is found through sender(), so this works only as a slot of a FlowView. Changes in
    // views that are not active leave the properties alone.
    auto *view = qobject_cast<FlowView *>(sender());
    if (view && view == m_activeView) {
        const QList<FlowAbstractItem *> &selected = view->selectedItems();
        if (selected.isEmpty())
            showProperties(flowPropertyTree(view));
        else if (selected.size() == 1)
            showProperties(selected.first()->properties());
        else
            showProperties(nullptr);
    }
    emit flowsChanged();
}

QMultiMap<QString, QString> FlowManager::getAllBackingPaths(const QString &flowId) const
{
    FlowView *view = m_flows.value(flowId);
    if (!view)
        return {};
    // The folders are read after the layout is loaded, since a flow that was never opened may not
    // have its items yet.
    view->loadFlowObjectLayout();
    return view->allBackingFolders();
}

QString FlowManager::getObjectName(const QString &flowId, const QString &objectId) const
{
    FlowView *view = m_flows.value(flowId);
    if (!view)
        return QString();
    view->loadFlowObjectLayout();
    FlowElementItem *item = view->elementItems().value(objectId);
    return item ? item->flowObject()->getField(QStringLiteral("Name")).getValue() : QString();
}

// The points are made with new and kept nowhere here, so the caller has to delete them. They come
// by flow id as text, and within a flow by element id as a number.
QList<DVCore::MiraboPoint *> FlowManager::getPointList() const
{
    QList<DVCore::MiraboPoint *> points;
    for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
        FlowView *view = it.value();
        view->loadFlowObjectLayout();
        const QMap<QString, FlowElementItem *> &items = view->elementItems();
        for (const QString &id : elementIdsInOrder(view)) {
            const QString type = items.value(id)->itemType();
            if (type == QLatin1String("Checkpoint"))
                points.append(new DVCore::MiraboPoint(it.key(), id, DVCore::PointCheckpoint));
            else if (type == QLatin1String("SubmitPoint"))
                points.append(new DVCore::MiraboPoint(it.key(), id, DVCore::PointSubmitPoint));
        }
    }
    return points;
}

bool FlowManager::hasActiveFlows() const
{
    for (FlowView *view : m_flows) {
        if (view->storedStatus() == QLatin1String("Running"))
            return true;
    }
    return false;
}

bool FlowManager::hasFlowsOfUnknownState() const
{
    for (FlowView *view : m_flows) {
        // Both tests are needed: a flow whose state became undefined later has had its first
        // answer and does not count.
        if (m_awaitingFirstState.contains(view->flowId()) && view->storedStatus() == QLatin1String("Undefined"))
            return true;
    }
    return false;
}

bool FlowManager::hasStoppingFlows() const
{
    for (FlowView *view : m_flows) {
        if (view->storedStatus() == QLatin1String("Stopping"))
            return true;
    }
    return false;
}

// Sets the entry to false even if it was marked settled, so a flow that is due to leave the list
// stays for at least one more answer.
void FlowManager::watch(const QString &flowId)
{
    m_watchList.insert(flowId, false);
    if (!m_statusTimer->isActive())
        m_statusTimer->start(kStatusIntervalMs);
}

void FlowManager::reloadFlowStates()
{
    // Flows in other states, such as "CheckedOut", are not polled.
    static const QStringList kServerStates{QStringLiteral("Running"), QStringLiteral("Starting"),
                                           QStringLiteral("Stopping"), QStringLiteral("Ready"),
                                           QStringLiteral("Undefined")};
    for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
        if (it.value() && kServerStates.contains(it.value()->storedStatus()))
            watch(it.key());
    }
}

// Entries marked true have settled since the last tick and are dropped here; from then on the
// follow timer takes care of them. When the list is empty the timer stops, and watch starts it
// again.
void FlowManager::statusCheckTimerTick()
{
    // erase returns the next position, so the iterator moves on by itself only for entries that
    // are kept.
    for (auto it = m_watchList.begin(); it != m_watchList.end();) {
        if (it.value())
            it = m_watchList.erase(it);
        else
            ++it;
    }
    if (m_watchList.isEmpty()) {
        m_statusTimer->stop();
        return;
    }
    if (m_follower && !m_watchList.isEmpty())
        m_follower->ask(m_watchList.keys());
}

void FlowManager::followTimerTick()
{
    static const QStringList kServerStates{QStringLiteral("Running"), QStringLiteral("Ready"),
                                           QStringLiteral("Undefined")};
    QStringList followed;
    for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
        const QString &id = it.key();
        // The flows being polled until they settle, and those the designer
        // holds for editing, are left alone.
        if (!it.value() || m_watchList.contains(id) || !kServerStates.contains(it.value()->storedStatus()))
            continue;
        // One question at a time per flow; one that got no answer is asked
        // again after a while.
        const auto pending = m_followPending.find(id);
        // The count begins at 0 with the question. If kFollowRetryTicks were 5, the next four
        // ticks would skip the flow and the fifth would ask again and set the count back to 0.
        if (pending != m_followPending.end() && ++pending.value() < kFollowRetryTicks)
            continue;
        m_followPending.insert(id, 0);
        followed.append(id);
    }
    // Off the window's thread, one round at a time; a round also tells the
    // flows another designer deleted.
    if (m_follower && !followed.isEmpty())
        m_follower->ask(followed);
}

// Handles one finished round: deletions first, then the states. A state that arrives for a flow
// just dropped finds no view and is ignored by flowStatusReply.
void FlowManager::followerAnswered(bool ok, const QStringList &held, const QMap<QString, QString> &states,
                                   const QStringList &asked)
{
    // Released after a failed round too, so that the next tick can ask again without waiting for
    // the retry count.
    for (const QString &id : asked)
        m_followPending.remove(id);
    // A failed round says nothing about which flows exist, so no flow may be dropped because of
    // it.
    if (!ok)
        return;
    // A flow an earlier round saw on the server and this one does not was
    // deleted elsewhere: dropped here too. One the server was never seen to
    // hold (not stored yet) and one added after the round began are not
    // judged by it.
    const QList<FlowView *> views = m_flows.values();
    for (FlowView *view : views) {
        const QString id = view->flowId();
        if (held.contains(id)) {
            m_seenOnServer.insert(id);
            continue;
        }
        // remove() tests and clears in one step: the flow must have been seen before, and its
        // deletion is handled once even if later rounds miss it as well.
        if (asked.contains(id) && m_seenOnServer.remove(id)) {
            // Edits made here are not dropped without a word.
            if (view->hasEditsTheServerLacks())
                offerToKeepDeletedFlow(view);
            else
                dropDeletedFlow(view);
        }
    }
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        flowStatusReply(it.key(), it.value());
}

// Both the follower's rounds and the connection's own signal end here. A watched flow takes each
// answer, so that its entry can be marked settled; for a flow that is just followed, an unchanged
// state ends the call early and the listeners are not disturbed.
void FlowManager::flowStatusReply(const QString &flowId, const QString &status)
{
    FlowView *view = m_flows.value(flowId);
    m_followPending.remove(flowId);
    if (!view)
        return;
    const bool followed = !m_watchList.contains(flowId);
    // A status the view doesn't know is compared as "Undefined". Otherwise an unknown text would
    // look like a change in every round.
    const bool changed = view->storedStatus()
        != (FlowView::knownStates().contains(status) ? status : QStringLiteral("Undefined"));
    if (followed && !changed)
        return;
    view->setFlowStatus(status, true);
    m_awaitingFirstState.remove(flowId);
    // A start this designer asked for that settled without running: the
    // server refused it, and says why in its log.
    if (isSettled(status)) {
        // take() removes the entry, so a start is judged once. Without an entry the time is
        // invalid, which means this designer asked for no start.
        const QDateTime asked = m_startsAsked.take(flowId);
        if (asked.isValid() && status == QLatin1String("Ready") && !m_refusalReads.contains(flowId)) {
            m_refusalReads.insert(flowId, asked);
            // Put off until this answer is fully handled, because a message box may follow. The id
            // is captured rather than the view, which may be deleted by then.
            QTimer::singleShot(0, this, [this, flowId] { tellActivationRefused(flowId, 0); });
        }
    }
    // A true entry is dropped by the next status tick. A state such as "Starting" leaves false,
    // and polling goes on.
    if (!followed)
        m_watchList.insert(flowId, isSettled(status));
    else if (!isSettled(status))
        watch(flowId); // changed by another client: polled until it settles
    emit flowsChanged();
}

void FlowManager::tellActivationRefused(const QString &flowId, int attempt)
{
    FlowView *view = m_flows.value(flowId);
    const auto asked = m_refusalReads.constFind(flowId);
    // The flow may have been removed or started since the call was scheduled. Either way the
    // refusal is no longer of interest, and the pending reading is forgotten.
    if (!view || view->storedStatus() != QLatin1String("Ready") || asked == m_refusalReads.cend()) {
        m_refusalReads.remove(flowId);
        return;
    }
    if (!m_follower) {
        // Without a follower the log can't be read. Passing the last attempt number makes
        // refusalLogRead skip its retries and show the general message at once.
        refusalLogRead(QString::number(kRefusalReadAttempts) + QLatin1Char(':') + flowId, false, {});
        return;
    }
    // From a while before the start was asked: the server's clock may be
    // behind ours. The reasons count from the flow's last activation on.
    const QString after = asked.value().addSecs(-kRefusalClockSlackSecs)
                              .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    // The tag carries the attempt and the flow through the reading: "0:12" is the first attempt
    // for flow 12.
    m_follower->readLog(QString::number(attempt) + QLatin1Char(':') + flowId, after,
                        ActivationRefusal::kMostLogPages);
}

void FlowManager::refusalLogRead(const QString &tag, bool ok, const KessikLogRecordList &records)
{
    // Splits at the first colon, so an id that itself holds a colon stays whole. A tag without one
    // is not from here and is ignored.
    const qsizetype colon = tag.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const int attempt = tag.left(colon).toInt();
    const QString flowId = tag.mid(colon + 1);
    FlowView *view = m_flows.value(flowId);
    // Tested again, because the flow may have started or gone while the log was being read.
    if (!view || view->storedStatus() != QLatin1String("Ready") || !m_refusalReads.contains(flowId)) {
        m_refusalReads.remove(flowId);
        return;
    }
    const QStringList reasons =
        ok ? ActivationRefusal::latestReasons(records, view->flowName()) : QStringList();
    // The server's log is written a moment after the state changed.
    if (reasons.isEmpty() && attempt < kRefusalReadAttempts) {
        // A failed reading counts as one without reasons and is tried again too. The attempts run
        // from 0, so with kRefusalReadAttempts at 3 the log is read up to four times before the
        // general message appears.
        QTimer::singleShot(kRefusalReadDelayMs, this,
                           [this, flowId, attempt] { tellActivationRefused(flowId, attempt + 1); });
        return;
    }
    // Cleared before the box opens: flowStatusReply begins a new reading only for ids that are not
    // in this map, and another start may be refused while the box is open.
    m_refusalReads.remove(flowId);
    const QString text = reasons.isEmpty()
        ? tr("The server did not activate the flow '%1'. Its log may say why.").arg(view->flowName())
        : tr("The server did not activate the flow '%1':").arg(view->flowName()) + QStringLiteral("\n\n- ")
            + reasons.join(QStringLiteral("\n- "));
    warn(tr("Flow not activated"), text);
}

void FlowManager::warn(const QString &title, const QString &text)
{
    // The box runs an event loop of its own, so timers and server answers go on while it is open,
    // and views may be deleted before this returns.
    QMessageBox::warning(m_mainWindow, title, text, QMessageBox::Ok);
}

} // namespace Omvika
