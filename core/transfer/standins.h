#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace DVCore {

class BasicWatchFolder;
class LogMessage;

// The stand-ins of one local watcher whose folder leaves its originals in
// place. Such a folder never renames an original: a settled original whose
// name is not valid UTF-8 is offered under a UTF-8 name as a stand-in, a
// tree of hard links to its files (copies where no link can be made) in the
// watcher's hidden folder of stand-ins (folderName()) of the folder it is
// in. The stand-in stays while its original does, as the original's record
// in the leave-originals list (a later scan, or run, passes over it as an
// original taken); it is made again when the original changes, and goes
// with it. One owner per watched folder, its mirror; only the scan calls it.
class KARNEL_EXPORT StandIns
{
public:
    // A look at an entry whose name is not valid UTF-8 (its lstat; for a
    // folder, what is below it), and when and in which listing it was taken.
    struct Look
    {
        quint32 mode = 0;
        qint64 size = 0;       // a folder: the sizes of the files below it
        qint64 count = 0;      // a folder: the entries below it
        qint64 modifiedMs = 0; // a folder: the latest time of a file below it
        quint64 inode = 0;     // a file's
        qint64 sinceMs = 0;    // when the look was first taken as it is
        quint64 listing = 0;
    };
    // The look at the entry `name` of the open folder `folderFd` (or
    // AT_FDCWD), whose path (bytes) is `path`; false when it is gone.
    static bool lookAt(int folderFd, const QByteArray &name, const QByteArray &path, Look &look);
    // True when both looks found the entry as it was (the times of the
    // looks aside).
    static bool sameLook(const Look &a, const Look &b);

    // The hidden folder all watchers of a folder shared before each had one
    // of its own, and the one of a watcher of no flow.
    static constexpr const char *kSharedFolder = ".~#~utf8";
    // The path an item is known by in its folder: the path without the
    // hidden folder of stand-ins it lies in or below (and for one in the
    // data root, see outsideFolderFor, in the folder it stands for); any
    // other as it is. Any thread may call it.
    static QString originalPlace(const QString &path);
    // The path under which a leave-originals list knows an item (see
    // leaveOriginalsKey): a stand-in's in the shared hidden folder.
    static QString listKey(const QString &path);

    explicit StandIns(const BasicWatchFolder *folder);

    // The name of this watcher's hidden folder of stand-ins: kSharedFolder,
    // "-" and letters made from its flow's and element's ids.
    QString folderName() const;
    // Where this watcher's hidden folder of stand-ins for the folder
    // `folder` (`folderBytes` its path's bytes) lies: in the folder, or,
    // where the server may not write there (a read-only share) and none is
    // there yet, in the data root, below "standins" in a folder named
    // after the folder's path. A stand-in there is a copy where no link
    // can be made.
    QString rootFor(const QString &folder, const QByteArray &folderBytes) const;
    // The folder in the data root that stands for the folder (its path's
    // bytes) whose own the server may not write; from then on
    // originalPlace knows the paths in it by that folder's.
    static QString outsideFolderFor(const QByteArray &folderBytes);

    // The listing numbered `listing` met the original (its path's bytes).
    void meet(const QByteArray &original, quint64 listing);
    // Offers the settled original `name` of the open folder `folderFd` (the
    // folder `folder`, `folderBytes` its path's bytes), as `look` found it,
    // as a stand-in, unless it is offered as it is already: the stand-in's
    // path when one was made, else empty (a failure said once, with
    // `message`'s flow and element, and tried again at later scans).
    // With `level` a folder is a level the listing enters, and the warning
    // says that its jobs are taken in below the stand-in's name.
    QString offer(int folderFd, const QString &folder, const QByteArray &folderBytes,
                  const QByteArray &name, const Look &look, const LogMessage &message,
                  bool level = false);
    // At the first listing: takes up the stand-in an earlier run made for
    // the original `name` (under its name or a version of it), while it
    // still holds the original as it is. With `level` a folder is a level
    // the listing enters, whose files are the jobs: its stand-in is taken
    // up also when the original changed meanwhile (a file came or went),
    // as it was, so that the files in it taken already are known as taken,
    // and made again once the original has settled.
    void adopt(int folderFd, const QString &folder, const QByteArray &folderBytes,
               const QByteArray &name, bool level = false);
    // At the first listing, after adopt(): removes what an earlier run left
    // in the hidden folders of the folder (its path's bytes) for originals
    // that are gone, in this watcher's own one and in the shared one, and
    // each once empty.
    void dropLeftovers(const QByteArray &folderBytes);
    // Removes the stand-ins whose originals the listing did not meet (all
    // of them when it met none), and their hidden folders once empty.
    void dropUnmet(quint64 listing);

    // The stand-ins of folders whose originals lie directly in the folder
    // (its path's bytes), in the order of their paths.
    QStringList foldersIn(const QByteArray &folderBytes) const;
    // A listing begins: no stand-in is entered, none of its items found.
    void beginListing();
    // The listing walks the stand-in folder as the level its original is:
    // the stand-in is no item of this listing; the items found below it
    // come with addItem (their absolute paths).
    void enter(const QString &standIn);
    void addItem(const QString &path);
    // The items of the listing: the stand-ins not entered, and the items
    // found below those entered.
    QStringList items() const;

private:
    struct Entry
    {
        QByteArray original; // the bytes of the original's path
        Look look;           // the original as it was offered
    };
    // The path of the stand-in of the original (its path's bytes), or empty.
    QString standInOf(const QByteArray &original) const;
    // A stand-in an earlier run left in a hidden folder: its name and look.
    struct Left
    {
        QString name;
        Look look;
    };
    // What the hidden folder `root` holds, in name order, looked at once
    // in the first listing (see adopt) and forgotten by dropLeftovers.
    const QList<Left> &leftIn(const QString &root);

    const BasicWatchFolder *const m_pFolder; // not owned
    QHash<QString, Entry> m_Entries; // by the stand-in's path
    QHash<QString, QList<Left>> m_Left; // by the hidden folder's path; see leftIn
    // The originals (their paths' bytes) the listing numbered m_MetListing
    // met so far.
    QSet<QByteArray> m_Met;
    quint64 m_MetListing = 0;
    QSet<QString> m_Entered;
    QStringList m_Items;
    // Originals whose stand-ins could not be made so far (their failure said
    // once each), at most kMostNotMade of them.
    QSet<QByteArray> m_NotMade;
    static constexpr qsizetype kMostNotMade = 1024;
    // As many versions of a name as FileHandler::firstFreeName tries.
    static constexpr int kMostVersions = 99;
};

} // namespace DVCore
