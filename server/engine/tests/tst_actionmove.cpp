#include "server/engine/actionmove.h"
#include "server/engine/deferredend.h"
#include "core/jobs/ticketfile_p.h"
#include "server/engine/tests/actionfixture.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijtaction.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>
#include <unistd.h>

using namespace DVCore;
using namespace ActionTests;

namespace {

const QString kFailedToMove = QStringLiteral("Failed to move job to folder '%1'");
// The same with the system's reason as the argument, the folder by its path.
const QString kFailedToMoveBecause = QStringLiteral("Failed to move job to folder '%3': %1");
const QString kMoved = QStringLiteral("Moved job to folder '%1'");

// Folders "1" In, "2" Out, "3" a checkpoint, "4" an archive hierarchy and
// "5" a tool, with the connections 1->2 ("20"), 1->3 ("22"), 1->4 ("23")
// and three traffic-light connections 5->2: "Data with log" ("21"),
// "Data" ("24"), "Log" ("25").
struct MoveFlow
{
    explicit MoveFlow(const ServerFixture &fixture, const QStringList &archiveFields = {},
                      const QString &outPath = QString(), const QStringList &outFields = {},
                      const QString &inPath = QString())
        : flow(makeFlow())
        , in(inPath.isEmpty() ? fixture.folder(QStringLiteral("In")) : inPath)
        , out(outPath.isEmpty() ? fixture.folder(QStringLiteral("Out")) : outPath)
        , archive(fixture.folder(QStringLiteral("Archive")))
    {
        addObject(*flow, "1", "object", {"Type=Folder", "Name=In", "Path=" + in});
        addObject(*flow, "2", "object", QStringList{"Type=Folder", "Name=Out", "Path=" + out} + outFields);
        addObject(*flow, "3", "object",
                  {"Type=Checkpoint", "Name=Check", "Path=" + fixture.folder(QStringLiteral("Check"))});
        addObject(*flow, "4", "object",
                  QStringList{"Type=ArchiveHierarchy", "Name=Archive", "Path=" + archive} + archiveFields);
        addObject(*flow, "5", "object", {"Type=Compress", "Name=Zip"});
        addObject(*flow, "20", "connection", {"Type=Move", "Sourceobject=1", "Destobject=2"});
        addObject(*flow, "22", "connection", {"Type=Move", "Sourceobject=1", "Destobject=3"});
        addObject(*flow, "23", "connection", {"Type=Move", "Sourceobject=1", "Destobject=4"});
        addObject(*flow, "21", "connection",
                  {"Type=TrafficLight", "TrafficType=Data with log", "Sourceobject=5", "Destobject=2"});
        addObject(*flow, "24", "connection",
                  {"Type=TrafficLight", "TrafficType=Data", "Sourceobject=5", "Destobject=2"});
        addObject(*flow, "25", "connection",
                  {"Type=TrafficLight", "TrafficType=Log", "Sourceobject=5", "Destobject=2"});
    }

    // The element type of an id: the action type of a move into it.
    QString typeOf(const QString &id) const
    {
        return flow->getFlowObject(id).getFieldAsString(QStringLiteral("Type"));
    }

    // A saved ticket for the job, moving from `source` into `destination`
    // across `connection`, with a "Processed" record of the tool first.
    IJT *ticketFor(const QString &job, const QString &source, const QString &destination,
                   const QString &connection, const QString &location = QString()) const
    {
        IJT *ticket = ServerFixture::makeTicket(job, *flow, source, destination, typeOf(destination));
        OccurrenceFullInfo processed(XMLKey::OCCURRENCEPROCESSED, flow.get(), "Compress", nullptr);
        processed.Element = QStringLiteral("Zip");
        processed.ElementId = QStringLiteral("5");
        ticket->addOccurrence(processed);
        ticket->setCopiedForConnection(connection);
        if (!location.isEmpty())
            ticket->setLocationPath(location);
        ticket->save();
        return ticket;
    }

