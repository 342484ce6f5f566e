#include "server/engine/actionarrival.h"
#include "server/engine/tickethandon.h"
#include "server/engine/tests/actionfixture.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <memory>

using namespace DVCore;
using namespace ActionTests;

namespace {

const QString kMovedToProblemJobs =
    QStringLiteral("Job '%4' was moved from folder '%3' to the problem jobs folder. Reason: %1");
const QString kNoConnection = QStringLiteral("No outgoing connection accepts this job");

// An include or exclude mask: empty for none, "All Other Files" as it is,
// else a pattern list.
QString mask(const QString &value)
{
    if (value.isEmpty() || value == QLatin1String("All Other Files"))
        return value;
    return patterns(value);
}

// The arrival folder "1" with three outgoing connections in this order:
// "10" to element "2", "11" to element "3" (both ordinary), "12" to the
// folder "4" for all other files.
struct ArrivalFlow
{
    ArrivalFlow(const ServerFixture &fixture, const QString &mask10, const QString &mask11,
                const QString &hold11, const QString &exclude12, const QString &type2,
                const QString &type3)
        : flow(makeFlow())
        , in(fixture.folder(QStringLiteral("In")))
    {
        addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Path=" + in});
        addObject(*flow, "2", "object",
                  {"Type=" + type2, "Name=Out A", "Path=" + fixture.folder(QStringLiteral("A"))});
        addObject(*flow, "3", "object",
                  {"Type=" + type3, "Name=Zip", "Path=" + fixture.folder(QStringLiteral("B"))});
        addObject(*flow, "4", "object",
                  {"Type=Folder", "Name=Others", "Path=" + fixture.folder(QStringLiteral("Others"))});
        addObject(*flow, "10", "connection",
                  {"Type=Move", "Sourceobject=1", "Destobject=2", "IncludeMask=" + mask(mask10)});
        addObject(*flow, "11", "connection",
                  {"Type=Move", "Sourceobject=1", "Destobject=3", "IncludeMask=" + mask(mask11),
                   "Hold=" + hold11});
        addObject(*flow, "12", "connection",
                  {"Type=Move", "Sourceobject=1", "Destobject=4", "IncludeMask=All Other Files",
                   "ExcludeMask=" + mask(exclude12)});
    }

