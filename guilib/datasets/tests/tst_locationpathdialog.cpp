// The sample jobs view, the location controls, the XPath view and the
// location-path dialog, driven the way an operator does: settings through
// the host double, datasets through an injected fetcher.
#include "guilib/datasets/locationcontrols.h"
#include "guilib/datasets/tests/datasettesting.h"
#include "guilib/datasets/locationinfo.h"
#include "guilib/datasets/locationpathdialog.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/datasets/xmlhighlighter.h"
#include "guilib/datasets/xmlmodel.h"
#include "guilib/datasets/xmpmodel.h"
#include "guilib/datasets/xpathview.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"
#include "core/files/filehandler.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

using namespace GuiLib;
using DatasetTesting::findRow;
using DatasetTesting::fixture;
using DVCore::JobDataset;

namespace {

// Builds one entry of the list that the injected fetcher returns. An empty name marks the job's
// embedded dataset, as the dialog tests use it. The error text is empty by default; with a text in
// it the dialog shows that text in place of the data, as dialogDatasetWithError checks.
JobDataset dataset(const QString &name, const QString &model, const QByteArray &body,
                   const QString &error = QString())
{
    JobDataset d;
    d.name = name;
    d.model = model;
    d.body = body;
    d.error = error;
    return d;
}

// Enabled states of the six data type radios, as a text such as "TBIRD"
// (Text, Text Indexed as "X", Boolean, Integer, Rational, Date).
QString enabledTypes(LocationControls *controls)
{
    // The position of a letter here is also the index of its radio in dataTypeRadios(), so the
    // tests click at(1) for X and at(2) for B. Disabled radios add no letter: "X" means Text
    // Indexed alone is on offer, and an empty text means that no type is. The list of radios must
    // not grow past six without a letter added here.
    static const QString letters = QStringLiteral("TXBIRD");
    QString text;
    const QList<QRadioButton *> radios = controls->dataTypeRadios();
    for (int i = 0; i < radios.size(); ++i) {
        if (radios.at(i)->isEnabled())
            text.append(letters.at(i));
    }
    return text;
}


// Fills the fields as given and checks nothing, so a test can also build combinations that
// isValidInfo() rejects. An empty dataset name stands for the embedded dataset.
LocationInfo locationInfo(const QString &dataset, const QString &model, const QString &path,
                          const QString &dataType)
{
    LocationInfo info;
    info.dataset = dataset;
    info.model = model;
    info.path = path;
    info.dataType = dataType;
    return info;
}

// A click on the radio's indicator (its centre may lie past its text).
void clickRadio(QRadioButton *radio)
{
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

void clickIndex(QTreeView *tree, const QModelIndex &index)
{
    // The rectangle of a row scrolled out of view lies outside the viewport, and a click there
    // would miss the row. The scroll therefore has to come before visualRect() is asked.
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

} // namespace

// Each test registers jobs with the host double, fills m_datasets for them and then builds the
// view or dialog, because a dialog fetches its datasets while it is being constructed. The dialog
// evaluates a changed path with a delay, so the tests wait for locationPathEvaluated before they
// look at the result.
class tst_LocationPathDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and, for a function with a
    // _data partner, around every row, so no job, setting or fetched id carries over from one row
    // to the next.
    void init();
    void cleanup();

    void sampleJobsColumns();
    void sampleJobsSortByKey();
    void sampleJobsEmptyList();
    void sampleJobsRestoreSelection_data();
    void sampleJobsRestoreSelection();
    void sampleJobsReportsRowChangesOnly();
    void sampleJobsHeaderLayoutsAreSeparate();

    void locationInfoChecks_data();
    void locationInfoChecks();

    void xpathViewWithoutNode();
    void xpathViewPositionsAndSteps();
    void xpathViewMarksWholeWords();
    void xpathViewSettings();

    void dialogWithoutJobs();
    void dialogJobWithoutDatasets();
    void dialogXmlTreePickAndType();
    void dialogTypingEvaluatesOnce();
    void dialogTreeKeepsStateOnNoMatch();
    void dialogXPathResults_data();
    void dialogXPathResults();
    void dialogXPathStepsWritePath();
    void dialogXPathStepOntoTextKeepsPath();
    void dialogXmpEmbedded();
    void dialogXmpUnparsable();
    void dialogOpaqueDatasets();
    void dialogDatasetWithError();
    void dialogLocationInfoApplied();
    void dialogGeometry_data();
    void dialogGeometry();
    void pathCompleterSplits_data();
    void pathCompleterSplits();

private:
    // Writes a job file named with a unique prefix and registers it with
    // the host; gives its path.
    QString addJob(const QString &name, const QByteArray &content, const QString &element);
    // The default LocationInfo has no path and no dataset, which opens the dialog without a stored
    // choice.
    std::unique_ptr<LocationPathDialog> makeDialog(const LocationInfo &info = LocationInfo());
    // A shown dialog on a job with the XML dataset "Order" of order.xml,
    // the location path given, its first evaluation done.
    std::unique_ptr<LocationPathDialog> openOrderDialog(const QString &path);
    // Waits for the evaluation the dialog scheduled and forgets it.
    void settle(LocationPathDialog *dialog);

    // Its main window is the parent of the dialogs, and views write their settings through it when
    // they go, so it has to outlive them. The tests hold dialogs and views in local variables,
    // which are gone before cleanup() resets the host.
    std::unique_ptr<FakeAppProxy> m_host;
    // Holds the job files on disk; resetting the pointer deletes the directory with its content.
    std::unique_ptr<QTemporaryDir> m_jobsDir;
    QMap<QString, QList<JobDataset>> m_datasets; // by job id
    // Job ids in the order the dialog asked for them, appended by the fetcher in makeDialog(). An
    // empty list proves that no datasets were requested.
    QStringList m_fetched;
};

void tst_LocationPathDialog::init()
{
    m_host = std::make_unique<FakeAppProxy>();
    m_jobsDir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs without a
    // directory to write its jobs to.
    QVERIFY(m_jobsDir->isValid());
    m_datasets.clear();
    m_fetched.clear();
}

void tst_LocationPathDialog::cleanup()
{
    m_host.reset();
    m_jobsDir.reset();
}

// The name has to follow the pattern "_", five characters of job id, "_", file name:
// "_0000A_order.pdf" is job 0000A with the shown name "order.pdf". The element text joins its
// parts with "-/-"; the first part is the object id and the last one the name shown in the flow
// element column. An empty element gives a job without a flow element.
QString tst_LocationPathDialog::addJob(const QString &name, const QByteArray &content,
                                       const QString &element)
{
    // The file is really written, since the size, the modification time and the existence of a job
    // are read from disk by the code under test and by the checks.
    const QString path = m_jobsDir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    file.close();
    if (!element.isEmpty())
        m_host->jobs.insert(QFileInfo(path).absoluteFilePath(), element);
    else
        m_host->jobs.insert(QFileInfo(path).absoluteFilePath(), QString());
    // The same absolute path is the key in the host's job list, so a test can compare it with a
    // tooltip or store it as the last selection.
    return QFileInfo(path).absoluteFilePath();
}

std::unique_ptr<LocationPathDialog> tst_LocationPathDialog::makeDialog(const LocationInfo &info)
{
    // Captures this, so a dialog must not outlive the test object's current run. The call is
    // logged before the lookup, and a job id missing from m_datasets gives an empty list, which is
    // how dialogJobWithoutDatasets gets its case.
    auto fetcher = [this](const QString &jobId) {
        m_fetched.append(jobId);
        return m_datasets.value(jobId);
    };
    return std::make_unique<LocationPathDialog>(&m_host->mainWindow(),
                                                QStringLiteral("Build location path"), info,
                                                fetcher);
}

// The info names the dataset "Order", so the dialog opens on the external XML dataset with the
// data type Text and the given path. The result is null when the window is not exposed or no
// evaluation comes within two seconds, because QVERIFY cannot be used in a function that returns a
// value; callers have to check the pointer first.
std::unique_ptr<LocationPathDialog> tst_LocationPathDialog::openOrderDialog(const QString &path)
{
    addJob(QStringLiteral("_0000A_order.pdf"), "a", QStringLiteral("1-/-In"));
    // Has to be in the map before makeDialog(), as the constructor already calls the fetcher for
    // the current job.
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QStringLiteral("Order"), QStringLiteral("XML"),
                               fixture(QStringLiteral("order.xml")))});
    auto dialog = makeDialog(
        locationInfo(QStringLiteral("Order"), QStringLiteral("XML"), path, QStringLiteral("Text")));
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return nullptr;
    // The spy is needed to run the event loop until the delayed evaluation of the initial path has
    // come. Without this wait that evaluation would be counted by the spies of the test itself.
    QSignalSpy evaluated(dialog.get(), &LocationPathDialog::locationPathEvaluated);
    if (!evaluated.wait(2000))
        return nullptr;
    return dialog;
}

