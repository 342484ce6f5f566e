/*
 * Checks how the log manager turns a ticket and a flow, either of which may be missing, into the
 * numbered job record and the problem details a logger carries. The cases build small objects in
 * memory, ask the shared LogManager for a logger and compare its fields. The last case follows the
 * whole path instead: a logger made on one thread, used and deleted on another, with the written
 * text read back from a buffer. Because the manager is shared, job numbers are compared with zero
 * or with each other.
 */
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include <QBuffer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;

namespace {

std::unique_ptr<Flow> sampleFlow()
{
    // The cases below expect these values back: flow 7 named Proofs and element 5 named Preflight.
    // The element id has to match the second action of sampleTicket, or the element name can't be
    // found.
    return std::unique_ptr<Flow>(Flow::openFromString(
        "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
        "<Object Id=\"5\"><Fields><Name>Preflight</Name></Fields></Object></Data>"));
}

// A ticket whose active action (id 2) runs element 5, coming from element 3.
std::unique_ptr<IJT> sampleTicket(const QString &source)
{
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    // The order of the two calls matters: the action added second is the one that id 2 selects,
    // and its source object 3 is the element the first action led to.
    ticket->addAction("1", "3", "/in/a.pdf", "Folder", "Normal");
    ticket->addAction("3", "5", source, "Script", "Normal");
    ticket->setActiveActionId("2");
    return ticket;
}

} // namespace

class tst_LogManagerJobs : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot once after the last case, wherever it is declared.
    void cleanupTestCase();

    void moduleLoggerWithoutJobAndFlow();
    void jobAndFlow();
    void jobOnly();
    void flowOnly();
    void unknownElement();
    void ftpReceiveNames_data();
    void ftpReceiveNames();
    void numbersIncrease();
    void jobThreadStartedAfterChildProcess();
};

void tst_LogManagerJobs::cleanupTestCase()
{
    // The last case finalizes the manager itself, so in a full run this is a second call.
    LogManager::finalize();
}

void tst_LogManagerJobs::moduleLoggerWithoutJobAndFlow()
{
    // With neither ticket nor flow there is no job: the number stays 0 and the problem details are
    // null, so callers have to test that pointer.
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(QStringLiteral("Mail"), nullptr, nullptr));
    QVERIFY(logger);
    QCOMPARE(logger->sequence(), 0u);
    QCOMPARE(logger->getModule(), QStringLiteral("Mail"));
    QVERIFY(!logger->getProblemJobInfo());
}

void tst_LogManagerJobs::jobAndFlow()
{
    std::unique_ptr<Flow> flow = sampleFlow();
    QVERIFY(flow);
    // The text between the two underscores becomes the ticket, here 0A1B2, while the file field
    // keeps the full name with its prefix.
    std::unique_ptr<IJT> ticket = sampleTicket(QStringLiteral("/hot/sub/_0A1B2_report.pdf"));
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(QStringLiteral("Preflight"), ticket.get(),
                                                   flow.get()));
    QVERIFY(logger->sequence() > 0);
    const JobRecord &record = logger->jobRecord();
    QCOMPARE(record.module, QStringLiteral("Preflight"));
    QCOMPARE(record.ticket, QStringLiteral("0A1B2"));
    QCOMPARE(record.file, QStringLiteral("_0A1B2_report.pdf"));
    QCOMPARE(record.folder, QStringLiteral("/hot/sub"));
    QCOMPARE(record.flow, QStringLiteral("Proofs"));
    QCOMPARE(record.element, QStringLiteral("Preflight"));
    // The problem details hold ids where the job record holds names: element 5 against Preflight,
    // flow 7 against Proofs.
    const ProblemJobInfo *problem = logger->getProblemJobInfo();
    QVERIFY(problem);
    QCOMPARE(problem->module, QStringLiteral("Preflight"));
    QCOMPARE(problem->elementId, QStringLiteral("5"));
    QCOMPARE(problem->sourceFilePath, QStringLiteral("/hot/sub/_0A1B2_report.pdf"));
    QCOMPARE(problem->sourceObjectId, QStringLiteral("3"));
    QCOMPARE(problem->actionId, QStringLiteral("2"));
    QCOMPARE(problem->flowId, QStringLiteral("7"));
}

