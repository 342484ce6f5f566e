#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/ftpdirentry.h"
#include "core/transfer/subfolderrules.h"
#include "core/transfer/transferlayer.h"
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

namespace DVCore {

class FtpManager;
class FtpWatchFolder;
class ILogInterface;

// One remote item: a file, or a job folder with the total size of the files
// below it.
class KARNEL_EXPORT FtpFolderItem : public FolderItem
{
public:
    FtpFolderItem() = default;
    // The entry's kind, size and time; its path (relative to the login
    // folder, no leading "/") is the key of the snapshot.
    explicit FtpFolderItem(const FtpItem &entry);
    FolderItem *clone() const override;
    // The item's time, as known before (see FtpFolderMirror::keepKnownTime).
    void setModified(const QDateTime &modified);
};

// The snapshot of a remote folder and the FTP readiness rule: an item is
// ready at the first poll at which its listed time has not moved and its
// listed size equals the size of an earlier poll. While new items wait,
// the watcher polls at a short interval (5 × the stability period, at
// least one second).
//
// The poll talks to the server in prepareScan(), with none of the watcher's
// locks held but the scan mutex (so job threads asking for an item's size
// never wait for the network); findAddedFiles() then compares what it
// listed under the update and folder mutexes. The one FTP connection is used
// by the scan thread only; abort() may come from any thread.
class KARNEL_EXPORT FtpFolderMirror : public BasicFolderMirror
{
public:
    // Takes ownership of `log` (may be null: nothing is logged through it).
    FtpFolderMirror(FtpWatchFolder *folder, ILogInterface *log);
    ~FtpFolderMirror() override;

    // Connects, lists the remote tree, removes emptied folders, logs off.
    void prepareScan() override;
    // Compares the items of the poll; false when the poll failed (nothing
    // is then reported removed).
    bool findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed) override;
    bool isWatchFolderItemReady(FolderItem *item) override;

    // Any thread: the connection fails at once and is never used again.
    void abort();
    bool isAborted() const;

    // The snapshot's view of one item (the watcher's update mutex held).
    QDateTime getItemLastModified(const QString &path);
    bool isDir(const QString &path);
    qint64 getItemSize(const QString &path, bool &found);
    // Paths seen for the first time and not yet ready (the watcher's update
    // mutex held).
    QStringList pendingNewItems() const { return m_PendingNewItems; }

private:
    struct Poll
    {
        bool valid = false; // made for the coming comparison
        bool ok = false;    // connected and listed everything
        QVector<FtpFolderItem> items;
        QSet<QString> refused; // listed items refusedForLineBreak
    };

    // Makes sure the connection is up and logged in; reports a failure.
    bool setConnection();
    bool findAddedFilesRecursive(const QString &path, int level, QVector<FtpFolderItem> &items);
    // Logs the failure with the client's last error, logs off, and records
    // a failed receive of the element for the problem-transfer manager.
    void reportFailure(const QString &text);
    void logThrough(Severity severity, const QString &operation, const QString &argument,
                    const QString &folder = QString());
    // For an original left on the server: its recorded time instead of the
    // listed one where both are one at the listing's precision. One not
    // recorded that a job of an earlier release's run names is recorded
    // now (LeaveOriginalsList::takeUpNamed).
    void keepKnownTime(FtpFolderItem &item, const FtpItem &entry) const;
    // True, and said once (until the item changes or goes), for a listed
    // item whose name holds a line break, or for a job folder where an item
    // below it (`below`, its path) has such a name: no FTP command can name
    // it, so it is no item of the poll and stays on the server.
    bool refusedForLineBreak(const FtpItem &entry, const QString &below = QString());
    // Forgets the pending paths that this poll did not list.
    void dropVanishedPending(const QVector<FtpFolderItem> &listed);
    // The interval while new items wait, in ms: five stability periods (at
    // least one second), never more than the normal interval.
    int shortInterval() const;

    FtpWatchFolder *const m_pFtpFolder; // not owned
    const std::unique_ptr<FtpManager> m_pFtpManager; // used by the scan thread; abort() by any
    const std::unique_ptr<ILogInterface> m_pLog;     // used by the scan thread
    QMutex m_MirrorMutex; // held while a new item is entered
    // Guarded by the watcher's update mutex (the comparison's readiness tests).
    QStringList m_PendingNewItems;
    Poll m_Poll; // the scan's own (the scan mutex)
    // The items refusedForLineBreak said, with their size and time (the
    // scan's own).
    QHash<QString, QPair<qint64, QDateTime>> m_Refused;
};

