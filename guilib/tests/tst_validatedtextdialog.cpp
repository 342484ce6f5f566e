/*
 * Types into the text editor of ValidatedTextDialog and watches the Ok button, the error icon and
 * the syntax label. An optional validator judges the text once it changes, and a "Define
 * variables" button can ask the host's editor for text to insert. The FakeAppProxy made by init()
 * supplies the parent window and plays that editor: editorResult and editorCancels set its answer,
 * editorCalls records how it was called. The answer therefore has to be set before the button is
 * clicked.
 */
#include "guilib/valuedialogs/validatedtextdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include "core/flow/validators.h"

#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTextEdit>

using GuiLib::ValidatedTextDialog;
using namespace DialogTesting;

// The dialogs live on the stack of the test functions, so they are gone before cleanup() finalizes
// the host.
class TestValidatedTextDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frame();
    void withoutValidatorOkAlwaysEnabled();
    void validatorDecidesFromTheFirstChange_data();
    void validatorDecidesFromTheFirstChange();
    void defineVariablesCallsTheEditor();
    void defineVariablesEmptyOrCancelledChangesNothing_data();
    void defineVariablesEmptyOrCancelledChangesNothing();
    void variablesNotAllowedHidesTheButton();
    void richInitialTextReadsBackPlain();
    void emptyHintHidesTheLabel();

private:
    FakeAppProxy *m_host = nullptr;
};

void TestValidatedTextDialog::init()
{
    m_host = new FakeAppProxy;
}

void TestValidatedTextDialog::cleanup()
{
    IPEAppProxy::finalize();
    m_host = nullptr;
}

// Starts with an acceptable pattern and then adds a line that the validator rejects, so both looks
// of the dialog are checked and saved.
void TestValidatedTextDialog::frame()
{
    // Declared before the dialog so that it is destroyed after it; the dialog is given a pointer
    // to it.
    DVCore::FilePatternsValidator validator;
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("File patterns"),
                               QStringLiteral("Enter one pattern per line"),
                               QStringLiteral("*.pdf"), QStringLiteral("Patterns"), &validator,
                               false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("File patterns"));
    verifyFrame(&dialog, QSize(480, 320), m_host->alignedDialogs);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!dialog.m_pTextEdit->isUndoRedoEnabled());
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("hint"))->isVisible());
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("errorIcon"))->isVisible());
    // The picture is set even while the icon is hidden; without it, showing the icon later would
    // show an empty label.
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("errorIcon"))->pixmap().isNull());
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("syntaxLabel"))->isVisible());
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("validated-text")).isEmpty());

    // With an unacceptable text the indicator shows.
    dialog.m_pTextEdit->setFocus();
    // Ctrl+End puts the cursor behind the initial text, or the typed keys would land in front of
    // it. The text becomes *.pdf with bad/name on a second line.
    QTest::keyClick(dialog.m_pTextEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(dialog.m_pTextEdit, Qt::Key_Return);
    QTest::keyClicks(dialog.m_pTextEdit, QStringLiteral("bad/name"));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("errorIcon"))->isVisible());
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("syntaxLabel"))->text(),
             QStringLiteral("Syntax error"));
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("validated-text-error")).isEmpty());
}

// A null validator means no check: Ok stays enabled, the label stays hidden, and the typed text
// reads back unchanged, spaces and slash included.
void TestValidatedTextDialog::withoutValidatorOkAlwaysEnabled()
{
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Description"), QString(),
                               QString(), QStringLiteral("Description"), nullptr, false);
    QVERIFY(showActive(&dialog));
    dialog.m_pTextEdit->setFocus();
    QTest::keyClicks(dialog.m_pTextEdit, QStringLiteral("any / text at all"));
    QVERIFY(button(&dialog, QStringLiteral("Ok"))->isEnabled());
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("syntaxLabel"))->isVisible());
    QVERIFY(click(&dialog, QStringLiteral("Ok")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.m_pTextEdit->toPlainText(), QStringLiteral("any / text at all"));
}

