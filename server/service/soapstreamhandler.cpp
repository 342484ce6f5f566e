#include "server/service/soapstreamhandler.h"
#include "server/service/bodyfaults_p.h"
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/servicegate.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filesstreamer.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStorageInfo>
#include <climits>
#include <cstring>
#include <memory>
#include "stdsoap2.h"

using DVCore::FileHandler;
using DVCore::FilesStreamer;
using DVCore::FilesStreamerW;

namespace {

const QString kNoError = QStringLiteral("NONE");
// Names drawn for one received file before giving up (each taken name is a
// leftover that could not be removed, or a file made meanwhile).
constexpr int kMaxNameTries = 100;
constexpr quint64 kMostUploadBytes = SoapStreamHandler::kMostUploadBytes;

// The folder of received files: the server's temp folder, else the data
// root's owner-only temp folder.
QString receivedFilesFolder()
{
    QString folder = mirabo::MiraboGSoapThread::tempFilesFolder();
    if (folder.isEmpty())
        folder = DVCore::AppPaths::tempFolder();
    return folder;
}

} // namespace

SoapStreamHandler::SoapStreamHandler(HandlerType type, void *handle)
    : m_sError(kNoError)
    , m_eType(type)
    , m_eMadeAs(type)
{
    switch (type) {
    case ReadFile:
        m_pFile = static_cast<QFile *>(handle);
        if (!m_pFile || !m_pFile->open(QIODevice::ReadOnly))
            setError(QStringLiteral("Can't open %1 file for read")
                         .arg(m_pFile ? m_pFile->fileName() : QString()));
        break;
    case WriteFile: {
        const QDir folder(receivedFilesFolder());
        QString path;
        for (int tries = 0; tries < kMaxNameTries; ++tries) {
            path = folder.absoluteFilePath(mirabo::MiraboGSoapThread::getNextFileName());
            // A leftover of that name goes first; one that can't be removed
            // leaves its name to the next try.
            if (!QFileInfo::exists(path) || FileHandler::remove(path, true)) {
                auto file = std::make_unique<QFile>(path);
                // Created here and nowhere else: a file made meanwhile under
                // the name is never written into.
                if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                    m_pFile = file.release();
                    m_bMadeReceived = true;
                    break;
                }
            }
        }
        if (!m_pFile) {
            m_pFile = new QFile(path);
            setError(QStringLiteral("Can't open %1 file for write").arg(m_pFile->fileName()));
        }
        break;
    }
    case ReadStreamer:
        m_pStreamer = static_cast<FilesStreamer *>(handle);
        if (!m_pStreamer)
            setError(QStringLiteral("Source path is invalid"));
        else if (!m_pStreamer->isOk())
            setError(m_pStreamer->errorText());
        break;
    case WriteStreamer: {
        const QString folder = FileHandler::createTempFolderForFile(QStringLiteral("downl"));
        if (folder.isEmpty()) {
            setError(QStringLiteral("Can't create destination directory downl"));
            break;
        }
        m_bMadeReceived = true;
        m_pStreamerW = new FilesStreamerW(folder);
        if (!m_pStreamerW->isOk())
            setError(m_pStreamerW->errorText());
        break;
    }
    case Closed:
        break;
    }
}

SoapStreamHandler::~SoapStreamHandler()
{
    close();
    if (m_bRemoveFileWhenDone && m_pFile)
        FileHandler::remove(m_pFile->fileName(), true);
    delete m_pFile;
    delete m_pStreamer;
    delete m_pStreamerW;
}

