/*
 * Drives the email info dialog through its real widgets and checks what it shows and what
 * getCurrentInfo() hands back. The dialog runs in two modes: map mode edits a list of entries, one
 * per key, and single mode edits one entry without a key. A test builds its entries with info(),
 * opens a dialog on them through make(), shows it, simulates clicks and typing, then compares
 * widget states and results. The tests share one fake host, which is created before a test
 * function runs and finalized after it. The dialogs are local to their test, so they are gone
 * before the host is finalized.
 */
#include "guilib/valuedialogs/emailinfodialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

using DVCore::EmailInform;
using GuiLib::EmailInfoDialog;
using namespace DialogTesting;

namespace {

// Only the key and the addresses are required, because many tests care about nothing else; body
// defaults to empty and the HTML flag to off. Several addresses go into the one sendTo string,
// separated by semicolons.
EmailInform info(const QString &key, const QString &sendTo, const QString &body = QString(),
                 bool html = false)
{
    EmailInform entry;
    entry.subfolderName = key;
    entry.sendTo = sendTo;
    entry.body = body;
    entry.useHtml = html;
    return entry;
}

// Keeps the order and any repeats of the entries, so one comparison against a list checks keys,
// count and sorting together.
QStringList keysOf(const QList<EmailInform> &entries)
{
    QStringList keys;
    for (const EmailInform &entry : entries)
        keys.append(entry.subfolderName);
    return keys;
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each run. A slot whose
// name ends in _data is not a test itself: it supplies the rows for the slot of the same name,
// which then runs once per row. A new test therefore has to be declared among the private slots to
// be run.
class TestEmailInfoDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frame_data();
    void frame();
    void mapMissingAddressBlocksOk();
    void mapMessages_data();
    void mapMessages();
    void mapResultsSortedByKey();
    void mapEmptyValue();
    void mapAddGeneratesKeys();
    void mapRenameToTakenKeyIsRefused();
    void mapRenameToFreeKey();
    void mapHtmlFlagKeptUntilShown();
    void mapRepeatedKeysAreKept();
    void mapRemoveLastClearsTheEditors();
    void mapDefineVariablesFollowsTheSelection();
    void singleNeverBlocksOk_data();
    void singleNeverBlocksOk();
    void singleReturnsOneEntry();
    void singleDefineVariablesVisibility_data();
    void singleDefineVariablesVisibility();
    void defineVariablesInsertsAtTheCursor();
    void translatedAllKeyGoesBackUntranslated();

private:
    // The caller owns the returned dialog and holds it in a unique_ptr. The default item type is
    // the one for which single mode shows the Define variables button.
    EmailInfoDialog *make(const QList<EmailInform> &entries, bool mapMode,
                          const QString &itemType = QStringLiteral("MailSend"));
    // Valid between init() and cleanup(). Tests read the calls recorded by the fake through it and
    // set the answers the fake gives.
    FakeAppProxy *m_host = nullptr;
};

void TestEmailInfoDialog::init()
{
    m_host = new FakeAppProxy;
}

void TestEmailInfoDialog::cleanup()
{
    // The host is torn down through the static finalize() and not deleted through m_host. The
    // pointer is then cleared so that it does not dangle until the next init().
    IPEAppProxy::finalize();
    m_host = nullptr;
}

EmailInfoDialog *TestEmailInfoDialog::make(const QList<EmailInform> &entries, bool mapMode,
                                           const QString &itemType)
{
    // The last argument, EmailInfo, is the name that defineVariablesInsertsAtTheCursor() expects
    // to find again in the recorded editor call.
    return new EmailInfoDialog(&m_host->mainWindow(), QStringLiteral("Email info"), entries,
                               itemType, mapMode, QStringLiteral("EmailInfo"));
}

void TestEmailInfoDialog::frame_data()
{
    QTest::addColumn<bool>("mapMode");
    QTest::addColumn<QSize>("size");
    QTest::newRow("single") << false << QSize(680, 420);
    QTest::newRow("map") << true << QSize(720, 520);
}

void TestEmailInfoDialog::frame()
{
    QFETCH(bool, mapMode);
    QFETCH(QSize, size);
    // The entry has a valid address, so map mode has nothing to complain about and both rows can
    // expect an enabled Ok button and hidden messages.
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("<all>"), QStringLiteral("me@example.com"),
                   QStringLiteral("Your job has arrived."))},
             mapMode));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Email info"));
    verifyFrame(dialog.get(), size, m_host->alignedDialogs);
    // A failed check inside a helper returns from the helper only. Without this test the function
    // would carry on after a frame that is already known to be wrong.
    if (QTest::currentTestFailed())
        return;
    // Comparing with mapMode checks both directions: the separator must be there in map mode and
    // absent in single mode.
    QCOMPARE(hasSeparator(dialog.get(), true), mapMode);
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(part<QTextEdit>(dialog.get(), "addresses")->height(), 80);
    // Initial focus in the address editor is demanded in single mode only; in map mode the
    // condition passes wherever the focus is.
    QVERIFY(part<QTextEdit>(dialog.get(), "addresses")->hasFocus() || mapMode);
    QVERIFY(!part<QLabel>(dialog.get(), "errorIcon")->isVisible());
    // The icon is hidden at this point, so its picture is checked separately; an icon without an
    // image would otherwise go unnoticed here.
    QVERIFY(!part<QLabel>(dialog.get(), "errorIcon")->pixmap().isNull());
    QVERIFY(!part<QLabel>(dialog.get(), "message")->isVisible());
    QVERIFY(!part<QLabel>(dialog.get(), "invalidAddress")->isVisible());
    // In single mode the key field is expected not to exist at all, rather than to be hidden.
    QCOMPARE(part<QLineEdit>(dialog.get(), "keyField") != nullptr, mapMode);
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    // The body is plain text: no formatting controls in the window.
    QVERIFY(!part<QTextEdit>(dialog.get(), "body")->acceptRichText());
    QVERIFY(!button(dialog.get(), QStringLiteral("Cancel"))->isHidden());
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), mapMode ? QStringLiteral("email-info-map")
                                                               : QStringLiteral("email-info"))
                 .isEmpty());
}