    std::unique_ptr<Flow> flow;
    QString in;
    QString out;
    QString archive;
};

// Runs the move action of the destination through the element frame.
JobResult run(ActionMove &action, Flow &flow, IJT *ticket)
{
    const std::unique_ptr<Logging> log(
        LogManager::createLogInterface(action.getShortName(), ticket, &flow));
    action.initJobExecution(ticket);
    return action.executeJob(&flow, ticket, log.get());
}

// The job's ticket as it is on disk now.
std::unique_ptr<IJT> savedTicket(const QString &jobPath)
{
    return std::unique_ptr<IJT>(FileManager::instance()->getFileIJTByPrefix(
        FileManager::getPrefix(QFileInfo(jobPath).fileName())));
}

// The ticket's text as read back from its file would give it.
QByteArray normalised(const IJT &ticket)
{
    SDocument document;
    if (!document.setContent(ticket.getDocument()->saveToBytes(), false))
        return QByteArray();
    return document.saveToBytes();
}

const ProblemProcessInfo *problemRecord(const QList<ProblemProcessManager::ElementMap> &records,
                                        const QString &elementId)
{
    for (const ProblemProcessManager::ElementMap &map : records) {
        const auto it = map.constFind(elementId);
        if (it != map.constEnd() && it->flowId == kFlowId)
            return &*it;
    }
    return nullptr;
}

// The end of a step kept for the test to make, as the ticket writer makes
// it for a job thread (see DeferredEnd).
class HeldEnd : public DeferredEnd
{
public:
    // `step` with this deferral the current one.
    JobResult during(const std::function<JobResult()> &step)
    {
        const Scope scope(this);
        return step();
    }
    bool defer(const QString &ticketPath, const QByteArray &text, Rest rest) override
    {
        path = ticketPath;
        bytes = text;
        end = std::move(rest);
        return true;
    }
    QString path;
    QByteArray bytes;
    Rest end;
};

// Runs the move action of the destination as run() does, with `end` the
// deferral at hand. An end handed on logs with the step's log: it lives as
// long as the handle returned.
std::unique_ptr<Logging> runDeferring(ActionMove &action, Flow &flow, IJT *ticket, HeldEnd &end,
                                      JobResult &result)
{
    std::unique_ptr<Logging> log(
        LogManager::createLogInterface(action.getShortName(), ticket, &flow));
    action.initJobExecution(ticket);
    result = end.during([&] { return action.executeJob(&flow, ticket, log.get()); });
    return log;
}

} // namespace

class tst_ActionMove : public QObject
{
    Q_OBJECT
private slots:
    void names();
    void occurrences_data();
    void occurrences();
    void failedMoveLeavesTheTicketAsItWas_data();
    void failedMoveLeavesTheTicketAsItWas();
    void movedJob();
    void hierarchy_data();
    void hierarchy();
    void hierarchyProblems_data();
    void hierarchyProblems();
    void stripRules_data();
    void stripRules();
    void stripFolder();
    void jobLeavingTheFlowEndsLater_data();
    void jobLeavingTheFlowEndsLater();
    void jobLeavingTheFlowOnAnotherVolumeMovesAtOnce();
    void intakeLookServesTheMove_data();
    void intakeLookServesTheMove();
    void badTickets_data();
    void badTickets();
    void unreachableFolder();
    void unwritableFolder();
    void failureKeepsOlderItem();
    void severalJobsAtOnce();
};

void tst_ActionMove::names()
{
    ActionMove move;
    QCOMPARE(move.getName(), QStringLiteral("Move"));
    QCOMPARE(move.getShortName(), QStringLiteral("Folder"));
    QVERIFY(move.isReadyForUse());
    QVERIFY(!move.isPrefixStripped());
    // A plain move keeps nothing of a job: its jobs run side by side. The
    // archive hierarchy keeps a job's name rule between two calls.
    QCOMPARE(move.getExecutionMode(), int(ExecutionConcurrent));
    ArchiveHierarchy archive;
    QCOMPARE(archive.getName(), QStringLiteral("ArchiveHierarchy"));
    QCOMPARE(archive.getShortName(), QStringLiteral("Archive hierarchy"));
    QVERIFY(archive.isReadyForUse());
    QCOMPARE(archive.getExecutionMode(), int(ExecutionSerialized));
}

void tst_ActionMove::occurrences_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("outElement");
    QTest::addColumn<QString>("connectionType");

    QTest::newRow("folder to folder: a new record")
        << "1" << "2" << "20" << 1 << "Moved" << "Move" << "In" << "Out" << "Move";
    QTest::newRow("tool to folder, data with log: the tool's record completed")
        << "5" << "2" << "21" << 0 << "Processed" << "Compress" << "Zip" << "Out"
        << "Traffic-datawithlog";
    QTest::newRow("tool to folder, data")
        << "5" << "2" << "24" << 0 << "Processed" << "Compress" << "Zip" << "Out" << "Traffic-data";
    QTest::newRow("tool to folder, log")
        << "5" << "2" << "25" << 0 << "Processed" << "Compress" << "Zip" << "Out" << "Traffic-log";
    QTest::newRow("folder to archive hierarchy")
        << "1" << "4" << "23" << 1 << "Moved" << "Move" << "In" << "Archive" << "Move";
    QTest::newRow("folder to checkpoint: no record")
        << "1" << "3" << "22" << 0 << "Processed" << "Compress" << "Zip" << "" << "";
}

