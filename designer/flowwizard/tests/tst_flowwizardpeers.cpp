// The new-flow wizard against real peers on 127.0.0.1: the FTP and POP3
// connection tests (worker threads) with right and wrong passwords, a test
// cut short when its dialog closes, and a whole run through the flow
// manager's new-flow command against a scripted designer service.
#include "wizardtesting.h"
#include "scriptedpeer.h"
#include "core/transfer/tests/peerprocess.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/flowwizard/wizreceive.h"
#include "designer/flowwizard/wizsorting.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

using namespace Omvika;
using namespace WizardTesting;

namespace {

// init() passes kUser and kPassword to both peer programs on their command lines, so a log-on with
// this pair has to succeed and one with kWrong has to fail. Neither password contains the other,
// so a search of a box for each of them is a separate check.
const QString kUser = QStringLiteral("prepress");
const QString kPassword = QStringLiteral("Right-Pass-7");
const QString kWrong = QStringLiteral("Wrong-Pass-7");

// A port on 127.0.0.1 that takes connections and never says a word.
class SilentListener
{
public:
    // Leaving sin_port at 0 lets the kernel pick a free port, so the test cannot clash with a port
    // already in use. There is no accept() call: the kernel completes connections by itself while
    // they fit the backlog, so a client gets connected and then waits for a greeting. When a step
    // fails, m_port stays 0, and the test checks for that before it uses the port.
    SilentListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The order matters: the port is only assigned once bind has run, and getsockname then
        // writes it back into the same address structure, in network byte order.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_socket, 4) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    // A constructor that gave up after socket() still holds a descriptor, so the condition looks
    // at the descriptor and not at the port.
    ~SilentListener()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// Presses the dialog's Test connection and waits for the box it shows.
template<typename Dialog>
QString pressTest(Dialog *dialog, BoxAnswerer &boxes)
{
    // The count before the click is the index of the box this press will add. With two boxes
    // already recorded, the new one is read at index 2, so one BoxAnswerer can serve several
    // presses.
    const int before = boxes.boxes.size();
    QTest::mouseClick(dialog->testButton(), Qt::LeftButton);
    // The button has to be disabled as soon as the click returns, because the second loop below
    // takes an enabled button as the sign that the test has ended. The text returned here matches
    // no expected box, so the caller's comparison fails and prints it.
    if (dialog->testButton()->isEnabled())
        return QStringLiteral("test button stayed enabled");
    // qWait keeps the event loop turning, which a plain sleep would not, and the worker's result
    // needs that loop to become a box. 3000 rounds of 10 ms allow about 30 seconds.
    for (int i = 0; i < 3000 && boxes.boxes.size() == before; ++i)
        QTest::qWait(10);
    // The box may be recorded before the dialog has enabled its button again. Up to about 3 more
    // seconds are allowed for that, so that the next press does not land on a disabled button.
    for (int i = 0; i < 300 && !dialog->testButton()->isEnabled(); ++i)
        QTest::qWait(10);
    // value() gives an empty string when no box came in time, so a time-out shows up as a failed
    // comparison instead of an index out of range.
    return boxes.boxes.value(before);
}

// Fills the FTP dialog for the peer and tests it with `password`.
QString runFtpTest(FTPServerWizDialog *dialog, BoxAnswerer &boxes, quint16 port,
                   const QString &password)
{
    // The address is given with scheme and path, while the port goes into its own field. The
    // expected boxes quote the address as typed, without the port.
    dialog->addressEdit()->setText(QStringLiteral("ftp://127.0.0.1/"));
    dialog->portEdit()->setText(QString::number(port));
    dialog->userEdit()->setText(kUser);
    dialog->passwordEdit()->setText(password);
    return pressTest(dialog, boxes);
}

QString runMailTest(EmailAccountWizDialog *dialog, BoxAnswerer &boxes, quint16 port,
                    const QString &password)
{
    dialog->serverEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    dialog->userEdit()->setText(kUser);
    dialog->passwordEdit()->setText(password);
    return pressTest(dialog, boxes);
}

// Builds the line a BoxAnswerer records for a box: icon number, title and message joined by bars.
// QMessageBox::Information is 1, so a good test reads "1|Test connection|Connection established
// with server ...".
QString infoBox(const QString &text)
{
    return QString::number(int(QMessageBox::Information)) + QStringLiteral("|Test connection|") + text;
}

// QMessageBox::Critical is 3, so the comparison also catches a failure message shown with the
// wrong icon.
QString criticalBox(const QString &text)
{
    return QString::number(int(QMessageBox::Critical)) + QStringLiteral("|Test connection|") + text;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, so every test has its own pair of
// peers and may stop one without harm to the next.
class tst_FlowWizardPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ftpConnectionTest();
    void mailConnectionTest();
    void mailTestConnectOnTwoThreads();
    void closingCutsRunningTest();
    void newFlowThroughFlowManager();

private:
    // Members are destroyed in reverse order, so the peers go before the folder they serve, the
    // same order that cleanup() keeps.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<PeerProcess> m_ftp;
    std::unique_ptr<PeerProcess> m_pop;
};

void tst_FlowWizardPeers::initTestCase()
{
    // The time-outs are a static setting that outlasts a single dialog or probe. A test that
    // changes them has to put these values back, as closingCutsRunningTest() does on its last
    // line.
    ConnectionProbe::setTimeouts(10, 10);
    WizImportSamplesPage::setSamplesFolder(QDir::tempPath() + QStringLiteral("/no-samples-here"));
}

// Both folders are made before the peers start, since their paths are arguments of the peer
// programs. A port of 0 means that a peer did not come up, and its error output then becomes the
// failure message.
void tst_FlowWizardPeers::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("ftp"))));
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("mailbox"))));
    m_ftp = std::make_unique<PeerProcess>(QStringLiteral(FTP_PEER_DIR), QStringLiteral("ftpserver.py"),
                                          QStringList{m_root->filePath(QStringLiteral("ftp")), kUser,
                                                      kPassword});
    QVERIFY2(m_ftp->port() != 0, m_ftp->errors().constData());
    m_pop = std::make_unique<PeerProcess>(QStringLiteral(POP3_PEER_DIR), QStringLiteral("pop3server.py"),
                                          QStringList{m_root->filePath(QStringLiteral("mailbox")),
                                                      kUser, kPassword});
    QVERIFY2(m_pop->port() != 0, m_pop->errors().constData());
}