    std::unique_ptr<Flow> flow;
    QString in;
};

// Runs the arrival of the job with its ticket through the element frame.
JobResult arrive(const ServerFixture &fixture, Flow &flow, IJT *ticket)
{
    ActionArrival arrival(fixture.server());
    const std::unique_ptr<Logging> log(
        LogManager::createLogInterface(QStringLiteral("Folder"), ticket, &flow));
    arrival.initJobExecution(ticket);
    return arrival.executeJob(&flow, ticket, log.get());
}

// What became of a ticket offered to the arrival.
struct Offered
{
    JobResult result = JobFailed;
    bool handedOn = false; // the step took the offer
    // Not handed on: the executing ticket's active element and state after
    // the step, which must leave it as it came.
    QString elementLeft;
    IJTState stateLeft = IJTStateUnknown;
};

// Runs the arrival as a job thread does: the ticket (the queue's from now
// on) taken from the queue and offered to the step, then handed on when the
// step took the offer, else finished.
Offered arriveOffered(const ServerFixture &fixture, Flow &flow, IJT *ticket)
{
    Offered offered;
    IJTQueue *queue = ServerFixture::queue();
    queue->addIJT(ticket);
    const QList<IJT *> executing = queue->getExecutableIJTs({QStringLiteral("Arrival")});
    if (executing != QList<IJT *>{ticket}) {
        qWarning("The arrival's ticket was not handed out");
        return offered;
    }
    {
        TicketHandOn offer(ticket);
        offered.result = arrive(fixture, flow, ticket);
        offered.handedOn = offer.taken();
    }
    if (offered.handedOn) {
        queue->handOnExecutableIJT(ticket);
    } else {
        offered.elementLeft = static_cast<const IJT *>(ticket)->getActiveAction().getProperty(
            QStringLiteral("ObjectId"));
        offered.stateLeft = ticket->getState();
        queue->finalizeExecutableIJT(ticket);
    }
    return offered;
}

// One line per ticket the queue received: "<destination>:<own|copy>:<ready|held>",
// sorted. The tickets are taken out of the queue (and deleted); `tickets`
// gets copies of them, owned by the caller.
QStringList received(const QString &jobId, QList<IJT *> *tickets = nullptr)
{
    QStringList lines;
    const QStringList types{"Folder", "Folder", "Folder", "Compress", "Compress", "Compress",
                            "Checkpoint", "Checkpoint", "Checkpoint"};
    const auto describe = [&](IJT *ticket, const QString &kind) {
        const IJTAction action = static_cast<const IJT *>(ticket)->getActiveAction();
        QString line = action.getProperty(QStringLiteral("ObjectId"))
            + (ticket->getJobId() == jobId ? QStringLiteral(":own:") : QStringLiteral(":copy:"))
            + kind;
        // The hold mark agrees with the list the ticket landed in.
        if (action.getProperty(QStringLiteral("Hold")) != (kind == QLatin1String("held") ? "Yes" : "No"))
            line += QStringLiteral(":wrong hold mark");
        if (tickets)
            tickets->append(ticket->clone());
        lines.append(line);
    };
    for (IJT *ticket : ServerFixture::queue()->getExecutableIJTs(types)) {
        describe(ticket, QStringLiteral("ready"));
        ServerFixture::queue()->finalizeExecutableIJT(ticket);
    }
    for (IJT *ticket : ServerFixture::queue()->getHeldIJTs(kFlowId)) {
        describe(ticket, QStringLiteral("held"));
        delete ticket;
    }
    lines.sort();
    return lines;
}

QString companionOf(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class tst_ActionArrival : public QObject
{
    Q_OBJECT
private slots:
    void names();
    void routing_data();
    void routing();
    void kindFromTheIntake_data();
    void kindFromTheIntake();
    void copyDetails_data();
    void copyDetails();
    void companions_data();
    void companions();
    void missingDestination();
    void missingActiveAction();
    void atOnceOnlyForAnArrival();
    void owedSaveGoesWithTheJob_data();
    void owedSaveGoesWithTheJob();
};

void tst_ActionArrival::names()
{
    ActionArrival arrival(nullptr);
    QCOMPARE(arrival.getName(), QStringLiteral("Arrival"));
    QCOMPARE(arrival.getShortName(), QStringLiteral("Folder"));
    QVERIFY(arrival.isReadyForUse());
    QCOMPARE(arrival.getExecutionGroup(), QStringLiteral("com.tamsel.builtin.Arrival"));
    QCOMPARE(int(arrival.getTaskCategory()), 0);
    // No state of its own per job: it takes several jobs at once, side by
    // side.
    QCOMPARE(arrival.getExecutionMode(), int(ExecutionConcurrent));
    QVERIFY(arrival.acquirePlugin());
    QVERIFY(arrival.acquirePlugin());
    QVERIFY(!arrival.isAcquired());
    arrival.releasePlugin();
    arrival.releasePlugin();
}

void tst_ActionArrival::routing_data()
{
    // Run as a job thread runs it (see arriveOffered), else called plainly.
    QTest::addColumn<bool>("offered");
    // Made at once first, as the intake makes a new job's arrival: a job it
    // declines then takes the job thread's road. Either way the job ends as
    // on the job thread's road alone.
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mask10");
    QTest::addColumn<QString>("mask11");
    QTest::addColumn<QString>("hold11");
    QTest::addColumn<QString>("exclude12");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("blocked3"); // element 3 is a problem object
    QTest::addColumn<QStringList>("tickets");
    QTest::addColumn<bool>("toProblemJobs");

    for (const int road : {0, 1, 2}) {
        const bool offered = road > 0;
        const bool atOnce = road == 2;
        const auto row = [offered, atOnce](const char *name) -> QTestData & {
            const QString tag = QString::fromLatin1(name)
                + (atOnce ? QStringLiteral(", at once") : offered ? QStringLiteral(", offered") : QString());
            return QTest::newRow(qPrintable(tag)) << offered << atOnce;
        };

        row("both ordinary accept: the later keeps the job")
            << "job.pdf" << "*.pdf" << "*.pdf" << "No" << "" << "" << false
            << QStringList{"2:copy:ready", "3:own:ready"} << false;
        row("only the first ordinary accepts")
            << "job.pdf" << "*.pdf" << "*.doc" << "No" << "" << "" << false
            << QStringList{"2:own:ready"} << false;
        row("no ordinary accepts: all other files")
            << "job.txt" << "*.pdf" << "*.doc" << "No" << "" << "" << false
            << QStringList{"4:own:ready"} << false;
        row("all other files excluded too")
            << "job.txt" << "*.pdf" << "*.doc" << "No" << "*.txt" << "" << false << QStringList{}
            << true;
        row("problem files folder job stays")
            << "job.txt" << "*.pdf" << "*.doc" << "No" << "*.txt" << "ProblemFilesFolder" << false
            << QStringList{} << false;
        row("held connection")
            << "job.doc" << "*.pdf" << "*.doc" << "Yes" << "" << "" << false
            << QStringList{"3:own:held"} << false;
        row("held first, copy queued")
            << "job.pdf" << "*.pdf" << "*.pdf" << "Yes" << "" << "" << false
            << QStringList{"2:copy:ready", "3:own:held"} << false;
        row("destination is a problem object")
            << "job.pdf" << "*.doc" << "*.pdf" << "No" << "" << "" << true
            << QStringList{"3:own:held"} << false;
    }
}

void tst_ActionArrival::routing()
{
    QFETCH(bool, offered);
    QFETCH(bool, atOnce);
    QFETCH(QString, name);
    QFETCH(QString, mask10);
    QFETCH(QString, mask11);
    QFETCH(QString, hold11);
    QFETCH(QString, exclude12);
    QFETCH(QString, info);
    QFETCH(bool, blocked3);
    QFETCH(QStringList, tickets);
    QFETCH(bool, toProblemJobs);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    ArrivalFlow setup(fixture, mask10, mask11, hold11, exclude12, QStringLiteral("Folder"),
                      QStringLiteral("Compress"));
    Flow &flow = *setup.flow;
    const QString job = ServerFixture::makeJob(setup.in, name, "content");
    std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, flow, "", "1", "Arrival"));
    if (!info.isEmpty())
        ticket->getActiveAction().setProperty(QStringLiteral("Info"), info);
    if (blocked3)
        ProblemProcessManager::instance()->addProblemObject(&flow, "3", "Control", QString(),
                                                            "down", nullptr);

