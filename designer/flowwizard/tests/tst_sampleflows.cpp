// The sample flows that ship with the designer, as a shop meets them: the
// real workspace (core, flow manager, connection, panes) against the server
// program of this build in a data root of the test's own; "Create new" opens
// the wizard, "Import sample flows" lists the packages of the build's
// samples folder, Finish imports them through the server, and each imported
// flow, started, carries a file dropped into its input to its end folders.
#include "serverprogram.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>

using namespace Omvika;

namespace {

// The list ends with a null pointer in the manner of argv, and its first entry stands for the
// program name.
const char *const kArguments[] = {"tst_sampleflows", nullptr};
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// These names serve both as file names without the .sflow ending and as names of the imported
// flows. Keep them in alphabetical order, because sorted lists are compared with this one
// directly.
const QStringList kSamples = {QStringLiteral("Hot folder"), QStringLiteral("Output with archive copy"),
                              QStringLiteral("Sort files by type")};

} // namespace

// Qt Test runs the slots in the order they are declared, and this class relies on it: sampleRuns()
// works on the flows that wizardImportsEverySample() brought in, through the one server and
// workspace that initTestCase() set up.
class tst_SampleFlows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theBuildShipsThePackages();
    void buildingTheDesignerMakesThePackages();
    void wizardImportsEverySample();
    void sampleRuns_data();
    void sampleRuns();

private:
    FlowView *flowNamed(const QString &name) const;
    // The backing folder of the element named `element` of the flow.
    QString folderOf(FlowView *view, const QString &element) const;

    ServerProgram m_server;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<WorkspaceCore> m_core;
    // Titles of the modal dialogs that came up unasked (and were cancelled).
    QStringList m_dialogs;
    // A QPointer turns null when its dialog is deleted, so a later dialog that happens to get the
    // same address is not taken for the old one.
    QPointer<QDialog> m_lastRejected;
    QPointer<QDialog> m_drivenDialog; // the wizard, answered by the case
    QTimer m_dialogWatch;
};

void tst_SampleFlows::initTestCase()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    // The server comes first, because the workspace below connects to it. start() gives back an
    // error text, and an empty one means success.
    const QString error = m_server.start(kProgram, m_data->path(), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_dialogWatch.setInterval(50);
    // A timer also fires inside the event loop of a modal dialog, so it can close a box that would
    // otherwise block the test for good. Progress dialogs of server operations and the wizard are
    // left alone.
    connect(&m_dialogWatch, &QTimer::timeout, this, [this] {
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!modal || qobject_cast<ServerOperationDialog *>(modal) || qobject_cast<FlowWizard *>(modal)
            || modal == m_drivenDialog)
            return;
        // A dialog can still be up at the next tick, 50 ms later. It is then rejected again but
        // not recorded twice.
        if (modal == m_lastRejected) {
            modal->reject();
            return;
        }
        m_lastRejected = modal;
        m_dialogs.append(modal->windowTitle());
        TestSupport::saveScreenshot(modal, QStringLiteral("unexpected-dialog"));
        modal->reject();
    });
    // The watch starts before the workspace is created and connected, so that a dialog raised
    // during start-up is caught too. The last line of this function then fails with the titles
    // joined by bars.
    m_dialogWatch.start();
    ApplicationController::setProgramFolder(QFileInfo(kProgram).absolutePath());
    m_core = std::make_unique<WorkspaceCore>();
    ApplicationController::setSarocConnection(m_core->sarocConnection());
    m_core->mainWindowObject()->resize(1200, 800);
    m_core->mainWindowObject()->show();
    QVERIFY(m_core->connectSaroc());
    m_core->perfromPostConnectionInit();
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
}

void tst_SampleFlows::cleanupTestCase()
{
    // The workspace goes while its server is still running, and only then is the server stopped.
    // The data folder stays until the test object itself is destroyed.
    m_core.reset();
    m_server.stop();
    ApplicationController::setProgramFolder(QString());
}

void tst_SampleFlows::theBuildShipsThePackages()
{
    // The wizard looks beside the folder of the program: for this test
    // program (in <build>/tests) as for the designer (in <build>/bin) that
    // is <build>/samples/flows.
    const QString folder = WizImportSamplesPage::samplesFolder();
    // Canonical paths resolve ".." and symbolic links, so two spellings of one folder compare
    // equal. A missing path gives an empty string, so it is the list of packages below that shows
    // the folder to be there.
    QCOMPARE(QFileInfo(folder).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../samples/flows"))
                 .canonicalFilePath());
    QStringList names = QDir(folder).entryList({QStringLiteral("*.sflow")}, QDir::Files);
    names.sort();
    QStringList expected;
    for (const QString &sample : kSamples)
        expected.append(sample + QStringLiteral(".sflow"));
    QCOMPARE(names, expected);
}

