// The FTP send element against a real FTP server: target folders, remote
// names and duplicates, job folders, the processing-results summary, the
// outcomes of failures, and aborts from another thread.
#include "server/elements/ftpsend.h"
#include "server/elements/tests/ftptestsupport.h"
#include "core/environment/alertmanager.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "core/transfer/ftpclient.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using namespace FtpTest;

namespace {

// Runs an FTPSend element against an FTP server that is started anew for each test and checks what
// each outcome leaves behind. A test builds a flow, then a job bound to that flow, and passes the
// job through the element's execute and finalize steps. The verdict comes from four places: the
// captured log, the server's folder read straight from disk, the job's own path, and the records
// of failing elements and waiting retries. Tests that need a slow or refusing site start their own
// server and hand it to the flow. The element's static naming and folder helpers are tried over a
// separate client connection.
const QString kCreated = QStringLiteral("Remote directory '%1' has been created");
// Log texts are kept with their %1 unfilled: the capture holds a message's template and its
// argument apart, so a test compares the two separately.
const QString kAborted = QStringLiteral("FTP send was aborted");
const QString kLoginFailed = QStringLiteral("Can't login to the FTP server; error message: %1");

// Escaping the value keeps the flow's XML well formed when it holds characters such as & or <.
// Both arguments go into one arg() call, so a %1 inside the value is not replaced in a second
// pass. For example, name "FTPPort" and value "21" give <FTPPort>21</FTPPort>.
QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// The text of one element of a processing-results summary.
QString summaryValue(const QByteArray &xml, const QString &name)
{
    // Looks at direct children of the root. An element that is absent reads as an empty text, the
    // same as an empty one, while XML that does not parse gives a marker text, so that it can't
    // pass for an empty value.
    QDomDocument document;
    if (!document.setContent(xml))
        return QStringLiteral("<unreadable>");
    return document.documentElement().firstChildElement(name).text();
}

} // namespace

// QTest calls init and cleanup around each data row as well as each plain test, so every row
// starts with a fresh server, element and set of folders. A slot ending in _data supplies the rows
// of the slot it is named after.
class tst_FtpSend : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void identity();
    void uploadsFile_data();
    void uploadsFile();
    void duplicateLogic_data();
    void duplicateLogic();
    void versionNames();
    void duplicateLogicForNamesBeyondAscii_data();
    void duplicateLogicForNamesBeyondAscii();
    void hierarchicalFolders_data();
    void hierarchicalFolders();
    void uploadsJobFolder();
    void folderMadeMeanwhileIsUsed();
    void summaryForLogConnection();
    void loginFailure_data();
    void loginFailure();
    void abortRemovesPartialUpload_data();
    void abortRemovesPartialUpload();
    void refusedUploadLeavesNothingAndWaitsAlone_data();
    void refusedUploadLeavesNothingAndWaitsAlone();
    void renameRefusedForNowWaitsForTheRetry();
    void overwriteKeepsSiteFileWhenUploadFails();
    void siteGoneMidUploadLeavesNoPartUnderJobName();

private:
    // The flow "Proofs" (7) with the FTP send element "1" on the server.
    void makeFlow(const QString &extraFields,
                  const QList<QPair<QString, QString>> &folders = {},
                  const QList<PluginTest::Connection> &connections = {},
                  const QString &password = kPassword, Server *server = nullptr,
                  quint16 port = 0);
    PluginTest::Job makeJob(const QString &name, const QByteArray &content = "job data");
    JobResult run(PluginTest::Job &job);
    // A logged-in connection to the server, for the helpers.
    std::unique_ptr<FtpManager> connection();

    // The flow and the element are used through raw pointers during a run, so these members have
    // to stay in place until the run has returned, also when it runs on another thread.
    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<FTPSend> m_element;
};

void tst_FtpSend::init()
{
    // The folder "out" is made on disk before any job runs. Rows that send to "/out" rely on it:
    // they expect no message about a created directory. A port of 0 means the server did not come
    // up, and its error output then becomes the failure text.
    m_env = std::make_unique<PluginTest::Environment>();
    m_server = std::make_unique<Server>();
    QVERIFY2(m_server->port() != 0, m_server->peer->errors().constData());
    QVERIFY(QDir().mkpath(m_server->path("out")));
    m_element = std::make_unique<FTPSend>(nullptr);
}

void tst_FtpSend::cleanup()
{
    // The element goes first, while its flow and server still exist, and the environment goes
    // last. The two managers are shared by the whole process, so they are finalized between tests:
    // loginFailure, for one, expects exactly one problem record.
    m_element.reset();
    m_flow.reset();
    m_server.reset();
    ProblemProcessManager::finalize();
    AlertManager::finalize();
    m_env.reset();
}

void tst_FtpSend::makeFlow(const QString &extraFields,
                           const QList<QPair<QString, QString>> &folders,
                           const QList<PluginTest::Connection> &connections,
                           const QString &password, Server *server, quint16 port)
{
    // Without a server the flow points at the fixture's own, and a port other than 0 replaces the
    // peer's port. loginFailure uses this with a null server and a closed port; in its other rows
    // the port stays 0 and falls back to the fixture's server.
    Server *peer = server ? server : m_server.get();
    m_flow = PluginTest::makeFlow(
        QStringLiteral("FTPSend"),
        field("FTPServer", kHost) + field("FTPPort", QString::number(port ? port : peer->port()))
            + field("FTPLogin", kUser) + field("FTPPassword", password) + extraFields,
        folders, connections);
    QVERIFY(m_flow);
}