    // The road at once is taken exactly by a job whose own file goes on
    // alone, unheld.
    const bool plainRoad = tickets.size() == 1 && tickets.first().endsWith(QLatin1String(":own:ready"));
    bool madeAtOnce = false;
    if (atOnce) {
        ActionArrival arrival(fixture.server());
        const ActionArrival::AtOnce made = arrival.arriveAtOnce(&flow, ticket.get());
        QVERIFY(made != ActionArrival::AtOnce::Ended);
        madeAtOnce = made == ActionArrival::AtOnce::HandedOn;
        QCOMPARE(madeAtOnce, plainRoad);
        // What a job thread logs for the step, and only when it was made.
        QCOMPARE(capture.contains(SevStart, QStringLiteral("Job was started")), madeAtOnce);
        QCOMPARE(capture.contains(SevEnd, QStringLiteral("Job was finished")), madeAtOnce);
        if (madeAtOnce) {
            // The ticket in hand is the next step's, and owes that step its
            // save: the file still has the job as it was taken in (after a
            // crash it arrives again).
            QVERIFY(ticket->owesSave());
            QCOMPARE(ticket->getState(), IJTStateCopied);
            QCOMPARE(static_cast<const IJT *>(ticket.get())->getActiveAction().getProperty("ObjectId"),
                     tickets.first().section(QLatin1Char(':'), 0, 0));
            IJT::writeDeferredSaves();
            const std::unique_ptr<IJT> stored(FileManager::instance()->getFileIJT(job));
            QVERIFY(stored);
            QCOMPARE(static_cast<const IJT *>(stored.get())->getActiveAction().getProperty("ObjectId"),
                     QStringLiteral("1"));
            // The arrival's own record has what the dispatcher gives each
            // step it starts.
            const QList<IJTAction> actions = ticket->getActionList();
            QVERIFY(actions.size() >= 2);
            const IJTAction arrived = actions.at(actions.size() - 2);
            QCOMPARE(arrived.getProperty(QStringLiteral("ObjectId")), QStringLiteral("1"));
            QVERIFY(!arrived.getProperty(QStringLiteral("PluginTimeout")).isEmpty());
            ServerFixture::queue()->addIJT(ticket.release());
        }
    }
    if (madeAtOnce) {
        // Received below, as the job thread's road hands it on.
    } else if (offered) {
        const IJTState stateBefore = ticket->getState();
        const Offered outcome = arriveOffered(fixture, flow, ticket.release());
        QCOMPARE(outcome.result, JobFinished);
        // Taken exactly when the job's own file goes on without a hold; the
        // ticket then waits in the queue itself (received below).
        const bool ownReady = !tickets.filter(QStringLiteral(":own:ready")).isEmpty();
        QCOMPARE(outcome.handedOn, ownReady);
        if (!ownReady) {
            QCOMPARE(outcome.elementLeft, QStringLiteral("1"));
            QCOMPARE(outcome.stateLeft, stateBefore);
        }
    } else {
        QCOMPARE(arrive(fixture, flow, ticket.get()), JobFinished);
        QCOMPARE(static_cast<const IJT *>(ticket.get())->getActiveAction().getProperty("ObjectId"),
                 QStringLiteral("1"));
    }
    QCOMPARE(received(FileManager::getPrefix(QFileInfo(job).fileName())), tickets);

