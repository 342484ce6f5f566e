/*
 * Drives EmailAccountsDialog as a user would: a test builds it from "user;password" strings, shows
 * it, clicks buttons and types into cells, then compares getValues, the focus and the table's
 * m_currentRow. Qt Test calls init and cleanup around every test and every data row, so each
 * dialog gets a fresh FakeAppProxy. Tests hold the dialog in a local unique_ptr, which destroys it
 * before cleanup gives up the host whose main window it was built on. Cells are reached by row and
 * column, with the user name in column 0 and the password in column 1.
 */
#include "guilib/valuedialogs/emailaccountsdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QHeaderView>
#include <QLabel>
#include <QTest>

using GuiLib::EmailAccountsDialog;
using GuiLib::EmailLineEdit;
using namespace DialogTesting;

class TestEmailAccountsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frame();
    void accountsComeBackAsTheyCame_data();
    void accountsComeBackAsTheyCame();
    void emptyListOpensEmpty();
    void addTypeAndAccept();
    void emptyUserComesBackWithItsPassword();
    void buttonsFollowTheFocus();
    void moveKeepsPasswordsMasked();
    void removeMovesTheFocus();
    void removeOnlyRowDisablesTheButtons();
    void lineEditOutsideATable();

private:
    EmailAccountsDialog *make(const QStringList &accounts);
    EmailLineEdit *cell(EmailAccountsDialog *dialog, int row, int column);
    // Valid only between init and cleanup. This class never deletes it; cleanup calls
    // IPEAppProxy::finalize() and then drops the pointer.
    FakeAppProxy *m_host = nullptr;
};

void TestEmailAccountsDialog::init()
{
    m_host = new FakeAppProxy;
}

void TestEmailAccountsDialog::cleanup()
{
    IPEAppProxy::finalize();
    m_host = nullptr;
}

// The caller owns the returned dialog. It is not shown yet, so a test can look at the state before
// any cell has had the focus.
EmailAccountsDialog *TestEmailAccountsDialog::make(const QStringList &accounts)
{
    return new EmailAccountsDialog(&m_host->mainWindow(), QStringLiteral("POP3 accounts"),
                                   QStringLiteral("Enter one or more email accounts"), accounts);
}

// Gives null when the cell holds no EmailLineEdit, for instance when the row does not exist, so
// tests check the row count before they rely on a new row. They also look cells up again after a
// move or removal instead of keeping old pointers.
EmailLineEdit *TestEmailAccountsDialog::cell(EmailAccountsDialog *dialog, int row, int column)
{
    return qobject_cast<EmailLineEdit *>(dialog->table()->cellWidget(row, column));
}

void TestEmailAccountsDialog::frame()
{
    std::unique_ptr<EmailAccountsDialog> dialog(make({QStringLiteral("me;secret")}));
    verifyFrame(dialog.get(), QSize(480, 270), m_host->alignedDialogs);
    // A failed check inside verifyFrame only returns from that helper, so the failure has to be
    // asked for here to stop the test.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(dialog->table()->horizontalHeaderItem(0)->text(), QStringLiteral("User name (login)"));
    QCOMPARE(dialog->table()->horizontalHeaderItem(1)->text(), QStringLiteral("Password"));
    // Must come before the visibility checks: in a window that is not shown every child reports
    // itself invisible, and they would pass without proving anything.
    QVERIFY(showActive(dialog.get()));
    QVERIFY(!dialog->table()->verticalHeader()->isVisible());
    QCOMPARE(cell(dialog.get(), 0, 0)->echoMode(), QLineEdit::Normal);
    QCOMPARE(cell(dialog.get(), 0, 1)->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->table()->rowHeight(0), 20);
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    // The error text and icon are found by their content. Accounts that load without trouble must
    // leave both hidden.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text() == QLatin1String("Syntax error") || !label->pixmap().isNull())
            QVERIFY(!label->isVisible());
    }
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("accounts")).isEmpty());
}

// Each row gives the strings passed in, the user names expected in column 0 and the strings
// expected back after Ok. The number of users is also the expected number of table rows.
void TestEmailAccountsDialog::accountsComeBackAsTheyCame_data()
{
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("user and password") << QStringList{"me;pw"} << QStringList{"me"}
                                       << QStringList{"me;pw"};
    // The separator is written even when there is no password, so "solo" comes back as "solo;".
    QTest::newRow("user without ;") << QStringList{"solo"} << QStringList{"solo"}
                                    << QStringList{"solo;"};
    // The mail elements take everything after the first ";" as the
    // password: opening and accepting must not change it.
    QTest::newRow("password holding ;") << QStringList{"me;pw;more"} << QStringList{"me"}
                                        << QStringList{"me;pw;more"};
    QTest::newRow("empty user") << QStringList{";secret"} << QStringList{""}
                                << QStringList{";secret"};
    // An entry with neither user nor password makes no row, unlike ";secret" above, which keeps
    // its row because of the password.
    QTest::newRow("nothing to show") << QStringList{";", ""} << QStringList{} << QStringList{};
    QTest::newRow("order kept") << QStringList{"b;1", "a;2"} << QStringList{"b", "a"}
                                << QStringList{"b;1", "a;2"};
}

