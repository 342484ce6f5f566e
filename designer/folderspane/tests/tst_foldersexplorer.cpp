// The folders pane over a temporary tree: showing and remembering a
// folder, the timed refresh rule, the context menu states, the folder
// commands, the short-cuts, showing a folder in the files pane, dragging
// folders out as URLs, a folder renamed elsewhere staying selected, and a
// screenshot.
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/folderspane/foldersexplorer.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using Omvika::ConfigurationManager;
using Omvika::FoldersExplorer;

// Each test starts from a new temporary tree and new workspace and prompts doubles, and builds its
// own pane, so it may add or rename folders freely. The settings and the clipboard are shared by
// the whole process: init() removes only the last-folder key, and a test that looks at the
// clipboard puts its own content there first.
class tst_FoldersExplorer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void topLevelIsBelowTheRoot();
    void showPathRemembersKnownFolders();
    void restoreFallsBackToDocuments();
    void refreshIntervals_data();
    void refreshIntervals();
    void contextMenuStates();
    void newFolderChecks();
    void folderMadeElsewhereIsShown_data();
    void folderMadeElsewhereIsShown();
    void copyAndShortcuts();
    void showInFilesPane();
    void dragOut();
    void renamedFolderStaysSelected_data();
    void renamedFolderStaysSelected();
    void screenshot();

private:
    std::unique_ptr<FoldersExplorer> shownPane();

    // Replacing the pointer in init() deletes the previous test's tree, so no path may be kept
    // from one test to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    // Made before a test builds its pane and reset only after that pane, a local of the test, is
    // gone.
    std::unique_ptr<FakeWorkspaceCore> m_workspace;
    std::unique_ptr<FakePrompts> m_prompts;
};

// Builds the tree that the tests address by path. Directly below the root lie exactly two folders,
// Archive (empty) and Jobs; the files are there to show that the model leaves them out.
void tst_FoldersExplorer::init()
{
    // A new pane starts at the remembered folder, so without this it would start where the
    // previous test ended.
    ConfigurationManager::removeKey(QStringLiteral("General/LastFolderBrowserPath"));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path();
    QVERIFY(TestSupport::writeFile(m_root + "/Jobs/in/_0A1B2_a.pdf", "a"));
    QVERIFY(TestSupport::writeFile(m_root + "/Jobs/out/b.pdf", "b"));
    QVERIFY(QDir().mkpath(m_root + "/Jobs/in/deeper"));
    QVERIFY(QDir().mkpath(m_root + "/Archive"));
    m_workspace = std::make_unique<FakeWorkspaceCore>();
    m_prompts = std::make_unique<FakePrompts>();
}

void tst_FoldersExplorer::cleanup()
{
    m_prompts.reset();
    m_workspace.reset();
}

// Gives a visible pane for tests that need row rectangles, mouse events or the timed refresh. A
// window not exposed in time only logs a warning, because QVERIFY returns without a value and
// cannot be used in a function that returns one.
std::unique_ptr<FoldersExplorer> tst_FoldersExplorer::shownPane()
{
    auto pane = std::make_unique<FoldersExplorer>();
    // Without a parent argument the pane takes the workspace's main window. Detaching it makes it
    // a window of its own, with the unique_ptr as its only owner.
    pane->setParent(nullptr);
    // An empty runner stands in for showing the menu, so that no test waits on an open popup.
    pane->setMenuRunner([](QMenu *, const QPoint &) {});
    pane->resize(400, 300);
    pane->show();
    if (!QTest::qWaitForWindowExposed(pane.get()))
        qWarning("pane not exposed");
    return pane;
}

void tst_FoldersExplorer::topLevelIsBelowTheRoot()
{
    FoldersExplorer pane;
    Omvika::FoldersModel *model = pane.foldersModel();
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(model->filePath(pane.rootIndex()), QStringLiteral("/"));
    QVERIFY(!model->index(m_root + "/Jobs/in/_0A1B2_a.pdf").isValid()); // folders only
    model->setTopPath(m_root); // the tester walks every row
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Archive and Jobs; in, out and deeper lie further down and do not count here.
    QCOMPARE(model->rowCount(model->index(m_root)), 2);
}

