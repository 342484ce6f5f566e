// The script dialect: type annotations removed with every other character
// and every line kept, the old built-ins of String and RegExp, and both
// through a real engine.
#include "scripthost/scriptdialect.h"
#include "scripthost/scriptinterpreter.h"
#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

// Tests the script dialect at three depths: the exact text translate() gives back, single
// expressions run straight on an interpreter's engine, and whole scripts run through
// ScriptInterpreter::evaluate(). Qt Test pairs a slot with the slot of the same name ending in
// _data: the latter fills a table, and the former runs once per row and fetches the columns by
// name. The class has no fields, so a test builds its own engine or interpreter and nothing
// carries over between rows. Script failures are seen either as an error value from the engine or
// through a spy on the interpreter's error signal.
class tst_ScriptDialect : public QObject
{
    Q_OBJECT
private slots:
    void translate_data();
    void translate();
    void unchanged_data();
    void unchanged();
    void malformed_data();
    void malformed();
    void evaluated_data();
    void evaluated();
    void errorLineAfterAnnotations();
    void builtins_data();
    void builtins();
    void builtinsHidden();
    void matchesOfCollectedExpressions();
    void twoThreads();
};

// The expected column is exact down to the blanks. The blank before a colon goes with the
// annotation and the one after the type stays, so "f(a) : String {" becomes "f(a) {" with a single
// blank.
void tst_ScriptDialect::translate_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    QTest::newRow("parameters")
        << "function f(a : Number, b : String) { return a; }"
        << "function f(a, b) { return a; }";
    QTest::newRow("anonymous function")
        << "var g = function (x : Job) { return x; };"
        << "var g = function (x) { return x; };";
    QTest::newRow("nested function")
        << "function outer(a : Number) { function inner(b : String) : Boolean { return !b; } }"
        << "function outer(a) { function inner(b) { return !b; } }";
    QTest::newRow("function as argument")
        << "list.forEach(function (item : String, i : Number) { n += i; });"
        << "list.forEach(function (item, i) { n += i; });";
    // Three colons with two meanings: those after a and c start annotations, the one in {k: 1}
    // separates key and value. Removing the latter would leave an object literal that no longer
    // means the same.
    QTest::newRow("default value object literal")
        << "function f(a : Number = 1, o = {k: 1}, c : String) {}"
        << "function f(a = 1, o = {k: 1}, c) {}";
    // The first colon answers the question mark and must stay; only the one after b, past the
    // comma, starts an annotation.
    QTest::newRow("default value ternary")
        << "function f(a = c ? 1 : 2, b : Number) {}"
        << "function f(a = c ? 1 : 2, b) {}";
    // A function may begin inside another's parameter list, so its own parameter and return type
    // must be recognised before the outer list has closed.
    QTest::newRow("function in a default value")
        << "function f(cb = function (x : Number) : Number { return x; }) {}"
        << "function f(cb = function (x) { return x; }) {}";
    QTest::newRow("rest parameter")
        << "function f(first : String, ...rest : Array) {}"
        << "function f(first, ...rest) {}";
    QTest::newRow("return type")
        << "function f(a) : String { return a; }"
        << "function f(a) { return a; }";
    // The brace follows the type directly, so the type has to end at the brace and not at the next
    // blank.
    QTest::newRow("return type without a blank")
        << "function f() : Boolean{ return true; }"
        << "function f(){ return true; }";
    QTest::newRow("return type void")
        << "function f() : void { }"
        << "function f() { }";
    QTest::newRow("comparison script")
        << "function textEqualToText(arg1 : String, arg2 : String) : Boolean{    return arg1 == arg2;    }    textEqualToText(arg1, arg2);"
        << "function textEqualToText(arg1, arg2){    return arg1 == arg2;    }    textEqualToText(arg1, arg2);";
    QTest::newRow("library script")
        << "function formatSize(size : Number) : String\n{\n    return size + ' bytes';\n}\n"
        << "function formatSize(size)\n{\n    return size + ' bytes';\n}\n";
    // A type name may contain dots. Stopping at "Qt" would leave ".Point" behind and break the
    // parameter list.
    QTest::newRow("dotted type")
        << "function move(p : Qt.Point) : Qt.Point { return p; }"
        << "function move(p) { return p; }";
    // Bracket pairs belong to the type, also when repeated as in Number[][]; left in place they
    // would be a syntax error after the name.
    QTest::newRow("array types")
        << "function f(names : String[], grid : Number[][]) : String[] { return names; }"
        << "function f(names, grid) { return names; }";
    QTest::newRow("var")
        << "var x : String;"
        << "var x;";
    QTest::newRow("var list")
        << "var x : Number = 5, y : Array = [];"
        << "var x = 5, y = [];";
    QTest::newRow("var ternary then annotation")
        << "var a = c ? 1 : 2, b : Number;"
        << "var a = c ? 1 : 2, b;";
    // Colons at two levels of braces are keys. After the outer brace closes, the comma returns to
    // the declaration list, where ": Number" is an annotation again.
    QTest::newRow("var object literal then annotation")
        << "var o = {a : 1, b : {c : 2}}, n : Number = 3;"
        << "var o = {a : 1, b : {c : 2}}, n = 3;";
    QTest::newRow("let and const")
        << "let a : String = 'x'; const b : Number = 2;"
        << "let a = 'x'; const b = 2;";
    // With no semicolons, a line end finishes a declaration. The type of b ends the second line,
    // and the assignment on the third must come through untouched.
    QTest::newRow("var without semicolon")
        << "var a : Number = 1\nvar b : String\nb = 'x'"
        << "var a = 1\nvar b\nb = 'x'";
    // The counterpart of a declaration list: the line end closed the var statement, so "outer:" is
    // a label. Taken for an annotation, it would lose its colon and the loop its label.
    QTest::newRow("var then label on next line")
        << "var a = 1\nouter: for (;;) { break outer; }"
        << "var a = 1\nouter: for (;;) { break outer; }";
    // A comma before the line end keeps the list open, so b on the next line is still a declarator
    // and its type goes.
    QTest::newRow("var over lines")
        << "var a : Number = 1,\n    b : String = 'x';"
        << "var a = 1,\n    b = 'x';";
    QTest::newRow("for var")
        << "for (var i : Number = 0; i < n; ++i) {}"
        << "for (var i = 0; i < n; ++i) {}";
    // The word "in" ends the type here, where an equals sign, comma or semicolon does so
    // elsewhere.
    QTest::newRow("for var in")
        << "for (var k : String in o) {}"
        << "for (var k in o) {}";
    // Once the head of the loop is closed, {k : 1} in its body is an ordinary object, although k
    // was declared with a type a moment before.
    QTest::newRow("for var in then object")
        << "for (var k : String in o) { x = {k : 1}; }"
        << "for (var k in o) { x = {k : 1}; }";
    QTest::newRow("var in a function body")
        << "function f(a : Number) : Number { var r : Number = a * 2; return r; }"
        << "function f(a) { var r = a * 2; return r; }";
    QTest::newRow("catch")
        << "try { f(); } catch (e : Error) { log(e); }"
        << "try { f(); } catch (e) { log(e); }";
    // The line end between colon and type survives while the blanks around the type go. The comma
    // thus starts the second line, and the braces stay on the third as in the source.
    QTest::newRow("annotation over a line end")
        << "function f(a :\n    Number, b)\n{}"
        << "function f(a\n, b)\n{}";
    // The comment stands between the name and its colon, so the search for an annotation must look
    // past comments without dropping them.
    QTest::newRow("comment inside annotation kept")
        << "var a /* count */ : Number = 1;"
        << "var a /* count */ = 1;";
    // Text inside ${...} is code again, so the parameter type in there is removed like the one on
    // s outside the template.
    QTest::newRow("template expression")
        << "var s : String = `${function (x : Number) { return x; }(1)} items`;"
        << "var s = `${function (x) { return x; }(1)} items`;";
    // The colon in /a:b/ is part of the pattern. The comma after the flags resumes the declaration
    // list.
    QTest::newRow("regex before annotation")
        << "var r = /a:b/g, n : Number = 1;"
        << "var r = /a:b/g, n = 1;";
    // Four kinds of colon in one line: keys f and n, the parameter and return types, and the
    // conditional in the body. Only the two types may go, and ", n : 1" must not pass for a
    // further declarator of the var.
    QTest::newRow("function in an object literal")
        << "var o = { f : function (a : Number) : String { return a ? 'x' : 'y'; }, n : 1 };"
        << "var o = { f : function (a) { return a ? 'x' : 'y'; }, n : 1 };";
    // If the slash were not seen as the start of a regular expression, the quote would open a
    // string and hide the annotation on n.
    QTest::newRow("regex with a quote")
        << "var r = /'/g, n : Number = 1;"
        << "var r = /'/g, n = 1;";
    // After a dot, var is a property name and opens no declaration; the function later in the same
    // line is still translated.
    QTest::newRow("property named var")
        << "o.var = 1; function f(a : Number) {}"
        << "o.var = 1; function f(a) {}";
}

