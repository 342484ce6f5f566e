// The files pane over temporary backing folders with a fake connection,
// host and workspace: the selection announcements, the refresh cycle with
// its job-information requests, the job and folder views, the custom
// columns, the commands, the clipboard copies, drag and drop, and
// screenshots of both views.
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/filesystem/filecopier.h"
#include "designer/filesystem/filesystemmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "designer/tests/doubles/fakefilespanehost.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "core/files/filehandler.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>
#include <QTimer>

using Omvika::ConfigurationManager;
using Omvika::FilesPane;
using Omvika::FilesPaneItem;

namespace {

// The editor hands back a whole XML description. The custom column test expects this text to be
// stored unchanged in the configuration, while the server gets just the inner text of Value:
// job.getName() + "!".
const QString kScriptValue = QStringLiteral(
    "<ValueDescription Type=\"scriptexp\"><Value>job.getName() + \"!\"</Value></ValueDescription>");

// Reads the model's own tree rather than the proxy, so the result shows the order the model holds
// and not the order the view sorts to. A pane without backing folders gives an empty list.
QStringList topTexts(const FilesPane &pane)
{
    QStringList texts;
    FilesPaneItem *root = pane.model()->root();
    for (int row = 0; row < root->childCount(); ++row)
        texts.append(FilesPane::backingFolderText(root->childItem(row)));
    return texts;
}

// Drag moves and drops go to the widget the drag entered.
void enterDrag(FilesPane &pane, QMimeData *data, const QPoint &at)
{
    // The event goes to the viewport because a scroll area receives its drag events there. It
    // merely borrows the data, so the caller's QMimeData must outlive the enter event and the move
    // or drop sent after it.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &enter);
}

} // namespace

// Each test builds its own pane over a fresh folder tree and drives it through refreshHandler(),
// the call that announces a flow and its selected elements. The fakes then show what the pane
// asked for, and the model and proxies what it displays. Time is a number the tests advance
// themselves and menus do not open, so timer cycles and context menus run without waiting or
// blocking.
class tst_FilesPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void announcementsGiveBackingFolderRows();
    void anotherFlowDropsTheShownFolders_data();
    void anotherFlowDropsTheShownFolders();
    void backingPathsOfTheShownElements();
    void refreshIntervals_data();
    void refreshIntervals();
    void jobInformationIsRequestedAndShown();
    void jobInformationWaitsFourSeconds();
    void hiddenPaneReadsNothing();
    void customColumnWithScriptExpression();
    void columnsShownByDefault();
    void setColumnHeader();
    void contextMenuStatesAndRetry();
    void deleteAndNewFolder();
    void copyTexts();
    void dragMoveRefusesOwnFolders();
    void dropCopiesOrMovesWithShift_data();
    void dropCopiesOrMovesWithShift();
    void folderViewAndShowJob();
    void cutTextsShowInToolTips();
    void screenshots();

private:
    std::unique_ptr<FilesPane> shownPane();
    QMultiMap<QString, QString> selection() const;
    QModelIndex viewIndex(FilesPane &pane, const QString &path, int column = 0) const;

    // Replaced by each init(), which also deletes the tree of the test before. cleanup() leaves it
    // in place.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_in;
    QString m_out;
    // Owns the server whose address every pane is given. The panes are locals of the test
    // functions and so are gone before cleanup() destroys this.
    std::unique_ptr<FakeWorkspaceCore> m_workspace;
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<FakeFilesPaneHost> m_host;
    // Lives through all tests, unlike the other fakes. Whatever a test sets on it, such as
    // editorCancels, is still set in the next test unless it is put back.
    std::unique_ptr<FakeAppProxy> m_app;
    std::unique_ptr<Omvika::FileSystemManager> m_files;
    // The pane's clock, in milliseconds. It is not reset between tests, so use differences and not
    // absolute values.
    qint64 m_now = 100000;
};

void tst_FilesPane::initTestCase()
{
    m_app = std::make_unique<FakeAppProxy>();
}

void tst_FilesPane::init()
{
    // The panes write column visibility, header names and column expressions below these keys.
    // Left in place, they would be read by the next test's pane, and columnsShownByDefault() would
    // no longer see the defaults.
    for (const QString &key : {QStringLiteral("FilesPane"), QStringLiteral("Workspace/Headers/FilesPane")})
        ConfigurationManager::removeKey(key);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_in = m_dir->filePath(QStringLiteral("Flows/in"));
    m_out = m_dir->filePath(QStringLiteral("Flows/out"));
    // The size matters: copyTexts() expects the formatted text for 3000 bytes. The part between
    // the underscores, 0A1B2, is the unique name prefix that makes this file a job.
    QVERIFY(TestSupport::writeFile(m_in + "/_0A1B2_report.pdf", QByteArray(3000, 'r')));
    QVERIFY(TestSupport::writeFile(m_in + "/_0C3D4_brochure.indd", QByteArray(100, 'b')));
    // No prefix in the name, so this is a plain file and must stay out of the job information
    // requests.
    QVERIFY(TestSupport::writeFile(m_in + "/notes.txt", "n"));
    // Here the folder carries the prefix and the page inside does not. The folder is the job, and
    // page1.pdf is not asked about separately.
    QVERIFY(TestSupport::writeFile(m_in + "/_0E5F6_jobfolder/page1.pdf", "1"));
    // Two levels are needed: dragMoveRefusesOwnFolders() drags archive over its own sub-folder,
    // and deleteAndNewFolder() needs a name that is already taken inside archive.
    QVERIFY(TestSupport::writeFile(m_in + "/archive/old/a.txt", "a"));
    QVERIFY(TestSupport::writeFile(m_out + "/_0G7H8_done.pdf", "d"));
    m_workspace = std::make_unique<FakeWorkspaceCore>();
    m_prompts = std::make_unique<FakePrompts>();
    m_host = std::make_unique<FakeFilesPaneHost>();
    m_files = std::make_unique<Omvika::FileSystemManager>();
    // Answers every name conflict at once, so that no copy waits for a decision. The policy is set
    // on the class and not on m_files, which is why cleanup() has to take it back separately.
    Omvika::FileSystemManager::setConflictPolicy(
        [](const QString &, const QString &) { return Omvika::FileCopier::Conflict::Overwrite; });
    // contextMenuStatesAndRetry() points this preference into its own temporary folder. Without
    // the removal the following tests would run with a data root that no longer exists.
    ConfigurationManager::m_PreferenceValues.remove(ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT);
}

