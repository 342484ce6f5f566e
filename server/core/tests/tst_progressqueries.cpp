/*
 * Runs the server's progress and log queries against a scratch environment and compares the
 * answers with what was put in. init() builds users, rights, a fixed clock and one small flow;
 * submitted() then saves a ticket and adds the matching row to the job database, the two things a
 * progress query brings together. Between them sits the static cache of ProgressInfoManager, which
 * tests read, fill by hand and empty in cleanup(). The later tests write log messages and read
 * them back through the client and the designer query, or run queries beside other threads.
 */
#include "serverqueriesfixture.h"
#include "core/environment/logging.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/progressinfomanager.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QTest>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <atomic>

using namespace DVCore;
using namespace QueriesTest;

namespace {

// Submit times are written and enteredState is parsed with this one pattern, so a change here has
// to match what the server itself writes.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
// Ages are counted from this noon: with 24 hours the window opens on 9 March at 12:00, so a job of
// 8 March is outside it, while 72 hours reach back to 7 March.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

// Group 2 (anna's) may see group 3 (bert's); cleo's group 4 sees only
// itself; the administrator's group sees everybody.
const char *const kRights =
    "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
    "(2, 'G1', 0, 0, 0), (3, 'G2', 0, 0, 0), (4, 'G3', 0, 0, 0);"
    "insert into users (name, fullname, email, usersgroup) values "
    "('anna', 'Anna A', NULL, 2), ('bert', 'Bert B', NULL, 3), ('cleo', NULL, NULL, 4);"
    "insert into cansee values (2, 3);";

// Sorted, because the tests don't rely on the order of the answer. Duplicates are kept, so a job
// reported twice makes the comparison fail.
QStringList jobNames(const QList<MiraboProgress> &records)
{
    QStringList names;
    for (const MiraboProgress &record : records)
        names.append(record.jobName);
    names.sort();
    return names;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and again for each of its data
// rows, so no row sees the jobs of the row before.
class tst_ProgressQueries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rightsAndAge_data();
    void rightsAndAge();
    void recordFields();
    void rowWithoutTicketIsDropped();
    void holdAndCheckpoint_data();
    void holdAndCheckpoint();
    void vanishedFileRebuildsEntry();
    void cacheEntryOfEmptyId();
    void ticketSavesRaceQueries();
    void clientLog_data();
    void clientLog();
    void designerLog();
    void slowQueryHoldsUpNoClient_data();
    void slowQueryHoldsUpNoClient();

private:
    // Flow "F1": folder "in" (1) -> "To out" (3) -> end folder "out" (2),
    // and a checkpoint (4) with its own folder.
    Flow *sampleFlow();
    // A submitted job of `user`, recorded in the job database.
    void submitted(const QString &jobId, const QString &folder, const QString &name,
                   const QString &user, const QString &timeStamp, bool hidden = false);
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    // A plain pointer from addFlow(), not deleted here; init() sets it again before each test, and
    // submitted() needs it set.
    Flow *m_flow = nullptr;
};

// If a check fails in here, Qt Test skips the test function, so the tests can use m_env and m_flow
// without testing them.
void tst_ProgressQueries::init()
{
    m_env.reset(new Environment);
    m_clock.reset(new TestSupport::FakeClock(kNow));
    // Inserts select nothing, so the expected output is empty.
    QCOMPARE(sqlite(m_env->userDatabase(), kRights), QString());
    m_flow = sampleFlow();
    QVERIFY(m_flow);
}

void tst_ProgressQueries::cleanup()
{
    // The cache is static and would outlive the environment. The tests reuse ids such as 0000A, so
    // an entry left behind could answer for another test's job.
    ProgressInfoManager::removeItems();
    // The environment is taken down while the fake clock still stands.
    m_env.reset();
    m_clock.reset();
}

// Connection 3 has a name and connection 5 has none; holdAndCheckpoint() depends on that
// difference, and on the flow having no elements 40 and 99.
Flow *tst_ProgressQueries::sampleFlow()
{
    const auto path = [this](const char *name) { return m_env->root.filePath(name); };
    return m_env->addFlow(flowXml(
        "F1", "Proofs",
        object("1", {{"Type", "Folder"}, {"Name", "In"}, {"Path", path("in")}})
            + object("2", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", path("out")}})
            + object("4", {{"Type", "Checkpoint"}, {"Name", "Approve"}, {"Path", path("check")}})
            + connection("3", "1", "2", "To out") + connection("5", "4", "2")));
}

// A check that fails in this helper returns from the helper only: the calling test goes on, and
// then fails on the missing job.
void tst_ProgressQueries::submitted(const QString &jobId, const QString &folder,
                                    const QString &name, const QString &user,
                                    const QString &timeStamp, bool hidden)
{
    std::unique_ptr<IJT> ticket(m_env->makeJob(jobId, m_env->root.filePath(folder), name, m_flow));
    IJFSubmitInfo info;
    info.file = name;
    info.timeStamp = timeStamp;
    // No object of the sample flow has this id; recordFields() expects it back unchanged as the
    // submit point.
    info.object = QStringLiteral("9");
    info.userName = user;
    ticket->setSubmitInfo(info);
    if (hidden)
        ticket->setHiddenMark(QStringLiteral("Yes"));
    ticket->setJobState(QStringLiteral("Proofing"));
    // The ticket is on disk before its row is added, because a progress query deletes rows for
    // which it finds no ticket.
    QVERIFY(ticket->save());
    JobDBManager::addJob(jobId, user);
}

void tst_ProgressQueries::rightsAndAge_data()
{
    QTest::addColumn<QString>("user");
    // The largest row gives 1000000 * 3600 = 3,600,000,000 seconds, above the 2,147,483,647 that a
    // signed 32-bit number holds; a wrapped product would move the start of the window.
    QTest::addColumn<int>("hours");
    QTest::addColumn<QStringList>("jobs");
    // b.pdf is missing because it is finished and 48 hours old. a.pdf is just as old but still on
    // its way, and age doesn't remove such jobs.
    QTest::newRow("all groups") << "Administrator" << 24 << QStringList{"a.pdf", "c.pdf", "e.pdf"};
    QTest::newRow("own and seen group") << "anna" << 24 << QStringList{"a.pdf", "e.pdf"};
    // The right in cansee runs one way: group 2 sees group 3, so anna gets e.pdf, but bert doesn't
    // get a.pdf.
    QTest::newRow("own group only") << "bert" << 24 << QStringList{"e.pdf"};
    QTest::newRow("older jobs with more hours") << "bert" << 72 << QStringList{"b.pdf", "e.pdf"};
    QTest::newRow("user without full name") << "cleo" << 24 << QStringList{"c.pdf"};
    QTest::newRow("no hours: finished jobs go") << "cleo" << 0 << QStringList{};
    // e.pdf has no submit time: it passes every window of 24 hours or more in these rows, yet goes
    // with the other finished jobs when the hours are 0.
    QTest::newRow("no hours: mobile jobs stay") << "Administrator" << 0 << QStringList{"a.pdf"};
    // 1000000 hours are more seconds than 32 bits hold.
    QTest::newRow("very many hours") << "anna" << 1000000 << QStringList{"a.pdf", "b.pdf", "e.pdf"};
    // A name that isn't in the user table gives an empty answer, even though jobs exist.
    QTest::newRow("unknown user") << "nobody" << 24 << QStringList{};
}

// The same five jobs are made for each row, and only the user and the hours change. f.pdf is in no
// expected list, not even the administrator's: the hidden mark outweighs the right to see all
// groups.
void tst_ProgressQueries::rightsAndAge()
{
    QFETCH(QString, user);
    QFETCH(int, hours);
    QFETCH(QStringList, jobs);
    const QString twoDaysAgo = kNow.addDays(-2).toString(kTimeFormat);
    const QString hourAgo = kNow.addSecs(-3600).toString(kTimeFormat);
    submitted("0000A", "in", "a.pdf", "anna", twoDaysAgo);  // still on its way
    submitted("0000B", "out", "b.pdf", "bert", twoDaysAgo); // finished long ago
    submitted("0000C", "out", "c.pdf", "cleo", hourAgo);    // finished lately
    submitted("0000E", "out", "e.pdf", "bert", QString());  // no submit time
    submitted("0000F", "in", "f.pdf", "anna", hourAgo, true); // hidden from clients

    // The list starts with one blank record. Were it not cleared, jobNames() would return an
    // additional empty name.
    QList<MiraboProgress> records{MiraboProgress()}; // cleared by the query
    m_env->server->miraboGetProgressInfo(user, hours, records);
    QCOMPARE(jobNames(records), jobs);
}

void tst_ProgressQueries::recordFields()
{
    const QString hourAgo = kNow.addSecs(-3600).toString(kTimeFormat);
    submitted("0000A", "in", "a.pdf", "anna", hourAgo);
    submitted("0000C", "out", "c.pdf", "cleo", hourAgo);
    QList<MiraboProgress> records;
    m_env->server->miraboGetProgressInfo("Administrator", 24, records);
    // Ends the test here on a wrong count, so that at(0) and at(1) below stay within the list.
    QCOMPARE(records.size(), 2);
    // Picks the records by job name, as their order isn't part of the check.
    const MiraboProgress anna = records.at(0).jobName == "a.pdf" ? records.at(0) : records.at(1);
    const MiraboProgress cleo = records.at(0).jobName == "a.pdf" ? records.at(1) : records.at(0);
    QCOMPARE(anna.fullUserName, QStringLiteral("Anna A"));
    QCOMPARE(cleo.fullUserName, QStringLiteral("cleo")); // no full name
    QCOMPARE(anna.serverName, SarocServer::mServerSettings.getServerName());
    QCOMPARE(anna.serverName, m_env->server->miraboGetServerName());
    QCOMPARE(anna.flowName, QStringLiteral("Proofs"));
    QCOMPARE(anna.submitPoint, QStringLiteral("9"));
    QCOMPARE(anna.submittedTime, hourAgo);
    QCOMPARE(anna.state, QStringLiteral("Proofing"));
    // Only the format is checked, not which moment was recorded.
    QVERIFY(QDateTime::fromString(anna.enteredState, kTimeFormat).isValid());
    QVERIFY(anna.onHold.isEmpty());
    QVERIFY(anna.checkpoint.isEmpty());
    // The entries are cached, valid, for the next query.
    QVERIFY(ProgressInfoManager::getItem("0000A").valid);
    // The job in "in" still has a connection to follow and counts as mobile; the one in the end
    // folder "out" doesn't. This is the value behind the rows with 0 hours in rightsAndAge_data().
    QCOMPARE(ProgressInfoManager::getItem("0000A").mobile, 1);
    QCOMPARE(ProgressInfoManager::getItem("0000C").mobile, 0);
}

// Covers two ways for a row to lack its ticket: 0000B had one that was deleted, 0000X never had
// any. The query has to leave both out, delete their rows and drop their cache entries.
void tst_ProgressQueries::rowWithoutTicketIsDropped()
{
    const QString hourAgo = kNow.addSecs(-3600).toString(kTimeFormat);
    submitted("0000A", "in", "a.pdf", "anna", hourAgo);
    submitted("0000B", "in", "b.pdf", "anna", hourAgo);
    QVERIFY(QFile::remove(m_env->ticketPath("0000B")));
    JobDBManager::addJob("0000X", "anna"); // a ticket that never was
    // An invalid entry makes the query look for the ticket of 0000X, and gives the check at the
    // end something that must have been removed.
    ProgressCacheItem stale;
    stale.valid = false;
    ProgressInfoManager::insertItem("0000X", stale);
    QList<JobDBInfo> rows;
    JobDBManager::getJobs(rows); // the queued rows are written
    QCOMPARE(sqlite(m_env->jobDatabase(), "select jobid from jobs order by jobid;"),
             QStringLiteral("0000A\n0000B\n0000X"));

    QList<MiraboProgress> records;
    m_env->server->miraboGetProgressInfo("anna", 24, records);
    QCOMPARE(jobNames(records), QStringList{"a.pdf"});
    // Reads the jobs once more before looking into the table directly, so that queued changes have
    // reached the database file.
    rows.clear();
    JobDBManager::getJobs(rows);
    QCOMPARE(sqlite(m_env->jobDatabase(), "select jobid from jobs order by jobid;"),
             QStringLiteral("0000A"));
    QVERIFY(!ProgressInfoManager::containsItem("0000X"));
    QVERIFY(!ProgressInfoManager::containsItem("0000B"));
}

// element and type say where the ticket places the job, hold is the action's "Hold" property, and
// copiedFor is the id of the connection it waits for. The last two columns are the expected texts.
void tst_ProgressQueries::holdAndCheckpoint_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("copiedFor");
    QTest::addColumn<QString>("onHold");
    QTest::addColumn<QString>("checkpoint");
    // Id 3 is found in the flow and its name is shown. Ids 5 (no name) and 99 (no such connection)
    // fall back to "Yes", so a held job never looks as if it weren't held.
    QTest::newRow("held on a named connection") << "Folder" << "2" << "Yes" << "3" << "To out" << "";
    QTest::newRow("held on an unnamed connection") << "Folder" << "2" << "Yes" << "5" << "Yes" << "";
    QTest::newRow("held on a removed connection") << "Folder" << "2" << "Yes" << "99" << "Yes" << "";
    // The connection has a name, but without a hold the field stays empty.
    QTest::newRow("not held") << "Folder" << "2" << "No" << "3" << "" << "";
    QTest::newRow("in a checkpoint") << "Checkpoint" << "4" << "" << "" << "" << "Approve";
    // Element 40 isn't in the flow, so there is no name to show and "Yes" stands in for it, as
    // with the connections.
    QTest::newRow("in a removed checkpoint") << "Checkpoint" << "40" << "" << "" << "" << "Yes";
}

void tst_ProgressQueries::holdAndCheckpoint()
{
    QFETCH(QString, type);
    QFETCH(QString, element);
    QFETCH(QString, hold);
    QFETCH(QString, copiedFor);
    QFETCH(QString, onHold);
    QFETCH(QString, checkpoint);
    // Built by hand instead of with submitted(), because the element and its type must vary. The
    // file lies in "in" for every row, so only the ticket makes the difference.
    std::unique_ptr<IJT> ticket(
        m_env->makeJob("0000H", m_env->root.filePath("in"), "h.pdf", m_flow, element, type));
    IJTAction action = ticket->getActiveAction();
    // An empty column leaves the property unset, which is a different case from "No".
    if (!hold.isEmpty())
        action.setProperty("Hold", hold);
    ticket->setCopiedForConnection(copiedFor);
    IJFSubmitInfo info;
    // Submitted at the present moment, so the window of one hour can't remove the job in any row.
    info.timeStamp = kNow.toString(kTimeFormat);
    info.userName = "anna";
    ticket->setSubmitInfo(info);
    QVERIFY(ticket->save());
    JobDBManager::addJob("0000H", "anna");

    QList<MiraboProgress> records;
    m_env->server->miraboGetProgressInfo("anna", 1, records);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().onHold, onHold);
    QCOMPARE(records.first().checkpoint, checkpoint);
}