void tst_FoldersExplorer::showPathRemembersKnownFolders()
{
    FoldersExplorer hidden;
    hidden.showPath(m_root + "/Jobs/in", false);
    QCOMPARE(hidden.currentPath(), m_root + "/Jobs/in");
    QCOMPARE(ConfigurationManager::getValue("General/LastFolderBrowserPath").toString(), m_root + "/Jobs/in");
    // A hidden pane records and stores the path but does not move to its row. Having no current
    // row at all is fine too, hence the first half of the condition.
    QVERIFY(!hidden.currentIndex().isValid() || hidden.foldersModel()->filePath(hidden.currentIndex()) != m_root + "/Jobs/in");

    auto pane = shownPane();
    pane->showPath(m_root + "/Jobs/out", true);
    QCOMPARE(pane->foldersModel()->filePath(pane->currentIndex()), m_root + "/Jobs/out");
    // A path the model does not know changes nothing.
    for (const QString &unknown : {m_root + "/missing", m_root + "/Jobs/out/b.pdf", QString()}) {
        // The three cases are a missing folder, a file, which a folders-only model does not hold,
        // and a null string. After each one the pane must still be at Jobs/out, and after the loop
        // so must the stored setting.
        pane->showPath(unknown, true);
        QCOMPARE(pane->currentPath(), m_root + "/Jobs/out");
    }
    QCOMPARE(ConfigurationManager::getValue("General/LastFolderBrowserPath").toString(), m_root + "/Jobs/out");
}

void tst_FoldersExplorer::restoreFallsBackToDocuments()
{
    // Stored before the pane is built, because the constructor alone has to notice that the folder
    // is gone and settle on the documents folder.
    ConfigurationManager::setValue(QStringLiteral("General/LastFolderBrowserPath"), m_root + "/gone");
    FoldersExplorer pane;
    const QString documents = Omvika::FileSystemManager::getMyDocumentsPath();
    QCOMPARE(pane.currentPath(), documents);
}

void tst_FoldersExplorer::refreshIntervals_data()
{
    QTest::addColumn<qint64>("took");
    QTest::addColumn<int>("interval");
    // The rows fit 2.5 times the duration with a floor of 5000: 1200 would give 3000 and is raised
    // to 5000, while 3000 gives 7500. The rows 500 and 501 pin the step from 2000 to 5000.
    QTest::newRow("400") << qint64(400) << 2000;
    QTest::newRow("500") << qint64(500) << 2000;
    QTest::newRow("501") << qint64(501) << 5000;
    QTest::newRow("1200") << qint64(1200) << 5000;
    QTest::newRow("3000") << qint64(3000) << 7500;
}

void tst_FoldersExplorer::refreshIntervals()
{
    QFETCH(qint64, took);
    QFETCH(int, interval);
    QCOMPARE(FoldersExplorer::refreshInterval(took), interval);
}

void tst_FoldersExplorer::contextMenuStates()
{
    auto pane = shownPane();
    pane->showPath(m_root + "/Jobs", false);
    QMenu *shown = nullptr;
    // Records which menu would be shown and returns at once, so sendEvent() below comes back
    // without a popup.
    pane->setMenuRunner([&](QMenu *menu, const QPoint &) { shown = menu; });
    const QModelIndex jobs = pane->currentIndex();
    pane->selectionModel()->select(jobs, QItemSelectionModel::ClearAndSelect);
    // Text without URLs must leave Paste disabled. Setting it here keeps the result independent of
    // what the clipboard held before.
    QApplication::clipboard()->setText(QStringLiteral("plain text"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, pane->visualRect(jobs).center());
    // Sent to the viewport, since visualRect() gives viewport coordinates; the scroll area passes
    // the event on to the pane's contextMenuEvent().
    QApplication::sendEvent(pane->viewport(), &event);
    QCOMPARE(shown, pane->contextMenu());
    QCOMPARE(pane->contextPath(), m_root + "/Jobs");
    QVERIFY(pane->copyAction()->isEnabled());
    QVERIFY(pane->deleteAction()->isEnabled());
    QVERIFY(!pane->pasteAction()->isEnabled());
    QStringList texts;
    for (QAction *action : pane->contextMenu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{"Open in File Manager", "Show in files pane", "-", "Copy", "Paste", "Delete",
                                 "-", "New folder", "-", "Refresh"}));
    // The clipboard takes ownership of the data in setMimeData(), so it is not deleted here.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(m_root + "/Archive")});
    QApplication::clipboard()->setMimeData(data);
    // The same event a second time: the action states are worked out anew at each opening, and the
    // folder URL now enables Paste.
    QApplication::sendEvent(pane->viewport(), &event);
    QVERIFY(pane->pasteAction()->isEnabled());
}

