#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace DVCore {

class TransferCurlCore;

// How a session protects its connection.
enum class TransferSecurity {
    None,             // plain text
    ExplicitTry,      // AUTH TLS / STLS / STARTTLS when the server offers it, else plain
    ExplicitRequired, // AUTH TLS / STLS / STARTTLS, or the session fails
    Implicit,         // TLS from the first byte (ftps, smtps, pop3s)
};

// The proxy a session goes through.
enum class TransferProxy {
    NoProxy,        // direct; proxy variables of the environment are ignored too
    TunnelingProxy, // an HTTP proxy that tunnels with CONNECT
    Socks4Proxy,
    Socks5Proxy,
};

// A server field as operators type it: "name" or "name:port" (port 1 to
// 65535). Any other text is a host name as it stands, with port 0 (the
// protocol's default).
KARNEL_EXPORT void splitHostAndPort(const QString &text, QString *host, quint16 *port);

// The part of a session that every protocol shares: the server, the
// credentials, TLS, proxy, time-outs, abort and the text of the last failure.
// A session keeps its connection open between operations and closes it with
// disconnect() or when it is destroyed.
//
// One thread at a time uses a session; abort() may come from any other
// thread while an operation runs: it sets an atomic flag and wakes the
// transfer, which then fails at once. No thread is ever terminated.
//
// Credentials go to the library as user and password, never into a URL, and
// no text of a session (errors, replies kept) holds the password.
class KARNEL_EXPORT TransferSession
{
public:
    virtual ~TransferSession();
    TransferSession(const TransferSession &) = delete;
    TransferSession &operator=(const TransferSession &) = delete;

    // False for an empty host or one holding white space, "/", "@" or
    // control characters; the host is then left as it was.
    bool setHost(const QString &host);
    QString host() const;
    void setPort(quint16 port); // 0: the protocol's default port
    quint16 port() const;
    // Latin-1 texts as the server gets them; empty user: no log-on data.
    void setCredentials(const QString &user, const QString &password);
    void setSecurity(TransferSecurity security, bool verifyPeer = true,
                     const QString &caFile = QString());
    TransferSecurity security() const;
    void setProxy(TransferProxy type, const QString &host, int port, const QString &user,
                  const QString &password);
    TransferProxy proxyType() const;
    // Seconds to wait for a connection, and for any sign of life of the
    // server while connected (a reply, or one byte of data). Values below 1
    // become 1.
    void setTimeouts(int connectSeconds, int idleSeconds);

    // Called on the session's thread with the bytes of the current transfer
    // moved so far, each time that number grows.
    using ProgressFunction = std::function<void(qint64 bytes)>;
    void setProgressFunction(ProgressFunction progress);

    // Any thread. Final: every later operation fails at once.
    void abort();
    bool isAborted() const;

    // The failure of the last operation: the server's error reply when there
    // was one (for example "530 Authentication failed."), else the cause the
    // library gave ("Failed to connect to ...", "Operation timed out ...").
    QString lastError() const;
    // The last complete reply line of the server (FTP and SMTP: the code and
    // its text; POP3: "+OK ..." or "-ERR ...").
    QByteArray lastReply() const;

    // Closes the open connection politely (QUIT); nothing when none is open.
    void disconnect();

protected:
    explicit TransferSession(int protocol);
    std::unique_ptr<TransferCurlCore> d;
};

// FTP over the session: a current folder kept by the client, listings,
// size queries, downloads, uploads and the folder commands. Paths are
// Latin-1 texts whose characters are the bytes sent to the server; a path
// that is not absolute is taken relative to the current folder. Paths
// holding CR, LF or NUL are refused.
class KARNEL_EXPORT TransferFtp : public TransferSession
{
public:
    TransferFtp();
    ~TransferFtp() override;

    void setPassive(bool passive); // true at construction
    bool isPassive() const;

    // Connects and logs on; the current folder becomes the login folder.
    bool logon();
    // True after a successful logon() until logoff() or an abort.
    bool isLoggedOn() const;
    // QUIT and close; the current folder becomes the login folder.
    void logoff();

    // Sends one command in the current folder (for example "SYST"); its reply
    // goes to `reply` when given. True for a reply below 400.
    bool command(const QByteArray &command, QByteArray *reply = nullptr);

    // The current folder: "" is the login folder; relative to it otherwise,
    // or absolute when it begins with "/".
    QString currentDir() const;
    // Changes into the folder (the server is asked); on failure the current
    // folder stays.
    bool changeDir(const QString &path);
    // Sets the current folder without asking the server (going back to a
    // folder the session was in).
    void restoreDir(const QString &dir);
    // The path resolved against the current folder, with "." and ".."
    // steps applied as far as the path itself shows them.
    QString resolve(const QString &path) const;