// Qt Test calls this after a failed test too. The peers stop before their folder is removed, and
// resetting m_ftp is harmless when the test has already dropped it.
void tst_FlowWizardPeers::cleanup()
{
    m_ftp.reset();
    m_pop.reset();
    m_root.reset();
}

void tst_FlowWizardPeers::ftpConnectionTest()
{
    BoxAnswerer boxes;
    // One dialog goes through all three tests, which also shows that neither a good nor a bad
    // result keeps it from being used again.
    FTPServerWizDialog dialog(nullptr);
    dialog.show();
    const QString server = QStringLiteral("ftp://127.0.0.1/");
    QCOMPARE(runFtpTest(&dialog, boxes, m_ftp->port(), kPassword),
             infoBox(QStringLiteral("Connection established with server ") + server));
    QCOMPARE(runFtpTest(&dialog, boxes, m_ftp->port(), kWrong),
             criticalBox(QStringLiteral("Cannot establish connection with server ") + server));
    // Nobody listening: a failed connection, not only a failed log-on.
    m_ftp.reset();
    QCOMPARE(runFtpTest(&dialog, boxes, quint16(1), kPassword),
             criticalBox(QStringLiteral("Cannot establish connection with server ") + server));
    // Three presses must leave exactly three boxes. The loop after this covers the texts of the
    // failures as well as the success, because an error message is a likely place for a password
    // to slip out.
    QCOMPARE(boxes.boxes.size(), 3);
    for (const QString &box : std::as_const(boxes.boxes))
        QVERIFY(!box.contains(kPassword) && !box.contains(kWrong));
    QVERIFY(dialog.testButton()->isEnabled());
    TestSupport::saveScreenshot(&dialog, QStringLiteral("ftp-dialog-after-test"));
}

void tst_FlowWizardPeers::mailConnectionTest()
{
    BoxAnswerer boxes;
    EmailAccountWizDialog dialog(nullptr);
    dialog.show();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_pop->port());
    QCOMPARE(runMailTest(&dialog, boxes, m_pop->port(), kPassword),
             infoBox(QStringLiteral("Connection established with server ") + server));
    QCOMPARE(runMailTest(&dialog, boxes, m_pop->port(), kWrong),
             criticalBox(QStringLiteral("Cannot establish connection with server ") + server));
    TestSupport::saveScreenshot(&dialog, QStringLiteral("mail-dialog-after-test"));
    // Without a ProbeControl the check runs right here in the test's thread, with no dialog or box
    // involved, and its plain result is compared. A server text that has a space in it and no port
    // must give false as well.
    QVERIFY(EmailAccountWizDialog::testConnect(server, kUser, kPassword));
    QVERIFY(!EmailAccountWizDialog::testConnect(server, kUser, kWrong));
    QVERIFY(!EmailAccountWizDialog::testConnect(QStringLiteral("bad host"), kUser, kPassword));
}

