#include "core/transfer/standins.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/linktree_p.h"
#include "core/transfer/watchhooks.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace DVCore {

using namespace FolderTrees;

namespace {

// The length of the name of the hidden folder of stand-ins `name` is, or 0
// when it is none: ".~#~utf8", or ".~#~utf8-" and its owner's letters.
qsizetype standInFolderLength(QStringView name)
{
    const QLatin1String base(StandIns::kSharedFolder);
    if (!name.startsWith(base))
        return 0;
    if (name.size() == base.size())
        return name.size();
    return name.at(base.size()) == QLatin1Char('-') ? name.size() : 0;
}

// Where the path holds a hidden folder of stand-ins above its last name
// (the one nearest that name): the index of its first character, and in
// `length` the length of its name; -1 when it holds none. A stand-in lies
// directly in such a folder, an item of a stand-in folder a hierarchy
// enters deeper below it.
qsizetype standInFolderAt(QStringView path, qsizetype *length)
{
    if (!path.contains(QLatin1String(StandIns::kSharedFolder)))
        return -1;
    qsizetype end = path.lastIndexOf(QLatin1Char('/'));
    while (end > 0) {
        const qsizetype begin = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
        const qsizetype size = standInFolderLength(path.mid(begin, end - begin));
        if (size > 0) {
            *length = size;
            return begin;
        }
        end = begin - 1;
    }
    return -1;
}

// The folders of the data root that stand for folders the server may not
// write (see StandIns::outsideFolderFor), and the folder each stands for:
// entered as a watcher comes to such a folder, read by any thread that
// asks where a stand-in's original lies.
struct OutsideFolders
{
    QMutex mutex; // guards folders
    QHash<QString, QString> folders;
};

OutsideFolders &outsideFolders()
{
    static OutsideFolders registry;
    return registry;
}

// A path in a folder of the data root that stands for a folder the server
// may not write, as the path in that folder; any other path as it is.
QString inOwnFolder(const QString &path)
{
    const QString root = AppPaths::dataRoot();
    if (root.isEmpty())
        return path;
    const QString base = root + QStringLiteral("/standins/");
    if (!path.startsWith(base))
        return path;
    qsizetype end = path.indexOf(QLatin1Char('/'), base.size());
    if (end < 0)
        end = path.size();
    QString folder;
    {
        OutsideFolders &registry = outsideFolders();
        QMutexLocker locker(&registry.mutex);
        folder = registry.folders.value(path.left(end));
    }
    return folder.isEmpty() ? path : folder + path.mid(end);
}

} // namespace

QString leaveOriginalsKey(const QString &path)
{
    return StandIns::listKey(path);
}

bool StandIns::lookAt(int folderFd, const QByteArray &name, const QByteArray &path, Look &look)
{
    struct stat st;
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    look.mode = quint32(st.st_mode & S_IFMT);
    if (!S_ISDIR(st.st_mode)) {
        look.size = qint64(st.st_size);
        look.modifiedMs = modifiedMs(st);
        look.inode = quint64(st.st_ino);
        return true;
    }
    // Its files' sizes and times: a stand-in's are its original's.
    walkBytes(path, false, [&](const QByteArray &, const struct stat &below) {
        ++look.count;
        if (!S_ISDIR(below.st_mode)) {
            look.size += below.st_size;
            look.modifiedMs = std::max(look.modifiedMs, modifiedMs(below));
        }
        return true;
    });
    return true;
}

bool StandIns::sameLook(const Look &a, const Look &b)
{
    return a.mode == b.mode && a.size == b.size && a.count == b.count
        && a.modifiedMs == b.modifiedMs && a.inode == b.inode;
}

QString StandIns::originalPlace(const QString &path)
{
    const QString place = inOwnFolder(path);
    qsizetype length = 0;
    const qsizetype at = standInFolderAt(place, &length);
    if (at < 0)
        return place;
    return place.left(at) + place.mid(at + length + 1);
}

QString StandIns::listKey(const QString &path)
{
    qsizetype length = 0;
    const qsizetype at = standInFolderAt(path, &length);
    if (at < 0 || length <= qsizetype(std::strlen(kSharedFolder)))
        return path;
    return path.left(at) + QLatin1String(kSharedFolder) + path.mid(at + length);
}

StandIns::StandIns(const BasicWatchFolder *folder)
    : m_pFolder(folder)
{
}

