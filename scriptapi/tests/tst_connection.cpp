/*
 * Checks what a script sees of a flow connection: its name, properties, hold state, counts, type,
 * traffic levels, and the list it comes in. Before each test init() builds a new element "2" on
 * the fixture's flow, and connection() fetches one of its connections by id. Tests that need
 * special properties first add a connection "13" to the flow and then fetch it. Many checks wrap
 * the object in a QJSEngine and run a script expression, so the script names and value conversions
 * are tested too. The last two tests end the frame early to show that it frees the objects made
 * during the call.
 */
#include "flowtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include <QJSEngine>
#include <QPointer>
#include <QTest>

using namespace FlowTest;

class tst_Connection : public QObject, protected CallSetup
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void nameAndId();
    void propertiesThroughElement();
    void onHold_data();
    void onHold();
    void countsOfSourceFolder();
    void countsOfDestinationFolder();
    void noFolderBetweenTwoElements();
    void connectionType_data();
    void connectionType();
    void trafficLevels_data();
    void trafficLevels();
    void listIndexing();
    void copiesKeepFieldsAndFrame();

private:
    Connection *connection(const QString &id);

    // Replaced by init() before each test function and each data row. Nothing in this class
    // deletes it.
    Wendro *m_element = nullptr;
};

void tst_Connection::initTestCase()
{
    setUpProgram();
}

void tst_Connection::cleanupTestCase()
{
    tearDownProgram();
}

void tst_Connection::init()
{
    // Must come first: the element's constructor takes the frame and the log that belong to this
    // call.
    setUpCall();
    m_element = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
}

void tst_Connection::cleanup()
{
    tearDownCall();
}

Connection *tst_Connection::connection(const QString &id)
{
    return m_element->getConnectionById(id);
}

void tst_Connection::nameAndId()
{
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, connection("11")));
    QCOMPARE(ScriptTest::run(engine, "c.getName()").toString(), QString("To A"));
    QCOMPARE(ScriptTest::run(engine, "c.getElementID()").toString(), QString("11"));
}

void tst_Connection::propertiesThroughElement()
{
    // A list description holds several values. The checks below expect getPropertyValue() to give
    // the first, "x", and getPropertyValueList() to give both, "x|y".
    m_fixture->addConnection("13", "Listed", "2", "3",
                             {{"Choice", "<ValueDescription Type=\"list\"><Value>x</Value>"
                                         "<Value>y</Value></ValueDescription>"}});
    // Adds two fields that addConnection() was not given, before the connection object is fetched.
    // "Line" carries the inline editor, which scripts see as "Single-line text", and "Var" holds a
    // variable, so its value counts as actual but not static.
    m_fixture->flow->getFlowObject("13").injectPropertiesFromXML(
        "<Object><Fields><Line Editor=\"inline\" Type=\"string\">v</Line>"
        "<Var Subtype=\"sltextwithvar\">[Job.Name]</Var></Fields></Object>");
    Connection *c = connection("13");
    QVERIFY(c->hasProperty("Choice"));
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, c));
    QCOMPARE(ScriptTest::run(engine, "c.getPropertyValue('Choice')").toString(), QString("x"));
    QCOMPARE(ScriptTest::run(engine, "c.getPropertyValueList('Choice').join('|')").toString(),
             QString("x|y"));
    QCOMPARE(ScriptTest::run(engine, "c.getPropertyValue('Line', null)").toString(), QString("v"));
    QCOMPARE(ScriptTest::run(engine, "c.getPropertyEditor('Line')").toString(),
             QString("Single-line text"));
    QCOMPARE(ScriptTest::run(engine, "c.isPropertyValueStatic('Var')").toBool(), false);
    QCOMPARE(ScriptTest::run(engine, "c.isPropertyValueActual('Var')").toBool(), true);
    // An unknown name gives undefined instead of a script exception, and leaves a log message that
    // carries the name as its argument.
    QVERIFY(ScriptTest::run(engine, "c.getPropertyValue('Nope')").isUndefined());
    QCOMPARE(m_log->find("Requested property is not defined: '%1'").argument, QString("Nope"));
    // A connection without its element answers nothing.
    Connection orphan(m_fixture->flow->getFlowObject("13"), nullptr);
    // The flow object does hold "Choice", as checked above, so the invalid value comes from the
    // missing element alone.
    QVERIFY(!orphan.getPropertyValue("Choice").isValid());
}

