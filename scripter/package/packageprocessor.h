#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

namespace Scripter {

class ScripterWindow;

// The kind of a package save.
enum SaveType { SaveNormal = 0, SaveAs = 1, SaveBeforeTest = 2 };

// What a package file on disk was when a window opened or last saved it:
// another program's or user's save since then changes it.
struct DiskStamp
{
    QString path; // canonical; empty: nothing known
    qint64 size = -1;
    qint64 modifiedNs = -1;
    quint64 inode = 0;

    // The file at `path` as it is now (an empty stamp's path when missing).
    static DiskStamp of(const QString &path);
    // A package folder by its marker file `marker`: the files in the folder
    // as they are now.
    static DiskStamp ofFolder(const QString &marker);
    bool operator==(const DiskStamp &other) const
    {
        return path == other.path && size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
    }
    bool operator!=(const DiskStamp &other) const { return !(*this == other); }
};

// Creates the package windows, opens script packages (".sscript", a
// fixture ".sfixture" by its package, an unarchived package folder by its
// empty marker file) into them, asks for a protected package's author
// password, and saves packages: the files are assembled in a hidden working
// folder beside the target (the temporary folder where that can't take
// them, so a full data root fails no save whose place has room), archived (with the archive password when protected) and put in
// place through a temporary name and one rename each, so a failed save
// leaves the old file; beside the target the files are staged in the
// working folder with a record of the commit, so a save that a kill cuts
// off is finished (or, before its record, undone) by the next open or save
// there, which says so, and the package never holds a temporary file. A save fails as a whole when any of its
// files (programs, manifest, marker, declaration, archive, fixture, the
// files of an unarchived package's folder) could not be written: the
// message names the file and why, the window keeps its modified marks and
// no target is replaced (the files are synced before their renames, every
// write checked, so a full disk is a failure and never an empty file). The save before a test run of a package that was
// never saved goes to the temporary folder only and leaves the marks, so
// the window still asks on close. A save over a package that changed on
// disk since the window opened or last saved it asks first (overwrite, save
// elsewhere, cancel), and writes nothing without an answer. GUI thread only.
class PackageProcessor : public QObject
{
    Q_OBJECT
public:
    explicit PackageProcessor(QObject *parent = nullptr);
    ~PackageProcessor() override;

    QList<ScripterWindow *> windows() const { return m_windows; }
    // A new, shown package window.
    ScripterWindow *createNewWindow();
    // Opens `path` (preferably into `window`, which may be null); true when
    // a package was opened or its window brought forward.
    bool openPackage(const QString &path, ScripterWindow *window);
    // Asks for a package file and opens it.
    void openPackage();
    // 0 save, 1 save as, 2 before a test run; true when the package was
    // written.
    bool savePackage(ScripterWindow *window, int saveType);
    // Takes the window off the list and deletes it later.
    void removeWindow(ScripterWindow *window);

    // Asks where to save a package: (parent, caption, start, filter) → the
    // chosen path, empty when cancelled. Unset: Qt's save-file dialog. Tests
    // set one, as a file dialog's own folder listing may reset a name
    // selected while it still loads.
    using SaveFileChooser = std::function<QString(QWidget *parent, const QString &caption,
                                                  const QString &start, const QString &filter)>;
    static void setSaveFileChooser(SaveFileChooser chooser);

    // Writes `source` to `target` through a temporary file of its own beside
    // the target and one rename; the old target stays when anything fails
    // (`error`, when given, then says which file and why).
    static bool replaceFile(const QString &source, const QString &target, QString *error = nullptr);
    // Why `path` could not be written, for a message that names it: a
    // folder in its place, a folder that is missing or not writable.
    static QString writeFailure(const QString &path, const QString &reason = QString());
    // Adds the files to the archive, each under its own name.
    static bool createPackage(const QString &archivePath, const QStringList &files, bool usePassword);
    // The archive to load for `path`; for an empty marker file of an
    // unarchived package folder a new archive of the folder in `tempFolder`
    // (`collected` set); empty for any other empty file.
    static QString checkForUnarchived(const QString &path, const QString &tempFolder, bool &collected);

    // Why the last save that failed failed (which file and why); empty
    // before any.
    QString lastSaveError() const { return m_lastError; }

