// The dashboard and a log message pane against the real server program in
// a temporary data root: the pane reads the log database the server names
// (GetDatabase) and shows the server's messages after one refresh, and the
// dashboard's polls through the designer's connection are answered and
// applied; a job parked in the problem jobs folder before the server
// started is a row of the dashboard after one refresh.
#include "designer/connection/sarocconnection.h"
#include "serverprogram.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/dashboard/dashboardpane.h"
#include "guilib/logview/basicmessagepane.h"
#include "guilib/logview/logsortfilterproxymodel.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/logviewmodel.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/flow/xmlkey.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using Omvika::ConfigurationManager;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = 120000;
const char *const kArguments[] = {"tst_panesserverprogram", nullptr};

class ServerPane : public GuiLib::BasicMessagePane
{
public:
    using GuiLib::BasicMessagePane::BasicMessagePane;
    void restoreWrapMode() override {}
    void saveWrapMode() override {}
};

// Rows of the default types in the last 48 hours, counted by sqlite3.
int committedRows(const QString &database)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {database, QStringLiteral("select count(*) from logmessages where type in "
                                            "('error','warning','info','debug','assert');")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return process.readAllStandardOutput().trimmed().toInt();
}

} // namespace

class tst_PanesServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void messagePaneShowsServerMessages();
    void dashboardIsAnsweredByServer();
    void dashboardShowsParkedProblemJob();

private:
    std::unique_ptr<SarocConnection> designer() const;
    // Puts a job file without a ticket into a flow's folder of the problem
    // jobs folder of the server's data folder, as a job moved there by
    // hand or left by a crash; empty on success, else the reason.
    QString parkProblemJob();

    QTemporaryDir m_root;
    ServerProgram m_server;
    int m_port = 0;
    QString m_serverData; // the server's data folder
    QString m_parked;     // the parked job's file
};

QString tst_PanesServerProgram::parkProblemJob()
{
    // The server's data folder: the system data folder, then the company
    // and the server level (the default data root of a fresh install).
    QString base = DVCore::AppPaths::systemDataFolder();
    if (base.isEmpty())
        return QStringLiteral("No system data folder");
    for (QString level : {DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
                          DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal)}) {
        level = level.trimmed();
        if (!level.isEmpty())
            base += QLatin1Char('/') + level;
    }
    m_serverData = base;
    const QString folder = base + QStringLiteral("/ProblemFiles/Parked flow");
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot make ") + folder;
    m_parked = folder + QStringLiteral("/_0000P_parked order.pdf");
    QFile job(m_parked);
    if (!job.open(QIODevice::WriteOnly) || job.write("%PDF-1.4\n%%EOF\n") < 0)
        return QStringLiteral("Cannot write ") + m_parked;
    return QString();
}

std::unique_ptr<SarocConnection> tst_PanesServerProgram::designer() const
{
    return std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false,
                                             QStringLiteral("RootDesigner"), QString(),
                                             QStringLiteral("127.0.0.1"), m_port);
}