void tst_ActionMove::occurrences()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, connection);
    QFETCH(int, added);
    QFETCH(QString, type);
    QFETCH(QString, module);
    QFETCH(QString, element);
    QFETCH(QString, outElement);
    QFETCH(QString, connectionType);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    MoveFlow setup(fixture);
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, source, destination, connection));
    const int before = ticket->getOccurenceList().size();

    ActionMove move;
    ArchiveHierarchy archive;
    ActionMove &action = setup.typeOf(destination) == QLatin1String("ArchiveHierarchy") ? archive : move;
    QCOMPARE(run(action, *setup.flow, ticket.get()), JobFinished);
    QVERIFY(!QFileInfo::exists(job));

    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getState(), IJTStateMoved);
    const QList<OccurrenceFullInfo> records = saved->getOccurenceList();
    QCOMPARE(records.size(), before + added);
    const OccurrenceFullInfo &last = records.last();
    QCOMPARE(last.Type, type);
    QCOMPARE(last.Module, module);
    QCOMPARE(last.Element, element);
    QCOMPARE(last.OutElement, outElement);
    QCOMPARE(last.ConnectionType, connectionType);
    // The executing ticket became the moved job's ticket: it reads as saved.
    QCOMPARE(normalised(*ticket), normalised(*saved));
}

void tst_ActionMove::failedMoveLeavesTheTicketAsItWas_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<bool>("jobGone");
    QTest::addColumn<bool>("folderGone");
    QTest::addColumn<int>("result");
    // Out of a tool: a move that succeeded would complete the tool's record.
    QTest::newRow("job gone") << "21" << true << false << int(JobFailed);
    QTest::newRow("folder gone") << "21" << false << true << int(JobHeld);
    QTest::newRow("folder gone, from a folder") << "20" << false << true << int(JobHeld);
}

void tst_ActionMove::failedMoveLeavesTheTicketAsItWas()
{
    // The job thread saves the ticket of a failed or held job itself: the
    // move changes it only once the job has moved.
    QFETCH(QString, connection);
    QFETCH(bool, jobGone);
    QFETCH(bool, folderGone);
    QFETCH(int, result);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture, {}, folderGone ? fixture.path("Gone") : QString());
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString source = connection == QLatin1String("20") ? "1" : "5";
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, source, "2", connection));
    const QByteArray before = ticket->getDocument()->saveToBytes();
    if (jobGone)
        QVERIFY(QFile::remove(job));

    ActionMove move;
    QCOMPARE(int(run(move, *setup.flow, ticket.get())), result);
    QCOMPARE(ticket->getDocument()->saveToBytes(), before);
    QCOMPARE(QFileInfo::exists(job), !jobGone);
}

void tst_ActionMove::movedJob()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture);
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString name = QFileInfo(job).fileName();
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));

    ActionMove move;
    QCOMPARE(run(move, *setup.flow, ticket.get()), JobFinished);
    const QString target = QDir(setup.out).filePath(name);
    QCOMPARE(readAll(target), QByteArray("content"));
    QVERIFY(!FileManager::instance()->shouldSkip(target));

    const LogMessage moved = capture.find(kMoved);
    QCOMPARE(moved.severity, SevInfo);
    QCOMPARE(moved.argument, QStringLiteral("Out"));
    QCOMPARE(moved.element, QStringLiteral("In"));
    QCOMPARE(moved.outfile, name);
    QCOMPARE(moved.outfolder, QDir(setup.out).absolutePath());
    QVERIFY(capture.contains(SevProgress, "Moving job..."));

    // The ticket now stands for the moved file.
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getActiveFileName(), target);
    QCOMPARE(saved->getHiddenMark(), QStringLiteral("No"));
}

void tst_ActionMove::hierarchy_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QString>("folder"); // below the archive folder

    const QString week = QStringLiteral("/Customers/Acme/2024/Week1");
    QTest::newRow("two levels") << week << "2" << "Customers/Acme";
    QTest::newRow("all levels") << week << "0" << "Customers/Acme/2024/Week1";
    QTest::newRow("fewer levels than kept") << week << "9" << "Customers/Acme/2024/Week1";
    QTest::newRow("root") << "/" << "2" << "";
    QTest::newRow("none") << "" << "2" << "";
    // Levels are folder names from outside: never a way out of the archive.
    QTest::newRow("parent levels stay inside") << "/../../outside" << "0" << "_./_./outside";
    QTest::newRow("current level") << "/./a" << "0" << "_/a";
    QTest::newRow("backslashes are part of a name") << "/..\\..\\outside" << "0" << "..\\..\\outside";
    QTest::newRow("colon") << "/a:b/c" << "1" << "a_b";
}