void tst_Connection::onHold_data()
{
    QTest::addColumn<QString>("hold");
    QTest::addColumn<bool>("held");
    QTest::newRow("Yes") << "Yes" << true;
    // Hold is read without regard to case, unlike the traffic levels, where "yes" does not count
    // (see trafficLevels_data()).
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("No") << "No" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Connection::onHold()
{
    QFETCH(QString, hold);
    QFETCH(bool, held);
    m_fixture->addConnection("13", "H", "2", "3", {{"Hold", hold}});
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, connection("13")));
    QCOMPARE(ScriptTest::run(engine, "c.isOnHold()").toBool(), held);
}

void tst_Connection::countsOfSourceFolder()
{
    // Leaves folder "In": what waits there.
    QVERIFY(TestSupport::writeFile(m_fixture->in + "/a.pdf", "12345"));
    // The hidden file is left out of the file counts but included in the byte count, which is why
    // the two kinds of result below do not cover the same files.
    QVERIFY(TestSupport::writeFile(m_fixture->in + "/.hidden", "1"));
    QVERIFY(TestSupport::writeFile(m_fixture->in + "/job/b.pdf", "123"));
    QVERIFY(TestSupport::writeFile(m_fixture->in + "/job/sub/c.pdf", "12"));
    Connection *c = connection("10");
    QCOMPARE(c->folderPath(), m_fixture->in);
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, c));
    // With true, files at any depth are counted: a.pdf, b.pdf and c.pdf make 3. With false, the
    // count stays at the top level, where a.pdf and the folder "job" make 2.
    QCOMPARE(ScriptTest::run(engine, "c.getFileCount(true)").toInt(), 3);
    QCOMPARE(ScriptTest::run(engine, "c.getFileCount(false)").toInt(), 2);
    // 5 + 1 + 3 + 2 = 11 bytes: a.pdf, .hidden, b.pdf and c.pdf, subfolders included.
    QCOMPARE(ScriptTest::run(engine, "c.getByteCount()").toInt(), 11);
}

void tst_Connection::countsOfDestinationFolder()
{
    // Enters folder "Out A": what has arrived there.
    QVERIFY(TestSupport::writeFile(m_fixture->outA + "/done.pdf", "1234"));
    Connection *c = connection("11");
    QCOMPARE(c->folderPath(), m_fixture->outA);
    QCOMPARE(c->getFileCount(true), 1);
    // getByteCount() returns qint64 and QCOMPARE wants the same type on both sides, hence the
    // cast.
    QCOMPARE(c->getByteCount(), qint64(4));
}

void tst_Connection::noFolderBetweenTwoElements()
{
    // A file waits in the element's input folder, so the zeros below show that the connection does
    // not fall back to that folder's content.
    QVERIFY(TestSupport::writeFile(m_fixture->in + "/a.pdf", "12345"));
    m_fixture->addElement("7", "ScriptElement", "Second");
    // Both ends are elements, so there is no folder to count in: the path is empty and the counts
    // are 0, not an error value.
    m_fixture->addConnection("13", "Between", "2", "7");
    Connection *c = connection("13");
    QCOMPARE(c->folderPath(), QString());
    QCOMPARE(c->getFileCount(true), 0);
    QCOMPARE(c->getFileCount(false), 0);
    QCOMPARE(c->getByteCount(), qint64(0));
}

void tst_Connection::connectionType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("traffic");
    QTest::addColumn<QString>("expected");
    // The traffic type matters for "TrafficLight" connections; here "Data" is set and must be
    // ignored.
    QTest::newRow("move") << "Move" << "Data" << "Move";
    QTest::newRow("filter") << "Filter" << "" << "Filter";
    QTest::newRow("data") << "TrafficLight" << "Data" << "Traffic-data";
    QTest::newRow("log") << "TrafficLight" << "Log" << "Traffic-log";
    // The suffix is the traffic type in lower case without its spaces: "Data with log" becomes
    // "Traffic-datawithlog".
    QTest::newRow("data with log") << "TrafficLight" << "Data with log" << "Traffic-datawithlog";
    // An unknown traffic type falls back to the plain type name, with no suffix.
    QTest::newRow("other traffic") << "TrafficLight" << "Other" << "TrafficLight";
}

void tst_Connection::connectionType()
{
    QFETCH(QString, type);
    QFETCH(QString, traffic);
    QFETCH(QString, expected);
    m_fixture->addConnection("13", "T", "2", "3", {{"Type", type}, {"TrafficType", traffic}});
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, connection("13")));
    QCOMPARE(ScriptTest::run(engine, "c.getConnectionType()").toString(), expected);
}