void tst_LocationPathDialog::settle(LocationPathDialog *dialog)
{
    // The spy sees only signals sent after this line, so settle() has to be called right after the
    // change that schedules an evaluation and before the event loop runs again. A second call
    // without a new change would wait two seconds and fail.
    QSignalSpy evaluated(dialog, &LocationPathDialog::locationPathEvaluated);
    // A failure here leaves settle() but not the calling test; the test is marked as failed and
    // its later checks still run.
    QVERIFY(evaluated.wait(2000));
    QTest::qWait(50);
}

// --- sample jobs --------------------------------------------------------------------------

void tst_LocationPathDialog::sampleJobsColumns()
{
    // The three-part element text shows which part the column takes: "7-/-In-/-Hot folder" has to
    // appear as "Hot folder" and not as "In".
    const QString a = addJob(QStringLiteral("_0000A_alpha.pdf"), QByteArray(900, 'x'),
                             QStringLiteral("7-/-In-/-Hot folder"));
    const QString b = addJob(QStringLiteral("_0000B_beta.pdf"), QByteArray(2560, 'x'), QString());
    QString flowId;
    // Filled by getAvailableJobs() along with the list of files; the model needs both to show the
    // flow element of a job.
    QMultiMap<QString, QString> folders;
    const QFileInfoList jobs = m_host->getAvailableJobs(flowId, folders);
    SampleJobsModel model(jobs, folders);
    // Checks the consistency of indexes, parents and row counts at once and on every later change
    // of the model, and reports a violation as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 6);
    QStringList headers;
    for (int column = 0; column < 6; ++column)
        headers.append(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    QCOMPARE(headers, QStringList({"Name", "Size", "Type", "Modified", "Job prefix", "Flow element"}));
    // Rows have no header text, and the horizontal header answers just the display role here;
    // other requests get an invalid value.
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // The rows are looked up, so the checks do not depend on the order in which the host lists the
    // two jobs.
    const int rowA = jobs.indexOf(QFileInfo(a));
    const int rowB = jobs.indexOf(QFileInfo(b));
    // The prefix "_0000A_" is cut from the shown name, while the tooltip keeps the full path, the
    // one place in the row that tells the real file name.
    QCOMPARE(model.index(rowA, 0).data().toString(), QStringLiteral("alpha.pdf"));
    QCOMPARE(model.index(rowA, 0).data(Qt::ToolTipRole).toString(), a);
    // The size column holds two values: the plain number 900 under Qt::UserRole, which is used for
    // sorting, and the formatted text for display.
    QCOMPARE(model.index(rowA, 1).data(Qt::UserRole).toLongLong(), 900);
    QCOMPARE(model.index(rowA, 1).data().toString(), DVCore::FileHandler::formatSize(900));
    QCOMPARE(model.index(rowA, 4).data().toString(), QStringLiteral("0000A"));
    QCOMPARE(model.index(rowA, 5).data().toString(), QStringLiteral("Hot folder"));
    QCOMPARE(model.index(rowB, 5).data().toString(), QString());
    QCOMPARE(model.index(rowA, 3).data().toDateTime(), QFileInfo(a).lastModified());
    // The type text depends on the platform, so the check asks for some text and not for a certain
    // one.
    QVERIFY(!model.index(rowA, 2).data().toString().isEmpty());
    QVERIFY(model.index(rowA, 0).data(Qt::DecorationRole).isValid());
    QVERIFY(!model.index(rowA, 1).data(Qt::DecorationRole).isValid());
    // EditRole is 2, so this asks for role 102, which lies below Qt::UserRole and belongs to no
    // data of the model. The answer has to be an invalid value and not a fallback to the display
    // text.
    QVERIFY(!model.index(rowA, 0).data(Qt::EditRole + 100).isValid());
}

void tst_LocationPathDialog::sampleJobsSortByKey()
{
    // The two jobs are named so that a wrong sort key shows. By full file name "_0000A_b-big.pdf"
    // would come first, by shown name "a-small.pdf" does; by size as text "2560" would come before
    // "900", by number 900 comes first.
    addJob(QStringLiteral("_0000A_b-big.pdf"), QByteArray(2560, 'x'), QString());
    addJob(QStringLiteral("_0000Z_a-small.pdf"), QByteArray(900, 'x'), QString());
    QString flowId;
    QMultiMap<QString, QString> folders;
    SampleJobsView view(m_host->getAvailableJobs(flowId, folders), folders, nullptr, false);
    view.sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("a-small.pdf"));
    view.sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("a-small.pdf"));
    view.sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("b-big.pdf"));
    // The sort role ties the view to the raw keys of the model; with the display role the size
    // column would be ordered by its formatted text.
    QCOMPARE(view.proxyModel()->sortRole(), int(Qt::UserRole));
    view.resize(600, 120);
    QVERIFY(!TestSupport::saveScreenshot(&view, QStringLiteral("sample-jobs")).isEmpty());
}

void tst_LocationPathDialog::sampleJobsEmptyList()
{
    // The flag picks the dialog's variant of the view or the one for variables. With no jobs both
    // have to act alike.
    for (bool forBuildLocationPath : {true, false}) {
        SampleJobsView view({}, {}, nullptr, forBuildLocationPath);
        QSignalSpy changed(&view, &SampleJobsView::currentJobChanged);
        view.restoreSelection();
        // One signal with two empty texts is expected even though there is nothing to select, so
        // that a listener learns that no job is current.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), (QList<QVariant>{QString(), QString()}));
        QCOMPARE(view.model()->rowCount(), 0);
    }
}

void tst_LocationPathDialog::sampleJobsRestoreSelection_data()
{
    QTest::addColumn<bool>("forBuildLocationPath");
    // Tells which path is stored as the last selection: the job registered second, a job file that
    // does not exist, a real file that is no job, or none at all.
    QTest::addColumn<QString>("last"); // "second", "gone", "foreign", ""
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("objectId");
    QTest::newRow("stored job, dialog") << true << "second" << "0000B" << "9";
    QTest::newRow("stored job, variables") << false << "second" << "0000B" << "9";
    // When the stored job cannot be found, the two variants part: the dialog falls back to the
    // first row, here 0000C, while the variables variant selects nothing and reports empty texts.
    QTest::newRow("gone, dialog takes the model's first") << true << "gone" << "0000C" << "";
    QTest::newRow("gone, variables picks nothing") << false << "gone" << "" << "";
    QTest::newRow("not a job, dialog") << true << "foreign" << "0000C" << "";
    QTest::newRow("nothing stored, variables") << false << "" << "" << "";
}

