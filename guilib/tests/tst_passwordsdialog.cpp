/*
 * Checks the dialog that edits a list of passwords, one masked line edit with a remove button per
 * row. entries() gives the line edits in row order, and getPasswords() collects their texts
 * without the empty ones. The dialog needs a registered host with a main window, so init() creates
 * one for each test and cleanup() removes it.
 */
#include "guilib/valuedialogs/passwordsdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using GuiLib::PasswordsDialog;
using namespace DialogTesting;

class TestPasswordsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frame();
    void entriesAreMasked();
    void emptyListStartsWithOneEntry();
    void addAndRemove();
    void emptyEntriesAreLeftOut();

private:
    FakeAppProxy *m_host = nullptr;
};

void TestPasswordsDialog::init()
{
    m_host = new FakeAppProxy;
}

void TestPasswordsDialog::cleanup()
{
    IPEAppProxy::finalize();
    m_host = nullptr;
}

void TestPasswordsDialog::frame()
{
    PasswordsDialog dialog(&m_host->mainWindow(), QStringLiteral("Passwords"),
                           QStringLiteral("One password per entry"), {"a", "b"});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Passwords"));
    verifyFrame(&dialog, QSize(480, 320), m_host->alignedDialogs);
    // A failed check inside verifyFrame() returns only from that helper, so the test has to ask
    // and stop by itself.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("hint"))->isVisible());
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("passwords")).isEmpty());

    PasswordsDialog noHint(&m_host->mainWindow(), QStringLiteral("Passwords"), QString(), {});
    // isVisible() is false for any child of a hidden dialog. Showing it first makes the check
    // below speak about the hint alone.
    QVERIFY(showActive(&noHint));
    QVERIFY(!noHint.findChild<QLabel *>(QStringLiteral("hint"))->isVisible());
}

void TestPasswordsDialog::entriesAreMasked()
{
    PasswordsDialog dialog(&m_host->mainWindow(), QStringLiteral("Passwords"), QString(),
                           {"first secret", "second"});
    QCOMPARE(dialog.entries().size(), 2);
    for (QLineEdit *entry : dialog.entries())
        QCOMPARE(entry->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.entries().at(0)->text(), QStringLiteral("first secret"));
    // No label shows a password.
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        QVERIFY(!label->text().contains(QLatin1String("secret")));
}

void TestPasswordsDialog::emptyListStartsWithOneEntry()
{
    PasswordsDialog dialog(&m_host->mainWindow(), QStringLiteral("Passwords"), QString(), {});
    QCOMPARE(dialog.entries().size(), 1);
    QCOMPARE(dialog.entries().first()->text(), QString());
    // The one entry on screen is empty, so an untouched dialog yields no password rather than one
    // empty password.
    QCOMPARE(dialog.getPasswords(), QStringList());
}

void TestPasswordsDialog::addAndRemove()
{
    PasswordsDialog dialog(&m_host->mainWindow(), QStringLiteral("Passwords"), QString(),
                           {"one", "two", "three"});
    QVERIFY(showActive(&dialog));
    QVERIFY(click(&dialog, QStringLiteral("Add")));
    QCOMPARE(dialog.entries().size(), 4);
    // A new row takes the focus at once. That can be seen only in an active window, hence
    // showActive() above.
    QCOMPARE(QApplication::focusWidget(), dialog.entries().last());
    QTest::keyClicks(dialog.entries().last(), QStringLiteral("four 4"));

    // The button beside "two" removes it.
    QToolButton *remove = nullptr;
    // The buttons are told apart by their row: the right one shares its parent widget with the
    // line edit of "two", entry 1.
    for (QToolButton *candidate : dialog.findChildren<QToolButton *>()) {
        if (candidate->parentWidget() == dialog.entries().at(1)->parentWidget())
            remove = candidate;
    }
    QVERIFY(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The list is right immediately, although the row's widgets are still waiting to be deleted.
    // "four 4" shows that the typed text arrived with its space.
    QCOMPARE(dialog.getPasswords(), (QStringList{"one", "three", "four 4"}));
    // The removed row goes with the next turn of the event loop.
    QTRY_COMPARE(dialog.findChildren<QToolButton *>().size(), 3);
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("passwords-edited")).isEmpty());
}

void TestPasswordsDialog::emptyEntriesAreLeftOut()
{
    PasswordsDialog dialog(&m_host->mainWindow(), QStringLiteral("Passwords"), QString(),
                           {"one", " ", "two"});
    // Emptying "one" leaves its row in place, but the result starts with the next entry.
    dialog.entries().at(0)->clear();
    // Spaces are a password; only empty entries are left out.
    QCOMPARE(dialog.getPasswords(), (QStringList{" ", "two"}));
}

QTEST_MAIN(TestPasswordsDialog)
#include "tst_passwordsdialog.moc"
