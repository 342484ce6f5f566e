// The FTP receive element against a real FTP server: downloads of files and
// job folders, placement with the job's ticket, the remote item's fate,
// failed transfers, aborts from other threads, and the pieces of the job
// (paths, location paths, e-mail look-ups, local names).
#include "server/elements/ftpreceive.h"
#include "server/elements/tests/ftptestsupport.h"
#include "server/engine/flowprocessor.h"
#include "core/environment/alertmanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "core/transfer/ftpwatchfolder.h"
#include "core/transfer/tests/recordinglog.h"
#include "core/transfer/tests/watchtestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using namespace FtpTest;

namespace {

const QString kRemoved = QStringLiteral("Removed file '%4' on FTP server");
const QString kAborted = QStringLiteral("FTP receive was aborted");
const QString kLoginFailed = QStringLiteral("Can't login to the FTP server; error message: %1");

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// A flow "Proofs" (id 7) whose element "1" is an FTP receive element with
// the fields given.
std::unique_ptr<Flow> receiveFlow(const QString &fields)
{
    const QString xml =
        QStringLiteral("<Data Id=\"7\"><Header><Fields><Name>Proofs</Name>"
                       "<FlowFolder>Proofs</FlowFolder></Fields></Header>"
                       "<Object Id=\"1\" Class=\"object\"><Fields><Type>FTPReceive</Type>%1"
                       "</Fields></Object></Data>")
            .arg(fields);
    return std::unique_ptr<Flow>(Flow::openFromString(xml));
}

// Answers the test's watch folder for the element's look-up.
class ReceiveLookup : public FlowProcessor
{
public:
    ReceiveLookup() : FlowProcessor(nullptr) {}
    BasicWatchFolder *getFtpWatchFolder(const QString &flowId, const QString &elementId) override
    {
        asked << flowId + QLatin1Char('/') + elementId;
        return folder;
    }
    FtpWatchFolder *folder = nullptr;
    QStringList asked;
};

// One job as the FTP watch folder's observer makes it.
struct ReceiveJob
{
    QString remote;
    QString prefix;
    std::unique_ptr<IJT> ticket;
    std::unique_ptr<Logging> log;
};

// The failed transfers recorded for element "1" of flow "7".
int failedTransfers()
{
    int count = 0;
    for (const auto &flow : ProblemTransferManager::instance()->getProblemObjects()) {
        for (const ProblemTransferInfo &info : flow) {
            if (info.flowId == QLatin1String("7") && info.elementId == QLatin1String("1")
                && info.kind == ProblemTransferInfo::FtpReceiveKind)
                count += int(info.jobs.size());
        }
    }
    return count;
}

// The remote paths of the failed transfers recorded for element "1" of
// flow "7", and their dashboard keys.
QStringList failedTransferPaths(QStringList *keys = nullptr)
{
    QStringList paths;
    for (const auto &flow : ProblemTransferManager::instance()->getProblemObjects()) {
        for (const ProblemTransferInfo &info : flow) {
            if (info.flowId != QLatin1String("7") || info.elementId != QLatin1String("1"))
                continue;
            for (const ProblemTransferJobInfo &job : info.jobs) {
                paths << job.path;
                if (keys)
                    *keys << info.dashboardIdPrefix() + job.path;
            }
        }
    }
    return paths;
}

// The items of a folder, without the hidden companions.
QStringList visible(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_FtpReceive : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void identity();
    void acquireWithoutServerAsserts();
    void originalPath_data();
    void originalPath();
    void hierarchy_data();
    void hierarchy();
    void emailFolderNames_data();
    void emailFolderNames();
    void localNames_data();
    void localNames();

    void receivesFile_data();
    void receivesFile();
    void receivesJobFolder_data();
    void receivesJobFolder();
    void hierarchyAndEmailInTicket();
    void leftOriginalIsRecorded();
    void wrongPasswordRecordsFailedTransfer();
    void failedTransfersKeepTheirItems();
    void unreachableServerIsConnectFailure();
    void withoutWatchFolderNothingHappens();
    void vanishedItemIsFailedTransfer();
    void placementFailureKeepsDownload();
    void fileGrowingAgainIsTakenWhole();
    void recheckOfTheServer_data();
    void recheckOfTheServer();
    void abortFromAnotherThread_data();
    void abortFromAnotherThread();

private:
    // The flow, its watch folder of `remoteFolder` (right password) and
    // the element; `password` is the element's.
    void prepare(const QString &extraFields, const QString &directory, const QString &remoteFolder,
                 int levels, const QString &password = kPassword, Server *server = nullptr);
    // Polls until the watcher reports the items; their remote paths.
    QStringList poll();
    ReceiveJob makeJob(const QString &remote);
    JobResult run(ReceiveJob &job);

    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<Server> m_server;
    Server *m_active = nullptr; // the server of the current flow
    QString m_download;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<FtpWatchFolder> m_watcher;
    std::unique_ptr<ReceiveLookup> m_lookup;
    std::unique_ptr<FTPReceive> m_element;
    WatchTest::Recorder m_recorder;
};

void tst_FtpReceive::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_server = std::make_unique<Server>();
    QVERIFY2(m_server->port() != 0, m_server->peer->errors().constData());
    m_download = m_env->folder(QStringLiteral("download"));
    m_lookup = std::make_unique<ReceiveLookup>();
    m_element = std::make_unique<FTPReceive>(m_lookup.get());
    BasicWatchFolder::setCheckSizeThenMovePeriod(0);
}