void tst_LocationPathDialog::sampleJobsRestoreSelection()
{
    QFETCH(bool, forBuildLocationPath);
    QFETCH(QString, last);
    QFETCH(QString, prefix);
    QFETCH(QString, objectId);
    // The model keeps the host's order: C first, then B.
    addJob(QStringLiteral("_0000C_c.pdf"), "c", QString());
    // The object id expected for this job is "9", the first part of its element text.
    const QString second = addJob(QStringLiteral("_0000B_b.pdf"), "b", QStringLiteral("9-/-Out"));
    const QString foreign = m_jobsDir->filePath(QStringLiteral("other.pdf"));
    // Creates an empty file, so "foreign" differs from "gone": the file exists but is not
    // registered as a job, and existence alone must not be enough to restore it.
    QFile(foreign).open(QIODevice::WriteOnly);
    // The setting holds the full path of the job file, not its id, and has to be in place before
    // restoreSelection() reads it.
    const QString key = QStringLiteral("Workspace/SampleJobsView/LastSelection");
    if (last == QLatin1String("second"))
        m_host->settings.insert(key, second);
    else if (last == QLatin1String("gone"))
        m_host->settings.insert(key, m_jobsDir->filePath(QStringLiteral("_0000D_gone.pdf")));
    else if (last == QLatin1String("foreign"))
        m_host->settings.insert(key, foreign);
    QString flowId;
    QMultiMap<QString, QString> folders;
    QFileInfoList jobs = m_host->getAvailableJobs(flowId, folders);
    // Sorts by descending file name, which puts "_0000C_c.pdf" before "_0000B_b.pdf". The first
    // row of the model is thus not the first by name, and the fallback to 0000C shows that the
    // model's own order counts.
    std::sort(jobs.begin(), jobs.end(),
              [](const QFileInfo &x, const QFileInfo &y) { return x.fileName() > y.fileName(); });
    SampleJobsView view(jobs, folders, nullptr, forBuildLocationPath);
    QSignalSpy changed(&view, &SampleJobsView::currentJobChanged);
    view.restoreSelection();
    // A restore reports exactly once, also when nothing could be selected, so a listener is
    // neither left without an answer nor made to load a job twice.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0), (QList<QVariant>{prefix, objectId}));
}

void tst_LocationPathDialog::sampleJobsReportsRowChangesOnly()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QStringLiteral("3-/-A"));
    addJob(QStringLiteral("_0000B_b.pdf"), "b", QStringLiteral("4-/-B"));
    QString flowId;
    QMultiMap<QString, QString> folders;
    // Held by pointer so that the test can destroy the view before its end and then read what it
    // stored.
    auto view = std::make_unique<SampleJobsView>(m_host->getAvailableJobs(flowId, folders),
                                                 folders, nullptr, true);
    view->resize(600, 150);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Created after the view is exposed, since the selection made while showing would otherwise be
    // counted.
    QSignalSpy changed(view.get(), &SampleJobsView::currentJobChanged);
    // Showing made the first row current; the second is a change.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(1, 0)).center());
    QCOMPARE(changed.count(), 1);
    // Same row, another column: the current index changes but the job does not, so the count has
    // to stay at 1. In the dialog a report here would mean a needless reload of the datasets.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(1, 3)).center());
    QCOMPARE(changed.count(), 1);
    // Moves from row 1 to row 0 and checks that the keyboard reports a change just as the mouse
    // does.
    QTest::keyClick(view->viewport(), Qt::Key_Up);
    QCOMPARE(changed.count(), 2);
    const QString picked = changed.at(1).at(0).toString();
    QCOMPARE(picked, view->model()->index(0, 4).data().toString());
    // Which job sits in row 0 depends on the order of the view, so the expected object id follows
    // from the prefix found there: 0000A belongs to element "3-/-A", 0000B to "4-/-B".
    QCOMPARE(changed.at(1).at(1).toString(), picked == QLatin1String("0000A") ? "3" : "4");
    // The last selection is read after the view is gone, by which time it must have been written
    // to the host's settings.
    view.reset();
    const QString stored =
        m_host->settings.value(QStringLiteral("Workspace/SampleJobsView/LastSelection")).toString();
    // The stored path ends in a name such as "_0000A_a.pdf"; five characters from index 1 give the
    // job id "0000A".
    QCOMPARE(QFileInfo(stored).fileName().mid(1, 5), picked);
}

void tst_LocationPathDialog::sampleJobsHeaderLayoutsAreSeparate()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    QString flowId;
    QMultiMap<QString, QString> folders;
    const QFileInfoList jobs = m_host->getAvailableJobs(flowId, folders);
    const QString dialogKey = QStringLiteral("Workspace/Headers/SampleJobsView/BuildLocationPathDlg");
    const QString variablesKey = QStringLiteral("Workspace/Headers/SampleJobsView/VariablesDlg");
    {
        // The blocks matter: each view is destroyed at the end of its block, so its header layout
        // is stored before the next view is built and reads it.
        SampleJobsView view(jobs, folders, nullptr, true);
        QCOMPARE(view.headerKey(), dialogKey);
        // Moves the job prefix column to the front. A moved column changes the visual index and
        // keeps the logical one, so the later checks ask for visualIndex(4).
        view.horizontalHeader()->moveSection(4, 0);
    }
    {
        SampleJobsView view(jobs, folders, nullptr, false);
        // The variables variant still finds the column in its own place, 4, which shows that it
        // did not read the layout the dialog variant has just stored.
        QCOMPARE(view.horizontalHeader()->visualIndex(4), 4);
    }
    {
        SampleJobsView view(jobs, folders, nullptr, true);
        // The moved column comes back for the same variant, and the sort indicator has to be shown
        // still after the stored header state was applied.
        QCOMPARE(view.horizontalHeader()->visualIndex(4), 0);
        QVERIFY(view.horizontalHeader()->isSortIndicatorShown());
    }
    QVERIFY(m_host->settings.contains(variablesKey));
}

// --- location info ------------------------------------------------------------------------

void tst_LocationPathDialog::locationInfoChecks_data()
{
    QTest::addColumn<QString>("dataset");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("empty");
    // With no field set the info is empty and also invalid; the other rows are not empty, whether
    // valid or not. The two answers are independent, so a caller cannot take one for the opposite
    // of the other.
    QTest::newRow("default") << "" << "" << "" << "" << false << true;
    QTest::newRow("embedded XMP") << "" << "XMP" << "" << "Text" << true << false;
    // An embedded dataset may leave the model out, and the dialog does return such a value, see
    // dialogXmpEmbedded. A named dataset without a model is invalid, as the last row shows.
    QTest::newRow("embedded, no model") << "" << "" << "dc:format" << "Text" << true << false;
    QTest::newRow("embedded XML") << "" << "XML" << "" << "Text" << false << false;
    // The data type is required even when dataset, model and path are all given.
    QTest::newRow("named XML without type") << "Order" << "XML" << "/a" << "" << false << false;
    QTest::newRow("named JDF") << "Job" << "JDF" << "" << "Integer" << true << false;
    QTest::newRow("named opaque") << "Raw" << "Opaque" << "" << "Date" << true << false;
    QTest::newRow("named, unknown model") << "Raw" << "CSV" << "" << "Date" << false << false;
    QTest::newRow("named, no model") << "Raw" << "" << "" << "Date" << false << false;
}

