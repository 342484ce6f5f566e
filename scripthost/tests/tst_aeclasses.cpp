// The classes of the object model that a script reaches through the
// application: the flow element ('Wndr'), its environment ('SEnv'), its
// connections, property pairs, the application's accessors and registries
// (one set per run), and the application-level commands. Events are sent
// through the installed model against script objects of a fixture flow.
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scripthost/objectmodel/pair.h"
#include "scripthost/tests/aetestsupport.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/environment/userglobaldata.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/job.h"
#include "core/environment/encode.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/files/applefiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

// The data tables carry descriptors as columns, so AEDesc has to be known to Qt's metatype system
// before the first addColumn<AEDesc> and QFETCH are compiled. The macro specialises a Qt template
// and therefore has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(AEDesc)

using namespace AETest;
using namespace FlowTest;

namespace {

// Specifiers without a container, so they are looked up from the application. They serve both as
// the direct object of events and as the container of narrower specifiers, such as "output
// connection 2 of the global wendro". The name has to match what the model itself hands out,
// because specifiersResolveBack compares the two for equality.
const AEDesc kGlobalWendro = AEDesc::byName(aeCode("gWnd"), QStringLiteral("global wendro"));
const AEDesc kGlobalEnvironment =
    AEDesc::byName(aeCode("gEnv"), QStringLiteral("global environment"));

// The script host's entries manager with global data in a folder, plus
// element timers kept in memory.
class ClassesEntriesManager : public HostTest::EntriesManager
{
public:
    // Being a BaseEntriesManager, the object made here also serves the objects under test, not
    // only the test that holds the pointer, so whatever is overridden below has to work when
    // called from inside the model and from other threads.
    ClassesEntriesManager(const QString &temp, const QString &data, DVCore::ILogInterface *log)
        : HostTest::EntriesManager(temp, data, log)
    {
    }
    // An element whose timer was never set reads as 0. Flow id and element id are joined with a
    // dash to form one key, so the element "2" of two flows keeps two separate values.
    int getTimerInterval(const QString &flowId, const QString &elementId) override
    {
        QMutexLocker locker(&m_timersMutex);
        return m_timers.value(flowId + QLatin1Char('-') + elementId, 0);
    }
    // Builds the key exactly as getTimerInterval does; if one of the two changes alone, a stored
    // interval reads back as 0. A second call for the same element replaces the first value.
    void setTimerInterval(const QString &flowId, const QString &elementId, int seconds) override
    {
        QMutexLocker locker(&m_timersMutex);
        m_timers[flowId + QLatin1Char('-') + elementId] = seconds;
    }

private:
    // Separate from the base class's mutex, which is private there and covers the flow pointer
    // only. Neither lock is taken while the other is held, so the two can't block each other.
    QMutex m_timersMutex; // guards m_timers
    QMap<QString, int> m_timers;
};

// Matches by substring in either the operation or the argument of a message. Callers search for a
// word in front of the placeholder, for example "Checked" of "Checked %1", so the result doesn't
// depend on what becomes of the %1.
bool logged(const RecordingLog &log, const QString &text)
{
    for (const DVCore::LogMessage &m : log.messages())
        if (m.operation.contains(text) || m.argument.contains(text))
            return true;
    return false;
}

} // namespace

// Holds one manager and one installed model for the whole program, but a fresh flow, frame and set
// of objects for each test row. A test makes a Wendro, Job or Environment, binds it with an
// AppleScriptRunObjects for the length of a scope, and then sends events or resolves specifiers.
// What a script can reach depends on that binding, so checks made before it or after its scope
// expect errAENoSuchObject.
class tst_AEClasses : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four by their names: the first two once around the whole program, init()
    // and cleanup() around each test function and, where there is a data table, around each of its
    // rows. Renaming one turns it into an ordinary test.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void handlerSlots();
    // A slot with the suffix _data fills the table for the slot of the same name without it, so
    // the two have to be renamed together.
    void bestTypes_data();
    void bestTypes();
    void specifiersResolveBack_data();
    void specifiersResolveBack();
    void elementAccess_data();
    void elementAccess();
    void wendroSettersAndInheritance();
    void environmentAllProperties();
    void noCurrentObjects_data();
    void noCurrentObjects();
    void unhandledEventsAnswerNotHandled();
    void pairs_data();
    void pairs();
    void pairValueIsNotChanged();
    void propertyValueCommands_data();
    void propertyValueCommands();
    void inputConnectionsList();
    void textParametersReachTheHandler_data();
    void textParametersReachTheHandler();
    void lockHoldsTheScopeAsWritten_data();
    void lockHoldsTheScopeAsWritten();
    void globalDataErrors_data();
    void globalDataErrors();
    void logTargets_data();
    void logTargets();
    void failProcess();
    void shellCommands_data();
    void shellCommands();
    void shellCommandOverrunIsKilled();
    void copyWithHfsSource();
    void compressAndUncompress();
    void environmentQueries();
    void download();
    void make_data();
    void make();
    void uniqueIds();
    void registryGoesWithItsFrame();
    void jobsByName();
    void jobHandlerSlots();
    void jobProperties_data();
    void jobProperties();
    void jobByteCountBeyond32Bits();
    void jobSpecifiers();
    void jobSetters();
    void jobCommands_data();
    void jobCommands();
    void jobCommandEffects();
    void twoThreadsHaveTheirOwnRuns();

private:
    // The returned object belongs to m_frame and is freed when cleanup() resets that frame, so
    // tests keep plain pointers and don't delete it. Without a log argument it writes to m_log.
    Wendro *newWendro(DVCore::ILogInterface *log = nullptr);
    Job *newJob(const QString &name, DVCore::ILogInterface *log = nullptr);

    // The two folders outlive the manager that works in them: cleanupTestCase() ends the manager,
    // while the folders are removed only when the test object itself is destroyed.
    QTemporaryDir m_hostTemp;
    QTemporaryDir m_hostData;
    RecordingLog m_managerLog;
    // Not an owning pointer. The manager is ended through IFrameworkEntriesManager::finalize(), so
    // nothing here deletes it.
    ClassesEntriesManager *m_manager = nullptr;
    // Declared before m_frame because members are destroyed in reverse order: the frame, with
    // objects that use the fixture's flow and m_log, goes before both of them.
    std::unique_ptr<FlowFixture> m_fixture;
    RecordingLog m_log;
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
};

// A failed check here makes Qt Test skip the test functions, which is wanted: none of them means
// anything without the folders, the manager and the installed model.
void tst_AEClasses::initTestCase()
{
    QVERIFY(m_hostTemp.isValid() && m_hostData.isValid());
    m_manager = new ClassesEntriesManager(m_hostTemp.path(), m_hostData.path(), &m_managerLog);
    // Installs the model that send(), getData() and resolveToken() go through in the tests. It is
    // done once, after the manager exists, and stays in place for the whole program.
    QCOMPARE(InitApplescriptSupport(), 0);
}

void tst_AEClasses::cleanupTestCase()
{
    // Ends the manager while m_managerLog and the two folders it was given still exist. The
    // pointer is cleared afterwards because the object behind it is gone.
    IFrameworkEntriesManager::finalize();
    m_manager = nullptr;
}

// Builds from the bottom up: the flow first, then the manager that hands it out by name, then the
// frame. cleanup() takes the same things down in the opposite order.
void tst_AEClasses::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    m_manager->setFlow(m_fixture->flow.get());
    GlobalUserPreferences preferences;
    // These three values are read back through events: 'SSrv' gives "Server A", 'LaNg' gives "fr"
    // and 'LaEn' gives "Western". A change here has to be followed in wendroSettersAndInheritance
    // and environmentAllProperties.
    preferences.serverName = QStringLiteral("Server A");
    preferences.language = QStringLiteral("fr");
    preferences.languageEnvironment = QStringLiteral("Western");
    m_frame = std::make_unique<BaseFrameworkEnvironment>(nullptr, nullptr, QString(), QString(),
                                                         preferences, RunModeRegular);
}

// Also runs after a test that stopped at a failed check, so anything that would disturb the next
// row is undone here rather than at the end of the test.
void tst_AEClasses::cleanup()
{
    // Withdraws the short waits of shellCommandOverrunIsKilled. The zeros don't mean "no time at
    // all": the later rows of shellCommands run after this call and still expect their commands to
    // finish.
    setShellCommandWaits(0, 0);
    m_frame.reset(); // frees the objects of the test, which use the flow
    // The manager stores a bare pointer to the flow. It has to forget it before the fixture goes,
    // or getFlowByName() would read the name of a freed flow.
    m_manager->setFlow(nullptr);
    m_fixture.reset();
}

// Element "2" is the fixture's element named "Script". Its input connection has the id "10" and is
// named "In"; its outputs are "11", named "To A", and "12", named "To B". Those ids and names
// recur in the expected values throughout the tests.
Wendro *tst_AEClasses::newWendro(DVCore::ILogInterface *log)
{
    return new Wendro(m_fixture->flow.get(), QStringLiteral("2"), m_frame.get(), nullptr,
                      log ? log : &m_log);
}

// Makes a real job in the fixture's input folder, standing at element "2", and wraps its ticket.
// Besides returning an object this changes what the flow contains: after one call the element has
// a job at index 1, which is what the job rows of elementAccess rely on.
Job *tst_AEClasses::newJob(const QString &name, DVCore::ILogInterface *log)
{
    const QString path = m_fixture->makeJob(m_fixture->in, name, QStringLiteral("2"));
    return new Job(m_fixture->ticketOf(path), m_frame.get(), log ? log : &m_log, true);
}

// The slots of the application and connection handler tables are the rows
// of their events; a slot one row off would answer another command.
void tst_AEClasses::handlerSlots()
{
    // The complete sets of events each class answers. Since the loop compares in both directions,
    // a new handler in a table has to be added to its list as well, or the test fails on the row
    // it was put in.
    const QStringList application{"cnte", "doex", "getd", "setd", "crel", "Slog", "gePV",
                                  "GlWr", "GlRd", "GlLo", "GlUL", "fnRa", "fnAp", "fPrc",
                                  "fsFp", "fSin", "eCpy", "eCPs", "eUcp", "eEtr", "oSva",
                                  "oSvl", "eDod", "eDsS"};
    const QStringList connection{"cnte", "doex", "getd", "setd", "oCva", "oCvl"};
    for (int row = 0; row < kEventTableRows; ++row) {
        // A row without an event id gives a null string, which is in neither list, so such a row
        // must have no handler in either table.
        const QString id = kEventTable[row].eventID ? aeCodeText(kEventTable[row].eventID)
                                                    : QString();
        // Entry 0 of the class table is the application and entry 3 the connection; the tests
        // address the table by position, so reordering it breaks them.
        QCOMPARE(kClassTable[0].handlers[row] != nullptr, application.contains(id));
        QCOMPARE(kClassTable[3].handlers[row] != nullptr, connection.contains(id));
    }
}