void tst_ProgressQueries::vanishedFileRebuildsEntry()
{
    submitted("0000A", "in", "a.pdf", "anna", kNow.toString(kTimeFormat));
    // An entry built when the file was there, with what the ticket said then.
    ProgressCacheItem entry;
    QVERIFY(m_env->server->updateProgressCacheItem("0000A", entry));
    QCOMPARE(entry.fileExists, 1);
    // A state the ticket never had: seeing it in an answer proves the cache was used, and seeing
    // "Proofing" proves the ticket was read again.
    entry.jobState = QStringLiteral("Old state");
    ProgressInfoManager::insertItem("0000A", entry);
    QList<MiraboProgress> records;
    m_env->server->miraboGetProgressInfo("anna", 1, records);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().state, QStringLiteral("Old state")); // answered from the cache

    // The file goes away: the entry is built again from the ticket.
    QVERIFY(QFile::remove(m_env->root.filePath("in/_0000A_a.pdf")));
    m_env->server->miraboGetProgressInfo("anna", 1, records);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().state, QStringLiteral("Proofing"));
    // The rebuilt entry records that the file is gone but is valid, so the job stays in the answer
    // as long as its ticket exists.
    QCOMPARE(ProgressInfoManager::getItem("0000A").fileExists, 0);
    QVERIFY(ProgressInfoManager::getItem("0000A").valid);
}