// Beyond the exact text, this checks that the result parses.
void tst_ScriptDialect::translate()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    const QString result = ScriptDialect::translate(source);
    QCOMPARE(result, expected);
    // Compares with the source and not with the expected text, so a row whose own expectation lost
    // a line fails too.
    QCOMPARE(result.count(QLatin1Char('\n')), source.count(QLatin1Char('\n')));
    QJSEngine engine;
    // The result becomes the body of a function that is never called. Only syntax is tested, so
    // rows may use names such as list or n that exist nowhere. The line end before the closing
    // brace keeps a trailing line comment from swallowing it.
    QVERIFY2(!engine.evaluate(QStringLiteral("(function () { return; ") + result
                                  + QStringLiteral("\n})"))
                  .isError(),
             qPrintable(result));
}

// Sources full of colons that are not annotations. Several imitate one inside a string, template,
// comment or regular expression, where the text has to be left alone.
void tst_ScriptDialect::unchanged_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("object literal") << "var o = {a : 1, 'b' : 2, c : {d : 3}};";
    QTest::newRow("ternary") << "var a = c ? b : d;";
    QTest::newRow("ternary in call") << "f(x ? y : z, w);";
    QTest::newRow("switch")
        << "switch (x) { case 1: y = 2; break; case 'a' : y = 3; default: y = 0; }";
    QTest::newRow("label") << "outer: for (var i = 0; i < 3; ++i) { inner : while (1) break outer; }";
    QTest::newRow("strings") << "var s = 'a : Number', t = \"function f(x : T)\";";
    // The backslash keeps the middle quote from ending the string; otherwise "s : x" would be read
    // as code.
    QTest::newRow("escaped quote") << "var s = 'it\\'s : x', n = 1;";
    // Combines both sides of a template: the text part looks like a typed declaration, and the
    // code part holds a conditional.
    QTest::newRow("template") << "var s = `var x : Number ${a ? b : c}`;";
    QTest::newRow("regular expression") << "var r = /a : b/; if (/x:y/.test(s)) {}";
    // Inside a character class a slash does not end the expression, so the colon after it is still
    // pattern text.
    QTest::newRow("regex with class") << "var r = /[/:]/g;";
    // The pattern reads like the next declarator of the list: comma, name, colon, type, semicolon.
    // Only recognising the slash after the equals sign as an opening one keeps it whole.
    QTest::newRow("regex like a declarator") << "var r = /, x : T;/;";
    // After a question mark an operand is due, so the slash opens a regular expression. The colon
    // that answers the question mark comes only after the closing slash.
    QTest::newRow("regex in a ternary") << "var a = b, c = x ? /, d : T;/ : 1;";
    // A slash after an operand divides. Pairing these two as a regular expression would hide the
    // comma and the second declarator between them.
    QTest::newRow("division") << "var q = a / b, r = c / d ? e : f;";
    QTest::newRow("line comment") << "// function f(a : Number) : String\nvar x = 1;";
    QTest::newRow("block comment") << "/* var x : String;\n function g(b : T) */ x = 2;";
    QTest::newRow("object in params default") << "function f(a = {k: 1}) { return {k : a}; }";
    QTest::newRow("conditional return") << "function f(a) { return a ? 1 : 2; }";
    QTest::newRow("object method") << "var o = { f : function (a) { return a; }, g : 2 };";
    QTest::newRow("no colon at all") << "function f(a, b) { return a + b; }\nf(1, 2);";
}

