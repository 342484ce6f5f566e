// The script classes of an interpreter: the names the factory registers in
// a basic and a full suite, what scripts build with new (and the errors of
// wrong arguments), class-level functions, and who frees what new built.
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include "scripthost/scriptinterpreter.h"
#include "scriptapi/documents/document.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/job.h"
#include "scriptapi/process/sprocess.h"
#include "core/transfer/tests/recordinglog.h"
#include "tests/support/files.h"
#include <QDir>
#include <QJSEngine>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// An interpreter with the objects factory over a frame of its own.
struct Run
{
    // The interpreter has to exist before the frame, because the frame's constructor takes its raw
    // pointer. The basic flag goes to the frame alone; the factory is handed no flag of its own,
    // so its choice between the basic and the full classes depends on the frame it is given.
    explicit Run(bool basic)
        : interpreter(std::make_unique<ScriptInterpreter>()),
          frame(std::make_unique<QSAEnvironment>(interpreter.get(), basic, nullptr, nullptr,
                                                 QString(), QString(), QString(),
                                                 GlobalUserPreferences()))
    {
        factory = new QSAObjectsFactory(frame.get(), interpreter.get());
        interpreter->addObjectFactory(factory);
    }
    // The frame frees what the scripts built; the interpreter goes first.
    ~Run()
    {
        // Without these explicit resets the members would be destroyed in reverse order of
        // declaration, the frame before the interpreter. Resetting an empty pointer does nothing,
        // so a test may release either one early and still let this destructor run.
        interpreter.reset();
        frame.reset();
    }
    QVariant eval(const QString &code) { return interpreter->evaluate(code, "test"); }

    std::unique_ptr<ScriptInterpreter> interpreter;
    std::unique_ptr<QSAEnvironment> frame;
    QSAObjectsFactory *factory = nullptr;
};

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, where there is one. Each test builds its own interpreter and frame, so no script
// variable or built object passes from one test to the next.
class tst_QSAObjectsFactory : public QObject
{
    Q_OBJECT
private slots:
    void registersTheScriptNamesInOrder();
    void basicSuiteChoosesTheReadOnlyClasses_data();
    void basicSuiteChoosesTheReadOnlyClasses();
    void newDocumentIsAlwaysTheFullClass();
    void classesWithoutConstructorGiveNoObject();
    void constructorErrors_data();
    void constructorErrors();
    void byteArrays();
    void processArgumentsAreFlattened();
    void classLevelFunctions();
    void builtObjectsBelongToTheFrame();
    void classLevelObjectsFollowTheCurrentFrame();
};

void tst_QSAObjectsFactory::registersTheScriptNamesInOrder()
{
    Run run(false);
    QStringList names;
    for (const ScriptObjectFactory::Registration &registration : run.factory->registrations())
        names << registration.name;
    // Comparing whole lists pins the order and the count as well as the names, so a newly
    // registered class must be added here at its exact position.
    QCOMPARE(names, QStringList({"Map", "Node", "NodeList", "Element", "Text", "Comment",
                                 "Attribute", "AttributeList", "Dataset", "DatasetOpaque",
                                 "DatasetXML", "DatasetJDF", "DatasetXMP", "DatasetEmbeddedXMP",
                                 "Document", "Job", "Wendro", "Environment", "Connection",
                                 "ConnectionList", "JobList", "Process", "File", "ByteArray",
                                 "FileStatistics", "DataSource", "Statement", "SOAP",
                                 "Occurrence", "OccurrenceList"}));
    // For an unknown global, typeof gives "undefined" instead of throwing, so a name that is
    // registered but does not reach the engine shows up as a plain mismatch.
    for (const QString &name : names)
        QCOMPARE(run.eval("typeof " + name).toString(), QString("function"));
}

void tst_QSAObjectsFactory::basicSuiteChoosesTheReadOnlyClasses_data()
{
    QTest::addColumn<bool>("basic");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("wendro");
    QTest::newRow("basic") << true << "DocumentBasic" << "JobBasic" << "WendroBasic";
    QTest::newRow("full") << false << "Document" << "Job" << "Wendro";
}

