/*
 * Turns a packed flow into a flow stored on this server. importFlow unpacks the archive into a
 * temporary folder, parses its flow document, picks a free id and name, renumbers objects that
 * share an id, and runs three passes that fit element types, folders and field values to this
 * server. Property sets leave the temporary folder last, and then the flow's XML goes to the host
 * for storing. Findings gather in one list: kind Abort blocks the submit, the other kinds are just
 * reported. The order matters, since the passes look objects up by id and the id and name
 * reservations must outlive the submit.
 */
#include "server/flowcheck/flowexportfields_p.h"
#include "server/flowcheck/flowexporthost.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logmessage.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/manifest.h"
#include "core/plugin/idravonplugin.h"
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <memory>

using namespace DVCore;
using namespace FlowExportFields;

namespace {

// The ids and names that running imports have chosen and not yet stored.
// An import reserves a candidate first and then asks the server whether a
// loaded flow has it, and releases it only after its submit: so two imports
// never store under one id (the second submit would replace the first
// flow) or one name. m_mutex is a leaf: nothing is called while it is held.
class ImportReservations
{
public:
    // One object for the whole process, so imports on different threads see each other's
    // reservations. The language makes the first construction of a local static thread-safe.
    static ImportReservations &instance()
    {
        static ImportReservations reservations;
        return reservations;
    }
    // The member pointer selects ids or names, so both share one locked check-and-insert. False
    // means that some import, possibly the caller itself, already holds the key.
    bool reserve(QSet<QString> ImportReservations::*set, const QString &key)
    {
        QMutexLocker locker(&m_mutex);
        QSet<QString> &keys = this->*set;
        if (keys.contains(key))
            return false;
        keys.insert(key);
        return true;
    }
    void release(QSet<QString> ImportReservations::*set, const QString &key)
    {
        QMutexLocker locker(&m_mutex);
        (this->*set).remove(key);
    }

    QSet<QString> ids;   // guarded by m_mutex
    QSet<QString> names; // guarded by m_mutex

private:
    QMutex m_mutex;
};

// What one import has reserved; released when the import ends.
class ImportReservation
{
public:
    ImportReservation() = default;
    // A copy would hold the same keys, and the first of the two to be destroyed would release them
    // while the other still counts on them.
    ImportReservation(const ImportReservation &) = delete;
    ImportReservation &operator=(const ImportReservation &) = delete;
    // Runs when importFlow returns, on success or failure. By then a submitted flow has been
    // handed to the host, which can answer for its id and name from there on.
    ~ImportReservation()
    {
        for (const QString &id : std::as_const(m_ids))
            ImportReservations::instance().release(&ImportReservations::ids, id);
        for (const QString &name : std::as_const(m_names))
            ImportReservations::instance().release(&ImportReservations::names, name);
    }
    // True when the id is now this import's and no loaded flow has it.
    bool takeId(FlowExportHost &host, const QString &id)
    {
        return take(&ImportReservations::ids, m_ids, id, [&] { return host.hasFlowWithId(id); });
    }
    bool takeName(FlowExportHost &host, const QString &name)
    {
        return take(&ImportReservations::names, m_names, name, [&] { return host.hasFlowWithName(name); });
    }

private:
    // Reserving comes before asking the host. In the other order, import B could hear that "12" is
    // free, import A could then store "12" and release it, and B would reserve it on the strength
    // of an outdated answer. The callback runs after reserve has dropped the mutex, so a slow host
    // does not block other imports.
    template<typename Taken>
    bool take(QSet<QString> ImportReservations::*set, QStringList &mine, const QString &key, Taken taken)
    {
        if (!ImportReservations::instance().reserve(set, key))
            return false;
        // A loaded flow owns the key. It is given back here because it never enters the list that
        // the destructor releases.
        if (taken()) {
            ImportReservations::instance().release(set, key);
            return false;
        }
        // Recorded after both checks passed, so the destructor cannot release a key that belongs
        // to another import.
        mine.append(key);
        return true;
    }