void tst_LocationPathDialog::locationInfoChecks()
{
    QFETCH(QString, dataset);
    QFETCH(QString, model);
    QFETCH(QString, path);
    QFETCH(QString, dataType);
    QFETCH(bool, valid);
    QFETCH(bool, empty);
    const LocationInfo info = locationInfo(dataset, model, path, dataType);
    QCOMPARE(info.isValidInfo(), valid);
    QCOMPARE(info.isEmpty(), empty);
}

// --- XPath view ---------------------------------------------------------------------------

void tst_LocationPathDialog::xpathViewWithoutNode()
{
    XPathView view;
    QCOMPARE(view.positionLabel()->text(), QString());
    // The step actions exist from the start and are disabled until a node is selected, so they can
    // be put on a toolbar or menu before any document is loaded.
    for (QAction *action : view.controlActions())
        QVERIFY(!action->isEnabled());
    QStringList data;
    for (QAction *action : view.controlActions())
        data.append(action->data().toString());
    // Fixes the order first, previous, next, last. The tests below, and other users of
    // controlActions(), reach the actions by index 0 to 3 and rely on it.
    QCOMPARE(data, QStringList({"CTRL_GOTOFIRST", "CTRL_GOTOPREV", "CTRL_GOTONEXT", "CTRL_GOTOLAST"}));
    QSignalSpy selection(&view, &XPathView::selectionChanged);
    // QAction::trigger() does nothing on a disabled action, so no step and no signal may come of
    // it.
    view.controlActions().first()->trigger();
    QCOMPARE(selection.count(), 0);
    // With no stored settings both options are off; xpathViewSettings covers the stored case.
    QVERIFY(!view.isAutoIndent());
    QVERIFY(!view.isColorCode());
    QVERIFY(!view.highlighter()->isHighlighting());
}

void tst_LocationPathDialog::xpathViewPositionsAndSteps()
{
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    XPathView view;
    view.resize(700, 400);
    view.setText(model.documentText());
    QSignalSpy selection(&view, &XPathView::selectionChanged);
    // Takes the first match of the path; the internal pointer of an index in this model is its
    // XmlItem. The item belongs to the model, which therefore has to live as long as the view
    // works with it. A path without a match gives an invalid index and so a null pointer.
    auto itemAt = [&model](const QString &path) {
        return static_cast<XmlItem *>(model.evalToIndexes(path).value(0).internalPointer());
    };
    view.selectNode(itemAt(QStringLiteral("/order/list/n[3]")));
    // The position counts among siblings of the same kind: n[3] is the third of five element rows,
    // and the attributes of the same parent are left out. They have a count of their own, as "2/2"
    // for @b shows.
    QCOMPARE(view.positionLabel()->text(), QStringLiteral("3/5"));
    for (QAction *action : view.controlActions())
        QVERIFY(action->isEnabled());
    view.selectNode(itemAt(QStringLiteral("/order/list/@b")));
    QCOMPARE(view.positionLabel()->text(), QStringLiteral("2/2"));
    const QList<QAction *> actions = view.controlActions();
    // On the last of its kind, first and previous stay enabled while next and last are disabled.
    QCOMPARE((QList<bool>{actions[0]->isEnabled(), actions[1]->isEnabled(), actions[2]->isEnabled(),
                          actions[3]->isEnabled()}),
             (QList<bool>{true, true, false, false}));
    QCOMPARE(selection.count(), 0); // selectNode reports nothing

    // First on an element row: the first element row, not an attribute.
    view.selectNode(itemAt(QStringLiteral("/order/list/n[4]")));
    actions[0]->trigger();
    QCOMPARE(selection.count(), 1);
    // The signal carries the item stepped to, so a listener can build the path from it without
    // asking the view.
    QCOMPARE(selection.at(0).at(0).value<XmlItem *>(), itemAt(QStringLiteral("/order/list/n[1]")));
    QCOMPARE(view.positionLabel()->text(), QStringLiteral("1/5"));
    QVERIFY(!actions[0]->isEnabled());
    // Last on an attribute row: the last attribute row.
    view.selectNode(itemAt(QStringLiteral("/order/list/@a")));
    actions[3]->trigger();
    QCOMPARE(view.currentItem(), itemAt(QStringLiteral("/order/list/@b")));
    // One step back from @b lands on @a and not on an element row, so previous keeps to the same
    // kind as well.
    actions[1]->trigger();
    QCOMPARE(view.currentItem(), itemAt(QStringLiteral("/order/list/@a")));
    // For an attribute the marked text is its bare name; for an element it is the name with the
    // opening bracket, such as "<item".
    QCOMPARE(view.textView()->textCursor().selectedText(), QStringLiteral("a"));
    view.selectNode(itemAt(QStringLiteral("/order/list/n[5]")));
    actions[2]->trigger(); // disabled: nothing happens
    QCOMPARE(view.currentItem(), itemAt(QStringLiteral("/order/list/n[5]")));
    // A null item is a valid argument: it clears the marked text and the position label, leaving
    // no trace of the node selected before.
    view.selectNode(nullptr);
    QVERIFY(!view.textView()->textCursor().hasSelection());
    QCOMPARE(view.positionLabel()->text(), QString());
    QVERIFY(!TestSupport::saveScreenshot(&view, QStringLiteral("xpath-view")).isEmpty());
}

void tst_LocationPathDialog::xpathViewMarksWholeWords()
{
    // "<items>" starts at offset 6 and "<item>" at offset 13. A plain search for "<item" would
    // stop at 6, inside the longer name, so the view has to check where the name ends.
    const QByteArray text = "<r>\n  <items><item>one</item></items>\n</r>";
    XmlModel model(text, false, QStringLiteral("XML"), true);
    XPathView view;
    view.setText(QString::fromUtf8(text));
    view.selectNode(static_cast<XmlItem *>(model.evalToIndexes(QStringLiteral("//item")).value(0).internalPointer()));
    const QTextCursor cursor = view.textView()->textCursor();
    QCOMPARE(cursor.selectedText(), QStringLiteral("<item"));
    // The offset is searched in the bytes and compared with a position in characters; the two
    // agree because the text is plain ASCII.
    QCOMPARE(cursor.selectionStart(), text.indexOf("<item>"));
}

void tst_LocationPathDialog::xpathViewSettings()
{
    const QString indentKey = QStringLiteral("Editors/BuildLocationPath_AutoIndent");
    const QString colourKey = QStringLiteral("Editors/BuildLocationPath_ColorCode");
    {
        XPathView view;
        QSignalSpy indent(&view, &XPathView::autoIndentChanged);
        // The check boxes are found by their order in the view: index 0 is auto-indent and index 1
        // is colour coding. Changing that order in the view breaks this test and
        // dialogXPathStepsWritePath.
        view.findChildren<QCheckBox *>().at(0)->setChecked(true);
        QCOMPARE(indent.count(), 1);
        QCOMPARE(indent.at(0).at(0).toBool(), true);
        // The highlighter has to follow the box at once in both directions. The box ends up
        // checked, so that the stored value read below differs from the default.
        view.findChildren<QCheckBox *>().at(1)->setChecked(true);
        QVERIFY(view.highlighter()->isHighlighting());
        view.findChildren<QCheckBox *>().at(1)->setChecked(false);
        QVERIFY(!view.highlighter()->isHighlighting());
        view.findChildren<QCheckBox *>().at(1)->setChecked(true);
    }
    QCOMPARE(m_host->settings.value(indentKey), QVariant(true));
    QCOMPARE(m_host->settings.value(colourKey), QVariant(true));
    // A new view takes both options from the settings in its constructor and also switches its
    // highlighter on, with no box being clicked.
    XPathView again;
    QVERIFY(again.isAutoIndent());
    QVERIFY(again.isColorCode());
    QVERIFY(again.highlighter()->isHighlighting());
}