void tst_FtpReceive::cleanup()
{
    m_element.reset();
    if (m_watcher)
        m_watcher->stop();
    m_watcher.reset();
    m_lookup.reset();
    m_flow.reset();
    m_recorder.clear();
    m_server.reset();
    ProblemTransferManager::finalize();
    AlertManager::finalize();
    m_env.reset();
}

void tst_FtpReceive::prepare(const QString &extraFields, const QString &directory,
                             const QString &remoteFolder, int levels, const QString &password,
                             Server *server)
{
    m_active = server ? server : m_server.get();
    // The fields given come first: the first field of a name counts.
    m_flow = receiveFlow(extraFields + field("Name", "Inbox") + field("FTPServer", kHost)
                         + field("FTPPort", QString::number(m_active->port()))
                         + field("FTPLogin", kUser) + field("FTPPassword", password)
                         + field("FTPDirectory", directory) + field("FTPPassive", "Yes")
                         + field("FTPTransferMode", "Yes"));
    QVERIFY(m_flow);
    m_watcher = std::make_unique<FtpWatchFolder>(new RecordingLog, kUser, kPassword, kHost,
                                                 remoteFolder, QString(), QString(),
                                                 m_active->port(), levels, true, true, 60000);
    m_watcher->setTimeouts(5, 10);
    m_watcher->setFlow(m_flow.get(), QStringLiteral("1"));
    QVERIFY(m_watcher->setDownloadFolder(m_download));
    m_watcher->addObserver(m_recorder);
    m_lookup->folder = m_watcher.get();
}

QStringList tst_FtpReceive::poll()
{
    QStringList reported;
    for (int i = 0; i < 5 && reported.isEmpty(); ++i) {
        m_watcher->checkFolder();
        for (const WatchTest::Event &event : m_recorder.events()) {
            if (event.kind == EventItemAdded)
                reported << event.path;
        }
    }
    m_recorder.clear();
    reported.sort();
    return reported;
}

ReceiveJob tst_FtpReceive::makeJob(const QString &remote)
{
    ReceiveJob job;
    job.remote = remote;
    FileManager *files = FileManager::instance();
    const QString name = QFileInfo(remote).fileName();
    job.ticket.reset(IJT::createIJT(name, files, m_flow.get()));
    const QString prefixed = files->generateFileName(name, false, false);
    job.prefix = FileManager::getPrefix(prefixed);
    job.ticket->setFamilyID(job.prefix);
    IJTAction action = job.ticket->addAction(QStringLiteral("0"), QStringLiteral("1"), remote,
                                             QStringLiteral("FTPReceive"),
                                             QStringLiteral("Normal"));
    action.setProperty(QStringLiteral("DownloadFile"), QDir(m_env->temp).absoluteFilePath(prefixed));
    action.setProperty(QStringLiteral("TempServerFolder"), m_env->temp);
    job.ticket->setState(IJTStateCopied);
    job.ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    files->setFileIJT(QDir(m_env->temp).absoluteFilePath(prefixed), job.ticket.get());
    job.log.reset(LogManager::instance()->createLogInterface(QStringLiteral("FTPReceive"),
                                                             job.ticket.get(), m_flow.get()));
    return job;
}

