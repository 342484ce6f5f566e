// Job arrival: what the folder observers make of the items the watchers
// report. New items become jobs (ticket, unique name prefix, "Arrival"),
// jobs moved into a folder get the folder's settings, jobs left waiting are
// queued again, application output gets a prefix of its own, and FTP items
// become download tickets.
#include "server/engine/watchfolderobserver.h"
#include "server/engine/tests/actionfixture.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/pcexchange.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/ftpwatchfolder.h"
#include "core/transfer/gafolders.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/deliverybatch.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <QThread>
#include <QTimeZone>
#include <algorithm>
#include <new>
#include <dirent.h>
#include <cstdio>
#include <chrono>
#include <atomic>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace DVCore;
using namespace ActionTests;

namespace {

// Passed as the third argument of LogCapture::contains() where a check covers the place a debug or
// assertion message came from as well as its text. The observer has to go on logging under exactly
// this name, or those checks find nothing even though the message is there.
const QString kContext = QStringLiteral("WatchFolderObserver::update");
// The patterns here are compared with their placeholder unfilled: a LogMessage keeps the pattern
// in `operation` and the value that belongs in it in fields such as `argument` or `outfile`. A
// changed wording in the observer therefore has to be repeated here letter by letter, quotes and
// %1 included.
const QString kAdded = QStringLiteral("Added unique name prefix, new name is '%1'");
const QString kPrefixFailed = QStringLiteral("Failed to add unique name prefix");
// An item whose ticket can't be written, with the system's reason and
// without one.
const QString kCantTakeIn =
    QStringLiteral("Job '%4' in folder '%3' can't be taken in: its ticket can't be written: %1");
// Expected where writing the ticket ended in an exception, so that there is no system error text
// to put behind the colon. The test that throws std::bad_alloc from a ticket write looks for this
// form; the tests that put a file in the place of the tickets' folder look for the one with the
// reason.
const QString kCantTakeInUnknown =
    QStringLiteral("Job '%4' in folder '%3' can't be taken in: its ticket can't be written");
const QString kShortened = QStringLiteral(
    "Name is too long for the unique name prefix; shortened on the way from '%1'");
// The warning of a mended name, which names the new name.
const QString kRenamedToUtf8 = QStringLiteral("File name is not valid UTF-8; renamed from '%1' to '%2'")
                                   .arg(QStringLiteral("%1"), QStringLiteral("caf\u00e9 latin1.txt"));
// A text of its own, apart from kAdded, lets a check tell an application's new output file from an
// ordinary new item. The test of the job's own file in an output folder relies on its absence.
const QString kOutputAdded = QStringLiteral(
    "Added unique name prefix to file in generic application output folder, new name is '%1'");

// The tickets the job queue received, taken out of it: ready ones (copies;
// the queue's own are finished) and held ones.
struct Received
{
    // Owned copies, in the order the queue handed the tickets out. They stay valid after the queue
    // has finished its own, and they show the ticket in memory, which can be ahead of the one on
    // the disk.
    std::vector<std::unique_ptr<IJT>> ready;
    // Tickets waiting on a hold, kept as the queue returned them and not cloned; the unique_ptr
    // takes them over.
    std::vector<std::unique_ptr<IJT>> held;
};

// Drains the queue without running a job: each ready ticket is cloned and then finished, round
// after round until a round brings nothing, and the held tickets of the flow are fetched last. A
// second call in the same test therefore sees just what was queued since the first, which is how
// the tests tell two scans apart.
Received takeReceived()
{
    Received received;
    QStringList types;
    // Each type is listed eight times because the list says how many tickets of a type one request
    // may bring. With 8 arrivals a round and 50 rounds at most, one call takes up to 8 * 50 = 400
    // arrivals; a test with more jobs has to call again.
    for (const char *type : {"Arrival", "Folder", "FTPReceive"}) {
        for (int i = 0; i < 8; ++i)
            types << QString::fromLatin1(type);
    }
    for (int round = 0; round < 50; ++round) {
        const QList<IJT *> tickets = ServerFixture::queue()->getExecutableIJTs(types);
        if (tickets.isEmpty())
            break;
        // The clone comes before the finalize call: after it the ticket belongs to the queue's own
        // clean-up and is not touched here again. Finishing each ticket also frees its place, so
        // that the next round can bring others.
        for (IJT *ticket : tickets) {
            received.ready.emplace_back(ticket->clone());
            ServerFixture::queue()->finalizeExecutableIJT(ticket);
        }
    }
    for (IJT *ticket : ServerFixture::queue()->getHeldIJTs(kFlowId))
        received.held.emplace_back(ticket);
    return received;
}

// True when `name` is `rest` with one more unique name prefix in front.
bool hasNewPrefix(const QString &name, const QString &rest)
{
    // A prefix is an underscore, five characters of id and another underscore, 7 characters in
    // all, hence mid(7): "_00ZZZ_a.pdf" leaves "a.pdf". A prefix the item already had counts as
    // part of `rest`, so an item "_00ZZZ_a.pdf" has to come out as a new prefix followed by the
    // whole old name.
    return FileManager::isJobId(FileManager::getPrefix(name)) && name.mid(7) == rest;
}

// Looks at the active action alone. When an arrival was added behind an older action, the fields
// read here are the arrival's, so the tests check the number of actions separately.
QString actionField(const IJT &ticket, const char *name)
{
    return ticket.getActiveAction().getProperty(QString::fromLatin1(name));
}

// Reads the ticket from the disk by the id in the job's name. The job file itself need not exist:
// tests use this after the job was removed or never got its name. The caller owns the result, and
// it is null when there is no ticket, so it is checked before use.
std::unique_ptr<IJT> savedTicket(const QString &jobPath)
{
    return std::unique_ptr<IJT>(FileManager::instance()->getFileIJT(jobPath, false));
}

// The flow "F" ("Actions"): "1" In -> "2" Proof -> "3" Out over the move
// connections "10" and "11". The proof element's type, name and further
// fields, and the hold of "11", are the test's.
struct ObserverFlow
{
    // The folder of the proof element is called "ProofFolder" while the element is called "Proof",
    // so that a location path shows which of the two names went into it. The parameters cover what
    // the tests vary: `proofFields` are "Name=value" strings added behind the fixed ones, and
    // `hold` applies to connection "11" alone, "10" being open in every case.
    ObserverFlow(const ServerFixture &fixture, const QStringList &proofFields = {},
                 const QString &proofName = QStringLiteral("Proof"),
                 const QString &proofType = QStringLiteral("Folder"),
                 const QString &hold = QStringLiteral("No"))
        : flow(makeFlow())
        , in(fixture.folder(QStringLiteral("In")))
        , proof(fixture.folder(QStringLiteral("ProofFolder")))
        , out(fixture.folder(QStringLiteral("Out")))
    {
        // The element ids are fixed because the tests use them as literals: "1" and "2" go to
        // setFlow() to tie a watcher to its element, "3" is the target of a waiting job, and "99"
        // or "77" stand for an element that is not in this flow.
        addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Path=" + in});
        FlowObject proofElement = addObject(
            *flow, "2", "object", QStringList{"Type=" + proofType, "Name=" + proofName, "Path=" + proof} + proofFields);
        if (proofName.isEmpty()) // a name field left empty, not a missing one
            proofElement.createField(QStringLiteral("Name")).setValue(QString(), false);
        addObject(*flow, "3", "object", {"Type=Folder", "Name=Out", "Path=" + out});
        addObject(*flow, "10", "connection", {"Type=Move", "Sourceobject=1", "Destobject=2", "Hold=No"});
        addObject(*flow, "11", "connection",
                  {"Type=Move", "Sourceobject=2", "Destobject=3", "Hold=" + hold});
    }

    // A job file in the proof folder with a saved ticket in `state` whose
    // active action runs `objectId` (a folder) from the proof element; the
    // ticket was copied for `connection`. `adjust` changes it before the
    // save.
    QString placeJob(IJTState state, const QString &objectId = QStringLiteral("3"),
                     const QString &connection = QStringLiteral("11"),
                     const std::function<void(IJT &)> &adjust = {}) const
    {
        // makeJob() returns the path under the job's prefixed name, and the id is read back from
        // that name. The defaults describe a job that was copied for "11" and waits to go on to
        // "3"; tests of an arrival pass "2" and "10" with the state Moved, which is a job just
        // brought into the proof folder.
        const QString job = ServerFixture::makeJob(proof, QStringLiteral("a.pdf"), "job");
        std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, *flow, QStringLiteral("2"), objectId,
                                                              QStringLiteral("Folder")));
        ticket->setState(state);
        ticket->setCopiedForConnection(connection);
        // The job is the first of its family, so the family id is its own id, as it is for a job
        // taken in from outside.
        ticket->setFamilyID(FileManager::getPrefix(QFileInfo(job).fileName()));
        // The default is an empty std::function, and calling one throws std::bad_function_call,
        // hence the test. The change has to be made before the save, because the observer reads
        // the ticket from the disk and would not see a later one.
        if (adjust)
            adjust(*ticket);
        // QVERIFY can't be used here: it leaves the function with a plain return, which does not
        // compile in a function that returns a QString. qFail marks the test as failed, and the
        // path is returned all the same.
        if (!ticket->save())
            QTest::qFail("The ticket could not be saved", __FILE__, __LINE__);
        return job;
    }

    // Owned here, while watchers are given the bare pointer by setFlow(). The tests declare the
    // ObserverFlow before their watchers, so that it is destroyed after them; keep that order in
    // new tests.
    std::unique_ptr<Flow> flow;
    QString in;
    QString proof;
    QString out;
};

// One element's "EmailInfo": entries "subfolder=address" in this order.
QString emailInfo(const QStringList &entries)
{
    // The entries keep the order of the list, which the tests of address order depend on. Each
    // becomes one Value element with a subfolder name and an address.
    QString xml = QStringLiteral("<ValueDescription Type=\"email\">");
    for (const QString &entry : entries) {
        const QString subfolder = entry.section(QLatin1Char('='), 0, 0);
        const QString address = entry.section(QLatin1Char('='), 1);
        xml += QStringLiteral("<Value SubfolderName=\"%1\" SendTo=\"%2\" UseHtml=\"No\">Hello %2</Value>")
                   .arg(subfolder.toHtmlEscaped(), address);
    }
    return xml + QStringLiteral("</ValueDescription>");
}

// Flattens the e-mails of a ticket into one list and keeps their order and any repeats, so a
// comparison with the result also notices a wrong order or an address entered twice.
QStringList addressesOf(const IJT &ticket)
{
    QStringList addresses;
    for (const Email &email : ticket.getEmailList())
        addresses += email.addresses;
    return addresses;
}

// A job folder in which a program runs: the running program can't be
// opened for writing, so the job is busy with an outside application.
// The threads of this process that finish new jobs' groups.
int laneThreads()
{
    // Linux lists a process's threads under /proc/self/task, with each name in a "comm" file that
    // ends in a newline, hence the trimming. A thread may end between the listing and the open; it
    // then fails to open and is not counted, which is the right answer. The count covers the whole
    // process, so lanes still alive from an earlier test are in it as well.
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "NewJobs")
            ++count;
    }
    return count;
}

// Thread-local objects made on the lanes, and those of them destroyed.
std::atomic<int> s_made{0};
// Atomic, as the destructors run on the lanes' threads while the test reads the count on its own.
std::atomic<int> s_gone{0};
// Made as a thread-local object, so its destructor runs when its thread ends and at no other time.
// The two counters are equal only when each thread that made one has really ended, which is a
// stronger sign than the lanes merely being idle.
struct Kept
{
    ~Kept() { s_gone.fetch_add(1); }
};

// Puts a copy of the system's "sleep" into the folder and runs it there. Linux refuses to open a
// running program's file for writing, which makes the folder look the way it does while an
// application is still producing it. The caller checks started() first: without the running
// program the folder is an ordinary one and the test would prove nothing.
class BusyJobFolder
{
public:
    explicit BusyJobFolder(const QString &folder)
    {
        QDir().mkpath(folder);
        const QString program = folder + QStringLiteral("/busy");
        // findExecutable() gives an empty path when there is no such program, the copy fails and
        // the object stays in the state "not started".
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program))
            return;
        // The owner's write permission is granted on purpose: the refusal to open the file must
        // come from the running program and not from the file's mode. The execute permission is
        // needed to start it at all.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.start(program, {QStringLiteral("30")});
        m_started = m_process.waitForStarted();
    }
    // The program is killed and waited for, so that it no longer runs from the folder when the
    // fixture, which is destroyed later, clears its files. It also spares the test the rest of the
    // 30 seconds.
    ~BusyJobFolder()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    // Stays false on each way out of the constructor that did not see the program running.
    bool m_started = false;
};

} // namespace

// Tests that take items in build a ServerFixture, a flow and a watcher, hand items to the
// observer's update() and then look at four places: the names in the folder, the ticket on the
// disk, the tickets in the queue and the log. A few start a real watcher instead and wait for its
// scans. A slot ending in "_data" supplies the rows of the test it is named after.
class tst_WatchFolderObserver : public QObject
{
    Q_OBJECT
private slots:
    void newJob_data();
    void newJob();
    void newJobsOfOneScan();
    void jobsPerFlush_data();
    void jobsPerFlush();
    void groupsOfAScanFollowWhatIsToCome();
    void newJobLanesEndWhenIdleAndComeBack();
    void newJobLanesEndWithTheServer();
    void nextScanReadsChangedSettings();
    void newJobSkipsALiveJobsId_data();
    void newJobSkipsALiveJobsId();
    void newJobsTakeTheirOwnFolderSettings();
    void ignoredFileIsSkippedOnce();
    void eventsThatMakeNoJob_data();
    void eventsThatMakeNoJob();
    void invalidReports_data();
    void invalidReports();
    void prefixCannotBeAdded_data();
    void prefixCannotBeAdded();
    void ticketCannotBeSaved_data();
    void ticketCannotBeSaved();
    void untakenItemsFromTwoThreads();
    void dataRootLostWithinAScan();
    void unsavedTicketIsRetriedAtTheNextScan();
    void leaveOriginals();
    void leaveOriginalsListSurvivesARestart();
    void copyOfAJobFile_data();
    void copyOfAJobFile();
    void jobGoneSinceTheListing_data();
    void jobGoneSinceTheListing();
    void waitingJobsResume_data();
    void waitingJobsResume();
    void heldJob_data();
    void heldJob();
    void waitingJobStatistics_data();
    void waitingJobStatistics();
    void attachHierarchyInfo_data();
    void attachHierarchyInfo();
    void jobPriority_data();
    void jobPriority();
    void jobState_data();
    void jobState();
    void folderStatisticsAndEmail();
    void arrivalAction_data();
    void arrivalAction();
    void newJobArrivalChanges_data();
    void newJobArrivalChanges();
    void jobFromAnotherFlow();
    void submitHierarchy_data();
    void submitHierarchy();
    void macFileTypeExtension_data();
    void macFileTypeExtension();
    void applicationOutputFile();
    void applicationJobFile();
    void applicationBusyFile();
    void applicationFileOfAnotherFlow();
    void ftpItem_data();
    void ftpItem();
    void ftpEvents_data();
    void ftpEvents();
    void twoFoldersAtOnce_data();
    void twoFoldersAtOnce();
    void nameNotUtf8IsTakenInUnderUtf8();
    void groupWhoseTicketsThrowIsTakenAtTheNextScan_data();
    void groupWhoseTicketsThrowIsTakenAtTheNextScan();
};

void tst_WatchFolderObserver::newJob_data()
{
    QTest::addColumn<QString>("name");
    // A job folder holds one file, "page.pdf", whose content shows that the folder was renamed as
    // a whole and not made anew.
    QTest::addColumn<bool>("isFolder");
    // Filled in only where the name has to be cut; newJob() puts the name itself in place of an
    // empty value.
    QTest::addColumn<QString>("rest"); // the new name after its prefix; empty: the name
    QTest::newRow("file") << "a.pdf" << false << QString();
    QTest::newRow("blanks") << "Job 1.txt" << false << QString();
    // The name looks like a job's, but no ticket belongs to that id, so the item is new and gets a
    // second prefix in front of the one it came with.
    QTest::newRow("prefix without a ticket") << "_00ZZZ_a.pdf" << false << QString();
    QTest::newRow("job folder") << "Job" << true << QString();
    // Names the prefix would take past the file system's 255 bytes: cut
    // before the extension, whole characters only.
    QTest::newRow("longest name that fits") << QString(244, 'L') + ".pdf" << false << QString();
    // The prefix takes 7 of the 255 bytes and leaves 248 for the rest. The row above fills them
    // exactly: 244 letters and ".pdf" are 248. Here 248 letters and ".pdf" are 252, which is a
    // legal name by itself but 259 bytes with the prefix, so four letters go and the extension
    // stays.
    QTest::newRow("long name") << QString(248, 'L') + ".pdf" << false
                               << QString(244, 'L') + ".pdf";
    // The limit counts bytes, not characters: 125 letters of two bytes and ".pdf" are 254 bytes.
    // Of the 248 that remain, 4 are the extension's, and the other 244 hold 122 letters.
    QTest::newRow("long name in two-byte letters")
        << QString(125, QChar(0xE9)) + ".pdf" << false << QString(122, QChar(0xE9)) + ".pdf";
    // These characters take four bytes in UTF-8 and two code units in a QString, so a cut by code
    // units could leave half a character. Of 62 characters (248 bytes) 61 remain: 61 * 4 = 244
    // bytes and the extension.
    QTest::newRow("long name in four-byte letters")
        << QString::fromUcs4(std::u32string(62, U'\U0001F600').c_str()) + ".pdf" << false
        << QString::fromUcs4(std::u32string(61, U'\U0001F600').c_str()) + ".pdf";
    // When the extension alone is too long it has to give way as well: "a." and 246 letters are
    // the 248 bytes that are left.
    QTest::newRow("long extension") << "a." + QString(253, 'x') << false << "a." + QString(246, 'x');
    // A folder name of 255 bytes without a dot has no extension to keep; its last 7 letters make
    // room for the prefix.
    QTest::newRow("long job folder") << QString(255, 'F') << true << QString(248, 'F');
}