PluginTest::Job tst_FtpSend::makeJob(const QString &name, const QByteArray &content)
{
    // Takes the flow from m_flow, so makeFlow has to come first. The job's file name carries its
    // unique prefix: "report.pdf" lies at "_" + jobId + "_report.pdf", and that is the name the
    // tests expect wherever the prefix is kept.
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("FTPSend"), content);
}

JobResult tst_FtpSend::run(PluginTest::Job &job)
{
    // Both steps get the same ticket, log and result. The value returned is not proof of delivery:
    // a failed login, an abort and a refused upload also end in JobFinished, with the job still in
    // its folder or passed to an error connection. Tests must therefore look at the files and the
    // records too.
    const JobResult result = m_element->executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    m_element->finalizeJobExecution(result, job.log.get(), m_flow.get(), job.ticket.get());
    return result;
}

std::unique_ptr<FtpManager> tst_FtpSend::connection()
{
    // Connects to the fixture's server, not to one a test has started itself. A refused login
    // gives a null pointer, which callers check before they use the client.
    auto client = std::make_unique<FtpManager>();
    client->connectToHost(kHost, m_server->port());
    if (!client->login(kUser, kPassword))
        return nullptr;
    return client;
}

void tst_FtpSend::identity()
{
    QCOMPARE(m_element->getName(), QStringLiteral("FTPSend"));
    QCOMPARE(m_element->getShortName(), QStringLiteral("FTP send"));
    QCOMPARE(int(m_element->getTaskCategory()), 1);
    QCOMPARE(m_element->getExecutionMode(), 1);
    QVERIFY(!m_element->moveProblemJobOnLogError());
    QVERIFY(m_element->removeJobOnSuccess());
    QVERIFY(m_element->isReadyForUse());
    // With no job running, an abort finds nothing to stop and says so with false.
    // abortRemovesPartialUpload relies on the same answer for a foreign path and for a job that
    // has already ended.
    QVERIFY(!m_element->abortWork(QStringLiteral("/no/job")));
}

void tst_FtpSend::uploadsFile_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("remote"); // "%P": the job's prefix
    // The path in the "has been created" message; empty when the target exists beforehand and no
    // such message may appear.
    QTest::addColumn<QString>("created");
    QTest::newRow("login folder, name without prefix")
        << "/" << 0 << "" << "Yes" << "report.pdf" << "";
    QTest::newRow("prefix kept") << "/out" << 0 << "" << "No" << "out/_%P_report.pdf" << "";
    QTest::newRow("directory made") << "/new" << 0 << "" << "Yes" << "new/report.pdf" << "new";
    // The first two of the three steps of the location path are put under the directory: "/out"
    // with "/A/B/C" and 2 levels gives out/A/B, and C is dropped.
    QTest::newRow("two levels of the location path")
        << "/out" << 2 << "/A/B/C" << "Yes" << "out/A/B/report.pdf" << "out/A/B";
    QTest::newRow("all levels") << "/out" << 5 << "/A/B/C" << "Yes" << "out/A/B/C/report.pdf"
                                << "out/A/B/C";
    // A bare slash holds no folder name, so two levels add nothing and the file lands directly in
    // out.
    QTest::newRow("location path /") << "/out" << 2 << "/" << "Yes" << "out/report.pdf" << "";
    QTest::newRow("levels below the login folder")
        << "/" << 1 << "/A/B" << "Yes" << "A/report.pdf" << "A";
    QTest::newRow("steps out of the folder are left out")
        << "/out" << 3 << "/../x" << "Yes" << "out/x/report.pdf" << "out/x";
}

void tst_FtpSend::uploadsFile()
{
    QFETCH(QString, directory);
    QFETCH(int, levels);
    QFETCH(QString, location);
    QFETCH(QString, strip);
    QFETCH(QString, remote);
    QFETCH(QString, created);
    TestSupport::LogCapture capture;
    makeFlow(field("FTPDirectory", directory) + field("SubfolderLevels", QString::number(levels))
             + field("StripUnikName", strip));
    PluginTest::Job job = makeJob(QStringLiteral("report.pdf"), "%PDF report");
    // Rows with an empty location leave the ticket as makeJob made it, which covers a job without
    // a set location path.
    if (!location.isEmpty())
        QVERIFY(job.ticket->setLocationPath(location));
    QCOMPARE(run(job), JobFinished);

    // The prefix is known once the job has been made, so the rows carry %P and it is filled in
    // here.
    remote.replace(QStringLiteral("%P"), job.jobId);
    QCOMPARE(TestSupport::readFile(m_server->path(remote)), QByteArray("%PDF report"));
    QVERIFY(capture.contains(SevInfo, "Logged in to FTP server %1", kHost));
    QVERIFY(capture.contains(SevInfo, "Finished uploading file '%1'", job.path));
    // One message covers the whole path, however many folders had to be made. In the row with two
    // levels both out/A and out/A/B are new, yet a single message names out/A/B.
    QCOMPARE(capture.operations(SevInfo).filter(kCreated).size(), created.isEmpty() ? 0 : 1);
    if (!created.isEmpty())
        QVERIFY(capture.contains(SevInfo, kCreated, created));
    // Without outgoing connections the job is done with.
    QVERIFY(!QFileInfo::exists(job.path));
    // The job's path is empty after a parked job as well, so the problem folder has to be empty
    // too before the job counts as delivered.
    QCOMPARE(TestSupport::tree(m_env->problem), QStringList());
    QVERIFY(!allTexts(capture.messages()).contains(kPassword));
}

