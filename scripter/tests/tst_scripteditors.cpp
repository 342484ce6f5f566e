/*
 * Drives the VBScript, AppleScript and JavaScript editors, the search dialogs and the preferences
 * dialog, partly with simulated keys and clicks and partly by direct calls. QTest runs the slots
 * in their declared order, and each slot with a _data partner once for each row of its table. The
 * tests share one stored configuration, which several of them change; init() therefore writes
 * known values before each run. Dialogs that would wait for a user are replaced by callbacks, and
 * some tests also save pictures of the widgets.
 */
#include "boxanswerer.h"
#include "core/environment/envmanager.h"
#include "guilib/qsa/config.h"
#include "guilib/qsa/qsinterpreter.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/editors/preferencesdialog.h"
#include "scripter/editors/searchdialogs.h"
#include "scripter/shell/scripterresources.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace Scripter;

namespace {

// Laid out like argv: the program's name, then the null pointer that ends the list.
const char *const kArguments[] = {"tst_scripteditors", nullptr};

// Puts the cursor at `position` with the selection from `anchor`.
void select(QTextEdit *edit, int anchor, int position)
{
    // textCursor() returns a copy, so the edit changes only at setTextCursor(). The first
    // setPosition() moves both ends and the second, with KeepAnchor, only the cursor; equal
    // positions therefore give a cursor without a selection.
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

} // namespace

// QTest finds the tests through the meta-object, so a test has to be declared as a private slot. A
// slot named like a test with _data added isn't run as a test but fills that test's table.
class tst_ScriptEditors : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void positionLabel();
    void gotoLineKeepsTheCursorOnBadLines();
    void findStartsWhereAsked_data();
    void findStartsWhereAsked();
    void replaceAll_data();
    void replaceAll();
    void replaceWithoutMatchFocuses();
    void tabIndentsLinesInOneStep();
    void backtabOnOneLine_data();
    void backtabOnOneLine();
    void backtabOverLines();
    void completionPopup();
    void completionInsertsTheRest();
    void pasteIsPlain();
    void lineNumbers();
    void javaScriptDefaultProgram();
    void javaScriptEmptyScriptDropsUndo();
    void javaScriptCompletionFollowsTyping_data();
    void javaScriptCompletionFollowsTyping();
    void appleScriptEntryPoints_data();
    void appleScriptEntryPoints();
    void vbScriptListsNothing();
    void tabStopsFollowTheConfiguration();
    void searchDialogDefaults();
    void preferencesOpenOnComment();
    void preferencesStandardCarriesOthers();
    void preferencesOtherElementAlone();
    void preferencesSaveEveryVisitedElement();
    void preferencesLanguageWarning();
    void preferencesRanges();

private:
    // Kept out of the slots, or QTest would run it as a test of its own.
    void resetConfig();
};

// Runs once, ahead of the first init(), so the environment is set up before resetConfig() writes
// any setting.
void tst_ScriptEditors::initTestCase()
{
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"),
                                   QStringLiteral("WENDROscripter"), kArguments);
}

void tst_ScriptEditors::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

// QTest calls this before each test and again before each data row, so no row sees the settings
// another one saved.
void tst_ScriptEditors::init()
{
    resetConfig();
}

// Tests count on these values: the Backtab tables on a tab size of 4, the language test on English
// as the starting language.
void tst_ScriptEditors::resetConfig()
{
    QMap<QString, ConfigStyle> defaults;
    for (const QString &name : Config::getStyleNames())
        defaults.insert(name, Config::defaultStyle(name));
    Config::saveStyles(defaults);
    Config::setIndentTabSize(4);
    Config::setLanguage(QStringLiteral("English"));
}

void tst_ScriptEditors::positionLabel()
{
    VBScriptEditor editor;
    // A new VBScript editor holds the default program, so it is emptied to make the typed text the
    // whole text.
    editor.editor()->clear();
    QCOMPARE(editor.positionLabel()->text(), QStringLiteral(" Line: 1 Col: 1"));
    QCOMPARE(editor.positionLabel()->objectName(), QStringLiteral("editor_poslabel"));
    QCOMPARE(editor.editor()->objectName(), QStringLiteral("editor_textwidget"));
    QTest::keyClicks(editor.editor(), "ab");
    QTest::keyClick(editor.editor(), Qt::Key_Return);
    QTest::keyClicks(editor.editor(), "cd");
    // Both numbers count from 1: behind the two letters of the second line the cursor is in column
    // 3.
    QCOMPARE(editor.positionLabel()->text(), QStringLiteral(" Line: 2 Col: 3"));
}

