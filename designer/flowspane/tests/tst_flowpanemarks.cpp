// The flows pane's status marks follow the server without a click: the real
// designer, offscreen, against the real server program of this build with
// the demo's flow (recorded as running, so the server starts it). A view
// redraws a row only when its model announces the change, so the marks are
// read as a view reads them: from the model, at its announcements.
#include "designerscenario.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowspane/flowpane.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspaceactions/workspaceactions.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_flowpanemarks", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
const QString kFlowName = QStringLiteral("Sort files by type");

// The name of the flow status image `decoration` shows ("Running",
// "Inactive", ...); empty when it is none of them.
QString markName(const QVariant &decoration)
{
    static const QStringList kMarks{QStringLiteral("Undefined"), QStringLiteral("Inactive"),
                                    QStringLiteral("Running"),   QStringLiteral("Starting"),
                                    QStringLiteral("Stopping"),  QStringLiteral("Locked"),
                                    QStringLiteral("Processing")};
    const QImage shown = decoration.value<QPixmap>().toImage();
    if (shown.isNull())
        return QString();
    for (const QString &mark : kMarks) {
        const QImage image =
            QPixmap(QStringLiteral(":/Images/Ui/img_FlowBrowser_Flow%1.png").arg(mark)).toImage();
        if (image.convertToFormat(shown.format()) == shown)
            return mark;
    }
    return QString();
}

// What a view of `model` shows as each row's mark: read when the model
// announces rows (reset, layout, insertion) or a change of their data, and
// at no other time.
class ShownMarks : public QObject
{
public:
    explicit ShownMarks(QAbstractItemModel *model)
        : m_model(model)
    {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                       const QList<int> &roles) {
                    if (!roles.isEmpty() && !roles.contains(Qt::DecorationRole))
                        return;
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                        read(m_model->index(row, 0, topLeft.parent()));
                });
        connect(model, &QAbstractItemModel::modelReset, this, &ShownMarks::readAll);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ShownMarks::readAll);
        connect(model, &QAbstractItemModel::rowsInserted, this, &ShownMarks::readAll);
        readAll();
    }

    QString mark(const QString &name) const { return m_marks.value(name); }

private:
    void read(const QModelIndex &index)
    {
        if (index.isValid())
            m_marks.insert(index.data(Qt::DisplayRole).toString(),
                           markName(index.data(Qt::DecorationRole)));
    }
    void readAll()
    {
        // Two levels: flows at the top and in groups.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QModelIndex index = m_model->index(row, 0);
            read(index);
            for (int child = 0; child < m_model->rowCount(index); ++child)
                read(m_model->index(child, 0, index));
        }
    }

    QAbstractItemModel *m_model;
    QHash<QString, QString> m_marks;
};

} // namespace

class tst_FlowPaneMarks : public QObject
{
    Q_OBJECT

private slots:
    void marksFollowTheServer();

private:
    // Asks the server program to stop, as a shop's "-t" does; true once it
    // ended.
    bool stopServerFromOutside(DesignerScenario &scenario);
};

bool tst_FlowPaneMarks::stopServerFromOutside(DesignerScenario &scenario)
{
    QProcess request;
    request.setProcessEnvironment(scenario.server().environment());
    request.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    request.start(kServer, {QStringLiteral("-t")});
    return request.waitForFinished(kTimeout) && request.exitCode() == 0
        && scenario.server().waitForExit(kTimeout);
}

void tst_FlowPaneMarks::marksFollowTheServer()
{
    DesignerScenario scenario;
    const QString demo = QDir(scenario.workFolder()).filePath(QStringLiteral("demo"));
    // The demo as scripts/run lays it out: its folders, and the flow in the
    // server's flows folder recorded as running.
    const auto placeDemo = [&scenario, &demo] { return scenario.placeDemo(demo); };

    // The pane's model is watched from the moment the pane exists, before
    // the designer loads the server's flows.
    std::unique_ptr<ShownMarks> shown;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QTimer paneWatch;
    paneWatch.setInterval(5);
    connect(&paneWatch, &QTimer::timeout, this, [&] {
        FlowPane *pane = WorkspaceCore::wsFlowsPane();
        if (!pane || !pane->model())
            return;
        paneWatch.stop();
        tester = std::make_unique<QAbstractItemModelTester>(
            pane->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        shown = std::make_unique<ShownMarks>(pane->model());
    });
    paneWatch.start();
    const QString error = scenario.start(kServer, kArguments, placeDemo);
    paneWatch.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(shown);
    scenario.finishStartUp();
    QVERIFY2(scenario.noted().isEmpty(), qPrintable(scenario.noted().join(QLatin1Char('\n'))));

    FlowView *view = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((view = [&scenario]() -> FlowView * {
                                 for (FlowView *candidate : scenario.flows()->managedFlows()) {
                                     if (candidate->flowName() == kFlowName)
                                         return candidate;
                                 }
                                 return nullptr;
                             }()) != nullptr,
                             kTimeout);
    QPointer<FlowView> flow(view);

    // The server runs the flow: the pane's mark says so once the designer
    // has the server's answer, without a click.
    QTRY_COMPARE_WITH_TIMEOUT(flow->storedStatus(), QStringLiteral("Running"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(shown->mark(kFlowName), QStringLiteral("Running"),
                              10 * FlowManager::kStatusIntervalMs);
    scenario.screenshot(QStringLiteral("running-at-start"));

    // The server stops behind the designer's back: nothing runs, and the
    // mark says so.
    QVERIFY(stopServerFromOutside(scenario));
    QTRY_COMPARE_WITH_TIMEOUT(shown->mark(kFlowName), QStringLiteral("Undefined"), kTimeout);
    QCOMPARE(flow->storedStatus(), QStringLiteral("Undefined"));
    scenario.screenshot(QStringLiteral("server-stopped"));
    scenario.clearNoted();

    // Started again, the server reactivates the flow it ran; the designer
    // reconnects and the mark follows the server's answer.
    const QString restarted = scenario.server().restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QTRY_COMPARE_WITH_TIMEOUT(flow->storedStatus(), QStringLiteral("Running"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(shown->mark(kFlowName), QStringLiteral("Running"),
                              10 * FlowManager::kStatusIntervalMs);
    scenario.screenshot(QStringLiteral("server-back"));

    // Deactivated from the toolbar, the flow stops: the mark shows it ready.
    FlowPane *pane = WorkspaceCore::wsFlowsPane();
    QModelIndex row;
    for (int r = 0; r < pane->model()->rowCount() && !row.isValid(); ++r) {
        if (pane->model()->index(r, 0).data().toString() == kFlowName)
            row = pane->model()->index(r, 0);
    }
    QVERIFY(row.isValid());
    pane->scrollTo(row);
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, pane->visualRect(row).center());
    WorkspaceActions *actions = scenario.core()->actions();
    QTRY_VERIFY_WITH_TIMEOUT((actions->updateActions(), actions->m_pDeactivate->isEnabled()), kTimeout);
    actions->m_pDeactivate->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(flow->storedStatus(), QStringLiteral("Ready"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(shown->mark(kFlowName), QStringLiteral("Inactive"),
                              10 * FlowManager::kStatusIntervalMs);
    scenario.screenshot(QStringLiteral("deactivated"));

    tester.reset();
    shown.reset();
    const QString stopped = scenario.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

QTEST_MAIN(tst_FlowPaneMarks)
#include "tst_flowpanemarks.moc"
