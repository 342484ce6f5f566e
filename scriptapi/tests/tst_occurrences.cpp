/*
 * Tests how occurrences, occurrence lists and job lists look to a script, mostly by running short
 * script expressions and comparing the results. Nearly every occurrence starts from one fully
 * filled record, so an empty or zero answer shows that the getter held a stored value back. Each
 * test builds its own Call, hands the object the addresses of that Call's frame and log, and
 * exposes it under the name the expressions use. The job list tests also inspect the C++ objects
 * directly, because ticket pointers and loggers are compared by address.
 */
#include "jobtestsupport.h"
#include "scriptapi/job/job.h"
#include "scriptapi/job/joblist.h"
#include "scriptapi/job/occurrence.h"
#include "core/jobs/ijt.h"
#include <QJSEngine>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using JobTest::Call;

namespace {

// Fills even the fields that a given type is not expected to show; only type, connection type and
// level vary between callers. Clearing a field here would make the "shown as empty" checks pass
// without proving anything.
DVCore::OccurrenceFullInfo record(const QString &type, const QString &connectionType = QString(),
                                  int level = 0)
{
    DVCore::OccurrenceFullInfo info;
    info.Type = type;
    info.Time = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    info.Module = QStringLiteral("ScriptElement");
    info.Flow = QStringLiteral("Press");
    info.Element = QStringLiteral("Sorter");
    info.ElementId = QStringLiteral("7");
    // The placeholders pair with the comma-separated Argument below: %11 takes the first part,
    // "a.pdf", and %12 the second, "Out".
    info.Operation = QStringLiteral("Can't copy %11 to %12");
    info.Argument = QStringLiteral("a.pdf,Out");
    info.Origin = QStringLiteral("Mail");
    info.OutElement = QStringLiteral("Out");
    info.ConnectionType = connectionType;
    info.SuccessLevel = level;
    return info;
}

} // namespace

class tst_Occurrences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void getters_data();
    void getters();
    void failureMessages();
    void timeStampIsADate();
    void occurrenceListIndexes();
    void occurrenceListGivesNewObjects();
    void jobListFromTickets();
    void jobListAppend();

private:
    // Must outlive the tests, since the entries manager is given its path; the directory is
    // removed when the test object is destroyed, after cleanupTestCase().
    QTemporaryDir m_data;
    ScriptTest::EntriesManager *m_manager = nullptr;
};

void tst_Occurrences::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs without a usable
    // data directory.
    QVERIFY(m_data.isValid());
    m_manager = new ScriptTest::EntriesManager(m_data.path());
}

void tst_Occurrences::cleanupTestCase()
{
    IFrameworkEntriesManager::finalize();
}

// Column names and types must match the QFETCH calls in getters(). The first three columns are
// stored in the record, the last four are what the script should see.
void tst_Occurrences::getters_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("connectionType");
    QTest::addColumn<int>("storedLevel");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("outFolder");
    QTest::addColumn<QString>("shownConnectionType");
    QTest::addColumn<int>("level");

    // The only row that expects an origin, though every record stores "Mail". The stored level 2
    // reads as 0, as "Move" is not a traffic connection.
    QTest::newRow("produced") << "Produced" << "Move" << 2 << "Mail" << "Out" << "Move" << 0;
    QTest::newRow("moved") << "Moved" << "Move" << 0 << "" << "Out" << "Move" << 0;
    // With a connection type starting with "Traffic", the stored level comes through: 2 stays 2.
    // The next row stores 3 with "Filter" and gets 0.
    QTest::newRow("processed traffic")
        << "Processed" << "Traffic-data" << 2 << "" << "Out" << "Traffic-data" << 2;
    QTest::newRow("processed other connection")
        << "Processed" << "Filter" << 3 << "" << "Out" << "Filter" << 0;
    // The level 1 is shown although the connection type and out folder stay empty, so an empty
    // getConnectionType() does not imply level 0.
    QTest::newRow("detected") << "Detected" << "Traffic-data" << 1 << "" << "" << "" << 1;
    QTest::newRow("failed") << "Failed" << "" << 0 << "" << "" << "" << 0;
    QTest::newRow("traffic is case-sensitive")
        << "Processed" << "traffic-log" << 1 << "" << "Out" << "traffic-log" << 0;
}

void tst_Occurrences::getters()
{
    QFETCH(QString, type);
    QFETCH(QString, connectionType);
    QFETCH(int, storedLevel);
    QFETCH(QString, origin);
    QFETCH(QString, outFolder);
    QFETCH(QString, shownConnectionType);
    QFETCH(int, level);

    Call call;
    auto *occurrence = new Occurrence8::Occurrence(record(type, connectionType, storedLevel),
                                                   &call.frame, &call.log);
    call.expose(QStringLiteral("o"), occurrence);
    QCOMPARE(call.run("o.getType()").toString(), type);
    QCOMPARE(call.run("o.getModule()").toString(), QStringLiteral("ScriptElement"));
    QCOMPARE(call.run("o.getFlow()").toString(), QStringLiteral("Press"));
    QCOMPARE(call.run("o.getElement()").toString(), QStringLiteral("Sorter"));
    QCOMPARE(call.run("o.getOrigin()").toString(), origin);
    QCOMPARE(call.run("o.getOutFolder()").toString(), outFolder);
    QCOMPARE(call.run("o.getConnectionType()").toString(), shownConnectionType);
    QCOMPARE(call.run("o.getSuccessLevel()").toInt(), level);
    // The record holds an Operation text for every type, yet only "Failed" may show it;
    // failureMessages() checks that case.
    if (type != QLatin1String("Failed")) {
        QCOMPARE(call.run("o.getBasicMessage()").toString(), QString());
        QCOMPARE(call.run("o.getLocalizedMessage()").toString(), QString());
    }
}