void TestEmailInfoDialog::mapMissingAddressBlocksOk()
{
    // The first entry is complete and is the one shown, so the complaint about b has to come from
    // the stored entries and not from the editors.
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("a@example.com")),
              info(QStringLiteral("b"), QString())},
             true));
    QVERIFY(showActive(dialog.get()));
    auto *ok = button(dialog.get(), QStringLiteral("Ok"));
    auto *message = part<QLabel>(dialog.get(), "message");
    QVERIFY(!ok->isEnabled());
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Email address is not defined for key: 'b'"));
    QVERIFY(part<QLabel>(dialog.get(), "errorIcon")->isVisible());
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("email-info-map-missing"))
                 .isEmpty());

    // Clearing the shown key's addresses names it too.
    auto *addresses = part<QTextEdit>(dialog.get(), "addresses");
    addresses->setFocus();
    addresses->selectAll();
    // Emptying the editor must update the message at once, without a change of row. The text also
    // switches from "key" to "keys" and lists both names in order.
    QTest::keyClick(addresses, Qt::Key_Delete);
    QCOMPARE(message->text(), QStringLiteral("Email address is not defined for keys: 'a', 'b'"));

    // Mending both enables OK and hides the message.
    QTest::keyClicks(addresses, QStringLiteral("a@example.com"));
    // The typed address for a has to survive the change of row. Ok stays disabled after it because
    // b still has no address.
    clickRow(part<QListWidget>(dialog.get(), "keyList"), 1);
    QVERIFY(!ok->isEnabled());
    addresses->setFocus();
    QTest::keyClicks(addresses, QStringLiteral("b@example.com"));
    QVERIFY(ok->isEnabled());
    QVERIFY(!message->isVisible());
    QVERIFY(!part<QLabel>(dialog.get(), "errorIcon")->isVisible());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The result is read after the dialog has closed, so the edits must outlive the visible
    // widgets.
    const QList<EmailInform> result = dialog->getCurrentInfo();
    QCOMPARE(keysOf(result), (QStringList{"a", "b"}));
    QCOMPARE(result.at(0).sendTo, QStringLiteral("a@example.com"));
    QCOMPARE(result.at(1).sendTo, QStringLiteral("b@example.com"));
}