// --- the dialog ---------------------------------------------------------------------------

void tst_LocationPathDialog::dialogWithoutJobs()
{
    auto dialog = makeDialog();
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("There is no available sample job(s)"));
    // The dialog is not shown here, so isVisible() would be false for each child; isHidden() tells
    // whether the widget itself was hidden.
    QVERIFY(!dialog->messageLabel()->isHidden());
    QVERIFY(!dialog->messageIcon()->isHidden());
    QVERIFY(!dialog->okButton()->isEnabled());
    QVERIFY(!dialog->locationPathEdit()->isEnabled());
    // Without a job there is no id to ask for, so the fetcher must not be called, not even with an
    // empty one.
    QVERIFY(m_fetched.isEmpty());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Build location path"));
    QVERIFY(dialog->isSizeGripEnabled());
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("dialog-no-jobs")).isEmpty());
}

void tst_LocationPathDialog::dialogJobWithoutDatasets()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QStringLiteral("1-/-In"));
    auto dialog = makeDialog();
    // The list is checked right after construction: the dialog has asked for the current job,
    // once, without the event loop running.
    QCOMPARE(m_fetched, QStringList{"0000A"});
    QCOMPARE(dialog->currentJobId(), QStringLiteral("0000A"));
    // A job without datasets gives the same message as no job at all, although the job is current
    // and its id is known.
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("There is no available sample job(s)"));
    QVERIFY(!dialog->okButton()->isEnabled());
    for (QRadioButton *radio : dialog->locationControls()->syntaxRadios())
        QVERIFY(!radio->isEnabled());
}

void tst_LocationPathDialog::dialogXmlTreePickAndType()
{
    addJob(QStringLiteral("_0000A_order.pdf"), "a", QStringLiteral("1-/-In"));
    // The unnamed entry is the embedded dataset and the named one is external. With no stored
    // choice the dialog starts on the embedded one.
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QString(), QStringLiteral("Embedded"), fixture(QStringLiteral("packet.xmp"))),
                       dataset(QStringLiteral("Order"), QStringLiteral("XML"), fixture(QStringLiteral("order.xml")))});
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    settle(dialog.get());
    LocationControls *controls = dialog->locationControls();
    QVERIFY(controls->isEmbeddedChecked());
    QVERIFY(qobject_cast<XMPModel *>(dialog->currentModel()));
    // The header belongs to the XML tree with its columns; the XMP tree goes without it, and the
    // change of dataset below has to switch it back on.
    QVERIFY(dialog->dataTree()->header()->isHidden());

    // Choose the external XML dataset.
    clickRadio(controls->externalRadio());
    QVERIFY(controls->isExternalChecked());
    // Turning to external datasets makes the first usable one current and checks the syntax that
    // fits its model, so the user does not have to pick either.
    QCOMPARE(controls->datasetList()->currentItem()->text(), QStringLiteral("Order"));
    QVERIFY(controls->isXmlChecked());
    // The radios come in the order XMP, XML, JDF, XPath. For an XML dataset XMP and JDF are ruled
    // out, and XPath is open beside XML.
    QCOMPARE(QList<bool>({controls->syntaxRadios()[0]->isEnabled(), controls->syntaxRadios()[1]->isEnabled(),
                          controls->syntaxRadios()[2]->isEnabled(), controls->syntaxRadios()[3]->isEnabled()}),
             QList<bool>({false, true, false, true}));
    auto *model = qobject_cast<XmlModel *>(dialog->currentModel());
    QVERIFY(model);
    QVERIFY(!dialog->dataTree()->header()->isHidden());
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The change of dataset schedules an evaluation of its own. It has to be over before the spy
    // below is created, which expects none.
    settle(dialog.get());

    // A picked node writes its path without a new evaluation.
    QSignalSpy evaluated(dialog.get(), &LocationPathDialog::locationPathEvaluated);
    QTreeView *tree = dialog->dataTree();
    tree->expandAll();
    clickIndex(tree, findRow(*model, QStringLiteral("order|customer|@code")));
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/order/customer/@code"));
    // An attribute holds a single value, so each type but Text Indexed is offered.
    QCOMPARE(enabledTypes(controls), QStringLiteral("TBIRD"));
    QVERIFY(dialog->okButton()->isEnabled());
    QVERIFY(dialog->messageLabel()->isHidden());
    clickIndex(tree, findRow(*model, QStringLiteral("order|list")));
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/order/list"));
    // "list" holds a run of like elements and can be read as indexed text, nothing else. The
    // checked type is still Text, hence the message and the disabled OK button until the radio at
    // index 1 is clicked.
    QCOMPARE(enabledTypes(controls), QStringLiteral("X"));
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("The selected node is uncompatible with the selected result data type"));
    QVERIFY(!dialog->okButton()->isEnabled());
    clickRadio(controls->dataTypeRadios().at(1));
    QVERIFY(dialog->okButton()->isEnabled());
    clickIndex(tree, findRow(*model, QStringLiteral("order")));
    // The root element is neither a value nor a list in the tree syntax, so no type fits and the
    // message differs from the one about an unfit type.
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("The selected node is unavailable"));
    QVERIFY(!dialog->okButton()->isEnabled());
    // Gives a wrongly scheduled evaluation time to arrive; without the wait the count would be 0
    // in either case.
    QTest::qWait(300);
    QCOMPARE(evaluated.count(), 0);

    // An empty path offers the value types; Text Indexed is not among them.
    dialog->locationPathEdit()->clear();
    QVERIFY(evaluated.wait(2000));
    QCOMPARE(enabledTypes(controls), QStringLiteral("TBIRD"));
    // Text Indexed is still checked from the step on "list" but is not offered for an empty path,
    // so the checked type is again the one that does not fit. Going back to Text clears it.
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("The selected node is uncompatible with the selected result data type"));
    clickRadio(controls->dataTypeRadios().at(0));
    QVERIFY(dialog->okButton()->isEnabled());

    // A typed path selects its node.
    dialog->locationPathEdit()->setText(QStringLiteral("/order/item[2]"));
    QVERIFY(evaluated.wait(2000));
    // Qt::UserRole gives the full location path of a tree row, which is compared with the typed
    // text.
    QCOMPARE(tree->currentIndex().data(Qt::UserRole).toString(), QStringLiteral("/order/item[2]"));
    QCOMPARE(tree->selectionModel()->selectedRows().size(), 1);
    // The selection made by the evaluation must not write a path back, or the text would change
    // under the user's hands while typing.
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/order/item[2]"));
    QVERIFY(dialog->okButton()->isEnabled());
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("dialog-xml-tree")).isEmpty());

    const LocationInfo value = dialog->getValue();
    QCOMPARE(value.dataset, QStringLiteral("Order"));
    QCOMPARE(value.model, QStringLiteral("XML"));
    QCOMPARE(value.path, QStringLiteral("/order/item[2]"));
    QCOMPARE(value.dataType, QStringLiteral("Text"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The header layout, the size and the position are looked for after the dialog is destroyed,
    // when they must have reached the host's settings.
    dialog.reset();
    QVERIFY(m_host->settings.contains(QStringLiteral("Workspace/Headers/BuildLocationPath")));
    QVERIFY(m_host->settings.contains(QStringLiteral("Editors/Dataset_BuildLocationPath_Size")));
    QVERIFY(m_host->settings.contains(QStringLiteral("Editors/Dataset_BuildLocationPath_Pos")));
}

void tst_LocationPathDialog::dialogTypingEvaluatesOnce()
{
    auto dialog = openOrderDialog(QString());
    QVERIFY(dialog);
    QSignalSpy evaluated(dialog.get(), &LocationPathDialog::locationPathEvaluated);
    dialog->locationPathEdit()->setFocus();
    // Eleven keys, 20 ms apart. The count of 0 after the last key shows that a key does not
    // evaluate at once and that typing does not set off one evaluation per character.
    QTest::keyClicks(dialog->locationPathEdit(), QStringLiteral("/order/note"), {}, 20);
    QCOMPARE(evaluated.count(), 0);
    QVERIFY(evaluated.wait(2000));
    // A second evaluation left over from an earlier key would arrive in this time and raise the
    // count to 2.
    QTest::qWait(400);
    QCOMPARE(evaluated.count(), 1);
    QCOMPARE(evaluated.at(0).at(0).toString(), QStringLiteral("/order/note"));
    QCOMPARE(dialog->dataTree()->currentIndex().data().toString(), QStringLiteral("note"));
}

void tst_LocationPathDialog::dialogTreeKeepsStateOnNoMatch()
{
    // A path with a known outcome: "list" is open to Text Indexed while Text is checked. Its
    // message and types are what the paths without a match have to leave as they are.
    auto dialog = openOrderDialog(QStringLiteral("/order/list"));
    QVERIFY(dialog);
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/order/list"));
    const QString message = dialog->messageLabel()->text();
    QCOMPARE(message, QStringLiteral("The selected node is uncompatible with the selected result data type"));
    QCOMPARE(enabledTypes(dialog->locationControls()), QStringLiteral("X"));
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("/order/missing")}) {
        dialog->locationPathEdit()->setText(path);
        settle(dialog.get());
        // The row is deselected although message and types stay. The user sees no selection, and
        // OK remains disabled.
        QVERIFY(dialog->dataTree()->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(dialog->messageLabel()->text(), message);
        QCOMPARE(enabledTypes(dialog->locationControls()), QStringLiteral("X"));
        QVERIFY(!dialog->okButton()->isEnabled());
    }
    // Several nodes in a tree: one message with their number.
    dialog->locationPathEdit()->setText(QStringLiteral("/order/item"));
    settle(dialog.get());
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("There are 2 selected nodes. A location path is valid only when it "
                            "indicates a single node"));
}