void tst_FlowWizardPeers::mailTestConnectOnTwoThreads()
{
    // Two probes at once, each on its own worker, each with its own answer.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_pop->port());
    // The check runs on the probe's worker thread, so it captures its own copy of the server text.
    // The ProbeControl it receives is the way an abort reaches a running check.
    ConnectionProbe right([server](ProbeControl &c) {
        return EmailAccountWizDialog::testConnect(server, kUser, kPassword, &c);
    });
    ConnectionProbe wrong([server](ProbeControl &c) {
        return EmailAccountWizDialog::testConnect(server, kUser, kWrong, &c);
    });
    QSignalSpy rightDone(&right, &ConnectionProbe::done);
    QSignalSpy wrongDone(&wrong, &ConnectionProbe::done);
    right.start();
    wrong.start();
    // The two probes may finish in either order, so the wait is for the sum of both signals. The
    // flag that done carries means failure: the check that returns true reports false, and the one
    // with the wrong password reports true.
    QTRY_COMPARE_WITH_TIMEOUT(rightDone.size() + wrongDone.size(), 2, 20000);
    QCOMPARE(rightDone.first().first().toBool(), false);
    QCOMPARE(wrongDone.first().first().toBool(), true);
}

void tst_FlowWizardPeers::closingCutsRunningTest()
{
    // The server never greets: without the abort the worker would wait for
    // the long time-outs, and the test would hang.
    ConnectionProbe::setTimeouts(600, 600);
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    {
        auto dialog = std::make_unique<FTPServerWizDialog>(nullptr);
        dialog->show();
        dialog->addressEdit()->setText(QStringLiteral("127.0.0.1"));
        dialog->portEdit()->setText(QString::number(silent.port()));
        QTest::mouseClick(dialog->testButton(), Qt::LeftButton);
        // The probe has to exist and be running at this point, otherwise closing the dialog would
        // cut nothing short and the case would pass without testing the abort.
        QVERIFY(dialog->testClient());
        QVERIFY(dialog->testClient()->isRunning());
        QVERIFY(!dialog->testButton()->isEnabled());
        // Gives the worker time to connect and start waiting for the greeting, so that closing
        // meets a session in progress. The abort that comes too early for that is tried separately
        // at the end.
        QTest::qWait(100);
        dialog.reset(); // aborts the session and waits for the worker
    }
    {
        auto dialog = std::make_unique<EmailAccountWizDialog>(nullptr);
        dialog->show();
        dialog->serverEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
        dialog->userEdit()->setText(kUser);
        QTest::mouseClick(dialog->testButton(), Qt::LeftButton);
        QVERIFY(dialog->testClient());
        QVERIFY(dialog->testClient()->isRunning());
        QTest::qWait(100);
        dialog.reset();
    }
    // An abort that comes before the check starts stops it at once.
    ProbeControl control;
    // The listener would take this connection too, and the time-outs are still at 600, so a check
    // that ignored the early abort would be stuck waiting here.
    control.abort();
    QVERIFY(!EmailAccountWizDialog::testConnect(
        QStringLiteral("127.0.0.1:%1").arg(silent.port()), kUser, kPassword, &control));
    ConnectionProbe::setTimeouts(10, 10);
}