void tst_ScriptEditors::gotoLineKeepsTheCursorOnBadLines()
{
    VBScriptEditor editor;
    editor.editor()->setPlainText(QStringLiteral("a\nbb\nccc"));
    // Position 1 is the end of the first line, a place no successful jump would choose, so a
    // refused jump that moved the cursor would show.
    select(editor.editor(), 1, 1);
    QVERIFY(!editor.gotoLine(0));
    QVERIFY(!editor.gotoLine(4));
    QVERIFY(!editor.gotoLine(-2));
    QCOMPARE(editor.editor()->textCursor().position(), 1);
    QVERIFY(editor.gotoLine(3));
    QCOMPARE(editor.editor()->textCursor().position(), 5);
}

void tst_ScriptEditors::findStartsWhereAsked_data()
{
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("fromCursor");
    // The letters stand at 0, 2, 4 and 6. From the selection at 4 the next match is 6 and the
    // previous one 2; from the top the first is 0, and backward from there nothing is left to
    // find.
    QTest::addColumn<int>("found"); // selection start, -1 for none
    // The cursor has "x" at 4 selected: "x x x x".
    QTest::newRow("forward from the cursor") << true << true << 6;
    QTest::newRow("backward from the cursor") << false << true << 2;
    QTest::newRow("forward from the top") << true << false << 0;
    QTest::newRow("backward from the top") << false << false << -1;
}

void tst_ScriptEditors::findStartsWhereAsked()
{
    QFETCH(bool, forward);
    QFETCH(bool, fromCursor);
    QFETCH(int, found);
    AppleScriptEditor editor;
    editor.editor()->setPlainText(QStringLiteral("x x x x"));
    select(editor.editor(), 4, 5);
    QCOMPARE(editor.find(QStringLiteral("x"), false, false, forward, fromCursor), found >= 0);
    // A search that fails must leave the old selection, which starts at 4, untouched.
    QCOMPARE(editor.editor()->textCursor().selectionStart(), found >= 0 ? found : 4);
    // An empty search text counts as not found.
    QVERIFY(!editor.find(QString(), false, false, true, true));
}

void tst_ScriptEditors::replaceAll_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("result");
    QTest::newRow("forward") << "a.b.a.b" << "a" << "c" << true << "c.b.c.b";
    // The replacement contains the search text. Each of the two matches is replaced once and the
    // new text isn't searched again, otherwise the run would never end.
    QTest::newRow("holds the text") << "ab ab" << "ab" << "abab" << true << "abab abab";
    QTest::newRow("backward from the end") << "ab ab" << "ab" << "x" << false << "x x";
    // Only the free-standing words change; "catalog" begins with the search text but is a longer
    // word.
    QTest::newRow("whole words") << "cat catalog cat" << "cat" << "dog" << true << "dog catalog dog";
}

void tst_ScriptEditors::replaceAll()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, forward);
    QFETCH(QString, result);
    VBScriptEditor editor;
    editor.editor()->setPlainText(text);
    // The cursor goes to the end for all rows. A backward run starts from there, while a forward
    // run must start from the top, as no match lies behind the cursor.
    QTextCursor end = editor.editor()->textCursor();
    end.movePosition(QTextCursor::End);
    editor.editor()->setTextCursor(end);
    // The option hangs on the row's name, so renaming that row in the table switches it off.
    const bool whole = QTest::currentDataTag() == QLatin1String("whole words");
    // The sixth argument is the opposite of the direction: false has the forward rows start at the
    // top, true has the backward row start at the cursor. The last one asks for all matches.
    QVERIFY(editor.replace(find, replacement, true, whole, forward, !forward, true));
    QCOMPARE(editor.editor()->toPlainText(), result);
}

