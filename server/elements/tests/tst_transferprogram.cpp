// The transfer elements inside the server program a shop runs, against
// real peers on 127.0.0.1: mail send through a relay that greylists goes
// out at the retry of mail transfers (the real minute), every job once and
// whole; an FTP send whose site is killed in the middle of a big job never
// shows a part of the job under its own name, and leaves nothing under a
// hidden name once the job has arrived after the site came back.
#include "mailtestsupport.h"
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/timescale.h"
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using FlowXml::field;

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_transferprogram", nullptr};
const QString kFtpUser = QStringLiteral("lomvard");
const QString kFtpPassword = QStringLiteral("Pw-7f3e9c1d");

QString dump(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

// The FTP site of the element tests (pyftpdlib, throttled) as a process the
// test can kill with SIGKILL and start again on the same port. The GUI
// thread of the test uses it.
class KillableSite
{
public:
    KillableSite(const QString &root, int rate) : m_root(root), m_rate(rate) {}
    ~KillableSite() { kill(); }

    // Starts the site on `port` (0: a free one); false when it did not
    // come up there.
    bool start(quint16 port)
    {
        m_port = 0;
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral(TEST_DATA_DIR "/ftpserver.py"), m_root, kFtpUser, kFtpPassword,
                                QStringLiteral("--rate"), QString::number(m_rate), QStringLiteral("--port"),
                                QString::number(port)});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (timer.elapsed() < TestSupport::scaledMs(15000) && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
            const qsizetype at = out.indexOf("PORT ");
            const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
            if (end > at) {
                m_port = quint16(out.mid(at + 5, end - at - 5).trimmed().toUInt());
                return m_port != 0;
            }
        }
        kill();
        return false;
    }
    // SIGKILL, and waits until the process is gone.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    quint16 port() const { return m_port; }
    pid_t processId() const { return pid_t(m_process.processId()); }

private:
    QString m_root;
    int m_rate;
    QProcess m_process;
    quint16 m_port = 0;
};

// Folder "In" at `in` -> FTP send "Outbox" to "/out" of the site on `port`,
// the job's prefix stripped, as flow 1.
QByteArray sendingFlow(const QString &in, quint16 port)
{
    const QString ftp = field("FTPServer", "127.0.0.1") + field("FTPPort", QString::number(port))
        + field("FTPLogin", kFtpUser) + field("FTPPassword", kFtpPassword) + field("FTPPassive", "Yes")
        + field("FTPTransferMode", "Yes");
    const QString objects = FlowXml::folder(1, "In", in)
        + FlowXml::element(2, "FTPSend", "Outbox",
                           ftp + field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                               + field("DuplicateLogic", "Overwrite"))
        + FlowXml::move(3, 1, 2);
    return FlowXml::flowFile(1, "Sending", objects, 3);
}

