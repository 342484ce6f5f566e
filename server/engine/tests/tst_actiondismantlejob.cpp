/*
 * Runs ActionDismantleJob on small jobs and checks what ends up on disk, in the log and in the job
 * queue. The dismantling tests build a flow from XML, place a job in the input folder and call the
 * action; the tickets it queues are then taken out, copied into plain records and compared. A
 * second group calls processDismantledJobs instead, which queues again the items already lying in
 * the backing folder. The path helpers are checked from tables alone. Queue, file manager and
 * problem manager are reached through shared instances, so init and cleanup must set up and clear
 * flow 7 around every test row.
 */
#include "server/core/sarocserver.h"
#include "server/engine/actiondismantlejob.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// Must equal the Data Id in the XML of dismantlerFlow: the queue is registered under this id, and
// held tickets and problem objects are looked up by it.
const QString kFlowId = QStringLiteral("7");

// What a queued ticket says, read before the queue deletes it.
struct Queued
{
    QString name; // active file name without prefix
    QString path; // active file
    IJTState state = IJTStateUnknown;
    QString actionType;
    QString objectId;
    QString sourceObject;
    QString sourceFileName;
    QString priority;
    QString hold;
    QString originalPath;
    QString locationPath;
    QString parent;
    // Stays empty when the ticket has no occurrences; after a dismantling it reads, for instance,
    // "Processed|JobDismantler|1".
    QString lastOccurrence; // type|module|element id
    QList<Email> email;
};

// Copies everything by value, so the record outlives the ticket. The callers finalize or delete
// the ticket right after this call.
Queued describe(IJT *ticket)
{
    Queued q;
    q.path = ticket->getActiveFileName();
    // The prefix differs from item to item, so the bare name is what tests can sort by and compare
    // with fixed text.
    q.name = FileManager::fileNameWithoutPrefix(QFileInfo(q.path).fileName());
    q.state = ticket->getState();
    // The cast makes the call go through the const view of the ticket, so describing it needs no
    // write access.
    const IJTAction action = static_cast<const IJT *>(ticket)->getActiveAction();
    q.actionType = action.getProperty("Type");
    q.objectId = action.getProperty("ObjectId");
    q.sourceObject = action.getProperty("Sourceobject");
    q.sourceFileName = action.getProperty("SourceFileName");
    q.priority = action.getProperty("Priority");
    q.hold = action.getProperty("Hold");
    q.originalPath = ticket->getOriginalPath();
    q.locationPath = ticket->getLocationPath();
    q.parent = ticket->getParentIJTName();
    const QList<OccurrenceFullInfo> occurrences = ticket->getOccurenceList();
    // last() must not be called on an empty list.
    if (!occurrences.isEmpty())
        q.lastOccurrence = occurrences.last().Type + "|" + occurrences.last().Module + "|"
            + occurrences.last().ElementId;
    q.email = ticket->getEmailList();
    return q;
}

// A flow "Proofs" (id 7): the dismantler "1" named "Dismantler" with
// `fields`, the folder "2", the connection "3" (1 -> 2, not held) and the
// connection "4" (1 -> 2, held).
std::unique_ptr<Flow> dismantlerFlow(const QString &fields, const QString &folder)
{
    // The fields go in unescaped because they are already markup built by field(), while the
    // folder path is plain text and is escaped here. Both are handed to a single arg() call, which
    // replaces them in one pass, so a "%2" inside a field value is not mistaken for the folder
    // placeholder.
    const QString xml =
        QStringLiteral(
            "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name><FlowFolder>Proofs</FlowFolder>"
            "</Fields></Header>"
            "<Object Id=\"1\" Class=\"object\"><Fields><Type>JobDismantler</Type>"
            "<Name>Dismantler</Name>%1</Fields></Object>"
            "<Object Id=\"2\" Class=\"object\"><Fields><Type>Folder</Type><Name>Out</Name>"
            "<Path>%2</Path></Fields></Object>"
            "<Object Id=\"3\" Class=\"connection\"><Fields><Type>Filter</Type>"
            "<Sourceobject>1</Sourceobject><Destobject>2</Destobject><Hold>No</Hold>"
            "</Fields></Object>"
            "<Object Id=\"4\" Class=\"connection\"><Fields><Type>Filter</Type>"
            "<Sourceobject>1</Sourceobject><Destobject>2</Destobject><Hold>Yes</Hold>"
            "</Fields></Object></Data>")
            .arg(fields, folder.toHtmlEscaped());
    // The returned pointer takes ownership of the flow. Callers check it for null before use.
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

// Builds one element of the flow XML: field("SubfolderLevels", "2") gives an element of that name
// with the text 2. The value is escaped, so a value that is XML itself, as in the EmailInfo test,
// stays the text of this one element.
QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// Items end with "/" for folders.
void make(const QString &root, const QStringList &items)
{
    // A failed check in this loop leaves only this helper; the calling test is marked as failed
    // but keeps running.
    for (const QString &item : items) {
        if (item.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(root + "/" + item));
        else
            QVERIFY(TestSupport::writeFile(root + "/" + item, "data"));
    }
}

} // namespace