void tst_ProgressQueries::cacheEntryOfEmptyId()
{
    TestSupport::LogCapture capture;
    ProgressCacheItem entry;
    // An empty id is refused, but the entry still ends up valid; only the return value tells the
    // caller that nothing was found.
    QVERIFY(!m_env->server->updateProgressCacheItem(QString(), entry));
    QVERIFY(entry.valid);
    QVERIFY(!m_env->server->updateProgressCacheItem("0000Q", entry));
    QVERIFY(capture.contains(SevDebug, "Failed to find job ticket for the job: 0000Q"));
    // A hidden job gets a complete entry with its mark set, although rightsAndAge() shows that
    // queries leave it out.
    submitted("0000A", "in", "a.pdf", "anna", QString(), true);
    QVERIFY(m_env->server->updateProgressCacheItem("0000A", entry));
    QVERIFY(entry.hidden);
}

void tst_ProgressQueries::ticketSavesRaceQueries()
{
    // A job thread saves a ticket again and again (each save invalidates its
    // progress entry) while a client asks for the progress: every answer
    // shows the job, in one of the states it was saved with.
    const QString now = kNow.toString(kTimeFormat);
    submitted("0000A", "in", "a.pdf", "anna", now);
    submitted("0000B", "out", "b.pdf", "bert", now);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    // The lambda uses locals by reference, so this function must not return before the thread has
    // ended.
    std::unique_ptr<QThread> saver(QThread::create([&] {
        // The thread loads a ticket object of its own and shares none with the test thread.
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix("0000A"));
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            ticket->setJobState(i % 2 ? QStringLiteral("Odd") : QStringLiteral("Even"));
            ticket->save();
            saves.fetch_add(1);
        }
    }));
    saver->start();
    // Mismatches are collected instead of checked on the spot: a failing QCOMPARE would return
    // from the function while the saver is still running.
    QStringList bad;
    for (int i = 0; i < 100; ++i) {
        QList<MiraboProgress> records;
        m_env->server->miraboGetProgressInfo("anna", 1, records);
        if (jobNames(records) != QStringList({"a.pdf", "b.pdf"})) {
            bad.append(jobNames(records).join(','));
            continue;
        }
        for (const MiraboProgress &record : records) {
            if (record.jobName == "a.pdf"
                && !QStringList({"Proofing", "Odd", "Even"}).contains(record.state))
                bad.append(record.state);
        }
    }
    stop.store(true);
    QVERIFY(saver->wait(30000));
    // Without a single save there was no race, and the result would mean nothing.
    QVERIFY(saves.load() > 0);
    QCOMPARE(bad, QStringList());
    // Nothing was taken for a lost ticket.
    QList<JobDBInfo> rows;
    // A ticket read in the middle of a save could be mistaken for a missing one, and its row
    // deleted as in rowWithoutTicketIsDropped(). Both rows must still be there.
    JobDBManager::getJobs(rows);
    QCOMPARE(rows.size(), 2);
}

