/*
 * Checks the static helpers that network elements use to choose and describe traffic light
 * results. Flows built with one or two outgoing connections show which levels and kinds of data a
 * connection takes, and whether failed jobs would be lost. A filled and a default info structure
 * are turned into the result XML, which is parsed again and compared, both as text and as saved
 * files, also from two threads at once. Occurrences are looked up against a fixed clock, so the
 * outcome doesn't depend on when the test runs.
 */
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "core/plugin/trafficlight.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;

namespace {

// The values are picked to expose conversion errors: 5000000000 doesn't fit in 32 bits, the
// priority is negative, and the two times are fixed. Every test that needs a filled document calls
// this, so a change here also changes the list in resultDocument.
NetworkToolsTrafficLightLogInfo sampleInfo()
{
    NetworkToolsTrafficLightLogInfo info;
    info.flowElementType = "FTPSend";
    info.jobName = "_00A1B_report.pdf";
    info.jobNameProper = "report";
    info.jobUniqueNamePrefix = "00A1B";
    info.jobPath = "/hot/_00A1B_report.pdf";
    info.jobOrigin = "/in/report.pdf";
    info.jobByteCount = 5000000000ULL;
    info.jobFileCount = 1;
    info.jobExtension = "pdf";
    info.jobIsFile = true;
    info.jobPriority = -2;
    info.jobArrivalStamp = 77;
    info.flowName = "Proofs";
    info.flowElementName = "Upload";
    info.serverLoginName = "press";
    info.serverAddress = "ftp.example.com";
    info.serverPort = 21;
    info.processingStarted = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    info.processingEnded = QDateTime(QDate(2024, 3, 5), QTime(14, 8, 0));
    info.destination = "/incoming";
    info.jobUserName = "anna";
    info.jobFiles = QStringList{"report.pdf", "cover.pdf"};
    return info;
}

// "Name=text" per child of the root; "File" children of "JobFiles" as
// "JobFiles/File=text".
QStringList flatten(const QDomElement &root)
{
    // Entries keep document order, so comparing the list checks the order of the elements as well
    // as their text.
    QStringList items;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // The container gets an entry of its own before its files, so a list without files still
        // shows up.
        if (e.tagName() == "JobFiles") {
            items << "JobFiles";
            for (QDomElement f = e.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
                items << "JobFiles/" + f.tagName() + "=" + f.text();
        } else {
            items << e.tagName() + "=" + e.text();
        }
    }
    return items;
}

// Despite the name, the type can be any; "Produced" is just the default. The ticket is given the
// filled structure, and fields not set here keep their defaults.
void addProduced(IJT &ticket, const QDateTime &time, const QString &origin,
                 const QString &type = QStringLiteral("Produced"))
{
    OccurrenceFullInfo info;
    info.Type = type;
    info.Time = time;
    info.Origin = origin;
    ticket.addOccurrence(info);
}

} // namespace

class tst_TrafficLight : public QObject
{
    Q_OBJECT
private slots:
    void hasConnection_data();
    void hasConnection();
    void namedTests();
    void resultDocument();
    void emptyValuesAreWritten();
    void generateXmlResult();
    void generateFromTwoThreads();
    void mostRecentOccurrence_data();
    void mostRecentOccurrence();
    void failedJobsDiscarded_data();
    void failedJobsDiscarded();
};

// The rows vary a connection's level field and the list of kinds it is available for. An empty
// list stands for all kinds.
void tst_TrafficLight::hasConnection_data()
{
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("availableFor");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("expected");
    QTest::newRow("all kinds") << "Yes" << "" << "Log" << true;
    // The level must be exactly "Yes", while the kinds further down are matched without regard to
    // case.
    QTest::newRow("level compared exactly") << "yes" << "" << "Log" << false;
    QTest::newRow("level off") << "No" << "" << "Log" << false;
    // Splitting ";Log;" gives an empty part on either side of "Log". Those parts must neither hide
    // the match nor, as the next row shows, match some other kind.
    QTest::newRow("empty parts kept") << "Yes" << ";Log;" << "Log" << true;
    QTest::newRow("kind not listed") << "Yes" << ";Log;" << "Data" << false;
    QTest::newRow("kind ignores case") << "Yes" << "data with log" << "Data with log" << true;
}