JobResult tst_FtpReceive::run(ReceiveJob &job)
{
    const JobResult result = m_element->executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    m_element->finalizeJobExecution(result, job.log.get(), m_flow.get(), job.ticket.get());
    return result;
}

// --- Constants and pieces ----------------------------------------------------------------

void tst_FtpReceive::identity()
{
    QCOMPARE(m_element->getName(), QStringLiteral("FTPReceive"));
    QCOMPARE(m_element->getShortName(), QStringLiteral("FTP receive"));
    QCOMPARE(int(m_element->getTaskCategory()), 1);
    QCOMPARE(m_element->getExecutionMode(), 1);
    QVERIFY(m_element->isReadyForUse());
    QVERIFY(!m_element->abortWork(QStringLiteral("in/none.pdf")));
}

void tst_FtpReceive::acquireWithoutServerAsserts()
{
    TestSupport::LogCapture capture;
    FTPReceive element(nullptr);
    QVERIFY(element.acquirePlugin(QStringLiteral("7"), QStringLiteral("1"), nullptr));
    element.releasePlugin(QStringLiteral("7"), QStringLiteral("1"), nullptr);
    const QString text = QStringLiteral("Can't get the path of the FTP tool; flow Id: 7, object Id: 1");
    int asserts = 0;
    for (const LogMessage &m : capture.messages()) {
        if (m.severity == SevAssert && m.operation.contains(text))
            ++asserts;
    }
    QVERIFY2(asserts == 2, qPrintable(capture.dump()));
}

void tst_FtpReceive::originalPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");
    QTest::newRow("below a folder") << "/in/a/b.pdf" << "/in" << "/a/b.pdf";
    QTest::newRow("login folder: no leading slash") << "/a/b.pdf" << "/" << "a/b.pdf";
    QTest::newRow("as the watcher reports it") << "in/x.pdf" << "/in/" << "/x.pdf";
    QTest::newRow("backslashes") << "\\in\\x.pdf" << "\\in" << "/x.pdf";
}

void tst_FtpReceive::originalPath()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, expected);
    QCOMPARE(FTPReceive::getPathForSetOriginalPath(path, directory), expected);
}

void tst_FtpReceive::hierarchy_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("includeName");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two top levels") << "/in/a/b/c/x.pdf" << "Any" << "No" << 2 << "Yes" << "/a/b";
    QTest::newRow("two deepest levels") << "/in/a/b/c/x.pdf" << "Any" << "No" << 2 << "No" << "/b/c";
    QTest::newRow("name and all levels")
        << "/in/a/b/c/x.pdf" << "FTP receive" << "Yes" << 5 << "Yes" << "FTP receive/a/b/c";
    QTest::newRow("name made safe, item at the top")
        << "/in/x.pdf" << "Up:load" << "Yes" << 1 << "Yes" << "Up_load/";
    QTest::newRow("no levels: the name only") << "/in/a/x.pdf" << "Inbox" << "Yes" << 0 << "Yes"
                                              << "Inbox";
    QTest::newRow("no levels, no name") << "/in/a/x.pdf" << "Inbox" << "No" << 0 << "Yes" << "";
}

void tst_FtpReceive::hierarchy()
{
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(QString, includeName);
    QFETCH(int, levels);
    QFETCH(QString, top);
    QFETCH(QString, expected);
    const auto flow = receiveFlow(field("Name", name) + field("IncludeFTPName", includeName)
                                  + field("IncludeSubfolderLevels", QString::number(levels))
                                  + field("SaveTopSubfolders", top));
    const FlowObject element = flow->getFlowObject(QStringLiteral("1"));
    const QString original = FTPReceive::getPathForSetOriginalPath(item, QStringLiteral("/in"));
    QCOMPARE(FTPReceive::attachHierarchyInfo(element, original), expected);
}

void tst_FtpReceive::emailFolderNames_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("watched folder's own name")
        << "/in/x" << "in/x/a/f.pdf" << true << QStringList{"a", "x"};
    QTest::newRow("top folder") << "/in" << "in/a/f.pdf" << true << QStringList{"a", "in"};
    QTest::newRow("login folder") << "/" << "f.pdf" << true << QStringList{};
    QTest::newRow("job folder's own name")
        << "/in" << "in/a/job" << false << QStringList{"job", "a", "in"};
}