    const QString inProblemJobs = QDir(FileHandler::problemFolder()).filePath(QFileInfo(job).fileName());
    QCOMPARE(QFileInfo::exists(inProblemJobs), toProblemJobs);
    QCOMPARE(QFileInfo::exists(job), !toProblemJobs);
    QCOMPARE(capture.contains(SevError, kMovedToProblemJobs, kNoConnection), toProblemJobs);
    // Every job of the folder is either the job or one of its copies.
    QCOMPARE(QDir(setup.in).entryList(QDir::Files).size(),
             toProblemJobs ? 0 : qMax<qsizetype>(1, tickets.size()));
}

void tst_ActionArrival::kindFromTheIntake_data()
{
    // The job's item (a folder when `folder`), the look the intake left
    // with its ticket ("none", "file", "folder", or "elsewhere": a look at
    // another path), and the element its job folders' connection or the
    // one for all other files took it to.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("destination");
    QTest::newRow("a file, not looked at") << false << "none" << "4";
    QTest::newRow("a folder, not looked at") << true << "none" << "2";
    QTest::newRow("a file, seen as one") << false << "file" << "4";
    QTest::newRow("a folder, seen as one") << true << "folder" << "2";
    QTest::newRow("a folder, a look at another path") << true << "elsewhere" << "2";
    QTest::newRow("a file, a look at another path") << false << "elsewhere" << "4";
    // The look stands for the step's own: it is not taken again.
    QTest::newRow("a file, seen as a folder") << false << "folder" << "2";
}

