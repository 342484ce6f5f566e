#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Makes sure that one server runs per user and data root, and carries the
// requests of later starts and of the service commands to it. The running
// instance holds a lock file and listens on a local socket; both lie in an
// owner-only folder, and the socket itself is owner-only, so only the same
// user reaches the server.
//
// A request is one line, a command word and its text ("message <text>",
// "status", "services", "stop"); the instance answers with one text and closes the
// connection. The instance side lives on the thread that called
// initialize() and answers from its event loop; the client side (request,
// sendMessage, runningPid) may run on any thread, but not on the instance's
// own thread, which would then not answer.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        Primary,        // this process is the instance now
        AlreadyRunning, // another process holds the lock
        Failed,         // the folder, the lock or the socket can't be set up
    };

    // `key` names the instance; see serverKey().
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The key of the server of this user and data root (the service name,
    // the user id and the data root, hashed to a short name).
    static QString serverKey();
    // An owner-only folder of this user for sockets and locks:
    // $XDG_RUNTIME_DIR when it is one, else "<temp>/lomvard-<uid>" (or
    // "/tmp/lomvard-<uid>" when the temporary folder's path is too long for
    // a socket), made 0700 when missing; refused when it is a link, another
    // user's or open to others. Empty when there is none.
    static QString privateFolder();
    // Where the socket and the lock file of `key` lie (empty without a
    // private folder).
    static QString socketPath(const QString &key);
    static QString lockPath(const QString &key);

    // Takes the lock and starts listening.
    Result initialize();
    // Why initialize() failed.
    QString errorString() const { return m_error; }

    // Hands `text` to the running instance; true when it received it within
    // `timeoutMs`.
    bool sendMessage(const QString &text, int timeoutMs);
    // One request to the instance of `key`; true with its answer when it
    // answered within `timeoutMs`.
    static bool request(const QString &key, const QString &command, QString &reply, int timeoutMs);
    // The process id of the process holding the lock of `key` when that
    // process is alive; 0 otherwise.
    static qint64 runningPid(const QString &key);

    // What the instance answers to "status" (empty without a provider).
    void setStatusProvider(std::function<QString()> provider);
    // What it answers to "services": the network services that are down
    // (empty without a provider, or when all listen).
    void setServicesProvider(std::function<QString()> provider);

    // Longest request line taken; a longer one ends the connection.
    static constexpr int kMaxRequest = 64 * 1024;
    // Characters of serverKey().
    static constexpr int kKeyLength = 12;

signals:
    // A later start (or another client) handed over a text.
    void messageReceived(const QString &text);
    // A client asked the instance to stop.
    void stopRequested();

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void answer(QLocalSocket *socket, const QString &text);

    const QString m_key;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr; // child of this object
    std::function<QString()> m_statusProvider;
    std::function<QString()> m_servicesProvider;
};