    QStringList m_ids;
    QStringList m_names;
};

// "flow.xml" and "manifest.xml" are read whole; larger files are refused.
constexpr qint64 kMaxDocumentBytes = qint64(64) << 20;

// A regular file of the unpacked package (not a link), of a bounded size.
bool isPackageDocument(const QString &path)
{
    // QFileInfo::isFile follows links and is true for a link to a file, which is why isSymLink is
    // tested as well. A missing path fails isFile. A file of exactly 67108864 bytes still passes.
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() <= kMaxDocumentBytes;
}

// Tells the passes which elements stand for a folder on disk: firstPass cleans their names and
// secondPass checks their "Path". The match is exact and case-sensitive.
bool isFolderLike(const QString &elementType)
{
    static const QStringList types = {
        QStringLiteral("Folder"),           QStringLiteral("Checkpoint"),
        QStringLiteral("SubmitPoint"),      QStringLiteral("RecycleBin"),
        QStringLiteral("ArchiveHierarchy"), QStringLiteral("SubmitHierarchy"),
    };
    return types.contains(elementType);
}

bool needsTrafficLight(const QString &sourceType)
{
    return sourceType == QLatin1String("Axaio~MadeToPrint InDesign")
        || sourceType == QLatin1String("Alwan~ColorHub");
}

// The imported flow's own id when no loaded flow has it, else the first
// free number above it (a non-number counts as 0).
void chooseFreeId(Flow &flow, FlowExportHost &host, ImportReservation &reservation)
{
    // With id "12" and flows 12 and 13 loaded, the loop tries 12, 13 and 14 and keeps 14. Failed
    // tries leave nothing reserved. Because the text is rebuilt from the number, an id such as
    // "007" becomes "7" even when it is free.
    qlonglong number = flow.getId().toLongLong();
    while (!reservation.takeId(host, QString::number(number)))
        ++number;
    const QString id = QString::number(number);
    if (id != flow.getId())
        flow.setId(id);
}

// The flow's name when it is free, else the name with " (1)", " (2)", ...
void chooseFreeName(Flow &flow, FlowExportHost &host, QList<ProblemDescription> &problems,
                    ImportReservation &reservation)
{
    // The suffix is added to the original name each time, so suffixes do not pile up: with "Proof"
    // and "Proof (1)" taken, the result is "Proof (2)".
    const QString original = flow.getFlowName();
    QString candidate = original;
    for (int n = 1; !reservation.takeName(host, candidate); ++n)
        candidate = original + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    if (candidate == original)
        return;
    host.logInterface()->log(SevWarning, QStringLiteral("Flow with name '%1' already exists"), original,
                             false);
    // The finding carries the flow's id, so chooseFreeId has to run before this function for the
    // report to name the id the flow is submitted with.
    problems.append(ProblemDescription(
        FlowImportText::Alert,
        FlowImportText::finding(QStringLiteral("Flow with name '%1' already exists"), {original}),
        flow.getId(), QString(), QString()));
    flow.setFlowName(candidate);
}

// The same object as it is in the flow now, or null when it was removed or
// replaced by an earlier step.
FlowObject current(const Flow &flow, const FlowObject &object)
{
    return flow.getFlowObject(id(object));
}

// Brings element types in line with the tools of this server. Types the host does not list are
// renamed or replaced, tools that are not ready give an alert, and connections leaving certain
// elements are turned over to createNewConnection.
void firstPass(Flow &flow, FlowExportHost &host, QList<ProblemDescription> &problems)
{
    const QMap<QString, IDravonPlugin *> tools = host.getAvailableTools();
    // replaceElement and createNewConnection are handed the flow and may change it during the
    // loop. The loop therefore walks a list taken beforehand and fetches each object again by id,
    // skipping those that are gone.
    const QList<FlowObject> snapshot = flow.getFlowObjects();
    for (const FlowObject &listed : snapshot) {
        FlowObject object = current(flow, listed);
        if (object.isNull())
            continue;
        QString objectType = type(object);
        if (isFolderLike(objectType)) {
            write(object, QStringLiteral("Name"),
                  FileManager::fixupUnallowedSymbols(name(object), false, false));
        }
        if (!tools.contains(objectType)) {
            // The new type name stays in objectType, so the connection test further down works
            // with the renamed type. A type that is still not valid for the host has its element
            // replaced, and nothing more is done with the old object.
            objectType = FlowExportManager::renameConfigurator(object, host);
            if (!host.isValidElement(objectType)) {
                FlowExportManager::replaceElement(object, flow, host, problems);
                continue;
            }
        } else if (!isConnection(object) && object.uses3rdPartyApplication()) {
            IDravonPlugin *tool = tools.value(objectType);
            // A tool that is not ready does not stop the import: the element stays in the flow and
            // the user gets an alert.
            if (tool && !tool->isReadyForUse()) {
                const QString application = LocalizeManager::instance()->getLocalizedConfigurator(
                    tool->getFullName(), QStringLiteral("Configurator"));
                host.logInterface()->log(SevWarning, QStringLiteral("Application %1 is not available"),
                                         application, false);
                problems.append(ProblemDescription(
                    FlowImportText::Alert,
                    FlowImportText::finding(QStringLiteral("Application %1 is not available"), {application}),
                    flow.getId(), id(object), QString()));
            }
        }
        if (isConnection(object)) {
            // A connection whose source object is missing gets an empty source type, which
            // needsTrafficLight rejects, so it is left as it is.
            const FlowObject source = flow.getFlowObject(text(object, QStringLiteral("Sourceobject")));
            const QString sourceType = source.isNull() ? QString() : type(source);
            if (needsTrafficLight(sourceType) && objectType != QLatin1String("TrafficLight"))
                FlowExportManager::createNewConnection(object, sourceType, flow,
                                                       QStringLiteral("TrafficLight"));
        }
    }
}

// Handles outgoing connections of two job elements and the paths of folder-like elements. It takes
// a fresh list, so it also sees objects that firstPass put into the flow, under the types they
// have now.
void secondPass(Flow &flow, FlowExportHost &host, QList<ProblemDescription> &problems)
{
    // The highest connection priority belongs to this import alone.
    int maxPriority = -1;
    const QList<FlowObject> snapshot = flow.getFlowObjects();
    for (const FlowObject &listed : snapshot) {
        FlowObject object = current(flow, listed);
        if (object.isNull() || isConnection(object))
            continue;
        const QString objectType = type(object);
        if (objectType == QLatin1String("Assemble job") || objectType == QLatin1String("Hold job")) {
            FlowExportManager::updateOutConnections(object, flow, maxPriority);
            continue;
        }
        if (!isFolderLike(objectType))
            continue;
        FlowObjectField path = object.getField(QStringLiteral("Path"), false);
        const QString elementName = name(object);
        // This marker stands in place of a real path. The old "AutomanagedPath" is dropped because
        // it belongs to the system the flow came from, and the test comes before the existence
        // check, which the marker would fail.
        if (path.getValue() == QLatin1String("#automanaged#")) {
            path.removeProperty(QStringLiteral("AutomanagedPath"));
            host.logInterface()->log(SevInfo, QStringLiteral("Auto-managed folder '%1' will be recreated"),
                                     elementName, false);
            problems.append(ProblemDescription(
                FlowImportText::Info,
                FlowImportText::finding(QStringLiteral("Auto-managed folder '%1' will be recreated"), {elementName}),
                flow.getId(), id(object), QStringLiteral("Path")));
            path.setProperty(QStringLiteral("Subtype"), QStringLiteral("automanaged"));
        } else if (!QFileInfo::exists(path.getValue())) {
            // Just an alert: the path is kept and the import goes on. An empty path ends up here
            // too, since QFileInfo::exists is false for it.
            host.logInterface()->log(SevWarning, QStringLiteral("Folder '%1' does not exist"), elementName,
                                     false);
            problems.append(ProblemDescription(
                FlowImportText::Alert,
                FlowImportText::finding(QStringLiteral("Folder '%1' does not exist"), {elementName}),
                flow.getId(), id(object), QStringLiteral("Path")));
        }
    }
}

// The file of a property set inside the unpacked package; empty when the
// set points outside it or to something that is not a file.
QString packedFile(const QString &workingFolder, const PropertySet &set)
{
    const QString path = Manifest::internalFilePath(workingFolder, set.location);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    return path;
}

// Compares each object with the defaults for its type. Connections take theirs from the pair of
// source type and connection type, script elements from the script inside the package, and other
// elements from the shared cache. Packed scripts are found by the "ScriptPackage" value, so this
// has to run before extractPropertySets, which may replace such values with new paths.
void thirdPass(Flow &flow, FlowExportHost &host, QList<ProblemDescription> &problems,
               const Manifest &manifest, const QMap<QString, PropertySet> &sets,
               const QString &workingFolder)
{
    // No lookup through current() is needed here, as none of the calls in this loop is handed the
    // flow to add or remove objects.
    const QList<FlowObject> objects = flow.getFlowObjects();
    for (FlowObject object : objects) {
        const QString objectType = type(object);
        // Defaults made for this object alone; the cached defaults are
        // shared by every thread and are never changed here.
        std::unique_ptr<FlowObject> ownDefaults;
        // A plain view that owns nothing: it points either into ownDefaults, which dies at the end
        // of this round, or at a cached object that must not be deleted. Null means there is
        // nothing to compare with.
        const FlowObject *defaults = nullptr;
        if (isConnection(object)) {
            const QString sourceId = text(object, QStringLiteral("Sourceobject"));
            if (sourceId.isEmpty())
                continue;
            const FlowObject source = flow.getFlowObject(sourceId);
            const QString sourceType = source.isNull() ? QString() : type(source);
            if (sourceType.isEmpty())
                continue;
            if (const FlowObject *cached = FlowObject::getStaticConnection(sourceType, objectType)) {
                // Cloned because the next calls add script properties and adjust editors, which
                // would otherwise show up in the defaults of every other import.
                ownDefaults.reset(cached->clone());
                const QString package = text(source, QStringLiteral("ScriptPackage"));
                if (sourceType == QLatin1String("ScriptElement") && sets.contains(package)) {
                    const QString packed = packedFile(workingFolder, sets.value(package));
                    if (!packed.isEmpty())
                        ownDefaults->injectScriptConnectProp(packed, QDir::tempPath());
                }
                FlowExportManager::checkForUnSupportedEditors(ownDefaults.get());
                defaults = ownDefaults.get();
            }
        } else if (objectType == QLatin1String("ScriptElement")) {
            const QString package = text(object, QStringLiteral("ScriptPackage"));
            if (sets.contains(package)) {
                const QString packed = packedFile(workingFolder, sets.value(package));
                if (!packed.isEmpty()) {
                    ownDefaults = FlowObject::getScriptStaticObject(packed);
                    FlowExportManager::checkForUnSupportedEditors(ownDefaults.get());
                    defaults = ownDefaults.get();
                }
            }
        } else {
            defaults = FlowObject::getStaticObject(objectType);
        }
        if (defaults) {
            FlowExportManager::checkObjectFields(*defaults, object, host, problems, manifest);
            // For these two types the category from the defaults wins over whatever the package
            // carried.
            if (objectType == QLatin1String("FTPSend") || objectType == QLatin1String("MailSend"))
                write(object, QStringLiteral("Category"), text(*defaults, QStringLiteral("Category")));
        }
        // Runs even when no defaults were found, but not for connections without a usable source,
        // which left the loop earlier.
        FlowExportManager::checkForUnSupportedSubType(&object);
    }
}

// The import's own log interface call at the end, and the result.
bool finish(FlowExportHost &host, bool ok)
{
    // ok tells whether the host stored the flow. Alerts and other findings that do not block the
    // submit therefore still end in the success message.
    if (ok)
        host.logInterface()->log(SevInfo, QStringLiteral("Flow was successfully imported"), false);
    else
        host.logInterface()->log(SevError, QStringLiteral("Failed to import flow"), false);
    return ok;
}

} // namespace

