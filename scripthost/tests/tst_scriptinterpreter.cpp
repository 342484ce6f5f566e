// The interpreter: evaluation and calls with their errors and line numbers,
// constructor functions of a factory with class-level members, transient
// objects and variables, and a stop from another thread.
#include "scripthost/scriptinterpreter.h"
#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

namespace {

// A script class with a property, a method and an enumeration.
class Widget : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label)
public:
    enum Kind { Small = 1, Large = 2 };
    // Puts the values into the meta-object given to registerClass(), from which a script reads
    // Widget.Large as 2.
    Q_ENUM(Kind)
    explicit Widget(const QString &label) : m_label(label) {}
    QString label() const { return m_label; }
    // Q_INVOKABLE makes the method callable from scripts; label is reached as a property, without
    // parentheses.
    Q_INVOKABLE QString describe(const QString &prefix) const { return prefix + m_label; }

private:
    QString m_label;
};

// Class-level functions of "Widget".
class WidgetStatic : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int made READ made)
public:
    // A fixed value for the script's Widget.made, unrelated to the factory's list of the same
    // name.
    int made() const { return 3; }
public slots:
    QString twice(const QString &text) const { return text + text; }
};

// Builds widgets: one text argument gives a widget; a number raises a
// script error; anything else gives nothing.
class WidgetFactory : public ScriptObjectFactory
{
    Q_OBJECT
public:
    WidgetFactory()
    {
        // The third argument supplies the class-level members: Widget.twice() and Widget.made are
        // answered by this object, not by a widget.
        registerClass("Widget", &Widget::staticMetaObject, new WidgetStatic);
        // Registered without class-level members, and create() refuses it, which gives the tests a
        // known class that can't be built.
        registerClass("Gadget", &QObject::staticMetaObject);
    }
    // The factory frees the widgets it made, which is why create() keeps them out of the engine's
    // ownership.
    ~WidgetFactory() override { qDeleteAll(made); }
    QObject *create(const QString &className, const QJSValueList &arguments, QObject *) override
    {
        // Stored before the checks, so a refused call can be examined as well:
        // undefinedAndNullArgumentsStayApart() passes two arguments and gets no widget.
        lastArguments = arguments;
        if (className != "Widget" || arguments.size() != 1)
            return nullptr;
        if (arguments.at(0).isNumber()) {
            // The error is raised on the interpreter; the null result that follows builds nothing.
            throwError("Widgets need a label");
            return nullptr;
        }
        // Whatever is not a number is turned into text here, so the argument true would give a
        // widget labelled "true".
        auto *widget = new Widget(arguments.at(0).toString());
        // With script ownership the garbage collector could delete the widget, and qDeleteAll()
        // would then delete it a second time.
        QJSEngine::setObjectOwnership(widget, QJSEngine::CppOwnership);
        made.append(widget);
        return widget;
    }
    QList<QObject *> made;
    QJSValueList lastArguments;
};

struct ErrorRecord
{
    QString message;
    QString scriptName;
    int line = 0;
};

} // namespace

// Every test makes its own interpreter, so no globals pass from one to another. Errors are
// observed through the error signal, whose arguments are message, script name and line; a stop by
// request must not emit it.
class tst_ScriptInterpreter : public QObject
{
    Q_OBJECT
private slots:
    void evaluateGivesTheLastValue();
    void errorsNameTheirLine_data();
    void errorsNameTheirLine();
    void callRunsAGlobalFunction();
    void callOfAMissingFunctionFails();
    void constructorsAndClassMembers();
    void factoryErrorFailsTheNewExpression();
    void undefinedAndNullArgumentsStayApart();
    void transientObjectsAndVariables();
    void stopFromAnotherThreadEndsTheLoop();
};

void tst_ScriptInterpreter::evaluateGivesTheLastValue()
{
    ScriptInterpreter interpreter;
    QCOMPARE(interpreter.evaluate("var a = 2; a * 21").toInt(), 42);
    // Globals outlive an evaluate() call on the same interpreter: a is still 2, so this gives 3.
    QCOMPARE(interpreter.evaluate("a + 1").toInt(), 3);
    QVERIFY(!interpreter.evaluate("undefined").isValid());
    QVERIFY(interpreter.evaluate("null").isNull());
    QCOMPARE(interpreter.variable("a").toInt(), 2);
    QVERIFY(!interpreter.variable("nothing").isValid());
}