void tst_ScriptEditors::replaceWithoutMatchFocuses()
{
    VBScriptEditor editor;
    editor.show();
    // A widget gets keyboard focus only in an active window, so the check of hasFocus() below
    // needs this wait.
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.editor()->setPlainText(QStringLiteral("nothing here"));
    editor.editor()->clearFocus();
    // The answer is true although nothing matched; what tells the cases apart here is the
    // unchanged text.
    QVERIFY(editor.replace(QStringLiteral("absent"), QStringLiteral("x"), false, false, true, false, false));
    QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("nothing here"));
    QVERIFY(editor.editor()->hasFocus());
}

void tst_ScriptEditors::tabIndentsLinesInOneStep()
{
    VBScriptEditor editor;
    QTextEdit *edit = editor.editor();
    edit->setPlainText(QStringLiteral("one\ntwo\nthree\nfour"));
    // With an empty history, a single undo() that restores the text and leaves nothing more to
    // undo proves that all lines were indented in one step.
    edit->document()->clearUndoRedoStacks();
    // From the start of line 1 to the start of line 4.
    select(edit, 0, 14);
    // Position 14 is 4 + 4 + 6, the lengths of the first three lines with their breaks. The
    // selection thus ends in front of "four" without covering any of it, and that line stays as it
    // is.
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->toPlainText(), QStringLiteral("\tone\n\ttwo\n\tthree\nfour"));
    editor.undo();
    QCOMPARE(edit->toPlainText(), QStringLiteral("one\ntwo\nthree\nfour"));
    QVERIFY(!editor.isUndoAvailable());
    // Tab inside one line types a tab over the selection.
    select(edit, 0, 3);
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->toPlainText(), QStringLiteral("\t\ntwo\nthree\nfour"));
}

void tst_ScriptEditors::backtabOnOneLine_data()
{
    QTest::addColumn<QString>("before"); // the line up to the cursor
    QTest::addColumn<QString>("after");
    // Backtab goes back to the previous multiple of 4 columns but removes only blanks. "abcd" and
    // two spaces end in column 6 and go back to 4; "abc" and five spaces end in column 8 and go
    // back to 4, which leaves one space.
    QTest::newRow("four spaces") << "    " << "";
    QTest::newRow("four letters, two spaces") << "abcd  " << "abcd";
    QTest::newRow("three letters, five spaces") << "abc     " << "abc ";
    // The cursor is in column 3 and the stop before it is 0, but the letter ends the removal.
    QTest::newRow("one letter, two spaces") << "a  " << "a";
    QTest::newRow("a tab") << "\t" << "";
    // A tab fills up to the next stop: after two spaces it covers columns 2 to 4, so the spaces
    // and the tab go together. In the next row the tab runs from 5 to 8, and going back to 4 takes
    // the space as well.
    QTest::newRow("two spaces and a tab") << "  \t" << "";
    QTest::newRow("four letters, a space and a tab") << "abcd \t" << "abcd";
    QTest::newRow("letters only") << "abc" << "abc";
}

void tst_ScriptEditors::backtabOnOneLine()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    AppleScriptEditor editor;
    QTextEdit *edit = editor.editor();
    edit->setPlainText(before + QStringLiteral("rest"));
    // The cursor is put between the tested text and "rest", which must come through unchanged.
    select(edit, int(before.size()), int(before.size()));
    QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(edit->toPlainText(), after + QStringLiteral("rest"));
}

void tst_ScriptEditors::backtabOverLines()
{
    AppleScriptEditor editor;
    QTextEdit *edit = editor.editor();
    edit->setPlainText(QStringLiteral("    a\n  b\n\tc\n \td\n      e\nf"));
    edit->document()->clearUndoRedoStacks();
    // The selection ends right before the "f", so the last line isn't part of it.
    select(edit, 0, int(edit->toPlainText().indexOf('f')));
    QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    // Each line loses at most four columns of its indent: two spaces go entirely, a space with a
    // tab makes just four, and of six spaces two remain.
    QCOMPARE(edit->toPlainText(), QStringLiteral("a\nb\nc\nd\n  e\nf"));
    editor.undo();
    // One undo() has to take back the change of all five lines.
    QVERIFY(!editor.isUndoAvailable());
}