    // Lists the folder (empty: the current one) with LIST in text mode and
    // hands each line of the listing, without its line end, to `onLine`
    // after the listing has arrived. A listing above 64 MiB fails.
    // `command` replaces LIST (for example "MLSD", the machine listing).
    bool list(const QString &path, const std::function<void(const QByteArray &line)> &onLine,
              const QByteArray &command = QByteArray());
    // The size the server gives for a file (SIZE); false when it has none.
    bool fileSize(const QString &path, qint64 *size);
    // Binary download into `localPath` (created or truncated first).
    bool download(const QString &remotePath, const QString &localPath);
    // As download(), for the item `name` of the folder `folder` (empty: the
    // current one) named only on the control connection (RETR with the
    // name as it is): for a name that no address can hold, such as one with
    // a tab or another control character. Names holding CR, LF or NUL are
    // refused.
    bool downloadNamed(const QString &folder, const QString &name, const QString &localPath);
    // Binary upload of `localPath` as `remotePath`.
    bool upload(const QString &localPath, const QString &remotePath);
    bool deleteFile(const QString &path); // DELE
    bool removeDir(const QString &path);  // RMD
    bool makeDir(const QString &path);    // MKD: one folder; its parent must exist
    // RNFR then RNTO: a file or folder gets a new name (on most servers an
    // item of the new name is replaced; some refuse).
    bool renameItem(const QString &from, const QString &to);
    // Bytes moved by the last download or upload.
    qint64 lastTransferBytes() const;

private:
    // Receives the transfer of `url` (with `command` in place of the
    // listing, for a folder's address) into `localPath`, in binary.
    bool receiveInto(const QString &localPath, const QByteArray &url, const QByteArray &command);
    bool runQuote(const QByteArray &command, QByteArray *reply);
    // The commands in turn, after the change into the current folder; the
    // first refused ends the sequence.
    bool runQuotes(const QList<QByteArray> &sequence, QByteArray *reply);

    QString m_dir; // current folder, see currentDir()
    bool m_passive = true;
    bool m_loggedOn = false;
    qint64 m_lastBytes = 0;
};

// SMTP over the session: one message per send(), on the connection kept
// open between sends.
class KARNEL_EXPORT TransferSmtp : public TransferSession
{
public:
    TransferSmtp();
    ~TransferSmtp() override;
    // Sends `head` followed by the content of `bodyFile` as one message
    // from the envelope sender to every recipient (bare addresses, without
    // angle brackets). The head ends with the blank line. A recipient the
    // server refuses fails the whole message. Addresses holding CR, LF, "<"
    // or ">" are refused.
    bool send(const QByteArray &sender, const QList<QByteArray> &recipients,
              const QByteArray &head, const QString &bodyFile);
    // After a failed send: true when the server refused the message for
    // good, with a 5xx reply to MAIL FROM, RCPT TO, DATA or the end of the
    // data (lastError() holds the reply). A refused log-on, a 4xx reply or
    // a connection that failed is no refusal of the message.
    bool messageRefused() const;
    // After a failed send: true when the server answered the message with
    // a 4xx reply (busy, greylisting, a full mailbox for now): the relay is
    // there, and the same message may be taken later.
    bool messageDeferred() const;

private:
    bool m_refused = false;
    bool m_deferred = false;
};

// One message of a POP3 mailbox.
struct KARNEL_EXPORT Pop3MessageEntry
{
    int number = 0;
    qint64 size = 0;
    QByteArray uid; // empty when the server has no UIDL
};

// POP3 over the session. Deletions take effect when the session ends with
// logoff() (the server commits them on QUIT); an aborted or broken session
// deletes nothing.
//
// The session is the connection that listMessages() logged on with: the
// message numbers and the deletions belong to it. An operation that finds
// that connection gone (the server closed it, or an error reply ended it)
// fails with "The connection to the mail server was lost" instead of
// going on in a new session, and whatever it sent there is cut off
// without a QUIT; later operations fail the same way until logoff() or
// the next listMessages(). Without a connection open, an operation logs on
// itself and its connection becomes the session.
class KARNEL_EXPORT TransferPop3 : public TransferSession
{
public:
    TransferPop3();
    ~TransferPop3() override;
    bool listMessages(QList<Pop3MessageEntry> *entries); // LIST, then UIDL when offered
    // RETR into the file. Fails when the answer ends before its terminating
    // line (the connection closed first) or holds fewer bytes than
    // `listedSize` (LIST's size; -1: not known); the file then holds the
    // part that came.
    bool retrieve(int number, const QString &localPath, qint64 listedSize = -1);
    bool headers(int number, QByteArray *headers);       // TOP n 0
    bool remove(int number);                             // DELE
    void logoff();                                       // QUIT: commits deletions

private:
    // Runs the prepared operation in the logged-on session (see above).
    bool performInSession();

    quint64 m_sessionOpened = 0; // connections opened up to the log-on
    quint64 m_sessionClosed = 0;
    bool m_lost = false; // the session's connection went; until the next log-on
};

} // namespace DVCore
