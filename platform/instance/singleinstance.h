#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Makes sure that one instance of a program runs per user and data root,
// and carries the requests of later starts (and of the server's service
// commands) to it. The running instance holds a lock file and listens on a
// local socket; both lie in an owner-only folder of the user, the socket
// itself is owner-only, and a connection whose peer runs as another user is
// refused, so only the same user reaches the instance.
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

    // `key` names the instance; see keyFor().
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The key of `program` for this user and `dataRoot` (the program name,
    // the user id and the cleaned data root, hashed to a short name).
    static QString keyFor(const QString &program, const QString &dataRoot);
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
    // True when another live process holds the lock of this key.
    bool isRunning() const;
    // The user whose connections are served (this process's user); tests
    // set another to see a stranger refused.
    void setAcceptedPeerUid(uint uid) { m_acceptedUid = uid; }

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
    // These are emitted from the event loop after the request's socket has
    // been served, never from inside a socket's signal: a receiver may
    // destroy this instance or end the event loop.
    // A later start (or another client) handed over a text.
    void messageReceived(const QString &text);
    // A connection of another user was closed unanswered.
    void peerRefused(uint uid);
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
    uint m_acceptedUid;
    std::function<QString()> m_statusProvider;
    std::function<QString()> m_servicesProvider;
};