void tst_PanesServerProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath(QStringLiteral("data"));
    const QString error =
        m_server.start(kProgram, data, kArguments, [this] { return parkProblemJob(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_port = m_server.designerPort();
}

void tst_PanesServerProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_PanesServerProgram::messagePaneShowsServerMessages()
{
    auto c = designer();
    QSignalSpy database(c.get(), &SarocConnection::databaseInfoArrived);
    c->getDatabase();
    QTRY_COMPARE_WITH_TIMEOUT(database.count(), 1, kTimeout);
    const QString path = database.at(0).at(0).toString();
    QVERIFY2(path.startsWith(m_root.path()), qPrintable(path));
    QVERIFY2(path.endsWith(QStringLiteral("/ServerLogs.db3")), qPrintable(path));
    // Wait until the server's writer has committed its first messages.
    QTRY_VERIFY_WITH_TIMEOUT(committedRows(path) > 0, kTimeout);
    const int committed = committedRows(path);

    ServerPane pane(path);
    QVERIFY(!pane.databaseFailed());
    pane.resize(900, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.refreshLogs();
    GuiLib::LogViewModel *model = pane.logModel();
    QVERIFY2(model->rowCount() >= committed,
             qPrintable(QStringLiteral("%1 rows, %2 committed").arg(model->rowCount()).arg(committed)));
    bool opened = false;
    for (int row = 0; row < model->rowCount() && !opened; ++row)
        opened = model->data(model->index(row, 6), Qt::DisplayRole)
                     .toString()
                     .startsWith(QStringLiteral("Opened user database in folder"));
    QVERIFY(opened);
    QTRY_VERIFY(pane.statusLabel()->text().startsWith(QStringLiteral("Ready (")));
    for (int column = 0; column < 6; ++column)
        pane.tableView()->resizeColumnToContents(column);
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("server-messages")).isEmpty());
}

void tst_PanesServerProgram::dashboardIsAnsweredByServer()
{
    auto c = designer();
    QSignalSpy answers(c.get(), &SarocConnection::dashboardDataReceived);
    QSignalSpy errors(c.get(), &SarocConnection::tcpError);
    GuiLib::DashboardPane pane(c.get());
    QSignalSpy applied(pane.model(), &GuiLib::DashboardModel::answerApplied);
    pane.refreshTimer()->start(50); // the shell's 2500 ms, shortened
    QTRY_VERIFY_WITH_TIMEOUT(applied.count() >= 2, kTimeout);
    pane.finalise();
    QCOMPARE(errors.count(), 0);
    QVERIFY(answers.count() >= 2);
    const QString answer = answers.at(0).at(0).toString();
    QVERIFY2(answer.contains(QStringLiteral("DashboardData")), qPrintable(answer));
    // Every record of the server's answer is a row of the dashboard.
    QDomDocument document;
    QVERIFY(document.setContent(answer));
    for (int sub = GuiLib::ProblemJobs; sub <= GuiLib::ExternalProcesses; ++sub) {
        const auto subType = GuiLib::RootSubType(sub);
        QCOMPARE(pane.model()->category(subType)->recordCount(),
                 document.documentElement()
                     .elementsByTagName(GuiLib::DashboardItem::tagName(subType))
                     .count());
    }
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("server-dashboard")).isEmpty());
}

void tst_PanesServerProgram::dashboardShowsParkedProblemJob()
{
    auto c = designer();
    // The parked job lies in the data folder the server uses: its log
    // database is in the "logs" folder beside "ProblemFiles".
    QSignalSpy database(c.get(), &SarocConnection::databaseInfoArrived);
    c->getDatabase();
    QTRY_COMPARE_WITH_TIMEOUT(database.count(), 1, kTimeout);
    const QString logs = QFileInfo(database.at(0).at(0).toString()).absolutePath();
    QCOMPARE(QFileInfo(logs + QStringLiteral("/..")).canonicalFilePath(),
             QFileInfo(m_serverData).canonicalFilePath());

    GuiLib::DashboardPane pane(c.get());
    GuiLib::DashboardItem *problems = pane.model()->category(GuiLib::ProblemJobs);
    QCOMPARE(problems->recordCount(), 0);
    QSignalSpy applied(pane.model(), &GuiLib::DashboardModel::answerApplied);
    pane.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(applied.count() >= 1, kTimeout);
    pane.finalise();
    QCOMPARE(problems->recordCount(), 1);
    const GuiLib::DashboardItem *job = problems->records().first();
    QCOMPARE(job->getItemProperty(DVCore::XMLKey::DASHBOARD_PATHINPJFOLDER), m_parked);
    // Without a ticket the server knows nothing more of the job.
    QCOMPARE(job->getItemProperty(DVCore::XMLKey::DASHBOARD_MESSAGE),
             QStringLiteral("Job ticket is missing. Job can't be retried"));
    QVERIFY(QFileInfo::exists(m_parked));
    pane.resize(900, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("server-dashboard-problem-job")).isEmpty());
}

QTEST_MAIN(tst_PanesServerProgram)
#include "tst_panesserverprogram.moc"