// Follows one item through the whole intake without a DeliveryBatch. The item is then a group by
// itself: its ticket, its new name and its place in the queue are all settled when update()
// returns, and the checks that follow need no waiting.
void tst_WatchFolderObserver::newJob()
{
    QFETCH(QString, name);
    QFETCH(bool, isFolder);
    QFETCH(QString, rest);
    if (rest.isEmpty())
        rest = name;
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(name);
    if (isFolder)
        QVERIFY(TestSupport::writeFile(item + QStringLiteral("/page.pdf"), "page"));
    else
        QVERIFY(TestSupport::writeFile(item, "content"));

    // The capture starts after the files were written and before the report, so that what it holds
    // belongs to the intake.
    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);

    const QStringList names = TestSupport::entries(flow.in);
    QCOMPARE(names.size(), 1);
    const QString newName = names.first();
    QVERIFY2(hasNewPrefix(newName, rest), qPrintable(newName));
    // Measured on the encoded name, since the file system's limit is in bytes; a name of 129
    // characters can already reach it when its letters take two bytes each.
    QVERIFY(QFile::encodeName(newName).size() <= 255);
    const QString jobId = FileManager::getPrefix(newName);
    const QString job = QDir(flow.in).filePath(newName);
    QCOMPARE(TestSupport::readFile(isFolder ? job + QStringLiteral("/page.pdf") : job),
             QByteArray(isFolder ? "page" : "content"));

    // The whole arrival happened inside the one notification.
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QVERIFY(received.held.empty());
    const IJT &ticket = *received.ready.front();
    QCOMPARE(ticket.getJobId(), jobId);
    QCOMPARE(ticket.getActiveFileName(), job);
    QCOMPARE(ticket.getState(), IJTStateMoved);
    QCOMPARE(ticket.getFamilyID(), jobId);
    // The name the item came with is kept whole in the ticket, even in the rows where the name in
    // the folder had to be cut.
    QCOMPARE(QFileInfo(ticket.getOriginalFileName()).fileName(), name);
    QCOMPARE(ticket.getFlowId(), kFlowId);
    const QList<OccurrenceFullInfo> history = ticket.getOccurenceList();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().Type, QStringLiteral("Detected"));
    QCOMPARE(history.first().Flow, QStringLiteral("Actions"));
    QCOMPARE(history.first().Element, QStringLiteral("In"));
    QCOMPARE(history.first().ElementId, QStringLiteral("1"));
    QCOMPARE(history.first().Module, SarocServer::logInterface()->getModule());
    // The arrival is the first action of a new job. Source and object are the same element, "1",
    // because the job has not moved along a connection yet.
    QCOMPARE(ticket.getActionList().size(), 1);
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
    QCOMPARE(actionField(ticket, "Sourceobject"), QStringLiteral("1"));
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("1"));
    QCOMPARE(actionField(ticket, "SourceFileName"), job);
    QCOMPARE(actionField(ticket, "Priority"), QStringLiteral("Normal"));
    QCOMPARE(actionField(ticket, "Info"), QString());

    // The ticket on disk has the job in the folder as moved, without its
    // arrival: the job thread's first save carries that, and a restart
    // before it brings the job to this folder's arrival again.
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getState(), IJTStateMoved);
    QCOMPARE(saved->getActiveFileName(), job);
    QVERIFY(saved->getActionList().isEmpty());

    QVERIFY2(capture.contains(SevInfo, kAdded, newName), qPrintable(capture.dump()));
    const LogMessage message = capture.find(kAdded);
    QCOMPARE(message.flow, QStringLiteral("Actions"));
    QCOMPARE(message.element, QStringLiteral("In"));
    QCOMPARE(message.outfile, newName);
    QCOMPARE(message.outfolder, flow.in);
    // The row names the job, as its later ones do: a filter by job finds it.
    QCOMPARE(message.file, newName);
    QCOMPARE(message.folder, flow.in);
    QCOMPARE(message.ticket, FileManager::getPrefix(newName));
    // A name cut on the job's way is said, with both names.
    QCOMPARE(capture.contains(SevWarning, kShortened), rest != name);
    // A cut name loses letters that can't be got back from the folder, so the warning is the place
    // where a user finds both the old and the new name.
    if (rest != name) {
        const LogMessage shortened = capture.find(kShortened);
        QCOMPARE(shortened.argument, name);
        QCOMPARE(shortened.outfile, newName);
        QCOMPARE(shortened.outfolder, flow.in);
    }
}

void tst_WatchFolderObserver::newJobsOfOneScan()
{
    // A scan's new items share the flushes of their tickets: each takes its
    // prefix once its ticket is on the disk, a large scan in parts, a part
    // flushed while the next one fills.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // Must agree with what jobsPerFlush() returns for the first group of a scan. With another
    // value the window in which the test looks for the first part would lie in the wrong place.
    const int part = 128;  // new jobs per flush
    // 300 items make two parts of 128 and leave 44, which no full part hands on; they are finished
    // by the end of the batch.
    const int count = 300; // more than two parts
    QStringList items;
    for (int i = 0; i < count; ++i) {
        items << QDir(flow.in).filePath(QStringLiteral("job%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(TestSupport::writeFile(items.last(), "content"));
    }
    // Counts the items that already carry a prefix, read from the folder itself, since no return
    // value tells when a part is finished on another thread.
    const auto prefixedNames = [&] {
        QStringList found;
        for (const QString &name : TestSupport::entries(flow.in)) {
            if (!FileManager::getPrefix(name).isEmpty())
                found << name;
        }
        return found;
    };
    int firstPartDoneAt = -1;
    TestSupport::LogCapture capture;
    {
        // The batch stands for one scan. Its destructor completes what the scan left open, so
        // after the closing brace the 300 items are done; before it, only parts that were handed
        // on can be.
        DeliveryBatch batch;
        for (int i = 0; i < count; ++i) {
            // update() takes a pointer to a QString it may write to, so each report gets a copy
            // and the list keeps the paths for the later comparison.
            QString item = items.at(i);
            observer.update(watcher, EventItemAdded, &item);
            // While the second part fills (slowly here), the first takes
            // its prefixes as soon as its flush is done.
            if (firstPartDoneAt < 0 && i >= part && i < 2 * part - 1) {
                // Reached for items 128 to 254, that is, after the last item of the first part
                // (127) and before the last of the second (255). With 40 ms a round, the first
                // part has about five seconds to appear. Finding it in this window proves that its
                // flush ran while the second part was still filling.
                if (prefixedNames().size() >= part)
                    firstPartDoneAt = i;
                else
                    QTest::qWait(40);
            }
        }
        // The first parts went on while the scan did; the rest waits for
        // the end of the scan's notifications.
        const int early = int(prefixedNames().size());
        // At least one full part must be done inside the batch, and not yet the whole scan. A
        // count of 300 here would mean that nothing was left for the batch's end, and 0 that
        // nothing ran alongside the scan.
        QVERIFY2(early >= part && early < count, qPrintable(QString::number(early)));
    }
    QVERIFY2(firstPartDoneAt >= part, "the first part waited for the second to fill");
    const QStringList names = prefixedNames();
    QCOMPARE(names.size(), count);
    QCOMPARE(TestSupport::entries(flow.in).size(), count);
    QSet<QString> prefixes;
    QSet<QString> originals;
    for (const QString &name : names) {
        prefixes.insert(FileManager::getPrefix(name));
        // The id and its two underscores are taken off: for "_00ZZZ_job007.pdf" that is 5 + 2 = 7
        // characters, leaving "job007.pdf". The set of these names then shows that no item was
        // lost or taken in twice.
        originals.insert(name.mid(FileManager::getPrefix(name).size() + 2));
        const QString job = QDir(flow.in).filePath(name);
        const std::unique_ptr<IJT> saved = savedTicket(job);
        QVERIFY2(saved, qPrintable(job));
        QCOMPARE(saved->getState(), IJTStateMoved);
        QCOMPARE(saved->getActiveFileName(), job);
    }
    QCOMPARE(prefixes.size(), count);
    QCOMPARE(originals.size(), count);
    const Received received = takeReceived();
    // 300 jobs stay below the 400 that one call of takeReceived() can fetch, so a single call has
    // to bring them all.
    QCOMPARE(received.ready.size(), size_t(count));
    for (const std::unique_ptr<IJT> &ticket : received.ready)
        QCOMPARE(actionField(*ticket, "Type"), QStringLiteral("Arrival"));
    // The parts are finished off the scan's thread, yet the items take
    // their prefixes in the order the scan reported them.
    QStringList prefixedInTurn;
    // The log is read for the order, as neither the folder listing nor the queue records when a
    // name was given. With parts on several threads, a later part must not get ahead of an earlier
    // one.
    for (const LogMessage &message : capture.messages()) {
        if (message.operation == kAdded)
            prefixedInTurn << message.outfile.mid(FileManager::getPrefix(message.outfile).size() + 2);
    }
    QStringList reported;
    for (const QString &item : items)
        reported << QFileInfo(item).fileName();
    QCOMPARE(prefixedInTurn, reported);
}

void tst_WatchFolderObserver::jobsPerFlush_data()
{
    // The rule the rows pin down is half of what is still to come, but at least 128 and at most
    // 512; the first group of a scan is 128 whatever follows. So 200 to come gives 100, raised to
    // 128; 600 gives 300; 10000 gives 5000, lowered to 512. The rows with 256 and 1024 sit exactly
    // on the two limits.
    QTest::addColumn<int>("toCome");
    QTest::addColumn<bool>("first");
    QTest::addColumn<int>("expected");
    QTest::newRow("first of a large scan") << 10000 << true << 128;
    QTest::newRow("first of a small scan") << 3 << true << 128;
    QTest::newRow("nothing to come") << 0 << false << 128;
    QTest::newRow("few to come") << 200 << false << 128;
    QTest::newRow("twice the least to come") << 256 << false << 128;
    QTest::newRow("half of what is to come") << 600 << false << 300;
    QTest::newRow("twice the most to come") << 1024 << false << 512;
    QTest::newRow("many to come") << 10000 << false << 512;
}

// A scan's groups of new jobs: the first one small (its jobs start soon),
// larger ones while many of the scan's items are still to come (one flush
// for more tickets), smaller ones again towards the scan's end (its last
// jobs do not wait for a large group).
void tst_WatchFolderObserver::jobsPerFlush()
{
    QFETCH(int, toCome);
    QFETCH(bool, first);
    QFETCH(int, expected);
    // A pure calculation: no server, flow or folder is needed, which is why this test builds no
    // fixture.
    QCOMPARE(WatchFolderObserver::jobsPerFlush(size_t(toCome), first), size_t(expected));
}

namespace {

// The places in their groups of the new jobs whose tickets the lanes write,
// with the writing thread (a lane writes one group at a time).
std::mutex s_placesMutex;
// Filled by the hook on the lanes' threads and read by the test afterwards, both under the mutex.
// It is emptied before use, since it outlives a single test.
std::vector<std::pair<std::thread::id, size_t>> s_places;

} // namespace

// The groups of a scan reported by a real watcher: their sizes follow what
// of the scan is still to come (see jobsPerFlush), and every item becomes
// one job.
void tst_WatchFolderObserver::groupsOfAScanFollowWhatIsToCome()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // The observer is attached to the watcher here, and the items come through notify(). That way
    // it learns how many items of the scan are still to come, which direct calls of update() do
    // not tell it.
    watcher.addObserver(observer);
    // No group is handed on for its first job's wait: only its size counts.
    WatchFolderObserver::setLongestFlushWait(3600 * 1000);
    // The wait is a setting of the class and not of this observer, so it has to be put back for
    // the tests that follow, also when a check fails and leaves the function early.
    auto wait = qScopeGuard([] { WatchFolderObserver::setLongestFlushWait(50); });
    {
        std::lock_guard<std::mutex> locker(s_placesMutex);
        s_places.clear();
    }
    // The hook is called on the lane, once for each ticket, with the job's place in its group
    // counted from 0. Here it raises no fault and just notes who wrote which place; the group
    // sizes are worked out from that later.
    WatchFolderObserver::setGroupCommitFault([](size_t job) {
        std::lock_guard<std::mutex> locker(s_placesMutex);
        s_places.emplace_back(std::this_thread::get_id(), job);
    });
    // The hook is shared by the whole process as well. It is taken out after the scan already; the
    // guard covers an early return in between.
    auto noFault = qScopeGuard([] { WatchFolderObserver::setGroupCommitFault(nullptr); });
    // Fewer than the jobs all flows may have waiting, which this queue (no
    // job runs here) would otherwise reach.
    const int count = 500;
    // The test owns the items it passes to notify(), and the guard deletes them on each way out,
    // also when writing a file fails halfway.
    QVector<FolderItem *> added;
    auto items = qScopeGuard([&] { qDeleteAll(added); });
    for (int i = 0; i < count; ++i) {
        auto *item = new FolderItem;
        item->m_Name = QStringLiteral("job%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        item->m_Path = QDir(flow.in).filePath(item->m_Name);
        item->m_IsFile = true;
        added << item;
        QVERIFY(TestSupport::writeFile(item->m_Path, "content"));
    }
    // All 500 items are reported as added, with the other two lists empty. The call returns when
    // the scan's groups are finished; the checks rely on that, as does taking the hook out right
    // after it.
    watcher.notify(added, {}, {});
    WatchFolderObserver::setGroupCommitFault(nullptr);

    // 128 first, then half of what was to come when each group opened
    // (371 after the first group's last: 185), at least 128, and the rest.
    std::map<std::thread::id, std::vector<size_t>> byLane;
    {
        std::lock_guard<std::mutex> locker(s_placesMutex);
        // Tickets of one group come from one thread in a row, so a place of 0 opens a new group of
        // that thread, and any other place must equal the count so far. A thread that wrote places
        // 0 to 127 and then 0 to 58 gives the sizes 128 and 59.
        for (const auto &[lane, place] : s_places) {
            std::vector<size_t> &sizes = byLane[lane];
            if (place == 0)
                sizes.push_back(0);
            QVERIFY(!sizes.empty());
            QCOMPARE(place, sizes.back());
            ++sizes.back();
        }
    }
    std::vector<size_t> sizes;
    for (const auto &lane : byLane)
        sizes.insert(sizes.end(), lane.second.begin(), lane.second.end());
    // Which lane got which group is left to chance, so the sizes are sorted before the comparison
    // and the order of the groups is not checked here.
    std::sort(sizes.begin(), sizes.end());
    // After the first 128, 372 items remain. The second group opens with 371 to come and takes
    // 185, leaving 187. The third opens with 186, whose half, 93, is raised to 128. The last 59 go
    // with the scan's end. Together 128 + 185 + 128 + 59 = 500.
    QCOMPARE(sizes, (std::vector<size_t>{59, 128, 128, 185}));

    int prefixed = 0;
    for (const QString &name : TestSupport::entries(flow.in))
        prefixed += FileManager::getPrefix(name).isEmpty() ? 0 : 1;
    // The number of prefixed names and the number of entries must both be 500: the first shows
    // that no item was left out, the second that none is in the folder twice.
    QCOMPARE(prefixed, count);
    QCOMPARE(TestSupport::entries(flow.in).size(), count);
    // The queue hands out a few hundred at a time.
    size_t queued = 0;
    // One call brings 400 jobs at most, so the loop goes on until a call brings none: here 400,
    // then 100, then 0.
    for (size_t taken = 1; taken > 0; queued += taken)
        taken = takeReceived().ready.size();
    QCOMPARE(queued, size_t(count));
}

// The threads that finish new jobs' groups end when no work came for their
// idle time and start again with the next: a scan that hands over work
// while a lane's thread is ending (the idle time short, the pauses around
// it) still gets every item prefixed.
void tst_WatchFolderObserver::newJobLanesEndWhenIdleAndComeBack()
{
    // Short enough that a pause between two scans can end a lane's thread. The setting counts for
    // the whole process; the guard puts the 5 seconds back that the other tests reckon with.
    const int idleMs = 20;
    WatchFolderObserver::setNewJobLaneIdleTime(idleMs);
    const auto restore = qScopeGuard([] { WatchFolderObserver::setNewJobLaneIdleTime(5000); });
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const auto prefixed = [&] {
        int found = 0;
        for (const QString &name : TestSupport::entries(flow.in))
            found += FileManager::getPrefix(name).isEmpty() ? 0 : 1;
        return found;
    };
    int expected = 0;
    // 40 scans of three items each, with a pause after each one. The meeting of new work and an
    // ending thread can't be forced, so the test gives it many chances; an item handed to a thread
    // that no longer looks for work would stay without its prefix and show in the count.
    for (int round = 0; round < 40; ++round) {
        {
            DeliveryBatch batch;
            for (int i = 0; i < 3; ++i) {
                QString item = QDir(flow.in).filePath(QStringLiteral("r%1-%2.pdf").arg(round).arg(i));
                QVERIFY(TestSupport::writeFile(item, "content"));
                observer.update(watcher, EventItemAdded, &item);
            }
        }
        expected += 3;
        // The batch's end waited for its groups: all prefixed.
        QCOMPARE(prefixed(), expected);
        // Around the idle time, so that the next work often meets a lane
        // whose thread is deciding to end.
        QThread::msleep(unsigned(idleMs - 4 + (round * 7) % 9));
    }
    // Waits for the lanes to end on their own, nobody asking them to. The one item reported after
    // that can be finished only if its work starts a thread again.
    QTRY_COMPARE_WITH_TIMEOUT(laneThreads(), 0, 30000);
    {
        DeliveryBatch batch;
        QString item = QDir(flow.in).filePath(QStringLiteral("after.pdf"));
        QVERIFY(TestSupport::writeFile(item, "content"));
        observer.update(watcher, EventItemAdded, &item);
    }
    QCOMPARE(prefixed(), expected + 1);
}

// The server's end ends the threads that finish new jobs' groups and waits
// for them, idle time or not: what such a thread kept for itself (here a
// thread-local object made while it wrote a ticket) is gone with the
// server, not left to the process's exit. The next server's new jobs start
// them again, and so does work handed over while another thread ends them.
void tst_WatchFolderObserver::newJobLanesEndWithTheServer()
{
    // Both objects are made once for each thread, when the hook first runs on it. The flag makes
    // sure that a thread counts itself once however many tickets it writes; its counterpart, the
    // destructor, counts once as well, so the two totals can be compared.
    WatchFolderObserver::setGroupCommitFault([](size_t) {
        static thread_local Kept kept;
        static thread_local bool counted = false;
        if (!std::exchange(counted, true))
            s_made.fetch_add(1);
    });
    const auto noFault = qScopeGuard([] { WatchFolderObserver::setGroupCommitFault(nullptr); });
    // The second round starts a new server after the first one ended its lanes, and needs `s_made`
    // to grow again: the lanes must not stay ended for good.
    for (int round = 0; round < 2; ++round) {
        const int madeBefore = s_made.load();
        {
            // The inner scope is the point of the test: at its end the observer, the watcher and
            // the flow go first and the server last, and the checks after it look at what the
            // server's end left behind.
            ServerFixture fixture;
            QVERIFY(fixture.isValid());
            ObserverFlow flow(fixture);
            WatchFolder watcher(flow.in, 1);
            watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
            WatchFolderObserver observer(nullptr, fixture.server());
            {
                DeliveryBatch batch;
                for (int i = 0; i < 8; ++i) {
                    QString item = QDir(flow.in).filePath(QStringLiteral("j%1.pdf").arg(i));
                    QVERIFY(TestSupport::writeFile(item, "content"));
                    observer.update(watcher, EventItemAdded, &item);
                }
            }
            QVERIFY(s_made.load() > madeBefore);
            // The lanes must still be alive here, idle but well within their 5 seconds. Otherwise
            // their absence after the scope would say nothing about the server's end.
            QVERIFY(laneThreads() > 0);
            takeReceived();
        }
        // At once, well within the lanes' idle time of 5 s.
        QCOMPARE(laneThreads(), 0);
        // Compared as totals over the rounds. A lane thread that was no longer listed but had not
        // yet destroyed its objects would leave the first number behind the second.
        QCOMPARE(s_gone.load(), s_made.load());
    }
    // Ended again and again by two more threads while a scan hands over
    // work: the work still runs, and every item takes its prefix.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // Shared by the two threads that end the lanes and the test's thread that stops them, hence
    // atomic.
    std::atomic<bool> scanning{true};
    // Calls the function again and again without a pause, so that the end of a lane falls on as
    // many different moments of the scan as possible.
    const auto endLanes = [&scanning] {
        while (scanning.load())
            WatchFolderObserver::endNewJobLanes();
    };
    std::thread ender(endLanes);
    std::thread secondEnder(endLanes);
    const int rounds = 30;
    // A failed write is noted and not checked on the spot: QVERIFY would return from the function
    // while the two threads are still running, and destroying a std::thread that was not joined
    // ends the program. The check follows after the joins.
    bool written = true;
    for (int round = 0; round < rounds && written; ++round) {
        DeliveryBatch batch;
        for (int i = 0; i < 3 && written; ++i) {
            QString item = QDir(flow.in).filePath(QStringLiteral("e%1-%2.pdf").arg(round).arg(i));
            written = TestSupport::writeFile(item, "content");
            observer.update(watcher, EventItemAdded, &item);
        }
    }
    // The flag is cleared before the joins. In the other order the first join would wait for a
    // loop that never ends.
    scanning.store(false);
    ender.join();
    secondEnder.join();
    // Two ends at once, the lanes' threads alive after a scan: neither
    // waits out the idle time (5 s) for the other.
    {
        DeliveryBatch batch;
        QString item = QDir(flow.in).filePath(QStringLiteral("last.pdf"));
        QVERIFY(TestSupport::writeFile(item, "content"));
        observer.update(watcher, EventItemAdded, &item);
    }
    QVERIFY(laneThreads() > 0);
    {
        QElapsedTimer ended;
        ended.start();
        // One end runs on a second thread and one on the test's own, at the same time. The thread
        // is joined before the elapsed time is checked, so that a failure does not leave it
        // behind. The limit of 4 seconds lies below the idle time of 5, so a wait for the idle
        // time can't pass unnoticed.
        std::thread first([] { WatchFolderObserver::endNewJobLanes(); });
        WatchFolderObserver::endNewJobLanes();
        first.join();
        QVERIFY2(ended.elapsed() < 4000, qPrintable(QString::number(ended.elapsed())));
    }
    QVERIFY(written);
    int prefixed = 0;
    for (const QString &name : TestSupport::entries(flow.in))
        prefixed += FileManager::getPrefix(name).isEmpty() ? 0 : 1;
    // 30 scans of 3 items and the one reported last: 91 prefixed names and as many jobs. The check
    // comes after the threads ended, so nothing changes the folder any more.
    QCOMPARE(prefixed, rounds * 3 + 1);
    QCOMPARE(int(takeReceived().ready.size()), rounds * 3 + 1);
    QCOMPARE(laneThreads(), 0);
}

void tst_WatchFolderObserver::nextScanReadsChangedSettings()
{
    // A scan reads its element's settings once for all its new jobs; the
    // next scan reads them again, so a change made between two scans holds
    // for the second one's jobs.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // One call is one scan: the batch ends with the function, so the jobs are in the queue when it
    // returns. It reports a failed write by its result, since QVERIFY can't be used in a lambda
    // that returns a bool. The stem keeps the names of the two scans apart.
    const auto scan = [&](const QString &stem) {
        DeliveryBatch batch;
        for (int i = 0; i < 3; ++i) {
            QString item = QDir(flow.in).filePath(stem + QString::number(i) + QStringLiteral(".pdf"));
            if (!TestSupport::writeFile(item, "content"))
                return false;
            observer.update(watcher, EventItemAdded, &item);
        }
        return true;
    };
    // getTimeStamp() returns the stamp and puts the name of the element that set it into `name`.
    // The stamp is asked for first and the name compared after it, an order that && guarantees;
    // the other way round the name would still be empty.
    const auto stamped = [](const Received &received) {
        int count = 0;
        for (const std::unique_ptr<IJT> &ticket : received.ready) {
            QString name;
            count += !ticket->getTimeStamp(name).isEmpty() && name == QLatin1String("In");
        }
        return count;
    };
    QVERIFY(scan(QStringLiteral("first")));
    const Received before = takeReceived();
    QCOMPARE(before.ready.size(), size_t(3));
    QCOMPARE(stamped(before), 0);

    // The field is added to the live flow between the scans, with the watcher and the observer
    // left as they are. If the observer kept settings from one scan to the next, the second three
    // jobs would come without a stamp.
    flow.flow->getFlowObject(QStringLiteral("1"))
        .createField(QStringLiteral("MiniStat"))
        .setValue(QStringLiteral("Yes"), false);
    QVERIFY(scan(QStringLiteral("second")));
    const Received after = takeReceived();
    QCOMPARE(after.ready.size(), size_t(3));
    QCOMPARE(stamped(after), 3);
}

void tst_WatchFolderObserver::newJobSkipsALiveJobsId_data()
{
    QTest::addColumn<bool>("inBatch");
    QTest::newRow("alone") << false;
    QTest::newRow("scan's batch") << true;
}

// The live job is given exactly the id the counter will draw next. Drawing one id first tells
// where the counter stands: with `drawn` as N, the live job gets N + 1, the new item has to skip
// it and ends up with N + 2.
void tst_WatchFolderObserver::newJobSkipsALiveJobsId()
{
    // An id whose ticket exists (the counter wrapped, or an older counters
    // file came back) belongs to a live job: the new item's ticket never
    // replaces that ticket, and the item takes the next free id.
    QFETCH(bool, inBatch);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    FileManager *files = FileManager::instance();
    QVERIFY(files->countManager());
    const quint64 drawn =
        CountManager::numberFromPrefix(files->countManager()->getNextFilePrefix());
    QVERIFY(drawn > 0);
    const QString taken = CountManager::prefixFromNumber(drawn + 1);
    // The live job lies in another folder than the one the new item comes to, which shows that an
    // id counts as taken by its ticket and not by a file name in the same folder.
    const QString live = QDir(flow.proof).filePath(QStringLiteral("_%1_live.pdf").arg(taken));
    QVERIFY(TestSupport::writeFile(live, "live"));
    {
        std::unique_ptr<IJT> ticket(
            IJT::createIJT(QStringLiteral("live.pdf"), files, flow.flow.get()));
        QVERIFY(files->setFileIJT(live, ticket.get()));
    }
    const std::unique_ptr<IJT> liveTicket = savedTicket(live);
    QVERIFY(liveTicket);
    const QString liveTicketPath = liveTicket->getFileName(true);
    // The ticket file is compared byte for byte at the end. A ticket that was replaced and then
    // written again with similar content would still be noticed.
    const QByteArray liveBytes = TestSupport::readFile(liveTicketPath);
    QVERIFY(!liveBytes.isEmpty());

    QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    TestSupport::LogCapture capture;
    {
        // The optional makes the batch only for the row that needs it, while the scope stays the
        // same for both: at its end the item is taken in on either road.
        std::optional<DeliveryBatch> batch;
        if (inBatch)
            batch.emplace();
        observer.update(watcher, EventItemAdded, &item);
    }

    const QStringList names = TestSupport::entries(flow.in);
    QCOMPARE(names.size(), 1);
    const QString newName = names.first();
    QVERIFY2(hasNewPrefix(newName, QStringLiteral("a.pdf")), qPrintable(newName));
    const QString jobId = FileManager::getPrefix(newName);
    // Exactly one id is skipped. A larger number would mean that an id was given away for nothing,
    // a smaller one that the live job's id was used.
    QCOMPARE(jobId, CountManager::prefixFromNumber(drawn + 2));
    const QString job = QDir(flow.in).filePath(newName);
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getActiveFileName(), job);
    QCOMPARE(saved->getFamilyID(), jobId);
    // The live job's ticket is as it was.
    QCOMPARE(TestSupport::readFile(liveTicketPath), liveBytes);
    QVERIFY2(capture.contains(SevError,
                              QStringLiteral("Job id is still in use by a ticket; skipped: ") + taken),
             qPrintable(capture.dump()));
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getJobId(), jobId);
    // The family id has to follow the id the job finally got. It must not stay on the one that was
    // tried first, or the new job would count as a relative of the live one.
    QCOMPARE(received.ready.front()->getFamilyID(), jobId);
}