void tst_FtpSend::duplicateLogic_data()
{
    QTest::addColumn<QString>("logic");
    QTest::addColumn<QString>("remote"); // where the job went; empty: nowhere
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("severity");
    QTest::newRow("overwrite") << "Overwrite" << "out/report.pdf"
                               << "A file or a folder with the same name existed on the FTP site "
                                  "and has been overwritten by the new file '%1'"
                               << int(SevWarning);
    QTest::newRow("keep unique name")
        << "Keep unique name" << "out/_%P_report.pdf"
        << "A file or a folder with the same name exists on the FTP site. The new file '%1' "
           "preserves the unique name prefix"
        << int(SevWarning);
    // The test puts report.pdf and report2.pdf on the site. Numbering begins at 2, which is taken,
    // so the job becomes report3.pdf.
    QTest::newRow("add version number")
        << "Add version number" << "out/report3.pdf"
        << "A file or a folder with the same name exists on the FTP site. The new file '%1' got "
           "the version number"
        << int(SevWarning);
    QTest::newRow("fail") << "Fail" << ""
                          << "Can't upload. A file or a folder with the same name already exists "
                             "on the FTP site"
                          << int(SevError);
    // "Rename" is not a value the element knows. Nothing is sent, but unlike "Fail" the run ends
    // in JobFinished and the element is recorded as failing.
    QTest::newRow("unknown logic") << "Rename" << "" << "Unsupported strip unique name option"
                                   << int(SevError);
}

void tst_FtpSend::duplicateLogic()
{
    QFETCH(QString, logic);
    QFETCH(QString, remote);
    QFETCH(QString, message);
    QFETCH(int, severity);
    TestSupport::LogCapture capture;
    // The old files and the job differ in content, so the checks can tell a replaced file from one
    // left alone.
    QVERIFY(m_server->put("out/report.pdf", "old"));
    QVERIFY(m_server->put("out/report2.pdf", "old 2"));
    makeFlow(field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
             + field("DuplicateLogic", logic));
    PluginTest::Job job = makeJob(QStringLiteral("report.pdf"), "new");
    // A name taken with "Fail" fails the job for good: it is a problem job.
    const bool refused = logic == QLatin1String("Fail");
    QCOMPARE(run(job), refused ? JobFailed : JobFinished);

    QVERIFY2(capture.contains(Severity(severity), message), qPrintable(capture.dump()));
    if (refused) {
        // contains() is satisfied by one match or by several. Counting the exact text makes sure
        // the refusal is reported once and not repeated by the finalize step.
        const QList<LogMessage> said = capture.messages();
        QCOMPARE(int(std::count_if(said.cbegin(), said.cend(),
                                   [&](const LogMessage &m) { return m.operation == message; })),
                 1);
    }
    QCOMPARE(TestSupport::readFile(m_server->path("out/report2.pdf")), QByteArray("old 2"));
    if (remote.isEmpty()) {
        // Nothing sent. A name taken fails this job alone, for good (the
        // frame parks it, no retry comes); a logic the element does not
        // know holds the element as failing, the job staying.
        QCOMPARE(TestSupport::readFile(m_server->path("out/report.pdf")), QByteArray("old"));
        QCOMPARE(TestSupport::entries(m_server->path("out")),
                 (QStringList{"report.pdf", "report2.pdf"}));
        // The two rows that send nothing part here: the unknown logic leaves a record for element
        // 1 of flow 7, "Fail" leaves none. Neither puts the job on the list of jobs waiting for
        // their own retry.
        QCOMPARE(ProblemProcessManager::instance()->isProblemObject("7", "1"), !refused);
        QCOMPARE(m_element->retries().waiting(QStringLiteral("7")), QStringList());
        return;
    }
    remote.replace(QStringLiteral("%P"), job.jobId);
    QCOMPARE(TestSupport::readFile(m_server->path(remote)), QByteArray("new"));
    // The message carries the bare file name and no folder: for the version row that is
    // report3.pdf, not out/report3.pdf.
    QCOMPARE(capture.find(message).argument, QFileInfo(remote).fileName());
    // Except when overwriting, the file that held the name first must still have its old bytes.
    if (remote != QLatin1String("out/report.pdf"))
        QCOMPARE(TestSupport::readFile(m_server->path("out/report.pdf")), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject("7", "1"));
}

void tst_FtpSend::duplicateLogicForNamesBeyondAscii_data()
{
    QTest::addColumn<QString>("logic");
    QTest::addColumn<QString>("remote"); // where the job went; empty: nowhere
    QTest::addColumn<QString>("message");
    // A hex escape in a C++ literal runs on through every following hex digit. Here it ends at the
    // "r" of "rg"; a name that goes on with a digit or a letter from a to f would need the literal
    // split after the escape.
    QTest::newRow("overwrite") << "Overwrite" << QString::fromUtf8("out/Kunde J\xc3\xb6rg order 17.pdf")
                               << "A file or a folder with the same name existed on the FTP site "
                                  "and has been overwritten by the new file '%1'";
    QTest::newRow("keep unique name")
        << "Keep unique name" << QString::fromUtf8("out/_%P_Kunde J\xc3\xb6rg order 17.pdf")
        << "A file or a folder with the same name exists on the FTP site. The new file '%1' "
           "preserves the unique name prefix";
    // The number is appended to the base name without a separator. "order 17" is taken and so is
    // "order 172", so version 3 gives "order 173", which is 17 followed by 3.
    QTest::newRow("add version number")
        << "Add version number" << QString::fromUtf8("out/Kunde J\xc3\xb6rg order 173.pdf")
        << "A file or a folder with the same name exists on the FTP site. The new file '%1' got "
           "the version number";
    QTest::newRow("fail") << "Fail" << QString()
                          << "Can't upload. A file or a folder with the same name already exists "
                             "on the FTP site";
}