void tst_AEClasses::bestTypes_data()
{
    // A null object stands for the application itself, as it does wherever a property specifier
    // has no container.
    QTest::addColumn<AEDesc>("object");
    QTest::addColumn<QString>("type");
    QTest::newRow("application") << AEDesc() << "capp";
    QTest::newRow("wendro") << kGlobalWendro << "Wndr";
    QTest::newRow("environment") << kGlobalEnvironment << "SEnv";
    QTest::newRow("connection") << AEDesc::byName(aeCode("sCon"), "11") << "sCon";
    // Resolving this specifier gives a token of class 'iCon', as elementAccess shows, yet the best
    // type is 'sCon': the answer is the class a script sees, not the way the object was reached.
    QTest::newRow("input connection by index") << AEDesc::byIndex(aeCode("iCon"), 1, kGlobalWendro)
                                               << "sCon";
    QTest::newRow("element property")
        << AEDesc::byName(aeCode("sPrp"), "Name", kGlobalWendro) << "sPar";
}

void tst_AEClasses::bestTypes()
{
    QFETCH(AEDesc, object);
    QFETCH(QString, type);
    // The list is bound to the run for as long as this variable lives. A temporary would end the
    // run at once, and the query below would answer errAENoSuchObject.
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(pBestType, object), result), 0);
    QCOMPARE(result, AEDesc::fromType(typeType, codeOf(type)));
}

void tst_AEClasses::specifiersResolveBack_data()
{
    QTest::addColumn<AEDesc>("object");
    QTest::addColumn<AEDesc>("specifier");
    QTest::addColumn<QString>("elementName"); // 'Elnm' of a wendro, 'sNam' of a connection
    QTest::newRow("wendro property of the application")
        << AEDesc::property(aeCode("gWnd")) << kGlobalWendro << "Script";
    QTest::newRow("wendro by name") << kGlobalWendro << kGlobalWendro << "Script";
    QTest::newRow("environment property of the application")
        << AEDesc::property(aeCode("gEnv")) << kGlobalEnvironment << "";
    // Output number 2 comes back named by its connection id "12", not by its position or its
    // label, so the specifier stays right when it is used without the element as container.
    QTest::newRow("second output connection")
        << AEDesc::byIndex(aeCode("oCon"), 2, kGlobalWendro)
        << AEDesc::byName(aeCode("sCon"), "12") << "To B";
    QTest::newRow("input connection by name")
        << AEDesc::byName(aeCode("iCon"), "In", kGlobalWendro)
        << AEDesc::byName(aeCode("sCon"), "10") << "In";
}

// Works in two steps: reading an object gives its canonical specifier, and that specifier, sent
// back in, has to lead to an object with the expected name. The second step catches a specifier
// that looks right but can't be used by a script.
void tst_AEClasses::specifiersResolveBack()
{
    QFETCH(AEDesc, object);
    QFETCH(AEDesc, specifier);
    QFETCH(QString, elementName);
    Wendro *wendro = newWendro();
    AppleScriptRunObjects run(QList<QObject *>{wendro});
    AEDesc result;
    QCOMPARE(getData(object, result), 0);
    QCOMPARE(result, specifier);

    MOSLToken token;
    // Resolves the specifier the model returned, not the one from the table. For the second output
    // that is 'sCon' "12" rather than 'oCon' index 2.
    QCOMPARE(resolveToken(result, token), 0);
    QVERIFY(token.tokenObject);
    const DescType nameProperty = token.tokenClass == aeCode("sCon") ? aeCode("sNam")
                                                                     : aeCode("Elnm");
    // The bound object is a Wendro, which also plays the environment, so both specifiers end at
    // the same object. Identity is checked instead of a name, and the row's empty elementName goes
    // unused.
    if (token.tokenClass == aeCode("SEnv")) {
        QCOMPARE(token.tokenObject, static_cast<QObject *>(wendro));
        return;
    }
    // The argument is built from the old content of result before the call fills it with the
    // answer, so one variable can be both the container and the target.
    QCOMPARE(getData(AEDesc::property(nameProperty, result), result), 0);
    QCOMPARE(textOf(result), elementName);
}

// Rows with an error leave tokenClass empty, because no token is looked at then. For the others
// the class tells how the object was found: by index it stays 'iCon' or 'oCon', by name it becomes
// 'sCon'.
void tst_AEClasses::elementAccess_data()
{
    QTest::addColumn<AEDesc>("specifier");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("tokenClass");
    const AEDesc toA = AEDesc::byName(aeCode("sCon"), "11");
    const AEDesc in = AEDesc::byName(aeCode("sCon"), "10");
    QTest::newRow("first input") << AEDesc::byIndex(aeCode("iCon"), 1, kGlobalWendro) << 0
                                 << "iCon";
    QTest::newRow("second output") << AEDesc::byIndex(aeCode("oCon"), 2, kGlobalWendro) << 0
                                   << "oCon";
    QTest::newRow("output by name") << AEDesc::byName(aeCode("oCon"), "To A", kGlobalWendro) << 0
                                    << "sCon";
    QTest::newRow("output by unknown name")
        << AEDesc::byName(aeCode("oCon"), "To C", kGlobalWendro) << int(errAENoSuchObject) << "";
    // Indexes count from 1. With two outputs, 1 and 2 are the valid ones, so 0 and 3 are the
    // nearest values on either side that have to be refused.
    QTest::newRow("output 0") << AEDesc::byIndex(aeCode("oCon"), 0, kGlobalWendro)
                              << int(errAENoSuchObject) << "";
    QTest::newRow("output past the end") << AEDesc::byIndex(aeCode("oCon"), 3, kGlobalWendro)
                                         << int(errAENoSuchObject) << "";
    QTest::newRow("first job of the element") << AEDesc::byIndex(aeCode("sJob"), 1, kGlobalWendro)
                                              << 0 << "sJob";
    QTest::newRow("job past the end") << AEDesc::byIndex(aeCode("sJob"), 2, kGlobalWendro)
                                      << int(errAENoSuchObject) << "";
    QTest::newRow("other class of the element")
        << AEDesc::byIndex(aeCode("mMap"), 1, kGlobalWendro) << int(errAENoSuchObject) << "";
    QTest::newRow("job of a connection") << AEDesc::byIndex(aeCode("sJob"), 1, in) << 0 << "sJob";
    QTest::newRow("job past the end of a connection")
        << AEDesc::byIndex(aeCode("sJob"), 2, in) << int(errAENoSuchObject) << "";
    // The connection reached as 'iCon' has no jobs to offer, although the same connection reached
    // as 'sCon' "10" has one. The class of the container decides which elements it has.
    QTest::newRow("job of an input view: none")
        << AEDesc::byIndex(aeCode("sJob"), 1, AEDesc::byIndex(aeCode("iCon"), 1, kGlobalWendro))
        << int(errAENoSuchObject) << "";
    QTest::newRow("connection property") << AEDesc::byName(aeCode("cPrp"), "Name", toA) << 0
                                         << "sPar";
    QTest::newRow("missing connection property")
        << AEDesc::byName(aeCode("cPrp"), "Nope", toA) << int(errAENoSuchObject) << "";
    QTest::newRow("unknown connection id") << AEDesc::byName(aeCode("sCon"), "99")
                                           << int(errAENoSuchObject) << "";
    // "2" is a valid id in this flow, but of an element. A lookup that took any id of the flow
    // would wrongly succeed here.
    QTest::newRow("element id as connection id") << AEDesc::byName(aeCode("sCon"), "2")
                                                 << int(errAENoSuchObject) << "";
    QTest::newRow("element property") << AEDesc::byName(aeCode("sPrp"), "Name", kGlobalWendro)
                                      << 0 << "sPar";
    QTest::newRow("missing element property")
        << AEDesc::byName(aeCode("sPrp"), "Nope", kGlobalWendro) << int(errAENoSuchObject) << "";
}

void tst_AEClasses::elementAccess()
{
    QFETCH(AEDesc, specifier);
    QFETCH(int, error);
    QFETCH(QString, tokenClass);
    // Made before the run is bound and in each row, as the flow is new each time. Index 1 then
    // exists and index 2 doesn't, both from the element and from connection "10".
    newJob(QStringLiteral("waiting.pdf")); // one job waits on the input connection
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    MOSLToken token;
    QCOMPARE(resolveToken(specifier, token), error);
    if (error == 0) {
        QCOMPARE(aeCodeText(token.tokenClass), tokenClass);
        QVERIFY(token.tokenObject);
    }
    // The count of the same elements agrees with the index range.
    AEDesc count = makeEvent("core", "cnte", kGlobalWendro);
    // Asks the wendro for the number of its 'oCon' elements. The answer 2 has to match the table:
    // output 2 resolves and output 3 doesn't.
    count.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("oCon")));
    AEDesc result;
    QCOMPARE(send(count, &result), 0);
    QCOMPARE(result, AEDesc::fromLong(2));
}

