/*
 * Drives SelectFromListDialog and SelectFromLibraryDialog with simulated clicks and compares what
 * their lists, buttons and results then show. init() makes a fresh FakeAppProxy, whose main window
 * is handed to the dialogs, and cleanup() finalizes it. In between, a test builds a dialog, shows
 * it with showActive(), finds its widgets by object name or button text, and reads the outcome
 * from getCurrentItems() or getCurrentItem(). Object names such as "available", "chosen" and
 * "entries" and the button texts are thus fixed points: renaming one in a dialog breaks the tests
 * here.
 */
#include "guilib/valuedialogs/selectfromlibrarydialog.h"
#include "guilib/valuedialogs/selectfromlistdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using GuiLib::SelectFromLibraryDialog;
using GuiLib::SelectFromListDialog;
using namespace DialogTesting;

// Qt Test runs the private slots as tests, apart from init() and cleanup(), which surround each
// test function and data row, and the _data slots, which feed rows to the slot named without that
// ending.
class TestSelectionDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listFrame_data();
    void listFrame();
    void chosenEntryHiddenUntilRemoved();
    void chosenEntryNotAvailableShowsNothing();
    void repeatedAvailableEntries();
    void orderingAddsTwiceAndHidesUntilRemoveAll();
    void moveButtons();
    void moveUpMovesTheSelectedEntry();
    void removeAllAndEmptyResult();
    void doubleClicksAddAndRemove();
    void libraryFrame();
    void libraryPreselection_data();
    void libraryPreselection();
    void libraryResultIsTheEntryShownChosen();
    void libraryDoubleClickAccepts();

private:
    // The caller owns the result. The tests hold it in a unique_ptr, so it is gone before
    // cleanup() finalizes the host.
    SelectFromListDialog *makeList(const QStringList &chosen, const QStringList &available,
                                   bool ordering);
    // Set by init() and null again after cleanup(), so it is usable only while a test runs.
    FakeAppProxy *m_host = nullptr;
};

void TestSelectionDialogs::init()
{
    m_host = new FakeAppProxy;
}

void TestSelectionDialogs::cleanup()
{
    // The proxy is ended through finalize() and not with delete; the pointer is then cleared so
    // that no stale proxy can be used.
    IPEAppProxy::finalize();
    m_host = nullptr;
}

// Fixes the title and prompt so that tests vary just the two lists and the ordering flag.
// listFrame() compares the title literally, so change both together.
SelectFromListDialog *TestSelectionDialogs::makeList(const QStringList &chosen,
                                                     const QStringList &available, bool ordering)
{
    return new SelectFromListDialog(&m_host->mainWindow(), QStringLiteral("Choose types"),
                                    QStringLiteral("Choose the file types"), chosen, available,
                                    ordering);
}

void TestSelectionDialogs::listFrame_data()
{
    QTest::addColumn<bool>("ordering");
    QTest::newRow("without ordering") << false;
    QTest::newRow("with ordering") << true;
}

void TestSelectionDialogs::listFrame()
{
    QFETCH(bool, ordering);
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("PDF")}, {QStringLiteral("PDF"), QStringLiteral("TIFF")}, ordering));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose types"));
    verifyFrame(dialog.get(), QSize(512, 352), m_host->alignedDialogs);
    // A failing check inside verifyFrame() returns just from that helper, so the test has to ask
    // for the failure and stop by itself.
    if (QTest::currentTestFailed())
        return;
    // Has to come before the isVisible() checks: a child of a window that is not shown reports
    // false whatever its own state.
    QVERIFY(showActive(dialog.get()));
    QVERIFY(button(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(button(dialog.get(), QStringLiteral("Cancel")));
    // Without ordering the move buttons are hidden, not absent, so button() has to find them in
    // both modes.
    QCOMPARE(button(dialog.get(), QStringLiteral("Move Up"))->isVisible(), ordering);
    QCOMPARE(button(dialog.get(), QStringLiteral("Move Down"))->isVisible(), ordering);
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), ordering ? QStringLiteral("list-ordering")
                                                                : QStringLiteral("list"))
                 .isEmpty());
}