// Plain equality covers blanks and line ends as well. Nothing is run, so undefined names in the
// rows do not matter.
void tst_ScriptDialect::unchanged()
{
    QFETCH(QString, source);
    QCOMPARE(ScriptDialect::translate(source), source);
}

// Input that is broken before translation. It must neither hang nor crash the translator, and it
// must not be turned into a script that runs.
void tst_ScriptDialect::malformed_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("unterminated string") << "var s : String = 'abc\nvar t : Number;";
    QTest::newRow("unterminated comment") << "var x : Number; /* never closed";
    QTest::newRow("unterminated template") << "var x = `abc ${ f(a : ";
    QTest::newRow("unterminated regex") << "var r = /abc\nvar y : T;";
    // With no name after the colon there is no type to remove. Dropping the colon alone would give
    // the valid "function f(a ) {}" and hide the mistake.
    QTest::newRow("missing type") << "function f(a : ) {}";
    // A number is no type name. Removing ": 5" would leave a valid function, so the engine's error
    // would be lost.
    QTest::newRow("numeric type") << "function f(a : 5) {}";
    // Closing brackets with no opening partner, so any nesting the translator tracks would fall
    // below its starting level.
    QTest::newRow("closing brackets") << ")))}}]] : String";
    QTest::newRow("opening brackets") << "function f(a : Number, ((({{{";
    QTest::newRow("colons only") << ": : : :";
    QTest::newRow("dangling function") << "function";
    // The source ends right after the colon. Removing it would leave "var x", which is valid.
    QTest::newRow("dangling var") << "var x :";
    QTest::newRow("lone backslash") << "var \\ : x";
}

