// The folders of a flow on disk: its base folder and problem jobs folder,
// the auto-managed backing folders and the hidden working folders of its
// elements.
#include "server/flowcheck/flowvalidator.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <memory>

using namespace DVCore;

namespace {

const QString kAutomanagedRoot = QStringLiteral("automanaged");
const QString kHiddenRoot = QStringLiteral("internal");
const QString kMarkerName = QStringLiteral("this_folder_is_marked_for_deletion.txt");
const QString kInjectedPath = QStringLiteral("InjectedPath");
const QString kEmptyName = QStringLiteral("[EmptyName]");
const QString kHierarchyDocument = QStringLiteral("HierarchyDocument");
const QString kHierarchyItem = QStringLiteral("HierarchyItem");
// A hierarchy document nests one level per folder; deeper than this it is
// not a folder hierarchy any more.
constexpr int kMaxHierarchyDepth = 64;

const QString kAbortNameEmpty = QStringLiteral("Flow name is empty; change flow name");
const QString kAbortNoBase =
    QStringLiteral("Flow base folder does not exist; restart Wendro to solve the problem");
const QString kAbortNoProblems =
    QStringLiteral("Problem jobs base folder does not exist; restart Wendro to solve the problem");
const QString kAbortSameName = QStringLiteral(
    "Folder with the same name as flow already exists in Server application data root; remove "
    "this folder manually or close all applications which may lock this folder");
const QString kAbortCantCreate =
    QStringLiteral("Can not create flow base folder; restart Wendro to solve the problem");
const QString kAbortCantRename = QStringLiteral(
    "Can not rename flow base folder; close all applications which may lock this folder");

QString cleanAbsolute(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString backingRoot()
{
    return cleanAbsolute(SarocServer::mServerSettings.getBaseFolder());
}

QString problemsRoot()
{
    return cleanAbsolute(SarocServer::mServerSettings.getProblemFilesFolder());
}

QString joined(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// A flow or element name as a folder name: trimmed, one component that
// can't leave the folder it is made in, in composed form.
QString folderNameFor(const QString &name)
{
    return Tamsel::Encode::normalizeFilenameForLocal(name.trimmed());
}

bool isSingleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The last component of a recorded folder path; empty when the path names
// no single folder (so nothing outside the root is ever touched by name).
QString lastComponent(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return isSingleName(name) ? name : QString();
}

QString composed(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C);
}

// A folder named `folder` still belongs to an element named `name`: it is
// the name itself or the name, "#" and a number.
bool belongsTo(const QString &folder, const QString &name)
{
    if (name.isEmpty() || !folder.startsWith(name))
        return false;
    if (folder.size() == name.size())
        return true;
    if (folder.at(name.size()) != QLatin1Char('#') || folder.size() == name.size() + 1)
        return false;
    for (qsizetype i = name.size() + 1; i < folder.size(); ++i) {
        if (folder.at(i) < QLatin1Char('0') || folder.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The first of name, name#1, name#2 … with no entry in `root`.
QString firstFreeName(const QString &root, const QString &name)
{
    QString candidate = name;
    for (int n = 1; entryExists(joined(root, candidate)); ++n)
        candidate = name + QLatin1Char('#') + QString::number(n);
    return candidate;
}

QString fieldValue(const FlowObject &object, const QString &name)
{
    const FlowObjectField field = object.getField(name, false);
    return field.isNull() ? QString() : field.getValue();
}

// The field, added as a hidden text field at the end of the fields when
// the element lacks it.
FlowObjectField hiddenField(FlowObject &element, const QString &name)
{
    FlowObjectField field = element.getField(name, false);
    if (!field.isNull())
        return field;
    field = element.createField(name);
    field.setProperty(XMLKey::TYPE, XMLValues::STRING);
    field.setProperty(XMLKey::EDITOR, XMLValues::HIDE);
    field.setProperty(QStringLiteral("Default"), QString());
    return field;
}

// Removes every visible subfolder of `root` whose name is not in `kept`,
// as long as it really lies inside the backing root and holds nothing: a
// folder that still holds an item (a job, a ticket's file, anything) is
// kept with a warning that names it, so no job is ever lost to a folder
// that lost its element.
void removeUnclaimed(const QString &root, const QSet<QString> &kept, const QString &flowName)
{
    const QString context = QStringLiteral("FlowValidator::validateFlow");
    const QString backing = backingRoot();
    const QStringList entries =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &entry : entries) {
        if (kept.contains(composed(entry)))
            continue;
        const QString path = joined(root, entry);
        if (backing.isEmpty() || !PathNames::isInside(path, backing)) {
            log_assert(QStringLiteral("Folder lies outside the backing folder; not removed: ") + path,
                       context);
            continue;
        }
        if (!QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            LogMessage message;
            message.severity = SevWarning;
            message.operation = QStringLiteral(
                "Folder '%1' belongs to no element of the flow but still holds items; it is kept");
            message.argument = path;
            message.flow = flowName;
            SarocServer::logInterface()->log(message, false);
            continue;
        }
        // rmdir removes only an empty folder: an item that came after the
        // look above keeps its folder.
        if (!QDir(root).rmdir(entry))
            log_debug(QStringLiteral("Can't remove subfolder: ") + path, context);
    }
}

// The last components of the recorded folder paths, in composed form.
QSet<QString> recordedKeys(const QList<QString> &recorded)
{
    QSet<QString> keys;
    for (const QString &path : recorded) {
        const QString folder = composed(lastComponent(path));
        if (!folder.isEmpty())
            keys.insert(folder);
    }
    return keys;
}

// The folder of `root` that an element named `name` takes over when it
// has none of its own: one named after it (the name itself first, then
// the lowest "#" number) that no element of the flow records and none
// took in this pass. A flow whose file never got its folder paths (written
// by hand, or its store failed) so finds its waiting jobs again instead of
// getting a fresh folder beside them. Empty when there is none.
QString adoptableFolder(const QString &root, const QString &name, const QSet<QString> &recorded,
                        const QSet<QString> &used)
{
    const QStringList entries =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    QString best;
    qulonglong bestNumber = 0;
    for (const QString &entry : entries) {
        const QString key = composed(entry);
        if (!belongsTo(key, name) || recorded.contains(key) || used.contains(key))
            continue;
        bool ok = true;
        const qulonglong number = key.size() == name.size() ? 0 : key.mid(name.size() + 1).toULongLong(&ok);
        if (!ok)
            continue; // more digits than a number holds: not one this server made
        if (best.isEmpty() || number < bestNumber) {
            best = entry;
            bestNumber = number;
        }
    }
    return best;
}

// The root below the flow base folder that one pass works in; empty (with
// its flow-level record) when it can't be had.
QString passRoot(Flow *flow, const QString &name, const QString &cantCreate)
{
    const QString base = flow ? flow->getFlowBaseFolder(backingRoot()) : QString();
    if (base.isEmpty()) {
        FlowValidator::addLastErr(QStringLiteral("Invalid flow base folder path"), QString(), QString());
        return QString();
    }
    if (!isDir(base)) {
        FlowValidator::addLastErr(QStringLiteral("Flow base folder does not exist"), QString(), QString());
        return QString();
    }
    const QString root = joined(cleanAbsolute(base), name);
    if (!isDir(root) && !QDir(base).mkdir(name)) {
        FlowValidator::addLastErr(cantCreate, QString(), QString());
        return QString();
    }
    return root;
}

// The folders named by elements whose name they carry, first come first
// served; a folder that a second element merely points to (a copied
// element) is not taken away from its owner.
QSet<QString> claimedFolders(const QList<QString> &recorded, const QList<QString> &names)
{
    QSet<QString> claimed;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const QString folder = composed(lastComponent(recorded.at(i)));
        if (!folder.isEmpty() && belongsTo(folder, names.at(i)))
            claimed.insert(folder);
    }
    return claimed;
}

void applyHierarchy(const QString &folder, const QString &document)
{
    const QString context = QStringLiteral("FlowValidator::setAutomanagedFolders");
    QDomDocument dom;
    QString message;
    if (!dom.setContent(document, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, context);
        return;
    }
    QDomElement root = dom.documentElement();
    if (root.tagName() != kHierarchyDocument) {
        log_assert(QStringLiteral("The file is not valid"), context);
        return;
    }
    FlowValidator::buildHierarchy(folder, &root);
}

void buildLevel(const QString &folder, const QDomElement &item, int depth)
{
    if (!isDir(folder))
        return;
    if (depth > kMaxHierarchyDepth) {
        log_assert(QStringLiteral("Hierarchy is nested too deeply; not built below: ") + folder,
                   QStringLiteral("FlowValidator::buildHierarchy"));
        return;
    }
    for (QDomElement child = item.firstChildElement(kHierarchyItem); !child.isNull();
         child = child.nextSiblingElement(kHierarchyItem)) {
        const QString name = Tamsel::Encode::normalizeFilenameForLocal(
            child.attribute(QStringLiteral("Name")));
        QString next = folder;
        if (!name.isEmpty()) {
            next = joined(folder, name);
            QDir(folder).mkdir(name);
        }
        buildLevel(next, child, depth + 1);
    }
}

void updateLevel(const QString &folder, const QString &oldPath, const QString &newPath)
{
    const QDir dir(folder);
    // Links are not followed: the jobs of a folder are what it holds.
    const QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &sub : subfolders)
        updateLevel(joined(folder, sub), oldPath, newPath);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QString path = joined(folder, entry);
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(path, false));
        if (!ticket)
            continue;
        ticket->updatePath(oldPath, newPath);
        if (!ticket->save())
            log_assert(QStringLiteral("Can't save the ticket of a moved job: ") + path,
                       QStringLiteral("FlowValidator::updateFolderContents"));
    }
}

} // namespace