void TestEmailInfoDialog::mapMessages_data()
{
    QTest::addColumn<QList<EmailInform>>("entries");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    // Used as the first entry in most rows. Being valid, it leaves the expected message to the
    // entries behind it, which are not in the editors.
    const EmailInform shown = info(QStringLiteral("<all>"), QStringLiteral("ok@example.com"));
    // Two valid addresses joined by a semicolon with no blank count as a valid list.
    QTest::newRow("all fine") << QList<EmailInform>{shown, info("k", "k@example.com;l@example.org")}
                              << "" << true;
    QTest::newRow("two missing")
        << QList<EmailInform>{shown, info("m", ""), info("n", "")}
        << "Email address is not defined for keys: 'm', 'n'" << false;
    // Missing and invalid addresses are reported together, missing first, joined by "; ". The
    // missing part names its key, while the invalid part does not: m appears in the text and z
    // does not.
    QTest::newRow("one missing, one invalid")
        << QList<EmailInform>{shown, info("m", ""), info("z", "not an address")}
        << "Email address is not defined for key: 'm'; Invalid email address for the key" << false;
    // With more than one invalid entry the wording changes, and still no key is named.
    QTest::newRow("two invalid")
        << QList<EmailInform>{shown, info("y", "bad"), info("z", "worse")}
        << "Invalid email address defined for one of the keys" << false;
    // Stored addresses are checked untrimmed.
    QTest::newRow("blank after ; in a stored list")
        << QList<EmailInform>{shown, info("k", "a@example.com; c@example.com")}
        << "Invalid email address for the key" << false;
    // Here the bad address belongs to the entry in the editors, which must give the same message
    // as a bad stored one.
    QTest::newRow("shown key invalid")
        << QList<EmailInform>{info("<all>", "nobody")} << "Invalid email address for the key"
        << false;
}

void TestEmailInfoDialog::mapMessages()
{
    // All widget states follow from one flag: whenever Ok is disabled, the message and the icon
    // are visible, and the other way round.
    QFETCH(QList<EmailInform>, entries);
    QFETCH(QString, message);
    QFETCH(bool, ok);
    std::unique_ptr<EmailInfoDialog> dialog(make(entries, true));
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(part<QLabel>(dialog.get(), "message")->text(), message);
    QCOMPARE(part<QLabel>(dialog.get(), "message")->isVisible(), !ok);
    QCOMPARE(button(dialog.get(), QStringLiteral("Ok"))->isEnabled(), ok);
    QCOMPARE(part<QLabel>(dialog.get(), "errorIcon")->isVisible(), !ok);
    // The single-mode label never shows in map mode.
    QVERIFY(!part<QLabel>(dialog.get(), "invalidAddress")->isVisible());
}

void TestEmailInfoDialog::mapResultsSortedByKey()
{
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("b"), QStringLiteral("b@example.com"), QStringLiteral("small b")),
              info(QStringLiteral("<ALL>"), QStringLiteral("all@example.com"), QStringLiteral("all")),
              info(QStringLiteral("B"), QStringLiteral("cap@example.com"), QStringLiteral("capital B")),
              info(QStringLiteral("a"), QStringLiteral("a@example.com"), QStringLiteral("small a"))},
             true));
    QVERIFY(showActive(dialog.get()));
    // The list keeps the order given, with "<all>" in its own spelling.
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "keyList")),
             (QStringList{"b", "<all>", "B", "a"}));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    const QList<EmailInform> result = dialog->getCurrentInfo();
    // Results are sorted by character code, with case counting: '<' comes before 'B', and capitals
    // come before small letters, giving <all>, B, a, b. B and b are thus two separate keys,
    // whereas <ALL> was recognized in spite of its case.
    QCOMPARE(keysOf(result), (QStringList{"<all>", "B", "a", "b"}));
    QCOMPARE(result.at(0).body, QStringLiteral("all"));
    QCOMPARE(result.at(1).body, QStringLiteral("capital B"));
    // Index 3 is the small b, which was given first. Body and addresses must move along with their
    // key when the entries are sorted.
    QCOMPARE(result.at(3).sendTo, QStringLiteral("b@example.com"));
}