// Folder "In" at `in` -> mail send "Mailer" (the job attached) to one
// address, as flow 1.
QByteArray mailingFlow(const QString &in)
{
    const QString info = QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"desk@example.com\" "
                                        "UseHtml=\"No\"></Value></ValueDescription>");
    const QString objects = FlowXml::folder(1, "In", in)
        + FlowXml::element(2, "MailSend", "Mailer",
                           field("Subject", "Proof") + field("AttachFiles", "Yes") + field("EmailInfo", info))
        + FlowXml::move(3, 1, 2);
    return FlowXml::flowFile(1, "Mailing", objects, 3);
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The SHA-1 of the file at `path` (hex), read in blocks; empty when it
// can't be read.
QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// Watches the site's folder from a thread of its own, every few
// milliseconds: every sighting of the job's name with fewer bytes than the
// job, and the size of the biggest item under a hidden name. Once that
// reaches `killAt` bytes the thread kills the process `site` with SIGKILL
// at once (the test's own thread would see it later, by more bytes).
class FolderWatch
{
public:
    FolderWatch(const QString &folder, const QString &jobName, qint64 jobSize, qint64 killAt, pid_t site)
        : m_folder(folder), m_jobName(jobName), m_jobSize(jobSize), m_killAt(killAt), m_site(site),
          m_thread([this] { run(); })
    {
    }
    ~FolderWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 biggestHidden() const { return m_biggestHidden; }
    bool sawWhole() const { return m_sawWhole; }
    int polls() const { return m_polls; }
    QStringList shortSightings() const
    {
        QMutexLocker locker(&m_mutex);
        return m_short;
    }

private:
    void run()
    {
        while (!m_stop) {
            const QDir folder(m_folder);
            const QFileInfoList items =
                folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo &item : items) {
                QFileInfo fresh(item.filePath()); // its size now, not at the listing
                const qint64 size = fresh.size();
                if (item.fileName() == m_jobName) {
                    if (fresh.exists() && size < m_jobSize) {
                        QMutexLocker locker(&m_mutex);
                        m_short << QStringLiteral("%1 with %2 bytes").arg(m_jobName).arg(size);
                    } else if (size == m_jobSize) {
                        m_sawWhole = true;
                    }
                } else if (item.fileName().startsWith(QLatin1Char('.')) && size > m_biggestHidden) {
                    m_biggestHidden = size;
                }
            }
            if (!m_killed && m_biggestHidden >= m_killAt) {
                ::kill(m_site, SIGKILL);
                m_killed = true;
            }
            ++m_polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    const QString m_folder;
    const QString m_jobName;
    const qint64 m_jobSize;
    const qint64 m_killAt;
    const pid_t m_site;
    bool m_killed = false; // of the watching thread
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_biggestHidden{0};
    std::atomic<bool> m_sawWhole{false};
    std::atomic<int> m_polls{0};
    mutable QMutex m_mutex; // guards m_short
    QStringList m_short;
    std::thread m_thread; // last: it starts once the members above are made
};

} // namespace

class tst_TransferProgram : public QObject
{
    Q_OBJECT
private slots:
    void greylistingRelayTakesEveryMailOnce();
    void killedSiteNeverShowsAPartOfTheJob();
    void ftpReceiveCheckingEveryZeroMinutesKeepsTheFloor();
};