void tst_TrafficLight::hasConnection()
{
    QFETCH(QString, success);
    QFETCH(QString, availableFor);
    QFETCH(QString, kind);
    QFETCH(bool, expected);
    // The first connection never takes the level, so a true result requires the search to go on to
    // the second one.
    Connection off("20", "10");
    off.success = "No";
    Connection tested("21", "10");
    tested.type = "Move"; // the connection's own type is not looked at
    tested.success = success;
    tested.successFor = availableFor;
    auto flow = PluginTest::makeFlow("FTPSend", QString(), {{"10", "/out"}}, {off, tested});
    QCOMPARE(NetworkToolsTrafficLightHelper::hasConnection(flow.get(), "1", "Success", kind), expected);
}

void tst_TrafficLight::namedTests()
{
    // The two connections split the cases: the first takes successes for logs only, the second
    // takes errors for data only. Each named test below can thus be answered by one of them at
    // most.
    Connection log("20", "10");
    log.successFor = "Log";
    Connection error("21", "10");
    error.success = "No";
    error.error = "Yes";
    error.errorFor = "Data";
    auto flow = PluginTest::makeFlow("FTPSend", QString(), {{"10", "/out"}}, {log, error});
    QVERIFY(NetworkToolsTrafficLightHelper::hasOutgoingConnections(flow.get(), "1"));
    // Element "10" is the folder the connections lead to, so it has none going out.
    QVERIFY(!NetworkToolsTrafficLightHelper::hasOutgoingConnections(flow.get(), "10"));
    QVERIFY(NetworkToolsTrafficLightHelper::hasLogSuccessConnection(flow.get(), "1"));
    QVERIFY(!NetworkToolsTrafficLightHelper::hasDataWithLogSuccessConnection(flow.get(), "1"));
    QVERIFY(NetworkToolsTrafficLightHelper::hasDataErrorConnection(flow.get(), "1"));
    // A null flow is answered with false instead of being dereferenced.
    QVERIFY(!NetworkToolsTrafficLightHelper::hasConnection(nullptr, "1", "Success", "Log"));
}

void tst_TrafficLight::resultDocument()
{
    // The opening is compared as raw text because the parsed document no longer shows the line
    // break or the exact spelling of the declaration.
    const QString text = NetworkToolsTrafficLightHelper::xmlResult(sampleInfo());
    QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessingResults>"));
    QDomDocument document;
    QVERIFY(document.setContent(text));
    // QDom keeps the XML declaration as a processing instruction in front of the root element.
    QVERIFY(document.firstChild().isProcessingInstruction());
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("ProcessingResults"));
    // The folder flag has no field of its own in the sample: "JobIsFile=Yes" and "JobIsFolder=No"
    // both come from jobIsFile. Times are written in ISO form without a zone.
    QCOMPARE(flatten(root),
             QStringList({"FlowElementType=FTPSend", "JobName=_00A1B_report.pdf",
                          "JobNameProper=report", "JobUniqueNamePrefix=00A1B",
                          "JobPath=/hot/_00A1B_report.pdf", "JobOrigin=/in/report.pdf",
                          "JobExtension=pdf", "JobByteCount=5000000000", "JobFileCount=1",
                          "JobIsFile=Yes", "JobIsFolder=No", "JobPriority=-2",
                          "JobArrivalStamp=77", "FlowName=Proofs", "FlowElementName=Upload",
                          "ServerLoginName=press", "ServerAddress=ftp.example.com",
                          "ServerPort=21", "ProcessingStarted=2024-03-05T14:07:09",
                          "ProcessingEnded=2024-03-05T14:08:00", "Destination=/incoming",
                          "JobUserName=anna", "JobFiles", "JobFiles/File=report.pdf",
                          "JobFiles/File=cover.pdf"}));
}

