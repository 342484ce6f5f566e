/*
 * Exercises Wendro and WendroBasic, the objects through which a script sees its flow element,
 * mostly by running JavaScript in a QJSEngine. The program set-up runs once and the call set-up
 * before each row; tests work on the fixture flow, frame and log that come with CallSetup. A test
 * first changes the flow or places job files, then builds the object, wraps it for the engine and
 * checks script results, log records and registered problems. The usual subject is element "2",
 * named "Script", in flow "5". Some managers are shared by the whole process, so their state has
 * to be cleaned up between tests.
 */
#include "flowtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include "scriptapi/job/jobbasic.h"
#include "scriptapi/job/joblist.h"
#include "core/flow/ivariableevaluator.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "core/jobs/problemprocessmanager.h"
#include "tests/support/logcapture.h"
#include <QJSEngine>
#include <QTest>

using namespace FlowTest;

namespace {

// A frame of the read-only suite (script expressions).
class BasicSuiteFrame : public BaseFrameworkEnvironment
{
public:
    BasicSuiteFrame()
        : BaseFrameworkEnvironment(nullptr, nullptr, QString(), QString(),
                                   GlobalUserPreferences(), RunModeRegular)
    {
    }
    // findJobForFile uses this frame to check that a job found for an expression is a JobBasic but
    // not a Job.
    bool isBasicSuit() const override { return true; }
};

// Stands for the script host's evaluator: a variable evaluates to the
// active file of the ticket it is evaluated for.
class TicketEvaluator : public DVCore::IVariableEvaluator
{
public:
    // From here on IVariableEvaluator::instance() returns this object, which
    // valuesEvaluatedForTheJob checks before relying on it.
    TicketEvaluator() { registerInstance(this); }
    // The text to evaluate is ignored. The answer is "for:" plus the path of the ticket's active
    // file, or just "for:" without a ticket, so a test can see which job's ticket was passed in.
    QString evaluateText(const QString &, const QString &, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *ticket, DVCore::ILogInterface *) override
    {
        return QStringLiteral("for:") + (ticket ? ticket->getActiveFileName() : QString());
    }
    // This override and the two below give fixed answers and ignore the ticket, so only
    // evaluateText shows which job was used.
    QVariant evaluate(const QString &, const DVCore::Flow *, const QString &, const DVCore::IJT *,
                      DVCore::ILogInterface *, const QString &) override
    {
        return QVariant();
    }
    QString evaluateCondition(const QString &, const QString &, const DVCore::Flow *,
                              const QString &, const DVCore::IJT *, DVCore::ILogInterface *) override
    {
        return QStringLiteral("false");
    }
    QList<bool> evaluate(const QStringList &, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *, DVCore::ILogInterface *, const QString &) override
    {
        return {};
    }
};

// The paths are sorted so that comparisons do not depend on the order of listing; an expected list
// with several paths must be sorted too. An object that is no JobBasic or has no ticket adds an
// empty string instead of being skipped, which makes the comparison fail.
QStringList activeFiles(const QList<QObject *> &jobs)
{
    QStringList paths;
    for (QObject *object : jobs) {
        auto *job = qobject_cast<JobBasic *>(object);
        paths << (job && job->ticket() ? job->ticket()->getActiveFileName() : QString());
    }
    paths.sort();
    return paths;
}

} // namespace

// QObject has to be the first base, as moc requires.
class tst_Wendro : public QObject, protected CallSetup
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void namesAndFlowState();
    void missingFlowGivesPlaceholder();
    void propertyValues_data();
    void propertyValues();
    void missingPropertyIsUndefinedAndLogged();
    void applicationPathOfPluginAndScriptElement();
    void valuesEvaluatedForTheJob();
    void staticAndActual_data();
    void staticAndActual();
    void propertyEditor();
    void connections();
    void connectionsByIdAndName();
    void jobsForConnectionListsOnlyJobsForThisElement();
    void heldConnectionIsEmptyWithoutReadingFolder();
    void missingFolderFailsTheElement();
    void getJobsJoinsIncomingConnections();
    void createNewJob();
    void newJobsGetOwnFamiliesAndStamps();
    void findJobForFile();
    void timerInterval();
    void logRoundsAndFillsContext_data();
    void logRoundsAndFillsContext();
    void failProcessRegistersElement();
    void scriptNameWithoutPackage();
    void scriptNameFromPackage();