// Qt Test calls the private slots by itself: a slot ending in _data fills the table for the slot
// of the same name, and init and cleanup run around each row of it. No row may therefore rely on
// files or tickets of the row before.
class tst_ActionDismantleJob : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void names();
    void locationPath_data();
    void locationPath();
    void fullItemPath_data();
    void fullItemPath();
    void dismantle_data();
    void dismantle();
    void hierarchyInfo_data();
    void hierarchyInfo();
    void emailInfoOfTheJobName();
    void itemThatCannotBeMoved();
    void missingBackingFolder_data();
    void missingBackingFolder();
    void failures_data();
    void failures();
    void linkedFolderIsNotEntered();
    void requeue_data();
    void requeue();
    void requeueErrors_data();
    void requeueErrors();
    void restartRequeuesDismantledItems();

private:
    // A job in the input folder: a file, or a folder holding `items`.
    PluginTest::Job makeJob(const Flow *flow, const QString &name, const QStringList &items,
                            bool folder);
    // Takes every executable ticket out of the queue.
    QList<Queued> takeExecutable();
    // Takes the held tickets of the test flow out of the queue and deletes them after copying
    // their contents.
    QList<Queued> takeHeld();
    // Looked up on each call instead of being stored; init and cleanup check it for null before
    // using it.
    IJTQueue *queue() const { return ProblemProcessManager::instance()->jobQueue(); }

    // Declared before the server, so that it is destroyed after it, the same order cleanup uses.
    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<SarocServer> m_server;
    // The dismantler's backing folder, passed to the flow as InjectedPath; dismantled items are
    // moved here.
    QString m_backing;
    // Path of the folder object "2", the destination of both connections.
    QString m_out;
};

// The environment comes first because the counters and folders used further down belong to it.
// m_backing and m_out get their values here, after the _data slot has run, so table rows can't
// contain them and the tests fill them in later.
void tst_ActionDismantleJob::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    QVERIFY(SarocServer::loadSettings());
    m_server = std::make_unique<SarocServer>();
    // The server brings a counter store of its own; prefixes come from the
    // test's.
    FileManager::instance()->setCountManager(&m_env->counters);
    QVERIFY(queue());
    // Registers the flow with the queue; cleanup reverses this with clearFlowIJT.
    QVERIFY(queue()->addFlowIJT(kFlowId));
    m_backing = m_env->folder("backing/Proofs/internal/Dismantler");
    m_out = m_env->folder("out");
}

// Undoes init in reverse, with the shared instances cleared while the server and the environment
// still exist.
void tst_ActionDismantleJob::cleanup()
{
    // The guard covers an init that stopped at a failed check before there was a server or a
    // queue.
    if (m_server && queue())
        queue()->clearFlowIJT(kFlowId);
    // A test that makes the dismantler a problem object would otherwise leave it so, and
    // executeJob would hold the jobs of the next row.
    ProblemProcessManager::instance()->resetFlow(kFlowId);
    // The counters live inside m_env, so the file manager must let go of them before m_env is
    // destroyed, or it would keep a dangling pointer.
    FileManager::instance()->setCountManager(nullptr);
    m_server.reset();
    m_env.reset();
}

PluginTest::Job tst_ActionDismantleJob::makeJob(const Flow *flow, const QString &name,
                                                const QStringList &items, bool folder)
{
    // A folder job passes an empty byte array as content and gets its folder and items below; a
    // file job gets the bytes "job".
    PluginTest::Job job = PluginTest::makeJob(m_env->input, name, m_env->temp, flow, "JobDismantler",
                                              folder ? QByteArray() : QByteArray("job"));
    if (folder) {
        QDir().mkpath(job.path);
        make(job.path, items);
    }
    return job;
}

