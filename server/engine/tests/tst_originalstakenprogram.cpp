// Originals left in place, run by the server program, for every element
// that leaves them: a folder, a submit hierarchy, FTP receive (against a
// pyftpdlib site on 127.0.0.1) and mail receive (against the POP3 fake of
// the transfer tests). The program is killed with SIGKILL right after an
// original's record reached the disk and before its job took its name
// (the test hook LOMVARD_TEST_KILL_AFTER_RECORD); the next start names
// that job and takes the others: every original arrives once, none twice,
// none lost. A record that can't be written makes no job, leaves no
// ticket, and is said once.
#include "serverprogram.h"
#include "server/elements/tests/mailtestsupport.h"
#include "core/transfer/tests/peerprocess.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_originalstakenprogram", nullptr};
const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Peer-Secret-44");
const char kKillAfter[] = "LOMVARD_TEST_KILL_AFTER_RECORD";

using namespace FlowXml;

enum class Kind { Folder, Hierarchy, FtpReceive, MailReceive };

// The names of the jobs in `root`, without a job's prefix, sorted; a name
// that arrived twice is there twice.
QStringList namesBelow(const QString &root)
{
    QStringList names;
    static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    for (QString name : QDir(root).entryList(QDir::Files | QDir::NoDotAndDotDot))
        names.append(name.remove(prefix));
    names.sort();
    return names;
}