void tst_LocationPathDialog::dialogXPathResults_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("result");
    // The types use the letters of enabledTypes(). An empty message means that the path is
    // accepted, and the test derives the state of the OK button from that.
    QTest::addColumn<QString>("types");
    QTest::addColumn<QString>("message");
    // A number can be read as Integer or Rational. The dialog opened with Text, so the message
    // about the unfit type is expected, and the same goes for the Boolean row below.
    QTest::newRow("number") << "count(//n)" << "Number: 5" << "IR" << "The selected node is uncompatible with the selected result data type";
    QTest::newRow("boolean") << "count(//n) = 5" << "Boolean: 1" << "B" << "The selected node is uncompatible with the selected result data type";
    QTest::newRow("string") << "string(/order/customer)" << "String: Acme & Sons" << "TBIRD" << "";
    // The result contains tags on purpose: it has to appear letter by letter and not as bold text.
    QTest::newRow("markup stays text") << "concat('<b>', 'x', '</b>')" << "String: <b>x</b>" << "TBIRD" << "";
    QTest::newRow("several nodes") << "//n" << "Node set: 5 element nodes" << ""
                                   << "There are 5 selected nodes. A location path is valid only when it indicates a single node";
    QTest::newRow("one leaf") << "/order/list/n[2]" << "Node set: 1 element nodes" << "TBIRD" << "";
    // The root element is accepted here with each value type, while the tree syntax calls the same
    // node unavailable. In XPath a single node of any shape counts as one value.
    QTest::newRow("one element") << "/order" << "Node set: 1 element nodes" << "TBIRD" << "";
    QTest::newRow("no node") << "//missing" << "Node set: 0 element nodes" << ""
                             << "There is no selected node. A location path is valid only when it indicates a single node";
}

void tst_LocationPathDialog::dialogXPathResults()
{
    QFETCH(QString, expression);
    QFETCH(QString, result);
    QFETCH(QString, types);
    QFETCH(QString, message);
    auto dialog = openOrderDialog(QString());
    QVERIFY(dialog);
    LocationControls *controls = dialog->locationControls();
    // The radio at index 3 is XPath. It replaces the tree by the text view and the result label
    // and schedules an evaluation, which is waited for before the expression is set.
    clickRadio(controls->syntaxRadios().at(3));
    QVERIFY(controls->isXPathChecked());
    QVERIFY(dialog->dataTree()->isHidden());
    QVERIFY(!dialog->xpathView()->isHidden());
    QVERIFY(!dialog->resultLabel()->isHidden());
    settle(dialog.get());
    dialog->locationPathEdit()->setText(expression);
    settle(dialog.get());
    QCOMPARE(dialog->resultLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->resultLabel()->text(), result);
    QCOMPARE(enabledTypes(controls), types);
    QCOMPARE(dialog->messageLabel()->text(), message);
    QCOMPARE(dialog->messageLabel()->textFormat(), Qt::PlainText);
    // OK is enabled exactly when there is no message, which ties the two together for every row.
    QCOMPARE(dialog->okButton()->isEnabled(), message.isEmpty());
    if (QTest::currentDataTag() == QLatin1String("one leaf")) {
        QCOMPARE(dialog->xpathView()->positionLabel()->text(), QStringLiteral("2/5"));
        // The evaluated node is also marked in the document text and counted among its siblings:
        // n[2] gives "2/5" and the mark "<n".
        QCOMPARE(dialog->xpathView()->textView()->textCursor().selectedText(), QStringLiteral("<n"));
        QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("dialog-xpath")).isEmpty());
    }
    // Picks the radio that fits the Boolean result and shows that this alone makes the path
    // acceptable, with no new evaluation needed.
    if (types == QLatin1String("B")) {
        clickRadio(controls->dataTypeRadios().at(2));
        QVERIFY(dialog->okButton()->isEnabled());
        QCOMPARE(dialog->getValue().dataType, QStringLiteral("Boolean"));
    }
}

void tst_LocationPathDialog::dialogXPathStepsWritePath()
{
    // Stored before the dialog is built, because the XPath view reads the option in its
    // constructor.
    m_host->settings.insert(QStringLiteral("Editors/BuildLocationPath_AutoIndent"), true);
    auto dialog = openOrderDialog(QString());
    QVERIFY(dialog);
    clickRadio(dialog->locationControls()->syntaxRadios().at(3));
    settle(dialog.get());
    auto *model = qobject_cast<XmlModel *>(dialog->currentModel());
    QVERIFY(model);
    // With auto-indent on, the view shows the text laid out by the model and not the bytes of the
    // dataset.
    QCOMPARE(dialog->xpathView()->textView()->toPlainText(), model->documentText());
    dialog->locationPathEdit()->setText(QStringLiteral("/order/item[1]"));
    settle(dialog.get());
    QSignalSpy evaluated(dialog.get(), &LocationPathDialog::locationPathEvaluated);
    dialog->xpathView()->controlActions().at(2)->trigger(); // next
    // A step in the text view writes the path of the new node to the field. Unlike a pick in the
    // tree, this does lead to an evaluation, which keeps the result label in step with the path.
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/order/item[2]"));
    QVERIFY(evaluated.wait(2000)); // the written path is evaluated again
    QCOMPARE(dialog->resultLabel()->text(), QStringLiteral("Node set: 1 element nodes"));
    // Turning auto-indent off reloads the text as given.
    dialog->xpathView()->findChildren<QCheckBox *>().at(0)->setChecked(false);
    // Compared with the bytes of the fixture, so the original line breaks and spaces have to be
    // back and not merely another layout.
    QCOMPARE(dialog->xpathView()->textView()->toPlainText(),
             QString::fromUtf8(fixture(QStringLiteral("order.xml"))));
}

