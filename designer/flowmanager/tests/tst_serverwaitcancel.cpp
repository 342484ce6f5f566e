// The please-wait dialog over a server that answers slowly: the real server
// program of this build behind a proxy of the test's own that hands every
// byte on a while after it came, each way. A wait that shows the dialog
// offers Cancel; Cancel ends the wait at once as a failure, the answer that
// comes later is dropped, and the next request gets its own answer.
#include "serverprogram.h"
#include "core/transfer/tests/peerprocess.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/tests/doubles/fakeflowpanelink.h"
#include "core/flow/flow.h"
#include "tests/support/flowxml.h"
#include "tests/support/screenshots.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using Omvika::ServerOperationDialog;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_serverwaitcancel", nullptr};
// Each way: a call takes at least twice this, well past the time the
// dialog waits before it shows itself.
const QString kDelaySeconds = QStringLiteral("2");

} // namespace

class tst_ServerWaitCancel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cancelEndsTheWait();
    void waitWithoutCancelGetsTheAnswer();
    void cancelledImportKeepsWhatWasImported();
    void startUpStatusOffersNoCancel();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
    std::unique_ptr<PeerProcess> m_proxy;
    std::unique_ptr<SarocConnection> m_connection;
};

void tst_ServerWaitCancel::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString error = m_server.start(kProgram, m_root.filePath("data"), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_proxy = std::make_unique<PeerProcess>(QStringLiteral(DELAY_PROXY_DIR), QStringLiteral("delayproxy.py"),
                                            QStringList{QString::number(m_server.designerPort()), kDelaySeconds});
    QVERIFY(m_proxy->port() != 0);
    m_connection = std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                                                     QString(), QStringLiteral("127.0.0.1"), int(m_proxy->port()));
}

void tst_ServerWaitCancel::cleanupTestCase()
{
    m_connection.reset();
    m_proxy.reset();
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// The user answers the shown dialog with a click on Cancel.
void tst_ServerWaitCancel::cancelEndsTheWait()
{
    ServerOperationDialog dialog(m_connection.get(), nullptr);
    QSignalSpy answers(m_connection.get(), &SarocConnection::uniqueIdArrived);
    bool shown = false;
    QString waitText;
    QElapsedTimer clicked;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (QApplication::activeModalWidget() != &dialog || shown)
            return;
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("waitLabel"));
        if (!cancel || !cancel->isVisible())
            return;
        shown = true;
        waitText = label ? label->text() : QString();
        TestSupport::saveScreenshot(&dialog, QStringLiteral("waiting-for-the-server"));
        clicked.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    watch.start();
    const QString id = dialog.requestString(ServerOperationDialog::CreateNewFlow, QString());
    const qint64 afterClick = clicked.isValid() ? clicked.elapsed() : -1;
    watch.stop();
    QVERIFY(shown);
    QCOMPARE(waitText, QStringLiteral("Waiting for the server..."));
    // Nothing is reported as done, and the wait ended with the click, not
    // with the answer (two delays away).
    QVERIFY(id.isEmpty());
    QVERIFY(dialog.wasCancelled());
    QVERIFY2(afterClick >= 0 && afterClick < TestSupport::scaledMs(1000), qPrintable(QString::number(afterClick)));
    // The abandoned call ends; its answer is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(!m_connection->isBlocked(), kTimeout);
    QTest::qWait(200);
    QCOMPARE(answers.count(), 0);

    // The next request waits for its own answer and gets it.
    const QString next = dialog.requestString(ServerOperationDialog::CreateNewFlow, QString());
    QVERIFY2(!next.isEmpty(), "the request after the cancelled one got no answer");
    QVERIFY(!dialog.wasCancelled());
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().first().toString(), next);
}

// A request asked right after a cancelled one (whose call still runs) does
// not take the dropped answer for its own, and the window's events keep
// running while it waits for the connection.
void tst_ServerWaitCancel::waitWithoutCancelGetsTheAnswer()
{
    ServerOperationDialog dialog(m_connection.get(), nullptr);
    QSignalSpy answers(m_connection.get(), &SarocConnection::uniqueIdArrived);
    bool cancelled = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
        if (cancelled || QApplication::activeModalWidget() != &dialog || !cancel || !cancel->isVisible())
            return;
        cancelled = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    watch.start();
    QVERIFY(dialog.requestString(ServerOperationDialog::CreateNewFlow, QString()).isEmpty());
    QVERIFY(cancelled);
    QVERIFY(m_connection->isBlocked()); // the abandoned call still runs
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start();
    const QString next = dialog.requestString(ServerOperationDialog::CreateNewFlow, QString());
    ticker.stop();
    QVERIFY(!next.isEmpty());
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().first().toString(), next);
    QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
}