void tst_WatchFolderObserver::ignoredFileIsSkippedOnce()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    // The mark holds for a single report. The first update() uses it up and leaves the file and
    // the queue alone; the second finds no mark and takes the same file in as a new job.
    FileManager::instance()->addIgnoredFile(item);

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);
    QVERIFY(capture.contains(SevDebug, QStringLiteral("File should be ignored by WatchFolder: ") + item, kContext));
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});
    QVERIFY(takeReceived().ready.empty());
    QVERIFY(!FileManager::instance()->isIgnoredFile(item, false));

    // Reported again, it is a job.
    observer.update(watcher, EventItemAdded, &item);
    QCOMPARE(takeReceived().ready.size(), size_t(1));
    QVERIFY(hasNewPrefix(TestSupport::entries(flow.in).value(0), QStringLiteral("a.pdf")));
}

void tst_WatchFolderObserver::eventsThatMakeNoJob_data()
{
    QTest::addColumn<int>("kind");
    // True for the kinds that end a checkpoint's hold on the job. The other kinds have to leave
    // the hold as it is.
    QTest::addColumn<bool>("released");
    QTest::newRow("removed") << int(EventItemRemoved) << true;
    QTest::newRow("changed") << int(EventItemChanged) << true;
    QTest::newRow("stopped") << int(EventStopped) << false;
    QTest::newRow("plain") << int(EventPlain) << false;
    QTest::newRow("batch start") << 5 << false;
    QTest::newRow("batch end") << 6 << false;
}

// The job is a real one with a ticket in the state Moved, which would arrive here if it were
// reported as added. That makes the empty queue, the unchanged ticket and its single action
// meaningful checks.
void tst_WatchFolderObserver::eventsThatMakeNoJob()
{
    // A job moved into the folder and held by a checkpoint: removal and
    // change only release the hold; the job does not arrive.
    QFETCH(int, kind);
    QFETCH(bool, released);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString job = flow.placeJob(IJTStateMoved);
    const QString jobId = FileManager::getPrefix(QFileInfo(job).fileName());
    FileManager *files = FileManager::instance();
    files->acquireJobByCheckpoint(jobId);
    // The hold is kept by the FileManager, which is not part of this test's objects, so it is
    // released on each way out and can't reach into another test.
    auto release = qScopeGuard([&] { files->releaseJobByCheckpoint(jobId); });

    TestSupport::LogCapture capture;
    observer.update(watcher, kind, &job);
    QCOMPARE(files->jobIsAcquiredByCheckpoint(jobId), !released);
    QCOMPARE(TestSupport::entries(flow.proof), QStringList{QFileInfo(job).fileName()});
    QVERIFY(takeReceived().ready.empty());
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getActionList().size(), 1);
    QCOMPARE(saved->getState(), IJTStateMoved);
    // An event without a job is a normal thing and must not be logged as an assertion.
    QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
}

void tst_WatchFolderObserver::invalidReports_data()
{
    // An empty id means that the watcher never gets a flow; "77" gives it the flow but names an
    // element that is not there. The null item comes with a watcher that is set up correctly, so
    // the item alone is at issue.
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<bool>("nullItem");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("null item") << "1" << true << "Invalid pointer";
    QTest::newRow("folder without flow") << "" << false << "Invalid pointer to flow";
    QTest::newRow("element not in the flow") << "77" << false << "Invalid pointer to folder object: ";
}

void tst_WatchFolderObserver::invalidReports()
{
    QFETCH(QString, elementId);
    QFETCH(bool, nullItem);
    QFETCH(QString, assertion);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    if (!elementId.isEmpty())
        watcher.setFlow(flow.flow.get(), elementId);
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, nullItem ? nullptr : &item);
    // An assertion text that ends in ": " is followed by the item's path in the log, the others
    // stand alone. The same convention is used for the waiting jobs.
    const QString expected = assertion.endsWith(QLatin1String(": ")) ? assertion + item : assertion;
    QVERIFY2(capture.contains(SevAssert, expected, kContext), qPrintable(capture.dump()));
    // After a report that can't be used, the file keeps its name, so a later scan can still take
    // it in.
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});
    QVERIFY(takeReceived().ready.empty());
}

void tst_WatchFolderObserver::prefixCannotBeAdded_data()
{
    QTest::addColumn<bool>("leaveOriginals");
    QTest::newRow("rename") << false;
    QTest::newRow("copy of an original") << true;
}

