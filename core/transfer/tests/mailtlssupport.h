#pragma once
// Certificates and command records for the tests of mail over TLS: the
// POP3 and SMTP peers of the data folder take a certificate with its key
// (--stls / --starttls / --implicit-tls PEM) and record what they receive
// (--record FILE).
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace MailTls {

// A self-signed certificate made by openssl in `folder`: `cert` alone (what
// a client may trust) and `both` (certificate and key, what a peer serves).
struct Certificate
{
    QString cert;
    QString both;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `altName` as openssl writes it: "IP:127.0.0.1", "DNS:mail.example.org".
inline Certificate makeCertificate(const QString &folder, const QString &name,
                                   const QString &commonName, const QString &altName)
{
    Certificate made;
    const QDir dir(folder);
    const QString key = dir.filePath(name + QStringLiteral("-key.pem"));
    made.cert = dir.filePath(name + QStringLiteral("-cert.pem"));
    made.both = dir.filePath(name + QStringLiteral("-both.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   key, QStringLiteral("-out"), made.cert, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + altName});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        made.error = QString::fromLocal8Bit(openssl.readAll());
        return made;
    }
    QFile both(made.both);
    if (!both.open(QIODevice::WriteOnly)
        || both.write(fileBytes(key) + fileBytes(made.cert)) <= 0)
        made.error = QStringLiteral("cannot write ") + made.both;
    return made;
}

// The certificates of a test program: "good" names 127.0.0.1, "other" only
// mail.example.org (a host name mismatch for a client of 127.0.0.1).
struct TestCertificates
{
    QTemporaryDir dir;
    Certificate good;
    Certificate other;

    // False with the cause when openssl could not make them.
    bool make(QString *error)
    {
        good = makeCertificate(dir.path(), QStringLiteral("good"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("IP:127.0.0.1"));
        other = makeCertificate(dir.path(), QStringLiteral("other"),
                                QStringLiteral("mail.example.org"),
                                QStringLiteral("DNS:mail.example.org"));
        *error = good.error + other.error;
        return good.ok() && other.ok();
    }

    // A peer's options where "good" and "other" stand for the file a peer
    // serves; `served` becomes the certificate file a client would trust
    // (the good one when the options name none).
    QStringList peerOptions(QStringList options, QString *served) const
    {
        *served = good.cert;
        for (QString &option : options) {
            if (option == QLatin1String("good") || option == QLatin1String("other")) {
                const Certificate &which = option == QLatin1String("good") ? good : other;
                *served = which.cert;
                option = which.both;
            }
        }
        return options;
    }
};

// What a peer recorded, once every session it opened has ended (bounded
// wait: a client that failed has closed its connection, and the peer then
// has read all it sent).
inline QByteArray settledRecord(const QString &path, int waitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray data = fileBytes(path);
    while (data.count("#open\n") != data.count("\n#closed\n") && timer.elapsed() < waitMs) {
        QThread::msleep(20);
        data = fileBytes(path);
    }
    return data;
}

// Whether a record holds a login: a POP3 USER, PASS or APOP command, an SMTP
// AUTH command, or the password itself, plain or in the base64 forms of
// AUTH PLAIN and AUTH LOGIN.
inline bool holdsLogin(const QByteArray &record, const QByteArray &user, const QByteArray &password)
{
    const QByteArray upper = record.toUpper();
    for (const QByteArray &command : {QByteArray("USER "), QByteArray("PASS "),
                                      QByteArray("APOP "), QByteArray("AUTH ")}) {
        if (upper.startsWith(command) || upper.contains("\n" + command))
            return true;
    }
    const QByteArray plain = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
    return record.contains(password) || record.contains(password.toBase64())
        || record.contains(plain.toBase64());
}

} // namespace MailTls
