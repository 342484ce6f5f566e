/*
 * Keeps the running FTP connections of a transfer element so that other threads can abort them,
 * and holds small helpers for the FTP elements. A job enters its connection with add and ends it
 * with remove, while stop and abortJob only signal it. The slot functions look up the element's
 * server in the loaded flow and pass it to the shared FtpServersAcquisition. The last functions
 * work on texts alone: they hide a password and classify an error by its leading reply code.
 */
#include "server/elements/ftpjobconnections.h"
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/ftpclient.h"
#include "core/transfer/watchfolder.h"
#include <QMutexLocker>
#include <QUrl>

using namespace DVCore;

FtpJobConnections::~FtpJobConnections() = default;

FtpManager *FtpJobConnections::add(const QString &flowId, const QString &text, ILogInterface *log)
{
    auto *connection = new FtpManager(text);
    // Done before the lock is taken: no other thread can reach the connection until it is in the
    // map.
    connection->setLogInterface(log);
    QMutexLocker locker(&m_Mutex);
    m_FtpManagers[flowId].append(connection);
    return connection;
}

void FtpJobConnections::remove(FtpManager *connection, const QString &flowId)
{
    if (!connection)
        return;
    {
        QMutexLocker locker(&m_Mutex);
        // After stop() took the flow's list out, the entry comes back empty.
        m_FtpManagers[flowId].removeAll(connection);
    }
    // Out of the map: nobody else reaches it, and its log-off runs without
    // the lock.
    delete connection;
}

void FtpJobConnections::stop(const QString &flowId)
{
    QMutexLocker locker(&m_Mutex);
    // Taking the list out means abortJob and texts no longer find these connections; their jobs
    // still hold the pointers and delete them through remove. The timed-out flag is left alone,
    // which lets a job tell a flow stop from a time-out.
    const QList<FtpManager *> connections = m_FtpManagers.take(flowId);
    for (FtpManager *connection : connections)
        connection->abort();
}

bool FtpJobConnections::abortJob(const QString &text, bool markTimedOut)
{
    QMutexLocker locker(&m_Mutex);
    for (auto it = m_FtpManagers.cbegin(); it != m_FtpManagers.cend(); ++it) {
        for (FtpManager *connection : it.value()) {
            if (connection->name() != text)
                continue;
            // Set before the abort, because the job thread may wake at once and read the flag to
            // decide whether to record a failed transfer.
            if (markTimedOut)
                connection->setTimedOut(true);
            connection->abort();
            return true;
        }
    }
    return false;
}

QStringList FtpJobConnections::texts(const QString &flowId) const
{
    QMutexLocker locker(&m_Mutex);
    QStringList result;
    // value() gives an empty list for an unknown flow and, unlike operator[], adds no entry to the
    // map.
    for (const FtpManager *connection : m_FtpManagers.value(flowId))
        result.append(connection->name());
    return result;
}

QString ftpServerOfElement(FlowProcessor *processor, const QString &flowId,
                           const QString &elementId, const IJT *ticket)
{
    SarocServer *server = processor ? processor->server() : nullptr;
    Flow *flow = server && !flowId.isEmpty() ? server->getFlowById(flowId) : nullptr;
    if (!flow)
        return QString();
    const FlowObject element = flow->getFlowObject(elementId);
    if (element.isNull())
        return QString();
    return element.getFieldAsString(QStringLiteral("FTPServer"), ticket);
}

namespace {

void assertNoServer(const QString &flowId, const QString &elementId, const QString &context)
{
    log_assert(QStringLiteral("Can't get the path of the FTP tool; flow Id: ") + flowId
                   + QStringLiteral(", object Id: ") + elementId,
               context);
}

} // namespace

// The grant without a server takes no slot, and releaseFtpServerSlot gives none back in that case,
// so the pair stays balanced as long as both calls resolve the same server.
bool acquireFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const IJT *ticket, const QString &context)
{
    const QString server = ftpServerOfElement(processor, flowId, elementId, ticket);
    if (server.isEmpty()) {
        assertNoServer(flowId, elementId, context);
        return true;
    }
    return FtpServersAcquisition::instance()->acquire(server);
}

void releaseFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const IJT *ticket, const QString &context)
{
    const QString server = ftpServerOfElement(processor, flowId, elementId, ticket);
    if (server.isEmpty()) {
        assertNoServer(flowId, elementId, context);
        return;
    }
    FtpServersAcquisition::instance()->release(server);
}

QString ftpTextWithoutPassword(const QString &text)
{
    // A text that doesn't parse strictly as a URL, such as a plain path with odd characters, comes
    // back as it was.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.password().isEmpty())
        return text;
    return url.toString(QUrl::RemovePassword);
}

bool isFtpServerReply(const QString &error)
{
    // The size test comes first because at() needs a valid index. "530 Not logged in" is a reply;
    // "53" and "Timeout" are not.
    return error.size() >= 3 && error.at(0).isDigit() && error.at(1).isDigit()
        && error.at(2).isDigit();
}

bool isFtpRefusalForGood(const QString &error)
{
    // "550 No such file" is final; "421 Too many users" and "552 Quota exceeded" are not, and
    // neither is a text without a code.
    return isFtpServerReply(error) && error.at(0) == QLatin1Char('5')
        && !error.startsWith(QLatin1String("552"));
}