void TestEmailAccountsDialog::accountsComeBackAsTheyCame()
{
    QFETCH(QStringList, accounts);
    QFETCH(QStringList, users);
    QFETCH(QStringList, values);
    std::unique_ptr<EmailAccountsDialog> dialog(make(accounts));
    // Checked before the loop because QCOMPARE leaves the test on a mismatch, so cell() is not
    // asked for rows that are missing.
    QCOMPARE(dialog->table()->rowCount(), users.size());
    for (int row = 0; row < users.size(); ++row)
        QCOMPARE(cell(dialog.get(), row, 0)->text(), users.at(row));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->getValues(), values);
}

void TestEmailAccountsDialog::emptyListOpensEmpty()
{
    std::unique_ptr<EmailAccountsDialog> dialog(make({}));
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(dialog->table()->rowCount(), 0);
    // These three buttons act on a current row and there is none. Ok stays usable and returns an
    // empty list.
    for (const char *name : {"Remove", "Move Up", "Move Down"})
        QVERIFY2(!button(dialog.get(), QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->getValues(), QStringList());
}

void TestEmailAccountsDialog::addTypeAndAccept()
{
    std::unique_ptr<EmailAccountsDialog> dialog(make({QStringLiteral("first;1")}));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QCOMPARE(dialog->table()->rowCount(), 2);
    EmailLineEdit *user = cell(dialog.get(), 1, 0);
    // Add puts the new row at the end and the focus in its user cell, which also makes it the
    // current row.
    QVERIFY(user->hasFocus());
    QCOMPARE(cell(dialog.get(), 1, 1)->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->table()->m_currentRow, 1);
    QTest::keyClicks(user, QStringLiteral("second"));
    QTest::mouseClick(cell(dialog.get(), 1, 1), Qt::LeftButton);
    // A ";" typed into the password is kept as it is: "second" and "p;w" come back as
    // "second;p;w".
    QTest::keyClicks(cell(dialog.get(), 1, 1), QStringLiteral("p;w"));
    // A row left empty is not returned.
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->getValues(), (QStringList{"first;1", "second;p;w"}));
}

void TestEmailAccountsDialog::emptyUserComesBackWithItsPassword()
{
    std::unique_ptr<EmailAccountsDialog> dialog(make({}));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    // The click is needed because Add leaves the focus in the user cell, which is to stay empty
    // here. A row is dropped only when both cells are empty.
    QTest::mouseClick(cell(dialog.get(), 0, 1), Qt::LeftButton);
    QTest::keyClicks(cell(dialog.get(), 0, 1), QStringLiteral("secret"));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->getValues(), QStringList{";secret"});
}

void TestEmailAccountsDialog::buttonsFollowTheFocus()
{
    std::unique_ptr<EmailAccountsDialog> dialog(
        make({QStringLiteral("a;1"), QStringLiteral("b;2"), QStringLiteral("c;3")}));
    // The buttons can be fetched once and reused, since they stay the same while the focus moves
    // between rows.
    QAbstractButton *remove = button(dialog.get(), QStringLiteral("Remove"));
    QAbstractButton *up = button(dialog.get(), QStringLiteral("Move Up"));
    QAbstractButton *down = button(dialog.get(), QStringLiteral("Move Down"));
    // Before any cell had the focus (showing the dialog focuses the first
    // cell).
    QCOMPARE(dialog->table()->m_currentRow, -1);
    QVERIFY(!remove->isEnabled());
    QVERIFY(!up->isEnabled());
    QVERIFY(!down->isEnabled());
    QVERIFY(showActive(dialog.get()));

    // One click on a cell and the state expected of the two move buttons afterwards.
    struct Step
    {
        int row;
        int column;
        bool up;
        bool down;
    };
    // With three rows, row 0 cannot go up, row 2 cannot go down and row 1 can do both. The columns
    // alternate to show that either cell of a row makes it current.
    const Step steps[] = {{0, 0, false, true}, {1, 1, true, true}, {2, 0, true, false}};
    for (const Step &step : steps) {
        QTest::mouseClick(cell(dialog.get(), step.row, step.column), Qt::LeftButton);
        QCOMPARE(dialog->table()->m_currentRow, step.row);
        QVERIFY(remove->isEnabled());
        QCOMPARE(up->isEnabled(), step.up);
        QCOMPARE(down->isEnabled(), step.down);
    }
    // The focus moving to a button keeps the row.
    button(dialog.get(), QStringLiteral("Cancel"))->setFocus();
    // Row 2 is left over from the last step. If losing the focus to a button reset it, a click on
    // Remove or Move Up would have no row to work on.
    QCOMPARE(dialog->table()->m_currentRow, 2);
    QVERIFY(remove->isEnabled());
}