// The file "gone.pdf" is never written, which stands for an item that vanished after the listing.
// The ticket is written before the rename or copy is tried, so it exists for a name that no file
// ever got.
void tst_WatchFolderObserver::prefixCannotBeAdded()
{
    // The item went before it could be renamed (or copied): an error, the
    // ticket stays saved under the prefixed name, nothing is queued.
    QFETCH(bool, leaveOriginals);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    const QString injected = fixture.folder(QStringLiteral("Injected"));
    ObserverFlow flow(fixture);
    // Set in both rows. Only a watcher that leaves originals makes use of it; in the rename row
    // the new name has to belong to the watched folder itself.
    flow.flow->getFlowObject(QStringLiteral("1")).createField(QStringLiteral("InjectedPath")).setValue(injected, false);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    LeaveOriginalsList *list = nullptr;
    if (leaveOriginals) {
        // The list is handed to the watcher, and the test keeps a plain pointer to look into it at
        // the end without deleting it.
        list = LeaveOriginalsList::create(fixture.path(QStringLiteral("listId1.xml")), flow.in);
        watcher.setLeaveOriginals(true, list);
    }
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(QStringLiteral("gone.pdf"));

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);
    QVERIFY2(capture.contains(SevError, kPrefixFailed), qPrintable(capture.dump()));
    const LogMessage message = capture.find(kPrefixFailed);
    // The new name stands nowhere in the folders, because no file has it. The log message is where
    // the test learns it, and with it the path under which the ticket can be read.
    QVERIFY(hasNewPrefix(message.outfile, QStringLiteral("gone.pdf")));
    const QString targetFolder = leaveOriginals ? injected : flow.in;
    QCOMPARE(message.outfolder, targetFolder);
    // The item it is about, as it was found.
    QCOMPARE(message.file, QStringLiteral("gone.pdf"));
    QCOMPARE(message.folder, flow.in);
    QCOMPARE(message.flow, QStringLiteral("Actions"));
    QCOMPARE(message.element, QStringLiteral("In"));
    QVERIFY(!capture.contains(kAdded));
    const QString target = QDir(targetFolder).filePath(message.outfile);
    const std::unique_ptr<IJT> saved = savedTicket(target);
    QVERIFY(saved);
    QCOMPARE(saved->getActiveFileName(), target);
    QCOMPARE(saved->getState(), IJTStateMoved);
    QVERIFY(takeReceived().ready.empty());
    QVERIFY(TestSupport::entries(flow.in).isEmpty());
    QVERIFY(TestSupport::entries(injected).isEmpty());
    // An original counts as taken only when its copy was made. An entry made too early would keep
    // a returning file from being picked up.
    if (list)
        QVERIFY(list->getStoredFilesPath().isEmpty());
}

void tst_WatchFolderObserver::ticketCannotBeSaved_data()
{
    QTest::addColumn<bool>("leaveOriginals");
    QTest::newRow("rename") << false;
    QTest::newRow("copy of an original") << true;
}

// The first report meets a place where no ticket can be written, the second comes after the place
// was put right. In between, the item must look untouched, so that the second report is like a
// first one.
void tst_WatchFolderObserver::ticketCannotBeSaved()
{
    // Without a saved ticket the renamed item would be reported as new once
    // more, and prefixed again and again: the item keeps its name instead,
    // and becomes a job once tickets can be saved.
    QFETCH(bool, leaveOriginals);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    const QString injected = fixture.folder(QStringLiteral("Injected"));
    ObserverFlow flow(fixture);
    flow.flow->getFlowObject(QStringLiteral("1")).createField(QStringLiteral("InjectedPath")).setValue(injected, false);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    LeaveOriginalsList *list = nullptr;
    if (leaveOriginals) {
        list = LeaveOriginalsList::create(fixture.path(QStringLiteral("listId1.xml")), flow.in);
        watcher.setLeaveOriginals(true, list);
    }
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    const QString tickets = IJT::getDir();
    const QString notAFolder = fixture.path(QStringLiteral("not-a-folder"));
    QVERIFY(TestSupport::writeFile(notAFolder, "x"));
    // A regular file takes the place of the tickets' folder, so creating a ticket below it fails
    // with ENOTDIR. Taking away permissions would not do, as they don't stop a process that runs
    // as root.
    IJT::setDir(notAFolder);
    // The folder is a setting of the whole class. The test puts it back itself before the second
    // report; the guard is there for a check that fails earlier.
    auto restore = qScopeGuard([&] { IJT::setDir(tickets); });

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});
    QVERIFY(TestSupport::entries(injected).isEmpty());
    QVERIFY2(capture.contains(SevError, kCantTakeIn), qPrintable(capture.dump()));
    const LogMessage refused = capture.find(kCantTakeIn);
    // The system's reason has to reach the log unchanged; it is compared with the text the C
    // library gives for the same error number.
    QCOMPARE(refused.argument, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QCOMPARE(refused.file, QStringLiteral("a.pdf"));
    QCOMPARE(refused.folder, flow.in);
    QVERIFY(!capture.contains(kAdded));
    QVERIFY(takeReceived().ready.empty());
    if (list)
        QVERIFY(list->getStoredFilesPath().isEmpty());

    IJT::setDir(tickets);
    observer.update(watcher, EventItemAdded, &item);
    const QStringList names = TestSupport::entries(leaveOriginals ? injected : flow.in);
    QCOMPARE(names.size(), 1);
    QVERIFY2(hasNewPrefix(names.first(), QStringLiteral("a.pdf")), qPrintable(names.first()));
    // A copy lies in the injected folder and is queued when that folder's own watcher reports it,
    // which does not happen in this test. A renamed item is queued at once.
    QCOMPARE(takeReceived().ready.size(), size_t(leaveOriginals ? 0 : 1));
}

// Two watchers' scans report items whose tickets can't be written to one
// observer at once, each item twice: every item is told once, and once the
// tickets can be written each becomes a job.
void tst_WatchFolderObserver::untakenItemsFromTwoThreads()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    // One watcher per scan thread, as each watched folder has its own.
    WatchFolder firstWatcher(flow.in, 1);
    WatchFolder secondWatcher(flow.in, 1);
    // Gives the scan function its watcher by the same index as its items, so the two threads share
    // the observer and the flow but no watcher.
    WatchFolder *const watchers[2] = {&firstWatcher, &secondWatcher};
    for (WatchFolder *watcher : watchers)
        watcher->setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const int perThread = 50;
    QStringList items[2];
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < perThread; ++i) {
            items[t] << QDir(flow.in).filePath(QStringLiteral("t%1-%2.pdf").arg(t).arg(i));
            QVERIFY(TestSupport::writeFile(items[t].last(), "content"));
        }
    }
    const QString tickets = IJT::getDir();
    const QString notAFolder = fixture.path(QStringLiteral("not-a-folder"));
    QVERIFY(TestSupport::writeFile(notAFolder, "x"));
    IJT::setDir(notAFolder);
    auto restore = qScopeGuard([&] { IJT::setDir(tickets); });

    TestSupport::LogCapture capture;
    // Each report is a batch of its own, as no DeliveryBatch is open. The loop variable is a copy,
    // because update() wants a pointer it may write through; as_const keeps the loop from
    // detaching the list.
    const auto scan = [&](int t, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            for (QString item : std::as_const(items[t]))
                observer.update(*watchers[t], EventItemAdded, &item);
        }
    };
    // Two rounds on each of two threads are 2 * 2 * 50 = 200 reports for 100 items. The observer
    // has to remember what it told, and to do so correctly with both threads at it.
    std::thread first(scan, 0, 2);
    std::thread second(scan, 1, 2);
    first.join();
    second.join();
    QStringList told;
    for (const LogMessage &message : capture.messages()) {
        if (message.operation == kCantTakeIn)
            told << message.file;
    }
    // The total alone would also fit one item told twice and another never, so the number of
    // different names is checked next to it.
    QCOMPARE(told.size(), 2 * perThread);
    QCOMPARE(QSet<QString>(told.cbegin(), told.cend()).size(), 2 * perThread);
    QCOMPARE(TestSupport::entries(flow.in).size(), 2 * perThread);

    IJT::setDir(tickets);
    // The third report of each item, this time on the test's thread and with the tickets' folder
    // back in place. Having been refused and told before must not keep an item from becoming a
    // job.
    scan(0, 1);
    scan(1, 1);
    QCOMPARE(takeReceived().ready.size(), size_t(2 * perThread));
}

// A scan looks at the data root's room once for many items: a data root
// lost after that look, within the same scan, still leaves the next item
// where it is, told with the system's reason, and the next scan takes it.
void tst_WatchFolderObserver::dataRootLostWithinAScan()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // One full group of new jobs (their tickets share one flush), taken in
    // while the scan goes on; then the item the lost data root meets. A
    // group is handed on early when its first job waited long: a slow
    // build's scan would split the items into groups, the last of which
    // waits for the scan's end.
    const int part = 128;
    // The usual wait before a group is handed on is lifted out of reach, so that nothing but its
    // size closes a group. The guard puts the usual value back.
    WatchFolderObserver::setLongestFlushWait(3600 * 1000);
    auto wait = qScopeGuard([] { WatchFolderObserver::setLongestFlushWait(50); });
    QStringList items;
    for (int i = 0; i < part; ++i) {
        items << QDir(flow.in).filePath(QStringLiteral("a%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(TestSupport::writeFile(items.last(), "content"));
    }
    // The name sorts after the others and starts with another letter, which makes it easy to pick
    // out in the log and in the folder.
    QString last = QDir(flow.in).filePath(QStringLiteral("b.pdf"));
    QVERIFY(TestSupport::writeFile(last, "content"));
    const auto prefixed = [&] {
        int found = 0;
        for (const QString &name : TestSupport::entries(flow.in))
            found += FileManager::getPrefix(name).isEmpty() ? 0 : 1;
        return found;
    };
    const QString tickets = IJT::getDir();
    // The folder is moved aside and kept whole, since the tickets of the first 128 jobs are in it
    // and are needed again.
    const QString away = tickets + QStringLiteral(".away");
    // Tells the guard whether there is anything to undo. Without it, the guard would try to remove
    // and rename although the folder is in its proper place.
    bool swapped = false;
    auto restore = qScopeGuard([&] {
        if (swapped) {
            QFile::remove(tickets);
            QDir().rename(away, tickets);
        }
    });

    TestSupport::LogCapture capture;
    {
        DeliveryBatch scan;
        for (QString item : std::as_const(items))
            observer.update(watcher, EventItemAdded, &item);
        // The group is full with its 128th item and is handed on within the scan. The test waits
        // until each of its items has a prefix, so that the loss of the folder hits none of their
        // tickets and concerns the last item only.
        QTRY_COMPARE_WITH_TIMEOUT(prefixed(), part, 20000);
        // The tickets' folder becomes a file under the same name.
        QVERIFY(QDir().rename(tickets, away));
        // Set right after the rename and before the file is written, so the guard brings the
        // folder back even if the write fails.
        swapped = true;
        QVERIFY(TestSupport::writeFile(tickets, "x"));
        observer.update(watcher, EventItemAdded, &last);
    }
    QVERIFY2(capture.contains(SevError, kCantTakeIn), qPrintable(capture.dump()));
    // Read after the batch has ended: the last item is alone in its group, which is closed by the
    // end of the scan, and its refusal may not be logged before that.
    const LogMessage refused = capture.find(kCantTakeIn);
    QCOMPARE(refused.file, QStringLiteral("b.pdf"));
    QCOMPARE(refused.argument, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QVERIFY(TestSupport::entries(flow.in).contains(QStringLiteral("b.pdf")));
    QCOMPARE(prefixed(), part);
    QCOMPARE(takeReceived().ready.size(), size_t(part));

    // First the file goes and then the folder comes back, as the rename needs the name to be free.
    // The flag is cleared afterwards, so that the guard leaves the folder alone.
    QVERIFY(QFile::remove(tickets));
    QVERIFY(QDir().rename(away, tickets));
    swapped = false;
    {
        DeliveryBatch scan;
        observer.update(watcher, EventItemAdded, &last);
    }
    // The item refused in the first scan is taken by the second under the same observer: 128 + 1
    // prefixed names, no entry without one, and one new job in the queue.
    QCOMPARE(prefixed(), part + 1);
    QCOMPARE(TestSupport::entries(flow.in).size(), part + 1);
    QCOMPARE(takeReceived().ready.size(), size_t(1));
}

// The same failure as with direct reports, but seen through a running watcher. An item that was
// refused must be reported again by a later scan without any change to the file, otherwise it
// would lie in the folder for ever.
void tst_WatchFolderObserver::unsavedTicketIsRetriedAtTheNextScan()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    const QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    const QString tickets = IJT::getDir();
    const QString notAFolder = fixture.path(QStringLiteral("not-a-folder"));
    QVERIFY(TestSupport::writeFile(notAFolder, "x"));
    IJT::setDir(notAFolder);
    auto restore = qScopeGuard([&] { IJT::setDir(tickets); });

    TestSupport::LogCapture capture;
    WatchFolderObserver observer(nullptr, fixture.server());
    WatchFolder watcher(flow.in, 1);
    watcher.setScanInterval(20);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    watcher.addObserver(observer);
    watcher.start();
    // The watcher scans while the test goes on, so it must be stopped on each way out before the
    // objects it uses are destroyed. The guard is declared after them and therefore runs first.
    auto stop = qScopeGuard([&] { watcher.stop(); });
    QVERIFY2(QTest::qWaitFor([&] { return capture.operations(SevError).count(kCantTakeIn) >= 1; }, 10000),
             qPrintable(capture.dump()));
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});

    IJT::setDir(tickets);
    // Waits on the queue, the last station of the intake. When a ticket is there, the new name and
    // the saved ticket are there too.
    QVERIFY(QTest::qWaitFor([&] { return ServerFixture::queue()->numberActiveIJTs() >= 1; }, 10000));
    // Stopped before the checks, so that no further scan changes the folder or the log while they
    // are compared. The guard is dismissed, as its work is done.
    watcher.stop();
    stop.dismiss();
    // Told once however many scans found it.
    QCOMPARE(capture.operations(SevError).count(kCantTakeIn), 1);
    const QStringList names = TestSupport::entries(flow.in);
    QCOMPARE(names.size(), 1);
    QVERIFY2(hasNewPrefix(names.first(), QStringLiteral("a.pdf")), qPrintable(names.first()));
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getActiveFileName(), QDir(flow.in).filePath(names.first()));
}

// Here the item stays where it is and a copy under the prefixed name goes to the injected folder.
// The list records size and time of the original as it was when copied; a later difference from
// that record is what makes it a new job again.
void tst_WatchFolderObserver::leaveOriginals()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    const QString injected = fixture.folder(QStringLiteral("Injected"));
    ObserverFlow flow(fixture);
    FlowObject in = flow.flow->getFlowObject(QStringLiteral("1"));
    in.createField(QStringLiteral("LeaveOriginals")).setValue(QStringLiteral("Yes"), false);
    in.createField(QStringLiteral("InjectedPath")).setValue(injected, false);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    auto *list = LeaveOriginalsList::create(fixture.path(QStringLiteral("listId1.xml")), flow.in);
    watcher.setLeaveOriginals(true, list);
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    // The file's time is set 100 seconds back and the changed file's 50 seconds back. The two
    // differ clearly even on a file system that keeps whole seconds, and neither depends on how
    // fast the test runs.
    TestSupport::setMtime(item, QDateTime::currentSecsSinceEpoch() - 100);

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});
    QCOMPARE(TestSupport::readFile(item), QByteArray("content"));
    const QStringList copies = TestSupport::entries(injected);
    QCOMPARE(copies.size(), 1);
    QVERIFY(hasNewPrefix(copies.first(), QStringLiteral("a.pdf")));
    const QString copy = QDir(injected).filePath(copies.first());
    QCOMPARE(TestSupport::readFile(copy), QByteArray("content"));
    QVERIFY(capture.contains(SevInfo, kAdded, copies.first()));
    QCOMPARE(capture.find(kAdded).outfolder, injected);
    // The copy arrives through the watcher of the injected folder.
    QVERIFY(takeReceived().ready.empty());
    const std::unique_ptr<IJT> ticket = savedTicket(copy);
    QVERIFY(ticket);
    QCOMPARE(ticket->getActiveFileName(), copy);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    QCOMPARE(ticket->getOccurenceList(QStringLiteral("Detected")).size(), 1);
    LeaveOriginalInfo info;
    // The record is checked against the file itself, the time in whole seconds. The size 7 is the
    // length of "content"; after the change it is 15, the length of "changed content".
    QVERIFY(list->hasFile(item, &info));
    QCOMPARE(info.modified.toSecsSinceEpoch(), QFileInfo(item).lastModified().toSecsSinceEpoch());
    QCOMPARE(info.size, qint64(7));

    // A changed original arrives again as a new job.
    QVERIFY(TestSupport::writeFile(item, "changed content"));
    TestSupport::setMtime(item, QDateTime::currentSecsSinceEpoch() - 50);
    // A change is no more than the release of a hold in an ordinary folder. In a folder that
    // leaves its originals it is the sign that the file has to be taken in again.
    observer.update(watcher, EventItemChanged, &item);
    const QStringList after = TestSupport::entries(injected);
    QCOMPARE(after.size(), 2);
    QStringList rest = after;
    // The listing does not say which copy is new, so the known one is taken out and the other
    // remains. The first copy has to stay untouched, as it is a job of its own.
    QVERIFY(rest.removeOne(copies.first()));
    const QString second = rest.value(0);
    QVERIFY(hasNewPrefix(second, QStringLiteral("a.pdf")));
    QCOMPARE(TestSupport::readFile(QDir(injected).filePath(second)), QByteArray("changed content"));
    QVERIFY(list->hasFile(item, &info));
    QCOMPARE(info.size, qint64(15));
    QCOMPARE(info.modified.toSecsSinceEpoch(), QFileInfo(item).lastModified().toSecsSinceEpoch());
    // The record of the first copy is replaced and not joined by a second one: the original
    // appears once in the list however many jobs it has become.
    QCOMPARE(list->getStoredFilesPath(), QStringList{item});
}