private:
};

void tst_Wendro::initTestCase()
{
    setUpProgram();
    // Later tests read debug messages and timers from m_manager, so it must be the very instance
    // that the tested code gets.
    QCOMPARE(IFrameworkEntriesManager::instance(), m_manager);
}

void tst_Wendro::cleanupTestCase()
{
    tearDownProgram();
    DVCore::ProblemProcessManager::finalize();
}

void tst_Wendro::init()
{
    // Tests change the flow, and createNewJob even drops m_frame, so the set-up runs again before
    // each test.
    setUpCall();
}

void tst_Wendro::cleanup()
{
    tearDownCall();
    // Several tests register element "2" as a problem, while
    // heldConnectionIsEmptyWithoutReadingFolder expects it not to be one, so registrations must
    // not carry over.
    DVCore::ProblemProcessManager::finalize();
}

void tst_Wendro::namesAndFlowState()
{
    // The fourth argument is the ticket of the job the script is called for; null means a call
    // without a job.
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    QCOMPARE(ScriptTest::run(engine, "s.getFlowName()").toString(), QString("Test flow"));
    QCOMPARE(ScriptTest::run(engine, "s.getElementName()").toString(), QString("Script"));
    QCOMPARE(ScriptTest::run(engine, "s.getElementID()").toString(), QString("2"));
    QCOMPARE(ScriptTest::run(engine, "s.isDeactivating()").toBool(), false);
    // The state changes after the object was built, so isDeactivating() has to ask the flow each
    // time and not keep an earlier answer.
    m_fixture->flow->setFlowState("Stopping");
    QCOMPARE(ScriptTest::run(engine, "s.isDeactivating()").toBool(), true);
    // The environment's methods are there too.
    QVERIFY(ScriptTest::run(engine, "typeof s.getSecondsLeft").toString() == "function");
}

void tst_Wendro::missingFlowGivesPlaceholder()
{
    TestSupport::LogCapture capture;
    // The capture exists before this line because the message comes from the constructor. Instead
    // of keeping a null flow, the object makes a placeholder with id "0", so the calls below give
    // empty names and an empty list.
    auto *s = new Wendro(nullptr, "2", m_frame.get(), nullptr, m_log.get());
    QVERIFY(capture.contains(DVCore::SevAssert, "Flow is not available. Created dummy flow",
                             "WendroBasic::WendroBasic"));
    QVERIFY(s->flow());
    QCOMPARE(s->flow()->getId(), QString("0"));
    QCOMPARE(s->getFlowName(), QString());
    QCOMPARE(s->getElementName(), QString());
    auto *out = qobject_cast<ConnectionList *>(s->getOutConnections());
    QVERIFY(out);
    QCOMPARE(out->getCount(), 0);
}

void tst_Wendro::propertyValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("first");     // "<undefined>" for undefined
    QTest::addColumn<QStringList>("list");
    QTest::newRow("text") << "plain text" << "plain text" << QStringList{"plain text"};
    // Empty text is still a defined value: the first value is "" and the list holds one empty
    // string. An empty value list, two rows down, has no first value, so it gives undefined and an
    // empty array.
    QTest::newRow("empty text") << "" << "" << QStringList{""};
    // For a list, getPropertyValue gives only the first entry, "a", and getPropertyValueList gives
    // both.
    QTest::newRow("value list")
        << "<ValueDescription Type=\"list\"><Value>a</Value><Value>b</Value></ValueDescription>"
        << "a" << QStringList{"a", "b"};
    QTest::newRow("empty value list") << "<ValueDescription Type=\"list\"/>" << "<undefined>"
                                      << QStringList{};
}