// Three packages imported over the slow link, the wait cancelled while the
// server imports the second: the first is a managed flow, the user is told
// which package the import stopped at, and no flow is shown for it.
void tst_ServerWaitCancel::cancelledImportKeepsWhatWasImported()
{
    // A package made on the direct port.
    const QString packages = m_root.filePath(QStringLiteral("packages"));
    QVERIFY(QDir().mkpath(packages));
    QString package;
    {
        SarocConnection direct(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
        ServerOperationDialog dialog(&direct, nullptr);
        Omvika::FlowManager flows(&dialog, &direct, m_root.filePath(QStringLiteral("direct")));
        QList<QString> serverFlows;
        QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
        QVERIFY(flows.startManager(&serverFlows));
        using namespace FlowXml;
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(QString::fromUtf8(
            flowFile(0, QStringLiteral("Packed"),
                     folder(1, "In", "#automanaged#") + folder(2, "Out", "#automanaged#") + move(3, 1, 2), 3))));
        QVERIFY(flow);
        Omvika::FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
        QVERIFY(view);
        package = QDir(packages).filePath(QStringLiteral("packed.sflow"));
        flows.exportFlows(package, {view});
        QVERIFY(QFileInfo::exists(package));
    }
    QStringList files;
    for (const char *name : {"first.sflow", "second.sflow", "third.sflow"}) {
        files.append(QDir(packages).filePath(QLatin1String(name)));
        QVERIFY(QFile::copy(package, files.constLast()));
    }

    ServerOperationDialog dialog(m_connection.get(), nullptr);
    Omvika::FlowManager flows(&dialog, m_connection.get(), m_root.filePath(QStringLiteral("slow")));
    FakeFlowPaneLink pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));
    const int before = int(flows.managedFlows().size());

    QStringList boxes;
    bool cancelled = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
            TestSupport::saveScreenshot(box, QStringLiteral("import-cancelled"));
            box->accept();
            return;
        }
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
        if (cancelled || modal != &dialog || !cancel || !cancel->isVisible()
            || !dialog.actionText().startsWith(QStringLiteral("importing flow 2 of 3")))
            return;
        cancelled = true;
        TestSupport::saveScreenshot(&dialog, QStringLiteral("importing-second"));
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    watch.start();
    flows.importFlows(files);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), kTimeout);
    watch.stop();
    QVERIFY(cancelled);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(QStringLiteral("Flow import cancelled|The import was cancelled while the "
                                                      "server imported second.sflow")),
             qPrintable(boxes.first()));
    QVERIFY2(boxes.first().contains(QStringLiteral("1 of 3")), qPrintable(boxes.first()));
    QCOMPARE(int(flows.managedFlows().size()), before + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!m_connection->isBlocked() && m_connection->queuedRequests() == 0, kTimeout);
}

// The start-up's status read waits for its answer: an empty one would have
// the start-up take the server for stopped.
void tst_ServerWaitCancel::startUpStatusOffersNoCancel()
{
    ServerOperationDialog dialog(m_connection.get(), nullptr);
    bool shown = false;
    bool cancelOffered = true;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("waitLabel"));
        if (shown || QApplication::activeModalWidget() != &dialog || !label || !label->isVisible())
            return;
        shown = true;
        cancelOffered = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->isVisible();
        TestSupport::saveScreenshot(&dialog, QStringLiteral("waiting-for-start-up"));
    });
    watch.start();
    const QString status = dialog.requestString(ServerOperationDialog::WaitForServerStartUp, QString());
    watch.stop();
    QVERIFY(shown);
    QVERIFY(!cancelOffered);
    QCOMPARE(status, QStringLiteral("Server is Running"));
    // Hidden again once the wait ended.
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->isVisible());
}

QTEST_MAIN(tst_ServerWaitCancel)
#include "tst_serverwaitcancel.moc"