// Without ordering, an entry that is in both lists shows in one at a time. With B chosen,
// available shows A and C; Remove brings B back and Add hides it again.
void TestSelectionDialogs::chosenEntryHiddenUntilRemoved()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("B")}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, false));
    QVERIFY(showActive(dialog.get()));
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("available"));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    QCOMPARE(visibleTexts(available), (QStringList{"A", "C"}));

    clickRow(chosen, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("< Remove")));
    // B comes back between A and C and not at the end, so its place in the list is kept while it
    // is chosen.
    QCOMPARE(visibleTexts(available), (QStringList{"A", "B", "C"}));
    QVERIFY(dialog->getCurrentItems().isEmpty());

    clickRow(available, 1);
    QVERIFY(click(dialog.get(), QStringLiteral("Add >")));
    QCOMPARE(visibleTexts(available), (QStringList{"A", "C"}));
    QCOMPARE(dialog->getCurrentItems(), QStringList{"B"});
    QVERIFY(!button(dialog.get(), QStringLiteral("Add >"))->isEnabled()); // deselected
}

// A chosen entry that available does not know is still kept and returned. Removing it must not add
// "Gone" to available.
void TestSelectionDialogs::chosenEntryNotAvailableShowsNothing()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("Gone")}, {QStringLiteral("A")}, false));
    QVERIFY(showActive(dialog.get()));
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("available"));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    QCOMPARE(dialog->getCurrentItems(), QStringList{"Gone"});
    clickRow(chosen, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("< Remove")));
    QCOMPARE(visibleTexts(available), QStringList{"A"});
    QCOMPARE(texts(available), QStringList{"A"});
}

// Chosen A meets available A, A, B. The rows are checked by index because their equal texts cannot
// tell them apart; row 0 stays hidden and row 1 visible throughout.
void TestSelectionDialogs::repeatedAvailableEntries()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("A")}, {QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}, false));
    QVERIFY(showActive(dialog.get()));
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("available"));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    // Construction hides only the first.
    QVERIFY(available->item(0)->isHidden());
    QVERIFY(!available->item(1)->isHidden());
    // Removing needs exactly one match, so neither shows again.
    clickRow(chosen, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("< Remove")));
    QVERIFY(available->item(0)->isHidden());
    QVERIFY(!available->item(1)->isHidden());
}

// With ordering, adding does not hide the entry, so the same one can be chosen more than once.
// From C, adding B, B and A gives C, B, B, A: additions go to the end in click order.
void TestSelectionDialogs::orderingAddsTwiceAndHidesUntilRemoveAll()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("C")}, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, true));
    QVERIFY(showActive(dialog.get()));
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("available"));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    QCOMPARE(visibleTexts(available), (QStringList{"A", "B"}));

    // The hidden C is the last row, so rows 0 and 1 are the visible A and B.
    clickRow(available, 1);
    QVERIFY(click(dialog.get(), QStringLiteral("Add >")));
    QVERIFY(click(dialog.get(), QStringLiteral("Add >"))); // still selected
    clickRow(available, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("Add >")));
    QCOMPARE(dialog->getCurrentItems(), (QStringList{"C", "B", "B", "A"}));
    QCOMPARE(visibleTexts(available), (QStringList{"A", "B"}));

    // The entry chosen at construction stays hidden after "< Remove"...
    clickRow(chosen, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("< Remove")));
    QCOMPARE(dialog->getCurrentItems(), (QStringList{"B", "B", "A"}));
    QCOMPARE(visibleTexts(available), (QStringList{"A", "B"}));

    // ...and shows again only after "<< Remove All".
    std::unique_ptr<SelectFromListDialog> again(
        makeList({QStringLiteral("C")}, {QStringLiteral("A"), QStringLiteral("C")}, true));
    // A new dialog starts with C chosen and hidden again, so the removal above cannot influence
    // this check.
    QVERIFY(showActive(again.get()));
    QVERIFY(click(again.get(), QStringLiteral("<< Remove All")));
    QCOMPARE(visibleTexts(again->findChild<QListWidget *>(QStringLiteral("available"))),
             (QStringList{"A", "C"}));
    QVERIFY(again->getCurrentItems().isEmpty());
}