void tst_QSAObjectsFactory::basicSuiteChoosesTheReadOnlyClasses()
{
    QFETCH(bool, basic);
    QFETCH(QString, document);
    QFETCH(QString, job);
    QFETCH(QString, wendro);
    Run run(basic);
    QMap<QString, QString> classes;
    // The script name stays the same in both suites while the C++ class behind it changes: in the
    // basic suite "Document" maps to DocumentBasic. Keying by script name makes the two
    // comparable.
    for (const ScriptObjectFactory::Registration &registration : run.factory->registrations())
        classes.insert(registration.name, QString::fromLatin1(registration.metaObject->className()));
    QCOMPARE(classes.value("Document"), document);
    QCOMPARE(classes.value("Job"), job);
    QCOMPARE(classes.value("Wendro"), wendro);
    // Job.parseDate in both suites, Document.transform only in the full one.
    QCOMPARE(run.eval("typeof Job.parseDate").toString(), QString("function"));
    QCOMPARE(run.eval("typeof Document.transform").toString(),
             QString(basic ? "undefined" : "function"));
}

void tst_QSAObjectsFactory::newDocumentIsAlwaysTheFullClass()
{
    Run run(true);
    const QVariant made = run.eval("new Document()");
    // The cast gives null for anything that is not a Document, so it proves that new builds the
    // full class even here, where the registered class is the basic one.
    auto *document = qobject_cast<Document *>(made.value<QObject *>());
    QVERIFY(document);
    QCOMPARE(run.eval("typeof (new Document()).save").toString(), QString("function"));

    QTemporaryDir dir;
    const QString path = dir.filePath("in.xml");
    TestSupport::writeFileOrFail(path, "<root><a/></root>");
    // The path is pasted into a single-quoted script string without escaping. That works because
    // Qt builds it with forward slashes on each platform, so no backslash can start an escape
    // sequence.
    QCOMPARE(run.eval(QString("new Document('%1').getDocumentElement().getBaseName()").arg(path))
                 .toString(),
             QString("root"));
    QCOMPARE(run.eval(QString("typeof new Document('%1', true).save").arg(path)).toString(),
             QString("function"));
}

void tst_QSAObjectsFactory::classesWithoutConstructorGiveNoObject()
{
    Run run(false);
    for (const char *name : {"Environment", "Job", "Wendro", "Node", "Connection", "JobList"}) {
        QSignalSpy spy(run.interpreter.get(), &ScriptInterpreter::error);
        // Reading a property of undefined or null would throw, so new must still yield some
        // object, just one without these members. Since typeof binds tighter than +, the two
        // results join into "undefinedundefined".
        QCOMPARE(run.eval(QString("var o = new %1(); typeof o.log + typeof o.getName").arg(name))
                     .toString(),
                 QString("undefinedundefined"));
        QVERIFY(spy.isEmpty());
    }
    // Wrong argument counts give no object either, without a message.
    QCOMPARE(run.eval("typeof (new File()).exists").toString(), QString("undefined"));
    QCOMPARE(run.eval("typeof (new Document('a', true, 3)).save").toString(),
             QString("undefined"));
    QCOMPARE(run.eval("typeof (new FileStatistics()).getString").toString(),
             QString("undefined"));
}

void tst_QSAObjectsFactory::constructorErrors_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");
    // Messages are compared letter for letter, and the wording differs between classes: ByteArray
    // says "argument was passed", Statement says "argument passed".
    QTest::newRow("byte array, three arguments")
        << "new ByteArray('a', 'b', 'c')"
        << "Error: Invalid number of arguments passed to ByteArray constructor";
    QTest::newRow("byte array, none")
        << "new ByteArray()" << "Error: Invalid number of arguments passed to ByteArray constructor";
    QTest::newRow("byte array, object")
        << "new ByteArray({})" << "Error: Invalid argument was passed to ByteArray constructor";
    QTest::newRow("statement, none")
        << "new Statement()" << "Error: Invalid number of arguments passed to Statement constructor";
    QTest::newRow("statement, number")
        << "new Statement(5)" << "Error: Invalid argument passed to Statement constructor";
}

void tst_QSAObjectsFactory::constructorErrors()
{
    QFETCH(QString, script);
    QFETCH(QString, message);
    Run run(false);
    QSignalSpy spy(run.interpreter.get(), &ScriptInterpreter::error);
    QVERIFY(!run.eval("var before = 1;\n" + script + ";\nbefore = 2;").isValid());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), message);
    // The signal's third argument is the script line of the error, counted from 1.
    QCOMPARE(spy.at(0).at(2).toInt(), 2);
    // Variables set before the error stay readable afterwards; a value of 2 would mean the script
    // had carried on.
    QCOMPARE(run.interpreter->variable("before").toInt(), 1);
}

