/*
 * Runs FTP commands on a worker thread so that the calling thread never waits for the server. Each
 * client call becomes an event posted to a listener that lives in the worker; the listener unpacks
 * it, calls the matching worker method, and that calls the FTP manager. Results travel back as
 * queued signals, listing entries first and then the end of the command. Two locks are shared
 * between the threads: one guards start and stop, the other the handover of events. The client's
 * constructor must see the worker ready before anything is posted, and its destructor stops the
 * worker through the same state.
 */
#include "guilib/ftp/ftpipworks.h"

#include "core/environment/logging.h"
#include "core/transfer/ftpclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

namespace GuiLib {

namespace {

// How long the client waits in one step for its worker to come up.
constexpr int kReadyStepMs = 50;

// A server may echo what it was sent in its error reply; what we show and
// log never holds a password.
QString maskPasswords(QString text, const QStringList &passwords)
{
    // An empty password is skipped, since replacing an empty string would put asterisks between
    // all characters. The mask has a fixed length and so does not tell the password's: with "abc",
    // the text "530 abc refused" becomes "530 ******** refused".
    for (const QString &password : passwords) {
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("********"));
    }
    return text;
}

} // namespace

// ---- events --------------------------------------------------------------

FtpConnectEvent::FtpConnectEvent(const QString &host, quint16 port, const QString &proxyHost,
                                 const QString &proxyType, const QString &proxyUserName,
                                 const QString &proxyPassword, quint16 proxyPort)
    : QEvent(kType)
    , host(host)
    , port(port)
    , proxyHost(proxyHost)
    , proxyType(proxyType)
    , proxyUserName(proxyUserName)
    , proxyPassword(proxyPassword)
    , proxyPort(proxyPort)
{
}

FtpConnectEvent::~FtpConnectEvent() = default;

FtpLoginEvent::FtpLoginEvent(const QString &userName, const QString &password)
    : QEvent(kType)
    , userName(userName)
    , password(password)
{
}

FtpLoginEvent::~FtpLoginEvent() = default;

FtpSetPassiveEvent::FtpSetPassiveEvent(bool passive)
    : QEvent(kType)
    , passive(passive)
{
}

FtpSetPassiveEvent::~FtpSetPassiveEvent() = default;

FtpListEvent::FtpListEvent(const QString &directory)
    : QEvent(kType)
    , directory(directory)
{
}

FtpListEvent::~FtpListEvent() = default;

FtpCdEvent::FtpCdEvent(const QString &directory)
    : QEvent(kType)
    , directory(directory)
{
}

FtpCdEvent::~FtpCdEvent() = default;

FtpSetTransferBinaryEvent::FtpSetTransferBinaryEvent(bool binary)
    : QEvent(kType)
    , binary(binary)
{
}

FtpSetTransferBinaryEvent::~FtpSetTransferBinaryEvent() = default;

// ---- FtpIPworks ----------------------------------------------------------

FtpIPworks::FtpIPworks(int stopWaitMs)
    : m_stopWaitMs(stopWaitMs)
{
    // Made without a parent, because the worker may outlive this client and then has to delete
    // itself.
    m_worker = new FtpIPworksThread;
    m_worker->start(QThread::InheritPriority);
    // Blocks until run() has published its listener. A step ends early when the worker signals,
    // and one that times out after 50 ms is simply repeated, so the listener fetched next is never
    // null.
    while (!m_worker->waitUntilReady(kReadyStepMs)) {
    }
    m_listener = m_worker->listener();
    // Both connections are queued, so the signals emitted in the worker arrive through this
    // object's event loop in the order of emission, and a listing's entries come before its end.
    connect(m_listener, &FtpIPworksListener::commandFinished, this,
            &FtpIPworks::commandFinished, Qt::QueuedConnection);
    connect(m_listener, &FtpIPworksListener::listInfo, this, &FtpIPworks::listInfo,
            Qt::QueuedConnection);
}

FtpIPworks::~FtpIPworks()
{
    // Connected before the worker is told to end, so that a worker that
    // outlives the wait below still deletes itself once it has ended (on
    // this object's thread, and never while it runs).
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
    // True means the thread has ended, so nothing uses the worker any more and it can be deleted
    // here. Otherwise the pointer is given up and deleteLater does the work.
    if (m_worker->stop(m_stopWaitMs)) {
        delete m_worker; // a deletion already queued by `finished` is dropped with it
        return;
    }
    log_debug(QStringLiteral("The FTP worker is still busy after %1 ms; it ends on its own")
                  .arg(m_stopWaitMs),
              QStringLiteral("FtpIPworks::~FtpIPworks"));
}

