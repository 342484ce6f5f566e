#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/mirabojobs_p.h"
#include "server/service/sarocgsoapthread.h"
#include "server/service/servicetesthooks_p.h"
#include "server/service/soapstreamhandler.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/environment/designersecret.h"
#include "core/environment/logging.h"
#include "core/jobs/userdbmanager.h"
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "stdsoap2.h"

extern struct Namespace mirabo_namespaces[];

SarocServer *ConnectionManager::m_pSarocServer = nullptr;

namespace {

const QString kDesignerFlavour = QStringLiteral("Lomvard");
const QString kDefaultFlavour = QStringLiteral("WendroClient");
constexpr unsigned long kStopWaitMs = 10000;

// A listener asked to stop sees it when its wait for a connection ends: a
// connection of our own on the loopback ends that wait at once instead of
// at its time-out. Nothing is sent; a listener that is not there is no
// error.
void wakeListener(unsigned port)
{
    if (port == 0 || port > 65535)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: on the loopback the connection is made or refused at once.
    [[maybe_unused]] const int result =
        ::connect(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof(address));
    ::close(fd);
}

QMutex g_secretMutex; // guards g_designerSecret; a leaf
QByteArray g_designerSecret;

// Refused logins per address and user name (see checkClientCaller).
class LoginDelays
{
public:
    // Whether the user name is in its delay at the address (refuse without
    // a check); `report` is set for the first such refusal of each delay,
    // and `remainingMs` to what is left of it.
    bool held(quint32 ip, const QString &user, bool *report, qint64 *remainingMs)
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_records.find(keyOf(ip, user));
        const qint64 t = now();
        if (it == m_records.end() || t >= it->heldUntil)
            return false;
        *report = !it->heldReported;
        it->heldReported = true;
        *remainingMs = it->heldUntil - t;
        return true;
    }
    // Counts a check's outcome; true when this refusal begins the delays
    // of a burst (to be logged once). An accepted login forgets the
    // refusals of that user name at that address only: a good login of
    // another account ends no one else's delays.
    bool record(quint32 ip, const QString &user, bool accepted)
    {
        QMutexLocker locker(&m_mutex);
        const Key key = keyOf(ip, user);
        if (accepted) {
            m_records.remove(key);
            return false;
        }
        const qint64 t = now();
        forgetQuietLocked(t);
        Record &r = m_records[key];
        if (r.refusals > 0 && t - r.last > m_quietMs)
            r = Record();
        r.last = t;
        ++r.refusals;
        if (r.refusals <= m_free)
            return false;
        const int steps = std::min(r.refusals - m_free - 1, 30);
        r.heldUntil = t + std::min(m_longestMs, m_firstMs << steps);
        r.heldReported = false;
        return r.refusals == m_free + 1;
    }
    void set(int freeRefusals, qint64 firstMs, qint64 longestMs)
    {
        QMutexLocker locker(&m_mutex);
        m_free = std::max(0, freeRefusals);
        m_firstMs = std::max<qint64>(1, firstMs);
        m_longestMs = std::max(m_firstMs, longestMs);
        m_quietMs = std::max<qint64>(10 * m_longestMs, 60000);
        m_records.clear();
    }

private:
    using Key = QPair<quint32, QString>;
    struct Record
    {
        int refusals = 0;
        qint64 last = 0;
        qint64 heldUntil = 0;
        bool heldReported = false; // a refusal within the current delay was logged
    };
    // User names are compared as sent, cut to a bound.
    static Key keyOf(quint32 ip, const QString &user) { return Key(ip, user.left(256)); }
    static qint64 now() { return QDeadlineTimer::current().deadline(); }
    // Bounds the records: those quiet for long are forgotten.
    void forgetQuietLocked(qint64 t)
    {
        if (m_records.size() < 4096)
            return;
        for (auto it = m_records.begin(); it != m_records.end();)
            it = t - it->last > m_quietMs || m_records.size() > 65536 ? m_records.erase(it) : ++it;
    }

    QMutex m_mutex; // guards every member; a leaf
    QHash<Key, Record> m_records;
    int m_free = 5;
    qint64 m_firstMs = 1000;
    qint64 m_longestMs = 60000;
    qint64 m_quietMs = 600000;
};

// One count per service: the client service's callers never delay the
// designer, which holds the installation's secret.
LoginDelays g_clientDelays;
LoginDelays g_designerDelays;

// How a service's credentials are checked against its delays.
enum class Guessable {
    // A password a person chose: while its user name is delayed at the
    // address it is refused unchecked, so that guesses learn nothing.
    Yes,
    // The designer's secret, 64 hex digits no caller guesses: it is checked
    // first and the right one is accepted whatever was refused before; only
    // wrong ones are delayed, so that other local processes sending wrong
    // secrets never lock the designer out.
    No,
};