// scripts/designer builds only the designer and the server program: the
// designer's build makes the packages its wizard lists.
void tst_SampleFlows::buildingTheDesignerMakesThePackages()
{
    // The macro holds the names of the build targets joined by bars. Splitting it first makes
    // contains() match whole names and not parts of longer ones.
    const QStringList built = QStringLiteral(LOMVARD_DESIGNER_DEPENDENCIES).split(QLatin1Char('|'));
    QVERIFY2(built.contains(QStringLiteral("SampleFlows")), LOMVARD_DESIGNER_DEPENDENCIES);
    QVERIFY2(built.contains(QStringLiteral("Lomvard_Service")), LOMVARD_DESIGNER_DEPENDENCIES);
}

void tst_SampleFlows::wizardImportsEverySample()
{
    FlowManager *flows = m_core->flowManagerObject();
    QVERIFY(flows);
    const int before = flows->managedFlows().size();
    QStringList listed;
    QStringList descriptions;
    bool finished = false;
    // The wizard runs modally: the case answers it from the event loop.
    QTimer drive;
    // The timer runs from before the wizard opens, and its handler does nothing until a visible
    // FlowWizard is the active modal window.
    drive.setInterval(20);
    connect(&drive, &QTimer::timeout, this, [&] {
        auto *wizard = qobject_cast<FlowWizard *>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible() || finished)
            return;
        // Set before anything is clicked, because a click can run an event loop in which this
        // timer fires again, and the wizard would then be driven twice.
        finished = true;
        m_drivenDialog = wizard;
        QListWidget *entries = wizard->titlePage()->entryList();
        const QList<QListWidgetItem *> items =
            entries->findItems(QStringLiteral("Import sample flows"), Qt::MatchExactly);
        // Without exactly one such entry the wizard is cancelled so that trigger() can return. The
        // list of packages is then empty, and the comparison with kSamples reports the failure.
        if (items.size() != 1) {
            wizard->reject();
            return;
        }
        entries->setCurrentItem(items.first());
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        QListWidget *packages = wizard->importSamplesPage()->packageList();
        for (int row = 0; row < packages->count(); ++row) {
            QListWidgetItem *item = packages->item(row);
            // A package that is not ticked gets a suffix, for example "Hot folder [unchecked]", so
            // the one comparison with kSamples checks both the names and the default ticks.
            listed.append(item->text() + (item->checkState() == Qt::Checked ? "" : " [unchecked]"));
            // The description viewer follows the current row, so each package has to be selected
            // before its text is read.
            packages->setCurrentItem(item);
            descriptions.append(wizard->importSamplesPage()->descriptionViewer()->toPlainText());
        }
        TestSupport::saveScreenshot(wizard, QStringLiteral("wizard-samples"));
        QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    });
    drive.start();
    // "Create new" is offered once the designer knows its server runs.
    WorkspaceActions *actions = m_core->actions();
    // The comma expression refreshes the actions on every poll before it looks at the button, so a
    // change in the server's state is picked up while waiting.
    QTRY_VERIFY_WITH_TIMEOUT((actions->updateActions(), actions->m_pCreateNew->isEnabled()), 60000);
    // Returns once the wizard has closed; until then the drive timer does the work from inside the
    // wizard's event loop.
    m_core->actions()->m_pCreateNew->trigger();
    drive.stop();
    QVERIFY(finished);
    listed.sort();
    QCOMPARE(listed, kSamples);
    for (const QString &description : std::as_const(descriptions))
        QVERIFY2(description.contains(QStringLiteral("Drop files here")), qPrintable(description));
    // The import may still be going on after the wizard has closed, so the count is polled until
    // it is up by three, one for each sample.
    QTRY_COMPARE_WITH_TIMEOUT(flows->managedFlows().size(), before + kSamples.size(), 60000);
    for (const QString &sample : kSamples) {
        FlowView *view = flowNamed(sample);
        QVERIFY2(view, qPrintable(sample));
        // Imported flows arrive stopped. sampleRuns() is what starts them.
        QCOMPARE(view->storedStatus(), QStringLiteral("Ready"));
    }
    TestSupport::saveScreenshot(m_core->mainWindowObject(), QStringLiteral("imported"));
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
}

