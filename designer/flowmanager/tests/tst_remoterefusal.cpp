// A designer that cannot see the server's files is told why the server
// refused to activate a flow: the reason comes through the designer
// service's log call. The server program of this build runs as for the
// other flow tests; the window's thread of this test then loses sight of
// the server's log folder (a private mount of an empty folder over it,
// for this thread only), as a designer on another machine has it.
#include "serverprogram.h"
#include "boxclicker.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/activationrefusal.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/tests/doubles/fakeflowpanelink.h"
#include "core/flow/flow.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sched.h>
#include <sys/mount.h>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_remoterefusal", nullptr};

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString folder(int id, const QString &name, const QString &path)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", "Folder")
        + field("Name", name) + field("Path", path) + field("Xpos", "0") + field("Ypos", "0")
        + "</Fields></Object>";
}

QString move(int id, int from, int to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", "Move")
        + field("Sourceobject", QString::number(from)) + field("Destobject", QString::number(to))
        + field("Hold", "No") + "</Fields></Object>";
}

std::unique_ptr<DVCore::Flow> makeFlow(const QString &name, const QString &objects, int lastId)
{
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"\"><Header><Fields>"
        + field("TimeStamp", QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss.zzz"))
        + field("FlowFolder", QString()) + field("LastObjId", QString::number(lastId)) + field("Name", name)
        + "</Fields></Header>" + objects + "</Data>\n";
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(xml));
}

struct Designer
{
    Designer(int port, const QString &dataFolder)
        : connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                     QStringLiteral("127.0.0.1"), port)
        , dialog(&connection, nullptr)
        , flows(&dialog, &connection, dataFolder)
    {
        flows.setFlowPane(&pane);
    }
    bool start()
    {
        QList<QString> serverFlows;
        return !dialog.connectServer(&serverFlows).isEmpty() && flows.startManager(&serverFlows);
    }
    void startFlow(FlowView *view)
    {
        pane.selection = {view};
        flows.startSelectedFlows();
    }
    void stopFlow(FlowView *view)
    {
        pane.selection = {view};
        flows.stopSelectedFlows();
    }
    SarocConnection connection;
    Omvika::ServerOperationDialog dialog;
    FlowManager flows;
    FakeFlowPaneLink pane;
};

// Hides `path` from the calling thread: a mount namespace of its own, in
// which nothing it mounts reaches the rest of the system, and an empty
// file system over the folder. Empty on success, else the reason.
QString hideFromThisThread(const QString &path)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace of its own (%1)").arg(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("the mounts can't be made private (%1)").arg(errno);
    if (::mount("none", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m") != 0)
        return QStringLiteral("no empty folder can be mounted (%1)").arg(errno);
    return QString();
}

} // namespace

class tst_RemoteRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reasonsFromRecords_data();
    void reasonsFromRecords();
    void reasonComesThroughTheService();

private:
    QString shop(const QString &name) const { return m_root.filePath(name); }
    FlowView *addFlow(Designer &d, const QString &name, const QString &objects, int lastId);

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_hidden;
};