// Walks the selection down A, B, C: the first row can only move down, the last only up, the middle
// one both ways.
void TestSelectionDialogs::moveButtons()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, {}, true));
    QVERIFY(showActive(dialog.get()));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    QAbstractButton *up = button(dialog.get(), QStringLiteral("Move Up"));
    QAbstractButton *down = button(dialog.get(), QStringLiteral("Move Down"));
    // Nothing selected.
    QVERIFY(!up->isEnabled());
    QVERIFY(!down->isEnabled());
    clickRow(chosen, 0);
    QVERIFY(!up->isEnabled());
    QVERIFY(down->isEnabled());
    clickRow(chosen, 1);
    QVERIFY(up->isEnabled());
    QVERIFY(down->isEnabled());
    clickRow(chosen, 2);
    QVERIFY(up->isEnabled());
    QVERIFY(!down->isEnabled());
}

// The selection must follow the moved entry. With C selected, two clicks turn A, B, C into A, C, B
// and then C, A, B. Had the selection stayed on row 2, the second click would have moved B back
// up.
void TestSelectionDialogs::moveUpMovesTheSelectedEntry()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, {}, true));
    QVERIFY(showActive(dialog.get()));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    clickRow(chosen, 2);
    QVERIFY(click(dialog.get(), QStringLiteral("Move Up")));
    QCOMPARE(dialog->getCurrentItems(), (QStringList{"A", "C", "B"}));
    QVERIFY(click(dialog.get(), QStringLiteral("Move Up")));
    QCOMPARE(dialog->getCurrentItems(), (QStringList{"C", "A", "B"}));
    QCOMPARE(chosen->selectedItems().size(), 1);
    QCOMPARE(chosen->selectedItems().first()->text(), QStringLiteral("C"));
    // C is at the top now, so it can only go down again.
    QVERIFY(!button(dialog.get(), QStringLiteral("Move Up"))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Move Down")));
    QCOMPARE(dialog->getCurrentItems(), (QStringList{"A", "C", "B"}));
}

// Choosing nothing is a valid result: Ok still accepts the dialog when the chosen list is empty.
void TestSelectionDialogs::removeAllAndEmptyResult()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({QStringLiteral("A")}, {QStringLiteral("A"), QStringLiteral("B")}, false));
    QVERIFY(showActive(dialog.get()));
    QAbstractButton *removeAll = button(dialog.get(), QStringLiteral("<< Remove All"));
    // Remove All depends on chosen having entries, not on a selection, unlike the two buttons
    // checked next.
    QVERIFY(removeAll->isEnabled());
    QVERIFY(!button(dialog.get(), QStringLiteral("< Remove"))->isEnabled());
    QVERIFY(!button(dialog.get(), QStringLiteral("Add >"))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("<< Remove All")));
    QVERIFY(!removeAll->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->getCurrentItems(), QStringList());
}

// A double click does for its row what Add or Remove does: B goes to chosen and back, and
// available ends up showing both entries.
void TestSelectionDialogs::doubleClicksAddAndRemove()
{
    std::unique_ptr<SelectFromListDialog> dialog(
        makeList({}, {QStringLiteral("A"), QStringLiteral("B")}, false));
    QVERIFY(showActive(dialog.get()));
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("available"));
    auto *chosen = dialog->findChild<QListWidget *>(QStringLiteral("chosen"));
    doubleClickRow(available, 1);
    QCOMPARE(dialog->getCurrentItems(), QStringList{"B"});
    doubleClickRow(chosen, 0);
    QVERIFY(dialog->getCurrentItems().isEmpty());
    QCOMPARE(visibleTexts(available), (QStringList{"A", "B"}));
}