void tst_WatchFolderObserver::leaveOriginalsListSurvivesARestart()
{
    // The list records what the watcher compares: after a restart the
    // original is not taken again until it changes.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    const QString injected = fixture.folder(QStringLiteral("Injected"));
    ObserverFlow flow(fixture);
    FlowObject in = flow.flow->getFlowObject(QStringLiteral("1"));
    in.createField(QStringLiteral("LeaveOriginals")).setValue(QStringLiteral("Yes"), false);
    in.createField(QStringLiteral("InjectedPath")).setValue(injected, false);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    const QString listPath = fixture.path(QStringLiteral("listId1.xml"));
    const QString item = QDir(flow.in).filePath(QStringLiteral("a.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    TestSupport::setMtime(item, QDateTime::currentSecsSinceEpoch() - 100);
    WatchFolderObserver observer(nullptr, fixture.server());
    // One run is one life of the server's watcher: a new WatchFolder with the given list is
    // started, the body looks at what it does, and the watcher is stopped and destroyed. What
    // passes from one run to the next is the files and the list's file on the disk.
    const auto run = [&](ILeaveOriginalsList *list, const std::function<void(WatchFolder &)> &body) {
        WatchFolder watcher(flow.in, 1);
        watcher.setScanInterval(20);
        watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
        watcher.setLeaveOriginals(true, list);
        watcher.addObserver(observer);
        watcher.start();
        body(watcher);
        watcher.stop();
    };

    run(LeaveOriginalsList::create(listPath, flow.in), [&](WatchFolder &) {
        QVERIFY(QTest::qWaitFor([&] { return TestSupport::entries(injected).size() == 1; }, 10000));
    });
    // Checked once more outside the lambda. A QVERIFY that fails in the body leaves only the body,
    // and the rest of the test would go on as if the first copy were there.
    QCOMPARE(TestSupport::entries(injected).size(), 1);
    QVERIFY(QFileInfo::exists(listPath));

    // Read from the file the first run left, not passed on in memory. This is the step that stands
    // for the restart.
    LeaveOriginalsList *reopened = LeaveOriginalsList::open(listPath);
    QVERIFY(reopened);
    run(reopened, [&](WatchFolder &watcher) {
        // Five more finished scans give the watcher ample opportunity to take the original again.
        // A fixed pause would not show that it had scanned at all.
        const quint64 scans = watcher.completedScans();
        QVERIFY(QTest::qWaitFor([&] { return watcher.completedScans() >= scans + 5; }, 10000));
        QCOMPARE(TestSupport::entries(injected).size(), 1);
        QVERIFY(TestSupport::writeFile(item, "changed content"));
        TestSupport::setMtime(item, QDateTime::currentSecsSinceEpoch() - 50);
        QVERIFY(QTest::qWaitFor([&] { return TestSupport::entries(injected).size() == 2; }, 10000));
    });
    QCOMPARE(TestSupport::entries(flow.in), QStringList{QStringLiteral("a.pdf")});
    QVERIFY(takeReceived().ready.empty());
}

void tst_WatchFolderObserver::copyOfAJobFile_data()
{
    QTest::addColumn<bool>("jobFilePresent");
    QTest::newRow("job file present: a job of its own") << true;
    QTest::newRow("job file gone: the copy continues the job") << false;
}

// The copy carries the id of the job it was made from: "_<id>_a.pdf" gives "_<id>_a copy.pdf". Two
// files can't share one ticket, so what happens depends on whether the ticket's own file is still
// there.
void tst_WatchFolderObserver::copyOfAJobFile()
{
    QFETCH(bool, jobFilePresent);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const QString job = flow.placeJob(IJTStateCopied);
    const QString jobId = FileManager::getPrefix(QFileInfo(job).fileName());
    const QString copyName = QFileInfo(job).completeBaseName() + QStringLiteral(" copy.pdf");
    QString copy = QDir(flow.proof).filePath(copyName);
    QVERIFY(QFile::copy(job, copy));
    if (!jobFilePresent)
        QVERIFY(QFile::remove(job));

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &copy);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const IJT &ticket = *received.ready.front();
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("2"));
    // The ticket placed by the test was waiting in the state Copied. In both rows the copy arrives
    // nevertheless and is Moved, either with a new ticket or as the continuation of the old one.
    QCOMPARE(ticket.getState(), IJTStateMoved);
    if (jobFilePresent) {
        QStringList names = TestSupport::entries(flow.proof);
        QCOMPARE(names.size(), 2);
        names.removeOne(QFileInfo(job).fileName());
        // The new prefix goes in front of the whole name, so the old id is still to be read in it:
        // "_<new id>__<id>_a copy.pdf".
        QVERIFY2(hasNewPrefix(names.value(0), copyName), qPrintable(names.value(0)));
        const QString renamed = QDir(flow.proof).filePath(names.value(0));
        QCOMPARE(ticket.getJobId(), FileManager::getPrefix(names.value(0)));
        QCOMPARE(ticket.getFamilyID(), ticket.getJobId());
        QCOMPARE(ticket.getActiveFileName(), renamed);
        QCOMPARE(ticket.getOccurenceList(QStringLiteral("Detected")).size(), 1);
        // One action, the arrival, shows that the ticket was made anew. A ticket copied from the
        // job's would bring the waiting action along and have two.
        QCOMPARE(ticket.getActionList().size(), 1);
        // The job itself is left as it was.
        const std::unique_ptr<IJT> own = savedTicket(job);
        QVERIFY(own);
        QCOMPARE(own->getActiveFileName(), job);
        QCOMPARE(own->getState(), IJTStateCopied);
        QCOMPARE(own->getActionList().size(), 1);
        QVERIFY(!capture.contains(SevDebug, QStringLiteral("Inconsistent file names: ") + job
                                                + QStringLiteral(" : ") + copy, kContext));
    } else {
        QCOMPARE(TestSupport::entries(flow.proof), QStringList{copyName});
        QCOMPARE(ticket.getJobId(), jobId);
        QCOMPARE(ticket.getActiveFileName(), copy);
        QCOMPARE(actionField(ticket, "SourceFileName"), copy);
        // The action the job was waiting with and the arrival added behind it. Id and history
        // stay, only the file the ticket names has changed.
        QCOMPARE(ticket.getActionList().size(), 2);
        QVERIFY2(capture.contains(SevDebug,
                                  QStringLiteral("Inconsistent file names: ") + job + QStringLiteral(" : ") + copy,
                                  kContext),
                 qPrintable(capture.dump()));
        const std::unique_ptr<IJT> saved = savedTicket(copy);
        QVERIFY(saved);
        QCOMPARE(saved->getActiveFileName(), copy);
        QCOMPARE(saved->getActiveActionType(), QStringLiteral("Arrival"));
    }
}

void tst_WatchFolderObserver::jobGoneSinceTheListing_data()
{
    // In the second row the job's file was moved on and its ticket records the new place as well;
    // in the first the file is simply gone and the ticket knows nothing of it.
    QTest::addColumn<bool>("leftTheFlow"); // the ticket names the job in Out, stripped
    QTest::newRow("ticket names it here") << false;
    QTest::newRow("ticket names it where it went on") << true;
}

// The listing found a job that a hand-over finished from another job of the
// same listing took away before its turn (the asset of a metadata file): no
// job arrives, and its ticket still names the job where it is.
void tst_WatchFolderObserver::jobGoneSinceTheListing()
{
    QFETCH(bool, leftTheFlow);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const QString delivered = QDir(flow.out).filePath(QStringLiteral("a.pdf"));
    // The departure is written into the ticket before placeJob() saves it, and the file is moved
    // after that. The report that follows still uses the old path, as a listing made earlier
    // would.
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("3"), QStringLiteral("11"), [&](IJT &ticket) {
        if (leftTheFlow)
            JobHandOver::recordLeft(&ticket, flow.out, QFileInfo(ticket.getActiveFileName()).fileName(),
                                    delivered);
    });
    if (leftTheFlow)
        QVERIFY(QDir(flow.out).rename(QFileInfo(job).absoluteFilePath(), delivered));
    else
        QVERIFY(QFile::remove(job));
    // The ticket as it is before the report is the measure for the checks. The observer must not
    // point it back to the folder the job has left, as later steps find the job by it.
    const std::unique_ptr<IJT> before = savedTicket(job);
    QVERIFY(before);

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &job);
    QVERIFY(takeReceived().ready.empty());
    QCOMPARE(TestSupport::entries(flow.proof), QStringList());
    const std::unique_ptr<IJT> after = savedTicket(job);
    QVERIFY(after);
    QCOMPARE(after->getActiveFileName(), before->getActiveFileName());
    QCOMPARE(after->getStrippedFileName(), leftTheFlow ? delivered : QString());
    QCOMPARE(after->getState(), IJTStateMoved);
    QCOMPARE(after->getActionList().size(), 1);
    QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
}

void tst_WatchFolderObserver::waitingJobsResume_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("objectId");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<int>("savedState");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("message"); // followed by the job's path when it ends in ": "
    // The columns are of type int, which must match the type of the streamed values exactly. The
    // states are therefore turned into int once here or on the spot.
    const int copied = IJTStateCopied;
    QTest::newRow("processing") << int(IJTStateProcessing) << "11" << "3" << true << copied << int(SevDebug)
                                << "Inconsistent IJT state: ";
    QTest::newRow("failed") << int(IJTStateFailed) << "11" << "3" << true << copied << int(SevDebug)
                            << "Handling failed job: ";
    QTest::newRow("copied") << copied << "11" << "3" << true << copied << int(SevNone) << "";
    // The element or connection it waited for has left the flow (deleted, or
    // replaced by a new one of its name): it arrives here again and goes on
    // along the flow as it now is, said.
    const int moved = IJTStateMoved;
    const QString goesOn = QStringLiteral("The job waited for an element or connection that is no longer in "
                                          "the flow; it goes on along the flow as it now is: '%1'");
    // "99" is neither a connection nor an element of this flow. The rows cover the two kinds of
    // missing target, and the third the same case for a job that was being processed, where the
    // warning takes the place of the debug message.
    QTest::newRow("connection removed") << copied << "99" << "3" << true << moved << int(SevWarning) << goesOn;
    QTest::newRow("object removed") << copied << "11" << "99" << true << moved << int(SevWarning) << goesOn;
    QTest::newRow("processing, connection removed") << int(IJTStateProcessing) << "99" << "3" << true << moved
                                                    << int(SevWarning) << goesOn;
    // An arrival cut short by a crash: no connection to wait for; it goes on.
    QTest::newRow("processing arrival, no connection") << int(IJTStateProcessing) << "" << "3" << true
                                                       << copied << int(SevDebug) << "Inconsistent IJT state: ";
    // With a state that says nothing, the observer has no ground for choosing a next step: it logs
    // an assertion, queues nothing and leaves the saved ticket as it was.
    QTest::newRow("unknown state") << int(IJTStateUnknown) << "11" << "3" << false << int(IJTStateUnknown)
                                   << int(SevAssert) << "Inconsistent IJT state: ";
}

void tst_WatchFolderObserver::waitingJobsResume()
{
    // A job found in a folder with its ticket waiting for its active action
    // (after a restart, say) is queued with that action, not a new arrival.
    QFETCH(int, state);
    QFETCH(QString, connection);
    QFETCH(QString, objectId);
    QFETCH(bool, queued);
    QFETCH(int, savedState);
    QFETCH(int, severity);
    QFETCH(QString, message);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString job = flow.placeJob(IJTState(state), objectId, connection);
    // The id of the waiting action is kept to show that this very action is queued. An action made
    // anew with the same fields would have another id.
    const QString actionId = savedTicket(job)->getActiveActionId();

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &job);
    QCOMPARE(TestSupport::entries(flow.proof), QStringList{QFileInfo(job).fileName()});
    const Received received = takeReceived();
    QVERIFY(received.held.empty());
    QCOMPARE(received.ready.size(), size_t(queued ? 1 : 0));
    // The savedState column chooses between the two outcomes. Moved stands for a new arrival at
    // this element and is checked completely here, up to the return; Copied stands for the waiting
    // action carried on.
    if (queued && savedState == IJTStateMoved) {
        // Sent on anew: an arrival here, along the flow as it now is.
        const IJT &ticket = *received.ready.front();
        QCOMPARE(ticket.getState(), IJTStateMoved);
        QCOMPARE(ticket.getActionList().size(), 2);
        QCOMPARE(ticket.getActiveActionType(), QStringLiteral("Arrival"));
        QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("2"));
        // The connection the job had been copied for is cleared. If it stayed, the next look at
        // the ticket would again find a job waiting for something that is not in the flow.
        QCOMPARE(ticket.getCopiedForConnection(), QString());
        const std::unique_ptr<IJT> saved = savedTicket(job);
        QVERIFY(saved);
        QCOMPARE(int(saved->getState()), savedState);
        QVERIFY2(capture.contains(message), qPrintable(capture.dump()));
        QCOMPARE(int(capture.find(message).severity), severity);
        QCOMPARE(capture.find(message).argument, QFileInfo(job).fileName());
        return;
    }
    if (queued) {
        const IJT &ticket = *received.ready.front();
        QCOMPARE(ticket.getState(), IJTStateCopied);
        QCOMPARE(ticket.getActiveActionId(), actionId);
        QCOMPARE(ticket.getActionList().size(), 1);
        QCOMPARE(actionField(ticket, "ObjectId"), objectId);
        QCOMPARE(ticket.getActiveFileName(), job);
    }
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(int(saved->getState()), savedState);
    QCOMPARE(saved->getActionList().size(), 1);
    if (!message.isEmpty()) {
        // A message that ends in ": " is followed by the job's path; the others are compared as
        // they stand.
        const QString expected = message.endsWith(QLatin1String(": ")) ? message + job : message;
        QVERIFY2(capture.contains(Severity(severity), expected, kContext), qPrintable(capture.dump()));
    }
}

void tst_WatchFolderObserver::heldJob_data()
{
    QTest::addColumn<QString>("connectionHold");
    QTest::addColumn<bool>("targetIsProblem");
    QTest::addColumn<bool>("released");
    // A hold is lifted only if neither the connection nor the target stands against it. The other
    // two rows each leave exactly one obstacle, so that each is shown to be enough by itself.
    QTest::newRow("connection and target accept") << "No" << false << true;
    QTest::newRow("connection on hold") << "Yes" << false << false;
    QTest::newRow("target is a problem object") << "No" << true << false;
}

void tst_WatchFolderObserver::heldJob()
{
    QFETCH(QString, connectionHold);
    QFETCH(bool, targetIsProblem);
    QFETCH(bool, released);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {}, QStringLiteral("Proof"), QStringLiteral("Folder"), connectionHold);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // In each row the saved action is on hold at the start. Released or not is then the observer's
    // own decision, made from the connection's present setting and the target's present state.
    QString job = flow.placeJob(IJTStateCopied, QStringLiteral("3"), QStringLiteral("11"), [](IJT &ticket) {
        ticket.getActiveAction().setProperty(QStringLiteral("Hold"), QStringLiteral("Yes"));
    });
    // The target's trouble is registered with the problem manager and not written into the flow;
    // the flow is the same as in the first row.
    if (targetIsProblem)
        ProblemProcessManager::instance()->addProblemObject(flow.flow.get(), QStringLiteral("3"),
                                                            QStringLiteral("Folder"), QString(),
                                                            QStringLiteral("unreachable"), nullptr);

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(released ? 1 : 0));
    QCOMPARE(received.held.size(), size_t(released ? 0 : 1));
    const IJT &ticket = released ? *received.ready.front() : *received.held.front();
    const QString hold = released ? QStringLiteral("No") : QStringLiteral("Yes");
    QCOMPARE(actionField(ticket, "Hold"), hold);
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("3"));
    QCOMPARE(ticket.getActionList().size(), 1);
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    // The decision has to be on the disk as well, or a restart would find the job on hold again.
    QCOMPARE(actionField(*saved, "Hold"), hold);
}

void tst_WatchFolderObserver::newJobsTakeTheirOwnFolderSettings()
{
    // New items of two folders reported in turns within one delivery: each
    // job takes the settings of its own folder, however the reports mix.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    // The settings belong to the proof element alone. The element "In" has none of them, so a
    // setting that slipped from one folder's job to the other's shows up in either direction.
    ObserverFlow flow(fixture, {"MiniStat=Yes", "AttachHierarchyInfo=Yes", "IncludeFolderName=No"});
    WatchFolder inWatcher(flow.in, 1);
    inWatcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolder proofWatcher(flow.proof, 1);
    proofWatcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const int count = 6;
    TestSupport::LogCapture capture;
    {
        DeliveryBatch batch;
        for (int i = 0; i < count; ++i) {
            // Items 1 and 4 go to "In", items 0, 2, 3 and 5 to "Proof": four and two. The order
            // has changes from one folder to the other as well as two reports in a row for the
            // same one.
            const bool proof = i % 3 != 1; // proof, in, proof, proof, in, proof
            QString item = QDir(proof ? flow.proof : flow.in)
                               .filePath(QStringLiteral("job%1.pdf").arg(i));
            QVERIFY(TestSupport::writeFile(item, "content"));
            observer.update(proof ? static_cast<Subject &>(proofWatcher) : inWatcher,
                            EventItemAdded, &item);
        }
    }
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(count));
    int proofJobs = 0;
    for (const std::unique_ptr<IJT> &ticket : received.ready) {
        // The slash belongs to the comparison; without it, a folder whose name merely begins the
        // same way would match too.
        const bool proof = ticket->getActiveFileName().startsWith(flow.proof + QLatin1Char('/'));
        proofJobs += proof;
        QString stampName;
        const QString stamp = ticket->getTimeStamp(stampName);
        QCOMPARE(stampName, proof ? QStringLiteral("Proof") : QString());
        QCOMPARE(stamp.isEmpty(), !proof);
        QCOMPARE(ticket->getLocationPath(), proof ? QStringLiteral("/Proof") : QString());
        QCOMPARE(actionField(*ticket, "ObjectId"), proof ? QStringLiteral("2") : QStringLiteral("1"));
    }
    QCOMPARE(proofJobs, 4);
    // The prefix messages name the element each item came to.
    int proofMessages = 0;
    int inMessages = 0;
    for (const LogMessage &message : capture.messages()) {
        if (message.operation != kAdded)
            continue;
        proofMessages += message.element == QLatin1String("Proof");
        inMessages += message.element == QLatin1String("In");
    }
    QCOMPARE(proofMessages, 4);
    QCOMPARE(inMessages, 2);
}

