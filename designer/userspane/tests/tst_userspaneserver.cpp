// The users pane on the database the real server program names: a user
// the pane adds logs in to the client service with the password set in the
// pane, and a checkpoint shows in the client's listing once the pane lets
// the user's group use it.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/userspane/userspane.h"
#include "tests/support/screenshots.h"
#include "userdbfixture.h"
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include "miraboH.h"

// Defined with the gSOAP code; each Client hands this table to its context, so that the XML
// prefixes in calls and answers map to the right namespaces.
extern struct Namespace mirabo_namespaces[];

using namespace mirabo;

namespace {

// The list ends with a null pointer, in the way argv does, so it can be walked without a count.
const char *const kArguments[] = {"tst_userspaneserver", nullptr};

// A client of the client service on 127.0.0.1 under one user.
struct Client
{
    // Owned by this object: made here, released in the destructor.
    struct soap *soap = soap_new();
    QByteArray user;
    QByteArray password;
    std::string endpoint;
    Client(int port, const QString &u, const QString &p)
        : user(u.toUtf8())
        , password(p.toUtf8())
        , endpoint("http://127.0.0.1:" + std::to_string(port))
    {
        // Needed before the first call, since the context would otherwise use its default table.
        soap_set_namespaces(soap, mirabo_namespaces);
        // gSOAP takes positive timeouts as seconds, so a server that hangs fails the call after 30
        // seconds and does not block the test run.
        soap->recv_timeout = soap->send_timeout = 30;
        soap->connect_timeout = 10;
    }
    // The order matters: first the C++ objects of the last answer, then its other temporary data,
    // and the context itself last, because the first two calls still use it.
    ~Client()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    // A copy would hold the same context pointer, and the second destructor would free it again.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    // Each call goes through here. It drops what the previous answer left in the context and sets
    // the credentials anew. The context gets bare pointers into user and password, which therefore
    // have to live, unchanged, as long as the call.
    struct soap *s()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap->userid = user.constData();
        soap->passwd = password.constData();
        return soap;
    }

    // Gives the server's own status text. A transport error and an answer with other than one row
    // both give "<no answer>", so neither can pass for a login result.
    QString status()
    {
        std::vector<Status> rows;
        if (soap_call_mirabo__GetStatus(s(), endpoint.c_str(), nullptr, rows) != SOAP_OK || rows.size() != 1)
            return QStringLiteral("<no answer>");
        return QString::fromStdWString(rows.at(0).mStatus);
    }

    // The checkpoint ids of the flow, "<no answer>" on a failed call.
    QStringList checkpoints(const QString &flowId)
    {
        // One flow is asked for, so exactly one entry must come back. An entry without checkpoints
        // gives an empty list, which the test can tell from a failed call.
        std::vector<CheckPoints07> flows;
        if (soap_call_mirabo__GetCheckPoints07(s(), endpoint.c_str(), nullptr,
                                               {flowId.toStdWString()}, 0, flows) != SOAP_OK
            || flows.size() != 1)
            return {QStringLiteral("<no answer>")};
        QStringList ids;
        // Id and name are joined by a colon: id 4 named Approve becomes "4:Approve".
        for (const CheckPointInfo07 &point : flows.at(0).checkPoints)
            ids << QString::fromStdWString(point.cpId) + QLatin1Char(':')
                    + QString::fromStdWString(point.cpName);
        return ids;
    }
};

} // namespace

class tst_UsersPaneServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void paneUserLogsIn();