void tst_Wendro::propertyValues()
{
    QFETCH(QString, value);
    QFETCH(QString, first);
    QFETCH(QStringList, list);
    DVCore::FlowObject element = m_fixture->flow->getFlowObject("2");
    element.createField("Prop").setValue(value);
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    const QJSValue got = ScriptTest::run(engine, "s.getPropertyValue('Prop')");
    // A QString column cannot hold undefined, so a marker text stands for it and the check is made
    // on the script value itself.
    if (first == "<undefined>")
        QVERIFY2(got.isUndefined(), qPrintable(got.toString()));
    else
        QCOMPARE(got.toString(), first);
    const QJSValue all = ScriptTest::run(engine, "s.getPropertyValueList('Prop')");
    // The result is an array even when the list is empty; undefined is kept for a property that
    // does not exist.
    QVERIFY(all.isArray());
    QCOMPARE(engine.fromScriptValue<QStringList>(all), list);
    // None of these values counts as a missing property, however empty it is.
    QVERIFY(!m_log->contains("Requested property is not defined: '%1'"));
}

void tst_Wendro::missingPropertyIsUndefinedAndLogged()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // A missing property is answered with undefined by all five getters below, so the script can
    // test for it.
    QVERIFY(ScriptTest::run(engine, "s.getPropertyValue('Nope')").isUndefined());
    QVERIFY(ScriptTest::run(engine, "s.getPropertyValueList('Nope')").isUndefined());
    QVERIFY(ScriptTest::run(engine, "s.isPropertyValueStatic('Nope')").isUndefined());
    QVERIFY(ScriptTest::run(engine, "s.isPropertyValueActual('Nope')").isUndefined());
    QVERIFY(ScriptTest::run(engine, "s.getPropertyEditor('Nope')").isUndefined());
    // The log keeps the message with its placeholder and the argument apart, so the search text
    // contains %1 and the property name is checked separately.
    const DVCore::LogMessage logged = m_log->find("Requested property is not defined: '%1'");
    QCOMPARE(logged.severity, DVCore::SevError);
    QCOMPARE(logged.argument, QString("Nope"));
    QCOMPARE(logged.flow, QString("Test flow"));
}

void tst_Wendro::applicationPathOfPluginAndScriptElement()
{
    // The plug-in element has "/field/path" in its own field, yet the script must see "/frame/app"
    // from the frame. For the script element, the same property name gives the field's
    // "/script/path".
    m_fixture->addElement("7", "PlugX", "Plug", {{"ApplicationPath", "/field/path"}});
    m_fixture->flow->getFlowObject("2").createField("ApplicationPath").setValue("/script/path");
    auto frame = newFrame(RunModeRegular, "/frame/app");
    auto *plugin = new Wendro(m_fixture->flow.get(), "7", frame.get(), nullptr, m_log.get());
    // Both objects share one frame, so the different answers can only come from their elements.
    auto *script = new Wendro(m_fixture->flow.get(), "2", frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("p", wrap(engine, plugin));
    engine.globalObject().setProperty("s", wrap(engine, script));
    QCOMPARE(ScriptTest::run(engine, "p.getPropertyValue('ApplicationPath')").toString(),
             QString("/frame/app"));
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyValue('ApplicationPath')").toString(),
             QString("/script/path"));
    // Other properties of the plug-in element are its own.
    QCOMPARE(ScriptTest::run(engine, "p.getPropertyValue('Name')").toString(), QString("Plug"));
}

void tst_Wendro::valuesEvaluatedForTheJob()
{
    static TicketEvaluator *evaluator = new TicketEvaluator(); // stays registered
    QCOMPARE(DVCore::IVariableEvaluator::instance(), evaluator);
    // The subtype marks the field as text with variables, which sends its value through the
    // evaluator.
    m_fixture->flow->getFlowObject("2").injectPropertiesFromXML(
        "<Object><Fields><Var Subtype=\"sltextwithvar\">[Job.Name]</Var></Fields></Object>");
    const QString own = m_fixture->makeJob(m_fixture->in, "own.pdf", "2");
    const QString other = m_fixture->makeJob(m_fixture->in, "other.pdf", "2");
    // Holds the ticket for the whole test, as the element object is given only the plain pointer.
    std::unique_ptr<DVCore::IJT> ownTicket(m_fixture->ticketOf(own));
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), ownTicket.get(), m_log.get());
    auto *job = new Job(m_fixture->ticketOf(other), m_frame.get(), m_log.get(), true);
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    engine.globalObject().setProperty("job", wrap(engine, job));
    // Without a job argument, the ticket given to the constructor is used. A job passed by the
    // script takes its place, and an explicit null, checked last, counts as no argument.
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyValue('Var')").toString(), "for:" + own);
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyValue('Var', job)").toString(), "for:" + other);
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyValueList('Var', job)[0]").toString(),
             "for:" + other);
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyValue('Var', null)").toString(), "for:" + own);
}