void tst_RemoteRefusal::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char *name : {"In", "Out"})
        QVERIFY(QDir().mkpath(shop(name)));
    const QString error = m_server.start(kProgram, m_root.filePath("data"), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_RemoteRefusal::cleanupTestCase()
{
    if (!m_hidden.isEmpty())
        ::umount2(QFile::encodeName(m_hidden).constData(), MNT_DETACH);
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

FlowView *tst_RemoteRefusal::addFlow(Designer &d, const QString &name, const QString &objects, int lastId)
{
    std::unique_ptr<DVCore::Flow> flow = makeFlow(name, objects, lastId);
    if (!flow)
        return nullptr;
    FlowView *view = d.flows.addManagedFlow(flow.get(), true, true, true);
    if (view && !QTest::qWaitFor([&] { return view->flowStatus() == QStringLiteral("Ready"); }, kTimeout))
        return nullptr;
    return view;
}

// The reasons count from the flow's last activation on and belong to the
// flow named.
void tst_RemoteRefusal::reasonsFromRecords_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("reasons");
    QTest::newRow("one") << QStringList{"Flow 'A' can't be activated: no folder"} << QStringList{"no folder"};
    QTest::newRow("after activation")
        << QStringList{"Flow 'A' can't be activated: old", "Flow 'A' was activated", "Flow 'A' can't be activated: new"}
        << QStringList{"new"};
    QTest::newRow("other flow") << QStringList{"Flow 'B' can't be activated: theirs"} << QStringList{};
    QTest::newRow("not ready") << QStringList{"Flow 'A' is not ready for activation"}
                               << QStringList{"Flow 'A' is not ready for activation"};
    QTest::newRow("twice, oldest first")
        << QStringList{"Flow 'A' can't be activated: first", "Flow 'A' can't be activated: second",
                       "Flow 'A' can't be activated: first"}
        << QStringList{"second", "first"};
    QTest::newRow("none") << QStringList{"Flow 'A' was activated"} << QStringList{};
}

void tst_RemoteRefusal::reasonsFromRecords()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, reasons);
    KessikLogRecordList records;
    for (const QString &message : messages) {
        KessikLogRecord record;
        record.message = message;
        record.flowName = message.section(QLatin1Char('\''), 1, 1);
        records.append(record);
    }
    QCOMPARE(Omvika::ActivationRefusal::latestReasons(records, QStringLiteral("A")), reasons);
}

// Two flows watching one input folder: the second is refused, and the
// designer says why although it can't read the server's log database.
void tst_RemoteRefusal::reasonComesThroughTheService()
{
    Designer d(m_server.designerPort(), m_root.filePath("designer"));
    QVERIFY(d.start());
    FlowView *first = addFlow(d, "First watcher", folder(1, "In", shop("In")) + folder(2, "Out", shop("Out")) + move(3, 1, 2), 3);
    FlowView *second = addFlow(d, "Second watcher", folder(1, "In", shop("In")) + folder(2, "Out", shop("Out")) + move(3, 1, 2), 3);
    QVERIFY(first && second);
    d.startFlow(first);
    QTRY_COMPARE_WITH_TIMEOUT(first->flowStatus(), QStringLiteral("Running"), kTimeout);

    // Where the server keeps its log, as the server says it, is out of
    // this thread's sight from now on.
    const QString database = d.dialog.requestString(Omvika::ServerOperationDialog::LoadLogs, QString());
    QVERIFY2(QFileInfo::exists(database), qPrintable(database));
    const QString logFolder = QFileInfo(database).absolutePath();
    QVERIFY(!QDir(m_root.filePath("designer")).absolutePath().startsWith(logFolder));
    const QString hidden = hideFromThisThread(logFolder);
    if (!hidden.isEmpty())
        QSKIP(qPrintable(QStringLiteral("The log folder can't be hidden here: ") + hidden));
    m_hidden = logFolder;
    QVERIFY(!QFileInfo::exists(database));

    BoxClicker told("OK", "remote-refusal-");
    d.startFlow(second);
    QTRY_COMPARE_WITH_TIMEOUT(second->flowStatus(), QStringLiteral("Ready"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(told.boxes.size(), 1, kTimeout);
    told.timer.stop();
    QCOMPARE(told.boxes.first(), QStringLiteral("Flow not activated|The server did not activate the flow 'Second "
                                                "watcher':\n\n- its input folder '")
                 + shop("In") + "' is already watched by the active flow 'First watcher'");
    d.stopFlow(first);
    QTRY_COMPARE_WITH_TIMEOUT(first->flowStatus(), QStringLiteral("Ready"), kTimeout);
}

QTEST_MAIN(tst_RemoteRefusal)
#include "tst_remoterefusal.moc"
