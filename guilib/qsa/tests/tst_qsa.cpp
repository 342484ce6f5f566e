/*
 * Tests the script support of the library: the parse-only side of QSInterpreter and QSProject, the
 * stored settings and styles of Config, the highlighter and the QSEditor widget. The interpreter
 * tests append an assignment to ranIt and then look for that variable, which shows whether code
 * was run. Config is reached through static calls, so values saved by one test are still there for
 * the next, and the tests that follow read the current styles instead of assuming defaults.
 */
#include "guilib/qsa/config.h"
#include "guilib/qsa/qseditor.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/qsa/scripterhighlighter.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

namespace {

// An object of the kind the editors put into their interpreters.
class Sample : public QObject
{
    Q_OBJECT
public:
    // Reachable by name only through the meta-object, as is the slot below; editorCompletes()
    // expects both among the completions.
    Q_INVOKABLE QString getElementName() const { return QString(); }
public slots:
    void log(int, const QString &) {}
};

// The typed parameters make this the script dialect and not plain JavaScript. The text ends at a
// brace with no line break, so tests that append code begin it with one.
const QString kDefaultProgram = QStringLiteral(
    "// Is invoked each time a new job arrives in one of the input folders for the flow element.\n"
    "// The newly arrived job is passed as the second parameter.\n"
    "function jobArrived( s : Wendro, job : Job )\n{\n}\n\n"
    "// Is invoked at regular intervals regardless of whether a new job arrived or not.\n"
    "// The interval can be modified with s.setTimerInterval().\n"
    "function timerFired( s : Wendro )\n{\n}");

} // namespace

// Qt Test runs the slots in the order of their declaration, and a slot ending in _data supplies
// the rows for the one it is named after.
class tst_Qsa : public QObject
{
    Q_OBJECT
private slots:
    void syntaxCheckRunsNothing_data();
    void syntaxCheckRunsNothing();
    void topLevelFunctions_data();
    void topLevelFunctions();
    void projectListsFunctions();
    void configKeepsValues();
    void configStyles();
    void highlighterUsesStyles();
    void editorSearches();
    void editorCompletes();
};

void tst_Qsa::syntaxCheckRunsNothing_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ok");
    QTest::newRow("default program") << kDefaultProgram << true;
    QTest::newRow("typed variable") << "var x : String = 'a';" << true;
    QTest::newRow("missing brace") << "function f() {" << false;
    QTest::newRow("bad token") << "var = 3;" << false;
    QTest::newRow("empty") << QString() << true;
    // The brackets balance by count, two round pairs and one curly, but the text closes before it
    // opens. A check that only wrapped the text in a function and counted would accept it and
    // could run the assignment.
    QTest::newRow("closing the checker's own brackets") << "}), ranIt = 2, (function() {" << false;
    QTest::newRow("closing brace in a string") << "var s = '})';" << true;
}

void tst_Qsa::syntaxCheckRunsNothing()
{
    QFETCH(QString, code);
    QFETCH(bool, ok);
    QSInterpreter interpreter;
    // In this mode a failure is only kept in errorMessage(), so the spy must stay at zero even for
    // the rows that do not parse.
    interpreter.setErrorMode(QSInterpreter::Nothing);
    QSignalSpy errors(&interpreter, &QSInterpreter::error);
    // A statement that would leave a trace if it ran.
    QCOMPARE(interpreter.checkSyntax(code + "\nranIt = 1;"), ok);
    QCOMPARE(interpreter.errorMessage().isEmpty(), ok);
    QCOMPARE(errors.size(), 0);
    QVERIFY(!interpreter.interpreter()->variable("ranIt").isValid());
}

void tst_Qsa::topLevelFunctions_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("default program") << kDefaultProgram << QStringList{"jobArrived", "timerFired"};
    // Only declarations at the top level count: inner is nested, g names a function expression and
    // h holds an unnamed one. The brace in the string must not end b early.
    QTest::newRow("nested and expressions")
        << "function a() { function inner() {} var f = function g() {}; }\nvar h = function() {};\nfunction b(x : Number) : String { return '}'; }"
        << QStringList{"a", "b"};
    QTest::newRow("comments and strings")
        << "// function c() {}\n/* function d() {} */\nvar s = \"function e() {\";\nfunction f() {}"
        << QStringList{"f"};
    // If the brace inside the character class were counted, g would seem to be nested and would be
    // missing from the result.
    QTest::newRow("regular expression with brace")
        << "var r = /[{]/;\nfunction g() {}" << QStringList{"g"};
}