void tst_WatchFolderObserver::waitingJobStatistics_data()
{
    // A folder sets its own stamp or, with statistics off, removes the one the job came with, so
    // that no other element's time is taken for its own. An element that is not a folder does not
    // touch the stamp.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("miniStat");
    QTest::addColumn<QString>("stampName"); // "old": the ticket's stamp stays
    QTest::newRow("folder with statistics") << "Folder" << "Yes" << "Proof";
    QTest::newRow("folder without statistics") << "Folder" << "No" << "";
    QTest::newRow("not a folder") << "Checkpoint" << "Yes" << "old";
}

void tst_WatchFolderObserver::waitingJobStatistics()
{
    QFETCH(QString, type);
    QFETCH(QString, miniStat);
    QFETCH(QString, stampName);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {"MiniStat=" + miniStat}, QStringLiteral("Proof"), type);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // A stamp far in the past under a name no element has makes the three outcomes easy to tell
    // apart: replaced, removed or left alone.
    QString job = flow.placeJob(IJTStateCopied, QStringLiteral("3"), QStringLiteral("11"), [](IJT &ticket) {
        ticket.setTimeStamp(QStringLiteral("2001-01-01T00:00:00.000Z"), QStringLiteral("old"));
    });
    // One millisecond is taken off to allow for the rounding to whole milliseconds in the stamp's
    // text; a stamp set in the same moment must not look older than the start.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const std::unique_ptr<IJT> saved = savedTicket(job);
    // Both the queued ticket and the one on the disk are looked at: the change has to be saved and
    // not just passed on in memory.
    for (const IJT *ticket : {received.ready.front().get(), saved.get()}) {
        QVERIFY(ticket);
        QString name;
        const QString value = ticket->getTimeStamp(name);
        QCOMPARE(name, stampName);
        if (stampName == QLatin1String("old")) {
            QCOMPARE(value, QStringLiteral("2001-01-01T00:00:00.000Z"));
        } else if (stampName.isEmpty()) {
            QCOMPARE(value, QString());
        } else {
            // The "Z" in the pattern is read as a plain letter, so the parsed value carries no
            // time zone of its own. Setting UTC says what the text means; without it, the value
            // would count as local time and the comparison would be off by the zone's distance.
            QDateTime stamp = QDateTime::fromString(value, QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
            stamp.setTimeZone(QTimeZone::utc());
            QVERIFY2(stamp.isValid() && stamp >= before && stamp <= QDateTime::currentDateTimeUtc(),
                     qPrintable(value));
        }
    }
}

void tst_WatchFolderObserver::attachHierarchyInfo_data()
{
    // "Yes" in the first column adds one level to the job's location path, the second says on
    // which side: in front with "Yes", behind with "No". For "/a" that gives "/Proof/a" or
    // "/a/Proof". With an empty path both give "/Proof".
    QTest::addColumn<QString>("attach");
    QTest::addColumn<QString>("includeName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name on top") << "Yes" << "Yes" << "Proof" << "/a" << "/Proof/a";
    QTest::newRow("name at the end") << "Yes" << "No" << "Proof" << "/a" << "/a/Proof";
    QTest::newRow("name on top of nothing") << "Yes" << "Yes" << "Proof" << "" << "/Proof";
    QTest::newRow("name at the end of nothing") << "Yes" << "No" << "Proof" << "" << "/Proof";
    QTest::newRow("deeper location") << "Yes" << "No" << "Proof" << "/a/b" << "/a/b/Proof";
    // An element without a name would add an empty level. The last part of its folder's path is
    // used in its place, which is why the fixture's folder is called "ProofFolder" and not
    // "Proof".
    QTest::newRow("nameless element: folder name") << "Yes" << "Yes" << "" << "/a" << "/ProofFolder/a";
    QTest::newRow("not attached") << "No" << "Yes" << "Proof" << "/a" << "/a";
}

void tst_WatchFolderObserver::attachHierarchyInfo()
{
    QFETCH(QString, attach);
    QFETCH(QString, includeName);
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, expected);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {"AttachHierarchyInfo=" + attach, "IncludeFolderName=" + includeName}, name);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // A ticket in the state Moved whose action runs the proof element over "10" is a job that has
    // just come in from "In". This is the case in which a folder puts its settings on a job.
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"),
                                [&](IJT &ticket) { ticket.setLocationPath(location); });

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getLocationPath(), expected);
    QCOMPARE(savedTicket(job)->getLocationPath(), expected);
    QCOMPARE(capture.contains(SevDebug,
                              QStringLiteral("Folder object name is empty. Using folder name for location path"),
                              kContext),
             name.isEmpty());
}

void tst_WatchFolderObserver::jobPriority_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("expected");
    // The job comes with priority 3. "None" and an empty setting leave it, while a number replaces
    // it, negative ones included. The 3 is neither the default of 0 nor one of the settings, so a
    // reset would be noticed.
    QTest::newRow("None") << "None" << 3;
    QTest::newRow("empty") << "" << 3;
    QTest::newRow("5") << "5" << 5;
    QTest::newRow("-2") << "-2" << -2;
}

void tst_WatchFolderObserver::jobPriority()
{
    QFETCH(QString, setting);
    QFETCH(int, expected);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {"SetJobPriority=" + setting});
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"),
                                [](IJT &ticket) { ticket.setPriority(3); });

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getPriority(), expected);
    QCOMPARE(savedTicket(job)->getPriority(), expected);
}

void tst_WatchFolderObserver::jobState_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("stamped"); // the job state got a new start time
    // The time belongs to the beginning of a state, so it is renewed only if the state's text
    // changes. Passing through a second folder with the same state keeps the time, and a folder
    // without a state keeps both.
    QTest::newRow("no job state") << "" << "" << "" << false;
    QTest::newRow("first job state") << "Proofing" << "" << "Proofing" << true;
    QTest::newRow("same job state") << "Proofing" << "Proofing" << "Proofing" << false;
    QTest::newRow("next job state") << "Printing" << "Proofing" << "Printing" << true;
    QTest::newRow("empty keeps the state") << "" << "Proofing" << "Proofing" << false;
}

void tst_WatchFolderObserver::jobState()
{
    QFETCH(QString, setting);
    QFETCH(QString, before);
    QFETCH(QString, expected);
    QFETCH(bool, stamped);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    // With a clock the test controls, the time before and after the report differs by exactly the
    // minute added below. On the real clock both could fall into the same moment, and a renewed
    // time would look like a kept one.
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 0), Qt::UTC));
    ObserverFlow flow(fixture, {"JobState=" + setting});
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"), [&](IJT &ticket) {
        if (!before.isEmpty())
            ticket.setJobState(before);
    });
    // Read before the clock moves on. It is the start time of the old state, or whatever a ticket
    // without a state returns; the last check asks only whether it has changed.
    const QDateTime startedBefore = savedTicket(job)->getJobStateTime();
    clock.advanceSecs(60); // a new start time differs from the old one

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QCOMPARE(received.ready.front()->getJobState(), expected);
    QCOMPARE(saved->getJobState(), expected);
    QCOMPARE(saved->getJobStateTime() != startedBefore, stamped);
}

void tst_WatchFolderObserver::folderStatisticsAndEmail()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {"MiniStat=Yes", "EmailInfo=" + emailInfo({"<all>=all@x.test", "Sub=sub@x.test"})});
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // The job lies directly in the folder and not in a subfolder "Sub". That the entry for "Sub"
    // is used nevertheless shows that a plain folder does not choose among its entries; a submit
    // hierarchy does.
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"));
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QString name;
    QDateTime stamp = QDateTime::fromString(saved->getTimeStamp(name), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    stamp.setTimeZone(QTimeZone::utc());
    QCOMPARE(name, QStringLiteral("Proof"));
    QVERIFY(stamp.isValid() && stamp >= before);
    // Every entry of the folder's e-mail info, whatever its subfolder.
    QCOMPARE(addressesOf(*saved), (QStringList{"all@x.test", "sub@x.test"}));
    QCOMPARE(addressesOf(*received.ready.front()), (QStringList{"all@x.test", "sub@x.test"}));
}

void tst_WatchFolderObserver::arrivalAction_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("leaveOriginals");
    QTest::addColumn<QString>("info");
    // True where the element's job state and priority apply. The problem files folder and the
    // submit point have the same fields set but must not put them on the job.
    QTest::addColumn<bool>("folderSettings");
    QTest::newRow("folder") << "Folder" << false << "" << true;
    QTest::newRow("problem files folder") << "ProblemFilesFolder" << false << "ProblemFilesFolder" << false;
    QTest::newRow("submit point") << "SubmitPoint" << false << "" << false;
    QTest::newRow("leave-originals folder: no action") << "Folder" << true << "" << true;
}

void tst_WatchFolderObserver::arrivalAction()
{
    QFETCH(QString, type);
    QFETCH(bool, leaveOriginals);
    QFETCH(QString, info);
    QFETCH(bool, folderSettings);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture, {"JobState=Proofing", "SetJobPriority=7"}, QStringLiteral("Proof"), type);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    // There is no list, just the mark that the folder leaves its originals. For a job that has a
    // ticket already, the mark decides whether an arrival action is added; the folder's settings
    // apply all the same.
    if (leaveOriginals)
        watcher.setLeaveOriginals(true, nullptr);
    WatchFolderObserver observer(nullptr, fixture.server());
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"));
    // In the row without a new action, the job has to be queued with the action it came with, and
    // the id shows that it is the same one.
    const QString actionId = savedTicket(job)->getActiveActionId();

    observer.update(watcher, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const IJT &ticket = *received.ready.front();
    if (leaveOriginals) {
        QCOMPARE(ticket.getActiveActionId(), actionId);
        QCOMPARE(ticket.getActionList().size(), 1);
    } else {
        QCOMPARE(ticket.getActionList().size(), 2);
        QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
        QCOMPARE(actionField(ticket, "Sourceobject"), QStringLiteral("2"));
        QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("2"));
        QCOMPARE(actionField(ticket, "SourceFileName"), job);
        QCOMPARE(actionField(ticket, "Priority"), QStringLiteral("Normal"));
        QCOMPARE(actionField(ticket, "Info"), info);
    }
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QCOMPARE(saved->getActiveActionId(), ticket.getActiveActionId());
    QCOMPARE(saved->getJobState(), folderSettings ? QStringLiteral("Proofing") : QString());
    // A ticket starts with priority 0, so 0 means that the element's setting of 7 was not applied.
    QCOMPARE(saved->getPriority(), folderSettings ? 7 : 0);
}

void tst_WatchFolderObserver::newJobArrivalChanges_data()
{
    // A new job's arrival changes are one piece of code whichever road
    // takes it in: alone (made after its prefix, each setting saved), or
    // in a scan's group (made on the lane that commits the group, in
    // memory only). The rows give the same job either way.
    // A folder whose settings are evaluated against the job (job state,
    // priority, e-mail info: their variables may read the job's file) makes
    // them after the prefix on either road.
    QTest::addColumn<bool>("inBatch");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("folderSettings"); // the folder's own settings apply
    QTest::addColumn<bool>("jobSettings"); // job state, priority and e-mail info set
    QTest::addColumn<QString>("info");
    for (const bool inBatch : {false, true}) {
        const char *road = inBatch ? ", in a scan's group" : ", alone";
        // This row is the one whose settings are made after the prefix on either road. The next
        // has none that look at the job, and the one after belongs to an element whose settings
        // don't apply, so in a group those two keep their changes in memory.
        QTest::newRow(qPrintable(QStringLiteral("folder") + road)) << inBatch << "Folder" << true << true << "";
        QTest::newRow(qPrintable(QStringLiteral("folder, statistics and hierarchy only") + road))
            << inBatch << "Folder" << true << false << "";
        QTest::newRow(qPrintable(QStringLiteral("problem files folder") + road))
            << inBatch << "ProblemFilesFolder" << false << true << "ProblemFilesFolder";
    }
}

void tst_WatchFolderObserver::newJobArrivalChanges()
{
    QFETCH(bool, inBatch);
    QFETCH(QString, type);
    QFETCH(bool, folderSettings);
    QFETCH(bool, jobSettings);
    QFETCH(QString, info);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    // Statistics and hierarchy information need nothing from the job's file and are set in each
    // row. The other three are added where the row asks for them.
    QStringList fields{"MiniStat=Yes", "AttachHierarchyInfo=Yes"};
    if (jobSettings)
        fields << "JobState=Proofing" << "SetJobPriority=7" << "EmailInfo=" + emailInfo({"<all>=all@x.test"});
    ObserverFlow flow(fixture, fields, QStringLiteral("Proof"), type);
    // Setting the fields is not enough: the element has to be of a type that applies them. For the
    // problem files folder this is false although the fields are there.
    const bool jobsOwn = folderSettings && jobSettings;
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.proof).filePath(QStringLiteral("new.pdf"));
    QVERIFY(TestSupport::writeFile(item, "content"));
    {
        std::optional<DeliveryBatch> batch;
        if (inBatch)
            batch.emplace();
        observer.update(watcher, EventItemAdded, &item);
    }
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const IJT &ticket = *received.ready.front();
    const QString job = ticket.getActiveFileName();
    QVERIFY(hasNewPrefix(QFileInfo(job).fileName(), QStringLiteral("new.pdf")));
    QVERIFY(QFileInfo::exists(job));
    // The arrival action, the active one (the job's first).
    QCOMPARE(ticket.getActionList().size(), 1);
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("2"));
    QCOMPARE(actionField(ticket, "SourceFileName"), job);
    QCOMPARE(actionField(ticket, "Priority"), QStringLiteral("Normal"));
    QCOMPARE(actionField(ticket, "Info"), info);
    // The folder's settings.
    IJT &held = *received.ready.front();
    QCOMPARE(held.getJobState(), jobsOwn ? QStringLiteral("Proofing") : QString());
    QCOMPARE(held.getPriority(), jobsOwn ? 7 : 0);
    QString stampedBy;
    QCOMPARE(held.getTimeStamp(stampedBy).isEmpty(), !folderSettings);
    QCOMPARE(stampedBy, folderSettings ? QStringLiteral("Proof") : QString());
    QCOMPARE(held.getLocationPath(), folderSettings ? QStringLiteral("/Proof") : QString());
    QCOMPARE(addressesOf(held), jobsOwn ? QStringList{"all@x.test"} : QStringList());
    // Made on the group's lane, the changes are in memory only: the ticket
    // on the disk still has the job as taken in, the job's next save
    // carries them, and after a crash it arrives again. Made after the
    // prefix, each setting is saved.
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    // No action on the disk while the queued ticket has its arrival: the saved ticket is the older
    // one here on purpose. A reader that needs the arrival has to take it from the queue's ticket
    // until the job is saved again.
    if (inBatch && !jobsOwn)
        QCOMPARE(saved->getActionList().size(), 0);
    QCOMPARE(saved->getJobState(), jobsOwn ? QStringLiteral("Proofing") : QString());
}

void tst_WatchFolderObserver::jobFromAnotherFlow()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.proof, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    // The ticket is in a folder of flow "F" but says that it belongs to "G". The observer goes by
    // the folder, writes the new flow into the ticket and lets the job arrive as usual.
    QString job = flow.placeJob(IJTStateMoved, QStringLiteral("2"), QStringLiteral("10"), [](IJT &ticket) {
        ticket.setFlowInfo(QStringLiteral("G"), QStringLiteral("Other"));
    });

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &job);
    QVERIFY(capture.contains(SevDebug, QStringLiteral("IJT is coming from another flow. Old flow Id: G New flow Id: F"),
                             kContext));
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getFlowId(), kFlowId);
    QCOMPARE(received.ready.front()->getFlowName(), QStringLiteral("Actions"));
    QCOMPARE(actionField(*received.ready.front(), "Type"), QStringLiteral("Arrival"));
    // The change of flow is on the disk too, so that a restart does not find a job of the other
    // flow in this folder.
    QCOMPARE(savedTicket(job)->getFlowId(), kFlowId);
}

void tst_WatchFolderObserver::submitHierarchy_data()
{
    QTest::addColumn<bool>("attach");
    QTest::addColumn<QString>("location");
    QTest::newRow("location path attached") << true << "/Sub/A/B";
    QTest::newRow("no location path") << false << "";
}

