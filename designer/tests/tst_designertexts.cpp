// The texts of the designer's panes and of its preferences dialog, read as
// a user reads them: the real designer, offscreen, against the real server
// program of this build, with the demo's flow of scripts/demo-flow after a
// few files went through it. No column or label of the panes named here cuts its text at the
// size the pane opens with, and each pane opens wide enough for its
// columns.
#include "designerscenario.h"
#include "designer/filespane/filespane.h"
#include "designer/flowspane/flowpane.h"
#include "designer/messagepane/messagepane.h"
#include "designer/preferences/userpreferencesdialog.h"
#include "designer/progresspane/progresspane.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "guilib/dashboard/dashboardpane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/property/propertiesexplorer.h"
#include "tests/support/cuttexts.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designertexts", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
const QString kFlowName = QStringLiteral("Sort files by type");
// Columns that would take more of the window may be scrolled to.
constexpr int kWidestPanePercent = 45;

struct Drop
{
    const char *name;
    const char *output;
    QByteArray content;
};
const Drop kDrops[] = {
    {"brochure.pdf", "PDF", "%PDF-1.4\n%%EOF\n"},
    {"catalogue-spring-collection.pdf", "PDF", "%PDF-1.4\n%%EOF\n"},
    {"disclaimer-and-terms.pdf", "PDF", "%PDF-1.4\n%%EOF\n"},
    {"cover.jpg", "Images", "\xFF\xD8\xFF\xE0 JPEG"},
    {"order.txt", "Text", "Order 4711: 500 flyers, A5\n"},
};

// The dock a pane lives in.
QDockWidget *dockOf(QWidget *pane)
{
    for (QWidget *up = pane; up; up = up->parentWidget()) {
        if (auto *dock = qobject_cast<QDockWidget *>(up))
            return dock;
    }
    return nullptr;
}

QString joined(const QStringList &texts)
{
    return texts.join(QStringLiteral(" | "));
}

} // namespace

class tst_DesignerTexts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void propertiesPaneNames();
    void filesPaneNames();
    void messagesColumns();
    void progressAndDashboard_data();
    void progressAndDashboard();
    void preferences();

private:
    // Switches to `view` by its key and restores its first arrangement, as
    // View > Reset view does.
    void openView(Qt::Key key);
    // What a pane needs: the narrower of its columns' width and the bound
    // a dock is widened to.
    int neededWidth(QWidget *pane, int columnsWidth) const;

    DesignerScenario m_scenario;
};

void tst_DesignerTexts::initTestCase()
{
    const QString demo = QDir(m_scenario.workFolder()).filePath(QStringLiteral("demo"));
    const auto placeDemo = [this, &demo] { return m_scenario.placeDemo(demo); };
    const QString error = m_scenario.start(kServer, kArguments, placeDemo);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_scenario.finishStartUp();
    QVERIFY2(m_scenario.noted().isEmpty(), qPrintable(m_scenario.noted().join(QLatin1Char('\n'))));
    WorkspaceWindow *window = m_scenario.window();
    QAbstractItemView *flowsPane = WorkspaceCore::wsFlowsPane();
    QVERIFY(flowsPane);
    QModelIndex flow;
    QTRY_VERIFY_WITH_TIMEOUT((flow = DesignerScenario::rowShowing(flowsPane, kFlowName)).isValid(), kTimeout);
    for (const Drop &drop : kDrops)
        QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/") + QLatin1String(drop.name), drop.content));
    for (const Drop &drop : kDrops) {
        const QString arrived =
            demo + QStringLiteral("/Output/%1/%2").arg(QLatin1String(drop.output), QLatin1String(drop.name));
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(arrived), qPrintable(arrived), kTimeout);
    }
    QTest::mouseClick(flowsPane->viewport(), Qt::LeftButton, Qt::NoModifier, flowsPane->visualRect(flow).center());
    QTRY_VERIFY_WITH_TIMEOUT(!m_scenario.drawnElementNames().isEmpty(), kTimeout);
    QVERIFY(window);
}

void tst_DesignerTexts::cleanupTestCase()
{
    const QString stopped = m_scenario.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void tst_DesignerTexts::openView(Qt::Key key)
{
    WorkspaceWindow *window = m_scenario.window();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, key);
    m_scenario.core()->actions()->m_pResetView->trigger();
    // The panes settle: their rows are read and laid out.
    QTest::qWait(500);
}