// Goes through the setters with a case for each outcome: a value that is stored, one that is
// refused, and one that is accepted without effect. Then it shows that a wendro answers the
// environment's properties next to its own.
void tst_AEClasses::wendroSettersAndInheritance()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc set = makeEvent("core", "setd", AEDesc::property(aeCode("WnIt"), kGlobalWendro));
    set.put(keyAEData, AEDesc::fromLong(60));
    QCOMPARE(send(set), 0);
    AEDesc result;
    // A second, separate event reads the value, so the 60 must have been stored and isn't just
    // echoed from the set.
    QCOMPARE(getData(AEDesc::property(aeCode("WnIt"), kGlobalWendro), result), 0);
    QCOMPARE(result, AEDesc::fromLong(60));

    // The setter refuses every other property of the wendro; through the
    // layer a read-only property answers "not modifiable" first.
    MOSLToken flowName;
    // The token is put together by hand so that the setter can be called directly, without the
    // layer that would answer first. gWendroObject names the current wendro, so this works only
    // while the run above is bound.
    InitObjectMOSLToken(flowName, aeCode("Wndr"), gWendroObject);
    flowName.tokenKind = kMOSLPropertyToken;
    flowName.tokenProperty = aeCode("Flnm");
    QCOMPARE(kClassTable[2].setter(flowName, AEDesc::fromText("x")), int(errAENoSuchObject));
    set = makeEvent("core", "setd", AEDesc::property(aeCode("Flnm"), kGlobalWendro));
    set.put(keyAEData, AEDesc::fromText("Other flow"));
    // Only failure is asked for here; that the flow name is untouched is what the next read
    // proves.
    QVERIFY(send(set) != 0);
    QCOMPARE(getData(AEDesc::property(aeCode("Flnm"), kGlobalWendro), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Test flow"));

    // Setting the server name succeeds and changes nothing.
    set = makeEvent("core", "setd", AEDesc::property(aeCode("SSrv"), kGlobalEnvironment));
    // "Server A" comes from the preferences set in init(). A script that assigns the property gets
    // no error, and the read below still returns the old value.
    set.put(keyAEData, AEDesc::fromText("Server B"));
    QCOMPARE(send(set), 0);
    QCOMPARE(getData(AEDesc::property(aeCode("SSrv"), kGlobalEnvironment), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Server A"));

    // The wendro has the environment's properties.
    QCOMPARE(getData(AEDesc::property(aeCode("LaNg"), kGlobalWendro), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("fr"));
    QCOMPARE(getData(AEDesc::property(aeCode("Elnm"), kGlobalWendro), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Script"));
    QCOMPARE(getData(AEDesc::property(aeCode("EliD"), kGlobalWendro), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("2"));
    // A code that neither the wendro nor the environment knows has to end in an error rather than
    // in an empty value.
    QCOMPARE(getData(AEDesc::property(aeCode("xxxx"), kGlobalWendro), result),
             int(errAENoSuchObject));
}

// An Environment on its own, with no element behind it, is the smaller of the two objects a run
// can have. Asking for all properties returns a record keyed by the property codes.
void tst_AEClasses::environmentAllProperties()
{
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(pAll, kGlobalEnvironment), result), 0);
    // Has to come before the lookups below. They dereference what find() returns, and the check
    // leaves the test early if the answer isn't a record at all.
    QCOMPARE(result.type(), DescType(typeAERecord));
    QCOMPARE(textOf(*result.find(aeCode("SSrv"))), QStringLiteral("Server A"));
    QCOMPARE(textOf(*result.find(aeCode("LaEn"))), QStringLiteral("Western"));
    // Only the type is compared, since the value itself is a matter of the machine the test runs
    // on.
    QCOMPARE(result.find(aeCode("SMac"))->type(), DescType(typeBoolean));
    // The flow name belongs to the wendro, so the environment's record must not have the key.
    QVERIFY(!result.find(aeCode("Flnm")));
    // An environment without an element has no wendro.
    QCOMPARE(getData(AEDesc::property(aeCode("gWnd")), result), int(errAENoSuchObject));
}

// The events are built complete where they take parameters, so that the missing run is the only
// thing that can make them fail.
void tst_AEClasses::noCurrentObjects_data()
{
    QTest::addColumn<AEDesc>("event");
    QTest::addColumn<int>("error");
    QTest::newRow("wendro") << makeEvent("core", "getd", AEDesc::property(aeCode("gWnd")))
                            << int(errAENoSuchObject);
    QTest::newRow("environment property")
        << makeEvent("core", "getd", AEDesc::property(aeCode("SSrv"), kGlobalEnvironment))
        << int(errAENoSuchObject);
    QTest::newRow("connection") << makeEvent("core", "getd", AEDesc::byName(aeCode("sCon"), "10"))
                                << int(errAENoSuchObject);
    QTest::newRow("job by name") << makeEvent("core", "getd", AEDesc::byName(aeCode("sJob"), "a"))
                                 << int(errAENoSuchObject);
    AEDesc log = makeEvent("FlSU", "Slog");
    // Level and text are both given: without a level the command answers errAEDescNotFound, as
    // logTargets shows, and the row would no longer test the missing object.
    log.put(aeCode("sLev"), AEDesc::fromShort(1));
    log.put(aeCode("sMes"), AEDesc::fromText("m"));
    QTest::newRow("log") << log << int(errAENoSuchObject);
    QTest::newRow("unlock") << makeEvent("FlSU", "GlUL") << int(errAENoSuchObject);
    AEDesc shell = makeEvent("FlSU", "eDsS");
    // A valid script is given for the same reason; left out, the command would fail with
    // errAEDescNotFound instead.
    shell.put(aeCode("sScr"), AEDesc::fromText("echo hi"));
    QTest::newRow("shell") << shell << int(errAENoSuchObject);
    QTest::newRow("the application's name is not served")
        << makeEvent("core", "getd", AEDesc::property(aeCode("pnam"))) << int(errAENoSuchObject);
}

// Outside a run every class answers "no such object", never crashes.
void tst_AEClasses::noCurrentObjects()
{
    // Note that no AppleScriptRunObjects is made in this test. Its absence is the condition under
    // test.
    QFETCH(AEDesc, event);
    QFETCH(int, error);
    QCOMPARE(send(event), error);
}

void tst_AEClasses::unhandledEventsAnswerNotHandled()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // A well-known event of the Apple event suite that this model doesn't serve.
    QCOMPARE(send(makeEvent("aevt", "oapp")), int(errAEEventNotHandled));
    // A job command sent to the application: no handler takes it.
    QCOMPARE(send(makeEvent("FlSU", "jCrP")), int(errAEEventNotHandled));
    // 'gePV' answers success with no value.
    AEDesc result = AEDesc::fromLong(1);
    // The result starts as the number 1, so finding it null afterwards shows that the call cleared
    // it and didn't merely leave it alone.
    QCOMPARE(send(makeEvent("FlSU", "gePV"), &result), 0);
    QVERIFY(result.isNull());
}

// The specifiers read the same pair in different ways: value, tag, value as a list, and the static
// flag. One pair hangs on the element, where "Name" is "Script", the other on connection "11",
// where it is "To A".
void tst_AEClasses::pairs_data()
{
    QTest::addColumn<AEDesc>("specifier");
    QTest::addColumn<AEDesc>("expected");
    const AEDesc elementName = AEDesc::byName(aeCode("sPrp"), "Name", kGlobalWendro);
    const AEDesc toA = AEDesc::byName(aeCode("sCon"), "11");
    const AEDesc connectionName = AEDesc::byName(aeCode("cPrp"), "Name", toA);
    QTest::newRow("value") << AEDesc::property(aeCode("pVal"), elementName)
                           << AEDesc::fromText("Script");
    QTest::newRow("tag") << AEDesc::property(aeCode("pTag"), elementName)
                         << AEDesc::fromText("Name");
    QTest::newRow("value list") << AEDesc::property(aeCode("pPvl"), elementName)
                                << AEDesc::list({AEDesc::fromText("Script")});
    QTest::newRow("static") << AEDesc::property(aeCode("pPst"), elementName)
                            << AEDesc::fromBool(true);
    QTest::newRow("connection value") << AEDesc::property(aeCode("pVal"), connectionName)
                                      << AEDesc::fromText("To A");
    // Read as an object, a pair names itself by its owner's kind and its tag: "wendro property
    // Name" here, "connection property Name" in the next row. The prefix is what tells two pairs
    // with the tag "Name" apart.
    QTest::newRow("element property specifier")
        << elementName << AEDesc::byName(aeCode("sPar"), "wendro property Name");
    QTest::newRow("connection property specifier")
        << connectionName << AEDesc::byName(aeCode("sPar"), "connection property Name");
}

void tst_AEClasses::pairs()
{
    QFETCH(AEDesc, specifier);
    QFETCH(AEDesc, expected);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc result;
    QCOMPARE(getData(specifier, result), 0);
    QCOMPARE(result, expected);
}

// Covers what can't be done with a pair: its value can be assigned without an error but stays as
// it was, and its own specifier leads nowhere. The rest exercises the class entry for 'sPrp',
// which specifiers don't reach.
void tst_AEClasses::pairValueIsNotChanged()
{
    Wendro *wendro = newWendro();
    AppleScriptRunObjects run(QList<QObject *>{wendro});
    const AEDesc value =
        AEDesc::property(aeCode("pVal"), AEDesc::byName(aeCode("sPrp"), "Name", kGlobalWendro));
    AEDesc set = makeEvent("core", "setd", value);
    set.put(keyAEData, AEDesc::fromText("Changed"));
    // Success is expected although nothing is stored. The two reads below, one through an event
    // and one on the object itself, both still give "Script".
    QCOMPARE(send(set), 0);
    AEDesc result;
    QCOMPARE(getData(value, result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Script"));
    QCOMPARE(wendro->getElementName(), QStringLiteral("Script"));
    // A pair's specifier names no object the application can find again.
    QCOMPARE(getData(AEDesc::property(aeCode("pVal"),
                                      AEDesc::byName(aeCode("sPar"), "wendro property Name")),
                     result),
             int(errAENoSuchObject));
    // The element property class answers its own best type.
    std::unique_ptr<WendroProperties> property(
        WendroProperties::getWendroProperties(QStringLiteral("Name")));
    // The name is known only while a wendro is current; the last check of this test shows that an
    // unknown one gives a null pointer instead of an empty object.
    QVERIFY(property);
    // Cuts the tie to the frame. Otherwise both the unique_ptr here and the frame would free the
    // same object.
    property->setEnvironment(nullptr); // owned here, not by the frame
    MOSLToken token;
    // Resolving the 'sPrp' specifier gives a token of class 'sPar', so entry 8 of the class table
    // is called directly with a token made by hand.
    InitObjectMOSLToken(token, aeCode("sPrp"), property.get());
    QCOMPARE(kClassTable[8].getter(token, result), 0);
    QCOMPARE(result, AEDesc::byName(aeCode("sPrp"), "wendro property Name"));
    // The same token is turned from an object token into a property token; from here on
    // tokenProperty selects what the getter answers.
    token.tokenKind = kMOSLPropertyToken;
    token.tokenProperty = pBestType;
    QCOMPARE(kClassTable[8].getter(token, result), 0);
    QCOMPARE(result, AEDesc::fromType(typeType, aeCode("sPrp")));
    token.tokenProperty = aeCode("pVal");
    QCOMPARE(kClassTable[8].getter(token, result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Script"));
    QVERIFY(!WendroProperties::getWendroProperties(QStringLiteral("Nope")));
}

// A null direct object sends the command to the application, which answers for the current
// element; the connection commands need connection "11" as their direct object. The two failures
// differ: an unknown tag is errAENoSuchObject, a missing 'sAjb' reference is errAEDescNotFound.
void tst_AEClasses::propertyValueCommands_data()
{
    QTest::addColumn<QString>("eventID");
    QTest::addColumn<AEDesc>("direct");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("withReference");
    QTest::addColumn<int>("error");
    QTest::addColumn<AEDesc>("expected");
    const AEDesc toA = AEDesc::byName(aeCode("sCon"), "11");
    QTest::newRow("element value") << "oSva" << AEDesc() << "Name" << true << 0
                                   << AEDesc::fromText("Script");
    QTest::newRow("element value list") << "oSvl" << AEDesc() << "Name" << true << 0
                                        << AEDesc::list({AEDesc::fromText("Script")});
    QTest::newRow("element: no such tag") << "oSva" << AEDesc() << "Nope" << true
                                          << int(errAENoSuchObject) << AEDesc();
    QTest::newRow("element: no reference") << "oSva" << AEDesc() << "Name" << false
                                           << int(errAEDescNotFound) << AEDesc();
    QTest::newRow("connection value") << "oCva" << toA << "Name" << true << 0
                                      << AEDesc::fromText("To A");
    QTest::newRow("connection value list") << "oCvl" << toA << "Type" << true << 0
                                           << AEDesc::list({AEDesc::fromText("Move")});
    QTest::newRow("connection: no such tag") << "oCva" << toA << "Nope" << true
                                             << int(errAENoSuchObject) << AEDesc();
}

void tst_AEClasses::propertyValueCommands()
{
    QFETCH(QString, eventID);
    QFETCH(AEDesc, direct);
    QFETCH(QString, tag);
    QFETCH(bool, withReference);
    QFETCH(int, error);
    QFETCH(AEDesc, expected);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc e = AEDesc::appleEvent(aeCode("FlSU"), codeOf(eventID));
    // A null descriptor is left out of the event altogether instead of being put in as an empty
    // direct object.
    if (!direct.isNull())
        e.put(keyDirectObject, direct);
    e.put(aeCode("GlTg"), AEDesc::fromText(tag));
    // The reference is the global wendro even for the connection commands; the connection itself
    // travels as the direct object.
    if (withReference)
        e.put(aeCode("sAjb"), kGlobalWendro);
    AEDesc result;
    QCOMPARE(send(e, &result), error);
    if (error == 0)
        QCOMPARE(result, expected);
}

// Calls the handler as a function with an application token and an empty event, because
// handlerSlots shows no event of the application that would lead to it by another name.
void tst_AEClasses::inputConnectionsList()
{
    MOSLToken application;
    InitObjectMOSLToken(application, cApplication, nullptr);
    AEDesc reply;
    // The same call is made twice, once before a run is bound and once within it. The token is
    // identical, so the difference in the answer comes from the current objects alone.
    QCOMPARE(wendroGetInputConnections(application, AEDesc(), reply), int(errAENoSuchObject));
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    QCOMPARE(wendroGetInputConnections(application, AEDesc(), reply), 0);
    // A list is returned even for a single connection, and its items are specifiers by id that can
    // be sent back in.
    QCOMPARE(reply, AEDesc::list({AEDesc::byName(aeCode("sCon"), "10")}));
}

void tst_AEClasses::textParametersReachTheHandler_data()
{
    QTest::addColumn<AEDesc>("scope");
    QTest::addColumn<AEDesc>("value");
    // The accented letters exist in Mac Roman as well as in Unicode, so the same text can be
    // written in all three encodings. The quotation marks are there because they too must come
    // back unaltered.
    const QString text = QStringLiteral("Caf\u00e9 \u00fc \"quoted\"");
    QTest::newRow("TEXT in Mac Roman")
        << AEDesc(typeChar, Tamsel::Encode::toMacRoman("Sc\u00f6pe"))
        << AEDesc(typeChar, Tamsel::Encode::toMacRoman(text));
    QTest::newRow("utxt") << AEDesc::fromText("Sc\u00f6pe") << AEDesc::fromText(text);
    QTest::newRow("utf8") << AEDesc::fromUtf8("Sc\u00f6pe") << AEDesc::fromUtf8(text);
}

// One text in three encodings reaches the global data unchanged, and reads
// back as written.
void tst_AEClasses::textParametersReachTheHandler()
{
    // Scope and value arrive in the row's encoding, while the read further down always names the
    // scope as Unicode text. It finds the value only if both forms of the scope became the same
    // string.
    QFETCH(AEDesc, scope);
    QFETCH(AEDesc, value);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc write = makeEvent("FlSU", "GlWr");
    write.put(aeCode("GlSc"), scope);
    write.put(aeCode("GlTg"), AEDesc::fromText("Tag"));
    write.put(aeCode("GlVl"), value);
    QCOMPARE(send(write), 0);

    AEDesc read = makeEvent("FlSU", "GlRd");
    read.put(aeCode("GlSc"), AEDesc::fromText(QStringLiteral("Sc\u00f6pe")));
    read.put(aeCode("GlTg"), AEDesc::fromText("Tag"));
    AEDesc result;
    QCOMPARE(send(read, &result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Caf\u00e9 \u00fc \"quoted\""));

    AEDesc lock = makeEvent("FlSU", "GlLo");
    lock.put(aeCode("GlSc"), scope);
    // The unlock takes no parameters: it releases what this run has locked, so it has to follow in
    // the same run.
    QCOMPARE(send(lock), 0);
    QCOMPARE(send(makeEvent("FlSU", "GlUL")), 0);
}

void tst_AEClasses::lockHoldsTheScopeAsWritten_data()
{
    QTest::addColumn<AEDesc>("sent");
    QTest::addColumn<QString>("scope");
    QTest::newRow("Mac Roman") << AEDesc::fromMacRoman("Sc\u00f6pe") << "Sc\u00f6pe";
    QTest::newRow("utxt") << AEDesc::fromText("Sc\u00f6pe") << "Sc\u00f6pe";
    // These characters have no place in Mac Roman. A detour through that encoding would change the
    // scope's name, and the lock would then sit on a name nobody reads or writes.
    QTest::newRow("utxt beyond Mac Roman") << AEDesc::fromText("\u65e5\u672c") << "\u65e5\u672c";
    QTest::newRow("utf8 beyond Mac Roman") << AEDesc::fromUtf8("\u0141\u00f3d\u017a")
                                           << "\u0141\u00f3d\u017a";
}

// The scope a script locks is the scope it reads and writes.
void tst_AEClasses::lockHoldsTheScopeAsWritten()
{
    // The event carries the scope in the row's encoding, and the lock is then looked up directly
    // in the manager's global data under the plain Unicode name, past the event layer.
    QFETCH(AEDesc, sent);
    QFETCH(QString, scope);
    UserGlobalData *data = m_manager->getUserGlobalData();
    QVERIFY(data);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc lock = makeEvent("FlSU", "GlLo");
    lock.put(aeCode("GlSc"), sent);
    QCOMPARE(send(lock), 0);
    // The state is only noted here and checked after the unlock. A QVERIFY that fails leaves the
    // test at once, and the scope would stay locked in the manager, which lives on through the
    // following rows.
    const bool locked = data->isScopeLocked(scope);
    QCOMPARE(send(makeEvent("FlSU", "GlUL")), 0);
    QVERIFY(locked);
    QVERIFY(!data->isScopeLocked(scope));
}

// Two kinds of failure are kept apart: a parameter that is absent gives errAENoSuchObject, one
// that is present but can't become text gives errAECoercionFail.
void tst_AEClasses::globalDataErrors_data()
{
    QTest::addColumn<AEDesc>("event");
    QTest::addColumn<int>("error");
    AEDesc missing = makeEvent("FlSU", "GlWr");
    missing.put(aeCode("GlSc"), AEDesc::fromText("S"));
    missing.put(aeCode("GlTg"), AEDesc::fromText("T"));
    QTest::newRow("write without a value") << missing << int(errAENoSuchObject);
    // Starts from a copy of the incomplete event and adds a record as the value, so the only
    // difference between the two rows is the 'GlVl' parameter.
    AEDesc record = missing;
    record.put(aeCode("GlVl"), AEDesc::record());
    QTest::newRow("write of a value that is no text") << record << int(errAECoercionFail);
    AEDesc read = makeEvent("FlSU", "GlRd");
    read.put(aeCode("GlSc"), AEDesc::fromText("S"));
    QTest::newRow("read without a tag") << read << int(errAENoSuchObject);
    QTest::newRow("lock without a scope") << makeEvent("FlSU", "GlLo") << int(errAENoSuchObject);
}

// A write that stores nothing says so; the stored value stays.
void tst_AEClasses::globalDataErrors()
{
    QFETCH(AEDesc, event);
    QFETCH(int, error);
    Wendro *wendro = newWendro();
    AppleScriptRunObjects run(QList<QObject *>{wendro});
    // Puts a known value under the very scope and tag the events use. Comparing it afterwards
    // shows that a failed write neither replaced it nor emptied it.
    wendro->setGlobalData(QStringLiteral("S"), QStringLiteral("T"), QStringLiteral("before"));
    QCOMPARE(send(event), error);
    QCOMPARE(wendro->getGlobalData(QStringLiteral("S"), QStringLiteral("T")),
             QStringLiteral("before"));
}

// The target follows from the direct object first and from the run's objects second. The second
// row is the one to keep in mind: a job that is merely part of the run isn't logged to, the wendro
// is.
void tst_AEClasses::logTargets_data()
{
    QTest::addColumn<bool>("withJob");
    QTest::addColumn<bool>("withWendro");
    QTest::addColumn<bool>("jobAsDirectObject");
    QTest::addColumn<QString>("target"); // "job", "wendro" or "environment"
    QTest::newRow("job given") << true << true << true << "job";
    QTest::newRow("job of the run, not given") << true << true << false << "wendro";
    QTest::newRow("wendro") << false << true << false << "wendro";
    QTest::newRow("environment only") << false << false << false << "environment";
}

void tst_AEClasses::logTargets()
{
    QFETCH(bool, withJob);
    QFETCH(bool, withWendro);
    QFETCH(bool, jobAsDirectObject);
    QFETCH(QString, target);
    // One log for each possible target, so that a message shows by its place which object took it.
    RecordingLog jobLog, wendroLog, environmentLog;
    QList<QObject *> objects;
    // The order in the list is job, then wendro; without a wendro an Environment takes its place,
    // since the run needs one of the two.
    if (withJob)
        objects.append(newJob(QStringLiteral("logged.pdf"), &jobLog));
    if (withWendro)
        objects.append(newWendro(&wendroLog));
    else
        objects.append(new Environment(m_frame.get(), &environmentLog));
    AppleScriptRunObjects run(objects);

    AEDesc log = makeEvent("FlSU", "Slog",
                       jobAsDirectObject ? AEDesc::byName(aeCode("sJob"), "logged.pdf")
                                         : AEDesc());
    log.put(aeCode("sLev"), AEDesc::fromShort(2));
    log.put(aeCode("sMes"), AEDesc::fromText("Checked %1"));
    log.put(aeCode("sExt"), AEDesc::fromText("extra"));
    QCOMPARE(send(log), 0);
    // Comparing two truth values checks both directions: the expected target must have the message
    // and the other two must not.
    QCOMPARE(logged(jobLog, "Checked"), target == "job");
    QCOMPARE(logged(wendroLog, "Checked"), target == "wendro");
    QCOMPARE(logged(environmentLog, "Checked"), target == "environment");

    // Only the text is given here. The level has no default, so the command is refused instead of
    // logging at some assumed level.
    AEDesc noLevel = makeEvent("FlSU", "Slog");
    noLevel.put(aeCode("sMes"), AEDesc::fromText("m"));
    QCOMPARE(send(noLevel), int(errAEDescNotFound));
}

// The first send carries a message but happens before a run is bound; the second is bound but has
// no message. Only with both does the command succeed and write to the wendro's log.
void tst_AEClasses::failProcess()
{
    RecordingLog wendroLog;
    AEDesc fail = makeEvent("FlSU", "fPrc");
    fail.put(aeCode("fPms"), AEDesc::fromText("Broken %1"));
    QCOMPARE(send(fail), int(errAENoSuchObject));
    AppleScriptRunObjects run(QList<QObject *>{newWendro(&wendroLog)});
    QCOMPARE(send(makeEvent("FlSU", "fPrc")), int(errAEDescNotFound));
    QCOMPARE(send(fail), 0);
    QVERIFY(logged(wendroLog, "Broken"));
}

void tst_AEClasses::shellCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("output");
    QTest::newRow("hello") << "echo hello" << 0 << "hello\n";
    // The quotes must reach a real shell intact. It passes two arguments, and printf repeats its
    // format for each, which gives "two words|x y|". Splitting at blanks would give four pieces.
    QTest::newRow("quoted argument") << "printf '%s|' \"two words\" 'x y'" << 0
                                     << "two words|x y|";
    QTest::newRow("UTF-8 output") << "printf 'caf\\303\\251'" << 0 << "caf\u00e9";
    // A non-zero exit turns the whole command into a script error even though it has already
    // printed something.
    QTest::newRow("exit 1") << "echo partial; exit 1" << int(errOSAScriptError) << "";
    QTest::newRow("unknown command") << "no-such-command-here" << int(errOSAScriptError) << "";
    // With nothing to read, cat sees the end of its input at once and ends with empty output. If
    // the input stayed open, it would wait until the command overran.
    QTest::newRow("input is closed") << "cat" << 0 << "";
}

void tst_AEClasses::shellCommands()
{
    QFETCH(QString, command);
    QFETCH(int, error);
    QFETCH(QString, output);
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc shell = makeEvent("FlSU", "eDsS");
    shell.put(aeCode("sScr"), AEDesc::fromText(command));
    AEDesc result;
    QCOMPARE(send(shell, &result), error);
    // The output column counts only for rows that succeed; for the others it is just a filler.
    if (error == 0)
        QCOMPARE(textOf(result), output);
    QCOMPARE(send(makeEvent("FlSU", "eDsS")), int(errAEDescNotFound));
}

void tst_AEClasses::shellCommandOverrunIsKilled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    // Makes a command that sleeps for a minute overrun after a moment. cleanup() withdraws these
    // waits.
    setShellCommandWaits(30000, 300);
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc shell = makeEvent("FlSU", "eDsS");
    // The shell writes its own process id and then replaces itself with sleep, which keeps that
    // id. The number in the file therefore belongs to the process that has to be killed; without
    // exec it could be a child of the shell.
    shell.put(aeCode("sScr"),
              AEDesc::fromText(QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)));
    QCOMPARE(send(shell), int(errOSAScriptError));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    // An empty id would make the path below just "/proc/", which exists, so the final check would
    // fail for a misleading reason.
    QVERIFY(!pid.isEmpty());
    // Killed and reaped when the command returns.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
}

// Gives the file layer a mount table of its own with a single root volume, so that the HFS form of
// a path doesn't depend on how the machine is set up. An HFS source is then copied to a plain
// POSIX destination.
void tst_AEClasses::copyWithHfsSource()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile table(dir.filePath("mountinfo"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
    table.close();
    DVCore::AppleFiles::setMountTable(table.fileName());
    // The volume name becomes the first part of an HFS path, which is separated by colons. That is
    // why the converted path is checked to start with "Test Disk:". The blank in it, and the one
    // in the file name, have to survive the way back.
    DVCore::AppleFiles::setRootVolumeName("Test Disk");
    QFile source(dir.filePath("source file.pdf"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("copied data");
    source.close();
    const QString hfsSource = DVCore::AppleFiles::posixPath2HFSPath(source.fileName());
    QVERIFY(hfsSource.startsWith("Test Disk:"));
    const QString destination = dir.filePath("copy.pdf");

    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc copy = makeEvent("FlSU", "eCpy");
    copy.put(aeCode("sSou"), AEDesc::fromText(hfsSource));
    copy.put(aeCode("sDes"), AEDesc::fromText(destination));
    // The two parameters are in different notations, so the command has to convert each one by
    // what it is and not both alike.
    QCOMPARE(send(copy), 0);
    QFile copied(destination);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("copied data"));

    // A copy that fails is reported.
    copy.put(aeCode("sSou"), AEDesc::fromText(dir.filePath("missing.pdf")));
    copy.put(aeCode("sDes"), AEDesc::fromText(dir.filePath("other.pdf")));
    // The source doesn't exist. Besides the error code the destination is checked, as a failed
    // copy must not leave an empty file there.
    QCOMPARE(send(copy), int(errAEEventFailed));
    QVERIFY(!QFileInfo::exists(dir.filePath("other.pdf")));
    // Here a missing parameter answers errAENoSuchObject, while compressing and downloading answer
    // errAEDescNotFound for theirs. Scripts can see the difference, so each command keeps its own
    // code.
    copy.remove(aeCode("sDes"));
    QCOMPARE(send(copy), int(errAENoSuchObject));
    DVCore::AppleFiles::setMountTable(QString());
}

// One file goes through all three archive commands: it is packed, unpacked into a folder and
// pulled out alone. Each event is first sent with a parameter missing and then completed and sent
// again, so the same descriptor serves both the failure and the success.
void tst_AEClasses::compressAndUncompress()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile source(dir.filePath("a.txt"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("zipped");
    source.close();
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});

    AEDesc compress = makeEvent("FlSU", "eCPs");
    compress.put(aeCode("sSou"), AEDesc::fromText(source.fileName()));
    QCOMPARE(send(compress), int(errAEDescNotFound));
    compress.put(aeCode("sDes"), AEDesc::fromText(dir.filePath("a.zip")));
    AEDesc result;
    QCOMPARE(send(compress, &result), 0);
    // Success is reported twice, as the event's status and as the Boolean true in the result.
    QCOMPARE(result, AEDesc::fromBool(true));

    AEDesc uncompress = makeEvent("FlSU", "eUcp");
    uncompress.put(aeCode("sSou"), AEDesc::fromText(dir.filePath("a.zip")));
    uncompress.put(aeCode("sDes"), AEDesc::fromText(dir.filePath("out")));
    QCOMPARE(send(uncompress), int(errAEDescNotFound)); // the flag is required
    // The destination folder is made only now; the send before it fails on the missing flag and
    // doesn't need it.
    QVERIFY(QDir(dir.path()).mkpath("out"));
    uncompress.put(aeCode("sRrf"), AEDesc::fromBool(false));
    QCOMPARE(send(uncompress, &result), 0);
    QCOMPARE(result, AEDesc::fromBool(true));
    QFile out(dir.filePath("out/a.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Compares the content, not just the presence of the file, so the archive has to be readable
    // and hold the right data under the name "a.txt".
    QCOMPARE(out.readAll(), QByteArray("zipped"));

    AEDesc extract = makeEvent("FlSU", "eEtr");
    extract.put(aeCode("sSou"), AEDesc::fromText(dir.filePath("a.zip")));
    extract.put(aeCode("sDes"), AEDesc::fromText(dir.filePath("single.txt")));
    QCOMPARE(send(extract), int(errAEDescNotFound)); // no file name
    extract.put(aeCode("sFil"), AEDesc::fromText("a.txt"));
    QCOMPARE(send(extract, &result), 0);
    QCOMPARE(result, AEDesc::fromBool(true));
}

// Separates "not asked properly" from "nothing found". A missing parameter is an error; an unknown
// kind or an application that isn't installed succeeds with empty text, which a script can test
// without an error handler.
void tst_AEClasses::environmentQueries()
{
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc info = makeEvent("FlSU", "fSin");
    AEDesc result;
    QCOMPARE(send(info), int(errAENoSuchObject)); // no kind
    info.put(aeCode("fSid"), AEDesc::fromText("NoSuchKind"));
    QCOMPARE(send(info, &result), 0);
    QCOMPARE(result, AEDesc::fromText(""));
    AEDesc folder = makeEvent("FlSU", "fsFp");
    folder.put(aeCode("fSid"), AEDesc::fromText("NoSuchKind"));
    QCOMPARE(send(folder, &result), 0);
    QCOMPARE(result, AEDesc::fromText(""));
    AEDesc find = makeEvent("FlSU", "fnRa");
    QCOMPARE(send(find), int(errAENoSuchObject));
    find.put(aeCode("fRk1"), AEDesc::fromText("No Such Application Here"));
    QCOMPARE(send(find, &result), 0);
    QCOMPARE(result, AEDesc::fromText(""));
}

void tst_AEClasses::download()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Answers whatever request arrives with one fixed body on the local machine, so the test needs
    // no network. The port is asked from the peer below because it isn't known beforehand.
    ScriptTest::HttpPeer peer([](const QByteArray &) {
        return ScriptTest::httpAnswer(200, "OK", "downloaded body");
    });
    AppleScriptRunObjects run(QList<QObject *>{new Environment(m_frame.get(), &m_log)});
    AEDesc get = makeEvent("FlSU", "eDod");
    get.put(aeCode("sDes"), AEDesc::fromText(dir.filePath("got.txt")));
    QCOMPARE(send(get), int(errAEDescNotFound)); // no address
    get.put(aeCode("sSou"),
            AEDesc::fromText(QStringLiteral("http://127.0.0.1:%1/file.txt").arg(peer.port())));
    AEDesc result;
    QCOMPARE(send(get, &result), 0);
    // A true result alone wouldn't tell whether the body was stored, so the file is read back as
    // well.
    QCOMPARE(result, AEDesc::fromBool(true));
    QFile got(dir.filePath("got.txt"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), QByteArray("downloaded body"));
}

// None of these rows may make an object. A class that exists but can't be made gives
// errAECantHandleClass, a missing class errAEDescNotFound, and a record, which can't be coerced to
// a type code, errAECoercionFail.
void tst_AEClasses::make_data()
{
    QTest::addColumn<AEDesc>("objectClass");
    QTest::addColumn<int>("error");
    QTest::newRow("occurrence") << AEDesc::fromType(typeType, aeCode("SOcu"))
                                << int(errAECantHandleClass);
    QTest::newRow("connection") << AEDesc::fromType(typeType, aeCode("sCon"))
                                << int(errAECantHandleClass);
    QTest::newRow("no class") << AEDesc() << int(errAEDescNotFound);
    QTest::newRow("class that is no type") << AEDesc::record() << int(errAECoercionFail);
}

void tst_AEClasses::make()
{
    QFETCH(AEDesc, objectClass);
    QFETCH(int, error);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc make = makeEvent("core", "crel");
    if (!objectClass.isNull())
        make.put(keyAEObjectClass, objectClass);
    QCOMPARE(send(make), error);

    AEDesc count = makeEvent("core", "cnte");
    // A class of which this run has nothing counts as 0 with success; it isn't an error to ask.
    count.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("SoCk")));
    AEDesc result;
    QCOMPARE(send(count, &result), 0);
    QCOMPARE(result, AEDesc::fromLong(0));
}

void tst_AEClasses::uniqueIds()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    ASObjectCollection *maps = getMapCollection(m_frame.get(), &m_log);
    QVERIFY(maps);
    // The registry is made on the first request of a run and handed out again after that. If each
    // request made a new one, ids given earlier would no longer resolve.
    QCOMPARE(getMapCollection(m_frame.get(), &m_log), maps);
    QVERIFY(getJobCollection(m_frame.get(), &m_log) != maps);
    FrameworkObject *objects[3];
    for (int i = 0; i < 3; ++i) {
        objects[i] = new FrameworkObject(m_frame.get(), &m_log);
        // The return value is the id: the first entry gets 0, then 1, then 2. The loop below finds
        // the same objects again by these numbers.
        QCOMPARE(maps->enterWithUniqueId(objects[i]), i);
    }
    for (int i = 0; i < 3; ++i) {
        MOSLToken token;
        QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(i)), token), 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(objects[i]));
        QCOMPARE(aeCodeText(token.tokenClass), QStringLiteral("mMap"));
    }
    MOSLToken token;
    QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(3)), token),
             int(errAENoSuchObject));
    // Ids are per registry; the first candidate is the number of entries.
    ASObjectCollection *jobs = getJobCollection(m_frame.get(), &m_log);
    // Takes the key "1" by hand. The registry then has one entry, so the next id to try is 1,
    // which is in use, and the object gets 2. With two entries the next try is 2, in use again,
    // and the last object gets 3.
    jobs->insert(QStringLiteral("1"), objects[0]);
    QCOMPARE(jobs->enterWithUniqueId(objects[1]), 2);
    QCOMPARE(jobs->enterWithUniqueId(objects[2]), 3);
    // Id 0 is in use in the map registry, but this class has a registry of its own with nothing
    // under that number.
    QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("SFSt"), AEDesc::fromLong(0)), token),
             int(errAENoSuchObject));
    // An object that went reads as missing.
    delete objects[1];
    QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("sJob"), AEDesc::fromLong(2)), token),
             int(errAENoSuchObject));
}