QString StandIns::folderName() const
{
    // Named after the element, so that two flows watching one folder (both
    // leaving its originals) never touch each other's stand-ins, and a
    // watcher finds its own again at the next start.
    const Flow *flow = m_pFolder->flow();
    if (!flow)
        return QLatin1String(kSharedFolder);
    const QByteArray owner = (flow->getId() + QLatin1Char('/') + m_pFolder->elementId()).toUtf8();
    return QLatin1String(kSharedFolder) + QLatin1Char('-')
        + QString::fromLatin1(QCryptographicHash::hash(owner, QCryptographicHash::Sha1).toHex().left(10));
}

QString StandIns::outsideFolderFor(const QByteArray &folderBytes)
{
    const QString root = AppPaths::dataRoot();
    if (root.isEmpty())
        return QString();
    const QString outside = root + QStringLiteral("/standins/")
        + QString::fromLatin1(QCryptographicHash::hash(folderBytes, QCryptographicHash::Sha1).toHex().left(16));
    // Known from now on, so that a stand-in there is known by its
    // original's place (originalPlace).
    OutsideFolders &registry = outsideFolders();
    QMutexLocker locker(&registry.mutex);
    registry.folders.insert(outside, QFile::decodeName(folderBytes));
    return outside;
}

QString StandIns::rootFor(const QString &folder, const QByteArray &folderBytes) const
{
    const QString own = folder + QLatin1Char('/') + folderName();
    struct stat st;
    if ((::stat(QFile::encodeName(own).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        || ::access(folderBytes.constData(), W_OK) == 0)
        return own;
    const QString outside = outsideFolderFor(folderBytes);
    return outside.isEmpty() ? own : outside + QLatin1Char('/') + folderName();
}

void StandIns::meet(const QByteArray &original, quint64 listing)
{
    if (m_MetListing != listing) {
        m_Met.clear();
        m_MetListing = listing;
    }
    m_Met.insert(original);
}

QString StandIns::offer(int folderFd, const QString &folder, const QByteArray &folderBytes,
                        const QByteArray &name, const Look &look, const LogMessage &base, bool level)
{
    const QByteArray original = folderBytes + '/' + name;
    const QString root = rootFor(folder, folderBytes);
    // The original's own stand-in stays while the original is as it was,
    // and is made again under its name when it changed.
    QString standIn = standInOf(original);
    if (!standIn.isEmpty() && sameLook(m_Entries.value(standIn).look, look))
        return QString();
    if (standIn.isEmpty()) {
        // A new one takes the name a rename would give the original (the
        // one rule for a free name): none another original's stand-in has,
        // nor an item of the original's folder.
        const QString free = FileHandler::firstFreeName(
            FileHandler::utf8NameFor(name), 1, [&](const QString &candidate) {
                struct stat st;
                if (m_Entries.contains(root + QLatin1Char('/') + candidate)
                    || ::fstatat(folderFd, QFile::encodeName(candidate).constData(), &st,
                                 AT_SYMLINK_NOFOLLOW)
                        == 0)
                    return EEXIST;
                return 0;
            });
        standIn = free.isEmpty() ? QString() : root + QLatin1Char('/') + free;
    }
    const QString utf8Name =
        standIn.isEmpty() ? FileHandler::utf8NameFor(name) : QFileInfo(standIn).fileName();
    const QByteArray standInBytes = QFile::encodeName(standIn);
    const bool said = m_NotMade.contains(original);
    QString error;
    bool copied = false;
    const QByteArray rootBytes = QFile::encodeName(root);
    bool made = false;
    if (standIn.isEmpty()) {
        error = QStringLiteral("no free name");
    } else {
        removeTree(standInBytes);
        m_Entries.remove(standIn);
        // A folder of the data root is made with its parents.
        const QString parent = QFileInfo(root).absolutePath();
        made = (parent == QFileInfo(folder).absoluteFilePath() || QDir().mkpath(parent))
            && (::mkdir(rootBytes.constData(), 0700) == 0 || errno == EEXIST)
            && linkTree(folderFd, name, standInBytes, 0, &error, &copied);
        if (!made && error.isEmpty())
            error = QString::fromLocal8Bit(std::strerror(errno));
        if (!made)
            removeTree(standInBytes);
    }
    if (!made) {
        if (!said && m_NotMade.size() < kMostNotMade) {
            m_NotMade.insert(original);
            LogMessage message = base;
            message.severity = SevError;
            message.operation =
                QStringLiteral("File name is not valid UTF-8 and can't be taken in: '%1': %2")
                    .arg(QStringLiteral("%1"), error);
            message.argument = FileHandler::escapedName(name);
            message.outfolder = folder;
            message.outfile = utf8Name;
            Logging::instance()->log(message, false);
            log_debug(QStringLiteral("Can't make the stand-in ") + standIn + QStringLiteral(": ")
                          + error,
                      QStringLiteral("StandIns::offer"));
        }
        return QString();
    }
    m_NotMade.remove(original);
    if (copied)
        log_debug(QStringLiteral("No hard links to the original here; the stand-in holds a copy: ")
                      + standIn,
                  QStringLiteral("StandIns::offer"));
    LogMessage message = base;
    // Names below a job folder are mended in the stand-in, each said.
    if (S_ISDIR(mode_t(look.mode)))
        FileHandler::renameToUtf8NamesBelow(standIn, nullptr, &message, true);
    message.severity = SevWarning;
    message.operation = level && S_ISDIR(mode_t(look.mode))
        ? QStringLiteral("Folder name is not valid UTF-8; the original keeps its name '%1', its jobs "
                         "are taken in below the name '%2'")
              .arg(QStringLiteral("%1"), utf8Name)
        : FileHandler::utf8NameWarning(true, utf8Name);
    message.argument = FileHandler::escapedName(name);
    message.outfolder = folder;
    message.outfile = utf8Name;
    Logging::instance()->log(message, false);
    m_Entries.insert(standIn, {original, look});
    return standIn;
}

void StandIns::adopt(int folderFd, const QString &folder, const QByteArray &folderBytes,
                     const QByteArray &name, bool level)
{
    Look original;
    if (!lookAt(folderFd, name, folderBytes + '/' + name, original))
        return;
    const QString root = rootFor(folder, folderBytes);
    // Its name, or a version of it (see offer), that holds the original as
    // it is and is no other's. Every stand-in of the hidden folder is
    // looked at, not only the versions up to the first gap: a version
    // taken by an item of the folder itself when the stand-in was made is
    // skipped, and leaves a gap there. The original's own name and its
    // versions come first.
    const QString utf8Name = FileHandler::utf8NameFor(name);
    QSet<QString> versions; // the names offer() gives it, as firstFreeName tries them
    for (int n = 1; n <= kMostVersions; ++n)
        versions.insert(FileHandler::versionedName(utf8Name, n));
    const QList<Left> &left = leftIn(root);
    const auto take = [&](bool own) {
        for (const Left &kept : left) {
            if (versions.contains(kept.name) != own)
                continue;
            const QString standIn = root + QLatin1Char('/') + kept.name;
            if (m_Entries.contains(standIn))
                continue;
            // A file's stand-in is a hard link to it or, where none could
            // be made, a copy with its times: the same bytes then.
            const bool same = sameLook(kept.look, original)
                || (S_ISREG(mode_t(original.mode)) && kept.look.mode == original.mode
                    && kept.look.size == original.size && kept.look.modifiedMs == original.modifiedMs
                    && sameFileData(folderFd, name, QFile::encodeName(standIn)));
            if (same) {
                m_Entries.insert(standIn, {folderBytes + '/' + name, original});
                return true;
            }
        }
        return false;
    };
    if (!take(true))
        take(false);
    if (!level || !S_ISDIR(mode_t(original.mode)) || !standInOf(folderBytes + '/' + name).isEmpty())
        return;
    // A level's stand-in as it was: the first version of its name that is a
    // folder and no other's (also past a version that is missing). Its look
    // is the tree's, so that offer() makes it again.
    for (int n = 1; n <= kMostVersions; ++n) {
        const QString candidate = FileHandler::versionedName(utf8Name, n);
        const QString standIn = root + QLatin1Char('/') + candidate;
        if (m_Entries.contains(standIn))
            continue;
        const auto kept = std::find_if(left.cbegin(), left.cend(),
                                       [&](const Left &one) { return one.name == candidate; });
        if (kept == left.cend() || !S_ISDIR(mode_t(kept->look.mode)))
            continue;
        m_Entries.insert(standIn, {folderBytes + '/' + name, kept->look});
        return;
    }
}

const QList<StandIns::Left> &StandIns::leftIn(const QString &root)
{
    const auto found = m_Left.constFind(root);
    if (found != m_Left.cend())
        return *found;
    QList<Left> left;
    const QByteArray rootBytes = QFile::encodeName(root);
    if (DIR *dir = ::opendir(rootBytes.constData())) {
        std::vector<QByteArray> names;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : names) {
            Left kept;
            // A stand-in's name is always UTF-8 (mended from its original's).
            kept.name = QString::fromUtf8(name);
            const QByteArray path = rootBytes + '/' + name;
            if (lookAt(AT_FDCWD, path, path, kept.look))
                left.append(kept);
        }
    }
    return *m_Left.insert(root, left);
}

void StandIns::dropLeftovers(const QByteArray &folderBytes)
{
    // In this watcher's own hidden folder (another watcher of the folder
    // keeps its own), and in the one folder all watchers shared before each
    // had its own.
    // The first listing's look at what earlier runs left is over.
    m_Left.clear();
    QSet<QByteArray> kept;
    for (auto it = m_Entries.cbegin(); it != m_Entries.cend(); ++it)
        kept.insert(QFile::encodeName(it.key()));
    QList<QByteArray> roots{folderBytes + '/' + QFile::encodeName(folderName())};
    if (roots.first() != folderBytes + '/' + kSharedFolder)
        roots.append(folderBytes + '/' + kSharedFolder);
    // And the one in the data root for a folder the server may not write.
    const QString outside = outsideFolderFor(folderBytes);
    if (!outside.isEmpty())
        roots.append(QFile::encodeName(outside + QLatin1Char('/') + folderName()));
    for (const QByteArray &root : std::as_const(roots)) {
        DIR *dir = ::opendir(root.constData());
        if (!dir)
            continue;
        std::vector<QByteArray> left;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray path = root + '/' + entry->d_name;
            if (entry->d_name[0] != '.' && !kept.contains(path))
                left.push_back(path);
        }
        ::closedir(dir);
        for (const QByteArray &path : left)
            removeTree(path);
        ::rmdir(root.constData()); // only when empty
    }
    if (!outside.isEmpty())
        ::rmdir(QFile::encodeName(outside).constData()); // only when empty
}