void SoapStreamHandler::setError(const QString &text)
{
    if (!isThereError())
        m_sError = text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

namespace {

// Why a write to the received file failed: the system's reason, or where
// the file device gives none (a short write on a full disk), the room left
// on the file's disk.
QString writeCause(const QFile &file)
{
    const QString reason = file.errorString();
    if (!reason.isEmpty() && reason != QLatin1String("Unknown error"))
        return reason;
    const QStorageInfo disk(QFileInfo(file.fileName()).absolutePath());
    if (disk.isValid() && disk.bytesAvailable() < 64 * 1024)
        return QStringLiteral("No space left on device (%1 bytes free on the disk)")
            .arg(disk.bytesAvailable());
    return QStringLiteral("the disk took only a part of the data");
}

} // namespace

void SoapStreamHandler::putData(const char *bytes, unsigned long length)
{
    m_received += length;
    if (m_eType == WriteFile) {
        if (m_pFile->write(bytes, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
            const QString cause = writeCause(*m_pFile);
            if (!isThereError())
                m_sDiskCause = cause;
            setError(QStringLiteral("Can't write to file %1: %2").arg(m_pFile->fileName(), cause));
        }
    } else if (m_eType == WriteStreamer) {
        m_pStreamerW->addData(bytes, static_cast<qint64>(length));
        if (!m_pStreamerW->isOk())
            setError(m_pStreamerW->errorText());
    }
}

int SoapStreamHandler::getData(char *buffer, unsigned long length)
{
    if (m_eType == ReadFile) {
        const qint64 read = m_pFile->read(buffer, static_cast<qint64>(length));
        if (read != static_cast<qint64>(length))
            setError(QStringLiteral("Can't read from file %1").arg(m_pFile->fileName()));
        return static_cast<int>(qMax<qint64>(read, 0));
    }
    if (m_eType == ReadStreamer) {
        const int wanted = static_cast<int>(qMin<unsigned long>(length, INT_MAX));
        const int n = m_pStreamer->getData(buffer, wanted);
        if (n != wanted || !m_pStreamer->isOk())
            setError(m_pStreamer->errorText());
        return n;
    }
    return 0;
}

void SoapStreamHandler::close()
{
    const bool receiving = m_eType == WriteFile;
    m_eType = Closed;
    if (m_pFile && m_pFile->isOpen()) {
        // The last buffered bytes are written here: a full disk shows only
        // now, and a received file cut short must never count as received.
        m_pFile->close();
        const QString cause = receiving && m_pFile->error() != QFileDevice::NoError
            ? writeCause(*m_pFile)
            : QString();
        if (!cause.isEmpty() && !isThereError())
            m_sDiskCause = cause;
        if (!cause.isEmpty())
            setError(QStringLiteral("Can't write to file %1: %2").arg(m_pFile->fileName(), cause));
    }
    if (m_pStreamer)
        m_pStreamer->endWork();
    if (m_pStreamerW)
        m_pStreamerW->endWork();
}

void SoapStreamHandler::removeReceived()
{
    if (!m_bMadeReceived)
        return;
    if (m_eMadeAs == WriteFile && m_pFile) {
        if (m_pFile->isOpen())
            m_pFile->close();
        FileHandler::remove(m_pFile->fileName(), true);
    } else if (m_eMadeAs == WriteStreamer && m_pStreamerW) {
        m_pStreamerW->endWork();
        FileHandler::remove(m_pStreamerW->destination(), true);
    }
}

namespace mirabo {
namespace {

// A download object the body put into its answer, not yet taken by the
// read hooks.
struct OfferedDownload
{
    void *object = nullptr;
    bool file = false;           // a QFile; else a FilesStreamer
    bool removeWhenDone = false; // the QFile is a download archive of its own
};

struct RequestStreams
{
    QList<SoapStreamHandler *> uploads; // made by the write hooks, not taken yet
    QList<OfferedDownload> downloads;
};

QMutex g_streamsMutex; // guards g_streams; a leaf
QHash<const struct soap *, RequestStreams> g_streams;

void rememberUpload(struct soap *soap, SoapStreamHandler *handler)
{
    QMutexLocker locker(&g_streamsMutex);
    g_streams[soap].uploads.append(handler);
}

bool isUpload(struct soap *soap, const void *handle)
{
    QMutexLocker locker(&g_streamsMutex);
    const auto it = g_streams.constFind(soap);
    return it != g_streams.constEnd()
        && it->uploads.contains(static_cast<SoapStreamHandler *>(const_cast<void *>(handle)));
}

// A warning about an upload, with the user id the caller sent.
void logUpload(struct soap *soap, const QString &text, const QString &context)
{
    DVCore::LogMessage message;
    if (soap->userid)
        message.user = QString::fromUtf8(soap->userid).left(256);
    DVCore::Logging::instance()->log(DVCore::SevWarning, text, context, message, false);
}

// Takes the offered download `object` of that kind off the context's list;
// false when it was not offered (or with another kind).
bool takeOffered(struct soap *soap, void *object, bool file, bool *removeWhenDone)
{
    QMutexLocker locker(&g_streamsMutex);
    const auto it = g_streams.find(soap);
    if (it == g_streams.end())
        return false;
    for (qsizetype i = 0; i < it->downloads.size(); ++i) {
        if (it->downloads.at(i).object == object && it->downloads.at(i).file == file) {
            *removeWhenDone = it->downloads.at(i).removeWhenDone;
            it->downloads.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace

namespace {

// The refusal of an upload past the limit (`bytes` announced, or arrived
// so far in its chunks): logged with the address, the caller told the
// limit.
int tooLargeUpload(struct soap *soap, quint64 bytes, const QString &context)
{
    if (soap->error == SOAP_FAULT)
        return SOAP_FAULT;
    logUpload(soap,
              QStringLiteral("An upload of %1 bytes or more from %2 was refused: uploads are "
                             "limited to %3 bytes")
                  .arg(bytes)
                  .arg(ConnectionManager::getClientIP(soap))
                  .arg(kMostUploadBytes),
              context);
    return BodyFaults::refused(soap, QStringLiteral("The upload of %1 bytes is too large: an upload "
                                                    "is limited to %2 bytes (2 GiB - 1)")
                                         .arg(bytes)
                                         .arg(kMostUploadBytes));
}

// An upload the server's disk could not take while it arrived: the admin
// reads that the disk is full or failing (not that the client went), the
// caller gets a server fault naming the system's reason. Once per request.
int notStored(struct soap *soap, const SoapStreamHandler &handler, const QString &context)
{
    if (soap->error == SOAP_FAULT)
        return SOAP_FAULT;
    DVCore::LogMessage message;
    if (soap->userid)
        message.user = QString::fromUtf8(soap->userid).left(256);
    DVCore::Logging::instance()->log(
        DVCore::SevError,
        QStringLiteral("An upload from %1 could not be stored: the server's disk did not take "
                       "it (%2); what had arrived of it was removed")
            .arg(ConnectionManager::getClientIP(soap), handler.diskCause()),
        context, message, false);
    return soap_receiver_fault(
        soap,
        soap_strdup(soap, QStringLiteral("The server could not store the upload: its disk did "
                                         "not take it (%1)")
                              .arg(handler.diskCause())
                              .toUtf8()
                              .constData()),
        nullptr);
}

} // namespace

void *DimeWriteOpen(struct soap *soap, const char *, const char *type, const char *)
{
    // The caller was checked with the headers: a caller who is not known
    // gets the answer the operation would give, and nothing of the
    // attachment is read, let alone stored.
    if (!ServiceGate::admitAttachment(soap)) {
        BodyFaults::credentialsRefused(soap);
        return nullptr;
    }
    // The record's length is read: one of 2 GiB or more is refused before
    // a byte of it is received (no body takes it, nor can a download send
    // it back). The chunks of a chunked record are counted as they come
    // (DimeWrite).
    if (soap->dime.size > kMostUploadBytes) {
        tooLargeUpload(soap, quint64(soap->dime.size), QStringLiteral("mirabo::DimeWriteOpen"));
        return nullptr;
    }
    SoapStreamHandler::HandlerType kind;
    if (type && std::strcmp(type, "data/bin") == 0)
        kind = SoapStreamHandler::WriteFile;
    else if (type && std::strcmp(type, "streamer") == 0)
        kind = SoapStreamHandler::WriteStreamer;
    else {
        // Kept in memory by the runtime otherwise, whatever its size: no
        // operation takes another type, so the request ends here, with the
        // fault an upload sent otherwise gets.
        QString named = QString::fromUtf8(type ? type : "").left(64);
        for (QChar &c : named)
            if (!c.isPrint())
                c = QLatin1Char('?');
        BodyFaults::refused(soap, QStringLiteral("The upload did not arrive as a \"data/bin\" "
                                                 "attachment (nor as a \"streamer\" one): its type "
                                                 "is \"%1\"")
                                      .arg(named));
        return nullptr;
    }
    auto *handler = new SoapStreamHandler(kind, nullptr);
    if (handler->isThereError()) {
        handler->removeReceived();
        delete handler;
        soap->error = SOAP_DIME_ERROR;
        return nullptr;
    }
    rememberUpload(soap, handler);
    return handler;
}


int DimeWrite(struct soap *soap, void *handle, const char *bytes, size_t length)
{
    if (!handle || !isUpload(soap, handle))
        return SOAP_DIME_ERROR;
    auto *handler = static_cast<SoapStreamHandler *>(handle);
    // The chunks of one record together are held to the one limit.
    if (handler->received() + length > kMostUploadBytes)
        return tooLargeUpload(soap, handler->received() + length, QStringLiteral("mirabo::DimeWrite"));
    handler->putData(bytes, static_cast<unsigned long>(length));
    if (!handler->isThereError())
        return SOAP_OK;
    return handler->diskCause().isEmpty() ? SOAP_DIME_ERROR
                                          : notStored(soap, *handler, QStringLiteral("mirabo::DimeWrite"));
}

void DimeWriteClose(struct soap *soap, void *handle)
{
    if (!handle || !isUpload(soap, handle))
        return;
    auto *handler = static_cast<SoapStreamHandler *>(handle);
    const bool failed = handler->isThereError();
    handler->close();
    // A write that failed only at the end (the final flush) ends the request
    // here; the received data goes with the request's streams.
    if (!failed && handler->isThereError()) {
        if (!handler->diskCause().isEmpty()) {
            soap->error = notStored(soap, *handler, QStringLiteral("mirabo::DimeWriteClose"));
        } else {
            log_error(handler->getError(), QStringLiteral("DimeWriteClose"));
            if (soap->error == SOAP_OK)
                soap_receiver_fault(soap, "The server could not store the received data", nullptr);
        }
    }
}

void *DimeReadOpen(struct soap *soap, void *handle, const char *, const char *type, const char *)
{
    SoapStreamHandler *handler = nullptr;
    bool removeWhenDone = false;
    // Without a handle and an error the runtime would send the object's own
    // memory as the attachment: every refusal ends the answer instead.
    soap->error = SOAP_EOF;
    if (!handle || !type)
        return nullptr;
    if (std::strcmp(type, "data/bin") == 0 && takeOffered(soap, handle, true, &removeWhenDone)) {
        handler = new SoapStreamHandler(SoapStreamHandler::ReadFile, handle);
        handler->setRemoveFileWhenDone(removeWhenDone);
    } else if (std::strcmp(type, "streamer") == 0
               && takeOffered(soap, handle, false, &removeWhenDone)) {
        handler = new SoapStreamHandler(SoapStreamHandler::ReadStreamer, handle);
    } else {
        return nullptr; // nothing this service offered: never taken for an object
    }
    if (handler->isThereError()) {
        delete handler;
        return nullptr;
    }
    soap->error = SOAP_OK;
    return handler;
}

size_t DimeRead(struct soap *, void *handle, char *buffer, size_t length)
{
    if (!handle)
        return 0;
    auto *handler = static_cast<SoapStreamHandler *>(handle);
    handler->getData(buffer, static_cast<unsigned long>(length));
    return handler->isThereError() ? 0 : length;
}

void DimeReadClose(struct soap *, void *handle)
{
    if (auto *handler = static_cast<SoapStreamHandler *>(handle)) {
        handler->close();
        delete handler;
    }
}

void installStreamCallbacks(struct soap *soap)
{
    soap->fdimewriteopen = DimeWriteOpen;
    soap->fdimewrite = DimeWrite;
    soap->fdimewriteclose = DimeWriteClose;
    soap->fdimereadopen = DimeReadOpen;
    soap->fdimeread = DimeRead;
    soap->fdimereadclose = DimeReadClose;
}

SoapStreamHandler *takeUpload(struct soap *soap, const void *data)
{
    QMutexLocker locker(&g_streamsMutex);
    const auto it = g_streams.find(soap);
    if (!data || it == g_streams.end())
        return nullptr;
    auto *handler = static_cast<SoapStreamHandler *>(const_cast<void *>(data));
    // A received file whose writing failed is no upload: it stays with the
    // request and goes when the request ends.
    if (handler->isThereError() || !it->uploads.removeOne(handler))
        return nullptr;
    return handler;
}

void offerDownload(struct soap *soap, QFile *file, bool removeWhenDone)
{
    QMutexLocker locker(&g_streamsMutex);
    g_streams[soap].downloads.append(OfferedDownload{file, true, removeWhenDone});
}

void offerDownload(struct soap *soap, FilesStreamer *streamer)
{
    QMutexLocker locker(&g_streamsMutex);
    g_streams[soap].downloads.append(OfferedDownload{streamer, false, false});
}

void releaseRequestStreams(struct soap *soap)
{
    RequestStreams streams;
    {
        QMutexLocker locker(&g_streamsMutex);
        streams = g_streams.take(soap);
    }
    for (SoapStreamHandler *handler : std::as_const(streams.uploads)) {
        // An upload that no body took ended before it was complete (the
        // client went, the service stopped): the admin reads here that it
        // was dropped. One the disk did not take was logged so already.
        if (handler->diskCause().isEmpty())
            logUpload(soap,
                  QStringLiteral("An upload from %1 ended before it was complete; what had "
                                 "arrived of it was removed")
                      .arg(ConnectionManager::getClientIP(soap)),
                  QStringLiteral("mirabo::releaseRequestStreams"));
        handler->removeReceived();
        delete handler;
    }
    for (const OfferedDownload &download : std::as_const(streams.downloads)) {
        if (download.file) {
            auto *file = static_cast<QFile *>(download.object);
            if (download.removeWhenDone)
                FileHandler::remove(file->fileName(), true);
            delete file;
        } else
            delete static_cast<FilesStreamer *>(download.object);
    }
}

int removeLeftoverStreams(const QString &tempFilesFolder, const QString &privateTempFolder)
{
    static const QRegularExpression received(QStringLiteral("^DownloadingFile_\\d+\\.dwl\\.tmp$"));
    static const QRegularExpression folders(
        QStringLiteral("^(downl|DownloadingFile_\\d+\\.dwl\\.tmp)_[0-9a-fA-F]+$"));
    int removed = 0;
    const auto sweep = [&removed](const QString &folder, const QRegularExpression &pattern,
                                  QDir::Filters kind) {
        if (folder.isEmpty())
            return;
        const QDir dir(folder);
        for (const QString &name : dir.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (pattern.match(name).hasMatch() && FileHandler::remove(dir.filePath(name), true))
                ++removed;
        }
    };
    sweep(tempFilesFolder, received, QDir::Files | QDir::System);
    sweep(privateTempFolder, folders, QDir::Dirs);
    return removed;
}

} // namespace mirabo