void tst_FtpReceive::emailFolderNames()
{
    QFETCH(QString, directory);
    QFETCH(QString, path);
    QFETCH(bool, isFile);
    QFETCH(QStringList, expected);
    QCOMPARE(FTPReceive::emailInfoFolderNames(directory, path, isFile), expected);
}

void tst_FtpReceive::localNames_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << "report.pdf" << false;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("dot") << "." << true;
    QTest::newRow("dot dot") << ".." << true;
    QTest::newRow("slash inside") << "a/../b.pdf" << false;
    QTest::newRow("backslash") << "..\\b.pdf" << false;
    QTest::newRow("Latin-1 bytes of UTF-8") << QString::fromLatin1("caf\xc3\xa9.pdf") << false;
}

void tst_FtpReceive::localNames()
{
    QFETCH(QString, remote);
    QFETCH(bool, refused);
    const QString local = FTPReceive::localNameForRemote(remote);
    QCOMPARE(local.isEmpty(), refused);
    if (refused)
        return;
    // One name that stays inside the folder it is joined to.
    QVERIFY(!local.contains(QLatin1Char('/')));
    QVERIFY(local != QLatin1String(".") && local != QLatin1String(".."));
    const QString joined = QDir(m_download).absoluteFilePath(local);
    QCOMPARE(QFileInfo(joined).absolutePath(), QFileInfo(m_download).absoluteFilePath());
    if (remote.startsWith(QLatin1String("caf")))
        QCOMPARE(local, QStringLiteral("caf\u00e9.pdf"));
}

// --- Jobs against the server -----------------------------------------------------------

void tst_FtpReceive::receivesFile_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("remoteFolder");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("originalPath");
    QTest::newRow("folder below the login") << "/in" << "in" << "in/report.pdf" << "/report.pdf";
    QTest::newRow("login folder") << "/" << "/" << "report.pdf" << "report.pdf";
}

void tst_FtpReceive::receivesFile()
{
    QFETCH(QString, directory);
    QFETCH(QString, remoteFolder);
    QFETCH(QString, item);
    QFETCH(QString, originalPath);
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put(item, "%PDF-1.4 report\n"));
    prepare(QString(), directory, remoteFolder, 0);
    QCOMPARE(poll(), QStringList{item});

    ReceiveJob job = makeJob(item);
    QCOMPARE(run(job), JobFinished);

    // In the download folder under the job's prefix, with an updated ticket.
    const QString placed = m_download + QStringLiteral("/_") + job.prefix + QStringLiteral("_report.pdf");
    QCOMPARE(visible(m_download), QStringList{QFileInfo(placed).fileName()});
    QCOMPARE(TestSupport::readFile(placed), QByteArray("%PDF-1.4 report\n"));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    QVERIFY(ticket);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    QCOMPARE(ticket->getOriginalPath(), originalPath);
    const QList<OccurrenceFullInfo> produced = ticket->getOccurenceList(QStringLiteral("Produced"));
    QCOMPARE(produced.size(), 1);
    QCOMPARE(produced.first().Module, QStringLiteral("FTPReceive"));
    QCOMPARE(produced.first().ElementId, QStringLiteral("1"));
    QCOMPARE(produced.first().Element, QStringLiteral("Inbox"));
    QCOMPARE(produced.first().Origin, QStringLiteral("ftp://%1@%2:%3/%4")
                                          .arg(kUser, kHost, QString::number(m_server->port()), item));
    QVERIFY(ticket->getLocationPath().isEmpty() || ticket->getLocationPath() == QLatin1String("/"));

    // Then, and only then, gone from the server.
    QVERIFY(!QFileInfo::exists(m_server->path(item)));
    QVERIFY2(capture.contains(SevInfo, kRemoved), qPrintable(capture.dump()));
    QCOMPARE(capture.find(kRemoved).outfile, item);
    QVERIFY(capture.contains(SevInfo, "Connected to FTP server %1", kHost));
    QVERIFY(capture.contains(SevInfo, "Finished downloading file '%4'"));
    QVERIFY(capture.contains(SevProgress, "Started downloading file '%1'...", item));
    QVERIFY(capture.contains(SevProgress, "Connecting to FTP server %1...", kHost));
    QCOMPARE(failedTransfers(), 0);
    // The work folder went with the job; the connection is gone.
    QCOMPARE(QDir(m_env->temp).entryList(QStringList{"ftpreceive*"}, QDir::AllEntries).size(), 0);
    QVERIFY(m_element->abortWork(item) == false);
    // No password in the log or in any ticket.
    QVERIFY(!allTexts(capture.messages()).contains(kPassword));
    QCOMPARE(filesHolding(m_env->tickets, kPassword), QStringList());
}

