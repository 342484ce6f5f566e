// The dashboard and a log message pane against the real server program in
// a temporary data root: the pane reads the log database the server names
// (GetDatabase) and shows the server's messages after one refresh, and the
// dashboard's polls through the designer's connection are answered and
// applied.
#include "guilib/connection/sarocconnection.h"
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
#include "tests/support/screenshots.h"
#include <QAction>
#include <QDomDocument>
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
// Milliseconds, so two minutes; the polling macros return as soon as their condition holds, and a
// passing run does not wait this long.
const int kTimeout = 120000;
const char *const kArguments[] = {"tst_panesserverprogram", nullptr};

// The two wrap mode hooks are empty, so a pane made by the test neither restores nor stores that
// setting.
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
    // Counting in a separate process keeps the expected number independent of the pane's own
    // database code.
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {database, QStringLiteral("select count(*) from logmessages where type in "
                                            "('error','warning','info','debug','assert');")});
    // A missing sqlite3, a run over 60 seconds and a failed query all give -1, which differs from
    // the 0 of an empty table; the caller's poll for more than 0 tries again in either case.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return process.readAllStandardOutput().trimmed().toInt();
}

} // namespace

// One server serves both tests: Qt Test runs initTestCase first and cleanupTestCase last, and each
// test opens its own connection to the port kept in between.
class tst_PanesServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void messagePaneShowsServerMessages();
    void dashboardIsAnsweredByServer();

private:
    std::unique_ptr<SarocConnection> designer() const;

    // Declared before the server because members are destroyed in reverse order: the directory is
    // removed after the server object is gone.
    QTemporaryDir m_root;
    ServerProgram m_server;
    int m_port = 0;
};

// Usable once initTestCase has stored the port; the caller owns the connection, and two calls give
// two separate ones.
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
    // An empty string means success here and in stop(); otherwise the text becomes the failure
    // message.
    const QString error = m_server.start(kProgram, data, kArguments);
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
    // The spy must exist before the request, or an answer could go uncounted.
    QSignalSpy database(c.get(), &SarocConnection::databaseInfoArrived);
    c->getDatabase();
    QTRY_COMPARE_WITH_TIMEOUT(database.count(), 1, kTimeout);
    const QString path = database.at(0).at(0).toString();
    // A path inside the temporary root shows that the answer comes from this server and not from
    // another data root.
    QVERIFY2(path.startsWith(m_root.path()), qPrintable(path));
    QVERIFY2(path.endsWith(QStringLiteral("/ServerLogs.db3")), qPrintable(path));
    // Wait until the server's writer has committed its first messages.
    QTRY_VERIFY_WITH_TIMEOUT(committedRows(path) > 0, kTimeout);
    // The server keeps running and may write more rows before the pane reads, so this count is a
    // lower bound and the check below uses >=.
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
    // Declared after the connection it uses, so it is destroyed first.
    GuiLib::DashboardPane pane(c.get());
    QSignalSpy applied(pane.model(), &GuiLib::DashboardModel::answerApplied);
    pane.refreshTimer()->start(50); // the shell's 2500 ms, shortened
    // A second applied answer shows that polling goes on after the first one.
    QTRY_VERIFY_WITH_TIMEOUT(applied.count() >= 2, kTimeout);
    pane.finalise();
    QCOMPARE(errors.count(), 0);
    QVERIFY(answers.count() >= 2);
    const QString answer = answers.at(0).at(0).toString();
    QVERIFY2(answer.contains(QStringLiteral("DashboardData")), qPrintable(answer));
    // Every record of the server's answer is a row of the dashboard.
    QDomDocument document;
    QVERIFY(document.setContent(answer));
    // Both ends are included, and the loop relies on the enum values between them being
    // consecutive.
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

// Generates main() with the application object that the widgets need.
QTEST_MAIN(tst_PanesServerProgram)
#include "tst_panesserverprogram.moc"
