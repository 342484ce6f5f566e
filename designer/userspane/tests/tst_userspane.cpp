/*
 * Drives the users pane by clicks, keys and selections and checks after each step both what its
 * widgets show and what the SQLite tables behind it hold. Each test gets a new folder and fresh
 * fake points from init(), fills a database through database() and usually opens it with
 * loadedPane(), which loads the pane at once. The points stand in for the designer's flows, so
 * they must be set before a load to have an effect on it. Database and pane are looked at
 * separately, because a pane can show a value it did not store, or store one it does not show.
 * Message boxes and password prompts are recorded or answered by the test pane unless a test turns
 * on realDialogs.
 */
#include "designer/userspane/userspane.h"
#include "designer/dialogs/passworddialog.h"
#include "core/jobs/passwordhash.h"
#include "tests/support/screenshots.h"
#include "userdbfixture.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

using DVCore::PointCheckpoint;
using DVCore::PointSubmitPoint;
using Omvika::UsersPane;

namespace {

// The background a line edit gets while its text cannot be accepted; warned() compares the field's
// colour with exactly this value.
const QColor kWarning(255, 151, 151);
// The text colour, in both columns, of a user whose group number matches no group.
const QColor kRed(255, 0, 0);

// Reads the top-level rows in the order shown, so a comparison with a list checks the sorting as
// well as the contents. Children are not visited.
QStringList texts(const QTreeWidget *tree, int column = 0)
{
    QStringList result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << tree->topLevelItem(i)->text(column);
    return result;
}

QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

QStringList texts(const QComboBox *combo)
{
    QStringList result;
    for (int i = 0; i < combo->count(); ++i)
        result << combo->itemText(i);
    return result;
}

// The check box is read from the first column, and the states come in row order, so they line up
// with the names texts() returns for the same tree.
QList<Qt::CheckState> states(const QTreeWidget *tree)
{
    QList<Qt::CheckState> result;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        result << tree->topLevelItem(i)->checkState(0);
    return result;
}

QList<Qt::CheckState> states(const QListWidget *list)
{
    QList<Qt::CheckState> result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->checkState();
    return result;
}

// Joins the selected names with commas, so a comparison with one name also proves that no second
// row is selected: two rows would give "A,B".
QString selectedItemsText(const QTreeWidget *tree)
{
    QStringList result;
    for (const QTreeWidgetItem *item : tree->selectedItems())
        result << item->text(0);
    return result.join(QLatin1Char(','));
}

// Looks through the first column of the top-level rows for the whole text with its case, so "b"
// does not find "B". No match and more than one match both give null, which keeps a test from
// going on with an arbitrary one of two equal rows.
QTreeWidgetItem *find(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    return found.size() == 1 ? found.first() : nullptr;
}

// Types `text` over the field's contents, then Return ends the editing.
void typeInto(QLineEdit *edit, const QString &text, bool finish = true)
{
    // With everything selected, the first key replaces the old text instead of adding to it.
    edit->selectAll();
    // An empty string sends no keys at all, so the selected text has to be deleted by a key of its
    // own.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
    // With `finish` false the edit stays open, which lets a test look at the warning colour before
    // Return accepts the text or puts the old one back.
    if (finish)
        QTest::keyClick(edit, Qt::Key_Return);
}

// Looks at the Base role of the Active colour group, the background of a line edit, whether or not
// the field has the focus at that moment.
bool warned(const QLineEdit *edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Base) == kWarning;
}

// Picks an entry as a user does. QComboBox emits textActivated for the user's choice but not for
// setCurrentIndex(), so the signal is emitted by hand; without it the pane would show the new
// entry and never hear of the choice. The index is set first, so that the combo already shows the
// entry when the pane's handler runs.
void choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index);
    emit combo->textActivated(text);
}

// Names the columns of `tree` that show less than their widest text or
// their header; empty when none.
QString cutColumns(QTreeWidget *tree)
{
    // Each entry carries the numbers needed to understand a failure: a column 80 pixels wide with
    // contents of 95 and a header of 60 is reported as its title followed by "(80 < 95, 60)".
    // Being narrower than either one is enough to be listed.
    QStringList cut;
    const QAbstractItemView *view = tree; // where the widest text's width is public
    for (int column = 0; column < tree->columnCount(); ++column) {
        const int width = tree->header()->sectionSize(column);
        // The hint covers the rows the view takes into account for its column width, which is why
        // the callers show the pane first.
        const int contents = view->sizeHintForColumn(column);
        const int header = tree->header()->sectionSizeHint(column);
        if (width < contents || width < header)
            cut << tree->headerItem()->text(column) + QStringLiteral(" (%1 < %2, %3)").arg(width).arg(contents).arg(header);
    }
    return cut.join(QStringLiteral(", "));
}

} // namespace

// One object runs all the tests in turn, so the members live on from one test to the next. init()
// and cleanup() are called by Qt Test around each test, and around each data row of userNames()
// and email().
class tst_UsersPane : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyDatabase();
    void groupsWithoutUsers();
    void loadsUsersGroupsAndRights();
    void pointsFollowTheFlows();
    void pointsKeptUntilFlowsKnown();
    void unreadableDatabase();
    void unreadableDatabaseMessageBox();
    void headersRegistered();
    void delegateAddsRoom();
    void columnsShowTheirTexts();

    void addGroupThreeTimes();
    void generatedUserNameReused();
    void addUserGoesToFirstGroup();
    void userNames_data();
    void userNames();
    void takenNameTurnsRed();
    void email_data();
    void email();
    void fullNameStoredEveryTime();
    void chooseGroup();
    void removeGroupKeepsUsers();
    void removeUser();
    void allSubmitPointsTickedAndCleared();
    void allGroupsAndCheckpoints();
    void tickEntries();
    void renameGroup();
    void emptySelectionKeepsDetails();
    void setPassword();
    void passwordDialog();
    void refusedWritesPutBack();

private:
    // A database with the tables; `setup` statements run on it.
    QString database(const QStringList &setup = {});
    // The pane keeps a pointer to m_points, so it must not outlive this object; the tests hold it
    // in a local and it is gone before cleanup() runs.
    std::unique_ptr<RecordingUsersPane> loadedPane(const QString &path);

    // The folder of the running test, with the database files in it; removed from the disk when it
    // is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The test's own access to the database file, beside the pane's. It belongs to the file made
    // last by database() and reads the tables without going through the pane.
    std::unique_ptr<UserDbFixture> m_db;
    // What the pane is told about flows and points. A test may change it after a load, but the
    // change shows in the tables only after the next loadUserData().
    FakePoints m_points;
    // Numbers the database files, so that two calls of database() in one test never share a file.
    // It goes on counting across tests.
    int m_files = 0;
};