private:
    // Declared before the server and so destroyed after it: the folder with the server's data
    // outlives the server object.
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_UsersPaneServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The server gets a data folder inside the temporary directory, so each run starts on a fresh
    // database. An empty error text means it started.
    const QString error = m_server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM),
                                         m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_UsersPaneServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_UsersPaneServer::paneUserLogsIn()
{
    SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                             QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    // Made before the first request, because a spy does not see signals sent before it exists.
    QSignalSpy errors(&designer, &SarocConnection::tcpError);

    // A flow with a checkpoint on the server.
    const QString folder = m_root.filePath(QStringLiteral("cp4"));
    QVERIFY(QDir().mkpath(folder));
    // Flow id 41 and element id 4 come back below in FakePoints and in the client's listing. The
    // folder is escaped, since a character such as "&" in the path would break the XML.
    const QString flow = QStringLiteral(
        "<Data Id=\"41\"><Header><Fields><Name>Proofs</Name><FlowFolder>Proofs</FlowFolder>"
        "</Fields></Header><Object Id=\"4\" Class=\"object\"><Fields><Type>Checkpoint</Type>"
        "<Name>Approve</Name><Path>%1</Path></Fields></Object></Data>").arg(folder.toHtmlEscaped());
    QSignalSpy submitted(&designer, &SarocConnection::flowSubmitted);
    designer.submitFlow(flow, false);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.count(), 1, ServerProgram::kTimeout);
    // The third signal argument is the success flag, the second the text shown if it is false.
    QVERIFY2(submitted.at(0).at(2).toBool(), qPrintable(submitted.at(0).at(1).toString()));

    QSignalSpy database(&designer, &SarocConnection::userDatabaseInfoArrived);
    designer.getUserDatabase();
    QTRY_COMPARE_WITH_TIMEOUT(database.count(), 1, ServerProgram::kTimeout);
    // The path is the server's own answer, so pane and server work on the same file.
    const QString path = database.at(0).at(0).toString();
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(errors.count(), 0);

    FakePoints points;
    // The same ids as in the submitted flow. The pane passes them to the database on loading and
    // lists one checkpoint.
    points.points = {{"41", "4", DVCore::PointCheckpoint, "Approve"}};
    points.flowNames = {{"41", "Proofs"}};
    RecordingUsersPane pane(&points);
    pane.resize(900, 700);
    pane.loadUserData(path);
    QVERIFY(pane.warnings.isEmpty());
    QCOMPARE(pane.checkpointsTree()->topLevelItemCount(), 1);

    // The group comes first: adding a user needs one, and the new user joins the group that is
    // selected.
    QTest::mouseClick(pane.addGroupButton(), Qt::LeftButton);
    QTest::mouseClick(pane.addUserButton(), Qt::LeftButton);
    // Set before the click, since an empty answer counts as a cancelled dialog.
    pane.password = QStringLiteral("pane-pw");
    QTest::mouseClick(pane.setPasswordButton(), Qt::LeftButton);
    QVERIFY2(pane.warnings.isEmpty(), qPrintable(pane.warnings.join(QLatin1Char('\n'))));
    const QString user = pane.currentUserLabel()->text();
    QCOMPARE(user, QStringLiteral("New User 1"));

    // toInt gives 0 for a missing or non-numeric value, which the next check catches.
    const int port = Omvika::ConfigurationManager::getValue(
                         QStringLiteral("InternalCommunication/PortForListeningToMirabo")).toInt();
    QVERIFY(port > 0);
    Client client(port, user, QStringLiteral("pane-pw"));
    QCOMPARE(client.status(), QStringLiteral("Connected"));
    // Shows that the login above depended on the password and not just on the user name.
    Client wrong(port, user, QStringLiteral("not-it"));
    QCOMPARE(wrong.status(), QStringLiteral("Wrong user or password"));

    // A new group may use every checkpoint; without that, only the ticked ones.
    QCOMPARE(client.checkpoints(QStringLiteral("41")), QStringList({"4:Approve"}));
    // The click stores the cleared flag at once. The same client then sees no checkpoint, without
    // a new login or a server restart.
    QTest::mouseClick(pane.allCheckpointsBox(), Qt::LeftButton);
    QVERIFY(!pane.allCheckpointsBox()->isChecked());
    QCOMPARE(client.checkpoints(QStringLiteral("41")), QStringList());
    // Changing the tick from code emits itemChanged as a click would, so the pane stores the
    // permission.
    pane.checkpointsTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QVERIFY(pane.warnings.isEmpty());
    QCOMPARE(client.checkpoints(QStringLiteral("41")), QStringList({"4:Approve"}));
    TestSupport::saveScreenshot(&pane, QStringLiteral("userspane-server"));
}

QTEST_MAIN(tst_UsersPaneServer)
#include "tst_userspaneserver.moc"
