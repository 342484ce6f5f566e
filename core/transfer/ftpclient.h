#pragma once
#include "core/karnel_export.h"
#include "core/transfer/ftpdirentry.h"
#include "core/transfer/transferlayer.h"
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>

namespace DVCore {

class ILogInterface;

// The FTP client of the system: one object per FTP connection, with blocking
// operations on remote files and folders. Remote paths are relative to the
// connection's current folder (the login folder unless cd() changed it).
// Texts sent to the server are Latin-1 bytes, texts from it are read as
// Latin-1.
//
// One thread at a time uses an object; abort() and setTimedOut() may come
// from any other thread while an operation runs. After abort() every
// operation that works with the connection fails at once: make a new
// object for new work.
class KARNEL_EXPORT FtpManager : public QObject
{
    Q_OBJECT
public:
    enum State { Unconnected = 0, LoggedIn = 4 };

    explicit FtpManager(const QString &name = QString(), QObject *parent = nullptr);
    ~FtpManager() override; // logs off

    // Server and port for the next log-on; no traffic.
    bool connectToHost(const QString &host, quint16 port);
    // `type` is "No proxy", "Tunneling proxy", "SOCKS4 proxy" or
    // "SOCKS5 proxy"; any other text means no proxy.
    bool setProxySettings(const QString &host, const QString &type, const QString &user,
                          const QString &password, int port);
    bool setPassive(bool passive);
    // TLS for the control and data connections (none at construction).
    bool setSecurity(TransferSecurity security, bool verifyPeer = true,
                     const QString &caFile = QString());
    // Seconds to wait for a connection and for a silent server.
    void setTimeouts(int connectSeconds, int idleSeconds);
    // Logs on; the connections of the process log on side by side, each
    // waiting only for its own server. On failure getLastError() holds the server's answer (for
    // example "530 Authentication failed."), never the password.
    bool login(const QString &user, const QString &password);
    // LoggedIn when the connection answers ("SYST"), else Unconnected.
    int state();
    void logoff();
    // Any thread; final.
    void abort();

    bool cd(const QString &path);
    // The entries of the folder (its path loses leading "/"; empty: the
    // current folder) in server order; the current folder stays.
    bool listDir(const QString &path, QList<FtpItem> &entries);
    // Sum of the sizes of all files below the folder; 0 with ok false on
    // any failure (a tree deeper than kMaxTreeDepth among them). With
    // `lineBreak`, the path of the first item below whose name holds a line
    // break (no FTP command can name it), if any.
    qint64 calculateFtpDirSize(const QString &path, bool &ok, QString *lineBreak = nullptr);
    bool isDirExists(const QString &path);
    // `error` is set when the question could not be asked (bad path, no
    // connection, abort); a false result with `error` clear means the
    // server has no such file.
    bool isFileExists(const QString &path, bool &error);
    bool get(const QString &remotePath, const QString &localFolder, QString &localPath,
             bool appleDouble);
    bool put(const QString &localPath, const QString &remoteFolder, const QString &remoteName,
             QString &remoteNameUsed, const QString &tempFolder);
    bool del(const QString &path, bool appleDouble);
    bool delDir(const QString &path);
    // The item at `from` gets the name `to` (both as put() and remoteName()
    // name items on the site).
    bool rename(const QString &from, const QString &to);
    bool checkAndMakeDir(const QString &path, bool cleanup, bool *cleaned = nullptr,
                         bool *created = nullptr);
    static QString getParentDir(const QString &path);
    // The name of a local file or folder as the remote paths of this class
    // carry it: cleaned for any file system and brought to UTF-8, one
    // character per byte (each path is sent as its Latin-1 bytes). put()
    // stores under this name; a look for, or a removal of, the item it
    // stored names it so too, or it would ask for another item.
    static QString remoteName(const QString &name);
    void setTransferSize(qint64 size, bool countFromZero);

    // Listings and clean-ups of one folder (key: server text + path without
    // leading and trailing "/") never run at once: a listing waits for a
    // clean-up, a clean-up for listings and other clean-ups. Return the key
    // to remove when done.
    static QString addToListList(const QString &server, const QString &path);
    static QString addToCleanupList(const QString &server, const QString &path);
    static void removeFromListList(const QString &key);
    static void removeFromCleanupList(const QString &key);

    void setLogInterface(ILogInterface *log) { m_pLog = log; }
    ILogInterface *logInterface() const { return m_pLog; }
    QString getLastError() const { return m_LastError; }
    int getLastResult() const { return m_LastResult; }
    bool isAborted() const { return m_Aborted.load(); }
    // True while the session is logged on (a broken connection ends it).
    bool isLoggedOn() const { return m_Ftp.isLoggedOn(); }
    bool isTimedOut() const { return m_TimedOut.load(); }
    void setTimedOut(bool timedOut) { m_TimedOut.store(timedOut); }
    QString name() const { return m_Name; }
    int transferType() const { return m_TransferType; }
    void setTransferType(int type) { m_TransferType = type; }
    qint64 bytesDone() const { return m_BytesDone; }
    // The folder the entries of a running listing belong to.
    QString listingFolder() const { return m_ListingFolder; }

    // Folder depth the recursive operations go down at most.
    static constexpr int kMaxTreeDepth = 64;

signals:
    void listInfo(const QUrlInfo &info);

private:
    bool fail(const QString &text);
    bool failFromTransfer();
    void onTransfer(qint64 bytes);
    qint64 dirSize(const QString &path, bool &ok, int depth, QString *lineBreak);
    static QString folderKey(const QString &server, const QString &path);

    TransferFtp m_Ftp;
    QString m_ListingFolder;
    bool m_MachineListing = true; // false once the site refused MLSD
    int m_LastResult = 0;
    QString m_LastError;
    ILogInterface *m_pLog = nullptr; // not owned
    std::atomic<bool> m_Aborted{false};
    std::atomic<bool> m_TimedOut{false};
    QString m_Name;
    int m_TransferType = 2;
    bool m_CountFromZero = false;
    qint64 m_BytesDone = 0;
    qint64 m_ProgressStep = 0;
    qint64 m_LastReported = 0;

    static QMutex mListAndCleanupListsAccess; // guards the two lists
    static QWaitCondition mListsChanged;      // a key was removed
    static QStringList mListList;
    static QStringList mCleanupList;
};

// Recursive clean-ups of a remote folder through a client.
class KARNEL_EXPORT FtpCleaner
{
public:
    FtpCleaner() = delete;
    // Removes the folder with everything below it.
    static bool exploreDirForCleanup(FtpManager *client, const QString &path);
    // Removes the empty folders more than `levels` below the top folder
    // (callers start with a depth of 0).
    static bool exploreDirForEmptySubfoldersCleanup(FtpManager *client, const QString &path,
                                                    int &depth, int levels);

private:
    static bool cleanup(FtpManager *client, const QString &path, int level);
};

// The open connections per FTP server, with a maximum. Any thread may call
// it; never blocks.
class KARNEL_EXPORT FtpServersAcquisition
{
public:
    static FtpServersAcquisition *instance();
    void setMaxConnections(int maximum);
    // A server seen for the first time is granted whatever the maximum;
    // otherwise granted while its count is below the maximum.
    bool acquire(const QString &server);
    void release(const QString &server);

private:
    FtpServersAcquisition() = default;
    QMutex m_Mutex; // guards the members below
    QMap<QString, int> m_Counts;
    int m_Max = 0;
};

} // namespace DVCore