// --- Flow base folder -----------------------------------------------------------------------

bool FlowValidator::setFlowBaseFolder(Flow *flow)
{
    const QString context = QStringLiteral("FlowValidator::setFlowBaseFolder");
    initErrList(flow ? flow->getId() : QString());
    cleanupMarkedFolders();
    const auto abort = [](const QString &message) {
        addLastErr(message, XMLKey::ABORT, QString());
        return false;
    };
    if (!flow)
        return abort(kAbortNameEmpty);

    QString oldName = flow->getFolderName();
    const QString trimmed = flow->getFlowName().trimmed();
    if (trimmed.isEmpty())
        return abort(kAbortNameEmpty);
    const QString newName = folderNameFor(trimmed);

    const QString base = backingRoot();
    const QString problems = problemsRoot();
    if (!isDir(base))
        return abort(kAbortNoBase);
    if (!isDir(problems))
        return abort(kAbortNoProblems);
    // The recorded name comes with the submitted flow: one that is not a
    // single folder name names no folder of this flow.
    if (!oldName.isEmpty() && !isSingleName(oldName)) {
        log_assert(QStringLiteral("Flow folder name is not a single folder name: ") + oldName, context);
        oldName.clear();
    }
    // Nor is one that another flow holds: renaming it would move that
    // flow's jobs away under it.
    if (!oldName.isEmpty()) {
        const QString owner = questions().folderOwner(oldName, flow->getId());
        if (!owner.isEmpty()) {
            log_assert(QStringLiteral("Flow folder name '%1' belongs to the flow with the id '%2'; "
                                      "the flow gets a folder of its own")
                           .arg(oldName, owner),
                       context);
            oldName.clear();
            flow->setFolderName(QString());
        }
    }

    const QString newBase = joined(base, newName);
    const QString newProblems = joined(problems, newName);
    if (oldName.isEmpty()) {
        if (entryExists(newBase))
            return abort(kAbortSameName);
        if (!QDir(base).mkdir(newName))
            return abort(kAbortCantCreate);
        if (!entryExists(newProblems))
            QDir(problems).mkdir(newName);
        flow->setFolderName(newName);
        return true;
    }

    const QString oldBase = joined(base, oldName);
    const QString oldProblems = joined(problems, oldName);
    if (oldName == newName) {
        if (!entryExists(oldBase)) {
            log_debug(QStringLiteral("Base folder does not exist. Creating it again: ") + oldBase, context);
            if (!QDir(base).mkdir(oldName))
                return abort(kAbortCantCreate);
        }
        if (!entryExists(oldProblems))
            QDir(problems).mkdir(oldName);
        return true;
    }

    // The flow got a new name: its folders follow it.
    if (entryExists(newBase))
        return abort(kAbortSameName);
    if (entryExists(oldBase)) {
        if (!FileHandler::renameFE(oldBase, newBase))
            return abort(kAbortCantRename);
    } else if (!QDir(base).mkdir(newName)) {
        return abort(kAbortCantCreate);
    }
    if (entryExists(oldProblems)) {
        if (!FileHandler::renameFE(oldProblems, newProblems))
            log_debug(QStringLiteral("Can't rename folder for problem files: ") + oldProblems, context);
    } else {
        log_debug(QStringLiteral("Old folder for problem files does not exist: ") + oldProblems, context);
        QDir(problems).mkdir(newName);
    }
    flow->setFolderName(newName);
    updateFolderContents(newBase, oldBase, newBase);
    flow->updatePath(oldBase, newBase);
    return true;
}