// The tickets of the data root's server.
int ticketCount(const QString &appData)
{
    int count = 0;
    QDirIterator it(appData + QStringLiteral("/tickets"), {QStringLiteral("*.ijt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// A test of one element kind: where its originals lie (a folder, the FTP
// site's root, the mailbox) and the flow that takes them into `out`.
struct Setup
{
    Kind kind;
    QString base;
    QString originals; // the folder the originals are written into
    QString out;
    QString data;
    std::unique_ptr<PeerProcess> peer;
    QString hierarchyFields; // more fields of a hierarchy element

    QString appData() const { return data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server"); }

    // Writes the original `name`.
    bool addOriginal(const QString &name)
    {
        if (kind == Kind::MailReceive)
            return MailTest::writeMessage(originals, name,
                                          MailTest::multipartMessage(name.toUtf8(), "x",
                                                                     {{name.toUtf8(), "content of " + name.toUtf8()}}));
        return TestSupport::writeFile(originals + QLatin1Char('/') + name, "content of " + name.toUtf8());
    }

    QByteArray flow() const
    {
        QString first;
        const QString leave = field(QStringLiteral("LeaveOriginals"), QStringLiteral("Yes"));
        switch (kind) {
        case Kind::Folder:
            first = folder(1, QStringLiteral("In"), base + QStringLiteral("/in"),
                           leave + field(QStringLiteral("ScanEvery"), QStringLiteral("Default")));
            break;
        case Kind::Hierarchy:
            first = element(1, QStringLiteral("SubmitHierarchy"), QStringLiteral("Shops"),
                            field(QStringLiteral("Path"), base + QStringLiteral("/in")) + leave
                                + field(QStringLiteral("ScanEvery"), QStringLiteral("Default"))
                                + field(QStringLiteral("SubfolderLevels"), QStringLiteral("1"))
                                + hierarchyFields);
            break;
        case Kind::FtpReceive:
            first = element(1, QStringLiteral("FTPReceive"), QStringLiteral("Site"),
                            field(QStringLiteral("FTPServer"), QStringLiteral("127.0.0.1"))
                                + field(QStringLiteral("FTPPort"), QString::number(peer->port()))
                                + field(QStringLiteral("FTPLogin"), kUser) + field(QStringLiteral("FTPPassword"), kPassword)
                                + field(QStringLiteral("FTPDirectory"), QStringLiteral("/"))
                                + field(QStringLiteral("FTPPassive"), QStringLiteral("Yes"))
                                + field(QStringLiteral("FTPTransferMode"), QStringLiteral("Yes"))
                                + field(QStringLiteral("CheckTime"), QStringLiteral("0"))
                                + field(QStringLiteral("SubfolderLevels"), QStringLiteral("0")) + leave);
            break;
        case Kind::MailReceive:
            first = element(1, QStringLiteral("MailReceive"), QStringLiteral("Inbox"),
                            field(QStringLiteral("POP3Server"), QStringLiteral("127.0.0.1:%1").arg(peer->port()))
                                + field(QStringLiteral("POP3Accounts"),
                                        QStringLiteral("<ValueDescription Type=\"pop3accounts\"><Value>") + kUser
                                            + QLatin1Char(';') + kPassword + QStringLiteral("</Value></ValueDescription>"))
                                + field(QStringLiteral("CheckTime"), QStringLiteral("0")) + leave);
            break;
        }
        return flowFile(1, QStringLiteral("Originals"), first + folder(2, QStringLiteral("Out"), out) + move(3, 1, 2), 3);
    }

    // Writes the flow and the preferences into the data root.
    QString prepare() const
    {
        const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                                {{"Processing/ScanInputFolderEverySeconds", "1"},
                                                 {"Processing/ScanIntermFolderEverySeconds", "1"},
                                                 {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
        if (settings.isEmpty())
            return QStringLiteral("A preference is missing");
        if (!TestSupport::writeFile(appData() + "/flows/Flow_1.xml", flow())
            || !TestSupport::writeFile(appData() + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The data root could not be written");
        return QString();
    }
};

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Folder:
        return QStringLiteral("folder");
    case Kind::Hierarchy:
        return QStringLiteral("hierarchy");
    case Kind::FtpReceive:
        return QStringLiteral("FTP receive");
    case Kind::MailReceive:
        return QStringLiteral("mail receive");
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_OriginalsTakenProgram : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void cleanupTestCase();
    void killedBetweenRecordAndName_data();
    void killedBetweenRecordAndName();
    void recordThatCantBeWritten_data();
    void recordThatCantBeWritten();
    void takenOnceAcrossZones();
    void standInsTakenUpAtEveryStart();
    void siteListingTurnsToYear_data();
    void earlierReleaseKilled_data();
    void readOnlyInputNotUtf8_data();
    void siteNamesWithControlCharacters();
    void readOnlyInputNotUtf8();
    void readOnlyHierarchyNotUtf8();
    void siteNamesWithLineBreaks();
    void earlierReleaseKilled();
    void siteListingTurnsToYear();

private:
    // The element of `kind` in a folder of its own below the test's root,
    // with its peer running; false (the test failed) when it can't be.
    bool setUp(Setup &setup, Kind kind);

    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_OriginalsTakenProgram::cleanup()
{
    // A test that failed on the way leaves no server running.
    if (!m_server.waitForExit(0))
        m_server.stop();
}

void tst_OriginalsTakenProgram::cleanupTestCase()
{
    // Names that are not UTF-8 are more than QTemporaryDir can remove.
    const QByteArray root = QFile::encodeName(m_root.path());
    for (const QByteArray &entry : TestSupport::rawEntries(root))
        TestSupport::removeRawTree(root + '/' + entry);
}

bool tst_OriginalsTakenProgram::setUp(Setup &setup, Kind kind)
{
    [&] {
        QVERIFY(m_root.isValid());
        setup.kind = kind;
        setup.base = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                                     + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        setup.out = setup.base + QStringLiteral("/Out");
        setup.data = setup.base + QStringLiteral("/data");
        setup.originals = setup.base + QStringLiteral("/in");
        if (kind == Kind::Hierarchy)
            setup.originals += QStringLiteral("/shop");
        QVERIFY(QDir().mkpath(setup.originals) && QDir().mkpath(setup.out));
        if (kind == Kind::FtpReceive)
            setup.peer = std::make_unique<PeerProcess>(QStringLiteral(MAIL_PEER_DIR), QStringLiteral("ftpserver.py"),
                                                       QStringList{setup.originals, kUser, kPassword});
        if (kind == Kind::MailReceive)
            setup.peer = std::make_unique<PeerProcess>(QStringLiteral(MAIL_PEER_DIR), QStringLiteral("pop3server.py"),
                                                       QStringList{setup.originals, kUser, kPassword});
        if (setup.peer)
            QVERIFY(setup.peer->port() != 0);
    }();
    return !QTest::currentTestFailed();
}

void tst_OriginalsTakenProgram::killedBetweenRecordAndName_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("killAfter"); // the record after which the program is killed
    const auto row = [](Kind kind, int killAfter) {
        QTest::newRow(qPrintable(QStringLiteral("%1, killed after record %2").arg(kindName(kind)).arg(killAfter)))
            << kind << killAfter;
    };
    row(Kind::Folder, 1);
    row(Kind::Folder, 3);
    row(Kind::Hierarchy, 2);
    row(Kind::FtpReceive, 2);
    row(Kind::MailReceive, 2);
}

// Five originals; the program killed right after the record of one (its
// job not yet named); a start: each original arrives once, and a later one
// shows that the scans since offered none again.
void tst_OriginalsTakenProgram::killedBetweenRecordAndName()
{
    QFETCH(Kind, kind);
    QFETCH(int, killAfter);
    Setup setup;
    if (!setUp(setup, kind))
        return;
    QStringList names;
    for (int i = 1; i <= 5; ++i)
        names << QStringLiteral("orig%1.txt").arg(i);
    for (const QString &name : std::as_const(names))
        QVERIFY(setup.addOriginal(name));

    qputenv(kKillAfter, QByteArray::number(killAfter));
    // The program may end before it reports running.
    m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    qunsetenv(kKillAfter);
    QVERIFY2(m_server.waitForExit(kTimeout), "the program did not end at the record");
    QCOMPARE(m_server.stop(), QString());
    // Killed with the record on the disk and its job not named.
    QVERIFY2(namesBelow(setup.out).size() < names.size(), qPrintable(namesBelow(setup.out).join(',')));

    const QString restarted = m_server.start(kProgram, setup.data, kArguments);
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QVERIFY(setup.addOriginal(QStringLiteral("zlater.txt")));
    names << QStringLiteral("zlater.txt");
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    // The originals stay where they were.
    if (kind != Kind::MailReceive)
        QCOMPARE(QDir(setup.originals).entryList(QDir::Files).size(), names.size());
}

void tst_OriginalsTakenProgram::recordThatCantBeWritten_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("folder") << Kind::Folder;
    QTest::newRow("FTP receive") << Kind::FtpReceive;
}

// The record's journal can't be written (a folder stands at its name): no
// job, one error, no ticket left behind, however many scans pass.
void tst_OriginalsTakenProgram::recordThatCantBeWritten()
{
    QFETCH(Kind, kind);
    Setup setup;
    if (!setUp(setup, kind))
        return;
    // A first run makes the element's list; then its journal is blocked.
    QVERIFY(setup.addOriginal(QStringLiteral("first.txt")));
    QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), QStringList{"first.txt"}, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    QString list;
    QDirIterator it(setup.appData(), {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (TestSupport::readFile(path).contains("<BackingFolderPath>"))
            list = path;
    }
    QVERIFY2(!list.isEmpty(), "no list of originals taken");
    // Not empty, so that nothing takes it for an empty folder left behind.
    QVERIFY(TestSupport::writeFile(list + QStringLiteral(".journal/in the way"), "x"));
    const int tickets = ticketCount(setup.appData());

    QVERIFY(setup.addOriginal(QStringLiteral("second.txt")));
    error = m_server.start(kProgram, setup.data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString pattern = QStringLiteral("Can't record the original taken in the list%");
    QTRY_VERIFY_WITH_TIMEOUT(ServerProgram::loggedCount(setup.appData(), pattern) >= 1, kTimeout);
    // A later original that can't be recorded either shows that the scans
    // since came and went.
    QVERIFY(setup.addOriginal(QStringLiteral("third.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(ServerProgram::loggedCount(setup.appData(), pattern) >= 2, kTimeout);
    // Some more scans.
    QTest::qWait(5000);
    QCOMPARE(ServerProgram::loggedCount(setup.appData(), pattern), 2);
    QCOMPARE(namesBelow(setup.out), QStringList{"first.txt"});
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(ticketCount(setup.appData()), tickets);
}

// Originals modified in the hour that repeats when summer time ends in
// Berlin (02:30 CEST and 02:30 CET), and one of the day before, left in
// place; the server started under Europe/Berlin, again under it, then
// under UTC (a shell and a service): each original is taken once.
void tst_OriginalsTakenProgram::takenOnceAcrossZones()
{
    Setup setup;
    if (!setUp(setup, Kind::Folder))
        return;
    const QList<QPair<QString, qint64>> originals{
        {QStringLiteral("fold-first.txt"), QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC).toSecsSinceEpoch()},
        {QStringLiteral("fold-second.txt"), QDateTime(QDate(2025, 10, 26), QTime(1, 30), Qt::UTC).toSecsSinceEpoch()},
        {QStringLiteral("plain.txt"), QDateTime(QDate(2025, 10, 25), QTime(12, 0), Qt::UTC).toSecsSinceEpoch()}};
    QStringList names;
    for (const auto &[name, seconds] : originals) {
        QVERIFY(setup.addOriginal(name));
        const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(setup.originals + QLatin1Char('/') + name).constData(),
                             times, 0),
                 0);
        names << name;
    }
    const bool zoneWasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray zoneBefore = qgetenv("TZ");
    int start = 0;
    for (const char *zone : {"Europe/Berlin", "Europe/Berlin", "UTC"}) {
        qputenv("TZ", zone);
        const QString error = start++ == 0
            ? m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); })
            : m_server.start(kProgram, setup.data, kArguments);
        if (zoneWasSet)
            qputenv("TZ", zoneBefore);
        else
            qunsetenv("TZ");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A file dropped after the start: by the time it arrives, every
        // scan that could offer an original again has run.
        const QString later = QStringLiteral("later%1.txt").arg(start);
        QVERIFY(setup.addOriginal(later));
        names << later;
        names.sort();
        QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
        QCOMPARE(m_server.stop(), QString());
    }
}

// "café.txt" beside "caf\xe9.txt" (not UTF-8), left in place: the second's
// stand-in can't have the name the first has, and gets a version of it.
// Three starts (each with a file dropped after it): two jobs of the two,
// and one of each later file.
void tst_OriginalsTakenProgram::standInsTakenUpAtEveryStart()
{
    Setup setup;
    if (!setUp(setup, Kind::Folder))
        return;
    QVERIFY(setup.addOriginal(QString::fromUtf8("caf\xc3\xa9.txt")));
    const QByteArray latin1 = QFile::encodeName(setup.originals) + "/caf\xe9.txt";
    FILE *file = std::fopen(latin1.constData(), "wb");
    QVERIFY(file);
    QVERIFY(std::fputs("Latin-1 name", file) >= 0);
    QCOMPARE(std::fclose(file), 0);
    QStringList arrived;
    for (int start = 1; start <= 3; ++start) {
        const QString error = start == 1
            ? m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); })
            : m_server.start(kProgram, setup.data, kArguments);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString later = QStringLiteral("later%1.txt").arg(start);
        QVERIFY(setup.addOriginal(later));
        if (start == 1) {
            QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out).size(), 3, kTimeout);
            arrived = namesBelow(setup.out);
            QVERIFY2(arrived.contains(later) && arrived.contains(QString::fromUtf8("caf\xc3\xa9.txt")),
                     qPrintable(arrived.join(',')));
        } else {
            arrived << later;
            arrived.sort();
            QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), arrived, kTimeout);
        }
        QCOMPARE(m_server.stop(), QString());
    }
    QCOMPARE(namesBelow(setup.out).size(), 5);
}