QList<Queued> tst_ActionDismantleJob::takeExecutable()
{
    QList<Queued> found;
    // The list holds the action type "Arrival" fifty times, far more than the three tickets the
    // largest row here produces.
    const QList<IJT *> tickets = queue()->getExecutableIJTs(QStringList(50, "Arrival"));
    for (IJT *ticket : tickets) {
        found.append(describe(ticket));
        // The ticket must not be touched after this, which is why it is described first.
        queue()->finalizeExecutableIJT(ticket);
    }
    // Makes the result independent of the order in which the queue hands out tickets. The expected
    // lists and index accesses such as at(1) rely on this order by bare name.
    std::sort(found.begin(), found.end(),
              [](const Queued &a, const Queued &b) { return a.name < b.name; });
    return found;
}

QList<Queued> tst_ActionDismantleJob::takeHeld()
{
    QList<Queued> found;
    for (IJT *ticket : queue()->getHeldIJTs(kFlowId)) {
        found.append(describe(ticket));
        // These tickets are not finalized through the queue, so they are freed here.
        delete ticket;
    }
    return found;
}

void tst_ActionDismantleJob::names()
{
    ActionDismantleJob dismantler(m_server.get());
    // The same text is the Type of object "1" in the flow XML and part of the occurrence that
    // dismantle() expects, so the three have to change together.
    QCOMPARE(dismantler.getName(), QStringLiteral("JobDismantler"));
    QCOMPARE(dismantler.getShortName(), QStringLiteral("Job dismantler"));
    QVERIFY(dismantler.isReadyForUse());
}

// The path is built from the folders between the job and the item, without the item's own name.
// For Job/a/b/c/file.pdf these are a, b and c: two levels give /a/b from the top and /b/c from the
// bottom.
void tst_ActionDismantleJob::locationPath_data()
{
    QTest::addColumn<QString>("item"); // relative to /x
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("fromTop");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one from the top") << "Job/a/b/c/file.pdf" << 1 << true << "/a";
    QTest::newRow("one from the bottom") << "Job/a/b/c/file.pdf" << 1 << false << "/c";
    QTest::newRow("two from the top") << "Job/a/b/c/file.pdf" << 2 << true << "/a/b";
    QTest::newRow("two from the bottom") << "Job/a/b/c/file.pdf" << 2 << false << "/b/c";
    // Zero levels give "/", as does an item with no folder above it inside the job. An empty
    // string is kept for items that are not below the job at all.
    QTest::newRow("none") << "Job/a/b/c/file.pdf" << 0 << true << "/";
    // A level count above the real depth is cut to what exists: 5 asked, 3 found, so all of
    // /a/b/c.
    QTest::newRow("more than there are") << "Job/a/b/c/file.pdf" << 5 << false << "/a/b/c";
    QTest::newRow("directly in the job") << "Job/file.pdf" << 1 << true << "/";
    QTest::newRow("the job itself") << "Job" << 1 << true << "";
    QTest::newRow("outside the job") << "Other/a/file.pdf" << 1 << true << "";
    // "/x/Job2" begins with the text "/x/Job" but is a different folder, so a bare comparison of
    // the leading characters would not do.
    QTest::newRow("sibling with a longer name") << "Job2/a/file.pdf" << 1 << true << "";
}

void tst_ActionDismantleJob::locationPath()
{
    QFETCH(QString, item);
    QFETCH(int, levels);
    QFETCH(bool, fromTop);
    QFETCH(QString, expected);
    QCOMPARE(ActionDismantleJob::getLocationPath("/x/" + item, "/x/Job", levels, fromTop), expected);
}

void tst_ActionDismantleJob::fullItemPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    // The leading slash is part of the result; the originalPath values in the dismantle rows have
    // the same form.
    QTest::newRow("below") << "/x/Job/a/f.pdf" << "/x/Job" << "/a/f.pdf";
    QTest::newRow("the base itself") << "/x/Job/f.pdf" << "/x/Job/f.pdf" << "";
    // Upper and lower case count as different, so this path is not below the base.
    QTest::newRow("other case") << "/x/JOB/f.pdf" << "/x/Job" << "";
    QTest::newRow("elsewhere") << "/y/f.pdf" << "/x/Job" << "";
}

void tst_ActionDismantleJob::fullItemPath()
{
    QFETCH(QString, path);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(ActionDismantleJob::getFullItemPath(path, base), expected);
}

