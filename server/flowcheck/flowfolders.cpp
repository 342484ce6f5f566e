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
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <functional>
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

// The jobs a folder holds, by name, for the log: the visible items (a
// job's companions and working files start with a dot), at most ten and
// how many more.
QString jobNames(const QString &folder)
{
    constexpr qsizetype kNamed = 10;
    const QStringList jobs = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                                    QDir::Name);
    QStringList named = jobs.mid(0, kNamed);
    for (QString &name : named)
        name = QLatin1Char('\'') + name + QLatin1Char('\'');
    QString text = named.join(QStringLiteral(", "));
    if (jobs.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(jobs.size() - kNamed);
    return text;
}

void logFolderWarning(const QString &operation, const QString &folder, const QString &flowName)
{
    LogMessage message;
    message.severity = SevWarning;
    message.operation = operation;
    message.argument = folder;
    message.flow = flowName;
    SarocServer::logInterface()->log(message, false);
}

// The kind (element type) of the element each folder of a pass root was
// last given to, kept in a hidden file of the flow base folder beside the
// root (".automanaged-kinds.json"): a folder left behind with jobs by a
// deleted element is so known for what it was, and only an element of
// that kind takes its jobs over.
constexpr qint64 kKindsFileMost = 4 * 1024 * 1024;

QString kindsFile(const QString &root)
{
    const QFileInfo info(root);
    return joined(info.path(), QLatin1Char('.') + info.fileName() + QStringLiteral("-kinds.json"));
}

QHash<QString, QString> readFolderKinds(const QString &root)
{
    QHash<QString, QString> kinds;
    QFile file(kindsFile(root));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kKindsFileMost)
        return kinds;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        kinds.insert(composed(it.key()), it.value().toString());
    return kinds;
}

void writeFolderKinds(const QString &root, const QHash<QString, QString> &kinds)
{
    QJsonObject object;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        object.insert(it.key(), it.value());
    QSaveFile file(kindsFile(root));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        log_debug(QStringLiteral("Can't record the kinds of the folders in: ") + root,
                  QStringLiteral("FlowValidator::validateFlow"));
}

// Removes every visible subfolder of `root` whose name is not in `kept`,
// as long as it really lies inside the backing root and holds nothing: a
// folder that still holds an item (a job, a ticket's file, anything) is
// kept with a warning that names it, so no job is ever lost to a folder
// that lost its element.
QStringList removeUnclaimed(const QString &root, const QSet<QString> &kept, const QString &flowName)
{
    QStringList left;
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
            logFolderWarning(QStringLiteral("Folder '%1' belongs to no element of the flow but still "
                                            "holds items; it is kept"),
                             path, flowName);
            // Said at every pass, so at every start: its jobs wait there
            // for the shop, and no element takes them on.
            const QString jobs = jobNames(path);
            if (!jobs.isEmpty())
                logFolderWarning(QStringLiteral("Jobs wait in folder '%1', which belongs to no element of "
                                                "the flow; no element takes them on: ")
                                     + jobs,
                                 path, flowName);
            left.append(composed(entry));
            continue;
        }
        // rmdir removes only an empty folder: an item that came after the
        // look above keeps its folder.
        if (!QDir(root).rmdir(entry)) {
            log_debug(QStringLiteral("Can't remove subfolder: ") + path, context);
            left.append(composed(entry));
        }
    }
    return left;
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

// The kinds of the elements the jobs in the folder wait in, as their
// tickets say (the type of each one's active action); at most the first
// kMostTicketsRead jobs are read.
QSet<QString> waitingKinds(const QString &folder)
{
    constexpr qsizetype kMostTicketsRead = 64;
    QSet<QString> kinds;
    const QStringList jobs =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &job : jobs.mid(0, kMostTicketsRead)) {
        const QString id = FileManager::getPrefix(job);
        const QString ticketName = id.isEmpty() ? QString() : FileManager::ticketNameOfJob(id);
        const std::unique_ptr<IJT> ticket(ticketName.isEmpty() ? nullptr : IJT::open(ticketName, false, false));
        const QString type = ticket ? ticket->getActiveActionType() : QString();
        if (!type.isEmpty())
            kinds.insert(type);
    }
    return kinds;
}