// A name beyond ASCII is looked for on the site in the bytes it is stored
// in (UTF-8), so the element's duplicate rule meets the file of that name.
void tst_FtpSend::duplicateLogicForNamesBeyondAscii()
{
    QFETCH(QString, logic);
    QFETCH(QString, remote);
    QFETCH(QString, message);
    const QString name = QString::fromUtf8("Kunde J\xc3\xb6rg order 17.pdf");
    const QString second = QString::fromUtf8("Kunde J\xc3\xb6rg order 172.pdf");
    TestSupport::LogCapture capture;
    QVERIFY(m_server->put("out/" + name, "old"));
    QVERIFY(m_server->put("out/" + second, "old 2"));
    makeFlow(field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
             + field("DuplicateLogic", logic));
    // An empty remote name marks the "Fail" row, the one row here that sends nothing.
    PluginTest::Job job = makeJob(name, "new");
    // "Fail" with the name taken fails the job for good.
    QCOMPARE(run(job), remote.isEmpty() ? JobFailed : JobFinished);

    QVERIFY2(capture.contains(message), qPrintable(capture.dump()));
    QCOMPARE(TestSupport::readFile(m_server->path("out/" + second)), QByteArray("old 2"));
    if (remote.isEmpty()) {
        QCOMPARE(TestSupport::readFile(m_server->path("out/" + name)), QByteArray("old"));
        QCOMPARE(TestSupport::entries(m_server->path("out")), (QStringList{name, second}));
        QVERIFY(!QFileInfo::exists(job.path)); // set aside as a problem job
        return;
    }
    remote.replace(QStringLiteral("%P"), job.jobId);
    QCOMPARE(TestSupport::readFile(m_server->path(remote)), QByteArray("new"));
    QCOMPARE(capture.find(message).argument, QFileInfo(remote).fileName());
    if (remote != "out/" + name)
        QCOMPARE(TestSupport::readFile(m_server->path("out/" + name)), QByteArray("old"));
    // No file under the name's Latin-1 bytes, nor any other stray one.
    QCOMPARE(TestSupport::entries(m_server->path("out")).size(), remote == "out/" + name ? 2 : 3);
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_FtpSend::versionNames()
{
    // These entries set up the three naming cases. The number goes before the last extension, so
    // archive.tar.gz becomes archive.tar2.gz; a name without an extension gets it at the end; and
    // with Job and Job2 both there the folder becomes Job3.
    QVERIFY(m_server->put("out/archive.tar.gz", "a"));
    QVERIFY(m_server->put("out/plain", "p"));
    QVERIFY(QDir().mkpath(m_server->path("out/Job")));
    QVERIFY(QDir().mkpath(m_server->path("out/Job2")));
    auto client = connection();
    QVERIFY(client);
    // Starts as true so that the check after the first call shows the helper clearing the flag
    // itself.
    bool error = true;
    QCOMPARE(FTPSend::getVersionNameFtp(client.get(), "out", "archive.tar.gz", false, error),
             QStringLiteral("archive.tar2.gz"));
    QVERIFY(!error);
    QCOMPARE(FTPSend::getVersionNameFtp(client.get(), "out", "plain", false, error),
             QStringLiteral("plain2"));
    QCOMPARE(FTPSend::getVersionNameFtp(client.get(), "out", "Job", true, error),
             QStringLiteral("Job3"));
    QVERIFY(!error);
    // After the abort the site can't be asked which names are taken. The same call that gave
    // plain2 before must now report an error with an empty name, and not offer a name it could not
    // check.
    client->abort();
    QCOMPARE(FTPSend::getVersionNameFtp(client.get(), "out", "plain", false, error), QString());
    QVERIFY(error);
}

void tst_FtpSend::hierarchicalFolders_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("hierarchy");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("target");
    QTest::newRow("two levels") << "out" << "/A/B/C" << 2 << "out/A/B";
    QTest::newRow("more levels than there are") << "out" << "/A/B/C" << 5 << "out/A/B/C";
    QTest::newRow("login folder") << "" << "/A/B" << 1 << "A";
    QTest::newRow("no leading slash") << "out" << "A/B" << 1 << "out/A";
    QTest::newRow("no levels") << "out" << "/A" << 0 << "out";
    QTest::newRow("empty location") << "out" << "" << 3 << "out";
    // Three levels are enough to reach "up" even if the two parent steps were counted, so the row
    // shows that those steps are dropped and not followed.
    QTest::newRow("parent steps") << "out" << "/../../up" << 3 << "out/up";
}