void TestValidatedTextDialog::validatorDecidesFromTheFirstChange_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("okAfter");
    // QIntValidator(0, 100): "42" Acceptable, "" Intermediate, "4x" Invalid;
    // a backslash followed by "b" types a backspace.
    QTest::newRow("rejected start stays rejected") << "abc" << "\\b" << false;
    // Three backspaces clear abc, and the 7 typed next is within 0 to 100.
    QTest::newRow("rejected start mended") << "abc" << "\\b\\b\\b7" << true;
    QTest::newRow("acceptable start, acceptable edit") << "4" << "2" << true;
    QTest::newRow("acceptable start, invalid edit") << "4" << "x" << false;
    // Only Acceptable may enable Ok; text that could still become valid is treated like wrong
    // text.
    QTest::newRow("intermediate counts as not acceptable") << "4" << "\\b" << false;
}

// Looks at three stages: before a change, after the typed keys, and after the text is replaced by
// 42. Even abc starts with Ok enabled.
void TestValidatedTextDialog::validatorDecidesFromTheFirstChange()
{
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(bool, okAfter);
    QIntValidator validator(0, 100);
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Number"), QString(),
                               initial, QStringLiteral("Number"), &validator, false);
    QVERIFY(showActive(&dialog));
    auto *ok = button(&dialog, QStringLiteral("Ok"));
    auto *syntax = dialog.findChild<QLabel *>(QStringLiteral("syntaxLabel"));
    auto *icon = dialog.findChild<QLabel *>(QStringLiteral("errorIcon"));
    // No check before the first change, whatever the text.
    QVERIFY(ok->isEnabled());
    QVERIFY(!syntax->isVisible());
    dialog.m_pTextEdit->setFocus();
    QTest::keyClick(dialog.m_pTextEdit, Qt::Key_End, Qt::ControlModifier);
    // Splitting gives one piece more than there are markers, so a backspace goes before each piece
    // but the first. Three markers and a 7 give three empty pieces and "7": three backspaces, then
    // the digit.
    const QStringList pieces = typed.split(QStringLiteral("\\b"));
    for (int index = 0; index < pieces.size(); ++index) {
        if (index > 0)
            QTest::keyClick(dialog.m_pTextEdit, Qt::Key_Backspace);
        QTest::keyClicks(dialog.m_pTextEdit, pieces.at(index));
    }
    QCOMPARE(ok->isEnabled(), okAfter);
    QCOMPARE(syntax->isVisible(), !okAfter);
    QCOMPARE(icon->isVisible(), !okAfter);
    // Mend the text: the validator decides again.
    dialog.m_pTextEdit->selectAll();
    // Typing replaces the selected text, so the outcome is the same whatever the row left behind.
    QTest::keyClicks(dialog.m_pTextEdit, QStringLiteral("42"));
    QVERIFY(ok->isEnabled());
    QVERIFY(!syntax->isVisible());
    QVERIFY(!icon->isVisible());
}