void tst_FilesPane::cleanup()
{
    // An empty function removes the policy set in init().
    Omvika::FileSystemManager::setConflictPolicy({});
    // Done before the next init() deletes the temporary folder, so no copier is left working on
    // paths that vanish.
    Omvika::FileSystemManager::destroyCopiers();
    // The objects go in the reverse order of their creation, the workspace with its server last.
    m_files.reset();
    m_host.reset();
    m_prompts.reset();
    m_workspace.reset();
}

std::unique_ptr<FilesPane> tst_FilesPane::shownPane()
{
    // The pane has to be visible before anything is announced: hiddenPaneReadsNothing() shows that
    // a pane that was not shown fills no rows and sends no request.
    auto pane = std::make_unique<FilesPane>(&m_workspace->server);
    // The function reads m_now at each call, so adding to m_now in a test moves the pane's time
    // without sleeping.
    pane->setClock([this] { return m_now; });
    // Running a real menu would hold the test until someone closed it. Tests that care about the
    // menu install their own runner.
    pane->setMenuRunner([](QMenu *, const QPoint &) {});
    pane->resize(900, 360);
    pane->show();
    // Only a warning: the test goes on, and its own checks decide whether the missing exposure
    // matters.
    if (!QTest::qWaitForWindowExposed(pane.get()))
        qWarning("pane not exposed");
    return pane;
}

QMultiMap<QString, QString> tst_FilesPane::selection() const
{
    // Each value is the element id, the separator and the name: "3-/-Input" is element 3 called
    // Input. A QMultiMap iterates by key, so ".../in" comes before ".../out", and EMPTYPATH
    // follows both because an absolute Unix path starts with a slash, which sorts before capital
    // letters. That gives the order Input, Output, Archive the tests compare with.
    QMultiMap<QString, QString> map;
    map.insert(m_in, QStringLiteral("3-/-Input"));
    map.insert(m_out, QStringLiteral("7-/-Output"));
    map.insert(QStringLiteral("EMPTYPATH"), QStringLiteral("9-/-Archive"));
    return map;
}

// Finds a path's cell in the job view. The result is a plain index of the job proxy: it must be
// fetched again after the rows change, and it means nothing to the folder view's proxy.
QModelIndex tst_FilesPane::viewIndex(FilesPane &pane, const QString &path, int column) const
{
    // With false a missing path gives null instead of the root item, so the caller gets an invalid
    // index and not the index of some other row.
    FilesPaneItem *item = pane.model()->findItem(path, false);
    if (!item)
        return {};
    return pane.jobProxy()->mapFromSource(pane.model()->createIndexFor(item, column));
}