void tst_LogManagerJobs::jobOnly()
{
    // Without a flow there is nothing to look names up in, so flow and element stay empty, yet
    // element id 5 still comes from the ticket.
    std::unique_ptr<IJT> ticket = sampleTicket(QStringLiteral("/hot/report.pdf"));
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(QStringLiteral("Move"), ticket.get(), nullptr));
    QVERIFY(logger->sequence() > 0);
    QCOMPARE(logger->jobRecord().ticket, QString()); // no prefix in the name
    QCOMPARE(logger->jobRecord().file, QStringLiteral("report.pdf"));
    QCOMPARE(logger->jobRecord().flow, QString());
    QCOMPARE(logger->jobRecord().element, QString());
    QCOMPARE(logger->getProblemJobInfo()->elementId, QStringLiteral("5"));
    QCOMPARE(logger->getProblemJobInfo()->flowId, QString());
}

void tst_LogManagerJobs::flowOnly()
{
    // A flow alone is enough to get a job number; the fields that come from a ticket stay empty.
    std::unique_ptr<Flow> flow = sampleFlow();
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(QStringLiteral("Flow"), nullptr, flow.get()));
    QVERIFY(logger->sequence() > 0);
    QCOMPARE(logger->jobRecord().flow, QStringLiteral("Proofs"));
    QCOMPARE(logger->jobRecord().element, QString());
    QCOMPARE(logger->jobRecord().file, QString());
    QCOMPARE(logger->jobRecord().folder, QString());
    QCOMPARE(logger->getProblemJobInfo()->flowId, QStringLiteral("7"));
    QCOMPARE(logger->getProblemJobInfo()->sourceFilePath, QString());
}

void tst_LogManagerJobs::unknownElement()
{
    // The element name needs an active action to lead to it, but the flow id doesn't, so 7 is
    // still filled in.
    std::unique_ptr<Flow> flow = sampleFlow();
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT()); // no active action
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(QStringLiteral("X"), ticket.get(), flow.get()));
    QCOMPARE(logger->jobRecord().element, QString());
    QCOMPARE(logger->jobRecord().ticket, QString());
    QCOMPARE(logger->getProblemJobInfo()->actionId, QString());
    QCOMPARE(logger->getProblemJobInfo()->flowId, QStringLiteral("7"));
}

void tst_LogManagerJobs::ftpReceiveNames_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("file");
    // The letter é takes two bytes in UTF-8, so the eight-character name becomes nine characters
    // when each byte is read as Latin-1.
    const QString utf8AsLatin1 = QString::fromLatin1(QStringLiteral("café.pdf").toUtf8());
    // The same misread name goes in for both rows. The FTP receive module gets it repaired, any
    // other module has to keep it unchanged.
    QTest::newRow("ftp receive") << "FTP receive" << QStringLiteral("café.pdf");
    QTest::newRow("other module") << "FTP send" << utf8AsLatin1;
}

void tst_LogManagerJobs::ftpReceiveNames()
{
    QFETCH(QString, module);
    QFETCH(QString, file);
    // A name whose UTF-8 bytes were taken as Latin-1 on the way in.
    const QString misread = QString::fromLatin1(QStringLiteral("café.pdf").toUtf8());
    // The folder part is plain ASCII and reads the same either way, so the expected path is this
    // prefix plus the expected file name.
    std::unique_ptr<IJT> ticket = sampleTicket(QStringLiteral("/in/") + misread);
    std::unique_ptr<Logging> logger(
        LogManager::instance()->createLogInterface(module, ticket.get(), nullptr));
    QCOMPARE(logger->jobRecord().file, file);
    QCOMPARE(logger->getProblemJobInfo()->sourceFilePath, QStringLiteral("/in/") + file);
}