void tst_ActionDismantleJob::dismantle_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("levels"); // null: the field left out
    QTest::addColumn<QStringList>("expected"); // name without prefix | original path
    // A job that is a single file has no path inside a job, so its original path is empty.
    QTest::newRow("single file") << false << QStringList() << "1"
                                 << QStringList({"report.pdf|"});
    // With one level only the direct children become items, and sub travels on as a whole folder.
    // The hidden file gets no ticket, yet the job folder must still be gone afterwards.
    QTest::newRow("one level") << true << QStringList({"a.pdf", "sub/x.pdf", ".hidden"}) << "1"
                               << QStringList({"a.pdf|/a.pdf", "sub|/sub"});
    // The same result as with "1", which makes one level the default.
    QTest::newRow("levels left out") << true << QStringList({"a.pdf", "sub/x.pdf"}) << QString()
                                     << QStringList({"a.pdf|/a.pdf", "sub|/sub"});
    // With two levels sub is opened and x.pdf becomes an item of its own, while sub itself does
    // not. The empty folder and the hidden file yield nothing.
    QTest::newRow("two levels")
        << true << QStringList({"a.pdf", "sub/x.pdf", "sub/.hidden", "empty/"}) << "2"
        << QStringList({"a.pdf|/a.pdf", "x.pdf|/sub/x.pdf"});
    QTest::newRow("three levels")
        << true << QStringList({"a.pdf", "sub/x.pdf", "sub/deeper/y.pdf"}) << "3"
        << QStringList({"a.pdf|/a.pdf", "x.pdf|/sub/x.pdf", "y.pdf|/sub/deeper/y.pdf"});
}

void tst_ActionDismantleJob::dismantle()
{
    QFETCH(bool, folder);
    QFETCH(QStringList, items);
    QFETCH(QString, levels);
    QFETCH(QStringList, expected);
    QString fields = field("InjectedPath", m_backing);
    // Tests for null, not for empty, so that a row can leave the field out of the flow altogether.
    if (!levels.isNull())
        fields += field("SubfolderLevels", levels);
    std::unique_ptr<Flow> flow = dismantlerFlow(fields, m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), folder ? "Job" : "report.pdf", items, folder);
    const QString parentTicket = job.ticket->getFileName(false);

    TestSupport::LogCapture capture;
    ActionDismantleJob dismantler(m_server.get());
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    QVERIFY2(capture.contains(SevInfo, "Job dismantler operation completed"), qPrintable(capture.dump()));
    QVERIFY(!job.log->jobMarkedAsProblem());
    QVERIFY(!QFileInfo::exists(job.path));

    const QList<Queued> queued = takeExecutable();
    QStringList found;
    for (const Queued &q : queued) {
        found << q.name + "|" + q.originalPath;
        QCOMPARE(QFileInfo(q.path).absolutePath(), QDir(m_backing).absolutePath());
        QVERIFY(QFileInfo::exists(q.path));
        QVERIFY(FileManager::canStripPrefix(QFileInfo(q.path).fileName()));
        // Every item gets a prefix of its own and does not inherit the one of the job it came
        // from.
        QVERIFY(FileManager::getPrefix(QFileInfo(q.path).fileName()) != job.jobId);
        QCOMPARE(q.state, IJTStateMoved);
        QCOMPARE(q.actionType, QStringLiteral("Arrival"));
        // The item is queued as an arrival at the dismantler itself, object "1". The source "0" is
        // not an object of this flow.
        QCOMPARE(q.objectId, QStringLiteral("1"));
        QCOMPARE(q.sourceObject, QStringLiteral("0"));
        QCOMPARE(q.priority, QStringLiteral("Normal"));
        QCOMPARE(q.sourceFileName, q.path);
        QCOMPARE(q.parent, parentTicket);
        QCOMPARE(q.lastOccurrence, QStringLiteral("Processed|JobDismantler|1"));
        // The saved ticket is the one queued.
        std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJT(q.path));
        QVERIFY(saved);
        QCOMPARE(saved->getActiveActionType(), QStringLiteral("Arrival"));
    }
    QCOMPARE(found, expected);
    // Counts hidden entries as well, so the backing folder must hold the expected items and
    // nothing besides.
    QCOMPARE(QDir(m_backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
             int(expected.size()));
}