void tst_ActionMove::hierarchy()
{
    QFETCH(QString, location);
    QFETCH(QString, levels);
    QFETCH(QString, folder);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    MoveFlow setup(fixture, {"SubfolderLevels=" + levels});
    QVERIFY(QFile::setPermissions(setup.archive, QFile::ReadOwner | QFile::WriteOwner
                                                     | QFile::ExeOwner | QFile::ReadGroup
                                                     | QFile::ExeGroup));
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString name = QFileInfo(job).fileName();
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "4", "23", location));

    ArchiveHierarchy archive;
    QCOMPARE(run(archive, *setup.flow, ticket.get()), JobFinished);
    const QString expected = QDir(setup.archive).filePath(folder.isEmpty() ? name : folder + "/" + name);
    QCOMPARE(readAll(expected), QByteArray("content"));
    const QString archiveRoot = QFileInfo(setup.archive).canonicalFilePath() + QLatin1Char('/');
    QVERIFY(QFileInfo(expected).canonicalFilePath().startsWith(archiveRoot));
    QVERIFY(!QFileInfo::exists(fixture.path("outside")));
    QVERIFY(!QFileInfo::exists(fixture.path("../outside")));
    // Every folder made takes the permissions of the folder it was made in.
    QString made = setup.archive;
    for (const QString &level : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + level;
        QCOMPARE(QFileInfo(made).permissions(), QFileInfo(setup.archive).permissions());
    }
    // Not stripped: the ticket stands for the archived file.
    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    QCOMPARE(saved->getActiveFileName(), expected);
}

void tst_ActionMove::hierarchyProblems_data()
{
    QTest::addColumn<bool>("archiveMissing");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::newRow("archive folder missing")
        << true << "Can not create hierarchy path: path '%1' does not exist" << "archive";
    QTest::newRow("level can't be made")
        << false << "Can not create hierarchy path '%1'" << "/Customers/Acme";
}

void tst_ActionMove::hierarchyProblems()
{
    QFETCH(bool, archiveMissing);
    QFETCH(QString, operation);
    QFETCH(QString, argument);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture, {"SubfolderLevels=2"});
    if (archiveMissing) {
        QVERIFY(QDir(setup.archive).removeRecursively());
        argument = setup.archive;
    } else {
        // A file where the first level's folder would go.
        QFile blocker(QDir(setup.archive).filePath("Customers"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(
        setup.ticketFor(job, "1", "4", "23", "/Customers/Acme/2024"));

    ArchiveHierarchy archive;
    QCOMPARE(run(archive, *setup.flow, ticket.get()), JobHeld);
    QVERIFY2(capture.contains(SevError, operation, argument), qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(job));
    const ProblemProcessInfo *record =
        problemRecord(ProblemProcessManager::instance()->getProblemObjects(), "4");
    QVERIFY(record);
    QCOMPARE(record->module, QStringLiteral("Control"));
    QCOMPARE(record->job, QFileInfo(job).fileName());
    QCOMPARE(record->message, operation.arg(argument));
    // The next job for the archive is held by the element frame.
    QCOMPARE(run(archive, *setup.flow, ticket.get()), JobHeld);
}

void tst_ActionMove::stripRules_data()
{
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("clash"); // "job.pdf" is in the archive already
    QTest::addColumn<QString>("name"); // "prefixed" for the job's own name
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("older"); // "job.pdf" afterwards

    const QString overwritten = QStringLiteral(
        "A file with the same name existed and has been overwritten by the new file '%1'");
    QTest::newRow("no strip") << "No" << "Overwrite" << true << "prefixed" << 0 << 0 << ""
                              << QByteArray("older");
    QTest::newRow("strip, free name") << "Yes" << "Keep unique name" << false << "job.pdf" << 0
                                      << 0 << "" << QByteArray("new");
    QTest::newRow("keep unique name on a clash")
        << "Yes" << "Keep unique name" << true << "prefixed" << 0 << int(SevWarning)
        << "A file with the same name exists. The new file '%1' preserves the unique name prefix"
        << QByteArray("older");
    QTest::newRow("overwrite on a clash") << "Yes" << "Overwrite" << true << "job.pdf" << 0
                                          << int(SevWarning) << overwritten << QByteArray("new");
    QTest::newRow("version number on a clash")
        << "Yes" << "Add version number" << true << "job2.pdf" << 0 << int(SevWarning)
        << "A file with the same name exists. The new file '%1' got the version number"
        << QByteArray("older");
    QTest::newRow("fail on a clash")
        << "Yes" << "Fail" << true << "" << 2 << int(SevError)
        << "Can't copy. A file with the same name already exists" << QByteArray("older");
    QTest::newRow("unknown rule overwrites") << "Yes" << "Sometimes" << true << "job.pdf" << 0
                                             << int(SevWarning) << overwritten << QByteArray("new");
}

void tst_ActionMove::stripRules()
{
    QFETCH(QString, strip);
    QFETCH(QString, rule);
    QFETCH(bool, clash);
    QFETCH(QString, name);
    QFETCH(int, result);
    QFETCH(int, severity);
    QFETCH(QString, operation);
    QFETCH(QByteArray, older);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture, {"StripUnikName=" + strip, "DuplicateLogic=" + rule});
    const QString existing = QDir(setup.archive).filePath("job.pdf");
    if (clash) {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("older");
    }
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "new");
    const QString jobName = QFileInfo(job).fileName();
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "4", "23"));

    ArchiveHierarchy archive;
    QCOMPARE(int(run(archive, *setup.flow, ticket.get())), result);
    if (!operation.isEmpty())
        QVERIFY2(capture.contains(Severity(severity), operation), qPrintable(capture.dump()));
    QCOMPARE(readAll(existing), older);

    const std::unique_ptr<IJT> saved = savedTicket(job);
    QVERIFY(saved);
    if (name.isEmpty()) {
        // The job did not move; its ticket is as it was.
        QVERIFY(QFileInfo::exists(job));
        QCOMPARE(saved->getActiveFileName(), job);
        QVERIFY(saved->getState() != IJTStateMoved);
        return;
    }
    const bool prefixed = name == QLatin1String("prefixed");
    const QString target = QDir(setup.archive).filePath(prefixed ? jobName : name);
    QCOMPARE(readAll(target), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(job));
    QCOMPARE(archive.isPrefixStripped(), !prefixed);
    QCOMPARE(saved->getState(), IJTStateMoved);
    QCOMPARE(saved->getHiddenMark(), QStringLiteral("No"));
    // A file without prefix can't be linked to the ticket: the ticket keeps
    // the prefixed name in the new folder, which names it, and records the
    // name the job got; one with its prefix is linked.
    QCOMPARE(saved->getActiveFileName(), QDir(setup.archive).filePath(jobName));
    QCOMPARE(saved->getStrippedFileName(), prefixed ? QString() : target);
}