void tst_Qsa::topLevelFunctions()
{
    QFETCH(QString, code);
    QFETCH(QStringList, names);
    QCOMPARE(QSInterpreter::topLevelFunctions(code), names);
}

void tst_Qsa::projectListsFunctions()
{
    QSProject project;
    QVERIFY(project.createScript("ScriptName", kDefaultProgram + "\nfunction helper() {}\nranIt = 1;"));
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(project.interpreter()->functions(0), (QStringList{"jobArrived", "timerFired", "helper"}));
    QVERIFY(!project.interpreter()->interpreter()->variable("ranIt").isValid());
    // A text that does not parse is not added.
    QVERIFY(!project.createScript("Broken", "function x( {"));
    QCOMPARE(project.scriptNames(), QStringList{"ScriptName"});
}

void tst_Qsa::configKeepsValues()
{
    // The defaults have to be read before the setters below change them.
    QCOMPARE(Config::language(), QStringLiteral("English"));
    QCOMPARE(Config::indentTabSize(), 4);
    Config::setLanguage("German");
    Config::setWordWrap(true);
    Config::setCompletion(false);
    Config::setParenMatching(false);
    Config::setIndentTabSize(0); // never below 1
    Config::setIndentIndentSize(2);
    Config::setIndentKeepTabs(false);
    Config::setIndentAutoIndent(false);
    QCOMPARE(Config::language(), QStringLiteral("German"));
    QVERIFY(Config::wordWrap());
    QVERIFY(!Config::completion());
    QVERIFY(!Config::parenMatching());
    QCOMPARE(Config::indentTabSize(), 1);
    QCOMPARE(Config::indentIndentSize(), 2);
    QVERIFY(!Config::indentKeepTabs());
    QVERIFY(!Config::indentAutoIndent());
    // Later slots share these settings; editorCompletes(), for one, expects a popup while typing.
    Config::setIndentTabSize(4);
    Config::setWordWrap(false);
    Config::setCompletion(true);
}

void tst_Qsa::configStyles()
{
    const QStringList names = Config::getStyleNames();
    QVERIFY(names.contains(Config::kStandardStyle));
    QVERIFY(names.contains(Config::kCommentStyle));
    QMap<QString, ConfigStyle> styles = Config::readStyles();
    // Equal sizes tie the two calls together: a name without a style, or a style without a name,
    // would show up here.
    QCOMPARE(styles.keys().size(), names.size());
    styles["Comment"].color = QColor("#123456");
    styles["Comment"].font.setPointSize(17);
    Config::saveStyles(styles);
    const QMap<QString, ConfigStyle> again = Config::readStyles();
    QCOMPARE(again["Comment"].color, QColor("#123456"));
    QCOMPARE(again["Comment"].font.pointSize(), 17);
    // An unknown name falls back to the standard style's font.
    QCOMPARE(Config::style("no such style").font, again[Config::kStandardStyle].font);
}