bool FlowExportManager::importFlow(const QString &packagePath, SarocServer *server, QString &flowXml,
                                   QString &resultXml)
{
    SarocFlowExportHost host(server);
    return importFlow(packagePath, host, flowXml, resultXml);
}

// Returns true when the host stored the flow, and flowXml is then the XML the host gave back.
// Otherwise flowXml is the converted flow, or empty when none could be opened. resultXml is filled
// in either case with the findings and, after a refused submit, the host's answer.
bool FlowExportManager::importFlow(const QString &packagePath, FlowExportHost &host,
                                   QString &flowXml, QString &resultXml)
{
    ILogInterface *log = host.logInterface();
    QList<ProblemDescription> problems;
    std::unique_ptr<Flow> flow;
    // The working folder is private to this import and goes at its end:
    // the property sets are copied out of it before.
    FileAutoCleaner cleaner(log);
    QString workingFolder;

    const QString temp = host.getTempFolder();
    const QFileInfo package(packagePath);
    if (!temp.isEmpty() && QFileInfo(temp).isDir() && package.isFile()) {
        workingFolder = FileHandler::createTempFolderForFile(QStringLiteral("Import_") + package.fileName(), temp);
        if (!workingFolder.isEmpty()) {
            // Registered before unpacking, so a half-unpacked archive is removed as well.
            cleaner.add(workingFolder);
            if (!ZipHelper::extractFiles(packagePath, workingFolder, false, QString(), false)) {
                log->log(SevError, QStringLiteral("Input file is not a valid archive"), false);
                problems.append(ProblemDescription(
                    FlowImportText::Abort, FlowImportText::finding(QStringLiteral("Input file is not a valid archive"))));
            } else {
                const QString flowFile = workingFolder + QStringLiteral("/flow.xml");
                if (QFileInfo(flowFile).isFile()) {
                    // A "flow.xml" that is a link or too large passes the outer test but is not
                    // opened. The flow then stays null and is reported like a malformed document.
                    if (isPackageDocument(flowFile))
                        flow.reset(Flow::open(flowFile));
                    if (!flow) {
                        log->log(SevError, QStringLiteral("Flow definition is not valid XML or doesn't conform to the schema"),
                                 false);
                        problems.append(ProblemDescription(
                            FlowImportText::Abort,
                            FlowImportText::finding(QStringLiteral(
                                "Flow definition is not valid XML or doesn't conform to the schema"))));
                    }
                }
            }
        }
    }

    ImportReservation reservation;
    if (flow) {
        // Without a readable manifest the package counts as one of an old
        // release, without property sets.
        const QString manifestFile = workingFolder + QStringLiteral("/manifest.xml");
        const std::unique_ptr<const Manifest> manifestHolder(
            isPackageDocument(manifestFile) ? new Manifest(manifestFile) : new Manifest);
        const Manifest &manifest = *manifestHolder;
        const QMap<QString, PropertySet> sets = manifest.getPropertySets();

        chooseFreeId(*flow, host, reservation);
        chooseFreeName(*flow, host, problems, reservation);
        flow->removeFolderName();
        // An imported flow is a new flow of this server, no copy of a
        // version it stored (nor of one it deleted).
        flow->getHeader().removeField(QStringLiteral("Revision"));
        // Goes before the passes because they find objects and connection sources by id, and a
        // shared id would make those lookups ambiguous.
        checkDuplicateObjects(flow->getFlowObjects(), host, problems, *flow);
        firstPass(*flow, host, problems);
        secondPass(*flow, host, problems);
        thirdPass(*flow, host, problems, manifest, sets, workingFolder);
        // The object list is read anew, since the passes may have replaced objects or added
        // connections.
        extractPropertySets(flow->getFlowObjects(), host, *flow, workingFolder, sets);
    }

    // Looks for kind Abort alone. The Fatal finding for duplicate ids does not hold the flow back,
    // because those objects have already been renumbered.
    bool good = true;
    for (const ProblemDescription &problem : std::as_const(problems)) {
        if (problem.kind == FlowImportText::Abort)
            good = false;
    }
    // Serialized after the last change to the flow. From here on the text is what counts, so the
    // object tree can be freed before the submit.
    flowXml = flow ? flow->toXmlString() : QString();
    flow.reset();
    bool stored = false;
    QString submitAnswer;
    if (good) {
        QString storedXml;
        stored = host.submitFlow(flowXml, storedXml, submitAnswer);
        if (stored) {
            flowXml = storedXml;
            // After a successful submit the answer is dropped, so the result lists just the
            // findings of the import.
            submitAnswer.clear();
        }
    }

    resultXml = FlowImportText::resultXml(problems, submitAnswer);
    return finish(host, stored);
}