void tst_QSAObjectsFactory::byteArrays()
{
    Run run(false);
    QCOMPARE(run.eval("new ByteArray(10).length").toInt(), 10);
    // The h takes one byte and the accented e takes two, so the length counts encoded bytes, not
    // characters.
    QCOMPARE(run.eval("new ByteArray('h\u00e9').length").toInt(), 3); // UTF-8
    // Three digits are an odd count, yet they come back unchanged, with no padding zero and still
    // in upper case.
    QCOMPARE(run.eval("new ByteArray('ABC', 'Hex').toString('Hex')").toString(),
             QString("ABC"));
    // With two arguments the types decide the meaning: a string pair is text and encoding, while
    // two byte arrays are joined.
    QCOMPARE(run.eval("new ByteArray(new ByteArray('ab'), new ByteArray('cd')).toString('UTF-8')")
                 .toString(),
             QString("abcd"));
}

void tst_QSAObjectsFactory::processArgumentsAreFlattened()
{
    Run run(false);
    // The array argument is spread into the list in place, so 'a', ['b', 'c'] becomes a, b, c.
    auto *process = qobject_cast<SProcess *>(run.eval("new Process('a', ['b', 'c'])").value<QObject *>());
    QVERIFY(process);
    QCOMPARE(process->arguments(), QStringList({"a", "b", "c"}));
    auto *empty = qobject_cast<SProcess *>(run.eval("new Process()").value<QObject *>());
    QVERIFY(empty);
    QVERIFY(empty->arguments().isEmpty());
}

void tst_QSAObjectsFactory::classLevelFunctions()
{
    Run run(false);
    QTemporaryDir dir;
    const QString path = dir.filePath("note.txt");
    TestSupport::writeFileOrFail(path, "text");
    QCOMPARE(run.eval(QString("File.exists('%1')").arg(path)).toBool(), true);
    QCOMPARE(run.eval(QString("File.exists('%1')").arg(dir.filePath("none"))).toBool(), false);
    QCOMPARE(run.eval(QString("File.read('%1')").arg(path)).toString(), QString("text"));
    QCOMPARE(run.eval("Job.parseDate('2020-01-01T00:00:00Z')").toDouble(), 1577836800000.0);
    // Checking just the type avoids starting a process or sending a request from the test.
    QCOMPARE(run.eval("typeof Process.execute").toString(), QString("function"));
    QCOMPARE(run.eval("typeof SOAP.request").toString(), QString("function"));
}

void tst_QSAObjectsFactory::builtObjectsBelongToTheFrame()
{
    auto run = std::make_unique<Run>(false);
    // A QPointer turns null when its object is destroyed, so deletion can be observed without
    // touching freed memory.
    QPointer<QObject> map = run->eval("new Map()").value<QObject *>();
    QPointer<QObject> document = run->eval("new Document()").value<QObject *>();
    QVERIFY(map);
    QVERIFY(document);
    // If the engine owned the built objects, they would be deleted with it here.
    run->interpreter.reset();
    // The engine has gone; the frame's collector still holds them.
    QVERIFY(map);
    run->frame.reset();
    QVERIFY(!map);
    QVERIFY(!document);
}

void tst_QSAObjectsFactory::classLevelObjectsFollowTheCurrentFrame()
{
    // A persistent interpreter's factory serves one frame after another;
    // the class-level objects must not keep the first (deleted) frame.
    ScriptInterpreter interpreter;
    // Run ties one interpreter to one frame, so this test builds its parts by hand. Here the
    // interpreter outlives both frames.
    auto first = std::make_unique<QSAEnvironment>(&interpreter, false, nullptr, nullptr, QString(),
                                                  QString(), QString(), GlobalUserPreferences());
    auto *factory = new QSAObjectsFactory(first.get(), &interpreter);
    interpreter.addObjectFactory(factory);
    QTemporaryDir dir;
    const QString path = dir.filePath("bytes.bin");
    TestSupport::writeFileOrFail(path, "abc");

    auto second = std::make_unique<QSAEnvironment>(&interpreter, false, nullptr, nullptr, QString(),
                                                   QString(), QString(), GlobalUserPreferences());
    // The switch comes before the first frame is deleted, so the factory is not left pointing at a
    // dead frame.
    factory->setEnvironment(second.get());
    first.reset();
    // This object comes from a class-level function and the map below from new, so both ways of
    // building are checked against the new frame.
    QPointer<QObject> array =
        interpreter.evaluate(QString("File.readByteArray('%1')").arg(path)).value<QObject *>();
    QVERIFY(array);
    QCOMPARE(qobject_cast<Utility8::SByteArray *>(array.data())->bytes(), QByteArray("abc"));
    QPointer<QObject> map = interpreter.evaluate("new Map()").value<QObject *>();
    // Both objects vanish with the second frame, which shows that it had taken them over.
    second.reset();
    QVERIFY(!array);
    QVERIFY(!map);
}

// This main sets up a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_QSAObjectsFactory)
#include "tst_qsaobjectsfactory.moc"