void tst_FtpReceive::receivesJobFolder_data()
{
    QTest::addColumn<bool>("empty");
    QTest::newRow("with files and a hidden one") << false;
    QTest::newRow("nothing in it") << true;
}

void tst_FtpReceive::receivesJobFolder()
{
    QFETCH(bool, empty);
    TestSupport::LogCapture capture;
    if (empty) {
        QVERIFY(QDir().mkpath(m_server->path("in/job")));
    } else {
        QVERIFY(m_server->put("in/job/a.txt", "alpha"));
        QVERIFY(m_server->put("in/job/sub/b.txt", "beta"));
        QVERIFY(m_server->put("in/job/.hidden", "h"));
    }
    prepare(QString(), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/job"});
    ReceiveJob job = makeJob("in/job");
    QCOMPARE(run(job), JobFinished);

    const QString placed = m_download + QStringLiteral("/_") + job.prefix + QStringLiteral("_job");
    QVERIFY(QFileInfo(placed).isDir());
    const QStringList expected = empty ? QStringList()
                                       : QStringList{".hidden", "a.txt", "sub", "sub/b.txt"};
    QCOMPARE(TestSupport::tree(placed), expected);
    if (!empty)
        QCOMPARE(TestSupport::readFile(placed + "/sub/b.txt"), QByteArray("beta"));
    QVERIFY(!QFileInfo::exists(m_server->path("in/job")));
    QVERIFY2(capture.contains(SevInfo, "Removed folder '%4' on FTP server"), qPrintable(capture.dump()));
    QVERIFY(capture.contains(SevInfo, "Finished downloading folder '%4'"));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    QVERIFY(ticket);
    QCOMPARE(ticket->getOccurenceList(QStringLiteral("Produced")).size(), 1);
}

void tst_FtpReceive::hierarchyAndEmailInTicket()
{
    const QString email = QStringLiteral(
        "<ValueDescription Type=\"einfoedit\">"
        "<Value SubfolderName=\"&lt;all&gt;\" SendTo=\"all@example.com\">All</Value>"
        "<Value SubfolderName=\"a\" SendTo=\"a@example.com\">A</Value>"
        "<Value SubfolderName=\"in\" SendTo=\"in@example.com\">In</Value>"
        "<Value SubfolderName=\"other\" SendTo=\"other@example.com\">Other</Value>"
        "</ValueDescription>");
    QVERIFY(m_server->put("in/a/b/x.pdf", "x"));
    prepare(field("AttachHierarchyInfo", "Yes") + field("IncludeFTPName", "Yes")
                + field("IncludeSubfolderLevels", "1") + field("SaveTopSubfolders", "Yes")
                + field("EmailInfo", email),
            "/in", "in", 2);
    QCOMPARE(poll(), QStringList{"in/a/b/x.pdf"});
    ReceiveJob job = makeJob("in/a/b/x.pdf");
    QCOMPARE(run(job), JobFinished);
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(
        m_download + QStringLiteral("/_") + job.prefix + QStringLiteral("_x.pdf")));
    QVERIFY(ticket);
    QCOMPARE(ticket->getLocationPath(), QStringLiteral("/Inbox/a"));
    QCOMPARE(ticket->getOriginalPath(), QStringLiteral("/a/b/x.pdf"));
    QCOMPARE(ticket->getEmailAddresses(),
             (QStringList{"a@example.com", "all@example.com", "in@example.com"}));
}