void tst_FilesPane::announcementsGiveBackingFolderRows()
{
    auto pane = shownPane();
    // Watches the proxy for the rest of the test and turns inconsistent row signals or indexes
    // into test failures. Being declared after the pane, it is destroyed before the model it
    // watches.
    QAbstractItemModelTester tester(pane->jobProxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(topTexts(*pane), (QStringList{"Input (" + m_in + ")", "Output (" + m_out + ")",
                                           "Archive (Backing folder not created)"}));
    QCOMPARE(pane->shownFlow(), QStringLiteral("flow-1"));
    // The ids are the parts before the separator. Archive counts as shown although it has no path.
    QCOMPARE(pane->shownElements(), (QStringList{"3", "7", "9"}));
    // The backing folders are the view's top rows, spanning every column.
    QCOMPARE(pane->jobProxy()->rowCount(pane->rootIndex()), 3);
    QVERIFY(pane->isFirstColumnSpanned(0, pane->rootIndex()));
    // The row is open without any expand call in the test: a backing folder arrives expanded.
    QVERIFY(pane->isExpanded(viewIndex(*pane, m_in)));

    // A later map without "out" drops its row.
    QMultiMap<QString, QString> second;
    second.insert(m_in, QStringLiteral("3-/-Input"));
    second.insert(QStringLiteral("EMPTYPATH"), QStringLiteral("9-/-Archive"));
    pane->refreshHandler(QStringLiteral("flow-1"), second);
    // Archive is announced a second time here and must still give one row. A placeholder has no
    // path to be recognised by, so its name has to do.
    QCOMPARE(topTexts(*pane), (QStringList{"Input (" + m_in + ")", "Archive (Backing folder not created)"}));
    QCOMPARE(pane->shownElements(), (QStringList{"3", "9"}));
    // An empty announcement of the shown flow (its selection cleared)
    // keeps everything.
    pane->refreshHandler(QStringLiteral("flow-1"), {});
    QCOMPARE(topTexts(*pane).size(), 2);
    QCOMPARE(pane->shownFlow(), QStringLiteral("flow-1"));
    // The ids stay along with the rows. A refresh of the backing paths filters by these ids, so
    // losing them would empty the pane at the next refresh.
    QCOMPARE(pane->shownElements(), (QStringList{"3", "9"}));
}

void tst_FilesPane::anotherFlowDropsTheShownFolders_data()
{
    QTest::addColumn<QString>("next"); // the flow announced next, nothing of it selected
    QTest::newRow("another flow") << "flow-2";
    QTest::newRow("no flow") << "";
}

void tst_FilesPane::anotherFlowDropsTheShownFolders()
{
    // Selecting another flow (or none) announces it with nothing selected:
    // the folders of the flow shown before are gone, and a later refresh of
    // the backing paths does not bring them back.
    QFETCH(QString, next);
    auto pane = shownPane();
    QAbstractItemModelTester tester(pane->jobProxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(topTexts(*pane).size(), 3);
    // The host is ready to give the folders of flow-1. Were the pane still asking for that flow
    // after the switch, refreshBackingPaths() below would bring the three rows back and the test
    // would notice.
    m_host->backingPaths.insert(QStringLiteral("flow-1"), selection());
    pane->refreshHandler(next, {});
    QCOMPARE(topTexts(*pane), QStringList());
    QCOMPARE(pane->shownFlow(), next);
    QCOMPARE(pane->shownElements(), QStringList());
    // Both data rows save a picture, so each needs a file name of its own. The row without a flow
    // uses "none".
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("another-flow-") + (next.isEmpty() ? QStringLiteral("none") : next));
    pane->refreshBackingPaths();
    QCOMPARE(topTexts(*pane), QStringList());
    // Back to the first flow with its elements selected shows them again.
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(topTexts(*pane).size(), 3);
}

void tst_FilesPane::backingPathsOfTheShownElements()
{
    auto pane = shownPane();
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QMultiMap<QString, QString> all;
    // The shown ids are 3, 7 and 9, and the host now lists 3 and 5. Only 3 is in both: it stays
    // under its new name, 7 and the placeholder 9 drop out, and 5 is not added because it was not
    // selected.
    all.insert(m_in, QStringLiteral("3-/-Input renamed"));
    all.insert(m_dir->filePath(QStringLiteral("other")), QStringLiteral("5-/-Other"));
    m_host->backingPaths.insert(QStringLiteral("flow-1"), all);
    pane->refreshBackingPaths();
    QCOMPARE(m_host->backingPathRequests, QStringList{"flow-1"});
    // Only the shown elements; no placeholders in a flow's full list.
    QCOMPARE(topTexts(*pane), QStringList{"Input renamed (" + m_in + ")"});
    m_host->backingPaths.clear();
    pane->refreshBackingPaths();
    // An empty answer from the host does clear the rows, unlike an empty announcement of the flow
    // already shown.
    QCOMPARE(pane->model()->root()->childCount(), 0);
}

void tst_FilesPane::refreshIntervals_data()
{
    QTest::addColumn<qint64>("took");
    QTest::addColumn<int>("interval");
    // The rows sit on the edges of the steps: up to 250 the interval is 2000, from 251 it is 5000.
    // At 3000 it is 7500, two and a half times the time taken. The same factor gives 5000 at 2000,
    // so the interval does not jump where the growth begins.
    QTest::newRow("0") << qint64(0) << 2000;
    QTest::newRow("250") << qint64(250) << 2000;
    QTest::newRow("251") << qint64(251) << 5000;
    QTest::newRow("1999") << qint64(1999) << 5000;
    QTest::newRow("2000") << qint64(2000) << 5000;
    QTest::newRow("3000") << qint64(3000) << 7500;
}

void tst_FilesPane::refreshIntervals()
{
    QFETCH(qint64, took);
    QFETCH(int, interval);
    // Called on the class without a pane, so no real refresh has to be slow for the long intervals
    // to be tested.
    QCOMPARE(FilesPane::refreshInterval(took), interval);
}

void tst_FilesPane::jobInformationIsRequestedAndShown()
{
    auto pane = shownPane();
    FakePaneConnection &server = m_workspace->server;
    DVCore::MFilesPaneJobInfo report;
    report.jobPath = m_in + "/_0A1B2_report.pdf";
    report.jobPrefix = QStringLiteral("0A1B2");
    // This flag alone is what turns the prefix text red further down. The brochure, for which the
    // server has no entry, keeps black.
    report.jobTicketIsValid = false;
    report.jobState = QStringLiteral("Approved");
    // Upper case here and lower case in custom2: both must be recognised as truth values and drawn
    // as icons, whatever their case.
    report.custom1 = QStringLiteral("YES");
    report.custom2 = QStringLiteral("false");
    // Stored before the announcement, because refreshHandler() sends the first request itself and
    // this fake answers without delay unless deferAnswers is set.
    server.jobInfos.insert(report.jobPath, report);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(server.jobsInfoRequests.size(), 1);
    // Four paths are expected: three jobs in "in" and one in "out". notes.txt and archive have no
    // prefix, and page1.pdf lies inside a job folder. The list is sorted first, since the order of
    // asking is not part of the contract.
    QStringList asked = server.jobsInfoRequests.at(0);
    asked.sort();
    QCOMPARE(asked, (QStringList{m_in + "/_0A1B2_report.pdf", m_in + "/_0C3D4_brochure.indd",
                                 m_in + "/_0E5F6_jobfolder", m_out + "/_0G7H8_done.pdf"}));
    // Every request carries the definitions of the five custom columns, which take the sections 11
    // to 15 of the sixteen.
    QCOMPARE(server.jobsInfoColumns.at(0).size(), 5);
    const QModelIndex prefix = viewIndex(*pane, report.jobPath, 4);
    QCOMPARE(prefix.data().toString(), QStringLiteral("0A1B2"));
    QCOMPARE(prefix.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    QCOMPARE(viewIndex(*pane, report.jobPath, 6).data().toString(), QStringLiteral("Approved"));
    // Two icons cannot be compared directly, so both are drawn at the same size and the pixels
    // compared.
    QCOMPARE(viewIndex(*pane, report.jobPath, 11).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage(),
             QIcon(":/Images/Ui/FilesPane/img_ValueTrue.png").pixmap(16, 16).toImage());
    QCOMPARE(viewIndex(*pane, report.jobPath, 12).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage(),
             QIcon(":/Images/Ui/FilesPane/img_ValueFalse.png").pixmap(16, 16).toImage());
    QCOMPARE(viewIndex(*pane, m_in + "/_0C3D4_brochure.indd", 4).data(Qt::ForegroundRole).value<QColor>(),
             QColor(Qt::black));
    // An answer came in: the next cycle asks again, for the jobs still open.
    QMetaObject::invokeMethod(pane->refreshTimer(), "timeout");
    QCOMPARE(server.jobsInfoRequests.size(), 2);
    // Four jobs were asked about and one was answered, which leaves three.
    QCOMPARE(server.jobsInfoRequests.at(1).size(), 3);
    QVERIFY(!server.jobsInfoRequests.at(1).contains(report.jobPath));
}

void tst_FilesPane::jobInformationWaitsFourSeconds()
{
    auto pane = shownPane();
    FakePaneConnection &server = m_workspace->server;
    // Requests are now recorded but stay unanswered until answerPending() is called.
    server.deferAnswers = true;
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(server.jobsInfoRequests.size(), 1);
    // The request went out at the unchanged m_now, so exactly 4000 ms have passed at the next
    // cycle. That is not yet enough: the pane asks again only after more than four seconds, which
    // the single millisecond added below provides.
    m_now += 4000;
    // Invoking the signal by its name runs one refresh cycle right away, so the test does not
    // depend on the timer's real interval.
    QMetaObject::invokeMethod(pane->refreshTimer(), "timeout");
    QCOMPARE(server.jobsInfoRequests.size(), 1);
    m_now += 1;
    QMetaObject::invokeMethod(pane->refreshTimer(), "timeout");
    QCOMPARE(server.jobsInfoRequests.size(), 2);
    // Both requests are still open: asking again did not withdraw the first one.
    QCOMPARE(server.answerPending(), 2);
    QMetaObject::invokeMethod(pane->refreshTimer(), "timeout"); // an answer arrived: at once
    // m_now has not moved since the second request. The arrived answer by itself lifts the
    // four-second wait.
    QCOMPARE(server.jobsInfoRequests.size(), 3);
}

void tst_FilesPane::hiddenPaneReadsNothing()
{
    // Built directly and not through shownPane(), because the pane must stay hidden.
    FilesPane pane(&m_workspace->server);
    pane.refreshHandler(QStringLiteral("flow-1"), selection());
    QCOMPARE(pane.model()->root()->childCount(), 0);
    QVERIFY(m_workspace->server.jobsInfoRequests.isEmpty());
    pane.showPath(m_in);
    // Switching to a folder works while hidden. This sets up the next check, that an announcement
    // returns to the job view even when the hidden pane reads no files for it.
    QVERIFY(!pane.isProxyModelUsed());
    pane.refreshHandler(QStringLiteral("flow-1"), selection());
    QVERIFY(pane.isProxyModelUsed()); // the job view comes back all the same
}

void tst_FilesPane::customColumnWithScriptExpression()
{
    auto pane = shownPane();
    FakePaneConnection &server = m_workspace->server;
    DVCore::MFilesPaneJobInfo known;
    known.jobPath = m_in + "/_0A1B2_report.pdf";
    server.jobInfos.insert(known.jobPath, known);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    // The announcement already sent a request of its own. Once it is forgotten, the first recorded
    // entry is the one caused by defining the column.
    server.jobsInfoRequests.clear();
    server.jobsInfoColumns.clear();
    m_app->editorResult = kScriptValue;
    m_app->editorCancels = false;
    m_app->editorCalls.clear();
    // The header commands act on the section clicked last. Custom 1 sits at section 11, so 12 is
    // Custom 2, and Custom 2 is entry 1 of the column list checked below.
    pane->filesHeader()->setClickedSection(12);
    pane->action(FilesPane::DefineTextWithScriptAction)->trigger();
    QCOMPARE(m_app->editorCalls.size(), 1);
    const FakeAppProxy::EditorCall call = m_app->editorCalls.at(0);
    QCOMPARE(call.editorId, QStringLiteral("scriptexp"));
    QCOMPARE(call.title, QStringLiteral("Define text with script expression"));
    QCOMPARE(call.type, QStringLiteral("Straightline"));
    QCOMPARE(call.name, QStringLiteral("Custom 2"));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomColumnValues/Custom 2/Editor").toString(),
             QStringLiteral("scriptexp"));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomColumnValues/Custom 2/Expression").toString(),
             kScriptValue);
    // Accepting the editor asks the server again at once, without waiting for a timer cycle,
    // because the values of the column depend on the new expression.
    QCOMPARE(server.jobsInfoColumns.size(), 1);
    QCOMPARE(server.jobsInfoColumns.at(0).at(1).editorType, QStringLiteral("scriptexp"));
    // The server gets the bare expression, taken out of the XML that the configuration keeps.
    QCOMPARE(server.jobsInfoColumns.at(0).at(1).expression, QStringLiteral("job.getName() + \"!\""));
    // After a restart the same text goes out.
    FilesPane again(&server);
    // The second pane knows the first one's work only through the configuration, which it has read
    // by the end of its constructor.
    QCOMPARE(again.customColumns().at(1).expression, QStringLiteral("job.getName() + \"!\""));
    // Reopening with the condition editor shows the stored expression.
    pane->action(FilesPane::DefineConditionWithScriptAction)->trigger();
    // The editor gets the full stored description back, not the bare expression sent to the
    // server, so it can open on exactly what it once returned. The text and the condition command
    // share the stored value.
    QCOMPARE(m_app->editorCalls.at(1).value, kScriptValue);
    // A cancelled editor changes nothing and sends nothing.
    m_app->editorCancels = true;
    pane->action(FilesPane::DefineTextWithVariablesAction)->trigger();
    QCOMPARE(m_app->editorCalls.at(2).value, QString()); // another editor: empty
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomColumnValues/Custom 2/Editor").toString(),
             QStringLiteral("scriptexp"));
    // Two requests in all: one for the text command and one for the condition command, both
    // accepted. The cancelled editor added none.
    QCOMPARE(server.jobsInfoColumns.size(), 2);
    // m_app is shared by all tests, so the cancelling has to be switched off again.
    m_app->editorCancels = false;
}

