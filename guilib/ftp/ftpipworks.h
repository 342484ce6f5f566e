#pragma once
#include "core/transfer/ftpdirentry.h"

#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

namespace DVCore {
class FtpManager;
}

namespace GuiLib {

class FtpIPworksListener;
class FtpIPworksThread;

// The ids that commandFinished reports, one per command.
enum FtpCommandId {
    FtpCommandPassive = 1,      // set passive or active mode
    FtpCommandConnect = 3,      // connect to host (and set up the proxy)
    FtpCommandLogin = 4,        // log on
    FtpCommandList = 6,         // list a directory
    FtpCommandCd = 7,           // change directory
    FtpCommandTransferType = 15 // binary or ASCII transfers
};

// The command events the client posts to its worker; each carries copies of
// its arguments.
class FtpConnectEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 20);
    FtpConnectEvent(const QString &host, quint16 port, const QString &proxyHost,
                    const QString &proxyType, const QString &proxyUserName,
                    const QString &proxyPassword, quint16 proxyPort);
    ~FtpConnectEvent() override;

    QString host;
    quint16 port;
    QString proxyHost;
    QString proxyType;
    QString proxyUserName;
    QString proxyPassword;
    quint16 proxyPort;
};

class FtpLoginEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 21);
    FtpLoginEvent(const QString &userName, const QString &password);
    ~FtpLoginEvent() override;

    QString userName;
    QString password;
};

class FtpSetPassiveEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 22);
    explicit FtpSetPassiveEvent(bool passive);
    ~FtpSetPassiveEvent() override;

    bool passive;
};

class FtpListEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 23);
    explicit FtpListEvent(const QString &directory);
    ~FtpListEvent() override;

    QString directory;
};

class FtpCdEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 24);
    explicit FtpCdEvent(const QString &directory);
    ~FtpCdEvent() override;

    QString directory;
};

class FtpSetTransferBinaryEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 25);
    explicit FtpSetTransferBinaryEvent(bool binary);
    ~FtpSetTransferBinaryEvent() override;

    bool binary;
};

// An FTP client for the GUI thread: every operation posts a command to a
// worker thread of its own and returns 0 at once; the end of each command
// comes back as commandFinished(id, error, errorString), each entry of a
// listing as listInfo() before the listing's end, both on the thread that
// created the client. Commands run one at a time in the order posted; a
// failed command does not stop the ones behind it.
//
// Deleting the client aborts the running FTP call and waits for the worker
// at most the stop wait; a worker still busy then is left to end on its own
// and deletes itself when it has ended. The command that ran reports no end,
// and commands still queued are dropped.
//
// Error texts never hold the passwords the client was given.
class FtpIPworks : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStopWaitMs = 5000;

    explicit FtpIPworks(int stopWaitMs = kStopWaitMs);
    ~FtpIPworks() override;

    // A proxy host that is empty leaves the proxy settings alone; proxy
    // types are "No proxy", "Tunneling proxy", "SOCKS4 proxy" and "SOCKS5
    // proxy".
    int connectToHost(const QString &host, quint16 port, const QString &proxyHost,
                      const QString &proxyType, const QString &proxyUserName,
                      const QString &proxyPassword, quint16 proxyPort);
    int login(const QString &user, const QString &password);
    int setTransferMode(bool passive);
    int setTransferBinaryMode(bool binary);
    int cd(const QString &directory);
    int list(const QString &directory); // empty: the current remote directory

    // The worker thread, for tests that watch its end.
    FtpIPworksThread *worker() const { return m_worker; }

signals:
    void commandFinished(int id, bool error, const QString &errorString);
    void listInfo(const QUrlInfo &i);

private:
    void post(QEvent *event);

    FtpIPworksThread *m_worker = nullptr;     // owned until it is left to end on its own
    FtpIPworksListener *m_listener = nullptr; // owned by m_worker
    const int m_stopWaitMs;
};

// The worker of one client: runs an event loop in which its listener carries
// out the commands on one FTP manager. The command operations run on the
// worker; stop() may be called from any thread.
class FtpIPworksThread : public QThread
{
    Q_OBJECT
public:
    FtpIPworksThread();
    // Only once the thread has ended (or never started): releases the
    // listener and the FTP manager.
    ~FtpIPworksThread() override;

    // Set once the listener and the FTP manager exist; waits at most
    // `waitMs` for that.
    bool waitUntilReady(int waitMs);
    bool isReady() const { return m_ready.load(std::memory_order_acquire); }
    FtpIPworksListener *listener() const; // after isReady()

    bool connectToHost(const QString &host, quint16 port, const QString &proxyHost,
                       const QString &proxyType, const QString &proxyUserName,
                       const QString &proxyPassword, quint16 proxyPort);
    bool login(const QString &user, const QString &password);
    bool setTransferMode(bool passive);
    bool setTransferBinaryMode(bool binary);
    bool cd(const QString &directory);
    bool list(const QString &directory);
    // The FTP manager's last error, with the passwords given masked.
    QString getLastError() const;
    // 2 binary, 1 ASCII.
    int transferType() const;

    // Aborts the running FTP call (and every later one), ends the event
    // loop and waits at most `waitMs` for the thread to end. True when it
    // has ended.
    bool stop(int waitMs = FtpIPworks::kStopWaitMs);

    // Held while a command event is made and posted, and taken by the
    // listener before it reads one, so that the event's arguments are
    // handed over under a lock of our own.
    QMutex &postMutex() { return m_postMutex; }

protected:
    void run() override;

private:
    std::atomic<bool> m_ready{false};
    FtpIPworksListener *m_listener = nullptr; // made by run(); set before m_ready
    DVCore::FtpManager *m_manager = nullptr;  // made by run(); set before m_ready
    QMutex m_stateMutex;                      // guards m_stopping; with m_readyCondition
    QWaitCondition m_readyCondition;
    bool m_stopping = false;
    QMutex m_postMutex; // see postMutex(); taken after no other lock
    // Worker only: the passwords the commands carried, masked in errors.
    QString m_password;
    QString m_proxyPassword;
};

// Receives the command events in the worker, carries each out and reports
// its end.
class FtpIPworksListener : public QObject
{
    Q_OBJECT
public:
    explicit FtpIPworksListener(FtpIPworksThread *worker);
    ~FtpIPworksListener() override;

    bool event(QEvent *event) override;

signals:
    void commandFinished(int id, bool error, const QString &errorString);
    void listInfo(const QUrlInfo &i);

private:
    FtpIPworksThread *m_worker; // not owned
};

} // namespace GuiLib