// One check of a caller, counted per address and user name.
bool checkCounted(LoginDelays &delays, const ClientConnectionInfo &info, quint32 ip,
                  bool (*accepts)(const ClientConnectionInfo &), Guessable guessable = Guessable::Yes)
{
    bool report = false;
    qint64 remainingMs = 0;
    // The right secret leaves the count of wrong ones as it is: another
    // process's guesses stay delayed.
    if (guessable == Guessable::No && accepts(info))
        return true;
    if (delays.held(ip, info.userName, &report, &remainingMs)) {
        // The caller is told what a wrong password is told; the log tells
        // the admin that the user name is locked out at the address, once
        // per delay.
        if (report) {
            DVCore::LogMessage message;
            message.user = info.userName.left(256); // what the caller sent
            DVCore::Logging::instance()->log(
                DVCore::SevWarning,
                QStringLiteral("A login from %1 was refused unchecked: the user name is locked "
                               "out at this address for %2 s more after repeated failed logins")
                    .arg(info.clientIp)
                    .arg((remainingMs + 999) / 1000),
                QStringLiteral("ConnectionManager::checkCaller"), message, false);
        }
        return false;
    }
    const bool accepted = guessable == Guessable::Yes && accepts(info);
    if (delays.record(ip, info.userName, accepted)) {
        DVCore::LogMessage message;
        message.user = info.userName.left(256);
        DVCore::Logging::instance()->log(
            DVCore::SevError,
            QStringLiteral("Repeated failed logins from %1: further attempts with this user name "
                           "from this address are refused for a growing time")
                .arg(info.clientIp),
            QStringLiteral("ConnectionManager::checkCaller"), message, false);
    }
    return accepted;
}

bool acceptsClient(const ClientConnectionInfo &info)
{
    return DVCore::UserDBManager::checkUserPassword(info.userName, info.password);
}

bool acceptsDesigner(const ClientConnectionInfo &info)
{
    return ConnectionManager::isDesigner(info);
}

} // namespace

ConnectionManager::ConnectionManager(SarocServer *server)
{
    m_pSarocThread = new SarocGSoapThread(this);
    m_pSarocServer = server;
    m_pMiraboThread = new mirabo::MiraboGSoapThread(this);
    // What the client service's bodies answer to callers who are not
    // logged in; any other request of theirs gets the credentials fault
    // unparsed.
    static const char *const open[] = {"CheckConnect", "GetStatus", nullptr};
    m_pMiraboThread->setServeFunction(mirabo::serveClientRequest, mirabo_namespaces, open);
}

ConnectionManager::~ConnectionManager()
{
    m_pSarocServer = nullptr;
    // A listener that did not end when stopped was abandoned: it is left to
    // end on its own (its context still in use) instead of being deleted.
    for (QThread *thread : {static_cast<QThread *>(m_pSarocThread),
                            static_cast<QThread *>(m_pMiraboThread)}) {
        if (thread->isRunning()) {
            thread->setParent(nullptr);
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        } else {
            delete thread;
        }
    }
}

void ConnectionManager::settleReplacements() const
{
    // Before either service takes a request: no replacement runs yet.
    mirabo::removeReplacedLeftovers(m_pSarocServer);
}

bool ConnectionManager::startListening() const
{
    QString problem;
    const QByteArray secret = DVCore::DesignerSecret::ensure(&problem);
    if (secret.isEmpty())
        log_assert(QStringLiteral("The designer secret can't be kept in %1 (%2): no designer "
                                  "will be accepted")
                       .arg(DVCore::DesignerSecret::filePath(), problem),
                   QStringLiteral("ConnectionManager::startListening"));
    setDesignerSecret(secret);
#ifdef LOMVARD_TEST_HOOKS
    // Tests of the server program may give the delays a clock of their own
    // ("<refusals let through>/<first delay ms>/<longest delay ms>").
    const QList<qint64> delays = ServiceTestHooks::numbers("LOMVARD_TEST_LOGIN_DELAYS", 3);
    if (!delays.isEmpty())
        setLoginDelays(int(qMin<qint64>(delays.at(0), 1000000)), delays.at(1), delays.at(2));
#endif
    m_pSarocThread->start(QThread::InheritPriority);
    const QString tempFolder = SarocServer::mServerSettings.getTempFolder();
    mirabo::MiraboGSoapThread::setTempFilesFolder(tempFolder);
    // Uploads and downloads an earlier run left behind; none of this run's
    // has begun yet. An upload is a job before its answer of success: what
    // is left was never answered so.
    const int leftovers =
        mirabo::removeLeftoverStreams(tempFolder, DVCore::AppPaths::tempFolder());
    if (leftovers > 0)
        DVCore::Logging::instance()->log(
            DVCore::SevInfo,
            QStringLiteral("Removed %1 files of client transfers the earlier run did not finish "
                           "(uploads that were never answered with success)")
                .arg(leftovers),
            QStringLiteral("ConnectionManager::startListening"), DVCore::LogMessage(), false);
    if (m_pMiraboThread->port() == 0)
        m_pMiraboThread->setPort(SarocServer::mServerSettings.getMiraboPort());
    m_pMiraboThread->start(QThread::InheritPriority);
    return m_pSarocThread->isRunning() && m_pMiraboThread->isRunning();
}