// Watches a folder on an FTP server for an FTP receive element: polls it
// through one connection, descends into subfolders down to the configured
// levels (deeper folders are job folders), applies the element's folder
// filters, reports items once their listed size is stable, and optionally
// removes remote folders that have become empty.
//
// The owner configures it before start(). The receive element's job threads
// may call getItemLastModified, isDir, getItemSize and setUnmarked while it
// polls; abort() may come from any thread. The password is used only to log
// in: getUrl() leaves it out, and no log text or problem record holds it.
class KARNEL_EXPORT FtpWatchFolder : public BasicWatchFolder
{
    Q_OBJECT
public:
    // Takes ownership of `log`. `remoteFolder` is relative to the login
    // folder; `checkInterval` in ms (the server passes minutes × 60000).
    FtpWatchFolder(ILogInterface *log, const QString &user, const QString &password,
                   const QString &host, const QString &remoteFolder,
                   const QString &processOnlyRange, const QString &skipRange, int port,
                   int subfolderLevels, bool passive, bool transferModeFlag, int checkInterval);
    // Aborts the connection and ends a thread still running.
    ~FtpWatchFolder() override;

    // Makes the folder filters from the element (once, when a flow and an
    // element are set), then starts the scan thread.
    void start() override;
    // Fails a running transfer at once, then stop(). Final: the watcher is
    // not started again.
    virtual void abort();

    // Stores the element's injection folder; true when it exists.
    bool setDownloadFolder(const QString &path);
    QString downloadFolder() const;
    // Used from the next connection set-up.
    void setProxySettingsInfo(const QString &host, const QString &type, const QString &user,
                              const QString &password, int port);
    void setTimeouts(int connectSeconds, int idleSeconds);
    void setSecurity(TransferSecurity security, bool verifyPeer = true,
                     const QString &caFile = QString());
    // Remote folders deeper than `startingLevel` that have become empty are
    // removed (never while originals are left in place, never the watched
    // folder itself).
    void allowCleanUp(bool allow, int startingLevel);

    // "ftp://user@host:port", for tickets, logs and display: no password.
    QString getUrl() const;
    // The same with the password, for a connection of the receive element
    // only; never write it anywhere.
    QString getLoginUrl() const;

    // The snapshot's view of an item; waits for a running comparison (not
    // for the network). Null, false and 0 (found false) for an unknown item.
    QDateTime getItemLastModified(const QString &path);
    bool isDir(const QString &path);
    qint64 getItemSize(const QString &path, bool &found);
    // Forgets the item at the next poll, so that it is reported again once
    // ready (after a failed download).
    void setUnmarked(const QString &path);
    int getType() const override;

    QString host() const { return m_Host; }
    int port() const { return m_Port; }
    QString user() const { return m_User; }
    QString password() const { return m_Password; }
    bool passive() const { return m_Passive; }
    bool transferModeFlag() const { return m_TransferModeFlag; }
    int checkInterval() const { return m_CheckInterval; }
    const SubfolderRules &rules() const { return *m_pRules; }
    bool cleanupAllowed() const { return m_AllowCleanup; }
    int startingLevel() const { return m_StartingLevel; }
    FtpFolderMirror *ftpMirror() const;
    // Paths seen for the first time and not yet ready.
    QStringList pendingNewItems();

    // What the scan thread needs for a connection, copied under a lock.
    struct ConnectionSettings
    {
        QString proxyHost;
        QString proxyType;
        QString proxyUser;
        QString proxyPassword;
        int proxyPort = 0;
        int connectTimeout = 30;
        int idleTimeout = 60;
        TransferSecurity security = TransferSecurity::None;
        bool verifyPeer = true;
        QString caFile;
    };
    ConnectionSettings connectionSettings() const;

private:
    const QString m_Host;
    const int m_Port;
    const QString m_User;
    const QString m_Password;
    const bool m_Passive;
    const bool m_TransferModeFlag; // the element's; the watcher only lists
    const int m_CheckInterval;     // ms
    bool m_AllowCleanup = false;
    int m_StartingLevel = 0;
    bool m_FiltersMade = false;
    // Levels, ranges and the two folder filters; the filters are made by
    // start() and then read by the scan thread only.
    std::unique_ptr<SubfolderRules> m_pRules;
    mutable QMutex m_SettingsMutex; // guards the two below; a leaf
    QString m_DownloadFolder;
    ConnectionSettings m_Connection;
};

} // namespace DVCore