void StandIns::dropUnmet(quint64 listing)
{
    if (m_MetListing != listing)
        m_Met.clear(); // no folder of this listing held such a name
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (m_Met.contains(it->original)) {
            ++it;
            continue;
        }
        const QByteArray standIn = QFile::encodeName(it.key());
        removeTree(standIn);
        // Its hidden folder, once it holds no other, and in the data root
        // the folder that stands for the original's.
        const QByteArray root = standIn.left(standIn.lastIndexOf('/'));
        ::rmdir(root.constData());
        const QString outside = outsideFolderFor(it->original.left(it->original.lastIndexOf('/')));
        if (!outside.isEmpty() && QFile::decodeName(root).startsWith(outside + QLatin1Char('/')))
            ::rmdir(QFile::encodeName(outside).constData());
        it = m_Entries.erase(it);
    }
}

QString StandIns::standInOf(const QByteArray &original) const
{
    for (auto it = m_Entries.cbegin(); it != m_Entries.cend(); ++it) {
        if (it->original == original)
            return it.key();
    }
    return QString();
}

QStringList StandIns::foldersIn(const QByteArray &folderBytes) const
{
    QStringList found;
    for (auto it = m_Entries.cbegin(); it != m_Entries.cend(); ++it) {
        const QByteArray &original = it->original;
        if (S_ISDIR(mode_t(it->look.mode)) && original.size() > folderBytes.size() + 1
            && original.startsWith(folderBytes) && original.at(folderBytes.size()) == '/'
            && original.indexOf('/', folderBytes.size() + 1) < 0)
            found.append(it.key());
    }
    found.sort();
    return found;
}

void StandIns::beginListing()
{
    m_Entered.clear();
    m_Items.clear();
}

void StandIns::enter(const QString &standIn)
{
    m_Entered.insert(standIn);
}

void StandIns::addItem(const QString &path)
{
    m_Items.append(path);
}

QStringList StandIns::items() const
{
    QStringList found;
    found.reserve(m_Entries.size() + m_Items.size());
    for (auto it = m_Entries.cbegin(); it != m_Entries.cend(); ++it) {
        if (!m_Entered.contains(it.key()))
            found.append(it.key());
    }
    found.append(m_Items);
    return found;
}

} // namespace DVCore