void tst_Wendro::staticAndActual_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("runMode");
    QTest::addColumn<bool>("isStatic");
    QTest::addColumn<bool>("actual");
    const QString withVar = "Subtype=\"sltextwithvar\"";
    // Static means that the value does not depend on a job; actual means that it can be used as it
    // is now. A value with a variable is never static here, and it becomes actual only in run mode
    // 2, the regular one.
    QTest::newRow("variable, set-up") << withVar << "[Job.Name]" << 1 << false << false;
    QTest::newRow("variable, regular") << withVar << "[Job.Name]" << 2 << false << true;
    // The subtype allows variables, but "plain" contains none, so the value is static and is
    // already actual during set-up.
    QTest::newRow("no variable, set-up") << withVar << "plain" << 1 << true << true;
    // Without the subtype, the same brackets are ordinary text and not a variable.
    QTest::newRow("plain, set-up") << "" << "[Job.Name]" << 1 << true << true;
    // A script expression is not static, even though its text "x" contains no variable.
    QTest::newRow("script expression, set-up")
        << "Subtype=\"scriptexp\"" << "x" << 1 << false << false;
}

void tst_Wendro::staticAndActual()
{
    QFETCH(QString, attributes);
    QFETCH(QString, value);
    QFETCH(int, runMode);
    QFETCH(bool, isStatic);
    QFETCH(bool, actual);
    m_fixture->addElement("8", "ScriptElement", "Var");
    // The injection creates the field with its attributes, and the value is set afterwards. Empty
    // attributes leave a field without a subtype.
    m_fixture->flow->getFlowObject("8").injectPropertiesFromXML(
        QString("<Object><Fields><Prop %1/></Fields></Object>").arg(attributes));
    m_fixture->flow->getFlowObject("8").getField("Prop").setValue(value);
    // The run mode belongs to the frame, so each row needs a frame of its own.
    auto frame = newFrame(FrameworkRunMode(runMode));
    auto *s = new Wendro(m_fixture->flow.get(), "8", frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    QCOMPARE(ScriptTest::run(engine, "s.isPropertyValueStatic('Prop')").toBool(), isStatic);
    QCOMPARE(ScriptTest::run(engine, "s.isPropertyValueActual('Prop')").toBool(), actual);
}

void tst_Wendro::propertyEditor()
{
    m_fixture->flow->getFlowObject("2").injectPropertiesFromXML(
        "<Object><Fields><Line Editor=\"inline\" Type=\"string\">x</Line></Fields></Object>");
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // The editor is reported by its display name, not by the "inline" stored in the field.
    QCOMPARE(ScriptTest::run(engine, "s.getPropertyEditor('Line')").toString(),
             QString("Single-line text"));
}

void tst_Wendro::connections()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    QCOMPARE(ScriptTest::run(engine, "s.getInConnections().length").toInt(), 1);
    QCOMPARE(ScriptTest::run(engine, "s.getInConnections().at(0).getName()").toString(),
             QString("In"));
    // `o` is declared as a global of the engine, so the scripts run below can use it again.
    QCOMPARE(ScriptTest::run(engine, "var o = s.getOutConnections(); o.getCount()").toInt(), 2);
    // at() and getItem() both count from zero: index 0 is "To A" and index 1 is the connection
    // with id "12".
    QCOMPARE(ScriptTest::run(engine, "o.at(0).getName() + '|' + o.getItem(1).getElementID()")
                 .toString(),
             QString("To A|12"));
    // An index outside the list gives null. The next line tests the upper edge: with two
    // connections, index 2 is the first one outside.
    QVERIFY(ScriptTest::run(engine, "o.at(-1)").isNull());
    QVERIFY(ScriptTest::run(engine, "o.at(o.getCount())").isNull());
}