void tst_ScriptDialect::malformed()
{
    QFETCH(QString, source);
    const QString result = ScriptDialect::translate(source);
    QCOMPARE(result.count(QLatin1Char('\n')), source.count(QLatin1Char('\n')));
    QJSEngine engine;
    // The engine has to complain about the translated text: the author of a script gets to see the
    // error instead of a silently repaired script.
    QVERIFY(engine.evaluate(result).isError());
}

// Whole scripts of the dialect, with the built-ins, through an interpreter.
void tst_ScriptDialect::evaluated_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QVariant>("value");

    // The value of a script is that of its last expression statement, here the call after the
    // function.
    QTest::newRow("comparison")
        << "var arg1 = 'a', arg2 = 'a';\n"
           "function textEqualToText(arg1 : String, arg2 : String) : Boolean{    return arg1 == arg2;    }    textEqualToText(arg1, arg2);"
        << QVariant(true);
    // 2048 is divided once: size becomes 2 and i becomes 1, and 2 < 1024 ends the loop. The first
    // arg() fills %1 with 2, the second fills %2 with units[1], giving "2 KB".
    QTest::newRow("library")
        << "function formatSize(size : Number) : String\n{\n"
           "    var units : Array = ['B', 'KB', 'MB'];\n"
           "    var i : Number = 0;\n"
           "    while (size >= 1024 && i < units.length - 1) { size /= 1024; ++i; }\n"
           "    return '%1 %2'.arg(size).arg(units[i]);\n}\nformatSize(2048);"
        << QVariant(QStringLiteral("2 KB"));
    // The keys a and b are one character long, so the loop adds 1 twice, and the catch block adds
    // 10: 12 in all.
    QTest::newRow("loop and catch")
        << "var total : Number = 0;\n"
           "for (var k : String in {a: 1, b: 2}) total += k.length;\n"
           "try { throw new Error('x'); } catch (e : Error) { total += 10; }\n"
           "total;"
        << QVariant(12);
    // For i = 0 the default branch appends 0 to "yes"; for i = 1 the labelled break leaves the
    // loop, not just the switch. The result is "yes0".
    QTest::newRow("ternary and labels")
        << "var r : String = 1 > 0 ? 'yes' : 'no';\n"
           "outer: for (var i : Number = 0; i < 3; ++i) { switch (i) { case 1: break outer; default: r += i; } }\n"
           "r;"
        << QVariant(QStringLiteral("yes0"));
}