void tst_FlowWizardPeers::newFlowThroughFlowManager()
{
    TestSupport::TempRoot root;
    QVERIFY(root.isValid());
    QTemporaryDir data;
    ScriptedPeer peer;
    QVERIFY(peer.start());
    // The id in this answer is the one the new flow is looked up by at the end: managedFlows()
    // must then have an entry with the key "60".
    peer.script("GetUniqueId", ScriptedPeer::normal(ScriptedPeer::response(
                                   "GetUniqueId", "<uniqueId>60</uniqueId>")));
    peer.script("SubmitFlow", ScriptedPeer::normal(ScriptedPeer::response(
                                  "SubmitFlow",
                                  "<result><outputFlowXml></outputFlowXml><resultXml></resultXml></result>")));
    peer.setFallback(ScriptedPeer::ofKind(ScriptedPeer::Kind::Closed));
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QStringLiteral("designer"), QStringLiteral("127.0.0.1"), peer.port());
    ServerOperationDialog operations(&connection, nullptr);
    FlowManager flows(&operations, &connection, data.path());
    QList<QString> none;
    // The manager starts with an empty list of flows, so the flow found later can only come from
    // the wizard.
    QVERIFY(flows.startManager(&none));
    QWidget window;
    flows.setMainWindow(&window);
    flows.setWizardFactory(FlowWizardLink::factory());

    BoxAnswerer boxes;
    QStringList tests;
    const quint16 ftpPort = m_ftp->port();
    const quint16 popPort = m_pop->port();
    QString summary;
    // The handler has to be registered before createNewFlow(), which does not return until the
    // wizard is closed. For the same reason it may capture the locals by reference: they are still
    // alive whenever it runs.
    onNextDialog<FlowWizard>([&](FlowWizard *wizard) {
        QCOMPARE(wizard->parentWidget(), &window);
        QListWidget *entries = wizard->titlePage()->entryList();
        entries->setCurrentRow(1);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        QTest::keyClicks(wizard->namePage()->nameEdit(), QStringLiteral("Incoming"));
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        // The same pattern one level down: the click on the add button opens a modal dialog, so
        // its handler must be in place first. The wrong password is tried before the right one,
        // which leaves the right one in the field when OK is pressed.
        onNextDialog<FTPServerWizDialog>([&](FTPServerWizDialog *dialog) {
            tests.append(runFtpTest(dialog, boxes, ftpPort, kWrong));
            tests.append(runFtpTest(dialog, boxes, ftpPort, kPassword));
            dialog->displayNameEdit()->setText(QStringLiteral("Local FTP"));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        QTest::mouseClick(wizard->ftpReceivePage()->addButton(), Qt::LeftButton);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        onNextDialog<EmailAccountWizDialog>([&](EmailAccountWizDialog *dialog) {
            tests.append(runMailTest(dialog, boxes, popPort, kWrong));
            tests.append(runMailTest(dialog, boxes, popPort, kPassword));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        QTest::mouseClick(wizard->mailReceivePage()->addButton(), Qt::LeftButton);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        // Together with the click before it, this leads from the mail page to the summary. The
        // pages in between keep their defaults, which is where the single sorting rule "All other
        // files" in the summary comes from.
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        summary = wizard->summaryPage()->summaryViewer()->toPlainText();
        TestSupport::saveScreenshot(wizard, QStringLiteral("end-to-end-summary"));
        QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    });
    flows.createNewFlow();

    const QString ftpServer = QStringLiteral("ftp://127.0.0.1/");
    const QString popServer = QStringLiteral("127.0.0.1:%1").arg(popPort);
    // The results stand in the order the handlers ran: FTP wrong, FTP right, mail wrong, mail
    // right.
    QCOMPARE(tests, (QStringList{
                        criticalBox(QStringLiteral("Cannot establish connection with server ") + ftpServer),
                        infoBox(QStringLiteral("Connection established with server ") + ftpServer),
                        criticalBox(QStringLiteral("Cannot establish connection with server ") + popServer),
                        infoBox(QStringLiteral("Connection established with server ") + popServer)}));
    QCOMPARE(summary, QStringLiteral("- Flow name: \"Incoming\"\n"
                                     "- Flow description: \"\"\n"
                                     "- You have specified 1 FTP server(s):\n"
                                     "\t - ftp://127.0.0.1/ prepress\n"
                                     "- You have specified 1 email server(s):\n"
                                     "\t - 127.0.0.1:%1 prepress\n"
                                     "- You have specified 1 sorting rule(s):\n"
                                     "\t - All other files\n")
                          .arg(popPort));
    QVERIFY(!summary.contains(kPassword));

    FlowView *created = flows.managedFlows().value(QStringLiteral("60"));
    QVERIFY(created);
    QCOMPARE(created->flowName(), QStringLiteral("Incoming"));
    const DVCore::Flow flow = created->flow();
    const QList<DVCore::FlowObject> ftp = flow.getFlowObjects(QStringLiteral("FTPReceive"));
    QCOMPARE(ftp.size(), 1);
    QCOMPARE(field(ftp.first(), "Name"), QStringLiteral("Local FTP"));
    QCOMPARE(field(ftp.first(), "FTPServer"), QStringLiteral("127.0.0.1"));
    QCOMPARE(field(ftp.first(), "FTPPort"), QString::number(ftpPort));
    QCOMPARE(field(ftp.first(), "FTPPassword"), kPassword);
    QCOMPARE(field(ftp.first(), "FTPDirectory"), QStringLiteral("/"));
    const QList<DVCore::FlowObject> mail = flow.getFlowObjects(QStringLiteral("MailReceive"));
    QCOMPARE(mail.size(), 1);
    QCOMPARE(field(mail.first(), "POP3Server"), popServer);
    // An account is one text with user and password joined by a semicolon, here
    // "prepress;Right-Pass-7". The flow carries the password, while the summary must not show it.
    QCOMPARE(mail.first().getPOP3Accounts(), QStringList{kUser + QLatin1Char(';') + kPassword});
    QCOMPARE(flow.getFlowObjects(QStringLiteral("Folder")).size(), 2);
    QVERIFY(peer.operations().contains(QStringLiteral("SubmitFlow")));
}

QTEST_MAIN(tst_FlowWizardPeers)
#include "tst_flowwizardpeers.moc"
