#pragma once
#include "core/transfer/transferlayer.h"
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

namespace DVCore {
class ILogInterface;
} // namespace DVCore

// The server's POP3 client for one mailbox poller, over the transfer layer's
// TransferPop3. It connects with a user name and a password, counts the
// messages, reads header fields, retrieves one message into a file and has
// it taken apart into body text and attachment files, deletes messages and
// disconnects. Every failure leaves a readable error text behind, which
// never holds the password.
//
// One thread drives a session (init, connect, the reads, receiveMessage,
// deleteMessage, disconnect). abort() and abortIfHanged() may come from any
// other thread: they only touch the flags, the start time and the
// transfer's abort, under m_mutex. A transfer is never cut by killing a
// thread: the transfer layer wakes the blocked call, which then fails.
//
// Deletions take effect when the session ends with a QUIT
// (disconnectFromHost on a session whose transfer was never cut). A message
// whose retrieval failed is never deleted by the session itself.
//
// Locks: m_mutex is held while abort() and abortIfHanged() call the
// transfer's abort (TransferSession::abort: an atomic flag and its wake
// lock, a leaf), so that init() can't replace the transfer meanwhile. The
// session never calls its owner.
class POPManager
{
public:
    POPManager();
    ~POPManager();
    POPManager(const POPManager &) = delete;
    POPManager &operator=(const POPManager &) = delete;

    // One entry of an element's POP3 account list, "login;password" (an
    // entry without ';' is both). Either part may come back empty: the
    // element then logs which one is missing.
    struct Account
    {
        QString login;
        QString password;
    };
    static Account splitAccount(const QString &entry);

    // Clears the aborted flag; a transfer that was cut is replaced by a
    // fresh one. Called at the start of every use of the session.
    void init();

    // Disconnects first, then logs on to `host` ("name" or "name:port") and
    // reads the message list. False with the cause in getLastError().
    bool connectToHost(const QString &host, const QString &user, const QString &password);
    // Ends the connection with QUIT (which commits the deletions) when the
    // transfer was never cut; a cut connection is just closed. True.
    bool disconnectFromHost();

    // The number of messages listed at log-on.
    int getMessageCount() const;

    // Header fields of message n (1-based). -1 means the current message,
    // the one whose headers or whole text were fetched last: no server
    // command is sent then. Otherwise the message's headers are fetched
    // (TOP n 0) and it becomes the current one. Empty on failure, with the
    // cause in getLastError(). Subject, From, To, Cc and Reply-To have
    // their encoded words decoded; Date is plain text; the unique id comes
    // from the list read at log-on (empty without UIDL).
    QString getMessageUID(int n);
    QString getMessageSubject(int n);
    QString getMessageFrom(int n);
    // The From field as the message writes it, encoded words and quotes
    // kept: what an address list reader takes apart.
    QString getMessageFromAsWritten(int n);
    // The Auto-Submitted field (RFC 3834), plain; empty when there is none.
    QString getMessageAutoSubmitted(int n);
    QString getMessageTo(int n);
    QString getMessageCc(int n);
    QString getMessageReplyTo(int n);
    QString getMessageDate(int n);
    // The text after "Sender:" or "X-Sender:" (case-sensitive) of the first
    // header line that starts with either, trimmed; folded lines are not
    // joined. Empty when no line matches.
    QString getMessageSender(int n);

    // Retrieves message n into "savedmessage.tmp" in `folder` and has it
    // parsed there: `files` gets the decoded attachment files, `names` their
    // file names, `bodies` the body text at each attachment's level, `body`
    // the message's text. False with the cause; a retrieval cut by the hang
    // check fails with "Operation timed out". The message is never deleted
    // here.
    bool receiveMessage(QStringList *files, QStringList *names, int n, QStringList *bodies,
                        QString &body, const QString &folder);
    // After a false receiveMessage: true when the message came whole but
    // is damaged (cut off before a closing boundary, broken encoding); it
    // is then kept in `savedMessagePath(folder)` as it came.
    bool messageDamaged() const { return m_damaged; }
    // After a false receiveMessage: true when the server answered the
    // retrieval with an error ("-ERR ...", in getLastError()) and the
    // session goes on, logged on again where the answer ended the
    // connection (deletions asked before then were not committed: the
    // caller's record of them deletes them at a later log-on): the
    // messages after it can still be read, by the numbers listed before.
    bool messageRefused() const { return m_refused; }
    static QString savedMessagePath(const QString &folder);
    // DELE of message n (committed by the QUIT of disconnectFromHost).
    bool deleteMessage(int n);