void TestEmailInfoDialog::mapEmptyValue()
{
    // An empty map is a valid value: no entry means no missing address, so Ok stays enabled while
    // the editors, the key field and Remove are disabled. The result is an empty list, unlike
    // single mode, which returns one entry even when given none.
    std::unique_ptr<EmailInfoDialog> dialog(make({}, true));
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(part<QListWidget>(dialog.get(), "keyList")->count(), 0);
    QVERIFY(!part<QTextEdit>(dialog.get(), "addresses")->isEnabled());
    QVERIFY(!part<QTextEdit>(dialog.get(), "body")->isEnabled());
    QVERIFY(!part<QLineEdit>(dialog.get(), "keyField")->isEnabled());
    QVERIFY(!button(dialog.get(), QStringLiteral("Remove"))->isEnabled());
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(dialog->getCurrentInfo().isEmpty());
}

void TestEmailInfoDialog::mapAddGeneratesKeys()
{
    std::unique_ptr<EmailInfoDialog> dialog(make({}, true));
    QVERIFY(showActive(dialog.get()));
    auto *keys = part<QListWidget>(dialog.get(), "keyList");
    for (int n = 0; n < 3; ++n)
        QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    // The first key added to an empty list is <all>; after that come numbered keys. The newest key
    // is the one shown in the key field.
    QCOMPARE(texts(keys), (QStringList{"<all>", "key 1", "key 2"}));
    QCOMPARE(part<QLineEdit>(dialog.get(), "keyField")->text(), QStringLiteral("key 2"));
    // The new key has no address yet.
    QVERIFY(!button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    // Row 1 is "key 1". Removing it frees number 1, so the next Add reuses 1 instead of going on
    // to 3, and puts the new key at the end of the list.
    clickRow(keys, 1);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QCOMPARE(texts(keys), (QStringList{"<all>", "key 2", "key 1"}));
    // The results are read without pressing Ok. They come out sorted, so "key 1" precedes "key 2"
    // although the list shows them the other way round.
    QCOMPARE(keysOf(dialog->getCurrentInfo()), (QStringList{"<all>", "key 1", "key 2"}));
}

void TestEmailInfoDialog::mapRenameToTakenKeyIsRefused()
{
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("a@example.com"), QStringLiteral("A")),
              info(QStringLiteral("b"), QStringLiteral("b@example.com"), QStringLiteral("B"))},
             true));
    QVERIFY(showActive(dialog.get()));
    auto *keyField = part<QLineEdit>(dialog.get(), "keyField");
    keyField->setFocus();
    keyField->selectAll();
    // Typing over the selected text asks to rename a to b, a key the second entry already has.
    QTest::keyClicks(keyField, QStringLiteral("b"));
    auto *addresses = part<QTextEdit>(dialog.get(), "addresses");
    addresses->setFocus();
    addresses->selectAll();
    QTest::keyClicks(addresses, QStringLiteral("new@example.com"));
    // Leaving the row must drop the refused name but keep the address typed meanwhile. The entry
    // of b must not be overwritten, which the checks on both results below confirm.
    clickRow(part<QListWidget>(dialog.get(), "keyList"), 1);
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "keyList")), (QStringList{"a", "b"}));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    const QList<EmailInform> result = dialog->getCurrentInfo();
    QCOMPARE(keysOf(result), (QStringList{"a", "b"}));
    QCOMPARE(result.at(0).sendTo, QStringLiteral("new@example.com"));
    QCOMPARE(result.at(0).body, QStringLiteral("A"));
    QCOMPARE(result.at(1).sendTo, QStringLiteral("b@example.com"));
}

void TestEmailInfoDialog::mapRenameToFreeKey()
{
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("a@example.com")),
              info(QStringLiteral("b"), QStringLiteral("b@example.com"))},
             true));
    QVERIFY(showActive(dialog.get()));
    auto *keyField = part<QLineEdit>(dialog.get(), "keyField");
    keyField->setFocus();
    keyField->selectAll();
    QTest::keyClicks(keyField, QStringLiteral("c"));
    // Ok is pressed straight after typing, with no other row selected first, so the new name must
    // already count at that point.
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    // The renamed key keeps its place in the list, while the results are sorted. That is why the
    // entry of a, now c, is first here and at index 1 in the results.
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "keyList")), (QStringList{"c", "b"}));
    const QList<EmailInform> result = dialog->getCurrentInfo();
    QCOMPARE(keysOf(result), (QStringList{"b", "c"}));
    QCOMPARE(result.at(1).sendTo, QStringLiteral("a@example.com"));
}