void FlowValidator::cleanupMarkedFolders()
{
    const QString context = QStringLiteral("FlowValidator::cleanupMarkedFolders");
    const QString base = backingRoot();
    if (!isDir(base))
        return;
    const QStringList entries = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        const QString path = joined(base, entry);
        const QString marker = joined(path, kMarkerName);
        if (!QFileInfo::exists(marker))
            continue;
        if (!PathNames::isInside(path, base)) {
            log_assert(QStringLiteral("Marked folder lies outside the backing folder; not removed: ") + path,
                       context);
            continue;
        }
        if (FileHandler::remove(path, true) || QFileInfo::exists(marker))
            continue;
        // Part of it went, the marker with it: mark what is left again.
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.write("This folder is marked for deletion by Wendro. You may manually delete it "
                       "otherwise Wendro will remove it as soon as folder is unlocked");
            file.close();
        } else {
            log_debug(QStringLiteral("Can't mark folder for deletion: ") + path, context);
        }
    }
}

void FlowValidator::updateFolderContents(const QString &folder, const QString &oldPath,
                                         const QString &newPath)
{
    if (folder.isEmpty() || oldPath.isEmpty() || newPath.isEmpty())
        return;
    updateLevel(folder, oldPath, newPath);
}

void FlowValidator::buildHierarchy(const QString &folder, QDomElement *item)
{
    if (item)
        buildLevel(folder, *item, 0);
}