void tst_TrafficLight::emptyValuesAreWritten()
{
    NetworkToolsTrafficLightLogInfo info;
    info.jobIsFile = false;
    QDomDocument document;
    QVERIFY(document.setContent(NetworkToolsTrafficLightHelper::xmlResult(info)));
    const QDomElement root = document.documentElement();
    // The full sample flattens to 25 entries, two of them files inside JobFiles, which leaves 23
    // children of the root. The same 23 are expected when nothing is filled in.
    QCOMPARE(root.childNodes().count(), 23);
    // A missing element would also give an empty text, so its presence is checked separately.
    QVERIFY(!root.firstChildElement("JobName").isNull());
    QCOMPARE(root.firstChildElement("JobName").text(), QString());
    QCOMPARE(root.firstChildElement("JobIsFile").text(), QStringLiteral("No"));
    QCOMPARE(root.firstChildElement("JobIsFolder").text(), QStringLiteral("Yes"));
    QCOMPARE(root.firstChildElement("JobFiles").childNodes().count(), 0);
}

void tst_TrafficLight::generateXmlResult()
{
    QTemporaryDir dir;
    const QString path = NetworkToolsTrafficLightHelper::generateXmlResult(sampleInfo(), dir.path());
    QVERIFY(QFileInfo(path).absolutePath() == dir.path());
    QVERIFY(QFileInfo(path).fileName().startsWith("netsendxml_"));
    QDomDocument document;
    QVERIFY(document.setContent(TestSupport::readFile(path)));
    QDomDocument expected;
    expected.setContent(NetworkToolsTrafficLightHelper::xmlResult(sampleInfo()));
    // Both sides go through the parser and are written out again, so only the content counts and
    // not the layout of the saved text.
    QCOMPARE(document.toString(), expected.toString());
    // The result must be the only entry, so a leftover working file in the folder would fail here.
    QCOMPARE(TestSupport::entries(dir.path()), QStringList(QFileInfo(path).fileName()));

    // The private temporary folder when none is given; empty when the
    // file can't be saved.
    const QString own = NetworkToolsTrafficLightHelper::generateXmlResult(sampleInfo(), QString());
    QVERIFY(QFileInfo::exists(own));
    // This file lies outside the test's own folder, so nothing else here would delete it.
    QFile::remove(own);
    // The folder "gone" was never created, and the helper reports that with an empty path.
    QCOMPARE(NetworkToolsTrafficLightHelper::generateXmlResult(sampleInfo(), dir.filePath("gone/deeper")),
             QString());
}

void tst_TrafficLight::generateFromTwoThreads()
{
    QTemporaryDir dir;
    // Each thread appends to a list of its own, so the lists need no lock; the info is shared but
    // only read.
    QStringList paths[2];
    const NetworkToolsTrafficLightLogInfo info = sampleInfo();
    const auto worker = [&](int i) {
        // The index is captured by value because the worker call has returned, and its parameter
        // is gone, by the time the thread runs. The other captures outlive both threads, as long
        // as the waits below succeed.
        return QThread::create([&, i] {
            for (int n = 0; n < 50; ++n)
                paths[i] << NetworkToolsTrafficLightHelper::generateXmlResult(info, dir.path());
        });
    };
    // QThread::create hands over a thread that isn't started yet and belongs to the caller.
    std::unique_ptr<QThread> a(worker(0)), b(worker(1));
    a->start();
    b->start();
    // The lists may be read only after both threads have ended.
    QVERIFY(a->wait(60000) && b->wait(60000));
    const QStringList all = paths[0] + paths[1];
    QVERIFY(!all.contains(QString()));
    // Twice 50 calls must give 100 different names. The count of files below also shows that no
    // call overwrote another's result.
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 100);
    QCOMPARE(TestSupport::entries(dir.path()).size(), 100);
}