void TestEmailInfoDialog::mapHtmlFlagKeptUntilShown()
{
    const QList<EmailInform> entries{
        info(QStringLiteral("a"), QStringLiteral("a@example.com"), QStringLiteral("plain")),
        info(QStringLiteral("b"), QStringLiteral("b@example.com"), QStringLiteral("<p>html</p>"), true)};
    {
        // First case: the HTML entry is never selected, so its flag and body must come back
        // untouched.
        std::unique_ptr<EmailInfoDialog> dialog(make(entries, true));
        QVERIFY(showActive(dialog.get()));
        QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
        QVERIFY(dialog->getCurrentInfo().at(1).useHtml);
        QCOMPARE(dialog->getCurrentInfo().at(1).body, QStringLiteral("<p>html</p>"));
    }
    std::unique_ptr<EmailInfoDialog> dialog(make(entries, true));
    QVERIFY(showActive(dialog.get()));
    // Second case: showing the entry puts its markup into the plain text editor as literal
    // characters. After moving away the body is unchanged, but the flag is off, so merely viewing
    // an HTML entry turns it into a plain text one.
    clickRow(part<QListWidget>(dialog.get(), "keyList"), 1);
    QCOMPARE(part<QTextEdit>(dialog.get(), "body")->toPlainText(), QStringLiteral("<p>html</p>"));
    clickRow(part<QListWidget>(dialog.get(), "keyList"), 0);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(!dialog->getCurrentInfo().at(1).useHtml);
    QCOMPARE(dialog->getCurrentInfo().at(1).body, QStringLiteral("<p>html</p>"));
}

void TestEmailInfoDialog::mapRepeatedKeysAreKept()
{
    // Covers two kinds of repeat: the same key twice, and <ALL> next to <all>, which count as the
    // same key.
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("1@example.com"), QStringLiteral("1")),
              info(QStringLiteral("a"), QStringLiteral("2@example.com"), QStringLiteral("2")),
              info(QStringLiteral("key 1"), QStringLiteral("3@example.com"), QStringLiteral("3")),
              info(QStringLiteral("<all>"), QStringLiteral("4@example.com"), QStringLiteral("4")),
              info(QStringLiteral("<ALL>"), QStringLiteral("5@example.com"), QStringLiteral("5"))},
             true));
    QVERIFY(showActive(dialog.get()));
    // A repeated key is given a generated one instead of being dropped. The second a becomes "key
    // 2" and not "key 1", because "key 1" is used by an entry further down; numbers must be
    // checked against all given keys, not just the earlier ones. <ALL> then gets the next free
    // number, 3.
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "keyList")),
             (QStringList{"a", "key 2", "key 1", "<all>", "key 3"}));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    const QList<EmailInform> result = dialog->getCurrentInfo();
    QCOMPARE(keysOf(result), (QStringList{"<all>", "a", "key 1", "key 2", "key 3"}));
    // The bodies show which entry ended up under which key: "2" sits under "key 2" and "5" under
    // "key 3", so no content was lost or swapped.
    QStringList bodies;
    for (const EmailInform &entry : result)
        bodies.append(entry.body);
    QCOMPARE(bodies, (QStringList{"4", "1", "3", "2", "5"}));
}

void TestEmailInfoDialog::mapRemoveLastClearsTheEditors()
{
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("a@example.com"), QStringLiteral("A"))}, true));
    QVERIFY(showActive(dialog.get()));
    // With no row left to show, the editors must be emptied as well as disabled, or the text of
    // the removed entry would stay on view. Ok remains enabled, as for a map that was empty from
    // the start.
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(part<QTextEdit>(dialog.get(), "addresses")->toPlainText(), QString());
    QCOMPARE(part<QTextEdit>(dialog.get(), "body")->toPlainText(), QString());
    QCOMPARE(part<QLineEdit>(dialog.get(), "keyField")->text(), QString());
    QVERIFY(!part<QTextEdit>(dialog.get(), "addresses")->isEnabled());
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(dialog->getCurrentInfo().isEmpty());
}

