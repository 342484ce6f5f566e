#pragma once
#include "designer/filesystem/filecopier.h"
#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QDrag;
class QProgressDialog;

namespace Omvika {

class CopyDialog;

// The designer's file-system operations: its application-data folder
// (made on first use, with the one-time migration of an earlier version's
// data), the Documents and applications folders, showing a folder in the
// desktop's file manager, copying and moving with one shared progress
// dialog, and moving to the Trash. All operations are static; the one
// instance receives the copier's signals. GUI thread only, except
// exploreFolder and the folder getters, which any thread may call.
class FileSystemManager : public QObject
{
    Q_OBJECT
public:
    FileSystemManager();
    ~FileSystemManager() override;

    static FileSystemManager *m_Instance;
    // Destination folder of the most recent copy or move.
    static QString m_CopyPath;
    // The copier and dialog of the most recent copy or move; none before.
    static FileCopier *m_FileCopier;
    static CopyDialog *m_CopyDialog;
    // The pane that started the most recent copy or move.
    static QPointer<QObject> m_SenderWidget;

    static QString getApplicationDataPath();
    static QString getMyDocumentsPath();
    static QString getApplicationsPath();
    // Opens an existing file or folder with the desktop's opener
    // ("xdg-open" on the PATH, given the absolute path as its one argument);
    // an empty or missing path does nothing. `widget` is not used.
    static void exploreFolder(const QString &path, QWidget *widget = nullptr);
    // Gives a drag of one folder the folder element's icon as its cursor
    // for every action (and, with `asPixmap`, as its picture).
    static void setFolderDragLook(QDrag *drag, bool asPixmap);
    // Appends `dir` to `folders`, its files (no hidden ones) to `files`,
    // then descends into its folders: pre-order. A folder reached again
    // through symbolic links is not walked twice.
    static void generateEntriesList(QStringList &folders, QStringList &files, const QDir &dir);

    static void copyFiles(const QStringList &paths, const QString &destination);
    static void copyFiles(const QList<QUrl> &urls, const QString &destination);
    static void moveFiles(const QStringList &paths, const QString &destination);
    static void moveFiles(const QList<QUrl> &urls, const QString &destination);
    // Moves each path to the Trash behind a progress dialog ("Deleting
    // files", shown after 1500 ms); Cancel stops before the next path.
    static void deleteFiles(const QStringList &paths);
    static void destroyCopiers();

    // How name conflicts of the next copies are settled; the default asks
    // the user (Replace, Skip, Cancel). An empty policy restores it.
    static void setConflictPolicy(FileCopier::ConflictPolicy policy);
    // Called after each path of deleteFiles is handled, with its dialog and
    // the path's index; for tests. An empty function removes it.
    using DeleteStepHook = std::function<void(QProgressDialog *dialog, int index)>;
    static void setDeleteStepHook(DeleteStepHook hook);

protected slots:
    void refreshExplorer();

private:
    static void transfer(const QStringList &paths, const QString &destination, bool move);
    static FileCopier::Conflict askUser(const QString &source, const QString &destination);
};

// True when `a` is longer than `b`: sorting with it puts the longest first.
bool lessThanByLength(const QString &a, const QString &b);

} // namespace Omvika