// Gives objects that share an id new ids above the highest in use. Example: element A has id 5,
// another object 7, and element B also 5. The group is B, A; B becomes 8 and A becomes 9,
// connections naming 5 are removed, and the flow's last object id is raised to 9 if it was lower.
void FlowExportManager::checkDuplicateObjects(const QList<FlowObject> &objects, FlowExportHost &host,
                                              QList<ProblemDescription> &problems, Flow &flow)
{
    qlonglong highest = 0;
    QMap<QString, int> firstIndex;
    // Groups by shared id, in the text order of the ids: the second object
    // of that id, the first, then any later ones.
    QMap<QString, QList<FlowObject>> groups;
    for (int i = 0; i < objects.size(); ++i) {
        const QString objectId = id(objects.at(i));
        // The maximum has to cover all objects before the first renumbering, or a new id could hit
        // one that comes later in the list. Ids that are not numbers count as 0.
        highest = qMax(highest, objectId.toLongLong());
        const auto first = firstIndex.constFind(objectId);
        if (first == firstIndex.cend()) {
            firstIndex.insert(objectId, i);
            continue;
        }
        QList<FlowObject> &group = groups[objectId];
        group.append(objects.at(i));
        // A size of 1 means this is the first repeat of the id, so the object seen first joins the
        // group now. Later repeats are simply appended.
        if (group.size() == 1)
            group.append(objects.at(first.value()));
    }

    ILogInterface *log = host.logInterface();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const QString sharedId = it.key();
        QList<FlowObject> elements;
        for (FlowObject object : it.value()) {
            // A connection just gets a new id. If that leaves a single element in the group, the
            // element keeps the shared id and its connections stay intact.
            if (isConnection(object))
                object.setProperty(QStringLiteral("Id"), QString::number(++highest));
            else
                elements.append(object);
        }
        if (elements.size() <= 1)
            continue;
        QString message;
        if (elements.size() == 2) {
            const QStringList items = {name(elements.at(0)), type(elements.at(0)),
                                       name(elements.at(1)), type(elements.at(1))};
            log->log(SevError,
                     QStringLiteral("Flow element '%11' of type '%12' had the same internal ID as flow element '%13' of type '%14'; all connections to and from these objects have been removed"),
                     FlowImportText::logArgument(items), false);
            message = FlowImportText::finding(
                QStringLiteral("Flow element '%1' of type '%2' had the same internal ID as flow element '%3' of type '%4'; all connections to and from these objects have been removed"),
                items);
        } else {
            QStringList names;
            for (const FlowObject &element : std::as_const(elements))
                names.append(name(element));
            const QString list = FlowImportText::logArgument(names);
            log->log(SevError,
                     QStringLiteral("Flow elements %1 had the same internal ID; all connections to and from these objects have been removed"),
                     list, false);
            message = FlowImportText::finding(
                QStringLiteral("Flow elements %1 had the same internal ID; all connections to and from these objects have been removed"),
                {list});
        }
        problems.append(ProblemDescription(FlowImportText::Fatal, message, flow.getId(), sharedId, QString()));
        // The first element is renumbered too. A connection stores just the shared id, so nothing
        // tells which element it meant; all connections to and from that id are removed below, and
        // the finding above still names the old id.
        for (FlowObject element : elements)
            element.setProperty(QStringLiteral("Id"), QString::number(++highest));
        flow.removeIncomingConnections(sharedId);
        flow.removeOutgoingConnections(sharedId);
    }
    // Raised but never lowered, so objects created later do not reuse an id handed out here.
    if (qlonglong(flow.getLastObjId()) < highest)
        flow.setLastObjId(unsigned(highest));
}