void tst_OriginalsTakenProgram::siteListingTurnsToYear_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("machine listing") << QStringLiteral("mlsd");
    QTest::newRow("LIST only") << QStringLiteral("list");
}

// An original left on an FTP site, 100 days old when it is taken; then the
// site's clock goes 100 days ahead, so that its LIST line gives the year
// instead of the time: neither the passes of that run nor those after a
// start take it again.
void tst_OriginalsTakenProgram::siteListingTurnsToYear()
{
    QFETCH(QString, mode);
    Setup setup;
    if (!setUp(setup, Kind::Folder))
        return;
    setup.kind = Kind::FtpReceive;
    const QString clock = setup.base + QStringLiteral("/site-clock");
    setup.peer = std::make_unique<PeerProcess>(QStringLiteral("ftpclockserver.py"),
                                               QStringList{setup.originals, kUser, kPassword, clock, mode});
    QVERIFY(setup.peer->port() != 0);
    const qint64 day = 24 * 3600;
    QVERIFY(setup.addOriginal(QStringLiteral("old.pdf")));
    const qint64 modified = QDateTime::currentSecsSinceEpoch() - 100 * day;
    const struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(setup.originals + QStringLiteral("/old.pdf")).constData(), times, 0),
             0);

    QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), QStringList{"old.pdf"}, kTimeout);
    // Six months and more by the site's clock from now on.
    QVERIFY(TestSupport::writeFile(clock, QByteArray::number(100 * day)));
    // A file dropped now arrives after the passes that list the original
    // with its year.
    QVERIFY(setup.addOriginal(QStringLiteral("later1.txt")));
    QStringList names{QStringLiteral("later1.txt"), QStringLiteral("old.pdf")};
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QCOMPARE(m_server.stop(), QString());

    error = m_server.start(kProgram, setup.data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(setup.addOriginal(QStringLiteral("later2.txt")));
    names = QStringList{QStringLiteral("later1.txt"), QStringLiteral("later2.txt"), QStringLiteral("old.pdf")};
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(namesBelow(setup.out), names);
}