// Starts each test with two flows and three points: two submit points, "Upload" in F1 and "Drop"
// in F2, and one checkpoint, "Approve" in F1. Tests that list points in their SQL use the same
// flow and element ids, so the load recognises those rows and keeps their numbers.
void tst_UsersPane::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A whole new object, not just new lists, so that `holds` and `listed` from the last test are
    // back at their first values too.
    m_points = FakePoints();
    m_points.flowNames = {{"F1", "Flow one"}, {"F2", "Flow two"}};
    m_points.points = {{"F1", "E1", PointSubmitPoint, "Upload"},
                       {"F1", "E2", PointCheckpoint, "Approve"},
                       {"F2", "E3", PointSubmitPoint, "Drop"}};
}

// The fixture works on a file inside the folder, so it is let go first and the folder is removed
// after it.
void tst_UsersPane::cleanup()
{
    m_db.reset();
    m_dir.reset();
}

// Makes the next numbered file, creates the tables and runs the statements in order, stopping at
// the first that fails. A failure gives an empty path instead of a half-filled database, and the
// test then fails at its first look at the contents. The fixture in m_db is replaced, so later
// reads go to the new file.
QString tst_UsersPane::database(const QStringList &setup)
{
    // The counter is raised before use: the first file is UserDatabase1.db3.
    const QString path = m_dir->filePath(QStringLiteral("UserDatabase%1.db3").arg(++m_files));
    m_db = std::make_unique<UserDbFixture>(path);
    if (!m_db->create())
        return QString();
    for (const QString &statement : setup)
        if (!m_db->run(statement))
            return QString();
    return path;
}

// Gives back a pane that has already read `path`, laid out at a fixed size but not shown. The load
// also brings the points table in line with m_points, so the table may hold more rows than the
// test's statements put in.
std::unique_ptr<RecordingUsersPane> tst_UsersPane::loadedPane(const QString &path)
{
    auto pane = std::make_unique<RecordingUsersPane>(&m_points);
    pane->resize(1000, 760);
    // Child geometries as on screen, so clicks land on the buttons.
    pane->layout()->activate();
    pane->loadUserData(path);
    return pane;
}

// With no groups there is nowhere to put a user, so addUserButton is disabled along with the
// fields; adding a group is the one way forward and stays enabled.
void tst_UsersPane::emptyDatabase()
{
    // The load would otherwise add the three points of init() to the tables.
    m_points.points.clear();
    auto pane = loadedPane(database());
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("[No Users Defined]"));
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("[No Groups Defined]"));
    // The chooser's one entry is the empty one, which stands for "no group".
    QCOMPARE(texts(pane->groupChooser()), QStringList({""}));
    for (QWidget *w : std::initializer_list<QWidget *>{pane->nameEdit(), pane->fullNameEdit(),
                                                       pane->emailEdit(), pane->groupChooser(),
                                                       pane->setPasswordButton(), pane->addUserButton(),
                                                       pane->removeUserButton(), pane->removeGroupButton()})
        QVERIFY2(!w->isEnabled(), qPrintable(w->metaObject()->className()));
    QVERIFY(pane->addGroupButton()->isEnabled());
    QVERIFY(pane->warnings.isEmpty());
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("userspane-empty"));
}

// Two names that differ only in case are two groups. They are listed with "B" before "b", although
// "b" was inserted first.
void tst_UsersPane::groupsWithoutUsers()
{
    auto pane = loadedPane(database({"insert into groups (name, allgroups, allsubmitpoints, allcheckpoints) values ('b', 0, 0, 0)",
                                     "insert into groups (name, allgroups, allsubmitpoints, allcheckpoints) values ('B', 0, 0, 0)"}));
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("[No Users Defined]"));
    QVERIFY(!pane->nameEdit()->isEnabled());
    QCOMPARE(texts(pane->groupChooser()), QStringList({"", "B", "b"}));
    // Without a user no group is chosen, so the chooser stands on its empty entry.
    QCOMPARE(pane->groupChooser()->currentIndex(), 0);
    QVERIFY(pane->addUserButton()->isEnabled());
    // The first group in database order is shown.
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("b"));
    QCOMPARE(texts(pane->groupsTree()), QStringList({"B", "b"}));
    QCOMPARE(texts(pane->visibleGroupsList()), QStringList({"B", "b"}));
}

// Reads one database with the main kinds of row in it and follows them to the widgets. The group
// Staff has single rights for groups and submit points but the "all" flag for checkpoints, so both
// ways of granting a right show up side by side.
void tst_UsersPane::loadsUsersGroupsAndRights()
{
    // Row by row: amy belongs to group 9, which does not exist; Staff (1) has a right to point 3,
    // the submit point "Drop", and sees group 2, Clients. No row grants Staff the checkpoint,
    // since allcheckpoints does so.
    const QString path = database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'Staff', 0, 0, 1)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'Clients', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('zed', 'Zed Z', 'z@x.org', 1, '')",
         "insert into users (name, fullname, email, usersgroup, password) values ('amy', 'Amy A', '', 9, '')",
         "insert into points (id, flowid, elementid, type, pointexists) values (1, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (3, 'F2', 'E3', 'SubmitPoint', 1)",
         "insert into permissions (usersgroup, point) values (1, 3)",
         "insert into cansee (parent, child) values (1, 2)"});
    auto pane = loadedPane(path);
    // amy comes first although zed was inserted first: the tree is ordered by name, not by id.
    QCOMPARE(texts(pane->usersTree()), QStringList({"amy", "zed"}));
    QCOMPARE(texts(pane->usersTree(), 1), QStringList({"", "Staff"}));
    QTreeWidgetItem *amy = find(pane->usersTree(), "amy");
    // Group 9 is missing, so the second column is empty and both columns are red.
    QCOMPARE(amy->foreground(0).color(), kRed);
    QCOMPARE(amy->foreground(1).color(), kRed);
    // The first user in the tree's order is shown, without a group.
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("amy"));
    QCOMPARE(pane->groupChooser()->currentText(), QString());
    QCOMPARE(texts(pane->groupChooser()), QStringList({"", "Clients", "Staff"}));

    // Staff: sees Clients, may use Drop, every checkpoint.
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("Staff"));
    QCOMPARE(texts(pane->groupsTree()), QStringList({"Clients", "Staff"}));
    QCOMPARE(texts(pane->visibleGroupsList()), QStringList({"Clients", "Staff"}));
    // The tick follows the row (1, 2) in cansee: Clients is ticked, Staff is not, although Staff
    // is the group being shown.
    QCOMPARE(states(pane->visibleGroupsList()), QList<Qt::CheckState>({Qt::Checked, Qt::Unchecked}));
    QVERIFY(pane->visibleGroupsList()->isEnabled());
    QVERIFY(pane->submitPointsTree()->isEnabled());
    // With the "all" flag set the single ticks decide nothing, so their tree is disabled. It still
    // shows them ticked.
    QVERIFY(!pane->checkpointsTree()->isEnabled());
    QVERIFY(pane->allCheckpointsBox()->isChecked());
    QVERIFY(!pane->allSubmitPointsBox()->isChecked());
    // Sorted by name here, so that the two states checked below belong to known rows: "Drop" first
    // and ticked, "Upload" second and clear.
    pane->submitPointsTree()->sortItems(0, Qt::AscendingOrder);
    QCOMPARE(texts(pane->submitPointsTree()), QStringList({"Drop", "Upload"}));
    QCOMPARE(texts(pane->submitPointsTree(), 1), QStringList({"Flow two", "Flow one"}));
    QCOMPARE(states(pane->submitPointsTree()), QList<Qt::CheckState>({Qt::Checked, Qt::Unchecked}));
    QCOMPARE(texts(pane->checkpointsTree()), QStringList({"Approve"}));
    QCOMPARE(states(pane->checkpointsTree()), QList<Qt::CheckState>({Qt::Checked}));

    // Selecting the other group and user.
    pane->groupsTree()->setCurrentItem(find(pane->groupsTree(), "Clients"));
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("Clients"));
    QCOMPARE(states(pane->submitPointsTree()), QList<Qt::CheckState>({Qt::Unchecked, Qt::Unchecked}));
    // Clients has no "all" flag for checkpoints, so the tree disabled for Staff must come back to
    // life when the shown group changes.
    QVERIFY(pane->checkpointsTree()->isEnabled());
    pane->usersTree()->setCurrentItem(find(pane->usersTree(), "zed"));
    QCOMPARE(pane->nameEdit()->text(), QStringLiteral("zed"));
    QCOMPARE(pane->fullNameEdit()->text(), QStringLiteral("Zed Z"));
    QCOMPARE(pane->emailEdit()->text(), QStringLiteral("z@x.org"));
    QCOMPARE(pane->groupChooser()->currentText(), QStringLiteral("Staff"));
    // zed has a group, so the empty entry offered for amy is no longer there.
    QCOMPARE(texts(pane->groupChooser()), QStringList({"Clients", "Staff"}));
    QVERIFY(pane->removeUserButton()->isEnabled());
    QVERIFY(pane->removeGroupButton()->isEnabled());
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("userspane"));
}