// --- Auto-managed backing folders ----------------------------------------------------------

bool FlowValidator::setAutomanagedFolders(Flow *flow, bool checkUserManaged)
{
    initErrList(flow ? flow->getId() : QString());
    bool ok = true;
    if (!setAutomanagedFolders(flow, ok, checkUserManaged))
        return false;
    if (!setHiddenAutomanagedFolders(flow, ok, checkUserManaged))
        return false;
    return ok;
}

bool FlowValidator::setAutomanagedFolders(Flow *flow, bool &ok, bool checkUserManaged)
{
    const QString context = QStringLiteral("FlowValidator::validateFlow");
    const QString root = passRoot(flow, kAutomanagedRoot, QStringLiteral("Can't create flow automanaged folder"));
    if (root.isEmpty())
        return false;

    QList<FlowObject> elements;
    for (const QString &type : {XMLValues::FOLDER, XMLValues::RECYCLEBIN, XMLValues::SUBMITHIERARCHY,
                                XMLValues::ARCHIVEHIERARCHY, XMLValues::SUBMITPOINT, XMLValues::CHECKPOINT})
        elements.append(flow->getFlowObjects(type));

    QList<QString> recorded;
    QList<QString> names;
    for (const FlowObject &element : std::as_const(elements)) {
        const FlowObjectField path = element.getField(XMLKey::PATH, false);
        const bool automanaged = !path.isNull() && path.getValue() == XMLValues::AUTOMANAGED;
        recorded.append(automanaged ? path.getProperty(XMLKey::AUTOMANAGEDPATH) : QString());
        names.append(folderNameFor(fieldValue(element, XMLKey::NAME)));
    }
    const QSet<QString> claimed = claimedFolders(recorded, names);
    const QSet<QString> recordedFolders = recordedKeys(recorded);

    QSet<QString> used;
    const auto fail = [&](const QString &message, const QString &id, const QString &field) {
        addLastErr(message, id, field);
        ok = false;
    };
    for (qsizetype i = 0; i < elements.size(); ++i) {
        FlowObject element = elements.at(i);
        const QString id = element.getProperty(XMLKey::ID_);
        const QString name = names.at(i);
        FlowObjectField pathField = element.getField(XMLKey::PATH, false);
        const QString path = pathField.isNull() ? QString() : pathField.getValue();
        const QString current = pathField.isNull() ? QString() : pathField.getProperty(XMLKey::AUTOMANAGEDPATH);
        const QString folder = lastComponent(current);
        const QString key = composed(folder);
        // The folder of an element that fails here stays, with its jobs,
        // until the element is mended.
        const auto keepCurrent = [&] {
            if ((path.isEmpty() || path == XMLValues::AUTOMANAGED) && !key.isEmpty())
                used.insert(key);
        };

        if (name.isEmpty())
            fail(QStringLiteral("Folder name is empty"), id, XMLKey::NAME);
        if (path.isEmpty()) {
            fail(QStringLiteral("Folder path is empty"), id, XMLKey::PATH);
            keepCurrent();
            continue;
        }
        if (name.isEmpty()) {
            keepCurrent();
            continue;
        }
        if (path != XMLValues::AUTOMANAGED) {
            if (checkUserManaged && !QFileInfo::exists(path))
                fail(QStringLiteral("User-managed backing folder does not exist"), id, XMLKey::PATH);
            continue;
        }

        if (!folder.isEmpty() && belongsTo(key, name) && !used.contains(key)) {
            const QString existing = joined(root, folder);
            if (!isDir(existing)) {
                log_debug(QStringLiteral("Automanaged folder does not exist. Creating it again: ") + existing,
                          context);
                if (!QDir(root).mkdir(folder)) {
                    fail(QStringLiteral("Can't create automanaged backing folder"), id, XMLKey::PATH);
                    continue;
                }
            }
            pathField.setProperty(XMLKey::AUTOMANAGEDPATH, existing);
            used.insert(key);
            continue;
        }

        if (folder.isEmpty() || belongsTo(key, name)) {
            // A new element, or one that points to a folder another
            // element of this name already has: a folder of its name that
            // no element records is its own; else it gets a fresh one.
            QString taken = adoptableFolder(root, name, recordedFolders, used);
            if (taken.isEmpty()) {
                taken = firstFreeName(root, name);
                if (!QDir(root).mkdir(taken)) {
                    fail(QStringLiteral("Can't create automanaged backing folder"), id, XMLKey::PATH);
                    continue;
                }
            }
            const QString takenPath = joined(root, taken);
            pathField.setProperty(XMLKey::AUTOMANAGEDPATH, takenPath);
            used.insert(composed(taken));
            if (fieldValue(element, XMLKey::TYPE) == XMLValues::SUBMITHIERARCHY) {
                FlowObjectField hierarchy = element.getField(XMLKey::SUBFOLDERSHIERARCHY, false);
                const QString document = hierarchy.isNull() ? QString() : hierarchy.getValue();
                if (!document.isEmpty()) {
                    hierarchy.setValue(QString());
                    applyHierarchy(takenPath, document);
                }
            }
            continue;
        }

        const QString fresh = firstFreeName(root, name);
        const QString freshPath = joined(root, fresh);

        // The element got a new name: its folder follows it.
        const QString old = joined(root, folder);
        bool moved = false;
        if (entryExists(old) && !claimed.contains(key) && !used.contains(key)) {
            if (!FileHandler::renameFE(old, freshPath)) {
                fail(QStringLiteral("Can't rename automanaged backing folder"), id, XMLKey::PATH);
                keepCurrent();
                continue;
            }
            moved = true;
        } else {
            // Missing, or the folder of another element of that name.
            if (!entryExists(old))
                log_debug(QStringLiteral("Old automanaged folder does not exist: ") + old, context);
            if (!QDir(root).mkdir(fresh)) {
                fail(QStringLiteral("Can't create automanaged backing folder"), id, XMLKey::PATH);
                continue;
            }
        }
        pathField.setProperty(XMLKey::AUTOMANAGEDPATH, freshPath);
        if (moved)
            updateFolderContents(freshPath, old, freshPath);
        used.insert(composed(fresh));
    }

    removeUnclaimed(root, used, flow->getFlowName());
    return true;
}