void tst_FilesPane::columnsShownByDefault()
{
    FilesPane pane(&m_workspace->server);
    // One entry per section: 0 to 5 are visible, and of the rest just 11, the first custom column.
    const QList<bool> shown = {true, true, true, true, true, true, false, false,
                               false, false, false, true, false, false, false, false};
    for (int column = 0; column < 16; ++column) {
        QCOMPARE(!pane.isColumnHidden(column), shown.at(column));
        // The menu entries have to agree with the header from the start. A wrong check mark would
        // make the first click on an entry appear to do nothing.
        QCOMPARE(pane.columnActions().at(column)->isChecked(), shown.at(column));
    }
    // The first column carries the names and the tree, so its entry cannot be switched off.
    QVERIFY(!pane.columnActions().at(0)->isEnabled());
    // Nothing is stored for a column until the user changes it. Triggering entry 6, the State
    // column, writes the value that the second pane then starts with.
    QVERIFY(!ConfigurationManager::getValue("FilesPane/ShownColumn/State", false).toBool());
    pane.columnActions().at(6)->trigger();
    QVERIFY(!pane.isColumnHidden(6));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/ShownColumn/State").toBool(), true);
    FilesPane again(&m_workspace->server);
    QVERIFY(!again.isColumnHidden(6));
}