// A load brings the points table in line with the flows. A point is recognised by its flow and
// element ids, not by its name, so a renamed one keeps its row and its rights; a point no longer
// listed goes together with every right to it, and a new one is added without rights.
void tst_UsersPane::pointsFollowTheFlows()
{
    // Point 5 is still in the flows and point 6 is not. Its rights belong to group 1 and to group
    // 2, the latter without a row in groups, and both have to go.
    const QString path = database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into points (id, flowid, elementid, type, pointexists) values (5, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (6, 'F9', 'E7', 'Checkpoint', 1)",
         "insert into permissions (usersgroup, point) values (1, 5)",
         "insert into permissions (usersgroup, point) values (1, 6)",
         "insert into permissions (usersgroup, point) values (2, 6)"});
    m_points.points = {{"F1", "E1", PointSubmitPoint, "Upload renamed"},
                       {"F2", "E3", PointCheckpoint, "Approve"}};
    auto pane = loadedPane(path);
    // One load asks for the list of points once.
    QCOMPARE(m_points.listed, 1);
    // Point 5 keeps its number, which is what keeps the right (1, 5) valid. The new checkpoint
    // gets 7, not the number of the removed point 6.
    QCOMPARE(m_db->rows("select id, flowid, elementid, type, pointexists from points order by id"),
             QStringList({"5|F1|E1|SubmitPoint|1", "7|F2|E3|Checkpoint|1"}));
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList({"1|5"}));
    // The tree shows the name from the flows; the table stores only ids and the type.
    QCOMPARE(texts(pane->submitPointsTree()), QStringList({"Upload renamed"}));
    QCOMPARE(states(pane->submitPointsTree()), QList<Qt::CheckState>({Qt::Checked}));
    QCOMPARE(texts(pane->checkpointsTree()), QStringList({"Approve"}));
    QCOMPARE(texts(pane->checkpointsTree(), 1), QStringList({"Flow two"}));
    QCOMPARE(states(pane->checkpointsTree()), QList<Qt::CheckState>({Qt::Unchecked}));
}

// An empty list of points means "none" only when the flows are known. Before that, taking it at
// its word would delete every point and every right, so the load must leave the tables alone.
void tst_UsersPane::pointsKeptUntilFlowsKnown()
{
    const QString path = database(
        {"insert into points (id, flowid, elementid, type, pointexists) values (5, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into permissions (usersgroup, point) values (1, 5)"});
    m_points.holds = false;
    m_points.points.clear();
    auto pane = loadedPane(path);
    // With `holds` false the pane does not even ask for the list.
    QCOMPARE(m_points.listed, 0);
    QCOMPARE(m_db->rows("select id from points"), QStringList({"5"}));
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList({"1|5"}));
    // The stored point is still shown, from the table alone.
    QCOMPARE(pane->submitPointsTree()->topLevelItemCount(), 1);
    // Once they are known, the points follow.
    m_points.holds = true;
    // The list is as empty as before, but now it counts: the point and the right to it are both
    // removed.
    pane->loadUserData(path);
    QCOMPARE(m_db->rows("select id from points"), QStringList());
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList());
}

// A path in a folder that does not exist cannot be opened. The pane has to say so once, fall back
// to its empty state and recover at the next load without being built anew.
void tst_UsersPane::unreadableDatabase()
{
    // Made before the failing load, so the same pane can be given a database that opens
    // afterwards.
    const QString good = database({"insert into groups (name, allgroups, allsubmitpoints, allcheckpoints) values ('G', 1, 1, 1)"});
    RecordingUsersPane pane(&m_points);
    pane.loadUserData(m_dir->filePath(QStringLiteral("no/such/folder/UserDatabase.db3")));
    // The test pane records a message as its title and its text with ": " between them.
    QCOMPARE(pane.warnings, QStringList({"Databas Error: Failed to connect to the users database."}));
    QVERIFY(!pane.addGroupButton()->isEnabled());
    QCOMPARE(pane.currentUserLabel()->text(), QStringLiteral("[No Users Defined]"));
    QCOMPARE(pane.currentGroupLabel()->text(), QStringLiteral("[No Groups Defined]"));
    QCOMPARE(pane.groupsTree()->topLevelItemCount(), 0);
    // A load that opens the database gives the button back.
    pane.loadUserData(good);
    QVERIFY(pane.addGroupButton()->isEnabled());
    QCOMPARE(texts(pane.groupsTree()), QStringList({"G"}));
}