void tst_LocationPathDialog::dialogXPathStepOntoTextKeepsPath()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    // The children of "a" that count are b, the text and c, hence "1/3" for b below; the line
    // breaks around them make no rows.
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QStringLiteral("Mixed"), QStringLiteral("XML"),
                               "<a>\n<b/>some text<c/>\n</a>")});
    auto dialog = makeDialog(locationInfo(QStringLiteral("Mixed"), QStringLiteral("XML"),
                                          QStringLiteral("/a/b"), QStringLiteral("Text")));
    settle(dialog.get());
    clickRadio(dialog->locationControls()->syntaxRadios().at(3));
    settle(dialog.get());
    QCOMPARE(dialog->xpathView()->positionLabel()->text(), QStringLiteral("1/3"));
    QSignalSpy steps(dialog->xpathView(), &XPathView::selectionChanged);
    dialog->xpathView()->controlActions().at(2)->trigger(); // next: the text row
    // The step is reported although the row reached is text and has no XmlItem; the signal then
    // carries a null pointer, which listeners have to expect.
    QCOMPARE(steps.count(), 1);
    QVERIFY(!steps.at(0).at(0).value<XmlItem *>());
    // No item, no path: the field keeps what it had.
    QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("/a/b"));
    // With no item current the position is empty, just as after selectNode(nullptr).
    QCOMPARE(dialog->xpathView()->positionLabel()->text(), QString());
}

void tst_LocationPathDialog::dialogXmpEmbedded()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QString(), QStringLiteral("Embedded"), fixture(QStringLiteral("packet.xmp")))});
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    settle(dialog.get());
    QVERIFY(qobject_cast<XMPModel *>(dialog->currentModel()));
    QCOMPARE(enabledTypes(dialog->locationControls()), QStringLiteral("TBIRD")); // empty path
    // The job has no named dataset, so there is nothing the external choice could show.
    QVERIFY(!dialog->locationControls()->externalRadio()->isEnabled());
    struct Case { QString path; QString types; QString row; };
    // One path for each kind of property: an entry of a language alternative takes Text alone, a
    // simple property each value type, an ordered container Text Indexed, and an alternative
    // container as a whole no type. The last path matches nothing, so it offers no type and no row
    // is current.
    const QList<Case> cases = {
        {QStringLiteral("dc:title/*[@xml:lang='x-default']"), QStringLiteral("T"), QStringLiteral("[x-default]: Spring catalogue")},
        {QStringLiteral("dc:format"), QStringLiteral("TBIRD"), QStringLiteral("dc:format: application/pdf")},
        {QStringLiteral("dc:creator"), QStringLiteral("X"), QStringLiteral("dc:creator (seq container)")},
        {QStringLiteral("dc:title"), QString(), QStringLiteral("dc:title (alt container)")},
        {QStringLiteral("dc:nothing"), QString(), QString()},
    };
    for (const Case &c : cases) {
        dialog->locationPathEdit()->setText(c.path);
        settle(dialog.get());
        QCOMPARE(enabledTypes(dialog->locationControls()), c.types);
        QCOMPARE(dialog->dataTree()->currentIndex().data().toString(), c.row);
    }
    // Belongs to the last case, "dc:nothing"; the order of the list matters for this check and for
    // the value read below.
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("None or invalid location path."));
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("dialog-xmp-tree")).isEmpty());
    const LocationInfo value = dialog->getValue();
    QCOMPARE(value.dataset, QString());
    // The embedded dataset is returned with neither name nor model, a form that isValidInfo()
    // accepts. The path is handed out as typed, even though it matches nothing.
    QCOMPARE(value.model, QString());
    QCOMPARE(value.path, QStringLiteral("dc:nothing"));
}

void tst_LocationPathDialog::dialogXmpUnparsable()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QString(), QStringLiteral("Embedded"), "<x:xmpmeta")});
    auto dialog = makeDialog();
    settle(dialog.get());
    // The cut-off packet cannot be parsed. The dialog then has a plain model without rows, not a
    // null pointer, so the tree and the checks can go on using it.
    QVERIFY(!qobject_cast<XMPModel *>(dialog->currentModel()));
    QCOMPARE(dialog->currentModel()->rowCount(), 0);
    dialog->locationPathEdit()->setText(QStringLiteral("dc:format"));
    settle(dialog.get());
    // With that replacement model the general message appears, not the XMP one seen in
    // dialogXmpEmbedded.
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("There is no selected node. A location path is valid only when it "
                            "indicates a single node"));
}

void tst_LocationPathDialog::dialogOpaqueDatasets()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    addJob(QStringLiteral("_0000B_b.pdf"), "b", QString());
    // Makes job 0000A the first one shown, whatever order the host lists the two jobs in.
    m_host->settings.insert(QStringLiteral("Workspace/SampleJobsView/LastSelection"),
                            m_jobsDir->filePath(QStringLiteral("_0000A_a.pdf")));
    // The model is written "opaque" for this job and "Opaque" for the next one; both spellings
    // have to be recognised.
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QString(), QStringLiteral("Embedded"), fixture(QStringLiteral("packet.xmp"))),
                       dataset(QStringLiteral("Raw"), QStringLiteral("opaque"), "raw")});
    m_datasets.insert(QStringLiteral("0000B"),
                      {dataset(QStringLiteral("Job"), QStringLiteral("JDF"), fixture(QStringLiteral("job.jdf"))),
                       dataset(QStringLiteral("Raw"), QStringLiteral("Opaque"), "raw")});
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    settle(dialog.get());
    LocationControls *controls = dialog->locationControls();
    QVERIFY(!controls->externalRadio()->isEnabled());
    QVERIFY(!controls->datasetList()->isEnabled());
    QVERIFY(controls->isEmbeddedChecked());
    // The opaque dataset is listed so that the user can see it, but its item has no flags and so
    // can be neither selected nor clicked; the tooltip gives the reason.
    QCOMPARE(controls->datasetList()->count(), 1);
    QCOMPARE(controls->datasetList()->item(0)->flags(), Qt::NoItemFlags);
    QCOMPARE(controls->datasetList()->item(0)->toolTip(),
             QStringLiteral("opaque data model - no access possible"));

    // The next job has a JDF dataset: the XML syntax stays available.
    SampleJobsView *jobs = dialog->sampleJobsView();
    // Moves to whichever row is not current, which is job 0000B in either order.
    const int other = jobs->currentIndex().row() == 0 ? 1 : 0;
    jobs->setCurrentIndex(jobs->model()->index(other, 0));
    // The datasets of the new job are fetched at once with the change of row, before the event
    // loop runs.
    QCOMPARE(m_fetched.last(), QStringLiteral("0000B"));
    clickRadio(controls->externalRadio());
    QVERIFY(controls->isJdfChecked());
    QCOMPARE(QList<bool>({controls->syntaxRadios()[0]->isEnabled(), controls->syntaxRadios()[1]->isEnabled(),
                          controls->syntaxRadios()[2]->isEnabled(), controls->syntaxRadios()[3]->isEnabled()}),
             QList<bool>({false, true, true, true}));
    settle(dialog.get());
    // Kept to compare the address later: the same pointer shows that the model was not built
    // again.
    QAbstractItemModel *model = dialog->currentModel();
    // An opaque item made current goes back to the previous one after 30
    // ms, without a rebuild.
    controls->datasetList()->setCurrentRow(1);
    // The item is set back by a timer, so the check has to keep the event loop running and try
    // again until the row is 0.
    QTRY_COMPARE(controls->datasetList()->currentRow(), 0);
    QCOMPARE(dialog->currentModel(), model);
    QVERIFY(controls->isJdfChecked());
    // A JDF path evaluates in the tree.
    dialog->locationPathEdit()->setText(model->index(0, 0).data(Qt::UserRole).toString() + "/@JobID");
    // The path just set is made of the root row's own path and an attribute name, so the test does
    // not need to know how the JDF root is written in a path.
    settle(dialog.get());
    QCOMPARE(dialog->dataTree()->currentIndex().data().toString(), QStringLiteral("@JobID"));
    QVERIFY(dialog->okButton()->isEnabled());
}