// Every row uses the item Job/a/b/f.pdf. The parts of the location path are joined in a fixed
// order: existing path, dismantler name, job name, then the chosen subfolders.
void tst_ActionDismantleJob::hierarchyInfo_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("existing"); // the job's location path
    QTest::addColumn<QString>("expected");
    const QString attach = field("AttachHierarchyInfo", "Yes");
    // One level with SaveTopSubfolders set to No picks the lowest folder, b, and the job name goes
    // in front: /Job/b.
    QTest::newRow("bottom level and job name")
        << attach + field("IncludeSubfolderLevels", "1") + field("SaveTopSubfolders", "No")
            + field("IncludeJobName", "Yes")
        << QString() << "/Job/b";
    QTest::newRow("top two levels")
        << attach + field("IncludeSubfolderLevels", "2") + field("SaveTopSubfolders", "Yes")
        << QString() << "/a/b";
    QTest::newRow("defaults: one level from the top") << attach << QString() << "/a";
    QTest::newRow("dismantler and job name")
        << attach + field("IncludeSubfolderLevels", "1") + field("IncludeJobName", "Yes")
            + field("IncludeDismantlerName", "Yes")
        << QString() << "/Dismantler/Job/a";
    // The item's own folder is appended to the path the job already had: /In/Box and a give
    // /In/Box/a.
    QTest::newRow("kept existing info")
        << attach + field("IncludeSubfolderLevels", "1") + field("KeepExistingInfo", "Yes")
        << "/In/Box" << "/In/Box/a";
    QTest::newRow("no levels") << attach + field("IncludeSubfolderLevels", "0") << QString() << "/";
    // Without AttachHierarchyInfo the job's path is passed on unchanged, and IncludeJobName has no
    // effect.
    QTest::newRow("not attached") << field("IncludeJobName", "Yes") << "/In/Box" << "/In/Box";
}

void tst_ActionDismantleJob::hierarchyInfo()
{
    QFETCH(QString, fields);
    QFETCH(QString, existing);
    QFETCH(QString, expected);
    // Three levels are needed to reach the file: a is the first, b the second and f.pdf the third.
    // With fewer, a folder would be the queued item.
    std::unique_ptr<Flow> flow = dismantlerFlow(
        field("InjectedPath", m_backing) + field("SubfolderLevels", "3") + fields, m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"a/b/f.pdf"}, true);
    if (!existing.isEmpty()) {
        // Set and saved before the run, so that the ticket in memory and the stored one agree.
        job.ticket->setLocationPath(existing);
        QVERIFY(job.ticket->save());
    }
    ActionDismantleJob dismantler(m_server.get());
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QList<Queued> queued = takeExecutable();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().name, QStringLiteral("f.pdf"));
    QCOMPARE(queued.first().originalPath, QStringLiteral("/a/b/f.pdf"));
    QCOMPARE(queued.first().locationPath, expected);
}

void tst_ActionDismantleJob::emailInfoOfTheJobName()
{
    // Entries are matched by SubfolderName against the job's name. The job below is called "Job",
    // so the item must receive the first entry and not the second.
    const QString email =
        "<ValueDescription Type=\"emailinfo\">"
        "<Value SubfolderName=\"Job\" SendTo=\"job@example.com\" UseHtml=\"No\">For Job</Value>"
        "<Value SubfolderName=\"Other\" SendTo=\"other@example.com\" UseHtml=\"No\">Other</Value>"
        "</ValueDescription>";
    std::unique_ptr<Flow> flow =
        dismantlerFlow(field("InjectedPath", m_backing) + field("EmailInfo", email), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"a.pdf"}, true);
    ActionDismantleJob dismantler(m_server.get());
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QList<Queued> queued = takeExecutable();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().email.size(), 1);
    QCOMPARE(queued.first().email.first().addresses, QStringList({"job@example.com"}));
    QCOMPARE(queued.first().email.first().body, QStringLiteral("For Job"));
}