void tst_TransferProgram::greylistingRelayTakesEveryMailOnce()
{
    // The relay answers 451 to each message's first attempt and 250 to the
    // next; the retry of mail transfers is one (real) minute. Every message
    // waits one interval after its first attempt, none waits for another's:
    // all are taken within three minutes of the drop.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString spool = root.filePath("spool");
    const QString in = root.filePath("In");
    const QString staging = root.filePath("staging");
    for (const QString &folder : {spool, in, staging})
        QVERIFY(QDir().mkpath(folder));
    MailTest::Peer relay(QStringLiteral("smtpserver.py"), {spool, QStringLiteral("--greylist")});
    QVERIFY(relay.port() != 0);

    const QString data = root.filePath("data");
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        const QMap<QString, QString> preferences{{"MailSend/SMTPServerAddress", "127.0.0.1"},
                                                 {"MailSend/SMTPPort", QString::number(relay.port())},
                                                 {"MailSend/SMTPAuth", "No"},
                                                 {"MailSend/ReplyEmailAddress", "server@example.com"},
                                                 {"MailSend/UserNameInEmails", "Lomvard"},
                                                 {"MailSecurity/SMTPSecurity", "None"},
                                                 {"ErrorHandling/RetryMailTransfers", "1"}};
        if (!MailTest::writeServerData(data, mailingFlow(in), preferences))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Twenty jobs of their own bytes (each big enough to need several
    // lines of base64).
    constexpr int kJobs = 20;
    QHash<QByteArray, QString> expected; // SHA-1 -> job name
    for (int i = 0; i < kJobs; ++i) {
        QByteArray bytes = "%PDF-1.4 proof " + QByteArray::number(i) + '\n';
        for (int j = 0; bytes.size() < 40000 + i * 1000; ++j)
            bytes += QByteArray::number(j * 7919 + i, 36) + char(j % 251);
        const QString name = QStringLiteral("proof%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        expected.insert(sha1(bytes), name);
        QVERIFY(TestSupport::writeFile(staging + "/" + name, bytes));
    }
    // Dropped at once, each job by one rename.
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    for (const QString &name : expected)
        QVERIFY(QFile::rename(staging + "/" + name, in + "/" + name));

    const auto mails = [&] { return QDir(spool).entryList({QStringLiteral("*.eml")}, QDir::Files); };
    // Three minutes on a plain build; a slower build gets more time for its
    // own work around the same retry interval.
    const int bound = 180000 + (TestSupport::timeScale() - 1) * 60000;
    QVERIFY2(QTest::qWaitFor([&] { return mails().size() >= kJobs; }, bound),
             qPrintable(QStringLiteral("%1 of %2 mails taken by the relay").arg(mails().size()).arg(kJobs)));
    QVERIFY2(sinceDrop.elapsed() < bound, qPrintable(QString::number(sinceDrop.elapsed())));
    // The jobs leave their folder once their mails are out; nothing more
    // goes out after that.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(in).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(), 60000);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));

    // Each job exactly once, whole.
    const QStringList taken = mails();
    QCOMPARE(taken.size(), kJobs);
    QSet<QByteArray> seen;
    for (const QString &mail : taken) {
        const QJsonObject read = MailTest::readMail(spool + "/" + mail);
        QVERIFY2(!read.isEmpty(), qPrintable(mail));
        QByteArray attached;
        QString fileName;
        for (const QJsonValue &part : read.value("parts").toArray()) {
            if (!part.toObject().value("filename").toString().isEmpty()) {
                QVERIFY2(attached.isEmpty(), qPrintable(mail + ": two attachments"));
                attached = part.toObject().value("sha1").toString().toLatin1();
                fileName = part.toObject().value("filename").toString();
            }
        }
        QVERIFY2(expected.contains(attached), qPrintable(mail + ": " + fileName + " is no job's bytes"));
        QVERIFY2(fileName.endsWith(expected.value(attached)), qPrintable(fileName));
        QVERIFY2(!seen.contains(attached), qPrintable(mail + ": " + fileName + " a second time"));
        seen.insert(attached);
    }
    QCOMPARE(seen.size(), kJobs);
    // The relay did put them off.
    QVERIFY(ServerProgram::loggedCount(appData, QStringLiteral("Failed to send message%")) > 0);
}

void tst_TransferProgram::killedSiteNeverShowsAPartOfTheJob()
{
    // A 300 MB job goes up to a site throttled so that the upload takes a
    // few seconds; the site is killed once about 30 MB of it have arrived
    // and started again on the same folder. Until the job is whole on the
    // site its name never lies there with fewer bytes; afterwards nothing
    // is left under a hidden name.
    constexpr qint64 kSize = 300ll * 1024 * 1024;
    constexpr qint64 kKillAt = 30ll * 1024 * 1024;
    constexpr int kRate = 80 * 1024 * 1024;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString in = root.filePath("In");
    const QString site = root.filePath("site");
    const QString out = site + "/out";
    for (const QString &folder : {in, out})
        QVERIFY(QDir().mkpath(folder));

    // The job: blocks that each name their place, so that a block sent
    // twice or skipped changes the bytes.
    const QString staged = root.filePath("big.pdf");
    QByteArray jobHash;
    {
        QFile file(staged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        QByteArray block(1024 * 1024, '\0');
        for (qint64 at = 0; at < kSize; at += block.size()) {
            for (int i = 0; i < block.size(); i += 4096)
                std::snprintf(block.data() + i, 64, "%%block %lld at %d ", at, i);
            QCOMPARE(file.write(block), qint64(block.size()));
            hash.addData(block);
        }
        QVERIFY(file.flush());
        jobHash = hash.result().toHex();
    }

    KillableSite ftp(site, kRate);
    QVERIFY(ftp.start(0));
    const quint16 port = ftp.port();
    const QString data = root.filePath("data");
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString flowPath = appData + "/flows/Flow_1.xml";
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, sendingFlow(in, port), {{"ErrorHandling/RetryFTPTransfers", "1"}}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    FolderWatch watch(out, QStringLiteral("big.pdf"), kSize, kKillAt, ftp.processId());
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QVERIFY(QFile::rename(staged, in + "/big.pdf"));
    QVERIFY2(QTest::qWaitFor([&] { return watch.biggestHidden() >= kKillAt; }, TestSupport::scaledMs(60000)),
             qPrintable(dump(QDir(out).entryList(QDir::Files | QDir::Hidden))));
    ftp.kill(); // gone once the watch's SIGKILL is seen
    const qint64 atKill = watch.biggestHidden();
    QVERIFY2(atKill < kSize, "The upload ended before the site was killed");
    QVERIFY(!watch.sawWhole());

    // The site comes back on its folder, on its port while that is free;
    // else the flow is pointed at its new port while the server is stopped.
    if (!ftp.start(port)) {
        QVERIFY(ftp.start(0));
        QProcess request;
        request.setProcessEnvironment(server.environment());
        request.start(kProgram, {QStringLiteral("-t")});
        QVERIFY(request.waitForFinished(ServerProgram::kTimeout));
        QVERIFY(server.waitForExit(ServerProgram::kTimeout));
        QVERIFY(TestSupport::writeFile(flowPath, sendingFlow(in, ftp.port())));
        const QString restarted = server.restart();
        QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    }

    // The job arrives whole at the retry of FTP transfers (one minute, on
    // the retry round that follows it).
    QVERIFY2(QTest::qWaitFor([&] { return watch.sawWhole(); }, 120000 + TestSupport::scaledMs(60000)),
             qPrintable(dump(QDir(out).entryList(QDir::Files | QDir::Hidden))));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(in).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty(),
                             TestSupport::scaledMs(60000));
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    watch.stop();
    qInfo("%lld bytes had arrived at the kill; %d polls; whole after %lld ms", atKill, watch.polls(),
          sinceDrop.elapsed());
    QVERIFY2(watch.shortSightings().isEmpty(), qPrintable(dump(watch.shortSightings().mid(0, 20))));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"big.pdf"});
    QCOMPARE(QFileInfo(out + "/big.pdf").size(), kSize);
    QCOMPARE(fileSha1(out + "/big.pdf"), jobHash);
}

