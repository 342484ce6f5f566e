#include "platform/instance/singleinstance.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kMessage = QStringLiteral("message");
const QString kStatus = QStringLiteral("status");
const QString kServices = QStringLiteral("services");
const QString kStop = QStringLiteral("stop");
const QString kOk = QStringLiteral("ok");

// A folder (not a link) of this user that no one else may enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The process exists and has not ended (a process that ended but was not
// yet reaped by its parent still answers kill()).
bool processAlive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')'); // the name may hold blanks
    return end < 0 || line.mid(end + 2, 1) != "Z";
}

// The user id of the process at the other end of a connected local
// socket; false when the system does not tell.
bool peerUid(qintptr descriptor, uint &uid)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0
        || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return false;
    uid = credentials.uid;
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent), m_key(key), m_acceptedUid(::geteuid())
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    // The lock goes with m_lock; the socket file with the server.
}

QString SingleInstance::keyFor(const QString &program, const QString &dataRoot)
{
    const QByteArray identity = program.toUtf8() + '\n' + QByteArray::number(::geteuid()) + '\n'
        + QFile::encodeName(QDir::cleanPath(dataRoot));
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(kKeyLength));
}

bool SingleInstance::isRunning() const
{
    const qint64 pid = runningPid(m_key);
    return pid != 0 && pid != QCoreApplication::applicationPid();
}

QString SingleInstance::privateFolder()
{
    // A socket's path is limited (sockaddr_un): the folder must leave room
    // for the socket's name.
    const auto fits = [](const QString &folder) {
        return QFile::encodeName(folder).size() + 1 + kKeyLength + 5 < int(sizeof(sockaddr_un::sun_path));
    };
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && fits(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString name = QStringLiteral("/lomvard-") + QString::number(::geteuid());
    QString folder = QDir::cleanPath(QDir::tempPath() + name);
    if (!fits(folder))
        folder = QStringLiteral("/tmp") + name;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateFolder(folder) ? folder : QString();
}

QString SingleInstance::socketPath(const QString &key)
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key + QStringLiteral(".sock");
}

QString SingleInstance::lockPath(const QString &key)
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key + QStringLiteral(".lock");
}

SingleInstance::Result SingleInstance::initialize()
{
    const QString lockFile = lockPath(m_key);
    const QString socketFile = socketPath(m_key);
    if (lockFile.isEmpty() || socketFile.isEmpty()) {
        m_error = QStringLiteral("No private folder for the server's socket (temporary folder %1)")
                      .arg(QDir::tempPath());
        return Result::Failed;
    }
    auto lock = std::make_unique<QLockFile>(lockFile);
    // A server runs for months: only a lock whose process is gone is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return Result::AlreadyRunning;
        m_error = QStringLiteral("Can't take the lock file %1").arg(lockFile);
        return Result::Failed;
    }
    // Whoever held the socket before is gone: its file is stale.
    QLocalServer::removeServer(socketFile);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketFile)) {
        m_error = QStringLiteral("Can't listen on %1: %2").arg(socketFile, server->errorString());
        delete server;
        return Result::Failed;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server = server;
    m_lock = std::move(lock);
    return Result::Primary;
}

void SingleInstance::setStatusProvider(std::function<QString()> provider)
{
    m_statusProvider = std::move(provider);
}

void SingleInstance::setServicesProvider(std::function<QString()> provider)
{
    m_servicesProvider = std::move(provider);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        uint uid = 0;
        if (!peerUid(socket->socketDescriptor(), uid) || uid != m_acceptedUid) {
            // The socket is owner-only; whoever still got through (root,
            // or a file mode changed behind our back) is not served.
            socket->abort();
            socket->deleteLater();
            emit peerRefused(uid);
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    const QByteArray raw = socket->readLine(kMaxRequest + 1);
    if (!raw.endsWith('\n')) {
        socket->abort(); // longer than any request
        return;
    }
    const QString line = QString::fromUtf8(raw.chopped(1));
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString command = space < 0 ? line : line.left(space);
    const QString text = space < 0 ? QString() : line.mid(space + 1);
    // The signals go out once the socket's handler has returned: a receiver
    // may close or destroy this instance, its server and so this socket,
    // which must not happen while the socket is still inside its own
    // signal. A queued call on this object is dropped if it is gone first.
    if (command == kMessage) {
        answer(socket, kOk);
        QMetaObject::invokeMethod(this, [this, text] { emit messageReceived(text); }, Qt::QueuedConnection);
    } else if (command == kStatus) {
        answer(socket, m_statusProvider ? m_statusProvider() : QString());
    } else if (command == kServices) {
        answer(socket, m_servicesProvider ? m_servicesProvider() : QString());
    } else if (command == kStop) {
        answer(socket, kOk);
        QMetaObject::invokeMethod(this, [this] { emit stopRequested(); }, Qt::QueuedConnection);
    } else {
        answer(socket, QStringLiteral("unknown"));
    }
}

void SingleInstance::answer(QLocalSocket *socket, const QString &text)
{
    socket->write(text.toUtf8());
    // Handed to the system now, so that the answer is not lost when the
    // receiver of the request's signal ends the instance (and this socket)
    // before the event loop would have written it.
    socket->flush();
    socket->disconnectFromServer(); // after the answer is written
}

bool SingleInstance::sendMessage(const QString &text, int timeoutMs)
{
    QString reply;
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return request(m_key, kMessage + QLatin1Char(' ') + oneLine, reply, timeoutMs) && reply == kOk;
}

bool SingleInstance::request(const QString &key, const QString &command, QString &reply, int timeoutMs)
{
    reply.clear();
    const QString path = socketPath(key);
    if (path.isEmpty())
        return false;
    QElapsedTimer timer;
    timer.start();
    const auto left = [&] { return qMax(0, timeoutMs - int(timer.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(left()))
        return false;
    socket.write((command + QLatin1Char('\n')).toUtf8());
    if (!socket.waitForBytesWritten(left()))
        return false;
    QByteArray data;
    for (;;) {
        data += socket.readAll();
        if (socket.state() == QLocalSocket::UnconnectedState)
            break;
        if (left() <= 0)
            return false;
        if (!socket.waitForReadyRead(left())) {
            data += socket.readAll();
            if (socket.state() == QLocalSocket::UnconnectedState
                || socket.error() == QLocalSocket::PeerClosedError)
                break;
            return false;
        }
    }
    reply = QString::fromUtf8(data);
    return true;
}

qint64 SingleInstance::runningPid(const QString &key)
{
    const QString path = lockPath(key);
    if (path.isEmpty())
        return 0;
    QLockFile lock(path);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return 0;
    return processAlive(pid) ? pid : 0;
}