void tst_FilesPane::setColumnHeader()
{
    auto pane = shownPane();
    // Section 13 is Custom 3: 11 is Custom 1 and 12 is Custom 2.
    pane->filesHeader()->setClickedSection(13);
    m_prompts->textAnswers = {QStringLiteral("Approved")};
    pane->action(FilesPane::SetColumnHeaderAction)->trigger();
    QCOMPARE(pane->model()->headerData(13, Qt::Horizontal).toString(), QStringLiteral("Approved"));
    // The menu entry keeps the fixed name in front, so a renamed column can still be told from the
    // other custom columns. The header shows the new name alone.
    QCOMPARE(pane->columnActions().at(13)->text(), QStringLiteral("Custom 3: Approved"));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomHeaderNames/Custom 3").toString(),
             QStringLiteral("Approved"));
    // Cancel changes nothing.
    m_prompts->textAnswers = {QString()};
    pane->action(FilesPane::SetColumnHeaderAction)->trigger();
    // A null QString means the prompt was cancelled. The empty but non-null answer further down
    // means the user cleared the field. isEmpty() is true for both, so code handling the answer
    // has to test for null.
    QCOMPARE(pane->model()->headerData(13, Qt::Horizontal).toString(), QStringLiteral("Approved"));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomHeaderNames/Custom 3").toString(),
             QStringLiteral("Approved"));
    FilesPane again(&m_workspace->server);
    QCOMPARE(again.model()->headerData(13, Qt::Horizontal).toString(), QStringLiteral("Approved"));
    // An explicit empty answer clears the name.
    m_prompts->textAnswers = {QStringLiteral("")};
    pane->action(FilesPane::SetColumnHeaderAction)->trigger();
    // With no name of its own the column falls back to its fixed one.
    QCOMPARE(pane->model()->headerData(13, Qt::Horizontal).toString(), QStringLiteral("Custom 3"));
    QCOMPARE(pane->columnActions().at(13)->text(), QStringLiteral("Custom 3"));
    QCOMPARE(ConfigurationManager::getValue("FilesPane/CustomHeaderNames/Custom 3").toString(), QString());
    // Not on a column of its own.
    pane->filesHeader()->setClickedSection(3);
    m_prompts->calls.clear();
    pane->action(FilesPane::SetColumnHeaderAction)->trigger();
    QVERIFY(m_prompts->calls.isEmpty());
}