void tst_TransferProgram::ftpReceiveCheckingEveryZeroMinutesKeepsTheFloor()
{
    // FTP receive "Check every" 0 over an empty site for 15 s: one log-on
    // per pass, the passes at least the floor apart (5 s), not one log-on
    // right after another.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString site = root.filePath("site");
    const QString out = root.filePath("Out");
    const QString download = root.filePath("download");
    for (const QString &folder : {site + "/in", out, download})
        QVERIFY(QDir().mkpath(folder));
    const QString logins = root.filePath("logins.txt");
    QProcess ftp;
    ftp.setProgram(QStringLiteral("/usr/bin/python3"));
    ftp.setArguments({QStringLiteral(TEST_DATA_DIR "/ftpserver.py"), site, kFtpUser, kFtpPassword,
                      QStringLiteral("--record-logins"), logins});
    ftp.start();
    QVERIFY(ftp.waitForReadyRead(30000));
    const QByteArray greeting = ftp.readLine().trimmed();
    QVERIFY2(greeting.startsWith("PORT "), greeting.constData());
    const QString port = QString::fromLatin1(greeting.mid(5));
    const QString objects =
        FlowXml::element(1, "FTPReceive", "Inbox",
                         field("FTPServer", "127.0.0.1") + field("FTPPort", port) + field("FTPLogin", kFtpUser)
                             + field("FTPPassword", kFtpPassword) + field("FTPPassive", "Yes")
                             + field("FTPTransferMode", "Yes") + field("FTPDirectory", "/in")
                             + field("CheckTime", "0") + field("SubfolderLevels", "0")
                             + field("LeaveOriginals", "No") + field("InjectedPath", download))
        + FlowXml::folder(2, "Out", out) + FlowXml::move(3, 1, 2);
    const QString data = root.filePath("data");
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, FlowXml::flowFile(1, "Receiving", objects, 3), {}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The first log-on, then 15 s of passes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(logins).size() > 0, 60000);
    QTest::qWait(15000);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    const int count = int(TestSupport::readFile(logins).count('\n'));
    ftp.kill();
    ftp.waitForFinished(30000);
    QVERIFY2(count >= 2 && count <= 15 / 5 + 2, qPrintable(QString::number(count)));
}

QTEST_GUILESS_MAIN(tst_TransferProgram)
#include "tst_transferprogram.moc"