void tst_Qsa::highlighterUsesStyles()
{
    QPlainTextEdit edit;
    edit.setPlainText("' comment\nDim x = \"text\" 42");
    ScripterHighlighter highlighter(&edit, "VBScriptEditor", "Dim As ");
    // Read from Config because configStyles() has already saved another comment colour.
    const QColor comment = Config::style("Comment").color;
    const QTextBlock first = edit.document()->firstBlock();
    // QSyntaxHighlighter puts its formats in the block's layout and leaves the document's own
    // character formats alone, so the ranges are searched there. The end of a range is exclusive;
    // a position outside them gives an empty format.
    const auto formatAt = [](const QTextBlock &block, int position) {
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (position >= range.start && position < range.start + range.length)
                return range.format;
        }
        return QTextCharFormat();
    };
    QCOMPARE(formatAt(first, 3).foreground().color(), comment);
    const QTextBlock second = first.next();
    QCOMPARE(formatAt(second, 0).foreground().color(), Config::style("Keyword").color);
    // In the second line the string covers positions 8 to 13 and the number 15 and 16, so 9 and 15
    // fall inside them.
    QCOMPARE(formatAt(second, 9).foreground().color(), Config::style("String").color);
    QCOMPARE(formatAt(second, 15).foreground().color(), Config::style("Number").color);
    // A new style is applied on updateStyles().
    QMap<QString, ConfigStyle> styles = Config::readStyles();
    styles["Comment"].color = QColor("#ff00ff");
    Config::saveStyles(styles);
    highlighter.updateStyles();
    QCOMPARE(formatAt(edit.document()->firstBlock(), 3).foreground().color(), QColor("#ff00ff"));
}

void tst_Qsa::editorSearches()
{
    QSEditor editor;
    editor.resize(400, 300);
    editor.show();
    editor.setText("alpha beta\nalpha gamma\nalpha");
    // Columns count from the last line break: at position 0 there is none, lastIndexOf() gives -1,
    // and 0 - (-1) is 1.
    QCOMPARE(editor.positionLabel()->text(), QStringLiteral(" Line: 1 Col: 1"));
    QSignalSpy changed(&editor, &QSEditor::textChanged);
    QVERIFY(editor.find("alpha", true, false, true, true));
    QCOMPARE(editor.textEdit()->textCursor().selectionStart(), 0);
    QVERIFY(editor.find("alpha", true, false, true, true));
    // The second search goes on from the end of the first match, at 5, and finds the next line's
    // start: "alpha beta" and its line break take up 11 characters.
    QCOMPARE(editor.textEdit()->textCursor().selectionStart(), 11);
    QVERIFY(!editor.find("ALPHA", true, false, true, false));
    QVERIFY(editor.gotoLine(3));
    QCOMPARE(editor.positionLabel()->text(), QStringLiteral(" Line: 3 Col: 1"));
    QVERIFY(!editor.gotoLine(4));
    QVERIFY(!editor.gotoLine(0));
    // Replace all, with a replacement that holds the text: ends.
    QVERIFY(editor.replace("alpha", "alpha alpha", true, false, true, false, true));
    QCOMPARE(editor.text(), QStringLiteral("alpha alpha beta\nalpha alpha gamma\nalpha alpha"));
    QVERIFY(changed.size() > 0);
    QVERIFY(editor.isUndoAvailable());
    // Each replacement is one undo step.
    editor.undo();
    // Only the last of the three replacements is taken back.
    QCOMPARE(editor.text(), QStringLiteral("alpha alpha beta\nalpha alpha gamma\nalpha"));
    QVERIFY(editor.isRedoAvailable());
    TestSupport::saveScreenshot(&editor, "qseditor");
}

void tst_Qsa::editorCompletes()
{
    QSInterpreter interpreter;
    Sample sample;
    sample.setObjectName("s");
    // The interpreter does not own the object, so it can live on the stack.
    interpreter.addTransientObject(&sample);
    QSEditor editor;
    editor.show();
    editor.setInterpreter(&interpreter, nullptr);
    QVERIFY(editor.completions().contains("s.getElementName("));
    QVERIFY(editor.completions().contains("s.log("));
    // The window must be on screen before it can take the focus and show the popup.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.textEdit()->setFocus();
    QTest::keyClicks(editor.textEdit(), "s.");
    QCOMPARE(editor.text(), QStringLiteral("s."));
    // The completer may be a child of the text edit or of the editor around it.
    QCompleter *completer = editor.textEdit()->findChild<QCompleter *>();
    if (!completer)
        completer = editor.findChild<QCompleter *>();
    QVERIFY(completer);
    QVERIFY(completer->popup()->isVisible());
    // The prefix includes the object name because the completions are whole texts such as
    // "s.log(".
    QCOMPARE(completer->completionPrefix(), QStringLiteral("s."));
}

QTEST_MAIN(tst_Qsa)
#include "tst_qsa.moc"