// The registry goes with the frame it was requested with; the next
// request makes an empty one whose ids start again at 0. Ending the run
// ends its registries too.
void tst_AEClasses::registryGoesWithItsFrame()
{
    QVERIFY(!getMapCollection(m_frame.get(), &m_log)); // outside a run
    // A second frame besides m_frame, so that one can be emptied while the run and its wendro,
    // which belongs to m_frame, carry on.
    auto other = newFrame();
    const AEDesc first = AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(0));
    {
        AppleScriptRunObjects run(QList<QObject *>{newWendro()});
        ASObjectCollection *maps = getMapCollection(other.get(), &m_log);
        QCOMPARE(maps->enterWithUniqueId(new FrameworkObject(other.get(), &m_log)), 0);
        AEDesc result;
        // 'doex' asks whether the object exists. A missing object gives the answer false with
        // success, so the following checks compare the Boolean and not the status.
        QCOMPARE(send(makeEvent("core", "doex", first), &result), 0);
        QCOMPARE(result, AEDesc::fromBool(true));
        // Frees what the other frame owns, the registry included, in the middle of the run. The
        // same specifier has to turn from true to false without touching freed memory.
        other->getGarbageCollector()->releaseAll();
        QCOMPARE(send(makeEvent("core", "doex", first), &result), 0);
        QCOMPARE(result, AEDesc::fromBool(false));
        // This request names m_frame, so the new registry lives and dies with that frame. It holds
        // nothing from the earlier one, and so the number 0 is free again.
        ASObjectCollection *fresh = getMapCollection(m_frame.get(), &m_log);
        QCOMPARE(fresh->count(), 0);
        QCOMPARE(fresh->enterWithUniqueId(new FrameworkObject(m_frame.get(), &m_log)), 0);
        QCOMPARE(send(makeEvent("core", "doex", first), &result), 0);
        QCOMPARE(result, AEDesc::fromBool(true));
    }
    AppleScriptRunObjects next(QList<QObject *>{newWendro()});
    AEDesc result;
    // m_frame and the object made with it still exist at this point. The id fails only because it
    // belonged to the run that has ended.
    QCOMPARE(send(makeEvent("core", "doex", first), &result), 0);
    QCOMPARE(result, AEDesc::fromBool(false));
    // A registry without a frame goes with its run.
    QPointer<ASObjectCollection> frameless;
    {
        AppleScriptRunObjects run(QList<QObject *>{newWendro()});
        // The guarded pointer is declared outside the block so that it can be looked at after the
        // run; it turns null by itself when the registry is deleted.
        frameless = getDatasetCollection(nullptr, &m_log);
        QVERIFY(frameless);
    }
    QVERIFY(frameless.isNull());
}