void tst_FtpSend::hierarchicalFolders()
{
    QFETCH(QString, base);
    QFETCH(QString, hierarchy);
    QFETCH(int, levels);
    QFETCH(QString, target);
    auto client = connection();
    QVERIFY(client);
    QString made;
    bool created = false;
    QVERIFY(FTPSend::getHierarchicalFolder(client.get(), base, made, hierarchy, levels, &created));
    QCOMPARE(made, target);
    // Only out exists beforehand, so a folder was made exactly when the resulting path differs
    // from the base. With 0 levels or an empty location the base comes back unchanged and the flag
    // stays false.
    QCOMPARE(created, made != base);
    QVERIFY(QFileInfo(m_server->path(target)).isDir());
    // Nothing above the served folder was touched.
    QVERIFY(!QFileInfo::exists(m_server->dir.filePath("up")));
    // A second time everything exists already.
    QVERIFY(FTPSend::getHierarchicalFolder(client.get(), base, made, hierarchy, levels, &created));
    // In rows where the first call set the flag, this also shows that the helper resets it when
    // there is nothing to make.
    QVERIFY(!created);
}

// A level's folder that another job made between the look and the make
// ("550 File exists") is there to use.
void tst_FtpSend::folderMadeMeanwhileIsUsed()
{
    Server site(0, -1, false, {QStringLiteral("--made-meanwhile"), QStringLiteral("raced")});
    QVERIFY2(site.port() != 0, site.peer->errors().constData());
    auto client = std::make_unique<FtpManager>();
    client->connectToHost(kHost, site.port());
    QVERIFY(client->login(kUser, kPassword));
    QString made;
    // Starts as true: the folder exists in the end but was made by someone else, so the helper has
    // to clear the flag. With 1 level just "raced level" is used, and "job" is not made.
    bool created = true;
    QVERIFY(FTPSend::getHierarchicalFolder(client.get(), QString(), made,
                                           QStringLiteral("/raced level/job"), 1, &created));
    QCOMPARE(made, QStringLiteral("raced level"));
    QVERIFY(!created);
    QVERIFY(QFileInfo(site.path(made)).isDir());
}