void tst_ActionMove::stripFolder()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    MoveFlow setup(fixture);
    const QString stripId = setup.flow->getFlowObject("2").getUniqueId();
    QCOMPARE(stripId, QStringLiteral("F_2"));
    FileHandler::addStripFolder(stripId, StripFolder(setup.out, Overwrite));
    const auto unregister = qScopeGuard([&] { FileHandler::removeStripFolders(stripId); });
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));

    ActionMove move;
    QCOMPARE(run(move, *setup.flow, ticket.get()), JobFinished);
    QCOMPARE(readAll(QDir(setup.out).filePath("job.pdf")), QByteArray("content"));
    QCOMPARE(QDir(setup.out).entryList(QDir::Files), QStringList{"job.pdf"});
}

void tst_ActionMove::jobLeavingTheFlowEndsLater_data()
{
    QTest::addColumn<QString>("meanwhile"); // before the end is made
    QTest::addColumn<bool>("written");      // the ticket's text is in its file
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("moved");
    QTest::newRow("the text in") << "" << true << int(JobFinished) << true;
    QTest::newRow("the text not in: the end writes it") << "" << false << int(JobFinished) << true;
    QTest::newRow("the end folder gone") << "folder" << true << int(JobHeld) << false;
    QTest::newRow("the job gone") << "job" << true << int(JobFailed) << false;
}