void tst_Connection::trafficLevels_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected"); // success|warning|error
    QTest::newRow("all") << "TrafficLight" << "Yes" << "Yes" << "Yes" << "true|true|true";
    // One level on and two off shows that each level is read from its own property.
    QTest::newRow("warning only") << "TrafficLight" << "No" << "Yes" << "No"
                                  << "false|true|false";
    // The levels need the exact text "Yes"; a lower-case "yes" leaves success off.
    QTest::newRow("lower case") << "TrafficLight" << "yes" << "No" << "No" << "false|false|false";
    // Levels belong to traffic lights, so a "Move" connection reports false for all three even
    // when each is set to "Yes".
    QTest::newRow("move") << "Move" << "Yes" << "Yes" << "Yes" << "false|false|false";
}

void tst_Connection::trafficLevels()
{
    QFETCH(QString, type);
    QFETCH(QString, success);
    QFETCH(QString, warning);
    QFETCH(QString, error);
    QFETCH(QString, expected);
    m_fixture->addConnection("13", "T", "2", "3",
                             {{"Type", type}, {"TrafficType", "Data"}, {"Success", success},
                              {"Warning", warning}, {"Error", error}});
    QJSEngine engine;
    engine.globalObject().setProperty("c", wrap(engine, connection("13")));
    // One script joins the three answers, so a failing row shows all levels at once, for example
    // "false|true|false" for the warning-only row.
    QCOMPARE(ScriptTest::run(engine, "[c.allowsSuccess(), c.allowsWarning(), c.allowsError()]"
                                     ".join('|')")
                 .toString(),
             expected);
}

void tst_Connection::listIndexing()
{
    auto *list = qobject_cast<ConnectionList *>(m_element->getOutConnections());
    QVERIFY(list);
    QJSEngine engine;
    engine.globalObject().setProperty("l", wrap(engine, list));
    QCOMPARE(ScriptTest::run(engine, "l.length").toInt(), 2);
    QCOMPARE(ScriptTest::run(engine, "l.getCount()").toInt(), 2);
    // The valid indexes are 0 and 1. One step outside on either side gives null, through at() as
    // well as through getItem().
    QVERIFY(ScriptTest::run(engine, "l.at(-1)").isNull());
    QVERIFY(ScriptTest::run(engine, "l.at(2)").isNull());
    QVERIFY(ScriptTest::run(engine, "l.getItem(2)").isNull());
    // Each call makes a new object, freed with the call.
    QPointer<QObject> first = ScriptTest::run(engine, "l.at(1)").toQObject();
    QObject *second = ScriptTest::run(engine, "l.at(1)").toQObject();
    // The first object is still alive when the second is made, so different addresses prove that
    // the list does not hand out a shared one.
    QVERIFY(first && second && first.data() != second);
    QCOMPARE(qobject_cast<Connection *>(second)->getName(), QString("To B"));
    // Ends the call early. The QPointer turns null when its object is destroyed, which shows that
    // the frame, not the script engine, decides its lifetime.
    m_frame.reset();
    QVERIFY(first.isNull());
}

void tst_Connection::copiesKeepFieldsAndFrame()
{
    Connection *c = connection("10");
    // Made with plain new and not deleted here: the copy takes over the frame of the original, and
    // the frame frees it at the end.
    QPointer<Connection> copy = new Connection(*c);
    QCOMPARE(copy->getName(), QString("In"));
    QCOMPARE(copy->folderPath(), m_fixture->in);
    QCOMPARE(copy->getEnvironment(), m_frame.get());
    // Starts as connection "11" without an element, so the name "In" and the frame found after the
    // assignment can only come from *c.
    Connection assigned(m_fixture->flow->getFlowObject("11"), nullptr);
    assigned = *c;
    QCOMPARE(assigned.getName(), QString("In"));
    QCOMPARE(assigned.getEnvironment(), m_frame.get());
    // Without this the reset below would delete an object that lives on the stack.
    assigned.setEnvironment(nullptr); // a stack object leaves the collector

    auto *list = qobject_cast<ConnectionList *>(m_element->getOutConnections());
    QPointer<ConnectionList> listCopy = new ConnectionList(*list);
    QCOMPARE(listCopy->getCount(), 2);
    m_frame.reset(); // the collector frees the copies too
    QVERIFY(copy.isNull());
    QVERIFY(listCopy.isNull());
}

// The Q_OBJECT class is declared in a .cpp file, so its moc output has to be included here, after
// the class.
QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