    // The save of a window closing after SIGTERM, SIGINT or SIGHUP, asking
    // nothing: the package is saved where it belongs (one never saved where
    // the save dialog would offer it, named on standard error); where that
    // fails (also over a package another changed on disk since, or for a
    // package to be protected whose two passwords differ), its work goes to
    // a recovery copy (see saveRecoveryCopy), and standard error says what
    // failed and where the copy is. False when neither could be written
    // (standard error says so too; workLost() is then true).
    bool saveOnTermination(ScripterWindow *window);
    // True once a signal's save lost work (see saveOnTermination).
    bool workLost() const { return m_workLost; }
    // Writes the window's package and its fixture to a folder of its own
    // below the recovery folder (where that can't be written: below the
    // temporary folder, else beside the package), with a note of where the
    // work belongs and what that place was when the window last saw it; the
    // window's paths and marks stay. The copy's path, or empty (`error`
    // then says why of every place; nothing is left behind).
    QString saveRecoveryCopy(ScripterWindow *window, QString *error = nullptr);
    // The recovery copies that earlier runs left in the recovery folder and
    // the temporary folder, oldest first in each.
    static QStringList recoveryCopies();
    // Offers every recovery copy in a question box: Yes opens it into a
    // window that takes the place its work belongs to (or is new, when it
    // was never saved) and stays marked modified, the copy going with its
    // next save; No keeps it for the next start; Discard removes it.
    void offerRecoveryCopies();
    // Opens the recovery copy `copy` as the work of `origin` (empty: a
    // package never saved), `seen` being what the origin was when the copy's
    // work last saw it (empty: unknown, so any origin on disk counts as
    // changed), `fixtureOwned` whether the fixture beside the origin was
    // that work's own (else a save there asks before it replaces it); the
    // window, or null when it did not open.
    ScripterWindow *openRecoveryCopy(const QString &copy, const QString &origin, const DiskStamp &seen = DiskStamp(),
                                     bool fixtureOwned = false);
    // What the window's package was on disk when it opened or last saved it.
    DiskStamp seenOnDisk(ScripterWindow *window) const { return m_seen.value(window); }
    // Removes the recovery copy `copy` (its folder below the recovery
    // folder; nothing else).
    static void discardRecoveryCopy(const QString &copy);

    // Replaces what savePackage does; for tests of its callers.
    using Saver = std::function<bool(ScripterWindow *window, int saveType)>;
    void setSaver(Saver saver) { m_saver = std::move(saver); }

private:
    bool save(ScripterWindow *window, int saveType);
    // Writes the window's package to `target` and its fixture beside it (or,
    // with `unarchivedFolder`, beside that folder, the package's files put
    // into it too): every file is written under a temporary name first and
    // all are put in place only when all were written. Empty when done;
    // else which file and why, and no target replaced.
    QString writePackage(ScripterWindow *window, const QString &target, const QString &baseName,
                         const QString &unarchivedFolder, bool logScriptErrors, bool *unprotected = nullptr);
    // writePackage with its working files in a new folder below `place`;
    // `final` is set once they are all written (a failure after that is no
    // matter of the working place).
    QString writePackageVia(const QString &place, ScripterWindow *window, const QString &target,
                            const QString &baseName, const QString &unarchivedFolder, bool logScriptErrors,
                            bool *unprotected, bool *final);
    // The copy in a new folder below `root` (made when missing): its path,
    // or empty and `error` says why.
    QString writeRecoveryCopy(ScripterWindow *window, const QString &root, const QString &folderPattern,
                              const QString &baseName, const QString &origin, QString *error);
    // True when `copy` lies in a folder of its own in a place whose copies
    // the start offers (the recovery folder, the temporary folder).
    static bool isOfferedCopy(const QString &copy);
    // The answer to a save over `target`, which changed on disk since the
    // window last saw it: 0 overwrite, 1 save elsewhere, 2 cancel.
    int askOverChanged(ScripterWindow *window, const QString &target);
    // "<what>\n\nDo you want to replace it?" with Replace and Cancel; true
    // for Replace.
    bool askReplace(ScripterWindow *window, const QString &what);
    // Finishes or undoes the saves in `folder` that a kill cut off, each
    // logged; what became of the one of `package` (canonical; empty: none
    // asked about), for the user, or empty when it had none.
    static QString reportInterruptedSaves(const QString &folder, const QString &package);
    static QString recoveryRoot();
    // One line "WendroScripter: <text>" on standard error.
    static void tellUser(const QString &text);
    ScripterWindow *newPlacedWindow();

    QList<ScripterWindow *> m_windows;
    QList<ScripterWindow *> m_saving; // windows with a save in progress
    QHash<ScripterWindow *, DiskStamp> m_seen; // each window's package as last opened or saved
    QHash<ScripterWindow *, QString> m_ownFixture; // the fixture (canonical) each window read or wrote
    struct FileSeen
    {
        DiskStamp stamp;
        QByteArray digest; // of its bytes
    };
    QHash<ScripterWindow *, FileSeen> m_fixtureSeen; // that fixture as it was read or written
    Saver m_saver;
    QString m_lastError;
    bool m_workLost = false;
    bool m_lastUnprotected = false; // the last signal's save failed for its protection
};

} // namespace Scripter