// Moves property sets to a permanent place before the working folder is deleted. The value of an
// opaque field is the key into sets. Sets of type "file" are copied into a numbered folder and the
// field is pointed at the copy; other sets are handed to their plugin.
void FlowExportManager::extractPropertySets(const QList<FlowObject> &objects, FlowExportHost &host,
                                            Flow &flow, const QString &workingFolder,
                                            const QMap<QString, PropertySet> &sets)
{
    if (sets.isEmpty())
        return;
    const QString propertySets = host.getPropertySetsFolder();
    const QDir setsDir(propertySets);
    // The next free number: from the number the last listed folder reads as.
    const QStringList listed = setsDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The listing is unsorted, so this is a starting point and not the maximum; the loop below
    // skips numbers in use. If the last entry is "41", the search starts at 41 and moves on. A
    // name that is not a number reads as 0 and is lifted to 1.
    int next = listed.isEmpty() ? 1 : qMax(1, listed.last().toInt());

    // The flow header has fields as well, so it is searched for property sets like any object.
    QList<FlowObject> all = objects;
    const FlowObject header = flow.getHeader();
    if (!header.isNull())
        all.append(header);
    for (const FlowObject &object : std::as_const(all)) {
        const QList<FlowObjectField> fields = object.getFields();
        for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
            FlowObjectField opaque = *it;
            if (!opaque.isOpaque())
                continue;
            const QString value = opaque.getValue();
            const auto set = sets.constFind(value);
            if (set == sets.cend())
                continue;
            const QString packed = packedFile(workingFolder, set.value());
            if (packed.isEmpty())
                continue;
            const QString packedPath = QFileInfo(packed).absoluteFilePath();
            if (set->type != QLatin1String("file")) {
                // A plugin's set is imported through objects of that plugin's own type. A property
                // the plugin already has is kept and not overwritten by the package.
                if (set->plugin != type(object))
                    continue;
                IDravonPlugin *plugin = host.getPlugin(set->plugin);
                if (plugin && !plugin->hasProperty(set->path, QString())) {
                    QString carried = packedPath;
                    plugin->importProperty(set->path, carried);
                }
                continue;
            }
            // The field already names something that exists on this server, so its value stays and
            // nothing is copied.
            if (QFileInfo::exists(value))
                continue;
            // A numbered folder of our own: made exclusively, so a folder
            // that another import took meanwhile is skipped.
            if (!setsDir.exists() && !QDir().mkpath(propertySets))
                continue;
            QString folder;
            // next lives outside the field loop, so each search goes on where the last one
            // stopped. The limit of 10000 tries per field ends the loop when folders cannot be
            // created, for example for lack of write permission.
            for (int attempts = 0; attempts < 10000; ++attempts, ++next) {
                if (setsDir.exists(QString::number(next)))
                    continue;
                if (setsDir.mkdir(QString::number(next))) {
                    // break skips the loop's own ++next, so the number is advanced here; otherwise
                    // the next field would start by testing the folder just made.
                    folder = setsDir.absoluteFilePath(QString::number(next++));
                    break;
                }
            }
            if (!folder.isEmpty()) {
                const QString copy = folder + QLatin1Char('/') + QFileInfo(packed).fileName();
                // The field is changed only once the copy is there. If copying fails, it keeps its
                // old value.
                if (FileHandler::copy(packed, copy, host.logInterface()) && QFileInfo::exists(copy))
                    opaque.setValue(copy);
            }
            if (opaque.getProperty(QStringLiteral("Subtype")) == QLatin1String("askplugin"))
                opaque.setProperty(QStringLiteral("Subtype"), QStringLiteral("choosefile"));
        }
    }
}