// The long name has 250 + 4 = 254 characters, which fits the common limit of 255. A prefix such as
// _ZZZZZ_ adds 7 and makes it 261, so only the rename into the backing folder fails.
void tst_ActionDismantleJob::itemThatCannotBeMoved()
{
    // A name that is too long once it carries a prefix can't be moved: it
    // stays, the job is marked as a problem and goes to the problem jobs
    // folder with it.
    const QString longName = QString(250, QLatin1Char('n')) + ".pdf";
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", m_backing), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"ok.pdf", longName}, true);
    TestSupport::LogCapture capture;
    ActionDismantleJob dismantler(m_server.get());
    const JobResult result = dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get());
    // One stuck item does not change the result. The problem mark on the job log is what tells
    // this run from a clean one, along with the absent completion message.
    QCOMPARE(result, JobFinished);
    QVERIFY(job.log->jobMarkedAsProblem());
    QVERIFY(capture.contains(SevError, "Can't rename file %1 from the job", job.path + "/" + longName));
    QVERIFY(!capture.contains("Job dismantler operation completed"));
    QVERIFY(QFileInfo::exists(job.path + "/" + longName));
    QVERIFY(!QFileInfo::exists(job.path + "/ok.pdf"));
    // Items that could be moved are queued even though another one failed.
    const QList<Queued> queued = takeExecutable();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().name, QStringLiteral("ok.pdf"));

    // executeJob leaves the remaining item in the job folder; this second step takes the result
    // and the log's problem mark and moves the rest to the problem folder.
    dismantler.finalizeJobExecution(result, job.log.get(), flow.get(), job.ticket.get());
    QVERIFY(!QFileInfo::exists(job.path));
    bool inProblemFolder = false;
    // Only the end of each path is compared, since the names of the folders above it are not what
    // this test is about.
    for (const QString &path : TestSupport::tree(m_env->problem))
        inProblemFolder = inProblemFolder || path.endsWith(longName);
    QVERIFY2(inProblemFolder, qPrintable(TestSupport::tree(m_env->problem).join("\n")));
}

void tst_ActionDismantleJob::missingBackingFolder_data()
{
    QTest::addColumn<QString>("injected");
    QTest::newRow("folder missing") << "gone";
    QTest::newRow("path empty") << "";
}

void tst_ActionDismantleJob::missingBackingFolder()
{
    QFETCH(QString, injected);
    // An empty value is kept empty and not joined to the root, because the joined path would be
    // the root folder, which exists.
    const QString path = injected.isEmpty() ? QString() : m_env->root.filePath(injected);
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", path), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"a.pdf", "b.pdf"}, true);
    TestSupport::LogCapture capture;
    ActionDismantleJob dismantler(m_server.get());
    // Calls the inner method first, so that its own folder check is what gets tested. A bad
    // backing folder is a fault of the element and not of the job, so the job is held with its
    // files untouched and without a problem mark.
    QCOMPARE(dismantler.executeJobImpl(flow.get(), job.ticket.get(), job.log.get()), JobHeld);
    QVERIFY(capture.contains(SevError, "Failed to find Job dismantler backing folder"));
    QVERIFY(ProblemProcessManager::instance()->isProblemObject(kFlowId, "1"));
    QVERIFY(!job.log->jobMarkedAsProblem());
    QVERIFY(QFileInfo::exists(job.path + "/a.pdf"));
    QVERIFY(QFileInfo::exists(job.path + "/b.pdf"));
    QCOMPARE(queue()->numberActiveIJTs(), 0);
    // While it is a problem object the element holds its jobs.
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobHeld);
}

// The first column selects the damage done in failures(); the second is the raw message text with
// "%1" still in it.
void tst_ActionDismantleJob::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("no active action") << "action" << "Internal job ticket is corrupt";
    QTest::newRow("missing input") << "input" << "Input file '%1' does not exist";
    QTest::newRow("missing element") << "element"
                                     << "Flow definition is corrupt: missing dismantler object";
}

void tst_ActionDismantleJob::failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", m_backing), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "report.pdf", {}, false);
    // The action object refers to the ticket's own data: setting a property on this local variable
    // has to reach the ticket for the missing element row to work.
    IJTAction action = job.ticket->getActiveAction();
    // The ticket has no action "42" and the flow has no object "99", so both lookups must fail.
    if (fault == "action")
        job.ticket->setActiveActionId("42");
    else if (fault == "input")
        QVERIFY(QFile::remove(job.path));
    else
        action.setProperty("ObjectId", "99");
    TestSupport::LogCapture capture;
    ActionDismantleJob dismantler(m_server.get());
    // These faults lie in the ticket, the job file or the flow definition, and give JobFailed
    // where a missing backing folder gives JobHeld.
    QCOMPARE(dismantler.executeJobImpl(flow.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY2(capture.contains(SevError, error), qPrintable(capture.dump()));
    // Recorded as the job's problem cause.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, error);
    QCOMPARE(queue()->numberActiveIJTs(), 0);
}

void tst_ActionDismantleJob::linkedFolderIsNotEntered()
{
    // A link in the job to a folder elsewhere travels on as one item; what
    // it points to stays where it is.
    const QString outside = m_env->folder("outside");
    QVERIFY(TestSupport::writeFile(outside + "/secret.pdf", "secret"));
    // Three levels would be enough to reach the file behind the link if it were treated as a
    // normal folder.
    std::unique_ptr<Flow> flow =
        dismantlerFlow(field("InjectedPath", m_backing) + field("SubfolderLevels", "3"), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"a.pdf"}, true);
    QVERIFY(QFile::link(outside, job.path + "/link"));
    ActionDismantleJob dismantler(m_server.get());
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QList<Queued> queued = takeExecutable();
    QCOMPARE(queued.size(), 2);
    // Sorted by name, a.pdf comes first and the link second.
    QCOMPARE(queued.at(1).name, QStringLiteral("link"));
    QVERIFY(QFileInfo(queued.at(1).path).isSymLink());
    QVERIFY(QFileInfo::exists(outside + "/secret.pdf"));
    QVERIFY(!QFileInfo::exists(job.path));
}