void tst_ActionMove::jobLeavingTheFlowEndsLater()
{
    // A job that leaves the flow through a folder that strips its prefix:
    // with a deferral at hand the step changes nothing on disk. It hands on
    // the ticket's text naming the job where it will be, and the end (made
    // once that text is in the file) moves the job; an end that can't move
    // it puts the ticket back as it was, in memory and in its file.
    QFETCH(QString, meanwhile);
    QFETCH(bool, written);
    QFETCH(int, result);
    QFETCH(bool, moved);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture, {}, QString(), {"StripUnikName=Yes"});
    // The end folder as the server registers it.
    const QString stripId = setup.flow->getFlowObject("2").getUniqueId();
    FileHandler::addStripFolder(stripId, StripFolder(setup.out, Overwrite));
    const auto unregister = qScopeGuard([&] { FileHandler::removeStripFolders(stripId); });
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString landed = QDir(setup.out).filePath("job.pdf");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));
    const QString ticketFile = ticket->getFileName(true);
    const QByteArray fileBefore = readAll(ticketFile);
    const IJTState stateBefore = ticket->getState();

    ActionMove move;
    HeldEnd end;
    JobResult step = JobFailed;
    const std::unique_ptr<Logging> log = runDeferring(move, *setup.flow, ticket.get(), end, step);
    QCOMPARE(int(step), int(JobFinished));
    QVERIFY(end.end);
    QCOMPARE(end.path, ticketFile);
    // Nothing moved or written yet; the text names the job where it lands.
    QVERIFY(QFileInfo::exists(job));
    QVERIFY(!QFileInfo::exists(landed));
    QCOMPARE(readAll(ticketFile), fileBefore);
    QVERIFY(!capture.contains(kMoved));
    QVERIFY(end.bytes.contains(landed.toUtf8()));

    if (meanwhile == QLatin1String("folder"))
        QVERIFY(QDir(setup.out).removeRecursively());
    else if (meanwhile == QLatin1String("job"))
        QVERIFY(QFile::remove(job));
    if (written) {
        QString failure;
        bool folderMissing = false;
        QVERIFY(TicketFile::write(ticketFile, end.bytes, false, true, failure, folderMissing));
    }
    QCOMPARE(int(end.end(written)), result);

    QCOMPARE(QFileInfo::exists(landed), moved);
    QCOMPARE(QFileInfo::exists(job), !moved && meanwhile != QLatin1String("job"));
    QCOMPARE(capture.contains(kMoved), moved);
    const std::unique_ptr<IJT> saved(IJT::open(ticketFile, true, false));
    QVERIFY(saved);
    if (moved) {
        QCOMPARE(readAll(landed), QByteArray("content"));
        QCOMPARE(saved->getStrippedFileName(), landed);
    } else {
        // Named where it was again (the job's own thread saves its fate).
        QCOMPARE(ticket->getActiveFileName(), job);
        QCOMPARE(int(ticket->getState()), int(stateBefore));
        QCOMPARE(saved->getActiveFileName(), job);
    }
    if (meanwhile == QLatin1String("job"))
        QVERIFY2(capture.contains(SevAssert, QStringLiteral("Input file does not exists: ") + job),
                 qPrintable(capture.dump()));
}

void tst_ActionMove::jobLeavingTheFlowOnAnotherVolumeMovesAtOnce()
{
    // Its folders on another volume than the tickets (a file server's
    // share, where a move may hang): the job thread moves the job itself,
    // as before, and no end is left to anyone.
    QTemporaryDir shared(QStringLiteral("/dev/shm/tst_actionmove-XXXXXX"));
    if (!shared.isValid())
        QSKIP("No second volume (/dev/shm) to put the folders on");
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    if (FileHandler::checkSameVolume(shared.path(), fixture.path(QString())))
        QSKIP("/dev/shm is on the tickets' volume here");
    const QString in = shared.filePath("In");
    const QString out = shared.filePath("Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    MoveFlow setup(fixture, {}, out, {"StripUnikName=Yes"}, in);
    const QString stripId = setup.flow->getFlowObject("2").getUniqueId();
    FileHandler::addStripFolder(stripId, StripFolder(setup.out, Overwrite));
    const auto unregister = qScopeGuard([&] { FileHandler::removeStripFolders(stripId); });
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));

    ActionMove move;
    HeldEnd end;
    QCOMPARE(end.during([&] { return run(move, *setup.flow, ticket.get()); }), JobFinished);
    QVERIFY(!end.end);
    QCOMPARE(readAll(QDir(out).filePath("job.pdf")), QByteArray("content"));
    QVERIFY(!QFileInfo::exists(job));
    const std::unique_ptr<IJT> saved(IJT::open(ticket->getFileName(true), true, false));
    QVERIFY(saved);
    QCOMPARE(saved->getStrippedFileName(), QDir(out).filePath("job.pdf"));
}

void tst_ActionMove::intakeLookServesTheMove_data()
{
    // The note the intake's rename left on the ticket: none, its real look
    // at the job, the look with the job's device changed (as if the job lay
    // on another volume), or a note for another path; and whether the
    // rename found a companion (one then lies beside the job).
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("companion");
    QTest::addColumn<bool>("deferred"); // the end is handed on (one volume)
    QTest::newRow("no note") << "" << false << true;
    QTest::newRow("the intake's look") << "look" << false << true;
    QTest::newRow("the intake's look, a companion came along") << "look" << true << true;
    QTest::newRow("a look of another volume") << "other volume" << false << false;
    QTest::newRow("a note for another path") << "other path" << false << true;
}