    // Any thread. Sets the aborted flag (until the next init) and cuts the
    // connect, header read or retrieval that runs now; those refuse to
    // start afterwards. A delete or disconnect (one short command each) is
    // never cut and still runs, so that the jobs already made from a
    // message and the deletion of that message stay together.
    void abort();
    // Any thread (the watchdog). When a retrieval has run longer than
    // "ErrorHandling/AbortFileTransfersAfter" minutes (0: never), cuts it;
    // the aborted flag stays as it is, so the retrieval fails with
    // "Operation timed out".
    void abortIfHanged();
    bool isAborted() const;
    // True while receiveMessage waits for the message (any thread).
    bool isReceiving() const;

    QString getLastError() const { return m_lastError; }

    // Progress messages of retrievals go here (not owned; null: none).
    void setLogInterface(DVCore::ILogInterface *log) { m_pLog = log; }
    DVCore::ILogInterface *logInterface() const { return m_pLog; }
    // Progress: the size announces a retrieval ("Starting mail transfer
    // operation...") and sets the step to a hundredth of it; a transfer
    // event is reported ("%n bytes transferred") once it has moved at least
    // one step past the last report.
    void setTransferSize(qint64 size);
    void onTransfer(qint64 bytes);
    qint64 progressStep() const { return m_step; }

    // Seconds to wait for the server, for tests (the transfer layer's
    // defaults otherwise). Applies from the next connect.
    void setTimeouts(int connectSeconds, int idleSeconds);

private:
    // Marks the transfer busy so that abort() cuts it; false (with the
    // failure text) when the session is aborted.
    bool beginOperation();
    void endOperation();
    void setError(const QString &text);
    void takeSessionError();
    // Makes message n the current one (fetching its headers when n is not
    // -1). False when that failed.
    bool selectHeaders(int n);
    QString decodedField(int n, const QByteArray &name);
    QString plainField(int n, const QByteArray &name);
    const DVCore::Pop3MessageEntry *entry(int number) const;
    // The server's number of message n of the first listing of the log-on
    // (0, with the error set, when it is gone).
    int serverNumber(int n);
    // Logs on again after the server's error answer ended the connection,
    // keeping the numbers of the first listing (see receiveMessage).
    bool logOnAgain();

    // The transfer: replaced only by init() on the driving thread, under
    // m_mutex (abort() reads it from other threads under m_mutex).
    std::unique_ptr<DVCore::TransferPop3> m_session;
    QList<DVCore::Pop3MessageEntry> m_messages; // listed at log-on
    // After logOnAgain: the server's numbers of the messages by their
    // numbers of the first listing; empty: the same.
    QHash<int, int> m_renumbered;
    int m_current = 0;           // the current message; 0 when none
    QByteArray m_currentHeaders; // its header block
    QString m_lastError;
    bool m_damaged = false; // the last message received was damaged
    bool m_refused = false; // the server answered the last retrieval with an error
    QString m_password; // to keep it out of error texts, and to log on again
    QString m_host;     // of the last log-on
    QString m_user;
    int m_connectTimeout = 0; // 0: the transfer layer's default
    int m_idleTimeout = 0;

    mutable QMutex m_mutex;     // guards the four fields below and m_session
    bool m_aborted = false;     // set by abort, cleared by init
    bool m_receiving = false;   // receiveMessage waits for the message
    bool m_busy = false;        // a session operation runs now
    QDateTime m_receiveStart;   // when the current retrieval began

    DVCore::ILogInterface *m_pLog = nullptr; // not owned
    qint64 m_step = 0;
    qint64 m_lastReported = 0;
};