// The arrival judges a job folder by the look the intake took as the item
// got its prefix, where the ticket carries one for the job's path, and
// looks itself otherwise.
void tst_ActionArrival::kindFromTheIntake()
{
    QFETCH(bool, folder);
    QFETCH(QString, seen);
    QFETCH(QString, destination);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    std::unique_ptr<Flow> flow(makeFlow());
    const QString in = fixture.folder(QStringLiteral("In"));
    addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Path=" + in});
    addObject(*flow, "2", "object",
              {"Type=Folder", "Name=Folders", "Path=" + fixture.folder(QStringLiteral("A"))});
    addObject(*flow, "4", "object",
              {"Type=Folder", "Name=Others", "Path=" + fixture.folder(QStringLiteral("Others"))});
    addObject(*flow, "10", "connection",
              {"Type=Move", "Sourceobject=1", "Destobject=2",
               "IncludeMask=<ValueDescription Type=\"types\"><Value patterns=\"Job Folder\">t</Value></ValueDescription>"});
    addObject(*flow, "12", "connection",
              {"Type=Move", "Sourceobject=1", "Destobject=4", "IncludeMask=All Other Files"});
    QString job;
    if (folder) {
        job = QDir(in).filePath(FileManager::instance()->generateFileName("job", false, true));
        QVERIFY(QDir().mkpath(job));
        writeFile(job + QStringLiteral("/page.txt"), "content");
    } else {
        job = ServerFixture::makeJob(in, "job", "content");
    }
    std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, *flow, "", "1", "Arrival"));
    if (seen == QLatin1String("elsewhere"))
        ticket->setItemSeen(job + QStringLiteral("x"), !folder);
    else if (seen != QLatin1String("none"))
        ticket->setItemSeen(job, seen == QLatin1String("folder"));
    IJT *const offered = ticket.release();
    const Offered outcome = arriveOffered(fixture, *flow, offered);
    QCOMPARE(outcome.result, JobFinished);
    QVERIFY(outcome.handedOn);
    // The step took the look: the job's next arrival at this path (after a
    // loop) looks itself.
    bool kind = false;
    QVERIFY(!offered->takeItemSeen(job, kind));
    QCOMPARE(received(FileManager::getPrefix(QFileInfo(job).fileName())),
             QStringList{destination + QStringLiteral(":own:ready")});
}

void tst_ActionArrival::copyDetails_data()
{
    QTest::addColumn<bool>("offered");
    QTest::newRow("copy handed on") << false;
    // The job's own ticket is changed in place once the copy's ticket is
    // made from it as it came.
    QTest::newRow("ticket offered") << true;
}