// Each row describes the ticket of an item found in the backing folder and what requeueing makes
// of it. Connection "3" accepts jobs and "4" holds them; "77" and "55" don't exist in the flow. An
// empty hold or connection means the value is not set on the ticket.
void tst_ActionDismantleJob::requeue_data()
{
    // The state is passed as an int and cast back in the test, so the enum needs no registration
    // as a column type.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("outcome"); // executable, held or dropped
    QTest::addColumn<QString>("message");
    QTest::newRow("moved") << int(IJTStateMoved) << "" << "" << "1" << "executable" << "";
    QTest::newRow("copied, not held")
        << int(IJTStateCopied) << "No" << "3" << "2" << "executable" << "";
    // The item was held when it was saved, but connection "3" now has Hold set to No, so it
    // becomes executable.
    QTest::newRow("held, connection accepts")
        << int(IJTStateCopied) << "Yes" << "3" << "2" << "executable" << "";
    QTest::newRow("held, connection holds")
        << int(IJTStateCopied) << "Yes" << "4" << "2" << "held" << "";
    // A ticket still marked as processing is logged as inconsistent and then treated like a copied
    // one; connection "4" decides that it is held.
    QTest::newRow("processing left behind")
        << int(IJTStateProcessing) << "Yes" << "4" << "2" << "held" << "Inconsistent IJT state: ";
    QTest::newRow("failed left behind")
        << int(IJTStateFailed) << "No" << "3" << "2" << "executable" << "Inconsistent IJT state: ";
    // With its connection gone the item is not queued, but its ticket stays on disk.
    QTest::newRow("connection removed")
        << int(IJTStateCopied) << "No" << "77" << "2" << "dropped" << "Connection has been removed: 77";
    QTest::newRow("destination removed")
        << int(IJTStateCopied) << "No" << "3" << "55" << "dropped" << "Object has been removed: 55";
}

void tst_ActionDismantleJob::requeue()
{
    QFETCH(int, state);
    QFETCH(QString, hold);
    QFETCH(QString, connection);
    QFETCH(QString, destination);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", m_backing), m_out);
    QVERIFY(flow);
    const QString path =
        m_backing + "/" + FileManager::instance()->generateFileName("item.pdf", false, true);
    QVERIFY(TestSupport::writeFile(path, "item"));
    {
        // The ticket lives only in this block. Once it is saved and destroyed,
        // processDismantledJobs has nothing to work from but the stored copy, as after a restart.
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        ticket->setFlowInfo(kFlowId, "Proofs");
        IJTAction action = ticket->addAction("0", destination, path, "Arrival", "Normal");
        if (!hold.isEmpty())
            action.setProperty("Hold", hold);
        // Adding an action does not by itself select it here; the ticket is pointed at it by id.
        ticket->setActiveActionId(action.getProperty("Id"));
        if (!connection.isEmpty())
            ticket->setCopiedForConnection(connection);
        ticket->setState(IJTState(state));
        QVERIFY(FileManager::instance()->setFileIJT(path, ticket.get()));
    }

    TestSupport::LogCapture capture;
    ActionDismantleJob::processDismantledJobs(flow->getFlowObject("1"), flow.get(), m_server.get());
    // The inconsistent state messages end with ": " and are followed by the item's path; the
    // others are complete as they stand in the table.
    if (!message.isEmpty())
        QVERIFY2(capture.contains(SevDebug, message + (message.endsWith(": ") ? path : QString())),
                 qPrintable(capture.dump()));

    const QList<Queued> executable = takeExecutable();
    const QList<Queued> held = takeHeld();
    QCOMPARE(executable.size(), outcome == "executable" ? 1 : 0);
    QCOMPARE(held.size(), outcome == "held" ? 1 : 0);
    const QList<Queued> queued = executable + held;
    std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJT(path));
    QVERIFY(saved); // a dropped job keeps its ticket
    if (queued.isEmpty())
        return;
    QCOMPARE(queued.first().path, path);
    // Only a moved ticket keeps its state. Copied, processing and failed all come back as copied,
    // in the queue and in the saved ticket alike.
    const IJTState expectedState = state == IJTStateMoved ? IJTStateMoved : IJTStateCopied;
    QCOMPARE(queued.first().state, expectedState);
    QCOMPARE(saved->getState(), expectedState);
    // When the connection accepts an item that was held, Hold is changed to No both on the queued
    // ticket and on disk.
    if (hold == "Yes" && outcome == "executable") {
        QCOMPARE(queued.first().hold, QStringLiteral("No"));
        QCOMPARE(static_cast<const IJT *>(saved.get())->getActiveAction().getProperty("Hold"),
                 QStringLiteral("No"));
    }
}