void tst_ScriptDialect::evaluated()
{
    QFETCH(QString, script);
    QFETCH(QVariant, value);
    ScriptInterpreter interpreter;
    // The spy is connected before the script runs, because a signal emitted earlier would not be
    // recorded.
    QSignalSpy errors(&interpreter, &ScriptInterpreter::error);
    const QVariant result = interpreter.evaluate(script, QStringLiteral("test"));
    // first() needs a list that is not empty, so the message is chosen by the same test that is
    // being verified.
    QVERIFY2(errors.isEmpty(),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // Compared as text, so that a number counts as equal whether the engine returned it as an
    // integer or as a double.
    QCOMPARE(result.toString(), value.toString());
}

// Removing annotations moves no line: an error reports the script's own line.
void tst_ScriptDialect::errorLineAfterAnnotations()
{
    ScriptInterpreter interpreter;
    QSignalSpy errors(&interpreter, &ScriptInterpreter::error);
    interpreter.evaluate(QStringLiteral("function f(a :\n  Number,\n  b : String) : String\n"
                                        "{\n  var x : Number = 1;\n  undefinedThing.call();\n}\n"
                                        "f(1, 'b');"),
                         QStringLiteral("lines"));
    QCOMPARE(errors.size(), 1);
    // The third argument of the error signal carries the line.
    QCOMPARE(errors.first().at(2).toInt(), 6);
}

// Values are compared in their JSON form, which keeps types apart: the number 2 is written 2 and
// the string \"2\" has quotes. Arrays let one row check several results.
void tst_ScriptDialect::builtins_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected"); // the value through JSON

    // String: find and findRev with text and expressions.
    QTest::newRow("find text") << "'abcabc'.find('c')" << "2";
    QTest::newRow("find from") << "'abcabc'.find('a', 1)" << "3";
    QTest::newRow("find missing") << "'abc'.find('x')" << "-1";
    QTest::newRow("find from past end") << "'abc'.find('a', 9)" << "-1";
    // A negative start counts from the end: 6 - 3 = 3, where the second a stands.
    QTest::newRow("find negative from") << "'abcabc'.find('a', -3)" << "3";
    QTest::newRow("find regexp") << "'ab12cd'.find(/\\d+/)" << "2";
    // The start only says where searching begins; the position returned still counts from the
    // beginning of the string.
    QTest::newRow("find regexp from") << "'1a2b'.find(/\\d/, 1)" << "2";
    // find() with an expression leaves its captures on that expression, so cap() works afterwards
    // as it does after search().
    QTest::newRow("find regexp records")
        << "(function () { var r = /(\\d)(\\d)/; 'x42'.find(r); return r.cap(2); })()" << "\"2\"";
    QTest::newRow("findRev text") << "'abcabc'.findRev('a')" << "3";
    QTest::newRow("findRev from") << "'abcabc'.findRev('a', 2)" << "0";
    // The last position where a match can start is wanted. In a1b22c that is 4, matching the
    // single 2 there, not 3 where the run of digits begins.
    QTest::newRow("findRev regexp") << "'a1b22c'.findRev(/\\d+/)" << "4";
    QTest::newRow("findRev regexp from") << "'a1b22c'.findRev(/\\d/, 2)" << "1";
    QTest::newRow("contains text") << "'hello'.contains('ell')" << "true";
    QTest::newRow("contains not") << "'hello'.contains('xyz')" << "false";
    QTest::newRow("contains regexp") << "'hello'.contains(/L+/i)" << "true";
    QTest::newRow("contains global regexp twice")
        << "(function () { var r = /l/g; return [ 'hello'.contains(r), 'hello'.contains(r) ]; })()"
        << "[true,true]";
    // Pieces.
    QTest::newRow("left") << "'abcdef'.left(2)" << "\"ab\"";
    QTest::newRow("left beyond") << "'abc'.left(10)" << "\"abc\"";
    // A negative length means the whole string, not an empty one.
    QTest::newRow("left negative") << "'abc'.left(-1)" << "\"abc\"";
    QTest::newRow("right") << "'abcdef'.right(2)" << "\"ef\"";
    QTest::newRow("right beyond") << "'abc'.right(10)" << "\"abc\"";
    // Zero needs care if the piece is cut with a negative index: slice(-0) is slice(0) and would
    // return everything.
    QTest::newRow("right zero") << "'abc'.right(0)" << "\"\"";
    QTest::newRow("mid") << "'abcdef'.mid(2, 3)" << "\"cde\"";
    QTest::newRow("mid to end") << "'abcdef'.mid(4)" << "\"ef\"";
    QTest::newRow("mid past end") << "'abc'.mid(5, 1)" << "\"\"";
    // The range covers positions -2 to 1, of which only 0 and 1 exist. The start is not moved to 0
    // with the length kept, which would give \"abcd\".
    QTest::newRow("mid negative start") << "'abcdef'.mid(-2, 4)" << "\"ab\"";
    QTest::newRow("mid long length") << "'abcdef'.mid(3, 100)" << "\"def\"";
    QTest::newRow("lower upper") << "'AbC'.lower() + 'AbC'.upper()" << "\"abcABC\"";
    QTest::newRow("isEmpty") << "[''.isEmpty(), 'a'.isEmpty()]" << "[true,false]";
    QTest::newRow("stripWhiteSpace") << "'  a b \\t\\n'.stripWhiteSpace()" << "\"a b\"";
    QTest::newRow("simplifyWhiteSpace") << "'  a   b\\t\\nc  '.simplifyWhiteSpace()" << "\"a b c\"";
    // arg: the lowest placeholder, all its occurrences.
    QTest::newRow("arg") << "'%1 of %2'.arg('a').arg('b')" << "\"a of b\"";
    QTest::newRow("arg lowest first") << "'%2 %1'.arg('x')" << "\"%2 x\"";
    QTest::newRow("arg all occurrences") << "'%1-%1'.arg(7)" << "\"7-7\"";
    // Markers are read as whole numbers, so %10 is ten and not %1 followed by 0. Nine is lower, so
    // 'a' replaces %9 first and 'b' then takes %10.
    QTest::newRow("arg two digits") << "'%10 %9'.arg('a').arg('b')" << "\"b a\"";
    QTest::newRow("arg none") << "'none'.arg(1)" << "\"none\"";
    // In a replacement string of the standard replace(), $& stands for the matched text; arg()
    // must insert it literally.
    QTest::newRow("arg dollar") << "'%1'.arg('$&x')" << "\"$&x\"";
    // Inserted text is not protected from later calls: after the first arg() the string is \"%2
    // %2\", and the second replaces both.
    QTest::newRow("arg value with marker") << "'%1 %2'.arg('%2').arg('z')" << "\"z z\"";
    // RegExp: whole matches, searches and captures.
    QTest::newRow("exactMatch") << "/\\d+/.exactMatch('123')" << "true";
    QTest::newRow("exactMatch partial") << "/\\d+/.exactMatch('123a')" << "false";
    // The first alternative matches only the a. A whole match must make the engine go on to the
    // second one, so comparing the length of an ordinary first match is not enough.
    QTest::newRow("exactMatch alternatives") << "/a|ab/.exactMatch('ab')" << "true";
    QTest::newRow("exactMatch anchored start") << "/b/.exactMatch('ab')" << "false";
    QTest::newRow("exactMatch with backtracking")
        << "/^\\x2F.+\\x2Fin\\x2F.*report\\.pdf$/.exactMatch('/tmp/x/in/_0_report.pdf')"
        << "true";
    // Position 0 matches too, but searchRev wants the last start. From 4 the text /x/in fits; from
    // 6 there is no character left for .+ between the two slashes.
    QTest::newRow("searchRev with backtracking")
        << "/\\x2F.+\\x2Fin/.searchRev('/tmp/x/in/a')" << "4";
    // The m flag lets $ match at a line end, yet a whole match must still reach the end of the
    // text.
    QTest::newRow("exactMatch multiline flag")
        << "/a$/m.exactMatch('a\\nb')" << "false";
    // Group 2 starts at index 4, after \"job-\". Asking for group 3, which the pattern does not
    // have, gives an empty string and no error.
    QTest::newRow("exactMatch captures")
        << "(function () { var r = /(\\w+)-(\\d+)/; r.exactMatch('job-42');"
           " return [r.cap(0), r.cap(1), r.cap(2), r.cap(3), r.pos(2), r.matchedLength]; })()"
        << "[\"job-42\",\"job\",\"42\",\"\",4,6]";
    QTest::newRow("exactMatch failure clears")
        << "(function () { var r = /(a)/; r.exactMatch('a'); r.exactMatch('b');"
           " return [r.cap(1), r.matchedLength, r.capturedTexts.length]; })()"
        << "[\"\",-1,0]";
    // With the g flag the language's exec() resumes at lastIndex, which would be 2 after the first
    // match and make the second fail. The built-in starts afresh and leaves lastIndex at 0.
    QTest::newRow("exactMatch global twice")
        << "(function () { var r = /ab/g; return [r.exactMatch('ab'), r.exactMatch('ab'), r.lastIndex]; })()"
        << "[true,true,0]";
    QTest::newRow("exactMatch ignore case") << "/abc/i.exactMatch('ABC')" << "true";
    QTest::newRow("search") << "/\\d/.search('ab3d4')" << "2";
    QTest::newRow("search from") << "/\\d/.search('ab3d4', 3)" << "4";
    QTest::newRow("search none") << "/\\d/.search('abc')" << "-1";
    QTest::newRow("search global twice")
        << "(function () { var r = /a/g; return [r.search('aXa'), r.search('aXa'), r.lastIndex]; })()"
        << "[0,0,0]";
    // The optional group took no part in the match: its text is empty and its position -1, which
    // tells it from a group that matched empty text.
    QTest::newRow("search captures")
        << "(function () { var r = /(\\d)(x)?/; r.search('ab7'); return [r.cap(1), r.cap(2), r.pos(0), r.pos(2)]; })()"
        << "[\"7\",\"\",2,-1]";
    QTest::newRow("searchRev") << "/\\d/.searchRev('1a2b3c')" << "4";
    QTest::newRow("searchRev from") << "/\\d/.searchRev('1a2b3c', 3)" << "2";
    // Matches may overlap: the one at 1 counts although it shares a character with the one at 0.
    QTest::newRow("searchRev overlapping") << "/aa/.searchRev('aaa')" << "1";
    QTest::newRow("searchRev none") << "/z/.searchRev('abc')" << "-1";
    QTest::newRow("capturedTexts")
        << "(function () { var r = /(a)(b)/; r.search('xab'); return r.capturedTexts; })()"
        << "[\"ab\",\"a\",\"b\"]";
    // Writing to the returned array must not reach the stored captures.
    QTest::newRow("capturedTexts is a copy")
        << "(function () { var r = /(a)/; r.search('a'); r.capturedTexts[1] = 'z'; return r.cap(1); })()"
        << "\"a\"";
    QTest::newRow("captures per expression")
        << "(function () { var r = /(a)/, s = /(b)/; r.search('a'); s.search('b'); return r.cap(1) + s.cap(1); })()"
        << "\"ab\"";
    QTest::newRow("no match yet")
        << "(function () { var r = /a/; return [r.cap(0), r.pos(0), r.matchedLength]; })()"
        << "[\"\",-1,-1]";
    QTest::newRow("valid and empty")
        << "[/a/.valid, /a/.empty, new RegExp('').empty]" << "[true,false,true]";
    // The standard members are the language's own.
    QTest::newRow("standard search kept") << "'abc'.search(/c/)" << "2";
    QTest::newRow("standard includes kept") << "'abc'.includes('b')" << "true";
}