void tst_Wendro::connectionsByIdAndName()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    Connection *byId = s->getConnectionById("12");
    QVERIFY(byId);
    QCOMPARE(byId->getName(), QString("To B"));
    // An unknown id still gives a Connection object, but one with a null flow object. The searches
    // by name differ: they return a null pointer when nothing fits.
    Connection *none = s->getConnectionById("99");
    QVERIFY(none);
    QVERIFY(none->flowObject().isNull());
    Connection *out = s->getOutgoingConnectionByName("To B");
    QVERIFY(out);
    QCOMPARE(out->getElementID(), QString("12"));
    // "In" exists but leads into the element, so the search among outgoing connections must not
    // find it.
    QVERIFY(!s->getOutgoingConnectionByName("In"));
    Connection *in = s->getIncomingConnectionByName("In");
    QVERIFY(in);
    QCOMPARE(in->getElementID(), QString("10"));
    QVERIFY(s->hasProperty("Name"));
    QVERIFY(!s->hasProperty("Nope"));
}

void tst_Wendro::jobsForConnectionListsOnlyJobsForThisElement()
{
    // The third argument is the element the job is meant for. Of the six files placed in the
    // folder only this one may be listed; the others are for element "9", done, ignored, without a
    // ticket or hidden.
    const QString mine = m_fixture->makeJob(m_fixture->in, "mine.pdf", "2");
    m_fixture->makeJob(m_fixture->in, "other.pdf", "9");
    m_fixture->makeJob(m_fixture->in, "done.pdf", "2", true);
    const QString ignored = m_fixture->makeJob(m_fixture->in, "ignored.pdf", "2");
    // The mark has to be set before the listing, which skips ignored files.
    DVCore::FileManager::instance()->addIgnoredFile(ignored);
    TestSupport::writeFileOrFail(m_fixture->in + "/no-ticket.pdf", "x");
    TestSupport::writeFileOrFail(m_fixture->in + "/.hidden", "x");

    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    const QJSValue list =
        ScriptTest::run(engine, "s.getJobsForConnection(s.getInConnections().at(0))");
    QVERIFY(list.isQObject());
    QCOMPARE(activeFiles(jobsOf<JobList>(list.toQObject())), QStringList{mine});
    // Listing the jobs must leave the ignore mark in place.
    QVERIFY(DVCore::FileManager::instance()->isIgnoredFile(ignored, true));
}

void tst_Wendro::heldConnectionIsEmptyWithoutReadingFolder()
{
    // This folder is never created. Reading it would log an error and register the element, as
    // missingFolderFailsTheElement shows, so the absence of both proves that a held connection
    // does not touch its folder.
    m_fixture->addElement("6", "Folder", "Gone", {{"Path", m_fixture->env.root.filePath("gone")}});
    m_fixture->addConnection("13", "Held", "6", "2", {{"Hold", "Yes"}});
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    JobList *list = s->getJobsForConnection(s->getConnectionById("13"));
    QVERIFY(list);
    QVERIFY(jobsOf<JobList>(list).isEmpty());
    QVERIFY(!m_log->contains("Can't access jobs in folder %1"));
    QVERIFY(!DVCore::ProblemProcessManager::instance()->isProblemObject("5", "2"));
    // A null connection gives an empty list too.
    QVERIFY(s->getJobsForConnection(static_cast<Connection *>(nullptr)));
}

void tst_Wendro::missingFolderFailsTheElement()
{
    m_fixture->addElement("6", "Folder", "Gone", {{"Path", m_fixture->env.root.filePath("gone")}});
    m_fixture->addConnection("13", "From gone", "6", "2");
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // Index 0 is the fixture's own "In" and index 1 the connection added above. An unreadable
    // folder gives null, so a script can tell it from a folder without jobs.
    QVERIFY(ScriptTest::run(engine, "s.getJobsForConnection(s.getInConnections().at(1))").isNull());
    const DVCore::LogMessage logged = m_log->find("Can't access jobs in folder %1");
    QCOMPARE(logged.severity, DVCore::SevError);
    // The argument is the folder's name from the path; the element is called "Gone" with a
    // capital.
    QCOMPARE(logged.argument, QString("gone"));
    // The problem is registered for the script element "2" in flow "5", not for the folder element
    // "6".
    QVERIFY(DVCore::ProblemProcessManager::instance()->isProblemObject("5", "2"));
}