// The folder of `root` that an element named `name` takes over when it
// has none of its own: one named after it (the name itself first, then
// the lowest "#" number) that no element of the flow records, none took in
// this pass, and that is not known as the folder of an element of
// another kind (a folder whose kind was never recorded, from a data root
// of before the records, by the kinds its jobs' tickets wait in). A flow
// whose file never got its folder paths (written by hand, or its store
// failed) so finds its waiting jobs again instead of getting a fresh
// folder beside them. Empty when there is none.
QString adoptableFolder(const QString &root, const QString &name, const QString &kind,
                        const QSet<QString> &recorded, const QSet<QString> &used,
                        const QHash<QString, QString> &kinds)
{
    const QStringList entries =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    QString best;
    qulonglong bestNumber = 0;
    for (const QString &entry : entries) {
        const QString key = composed(entry);
        if (!belongsTo(key, name) || recorded.contains(key) || used.contains(key))
            continue;
        // A folder known to be another kind's stays out of the way.
        const QString known = kinds.value(key);
        if (!known.isEmpty() && known != kind)
            continue;
        if (known.isEmpty()) {
            const QSet<QString> waiting = waitingKinds(joined(root, entry));
            if (!waiting.isEmpty() && waiting != QSet<QString>{kind})
                continue;
        }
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
        FlowValidator::addLastErr(flow && flow->getFolderName().isEmpty()
                                      ? QStringLiteral("Invalid flow base folder path: the flow names no "
                                                       "folder of its own (\"FlowFolder\")")
                                      : QStringLiteral("Invalid flow base folder path"),
                                  QString(), QString());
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

// One element's claim on a folder of a pass root.
struct FolderClaim
{
    FlowObject element;
    QString id;
    QString kind;    // the element's type
    QString name;    // the folder name it carries; empty when it has none
    QString current; // the folder path recorded in the flow
    // Pairs of (message, field) found before the pass: recorded, and the
    // element's current folder stays as it is.
    QStringList problems;
    bool userManaged = false; // a folder of the shop's: no folder here
    std::function<void(const QString &folder)> record; // writes the path into the flow
    std::function<void(const QString &folder)> taken;  // after a folder is taken or made
};

// Gives each claim its folder below `root`: the one it records (made again
// when it went), else one of its name left for it, else a fresh one; an
// element whose name changed takes its folder along (the tickets of the
// jobs inside follow). `label` names the pass in the texts. Folders that
// no element claims any more are removed when empty.
void assignFolders(const QString &root, QList<FolderClaim> &claims, const QString &label,
                   const QString &flowName, bool &ok)
{
    const QString context = QStringLiteral("FlowValidator::validateFlow");
    const QString title = label.left(1).toUpper() + label.mid(1);
    const QString cantCreate = QStringLiteral("Can't create %1 backing folder").arg(label);
    QList<QString> recorded;
    QList<QString> names;
    for (const FolderClaim &claim : std::as_const(claims)) {
        recorded.append(claim.userManaged ? QString() : claim.current);
        names.append(claim.name);
    }
    const QSet<QString> claimed = claimedFolders(recorded, names);
    const QSet<QString> recordedFolders = recordedKeys(recorded);
    const QHash<QString, QString> knownKinds = readFolderKinds(root);
    QHash<QString, QString> kinds;

    QSet<QString> used;
    const auto take = [&](const QString &key, const FolderClaim &claim) {
        used.insert(key);
        kinds.insert(key, claim.kind);
    };
    for (FolderClaim &claim : claims) {
        const QString folder = lastComponent(claim.current);
        const QString key = composed(folder);
        const auto fail = [&](const QString &message, const QString &field = XMLKey::PATH) {
            FlowValidator::addLastErr(message, claim.id, field);
            ok = false;
        };
        if (!claim.problems.isEmpty()) {
            for (qsizetype i = 0; i + 1 < claim.problems.size(); i += 2)
                fail(claim.problems.at(i), claim.problems.at(i + 1));
            // The folder of an element that fails here stays, with its
            // jobs, until the element is mended.
            if (!claim.userManaged && !key.isEmpty())
                take(key, claim);
            continue;
        }
        if (claim.userManaged)
            continue;
        const QString &name = claim.name;

        if (!folder.isEmpty() && belongsTo(key, name) && !used.contains(key)) {
            const QString existing = joined(root, folder);
            if (!isDir(existing)) {
                log_debug(QStringLiteral("%1 folder does not exist. Creating it again: ").arg(title) + existing,
                          context);
                if (!QDir(root).mkdir(folder)) {
                    fail(cantCreate);
                    continue;
                }
            }
            claim.record(existing);
            take(key, claim);
            continue;
        }

        if (folder.isEmpty() || belongsTo(key, name)) {
            // A new element, or one that points to a folder another
            // element of this name already has: a folder of its name that
            // no element records is its own; else it gets a fresh one.
            QString taken = adoptableFolder(root, name, claim.kind, recordedFolders, used, knownKinds);
            if (taken.isEmpty()) {
                taken = firstFreeName(root, name);
                if (!QDir(root).mkdir(taken)) {
                    fail(cantCreate);
                    continue;
                }
            } else if (const QString jobs = jobNames(joined(root, taken)); !jobs.isEmpty()) {
                logFolderWarning(QStringLiteral("Folder '%1' is taken over by the element '")
                                     + fieldValue(claim.element, XMLKey::NAME)
                                     + QStringLiteral("' with the jobs it holds: ") + jobs,
                                 joined(root, taken), flowName);
            }
            const QString takenPath = joined(root, taken);
            claim.record(takenPath);
            take(composed(taken), claim);
            if (claim.taken)
                claim.taken(takenPath);
            continue;
        }

        // The element got a new name: its folder follows it.
        const QString fresh = firstFreeName(root, name);
        const QString freshPath = joined(root, fresh);
        const QString old = joined(root, folder);
        bool moved = false;
        if (entryExists(old) && !claimed.contains(key) && !used.contains(key)) {
            if (!FileHandler::renameFE(old, freshPath)) {
                fail(QStringLiteral("Can't rename %1 backing folder").arg(label));
                take(key, claim); // kept with its content
                continue;
            }
            moved = true;
        } else {
            // Missing, or the folder of another element of that name.
            if (!entryExists(old))
                log_debug(QStringLiteral("Old %1 folder does not exist: ").arg(label) + old, context);
            if (!QDir(root).mkdir(fresh)) {
                fail(cantCreate);
                continue;
            }
        }
        claim.record(freshPath);
        if (moved)
            FlowValidator::updateFolderContents(freshPath, old, freshPath);
        take(composed(fresh), claim);
    }

    // A folder kept for its items keeps the kind it was last known as.
    for (const QString &left : removeUnclaimed(root, used, flowName)) {
        if (!kinds.contains(left) && knownKinds.contains(left))
            kinds.insert(left, knownKinds.value(left));
    }
    if (kinds != knownKinds)
        writeFolderKinds(root, kinds);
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
    const QString root = passRoot(flow, kAutomanagedRoot, QStringLiteral("Can't create flow automanaged folder"));
    if (root.isEmpty())
        return false;

    QList<FolderClaim> claims;
    for (const QString &type : {XMLValues::FOLDER, XMLValues::RECYCLEBIN, XMLValues::SUBMITHIERARCHY,
                                XMLValues::ARCHIVEHIERARCHY, XMLValues::SUBMITPOINT, XMLValues::CHECKPOINT}) {
        for (const FlowObject &element : flow->getFlowObjects(type)) {
            FolderClaim claim;
            claim.element = element;
            claim.id = element.getProperty(XMLKey::ID_);
            claim.kind = type;
            claim.name = folderNameFor(fieldValue(element, XMLKey::NAME));
            const FlowObjectField pathField = element.getField(XMLKey::PATH, false);
            const QString path = pathField.isNull() ? QString() : pathField.getValue();
            claim.current = pathField.isNull() ? QString() : pathField.getProperty(XMLKey::AUTOMANAGEDPATH);
            if (claim.name.isEmpty())
                claim.problems << QStringLiteral("Folder name is empty") << XMLKey::NAME;
            if (path.isEmpty()) {
                claim.problems << QStringLiteral("Folder path is empty") << XMLKey::PATH;
            } else if (path != XMLValues::AUTOMANAGED) {
                // A folder of the shop's: nothing to assign, only to check.
                claim.userManaged = true;
                if (!claim.name.isEmpty() && checkUserManaged && !QFileInfo::exists(path))
                    claim.problems << QStringLiteral("User-managed backing folder does not exist")
                                   << XMLKey::PATH;
            }
            claim.record = [element](const QString &folder) {
                element.getField(XMLKey::PATH, false).setProperty(XMLKey::AUTOMANAGEDPATH, folder);
            };
            if (type == XMLValues::SUBMITHIERARCHY) {
                claim.taken = [element](const QString &folder) {
                    FlowObjectField hierarchy = element.getField(XMLKey::SUBFOLDERSHIERARCHY, false);
                    const QString document = hierarchy.isNull() ? QString() : hierarchy.getValue();
                    if (!document.isEmpty()) {
                        hierarchy.setValue(QString());
                        applyHierarchy(folder, document);
                    }
                };
            }
            claims.append(claim);
        }
    }
    assignFolders(root, claims, QStringLiteral("automanaged"), flow->getFlowName(), ok);
    return true;
}

// --- Hidden working folders ---------------------------------------------------------------------

bool FlowValidator::setHiddenAutomanagedFolders(Flow *flow, bool &ok, bool)
{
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

    QList<FolderClaim> claims;
    for (FlowObject element : std::as_const(elements)) {
        FolderClaim claim;
        claim.element = element;
        claim.id = element.getProperty(XMLKey::ID_);
        claim.kind = fieldValue(element, XMLKey::TYPE);
        const QString name = folderNameFor(fieldValue(element, XMLKey::NAME));
        claim.name = name.isEmpty() ? kEmptyName : name;
        hiddenField(element, XMLKey::LEAVEORIGINALSLISTPATH)
            .setValue(joined(root, Tamsel::Encode::normalizeFilenameForLocal(
                                       QStringLiteral("listId") + claim.id + QStringLiteral(".xml"))));
        FlowObjectField injected = hiddenField(element, kInjectedPath);
        claim.current = injected.getValue();
        claim.record = [injected](const QString &folder) mutable { injected.setValue(folder); };
        claims.append(claim);
    }
    assignFolders(root, claims, QStringLiteral("HiddenAutomanaged"), flow->getFlowName(), ok);
    return true;
}