// The same failure with the real message box, to check its title, text, single button and parent
// window.
void tst_UsersPane::unreadableDatabaseMessageBox()
{
    QWidget window;
    RecordingUsersPane pane(&m_points);
    pane.realDialogs = true;
    // The box must belong to the main window given here, not to the pane.
    pane.setMainWindow(&window);
    QString title;
    QString text;
    QWidget *parent = nullptr;
    // The box is modal and blocks loadUserData() until it is closed, so the look at it has to be
    // queued before the call. The timer then fires inside the box's own event loop. If no box
    // comes up, the strings stay empty and the comparisons after the load fail.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        QCOMPARE(box->buttons().size(), 1);
        TestSupport::saveScreenshot(box, QStringLiteral("databas-error"));
        box->button(QMessageBox::Ok)->click();
    });
    pane.loadUserData(m_dir->filePath(QStringLiteral("no/such/UserDatabase.db3")));
    QCOMPARE(title, QStringLiteral("Databas Error"));
    QCOMPARE(text, QStringLiteral("Failed to connect to the users database."));
    QCOMPARE(parent, &window);
}

// The constructor hands three headers to the callback, each under its own settings key. The groups
// tree is not among them.
void tst_UsersPane::headersRegistered()
{
    QMap<QString, QHeaderView *> registered;
    UsersPane pane(&m_points, [&registered](const QString &key, QHeaderView *header) {
        registered.insert(key, header);
    });
    // QMap sorts its keys, so this order says nothing about the order of registration.
    QCOMPARE(registered.keys(), QStringList({"Workspace/Headers/UsersPane",
                                             "Workspace/Headers/UsersPane_CheckPoints",
                                             "Workspace/Headers/UsersPane_SubmitPoints"}));
    QCOMPARE(registered.value("Workspace/Headers/UsersPane"), pane.usersTree()->header());
    QCOMPARE(registered.value("Workspace/Headers/UsersPane_SubmitPoints"),
             pane.submitPointsTree()->header());
    QCOMPARE(registered.value("Workspace/Headers/UsersPane_CheckPoints"),
             pane.checkpointsTree()->header());
    QVERIFY(pane.usersTree()->isSortingEnabled());
    // The groups tree does not sort by itself, yet its names are expected in order in the other
    // tests, so the pane has to keep them so.
    QVERIFY(!pane.groupsTree()->isSortingEnabled());
    QVERIFY(!pane.usersTree()->header()->sectionsMovable());
    // Before the first load: the empty state, no placeholder texts, and
    // nothing to edit or add without a database.
    QCOMPARE(pane.currentUserLabel()->text(), QStringLiteral("[No Users Defined]"));
    QCOMPARE(pane.currentGroupLabel()->text(), QStringLiteral("[No Groups Defined]"));
    QVERIFY(!pane.addGroupButton()->isEnabled());
    QVERIFY(!pane.nameEdit()->isEnabled());
    QVERIFY(!pane.groupNameEdit()->isEnabled());
    // No manager exists until a database has been loaded, which is why the widgets that would
    // write through it start disabled.
    QVERIFY(!pane.manager());
    pane.resize(900, 600);
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("before-first-load")).isEmpty());
}

// Long names of users, groups, points and flows, at the pane's size in
// the workspace: every column shows its texts and header whole, also after
// a user was renamed to a longer name.
void tst_UsersPane::columnsShowTheirTexts()
{
    m_points.flowNames = {{"F1", "Customer uploads of the night shift"}, {"F2", "Flow two"}};
    m_points.points = {{"F1", "E1", PointSubmitPoint, "Upload of customer PDF files"},
                       {"F1", "E2", PointCheckpoint, "Approval by the prepress operator"},
                       {"F2", "E3", PointSubmitPoint, "Drop"}};
    const QString path = database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'Prepress and imposition', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('production.manager', 'P M', '', 1, '')",
         "insert into users (name, fullname, email, usersgroup, password) values ('amy', 'Amy A', '', 1, '')",
         "insert into points (id, flowid, elementid, type, pointexists) values (1, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (3, 'F2', 'E3', 'SubmitPoint', 1)"});
    // The pane has to be on screen here, as column widths depend on the real size of the trees.
    auto pane = loadedPane(path);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    const QList<QTreeWidget *> trees = {pane->usersTree(), pane->groupsTree(), pane->submitPointsTree(),
                                        pane->checkpointsTree()};
    // Qt's model testers watch the four models from here on and turn an inconsistent change into a
    // test failure. They stay alive through the rename below, and being declared after the pane
    // they are destroyed before it.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (QTreeWidget *tree : trees)
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            tree->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    // Tried again until it holds or the time runs out, with events handled in between, because the
    // widths may settle only after the pane was shown.
    for (QTreeWidget *tree : trees)
        QTRY_VERIFY2(cutColumns(tree).isEmpty(), qPrintable(cutColumns(tree)));
    // Each tree still fills its width.
    for (QTreeWidget *tree : trees)
        QVERIFY(tree->header()->length() >= tree->viewport()->width());
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("userspane-long-names")).isEmpty());

    // amy has the shorter of the two names, so the column was fitted to the other one; the new
    // name is longer than both and forces it to grow.
    pane->usersTree()->setCurrentItem(find(pane->usersTree(), "amy"));
    typeInto(pane->nameEdit(), QStringLiteral("amy.from.the.customer.service"));
    QVERIFY(find(pane->usersTree(), "amy.from.the.customer.service"));
    QTRY_VERIFY2(cutColumns(pane->usersTree()).isEmpty(), qPrintable(cutColumns(pane->usersTree())));
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("userspane-long-names-renamed")).isEmpty());
}

// The expected room is two pixels more in width, and two plus the constructor's number more in
// height: 0 adds (2, 2) and 2 adds (2, 4). The plain QItemDelegate serves as the base, so the
// result does not depend on the font or style.
void tst_UsersPane::delegateAddsRoom()
{
    QTreeWidget tree;
    tree.setColumnCount(1);
    auto *item = new QTreeWidgetItem(&tree, {QStringLiteral("Row")});
    Q_UNUSED(item);
    Omvika::UsersPaneDelegate plain(0, &tree);
    Omvika::UsersPaneDelegate roomy(2, &tree);
    QStyleOptionViewItem option;
    option.initFrom(&tree);
    const QModelIndex index = tree.model()->index(0, 0);
    const QSize base = QItemDelegate().sizeHint(option, index);
    QCOMPARE(plain.sizeHint(option, index), base + QSize(2, 2));
    QCOMPARE(roomy.sizeHint(option, index), base + QSize(2, 4));
}