// The look the intake's rename took at a job moments ago stands for the
// move's own look at it (its volume, its kind, its permissions): the move
// judges the job by it, and looks itself without it. The rename's word on
// the companion comes with it: one that came along moves along.
void tst_ActionMove::intakeLookServesTheMove()
{
    QFETCH(QString, note);
    QFETCH(bool, companion);
    QFETCH(bool, deferred);
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    MoveFlow setup(fixture, {}, QString(), {"StripUnikName=Yes"});
    const QString stripId = setup.flow->getFlowObject("2").getUniqueId();
    FileHandler::addStripFolder(stripId, StripFolder(setup.out, Overwrite));
    const auto unregister = qScopeGuard([&] { FileHandler::removeStripFolders(stripId); });
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString besideJob =
        QFileInfo(job).absolutePath() + QStringLiteral("/._") + QFileInfo(job).fileName();
    if (companion) {
        QFile fork(besideJob);
        QVERIFY(fork.open(QIODevice::WriteOnly) && fork.write("fork") == 4);
    }
    const QString landed = QDir(setup.out).filePath("job.pdf");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));
    struct stat look{};
    QCOMPARE(::lstat(QFile::encodeName(job).constData(), &look), 0);
    if (note == QLatin1String("other volume"))
        look.st_dev ^= 1;
    if (!note.isEmpty())
        ticket->setPlaced(note == QLatin1String("other path") ? job + QStringLiteral("x") : job, look,
                          !companion);

    ActionMove move;
    HeldEnd end;
    JobResult step = JobFailed;
    const std::unique_ptr<Logging> log = runDeferring(move, *setup.flow, ticket.get(), end, step);
    QCOMPARE(int(step), int(JobFinished));
    QCOMPARE(bool(end.end), deferred);
    if (end.end)
        QCOMPARE(int(end.end(false)), int(JobFinished));
    QCOMPARE(readAll(landed), QByteArray("content"));
    QVERIFY(!QFileInfo::exists(job));
    QCOMPARE(QFileInfo::exists(QDir(setup.out).filePath("._job.pdf")), companion);
    QVERIFY(!QFileInfo::exists(besideJob));
    // The road across volumes copies the job under a hidden name first;
    // nothing of that stays.
    QCOMPARE(QDir(setup.out).entryList(QDir::Files | QDir::Hidden).size(), companion ? 2 : 1);
    const std::unique_ptr<IJT> saved(IJT::open(ticket->getFileName(true), true, false));
    QVERIFY(saved);
    QCOMPARE(saved->getStrippedFileName(), landed);
}

void tst_ActionMove::badTickets_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("no active action") << "action" << "Missing ActiveAction";
    QTest::newRow("job missing") << "job" << "Input file does not exists: ";
    QTest::newRow("destination missing") << "destination" << "Missing output folder in the flow";
}

void tst_ActionMove::badTickets()
{
    QFETCH(QString, fault);
    QFETCH(QString, assertion);

    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture);
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));
    if (fault == QLatin1String("action")) {
        ticket.reset(IJT::createEmptyIJT());
    } else if (fault == QLatin1String("job")) {
        QVERIFY(QFile::remove(job));
        assertion += job;
    } else {
        setup.flow->removeFlowObject("2");
    }
    ActionMove move;
    QCOMPARE(run(move, *setup.flow, ticket.get()), JobFailed);
    QVERIFY2(capture.contains(SevAssert, assertion), qPrintable(capture.dump()));
}

void tst_ActionMove::unreachableFolder()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture, {}, fixture.path("Gone"));
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const QString target = QDir(setup.out).filePath(QFileInfo(job).fileName());
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));

    ActionMove move;
    const std::unique_ptr<Logging> log(
        LogManager::createLogInterface("Folder", ticket.get(), setup.flow.get()));
    QCOMPARE(move.executeJob(setup.flow.get(), ticket.get(), log.get()), JobHeld);
    const LogMessage failed = capture.find(kFailedToMoveBecause);
    QCOMPARE(failed.severity, SevError);
    QCOMPARE(failed.argument, QStringLiteral("No such file or directory"));
    QCOMPARE(failed.outfolder, fixture.path("Gone"));
    QCOMPARE(failed.outfile, QFileInfo(job).fileName());
    // The failure is the job's problem cause.
    QCOMPARE(log->getProblemJobInfo()->logMessage.operation, kFailedToMoveBecause);
    QVERIFY(QFileInfo::exists(job));
    QVERIFY(!FileManager::instance()->shouldSkip(target));

    const ProblemProcessInfo *record =
        problemRecord(ProblemProcessManager::instance()->getProblemObjects(), "2");
    QVERIFY(record);
    QCOMPARE(record->message, QStringLiteral("Failed to move job; can't access target folder"));
    QCOMPARE(record->module, QStringLiteral("Control"));
    QCOMPARE(record->job, QFileInfo(job).fileName());
}

