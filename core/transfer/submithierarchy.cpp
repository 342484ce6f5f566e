#include "core/transfer/submithierarchy.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/transfer/runnable.h"
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace DVCore {

namespace {

const QString kWriting = QStringLiteral(".~#~"); // the file handler's temporaries

// Every name in the folder but "." and ".."; false when the folder can't be
// opened or read to its end. A visible name that is not valid UTF-8 (no
// path of text names its item) is not listed: once the listing is read to
// its end, such names go to `notUtf8`, if given (none too), with the folder
// still open (its descriptor); the names it answers are listed.
bool listAllNames(
    const QString &folder, QStringList &names,
    const std::function<QStringList(int, const std::vector<QByteArray> &)> &notUtf8 = {})
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool ok = true;
    std::vector<QByteArray> others;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (notUtf8 && name[0] != '.' && !FileHandler::utf8NameFor(QByteArray(name)).isEmpty()) {
            others.emplace_back(name);
            continue;
        }
        names.append(QFile::decodeName(name));
    }
    // Handed on once the listing is read, so that it does not meet a renamed
    // entry twice.
    if (ok && notUtf8)
        names.append(notUtf8(::dirfd(dir), others));
    ::closedir(dir);
    return ok;
}

// The part of `path` below `top` (both clean and absolute), without a
// leading "/": empty for the top itself, null when `path` is not inside.
QString below(const QString &top, const QString &path)
{
    if (path == top)
        return QStringLiteral("");
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return QString();
    return path.mid(prefix.size());
}

} // namespace

// ---------------------------------------------------------------------------
// SubmitHierarchyMirror

SubmitHierarchyMirror::SubmitHierarchyMirror(SubmitHierarchy *hierarchy)
    : WatchFolderMirror(hierarchy)
    , m_pHierarchy(hierarchy)
{
}

bool SubmitHierarchyMirror::listFolder(QStringList &names)
{
    QList<QPair<quint64, quint64>> ancestors;
    m_Entering.clear();
    const bool listed =
        findAddedFilesRecursive(m_pHierarchy->path(), QString(), 0, names, ancestors);
    // The stand-ins of originals this walk did not meet go.
    if (listed) {
        dropStandIns();
        QMutexLocker locker(&m_EnteredMutex);
        m_Entered.swap(m_Entering);
    }
    m_Entering.clear();
    return listed;
}

QStringList SubmitHierarchyMirror::enteredFolders() const
{
    QMutexLocker locker(&m_EnteredMutex);
    if (m_Entered.isEmpty())
        return {m_pHierarchy->path()};
    return m_Entered;
}

bool SubmitHierarchyMirror::findAddedFilesRecursive(const QString &folder, const QString &relative,
                                                    int level, QStringList &names,
                                                    QList<QPair<quint64, quint64>> &ancestors,
                                                    bool inStandIn)
{
    const SubfolderRules &rules = m_pHierarchy->rules();
    struct stat own;
    const bool identified = ::stat(QFile::encodeName(folder).constData(), &own) == 0;
    if (identified)
        ancestors.append({quint64(own.st_dev), quint64(own.st_ino)});

    // A folder that can't be listed has nothing in it for this scan.
    QStringList entries;
    // A folder the rules skip is left as it is; in the others an entry whose
    // name is not UTF-8 is renamed once it has settled, or offered from a
    // stand-in where the originals are left in place, as an item of a
    // watched folder is.
    // A stand-in's tree holds UTF-8 names only, made by the server: nothing
    // in it to mend or to clean up.
    const bool skipped = rules.skips(QFileInfo(folder), level);
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (firstListing() && !inStandIn)
        dropLeftTextTrees(folderBytes);
    const auto mend = [&](int folderFd, const std::vector<QByteArray> &notUtf8) {
        QStringList renamed;
        mendNamesNotUtf8(folderFd, folder, folderBytes, notUtf8, &renamed,
                         rules.entersSubfolders(level));
        return renamed;
    };
    const bool listed = skipped || inStandIn ? listAllNames(folder, entries)
                                             : listAllNames(folder, entries, mend);
    // Arrivals in the folders the walk enters are followed (not in a
    // stand-in's, which the server makes itself).
    if (listed && !skipped && !inStandIn)
        m_Entering.append(folder);
    if (!skipped) {
        for (const QString &name : std::as_const(entries)) {
            if (SubfolderRules::isHiddenName(name))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            const QString itemName = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // Links are followed, as the file system reports them.
            struct stat st;
            const bool isDir = ::stat(QFile::encodeName(path).constData(), &st) == 0
                               && S_ISDIR(st.st_mode);
            if (!isDir || !rules.entersSubfolders(level)) {
                if (inStandIn)
                    standIns().addItem(path);
                else
                    names.append(itemName);
                continue;
            }
            // A link back to a folder above would be walked again and again,
            // down to the last level, under ever longer names.
            if (ancestors.contains({quint64(st.st_dev), quint64(st.st_ino)})) {
                log_debug(QStringLiteral("Folder links back into the hierarchy, not entered: ")
                              + path,
                          QStringLiteral("SubmitHierarchyMirror::findAddedFilesRecursive"));
                continue;
            }
            findAddedFilesRecursive(path, itemName, level + 1, names, ancestors, inStandIn);
        }
        // A folder whose name is not UTF-8 is a level as any other: where
        // the hierarchy enters this level's folders, its stand-in is walked
        // in its place, and its files (under their UTF-8 names) are the
        // jobs; the original is left as it is.
        if (!inStandIn && rules.entersSubfolders(level)) {
            for (const QString &standIn : standIns().foldersIn(folderBytes)) {
                standIns().enter(standIn);
                const QString name = QFileInfo(standIn).fileName();
                findAddedFilesRecursive(standIn,
                                        relative.isEmpty() ? name : relative + QLatin1Char('/') + name,
                                        level + 1, names, ancestors, true);
            }
        }
    }
    if (identified)
        ancestors.removeLast();

    // The top folder is the element's backing folder: never removed.
    if (level > 0 && !inStandIn && m_pHierarchy->cleanupAllowed()
        && m_pHierarchy->startingLevel() < level && removeIfEmpty(folder))
        m_Entering.removeOne(folder);
    return listed;
}

