#pragma once
#include <QString>
#include <QtGlobal>
#include <cstddef>

class QFile;
struct soap;
namespace DVCore {
class FilesStreamer;
class FilesStreamerW;
} // namespace DVCore

// One DIME attachment of the client service in transfer between the socket
// and the disk: a received file or files stream written as it arrives, a
// file or files stream read as it is sent. Used only by the thread serving
// the request.
//
// Uploads: the write callbacks make the handler, the operation body takes
// it (takeUpload) and reads the received file or stream writer. Downloads:
// the body hands a QFile or FilesStreamer to the context (offerDownload);
// the read callbacks wrap it in a handler, which owns it from then on.
class SoapStreamHandler
{
public:
    // The most bytes of one uploaded record: what a 32-bit length field of
    // a download can send back.
    static constexpr quint64 kMostUploadBytes = 0x7FFFFFFF;

    enum HandlerType {
        Closed = 0,        // ended by close()
        ReadFile = 1,      // sends m_pFile ("data/bin")
        WriteFile = 2,     // receives into a new temporary file ("data/bin")
        ReadStreamer = 3,  // sends m_pStreamer ("streamer")
        WriteStreamer = 4, // receives into a new stream folder ("streamer")
    };

    // Takes ownership of `handle` (a QFile for ReadFile, a FilesStreamer for
    // ReadStreamer; none for the write types). A failure only sets the error
    // text.
    SoapStreamHandler(HandlerType type, void *handle);
    ~SoapStreamHandler();
    SoapStreamHandler(const SoapStreamHandler &) = delete;
    SoapStreamHandler &operator=(const SoapStreamHandler &) = delete;

    void putData(const char *bytes, unsigned long length);
    // The bytes putData was given so far.
    quint64 received() const { return m_received; }
    int getData(char *buffer, unsigned long length);
    // Ends the transfer: files closed, streams finished; putData and getData
    // do nothing from now on.
    void close();

    bool isThereError() const { return m_sError != QLatin1String("NONE"); }
    // The system's reason when a received file could not be written (the
    // server's disk full or failing, not the caller); empty otherwise.
    QString diskCause() const { return m_sDiskCause; }
    QString getError() const { return m_sError; }
    // Only the first error is kept.
    void setError(const QString &text);

    HandlerType type() const { return m_eType; }
    // What the handler was made for (its type before close()).
    HandlerType madeAs() const { return m_eMadeAs; }
    QFile *getFile() const { return m_pFile; }
    DVCore::FilesStreamer *getStreamer() const { return m_pStreamer; }
    DVCore::FilesStreamerW *getStreamerW() const { return m_pStreamerW; }

    // Removes from the disk what an upload handler received (the file, or
    // the stream folder with everything in it); nothing when the handler
    // made neither.
    void removeReceived();
    // A ReadFile handler of a download archive removes the archive when it
    // is destroyed.
    void setRemoveFileWhenDone(bool remove) { m_bRemoveFileWhenDone = remove; }

private:
    DVCore::FilesStreamer *m_pStreamer = nullptr;   // owned
    DVCore::FilesStreamerW *m_pStreamerW = nullptr; // owned
    QFile *m_pFile = nullptr;                       // owned
    QString m_sError;
    QString m_sDiskCause;
    quint64 m_received = 0;
    HandlerType m_eType = Closed;
    HandlerType m_eMadeAs = Closed;
    bool m_bMadeReceived = false; // the write file or stream folder was created here
    bool m_bRemoveFileWhenDone = false;
};

namespace mirabo {

// The runtime's DIME streaming hooks of the client service.
void *DimeWriteOpen(struct soap *soap, const char *id, const char *type, const char *options);
int DimeWrite(struct soap *soap, void *handle, const char *bytes, size_t length);
void DimeWriteClose(struct soap *soap, void *handle);
void *DimeReadOpen(struct soap *soap, void *handle, const char *id, const char *type,
                   const char *options);
size_t DimeRead(struct soap *soap, void *handle, char *buffer, size_t length);
void DimeReadClose(struct soap *soap, void *handle);

// Installs the six hooks on a context.
void installStreamCallbacks(struct soap *soap);
// Serves one client-service connection: the hooks installed, the request
// served, then what its bodies left of its attachments released.
int serveClientRequest(struct soap *soap);

// The upload handler that the write hooks made on this context for the
// attachment whose data pointer is `data`, handed over to the caller (who
// deletes it); null when `data` is no such handler (inline data, an
// attachment of a type without handler, a handler taken already) or when
// its data could not be written completely.
SoapStreamHandler *takeUpload(struct soap *soap, const void *data);
// A QFile or FilesStreamer a download body puts into its answer: the
// context keeps it until the read hooks take it over, so it is released
// even when the answer is never sent.
// `removeWhenDone`: the file is a download archive of its own, removed once
// sent (or not sent).
void offerDownload(struct soap *soap, QFile *file, bool removeWhenDone);
void offerDownload(struct soap *soap, DVCore::FilesStreamer *streamer);
// After a request: upload handlers no body took are deleted with what they
// received, downloads never sent are released.
void releaseRequestStreams(struct soap *soap);
// At start, before any request: what an earlier run of the server left of
// uploads and downloads (received files and download archives
// "DownloadingFile_<n>.dwl.tmp" in `tempFilesFolder`; stream folders
// "downl_<hex>" and unpacking folders "DownloadingFile_<n>.dwl.tmp_<hex>" in
// `privateTempFolder`) is removed; nothing else is touched. The number of
// items removed.
int removeLeftoverStreams(const QString &tempFilesFolder, const QString &privateTempFolder);

} // namespace mirabo