void tst_ProgressQueries::clientLog_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("translated") << false;
    QTest::newRow("raw") << true;
}

void tst_ProgressQueries::clientLog()
{
    QFETCH(bool, raw);
    // One second before the fixed clock, so messages stamped with kNow fall inside the period.
    const QDateTime since = kNow.addSecs(-1);
    LogManager::instance()->setLogMessaging(LogImmediate);
    // Debug messages are switched on so that their absence from the answer is the work of the
    // client query; designerLog() gets them with the same settings.
    LogManager::instance()->setLogDebugMessages(true);
    std::unique_ptr<Logging> log(LogManager::createLogInterface("Proofing", "Proofs", "In", "F1", "1"));
    LogMessage fields;
    fields.file = QStringLiteral("a.pdf");
    log->log(SevInfo, QStringLiteral("Checked %1"), QStringLiteral("a.pdf"), fields, false);
    log->log(SevWarning, QStringLiteral("Low ink"), fields, false);
    log->log(SevError, QStringLiteral("Failed"), fields, false);
    log->log(SevDebug, QStringLiteral("Detail"), fields, false);
    log->log(SevAssert, QStringLiteral("Odd"), fields, false);

    // The blank record with id -1 must still come first afterwards. This differs from
    // miraboGetProgressInfo(), which clears its list.
    QList<MiraboLog> records{MiraboLog()}; // appended to
    m_env->server->miraboGetLogInfo("anna", since, records, raw);
    QCOMPARE(records.first().recordId, -1);
    QStringList types;
    for (const MiraboLog &record : records.mid(1)) {
        if (record.flowName != QLatin1String("Proofs"))
            continue; // the server's own messages
        types.append(record.type);
        QCOMPARE(record.jobName, QStringLiteral("a.pdf"));
        QCOMPARE(record.serverName, SarocServer::mServerSettings.getServerName());
        QVERIFY(record.recordId > 0);
        QVERIFY(record.timeStamp.endsWith('Z'));
        // In raw form the message is an XML record with the fields as attributes; otherwise it is
        // the finished text with %1 replaced by the argument.
        if (raw) {
            QCOMPARE(record.module, QStringLiteral("Proofing"));
            QDomDocument document;
            QVERIFY2(document.setContent(record.message), qPrintable(record.message));
            const QDomElement element = document.documentElement();
            QCOMPARE(element.tagName(), QStringLiteral("Record"));
            QCOMPARE(element.attribute("type"), record.type);
            QCOMPARE(element.attribute("file"), QStringLiteral("a.pdf"));
            QVERIFY(!element.hasAttribute("outfile")); // empty fields are left out
        } else if (record.type == QLatin1String("info")) {
            QCOMPARE(record.message, QStringLiteral("Checked a.pdf"));
        }
    }
    // Clients get neither debug nor assert messages. The comparison also catches an answer without
    // any message of this flow, for which the loop would check nothing.
    QCOMPARE(types, QStringList({"info", "warning", "error"}));
}

