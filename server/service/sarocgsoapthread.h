#pragma once
#include <QString>
#include <QThread>
#include <atomic>

class ConnectionManager;
struct soap;

// The designer-service listener: binds the designer port on 127.0.0.1 only
// and serves one connection at a time on its own thread, so designer
// requests never overlap. Each accepted connection carries one request.
//
// The accept waits at most a short time, so a stop is noticed without the
// thread being terminated; served connections get receive, send and total
// transfer time-outs, so a silent peer can't hold the service.
//
// Designer attachments (no operation takes one) go to unique files in the
// server's owner-only temporary folder and are removed after the request.
//
// stopListening any thread may call; the rest belongs to the owner.
class SarocGSoapThread : public QThread
{
public:
    explicit SarocGSoapThread(ConnectionManager *manager);
    ~SarocGSoapThread() override;

    // Clears the listening flag; the thread ends after its current accept.
    void stopListening();
    // Releases the context (closes the listening socket); the thread has
    // ended.
    void cleanup();
    // Logs the context's fault description as an assertion.
    static void handleError(void *context);
    // The text handleError logs.
    static QString describeError(struct soap *context);

    // The port to bind in place of the preferences (0: the system chooses
    // one); before start.
    void setPort(unsigned port) { m_port = static_cast<int>(port); }
    // The port actually bound, 0 before the bind or after a failure.
    unsigned boundPort() const { return m_boundPort.load(); }
    // Time-outs in seconds: accept (1), and receive/send/total transfer of a
    // served connection (30, 30, 120); before start.
    void setTimeouts(int acceptSeconds, int ioSeconds, int transferSeconds);
    // The folder of attachment files (the server's temporary folder when
    // empty); before start.
    void setAttachmentFolder(const QString &folder) { m_attachmentFolder = folder; }
    static QString attachmentFolderFallback();

protected:
    void run() override;

private:
    ConnectionManager *m_pManager;
    std::atomic<bool> m_bListening{false};
    // Set by stopListening and never cleared: a stop that comes before run
    // has begun still ends the thread (a listener runs once).
    std::atomic<bool> m_stopRequested{false};
    struct soap *m_soap; // owned; initialised in the constructor and by run
    int m_port = -1; // -1: the preferences
    std::atomic<unsigned> m_boundPort{0};
    int m_acceptTimeout = 1;
    int m_ioTimeout = 30;
    int m_transferTimeout = 120;
    QString m_attachmentFolder;
};