int tst_DesignerTexts::neededWidth(QWidget *pane, int columnsWidth) const
{
    // A pane may be narrower than all its columns only where they would
    // take more than kWidestPanePercent of the window, or more than an even
    // share of the row of docks it stands in.
    WorkspaceWindow *window = m_scenario.window();
    QDockWidget *dock = dockOf(pane);
    const QRect place = dock->geometry();
    QList<QRect> row;
    for (QDockWidget *other : window->findChildren<QDockWidget *>()) {
        if (!other->isVisible() || other->isFloating()
            || window->dockWidgetArea(other) != window->dockWidgetArea(dock))
            continue;
        const QRect rect = other->geometry();
        const bool beside = rect.top() < place.bottom() && rect.bottom() > place.top();
        if (beside && !row.contains(rect))
            row.append(rect);
    }
    const int share = window->width() / std::max(1, int(row.size())) * 9 / 10;
    return std::min({columnsWidth, window->width() * kWidestPanePercent / 100, share});
}

void tst_DesignerTexts::propertiesPaneNames()
{
    openView(Qt::Key_F3);
    QVERIFY(m_scenario.selectElement(m_scenario.elementId(QStringLiteral("PDF"))));
    GuiLib::PropertiesExplorer *pane = WorkspaceCore::wsPropertiesPane();
    QTRY_VERIFY_WITH_TIMEOUT(pane->model()->rowCount(pane->rootIndex()) > 2, kTimeout);
    pane->expandAll();
    QTest::qWait(200);
    m_scenario.screenshot(QStringLiteral("properties"));
    // The values are the user's (a path may be longer than any pane); the
    // names are the designer's and are read in full. Dependents below the
    // first level are drawn in italics.
    const QStringList cut = TestSupport::cutTexts(pane, pane->header(), {1}, [pane](const QModelIndex &index) {
        QFont font = pane->font();
        font.setItalic(index.parent().parent().isValid());
        return font;
    });
    QVERIFY2(cut.isEmpty(), qPrintable(joined(cut)));
}

void tst_DesignerTexts::filesPaneNames()
{
    openView(Qt::Key_F3);
    QVERIFY(m_scenario.selectElement(m_scenario.elementId(QStringLiteral("PDF"))));
    FilesPane *pane = WorkspaceCore::wsFilesPane();
    QTRY_VERIFY_WITH_TIMEOUT(m_scenario.filesPaneTexts().join(QLatin1Char(' ')).contains(QLatin1String("disclaimer")),
                             kTimeout);
    QTest::qWait(300);
    m_scenario.screenshot(QStringLiteral("files"));
    const QStringList cut = TestSupport::cutTexts(pane, pane->header());
    QVERIFY2(cut.isEmpty(), qPrintable(joined(cut)));
}

void tst_DesignerTexts::messagesColumns()
{
    openView(Qt::Key_F6);
    MessagePane *pane = m_scenario.window()->messagePanes().first();
    QTableView *table = pane->tableView();
    QTRY_VERIFY_WITH_TIMEOUT(m_scenario.messagePaneTexts().join(QLatin1Char(' ')).contains(QLatin1String("catalogue")),
                             kTimeout);
    QTest::qWait(300);
    m_scenario.screenshot(QStringLiteral("messages"));
    // The message itself, in the last column, may be longer than any pane
    // (the pane wraps it on request); every other column is read in full.
    const int message = table->model()->columnCount() - 1;
    const QStringList cut = TestSupport::cutTexts(table, table->horizontalHeader(), {message});
    QVERIFY2(cut.isEmpty(), qPrintable(joined(cut)));
}

void tst_DesignerTexts::progressAndDashboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Run") << int(Qt::Key_F5);
    QTest::newRow("Test") << int(Qt::Key_F4);
}