void tst_ScriptEditors::completionPopup()
{
    VBScriptEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    ScrTextEdit *edit = editor.editor();
    edit->clear();
    edit->setFocus();
    QCompleter *completer = edit->completer();
    QVERIFY(completer);
    // The same number is expected from Ctrl+E below, where no prefix narrows the list.
    QCOMPARE(completer->model()->rowCount(), 10);
    // Ctrl+E shows every entry and types nothing.
    QTest::keyClick(edit, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionCount(), 10);
    QCOMPARE(edit->toPlainText(), QString());
    // Escape goes to the popup, not to the text.
    QTest::keyClick(edit, Qt::Key_Escape);
    // Hidden here in any case, so that the next check sees only what typing does.
    completer->popup()->hide();
    QTest::keyClicks(edit, "jo");
    // Two letters are too few to open the list; the third one opens it with all three as the
    // prefix.
    QVERIFY(!completer->popup()->isVisible());
    QTest::keyClicks(edit, "b");
    QVERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionPrefix(), QStringLiteral("job"));
    // A full stop ends the word and so closes the list.
    QTest::keyClicks(edit, ".");
    QVERIFY(!completer->popup()->isVisible());
}

void tst_ScriptEditors::completionInsertsTheRest()
{
    AppleScriptEditor editor;
    ScrTextEdit *edit = editor.editor();
    edit->setPlainText(QStringLiteral("JOBAR"));
    QTextCursor end = edit->textCursor();
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    // No key is pressed in this test, so the prefix that typing would have set is given by hand.
    edit->completer()->setCompletionPrefix(QStringLiteral("JOBAR"));
    // The method is called by its name through the meta-object, so it has to stay a slot or
    // invokable under exactly this name.
    QMetaObject::invokeMethod(edit, "insertCompletion", Q_ARG(QString, QStringLiteral("jobArrived( s, job )")));
    // The five typed letters keep their capitals, and only what follows the first five characters
    // of the entry is added.
    QCOMPARE(edit->toPlainText(), QStringLiteral("JOBARrived( s, job )"));
}

void tst_ScriptEditors::pasteIsPlain()
{
    VBScriptEditor editor;
    QTextEdit *edit = editor.editor();
    edit->clear();
    // The clipboard takes ownership of the data in setMimeData(), so the test must not delete it.
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>bold</b> <i>it</i>"));
    rich->setText(QStringLiteral("bold it"));
    QApplication::clipboard()->setMimeData(rich);
    edit->paste();
    QCOMPARE(edit->toPlainText(), QStringLiteral("bold it"));
    QTextCursor cursor(edit->document());
    cursor.setPosition(2);
    // charFormat() gives the format of the character before the cursor, here the "o" of the word
    // that the HTML makes bold.
    QVERIFY(cursor.charFormat().fontWeight() <= QFont::Normal);
    // Data without any text must paste nothing and leave the document as it was.
    auto *none = new QMimeData;
    none->setData(QStringLiteral("application/octet-stream"), "x");
    QApplication::clipboard()->setMimeData(none);
    edit->paste();
    QCOMPARE(edit->toPlainText(), QStringLiteral("bold it"));
}