// Counterpart of clientLog(): this query takes no user and also returns the debug and assert
// messages.
void tst_ProgressQueries::designerLog()
{
    const QDateTime since = kNow.addSecs(-1);
    LogManager::instance()->setLogMessaging(LogImmediate);
    LogManager::instance()->setLogDebugMessages(true);
    std::unique_ptr<Logging> log(LogManager::createLogInterface("Proofing", "Proofs", "In", "F1", "1"));
    LogMessage fields;
    fields.file = QStringLiteral("a.pdf");
    log->log(SevInfo, QStringLiteral("Checked %1"), QStringLiteral("a.pdf"), fields, false);
    log->log(SevDebug, QStringLiteral("Detail"), fields, false);
    log->log(SevAssert, QStringLiteral("Odd"), fields, false);
    QList<KessikLog> records;
    m_env->server->kessikGetLogInfo(since, records);
    QStringList seen;
    for (const KessikLog &record : records) {
        if (record.flowName == QLatin1String("Proofs"))
            seen.append(record.type + ':' + record.message);
    }
    // Checked before the entries are used, as at(1) and at(2) need all three.
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.first(), QStringLiteral("info:Checked a.pdf"));
    QVERIFY(seen.at(1).startsWith("debug:"));
    QVERIFY(seen.at(2).startsWith("assert"));
}