void tst_ActionArrival::copyDetails()
{
    QFETCH(bool, offered);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    ArrivalFlow setup(fixture, "*.pdf", "*.pdf", "No", "", "Folder", "Compress");
    Flow &flow = *setup.flow;
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString jobName = QFileInfo(job).fileName();
    const QString jobId = FileManager::getPrefix(jobName);
    std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, flow, "", "1", "Arrival"));

    if (offered) {
        const Offered outcome = arriveOffered(fixture, flow, ticket.release());
        QCOMPARE(outcome.result, JobFinished);
        QVERIFY(outcome.handedOn);
    } else {
        QCOMPARE(arrive(fixture, flow, ticket.get()), JobFinished);
    }
    QList<IJT *> tickets;
    QCOMPARE(received(jobId, &tickets), QStringList({"2:copy:ready", "3:own:ready"}));
    const auto release = qScopeGuard([&] { qDeleteAll(tickets); });

    // The copy: the job's name under a fresh prefix, beside the job, with
    // the same content, and ignored by the folder's watcher.
    QStringList names = QDir(setup.in).entryList(QDir::Files);
    names.removeOne(jobName);
    QCOMPARE(names.size(), 1);
    const QString copyName = names.first();
    const QString copyPath = QDir(setup.in).filePath(copyName);
    QVERIFY(FileManager::getPrefix(copyName) != jobId);
    QCOMPARE(copyName.mid(7), jobName.mid(7));
    QCOMPARE(readAll(copyPath), QByteArray("content"));
    QVERIFY(FileManager::instance()->isIgnoredFile(copyPath, false));
    QVERIFY(!FileManager::instance()->isIgnoredFile(job, false));
    const LogMessage duplicated =
        capture.find("Duplicated job with new unique name prefix, new name is '%4'");
    QCOMPARE(duplicated.severity, SevInfo);
    QCOMPARE(duplicated.outfile, copyName);
    QCOMPARE(QDir(duplicated.outfolder).absolutePath(), QDir(setup.in).absolutePath());

    IJT *own = nullptr;
    IJT *copy = nullptr;
    for (IJT *t : std::as_const(tickets))
        (t->getJobId() == jobId ? own : copy) = t;
    QVERIFY(own && copy);

    // The job's own ticket goes to the tool: lower priority, no copy marks.
    const IJTAction ownAction = static_cast<const IJT *>(own)->getActiveAction();
    QCOMPARE(ownAction.getProperty("Type"), QStringLiteral("Compress"));
    QCOMPARE(ownAction.getProperty("Priority"), QStringLiteral("Low"));
    QCOMPARE(ownAction.getProperty("Sourceobject"), QStringLiteral("1"));
    QCOMPARE(ownAction.getProperty("SourceFileName"), job);
    QCOMPARE(ownAction.getProperty("Id"), QStringLiteral("2"));
    QCOMPARE(own->getState(), IJTStateCopied);
    QCOMPARE(own->getCopiedForConnection(), QStringLiteral("11"));
    QCOMPARE(own->getHiddenMark(), QStringLiteral("No"));
    QVERIFY(!own->isChildJob());
    QVERIFY(own->getOccurenceList(XMLKey::OCCURRENCEDUPLICATED).isEmpty());
    QCOMPARE(own->getActionList().size(), 2);

    // The copy's child ticket goes to the folder.
    const IJTAction copyAction = static_cast<const IJT *>(copy)->getActiveAction();
    QCOMPARE(copyAction.getProperty("Type"), QStringLiteral("Folder"));
    QCOMPARE(copyAction.getProperty("Priority"), QStringLiteral("Normal"));
    QCOMPARE(copyAction.getProperty("ObjectId"), QStringLiteral("2"));
    QCOMPARE(copyAction.getProperty("SourceFileName"), copyPath);
    QCOMPARE(copy->getActiveFileName(), copyPath);
    QCOMPARE(copy->getState(), IJTStateCopied);
    QCOMPARE(copy->getCopiedForConnection(), QStringLiteral("10"));
    QCOMPARE(copy->getHiddenMark(), QStringLiteral("No"));
    // Made from the ticket as it came: the arrival and its own step only.
    QCOMPARE(copyAction.getProperty("Id"), QStringLiteral("2"));
    QCOMPARE(copy->getActionList().size(), 2);
    QCOMPARE(copy->getActionList().first().getProperty("Type"), QStringLiteral("Arrival"));
    QVERIFY(copy->isChildJob());
    QVERIFY(!copy->getParentIJTName().isEmpty());
    const QList<OccurrenceFullInfo> duplicates = copy->getOccurenceList(XMLKey::OCCURRENCEDUPLICATED);
    QCOMPARE(duplicates.size(), 1);
    QCOMPARE(duplicates.first().Module, QStringLiteral("Arrival"));
    QCOMPARE(duplicates.first().ElementId, QStringLiteral("1"));

    // Both tickets are on disk as the queue got them.
    const std::unique_ptr<IJT> savedCopy(FileManager::instance()->getFileIJT(copyPath));
    QVERIFY(savedCopy);
    QCOMPARE(static_cast<const IJT *>(savedCopy.get())->getActiveAction().getProperty("ObjectId"),
             QStringLiteral("2"));
    const std::unique_ptr<IJT> savedOwn(FileManager::instance()->getFileIJT(job));
    QVERIFY(savedOwn);
    QCOMPARE(static_cast<const IJT *>(savedOwn.get())->getActiveAction().getProperty("ObjectId"),
             QStringLiteral("3"));
    QCOMPARE(savedOwn->getCopiedForConnection(), QStringLiteral("11"));
}