void tst_ScriptInterpreter::errorsNameTheirLine_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("reference error") << "var a = 1;\n\nnoSuchFunction();\n" << 3
                                     << "ReferenceError: noSuchFunction is not defined";
    QTest::newRow("thrown error") << "\n\n\n\nthrow new Error('broken');" << 5 << "Error: broken";
    // A thrown value that is no Error object has no type name to show, so the message gets a fixed
    // prefix.
    QTest::newRow("thrown text") << "var x = 1;\nthrow 'plain';" << 2
                                 << "Uncaught exception: plain";
    QTest::newRow("syntax error") << "var x = ;\n" << 1 << "";
}

void tst_ScriptInterpreter::errorsNameTheirLine()
{
    QFETCH(QString, script);
    QFETCH(int, line);
    QFETCH(QString, message);
    ScriptInterpreter interpreter;
    QSignalSpy spy(&interpreter, &ScriptInterpreter::error);
    QVERIFY(!interpreter.evaluate(script, "test.js").isValid());
    QCOMPARE(spy.size(), 1);
    // A row without a message leaves the wording open and still checks script name and line.
    if (!message.isEmpty())
        QCOMPARE(spy.at(0).at(0).toString(), message);
    QCOMPARE(spy.at(0).at(1).toString(), QString("test.js"));
    QCOMPARE(spy.at(0).at(2).toInt(), line);
    // Tells a script error from a stop, since both make evaluate() return an invalid value.
    QVERIFY(!interpreter.wasStopped());
}

void tst_ScriptInterpreter::callRunsAGlobalFunction()
{
    ScriptInterpreter interpreter;
    QSignalSpy spy(&interpreter, &ScriptInterpreter::error);
    interpreter.evaluate("var count = 0;\n"
                         "function add(a, b) { ++count; return a + b; }\n"
                         "function fail() {\n"
                         "    throw 'gone';\n"
                         "}\n");
    QCOMPARE(interpreter.call("add", {2, 3}).toInt(), 5);
    QCOMPARE(interpreter.call("add", {QString("a"), QString("b")}).toString(), QString("ab"));
    // Both calls of add() ran in the interpreter's global scope and raised the same counter, from
    // 0 to 2.
    QCOMPARE(interpreter.variable("count").toInt(), 2);
    QVERIFY(spy.isEmpty());
    QVERIFY(!interpreter.call("fail", {}).isValid());
    QCOMPARE(spy.size(), 1);
    // The line is that of the throw within the evaluated script, the fourth, not a position in the
    // call.
    QCOMPARE(spy.at(0).at(2).toInt(), 4);
    // The helper globals of the call are gone again.
    QVERIFY(!interpreter.variable("__lomvard_callee").isValid());
}

void tst_ScriptInterpreter::callOfAMissingFunctionFails()
{
    ScriptInterpreter interpreter;
    QSignalSpy spy(&interpreter, &ScriptInterpreter::error);
    // A missing function is reported like a script error: one signal and an invalid result.
    QVERIFY(!interpreter.call("jobArrived", {}).isValid());
    QCOMPARE(spy.size(), 1);
}

void tst_ScriptInterpreter::constructorsAndClassMembers()
{
    ScriptInterpreter interpreter;
    auto *factory = new WidgetFactory;
    interpreter.addObjectFactory(factory);
    // Adding the factory also ties it to the interpreter.
    QCOMPARE(factory->interpreter(), &interpreter);
    QCOMPARE(interpreter.evaluate("var w = new Widget('seven'); w.describe('#')").toString(),
             QString("#seven"));
    QCOMPARE(interpreter.evaluate("w.label").toString(), QString("seven"));
    QCOMPARE(interpreter.evaluate("Widget.twice('ab')").toString(), QString("abab"));
    QCOMPARE(interpreter.evaluate("Widget.made").toInt(), 3);
    QCOMPARE(interpreter.evaluate("Widget.Large").toInt(), 2);
    // A class the factory can't build yields no script object.
    QCOMPARE(interpreter.evaluate("typeof (new Gadget()).label").toString(),
             QString("undefined"));
    // Called without new, the constructor function gives null.
    QCOMPARE(interpreter.evaluate("Gadget()").isNull(), true);
    // One widget in total: "seven". Neither use of Gadget built anything.
    QCOMPARE(factory->made.size(), 1);
}