// The editor's answer goes in at the cursor and the text around it is kept.
void TestValidatedTextDialog::defineVariablesCallsTheEditor()
{
    m_host->editorResult = QStringLiteral("[Job.Name]");
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Text with variables"),
                               QString(), QStringLiteral("Hello  world"),
                               QStringLiteral("Subject"), nullptr, true);
    QVERIFY(showActive(&dialog));
    QTextCursor cursor = dialog.m_pTextEdit->textCursor();
    // Position 6 lies between the two spaces of the initial text, which is why the result has one
    // space on each side of the variable.
    cursor.setPosition(6);
    // textCursor() returns a copy, so the moved cursor has to be handed back to take effect.
    dialog.m_pTextEdit->setTextCursor(cursor);
    QVERIFY(click(&dialog, QStringLiteral("Define variables")));
    // Checked before first(), which needs a non-empty list.
    QCOMPARE(m_host->editorCalls.size(), 1);
    const FakeAppProxy::EditorCall call = m_host->editorCalls.first();
    QCOMPARE(call.editorId, QStringLiteral("sltextwithvar"));
    QCOMPARE(call.value, QString());
    QCOMPARE(call.title, QStringLiteral("Define text with variables"));
    QCOMPARE(call.hint, QString());
    QVERIFY(call.relatedValues.isEmpty());
    QCOMPARE(call.type, QStringLiteral("string"));
    QCOMPARE(call.subType, QString());
    QCOMPARE(call.itemType, QStringLiteral("description"));
    QCOMPARE(call.tag, QString());
    QCOMPARE(call.reserved, QString());
    // Subject is the name passed to the dialog's constructor; the editor's title, by contrast, is
    // not the dialog's own title.
    QCOMPARE(call.name, QStringLiteral("Subject"));
    QCOMPARE(call.owner, nullptr);
    // The parent is the dialog and not the main window, so the editor belongs to the window being
    // worked in.
    QCOMPARE(call.parent, &dialog);
    QCOMPARE(dialog.m_pTextEdit->toPlainText(), QStringLiteral("Hello [Job.Name] world"));
}

void TestValidatedTextDialog::defineVariablesEmptyOrCancelledChangesNothing_data()
{
    QTest::addColumn<bool>("cancels");
    QTest::addColumn<QString>("result");
    QTest::newRow("empty result") << false << "";
    QTest::newRow("cancelled") << true << "";
}

void TestValidatedTextDialog::defineVariablesEmptyOrCancelledChangesNothing()
{
    QFETCH(bool, cancels);
    QFETCH(QString, result);
    m_host->editorCancels = cancels;
    m_host->editorResult = result;
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Text"), QString(),
                               QStringLiteral("unchanged"), QStringLiteral("Subject"), nullptr,
                               true);
    QVERIFY(showActive(&dialog));
    QVERIFY(click(&dialog, QStringLiteral("Define variables")));
    // Shows that the click did reach the editor; without this check a button that does nothing
    // would pass too.
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(dialog.m_pTextEdit->toPlainText(), QStringLiteral("unchanged"));
}

void TestValidatedTextDialog::variablesNotAllowedHidesTheButton()
{
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Text"), QString(),
                               QString(), QStringLiteral("Subject"), nullptr, false);
    QVERIFY(showActive(&dialog));
    // The button exists but is hidden when the last constructor argument is false, so button()
    // still has to find it.
    QVERIFY(!button(&dialog, QStringLiteral("Define variables"))->isVisible());
}

// Markup in the initial text is taken as formatting, so the tags are gone from toPlainText(). The
// dialog need not be shown, because the constructor has already filled the document.
void TestValidatedTextDialog::richInitialTextReadsBackPlain()
{
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Description"), QString(),
                               QStringLiteral("<b>bold</b> text"),
                               QStringLiteral("Description"), nullptr, false);
    QCOMPARE(dialog.m_pTextEdit->toPlainText(), QStringLiteral("bold text"));
    QTextCursor cursor(dialog.m_pTextEdit->document());
    // charFormat() describes the character before the cursor, so position 1 reads the first letter
    // of the bold word.
    cursor.setPosition(1);
    QVERIFY(cursor.charFormat().fontWeight() > QFont::Normal);
}

// A hidden label takes no room in a layout, so the editor moves up to the top; the limit of 20
// pixels leaves some space for margins.
void TestValidatedTextDialog::emptyHintHidesTheLabel()
{
    ValidatedTextDialog dialog(&m_host->mainWindow(), QStringLiteral("Description"), QString(),
                               QString(), QStringLiteral("Description"), nullptr, false);
    QVERIFY(showActive(&dialog));
    QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("hint"))->isVisible());
    // The text editor is the first widget shown.
    QVERIFY(dialog.m_pTextEdit->geometry().top() < 20);
}

// Creates the application object and runs the slots; the .moc include that follows holds the
// meta-object code of the class above.
QTEST_MAIN(TestValidatedTextDialog)
#include "tst_validatedtextdialog.moc"