void tst_TrafficLight::mostRecentOccurrence_data()
{
    QTest::addColumn<QStringList>("occurrences"); // "type|minutes from now|origin"
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("all in the future") << QStringList{"Produced|5|/a"} << "";
    // The earliest past entry wins: -60 minutes beats -5, even though it was added second.
    QTest::newRow("earlier of two") << QStringList{"Produced|-5|/late", "Produced|-60|/early"} << "/early";
    // At equal times the entry added first is kept.
    QTest::newRow("first of equal times") << QStringList{"Produced|-5|/one", "Produced|-5|/two"} << "/one";
    QTest::newRow("other types ignored") << QStringList{"Processed|-90|/x", "Produced|-1|/p"} << "/p";
}

void tst_TrafficLight::mostRecentOccurrence()
{
    QFETCH(QStringList, occurrences);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0));
    // The clock is held at 12:00, so an entry made for "now" plus or minus some minutes can't
    // change sides while the test runs.
    TestSupport::FakeClock clock(now);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    for (const QString &item : occurrences) {
        const QStringList parts = item.split('|');
        // "Produced|-60|/early" becomes an occurrence of that type 3600 seconds before noon, at
        // 11:00, with the origin "/early".
        addProduced(*ticket, now.addSecs(parts.at(1).toInt() * 60), parts.at(2), parts.at(0));
    }
    QCOMPARE(NetworkToolsTrafficLightHelper::getMostRecentOccurrence(ticket.get()), expected);
    QCOMPARE(NetworkToolsTrafficLightHelper::getMostRecentOccurrence(nullptr), QString());
}

QTEST_MAIN(tst_TrafficLight)
void tst_TrafficLight::failedJobsDiscarded_data()
{
    QTest::addColumn<QString>("type");        // of the one outgoing connection
    QTest::addColumn<QString>("trafficType");
    QTest::addColumn<QString>("error");       // its level field "Error"
    QTest::addColumn<QString>("errorFor");    // that field's "AvailableFor"
    QTest::addColumn<bool>("discarded");
    QTest::newRow("good levels only") << "TrafficLight" << "Data" << "No" << "" << true;
    QTest::newRow("error data") << "TrafficLight" << "Data" << "Yes" << "" << false;
    QTest::newRow("error data with log") << "TrafficLight" << "Data with log" << "Yes" << "" << false;
    // A connection that carries only the log doesn't bring the failed job anywhere, so the job
    // still counts as discarded.
    QTest::newRow("error for logs only") << "TrafficLight" << "Log" << "Yes" << "" << true;
    // The level is on, but its list names only logs, so the data isn't taken.
    QTest::newRow("error not for data") << "TrafficLight" << "Data" << "Yes" << "Log" << true;
    // Without any traffic light connection the question doesn't arise, and no warning is expected
    // even though the level Error is off.
    QTest::newRow("no traffic lights") << "Move" << "Data" << "No" << "" << false;
}

void tst_TrafficLight::failedJobsDiscarded()
{
    QFETCH(QString, type);
    QFETCH(QString, trafficType);
    QFETCH(QString, error);
    QFETCH(QString, errorFor);
    QFETCH(bool, discarded);
    PluginTest::Connection connection{"20", "10"};
    connection.type = type;
    connection.trafficType = trafficType;
    connection.error = error;
    connection.errorFor = errorFor;
    QTemporaryDir out;
    auto flow = PluginTest::makeFlow("PDFEnhancer", QString(), {{"10", out.path()}}, {connection});
    TestSupport::LogCapture capture;
    QCOMPARE(NetworkToolsTrafficLightHelper::warnIfFailedJobsDiscarded(flow.get(), "1"), discarded);
    // The log is searched by the message template with its "%1" unfilled; the element's name is
    // kept apart as the argument.
    const LogMessage warning = capture.find(QStringLiteral("Failed jobs of element '%1' will be discarded: "
                                                           "none of its outgoing connections takes the "
                                                           "level Error"));
    // Rows that discard nothing must find no such message, which shows as the severity SevNone.
    QCOMPARE(warning.severity, discarded ? SevWarning : SevNone);
    if (discarded) {
        // Both names are the ones makeFlow gives to the element and its flow.
        QCOMPARE(warning.argument, QStringLiteral("Configurator"));
        QCOMPARE(warning.flow, QStringLiteral("Proofs"));
    }
}

#include "tst_trafficlight.moc"