void tst_Wendro::getJobsJoinsIncomingConnections()
{
    const QString second = m_fixture->env.root.makeFolder("flow/in2");
    m_fixture->addFolder("6", "In 2", second);
    m_fixture->addConnection("13", "In 2", "6", "2");
    // A third connection comes from a folder that does not exist. It must not cost the jobs of the
    // two readable folders.
    m_fixture->addElement("14", "Folder", "Gone", {{"Path", m_fixture->env.root.filePath("gone")}});
    m_fixture->addConnection("15", "From gone", "14", "2");
    const QString a = m_fixture->makeJob(m_fixture->in, "a.pdf", "2");
    const QString b = m_fixture->makeJob(second, "b.pdf", "2");
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QStringList expected{a, b};
    // activeFiles() sorts full paths, and the two jobs lie in different folders, so the expected
    // list is sorted the same way.
    expected.sort();
    QCOMPARE(activeFiles(jobsOf<JobList>(s->getJobs())), expected);
}

void tst_Wendro::createNewJob()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // The QPointer turns null when the job is deleted, which the last check of this test depends
    // on.
    QPointer<QObject> made = ScriptTest::run(engine, "s.createNewJob('scanner')").toQObject();
    auto *job = qobject_cast<Job *>(made.data());
    QVERIFY(job);
    DVCore::IJT *ticket = job->ticket();
    QVERIFY(ticket);
    QCOMPARE(ticket->getState(), DVCore::IJTStateProcessing);
    QCOMPARE(ticket->getFlowName(), QString("Test flow"));
    QCOMPARE(ticket->getFlowId(), QString("5"));
    QVERIFY(ticket->getArrivalStamp() > 0);
    QVERIFY(DVCore::FileManager::isJobId(ticket->getFamilyID()));
    // A new job starts with one "Produced" record that names the element, the flow and the origin
    // given by the script.
    const QList<DVCore::OccurrenceFullInfo> produced = ticket->getOccurenceList("Produced");
    QCOMPARE(produced.size(), 1);
    QCOMPARE(produced.first().Module, QString("ScriptElement"));
    QCOMPARE(produced.first().ElementId, QString("2"));
    QCOMPARE(produced.first().Element, QString("Script"));
    QCOMPARE(produced.first().Origin, QString("scanner"));
    QCOMPARE(produced.first().Flow, QString("Test flow"));
    const QList<ScriptTest::DebugMessage> debug = m_manager->debugMessages();
    QVERIFY(!debug.isEmpty());
    QCOMPARE(debug.first().message, QString("Create new job with origin scanner"));
    QCOMPARE(debug.first().level, 1);

    // The check below reads the first message, so those of the first call have to go.
    m_manager->clearDebugMessages();
    // The origin may be left out; the debug message then ends without one.
    QVERIFY(ScriptTest::run(engine, "s.createNewJob()").isQObject());
    QCOMPARE(m_manager->debugMessages().first().message, QString("Create new job"));

    // The job lives in the frame until the call ends.
    m_frame.reset();
    QVERIFY(made.isNull());
}

void tst_Wendro::newJobsGetOwnFamiliesAndStamps()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    JobBasic *first = s->newJob(QString());
    JobBasic *second = s->newJob(QString());
    QVERIFY(first->ticket()->getFamilyID() != second->ticket()->getFamilyID());
    // The two jobs are made one right after the other, and their stamps must still differ and
    // rise, so equal clock readings are not acceptable.
    QVERIFY(first->ticket()->getArrivalStamp() < second->ticket()->getArrivalStamp());
    QVERIFY(first->ticket()->getOccurenceList("Produced").first().Origin.isEmpty());
}