// Every command goes through here. postEvent() takes ownership, so the event must come from new
// and may not be touched afterwards; equal priority keeps the events in the order of posting.
void FtpIPworks::post(QEvent *event)
{
    QMutexLocker locker(&m_worker->postMutex());
    QCoreApplication::postEvent(m_listener, event);
}

// Proxy setup and connection travel in one event and so have one common end, reported as
// FtpCommandConnect. The 0 says only that the command was queued; whether it worked is known when
// commandFinished arrives.
int FtpIPworks::connectToHost(const QString &host, quint16 port, const QString &proxyHost,
                              const QString &proxyType, const QString &proxyUserName,
                              const QString &proxyPassword, quint16 proxyPort)
{
    post(new FtpConnectEvent(host, port, proxyHost, proxyType, proxyUserName, proxyPassword,
                             proxyPort));
    return 0;
}

int FtpIPworks::login(const QString &user, const QString &password)
{
    post(new FtpLoginEvent(user, password));
    return 0;
}

int FtpIPworks::setTransferMode(bool passive)
{
    post(new FtpSetPassiveEvent(passive));
    return 0;
}

int FtpIPworks::setTransferBinaryMode(bool binary)
{
    post(new FtpSetTransferBinaryEvent(binary));
    return 0;
}

int FtpIPworks::cd(const QString &directory)
{
    post(new FtpCdEvent(directory));
    return 0;
}

int FtpIPworks::list(const QString &directory)
{
    post(new FtpListEvent(directory));
    return 0;
}

// ---- FtpIPworksThread ----------------------------------------------------

FtpIPworksThread::FtpIPworksThread() = default;

FtpIPworksThread::~FtpIPworksThread()
{
    // Reached once the thread has ended, or is in its last step after
    // `finished`: the wait then returns as soon as that step is done.
    if (!isFinished())
        stop(0);
    // Has no time limit: the listener and the manager may be in use until the thread is really
    // done. If run() never ran, the wait returns at once and both pointers are still null, which
    // delete accepts.
    wait();
    delete m_listener;
    delete m_manager;
}

// The listener and the manager are created here and not in the constructor, so that they belong to
// this thread and the listener's events are handled by the loop below.
void FtpIPworksThread::run()
{
    auto *listener = new FtpIPworksListener(this);
    auto *manager = new DVCore::FtpManager(QString());
    // A queued signal has to copy its arguments, for which Qt must know the type. Registering
    // before m_ready is set puts it ahead of the client's connect.
    qRegisterMetaType<QUrlInfo>("QUrlInfo");
    // Direct, so each entry is passed on while listDir() is still running, ahead of the
    // commandFinished that follows its return.
    connect(manager, &DVCore::FtpManager::listInfo, listener, &FtpIPworksListener::listInfo,
            Qt::DirectConnection);
    bool stopping = false;
    {
        // Setting m_ready and reading m_stopping under one lock leaves the abort to exactly one
        // side. If stop() came first, it found the worker not ready and the abort happens here; if
        // it comes later, it sees m_ready and aborts by itself.
        QMutexLocker locker(&m_stateMutex);
        m_listener = listener;
        m_manager = manager;
        m_ready.store(true, std::memory_order_release);
        stopping = m_stopping;
        m_readyCondition.wakeAll();
    }
    if (stopping)
        manager->abort();
    exec();
}

bool FtpIPworksThread::waitUntilReady(int waitMs)
{
    // The lock is held from the check to the wait, so the wake-up from run() cannot slip in
    // between. The wait is not repeated here; the caller loops on a false result.
    QMutexLocker locker(&m_stateMutex);
    if (!isReady())
        m_readyCondition.wait(&m_stateMutex, QDeadlineTimer(waitMs));
    return isReady();
}

FtpIPworksListener *FtpIPworksThread::listener() const
{
    // The acquire load in isReady() pairs with the release store in run(): whoever reads true also
    // sees the pointer written before it, without taking the lock.
    return isReady() ? m_listener : nullptr;
}

bool FtpIPworksThread::stop(int waitMs)
{
    bool ready = false;
    {
        QMutexLocker locker(&m_stateMutex);
        m_stopping = true;
        ready = isReady();
    }
    // Not ready yet: run() sees m_stopping and aborts the manager itself.
    if (ready)
        m_manager->abort();
    quit();
    // With a wait of 0 this only asks whether the thread has ended already. A false result leaves
    // the thread running, with abort and quit already requested.
    return wait(QDeadlineTimer(waitMs));
}