// The ends are names of flow elements, which folderOf() turns into paths. Each row of the sorting
// flow uses a file name of its own, so a file left by an earlier row cannot be mistaken for a new
// arrival.
void tst_SampleFlows::sampleRuns_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("ends"); // the folders the file arrives in
    QTest::newRow("hot folder") << "Hot folder" << "order.pdf" << QStringList{"Output"};
    QTest::newRow("archive copy") << "Output with archive copy" << "order.pdf"
                                  << QStringList{"Output", "Archive"};
    QTest::newRow("sort: pdf") << "Sort files by type" << "brochure.pdf" << QStringList{"PDF"};
    QTest::newRow("sort: image") << "Sort files by type" << "photo.jpg" << QStringList{"Images"};
    QTest::newRow("sort: text") << "Sort files by type" << "notes.txt" << QStringList{"Text"};
    QTest::newRow("sort: other") << "Sort files by type" << "layout.indd" << QStringList{"Other"};
}

void tst_SampleFlows::sampleRuns()
{
    QFETCH(QString, flow);
    QFETCH(QString, file);
    QFETCH(QStringList, ends);
    FlowManager *flows = m_core->flowManagerObject();
    FlowView *view = flowNamed(flow);
    QVERIFY2(view, qPrintable(flow));
    // The four sorting rows share one flow, so only the first of them has to start it; the others
    // find it running already.
    if (view->storedStatus() != QStringLiteral("Running")) {
        flows->startMultipleFlows({view}, true);
        QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Running"), 60000);
    }
    const QString input = folderOf(view, QStringLiteral("Drop files here"));
    QVERIFY2(QFileInfo(input).isDir(), qPrintable(input));
    QStringList targets;
    // The target paths are worked out before the file is dropped. For the row "sort: image" the
    // only target is photo.jpg in the backing folder of "Images". An unknown element gives an
    // empty path, which fails the isDir() check with the element's name.
    for (const QString &end : std::as_const(ends)) {
        const QString folder = folderOf(view, end);
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(end + QStringLiteral(": ") + folder));
        targets.append(folder + QLatin1Char('/') + file);
    }
    const QByteArray content = "sample job " + file.toUtf8();
    QVERIFY(TestSupport::writeFile(input + QLatin1Char('/') + file, content));
    for (const QString &target : std::as_const(targets)) {
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(target), qPrintable(target), 60000);
        // A file can be visible before all of it is written, so the content is polled as well and
        // not read just once.
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::readFile(target), content, 30000);
    }
    // The flow has to take the file out of its input. Waiting for that also puts the look into the
    // other folders after the job has left the input.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(input + QLatin1Char('/') + file), 30000);
    // No other end folder of the flow got the file.
    for (const QString &element : {QStringLiteral("PDF"), QStringLiteral("Images"), QStringLiteral("Text"),
                                   QStringLiteral("Other"), QStringLiteral("Output"), QStringLiteral("Archive")}) {
        const QString folder = folderOf(view, element);
        // Elements this flow does not have give an empty path and are skipped. For photo.jpg in
        // the sorting flow, the folders searched are PDF, Text and Other.
        if (!folder.isEmpty() && !ends.contains(element))
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + file), qPrintable(element));
    }
    m_core->flowManagerObject()->activateFlow(view, true);
    // The colon in a row's name is replaced to suit a file name: "sort: pdf" becomes "run-sort-
    // pdf".
    TestSupport::saveScreenshot(m_core->mainWindowObject(),
                                QStringLiteral("run-") + QString(QTest::currentDataTag()).replace(QLatin1Char(':'), QLatin1Char('-')));
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
}

// Searches by name because the map is keyed by flow id. With two flows of the same name the one
// with the lower key wins, and null means there is none, so callers check before they use the
// view.
FlowView *tst_SampleFlows::flowNamed(const QString &name) const
{
    const QMap<QString, FlowView *> views = m_core->flowManagerObject()->managedFlows();
    for (FlowView *view : views) {
        if (view->flowName() == name)
            return view;
    }
    return nullptr;
}

// The map runs from folder path to a text with "-/-" as separator, and what follows the first
// separator is the element's name, so a value ending in "-/-Output" matches "Output". The path is
// therefore the key of the entry and not its value.
QString tst_SampleFlows::folderOf(FlowView *view, const QString &element) const
{
    const QMultiMap<QString, QString> folders =
        m_core->flowManagerObject()->getAllBackingPaths(view->flowId());
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (it.value().section(QStringLiteral("-/-"), 1) == element)
            return it.key();
    }
    return QString();
}

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included after
// it.
QTEST_MAIN(tst_SampleFlows)
#include "tst_sampleflows.moc"
