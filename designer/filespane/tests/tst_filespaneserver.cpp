// The files pane against the real server program on 127.0.0.1 in a
// temporary data root: a job held in a running flow shows the prefix and
// ticket state the server reports, and Retry on a job of the problem jobs
// folder has the server take it back into its flow.
#include "serverprogram.h"
#include "designer/flowmanager/tests/boxclicker.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/connection/sarocconnection.h"
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanehost.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/panelinks/sarocpanelink.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/tests/doubles/fakeflowpanelink.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Omvika::ConfigurationManager;
using Omvika::FilesPane;
using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_filespaneserver", nullptr};

// The pane's host as the designer makes it: backing folders from the flow
// manager, retries through the please-wait dialog.
class Host : public Omvika::FilesPaneHost
{
public:
    Host(FlowManager *flows, Omvika::ServerOperationDialog *dialog)
        : m_flows(flows)
        , m_dialog(dialog)
    {
        setInstance(this);
    }
    ~Host() override { setInstance(nullptr); }
    QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) override
    {
        return m_flows->getAllBackingPaths(flowId);
    }
    bool retryJobs(const QStringList &jobPaths) override
    {
        retries.append(jobPaths);
        return m_dialog->retryJobs(jobPaths);
    }
    QList<QStringList> retries;

private:
    FlowManager *m_flows;
    Omvika::ServerOperationDialog *m_dialog;
};

DVCore::FlowObject addElement(DVCore::Flow &flow, const QString &type, const QString &name,
                              int x)
{
    DVCore::FlowObject object =
        flow.createFromXml(Omvika::ResourcesManager::getElementDefaultsXML(type));
    object.getField(QStringLiteral("Name"), true).setValue(name);
    object.getField(QStringLiteral("Xpos"), true).setValue(QString::number(x));
    return object;
}

DVCore::FlowObject link(DVCore::Flow &flow, const DVCore::FlowObject &from,
                           const DVCore::FlowObject &to)
{
    DVCore::FlowObject move =
        flow.createFromXml(Omvika::ResourcesManager::getElementDefaultsXML(QStringLiteral("Move")));
    move.getField(QStringLiteral("Sourceobject"), true).setValue(from.getProperty(QStringLiteral("Id")));
    move.getField(QStringLiteral("Destobject"), true).setValue(to.getProperty(QStringLiteral("Id")));
    return move;
}

// The first entry of `folder` whose name ends in `name` (a job the server
// renamed with its prefix); empty while there is none.
QString jobIn(const QString &folder, const QString &name)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1Char('_') + name))
            return path;
    }
    return {};
}

} // namespace