// Each click makes a group with a new number, selects it and grants it everything. Its lists are
// disabled and fully ticked.
void tst_UsersPane::addGroupThreeTimes()
{
    auto pane = loadedPane(database());
    for (int n = 1; n <= 3; ++n) {
        QTest::mouseClick(pane->addGroupButton(), Qt::LeftButton);
        const QString name = QStringLiteral("New Group %1").arg(n);
        QCOMPARE(pane->currentGroupLabel()->text(), name);
        QCOMPARE(selectedItemsText(pane->groupsTree()), name);
        QVERIFY(pane->allGroupsBox()->isChecked());
        QVERIFY(pane->allSubmitPointsBox()->isChecked());
        QVERIFY(pane->allCheckpointsBox()->isChecked());
        QVERIFY(!pane->visibleGroupsList()->isEnabled());
        QVERIFY(!pane->submitPointsTree()->isEnabled());
        QVERIFY(!pane->checkpointsTree()->isEnabled());
        // Written as "no entry is clear", which an empty list would pass as well; the group list
        // holds at least the new group, and the load has put the points of init() into the trees.
        QVERIFY(!states(pane->visibleGroupsList()).contains(Qt::Unchecked));
        QVERIFY(!states(pane->submitPointsTree()).contains(Qt::Unchecked));
        QVERIFY(!states(pane->checkpointsTree()).contains(Qt::Unchecked));
        QVERIFY(pane->addUserButton()->isEnabled());
        QVERIFY(pane->removeGroupButton()->isEnabled());
    }
    QCOMPARE(m_db->rows("select name, allgroups, allsubmitpoints, allcheckpoints from groups order by id"),
             QStringList({"New Group 1|1|1|1", "New Group 2|1|1|1", "New Group 3|1|1|1"}));
    QCOMPARE(texts(pane->groupChooser()), QStringList({"", "New Group 1", "New Group 2", "New Group 3"}));
    // Full rights are kept as the three flags in the group's row; no single right is written for
    // them.
    QCOMPARE(m_db->rows("select * from cansee"), QStringList());
    QCOMPARE(m_db->rows("select * from permissions"), QStringList());
}

// Generated names take the lowest free number: while "New User 1" exists the next is "New User 2",
// and once that user is called Carla the number 1 is free again.
void tst_UsersPane::generatedUserNameReused()
{
    auto pane = loadedPane(database({"insert into groups (name, allgroups, allsubmitpoints, allcheckpoints) values ('G', 1, 1, 1)"}));
    QTest::mouseClick(pane->addUserButton(), Qt::LeftButton);
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("New User 1"));
    QCOMPARE(pane->generateUserName(), QStringLiteral("New User 2"));
    typeInto(pane->nameEdit(), QStringLiteral("Carla"));
    QCOMPARE(m_db->rows("select name from users"), QStringList({"Carla"}));
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("Carla"));
    QCOMPARE(texts(pane->usersTree()), QStringList({"Carla"}));
    QTest::mouseClick(pane->addUserButton(), Qt::LeftButton);
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("New User 1"));
    // A user added by the button starts with an empty full name, address and password, in group 1,
    // the only one there is.
    QCOMPARE(m_db->rows("select name, fullname, email, usersgroup, password from users order by id"),
             QStringList({"Carla|||1|", "New User 1|||1|"}));
}

// With no group selected a new user goes to the first group in database order, Zulu with id 4,
// although Alpha comes first by name.
void tst_UsersPane::addUserGoesToFirstGroup()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (4, 'Zulu', 1, 1, 1)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (5, 'Alpha', 1, 1, 1)"}));
    pane->groupsTree()->clearSelection();
    QTest::mouseClick(pane->addUserButton(), Qt::LeftButton);
    QCOMPARE(m_db->value("select usersgroup from users"), QStringLiteral("4"));
    QCOMPARE(texts(pane->usersTree(), 1), QStringList({"Zulu"}));
    // With a group selected, the new user goes there.
    pane->groupsTree()->setCurrentItem(find(pane->groupsTree(), "Alpha"));
    QTest::mouseClick(pane->addUserButton(), Qt::LeftButton);
    // Asked for by its generated name, since the table now holds two users and "New User 1" is the
    // one in Zulu.
    QCOMPARE(m_db->value("select usersgroup from users where name = 'New User 2'"), QStringLiteral("5"));
}

// Each row types a name over "carla". Other case counts as a new name and not as one already taken
// by the user itself; blanks in front are stored as typed; a name of blanks, an empty one and one
// that belongs to another user are refused and leave "carla".
void tst_UsersPane::userNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("other case") << "Carla" << "Carla";
    QTest::newRow("leading blank") << " carla" << " carla";
    QTest::newRow("blanks only") << "   " << "carla";
    QTest::newRow("empty") << "" << "carla";
    QTest::newRow("taken") << "dora" << "carla";
}

void tst_UsersPane::userNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')",
         "insert into users (name, fullname, email, usersgroup, password) values ('dora', '', '', 1, '')"}));
    pane->usersTree()->setCurrentItem(find(pane->usersTree(), "carla"));
    typeInto(pane->nameEdit(), typed);
    // carla was inserted first into a new table and so has id 1; asking by id keeps finding the
    // row after its name has changed.
    QCOMPARE(m_db->value("select name from users where id = 1"), stored);
    QCOMPARE(pane->nameEdit()->text(), stored);
    // Whichever way the edit ends, the field shows the stored name again, so the warning colour
    // must be gone. A refused name brings up no message either.
    QVERIFY(!warned(pane->nameEdit()));
    QVERIFY(pane->warnings.isEmpty());
}

// The colour follows the typing, while the store happens at Return. A name in use turns the field
// red at once, another letter turns it back, and Return on a red field restores the stored name
// and the normal colour.
void tst_UsersPane::takenNameTurnsRed()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 1, 1, 1)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')",
         "insert into users (name, fullname, email, usersgroup, password) values ('dora', '', '', 1, '')"}));
    pane->usersTree()->setCurrentItem(find(pane->usersTree(), "carla"));
    typeInto(pane->nameEdit(), QStringLiteral("dora"), false);
    QVERIFY(warned(pane->nameEdit()));
    typeInto(pane->nameEdit(), QStringLiteral("doris"), false);
    QVERIFY(!warned(pane->nameEdit()));
    typeInto(pane->nameEdit(), QStringLiteral("dora"), false);
    TestSupport::saveScreenshot(pane.get(), QStringLiteral("userspane-taken-name"));
    QTest::keyClick(pane->nameEdit(), Qt::Key_Return);
    QCOMPARE(pane->nameEdit()->text(), QStringLiteral("carla"));
    QVERIFY(!warned(pane->nameEdit()));
    QCOMPARE(m_db->rows("select name from users order by id"), QStringList({"carla", "dora"}));
    // The group name field the same way.
    pane->groupsTree()->setCurrentItem(find(pane->groupsTree(), "G"));
    typeInto(pane->groupNameEdit(), QStringLiteral("H"), false);
    QVERIFY(warned(pane->groupNameEdit()));
    // A blank group name is warned about just like one already in use.
    typeInto(pane->groupNameEdit(), QStringLiteral(" "), false);
    QVERIFY(warned(pane->groupNameEdit()));
    QTest::keyClick(pane->groupNameEdit(), Qt::Key_Return);
    QCOMPARE(pane->groupNameEdit()->text(), QStringLiteral("G"));
    QVERIFY(!warned(pane->groupNameEdit()));
    QCOMPARE(m_db->rows("select name from groups order by id"), QStringList({"G", "H"}));
}

