#pragma once
// Shared set-up of the FTP element tests: a real FTP server (pyftpdlib) on
// 127.0.0.1 with a folder of its own, and searches for the password in
// everything the system wrote.
#include "core/environment/logmessage.h"
#include "core/transfer/tests/peerprocess.h"
#include "tests/support/files.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace FtpTest {

const QString kUser = QStringLiteral("lomvard");
const QString kPassword = QStringLiteral("Pw-7f3e9c1d");
const QString kHost = QStringLiteral("127.0.0.1");

// The server and the folder it serves ("root").
class Server
{
public:
    // `rate`: bytes per second of data transfers (0: unthrottled);
    // `logins`: log-ons that succeed (-1: all).
    // `refuse`: uploads of names holding "refuse" are cut with a 552;
    // `options`: more of the script's options ("--forbid", "--one-connection",
    // "--fail-list-after-retr", "--grow-while-sent", "--made-meanwhile").
    explicit Server(int rate = 0, int logins = -1, bool refuse = false,
                    const QStringList &options = {})
    {
        root = dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        QStringList arguments{root, kUser, kPassword};
        if (rate > 0)
            arguments << QStringLiteral("--rate") << QString::number(rate);
        if (logins >= 0)
            arguments << QStringLiteral("--logins") << QString::number(logins);
        if (refuse)
            arguments << QStringLiteral("--refuse");
        arguments << options;
        peer = std::make_unique<PeerProcess>(QStringLiteral("ftpserver.py"), arguments);
    }
    quint16 port() const { return peer->port(); }
    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    bool put(const QString &relative, const QByteArray &content) const
    {
        return TestSupport::writeFile(path(relative), content);
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<PeerProcess> peer;
};

// Every text of the messages, for the search for a secret.
inline QString allTexts(const QList<DVCore::LogMessage> &messages)
{
    QString text;
    for (const DVCore::LogMessage &m : messages)
        text += m.module + m.operation + m.argument + m.ticket + m.flow + m.element + m.user
            + m.folder + m.outfolder + m.file + m.outfile + QLatin1Char('\n');
    return text;
}

// The files below `folder` whose bytes hold `secret`.
inline QStringList filesHolding(const QString &folder, const QString &secret)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
            found << file;
    }
    return found;
}

} // namespace FtpTest