void tst_Occurrences::failureMessages()
{
    Call call;
    call.expose(QStringLiteral("o"),
                new Occurrence8::Occurrence(record(QStringLiteral("Failed")), &call.frame,
                                            &call.log));
    // The basic message keeps its raw placeholders; only the localized one has them replaced.
    QCOMPARE(call.run("o.getBasicMessage()").toString(), QStringLiteral("Can't copy %11 to %12"));
    // Without a language pack the English text, its placeholders filled.
    QCOMPARE(call.run("o.getLocalizedMessage()").toString(),
             QStringLiteral("Can't copy a.pdf to Out"));
}

void tst_Occurrences::timeStampIsADate()
{
    Call call;
    call.expose(QStringLiteral("o"),
                new Occurrence8::Occurrence(record(QStringLiteral("Moved")), &call.frame,
                                            &call.log));
    const QJSValue stamp = call.run("o.getTimeStamp()");
    QVERIFY(stamp.isDate());
    // Read in UTC because getHours() would depend on the time zone of the machine running the
    // test.
    QCOMPARE(call.run("o.getTimeStamp().getUTCHours()").toInt(), 10);
    QCOMPARE(stamp.toDateTime().toUTC(),
             QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC));
}

void tst_Occurrences::occurrenceListIndexes()
{
    Call call;
    call.expose(QStringLiteral("list"),
                new Occurrence8::OccurrenceList({record(QStringLiteral("Detected")),
                                                 record(QStringLiteral("Moved"))},
                                                &call.frame, &call.log));
    QCOMPARE(call.run("list.getCount()").toInt(), 2);
    QCOMPARE(call.run("list.length").toInt(), 2);
    // Valid indexes run from 0 to count - 1; with two records, -1 and 2 must both give null, which
    // isNull() tells apart from undefined.
    QVERIFY(call.run("list.at(-1)").isNull());
    QVERIFY(call.run("list.at(list.getCount())").isNull());
    QVERIFY(call.run("list.getItem(2)").isNull());
    QCOMPARE(call.run("list.at(0).getType()").toString(), QStringLiteral("Detected"));
    QCOMPARE(call.run("list.getItem(1).getType()").toString(), QStringLiteral("Moved"));
}

void tst_Occurrences::occurrenceListGivesNewObjects()
{
    Call call;
    call.expose(QStringLiteral("list"),
                new Occurrence8::OccurrenceList({record(QStringLiteral("Moved"))}, &call.frame,
                                                &call.log));
    // For objects, === compares identity, so false means each at() call wraps the record anew.
    // Scripts must compare such objects by their getter values, as the next check does.
    QCOMPARE(call.run("list.at(0) === list.at(0)").toBool(), false);
    QCOMPARE(call.run("var a = list.at(0), b = list.at(0); a.getType() == b.getType() && "
                      "a.getOutFolder() == b.getOutFolder()")
                 .toBool(),
             true);
}

void tst_Occurrences::jobListFromTickets()
{
    Call call;
    QList<DVCore::IJT *> tickets;
    for (const char *name : {"/hot/_00001_a.pdf", "/hot/_00002_b.pdf"}) {
        DVCore::IJT *ticket = DVCore::IJT::createEmptyIJT();
        ticket->setActiveFileName(QString::fromLatin1(name));
        tickets.append(ticket);
    }
    auto *list = new JobList(tickets, &call.frame, &call.log);
    // Checked first because a failed QCOMPARE leaves the function, which keeps at(1) below from
    // reading past the end.
    QCOMPARE(list->jobs().size(), 2);
    QCOMPARE(list->jobs().at(1)->ticket(), tickets.at(1));
    // Each job logs through a logger of its own (the list's is not used).
    QVERIFY(list->jobs().at(0)->getLogInterface() != &call.log);
    call.expose(QStringLiteral("list"), list);
    QCOMPARE(call.run("list.length").toInt(), 2);
    // The job name drops both the folder and the numeric prefix: "/hot/_00002_b.pdf" becomes
    // "b.pdf".
    QCOMPARE(call.run("list.at(1).getName()").toString(), QStringLiteral("b.pdf"));
    QVERIFY(call.run("list.at(-1)").isNull());
    QVERIFY(call.run("list.at(2)").isNull());
    // Unlike an occurrence list, a job list returns the same object for the same index, through
    // at() and getItem() alike.
    QCOMPARE(call.run("list.at(0) === list.at(0)").toBool(), true);
    QCOMPARE(call.run("list.getItem(0) === list.at(0)").toBool(), true);
    // The frame frees the jobs with their tickets (checked by the sanitizer
    // runs); nothing to free here.
}

void tst_Occurrences::jobListAppend()
{
    Call call;
    JobTest::RecordingFrame other;
    RecordingLog otherLog;
    auto *first = new JobList({DVCore::IJT::createEmptyIJT()}, &call.frame, &call.log);
    auto *second = new JobList({DVCore::IJT::createEmptyIJT(), DVCore::IJT::createEmptyIJT()},
                               &call.frame, &otherLog);
    *first += *second;
    QCOMPARE(first->getCount(), 3);
    // Appending shares the job pointers instead of cloning the jobs: index 2 of the joined list is
    // the second list's index 1, after the one job already there.
    QCOMPARE(first->at(2), second->at(1));
    // The left-hand list also takes over the log of the list appended to it, so it no longer
    // reports call.log.
    QCOMPARE(first->getLogInterface(), &otherLog);
    auto *empty = new JobList(&call.frame, &call.log);
    QCOMPARE(empty->getCount(), 0);
    QVERIFY(!empty->at(0));
}

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file; without
// it the meta-object code would be missing at link time.
QTEST_MAIN(tst_Occurrences)
#include "tst_occurrences.moc"