bool FtpIPworksThread::connectToHost(const QString &host, quint16 port, const QString &proxyHost,
                                     const QString &proxyType, const QString &proxyUserName,
                                     const QString &proxyPassword, quint16 proxyPort)
{
    if (!proxyHost.isEmpty()) {
        // Kept before the settings are applied, so that an error from that very call is masked as
        // well. If the proxy settings are refused, no connection is tried.
        m_proxyPassword = proxyPassword;
        if (!m_manager->setProxySettings(proxyHost, proxyType, proxyUserName, proxyPassword,
                                         proxyPort))
            return false;
    }
    return m_manager->connectToHost(host, port);
}

bool FtpIPworksThread::login(const QString &user, const QString &password)
{
    // Stored ahead of the login, because a refused login is the case in which the server may echo
    // it. A later login replaces the value.
    m_password = password;
    return m_manager->login(user, password);
}

bool FtpIPworksThread::setTransferMode(bool passive)
{
    return m_manager->setPassive(passive);
}

bool FtpIPworksThread::setTransferBinaryMode(bool binary)
{
    // The manager has no result to report here, so this command always ends without an error.
    m_manager->setTransferType(binary ? 2 : 1);
    return true;
}

bool FtpIPworksThread::cd(const QString &directory)
{
    return m_manager->cd(directory);
}

bool FtpIPworksThread::list(const QString &directory)
{
    // Needed for the call but dropped afterwards; the client gets the entries through the listInfo
    // signals.
    QList<DVCore::FtpItem> entries;
    return m_manager->listDir(directory, entries);
}

QString FtpIPworksThread::getLastError() const
{
    return maskPasswords(m_manager->getLastError(), {m_password, m_proxyPassword});
}

int FtpIPworksThread::transferType() const
{
    return m_manager->transferType();
}

// ---- FtpIPworksListener --------------------------------------------------

FtpIPworksListener::FtpIPworksListener(FtpIPworksThread *worker)
    : m_worker(worker)
{
}

FtpIPworksListener::~FtpIPworksListener() = default;

// Runs in the worker's event loop, one event at a time. The lock is released before the command
// starts, since a long transfer under it would block the client in post().
bool FtpIPworksListener::event(QEvent *event)
{
    {
        // Posted under this lock: once it is ours, the poster is done with
        // the event.
        QMutexLocker locker(&m_worker->postMutex());
    }
    int id = 0;
    bool ok = false;
    // An event type is only a number that other code could use too, so each case checks the class
    // with dynamic_cast before reading any field, and an event of another class is returned as not
    // handled.
    switch (int(event->type())) {
    case FtpConnectEvent::kType: {
        const auto *e = dynamic_cast<FtpConnectEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandConnect;
        ok = m_worker->connectToHost(e->host, e->port, e->proxyHost, e->proxyType,
                                     e->proxyUserName, e->proxyPassword, e->proxyPort);
        break;
    }
    case FtpLoginEvent::kType: {
        const auto *e = dynamic_cast<FtpLoginEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandLogin;
        ok = m_worker->login(e->userName, e->password);
        break;
    }
    case FtpSetPassiveEvent::kType: {
        const auto *e = dynamic_cast<FtpSetPassiveEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandPassive;
        ok = m_worker->setTransferMode(e->passive);
        break;
    }
    case FtpListEvent::kType: {
        const auto *e = dynamic_cast<FtpListEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandList;
        ok = m_worker->list(e->directory);
        break;
    }
    case FtpCdEvent::kType: {
        const auto *e = dynamic_cast<FtpCdEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandCd;
        ok = m_worker->cd(e->directory);
        break;
    }
    case FtpSetTransferBinaryEvent::kType: {
        const auto *e = dynamic_cast<FtpSetTransferBinaryEvent *>(event);
        if (!e)
            return false;
        id = FtpCommandTransferType;
        ok = m_worker->setTransferBinaryMode(e->binary);
        break;
    }
    default:
        // User events of other types are not ours; Qt's own go to the base.
        if (event->type() >= QEvent::User)
            return false;
        return QObject::event(event);
    }
    // The flag means error, hence the negation. A refused login gives commandFinished(4, true,
    // masked text), a good one (4, false, empty). The text is fetched before the next command can
    // change the manager's last error. A failed command still counts as a handled event.
    emit commandFinished(id, !ok, ok ? QString() : m_worker->getLastError());
    return true;
}

} // namespace GuiLib