void tst_FoldersExplorer::newFolderChecks()
{
    auto pane = shownPane();
    pane->showPath(m_root + "/Jobs", false);
    pane->setContextPath(m_root + "/Jobs");
    // One answer is used up by each NewFolder command. The recorded calls run: 0 asks for a name,
    // 1 refuses "a.b" for its dot, 2 asks again, 3 reports that "in" exists, 4 asks for the name
    // that succeeds.
    m_prompts->textAnswers = {QStringLiteral("a.b"), QStringLiteral("in"), QStringLiteral("with space"),
                              QString()};
    pane->performOperation(FoldersExplorer::NewFolder);
    QCOMPARE(m_prompts->calls.at(1).title, QStringLiteral("Invalid folder name"));
    QCOMPARE(m_prompts->calls.at(1).text,
             QStringLiteral("Invalid folder name. The following characters are not allowed in the folder "
                            "names: \\, /, *, :, ?, \", <, >, ."));
    QVERIFY(!QFileInfo::exists(m_root + "/Jobs/a.b"));
    pane->performOperation(FoldersExplorer::NewFolder);
    QCOMPARE(m_prompts->calls.at(3).title, QStringLiteral("Folder already exists"));
    QCOMPARE(m_prompts->calls.at(3).text,
             "Cannot create folder in because folder with such name already exists in " + m_root + "/Jobs");
    pane->performOperation(FoldersExplorer::NewFolder);
    QVERIFY(QFileInfo(m_root + "/Jobs/with space").isDir());
    // The model must know the folder as soon as the command returns; nothing here waits for the
    // timer.
    QVERIFY(pane->foldersModel()->index(m_root + "/Jobs/with space").isValid());
    const int calls = int(m_prompts->calls.size());
    pane->performOperation(FoldersExplorer::NewFolder); // cancelled
    // Cancelling adds the question itself and no message after it.
    QCOMPARE(m_prompts->calls.size(), calls + 1);
}

void tst_FoldersExplorer::folderMadeElsewhereIsShown_data()
{
    // How the user comes back to a folder read before, away from the
    // current folder: opening it again, or selecting it and waiting.
    QTest::addColumn<QString>("how");
    QTest::newRow("opened again") << "reopened";
    QTest::newRow("selected") << "selected";
    // Left open while another folder is current and selected.
    QTest::newRow("left open") << "open";
}