// The item lies two levels below the top of the hierarchy. Its first report gives it a prefix but
// does not queue it, the second, under the new name, makes it arrive; one job in the queue after
// both shows that the first queued nothing.
void tst_WatchFolderObserver::submitHierarchy()
{
    QFETCH(bool, attach);
    QFETCH(QString, location);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    // The top folder lies in a folder "Parent", for which there is an e-mail entry as well. It is
    // above the hierarchy, and its address must not be picked up.
    const QString top = fixture.folder(QStringLiteral("Parent/Top"));
    std::unique_ptr<Flow> flow = makeFlow();
    // The entries in scrambled order: the ticket gets them by folder level.
    addObject(*flow, "1", "object",
              {"Type=SubmitHierarchy", "Name=Sub", "Path=" + top,
               "EmailInfo=" + emailInfo({"Top=top@x.test", "Parent=parent@x.test", "A=a@x.test", "<all>=all@x.test",
                                         "Other=other@x.test", "B=b@x.test"})});
    addObject(*flow, "3", "object", {"Type=Folder", "Name=Out", "Path=" + fixture.folder(QStringLiteral("Out"))});
    addObject(*flow, "10", "connection", {"Type=Move", "Sourceobject=1", "Destobject=3", "Hold=No"});
    SubmitHierarchy hierarchy(top, QStringLiteral("Sub"), 2, QString(), QString(), 1);
    hierarchy.setFlow(flow.get(), QStringLiteral("1"));
    hierarchy.attachHierarchyInfo(attach, true, 2, false);
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = top + QStringLiteral("/A/B/x.pdf");
    QVERIFY(TestSupport::writeFile(item, "content"));

    observer.update(hierarchy, EventItemAdded, &item);
    const QStringList names = TestSupport::entries(top + QStringLiteral("/A/B"));
    QCOMPARE(names.size(), 1);
    QVERIFY(hasNewPrefix(names.first(), QStringLiteral("x.pdf")));
    QString job = top + QStringLiteral("/A/B/") + names.first();
    // A hierarchy reports the renamed item at a later scan, by its own
    // readiness rule; then it arrives.
    observer.update(hierarchy, EventItemAdded, &job);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const IJT &ticket = *received.ready.front();
    QCOMPARE(ticket.getActiveFileName(), job);
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
    // The element's name comes first and the folders below the top follow: "Sub", then "A" and
    // "B". With the setting off, the path stays empty.
    QCOMPARE(ticket.getLocationPath(), location);
    // The place where the item was submitted, relative to the hierarchy's top and with the name it
    // had before the prefix. It is recorded in both rows, whether or not the location path is
    // attached.
    QCOMPARE(ticket.getOriginalPath(), QStringLiteral("/A/B/x.pdf"));
    // The general entry comes first, then the folders from the item's own up to the top: B, A,
    // Top. "Parent" and "Other" are no part of that way and are left out.
    const QStringList expected{"all@x.test", "b@x.test", "a@x.test", "top@x.test"};
    QCOMPARE(addressesOf(ticket), expected);
    QCOMPARE(addressesOf(*savedTicket(job)), expected);
}

void tst_WatchFolderObserver::macFileTypeExtension_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("macType");
    QTest::addColumn<QString>("expected"); // the name after the prefix
    // True when the Mac type has an entry in the table and the setting is on, also if the name
    // needs no change after all.
    QTest::addColumn<bool>("mapped");      // "Should have extension: " logged
    // The table holds ".PDF", and the name gets ".pdf". The second row shows that case does not
    // matter when the extension is already there, the third that a different suffix is not
    // replaced but followed by the right one.
    QTest::newRow("extension added") << true << "report" << "PDF " << "report.pdf" << true;
    QTest::newRow("extension present") << true << "Report.PDF" << "PDF " << "Report.PDF" << true;
    QTest::newRow("another suffix") << true << "report.txt" << "PDF " << "report.txt.pdf" << true;
    QTest::newRow("no Mac type") << true << "report" << "" << "report" << false;
    QTest::newRow("unmapped Mac type") << true << "report" << "ZZZZ" << "report" << false;
    QTest::newRow("setting off") << false << "report" << "PDF " << "report" << false;
}

void tst_WatchFolderObserver::macFileTypeExtension()
{
    QFETCH(bool, setting);
    QFETCH(QString, name);
    QFETCH(QString, macType);
    QFETCH(QString, expected);
    QFETCH(bool, mapped);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    const QString table = fixture.path(QStringLiteral("PcExchange.xml"));
    // A table with a single entry, so that "PDF " is known and "ZZZZ" is not. The blank belongs to
    // the type: Mac types are four characters long.
    QVERIFY(TestSupport::writeFile(
        table, "<Table><Record PCExtension=\".PDF\" Type=\"PDF \" Creator=\"????\" Program=\"Reader\"/></Table>"));
    QVERIFY(PcExchange::createPcExchange(table));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("MacFileTypes/AddExtension"),
                                                              setting ? QStringLiteral("Yes") : QStringLiteral("No")));
    // The table and the setting are shared by the whole process. Both are taken back, or the names
    // in later tests would get extensions as well.
    auto restore = qScopeGuard([] {
        PcExchange::release();
        SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("MacFileTypes/AddExtension"),
                                                         QStringLiteral("No"));
    });
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString item = QDir(flow.in).filePath(name);
    QVERIFY(TestSupport::writeFile(item, "%PDF-1.4"));
    // Left out for the row without a Mac type, so that its file is one that never had such
    // information.
    if (!macType.isEmpty())
        QVERIFY(AppleFiles::setTypeAndCreator(item, macType, QStringLiteral("CARO")));

    TestSupport::LogCapture capture;
    observer.update(watcher, EventItemAdded, &item);
    QStringList names = TestSupport::entries(flow.in);
    // The Mac type may be kept in a companion file whose name starts with "._" next to the item.
    // It is no job and would spoil the count.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &entry) { return entry.startsWith(QLatin1String("._")); }),
                names.end());
    QCOMPARE(names.size(), 1);
    QVERIFY2(hasNewPrefix(names.first(), expected), qPrintable(names.first()));
    QCOMPARE(capture.contains(SevDebug, QStringLiteral("Should have extension: .PDF"), kContext), mapped);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getActiveFileName(), QDir(flow.in).filePath(names.first()));
}

namespace {

// An application element between the hot folder "Hot" and its output
// folder "Output" (element "4"), and one job "_<id>_a.pdf" in the hot
// folder whose ticket says Moved.
struct ApplicationFixture
{
    // The members are made in the order of their declaration: the output watcher takes the address
    // of the input folder, so `input` has to stand before `watcher`, and it is destroyed after it.
    // `ticketFlow` puts the job into another flow than the one the watcher works for.
    explicit ApplicationFixture(const ServerFixture &fixture, const QString &ticketFlow = kFlowId)
        : flow(fixture)
        , hot(fixture.folder(QStringLiteral("Hot")))
        , output(fixture.folder(QStringLiteral("Output")))
        , input(hot, true, 1, 60)
        , watcher(output, &input, 1)
    {
        addObject(*flow.flow, "4", "object", {"Type=Folder", "Name=Output", "Path=" + output});
        addObject(*flow.flow, "5", "object", {"Type=Application", "Name=App"});
        // The watcher belongs to the output element "4"; the job's ticket names the application
        // "5" as its goal. What turns up in the output folder is tied to the job by the id in its
        // name.
        watcher.setFlow(flow.flow.get(), QStringLiteral("4"));
        hotJob = ServerFixture::makeJob(hot, QStringLiteral("a.pdf"), "job");
        jobId = FileManager::getPrefix(QFileInfo(hotJob).fileName());
        std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(hotJob, *flow.flow, QStringLiteral("2"),
                                                              QStringLiteral("5"), QStringLiteral("Folder")));
        ticket->setState(IJTStateMoved);
        ticket->setFamilyID(jobId);
        // For the default flow the ticket keeps what makeTicket() wrote. Only the test of a
        // foreign job changes it.
        if (ticketFlow != kFlowId)
            ticket->setFlowInfo(ticketFlow, QStringLiteral("Other"));
        ticket->save();
    }

    // An output file of the job named "_<id>_" + name.
    QString outputFile(const QString &name) const
    {
        // With the job's own name "a.pdf" this is the job's file brought over by the application;
        // any other name is a file the application made for the job.
        return QDir(output).filePath(QLatin1Char('_') + jobId + QLatin1Char('_') + name);
    }

    ObserverFlow flow;
    QString hot;
    QString output;
    // Its hotJob file disappears when the job's output has come, so a test can see from the hot
    // folder whether the input side was told.
    GAInputFolder input;
    GAOutputFolder watcher;
    QString hotJob;
    QString jobId;
};

} // namespace

void tst_WatchFolderObserver::applicationOutputFile()
{
    // The application made a new file for the job: it gets a prefix of its
    // own and becomes a job, and the hot folder counts it (one output per
    // job here, so the job's input goes).
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ApplicationFixture app(fixture);
    WatchFolderObserver observer(nullptr, fixture.server());
    // The name carries the job's id but another extension, which makes it a new file of the job
    // and not the job itself.
    QString produced = app.outputFile(QStringLiteral("a.tif"));
    QVERIFY(TestSupport::writeFile(produced, "tiff"));

    TestSupport::LogCapture capture;
    observer.update(app.watcher, EventItemAdded, &produced);
    const QStringList names = TestSupport::entries(app.output);
    QCOMPARE(names.size(), 1);
    // The job's prefix is replaced and not kept behind the new one: "_<id>_a.tif" becomes "_<new
    // id>_a.tif". For an item that is not an application's output, the old prefix would stay in
    // the name.
    QVERIFY2(hasNewPrefix(names.first(), QStringLiteral("a.tif")), qPrintable(names.first()));
    const QString newId = FileManager::getPrefix(names.first());
    QVERIFY(newId != app.jobId);
    const QString renamed = QDir(app.output).filePath(names.first());
    QCOMPARE(TestSupport::readFile(renamed), QByteArray("tiff"));
    QVERIFY2(capture.contains(SevInfo, kOutputAdded, names.first()), qPrintable(capture.dump()));
    const LogMessage message = capture.find(kOutputAdded);
    QCOMPARE(message.flow, QStringLiteral("Actions"));
    QCOMPARE(message.element, QStringLiteral("Output"));
    QCOMPARE(message.outfile, names.first());
    QCOMPARE(message.outfolder, app.output);

    // The hot folder was told: the job's input is done with.
    QVERIFY(!QFileInfo::exists(app.hotJob));
    const std::unique_ptr<IJT> original(FileManager::instance()->getFileIJTByPrefix(app.jobId));
    QVERIFY(original);
    // The ticket of the finished input job is still there but marked as hidden, while its file has
    // gone.
    QCOMPARE(original->getHiddenMark(), QStringLiteral("Yes"));

    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    const IJT &ticket = *received.ready.front();
    QCOMPARE(ticket.getJobId(), newId);
    QCOMPARE(ticket.getActiveFileName(), renamed);
    QCOMPARE(ticket.getState(), IJTStateMoved);
    // The link between the two jobs: the new one has an id of its own, and its family id is the id
    // of the job it was made from.
    QCOMPARE(ticket.getFamilyID(), app.jobId);
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("Arrival"));
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("4"));
    QCOMPARE(actionField(ticket, "SourceFileName"), renamed);
}

void tst_WatchFolderObserver::applicationJobFile()
{
    // The job's own file in the output folder simply arrives.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ApplicationFixture app(fixture);
    WatchFolderObserver observer(nullptr, fixture.server());
    QString own = app.outputFile(QStringLiteral("a.pdf"));
    QVERIFY(QFile::rename(app.hotJob, own));
    {
        // The ticket has to name the file's new place before the observer sees it, as it would
        // when the application had moved the job. The block ends the test's own copy of the ticket
        // before the observer reads it.
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(app.jobId));
        QVERIFY(ticket);
        QVERIFY(FileManager::instance()->setFileIJT(own, ticket.get()));
    }

    TestSupport::LogCapture capture;
    observer.update(app.watcher, EventItemAdded, &own);
    // No second prefix: the file has the job's id and is the job's own, so it keeps both its name
    // and its ticket.
    QCOMPARE(TestSupport::entries(app.output), QStringList{QFileInfo(own).fileName()});
    QVERIFY(!capture.contains(kOutputAdded));
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getJobId(), app.jobId);
    QCOMPARE(received.ready.front()->getActiveFileName(), own);
    QCOMPARE(actionField(*received.ready.front(), "Type"), QStringLiteral("Arrival"));
}

void tst_WatchFolderObserver::applicationBusyFile()
{
    // Output the application is still writing stays as it is and is
    // reported again at a later scan.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ApplicationFixture app(fixture);
    WatchFolderObserver observer(nullptr, fixture.server());
    // This output is a folder, with a running program in it, and not a single file.
    QString produced = app.outputFile(QStringLiteral("Pages"));
    BusyJobFolder busy(produced);
    QVERIFY(busy.started());
    // True means that the file was not known before. The test makes it known here, as a scan would
    // have done, so that the last check can tell whether the observer had it forgotten.
    QVERIFY(app.watcher.setKnownFile(produced));

    TestSupport::LogCapture capture;
    observer.update(app.watcher, EventItemAdded, &produced);
    QVERIFY2(capture.contains(SevDebug, QStringLiteral("File is busy with external application: ") + produced,
                              kContext),
             qPrintable(capture.dump()));
    QCOMPARE(TestSupport::entries(app.output), QStringList{QFileInfo(produced).fileName()});
    // The input stays as long as the output is not finished. Nothing may be counted for the hot
    // folder at this point, or the job's input would go before its result is complete.
    QVERIFY(QFileInfo::exists(app.hotJob));
    QVERIFY(takeReceived().ready.empty());
    // Forgotten by the watcher: known anew.
    QVERIFY(app.watcher.setKnownFile(produced));
}

void tst_WatchFolderObserver::applicationFileOfAnotherFlow()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    // The ticket says "G", while the watcher works for "F". Unlike a plain folder, which takes
    // such a job over, the output folder leaves the file, the hot folder's job and the ticket as
    // they are.
    ApplicationFixture app(fixture, QStringLiteral("G"));
    WatchFolderObserver observer(nullptr, fixture.server());
    QString produced = app.outputFile(QStringLiteral("a.tif"));
    QVERIFY(TestSupport::writeFile(produced, "tiff"));

    TestSupport::LogCapture capture;
    observer.update(app.watcher, EventItemAdded, &produced);
    QCOMPARE(TestSupport::entries(app.output), QStringList{QFileInfo(produced).fileName()});
    QVERIFY(QFileInfo::exists(app.hotJob));
    QVERIFY(takeReceived().ready.empty());
    QVERIFY(!capture.contains(kOutputAdded));
    QCOMPARE(savedTicket(app.hotJob)->getFlowId(), QStringLiteral("G"));
}

namespace {

// The flow "F" with the FTP receive element "7" whose one connection "20"
// to the folder "8" passes files of `fileMask` in folders of `folderMask`.
std::unique_ptr<Flow> ftpFlow(const ServerFixture &fixture, const QString &directory, const QString &folderMask,
                              const QString &fileMask)
{
    std::unique_ptr<Flow> flow = makeFlow();
    addObject(*flow, "7", "object", {"Type=FTPReceive", "Name=Receive", "FTPDirectory=" + directory});
    addObject(*flow, "8", "object", {"Type=Folder", "Name=Out", "Path=" + fixture.folder(QStringLiteral("Out"))});
    // Without a mask the field stays empty, which lets files of any folder pass; the test of the
    // event kinds uses it that way.
    const QString folders = folderMask.isEmpty()
        ? QString()
        : QStringLiteral("<ValueDescription Type=\"folderpatterns\"><Value>%1</Value></ValueDescription>")
              .arg(folderMask);
    addObject(*flow, "20", "connection",
              {"Type=Move", "Sourceobject=7", "Destobject=8", "Hold=No", "IncludeFolderMask=" + folders,
               "IncludeMask=" + patterns(fileMask)});
    return flow;
}

// The watcher is never started, so no connection to a server is made. It serves as the source of
// the reports and holds the settings the observer asks it for.
std::unique_ptr<FtpWatchFolder> ftpWatcher(Flow *flow)
{
    std::unique_ptr<FtpWatchFolder> watcher(new FtpWatchFolder(nullptr, QStringLiteral("user"), QStringLiteral("secret"),
                                                               QStringLiteral("127.0.0.1"), QStringLiteral("in"),
                                                               QString(), QString(), 21, 2, true, true, 1000));
    watcher->setFlow(flow, QStringLiteral("7"));
    return watcher;
}

} // namespace

void tst_WatchFolderObserver::ftpItem_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("folderMask");
    QTest::addColumn<QString>("fileMask");
    QTest::addColumn<bool>("passes");
    QTest::newRow("subfolder below /in/") << "/in/" << "/in/sub/a.pdf" << "sub" << "*.pdf" << true;
    // The folder mask is held against the levels below the FTP directory only. For "/in/sub/a.pdf"
    // under "/in/" that is "sub", so the mask "sub" passes and the mask "in" does not. The rows
    // with "/in/deep/" show the same for a base of two levels, and those without slashes at the
    // front that the spelling of the two paths may differ.
    QTest::newRow("the base is not a folder level") << "/in/" << "/in/sub/a.pdf" << "in" << "*.pdf" << false;
    QTest::newRow("paths without slashes") << "in" << "in/sub/a.pdf" << "sub" << "*.pdf" << true;
    QTest::newRow("deeper base") << "/in/deep/" << "in/deep/sub/a.pdf" << "sub" << "*.pdf" << true;
    QTest::newRow("deeper base, its own level") << "/in/deep/" << "in/deep/sub/a.pdf" << "deep" << "*.pdf" << false;
    // A file directly in the base has no level to compare, so even a mask that fits nothing here
    // lets it pass. The file mask still applies, as the last row shows.
    QTest::newRow("file at the top: no folder level") << "/in/" << "/in/a.pdf" << "other" << "*.pdf" << true;
    QTest::newRow("login folder") << "/" << "sub/a.pdf" << "sub" << "*.pdf" << true;
    QTest::newRow("file mask refuses") << "/in/" << "/in/sub/a.txt" << "sub" << "*.pdf" << false;
}