// Follows one account through the table: "c;3" starts in row 2, goes up to row 1 and row 0, then
// back down to row 1. Current row and focus have to travel with it, or the second Move Up would
// act on another account.
void TestEmailAccountsDialog::moveKeepsPasswordsMasked()
{
    std::unique_ptr<EmailAccountsDialog> dialog(
        make({QStringLiteral("a;1"), QStringLiteral("b;2"), QStringLiteral("c;3")}));
    QVERIFY(showActive(dialog.get()));
    QTest::mouseClick(cell(dialog.get(), 2, 0), Qt::LeftButton);
    QVERIFY(click(dialog.get(), QStringLiteral("Move Up")));
    // getValues reads the table as it stands, so the order can be checked while the dialog is
    // still open.
    QCOMPARE(dialog->getValues(), (QStringList{"a;1", "c;3", "b;2"}));
    QCOMPARE(dialog->table()->m_currentRow, 1);
    QVERIFY(cell(dialog.get(), 1, 0)->hasFocus());
    QVERIFY(click(dialog.get(), QStringLiteral("Move Up")));
    QCOMPARE(dialog->getValues(), (QStringList{"c;3", "a;1", "b;2"}));
    QVERIFY(!button(dialog.get(), QStringLiteral("Move Up"))->isEnabled());
    // Every row is checked, not just the moved one, because a move also shifts its neighbour and
    // either password could end up in plain text.
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(dialog.get(), row, 0)->echoMode(), QLineEdit::Normal);
        QCOMPARE(cell(dialog.get(), row, 1)->echoMode(), QLineEdit::Password);
    }
    QVERIFY(click(dialog.get(), QStringLiteral("Move Down")));
    QCOMPARE(dialog->getValues(), (QStringList{"a;1", "c;3", "b;2"}));
    QCOMPARE(cell(dialog.get(), 1, 1)->echoMode(), QLineEdit::Password);
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("accounts-moved")).isEmpty());
}

void TestEmailAccountsDialog::removeMovesTheFocus()
{
    std::unique_ptr<EmailAccountsDialog> dialog(
        make({QStringLiteral("a;1"), QStringLiteral("b;2"), QStringLiteral("c;3")}));
    QVERIFY(showActive(dialog.get()));
    QTest::mouseClick(cell(dialog.get(), 0, 1), Qt::LeftButton);
    // The row below moves into the gap, so row 0 stays current and now holds "b;2". The focus goes
    // to the user cell although the password cell had it before.
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(dialog->getValues(), (QStringList{"b;2", "c;3"}));
    QVERIFY(cell(dialog.get(), 0, 0)->hasFocus());
    QCOMPARE(dialog->table()->m_currentRow, 0);
    // The last row: the focus goes to the new last row.
    QTest::mouseClick(cell(dialog.get(), 1, 0), Qt::LeftButton);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(dialog->getValues(), QStringList{"b;2"});
    QVERIFY(cell(dialog.get(), 0, 0)->hasFocus());
    // Row 1 is gone, so the current row falls back from 1 to 0. As the only row left it has
    // nothing below it, hence the disabled Move Down.
    QCOMPARE(dialog->table()->m_currentRow, 0);
    QVERIFY(!button(dialog.get(), QStringLiteral("Move Down"))->isEnabled());
}

void TestEmailAccountsDialog::removeOnlyRowDisablesTheButtons()
{
    std::unique_ptr<EmailAccountsDialog> dialog(make({QStringLiteral("a;1")}));
    QVERIFY(showActive(dialog.get()));
    QTest::mouseClick(cell(dialog.get(), 0, 0), Qt::LeftButton);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(dialog->table()->rowCount(), 0);
    // Back to -1, the value the table has before any cell gets the focus; a stale 0 would point at
    // a row that no longer exists.
    QCOMPARE(dialog->table()->m_currentRow, -1);
    for (const char *name : {"Remove", "Move Up", "Move Down"})
        QVERIFY2(!button(dialog.get(), QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->getValues(), QStringList());
}

void TestEmailAccountsDialog::lineEditOutsideATable()
{
    // The parent is declared first so that the edit is destroyed first. In the reverse order the
    // parent would try to delete a child that lives on the stack.
    QWidget parent;
    EmailLineEdit edit(QStringLiteral("text"), &parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    edit.setFocus(); // no table to tell: nothing happens
    QCOMPARE(edit.text(), QStringLiteral("text"));
}

QTEST_MAIN(TestEmailAccountsDialog)
#include "tst_emailaccountsdialog.moc"