void tst_FtpSend::uploadsJobFolder()
{
    TestSupport::LogCapture capture;
    makeFlow(field("FTPDirectory", "/out") + field("StripUnikName", "No"));
    // The content is empty because this job is a folder, filled by the writes that follow. A
    // hidden file and a subfolder are included so that the comparison shows both being sent.
    PluginTest::Job job = makeJob(QStringLiteral("job"), QByteArray());
    QVERIFY(TestSupport::writeFile(job.path + "/a.txt", "alpha"));
    QVERIFY(TestSupport::writeFile(job.path + "/.hidden", "h"));
    QVERIFY(TestSupport::writeFile(job.path + "/sub/b.txt", "beta"));
    // The prefix is kept in this flow, so the stale folder must bear the job's full prefixed name
    // to collide with it.
    const QString name = QFileInfo(job.path).fileName();
    // A stale folder of the same name is replaced.
    QVERIFY(m_server->put("out/" + name + "/stale.txt", "stale"));
    QCOMPARE(run(job), JobFinished);

    // The exact tree shows that the old folder was removed and not merged into: stale.txt would
    // otherwise still be listed.
    QCOMPARE(TestSupport::tree(m_server->path("out/" + name)),
             (QStringList{".hidden", "a.txt", "sub", "sub/b.txt"}));
    QCOMPARE(TestSupport::readFile(m_server->path("out/" + name + "/sub/b.txt")),
             QByteArray("beta"));
    QVERIFY2(capture.contains(SevWarning,
                              "A folder with name '%1' already existed on the FTP server and has "
                              "been deleted",
                              "out/" + name),
             qPrintable(capture.dump()));
    QVERIFY(capture.contains(SevInfo, "Finished uploading folder '%1'", job.path));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_FtpSend::summaryForLogConnection()
{
    const QString data = m_env->folder(QStringLiteral("data"));
    const QString logs = m_env->folder(QStringLiteral("logs"));
    PluginTest::Connection toData(QStringLiteral("10"), QStringLiteral("2"));
    PluginTest::Connection toLog(QStringLiteral("11"), QStringLiteral("3"));
    toLog.trafficType = QStringLiteral("Log");
    // No StripUnikName is given, and the job still arrives as out/report.pdf: the element strips
    // the prefix unless told not to.
    makeFlow(field("FTPDirectory", "/out"),
             {{QStringLiteral("2"), data}, {QStringLiteral("3"), logs}}, {toData, toLog});
    PluginTest::Job job = makeJob(QStringLiteral("report.pdf"), "0123456789");
    // An origin written by an older receiver, with a password in it.
    OccurrenceFullInfo produced(QStringLiteral("Produced"), m_flow.get(), QStringLiteral("FTPReceive"),
                                nullptr);
    // The origin is put on the ticket before the run, because the summary takes its JobOrigin from
    // there.
    produced.Time = QDateTime::currentDateTime().addSecs(-60);
    produced.Origin = QStringLiteral("ftp://lomvard:%1@ftp.example.com:21/in/report.pdf").arg(kPassword);
    job.ticket->addOccurrence(produced);
    QVERIFY(job.ticket->save());
    QCOMPARE(run(job), JobFinished);

    const QString jobName = QFileInfo(job.path).fileName();
    // The copy that moves on in the flow keeps its prefixed name, although the site received the
    // stripped one.
    QCOMPARE(TestSupport::entries(data), QStringList{jobName});
    const QString summaryName = QFileInfo(job.path).completeBaseName() + QStringLiteral(".xml");
    // The pattern leaves out entries that begin with a dot, so exactly one visible file may be in
    // the log folder.
    QCOMPARE(TestSupport::entries(logs).filter(QRegularExpression("^[^.]")).size(), 1);
    QString summaryPath;
    for (const QString &name : TestSupport::entries(logs)) {
        if (name.endsWith(QStringLiteral("_report.xml")))
            summaryPath = logs + QLatin1Char('/') + name;
    }
    QVERIFY2(!summaryPath.isEmpty(), qPrintable(TestSupport::entries(logs).join(' ')));
    // The first 7 characters are the underscore, the five-character prefix and the second
    // underscore: "_00001_report.xml" becomes "report.xml". Just this tail is compared, so the
    // summary may carry a prefix other than the job's.
    QVERIFY(summaryPath.endsWith(summaryName.mid(7)));
    const QByteArray xml = TestSupport::readFile(summaryPath);
    QCOMPARE(summaryValue(xml, "FlowElementType"), QStringLiteral("FtpSend"));
    QCOMPARE(summaryValue(xml, "JobName"), QStringLiteral("report.pdf"));
    QCOMPARE(summaryValue(xml, "JobNameProper"), QStringLiteral("report"));
    QCOMPARE(summaryValue(xml, "JobUniqueNamePrefix"), job.jobId);
    QCOMPARE(summaryValue(xml, "Destination"), QStringLiteral("out/report.pdf"));
    QCOMPARE(summaryValue(xml, "ServerLoginName"), kUser);
    QCOMPARE(summaryValue(xml, "ServerAddress"), kHost);
    QCOMPARE(summaryValue(xml, "ServerPort"), QString::number(m_server->port()));
    QCOMPARE(summaryValue(xml, "FlowElementName"), QStringLiteral("Configurator"));
    // The ten bytes of "0123456789".
    QCOMPARE(summaryValue(xml, "JobByteCount"), QStringLiteral("10"));
    QCOMPARE(summaryValue(xml, "JobIsFile"), QStringLiteral("Yes"));
    QCOMPARE(summaryValue(xml, "JobIsFolder"), QStringLiteral("No"));
    QCOMPARE(summaryValue(xml, "JobUserName"), QString());
    // The password is cut out of the origin together with its colon, while the user name, host,
    // port and path stay. The check on the whole text below covers the other elements.
    QCOMPARE(summaryValue(xml, "JobOrigin"),
             QStringLiteral("ftp://lomvard@ftp.example.com:21/in/report.pdf"));
    QVERIFY(!xml.contains(kPassword.toUtf8()));
    QCOMPARE(TestSupport::readFile(m_server->path("out/report.pdf")), QByteArray("0123456789"));
    // Passed on: the job has left its folder.
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_FtpSend::loginFailure_data()
{
    QTest::addColumn<bool>("errorConnection");
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("error data connection takes the job") << true << false;
    QTest::newRow("nothing takes the job") << false << false;
    QTest::newRow("server unreachable") << false << true;
}

void tst_FtpSend::loginFailure()
{
    QFETCH(bool, errorConnection);
    QFETCH(bool, unreachable);
    TestSupport::LogCapture capture;
    // A port nobody listens on any more.
    quint16 closedPort = 0;
    if (unreachable) {
        // The system picks a free port, and leaving this block closes the listener. The connection
        // is then refused at once, with no time-out to wait for.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        closedPort = listener.serverPort();
    }
    const QString errors = m_env->folder(QStringLiteral("errors"));
    const QString done = m_env->folder(QStringLiteral("done"));
    PluginTest::Connection onSuccess(QStringLiteral("10"), QStringLiteral("2"));
    PluginTest::Connection onError(QStringLiteral("11"), QStringLiteral("3"));
    // This connection takes failed data jobs and no successful ones. The success connection is
    // there in every row, and its folder must stay empty.
    onError.success = QStringLiteral("No");
    onError.error = QStringLiteral("Yes");
    onError.errorFor = QStringLiteral("Data");
    QList<PluginTest::Connection> connections{onSuccess};
    if (errorConnection)
        connections << onError;
    // A text of its own, so that the searches at the end find it if the password of a failed login
    // slips into a message or a file.
    const QString wrong = QStringLiteral("Wrong-51c0de");
    makeFlow(field("FTPDirectory", "/out"), {{QStringLiteral("2"), done}, {QStringLiteral("3"), errors}},
             connections, wrong, nullptr, closedPort);
    const QString expected = unreachable
        ? QStringLiteral("Can't connect to the FTP server; error message: %1")
        : kLoginFailed;
    PluginTest::Job job = makeJob(QStringLiteral("report.pdf"));
    const QString name = QFileInfo(job.path).fileName();
    QCOMPARE(run(job), JobFinished);

    QVERIFY2(capture.contains(SevError, expected), qPrintable(capture.dump()));
    QVERIFY(!capture.find(expected).argument.isEmpty());
    // One failure gives one error: neither the finalize step nor the lack of an error connection
    // may add another.
    QCOMPARE(capture.operations(SevError).size(), 1);
    QCOMPARE(TestSupport::entries(m_server->path("out")), QStringList());
    QCOMPARE(TestSupport::entries(done), QStringList());
    QCOMPARE(TestSupport::tree(m_env->problem), QStringList());
    // An error connection that takes the job settles the failure, so no record is made. Otherwise
    // the job stays in its folder and the element is recorded as failing, with the job's path and
    // the logged message.
    if (errorConnection) {
        QCOMPARE(TestSupport::entries(errors), QStringList{name});
        QVERIFY(!QFileInfo::exists(job.path));
        QVERIFY(!ProblemProcessManager::instance()->isProblemObject("7", "1"));
    } else {
        QVERIFY(QFileInfo::exists(job.path));
        QVERIFY(ProblemProcessManager::instance()->isProblemObject("7", "1"));
        const auto records = ProblemProcessManager::instance()->getProblemObjects();
        QCOMPARE(records.size(), 1);
        const ProblemProcessInfo info = records.first().value(QStringLiteral("1"));
        QCOMPARE(info.kind, int(ProblemProcessInfo::FtpSendKind));
        QCOMPARE(info.job, job.path);
        QCOMPARE(info.logMessage.operation, expected);
        QVERIFY(!info.logMessage.argument.contains(wrong));
    }
    QVERIFY(!allTexts(capture.messages()).contains(wrong));
    QCOMPARE(filesHolding(m_env->root.path(), wrong), QStringList());
}

void tst_FtpSend::abortRemovesPartialUpload_data()
{
    QTest::addColumn<bool>("timeout");
    QTest::newRow("watchdog time-out") << true;
    QTest::newRow("flow stop") << false;
}

void tst_FtpSend::abortRemovesPartialUpload()
{
    QFETCH(bool, timeout);
    TestSupport::LogCapture capture;
    Server slow(65536);
    QVERIFY(slow.port() != 0);
    QVERIFY(QDir().mkpath(slow.path("out")));
    makeFlow(field("FTPDirectory", "/out"), {}, {}, kPassword, &slow);
    // 4 << 20 is 4,194,304 bytes, enough on the slow server for the upload to be still under way
    // when the abort comes.
    PluginTest::Job job = makeJob(QStringLiteral("big.bin"), QByteArray(4 << 20, 'b'));

    JobResult result = JobFailed;
    // The thread works on result and job by reference, so both must outlive it, and result may be
    // read once wait() has returned. Running the job here leaves the test's own thread free to
    // watch the server and call the abort.
    std::unique_ptr<QThread> thread(QThread::create([&] { result = run(job); }));
    thread->start();
    // The upload travels under a hidden name of its own; the job's name
    // never shows a part of it.
    const auto partial = [&] {
        const QFileInfoList found =
            QDir(slow.path("out")).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        return found.size() == 1 && found.first().fileName().endsWith(QLatin1String("big.bin"))
            && found.first().size() > 0;
    };
    QVERIFY(QTest::qWaitFor(partial, 20000));
    QVERIFY(!QFileInfo::exists(slow.path("out/big.bin")));
    // An abort for another path is turned down and must leave this upload running.
    QVERIFY(!m_element->abortWork(QStringLiteral("/other/job")));
    // The two ways in differ: the watchdog names the job by its path and gets an answer, while a
    // flow stop names the flow. Both must end in the same state.
    if (timeout)
        QVERIFY(m_element->abortWork(job.path));
    else
        m_element->stop(QStringLiteral("7"));
    QVERIFY(thread->wait(20000));

    QCOMPARE(result, JobFinished);
    QVERIFY2(capture.contains(SevInfo, kAborted), qPrintable(capture.dump()));
    // The partial upload is gone again; the job stays, nothing registered.
    QVERIFY(QTest::qWaitFor([&] {
        return QDir(slow.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }, 5000));
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject("7", "1"));
    QCOMPARE(TestSupport::tree(m_env->problem), QStringList());
    // The job has ended and is no longer known to the element as running, so a late watchdog call
    // does nothing.
    QVERIFY(!m_element->abortWork(job.path));
}

void tst_FtpSend::refusedUploadLeavesNothingAndWaitsAlone_data()
{
    QTest::addColumn<bool>("oneConnection");
    QTest::newRow("any number of connections") << false;
    // The clean-up runs on the connection in hand: a second one is refused.
    QTest::newRow("one connection per address") << true;
}

void tst_FtpSend::refusedUploadLeavesNothingAndWaitsAlone()
{
    QFETCH(bool, oneConnection);
    // The site cuts the upload after its first bytes with a 552: nothing of
    // it stays there, the job stays where it is and waits for its own
    // retry; the element is not held.
    TestSupport::LogCapture capture;
    Server refusing(0, -1, true, oneConnection ? QStringList{"--one-connection"} : QStringList());
    QVERIFY(refusing.port() != 0);
    QVERIFY(QDir().mkpath(refusing.path("out")));
    makeFlow(field("FTPDirectory", "/out"), {}, {}, kPassword, &refusing);
    PluginTest::Job job = makeJob(QStringLiteral("refuse.bin"), QByteArray(300000, 'r'));
    QCOMPARE(run(job), JobFinished);
    const LogMessage failure =
        capture.find(QStringLiteral("Failed to upload file to the FTP server; error message: %1"));
    QCOMPARE(failure.severity, SevError);
    // The 552, or the cut the client met first when it was still sending.
    QVERIFY(!failure.argument.isEmpty());
    QCOMPARE(QDir(refusing.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(QFileInfo::exists(job.path));
    // Here the trouble belongs to one job, so it waits in the element's retry list. A failed login
    // concerns the whole element and is recorded in ProblemProcessManager instead, as loginFailure
    // shows.
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject("7", "1"));
    QCOMPARE(m_element->retries().waiting(QStringLiteral("7")), QStringList{job.path});
    // A flow stop forgets it.
    m_element->stop(QStringLiteral("7"));
    QCOMPARE(m_element->retries().waiting(QStringLiteral("7")), QStringList());
}

void tst_FtpSend::renameRefusedForNowWaitsForTheRetry()
{
    // The site answers the rename that gives the upload its name with a
    // 450 once: the job waits for its own retry (not parked, the element
    // not held), the error names the rename and the site's answer, and the
    // retry puts it whole on the site.
    TestSupport::LogCapture capture;
    Server busy(0, -1, false, {QStringLiteral("--defer-rename-once")});
    QVERIFY(busy.port() != 0);
    QVERIFY(QDir().mkpath(busy.path("out")));
    makeFlow(field("FTPDirectory", "/out"), {}, {}, kPassword, &busy);
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"), "whole card");
    // The rename comes after the data, so the site already holds the whole upload under its hidden
    // name when it answers 450. That file has to be removed again, which the empty folder below
    // confirms.
    QCOMPARE(run(job), JobFinished);
    const LogMessage failure = capture.find(
        QStringLiteral("Failed to give the uploaded file its name on the FTP server (RNFR/RNTO); error message: %1"));
    QCOMPARE(failure.severity, SevError);
    QVERIFY2(failure.argument.startsWith(QStringLiteral("450 Rename busy")), qPrintable(capture.dump()));
    QCOMPARE(QDir(busy.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject("7", "1"));
    QCOMPARE(m_element->retries().waiting(QStringLiteral("7")), QStringList{job.path});

    capture.clear();
    // Running the same job by hand plays the part of the retry. It works because the first run
    // left the file and its ticket usable, and because the site defers just one rename.
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(TestSupport::readFile(busy.path("out/card.pdf")), QByteArray("whole card"));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_FtpSend::overwriteKeepsSiteFileWhenUploadFails()
{
    // The site holds the customer's file of the job's name and cuts the new
    // upload with a 552: the customer's file stays as it was, and no
    // message says it was overwritten.
    TestSupport::LogCapture capture;
    Server refusing(0, -1, true);
    QVERIFY(refusing.port() != 0);
    QVERIFY(refusing.put("out/refuse.pdf", "the customer's file"));
    makeFlow(field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                 + field("DuplicateLogic", "Overwrite"),
             {}, {}, kPassword, &refusing);
    PluginTest::Job job = makeJob(QStringLiteral("refuse.pdf"), QByteArray(300000, 'n'));
    QCOMPARE(run(job), JobFinished);
    QVERIFY(capture.contains(SevError, "Failed to upload file to the FTP server; error message: %1"));
    QCOMPARE(TestSupport::readFile(refusing.path("out/refuse.pdf")), QByteArray("the customer's file"));
    // The exact list proves two things: the old file is still there, and no hidden part of the new
    // one was left beside it.
    QCOMPARE(QDir(refusing.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"refuse.pdf"});
    QVERIFY2(!capture.contains("A file or a folder with the same name existed on the FTP site and has "
                               "been overwritten by the new file '%1'"),
             qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_FtpSend::siteGoneMidUploadLeavesNoPartUnderJobName()
{
    // The site goes away while a job goes up: at no moment does the site
    // hold the job's name with fewer bytes than the job.
    TestSupport::LogCapture capture;
    Server slow(1 << 20);
    QVERIFY(slow.port() != 0);
    QVERIFY(QDir().mkpath(slow.path("out")));
    makeFlow(field("FTPDirectory", "/out") + field("StripUnikName", "Yes"), {}, {}, kPassword, &slow);
    // 8 << 20 is 8,388,608 bytes. The site is taken away once 2 << 20, or 2,097,152 bytes, have
    // arrived, so about three quarters are still to be sent.
    const QByteArray content(8 << 20, 'j');
    PluginTest::Job job = makeJob(QStringLiteral("big.pdf"), content);
    JobResult result = JobFailed;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = run(job); }));
    thread->start();
    bool partUnderName = false;
    // qWaitFor calls this again and again, and each call also looks at the job's real name. The
    // flag keeps its value once set, so a part seen under that name in a single poll still fails
    // the test. The prefix ".~#~" has to match the one the element gives its uploads.
    const auto hiddenPart = [&] {
        const QFileInfo named(slow.path("out/big.pdf"));
        partUnderName = partUnderName || (named.exists() && named.size() < content.size());
        for (const QFileInfo &entry : QDir(slow.path("out")).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.fileName().startsWith(QLatin1String(".~#~")) && entry.size() >= (2 << 20))
                return true;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(hiddenPart, 60000));
    QVERIFY(!partUnderName);
    // This ends the server but keeps the Server object, whose folder can still be read. With no
    // site left to delete it, the hidden part may remain, so the checks below look at the job's
    // real name alone.
    slow.peer.reset(); // the site goes
    QVERIFY(thread->wait(60000));
    QCOMPARE(result, JobFinished);
    QVERIFY(!QFileInfo::exists(slow.path("out/big.pdf")));
    QVERIFY(capture.contains(SevError, "Failed to upload file to the FTP server; error message: %1"));
    // The job waits whole where it was.
    QCOMPARE(TestSupport::readFile(job.path), content);
}

// The application object made here lets qWaitFor process events. The moc file is included after it
// because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(tst_FtpSend)
#include "tst_ftpsend.moc"