void tst_AEClasses::jobsByName()
{
    Job *current = newJob(QStringLiteral("current.pdf"));
    Job *other = newJob(QStringLiteral("other.pdf"));
    {
        AppleScriptRunObjects run(QList<QObject *>{current, newWendro()});
        MOSLToken token;
        // A name nobody has registered falls back to the current job instead of failing. Any test
        // that wants to prove a name was really found has to use a job other than the current one.
        QCOMPARE(resolveToken(AEDesc::byName(aeCode("sJob"), "anything"), token), 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(current));
        // From here on the registered name wins over the fallback, both from the application and
        // with the global wendro as the container.
        ASRegisterJobName(QStringLiteral("other.pdf"), other);
        QCOMPARE(resolveToken(AEDesc::byName(aeCode("sJob"), "other.pdf"), token), 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(other));
        QCOMPARE(resolveToken(AEDesc::byName(aeCode("sJob"), "other.pdf", kGlobalWendro), token),
                 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(other));
        QCOMPARE(resolveToken(AEDesc::byName(aeCode("sJob"), "current.pdf"), token), 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(current));
    }
    // Names handed out belong to their run.
    AppleScriptRunObjects run(QList<QObject *>{current, newWendro()});
    MOSLToken token;
    // The same name that led to the other job a moment ago now reaches the current one through the
    // fallback, so the registration is gone.
    QCOMPARE(resolveToken(AEDesc::byName(aeCode("sJob"), "other.pdf"), token), 0);
    QCOMPARE(token.tokenObject, static_cast<QObject *>(current));
}