void tst_FtpReceive::leftOriginalIsRecorded()
{
    QVERIFY(m_server->put("in/keep.pdf", "original"));
    prepare(field("LeaveOriginals", "Yes"), "/in", "in", 0);
    const QString listPath = m_env->root.filePath(QStringLiteral("listId1.xml"));
    auto *list = LeaveOriginalsList::create(listPath, QStringLiteral("in_127.0.0.1_lomvard"));
    m_watcher->setLeaveOriginals(true, list);
    QCOMPARE(poll(), QStringList{"in/keep.pdf"});
    ReceiveJob job = makeJob("in/keep.pdf");
    QCOMPARE(run(job), JobFinished);

    QVERIFY(QFileInfo::exists(m_download + "/_" + job.prefix + "_keep.pdf"));
    QVERIFY(QFileInfo::exists(m_server->path("in/keep.pdf")));
    LeaveOriginalInfo info;
    QVERIFY(list->hasFile(QStringLiteral("in/keep.pdf"), &info));
    QCOMPARE(info.size, qint64(8));
    QVERIFY(info.modified.isValid());
    // Unchanged, it is not received again.
    m_watcher->checkFolder();
    m_watcher->checkFolder();
    QCOMPARE(m_recorder.count(EventItemAdded), 0);
    QCOMPARE(m_recorder.count(4), 0);
}

void tst_FtpReceive::wrongPasswordRecordsFailedTransfer()
{
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/report.pdf", "data"));
    const QString wrong = QStringLiteral("Wrong-8a2c55");
    prepare(QString(), "/in", "in", 0, wrong);
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
    ReceiveJob job = makeJob("in/report.pdf");
    QCOMPARE(run(job), JobFailed);

    QVERIFY2(capture.contains(SevError, kLoginFailed), qPrintable(capture.dump()));
    QVERIFY(!capture.find(kLoginFailed).argument.isEmpty());
    QCOMPARE(failedTransfers(), 1);
    // Nothing downloaded, nothing lost, nothing in the problem jobs folder.
    QVERIFY(QFileInfo::exists(m_server->path("in/report.pdf")));
    QCOMPARE(visible(m_download), QStringList());
    QCOMPARE(TestSupport::tree(m_env->problem), QStringList());
    const QString texts = allTexts(capture.messages());
    QVERIFY(!texts.contains(wrong));
    QVERIFY(!texts.contains(kPassword));
    QCOMPARE(filesHolding(m_env->tickets, wrong), QStringList());
    // Forgotten by the watcher: the next poll reports it again.
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
}

void tst_FtpReceive::failedTransfersKeepTheirItems()
{
    // Two items of one element fail: each failed transfer names its item,
    // so the dashboard lists two entries under two keys.
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/a.pdf", "a"));
    QVERIFY(m_server->put("in/b.pdf", "b"));
    prepare(QString(), "/in", "in", 0, QStringLiteral("Wrong-71f3"));
    QCOMPARE(poll(), QStringList({"in/a.pdf", "in/b.pdf"}));
    ReceiveJob first = makeJob("in/a.pdf");
    ReceiveJob second = makeJob("in/b.pdf");
    QCOMPARE(run(first), JobFailed);
    QCOMPARE(run(second), JobFailed);
    QStringList keys;
    QStringList paths = failedTransferPaths(&keys);
    paths.sort();
    QCOMPARE(paths, QStringList({"in/a.pdf", "in/b.pdf"}));
    QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), 2);
}

void tst_FtpReceive::unreachableServerIsConnectFailure()
{
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/report.pdf", "data"));
    quint16 closedPort = 0;
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        closedPort = listener.serverPort();
    }
    // The watcher lists the server; the element's own port is wrong.
    prepare(field("FTPPort", QString::number(closedPort)), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
    ReceiveJob job = makeJob("in/report.pdf");
    QCOMPARE(run(job), JobFailed);
    const QString connect = QStringLiteral("Can't connect to the FTP server; error message: %1");
    QVERIFY2(capture.contains(SevError, connect), qPrintable(capture.dump()));
    QVERIFY(!capture.contains(kLoginFailed));
    QCOMPARE(failedTransfers(), 1);
    QVERIFY(QFileInfo::exists(m_server->path("in/report.pdf")));
}