// The dialog lives on the stack and so is destroyed on return, before cleanup() finalizes the
// proxy whose window it was given.
void TestSelectionDialogs::libraryFrame()
{
    SelectFromLibraryDialog dialog(&m_host->mainWindow(), QStringLiteral("Choose a library"),
                                   QStringLiteral("Choose one"), QString(),
                                   {QStringLiteral("Alpha"), QStringLiteral("Beta")});
    verifyFrame(&dialog, QSize(400, 300), m_host->alignedDialogs);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(showActive(&dialog));
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("library")).isEmpty());
}

void TestSelectionDialogs::libraryPreselection_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");
    QTest::newRow("empty current: the first") << "" << QStringList{"Alpha", "Beta"} << "Alpha";
    QTest::newRow("current in the list") << "Beta" << QStringList{"Alpha", "Beta"} << "Beta";
    // An unknown current value is not replaced by the first entry; nothing is selected.
    QTest::newRow("current not in the list") << "Gamma" << QStringList{"Alpha", "Beta"} << "";
    // The match respects letter case, so beta does not find Beta.
    QTest::newRow("other letter case") << "beta" << QStringList{"Alpha", "Beta"} << "";
    QTest::newRow("no entries") << "" << QStringList{} << "";
}

// One expected text drives three checks that must agree: the selected row, whether Ok is enabled,
// and getCurrentItem().
void TestSelectionDialogs::libraryPreselection()
{
    QFETCH(QString, current);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    SelectFromLibraryDialog dialog(&m_host->mainWindow(), QStringLiteral("Library"),
                                   QStringLiteral("Choose"), current, entries);
    QVERIFY(showActive(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("entries"));
    const QList<QListWidgetItem *> items = list->selectedItems();
    // No selection is compared as an empty string, which also avoids calling first() on an empty
    // list.
    QCOMPARE(items.isEmpty() ? QString() : items.first()->text(), selected);
    QCOMPARE(button(&dialog, QStringLiteral("Ok"))->isEnabled(), !selected.isEmpty());
    QCOMPARE(dialog.getCurrentItem(), selected);
    // Only rows with entries but no preselection go on, such as Gamma and beta. Both have two
    // entries, so row 1 exists and clicking it gives Beta.
    if (!selected.isEmpty() || entries.isEmpty())
        return;
    // Nothing chosen yet: picking an entry enables Ok.
    clickRow(list, 1);
    QVERIFY(button(&dialog, QStringLiteral("Ok"))->isEnabled());
    QCOMPARE(dialog.getCurrentItem(), entries.at(1));
}

// Gamma is the last of three rows, so a result taken from the first row would be Alpha and fail.
void TestSelectionDialogs::libraryResultIsTheEntryShownChosen()
{
    // The list has the focus when the dialog shows; Ok at once must give
    // the preselected entry, not the first row.
    SelectFromLibraryDialog dialog(&m_host->mainWindow(), QStringLiteral("Library"),
                                   QStringLiteral("Choose"), QStringLiteral("Gamma"),
                                   {QStringLiteral("Alpha"), QStringLiteral("Beta"),
                                    QStringLiteral("Gamma")});
    QVERIFY(showActive(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("entries"));
    // An item view without a current row can make its first row current when it gets the focus, so
    // the focus is set here on purpose.
    list->setFocus();
    QVERIFY(click(&dialog, QStringLiteral("Ok")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getCurrentItem(), QStringLiteral("Gamma"));
}

// A double click chooses the row and accepts in one step, and the choice must still be readable
// once the dialog has closed.
void TestSelectionDialogs::libraryDoubleClickAccepts()
{
    SelectFromLibraryDialog dialog(&m_host->mainWindow(), QStringLiteral("Library"),
                                   QStringLiteral("Choose"), QString(),
                                   {QStringLiteral("Alpha"), QStringLiteral("Beta")});
    QVERIFY(showActive(&dialog));
    doubleClickRow(dialog.findChild<QListWidget *>(QStringLiteral("entries")), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.getCurrentItem(), QStringLiteral("Beta"));
}

// Provides main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSelectionDialogs)
#include "tst_selectiondialogs.moc"