void tst_FoldersExplorer::folderMadeElsewhereIsShown()
{
    QFETCH(QString, how);
    const bool reopened = how == QLatin1String("reopened");
    auto pane = shownPane();
    Omvika::FoldersModel *model = pane->foldersModel();
    // "Archive" is read (opened, empty); the current folder is elsewhere,
    // so the timed refresh of its parent leaves "Archive" out.
    pane->showPath(m_root + "/Archive", false);
    // Opening the folder while it is empty makes the model hold zero rows for it, so the folder
    // made later is a change to notice and not part of a first read.
    pane->expand(model->index(m_root + "/Archive"));
    QCOMPARE(model->rowCount(model->index(m_root + "/Archive")), 0);
    if (how != QLatin1String("open"))
        pane->collapse(model->index(m_root + "/Archive"));
    pane->showPath(m_root + "/Jobs/in", false);
    QVERIFY(QDir().mkpath(m_root + "/Archive/made elsewhere"));
    const QModelIndex archive = model->index(m_root + "/Archive");
    if (how == QLatin1String("open")) {
        QCOMPARE(model->filePath(pane->currentIndex()), m_root + "/Jobs/in");
        QVERIFY(pane->isExpanded(archive));
        // Nothing touches Archive in this case, so only the timed refresh can bring the row in.
        // The macro keeps the event loop running meanwhile, and 20 seconds leave room for several
        // intervals of 2000 or 5000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(archive), 1, 20000);
    } else if (reopened) {
        pane->expand(archive);
        // Checked without waiting, because opening a folder reads it again within the call.
        QCOMPARE(model->rowCount(archive), 1);
    } else {
        pane->scrollTo(archive);
        // On the part of the row in sight: a long folder name above it (a
        // checkout in a deep folder) widens the column past the viewport.
        QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier,
                          pane->visualRect(archive).intersected(pane->viewport()->rect()).center());
        QCOMPARE(pane->currentIndex(), archive);
        // A click moves the tree's current row but not the current path. The timed refresh covers
        // the selected folder as well, so the new row arrives although Archive is still closed.
        QCOMPARE(pane->currentPath(), m_root + "/Jobs/in");
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(archive), 1, 20000);
        pane->expand(archive);
    }
    const QModelIndex made = model->index(0, 0, archive);
    QCOMPARE(made.data().toString(), QStringLiteral("made elsewhere"));
    // A valid rectangle shows that the view has laid the row out, beyond the model merely knowing
    // it.
    QVERIFY(pane->visualRect(made).isValid());
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("made-elsewhere-") + how);
}

void tst_FoldersExplorer::copyAndShortcuts()
{
    auto pane = shownPane();
    pane->showPath(m_root + "/Archive", false);
    pane->selectionModel()->select(pane->currentIndex(), QItemSelectionModel::ClearAndSelect);
    pane->setFocus();
    // Qt sends ShortcutOverride ahead of a key press to ask whether the focused widget wants the
    // key itself; accepting it keeps a shortcut elsewhere in the window from taking Ctrl+C. The
    // pane copies on this event already, as no key press follows before the clipboard is checked.
    QKeyEvent copy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(pane.get(), &copy);
    QVERIFY(copy.isAccepted());
    QCOMPARE(QApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(m_root + "/Archive")});
    // Delete asks first; No keeps the folder.
    m_prompts->messageAnswers = {QMessageBox::No};
    QTest::keyClick(pane.get(), Qt::Key_Delete);
    // Copying asked nothing, so the delete question is the first and only call.
    QCOMPARE(m_prompts->calls.size(), 1);
    QCOMPARE(m_prompts->calls.at(0).title, QStringLiteral("Confirm delete"));
    QCOMPARE(m_prompts->calls.at(0).text,
             QStringLiteral("Are you sure you want to delete the Archive directory and all of its contents?"));
    QVERIFY(QFileInfo::exists(m_root + "/Archive"));
}

void tst_FoldersExplorer::showInFilesPane()
{
    auto pane = shownPane();
    Omvika::FilesPane files(nullptr);
    pane->setFilesPane(&files);
    // OpenLocal works on the context path, set here directly in place of a right click, and not on
    // the current folder, which this test never chooses.
    pane->setContextPath(m_root + "/Jobs/in");
    pane->performOperation(FoldersExplorer::OpenLocal);
    QVERIFY(!files.isProxyModelUsed());
    QCOMPARE(files.folderProxy()->rootPath(), m_root + "/Jobs/in");
}