void tst_Wendro::findJobForFile()
{
    const QString path = m_fixture->makeJob(m_fixture->in, "found.pdf", "2");
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    JobBasic *job = s->findJobForFile(path);
    // In a regular frame the job found is a full Job, not just a JobBasic.
    QVERIFY(qobject_cast<Job *>(job));
    QCOMPARE(job->ticket()->getActiveFileName(), path);
    // By its name alone, wherever it is now.
    JobBasic *byName = s->findJobForFile(QFileInfo(path).fileName());
    QVERIFY(byName);
    QCOMPARE(byName->ticket()->getActiveFileName(), path);
    // Neither a plain name nor one with a prefix that belongs to no job may give a job.
    QVERIFY(!s->findJobForFile(m_fixture->in + "/plain.pdf"));
    QVERIFY(!s->findJobForFile(m_fixture->in + "/_0ZZZZ_unknown.pdf"));
    DVCore::FileManager::instance()->addIgnoredFile(path);
    // An ignored file is not found, although its job exists and was found just before.
    QVERIFY(!s->findJobForFile(path));
    QVERIFY(DVCore::FileManager::instance()->isIgnoredFile(path, true));

    BasicSuiteFrame basic;
    // The same path looked up through WendroBasic and the basic frame gives a job again, but this
    // time it must not be a Job.
    auto *reader = new WendroBasic(m_fixture->flow.get(), "2", &basic, nullptr, m_log.get());
    JobBasic *readOnly = reader->findJobForFile(path);
    QVERIFY(readOnly);
    QVERIFY(!qobject_cast<Job *>(readOnly));
}

void tst_Wendro::timerInterval()
{
    // Timers are kept in the manager by flow id and element id. Element "3" has none registered,
    // so its interval reads as 0.
    m_manager->registerTimer("5", "2", 30);
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    auto *other = new Wendro(m_fixture->flow.get(), "3", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    engine.globalObject().setProperty("o", wrap(engine, other));
    QCOMPARE(ScriptTest::run(engine, "s.getTimerInterval()").toInt(), 30);
    QCOMPARE(ScriptTest::run(engine, "o.getTimerInterval()").toInt(), 0);
    // The new interval replaces the registered 30, and the next read returns it.
    ScriptTest::run(engine, "s.setTimerInterval(45)");
    QCOMPARE(ScriptTest::run(engine, "s.getTimerInterval()").toInt(), 45);
    const ScriptTest::DebugMessage last = m_manager->debugMessages().last();
    QCOMPARE(last.message, QString("Set timer interval to '%1' seconds"));
    QCOMPARE(last.arguments, QStringList{"45"});
}

void tst_Wendro::logRoundsAndFillsContext_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("argument");
    // Halves are rounded upwards, not away from zero: 2.5 gives 3, but -2.5 in the next row gives
    // -2.
    QTest::newRow("up") << "s.log(1, 'x', 2.5)" << 1 << "3";
    QTest::newRow("negative") << "s.log(1, 'x', -2.5)" << 1 << "-2";
    // The doubled backslash reaches the script as \n, a line break. The outer blanks are trimmed
    // and the break becomes "; ", so the argument stays on one line.
    QTest::newRow("text") << "s.log(2, 'x', ' a\\nb ')" << 2 << "a; b";
    // List items are joined with commas, so a comma inside an item becomes an underscore: 'a,b'
    // and 'c' give "a_b,c", which still splits into two items.
    QTest::newRow("list") << "s.log(3, 'x', ['a,b', 'c'])" << 3 << "a_b,c";
    QTest::newRow("none") << "s.log(-1, 'x')" << -1 << "";
}

void tst_Wendro::logRoundsAndFillsContext()
{
    QFETCH(QString, call);
    QFETCH(int, severity);
    QFETCH(QString, argument);
    // A log of its own, so that the count of one message covers this single call and nothing from
    // the set-up.
    RecordingLog log;
    auto *s = new WendroBasic(m_fixture->flow.get(), "2", m_frame.get(), nullptr, &log);
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    ScriptTest::run(engine, call);
    QCOMPARE(log.messages().size(), 1);
    const DVCore::LogMessage logged = log.find("x");
    QCOMPARE(int(logged.severity), severity);
    QCOMPARE(logged.argument, argument);
    // The script passes neither name; the object adds the flow and the element to the message
    // itself.
    QCOMPARE(logged.flow, QString("Test flow"));
    QCOMPARE(logged.element, QString("Script"));
}