bool SubmitHierarchyMirror::removeIfEmpty(const QString &folder)
{
    // Only a folder of the hierarchy itself, not one a link points to.
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    QStringList names;
    if (!listAllNames(folder, names))
        return false;
    for (const QString &name : std::as_const(names)) {
        // Something visible, or a file the server is writing right now.
        if (!SubfolderRules::isHiddenName(name) || name.startsWith(kWriting))
            return false;
    }
    for (const QString &name : std::as_const(names))
        FileHandler::remove(folder + QLatin1Char('/') + name, false);
    // rmdir removes only an empty folder: whatever arrived meanwhile stays,
    // and so does the folder.
    if (::rmdir(QFile::encodeName(folder).constData()) != 0)
        return false;
    log_debug(QStringLiteral("Folder was removed: ") + folder,
              QStringLiteral("SubmitHierarchyMirror::findAddedFilesRecursive"));
    return true;
}

// ---------------------------------------------------------------------------
// SubmitHierarchy

SubmitHierarchy::SubmitHierarchy(const QString &topFolder, const QString &hierarchyName,
                                 int subfolderLevels, const QString &processOnlyRange,
                                 const QString &skipRange, unsigned scanInterval)
    : WatchFolder(topFolder, scanInterval)
    , m_HierarchyName(hierarchyName)
    , m_pRules(std::make_unique<SubfolderRules>(subfolderLevels, processOnlyRange, skipRange))
{
    setMirror(new SubmitHierarchyMirror(this));
}

SubmitHierarchy::~SubmitHierarchy()
{
    // The scan thread reads the rules and the clean-up settings.
    endThread();
}

void SubmitHierarchy::allowCleanUp(bool allow, int startingLevel)
{
    m_AllowCleanup = allow;
    m_StartingLevel = startingLevel;
}

void SubmitHierarchy::attachHierarchyInfo(bool attach, bool includeName, int levels,
                                          bool saveTopSubfolders)
{
    m_AttachHierarchyInfo = attach;
    m_IncludeHierarchyName = includeName;
    m_IncludeSubfolderLevels = levels;
    m_SaveTopSubfolders = saveTopSubfolders;
}

void SubmitHierarchy::start()
{
    if (!m_FiltersMade && m_pFlow && !m_ElementId.isEmpty()) {
        m_FiltersMade = true;
        const FlowObject element = m_pFlow->getFlowObject(m_ElementId);
        m_pRules->makeFilters(element, m_pFlow);
        const QString context = QStringLiteral("SubmitHierarchy::start");
        if (!m_pRules->hasSkipFilter())
            log_assert(QStringLiteral("Skip folders filter is not valid"), context);
        if (!m_pRules->hasProcessOnlyFilter())
            log_assert(QStringLiteral("Process only folders filter is not valid"), context);
    }
    WatchFolder::start();
}

QStringList SubmitHierarchy::arrivalFolders() const
{
    return static_cast<const SubmitHierarchyMirror *>(mirror())->enteredFolders();
}

QString SubmitHierarchy::getFullItemPath(const QString &path) const
{
    // A stand-in is its original, under its UTF-8 name (also one that lies
    // in the data root for a hierarchy the server may not write).
    const QString rest = below(PathNames::cleanAbsolute(m_Path),
                               PathNames::cleanAbsolute(WatchFolderMirror::originalPlace(path)));
    if (rest.isNull())
        return QString();
    return QLatin1Char('/') + rest;
}

QString SubmitHierarchy::getLocationPath(const QString &filePath) const
{
    // The folders above the item (a stand-in's: its original's).
    QString rest = below(PathNames::cleanAbsolute(m_Path),
                         PathNames::cleanAbsolute(WatchFolderMirror::originalPlace(filePath)));
    if (rest.isEmpty()) // outside, or the top folder itself
        return QString();
    const qsizetype slash = rest.lastIndexOf(QLatin1Char('/'));
    rest = slash < 0 ? QString() : rest.left(slash);
    // The folder names from the top down; none for a file in the top folder.
    QStringList names = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const int keep = qMax(0, m_IncludeSubfolderLevels);
    if (names.size() > keep) {
        if (m_SaveTopSubfolders)
            names = names.mid(0, keep);
        else
            names = names.mid(names.size() - keep);
    }
    QString location = names.join(QLatin1Char('/'));
    if (m_IncludeHierarchyName)
        location = m_HierarchyName + QLatin1Char('/') + location;
    if (!location.startsWith(QLatin1Char('/')))
        location.prepend(QLatin1Char('/'));
    return location;
}

int SubmitHierarchy::getType() const
{
    return RunnableSubmitHierarchy;
}

} // namespace DVCore
