#pragma once
// Shared pieces of the mail element tests: the Python peers of the
// transfer tests (POP3 fake, aiosmtpd) on 127.0.0.1, mailbox messages, and
// a log capture that tells whether a secret was ever logged.
#include "core/transfer/tests/peerprocess.h"
#include "tests/support/logcapture.h"
#ifdef LOMVARD_PREFERENCES
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QMap>
#endif
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

namespace MailTest {

// A peer script of the transfer tests' data folder (MAIL_PEER_DIR), run on
// 127.0.0.1 port 0 for one test.
class Peer : public PeerProcess
{
public:
    Peer(const QString &script, const QStringList &arguments)
        : PeerProcess(QStringLiteral(MAIL_PEER_DIR), script, arguments)
    {
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
};

// A plain text message.
inline QByteArray textMessage(const QByteArray &subject, const QByteArray &body,
                              const QByteArray &from = "Ann Example <ann@example.com>")
{
    return "From: " + from + "\r\nTo: desk@example.com\r\nSubject: " + subject
        + "\r\nDate: Tue, 5 Mar 2024 10:00:00 +0100\r\nMessage-ID: <m1@example.com>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        + body + "\r\n";
}

// A multipart message with a text body and one attachment per entry of
// `attachments` (file name, content).
inline QByteArray multipartMessage(const QByteArray &subject, const QByteArray &body,
                                   const QList<QPair<QByteArray, QByteArray>> &attachments,
                                   const QByteArray &from = "Ann Example <ann@example.com>")
{
    QByteArray m = "From: " + from + "\r\nTo: desk@example.com\r\nCc: boss@example.com\r\n"
                   "Reply-To: orders@example.com\r\nSender: agent@example.com\r\nSubject: "
        + subject
        + "\r\nDate: Tue, 5 Mar 2024 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n\r\n"
          "--XYZ\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        + body + "\r\n";
    for (const auto &a : attachments)
        m += "--XYZ\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\""
            + a.first + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + a.second.toBase64() + "\r\n";
    return m + "--XYZ--\r\n";
}

inline bool writeMessage(const QString &mailbox, const QString &name, const QByteArray &content)
{
    QFile file(QDir(mailbox).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QStringList mailboxNames(const QString &mailbox)
{
    return QDir(mailbox).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A mail the SMTP peer stored, read by the peers' mail reader: "subject",
// "to", "parts" ("text", "filename", "size"); empty when it can't be read.
inline QJsonObject readMail(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(MAIL_PEER_DIR "/readmail.py"), path});
    if (!python.waitForFinished(30000))
        return QJsonObject();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The files below `root`, by name without a job's prefix, sorted.
inline QStringList namesBelow(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    while (it.hasNext())
        names << QFileInfo(it.next()).fileName().remove(prefix);
    names.sort();
    return names;
}

// True when any captured message holds `secret` in any of its texts.
inline bool logHolds(const TestSupport::LogCapture &capture, const QString &secret)
{
    for (const DVCore::LogMessage &m : capture.messages()) {
        const QStringList texts = {m.operation, m.argument, m.ticket, m.flow, m.element,
                                   m.user,      m.folder,   m.outfolder, m.file, m.outfile};
        for (const QString &text : texts) {
            if (text.contains(secret))
                return true;
        }
    }
    return false;
}

#ifdef LOMVARD_PREFERENCES
// Writes the data root of a server program run: the flow as flow 1, the
// preferences with `values` set, and the flow recorded as running. False
// when a file could not be written or a preference is not known.
inline bool writeServerData(const QString &dataRoot, const QByteArray &flow,
                            const QMap<QString, QString> &values)
{
    const QString appData = dataRoot + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    const QByteArray settings = FlowXml::preferences(QStringLiteral(LOMVARD_PREFERENCES), values);
    return !settings.isEmpty() && TestSupport::writeFile(appData + QStringLiteral("/flows/Flow_1.xml"), flow)
        && TestSupport::writeFile(appData + QStringLiteral("/settings/settingsNew.xml"), settings)
        && TestSupport::writeFile(dataRoot + QStringLiteral("/settings/system/Tamsel Software/Lomvard Server.conf"),
                                  "[General]\nSettingsFolder=" + (appData + QStringLiteral("/settings")).toUtf8()
                                      + "\n")
        && TestSupport::writeFile(dataRoot + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf"),
                                  "[General]\nFlowsToReactivate=1\n");
}
#endif

} // namespace MailTest