void tst_ProgressQueries::slowQueryHoldsUpNoClient_data()
{
    QTest::addColumn<bool>("progress"); // else the client log
    QTest::newRow("progress") << true;
    QTest::newRow("log") << false;
}

void tst_ProgressQueries::slowQueryHoldsUpNoClient()
{
    // A query is held where it reads the databases (a slow database); a
    // client operation that takes the client lock meanwhile (the use of a
    // flow) goes ahead, and the held query answers in full afterwards.
    QFETCH(bool, progress);
    submitted("0000A", "in", "a.pdf", "anna", kNow.toString(kTimeFormat));
    // entered tells the test that the query has reached the probe; letGo lets the query continue.
    QSemaphore entered, letGo;
    std::atomic<int> calls{0};
    SarocServer::setQueryProbe([&] {
        // fetch_add returns the old value, so only the first call gets 0 and waits. Later calls,
        // from whichever thread, pass straight through.
        if (calls.fetch_add(1) == 0) {
            entered.release();
            letGo.tryAcquire(1, 30000);
        }
    });
    // The probe is static and refers to locals of this function, so it has to be cleared on every
    // way out. The guard is declared after those locals and therefore runs before they are
    // destroyed. A second release of letGo does no harm.
    const auto restore = qScopeGuard([&] {
        letGo.release();
        SarocServer::setQueryProbe(nullptr);
    });
    QList<MiraboProgress> progressRecords;
    QList<MiraboLog> logRecords;
    SarocServer *server = m_env->server.get();
    // The thread fills the record lists, so the test reads them only after wait() has returned.
    std::unique_ptr<QThread> query(QThread::create([&] {
        if (progress)
            server->miraboGetProgressInfo("anna", 1, progressRecords);
        else
            server->miraboGetLogInfo("anna", kNow.addSecs(-1), logRecords, false);
    }));
    query->start();
    // The client may start only once the query is known to be held; earlier, it could finish
    // before there was anything to wait for.
    QVERIFY(entered.tryAcquire(1, 30000));

    std::atomic<bool> done{false};
    QStringList ids;
    std::unique_ptr<QThread> client(QThread::create([&] {
        server->miraboGetSubmitPoints("F1", "admin", ids);
        done.store(true);
    }));
    client->start();
    // The 10 seconds are well below the 30 the probe waits: a client stuck behind the query is
    // noticed before the probe gives up and frees it.
    const bool clientEnded = client->wait(10000);
    // The query is released before the result is judged, so that both threads can end even when
    // the client was blocked.
    letGo.release();
    QVERIFY(query->wait(30000));
    if (!clientEnded)
        QVERIFY(client->wait(30000));
    QVERIFY2(clientEnded, "the client operation waited for the held query");
    QVERIFY(done.load());
    // Only the progress answer is compared; for the log the row shows that the held query ends and
    // that the client got through.
    if (progress)
        QCOMPARE(jobNames(progressRecords), QStringList({"a.pdf"}));
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(tst_ProgressQueries)
#include "tst_progressqueries.moc"