void tst_FilesPane::contextMenuStatesAndRetry()
{
    const QString dataRoot = m_dir->filePath(QStringLiteral("data"));
    // Retry is tied to this place: the ProblemFiles folder below the application data root, with
    // one sub-folder for a flow. The root preference is set before the pane exists.
    const QString problems = dataRoot + "/ProblemFiles/Flow one";
    QVERIFY(TestSupport::writeFile(problems + "/_0J9K1_failed.pdf", "f"));
    ConfigurationManager::m_PreferenceValues.insert(ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT,
                                                    dataRoot);
    auto pane = shownPane();
    // The desktop's file manager by its kind, not another system's name.
    QCOMPARE(pane->action(FilesPane::OpenInExplorerAction)->text(), QStringLiteral("Open in File Manager"));
    QMultiMap<QString, QString> map = selection();
    map.insert(problems, QStringLiteral("11-/-Problem jobs"));
    pane->refreshHandler(QStringLiteral("flow-1"), map);
    QMenu *shownMenu = nullptr;
    // Keeps the menu instead of opening it, so the test can compare it and read the states of its
    // actions after the event.
    pane->setMenuRunner([&](QMenu *menu, const QPoint &) { shownMenu = menu; });

    // Over empty space: only Paste may be enabled; no Retry.
    QApplication::clipboard()->setText(QStringLiteral("text"));
    pane->clearSelection();
    // A point just above the lower edge of the viewport, below the last row, so that no item is
    // hit.
    QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(5, pane->viewport()->height() - 5));
    QApplication::sendEvent(pane->viewport(), &empty);
    QCOMPARE(shownMenu, pane->contextMenu());
    // Paste is in the list too: the clipboard holds plain text and no files, so there is nothing
    // to paste.
    for (auto which : {FilesPane::OpenAction, FilesPane::CopyPathAction, FilesPane::CopyAction,
                       FilesPane::DeleteAction, FilesPane::NewFolderAction, FilesPane::PasteAction})
        QVERIFY2(!pane->action(which)->isEnabled(), qPrintable(pane->action(which)->text()));
    QVERIFY(!pane->action(FilesPane::RetryAction)->isVisible());

    // Over a job of the problem jobs folder: Retry.
    const QModelIndex failed = viewIndex(*pane, problems + "/_0J9K1_failed.pdf");
    QVERIFY(failed.isValid());
    // The row must lie inside the viewport, otherwise the centre of its rectangle would be no
    // position the event could hit.
    pane->scrollTo(failed);
    pane->selectionModel()->select(failed, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QContextMenuEvent over(QContextMenuEvent::Mouse, pane->visualRect(failed).center());
    QApplication::sendEvent(pane->viewport(), &over);
    QVERIFY(pane->action(FilesPane::RetryAction)->isVisible());
    QVERIFY(pane->action(FilesPane::CopyAction)->isEnabled());
    // The selected row is a file, and a new folder needs a folder to go into.
    QVERIFY(!pane->action(FilesPane::NewFolderAction)->isEnabled());
    // Makes the host report failure, which is what brings up the message checked below. The
    // request itself must still have reached the host, once and with this one path.
    m_host->retryResult = false;
    pane->action(FilesPane::RetryAction)->trigger();
    QCOMPARE(m_host->retries, QList<QStringList>{{problems + "/_0J9K1_failed.pdf"}});
    QCOMPARE(m_prompts->calls.size(), 1);
    QCOMPARE(m_prompts->calls.at(0).title, QStringLiteral("Retry failed"));
    QCOMPARE(m_prompts->calls.at(0).text, QStringLiteral("Failed to retry the specified job"));

    // Over a job elsewhere: no Retry.
    const QModelIndex report = viewIndex(*pane, m_in + "/_0A1B2_report.pdf");
    // No new selection is made before this second event. The row under the pointer has changed,
    // and with it Retry has to disappear.
    pane->scrollTo(report);
    QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, pane->visualRect(report).center());
    QApplication::sendEvent(pane->viewport(), &elsewhere);
    QVERIFY(!pane->action(FilesPane::RetryAction)->isVisible());
}

void tst_FilesPane::deleteAndNewFolder()
{
    auto pane = shownPane();
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    // Filled in by generateOperationFilesList(), which sets it when the selection holds a folder,
    // as the check with archive shows.
    bool containsFolder = false;
    // Backing folders themselves are never deleted.
    pane->selectionModel()->select(viewIndex(*pane, m_in), QItemSelectionModel::ClearAndSelect
                                                                | QItemSelectionModel::Rows);
    pane->generateOperationFilesList(containsFolder, false);
    pane->action(FilesPane::DeleteAction)->trigger();
    // The refusal comes before any question: the user is not asked to confirm something that will
    // not be done.
    QVERIFY(m_prompts->calls.isEmpty());
    QVERIFY(QFileInfo::exists(m_in));

    pane->selectionModel()->select(viewIndex(*pane, m_in + "/notes.txt"),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_prompts->messageAnswers = {QMessageBox::No};
    pane->action(FilesPane::DeleteAction)->trigger();
    QCOMPARE(m_prompts->calls.at(0).text, QStringLiteral("Are you sure you want to delete notes.txt?"));
    QVERIFY(QFileInfo::exists(m_in + "/notes.txt"));

    // New folder: names with a full stop are refused, others made.
    pane->selectionModel()->select(viewIndex(*pane, m_in + "/archive"),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    pane->generateOperationFilesList(containsFolder, false);
    QVERIFY(containsFolder);
    m_prompts->calls.clear();
    // One answer is used up per trigger: "a.b" is refused for its full stop, "old" exists already,
    // and "new one" is created.
    m_prompts->textAnswers = {QStringLiteral("a.b"), QStringLiteral("old"), QStringLiteral("new one")};
    pane->action(FilesPane::NewFolderAction)->trigger();
    // Call 0 was the question for the name and call 1 the message about it. The second trigger
    // adds calls 2 and 3 in the same way, hence the index 3 further down.
    QCOMPARE(m_prompts->calls.at(1).title, QStringLiteral("Invalid folder name"));
    QCOMPARE(m_prompts->calls.at(1).text,
             QStringLiteral("Invalid folder name. The following characters are not allowed in the folder "
                            "names: \\, /, *, :, ?, \", <, >, ."));
    pane->action(FilesPane::NewFolderAction)->trigger();
    QCOMPARE(m_prompts->calls.at(3).text,
             "Cannot create folder old because folder with such name already exists in " + m_in + "/archive");
    pane->action(FilesPane::NewFolderAction)->trigger();
    QVERIFY(QFileInfo(m_in + "/archive/new one").isDir());
    // The model has the new folder straight after the command, with no timer cycle in between.
    QVERIFY(pane->model()->findItem(m_in + "/archive/new one", false));
}

void tst_FilesPane::copyTexts()
{
    auto pane = shownPane();
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    const QString b = m_in + "/_0C3D4_brochure.indd";
    const QString a = m_in + "/_0A1B2_report.pdf";
    // The brochure is selected first on purpose: the copied lines must follow the order of the
    // rows, with the report first, and not the order of selecting.
    pane->selectionModel()->select(viewIndex(*pane, b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pane->selectionModel()->select(viewIndex(*pane, a), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pane->action(FilesPane::CopyTextAction)->trigger();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    // A line starts with the name without its prefix, followed by the size. The prefix comes later
    // as a field of its own.
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("report.pdf,") + DVCore::FileHandler::formatSize(3000)), qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("brochure.indd,")));
    QVERIFY(lines.at(0).endsWith(QLatin1Char(',')));
    QVERIFY(lines.at(0).contains(QStringLiteral(",0A1B2,")));

    pane->action(FilesPane::CopyPathAction)->trigger();
    QStringList paths = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    paths.sort();
    QCOMPARE(paths, (QStringList{a, b}));

    // Copy this field: a backing folder gives its name and path.
    pane->setCurrentIndex(viewIndex(*pane, m_out));
    pane->action(FilesPane::CopyThisFieldAction)->trigger();
    QCOMPARE(QApplication::clipboard()->text(), "Output (" + m_out + ")");

    // Copy puts the files on the clipboard as URLs.
    bool folder = false;
    pane->selectionModel()->select(viewIndex(*pane, a), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The list is built from the selection at the moment of the call, so it has to follow the
    // select() above. ClearAndSelect dropped the brochure, which is why a single URL is expected.
    pane->generateOperationFilesList(folder, false);
    pane->action(FilesPane::CopyAction)->trigger();
    QCOMPARE(QApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(a)});
}

void tst_FilesPane::dragMoveRefusesOwnFolders()
{
    auto pane = shownPane();
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    const QModelIndex archive = viewIndex(*pane, m_in + "/archive");
    // A row below a closed parent has no rectangle in a tree view. Without expanding, the centre
    // of "old" used as the drag position would not lie on that row.
    pane->expand(archive);
    const QModelIndex old = viewIndex(*pane, m_in + "/archive/old");
    QVERIFY(old.isValid());
    struct Case
    {
        QString dragged;
        QModelIndex over;
        bool accepted;
    };
    // A folder may not go into itself or below itself, and nothing may go where it already is. The
    // "arch" case guards against comparing bare text: ".../archive" begins with ".../arch" but is
    // not inside it. In the last case the row is a file, and the drag from another folder is still
    // accepted.
    const QList<Case> cases = {
        {m_in + "/archive", archive, false},         // onto itself
        {m_in + "/archive", old, false},             // onto a sub-folder
        {m_in + "/arch", archive, true},             // a name that only starts alike
        {m_in + "/notes.txt", viewIndex(*pane, m_in), false}, // the folder it is in
        {m_in + "/notes.txt", archive, true},
        {m_out + "/_0G7H8_done.pdf", viewIndex(*pane, m_in + "/_0A1B2_report.pdf"), true},
    };
    // Made on disk without refreshing the model. The dragged path comes from the URL and needs no
    // row, and the indexes held in the cases stay valid.
    QVERIFY(QDir().mkpath(m_in + "/arch"));
    for (const Case &c : cases) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.dragged)});
        pane->scrollTo(c.over);
        // The drag enters anew for each case, since each has its own data object, which ends with
        // the loop body.
        enterDrag(*pane, &data, pane->visualRect(c.over).center());
        QDragMoveEvent move(pane->visualRect(c.over).center(), Qt::CopyAction | Qt::MoveAction, &data,
                            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane->viewport(), &move);
        QVERIFY2(move.isAccepted() == c.accepted, qPrintable(c.dragged));
    }
}

