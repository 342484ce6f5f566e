// The picture of the designer that the project's front page shows
// (docs/designer.png, copied by scripts/update-screenshot): the real
// designer, offscreen, against the real server program of this build,
// with the demo's flow of scripts/demo-flow open on the canvas after a few
// files went through it.
#include "designerscenario.h"
#include "tests/support/cuttexts.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <QTreeView>
#include <algorithm>

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerscreenshot", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
const QString kFlowName = QStringLiteral("Sort files by type");

// The files dropped into the demo's input and where the flow sorts them.
struct Drop
{
    const char *name;
    const char *output;
    QByteArray content;
};
const Drop kDrops[] = {
    {"brochure.pdf", "PDF", "%PDF-1.4\n%%EOF\n"},
    {"cover.jpg", "Images", "\xFF\xD8\xFF\xE0 JPEG"},
    {"order.txt", "Text", "Order 4711: 500 flyers, A5\n"},
    {"artwork.zip", "Other", "PK\x05\x06"},
};

// The main window of the designer built in this process.
QMainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// The tree view inside the dock named `dock` (its object name) of `window`.
QAbstractItemView *viewInDock(QMainWindow *window, const QString &dock)
{
    for (QDockWidget *candidate : window->findChildren<QDockWidget *>()) {
        if (candidate->objectName() == dock)
            return candidate->findChild<QTreeView *>();
    }
    return nullptr;
}

} // namespace

class tst_DesignerScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void demoFlowOnTheCanvas();
};

void tst_DesignerScreenshot::demoFlowOnTheCanvas()
{
    DesignerScenario scenario;
    const QString demo = QDir(scenario.workFolder()).filePath(QStringLiteral("demo"));
    // The demo as scripts/run lays it out: its folders, and the flow in the
    // server's flows folder recorded as running.
    const auto placeDemo = [&scenario, &demo] { return scenario.placeDemo(demo); };
    const QString error = scenario.start(kServer, kArguments, placeDemo);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A server that holds a flow runs no new-flow wizard at the start.
    scenario.finishStartUp();
    QVERIFY2(scenario.noted().isEmpty(), qPrintable(scenario.noted().join(QLatin1Char('\n'))));

    QMainWindow *window = mainWindow();
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(1400, 900));
    QAbstractItemView *flowsPane = viewInDock(window, QStringLiteral("Flows"));
    QVERIFY(flowsPane);
    QModelIndex flow;
    QTRY_VERIFY_WITH_TIMEOUT((flow = DesignerScenario::rowShowing(flowsPane, kFlowName)).isValid(), kTimeout);

    // A few files dropped into the demo's input come out sorted, under their
    // own names (the flow runs: the server reactivated it). Dropped before
    // the flow is opened, so that the canvas's first job counts show them
    // arrived.
    for (const Drop &drop : kDrops)
        QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/") + QLatin1String(drop.name), drop.content));
    for (const Drop &drop : kDrops) {
        const QString arrived =
            demo + QStringLiteral("/Output/%1/%2").arg(QLatin1String(drop.output), QLatin1String(drop.name));
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(arrived), qPrintable(arrived), kTimeout);
        QCOMPARE(TestSupport::readFile(arrived), drop.content);
    }

    // The user clicks the flow in the flows pane: the canvas draws it.
    flowsPane->scrollTo(flow);
    QTest::mouseClick(flowsPane->viewport(), Qt::LeftButton, Qt::NoModifier,
                      flowsPane->visualRect(flow).center());
    const QStringList elements{"Drop files here", "Images", "Other", "PDF", "Text"};
    QTRY_COMPARE_WITH_TIMEOUT(scenario.drawnElementNames(), elements, kTimeout);

    // The PDF end folder selected: the files pane shows what arrived there.
    const QString pdf = scenario.elementId(QStringLiteral("PDF"));
    QVERIFY(!pdf.isEmpty());
    QVERIFY(scenario.selectElement(pdf));
    const auto shows = [&scenario](const char *name) {
        const QStringList texts = scenario.filesPaneTexts();
        return std::any_of(texts.cbegin(), texts.cend(),
                           [name](const QString &text) { return text.endsWith(QLatin1String(name)); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows("brochure.pdf"), kTimeout);
    QAbstractItemView *properties = viewInDock(window, QStringLiteral("Properties"));
    QVERIFY(properties);
    // The properties pane shows the folder's (the rows below its root).
    QTRY_VERIFY_WITH_TIMEOUT(properties->model()->rowCount(properties->rootIndex()) > 0, kTimeout);
    // The picture shows the files' and the properties' names in full, as the
    // panes fit their columns to what arrived (the properties' values may
    // be longer than the pane).
    QAbstractItemView *files = viewInDock(window, QStringLiteral("Files"));
    QVERIFY(files);
    const auto headerOf = [](QAbstractItemView *view) { return static_cast<QTreeView *>(view)->header(); };
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::cutTexts(files, headerOf(files)), QStringList(), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::cutTexts(properties, headerOf(properties), {1}), QStringList(), kTimeout);

    const QString saved = TestSupport::saveScreenshot(window, QStringLiteral("designer"));
    QVERIFY(!saved.isEmpty());
    const QImage picture(saved);
    QCOMPARE(picture.size(), QSize(1400, 900));

    const QString stopped = scenario.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

QTEST_MAIN(tst_DesignerScreenshot)
#include "tst_designerscreenshot.moc"