void tst_UsersPane::email_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("red");
    QTest::addColumn<QString>("stored");
    QTest::newRow("two addresses") << "a@b.com|c@d.org" << false << "a@b.com|c@d.org";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("word") << "word" << true << "old@x.org";
    QTest::newRow("second bad") << "a@b.com|word" << true << "old@x.org";
}

void tst_UsersPane::email()
{
    QFETCH(QString, typed);
    QFETCH(bool, red);
    QFETCH(QString, stored);
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', 'old@x.org', 1, '')"}));
    // The only user is shown after the load, so none has to be selected first. The edit is left
    // open to read the colour before Return.
    typeInto(pane->emailEdit(), typed, false);
    QCOMPARE(warned(pane->emailEdit()), red);
    QTest::keyClick(pane->emailEdit(), Qt::Key_Return);
    QCOMPARE(m_db->value("select email from users"), stored);
    QCOMPARE(pane->emailEdit()->text(), stored);
    QVERIFY(!warned(pane->emailEdit()));
}

// Return writes the full name even if the field was not changed since the last store. The value is
// altered in the table without the pane's knowledge to make that second write visible.
void tst_UsersPane::fullNameStoredEveryTime()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', 'Carla', '', 1, '')"}));
    typeInto(pane->fullNameEdit(), QStringLiteral("Carla Cruz"));
    QCOMPARE(m_db->value("select fullname from users"), QStringLiteral("Carla Cruz"));
    // Unchanged in the field, changed behind the pane: the field's text wins.
    QVERIFY(m_db->run("update users set fullname = 'Other'"));
    QTest::keyClick(pane->fullNameEdit(), Qt::Key_Return);
    QCOMPARE(m_db->value("select fullname from users"), QStringLiteral("Carla Cruz"));
}

// Takes a user from a missing group, number 7, to an existing one, and checks that every sign of
// the missing group disappears.
void tst_UsersPane::chooseGroup()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 1, 1, 1)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 7, '')"}));
    // The pointer is used again after the change of group, so the pane has to update this row in
    // place and not replace it.
    QTreeWidgetItem *carla = find(pane->usersTree(), "carla");
    QCOMPARE(carla->foreground(0).color(), kRed);
    QCOMPARE(texts(pane->groupChooser()), QStringList({"", "G", "H"}));
    // The empty entry is no group to move to: choosing it writes nothing, and the old number 7
    // stays.
    choose(pane->groupChooser(), QString());
    QCOMPARE(m_db->value("select usersgroup from users"), QStringLiteral("7"));
    choose(pane->groupChooser(), QStringLiteral("H"));
    QCOMPARE(m_db->value("select usersgroup from users"), QStringLiteral("2"));
    QCOMPARE(carla->text(1), QStringLiteral("H"));
    // Red is replaced by the normal text colour of the application's palette, which a default
    // QPalette gives.
    QCOMPARE(carla->foreground(0).color(), QPalette().color(QPalette::WindowText));
    QCOMPARE(carla->foreground(1).color(), QPalette().color(QPalette::WindowText));
    // The empty entry is gone.
    QCOMPARE(texts(pane->groupChooser()), QStringList({"G", "H"}));
    QCOMPARE(pane->groupChooser()->currentText(), QStringLiteral("H"));
}

// Removing a group takes its rights along but leaves its users, who then stand without a group
// until another is chosen for them.
void tst_UsersPane::removeGroupKeepsUsers()
{
    // Group 1 occurs on both sides of cansee, as the one that sees and as the one seen. Only (2,
    // 2), which does not mention it, may remain.
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')",
         "insert into cansee (parent, child) values (1, 2)",
         "insert into cansee (parent, child) values (2, 1)",
         "insert into cansee (parent, child) values (2, 2)",
         "insert into points (id, flowid, elementid, type, pointexists) values (1, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into permissions (usersgroup, point) values (1, 1)",
         "insert into permissions (usersgroup, point) values (2, 1)"}));
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("G"));
    QTest::mouseClick(pane->removeGroupButton(), Qt::LeftButton);
    QCOMPARE(m_db->rows("select name from groups"), QStringList({"H"}));
    QCOMPARE(m_db->rows("select parent, child from cansee"), QStringList({"2|2"}));
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList({"2|1"}));
    // The user's row is not touched: it still says 1, which no longer matches a group. That is
    // what turns the user red and empties the second column below.
    QCOMPARE(m_db->value("select usersgroup from users"), QStringLiteral("1"));
    QCOMPARE(texts(pane->groupsTree()), QStringList({"H"}));
    QCOMPARE(texts(pane->visibleGroupsList()), QStringList({"H"}));
    // The remaining group is shown and selected next, so the button can be clicked again further
    // down without choosing one.
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("H"));
    QTreeWidgetItem *carla = find(pane->usersTree(), "carla");
    QCOMPARE(carla->text(1), QString());
    QCOMPARE(carla->foreground(0).color(), kRed);
    QCOMPARE(carla->foreground(1).color(), kRed);
    QCOMPARE(pane->groupChooser()->currentText(), QString());
    // A new group for the user through the chooser.
    choose(pane->groupChooser(), QStringLiteral("H"));
    QCOMPARE(m_db->value("select usersgroup from users"), QStringLiteral("2"));
    // The last group goes too.
    QTest::mouseClick(pane->removeGroupButton(), Qt::LeftButton);
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("[No Groups Defined]"));
    QVERIFY(!pane->removeGroupButton()->isEnabled());
    QVERIFY(!pane->addUserButton()->isEnabled());
}

// After each removal the pane moves on to the user that is left, and after the last one it goes
// back to its empty state. The second click works only because dora has been selected by then.
void tst_UsersPane::removeUser()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')",
         "insert into users (name, fullname, email, usersgroup, password) values ('dora', '', '', 1, '')"}));
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("carla"));
    QTest::mouseClick(pane->removeUserButton(), Qt::LeftButton);
    QCOMPARE(m_db->rows("select name from users"), QStringList({"dora"}));
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("dora"));
    QTest::mouseClick(pane->removeUserButton(), Qt::LeftButton);
    QCOMPARE(m_db->rows("select name from users"), QStringList());
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("[No Users Defined]"));
    QVERIFY(!pane->removeUserButton()->isEnabled());
    QVERIFY(!pane->nameEdit()->isEnabled());
}