void tst_ActionArrival::companions_data()
{
    QTest::addColumn<QString>("copyType"); // element 2, reached by the copy
    QTest::addColumn<QString>("ownType");  // element 3, reached by the job itself
    QTest::addColumn<bool>("jobKeepsCompanion");
    QTest::addColumn<bool>("copyKeepsCompanion");
    QTest::newRow("folders") << "Folder" << "Folder" << true << true;
    QTest::newRow("checkpoint copy, tool job") << "Checkpoint" << "Compress" << false << true;
    QTest::newRow("tool copy, folder job") << "Compress" << "Folder" << true << false;
    QTest::newRow("tools") << "Compress" << "Compress" << false << false;
}

void tst_ActionArrival::companions()
{
    QFETCH(QString, copyType);
    QFETCH(QString, ownType);
    QFETCH(bool, jobKeepsCompanion);
    QFETCH(bool, copyKeepsCompanion);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ArrivalFlow setup(fixture, "*.pdf", "*.pdf", "No", "", copyType, ownType);
    Flow &flow = *setup.flow;
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    writeFile(companionOf(job), "fork");
    const std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, flow, "", "1", "Arrival"));

    QCOMPARE(arrive(fixture, flow, ticket.get()), JobFinished);
    QCOMPARE(received(FileManager::getPrefix(QFileInfo(job).fileName())),
             QStringList({"2:copy:ready", "3:own:ready"}));
    QCOMPARE(QFileInfo::exists(companionOf(job)), jobKeepsCompanion);
    QStringList copies = QDir(setup.in).entryList({"_*_job.pdf"}, QDir::Files);
    copies.removeOne(QFileInfo(job).fileName());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(QFileInfo::exists(companionOf(QDir(setup.in).filePath(copies.first()))),
             copyKeepsCompanion);
}

void tst_ActionArrival::missingDestination()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    const std::unique_ptr<Flow> flow = makeFlow();
    const QString in = fixture.folder("In");
    addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Path=" + in});
    addObject(*flow, "10", "connection", {"Type=Move", "Sourceobject=1", "Destobject=99"});
    const QString job = ServerFixture::makeJob(in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, *flow, "", "1", "Arrival"));

    // Not made at once, and nothing said for it: the job thread's step
    // says it, once.
    ActionArrival intake(fixture.server());
    QCOMPARE(intake.arriveAtOnce(flow.get(), ticket.get()), ActionArrival::AtOnce::Declined);
    QVERIFY(!capture.contains(SevAssert, "Invalid pointer to flow object"));
    QCOMPARE(arrive(fixture, *flow, ticket.get()), JobFinished);
    QVERIFY(capture.contains(SevAssert, "Invalid pointer to flow object"));
    QVERIFY(received(QString()).isEmpty());
    QVERIFY(capture.contains(SevError, kMovedToProblemJobs, kNoConnection));
    QVERIFY(QFileInfo::exists(QDir(FileHandler::problemFolder()).filePath(QFileInfo(job).fileName())));
}

void tst_ActionArrival::missingActiveAction()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    const std::unique_ptr<Flow> flow = makeFlow();
    const std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ActionArrival arrival(fixture.server());
    QCOMPARE(arrival.arriveAtOnce(flow.get(), ticket.get()), ActionArrival::AtOnce::Declined);
    QVERIFY(!capture.contains(SevAssert, "Missing ActiveAction"));
    QCOMPARE(arrival.executeJob(flow.get(), ticket.get(), nullptr), JobFailed);
    QVERIFY(capture.contains(SevAssert, "Missing ActiveAction"));
    QVERIFY(received(QString()).isEmpty());
}