// --- The job class ------------------------------------------------------------------

// The job handler table answers the job commands in their event rows and
// routes 'Slog' and 'fPrc' to the application-level commands.
void tst_AEClasses::jobHandlerSlots()
{
    const QStringList jobEvents{"cnte", "doex", "getd", "setd", "Slog", "jCrP", "jSeN", "jSeS",
                                "jSeD", "jSeL", "jSeT", "jFai", "PrWr", "PrRd", "fPrc", "jSFF",
                                "jSeF", "jFar", "CrDt", "Dasc", "EmDa", "vEas", "vEan", "vEab",
                                "vEad", "rARs", "chSF", "sNeF", "jOFa", "ojiF", "oOcs", "oMRo"};
    // Unlike handlerSlots this finds the tables by class code, so it doesn't depend on their
    // order. Both pointers must be found before the loop uses them.
    const MOSLCommandHandler *jobs = nullptr;
    const MOSLCommandHandler *application = nullptr;
    for (const MOSLClassEntry &entry : kClassTable) {
        if (entry.classCode == aeCode("sJob"))
            jobs = entry.handlers;
        if (entry.classCode == cApplication)
            application = entry.handlers;
    }
    QVERIFY(jobs && application);
    for (int row = 0; row < kEventTableRows; ++row) {
        const QString id = aeCodeText(kEventTable[row].eventID);
        // A row without an event id must be empty, whatever text the id 0 turns into; that is why
        // the id is tested before the list is searched.
        QCOMPARE(jobs[row] != nullptr, kEventTable[row].eventID && jobEvents.contains(id));
    }
    // The two rows are fixed numbers, so their event ids are checked first. If the event table
    // shifts, those checks fail instead of two unrelated handlers being compared.
    const int slog = 8;
    const int failProcess = 37;
    QCOMPARE(aeCodeText(kEventTable[slog].eventID), QStringLiteral("Slog"));
    QVERIFY(jobs[slog] == application[slog]);
    QCOMPARE(aeCodeText(kEventTable[failProcess].eventID), QStringLiteral("fPrc"));
    QVERIFY(jobs[failProcess] == application[failProcess]);
}

void tst_AEClasses::jobProperties_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<AEDesc>("expected"); // null: the job's name as text
    QTest::addColumn<int>("error");
    QTest::newRow("name") << "sNam" << AEDesc() << 0;
    QTest::newRow("extension") << "jExt" << AEDesc::fromText("pdf") << 0;
    QTest::newRow("is file") << "jFiE" << AEDesc::fromBool(true) << 0;
    QTest::newRow("is folder") << "jFoE" << AEDesc::fromBool(false) << 0;
    // The file that newJob() makes is 8 bytes long. If the fixture writes other content, this
    // number changes with it.
    QTest::newRow("byte count") << "jBCo" << AEDesc::fromLong(8) << 0;
    QTest::newRow("file count") << "jFCo" << AEDesc::fromLong(1) << 0;
    QTest::newRow("priority") << "jPRi" << AEDesc::fromLong(0) << 0;
    QTest::newRow("e-mail addresses") << "jEmA" << AEDesc::list() << 0;
    QTest::newRow("best type") << "pbst" << AEDesc::fromType(typeType, aeCode("sJob")) << 0;
    // The flow name is a property of the wendro. A job doesn't inherit it, unlike the wendro,
    // which answers the environment's properties.
    QTest::newRow("not served") << "Flnm" << AEDesc() << int(errAENoSuchObject);
}