void tst_ScriptInterpreter::factoryErrorFailsTheNewExpression()
{
    ScriptInterpreter interpreter;
    interpreter.addObjectFactory(new WidgetFactory);
    QSignalSpy spy(&interpreter, &ScriptInterpreter::error);
    QVERIFY(!interpreter.evaluate("var ok = 1;\nvar w = new Widget(5);\nok = 2;").isValid());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("Error: Widgets need a label"));
    // The error belongs to the line with the new expression. The script ends there, so ok keeps
    // its 1 and the third line doesn't run.
    QCOMPARE(spy.at(0).at(2).toInt(), 2);
    QCOMPARE(interpreter.variable("ok").toInt(), 1);
}

void tst_ScriptInterpreter::undefinedAndNullArgumentsStayApart()
{
    ScriptInterpreter interpreter;
    auto *factory = new WidgetFactory;
    interpreter.addObjectFactory(factory);
    interpreter.evaluate("new Widget(undefined, null)");
    QCOMPARE(factory->lastArguments.size(), 2);
    // The factory must receive undefined and null as two different values.
    QVERIFY(factory->lastArguments.at(0).isUndefined());
    QVERIFY(factory->lastArguments.at(1).isNull());
}

void tst_ScriptInterpreter::transientObjectsAndVariables()
{
    ScriptInterpreter interpreter;
    Widget widget("job one");
    // The widget lives on the stack, so the engine must not try to delete it.
    QJSEngine::setObjectOwnership(&widget, QJSEngine::CppOwnership);
    // The object name becomes the name of the global: the script below reaches the widget as job.
    widget.setObjectName("job");
    interpreter.addTransientObject(&widget);
    interpreter.addTransientVariable("persistent", QString(""));
    QCOMPARE(interpreter.evaluate("job.describe('>')").toString(), QString(">job one"));
    QCOMPARE(interpreter.evaluate("typeof persistent").toString(), QString("string"));
    QCOMPARE(interpreter.call("String", {QVariant::fromValue<QObject *>(&widget)}).isValid(),
             true);
}

void tst_ScriptInterpreter::stopFromAnotherThreadEndsTheLoop()
{
    ScriptInterpreter interpreter;
    QSignalSpy spy(&interpreter, &ScriptInterpreter::error);
    std::atomic<bool> started{false};
    interpreter.addTransientVariable("unused", 0);
    QThread *stopper = QThread::create([&] {
        for (int i = 0; i < 200 && !started; ++i)
            QThread::msleep(10);
        // Leaves evaluate() time to enter the endless loop before the stop arrives.
        QThread::msleep(50);
        interpreter.stopExecution();
    });
    started = true;
    stopper->start();
    // The loop has no end of its own; this call returns because the other thread stops it.
    QVERIFY(!interpreter.evaluate("while (true) {}").isValid());
    // The thread uses the local interpreter and must have finished before its QThread object is
    // deleted.
    stopper->wait();
    delete stopper;
    QVERIFY(interpreter.wasStopped());
    QVERIFY(spy.isEmpty());
    // Clears the stopped state, so the same interpreter can be shown to work again.
    interpreter.resetStop();
    QCOMPARE(interpreter.evaluate("6 * 7").toInt(), 42);
    QVERIFY(!interpreter.wasStopped());

    // The same through a call of a function.
    interpreter.evaluate("var calls = 0;\n"
                         "function work() { if (++calls == 1) while (true) {} return calls; }");
    started = false;
    stopper = QThread::create([&] {
        for (int i = 0; i < 200 && !started; ++i)
            QThread::msleep(10);
        QThread::msleep(50);
        interpreter.stopExecution();
    });
    started = true;
    stopper->start();
    QVERIFY(!interpreter.call("work", {}).isValid());
    stopper->wait();
    delete stopper;
    QVERIFY(interpreter.wasStopped());
    interpreter.resetStop();
    // The stopped call had already raised calls to 1, so this one raises it to 2, skips the loop
    // and returns 2.
    QCOMPARE(interpreter.call("work", {}).toInt(), 2);
    // Covers both stops: neither was reported as an error.
    QVERIFY(spy.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ScriptInterpreter)
#include "tst_scriptinterpreter.moc"
