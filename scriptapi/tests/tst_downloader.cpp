#include "scripttestsupport.h"
#include "scriptapi/environment/downloader.h"
#include "core/transfer/tests/peerprocess.h"
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using ScriptTest::HttpPeer;
using ScriptTest::httpAnswer;

namespace {

// The FTP peer's root with one file in a folder.
struct FtpRoot
{
    QTemporaryDir dir;
    QByteArray content = QByteArray("%PDF-1.4\r\n") + QByteArray(200000, '\x01') + "\n%%EOF\r\n";

    FtpRoot()
    {
        QDir(dir.path()).mkpath(QStringLiteral("jobs"));
        QFile file(dir.filePath(QStringLiteral("jobs/report.pdf")));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
};

QString download(const QString &url, QByteArray *data, int idleMs = 30000)
{
    QBuffer buffer(data);
    buffer.open(QIODevice::WriteOnly);
    Downloader downloader(url);
    downloader.setIdleTimeout(idleMs);
    return downloader.run(&buffer);
}

} // namespace

class tst_Downloader : public QObject
{
    Q_OBJECT
private slots:
    void refusedUrls_data();
    void refusedUrls();
    void ftpWithAccount();
    void ftpAnonymous();
    void ftpFailures_data();
    void ftpFailures();
    void httpRequestTargetIsWholeUrl_data();
    void httpRequestTargetIsWholeUrl();
    void httpErrorStatusWritesNothing_data();
    void httpErrorStatusWritesNothing();
    void silentServerTimesOut();
    void dataThenSilenceKeepsWhatArrived();
    void abortFromAnotherThread();
    void stopCheckEndsTransfer();
};

void tst_Downloader::refusedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("result");
    QTest::newRow("empty") << "" << "Invalid URL";
    QTest::newRow("bad host") << "http://exa mple.com/a" << "Invalid URL";
    QTest::newRow("http no host") << "http:///a.txt" << "Invalid URL";
    QTest::newRow("ftp no host") << "ftp:///a.txt" << "Invalid URL";
    QTest::newRow("ftp no file") << "ftp://127.0.0.1/jobs/" << "Invalid URL";
    QTest::newRow("ftp line break") << "ftp://127.0.0.1/a%0D%0ADELE%20b" << "Invalid URL";
    QTest::newRow("https") << "https://127.0.0.1/a.txt" << "Unknown scheme";
    QTest::newRow("file") << "file:///etc/hostname" << "Unknown scheme";
    QTest::newRow("no scheme") << "report.pdf" << "Unknown scheme";
}

void tst_Downloader::refusedUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, result);
    QByteArray data;
    QCOMPARE(download(url, &data), result);
    QVERIFY(data.isEmpty());
}

void tst_Downloader::ftpWithAccount()
{
    FtpRoot root;
    PeerProcess peer(QStringLiteral("ftpserver.py"),
                     {root.dir.path(), QStringLiteral("user"), QStringLiteral("se:cret")});
    QVERIFY2(peer.port(), peer.errors().constData());
    QByteArray data;
    QCOMPARE(download(QStringLiteral("ftp://user:se%3Acret@127.0.0.1:%1/jobs/report.pdf")
                          .arg(peer.port()),
                      &data),
             QStringLiteral("OK"));
    QCOMPARE(data, root.content); // binary, byte for byte
}

void tst_Downloader::ftpAnonymous()
{
    FtpRoot root;
    PeerProcess peer(QStringLiteral("ftpserver.py"), {root.dir.path()});
    QVERIFY2(peer.port(), peer.errors().constData());
    QByteArray data;
    QCOMPARE(download(QStringLiteral("ftp://127.0.0.1:%1/jobs/report.pdf").arg(peer.port()), &data),
             QStringLiteral("OK"));
    QCOMPARE(data, root.content);
}

void tst_Downloader::ftpFailures_data()
{
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "user:wrong@" << "/jobs/report.pdf" << "Access denied: 530";
    QTest::newRow("anonymous refused") << "" << "/jobs/report.pdf" << "Access denied: 530";
    QTest::newRow("missing file") << "user:pw@" << "/jobs/none.pdf" << "The file does not exist";
}

void tst_Downloader::ftpFailures()
{
    QFETCH(QString, credentials);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    FtpRoot root;
    PeerProcess peer(QStringLiteral("ftpserver.py"),
                     {root.dir.path(), QStringLiteral("user"), QStringLiteral("pw")});
    QVERIFY2(peer.port(), peer.errors().constData());
    QByteArray data;
    const QString result = download(QStringLiteral("ftp://") + credentials
                                        + QStringLiteral("127.0.0.1:")
                                        + QString::number(peer.port()) + path,
                                    &data);
    QCOMPARE(result, expected);
    QVERIFY(data.isEmpty());
}