void tst_FtpReceive::withoutWatchFolderNothingHappens()
{
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/report.pdf", "data"));
    prepare(QString(), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
    ReceiveJob job = makeJob("in/report.pdf");
    m_lookup->folder = nullptr;
    QCOMPARE(run(job), JobFailed);
    QVERIFY(capture.contains(SevError, "Can't find FTP folder"));
    QCOMPARE(m_lookup->asked, QStringList{"7/1"});
    QCOMPARE(failedTransfers(), 0);
    QVERIFY(QFileInfo::exists(m_server->path("in/report.pdf")));
}

void tst_FtpReceive::vanishedItemIsFailedTransfer()
{
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/gone.pdf", "data"));
    prepare(QString(), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/gone.pdf"});
    QVERIFY(QFile::remove(m_server->path("in/gone.pdf")));
    ReceiveJob job = makeJob("in/gone.pdf");
    QCOMPARE(run(job), JobFailed);
    QVERIFY2(capture.contains(SevError, "Can't download file '%4'; error message: %1"),
             qPrintable(capture.dump()));
    QCOMPARE(capture.find("Can't download file '%4'; error message: %1").outfile,
             QStringLiteral("in/gone.pdf"));
    QCOMPARE(failedTransfers(), 1);
    QCOMPARE(visible(m_download), QStringList());
    QCOMPARE(QDir(m_env->temp).entryList(QStringList{"ftpreceive*"}, QDir::AllEntries).size(), 0);
}

void tst_FtpReceive::fileGrowingAgainIsTakenWhole()
{
    // An upload pauses long enough for the file to look settled, then goes
    // on: the job made of it must not be a part, and the site keeps the
    // file while it changes.
    TestSupport::LogCapture capture;
    const QByteArray first(81920, 'a');
    const QByteArray rest(163840, 'b');
    QVERIFY(m_server->put("in/growing.pdf", first));
    prepare(QString(), "in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/growing.pdf"});
    {
        QFile file(m_server->path("in/growing.pdf"));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(rest.left(81920)), qint64(81920));
    }
    ReceiveJob job = makeJob("in/growing.pdf");
    QCOMPARE(run(job), JobFinished);
    QVERIFY(QFileInfo::exists(m_server->path("in/growing.pdf")));
    QCOMPARE(visible(m_download), QStringList());
    QVERIFY2(capture.contains(SevWarning, "File or folder '%4' changed on the FTP server while it "
                                          "was downloaded; it stays there and is taken again once "
                                          "it has settled"),
             qPrintable(capture.dump()));
    QCOMPARE(failedTransfers(), 0);

    // The upload ends; once the file has settled it arrives whole, once.
    {
        QFile file(m_server->path("in/growing.pdf"));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(rest.mid(81920)), qint64(81920));
    }
    QStringList reported;
    for (int i = 0; i < 5 && reported.isEmpty(); ++i)
        reported = poll();
    QCOMPARE(reported, QStringList{"in/growing.pdf"});
    ReceiveJob again = makeJob("in/growing.pdf");
    QCOMPARE(run(again), JobFinished);
    const QStringList placed = visible(m_download);
    QCOMPARE(placed.size(), 1);
    QCOMPARE(TestSupport::readFile(QDir(m_download).filePath(placed.first())), first + rest);
    QVERIFY(!QFileInfo::exists(m_server->path("in/growing.pdf")));
}

void tst_FtpReceive::recheckOfTheServer_data()
{
    QTest::addColumn<QStringList>("options"); // of the FTP server
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("changed"); // else a failed transfer
    // The listing after the download fails (a dropped data connection):
    // nothing says the file changed, the transfer failed.
    QTest::newRow("listing fails") << QStringList{"--fail-list-after-retr"} << 0 << false;
    // The file grows while it is sent: it changed, and stays.
    QTest::newRow("grows while sent") << QStringList{"--grow-while-sent", "report"} << 131072 << true;
}