// A job whose step in the folder is not its arrival (a move that waits,
// say) is left to its step: nothing of it changes.
void tst_ActionArrival::atOnceOnlyForAnArrival()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    ArrivalFlow setup(fixture, "*.pdf", "*.doc", "No", "", QStringLiteral("Folder"), QStringLiteral("Folder"));
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, *setup.flow, "", "1", "Folder"));
    const QByteArray before = ticket->fileText();
    ActionArrival arrival(fixture.server());
    QCOMPARE(arrival.arriveAtOnce(setup.flow.get(), ticket.get()), ActionArrival::AtOnce::Declined);
    QCOMPARE(ticket->fileText(), before);
    QVERIFY(!capture.contains(SevStart, QStringLiteral("Job was started")));
}


void tst_ActionArrival::owedSaveGoesWithTheJob_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mask11");
    QTest::addColumn<bool>("stepSaves"); // the next step saves it before the drop
    QTest::addColumn<QString>("storedElement"); // the element the file's ticket is bound for
    QTest::addColumn<bool>("laterChangeStored");

    // A plain road: the ticket owes its save, and the queue makes it when
    // the job's flow stops before a step ran it.
    QTest::newRow("dropped unrun") << "job.pdf" << "*.doc" << false << "2" << true;
    // Its step saved it: nothing is owed, and the queue writes nothing
    // over what the step left.
    QTest::newRow("saved by its step first") << "job.pdf" << "*.doc" << true << "2" << false;
    // Not a plain road (two connections take it): nothing made, nothing
    // owed, the file as it was.
    QTest::newRow("declined") << "job.pdf" << "*.pdf" << false << "1" << false;
}

void tst_ActionArrival::owedSaveGoesWithTheJob()
{
    QFETCH(QString, name);
    QFETCH(QString, mask11);
    QFETCH(bool, stepSaves);
    QFETCH(QString, storedElement);
    QFETCH(bool, laterChangeStored);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    ArrivalFlow setup(fixture, QStringLiteral("*.pdf"), mask11, QStringLiteral("No"), QString(),
                      QStringLiteral("Folder"), QStringLiteral("Compress"));
    const QString job = ServerFixture::makeJob(setup.in, name, "content");
    std::unique_ptr<IJT> ticket(ServerFixture::makeTicket(job, *setup.flow, "", "1", "Arrival"));
    ActionArrival arrival(fixture.server());
    const ActionArrival::AtOnce made = arrival.arriveAtOnce(setup.flow.get(), ticket.get());
    QCOMPARE(made == ActionArrival::AtOnce::HandedOn, storedElement != QLatin1String("1"));
    QCOMPARE(ticket->owesSave(), made == ActionArrival::AtOnce::HandedOn);
    if (stepSaves) {
        QVERIFY(ticket->save(SaveDurability::Deferred));
        QVERIFY(!ticket->owesSave());
    }
    // A change in memory only: on the file when a save is made after it.
    const int priority = ticket->getPriority() + 7;
    ticket->setPriority(priority);
    QVERIFY(ServerFixture::queue()->addIJT(ticket.release()));
    ServerFixture::queue()->clearFlowIJT(kFlowId);
    IJT::writeDeferredSaves();

    const std::unique_ptr<IJT> stored(FileManager::instance()->getFileIJT(job));
    QVERIFY(stored);
    QCOMPARE(static_cast<const IJT *>(stored.get())->getActiveAction().getProperty("ObjectId"),
             storedElement);
    QCOMPARE(stored->getPriority() == priority, laterChangeStored);
    QVERIFY(QFileInfo::exists(job));
}

QTEST_MAIN(tst_ActionArrival)
#include "tst_actionarrival.moc"