void tst_ScriptDialect::builtins()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    ScriptInterpreter interpreter;
    // The engine is used directly, without a script having gone through evaluate() first, so the
    // built-ins must be in place as soon as the interpreter exists.
    QJSEngine *engine = interpreter.engine();
    const QJSValue value = engine->evaluate(QStringLiteral("JSON.stringify(") + expression
                                            + QStringLiteral(")"));
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    QCOMPARE(value.toString(), expected);
}

// The additions are not enumerable: for-in over strings and expressions
// sees what it always saw.
void tst_ScriptDialect::builtinsHidden()
{
    ScriptInterpreter interpreter;
    // The loops list the two indexes of 'ab' and nothing for either expression, not even after a
    // match has stored captures for r.
    const QJSValue value = interpreter.engine()->evaluate(QStringLiteral(
        "var seen = []; for (var k in 'ab') seen.push(k); for (var j in /a/) seen.push(j);"
        " var r = /(a)/; r.search('a'); for (var m in r) seen.push(m);"
        " seen.join(',') + '|' + Object.keys(r).length"));
    QCOMPARE(value.toString(), QStringLiteral("0,1|0"));
}

// An interpreter that lives on (an element's, or one an evaluator keeps)
// matches with expression after expression while the engine collects the
// ones no script holds any more: the captures of a match stay with their
// expression and nothing of a collected one is read again.
void tst_ScriptDialect::matchesOfCollectedExpressions()
{
    ScriptInterpreter interpreter;
    QJSEngine *engine = interpreter.engine();
    for (int i = 0; i < 400; ++i) {
        // Another expression matches between the match of r and the reading of its captures. A
        // single record of the last match would return the captures of /x/ here.
        const QJSValue value = engine->evaluate(
            QStringLiteral("(function () { var r = /(a)(\\d+)b/; r.exactMatch('a%1b');"
                           " /x/.search('yx'); return r.cap(2) + '|' + r.matchedLength; })()")
                .arg(i));
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        // The matched text is the number with an a and a b around it: for 37 the result is
        // \"37|4\".
        QCOMPARE(value.toString(), QStringLiteral("%1|%2").arg(i).arg(QString::number(i).size() + 2));
        if (i % 25 == 0)
            engine->collectGarbage();
    }
    // The captures are no property a listing shows.
    const QJSValue names = engine->evaluate(QStringLiteral(
        "var r = /(a)/; r.exactMatch('a'); Object.getOwnPropertyNames(r).join(',') + '|'"
        " + JSON.stringify(r) + '|' + r.cap(1)"));
    QCOMPARE(names.toString(), QStringLiteral("lastIndex|{}|a"));
}