void tst_FilesPane::dropCopiesOrMovesWithShift_data()
{
    // The modifiers travel as an int, a type the test data can hold as it is, and are turned back
    // into flags when the drop is built.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("moved");
    QTest::newRow("plain") << int(Qt::NoModifier) << false;
    QTest::newRow("shift") << int(Qt::ShiftModifier) << true;
    // Shift moves only when pressed alone. Together with another modifier the drop copies, as it
    // does without any.
    QTest::newRow("shift and command") << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
    QTest::newRow("alt") << int(Qt::AltModifier) << false;
}

void tst_FilesPane::dropCopiesOrMovesWithShift()
{
    QFETCH(int, modifiers);
    QFETCH(bool, moved);
    auto pane = shownPane();
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    const QString source = m_out + "/_0G7H8_done.pdf";
    const QModelIndex archive = viewIndex(*pane, m_in + "/archive");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(source)});
    enterDrag(*pane, &data, pane->visualRect(archive).center());
    QDropEvent drop(pane->visualRect(archive).center(), Qt::CopyAction | Qt::MoveAction, &data,
                    Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(pane->viewport(), &drop);
    const QString target = m_in + "/archive/_0G7H8_done.pdf";
    // The copy runs on after the drop event has returned, so the check keeps the event loop going
    // until the file appears, for at most 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target), 30000);
    // For a move the source disappears some time after the target exists, so this has to wait as
    // well. For a copy it holds at the first look.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo::exists(source), !moved, 30000);
    // The file manager remembers which widget started the copy and the folder it goes to. Both
    // belong to the class and keep the values of the latest operation.
    QCOMPARE(Omvika::FileSystemManager::m_SenderWidget.data(), pane.get());
    QCOMPARE(Omvika::FileSystemManager::m_CopyPath, m_in + "/archive");
}

void tst_FilesPane::folderViewAndShowJob()
{
    auto pane = shownPane();
    // Makes the temporary folder the top of the directory model, so that the paths shown in the
    // folder view lie below it.
    pane->model()->dirModel()->setTopPath(m_dir->path());
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    // A job in a shown backing folder is selected in the job view.
    pane->showJob(m_in + "/_0A1B2_report.pdf");
    QVERIFY(pane->isProxyModelUsed());
    QCOMPARE(pane->selectionModel()->selectedRows().size(), 1);
    // Compared with a freshly fetched index, because showing the job may have changed the rows.
    QCOMPARE(pane->selectionModel()->selectedRows().at(0), viewIndex(*pane, m_in + "/_0A1B2_report.pdf"));
    // One elsewhere turns to the folder view of its folder.
    const QString elsewhere = m_dir->filePath(QStringLiteral("Flows/hold"));
    // "hold" lies beside "in" and "out" but is not in the announced map, so the job view has no
    // row for the file.
    QVERIFY(TestSupport::writeFile(elsewhere + "/_0L2M3_waiting.pdf", "w"));
    pane->showJob(elsewhere + "/_0L2M3_waiting.pdf");
    QVERIFY(!pane->isProxyModelUsed());
    QCOMPARE(pane->folderProxy()->rootPath(), elsewhere);
    // The view's root is the parent, Flows, and not the folder itself. The proxy then lets just
    // the root path through among the entries there, so the shown folder appears as a row of its
    // own: one row, although in, out and hold all exist.
    QCOMPARE(pane->model()->dirModel()->filePath(pane->folderProxy()->mapToSource(pane->rootIndex())),
             m_dir->filePath(QStringLiteral("Flows")));
    QCOMPARE(pane->folderProxy()->rowCount(pane->rootIndex()), 1);
    const QModelIndexList rows = pane->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(pane->model()->dirModel()->filePath(pane->folderProxy()->mapToSource(rows.at(0))),
             elsewhere + "/_0L2M3_waiting.pdf");
    // A root folder changes no view.
    pane->showPath(QStringLiteral("/"));
    // The folder view needs the parent of the shown folder as its root, and "/" has none. The call
    // therefore leaves everything as it was.
    QCOMPARE(pane->folderProxy()->rootPath(), elsewhere);
}

