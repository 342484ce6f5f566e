#include "server/service/sarocgsoapthread.h"
#include "server/service/listenstatus.h"
#include "server/service/connectionmanager.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QList>
#include <QTemporaryFile>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "sarocserviceH.h"

extern struct Namespace sarocservice_namespaces[];

namespace {

const QString kRunContext = QStringLiteral("SarocGSoapThread::run");

// The attachment files of one designer request; removed with it.
struct DesignerRequestFiles
{
    QString folder;
    QList<QTemporaryFile *> files;
    ~DesignerRequestFiles() { qDeleteAll(files); }
};

void *designerDimeWriteOpen(struct soap *soap, const char *, const char *, const char *)
{
    auto *request = static_cast<DesignerRequestFiles *>(soap->user);
    if (!request || request->folder.isEmpty())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(QDir(request->folder).filePath(
        QStringLiteral("dimeXXXXXX")));
    if (!file->open())
        return nullptr;
    request->files.append(file.get());
    return file.release();
}

int designerDimeWrite(struct soap *, void *handle, const char *buffer, size_t length)
{
    auto *file = static_cast<QTemporaryFile *>(handle);
    if (!file)
        return SOAP_DIME_ERROR;
    return file->write(buffer, static_cast<qint64>(length)) == static_cast<qint64>(length)
        ? SOAP_OK
        : SOAP_DIME_ERROR;
}

void designerDimeWriteClose(struct soap *, void *handle)
{
    if (auto *file = static_cast<QTemporaryFile *>(handle))
        file->close();
}

} // namespace

SarocGSoapThread::SarocGSoapThread(ConnectionManager *manager)
    : QThread(manager)
    , m_pManager(manager)
    , m_soap(soap_new())
{
}

SarocGSoapThread::~SarocGSoapThread()
{
    stopListening();
    wait(); // ends within the accept time-out and a served request's time-outs
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_free(m_soap); // also done: closes the socket
}

void SarocGSoapThread::stopListening()
{
    m_stopRequested.store(true);
    m_bListening.store(false);
}

void SarocGSoapThread::cleanup()
{
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_done(m_soap);
    m_boundPort.store(0);
}

void SarocGSoapThread::setTimeouts(int acceptSeconds, int ioSeconds, int transferSeconds)
{
    m_acceptTimeout = acceptSeconds;
    m_ioTimeout = ioSeconds;
    m_transferTimeout = transferSeconds;
}

QString SarocGSoapThread::attachmentFolderFallback()
{
    const QString folder = SarocServer::mServerSettings.getTempFolder();
    return folder.isEmpty() ? DVCore::AppPaths::tempFolder() : folder;
}

void SarocGSoapThread::run()
{
    soap_done(m_soap);
    soap_init(m_soap);
    soap_set_namespaces(m_soap, sarocservice_namespaces);
    m_bListening.store(true);
    const unsigned port = m_port >= 0 ? static_cast<unsigned>(m_port)
                                      : SarocServer::mServerSettings.getOmvikaPort();
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->accept_timeout = m_acceptTimeout;
    m_soap->recv_timeout = m_ioTimeout;
    m_soap->send_timeout = m_ioTimeout;
    m_soap->transfer_timeout = m_transferTimeout;
    const bool bound = soap_valid_socket(soap_bind(m_soap, "127.0.0.1", static_cast<int>(port), 100));
    m_soap->fdimewriteopen = designerDimeWriteOpen;
    m_soap->fdimewrite = designerDimeWrite;
    m_soap->fdimewriteclose = designerDimeWriteClose;
    if (!bound)
        ListenStatus::failed(QStringLiteral("designer service"), port,
                             ListenStatus::reasonOf(m_soap->errnum));
    if (bound) {
        ListenStatus::listening(QStringLiteral("designer service"));
        m_boundPort.store(port);
        if (!port) {
            // Port 0 (tests): read the port the system chose.
            struct sockaddr_in address {};
            socklen_t length = sizeof(address);
            if (::getsockname(m_soap->master, reinterpret_cast<struct sockaddr *>(&address),
                              &length) == 0)
                m_boundPort.store(ntohs(address.sin_port));
        }
        log_debug(QStringLiteral("Started listening port %1 for Designer requests")
                      .arg(m_boundPort.load()),
                  kRunContext);
        const QString folder = m_attachmentFolder.isEmpty() ? attachmentFolderFallback()
                                                            : m_attachmentFolder;
        while (true) {
            const SOAP_SOCKET socket = soap_accept(m_soap);
            if (!m_bListening.load() || m_stopRequested.load()) {
                if (soap_valid_socket(socket))
                    soap_force_closesock(m_soap);
                m_boundPort.store(0);
                return;
            }
            if (!soap_valid_socket(socket)) {
                if (m_soap->errnum == 0)
                    continue; // the accept time-out: look at the flag again
                break;
            }
            struct soap *copy = soap_copy(m_soap);
            if (!copy) {
                soap_force_closesock(m_soap);
                continue;
            }
            m_soap->socket = SOAP_INVALID_SOCKET; // the copy holds the connection now
            DesignerRequestFiles files;
            files.folder = folder;
            copy->user = &files;
            if (sarocservice::sarocservice_serve(copy) != SOAP_OK)
                handleError(copy);
            soap_destroy(copy);
            soap_end(copy);
            soap_free(copy);
        }
    }
    handleError(m_soap);
    m_boundPort.store(0);
}

QString SarocGSoapThread::describeError(struct soap *soap)
{
    if (soap_check_state(soap))
        return QStringLiteral("Error: soap struct not initialized\n");
    if (!soap->error)
        return QString();
    const char **code = soap_faultcode(soap);
    if (!*code) {
        soap_set_fault(soap);
        code = soap_faultcode(soap);
    }
    const char *subcode = "no subcode";
    if (soap->version == 2) {
        const char **sub = soap_faultsubcode(soap);
        subcode = sub && *sub ? *sub : "";
    }
    const char **reason = soap_faultstring(soap);
    const char **details = soap_faultdetail(soap);
    const QString head = soap->version ? QStringLiteral("SOAP 1.%1").arg(soap->version)
                                       : QStringLiteral("Error %1").arg(soap->error);
    return QStringLiteral("%1 fault: %2 [%3] - '%4' - Details: %5\n")
        .arg(head, QString::fromUtf8(*code ? *code : ""), QString::fromUtf8(subcode),
             QString::fromUtf8(reason && *reason ? *reason : "[no reason]"),
             QString::fromUtf8(details && *details ? *details : "[no details]"));
}

void SarocGSoapThread::handleError(void *context)
{
    log_assert(describeError(static_cast<struct soap *>(context)), kRunContext);
}
