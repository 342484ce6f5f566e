#pragma once
#include "core/karnel_export.h"
#include "core/transfer/transferlayer.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>

namespace DVCore {

class ILogInterface;

// Sends plain-text mail with optional file attachments over SMTP. Header
// texts are encoded in ISO-2022-JP in the Japanese environment, else in
// UTF-8. Progress goes to the log interface when one is set.
//
// One thread at a time uses a mailer; abort() may come from any other
// thread while send() runs (the alerts' stop, an element's time-out): the
// transfer then fails at once and the mailer stays aborted.
class KARNEL_EXPORT FileMailerManager
{
public:
    explicit FileMailerManager(const QString &name = QString());
    ~FileMailerManager();
    FileMailerManager(const FileMailerManager &) = delete;
    FileMailerManager &operator=(const FileMailerManager &) = delete;

    void setLogInterface(ILogInterface *log) { m_pLog = log; }
    QString getLastError() const { return m_LastError; }
    QString name() const { return m_Name; }

    // Server, port and sender for the following sends; credentials only
    // when `authentication` is set and neither user nor password is empty.
    // No connection is made. False (with the cause) for a server name,
    // sender address or sender name that can't be used in a mail.
    bool connectToHost(const QString &server, const QString &user, const QString &password,
                       const QString &senderAddress, const QString &senderName,
                       bool authentication, unsigned port);
    // TLS for the connection (none at construction) and the time-outs.
    void setSecurity(TransferSecurity security, bool verifyPeer = true,
                     const QString &caFile = QString());
    void setTimeouts(int connectSeconds, int idleSeconds);

    // Builds and sends one message. `recipients` and `copyRecipients` are
    // address lists as headers write them; the attachment lists have equal
    // length. True only when the server took the message for every
    // recipient; otherwise getLastError() holds the server's answer or the
    // cause. Recipients, subject and attachment names holding CR or LF are
    // refused.
    bool send(const QString &subject, const QString &recipients, const QString &body,
              const QString &copyRecipients, const QStringList &attachmentPaths,
              const QStringList &attachmentNames);
    // After a failed send: the server refused that message for good (a
    // 5xx reply to it; see TransferSmtp::messageRefused). Sending it again
    // would meet the same answer; other messages may still go.
    bool wasRefused() const { return m_Refused; }
    // After a failed send: the server answered that message with a 4xx
    // reply (see TransferSmtp::messageDeferred): it may take it later, and
    // other messages may go meanwhile.
    bool wasDeferred() const { return m_Deferred; }
    // The Message-ID of the following sends (without its angle brackets;
    // empty, the default: none is written). A message sent again under the
    // same id is one message to the mail programs that receive it.
    void setMessageId(const QByteArray &id) { m_MessageId = id; }
    // Ends the open connection (QUIT).
    bool disconnectFromHost();
    // Any thread; final.
    void abort();
    bool isAborted() const { return m_Aborted.load(); }

    // The current date and time as a mail Date header
    // ("Tue, 5 Jan 2010 14:03:22 +0100").
    static QString getCurrentMessageDateTime();
    // The same for a given time (its offset from UTC is the one written).
    static QString formatMessageDateTime(const QDateTime &time);

private:
    bool fail(const QString &text);
    void announce(qint64 size);
    void onTransfer(qint64 bytes);

    TransferSmtp m_Smtp;
    QString m_LastError;
    ILogInterface *m_pLog = nullptr; // not owned
    std::atomic<bool> m_Aborted{false};
    bool m_Refused = false; // the last send was refused for good
    bool m_Deferred = false; // the last send was put off by the server
    QString m_Name;
    QByteArray m_SenderAddress;
    QByteArray m_FromHeader;
    QByteArray m_MessageId;
    qint64 m_ProgressStep = 0;
    qint64 m_LastReported = 0;
};

} // namespace DVCore