void tst_LogManagerJobs::numbersIncrease()
{
    std::unique_ptr<IJT> ticket = sampleTicket(QStringLiteral("/a/_0A1B2_x"));
    std::unique_ptr<Logging> first(
        LogManager::instance()->createLogInterface(QStringLiteral("M"), ticket.get(), nullptr));
    // This overload takes the job fields as strings. Even with all of them empty it draws from the
    // same counter, so the three loggers get numbers such as 4, 5 and 6.
    std::unique_ptr<Logging> second(LogManager::instance()->createLogInterface(
        QStringLiteral("M"), QString(), QString(), QString(), QString()));
    std::unique_ptr<Logging> third(
        LogManager::instance()->createLogInterface(QStringLiteral("M"), ticket.get(), nullptr));
    QCOMPARE(second->sequence(), first->sequence() + 1);
    QCOMPARE(third->sequence(), second->sequence() + 1);
}

// The server's order of threads: the log writer and the dispatcher run
// before a child process is started (a peer, a tool), the dispatcher makes
// a job logger (its job fields are its strings) and starts the job thread
// after it; the job thread logs and deletes the logger, the writer writes
// and frees the messages.
void tst_LogManagerJobs::jobThreadStartedAfterChildProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The manager writes into this local buffer until finalize, so finalize must run before the
    // buffer goes out of scope.
    QBuffer console;
    QVERIFY(console.open(QIODevice::WriteOnly));
    LogManager *manager = LogManager::instance();
    manager->setConsoleDevice(&console);
    manager->initialize(false, true, dir.filePath(QStringLiteral("ServerLog.txt")));

    std::unique_ptr<Flow> flow = sampleFlow();
    std::unique_ptr<IJT> ticket = sampleTicket(QStringLiteral("/hot/_0A1B2_report.pdf"));
    // Starts without permits, so the dispatcher thread is running but blocked while the child
    // process starts, and makes its logger only after that.
    QSemaphore go;
    unsigned sequence = 0;
    std::unique_ptr<QThread> dispatcher(QThread::create([&] {
        go.acquire();
        // A raw pointer, because ownership passes to the job thread, which deletes the logger. The
        // ticket and flow stay owned by the test function.
        Logging *log = LogManager::createLogInterface(QStringLiteral("Preflight"), ticket.get(),
                                                      flow.get());
        sequence = log->sequence();
        std::unique_ptr<QThread> job(QThread::create([log] {
            log->log(SevStart, QStringLiteral("Job was started"), false);
            log->log(SevInfo, QStringLiteral("Working"), QStringLiteral("step 1"), false);
            log->log(SevEnd, QStringLiteral("Job was finished"), false);
            delete log;
        }));
        job->start();
        // Waiting comes before the QThread object is destroyed, since destroying a running QThread
        // aborts the program.
        job->wait();
    }));
    dispatcher->start();

    QProcess child;
    child.start(QStringLiteral("/bin/true"), QStringList());
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
    go.release();
    // Once this wait succeeds, the plain variable `sequence` can be read here without a lock.
    QVERIFY(dispatcher->wait(30000));

    LogManager::finalize();
    const QString text = QString::fromUtf8(console.data());
    QVERIFY(sequence > 0);
    for (const char *operation : {"Job was started", "Working", "Job was finished"})
        QVERIFY2(text.contains(QStringLiteral("Operation: ") + QLatin1String(operation)),
                 qPrintable(text));
    // Three messages were logged and each one carries the job fields once.
    QCOMPARE(text.count(QStringLiteral("File: _0A1B2_report.pdf")), 3);
    QCOMPARE(text.count(QStringLiteral("Flow: Proofs")), 3);
}

QTEST_GUILESS_MAIN(tst_LogManagerJobs)
#include "tst_logmanager_jobs.moc"
