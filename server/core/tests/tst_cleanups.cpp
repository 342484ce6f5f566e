#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/flow/flow.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "tests/support/files.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

// A saved ticket of a job of a flow that is not loaded, its file at
// `activeFile`; the path of the ticket file.
QString saveTicket(const QString &activeFile, const QString &flowId = QStringLiteral("gone"))
{
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(activeFile);
    ticket->setFlowId(flowId);
    if (!ticket->save())
        return QString();
    return ticket->getFileName(true);
}

// Makes the ticket file look written long before the clean-up began.
void age(const QString &path)
{
    TestSupport::setMtime(path, QDateTime::currentSecsSinceEpoch() - 3600);
}

} // namespace

class tst_Cleanups : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void propertySetsInUseStay();
    void immobileTicketsGoAfterTheKeepingPeriod();
    void unreadableTicketIsKept();
    void cleanupLosesNoUpdateOfAWriter();
    void ticketsOfGoneJobsGo_data();
    void ticketsOfGoneJobsGo();
    void passIsSummedUpInOneMessage();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_Cleanups::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
}

void tst_Cleanups::cleanup()
{
    m_root.reset();
}

void tst_Cleanups::propertySetsInUseStay()
{
    const QString sets = SarocServer::mServerSettings.getPropertySetsFolder();
    QVERIFY(!sets.isEmpty());
    for (const char *name : {"Used", "used", "Plain", "Relative", "Unused"})
        QVERIFY(QDir().mkpath(sets + '/' + name));
    // Only the folder prefix is compared without regard to case.
    const QString opaque = sets.toUpper() + "/Used/preset.joboptions";
    const QString xml = QStringLiteral(
        "<Data Id=\"1\"><Header><Fields><Name>One</Name></Fields></Header>"
        "<Object><Id>2</Id><Fields>"
        "<Preset Opaque=\"TRUE\">%1</Preset>"
        "<Other>%2/Plain/x</Other>"
        "<Rel Opaque=\"true\">PropertySets/Relative/x</Rel>"
        "</Fields></Object></Data>")
                            .arg(opaque, sets);
    SarocServer server;
    QVERIFY(server.addFlow(Flow::openFromString(xml)));
    server.cleanupPropertySets();
    QStringList left = QDir(sets).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"Used"}));
}

void tst_Cleanups::immobileTicketsGoAfterTheKeepingPeriod()
{
    TestSupport::LogCapture capture;
    TestSupport::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting("ApplicationData/KeepInternalJobTicketsForHours", "24"));
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    // A ticket of a flow that is not loaded: immobile.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(m_root->filePath("hot/_00AB1_job.pdf"));
    ticket->setFlowId("gone");
    QVERIFY(ticket->save());
    const QString path = ticket->getFileName(true);
    QVERIFY(QFileInfo::exists(path));
    // No one holds the job any more (a ticket object alive in the process
    // means its job is in progress, and its ticket stays).
    ticket.reset();
    // A file that is no ticket at all.
    const QString corrupt = QFileInfo(path).absolutePath() + "/_00AB2.xml";
    {
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<broken");
    }

    SarocServer server;
    server.cleanImmobileIJTs();
    QVERIFY(!QFileInfo::exists(corrupt));
    QVERIFY(capture.contains(SevDebug, "Deleting corrupted IJT"));
    std::unique_ptr<IJT> marked(IJT::open(path, true, false));
    QVERIFY(marked);
    QCOMPARE(marked->getCheckTime(), QStringLiteral("02.03.2026 10:00:00.000"));
    marked.reset();

    clock.advanceSecs(24 * 3600); // exactly the period: kept
    server.cleanImmobileIJTs();
    QVERIFY(QFileInfo::exists(path));
    clock.advanceSecs(1);
    server.cleanImmobileIJTs();
    QVERIFY(!QFileInfo::exists(path));
}

void tst_Cleanups::unreadableTicketIsKept()
{
    // A ticket that can't be read this time is no proof of damage: it stays,
    // and the log says so. Its text here is read from the process memory
    // file at offset 0, which fails with an I/O error even for root.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    const QString path = saveTicket(m_root->filePath("hot/_00AC1_job.pdf"));
    QVERIFY(!path.isEmpty());
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link("/proc/self/mem", path));
    QVERIFY(!std::unique_ptr<IJT>(IJT::open(path, true, false)));

    SarocServer server;
    server.cleanImmobileIJTs();
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(!capture.contains(SevDebug, "Deleting corrupted IJT"));
    QVERIFY2(!capture.operations(SevError).filter("IJT could not be read; it is kept: " + path).isEmpty(),
             qPrintable(capture.dump()));
}