class tst_FilesPaneServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void jobsOfARunningFlow();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_FilesPaneServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString error = m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FilesPaneServer::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FilesPaneServer::jobsOfARunningFlow()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager::resetFileCounter();
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("designer")));
    FakeFlowPaneLink flowPane;
    flows.setFlowPane(&flowPane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));

    // In -> (held) -> Out holds a job in "In"; Bad -> XSLT -> Done fails a
    // job that is not XML, which goes to the problem jobs folder.
    const QString in = m_root.filePath(QStringLiteral("hot/in"));
    const QString bad = m_root.filePath(QStringLiteral("hot/bad"));
    const QString stylesheet = m_root.filePath(QStringLiteral("copy.xsl"));
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(bad));
    QVERIFY(TestSupport::writeFile(
        stylesheet, "<xsl:stylesheet version=\"1.0\" "
                    "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                    "<xsl:template match=\"/\"><copy/></xsl:template></xsl:stylesheet>"));
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    flow->getHeader().createField(QStringLiteral("Name")).setValue(QStringLiteral("Jobs"));
    DVCore::FlowObject inFolder = addElement(*flow, QStringLiteral("Folder"), QStringLiteral("In"), 0);
    inFolder.getField(QStringLiteral("Path")).setValue(in);
    DVCore::FlowObject outFolder = addElement(*flow, QStringLiteral("Folder"), QStringLiteral("Out"), 200);
    DVCore::FlowObject held = link(*flow, inFolder, outFolder);
    held.getField(QStringLiteral("Hold")).setValue(QStringLiteral("Yes"));
    DVCore::FlowObject badFolder = addElement(*flow, QStringLiteral("Folder"), QStringLiteral("Bad"), 0);
    badFolder.getField(QStringLiteral("Path")).setValue(bad);
    badFolder.getField(QStringLiteral("Ypos")).setValue(QStringLiteral("200"));
    DVCore::FlowObject xslt = addElement(*flow, QStringLiteral("XSLTTransform"), QStringLiteral("XSLT"), 200);
    xslt.getField(QStringLiteral("XSLTStylesheet")).setValue(stylesheet);
    DVCore::FlowObject done = addElement(*flow, QStringLiteral("Folder"), QStringLiteral("Done"), 400);
    link(*flow, badFolder, xslt);
    link(*flow, xslt, done);
    // The designer's checks ask whether to create the folders that don't
    // exist yet.
    BoxClicker boxes(QStringLiteral("Yes"));
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    flowPane.selection = {view};
    flows.startSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.join(QLatin1Char('\n'))));

    QVERIFY(TestSupport::writeFile(in + QStringLiteral("/job.pdf"), "%PDF-1.4 job"));
    QVERIFY(TestSupport::writeFile(bad + QStringLiteral("/notes.txt"), "not xml"));
    // The server takes the job in under its prefix and holds it there.
    QTRY_VERIFY_WITH_TIMEOUT(!jobIn(in, QStringLiteral("job.pdf")).isEmpty(), kTimeout);
    const QString job = jobIn(in, QStringLiteral("job.pdf"));
    const QString prefix = QFileInfo(job).fileName().section(QLatin1Char('_'), 1, 1);
    QCOMPARE(prefix.size(), 5);
    // The transform fails the text, which goes to the problem jobs folder
    // in the server's application data.
    const QString dataRoot = m_server.environment().value(QStringLiteral("LOMVARD_DATA_ROOT"));
    QVERIFY(!dataRoot.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(jobIn(dataRoot, QStringLiteral("notes.txt")).contains(QLatin1String("/ProblemFiles/")), kTimeout);
    const QString failed = jobIn(dataRoot, QStringLiteral("notes.txt"));
    const QString appData = failed.left(failed.indexOf(QLatin1String("/ProblemFiles/")));

    // The pane over the flow's backing folders and the problem jobs folder.
    FakeWorkspaceCore workspace;
    FakePrompts prompts;
    Host host(&flows, &dialog);
    Omvika::SarocPaneLink paneLink(&connection);
    ConfigurationManager::m_PreferenceValues.insert(
        ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT, appData);
    FilesPane pane(&paneLink);
    pane.setMenuRunner([](QMenu *, const QPoint &) {});
    pane.resize(900, 360);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QMultiMap<QString, QString> folders = flows.getAllBackingPaths(view->flowId());
    QVERIFY2(folders.contains(in), qPrintable(QStringList(folders.keys()).join(QLatin1Char(','))));
    folders.insert(QFileInfo(failed).path(), QStringLiteral("99-/-Problem jobs"));
    pane.refreshHandler(view->flowId(), folders);

    auto index = [&](const QString &path, int column) {
        Omvika::FilesPaneItem *item = pane.model()->findItem(path, false);
        return item ? pane.jobProxy()->mapFromSource(pane.model()->createIndexFor(item, column))
                    : QModelIndex();
    };
    QTRY_COMPARE_WITH_TIMEOUT(index(job, 4).data().toString(), prefix, kTimeout);
    // The server's ticket of a held job is valid: not shown in red.
    QCOMPARE(index(job, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    TestSupport::saveScreenshot(&pane, QStringLiteral("files-pane-running-flow"));

    // The operator mends the job and retries it: the server takes it out of
    // the problem jobs folder and the transform passes it on.
    QVERIFY(TestSupport::writeFile(failed, "<doc/>"));
    const QModelIndex failedIndex = index(failed, 0);
    QVERIFY(failedIndex.isValid());
    pane.scrollTo(failedIndex);
    pane.selectionModel()->select(failedIndex,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QContextMenuEvent over(QContextMenuEvent::Mouse, pane.visualRect(failedIndex).center());
    QApplication::sendEvent(pane.viewport(), &over);
    QVERIFY(pane.action(FilesPane::RetryAction)->isVisible());
    pane.action(FilesPane::RetryAction)->trigger();
    QCOMPARE(host.retries, QList<QStringList>{{failed}});
    QVERIFY2(prompts.calls.isEmpty(), qPrintable(prompts.calls.value(0).text));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(failed), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!jobIn(dataRoot, QStringLiteral("notes.xml")).isEmpty(), kTimeout);
    QVERIFY2(jobIn(dataRoot, QStringLiteral("notes.xml")).contains(QLatin1String("/Done/")),
             qPrintable(jobIn(dataRoot, QStringLiteral("notes.xml"))));

    flows.stopSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    ConfigurationManager::m_PreferenceValues.remove(
        ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT);
}

QTEST_MAIN(tst_FilesPaneServer)
#include "tst_filespaneserver.moc"