void tst_LocationPathDialog::dialogDatasetWithError()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    // The body is well-formed XML, so it is the error text alone that keeps the dataset from being
    // shown.
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QStringLiteral("Order"), QStringLiteral("XML"), "<a/>",
                               QStringLiteral("<b>Dataset file is missing</b>"))});
    auto dialog = makeDialog();
    QTest::qWait(300);
    // A named dataset alone does not turn the choice to external; with no stored info the dialog
    // starts on embedded, and the click below is what brings up the error.
    QVERIFY(dialog->locationControls()->isExternalChecked() == false);
    clickRadio(dialog->locationControls()->externalRadio());
    QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("<b>Dataset file is missing</b>"));
    // The error text comes from outside the dialog and may contain tags; plain text format shows
    // them as characters.
    QCOMPARE(dialog->messageLabel()->textFormat(), Qt::PlainText);
    QVERIFY(!dialog->messageLabel()->isHidden());
    QVERIFY(!dialog->dataTree()->viewport()->isEnabled());
    QSignalSpy evaluated(dialog.get(), &LocationPathDialog::locationPathEvaluated);
    // Waits long enough for a delayed evaluation to show up; a dataset with an error has no
    // content to evaluate a path on.
    QTest::qWait(400);
    QCOMPARE(evaluated.count(), 0);
}

void tst_LocationPathDialog::dialogLocationInfoApplied()
{
    addJob(QStringLiteral("_0000A_a.pdf"), "a", QString());
    m_datasets.insert(QStringLiteral("0000A"),
                      {dataset(QString(), QStringLiteral("Embedded"), fixture(QStringLiteral("packet.xmp"))),
                       dataset(QStringLiteral("Order"), QStringLiteral("XML"), fixture(QStringLiteral("order.xml")))});
    {
        // A dataset name the job does not have: the embedded dataset.
        auto dialog = makeDialog(locationInfo(QStringLiteral("Elsewhere"), QStringLiteral("XML"),
                                              QStringLiteral("dc:format"), QStringLiteral("Integer")));
        settle(dialog.get());
        // The fallback replaces the dataset and the syntax but keeps the path and the data type:
        // "dc:format" and Integer are still there, and as they fit the embedded packet, OK is
        // enabled.
        QVERIFY(dialog->locationControls()->isEmbeddedChecked());
        QVERIFY(dialog->locationControls()->isXmpChecked());
        QCOMPARE(dialog->locationPathEdit()->text(), QStringLiteral("dc:format"));
        QCOMPARE(dialog->getValue().dataType, QStringLiteral("Integer"));
        QVERIFY(dialog->okButton()->isEnabled());
        // A disabled data type gives no value.
        dialog->locationControls()->setEnabledDataTypes(true, false, false, false, false, false);
        // Integer is still the checked radio, but the call above left just Text enabled. An
        // unavailable choice counts as none, so an info with a type that does not fit cannot be
        // returned.
        QCOMPARE(dialog->locationControls()->getDataType(), QString());
        QVERIFY(!dialog->locationControls()->isCompatibleDataTypes());
    }
    {
        auto dialog = makeDialog(locationInfo(QStringLiteral("Order"), QStringLiteral("XML"),
                                              QStringLiteral("/order/@id"), QStringLiteral("Date")));
        settle(dialog.get());
        QVERIFY(dialog->locationControls()->isExternalChecked());
        QVERIFY(dialog->locationControls()->isXmlChecked());
        // The stored path is evaluated on opening and selects its row in the tree, and the value
        // read back equals the info passed in, field by field.
        QCOMPARE(dialog->dataTree()->currentIndex().data().toString(), QStringLiteral("@id"));
        const LocationInfo value = dialog->getValue();
        QCOMPARE(value.dataset, QStringLiteral("Order"));
        QCOMPARE(value.model, QStringLiteral("XML"));
        QCOMPARE(value.path, QStringLiteral("/order/@id"));
        QCOMPARE(value.dataType, QStringLiteral("Date"));
    }
}

void tst_LocationPathDialog::dialogGeometry_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("restored");
    // The rows are built from the real screen, so they hold on a screen whose origin is not 0,0.
    // The first row needs a screen larger than 720 by 620 to lie inside it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::newRow("inside") << screen.topLeft() + QPoint(20, 20) << QSize(700, 600) << true;
    // A position exactly on the screen's corner does not count as inside, so the stored geometry
    // is dropped; only a window clear of the edge is restored.
    QTest::newRow("touching the edge") << screen.topLeft() << QSize(700, 600) << false;
    // A window as large as the screen and moved by 10 pixels reaches past the right and bottom
    // edges.
    QTest::newRow("too big") << screen.topLeft() + QPoint(10, 10) << screen.size() << false;
}

void tst_LocationPathDialog::dialogGeometry()
{
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(bool, restored);
    // Both values are read while the dialog is constructed, so they have to be stored before
    // makeDialog().
    m_host->settings.insert(QStringLiteral("Editors/Dataset_BuildLocationPath_Size"), size);
    m_host->settings.insert(QStringLiteral("Editors/Dataset_BuildLocationPath_Pos"), pos);
    auto dialog = makeDialog();
    QCOMPARE(dialog->size() == size, restored);
}

void tst_LocationPathDialog::pathCompleterSplits_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("parts");
    // Each part is the whole path up to the next slash, not the bare step. QCompleter matches one
    // part per tree level, and the rows give full paths, so "/a/b" is what finds the second level.
    // The leading slash belongs to the first part and makes none of its own.
    QTest::newRow("three levels") << "/a/b/c" << QStringList({"/a", "/a/b", "/a/b/c"});
    QTest::newRow("xmp") << "/x:xmpmeta/rdf:RDF" << QStringList({"/x:xmpmeta", "/x:xmpmeta/rdf:RDF"});
    QTest::newRow("no slash after the first") << "/a" << QStringList({"/a"});
    QTest::newRow("relative") << "dc:title/*[1]" << QStringList({"dc:title", "dc:title/*[1]"});
    // An empty path gives one empty part and not an empty list.
    QTest::newRow("empty") << "" << QStringList({""});
}

void tst_LocationPathDialog::pathCompleterSplits()
{
    QFETCH(QString, path);
    QFETCH(QStringList, parts);
    PathCompleter completer;
    QCOMPARE(completer.splitPath(path), parts);
    // Asked before a model is set and with an invalid index, the completer has to answer with an
    // empty text.
    QCOMPARE(completer.pathFromIndex(QModelIndex()), QString());
    XmlModel model("<a><b/></a>", false, QStringLiteral("XML"), true);
    completer.setModel(&model);
    // The inner index is the root "a" and the outer one its first child "b", so the full path
    // "/a/b" comes from the row and not just the name "b".
    QCOMPARE(completer.pathFromIndex(model.index(0, 0, model.index(0, 0))), QStringLiteral("/a/b"));
}

QTEST_MAIN(tst_LocationPathDialog)
#include "tst_locationpathdialog.moc"