void tst_ScriptEditors::lineNumbers()
{
    VBScriptEditor editor;
    editor.resize(500, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // The margin must have room for four digits in its own font, even while the text is short.
    QVERIFY(editor.markerWidget()->width()
            >= editor.markerWidget()->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    QCOMPARE(editor.markerWidget()->objectName(), QStringLiteral("editor_markerwidget"));
    TestSupport::saveScreenshot(&editor, QStringLiteral("vbscript-editor"));
    AppleScriptEditor apple;
    apple.resize(500, 300);
    apple.show();
    QVERIFY(QTest::qWaitForWindowExposed(&apple));
    TestSupport::saveScreenshot(&apple, QStringLiteral("applescript-editor"));
}

void tst_ScriptEditors::javaScriptDefaultProgram()
{
    QSInterpreter interpreter;
    interpreter.setErrorMode(QSInterpreter::Nothing);
    // The default program is parsed by the interpreter itself, so an edit of that text that breaks
    // its syntax fails here.
    QVERIFY(interpreter.checkSyntax(ScripterResources::DEFAULT_JAVASCRIPT_CODE));
    JavaScriptEditor editor(nullptr);
    QCOMPARE(editor.text(), ScripterResources::DEFAULT_JAVASCRIPT_CODE);
    QCOMPARE(editor.getFunctionsList(), (QStringList{"jobArrived", "timerFired"}));
    editor.setText(QStringLiteral("function jobArrived(s, job) {}\nfunction a() {}\nvar b = 1;\nfunction c() { function d() {} }"));
    // Only functions at the top level are listed, in the order of the text: the variable b and the
    // function d inside c are left out.
    QCOMPARE(editor.getFunctionsList(), (QStringList{"jobArrived", "a", "c"}));
    // Completion knows s, job and e.
    const QStringList words = editor.completions();
    QVERIFY(words.contains(QStringLiteral("s")));
    QVERIFY(words.contains(QStringLiteral("job")));
    QVERIFY(words.contains(QStringLiteral("e")));
    editor.resize(600, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Brings the default program back, so the picture shows that and not the text set above.
    editor.setEmptyScript();
    TestSupport::saveScreenshot(&editor, QStringLiteral("javascript-editor"));
}

void tst_ScriptEditors::javaScriptCompletionFollowsTyping_data()
{
    QTest::addColumn<QString>("typed"); // after "s."
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("first"); // the entry in front while open
    // The four rows start from the same open list. More letters of a member keep it open with
    // fewer entries, while a bracket, a space or an unknown name closes it.
    QTest::newRow("narrows") << "log" << true << "s.log(";
    QTest::newRow("call begins") << "log(" << false << "";
    QTest::newRow("no such member") << "zzz" << false << "";
    QTest::newRow("word ends") << "log " << false << "";
}

void tst_ScriptEditors::javaScriptCompletionFollowsTyping()
{
    // The list a "." opened follows the user's typing and closes when the
    // word is done or matches nothing.
    QFETCH(QString, typed);
    QFETCH(bool, open);
    QFETCH(QString, first);
    JavaScriptEditor editor(nullptr);
    editor.resize(600, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QPlainTextEdit *edit = editor.textEdit();
    edit->clear();
    edit->setFocus();
    // The completer is looked up among the editor's children, so it must remain one of them.
    QCompleter *completer = editor.findChild<QCompleter *>();
    QVERIFY(completer);
    QTest::keyClicks(edit, "s.");
    QVERIFY(completer->popup()->isVisible());
    // Taken before more is typed, as the measure for the narrowed list.
    const int all = completer->completionCount();
    QTest::keyClicks(edit, typed);
    // The keys have to reach the text even though the popup is open while they are typed.
    QCOMPARE(edit->toPlainText(), QStringLiteral("s.") + typed);
    QCOMPARE(completer->popup()->isVisible(), open);
    if (open) {
        QVERIFY(completer->completionCount() < all);
        QCOMPARE(completer->currentCompletion(), first);
        TestSupport::saveScreenshot(completer->popup(), QStringLiteral("javascript-completion-narrowed"));
    }
}

void tst_ScriptEditors::javaScriptEmptyScriptDropsUndo()
{
    JavaScriptEditor editor(nullptr);
    // A spy records only what is emitted after its creation, so both are made before the key is
    // pressed.
    QSignalSpy undo(&editor, &JavaScriptEditor::undoAvailable);
    QSignalSpy changed(&editor, &JavaScriptEditor::scriptChanged);
    QTest::keyClicks(editor.textEdit(), "x");
    QVERIFY(undo.size() > 0);
    QCOMPARE(changed.size(), 1);
    QVERIFY(editor.isUndoAvailable());
    editor.setEmptyScript();
    QCOMPARE(editor.text(), ScripterResources::DEFAULT_JAVASCRIPT_CODE);
    // The history goes with the old text, so undo can't bring back the program that was dropped.
    QVERIFY(!editor.isUndoAvailable());
}

void tst_ScriptEditors::appleScriptEntryPoints_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("names");
    // Names are matched without regard to case and returned in a fixed spelling, not as typed.
    // Plain lower-casing wouldn't do: a row below expects "cleanupAfterAbort" with its capitals.
    QTest::newRow("mixed case") << "on jobArrived(s, j)\nend\non timerfired(s)\nend"
                                << QStringList{"jobarrived", "timerfired"};
    QTest::newRow("indented") << "  \ton timerFired(s)" << QStringList{"timerfired"};
    QTest::newRow("to instead of on") << "to jobArrived(s, j)" << QStringList{};
    QTest::newRow("no parentheses") << "on jobArrived" << QStringList{};
    QTest::newRow("inside a comment") << "(* on jobArrived(s, j)\n*)" << QStringList{};
    // The handler stands between two comments. Skipping from the first opening mark to the last
    // closing one would lose it, so each comment must end at its own mark.
    QTest::newRow("between two comments")
        << "(* one *)\non timerfired(s)\n(* two\n*)\non cleanupAfterAbort(e)"
        << QStringList{"timerfired", "cleanupAfterAbort"};
    // Handlers defined twice are listed twice; the list isn't reduced to distinct names.
    QTest::newRow("twice") << "on jobarrived(s, j)\non jobarrived(s, j)"
                           << QStringList{"jobarrived", "jobarrived"};
    QTest::newRow("default program") << ScripterResources::DEFAULT_APPLESCRIPT_CODE
                                     << QStringList{"jobarrived", "timerfired"};
}

void tst_ScriptEditors::appleScriptEntryPoints()
{
    QFETCH(QString, program);
    QFETCH(QStringList, names);
    AppleScriptEditor editor;
    editor.editor()->setPlainText(program);
    QCOMPARE(editor.getFunctionsList(), names);
}

void tst_ScriptEditors::vbScriptListsNothing()
{
    VBScriptEditor editor;
    QCOMPARE(editor.editor()->toPlainText(), ScripterResources::DEFAULT_VBSCRIPT_CODE);
    // The list is empty for VBScript even with the default program loaded.
    QVERIFY(editor.getFunctionsList().isEmpty());
    editor.editor()->setPlainText(QStringLiteral("changed"));
    editor.setEmptyScript();
    QCOMPARE(editor.editor()->toPlainText(), ScripterResources::DEFAULT_VBSCRIPT_CODE);
    QVERIFY(!editor.isUndoAvailable());
}

void tst_ScriptEditors::tabStopsFollowTheConfiguration()
{
    VBScriptEditor editor;
    const qreal four = editor.editor()->tabStopDistance();
    Config::setIndentTabSize(8);
    editor.updateHighlighting();
    // The first distance was measured with the size of 4 that init() wrote, so a size of 8 must
    // give exactly twice as much once updateHighlighting() has run.
    QCOMPARE(editor.editor()->tabStopDistance(), four * 2);
}

void tst_ScriptEditors::searchDialogDefaults()
{
    // Declared before the dialogs and so destroyed after them. The other way round, the parent
    // would delete its children, which here live on the stack.
    QWidget parent;
    Ui::SFindText find(&parent);
    QCOMPARE(find.windowTitle(), QStringLiteral("Find Text"));
    QVERIFY(find.radioForward->isChecked());
    QVERIFY(!find.checkStart->isChecked());
    QVERIFY(find.isSizeGripEnabled());
    QVERIFY(find.comboFind->isEditable());
    QVERIFY(find.width() >= 281 && find.height() >= 193);
    Ui::SReplaceText replace(&parent);
    QCOMPARE(replace.windowTitle(), QStringLiteral("Replace Text"));
    // The start option is ticked in this dialog but not in the find dialog above.
    QVERIFY(replace.checkStart->isChecked());
    QVERIFY(replace.radioForward->isChecked());
    Ui::SGotoLine gotoLine(&parent);
    QCOMPARE(gotoLine.windowTitle(), QStringLiteral("Goto Line"));
    // The box lets 0 through, a line the editors' gotoLine() refuses, so its answer matters to
    // whoever passes the value on.
    QCOMPARE(gotoLine.spinLine->minimum(), 0);
    QCOMPARE(gotoLine.spinLine->maximum(), 9999);
    QCOMPARE(gotoLine.spinLine->value(), 1);
    QVERIFY(!gotoLine.isSizeGripEnabled());
    // Close hides; texts and options stay.
    find.show();
    find.comboFind->setEditText(QStringLiteral("kept"));
    find.checkCase->setChecked(true);
    find.pbClose->click();
    QVERIFY(!find.isVisible());
    find.show();
    QCOMPARE(find.comboFind->currentText(), QStringLiteral("kept"));
    QVERIFY(find.checkCase->isChecked());
}

void tst_ScriptEditors::preferencesOpenOnComment()
{
    QMap<QString, ConfigStyle> styles = Config::readStyles();
    styles["Comment"].font.setFamily(QStringLiteral("Serif"));
    styles["Comment"].font.setPointSize(13);
    styles["Comment"].font.setBold(true);
    styles["Comment"].color = QColor("#336699");
    // Saved before reInit(), which has to show the stored style. Size 13 lies within the 6 to 24
    // that the size box accepts; a value outside would be cut to the limit.
    Config::saveStyles(styles);
    PreferencesDialog dialog(nullptr);
    dialog.reInit(QStringLiteral("VBScript"));
    QCOMPARE(dialog.currentElement(), QStringLiteral("Comment"));
    QCOMPARE(dialog.elementList()->currentItem()->text(), QStringLiteral("Comment"));
    QCOMPARE(dialog.sizeSpin()->value(), 13);
    QVERIFY(dialog.boldCheck()->isChecked());
    QCOMPARE(dialog.familyCombo()->currentText(), QStringLiteral("Serif"));
    QCOMPARE(dialog.editedStyle().color, QColor("#336699"));
    QCOMPARE(dialog.preview()->palette().color(QPalette::Active, QPalette::Text), QColor("#336699"));
    QCOMPARE(dialog.tabSizeSpin()->value(), 4);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-syntax"));
    dialog.tabs()->setCurrentIndex(1);
    TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-editing"));
    dialog.tabs()->setCurrentIndex(2);
    TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-language"));
}

void tst_ScriptEditors::preferencesStandardCarriesOthers()
{
    QMap<QString, ConfigStyle> styles = Config::readStyles();
    // All styles start with one font, and then Label alone gets another. That makes it possible to
    // tell styles that follow Standard from those that keep their own.
    for (auto it = styles.begin(); it != styles.end(); ++it) {
        it->font.setFamily(QStringLiteral("Monospace"));
        it->font.setPointSize(10);
    }
    styles["Label"].font.setFamily(QStringLiteral("Serif"));
    styles["Label"].font.setPointSize(14);
    Config::saveStyles(styles);
    PreferencesDialog dialog(nullptr);
    dialog.reInit(QString());
    // The element is chosen first, because the family and size changes apply to the current
    // element.
    dialog.elementChanged(Config::kStandardStyle);
    dialog.familyChanged(QStringLiteral("Sans"));
    dialog.sizeChanged(12);
    dialog.save();
    const QMap<QString, ConfigStyle> saved = Config::readStyles();
    QCOMPARE(saved["Standard"].font.family(), QStringLiteral("Sans"));
    // Comment had the same family and size as Standard and so takes over Sans 12. Label differed
    // in both and keeps Serif 14.
    QCOMPARE(saved["Comment"].font.family(), QStringLiteral("Sans"));
    QCOMPARE(saved["Comment"].font.pointSize(), 12);
    QCOMPARE(saved["Label"].font.family(), QStringLiteral("Serif"));
    QCOMPARE(saved["Label"].font.pointSize(), 14);
}

void tst_ScriptEditors::preferencesOtherElementAlone()
{
    PreferencesDialog dialog(nullptr);
    dialog.reInit(QString());
    const QString standardFamily = Config::readStyles()["Standard"].font.family();
    dialog.elementChanged(QStringLiteral("Keyword"));
    dialog.familyChanged(QStringLiteral("Serif"));
    dialog.italicChanged(true);
    dialog.save();
    const QMap<QString, ConfigStyle> saved = Config::readStyles();
    QCOMPARE(saved["Keyword"].font.family(), QStringLiteral("Serif"));
    QVERIFY(saved["Keyword"].font.italic());
    // Inheritance works in one direction only: a change to Keyword doesn't reach Standard.
    QCOMPARE(saved["Standard"].font.family(), standardFamily);
}

void tst_ScriptEditors::preferencesSaveEveryVisitedElement()
{
    PreferencesDialog dialog(nullptr);
    // The callback stands in for the colour dialog, which would otherwise wait for a user.
    dialog.setColorChooser([](const QColor &, QWidget *) { return QColor("#aa0000"); });
    dialog.reInit(QString());
    dialog.show();
    // Through the widgets, as a user does.
    QListWidget *list = dialog.elementList();
    // Rows are found by the position in getStyleNames(), so the list must keep that order; the
    // next check would notice if it didn't.
    list->setCurrentRow(Config::getStyleNames().indexOf(QStringLiteral("String")));
    QCOMPARE(dialog.currentElement(), QStringLiteral("String"));
    dialog.colorButton()->click();
    list->setCurrentRow(Config::getStyleNames().indexOf(QStringLiteral("Number")));
    dialog.underlineCheck()->setChecked(true);
    dialog.okButton()->click();
    // The colour of String must be saved although Number was selected last, so the dialog has to
    // keep the edits of every element visited.
    dialog.save();
    const QMap<QString, ConfigStyle> saved = Config::readStyles();
    QCOMPARE(saved["String"].color, QColor("#aa0000"));
    QVERIFY(saved["Number"].font.underline());
    QVERIFY(!saved["String"].font.underline());
    // Cancel and reopen shows what was saved.
    dialog.reInit(QString());
    list->setCurrentRow(Config::getStyleNames().indexOf(QStringLiteral("Number")));
    // This change is cancelled and never saved, so after reInit() the box must be ticked again.
    dialog.underlineCheck()->setChecked(false);
    dialog.cancelButton()->click();
    dialog.reInit(QString());
    list->setCurrentRow(Config::getStyleNames().indexOf(QStringLiteral("Number")));
    QVERIFY(dialog.underlineCheck()->isChecked());
    // No colour chosen keeps the colour.
    dialog.setColorChooser([](const QColor &, QWidget *) { return QColor(); });
    // The chooser now returns an invalid QColor, which must count as no choice and not as a new
    // colour.
    const QColor before = dialog.editedStyle().color;
    dialog.colorButton()->click();
    QCOMPARE(dialog.editedStyle().color, before);
}

void tst_ScriptEditors::preferencesLanguageWarning()
{
    PreferencesDialog dialog(nullptr);
    QStringList warnings;
    // Collects the warnings as "title|text" instead of opening a message box.
    dialog.setWarner([&](QWidget *, const QString &title, const QString &text) { warnings << title + '|' + text; });
    // Adds an entry that differs from the configured English, so there is something to switch to.
    dialog.languageCombo()->addItem(QStringLiteral("Deutsch"));
    dialog.reInit(QString());
    // Filling in and showing the dialog must not warn; only the later change of the selection may,
    // and exactly once.
    QVERIFY(warnings.isEmpty());
    dialog.show();
    QVERIFY(warnings.isEmpty());
    dialog.languageCombo()->setCurrentIndex(dialog.languageCombo()->findText(QStringLiteral("Deutsch")));
    QCOMPARE(warnings, QStringList{QStringLiteral("Preferences|WendroScripter restart is required")});
    QCOMPARE(Config::language(), QStringLiteral("English")); // written only by save()
    dialog.save();
    QCOMPARE(Config::language(), QStringLiteral("Deutsch"));
}

void tst_ScriptEditors::preferencesRanges()
{
    // reInit() isn't called here, so the limits and tab titles must be in place once the dialog is
    // constructed.
    PreferencesDialog dialog(nullptr);
    QCOMPARE(dialog.sizeSpin()->minimum(), 6);
    QCOMPARE(dialog.sizeSpin()->maximum(), 24);
    QCOMPARE(dialog.tabSizeSpin()->minimum(), 1);
    QCOMPARE(dialog.indentSizeSpin()->minimum(), 1);
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.tabs()->tabText(0), QStringLiteral("Syntax highlighting"));
    QCOMPARE(dialog.tabs()->tabText(1), QStringLiteral("Editing"));
    QCOMPARE(dialog.tabs()->tabText(2), QStringLiteral("Language"));
    // Equal minimum and maximum sizes mean that the user can't resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

// Supplies main() with the application object and runs the class. The moc output is included after
// it because a class with Q_OBJECT that is declared in a .cpp file needs its meta-object code in
// the same file.
QTEST_MAIN(tst_ScriptEditors)
#include "tst_scripteditors.moc"