void tst_DesignerTexts::progressAndDashboard()
{
    QFETCH(int, key);
    openView(Qt::Key(key));
    WorkspaceWindow *window = m_scenario.window();
    ProgressPane *progress = window->m_pProgressPane;
    GuiLib::DashboardPane *dashboard = WorkspaceCore::wsDashboardPane();
    const QString step = QString::fromLatin1(QTest::currentDataTag());
    m_scenario.screenshot(QStringLiteral("progress-dashboard-") + step.toLower());
    struct Shown
    {
        QWidget *pane;
        QAbstractItemView *view;
        QHeaderView *header;
    };
    const Shown shown[] = {{progress, progress->table(), progress->table()->horizontalHeader()},
                           {dashboard, dashboard, dashboard->header()}};
    for (const Shown &one : shown) {
        QDockWidget *dock = dockOf(one.pane);
        QVERIFY(dock);
        if (!one.view->isVisible()) {
            // A tab behind another: the user brings it to the front.
            dock->raise();
            QTRY_VERIFY(one.view->isVisible());
            QTest::qWait(300);
            m_scenario.screenshot(QStringLiteral("%1-%2").arg(step.toLower(), dock->objectName().toLower()));
        }
        // The titles of every column are read in full, and so is every
        // cell but the problem's message, which may be long.
        const int last = one.header->logicalIndex(one.header->count() - 1);
        const QStringList cut = TestSupport::cutTexts(one.view, one.header, {last});
        QVERIFY2(cut.isEmpty(), qPrintable(dock->objectName() + QStringLiteral(": ") + joined(cut)));
        // The pane shows all its columns without scrolling sideways, unless
        // they would take more than the bound a pane is widened to.
        const int columns = one.header->length();
        QVERIFY2(one.view->viewport()->width() >= neededWidth(one.pane, columns),
                 qPrintable(QStringLiteral("%1 shows %2 px of its %3 px of columns")
                                .arg(dock->objectName())
                                .arg(one.view->viewport()->width())
                                .arg(columns)));
    }
}

void tst_DesignerTexts::preferences()
{
    bool seen = false;
    QStringList problems;
    m_scenario.pushResponder([&](QWidget *modal) {
        auto *dialog = qobject_cast<UserPreferencesDialog *>(modal);
        if (!dialog)
            return false;
        seen = true;
        QTest::qWait(200);
        TestSupport::saveScreenshot(dialog, QStringLiteral("preferences"));
        QTreeWidget *groups = dialog->groupsTree();
        // Every category in view, none cut, without scrolling.
        if (groups->verticalScrollBar()->maximum() > 0 || groups->horizontalScrollBar()->maximum() > 0)
            problems << QStringLiteral("the categories scroll");
        for (int i = 0; i < groups->topLevelItemCount(); ++i) {
            const QRect rect = groups->visualItemRect(groups->topLevelItem(i));
            if (!groups->viewport()->rect().contains(rect))
                problems << QStringLiteral("category out of view: ") + groups->topLevelItem(i)->text(0);
        }
        problems << TestSupport::cutTexts(groups, groups->header());
        // The list fills its side of the dialog rather than leaving it
        // half empty.
        if (groups->height() < dialog->propertiesPane()->height() - 2)
            problems << QStringLiteral("the categories take %1 of %2 px")
                            .arg(groups->height())
                            .arg(dialog->propertiesPane()->height());
        // Each category's preferences, as the user clicks through them: the
        // names are read in full.
        GuiLib::PropertiesExplorer *pane = dialog->propertiesPane();
        for (int i = 0; i < groups->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = groups->topLevelItem(i);
            QTest::mouseClick(groups->viewport(), Qt::LeftButton, Qt::NoModifier,
                              groups->visualItemRect(item).center());
            QTest::qWait(50);
            pane->expandAll();
            const QStringList cut = TestSupport::cutTexts(pane, pane->header(), {1}, [pane](const QModelIndex &index) {
                QFont font = pane->font();
                font.setItalic(index.parent().parent().isValid());
                return font;
            });
            if (!cut.isEmpty())
                problems << item->text(0) + QStringLiteral(": ") + joined(cut);
            if (item->text(0) == QLatin1String("Mail security") || item->text(0) == QLatin1String("Error handling"))
                TestSupport::saveScreenshot(dialog, QStringLiteral("preferences-") + item->text(0).toLower().replace(' ', '-'));
        }
        problems << TestSupport::cutLabels(dialog);
        static_cast<QDialog *>(dialog)->reject();
        return true;
    });
    m_scenario.core()->actions()->m_pPreferences->trigger();
    m_scenario.popResponder();
    QVERIFY(seen);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_DesignerTexts)
#include "tst_designertexts.moc"