void tst_OriginalsTakenProgram::earlierReleaseKilled_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("folder") << Kind::Folder;
    QTest::newRow("hierarchy") << Kind::Hierarchy;
    QTest::newRow("FTP receive") << Kind::FtpReceive;
    QTest::newRow("mail receive") << Kind::MailReceive;
}

// The data root of an earlier release whose run was killed: that release
// kept its list of originals taken in memory and wrote it when its watcher
// let go of it, so the list on the disk is the one of the stop before
// (times in local time without a zone, no journal) and lacks what the
// killed run took, whose jobs' tickets are on the disk. A start of this
// release takes none of them again.
void tst_OriginalsTakenProgram::earlierReleaseKilled()
{
    QFETCH(Kind, kind);
    Setup setup;
    if (!setUp(setup, kind))
        return;
    QVERIFY(setup.addOriginal(QStringLiteral("before.txt")));
    QVERIFY(setup.addOriginal(QStringLiteral("killed-run.txt")));
    QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList names{QStringLiteral("before.txt"), QStringLiteral("killed-run.txt")};
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    QVERIFY(ticketCount(setup.appData()) >= 2);

    // The list as the earlier release wrote it at the stop before the run
    // that took "killed-run.txt".
    QString list;
    QDirIterator it(setup.appData(), {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (TestSupport::readFile(path).contains("<BackingFolderPath>"))
            list = path;
    }
    QVERIFY2(!list.isEmpty(), "no list of originals taken");
    QDomDocument document;
    QVERIFY(document.setContent(TestSupport::readFile(list)));
    QDomElement root = document.documentElement();
    root.removeAttribute(QStringLiteral("Release"));
    QDomElement files = root.firstChildElement(QStringLiteral("Files"));
    QVERIFY(!files.isNull());
    int kept = 0;
    for (QDomElement file = files.firstChildElement(); !file.isNull();) {
        const QDomElement next = file.nextSiblingElement();
        if (file.attribute(QStringLiteral("FilePath")).endsWith(QStringLiteral("killed-run.txt"))) {
            files.removeChild(file);
        } else {
            // A message has no time.
            const QString date = file.attribute(QStringLiteral("FileDate"));
            const QDateTime modified = QDateTime::fromString(date, Qt::ISODate);
            QVERIFY(modified.isValid() || (kind == Kind::MailReceive && date.isEmpty()));
            if (modified.isValid())
                file.setAttribute(QStringLiteral("FileDate"),
                                  modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
            ++kept;
        }
        file = next;
    }
    QCOMPARE(kept, 1);
    QVERIFY(TestSupport::writeFile(list, document.toByteArray()));
    QFile::remove(list + QStringLiteral(".journal"));

    error = m_server.start(kProgram, setup.data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(setup.addOriginal(QStringLiteral("later.txt")));
    names << QStringLiteral("later.txt");
    names.sort();
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(namesBelow(setup.out), names);
}

void tst_OriginalsTakenProgram::readOnlyInputNotUtf8_data()
{
    QTest::addColumn<bool>("twin"); // "café.txt" beside "caf\xe9.txt"
    QTest::newRow("alone") << false;
    QTest::newRow("beside its UTF-8 twin") << true;
}

// An input the server may not write (a read-only share) holding
// "caf\xe9.txt" (Latin-1): its stand-in lies in the data root, and the job
// arrives under the UTF-8 name; three starts (each with a file dropped
// while the share is writable for a moment): one job of each original.
void tst_OriginalsTakenProgram::readOnlyInputNotUtf8()
{
    QFETCH(bool, twin);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts for a read-only folder");
    Setup setup;
    if (!setUp(setup, Kind::Folder))
        return;
    const QString utf8 = QString::fromUtf8("caf\xc3\xa9.txt");
    if (twin)
        QVERIFY(setup.addOriginal(utf8));
    const QByteArray latin1 = QFile::encodeName(setup.originals) + "/caf\xe9.txt";
    FILE *file = std::fopen(latin1.constData(), "wb");
    QVERIFY(file);
    QVERIFY(std::fputs("Latin-1 name", file) >= 0);
    QCOMPARE(std::fclose(file), 0);
    bool readOnly = false;
    const auto writable = [&] {
        if (readOnly && ScripterTests::unmount(setup.originals))
            readOnly = false;
        return !readOnly;
    };
    QStringList arrived;
    for (int start = 1; start <= 3; ++start) {
        const QString later = QStringLiteral("later%1.txt").arg(start);
        QVERIFY(writable());
        QVERIFY(setup.addOriginal(later));
        QVERIFY(ScripterTests::makeReadOnly(setup.originals));
        readOnly = true;
        QVERIFY(!TestSupport::writeFile(setup.originals + QStringLiteral("/probe"), "x"));
        const QString error = start == 1
            ? m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); })
            : m_server.start(kProgram, setup.data, kArguments);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (start == 1) {
            const int jobs = twin ? 3 : 2;
            QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out).size(), jobs, kTimeout);
            arrived = namesBelow(setup.out);
            QVERIFY2(arrived.contains(later) && arrived.contains(utf8), qPrintable(arrived.join(',')));
            if (!twin)
                QCOMPARE(arrived, (QStringList{utf8, later}));
        } else {
            arrived << later;
            arrived.sort();
            QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), arrived, kTimeout);
        }
        QCOMPARE(m_server.stop(), QString());
        // Nothing of the server's in the share.
        QCOMPARE(TestSupport::rawEntries(QFile::encodeName(setup.originals)).size(), start + (twin ? 2 : 1));
    }
    QVERIFY(writable());
    QCOMPARE(namesBelow(setup.out).size(), twin ? 5 : 4);
}