void tst_FilesPane::cutTextsShowInToolTips()
{
    // Names and backing-folder rows the pane cuts short are read whole in
    // their tool tips, in the job view and in the folder view; what fits
    // gets none.
    const QString longName = QStringLiteral("Brochure spring collection final proof v12.pdf");
    QVERIFY(TestSupport::writeFile(m_in + "/_0Z9Y8_" + longName, "b"));
    auto pane = shownPane();
    pane->model()->dirModel()->setTopPath(m_dir->path());
    // Narrow enough for the long name and the backing folder's path to be cut, while notes.txt
    // still fits into the 140 pixels given to the first column below.
    pane->resize(260, 300);
    QAbstractItemModelTester tester(pane->jobProxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    pane->header()->resizeSection(0, 140);
    const QModelIndex job = viewIndex(*pane, m_in + "/_0Z9Y8_" + longName);
    QVERIFY(job.isValid());
    // The job view shows the name without its prefix, and the tool tip must repeat that text and
    // not the file name on disk. The folder view further down shows the plain file name, prefix
    // included.
    QCOMPARE(job.data().toString(), longName);
    QCOMPARE(job.data(Qt::ToolTipRole).toString(), longName);
    QCOMPARE(viewIndex(*pane, m_in + "/notes.txt").data(Qt::ToolTipRole).toString(), QString());
    const QModelIndex backing = viewIndex(*pane, m_in);
    // A backing folder's row spans every column, so its text is cut by the width of the pane and
    // not by that of the first column.
    QCOMPARE(backing.data(Qt::ToolTipRole).toString(), QStringLiteral("Input (") + m_in + QLatin1Char(')'));
    // The view shows the tip where the pointer rests.
    const QPoint at = pane->visualRect(job).center();
    // The event wants the same point twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), longName);
    // The tip is a window of its own shared by the whole application. Left open, it could still be
    // showing while the folder view is checked.
    QToolTip::hideText();
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("cut-texts-job-view"));

    // The folder view.
    pane->showPath(m_in);
    QVERIFY(!pane->isProxyModelUsed());
    QAbstractItemModelTester folderTester(pane->folderProxy(),
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The single row below the root is the shown folder. It has to be open, because a tool tip is
    // decided by measuring the file's cell.
    pane->expand(pane->folderProxy()->index(0, 0, pane->rootIndex()));
    // The view has changed to another model, so the narrow width is set once more.
    pane->header()->resizeSection(0, 140);
    Omvika::FilesPaneDirModel *dir = pane->model()->dirModel();
    const QModelIndex file = pane->folderProxy()->mapFromSource(dir->index(m_in + "/_0Z9Y8_" + longName));
    QVERIFY(file.isValid());
    QCOMPARE(file.data(Qt::ToolTipRole).toString(), QStringLiteral("_0Z9Y8_") + longName);
    const QModelIndex notes = pane->folderProxy()->mapFromSource(dir->index(m_in + "/notes.txt"));
    QCOMPARE(notes.data(Qt::ToolTipRole).toString(), QString());
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("cut-texts-folder-view"));
}

void tst_FilesPane::screenshots()
{
    auto pane = shownPane();
    pane->model()->dirModel()->setTopPath(m_dir->path());
    DVCore::MFilesPaneJobInfo report;
    report.jobPath = m_in + "/_0A1B2_report.pdf";
    // The two jobs differ in ticket and custom value, so one picture holds both prefix colours and
    // both icons.
    report.jobTicketIsValid = false;
    report.waitingSince = QStringLiteral("2026-12-15 09:30");
    report.custom1 = QStringLiteral("Yes");
    m_workspace->server.jobInfos.insert(report.jobPath, report);
    DVCore::MFilesPaneJobInfo brochure;
    brochure.jobPath = m_in + "/_0C3D4_brochure.indd";
    brochure.jobTicketIsValid = true;
    brochure.waitingSince = QStringLiteral("2026-12-15 09:42");
    brochure.custom1 = QStringLiteral("No");
    m_workspace->server.jobInfos.insert(brochure.jobPath, brochure);
    pane->refreshHandler(QStringLiteral("flow-1"), selection());
    for (int column = 0; column < 6; ++column)
        pane->resizeColumnToContents(column);
    pane->selectionModel()->select(viewIndex(*pane, brochure.jobPath),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The helper returns an empty text when no picture was written, which makes the saving itself
    // part of the test.
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("job-view")).isEmpty());
    pane->showPath(m_in);
    for (int column = 0; column < 4; ++column)
        pane->resizeColumnToContents(column);
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("folder-view")).isEmpty());
}

// Creates the QApplication that widgets need and runs the private slots in the order they are
// declared, with init() and cleanup() around every test and every data row. The class is declared
// in a source file, so its moc output has to be included here.
QTEST_MAIN(tst_FilesPane)
#include "tst_filespane.moc"