// Ticking the box shows every submit point as ticked. Clearing it does not bring the former choice
// back: the right to point 1 is gone and both entries are clear.
void tst_UsersPane::allSubmitPointsTickedAndCleared()
{
    const QString path = database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into points (id, flowid, elementid, type, pointexists) values (1, 'F1', 'E1', 'SubmitPoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)",
         "insert into points (id, flowid, elementid, type, pointexists) values (3, 'F2', 'E3', 'SubmitPoint', 1)",
         "insert into permissions (usersgroup, point) values (1, 1)",
         "insert into permissions (usersgroup, point) values (1, 2)"});
    auto pane = loadedPane(path);
    QTest::mouseClick(pane->allSubmitPointsBox(), Qt::LeftButton);
    QCOMPARE(m_db->value("select allsubmitpoints from groups"), QStringLiteral("1"));
    QVERIFY(!pane->submitPointsTree()->isEnabled());
    QCOMPARE(states(pane->submitPointsTree()), QList<Qt::CheckState>({Qt::Checked, Qt::Checked}));
    QTest::mouseClick(pane->allSubmitPointsBox(), Qt::LeftButton);
    QCOMPARE(m_db->value("select allsubmitpoints from groups"), QStringLiteral("0"));
    QVERIFY(pane->submitPointsTree()->isEnabled());
    QCOMPARE(states(pane->submitPointsTree()), QList<Qt::CheckState>({Qt::Unchecked, Qt::Unchecked}));
    // The checkpoint right stays.
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList({"1|2"}));
    QCOMPARE(states(pane->checkpointsTree()), QList<Qt::CheckState>({Qt::Checked}));
}

// The same for groups and checkpoints: setting an "all" flag deletes the single rows it makes
// superfluous, here (1, 2) in cansee and (1, 2) in permissions. The first group, G, is shown after
// the load and is the one changed.
void tst_UsersPane::allGroupsAndCheckpoints()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 0, 0, 0)",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)",
         "insert into cansee (parent, child) values (1, 2)",
         "insert into permissions (usersgroup, point) values (1, 2)"}));
    QTest::mouseClick(pane->allGroupsBox(), Qt::LeftButton);
    QCOMPARE(m_db->value("select allgroups from groups where id = 1"), QStringLiteral("1"));
    QCOMPARE(m_db->rows("select * from cansee"), QStringList());
    QCOMPARE(states(pane->visibleGroupsList()), QList<Qt::CheckState>({Qt::Checked, Qt::Checked}));
    QVERIFY(!pane->visibleGroupsList()->isEnabled());
    QTest::mouseClick(pane->allCheckpointsBox(), Qt::LeftButton);
    QCOMPARE(m_db->value("select allcheckpoints from groups where id = 1"), QStringLiteral("1"));
    QCOMPARE(m_db->rows("select * from permissions"), QStringList());
    QVERIFY(!pane->checkpointsTree()->isEnabled());
    // Clearing the box leaves nobody ticked, as the single rows were deleted when it was set.
    QTest::mouseClick(pane->allGroupsBox(), Qt::LeftButton);
    QCOMPARE(states(pane->visibleGroupsList()), QList<Qt::CheckState>({Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(m_db->rows("select * from cansee"), QStringList());
}

// One tick is one row: setting it inserts the pair and clearing it deletes that pair alone.
// setCheckState() reports the change through the same signal as a click on the box, so the pane
// stores it.
void tst_UsersPane::tickEntries()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 0, 0, 0)",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)"}));
    // The list holds the shown group itself too.
    pane->visibleGroupsList()->item(0)->setCheckState(Qt::Checked);
    pane->visibleGroupsList()->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(m_db->rows("select parent, child from cansee order by child"), QStringList({"1|1", "1|2"}));
    pane->visibleGroupsList()->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(m_db->rows("select parent, child from cansee"), QStringList({"1|2"}));
    pane->checkpointsTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList({"1|2"}));
    pane->checkpointsTree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(m_db->rows("select usersgroup, point from permissions"), QStringList());
    // Showing another group writes nothing.
    pane->groupsTree()->setCurrentItem(find(pane->groupsTree(), "H"));
    QCOMPARE(states(pane->visibleGroupsList()), QList<Qt::CheckState>({Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(m_db->rows("select parent, child from cansee"), QStringList({"1|2"}));
}

// The new name has to reach five places: the group tree, the list of visible groups, the chooser,
// the label and the users' second column. Going from "Beta" to "Zeta" also moves the group behind
// "Gamma", so the order is checked along with the text.
void tst_UsersPane::renameGroup()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'Beta', 0, 0, 0)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'Gamma', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')"}));
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("Beta"));
    typeInto(pane->groupNameEdit(), QStringLiteral("Zeta"));
    QCOMPARE(m_db->rows("select name from groups order by id"), QStringList({"Zeta", "Gamma"}));
    QCOMPARE(pane->currentGroupLabel()->text(), QStringLiteral("Zeta"));
    QCOMPARE(texts(pane->groupsTree()), QStringList({"Gamma", "Zeta"}));
    QCOMPARE(texts(pane->visibleGroupsList()), QStringList({"Gamma", "Zeta"}));
    QCOMPARE(texts(pane->groupChooser()), QStringList({"Gamma", "Zeta"}));
    QCOMPARE(pane->groupChooser()->currentText(), QStringLiteral("Zeta"));
    QCOMPARE(texts(pane->usersTree(), 1), QStringList({"Zeta"}));
    // Reordering the lists must not be mistaken for ticks by the user, so no right may have been
    // written.
    QCOMPARE(m_db->rows("select * from cansee"), QStringList());
    QCOMPARE(m_db->rows("select * from permissions"), QStringList());
}

// Clearing the selection leaves the last user's details in view but cuts them off from the
// database: removal is disabled, and a name typed into the field goes nowhere.
void tst_UsersPane::emptySelectionKeepsDetails()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', 'Carla', '', 1, '')"}));
    QVERIFY(pane->removeUserButton()->isEnabled());
    pane->usersTree()->clearSelection();
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("carla"));
    QCOMPARE(pane->fullNameEdit()->text(), QStringLiteral("Carla"));
    QVERIFY(!pane->removeUserButton()->isEnabled());
    // Edits without a selected user store nothing.
    typeInto(pane->fullNameEdit(), QStringLiteral("Someone"));
    QCOMPARE(m_db->value("select fullname from users"), QStringLiteral("Carla"));
}

// The test pane hands back `password` in place of the dialog's answer, and an empty one stands for
// a cancelled dialog.
void tst_UsersPane::setPassword()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, 'old')"}));
    // Cancelled: nothing stored.
    pane->password.clear();
    QTest::mouseClick(pane->setPasswordButton(), Qt::LeftButton);
    QCOMPARE(m_db->value("select password from users"), QStringLiteral("old"));
    pane->password = QStringLiteral("s3cret");
    QTest::mouseClick(pane->setPasswordButton(), Qt::LeftButton);
    // What is stored must be a hash that accepts the right password, rejects another and does not
    // contain the password as text.
    const QString stored = m_db->value("select password from users");
    QVERIFY(DVCore::PasswordHash::isHashed(stored));
    QVERIFY(!stored.contains(QStringLiteral("s3cret")));
    QVERIFY(DVCore::PasswordHash::verify(QStringLiteral("s3cret"), stored));
    QVERIFY(!DVCore::PasswordHash::verify(QStringLiteral("other"), stored));
}