void tst_ActionDismantleJob::requeueErrors_data()
{
    QTest::addColumn<QString>("injected"); // relative to the root; null: the backing folder
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("argument");
    QTest::newRow("path empty") << "" << int(SevError) << "Job dismantler backing folder path is empty"
                                << "";
    QTest::newRow("folder missing") << "gone" << int(SevError)
                                    << "Job dismantler backing folder '%1' does not exist" << "gone";
    // A null value selects the existing backing folder, where a file without a ticket is waiting;
    // an empty string stands for an empty path. The missing ticket is a warning, the two folder
    // faults are errors.
    QTest::newRow("no ticket") << QString() << int(SevWarning)
                               << "Failed to find job ticket for job '%1'" << "_ZZZZZ_loose.pdf";
}

void tst_ActionDismantleJob::requeueErrors()
{
    QFETCH(QString, injected);
    QFETCH(int, severity);
    QFETCH(QString, text);
    QFETCH(QString, argument);
    QString path = m_backing;
    if (!injected.isNull())
        path = injected.isEmpty() ? QString() : m_env->root.filePath(injected);
    // Written for every row, though it matters only when the flow points at this folder.
    QVERIFY(TestSupport::writeFile(m_backing + "/_ZZZZZ_loose.pdf", "loose"));
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", path), m_out);
    QVERIFY(flow);
    TestSupport::LogCapture capture;
    ActionDismantleJob::processDismantledJobs(flow->getFlowObject("1"), flow.get(), m_server.get());
    // The table can't know the root folder, so "gone" is replaced by the full path used in the
    // flow.
    const QString expectedArgument = argument == "gone" ? path : argument;
    QVERIFY2(capture.contains(Severity(severity), text, expectedArgument), qPrintable(capture.dump()));
    // The message must name the flow and the element, so that the log shows which dismantler is
    // affected.
    const LogMessage message = capture.find(text);
    QCOMPARE(message.flow, QStringLiteral("Proofs"));
    QCOMPARE(message.element, QStringLiteral("Dismantler"));
    QCOMPARE(queue()->numberActiveIJTs(), 0);
}

void tst_ActionDismantleJob::restartRequeuesDismantledItems()
{
    std::unique_ptr<Flow> flow = dismantlerFlow(field("InjectedPath", m_backing), m_out);
    QVERIFY(flow);
    PluginTest::Job job = makeJob(flow.get(), "Job", {"a.pdf", "b.pdf"}, true);
    ActionDismantleJob dismantler(m_server.get());
    QCOMPARE(dismantler.executeJob(flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QList<Queued> first = takeExecutable(); // the flow stops: the queue forgets them
    QCOMPARE(first.size(), 2);

    // A static call that needs no dismantler instance; it reads the items and tickets the first
    // run left in the backing folder.
    ActionDismantleJob::processDismantledJobs(flow->getFlowObject("1"), flow.get(), m_server.get());
    const QList<Queued> again = takeExecutable();
    QCOMPARE(again.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Requeueing must not rename the files: the same path means the same prefix. Both lists
        // are sorted by name, so equal indexes refer to the same item.
        QCOMPARE(again.at(i).path, first.at(i).path);
        QCOMPARE(again.at(i).actionType, QStringLiteral("Arrival"));
        QCOMPARE(again.at(i).state, IJTStateMoved);
    }
}

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(tst_ActionDismantleJob)
#include "tst_actiondismantlejob.moc"