void ConnectionManager::stopListening() const
{
    m_pMiraboThread->stopListening();
    wakeListener(m_pMiraboThread->boundPort());
    if (!m_pMiraboThread->wait(kStopWaitMs)) {
        log_assert(QStringLiteral("The client service listener did not stop; it is abandoned"),
                   QStringLiteral("ConnectionManager::stopListening"));
        return;
    }
    m_pMiraboThread->cleanup();
}

void ConnectionManager::finalizeNetwork() const
{
    m_pSarocThread->stopListening();
    wakeListener(m_pSarocThread->boundPort());
    if (!m_pSarocThread->wait(kStopWaitMs)) {
        log_assert(QStringLiteral("The designer service listener did not stop; it is abandoned"),
                   QStringLiteral("ConnectionManager::finalizeNetwork"));
        return;
    }
    m_pSarocThread->cleanup();
}

ClientConnectionInfo ConnectionManager::makeConnectionInfo(const char *userId,
                                                           const char *password, quint32 ip)
{
    ClientConnectionInfo info;
    if (userId) {
        const QString id = QString::fromUtf8(userId);
        info.userName = id;
        const QStringList parts = id.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        if (parts.size() == 2) {
            info.userName = parts.at(0);
            info.flavour = parts.at(1);
        } else {
            info.flavour = kDefaultFlavour;
        }
    }
    if (password)
        info.password = QString::fromUtf8(password);
    info.clientIp = formatIPv4(ip);
    return info;
}

namespace {

// The peer's IPv4 address; an IPv4 peer of an IPv6 socket comes mapped.
quint32 peerIPv4(const struct soap *context)
{
    quint32 ip = context->ip;
#ifdef WITH_IPV6
    if (!ip && context->ip6[0] == 0 && context->ip6[1] == 0 && context->ip6[2] == 0xFFFF)
        ip = context->ip6[3];
#endif
    return ip;
}

} // namespace

ClientConnectionInfo ConnectionManager::getConnectionInfo(struct soap *context)
{
    if (!context)
        return ClientConnectionInfo();
    ClientConnectionInfo info = makeConnectionInfo(context->userid, context->passwd,
                                                   peerIPv4(context));
    info.checked = ServiceGate::callerOf(context);
    return info;
}

quint32 ConnectionManager::peerAddress(const struct soap *context)
{
    return context ? peerIPv4(context) : 0;
}

namespace {

// A gate's check of the caller on `context`: none without credentials.
bool checkCallerOf(struct soap *context, LoginDelays &delays,
                   bool (*accepts)(const ClientConnectionInfo &), Guessable guessable)
{
    if (!context || !context->userid)
        return false;
    const quint32 ip = peerIPv4(context);
    return checkCounted(delays,
                        ConnectionManager::makeConnectionInfo(context->userid, context->passwd, ip),
                        ip, accepts, guessable);
}

} // namespace

bool ConnectionManager::checkClientCaller(struct soap *context)
{
    return checkCallerOf(context, g_clientDelays, acceptsClient, Guessable::Yes);
}

bool ConnectionManager::checkDesignerCaller(struct soap *context)
{
    return checkCallerOf(context, g_designerDelays, acceptsDesigner, Guessable::No);
}

void ConnectionManager::setLoginDelays(int freeRefusals, qint64 firstDelayMs,
                                       qint64 longestDelayMs)
{
    g_clientDelays.set(freeRefusals, firstDelayMs, longestDelayMs);
    g_designerDelays.set(freeRefusals, firstDelayMs, longestDelayMs);
}

QString ConnectionManager::getClientIP(struct soap *context)
{
    return context ? formatIPv4(peerIPv4(context)) : QString();
}

QString ConnectionManager::formatIPv4(quint32 ip)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFF)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

bool ConnectionManager::isValidFlavor(const ClientConnectionInfo &info)
{
    return info.flavour.toLower() == kDesignerFlavour.toLower();
}

bool ConnectionManager::isDesigner(const ClientConnectionInfo &info)
{
    if (info.checked != ServiceGate::Caller::Unchecked)
        return info.checked == ServiceGate::Caller::Known;
    return isValidFlavor(info)
        && DVCore::DesignerSecret::matches(designerSecret(), info.password.toUtf8());
}

bool ConnectionManager::isValidClient(const ClientConnectionInfo &info)
{
    if (info.checked != ServiceGate::Caller::Unchecked)
        return info.checked == ServiceGate::Caller::Known;
    const QStringList parts = info.clientIp.split(QLatin1Char('.'));
    quint32 ip = 0;
    for (const QString &part : parts)
        ip = (ip << 8) | (part.toUInt() & 0xFF);
    return checkCounted(g_clientDelays, info, ip, acceptsClient);
}

void ConnectionManager::setDesignerSecret(const QByteArray &secret)
{
    QMutexLocker locker(&g_secretMutex);
    g_designerSecret = secret;
}

QByteArray ConnectionManager::designerSecret()
{
    QMutexLocker locker(&g_secretMutex);
    return g_designerSecret;
}