void tst_ActionMove::unwritableFolder()
{
    if (::geteuid() == 0)
        QSKIP("Permissions do not bind the superuser");
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    MoveFlow setup(fixture);
    QVERIFY(QFile::setPermissions(setup.out, QFile::ReadOwner | QFile::ExeOwner));
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(setup.out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QString job = ServerFixture::makeJob(setup.in, "job.pdf", "content");
    const std::unique_ptr<IJT> ticket(setup.ticketFor(job, "1", "2", "20"));

    ActionMove move;
    QCOMPARE(run(move, *setup.flow, ticket.get()), JobHeld);
    const ProblemProcessInfo *record =
        problemRecord(ProblemProcessManager::instance()->getProblemObjects(), "2");
    QVERIFY(record);
    QCOMPARE(record->message,
             QStringLiteral("Failed to move job; no write permission for target folder"));
    QVERIFY(QFileInfo::exists(job));
}

void tst_ActionMove::failureKeepsOlderItem()
{
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture);
    const QString target = QDir(setup.out).filePath("_00ZZZ_job.pdf");
    QFile older(target);
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("older");
    older.close();

    // A job that is gone by the time it is moved: the move fails, and what
    // was at the target before stays there.
    ActionMove move;
    const QString gone = QDir(setup.in).filePath("_00ZZZ_job.pdf");
    QCOMPARE(move.moveFile(gone, target, nullptr, "In", nullptr, "F_2", nullptr), JobFailed);
    QVERIFY(capture.contains(SevError, kFailedToMove));
    QCOMPARE(readAll(target), QByteArray("older"));
    QVERIFY(!FileManager::instance()->shouldSkip(target));

    // A target nothing was at before is not kept blocked either.
    const QString fresh = QDir(setup.out).filePath("_00ZZY_job.pdf");
    QCOMPARE(move.moveFile(gone, fresh, nullptr, "In", nullptr, "F_2", nullptr), JobFailed);
    QVERIFY(!QFileInfo::exists(fresh));
    QVERIFY(!FileManager::instance()->shouldSkip(fresh));
}

void tst_ActionMove::severalJobsAtOnce()
{
    // The move keeps no state of its own per job: it takes several at once.
    // The archive hierarchy keeps its name rule's outcome between two calls
    // of a job: one at a time.
    ActionMove move;
    QVERIFY(move.acquirePlugin());
    QVERIFY(move.acquirePlugin());
    QVERIFY(!move.isAcquired());
    move.releasePlugin();
    move.releasePlugin();
    ArchiveHierarchy archive;
    QVERIFY(archive.acquirePlugin());
    QVERIFY(!archive.acquirePlugin());
    archive.releasePlugin();

    // One instance moves jobs on several threads at once; each lands with
    // its own ticket.
    ServerFixture fixture;
    QVERIFY(fixture.isValid());
    TestSupport::LogCapture capture;
    MoveFlow setup(fixture);
    const int count = 8;
    QStringList jobs;
    std::vector<std::unique_ptr<IJT>> tickets;
    for (int i = 0; i < count; ++i) {
        jobs << ServerFixture::makeJob(setup.in, QStringLiteral("job%1.pdf").arg(i), "content");
        tickets.emplace_back(setup.ticketFor(jobs.last(), "1", "2", "20"));
    }
    std::vector<JobResult> results(count, JobFailed);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            if (move.acquirePlugin()) {
                results[i] = run(move, *setup.flow, tickets[i].get());
                move.releasePlugin();
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QVERIFY(!move.isAcquired());
    for (int i = 0; i < count; ++i) {
        QCOMPARE(results[i], JobFinished);
        const QString target = QDir(setup.out).filePath(QFileInfo(jobs.at(i)).fileName());
        QCOMPARE(readAll(target), QByteArray("content"));
        const std::unique_ptr<IJT> saved = savedTicket(jobs.at(i));
        QVERIFY(saved);
        QCOMPARE(saved->getActiveFileName(), target);
        QCOMPARE(saved->getState(), IJTStateMoved);
    }
    QVERIFY(!capture.contains(kFailedToMove));
}

QTEST_MAIN(tst_ActionMove)
#include "tst_actionmove.moc"