void tst_FoldersExplorer::dragOut()
{
    auto pane = shownPane();
    pane->showPath(m_root + "/Jobs/out", false);
    QList<QList<QUrl>> drags;
    // Notes the URLs while the drag object exists and does not start it; a real drag would run its
    // own loop until the drop.
    pane->setDragRunner([&](QDrag *drag) { drags.append(drag->mimeData()->urls()); });
    const QPoint at = pane->visualRect(pane->currentIndex()).center();
    // The press has to come first, because the distance of the later moves is measured from it.
    QTest::mousePress(pane->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Too short, then with a second button: no drag.
    QMouseEvent shortMove(QEvent::MouseMove, at + QPoint(1, 0), pane->viewport()->mapToGlobal(at),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane->viewport(), &shortMove);
    // Five pixels beyond the platform's drag distance, so the next move can be refused only for
    // its second button.
    const QPoint far = at + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent twoButtons(QEvent::MouseMove, far, pane->viewport()->mapToGlobal(far), Qt::NoButton,
                           Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(pane->viewport(), &twoButtons);
    QVERIFY(drags.isEmpty());
    QMouseEvent move(QEvent::MouseMove, far, pane->viewport()->mapToGlobal(far), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The same point as the refused move, now with the left button alone, so the buttons make the
    // difference.
    QApplication::sendEvent(pane->viewport(), &move);
    QCOMPARE(drags.size(), 1);
    QCOMPARE(drags.at(0), QList<QUrl>{QUrl::fromLocalFile(m_root + "/Jobs/out")});
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, Qt::NoModifier, far);
}

void tst_FoldersExplorer::renamedFolderStaysSelected_data()
{
    // The new name sorts the folder after its next sibling, before its
    // previous one, or leaves it in its place.
    QTest::addColumn<QString>("newName");
    // With Alpha, Beta and Gamma in rows 0 to 2, Beta starts in row 1. "Omega" takes it to row 2
    // behind Gamma, "Aardvark" to row 0 before Alpha, and "Beta two" keeps it in row 1.
    QTest::newRow("moves down") << "Omega";
    QTest::newRow("moves up") << "Aardvark";
    QTest::newRow("stays in place") << "Beta two";
}

void tst_FoldersExplorer::renamedFolderStaysSelected()
{
    QFETCH(QString, newName);
    const QString folders = m_root + "/Renamed";
    for (const char *name : {"Alpha", "Beta", "Gamma"})
        QVERIFY(QDir().mkpath(folders + "/" + name));
    auto pane = shownPane();
    Omvika::FoldersModel *model = pane->foldersModel();
    model->setTopPath(m_root); // the tester walks every row
    // The tester stays attached to the end of the test, so a wrong row signal during the re-read
    // fails it even if the final rows are right.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Makes a sibling of Beta the current folder: the timed refresh reads the current folder's
    // parent, which is where the rename will happen.
    pane->showPath(folders + "/Gamma", false);
    // The user clicks "Beta".
    const QModelIndex beta = model->index(folders + "/Beta");
    pane->scrollTo(beta);
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier,
                      pane->visualRect(beta).intersected(pane->viewport()->rect()).center());
    QCOMPARE(model->filePath(pane->currentIndex()), folders + "/Beta");

    // Renamed in the file manager; the pane reads the folder again.
    QVERIFY(QDir(folders).rename("Beta", newName));
    const QString renamed = folders + "/" + newName;
    QTRY_VERIFY_WITH_TIMEOUT(model->index(renamed).isValid(), 20000);
    // No further wait: once the model knows the new name, the current row and the selection must
    // have followed it.
    QCOMPARE(model->filePath(pane->currentIndex()), renamed);
    const QModelIndexList selected = pane->selectionModel()->selectedIndexes();
    // Exactly one row, so neither the old row nor a neighbour that moved into its place may stay
    // selected.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(model->filePath(selected.first()), renamed);
    QVERIFY(pane->visualRect(selected.first()).isValid());
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("renamed-folder-") + newName);
}

void tst_FoldersExplorer::screenshot()
{
    auto pane = shownPane();
    pane->showPath(m_root + "/Jobs/in/deeper", false);
    // The picture is the subject of this test, so an empty result fails it; the other tests ignore
    // the result.
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("folders-pane")).isEmpty());
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(tst_FoldersExplorer)
#include "tst_foldersexplorer.moc"