void tst_Cleanups::cleanupLosesNoUpdateOfAWriter()
{
    // A writer that owns its jobs updates their tickets (and takes the
    // clean-up's mark off each time) while the clean-up runs on another
    // thread and marks them again: every update stays.
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    const int jobs = 8;
    const int rounds = 150;
    QStringList paths;
    for (int i = 0; i < jobs; ++i) {
        const QString file = m_root->writeFile(QStringLiteral("hot/_00AD%1_job.pdf").arg(i), "%PDF");
        paths << saveTicket(file);
        QVERIFY(!paths.last().isEmpty());
    }
    SarocServer server;
    std::atomic<bool> writing{true};
    std::atomic<int> cleanups{0};
    std::unique_ptr<QThread> cleaner(QThread::create([&] {
        while (writing.load()) {
            server.cleanImmobileIJTs();
            cleanups.fetch_add(1);
        }
    }));
    cleaner->start();
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (const QString &path : std::as_const(paths)) {
            std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
            if (!ticket) {
                ++failures;
                continue;
            }
            const int count = ticket->getPrivateData("count").toInt();
            ticket->clearCheckTime();
            if (!ticket->setPrivateData("count", QString::number(count + 1))) // saves
                ++failures;
        }
        // The clean-up gets its turns in between.
        if (round % 10 == 0)
            QTest::qWait(1);
    }
    const int passes = cleanups.load();
    writing.store(false);
    QVERIFY(cleaner->wait(60000));
    QCOMPARE(failures, 0);
    QVERIFY(passes > 0);
    for (const QString &path : std::as_const(paths)) {
        std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
        QVERIFY(ticket);
        QCOMPARE(ticket->getPrivateData("count"), QString::number(rounds));
    }
}

void tst_Cleanups::ticketsOfGoneJobsGo_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("removed");
    QTest::newRow("file gone") << "gone" << true;
    QTest::newRow("file there") << "there" << false;
    QTest::newRow("folder job there") << "folder" << false;
    QTest::newRow("job in progress") << "live" << false;
    QTest::newRow("sent on by a checkpoint") << "checkpoint" << false;
    QTest::newRow("in the problem jobs folder") << "problem" << false;
    QTest::newRow("its folder missing (a volume away)") << "volume" << false;
    QTest::newRow("left the flow without its prefix") << "stripped" << false;
}

void tst_Cleanups::ticketsOfGoneJobsGo()
{
    QFETCH(QString, situation);
    QFETCH(bool, removed);
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    const QString hot = m_root->makeFolder("hot");
    QString active = hot + "/_00AE1_job.pdf";
    if (situation == "there")
        QVERIFY(TestSupport::writeFile(active, "%PDF"));
    if (situation == "folder") {
        active = hot + "/_00AE1_job";
        QVERIFY(QDir().mkpath(active));
    }
    if (situation == "volume")
        active = m_root->filePath("away/_00AE1_job.pdf");
    const QString path = saveTicket(active);
    QVERIFY(!path.isEmpty());
    if (situation == "problem") {
        const QString parked = m_root->writeFile("problems/_00AE1_job.pdf", "%PDF");
        std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
        ProblemJobDetails details;
        details.jobId = "00AE1";
        details.pathInProblemJobFolder = parked;
        QVERIFY(ticket->setProblemJobDetails(details));
        QVERIFY(ticket->save());
    }
    if (situation == "stripped") {
        // It came out of an end folder under its own name, taken from
        // there since.
        std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
        ticket->setStrippedFileName(hot + "/job.pdf");
        QVERIFY(ticket->save());
    }
    age(path);
    std::unique_ptr<IJT> inProgress;
    if (situation == "live")
        inProgress.reset(IJT::open(path, true, false));
    if (situation == "checkpoint")
        FileManager::instance()->acquireJobByCheckpoint("00AE1");
    // A job that reached the end of its road with its file in place: its
    // ticket stays for the keeping period.
    const QString ended = saveTicket(m_root->writeFile("hot/_00AE2_end.pdf", "%PDF"));
    age(ended);

    SarocServer server;
    server.cleanImmobileIJTs();
    if (situation == "checkpoint")
        FileManager::instance()->releaseJobByCheckpoint("00AE1");
    QVERIFY2(QFileInfo::exists(path) != removed, qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(ended));
    // Once the job is no longer in progress, its ticket goes too.
    if (situation == "live") {
        inProgress.reset();
        server.cleanImmobileIJTs();
        QVERIFY(!QFileInfo::exists(path));
    }
}

// A pass over many tickets says what it did in one message, and nothing
// about each ticket whose job never failed.
void tst_Cleanups::passIsSummedUpInOneMessage()
{
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    const QString hot = m_root->makeFolder("hot");
    constexpr int kEach = 1000;
    for (int i = 0; i < 2 * kEach; ++i) {
        const QString id = QString::number(0x10000 + i, 36).toUpper().rightJustified(5, QLatin1Char('0'));
        const QString active = hot + "/_" + id + "_job.pdf";
        // The first half's files are gone, the second half's are there.
        if (i >= kEach)
            QVERIFY(TestSupport::writeFile(active, "%PDF"));
        const QString path = saveTicket(active);
        QVERIFY(!path.isEmpty());
        age(path);
    }
    const int before = int(capture.operations().size());
    SarocServer server;
    server.cleanImmobileIJTs();
    const QStringList said = capture.operations().mid(before);
    QVERIFY2(said.size() < 100, qPrintable(QString::number(said.size())));
    const QString summary = QStringLiteral("Cleaned up internal job tickets: %1");
    QVERIFY2(capture.contains(SevInfo, summary), qPrintable(capture.dump().left(3000)));
    QCOMPARE(capture.find(summary).argument, QStringLiteral("0 kept, 1000 marked, 1000 deleted"));
}

QTEST_MAIN(tst_Cleanups)
#include "tst_cleanups.moc"