void tst_WatchFolderObserver::ftpItem()
{
    QFETCH(QString, directory);
    QFETCH(QString, remote);
    QFETCH(QString, folderMask);
    QFETCH(QString, fileMask);
    QFETCH(bool, passes);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    std::unique_ptr<Flow> flow = ftpFlow(fixture, directory, folderMask, fileMask);
    std::unique_ptr<FtpWatchFolder> watcher = ftpWatcher(flow.get());
    FtpWatchFolderObserver observer(nullptr, fixture.server());
    // The temp folder is where the download will go later. Its entries are taken before the
    // report, so that the check does not depend on the folder being empty.
    const QString temp = SarocServer::mServerSettings.getTempFolder();
    const QStringList tempBefore = TestSupport::entries(temp);

    TestSupport::LogCapture capture;
    observer.update(*watcher, EventItemAdded, &remote);
    const Received received = takeReceived();
    QVERIFY(received.held.empty());
    QCOMPARE(received.ready.size(), size_t(passes ? 1 : 0));
    // Nothing is fetched or logged here.
    QCOMPARE(TestSupport::entries(temp), tempBefore);
    QVERIFY2(capture.operations(SevInfo).isEmpty() && capture.operations(SevError).isEmpty(),
             qPrintable(capture.dump()));
    // A file that no connection lets through leaves no ticket, so there is nothing more to look
    // at.
    if (!passes)
        return;
    const IJT &ticket = *received.ready.front();
    // The ticket already names the file that the download is going to make: in the temp folder,
    // under the remote file's name with a new prefix. The job's id comes from that prefix although
    // the file does not exist yet.
    const QString download = actionField(ticket, "DownloadFile");
    QCOMPARE(QFileInfo(download).absolutePath(), QDir(temp).absolutePath());
    const QString name = QFileInfo(download).fileName();
    QVERIFY2(hasNewPrefix(name, QFileInfo(remote).fileName()), qPrintable(name));
    QCOMPARE(ticket.getJobId(), FileManager::getPrefix(name));
    QCOMPARE(ticket.getFamilyID(), FileManager::getPrefix(name));
    QCOMPARE(ticket.getActiveFileName(), download);
    QCOMPARE(ticket.getState(), IJTStateCopied);
    // There is no connection in front of a receiving element, so its own id "7" stands in this
    // field, and the source of the action is "0".
    QCOMPARE(ticket.getCopiedForConnection(), QStringLiteral("7"));
    QCOMPARE(ticket.getActionList().size(), 1);
    QCOMPARE(actionField(ticket, "Sourceobject"), QStringLiteral("0"));
    QCOMPARE(actionField(ticket, "ObjectId"), QStringLiteral("7"));
    QCOMPARE(actionField(ticket, "SourceFileName"), remote);
    QCOMPARE(actionField(ticket, "Type"), QStringLiteral("FTPReceive"));
    QCOMPARE(actionField(ticket, "Priority"), QStringLiteral("Normal"));
    const std::unique_ptr<IJT> saved = savedTicket(download);
    QVERIFY(saved);
    QCOMPARE(saved->getActiveActionType(), QStringLiteral("FTPReceive"));
    QCOMPARE(saved->getState(), IJTStateCopied);
}

void tst_WatchFolderObserver::ftpEvents_data()
{
    // An item reported as added makes a ticket in either mode. A change counts only if the
    // originals stay on the server, since then the same remote file can hold something new. A
    // removal makes no ticket.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("leaveOriginals");
    QTest::addColumn<bool>("ticket");
    QTest::newRow("added") << int(EventItemAdded) << false << true;
    QTest::newRow("added, leaving originals") << int(EventItemAdded) << true << true;
    QTest::newRow("changed") << int(EventItemChanged) << false << false;
    QTest::newRow("changed, leaving originals") << int(EventItemChanged) << true << true;
    QTest::newRow("removed") << int(EventItemRemoved) << false << false;
    QTest::newRow("removed, leaving originals") << int(EventItemRemoved) << true << false;
    QTest::newRow("batch start") << 5 << true << false;
}

void tst_WatchFolderObserver::ftpEvents()
{
    QFETCH(int, kind);
    QFETCH(bool, leaveOriginals);
    QFETCH(bool, ticket);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    std::unique_ptr<Flow> flow = ftpFlow(fixture, QStringLiteral("/in/"), QString(), QStringLiteral("*.pdf"));
    std::unique_ptr<FtpWatchFolder> watcher = ftpWatcher(flow.get());
    if (leaveOriginals)
        watcher->setLeaveOriginals(true, nullptr);
    FtpWatchFolderObserver observer(nullptr, fixture.server());
    // Without a slash in front, while the element's directory is "/in/". The two still have to be
    // recognised as the same base.
    QString remote = QStringLiteral("in/a.pdf");

    observer.update(*watcher, kind, &remote);
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(ticket ? 1 : 0));
    if (ticket)
        QCOMPARE(actionField(*received.ready.front(), "SourceFileName"), remote);
}

void tst_WatchFolderObserver::twoFoldersAtOnce_data()
{
    QTest::addColumn<bool>("batched");
    QTest::addColumn<int>("perFolder");
    QTest::newRow("one by one") << false << 15;
    // Scans big enough for their groups to be handed, from both threads,
    // to the threads that finish groups (the queue hands out 400
    // jobs here at most: see takeReceived).
    QTest::newRow("scans of several groups") << true << 190;
}

void tst_WatchFolderObserver::twoFoldersAtOnce()
{
    // Two watchers report at the same time on their own threads: every
    // item becomes a job of its own.
    QFETCH(bool, batched);
    QFETCH(int, perFolder);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder inWatcher(flow.in, 1);
    inWatcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolder proofWatcher(flow.proof, 1);
    proofWatcher.setFlow(flow.flow.get(), QStringLiteral("2"));
    WatchFolderObserver observer(nullptr, fixture.server());
    for (int i = 0; i < perFolder; ++i) {
        QVERIFY(TestSupport::writeFile(QDir(flow.in).filePath(QStringLiteral("a%1.pdf").arg(i)), "a"));
        QVERIFY(TestSupport::writeFile(QDir(flow.proof).filePath(QStringLiteral("b%1.pdf").arg(i)), "b"));
    }
    // Folder and stem are passed by value, so each thread has strings of its own. The batch, too,
    // is made on the thread that reports, one for each scan.
    const auto report = [&](WatchFolder *watcher, QString folder, QString stem) {
        std::optional<DeliveryBatch> scan; // a scan's batch, completed as it ends
        if (batched)
            scan.emplace();
        for (int i = 0; i < perFolder; ++i) {
            QString item = QDir(folder).filePath(stem + QString::number(i) + QStringLiteral(".pdf"));
            observer.update(*watcher, EventItemAdded, &item);
        }
    };
    TestSupport::LogCapture capture;
    std::thread first(report, &inWatcher, flow.in, QStringLiteral("a"));
    std::thread second(report, &proofWatcher, flow.proof, QStringLiteral("b"));
    first.join();
    second.join();

    QSet<QString> jobIds;
    for (const QString &folder : {flow.in, flow.proof}) {
        const QStringList names = TestSupport::entries(folder);
        QCOMPARE(names.size(), perFolder);
        for (const QString &name : names) {
            // The name has to start with exactly one prefix: what follows it must not look like a
            // prefix again, which would be a file taken in twice by the two threads.
            QVERIFY2(FileManager::isJobId(FileManager::getPrefix(name)) && !FileManager::canStripPrefix(name.mid(7)),
                     qPrintable(name));
            jobIds.insert(FileManager::getPrefix(name));
        }
    }
    // The ids of both folders go into one set, so its size shows that the two threads never drew
    // the same id.
    QCOMPARE(jobIds.size(), 2 * perFolder);
    const Received received = takeReceived();
    QCOMPARE(int(received.ready.size()), 2 * perFolder);
    QSet<QString> queued;
    for (const auto &ticket : received.ready) {
        QCOMPARE(actionField(*ticket, "Type"), QStringLiteral("Arrival"));
        queued.insert(ticket->getJobId());
    }
    QCOMPARE(queued, jobIds);
    // Each scan's items took their prefixes in the order it reported them.
    QStringList prefixed[2];
    for (const LogMessage &message : capture.messages()) {
        // The comparison gives 0 for "In" and 1 for "Proof" and picks the list. The order is
        // checked within each folder only, as the two scans run side by side and their messages
        // may mix in any way.
        if (message.operation == kAdded)
            prefixed[message.outfolder == flow.proof] << message.outfile.mid(7);
    }
    for (const QString &stem : {QStringLiteral("a"), QStringLiteral("b")}) {
        QStringList reported;
        for (int i = 0; i < perFolder; ++i)
            reported << stem + QString::number(i) + QStringLiteral(".pdf");
        QCOMPARE(prefixed[stem == QLatin1String("b")], reported);
    }
}

// An item whose name is not valid UTF-8 can't be named by a path: the
// watcher gives it a valid UTF-8 name made from its own (the other bytes
// read as Latin-1) and says so, and it becomes a job under that name, its
// bytes intact; nothing stays under the old name.
void tst_WatchFolderObserver::nameNotUtf8IsTakenInUnderUtf8()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    // The byte 0xE9 is "é" in Latin-1; followed by a blank it is not valid UTF-8. The name is
    // built as bytes, since a QString could not carry it to the file system unchanged.
    const QByteArray bad = QFile::encodeName(flow.in) + "/caf\xe9 latin1.txt";
    {
        // The C function takes the name as bytes. QFile would encode a QString and so make a file
        // with a valid name, which is not the case to be tested.
        FILE *file = std::fopen(bad.constData(), "w");
        QVERIFY(file);
        std::fputs("Latin-1 job", file);
        std::fclose(file);
    }
    const QString cafe = QString::fromUtf8("caf\xc3\xa9 latin1.txt");
    TestSupport::LogCapture capture;
    WatchFolderObserver observer(nullptr, fixture.server());
    WatchFolder watcher(flow.in, 1);
    watcher.setScanInterval(20);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    watcher.addObserver(observer);
    watcher.start();
    auto stop = qScopeGuard([&] { watcher.stop(); });
    QVERIFY2(QTest::qWaitFor([&] { return ServerFixture::queue()->numberActiveIJTs() >= 1; }, 10000),
             qPrintable(capture.dump()));
    watcher.stop();
    stop.dismiss();
    // The folder's entries as bytes: the job, and no name that is not UTF-8.
    QList<QByteArray> listed;
    // Read with the system's own calls for the same reason: the names come as bytes, and a
    // leftover that is not valid UTF-8 would show up here as it is.
    if (DIR *dir = ::opendir(QFile::encodeName(flow.in).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                listed << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    QCOMPARE(listed.size(), 1);
    const QString name = QString::fromUtf8(listed.first());
    // Going to a QString and back gives the same bytes only for valid UTF-8; an invalid byte would
    // come back as a replacement character.
    QCOMPARE(name.toUtf8(), listed.first());
    QVERIFY2(hasNewPrefix(name, cafe), qPrintable(name));
    const QString job = QDir(flow.in).filePath(name);
    QCOMPARE(TestSupport::readFile(job), QByteArray("Latin-1 job"));
    QVERIFY2(capture.contains(SevWarning, kRenamedToUtf8), qPrintable(capture.dump()));
    const LogMessage renamed = capture.find(kRenamedToUtf8);
    // The old name can't be shown as it is, so the message writes the offending byte as \xE9. The
    // new name has the same letter properly encoded.
    QCOMPARE(renamed.argument, QStringLiteral("caf\\xE9 latin1.txt"));
    QCOMPARE(renamed.outfile, cafe);
    QCOMPARE(renamed.outfolder, flow.in);
    QCOMPARE(renamed.flow, QStringLiteral("Actions"));
    QCOMPARE(renamed.element, QStringLiteral("In"));
    QVERIFY(!capture.contains(kPrefixFailed));
    const Received received = takeReceived();
    QCOMPARE(received.ready.size(), size_t(1));
    QCOMPARE(received.ready.front()->getActiveFileName(), job);
    // The mended name counts as the job's original name, since the rename took place before the
    // item was reported.
    QCOMPARE(received.ready.front()->getOriginalFileName(), cafe);
}

void tst_WatchFolderObserver::groupWhoseTicketsThrowIsTakenAtTheNextScan_data()
{
    QTest::addColumn<int>("throwAt"); // the job whose ticket write throws
    // With 0 the group fails before any ticket was written, with 2 when the jobs 0 and 1 already
    // have theirs. The second row therefore also needs the written tickets to be taken back.
    QTest::newRow("first") << 0;
    QTest::newRow("after two were written") << 2;
}

// Writing the tickets of a scan's group runs out of memory: the scan's
// batch still ends (its group is finished, the second step queued), the
// group's items keep their names and leave no ticket, and the next scan
// takes them in.
void tst_WatchFolderObserver::groupWhoseTicketsThrowIsTakenAtTheNextScan()
{
    QFETCH(int, throwAt);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ObserverFlow flow(fixture);
    WatchFolder watcher(flow.in, 1);
    watcher.setFlow(flow.flow.get(), QStringLiteral("1"));
    WatchFolderObserver observer(nullptr, fixture.server());
    const int count = 4;
    QStringList items;
    for (int i = 0; i < count; ++i) {
        items << QDir(flow.in).filePath(QStringLiteral("job%1.pdf").arg(i));
        QVERIFY(TestSupport::writeFile(items.last(), "content"));
    }
    // Lists the ticket files found anywhere under the tickets' folder, so that the lists before
    // and after the failed scan can be compared and a leftover is seen whatever its id.
    const auto ticketFiles = [] {
        QStringList found;
        for (const QString &path : TestSupport::tree(IJT::getDir())) {
            if (path.endsWith(QStringLiteral(".ijt")))
                found << path;
        }
        return found;
    };
    const QStringList ticketsBefore = ticketFiles();
    // The hook captures nothing and runs on a lane's thread, so it gets the place from a static
    // variable, which is atomic for that reason.
    static std::atomic<int> s_throwAt;
    s_throwAt.store(throwAt);
    WatchFolderObserver::setGroupCommitFault([](size_t job) {
        if (int(job) == s_throwAt.load())
            throw std::bad_alloc();
    });
    auto noFault = qScopeGuard([] { WatchFolderObserver::setGroupCommitFault(nullptr); });
    TestSupport::LogCapture capture;
    // The scan on a thread of its own: a batch that never ends is a failure
    // here, not a test that hangs.
    auto scanned = std::make_shared<std::promise<void>>();
    // The promise is held by a shared pointer that the thread has a copy of, so it lives until the
    // thread has set it, whichever of the two is done first.
    std::future<void> done = scanned->get_future();
    std::thread([&, scanned] {
        {
            DeliveryBatch batch;
            for (int i = 0; i < count; ++i) {
                QString item = items.at(i);
                observer.update(watcher, EventItemAdded, &item);
            }
        }
        scanned->set_value();
    }).detach();
    // The thread is detached and uses the test's local objects by reference. If it did not finish,
    // returning from here would destroy them under it, so the program is ended at once and the
    // test is not merely marked as failed.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        qFatal("The scan's batch did not end after a ticket write threw");
    // The hook has to go before the next scan, which would throw at the same place otherwise.
    WatchFolderObserver::setGroupCommitFault(nullptr);
    QStringList names = TestSupport::entries(flow.in);
    std::sort(names.begin(), names.end());
    // The four names are unchanged although one write threw: the group is taken in as a whole or
    // not at all, and no item is renamed without a ticket on the disk.
    QCOMPARE(names, QStringList({"job0.pdf", "job1.pdf", "job2.pdf", "job3.pdf"}));
    QCOMPARE(ticketFiles(), ticketsBefore);
    QVERIFY(takeReceived().ready.empty());
    QVERIFY2(capture.contains(SevError, kCantTakeInUnknown), qPrintable(capture.dump()));

    // The next scan.
    {
        DeliveryBatch batch;
        for (int i = 0; i < count; ++i) {
            QString item = items.at(i);
            observer.update(watcher, EventItemAdded, &item);
        }
    }
    names = TestSupport::entries(flow.in);
    QCOMPARE(names.size(), count);
    for (const QString &name : std::as_const(names))
        QVERIFY2(!FileManager::getPrefix(name).isEmpty(), qPrintable(name));
    // Four items, four jobs. The failed scan left nothing in the queue and nothing in the observer
    // that would keep the same paths from being taken now.
    QCOMPARE(takeReceived().ready.size(), size_t(count));
}

// Runs the slots with a QCoreApplication and without a user interface. The .moc file after it
// holds the code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_WatchFolderObserver)
#include "tst_watchfolderobserver.moc"