// Goes through the real dialog: OK is enabled only while both fields hold the same, non-empty
// text.
void tst_UsersPane::passwordDialog()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', '', '', 1, '')"}));
    pane->realDialogs = true;
    // Findings are collected as text and compared in one go after the dialog has closed. The flags
    // are written as "1" and "0".
    QStringList seen;
    // Queued before the click, because the dialog blocks the click until it is closed; the lambda
    // runs in the dialog's event loop and ends it with OK. Without a dialog the list holds "no
    // dialog" and the comparison fails.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<Omvika::PasswordDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            seen << QStringLiteral("no dialog");
            return;
        }
        seen << dialog->windowTitle();
        // The dialog is half as wide again as its hint, cut to whole pixels: a hint of 201 gives
        // 301.
        seen << QString::number(dialog->minimumWidth() == int(dialog->sizeHint().width() * 1.5));
        seen << QString::number(dialog->m_pOkButton->isEnabled());
        QTest::keyClicks(dialog->m_pPasswordEdit, QStringLiteral("pw1"));
        QTest::keyClicks(dialog->m_pConfirmEdit, QStringLiteral("pw2"));
        seen << QString::number(dialog->m_pOkButton->isEnabled());
        dialog->m_pConfirmEdit->clear();
        QTest::keyClicks(dialog->m_pConfirmEdit, QStringLiteral("pw1"));
        seen << QString::number(dialog->m_pOkButton->isEnabled());
        TestSupport::saveScreenshot(dialog, QStringLiteral("password-dialog"));
        dialog->m_pOkButton->click();
    });
    QTest::mouseClick(pane->setPasswordButton(), Qt::LeftButton);
    // In order: the title, the width as expected, OK disabled with empty fields, disabled with
    // "pw1" against "pw2", and enabled once both say "pw1".
    QCOMPARE(seen, QStringList({"Define user password", "1", "0", "0", "1"}));
    QVERIFY(DVCore::PasswordHash::verify(QStringLiteral("pw1"), m_db->value("select password from users")));
}

// Triggers make the database refuse the pane's writes. Each edit must then bring one message and
// put the widget back to the stored value, so that the pane never shows something the tables do
// not hold.
void tst_UsersPane::refusedWritesPutBack()
{
    auto pane = loadedPane(database(
        {"insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (1, 'G', 0, 0, 0)",
         "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values (2, 'H', 0, 0, 0)",
         "insert into users (name, fullname, email, usersgroup, password) values ('carla', 'Carla', 'c@x.org', 1, '')",
         "insert into points (id, flowid, elementid, type, pointexists) values (2, 'F1', 'E2', 'Checkpoint', 1)"}));
    // raise(abort) makes the statement fail and undoes it, with the text "refused" as the error.
    // The triggers are created after the load and so act on the pane's edits alone.
    QVERIFY(m_db->run("create trigger refuseUsers before update on users begin select raise(abort, 'refused'); end"));
    QVERIFY(m_db->run("create trigger refuseGroups before update on groups begin select raise(abort, 'refused'); end"));
    QVERIFY(m_db->run("create trigger refuseRights before insert on permissions begin select raise(abort, 'refused'); end"));
    QVERIFY(m_db->run("create trigger refuseSeeing before insert on cansee begin select raise(abort, 'refused'); end"));
    QVERIFY(m_db->run("create trigger refuseRemoval before delete on users begin select raise(abort, 'refused'); end"));

    typeInto(pane->nameEdit(), QStringLiteral("Carla2"));
    QCOMPARE(pane->nameEdit()->text(), QStringLiteral("carla"));
    QCOMPARE(texts(pane->usersTree()), QStringList({"carla"}));
    QCOMPARE(pane->currentUserLabel()->text(), QStringLiteral("carla"));
    typeInto(pane->fullNameEdit(), QStringLiteral("C C"));
    QCOMPARE(pane->fullNameEdit()->text(), QStringLiteral("Carla"));
    typeInto(pane->emailEdit(), QStringLiteral("d@x.org"));
    QCOMPARE(pane->emailEdit()->text(), QStringLiteral("c@x.org"));
    choose(pane->groupChooser(), QStringLiteral("H"));
    // Both the chooser and the user's row have to return to G; the chooser had already moved to H
    // when the write was refused.
    QCOMPARE(pane->groupChooser()->currentText(), QStringLiteral("G"));
    QCOMPARE(texts(pane->usersTree(), 1), QStringList({"G"}));
    typeInto(pane->groupNameEdit(), QStringLiteral("Renamed"));
    QCOMPARE(pane->groupNameEdit()->text(), QStringLiteral("G"));
    QCOMPARE(texts(pane->groupsTree()), QStringList({"G", "H"}));
    QTest::mouseClick(pane->allCheckpointsBox(), Qt::LeftButton);
    QVERIFY(!pane->allCheckpointsBox()->isChecked());
    // The tree is disabled while the "all" flag is set, so a refused flag must leave it enabled;
    // the next step ticks an entry in it.
    QVERIFY(pane->checkpointsTree()->isEnabled());
    pane->checkpointsTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(pane->checkpointsTree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    pane->visibleGroupsList()->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(pane->visibleGroupsList()->item(1)->checkState(), Qt::Unchecked);
    QTest::mouseClick(pane->removeUserButton(), Qt::LeftButton);
    // The user's row leaves the tree only if the table let go of it.
    QCOMPARE(texts(pane->usersTree()), QStringList({"carla"}));
    pane->password = QStringLiteral("pw");
    QTest::mouseClick(pane->setPasswordButton(), Qt::LeftButton);

    // One message for each refused action: name, full name, address, group choice, group name, the
    // "all" box, the checkpoint tick, the group tick, the removal and the password. Putting the
    // old values back must not raise another.
    QCOMPARE(pane->warnings.size(), 10);
    QCOMPARE(m_db->rows("select name, fullname, email, usersgroup, password from users"),
             QStringList({"carla|Carla|c@x.org|1|"}));
    QCOMPARE(m_db->rows("select name, allcheckpoints from groups order by id"), QStringList({"G|0", "H|0"}));
    QCOMPARE(m_db->rows("select * from permissions"), QStringList());
    QCOMPARE(m_db->rows("select * from cansee"), QStringList());
    // The records hold the stored values: a later accepted edit writes no
    // refused value along.
    QVERIFY(m_db->run("drop trigger refuseUsers"));
    typeInto(pane->fullNameEdit(), QStringLiteral("Carla C"));
    QCOMPARE(m_db->rows("select name, fullname, email, usersgroup from users"),
             QStringList({"carla|Carla C|c@x.org|1"}));
}

// Provides main() with a QApplication, which widgets need. The .moc file is included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_UsersPane)
#include "tst_userspane.moc"