void tst_AEClasses::jobProperties()
{
    QFETCH(QString, property);
    QFETCH(AEDesc, expected);
    QFETCH(int, error);
    Job *job = newJob(QStringLiteral("card.pdf"));
    AppleScriptRunObjects run(QList<QObject *>{job, newWendro()});
    AEDesc specifier;
    // The specifier is taken from the model and not written out, so the test follows whatever file
    // name the job got.
    QCOMPARE(ASGetJob(specifier), 0);
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(codeOf(property), specifier), result), error);
    // The name is compared with what the job itself reports, because the table is filled before
    // any job exists.
    if (error == 0)
        QCOMPARE(result, expected.isNull() ? AEDesc::fromText(job->getName()) : expected);
}

// A byte count beyond 32 bits comes as a real, never cut.
void tst_AEClasses::jobByteCountBeyond32Bits()
{
    Job *job = newJob(QStringLiteral("huge.tif"));
    // 5 << 30 is 5,368,709,120, above the 4,294,967,295 that 32 bits can hold. The cast to qint64
    // comes before the shift, as an int would overflow. A double holds this number exactly, so the
    // comparison below may ask for equality.
    QVERIFY(QFile::resize(job->getPath(), qint64(5) << 30)); // sparse
    AppleScriptRunObjects run(QList<QObject *>{job, newWendro()});
    AEDesc specifier;
    QCOMPARE(ASGetJob(specifier), 0);
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("jBCo"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromDouble(double(qint64(5) << 30)));
}

// The current job and the jobs handed out are named by their file names,
// each resolving to itself; made jobs get unique ids from 0, which no later
// run resolves.
void tst_AEClasses::jobSpecifiers()
{
    Job *current = newJob(QStringLiteral("current.pdf"));
    Job *sibling = newJob(QStringLiteral("sibling.pdf"));
    QPointer<QObject> made;
    {
        AppleScriptRunObjects run(QList<QObject *>{current, newWendro()});
        AEDesc specifier;
        QCOMPARE(ASGetJob(specifier), 0);
        // The name is the last part of the job's path and not the name the test passed in, since
        // the fixture decides what the file is finally called.
        QCOMPARE(specifier, AEDesc::byName(aeCode("sJob"), QFileInfo(current->getPath()).fileName()));
        // Overwrites the specifier with that of the sibling and registers its name. Reaching the
        // sibling below proves the registration worked, since an unknown name would have led to
        // the current job.
        QCOMPARE(createNewJob(sibling, specifier), 0);
        MOSLToken token;
        QCOMPARE(resolveToken(specifier, token), 0);
        QCOMPARE(token.tokenObject, static_cast<QObject *>(sibling));

        AEDesc make = makeEvent("core", "crel");
        make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("sJob")));
        AEDesc first;
        QCOMPARE(send(make, &first), 0);
        // Jobs made by a script are named by number and not by file name: 0 for the first and 1
        // for the second, although two jobs with names are already known to the run.
        QCOMPARE(first, AEDesc::byUniqueID(aeCode("sJob"), AEDesc::fromLong(0)));
        AEDesc second;
        QCOMPARE(send(make, &second), 0);
        QCOMPARE(second, AEDesc::byUniqueID(aeCode("sJob"), AEDesc::fromLong(1)));
        QCOMPARE(resolveToken(first, token), 0);
        // Kept in a guarded pointer because the object is to be watched beyond this run, until the
        // frame frees it.
        made = token.tokenObject;
        QVERIFY(made && made != current);
        QVERIFY(qobject_cast<Job *>(made));
        // A make with properties sets them on the new job.
        AEDesc properties = AEDesc::record();
        // The record's keys are property codes, the same ones a 'setd' would name. The event is
        // reused from above, so this is the third job of the run.
        properties.put(aeCode("jPRi"), AEDesc::fromLong(3));
        make.put(keyAEData, properties);
        AEDesc third;
        QCOMPARE(send(make, &third), 0);
        AEDesc priority;
        QCOMPARE(getData(AEDesc::property(aeCode("jPRi"), third), priority), 0);
        QCOMPARE(priority, AEDesc::fromLong(3));
    }
    AppleScriptRunObjects next(QList<QObject *>{current, newWendro()});
    MOSLToken token;
    // A number has no fallback to the current job, unlike a name, so an id of the ended run is an
    // error.
    QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("sJob"), AEDesc::fromLong(0)), token),
             int(errAENoSuchObject));
    // The made job belongs to the frame and not to the run. It may outlast the run, but it has to
    // be gone once the frame's collector has released its objects.
    m_frame->getGarbageCollector()->releaseAll();
    QVERIFY(made.isNull());
}

void tst_AEClasses::jobSetters()
{
    Job *job = newJob(QStringLiteral("set.pdf"));
    AppleScriptRunObjects run(QList<QObject *>{job, newWendro()});
    AEDesc specifier;
    QCOMPARE(ASGetJob(specifier), 0);
    // Sends a 'setd' for one property of the job and returns the status, so each line below checks
    // the whole way from the event to the Job object.
    auto set = [&](const char(&property)[5], const AEDesc &value) {
        AEDesc e = makeEvent("core", "setd", AEDesc::property(aeCode(property), specifier));
        e.put(keyAEData, value);
        return send(e);
    };
    // Reading stops at the item that does not convert; what came before is set.
    QCOMPARE(set("jEmA", AEDesc::list({AEDesc::fromText("a@x.org"), AEDesc::fromText("b@x.org"),
                                       AEDesc::record(), AEDesc::fromText("c@x.org")})),
             int(errAECoercionFail));
    // The list was a, b, a record and c. The record stops it with a coercion error: a and b are
    // kept, and c is never reached, although it would convert.
    QCOMPARE(job->getEmailAddresses(), (QStringList{"a@x.org", "b@x.org"}));
    QCOMPARE(set("jHiP", AEDesc::list({AEDesc::fromText("Top"), AEDesc::fromLong(2)})), 0);
    // The number 2 in the list arrives as the text "2"; items are coerced one by one to the type
    // the property needs.
    QCOMPARE(job->getHierarchyPath(), (QStringList{"Top", "2"}));
    QCOMPARE(set("jEmB", AEDesc::fromText("Hello")), 0);
    QCOMPARE(job->getEmailBody().trimmed(), QStringLiteral("Hello"));
    QCOMPARE(set("jPRi", AEDesc::fromText("12")), 0);
    // Coercion works in the other direction too: the text "12" becomes the number 12.
    QCOMPARE(job->getPriority(), 12);
    QCOMPARE(set("sNam", AEDesc::fromText("other")), int(errAENotModifiable));
    QCOMPARE(set("jJoS", AEDesc::fromText("Done")), int(errAENotModifiable));
}

void tst_AEClasses::jobCommands_data()
{
    QTest::addColumn<QString>("eventID");
    QTest::addColumn<AEDesc>("parameters"); // a record of the event's parameters
    QTest::addColumn<int>("error");
    QTest::addColumn<AEDesc>("expected"); // '****': any result
    // A marker for rows whose result can't be known in advance, such as a generated path. The
    // wildcard type can't be mistaken for a real expectation, while a null descriptor means that
    // the result has to be empty.
    const AEDesc any(typeWildCard, QByteArray());
    // Packs the parameters into a record keyed by their four-character codes, so that a row can
    // list them inline. The test unpacks them into the event one by one.
    auto params = [](std::initializer_list<std::pair<const char *, AEDesc>> items) {
        AEDesc record = AEDesc::record();
        for (const auto &item : items)
            record.put(codeOf(QLatin1String(item.first)), item.second);
        return record;
    };
    // The numbers in this table are the standard Apple event errors: -1728 is errAENoSuchObject
    // and -1701 is errAEDescNotFound. Here both name and extension are absent; the next row has
    // both present but empty, which succeeds with no value.
    QTest::newRow("path without name and extension") << "jCrP" << params({}) << -1728 << AEDesc();
    QTest::newRow("path with both empty")
        << "jCrP" << params({{"sNam", AEDesc::fromText("")}, {"sExt", AEDesc::fromText("")}})
        << 0 << AEDesc();
    QTest::newRow("path by name") << "jCrP" << params({{"sNam", AEDesc::fromText("x.txt")}}) << 0
                                  << any;
    QTest::newRow("single without path") << "jSeS" << params({}) << -1701 << AEDesc();
    QTest::newRow("data without level")
        << "jSeD" << params({{"sPth", AEDesc::fromText("/tmp/x")}}) << -1701 << AEDesc();
    QTest::newRow("send to a connection that is not there")
        << "jSeT"
        << params({{"sPth", AEDesc::fromText("/tmp/x")},
                   {"jpCo", AEDesc::byName(aeCode("sCon"), QStringLiteral("99"))}})
        << -1728 << AEDesc();
    // The reference itself resolves, but to a wendro. The command has to check what kind of object
    // it got and not only that it got one.
    QTest::newRow("send to a reference that is no connection")
        << "jSeT"
        << params({{"sPth", AEDesc::fromText("/tmp/x")}, {"jpCo", kGlobalWendro}}) << -1728
        << AEDesc();
    QTest::newRow("fail without message") << "jFai" << params({}) << -1701 << AEDesc();
    QTest::newRow("private data without value")
        << "PrWr" << params({{"PrTg", AEDesc::fromText("t")}}) << -1728 << AEDesc();
    // Data that was never written reads as empty text with success, so a script can't tell it from
    // a stored empty text by the error.
    QTest::newRow("private data not there")
        << "PrRd" << params({{"PrTg", AEDesc::fromText("none")}}) << 0 << AEDesc::fromText("");
    QTest::newRow("associate what is no dataset")
        << "Dasc" << params({{"dTag", AEDesc::fromText("t")}, {"dVal", kGlobalWendro}}) << -1728
        << AEDesc();
    // The variable gives the job's name, which is no number. The answer is 0.0 with success rather
    // than a coercion error.
    QTest::newRow("number of a value that is none")
        << "vEan" << params({{"vVrb", AEDesc::fromText("[Job.Name]")}}) << 0
        << AEDesc::fromDouble(0.0);
    QTest::newRow("variable without name") << "vEas" << params({}) << -1701 << AEDesc();
    QTest::newRow("variable of a wendro that is not there")
        << "vEas"
        << params({{"vVrb", AEDesc::fromText("[Job.Name]")},
                   {"vWnd", AEDesc::byName(aeCode("sCon"), QStringLiteral("99"))}})
        << -1728 << AEDesc();
    QTest::newRow("same family as a reference that is no job")
        << "chSF" << params({{"sAjb", kGlobalWendro}}) << -1728 << AEDesc();
    // The list of occurrences can be empty, so this succeeds. The next row asks for a single one,
    // the most recent, and there "none" can only be an error.
    QTest::newRow("no occurrences") << "oOcs" << params({}) << 0 << AEDesc::list();
    QTest::newRow("no most recent occurrence") << "oMRo" << params({}) << -1728 << AEDesc();
    QTest::newRow("refresh arrival stamp") << "rARs" << params({}) << 0 << AEDesc();
    QTest::newRow("start new family") << "sNeF" << params({}) << 0 << AEDesc();
}