void TestEmailInfoDialog::mapDefineVariablesFollowsTheSelection()
{
    // With this item type single mode hides the Define variables button; map mode has to show it
    // all the same.
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("a"), QStringLiteral("a@example.com"))}, true,
             QStringLiteral("UserPreferences")));
    QVERIFY(showActive(dialog.get()));
    auto *define = button(dialog.get(), QStringLiteral("Define variables"));
    QVERIFY(define->isVisible());
    QVERIFY(define->isEnabled());
    // Deselecting the only key shows none: the editors are disabled.
    clickRow(part<QListWidget>(dialog.get(), "keyList"), 0, Qt::ControlModifier);
    // Confirms that the Ctrl click really left nothing selected, since the checks after it mean
    // nothing otherwise.
    QVERIFY(part<QListWidget>(dialog.get(), "keyList")->selectedItems().isEmpty());
    QVERIFY(!define->isEnabled());
    QVERIFY(!part<QTextEdit>(dialog.get(), "addresses")->isEnabled());
    QVERIFY(!button(dialog.get(), QStringLiteral("Remove"))->isEnabled());
}

void TestEmailInfoDialog::singleNeverBlocksOk_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("valid") << "me@example.com" << false;
    QTest::newRow("invalid") << "not an address" << true;
    // An empty field is not treated as invalid, so no warning is expected.
    QTest::newRow("empty") << "" << false;
}

void TestEmailInfoDialog::singleNeverBlocksOk()
{
    QFETCH(QString, typed);
    QFETCH(bool, invalid);
    // Opened with no entries on purpose: the result must still hold exactly one.
    std::unique_ptr<EmailInfoDialog> dialog(make({}, false));
    QVERIFY(showActive(dialog.get()));
    auto *addresses = part<QTextEdit>(dialog.get(), "addresses");
    QVERIFY(addresses->hasFocus());
    // For the empty row this sends no keys, so the editor stays as it was opened.
    QTest::keyClicks(addresses, typed);
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    QCOMPARE(part<QLabel>(dialog.get(), "invalidAddress")->isVisible(), invalid);
    // The label text is fixed and compared in every row, even while the label is hidden; only its
    // visibility depends on the input.
    QCOMPARE(part<QLabel>(dialog.get(), "invalidAddress")->text(),
             QStringLiteral("Invalid email address defined"));
    QCOMPARE(part<QLabel>(dialog.get(), "errorIcon")->isVisible(), invalid);
    QVERIFY(!part<QLabel>(dialog.get(), "message")->isVisible());
    if (invalid)
        QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("email-info-invalid"))
                     .isEmpty());
    // Unlike map mode, an invalid address only gives a warning. The dialog is accepted and returns
    // the text as typed, "not an address" included.
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->getCurrentInfo().size(), 1);
    QCOMPARE(dialog->getCurrentInfo().first().sendTo, typed);
}

void TestEmailInfoDialog::singleReturnsOneEntry()
{
    // Only the first entry is used in single mode. Its key and its HTML flag are set here so that
    // the test can show that neither comes back.
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("ignored key"), QStringLiteral("a@example.com;b@example.com"),
                   QStringLiteral("Body"), true),
              info(QStringLiteral("second"), QStringLiteral("c@example.com"))},
             false));
    QVERIFY(showActive(dialog.get()));
    auto *addresses = part<QTextEdit>(dialog.get(), "addresses");
    // The editor shows one address per line, so the semicolons of the stored string become line
    // breaks.
    QCOMPARE(addresses->toPlainText(), QStringLiteral("a@example.com\nb@example.com"));
    QCOMPARE(part<QTextEdit>(dialog.get(), "body")->toPlainText(), QStringLiteral("Body"));
    // Typed lines are trimmed; empty lines dropped.
    QTest::keyClick(addresses, Qt::Key_End, Qt::ControlModifier);
    // The first Return ends the line of b and the second leaves an empty line. The editor then
    // holds a, b, an empty line and c with blanks around it, which must be joined to "a;b;c" with
    // no empty part between two semicolons.
    QTest::keyClick(addresses, Qt::Key_Return);
    QTest::keyClick(addresses, Qt::Key_Return);
    QTest::keyClicks(addresses, QStringLiteral("  c@example.com  "));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    const QList<EmailInform> result = dialog->getCurrentInfo();
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().sendTo, QStringLiteral("a@example.com;b@example.com;c@example.com"));
    QCOMPARE(result.first().body, QStringLiteral("Body"));
    QCOMPARE(result.first().subfolderName, QString());
    QVERIFY(!result.first().useHtml);
}

void TestEmailInfoDialog::singleDefineVariablesVisibility_data()
{
    QTest::addColumn<QString>("itemType");
    QTest::addColumn<bool>("visible");
    QTest::newRow("element") << "MailSend" << true;
    // The button is hidden for preferences in single mode only;
    // mapDefineVariablesFollowsTheSelection() covers the same item type in map mode.
    QTest::newRow("preferences") << "UserPreferences" << false;
}