// Any thread may translate and fetch the built-ins, the first time included.
void tst_ScriptDialect::twoThreads()
{
    const QString source = QStringLiteral(
        "function f(a : Number, b : String) : Boolean {\n var x : Number = a ? 1 : 2;\n return x > 0; }");
    const QString expected = QStringLiteral(
        "function f(a, b) {\n var x = a ? 1 : 2;\n return x > 0; }");
    // The workers only count mismatches, and the test's own thread does the checking. The counter
    // is atomic because both may raise it at once.
    std::atomic<int> wrong{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            if (ScriptDialect::translate(source) != expected)
                ++wrong;
            if (!ScriptDialect::builtins().contains(QStringLiteral("exactMatch")))
                ++wrong;
        }
    };
    std::unique_ptr<QThread> first(QThread::create(work));
    std::unique_ptr<QThread> second(QThread::create(work));
    // Both threads are started before either is waited for, so their loops can overlap.
    first->start();
    second->start();
    // The work refers to local variables of this test by reference, so both threads must have
    // ended before it returns. The limit of 60 seconds turns a deadlock into a failure.
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    QCOMPARE(wrong.load(), 0);
}

// Supplies main() and the application object. The moc output is included below because a class
// with Q_OBJECT declared in a source file needs its generated code in the same unit.
QTEST_MAIN(tst_ScriptDialect)
#include "tst_scriptdialect.moc"