void tst_FtpReceive::recheckOfTheServer()
{
    QFETCH(QStringList, options);
    QFETCH(int, rate);
    QFETCH(bool, changed);
    m_server = std::make_unique<Server>(rate, -1, false, options);
    QVERIFY2(m_server->port() != 0, m_server->peer->errors().constData());
    TestSupport::LogCapture capture;
    const QByteArray content(262144, 'r');
    QVERIFY(m_server->put("in/report.pdf", content));
    prepare(QString(), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
    ReceiveJob job = makeJob("in/report.pdf");
    const QString changedText = QStringLiteral(
        "File or folder '%4' changed on the FTP server while it was downloaded; it stays there "
        "and is taken again once it has settled");
    QCOMPARE(run(job), changed ? JobFinished : JobFailed);
    QCOMPARE(capture.contains(SevWarning, changedText), changed);
    QCOMPARE(failedTransfers(), changed ? 0 : 1);
    if (!changed) {
        const LogMessage failure = capture.find(QStringLiteral(
            "Can't check file or folder '%4' on the FTP server after its download; error message: %1"));
        QCOMPARE(failure.severity, SevError);
        QVERIFY2(failure.argument.contains(QStringLiteral("425")), qPrintable(capture.dump()));
    }
    // The file stays on the server and no job was made of it.
    QVERIFY(QFileInfo::exists(m_server->path("in/report.pdf")));
    QCOMPARE(visible(m_download), QStringList());
}

void tst_FtpReceive::placementFailureKeepsDownload()
{
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("in/report.pdf", "precious"));
    prepare(QString(), "/in", "in", 0);
    QCOMPARE(poll(), QStringList{"in/report.pdf"});
    ReceiveJob job = makeJob("in/report.pdf");
    QVERIFY(QDir(m_download).removeRecursively());
    QCOMPARE(run(job), JobFailed);

    QVERIFY2(capture.contains(SevError, "Can't rename file '%1' to '%4' in folder '%3'",
                              "report.pdf"),
             qPrintable(capture.dump()));
    // The download is kept as a problem job under its prefixed name ...
    const QString kept = m_env->problem + QStringLiteral("/Proofs/_") + job.prefix
        + QStringLiteral("_report.pdf");
    QCOMPARE(TestSupport::readFile(kept), QByteArray("precious"));
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.prefix));
    QVERIFY(ticket);
    ProblemJobDetails details;
    QVERIFY(ticket->getProblemJobDetails(details));
    // ... and, being kept, the item is finished on the server: the next
    // poll does not make a second job of it.
    QVERIFY(!QFileInfo::exists(m_server->path("in/report.pdf")));
    QVERIFY(capture.contains(kRemoved));
    QCOMPARE(poll(), QStringList());
    QCOMPARE(failedTransfers(), 1);
    QCOMPARE(filesHolding(m_env->root.path(), kPassword), QStringList());
}

void tst_FtpReceive::abortFromAnotherThread_data()
{
    QTest::addColumn<bool>("timeout");
    QTest::newRow("watchdog time-out") << true;
    QTest::newRow("flow stop") << false;
}

void tst_FtpReceive::abortFromAnotherThread()
{
    QFETCH(bool, timeout);
    TestSupport::LogCapture capture;
    // 64 KiB/s: the 4 MiB file takes about a minute, far longer than the test.
    Server slow(65536);
    QVERIFY(slow.port() != 0);
    QVERIFY(slow.put("in/big.bin", QByteArray(4 << 20, 'b')));
    prepare(QString(), "/in", "in", 0, kPassword, &slow);
    QCOMPARE(poll(), QStringList{"in/big.bin"});
    ReceiveJob job = makeJob("in/big.bin");

    JobResult result = JobFailed;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = run(job); }));
    thread->start();
    // The download is under way once its first bytes were reported.
    QVERIFY(QTest::qWaitFor([&] {
        return capture.contains(SevProgress, "%n bytes transferred");
    }, 20000));
    QVERIFY(!m_element->abortWork(QStringLiteral("in/other.bin")));
    if (timeout)
        QVERIFY(m_element->abortWork(QStringLiteral("in/big.bin")));
    else
        m_element->stop(QStringLiteral("7"));
    QVERIFY(thread->wait(20000));

    QCOMPARE(result, JobFinished);
    QVERIFY2(capture.contains(SevInfo, kAborted), qPrintable(capture.dump()));
    // A time-out is a failed transfer; a flow stop is not.
    QCOMPARE(failedTransfers(), timeout ? 1 : 0);
    QCOMPARE(visible(m_download), QStringList());
    QVERIFY(QFileInfo::exists(slow.path("in/big.bin")));
    QCOMPARE(QDir(m_env->temp).entryList(QStringList{"ftpreceive*"}, QDir::AllEntries).size(), 0);
    QVERIFY(!m_element->abortWork(QStringLiteral("in/big.bin")));
    m_element->stop(QStringLiteral("7"));
}

QTEST_MAIN(tst_FtpReceive)
#include "tst_ftpreceive.moc"