// --- Hidden working folders ---------------------------------------------------------------------

bool FlowValidator::setHiddenAutomanagedFolders(Flow *flow, bool &ok, bool)
{
    const QString context = QStringLiteral("FlowValidator::validateFlow");
    const QString root =
        passRoot(flow, kHiddenRoot, QStringLiteral("Can't create flow HiddenAutomanaged folder"));
    if (root.isEmpty())
        return false;

    QList<FlowObject> elements;
    for (const QString &type : {XMLValues::JOBDISMANTLER, XMLValues::JOBASSEMBLER,
                                XMLValues::MAILRECEIVE, XMLValues::FTPRECEIVE})
        elements.append(flow->getFlowObjects(type));
    for (const FlowObject &folder : flow->getFlowObjects(XMLValues::FOLDER)) {
        if (fieldValue(folder, XMLKey::LEAVEORIGINALS) == XMLValues::YES
            && flow->getIncomingConnections(folder.getProperty(XMLKey::ID_)).isEmpty())
            elements.append(folder);
    }
    for (const FlowObject &hierarchy : flow->getFlowObjects(XMLValues::SUBMITHIERARCHY)) {
        if (fieldValue(hierarchy, XMLKey::LEAVEORIGINALS) == XMLValues::YES)
            elements.append(hierarchy);
    }

    QList<QString> recorded;
    QList<QString> names;
    for (const FlowObject &element : std::as_const(elements)) {
        recorded.append(fieldValue(element, kInjectedPath));
        const QString name = folderNameFor(fieldValue(element, XMLKey::NAME));
        names.append(name.isEmpty() ? kEmptyName : name);
    }
    const QSet<QString> claimed = claimedFolders(recorded, names);
    const QSet<QString> recordedFolders = recordedKeys(recorded);

    QSet<QString> used;
    const auto fail = [&](const QString &message, const QString &id) {
        addLastErr(message, id, XMLKey::PATH);
        ok = false;
    };
    for (qsizetype i = 0; i < elements.size(); ++i) {
        FlowObject element = elements.at(i);
        const QString id = element.getProperty(XMLKey::ID_);
        const QString name = names.at(i);
        hiddenField(element, XMLKey::LEAVEORIGINALSLISTPATH)
            .setValue(joined(root, Tamsel::Encode::normalizeFilenameForLocal(
                                       QStringLiteral("listId") + id + QStringLiteral(".xml"))));
        FlowObjectField injected = hiddenField(element, kInjectedPath);
        const QString current = injected.getValue();
        const QString folder = lastComponent(current);
        const QString key = composed(folder);

        if (!folder.isEmpty() && belongsTo(key, name) && !used.contains(key)) {
            const QString existing = joined(root, folder);
            if (!isDir(existing)) {
                log_debug(QStringLiteral("HiddenAutomanaged folder does not exist. Creating it again: ")
                              + existing,
                          context);
                if (!QDir(root).mkdir(folder)) {
                    fail(QStringLiteral("Can't create HiddenAutomanaged backing folder"), id);
                    continue;
                }
            }
            injected.setValue(existing);
            used.insert(key);
            continue;
        }

        if (folder.isEmpty() || belongsTo(key, name)) {
            const QString adopted = adoptableFolder(root, name, recordedFolders, used);
            if (!adopted.isEmpty()) {
                injected.setValue(joined(root, adopted));
                used.insert(composed(adopted));
                continue;
            }
        }
        const QString fresh = firstFreeName(root, name);
        const QString freshPath = joined(root, fresh);
        bool moved = false;
        if (folder.isEmpty() || belongsTo(key, name)) {
            if (!QDir(root).mkdir(fresh)) {
                fail(QStringLiteral("Can't create HiddenAutomanaged backing folder"), id);
                continue;
            }
        } else {
            const QString old = joined(root, folder);
            if (entryExists(old) && !claimed.contains(key) && !used.contains(key)) {
                if (!FileHandler::renameFE(old, freshPath)) {
                    fail(QStringLiteral("Can't rename HiddenAutomanaged backing folder"), id);
                    used.insert(key); // kept with its content
                    continue;
                }
                moved = true;
            } else {
                if (!entryExists(old))
                    log_debug(QStringLiteral("Old HiddenAutomanaged folder does not exist: ") + old, context);
                if (!QDir(root).mkdir(fresh)) {
                    fail(QStringLiteral("Can't create HiddenAutomanaged backing folder"), id);
                    continue;
                }
            }
        }
        injected.setValue(freshPath);
        if (moved)
            updateFolderContents(freshPath, joined(root, folder), freshPath);
        used.insert(composed(fresh));
    }

    removeUnclaimed(root, used, flow->getFlowName());
    return true;
}