void tst_Downloader::httpRequestTargetIsWholeUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::newRow("query kept as given") << "/files/a.txt?x=1&y=%2F&z=a+b#part"
                                         << "/files/a.txt?x=1&y=%2F&z=a+b";
    QTest::newRow("blank encoded") << "/my file.pdf" << "/my%20file.pdf";
    QTest::newRow("encoded line break") << "/a%0D%0AX-Injected:%201" << "/a%0D%0AX-Injected:%201";
    QTest::newRow("raw line break") << "/a\r\nX-Injected: 1" << "/a%0D%0AX-Injected:%201";
}

void tst_Downloader::httpRequestTargetIsWholeUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, target);
    HttpPeer peer([](const QByteArray &) { return httpAnswer(200, "OK", "hello, world"); });
    QByteArray data;
    const QString authority = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    QCOMPARE(download(QStringLiteral("http://ann:pa%40ss@") + authority + path, &data),
             QStringLiteral("OK"));
    QCOMPARE(data, QByteArray("hello, world"));
    QCOMPARE(peer.requests().size(), 1);
    const QByteArray head = peer.requests().first();
    const QByteArray line = head.left(head.indexOf("\r\n"));
    QCOMPARE(QString::fromLatin1(line),
             QStringLiteral("GET http://") + authority + target + QStringLiteral(" HTTP/1.1"));
    // The credentials travel as basic authentication, never in the line.
    QVERIFY(head.contains("Authorization: Basic " + QByteArray("ann:pa@ss").toBase64()));
    QVERIFY(!head.contains("X-Injected: 1"));
}

void tst_Downloader::httpErrorStatusWritesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404 with page") << 404 << QByteArray("<html>Not Found</html>");
    QTest::newRow("500 empty") << 500 << QByteArray();
    QTest::newRow("301 moved") << 301 << QByteArray("moved");
}

void tst_Downloader::httpErrorStatusWritesNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpPeer peer([&](const QByteArray &) { return httpAnswer(status, "Status", body); });
    QByteArray data;
    QCOMPARE(download(QStringLiteral("http://127.0.0.1:%1/a").arg(peer.port()), &data),
             QStringLiteral("HTTP error %1").arg(status));
    QVERIFY(data.isEmpty());
}

void tst_Downloader::silentServerTimesOut()
{
    HttpPeer peer([](const QByteArray &) { return QByteArray(); });
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(download(QStringLiteral("http://127.0.0.1:%1/a").arg(peer.port()), &data, 400),
             QStringLiteral("Data receive timeout"));
    QVERIFY(timer.elapsed() >= 400);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(data.isEmpty());
}

void tst_Downloader::dataThenSilenceKeepsWhatArrived()
{
    HttpPeer peer(
        [](const QByteArray &) {
            return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
        },
        false);
    QByteArray data;
    QCOMPARE(download(QStringLiteral("http://127.0.0.1:%1/a").arg(peer.port()), &data, 400),
             QStringLiteral("Data receive timeout"));
    QCOMPARE(data, QByteArray("first part"));
}

void tst_Downloader::abortFromAnotherThread()
{
    HttpPeer peer([](const QByteArray &) { return QByteArray(); });
    Downloader downloader(QStringLiteral("http://127.0.0.1:%1/a").arg(peer.port()));
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        for (int i = 0; i < 2000 && peer.requests().isEmpty(); ++i)
            QThread::msleep(5);
        downloader.abort();
    }));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    watchdog->start();
    QCOMPARE(downloader.run(&buffer), QStringLiteral("Download aborted"));
    QVERIFY(timer.elapsed() < 10000); // far below the 30 s idle limit
    QVERIFY(watchdog->wait(10000));
    QCOMPARE(peer.requests().size(), 1);
}

void tst_Downloader::stopCheckEndsTransfer()
{
    HttpPeer peer([](const QByteArray &) { return QByteArray(); });
    Downloader downloader(QStringLiteral("http://127.0.0.1:%1/a").arg(peer.port()));
    downloader.setStopCheck([&] { return !peer.requests().isEmpty(); });
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QCOMPARE(downloader.run(&buffer), QStringLiteral("Download aborted"));
}

QTEST_MAIN(tst_Downloader)
#include "tst_downloader.moc"