void tst_AEClasses::jobCommands()
{
    QFETCH(QString, eventID);
    QFETCH(AEDesc, parameters);
    QFETCH(int, error);
    QFETCH(AEDesc, expected);
    Job *job = newJob(QStringLiteral("cmd.pdf"));
    AppleScriptRunObjects run(QList<QObject *>{job, newWendro()});
    AEDesc specifier;
    QCOMPARE(ASGetJob(specifier), 0);
    AEDesc e = AEDesc::appleEvent(aeCode("FlSU"), codeOf(eventID));
    e.put(keyDirectObject, specifier);
    // The direct object is put in first and the row's parameters are added under their own keys,
    // so a row leaves the job as the target unless it names the direct object itself.
    for (const AEKeyedDesc &item : parameters.items())
        e.put(item.key, item.desc);
    AEDesc result;
    QCOMPARE(send(e, &result), error);
    // Failing rows are compared too: their expected value is null, so a command that fails must
    // not leave a result behind.
    if (expected.type() != typeWildCard)
        QCOMPARE(result, expected);
    else
        QVERIFY(!result.isNull());
}

// Commands with their effects on the job.
void tst_AEClasses::jobCommandEffects()
{
    Job *job = newJob(QStringLiteral("effects.pdf"));
    Job *other = newJob(QStringLiteral("other.pdf"));
    AppleScriptRunObjects run(QList<QObject *>{job, newWendro()});
    AEDesc specifier;
    QCOMPARE(ASGetJob(specifier), 0);
    // Sends a job command with the current job as the direct object. The result is optional, for
    // commands where only the status or the effect counts.
    auto command = [&](const char(&id)[5], std::initializer_list<std::pair<const char *, AEDesc>> ps,
                       AEDesc *result = nullptr) {
        AEDesc e = makeEvent("FlSU", id, specifier);
        for (const auto &p : ps)
            e.put(codeOf(QLatin1String(p.first)), p.second);
        return send(e, result);
    };
    QCOMPARE(command("PrWr", {{"PrTg", AEDesc::fromText("tag")}, {"PrVl", AEDesc::fromText("v1")}}),
             0);
    AEDesc value;
    // The write and the read are separate events, so the value has to be kept with the job under
    // its tag.
    QCOMPARE(command("PrRd", {{"PrTg", AEDesc::fromText("tag")}}, &value), 0);
    QCOMPARE(value, AEDesc::fromText("v1"));

    // The family of another job: each member's specifier finds that job.
    AEDesc otherSpecifier;
    // Registers the other job's name first. Without this its specifier would fall back to the
    // current job and the family of the wrong job would be asked for.
    QCOMPARE(createNewJob(other, otherSpecifier), 0);
    AEDesc same;
    // The job is compared with itself, the simplest case in which the answer has to be true.
    QCOMPARE(command("chSF", {{"sAjb", specifier}}, &same), 0);
    QCOMPARE(same, AEDesc::fromBool(true));
    AEDesc family;
    QCOMPARE(command("ojiF", {{"sAjb", otherSpecifier}}, &family), 0);
    QCOMPARE(family.type(), DescType(typeAEList));
    // The file name in each specifier must equal the file name of the job it leads to. A name that
    // wasn't registered would reach the current job instead and show up here as a mismatch.
    for (const AEKeyedDesc &member : family.items()) {
        MOSLToken token;
        QCOMPARE(resolveToken(member.desc, token), 0);
        QCOMPARE(QFileInfo(qobject_cast<Job *>(token.tokenObject)->getPath()).fileName(),
                 textOf(*member.desc.find(keyAEKeyData)));
    }
    // The current job's own name still finds the current job.
    MOSLToken self;
    QCOMPARE(resolveToken(specifier, self), 0);
    QCOMPARE(self.tokenObject, static_cast<QObject *>(job));

    // A send along a connection records its copy task.
    QCOMPARE(command("jSeT", {{"sPth", AEDesc::fromText(job->getPath())},
                              {"jpCo", AEDesc::byName(aeCode("sCon"), QStringLiteral("11"))}}),
             0);
    // The send is noted as a task in the frame, filed under the job's ticket; one command makes
    // exactly one task.
    QCOMPARE(m_frame->getCopyTasks(job->ticket()).size(), 1);

    // Each ask for the most recent occurrence hands out a copy of its own.
    job->ticket()->addOccurrence(DVCore::OccurrenceFullInfo(
        QStringLiteral("Processed"), m_fixture->flow.get(), QStringLiteral("test"), nullptr));
    AEDesc first;
    AEDesc second;
    QCOMPARE(command("oMRo", {}, &first), 0);
    QCOMPARE(command("oMRo", {}, &second), 0);
    // The occurrence is the same, but the two specifiers must differ, so a script can change one
    // copy without altering the other. The loop then shows that both can be used.
    QVERIFY(first != second);
    for (const AEDesc &occurrence : {first, second}) {
        MOSLToken token;
        QCOMPARE(resolveToken(occurrence, token), 0);
        QVERIFY(token.tokenObject);
        QCOMPARE(token.tokenClass, DescType(aeCode("SOcu")));
    }

    QCOMPARE(command("jFai", {{"sMes", AEDesc::fromText("broken")}}), 0);
    QVERIFY(job->isFailed());

    // A path by extension in the run's temporary folder, as an HFS path.
    AEDesc path;
    // Only an extension is given, so the model has to make up the rest of the name. That is why
    // just the ending is checked.
    QCOMPARE(command("jCrP", {{"sExt", AEDesc::fromText("txt")}}, &path), 0);
    // The ending is tested on the POSIX form, while the colon is looked for in the text as the
    // script receives it, which has to be in HFS notation.
    const QString posix = ensurePosixPath(textOf(path));
    QVERIFY(posix.endsWith(QLatin1String(".txt")));
    QVERIFY(textOf(path).contains(QLatin1Char(':')));
}

// Two runs on two threads at once: each resolves the global wendro, its
// job names and its registries' unique ids to its own objects, and each
// registry starts its ids at 0.
void tst_AEClasses::twoThreadsHaveTheirOwnRuns()
{
    // Each run has its own frame. They are declared before the threads, so they are destroyed
    // after them and the objects stay valid while a worker still uses them.
    std::unique_ptr<BaseFrameworkEnvironment> frames[2] = {newFrame(), newFrame()};
    Wendro *wendros[2];
    Job *jobs[2];
    // The objects are made here, one after the other, because both come from the same fixture; the
    // workers only bind and look up.
    for (int i = 0; i < 2; ++i) {
        wendros[i] = new Wendro(m_fixture->flow.get(), QStringLiteral("2"), frames[i].get(),
                                nullptr, &m_log);
        const QString path =
            m_fixture->makeJob(m_fixture->in, QStringLiteral("t%1.pdf").arg(i), "2");
        jobs[i] = new Job(m_fixture->ticketOf(path), frames[i].get(), &m_log, true);
    }
    QSemaphore inside;
    QSemaphore go;
    // The workers count failures instead of using QCOMPARE, which would merely return from the
    // lambda. The counter is atomic because both threads write to it, and it is checked once they
    // have ended.
    std::atomic<int> mismatches{0};
    auto runOn = [&](int i) {
        AppleScriptRunObjects run(QList<QObject *>{jobs[i], wendros[i]});
        FrameworkObject *mine[3];
        ASObjectCollection *maps = getMapCollection(frames[i].get(), &m_log);
        for (int n = 0; n < 3; ++n) {
            mine[n] = new FrameworkObject(frames[i].get(), &m_log);
            // Each thread has to see 0, 1 and 2. With a shared registry the second one would go on
            // counting from where the first had got to.
            if (maps->enterWithUniqueId(mine[n]) != n)
                ++mismatches;
        }
        // Both threads register the same name for different jobs, so whichever came last would win
        // if the names were shared.
        ASRegisterJobName(QStringLiteral("shared name"), jobs[i]);
        // Reports that this run is set up and then waits. Without this meeting point one thread
        // could finish before the other starts, and the runs would never overlap.
        inside.release();
        go.acquire(); // both runs are set up now
        // Many short rounds give the two threads a good chance to interleave. Each round repeats
        // all three lookups: the wendro, the job by name and one of the objects by id.
        for (int round = 0; round < 300; ++round) {
            MOSLToken token;
            if (resolveToken(kGlobalWendro, token) != noErr || token.tokenObject != wendros[i])
                ++mismatches;
            if (resolveToken(AEDesc::byName(aeCode("sJob"), "shared name"), token) != noErr
                || token.tokenObject != jobs[i])
                ++mismatches;
            // Goes through the three ids in turn: round 4 asks for id 1 and expects mine[1]. The
            // other thread has an object under the same id, so a mix-up changes the pointer.
            const AEDesc id = AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(round % 3));
            if (resolveToken(id, token) != noErr || token.tokenObject != mine[round % 3])
                ++mismatches;
        }
    };
    std::unique_ptr<QThread> one(QThread::create(runOn, 0));
    std::unique_ptr<QThread> two(QThread::create(runOn, 1));
    one->start();
    two->start();
    // Waits until both workers have bound their runs, at most 30 seconds, so that a worker that
    // never gets there fails the test instead of hanging it.
    QVERIFY(inside.tryAcquire(2, 30000));
    MOSLToken token;
    // Two runs are active at this moment, yet the main thread has bound none and must find no
    // wendro. That is why the check stands before the workers are let go.
    QCOMPARE(resolveToken(kGlobalWendro, token), int(errAENoSuchObject)); // not this thread's
    go.release(2);
    // Both threads must have ended before the counter is read and before the locals they use by
    // reference go out of scope.
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    QCOMPARE(mismatches.load(), 0);
}

// Provides main(), which sets up the Qt application object and runs the slots above. As the class
// with Q_OBJECT is defined in this source file and not in a header, the generated moc code has to
// be included below it.
QTEST_MAIN(tst_AEClasses)
#include "tst_aeclasses.moc"