void TestEmailInfoDialog::singleDefineVariablesVisibility()
{
    QFETCH(QString, itemType);
    QFETCH(bool, visible);
    std::unique_ptr<EmailInfoDialog> dialog(make({}, false, itemType));
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(button(dialog.get(), QStringLiteral("Define variables"))->isVisible(), visible);
}

void TestEmailInfoDialog::defineVariablesInsertsAtTheCursor()
{
    // The fake editor returns this text when it is called, so it must be set before the button is
    // clicked.
    m_host->editorResult = QStringLiteral("[Job.Name]");
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QString(), QStringLiteral("a@example.com"), QStringLiteral("Job  done"))}, false));
    QVERIFY(showActive(dialog.get()));
    auto *body = part<QTextEdit>(dialog.get(), "body");
    QTextCursor cursor = body->textCursor();
    // The body has two blanks after "Job". Position 4 lies between them, so the insertion gives
    // "Job [Job.Name] done" with one blank on either side. Text added at the start or the end
    // would fail the comparison.
    cursor.setPosition(4);
    body->setTextCursor(cursor);
    QVERIFY(click(dialog.get(), QStringLiteral("Define variables")));
    QCOMPARE(m_host->editorCalls.size(), 1);
    const FakeAppProxy::EditorCall call = m_host->editorCalls.first();
    QCOMPARE(call.editorId, QStringLiteral("sltextwithvar"));
    // The editor is opened with an empty value and not with the body text, because its answer is
    // inserted into the body and does not replace it.
    QCOMPARE(call.value, QString());
    QCOMPARE(call.title, QStringLiteral("Define text with variables"));
    QCOMPARE(call.type, QStringLiteral("string"));
    // This type is passed whatever the dialog itself was opened with, here MailSend.
    QCOMPARE(call.itemType, QStringLiteral("EmailBodyText"));
    QCOMPARE(call.name, QStringLiteral("EmailInfo"));
    QCOMPARE(call.owner, nullptr);
    QCOMPARE(call.parent, dialog.get());
    QCOMPARE(body->toPlainText(), QStringLiteral("Job [Job.Name] done"));
    // An empty answer changes nothing.
    m_host->editorResult.clear();
    QVERIFY(click(dialog.get(), QStringLiteral("Define variables")));
    QCOMPARE(body->toPlainText(), QStringLiteral("Job [Job.Name] done"));
}

void TestEmailInfoDialog::translatedAllKeyGoesBackUntranslated()
{
    // The context has to match the one the dialog translates its texts in. Both texts that become
    // keys are replaced: the name of the <all> key and the prefix of generated keys.
    ContextTranslator translator("GuiLib::EmailInfoDialog",
                                 {{QStringLiteral("<all>"), QStringLiteral("<alle>")},
                                  {QStringLiteral("key "), QStringLiteral("Schl\u00fcssel ")}});
    // Installed before the dialog is built, so that the texts set up during construction are
    // translated too.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    std::unique_ptr<EmailInfoDialog> dialog(
        make({info(QStringLiteral("<All>"), QStringLiteral("a@example.com"))}, true));
    QVERIFY(showActive(dialog.get()));
    auto *keys = part<QListWidget>(dialog.get(), "keyList");
    QCOMPARE(texts(keys), QStringList{"<alle>"});
    // The button is looked up by the caption it has under this translator; "Add" is not among the
    // two texts given above.
    QVERIFY(click(dialog.get(), QStringLiteral("[Add]")));
    QCOMPARE(texts(keys), (QStringList{"<alle>", QStringLiteral("Schl\u00fcssel 1")}));
    // The translator is removed before the results are read, so turning <alle> back into <all>
    // must not depend on it still being installed.
    QCoreApplication::removeTranslator(&translator);
    const QList<EmailInform> result = dialog->getCurrentInfo();
    // Only the special key is turned back. A generated key is ordinary text once it exists and
    // keeps its translated prefix.
    QCOMPARE(keysOf(result), (QStringList{"<all>", QStringLiteral("Schl\u00fcssel 1")}));
}

// Supplies main() and the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestEmailInfoDialog)
#include "tst_emailinfodialog.moc"