// Remote names holding a tab or another control character, which no
// transfer's address can hold, on a site whose originals are left there:
// each file arrives once with its bytes, a job folder holding such names
// and one named so too, and the site keeps every original under its own
// name.
void tst_OriginalsTakenProgram::siteNamesWithControlCharacters()
{
    Setup setup;
    if (!setUp(setup, Kind::FtpReceive))
        return;
    const QStringList files{QStringLiteral("t\tab.txt"), QStringLiteral("bell\x07.txt"), QStringLiteral("plain.txt"),
                            QStringLiteral("job/in\tside.txt"), QStringLiteral("job/ok.txt"),
                            QStringLiteral("j\tob/x.txt")};
    for (const QString &name : files)
        QVERIFY(setup.addOriginal(name));
    const auto arrived = [&] {
        QStringList names;
        static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
        for (QString name : QDir(setup.out).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            names.append(name.remove(prefix));
        names.sort();
        return names;
    };
    QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), 5, kTimeout);
    QVERIFY(setup.addOriginal(QStringLiteral("zlater.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), 6, kTimeout);
    QCOMPARE(m_server.stop(), QString());
    const QStringList names = arrived();
    QVERIFY2(names.contains(QStringLiteral("plain.txt")) && names.contains(QStringLiteral("job"))
                 && names.contains(QStringLiteral("zlater.txt")),
             qPrintable(names.join(',')));
    // Every file's bytes, under a name of its own.
    QSet<QByteArray> contents;
    QDirIterator it(setup.out, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        contents.insert(TestSupport::readFile(it.next()));
    for (const QString &name : files + QStringList{QStringLiteral("zlater.txt")})
        QVERIFY2(contents.contains("content of " + name.toUtf8()), qPrintable(name));
    QCOMPARE(contents.size(), files.size() + 1);
    // The originals under their own names, nothing else on the site.
    QStringList site;
    QDirIterator onSite(setup.originals, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (onSite.hasNext())
        site << onSite.next().mid(setup.originals.size() + 1);
    site.sort();
    QStringList expected = files + QStringList{QStringLiteral("zlater.txt")};
    expected.sort();
    QCOMPARE(site, expected);
}

// The original path and location of each ticket of the data root's server,
// by the name of its job's file (without the job's prefix).
static QMap<QString, QPair<QString, QString>> placesOfJobs(const QString &appData)
{
    QMap<QString, QPair<QString, QString>> places;
    QDirIterator it(appData + QStringLiteral("/tickets"), {QStringLiteral("*.ijt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QDomDocument document;
        if (!document.setContent(TestSupport::readFile(it.next())))
            continue;
        const QString original =
            document.elementsByTagName(QStringLiteral("OriginalPath")).item(0).toElement().text();
        const QString location =
            document.elementsByTagName(QStringLiteral("LocationPath")).item(0).toElement().text();
        if (!original.isEmpty())
            places.insert(original.mid(original.lastIndexOf(QLatin1Char('/')) + 1), {original, location});
    }
    return places;
}

// A submit hierarchy the server may not write (a read-only share) holding
// "caf\xe9.txt" (Latin-1) in a level beside a UTF-8 name: the stand-in's
// job (its stand-in lies in the data root) carries the original path and
// the location a UTF-8 name at that place has.
void tst_OriginalsTakenProgram::readOnlyHierarchyNotUtf8()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts for a read-only folder");
    Setup setup;
    if (!setUp(setup, Kind::Hierarchy))
        return;
    setup.hierarchyFields = FlowXml::field(QStringLiteral("AttachHierarchyInfo"), QStringLiteral("Yes"))
        + FlowXml::field(QStringLiteral("IncludeSubfolderLevels"), QStringLiteral("1"));
    QVERIFY(setup.addOriginal(QStringLiteral("plain.txt")));
    const QByteArray latin1 = QFile::encodeName(setup.originals) + "/caf\xe9.txt";
    FILE *file = std::fopen(latin1.constData(), "wb");
    QVERIFY(file);
    QVERIFY(std::fputs("Latin-1 name", file) >= 0);
    QCOMPARE(std::fclose(file), 0);
    const QString top = setup.base + QStringLiteral("/in");
    QVERIFY(ScripterTests::makeReadOnly(top));
    const QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    const QString utf8 = QString::fromUtf8("caf\xc3\xa9.txt");
    if (error.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), (QStringList{utf8, QStringLiteral("plain.txt")}), kTimeout);
    const QString stopped = m_server.stop();
    QVERIFY(ScripterTests::unmount(top));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(stopped, QString());
    const auto places = placesOfJobs(setup.appData());
    QCOMPARE(places.value(QStringLiteral("plain.txt")),
             qMakePair(QStringLiteral("/shop/plain.txt"), QStringLiteral("/shop")));
    QCOMPARE(places.value(utf8), qMakePair(QStringLiteral("/shop/") + utf8, QStringLiteral("/shop")));
}

// Remote names holding a line break (CR or LF), which no FTP command can
// carry, on a site whose originals are left there: each, and a job folder
// holding one, is refused once with a clear error however many polls pass,
// and the rest of the folder arrives.
void tst_OriginalsTakenProgram::siteNamesWithLineBreaks()
{
    Setup setup;
    if (!setUp(setup, Kind::FtpReceive))
        return;
    const QStringList refused{QStringLiteral("l\nf.txt"), QStringLiteral("c\rr.txt"), QStringLiteral("j\nob/x.txt"),
                              QStringLiteral("job/in\nside.txt"), QStringLiteral("job/ok.txt")};
    for (const QString &name : refused)
        QVERIFY(setup.addOriginal(name));
    QVERIFY(setup.addOriginal(QStringLiteral("plain.txt")));
    QString error = m_server.start(kProgram, setup.data, kArguments, [&] { return setup.prepare(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList names{QStringLiteral("plain.txt")};
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    const QString pattern = QStringLiteral("%line break%");
    QTRY_COMPARE_WITH_TIMEOUT(ServerProgram::loggedCount(setup.appData(), pattern), 4, kTimeout);
    // Later files, each arriving after more polls.
    for (const QString &later : {QStringLiteral("zlater1.txt"), QStringLiteral("zlater2.txt")}) {
        QVERIFY(setup.addOriginal(later));
        names << later;
        QTRY_COMPARE_WITH_TIMEOUT(namesBelow(setup.out), names, kTimeout);
    }
    QTest::qWait(3000);
    QCOMPARE(ServerProgram::loggedCount(setup.appData(), pattern), 4);
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(namesBelow(setup.out), names);
    QCOMPARE(QDir(setup.out).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // read-only folders.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_OriginalsTakenProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_originalstakenprogram.moc"