void tst_Wendro::failProcessRegistersElement()
{
    const QString path = m_fixture->makeJob(m_fixture->in, "failing.pdf", "2");
    std::unique_ptr<DVCore::IJT> ticket(m_fixture->ticketOf(path));
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), ticket.get(), m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // failProcess does not stop the script: the statement after it runs, and its text becomes the
    // result. The number is rounded as in log(), so 7.6 is logged as 8.
    QCOMPARE(ScriptTest::run(engine, "s.failProcess('Engine broke', 7.6); 'went on'").toString(),
             QString("went on"));
    const DVCore::LogMessage logged = m_log->find("Engine broke");
    QCOMPARE(logged.severity, DVCore::SevError);
    QCOMPARE(logged.argument, QString("8"));
    DVCore::ProblemProcessManager *problems = DVCore::ProblemProcessManager::instance();
    QVERIFY(problems->isProblemObject("5", "2"));
    // The records come in groups keyed by element id, and the loop looks for the group with
    // element "2". Without this flag the test would pass unchecked if no group had it.
    bool found = false;
    for (const auto &records : problems->getProblemObjects()) {
        if (!records.contains("2"))
            continue;
        found = true;
        // The job is the file of the ticket given to the constructor; the script never named it.
        QCOMPARE(records.value("2").job, path);
        QCOMPARE(records.value("2").module, QString("Test"));
        QCOMPARE(records.value("2").logMessage.operation, QString("Engine broke"));
    }
    QVERIFY(found);
}

void tst_Wendro::scriptNameWithoutPackage()
{
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QCOMPARE(s->getScriptName(), QString());
    // The field is added after the object was built, and the same object is asked again. A package
    // file that does not exist gives an empty name, just like no package at all.
    m_fixture->flow->getFlowObject("2").createField("ScriptPackage").setValue(
        m_fixture->env.root.filePath("missing.sscript"));
    QCOMPARE(s->getScriptName(), QString());
}

void tst_Wendro::scriptNameFromPackage()
{
    // A package with a manifest, a declaration and a program.
    const QString source = m_fixture->env.root.makeFolder("package");
    DVCore::ScriptPackageManifest manifest;
    manifest.setField("ScripterInstanceName", "Checker");
    manifest.setField("ScriptPackageFormatVersion", "1.0");
    // The manifest names the declaration and the program by file name only, so these names must
    // match the files written below.
    manifest.setField("ScriptDeclarationFile", "Checker.xml");
    manifest.addScriptProgramFiles(DVCore::ScriptProgramFiles("JavaScript", "Checker.js"));
    QVERIFY(manifest.save(source + "/manifest.xml"));
    QVERIFY(TestSupport::writeFile(source + "/Checker.xml",
                                   "<Object><ElementFields><Name Type=\"string\">Corvane~Checker"
                                   "</Name></ElementFields><ConnectionFields/></Object>"));
    QVERIFY(TestSupport::writeFile(source + "/Checker.js", "function jobArrived(s, job) {}"));
    const QString package = m_fixture->env.root.filePath("Checker.sscript");
    // The package is made from files on disk, so all three must have been written before this
    // call.
    QVERIFY(DVCore::ScriptPackageManager::createPackage(
        package, {source + "/manifest.xml", source + "/Checker.xml", source + "/Checker.js"},
        false));
    m_fixture->flow->getFlowObject("2").createField("ScriptPackage").setValue(package);
    auto *s = new Wendro(m_fixture->flow.get(), "2", m_frame.get(), nullptr, m_log.get());
    QJSEngine engine;
    engine.globalObject().setProperty("s", wrap(engine, s));
    // The name comes from the Name field of the declaration and not from the manifest, where the
    // instance is called just "Checker".
    QCOMPARE(ScriptTest::run(engine, "s.getScriptName()").toString(), QString("Corvane~Checker"));
}

// Creates the application object that QJSEngine needs before any test runs.
QTEST_MAIN(tst_Wendro)
#include "tst_wendro.moc"
