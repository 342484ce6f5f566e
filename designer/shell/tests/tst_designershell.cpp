// The designer shell's settings store (keys, the designer-port rule, the
// store the server reads), its error type, its thread pause and the
// server-running checker against a scripted designer-service peer.
#include "scriptedpeer.h"
#include "designer/connection/sarocconnection.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/shell/serverrunningchecker.h"
#include "guilib/shell/suspendthread.h"
#include "designer/shell/wendrodesignererror.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "core/flow/xmlvalues.h"
#include "tests/support/temproot.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

using Omvika::ConfigurationManager;

namespace {

// Starts the environment of a program in bin/ of the test root, with a
// customisation in the "Customization" folder beside bin/ that holds
// `portNumber` (none when null).
void useCustomisation(const TestSupport::TempRoot &root, const char *portNumber)
{
    // Both are static so that argv and the bytes argv[0] points to outlive this call. On a
    // repeated call program is assigned first and constData() taken afterwards, because the
    // assignment can replace the buffer.
    static QByteArray program;
    static const char *argv[2] = {nullptr, nullptr};
    program = QFile::encodeName(root.writeFile(QStringLiteral("install/bin/Lomvard"), {}));
    argv[0] = program.constData();
    DVCore::EnvManager::setUseProcessExecutable(false);
    // The file must be in place, or gone, before initialize() is given its name. In the null case
    // remove() simply returns false if there is no file, as when init() calls this on a new root.
    if (portNumber)
        root.writeFile(QStringLiteral("install/Customization/DesignerCustomization.xml"),
                       QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<Customization><PortNumber>")
                           + portNumber + "</PortNumber></Customization>\n");
    else
        QFile::remove(
            root.filePath(QStringLiteral("install/Customization/DesignerCustomization.xml")));
    // designerPortRule() gets here a second time in one test, after init() and with no finalize()
    // between, so a repeated call has to take up the new customisation.
    DVCore::EnvManager::initialize(QStringLiteral("DesignerCustomization.xml"),
                                   QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), argv);
    // The text is compared as written: "65536" and "port" must come through unchanged here, since
    // the port range is applied only when the key is read. A failing QVERIFY returns from this
    // helper alone; the calling test runs on, already marked as failed.
    QVERIFY(!portNumber || DVCore::EnvManager::appCustomPortNumber() == QLatin1String(portNumber));
}

// A scripted server whose status the test sets, and the designer's
// connection to it, stored for the running test.
struct StatusServer
{
    // Declared before the connection, so it is destroyed after it and the connection never
    // outlives the peer it talks to.
    ScriptedPeer peer;
    // Owned here; the controller gets only the raw pointer, which the destructor takes back.
    std::unique_ptr<SarocConnection> connection;

    // The order matters: the peer has to be started before its port is read, and the status is
    // scripted before a connection exists that could ask for it. On false no connection has been
    // set, so callers check the result before going on.
    bool start(const QByteArray &status)
    {
        if (!peer.start())
            return false;
        setStatus(status);
        connection = std::make_unique<SarocConnection>(
            QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QStringLiteral("pw"),
            QStringLiteral("127.0.0.1"), peer.port());
        Omvika::ApplicationController::setSarocConnection(connection.get());
        return true;
    }
    // May be called again while a checker is running; the new answer replaces the former one for
    // the same request. The text goes into the XML unescaped, so it must hold no markup
    // characters: "Server is Running" is sent as <result>Server is Running</result>.
    void setStatus(const QByteArray &text)
    {
        peer.script("GetServerStatus", ScriptedPeer::normal(ScriptedPeer::response(
                                           "GetServerStatus", "<result>" + text + "</result>")));
    }
    // A destructor's body runs before the members are destroyed, so the controller drops its
    // pointer while the connection still exists.
    ~StatusServer() { Omvika::ApplicationController::setSarocConnection(nullptr); }
};

} // namespace

// Qt Test runs each private slot as a test, except init() and cleanup(), which it calls around
// every test and every data row, and the _data slot, which supplies the rows for the test of the
// same name.
class tst_DesignerShell : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyTexts();
    void storeIsTheDesignersUnderTheSettingsFolder();
    void valuesRoundTrip();
    void designerPortRule_data();
    void designerPortRule();
    void removeKeyRemovesTheGroup();
    void preferenceValues();
    void errorMessage();
    void errorCopyKeepsItsTime();
    void suspendBlocksWithoutEvents();
    void checkerFalseBeforeItsFirstTick();
    void checkerFollowsTheStatus();
    void checkerWithoutConnection();
    void checkerValueReadWhileItWrites();

private:
    // Held by pointer so that init() can make a new folder for each test and cleanup() can delete
    // it at a chosen moment, not only when the test object dies.
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

// A new root for each test and row keeps files written by one from reaching the next. If the check
// of the root fails, Qt Test skips the test itself.
void tst_DesignerShell::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    useCustomisation(*m_root, nullptr);
}

// Also runs after a failed test, so it undoes everything a test may have left set. The environment
// is finalized before the root is deleted, because it was started with a program path inside that
// folder.
void tst_DesignerShell::cleanup()
{
    Omvika::ApplicationController::setSarocConnection(nullptr);
    DVCore::EnvManager::finalize();
    DVCore::EnvManager::setUseProcessExecutable(true);
    m_root.reset();
}

void tst_DesignerShell::keyTexts()
{
    // The preference keys are the core's texts, so that the designer's own
    // settings and the server's preferences document agree.
    QCOMPARE(ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT,
             DVCore::XMLValues::UP_AD_APPDATAROOT);
    QCOMPARE(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT,
             DVCore::XMLValues::UP_IC_OMVIKAPORT);
    QCOMPARE(ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP,
             DVCore::XMLValues::UP_PR_REACTIVATEFLOWS);
    QCOMPARE(ConfigurationManager::PREF_UI_LANGUAGE, DVCore::XMLValues::UP_UI_LANGUAGE);
    // The constants carry different prefixes, UI on one side and PR on the other; only their texts
    // have to agree.
    QCOMPARE(ConfigurationManager::PREF_UI_LANGUAGEENVIRONMENT,
             DVCore::XMLValues::UP_PR_LANGUAGEENVIRONMENT);
    QCOMPARE(ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS,
             DVCore::XMLValues::UP_UI_HIDECONF);
    QCOMPARE(ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE,
             DVCore::XMLValues::UP_UI_LARGEICONS);
    QCOMPARE(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER,
             DVCore::XMLValues::UP_UI_WHENEXIT);
    const QStringList keys = {
        ConfigurationManager::GENERAL_ISPROCESSING,
        ConfigurationManager::GENERAL_LASTACTIVEFLOWS,
        ConfigurationManager::GENERAL_LASTFOLDERBROWSERPATH,
        ConfigurationManager::GENERAL_LASTDESIGNERPATH,
        ConfigurationManager::GENERAL_LASTEXPORTPATH,
        ConfigurationManager::GENERAL_LASTEXPORTALLPATH,
        ConfigurationManager::GENERAL_LASTIMPORTPATH,
        ConfigurationManager::GENERAL_SCALETOFITFLOWS,
        ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT,
        ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT,
        ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP,
        ConfigurationManager::PREF_UI_LANGUAGE,
        ConfigurationManager::PREF_UI_LANGUAGEENVIRONMENT,
        ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS,
        ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE,
        ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER,
        ConfigurationManager::WORKSPACE_CS_TILESINAROW,
        ConfigurationManager::WORKSPACE_HDR_DASHBOARDPANE,
        ConfigurationManager::WORKSPACE_HDR_FILESPANE,
        ConfigurationManager::WORKSPACE_HDR_FLOWSPANE,
        ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE1,
        ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE2,
        ConfigurationManager::WORKSPACE_HDR_MESSAGEPANE3,
        ConfigurationManager::WORKSPACE_HDR_PREFERENCESPANE,
        ConfigurationManager::WORKSPACE_HDR_PROPERTIESPANE,
        ConfigurationManager::WORKSPACE_HDR_USERSPANE_USERS,
        ConfigurationManager::WORKSPACE_HDR_USERSPANE_SUBMITPOINTS,
        ConfigurationManager::WORKSPACE_HDR_USERSPANE_CHECKPOINTS,
        ConfigurationManager::WORKSPACE_VIEW,
        ConfigurationManager::WORKSPACE_VIEWCANVAS,
        ConfigurationManager::WORKSPACE_VIEWLAYOUT,
        ConfigurationManager::WORKSPACE_WINDOWPOSITION,
        ConfigurationManager::WORKSPACE_WINDOWSIZE,
        ConfigurationManager::WORKSPACE_WINDOWSTATE,
    };
    QCOMPARE(keys.size(), 34);
    // A set drops duplicates, so two constants with the same text would give 33 here. Such a pair
    // would overwrite each other's values in the store.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 34);
    // These texts are spelled out because they are the names values are stored under: after a
    // change, a value saved under the old text would no longer be found.
    QCOMPARE(ConfigurationManager::WORKSPACE_HDR_USERSPANE_CHECKPOINTS,
             QStringLiteral("Workspace/Headers/UsersPane_CheckPoints"));
    QCOMPARE(ConfigurationManager::WORKSPACE_CS_TILESINAROW,
             QStringLiteral("Workspace/Canvas/TilesInARow"));
    QCOMPARE(ConfigurationManager::GENERAL_SCALETOFITFLOWS,
             QStringLiteral("General/ScaleToFitFlows"));
}

// Writes through ConfigurationManager and reads back by two other routes, a QSettings built by
// hand and the core's designerStore(), so all three must mean the same store.
void tst_DesignerShell::storeIsTheDesignersUnderTheSettingsFolder()
{
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_VIEW, 4);
    // The store the server reads the designer's records from.
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                        QStringLiteral("Tamsel Software"), QStringLiteral("Lomvard Designer"));
        // Checked before the value: the same two names could otherwise lead to the settings of the
        // account running the test. The file name is printed on failure.
        QVERIFY2(store.fileName().startsWith(DVCore::AppPaths::settingsFolder()
                                             + QStringLiteral("/user/")),
                 qPrintable(store.fileName()));
        QCOMPARE(store.value(QStringLiteral("Workspace/View")).toInt(), 4);
    }
    QCOMPARE(DVCore::SettingsStores::designerStore()->value(QStringLiteral("Workspace/View")),
             QVariant(4));
}

void tst_DesignerShell::valuesRoundTrip()
{
    // Nothing has been stored under this key yet, so the caller's default comes back. After the
    // write below the same default is passed again and must lose to the stored 1024 x 700.
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::WORKSPACE_WINDOWSIZE,
                                            QSize(800, 600)),
             QVariant(QSize(800, 600)));
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_WINDOWSIZE, QSize(1024, 700));
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::WORKSPACE_WINDOWSIZE,
                                            QSize(800, 600))
                 .toSize(),
             QSize(1024, 700));
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_SCALETOFITFLOWS,
                                   QStringList{QStringLiteral("1"), QStringLiteral("4")});
    // The extra parentheses around the expected list keep its comma from being read as a separator
    // of macro arguments.
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_SCALETOFITFLOWS)
                 .toStringList(),
             (QStringList{QStringLiteral("1"), QStringLiteral("4")}));
    // Written values are read by the next caller at once, on any thread.
    QString seen;
    // Reads a key this test never writes, so the result is the default "Yes" whichever thread gets
    // to the store first.
    std::thread reader([&seen] {
        seen = ConfigurationManager::getValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                              QStringLiteral("Yes"))
                   .toString();
    });
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_LASTIMPORTPATH,
                                   QStringLiteral("/in"));
    // Joined before the next QCOMPARE for two reasons: seen may be read only once the thread has
    // finished, and a failing check returns at once, which would destroy a thread still joinable
    // and end the program.
    reader.join();
    QCOMPARE(seen, QStringLiteral("Yes"));
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_LASTIMPORTPATH)
                 .toString(),
             QStringLiteral("/in"));
}

// A stored value wins over the caller's default, that over a customised port from 49152 to 65535,
// and 51007 is the last resort. The rows on both sides of each limit pin the range: 49152 is
// taken, 49151 gives 51007.
void tst_DesignerShell::designerPortRule_data()
{
    QTest::addColumn<QByteArray>("custom"); // "-" for no customisation
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("fallback");
    QTest::addColumn<int>("expected");
    QTest::newRow("customised 50100") << QByteArray("50100") << QVariant() << QVariant() << 50100;
    QTest::newRow("customised 65535") << QByteArray("65535") << QVariant() << QVariant() << 65535;
    QTest::newRow("customised 49152") << QByteArray("49152") << QVariant() << QVariant() << 49152;
    QTest::newRow("customised 49151") << QByteArray("49151") << QVariant() << QVariant() << 51007;
    QTest::newRow("customised 65536") << QByteArray("65536") << QVariant() << QVariant() << 51007;
    QTest::newRow("customised text") << QByteArray("port") << QVariant() << QVariant() << 51007;
    QTest::newRow("no customisation") << QByteArray("-") << QVariant() << QVariant() << 51007;
    // 8888 lies below 49152 and is still returned: the range limits the customised port, not a
    // stored one.
    QTest::newRow("stored 8888") << QByteArray("50100") << QVariant(8888) << QVariant() << 8888;
    // The default is given as text, which is why the test compares the port through toInt().
    QTest::newRow("caller's default") << QByteArray("50100") << QVariant()
                                      << QVariant(QStringLiteral("52000")) << 52000;
}

void tst_DesignerShell::designerPortRule()
{
    QFETCH(QByteArray, custom);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, fallback);
    QFETCH(int, expected);
    // init() has already started the environment without a customisation; this starts it again
    // with the row's own before the port is asked for.
    useCustomisation(*m_root, custom == "-" ? nullptr : custom.constData());
    // An invalid QVariant means that nothing is written, so the key stays absent and the later
    // choices in the rule get their turn.
    if (stored.isValid())
        ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, stored);
    const QVariant port =
        ConfigurationManager::getValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT,
                                       fallback);
    QCOMPARE(port.toInt(), expected);
    // The rule is the designer port's only.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("InternalCommunication/Other")),
             QVariant());
}

// Fills the group at several depths, such as Workspace/View and Workspace/Headers/..., and puts
// keys outside it, to show that removal takes the whole group and nothing else.
void tst_DesignerShell::removeKeyRemovesTheGroup()
{
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_VIEW, 2);
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_HDR_FILESPANE,
                                   QByteArray("state"));
    // The layout constant is only the start of a key here; a number is appended to it, so the
    // stored key is one that no constant names.
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_VIEWLAYOUT
                                       + QStringLiteral("3"),
                                   QByteArray("layout"));
    ConfigurationManager::setValue(ConfigurationManager::WORKSPACE_CS_TILESINAROW, 5);
    ConfigurationManager::setValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                   QStringLiteral("No"));
    // Begins with the same nine letters but is another group. Removal by plain text prefix would
    // take it too; the group's name has to end at the slash.
    ConfigurationManager::setValue(QStringLiteral("WorkspaceOther/Key"), 1);
    ConfigurationManager::removeKey(QStringLiteral("Workspace"));
    for (const QString &key : {ConfigurationManager::WORKSPACE_VIEW,
                               ConfigurationManager::WORKSPACE_HDR_FILESPANE,
                               ConfigurationManager::WORKSPACE_VIEWLAYOUT + QStringLiteral("3"),
                               ConfigurationManager::WORKSPACE_CS_TILESINAROW})
        QCOMPARE(ConfigurationManager::getValue(key), QVariant());
    {
        // The loop above finds only keys it names. allKeys() lists whatever remains in the group,
        // nested keys included, so an overlooked one would show up here.
        auto store = DVCore::SettingsStores::designerStore();
        store->beginGroup(QStringLiteral("Workspace"));
        QCOMPARE(store->allKeys(), QStringList());
    }
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::GENERAL_ISPROCESSING)
                 .toString(),
             QStringLiteral("No"));
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("WorkspaceOther/Key")).toInt(), 1);
}

// getPreferenceValue() answers from the static map m_PreferenceValues, and a key missing there
// gives an invalid QVariant.
void tst_DesignerShell::preferenceValues()
{
    QVERIFY(!ConfigurationManager::getPreferenceValue(
                 ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT)
                 .isValid());
    ConfigurationManager::m_PreferenceValues.insert(
        ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT, QStringLiteral("/data"));
    QCOMPARE(ConfigurationManager::getPreferenceValue(
                 ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT),
             QVariant(QStringLiteral("/data")));
    QVERIFY(!ConfigurationManager::getPreferenceValue(ConfigurationManager::PREF_UI_LANGUAGE)
                 .isValid());
    // The map is static and belongs to the process, so a new test root does not empty it; an entry
    // left here would be seen by later tests.
    ConfigurationManager::m_PreferenceValues.clear();
}

void tst_DesignerShell::errorMessage()
{
    const Omvika::WendroDesignerError error(QStringLiteral("File access denied."));
    QCOMPARE(error.errorMessage(false), QStringLiteral("File access denied."));
    const QString timed = error.errorMessage(true);
    QVERIFY(timed.startsWith(QLatin1Char('[')));
    QVERIFY(timed.endsWith(QStringLiteral("] File access denied.")));
    // Pins the whole text, "[time] message", with the time taken from the error's own stamp and
    // not from the clock at the moment of the call.
    QCOMPARE(timed, QLatin1Char('[') + error.timeStamp().toString(Qt::TextDate)
                        + QStringLiteral("] File access denied."));
    // The message has to survive being thrown by value and caught by reference.
    try {
        throw Omvika::WendroDesignerError(QStringLiteral("x"));
    } catch (const Omvika::WendroDesignerError &caught) {
        QCOMPARE(caught.errorMessage(false), QStringLiteral("x"));
    }
}

// The copy is made more than a second after the original, so a copy that took a new time would
// differ both in its stamp and in the bracketed text.
void tst_DesignerShell::errorCopyKeepsItsTime()
{
    const Omvika::WendroDesignerError original(QStringLiteral("m"));
    Omvika::suspendThisThread(1100); // the text form counts seconds
    const Omvika::WendroDesignerError copy = original;
    QCOMPARE(copy.timeStamp(), original.timeStamp());
    QCOMPARE(copy.errorMessage(true), original.errorMessage(true));
    QVERIFY(copy.timeStamp() < QDateTime::currentDateTime());
}

void tst_DesignerShell::suspendBlocksWithoutEvents()
{
    bool delivered = false;
    // A zero timer fires as soon as the event loop runs, so it would reveal any event handling
    // during the pause.
    QTimer::singleShot(0, this, [&delivered] { delivered = true; });
    QElapsedTimer timer;
    timer.start();
    Omvika::suspendThisThread(150);
    QVERIFY(timer.elapsed() >= 150);
    QVERIFY(!delivered); // no event ran while it waited
    // Runs the event loop until the timer fires, which shows that it was pending all along. It
    // also has to fire before the test ends, because the lambda refers to a local variable.
    QTRY_VERIFY(delivered);
    // Zero and negative times must return promptly. Read as an unsigned 32-bit count of
    // milliseconds, -5 would be a wait of about 49 days.
    Omvika::suspendThisThread(0);
    Omvika::suspendThisThread(-5);
}

void tst_DesignerShell::checkerFalseBeforeItsFirstTick()
{
    StatusServer server;
    QVERIFY(server.start("Server is Running"));
    // Shows that the server already reports running, so the false answers below come from the
    // checker not having asked yet.
    QVERIFY(Omvika::ApplicationController::sarocServiceIsRunning());
    // The interval is in milliseconds, one minute here, far beyond the 100 ms wait below. Declared
    // after the server, the checker is destroyed first, while the connection still exists.
    Omvika::ServerRunningChecker checker(60000);
    QVERIFY(!checker.isServerRunning());
    checker.start();
    QVERIFY(!checker.isServerRunning());
    QTest::qWait(100);
    QVERIFY(!checker.isServerRunning()); // the first tick is an interval away
    checker.stop();
    QVERIFY(!checker.isServerRunning());
}

void tst_DesignerShell::checkerFollowsTheStatus()
{
    StatusServer server;
    QVERIFY(server.start("Server is Running"));
    auto status = [&server](const QByteArray &text) { server.setStatus(text); };
    Omvika::ServerRunningChecker checker(60000);
    checker.start();
    checker.wakeUp(); // the tick at once instead of in a minute
    // The request runs on the checker's thread, so the flag is polled. The limit of 30 seconds is
    // shorter than the one-minute interval: if wakeUp() had no effect, this would fail before the
    // regular tick could hide it.
    QTRY_VERIFY_WITH_TIMEOUT(checker.isServerRunning(), 30000);
    // Any other status, also while starting, is "not running".
    status("Server is Starting");
    checker.wakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(!checker.isServerRunning(), 30000);
    status("Server is Running");
    checker.wakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(checker.isServerRunning(), 30000);
    // A stopped checker keeps its answer; after a restart it is refreshed
    // at its next tick.
    checker.stop();
    status("Server is Stopping");
    // Gives a checker that had not really stopped time to pick up the new status.
    QTest::qWait(50);
    QVERIFY(checker.isServerRunning());
    checker.start();
    // start() does not reset the flag. It is false before the first tick only in a checker that
    // has never had an answer.
    QVERIFY(checker.isServerRunning());
    checker.wakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(!checker.isServerRunning(), 30000);
    // A failed request reads as not running.
    status("Server is Running");
    // Brings the flag back to true first; it was already false, so the fault that follows would
    // otherwise change nothing that could be seen.
    checker.wakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(checker.isServerRunning(), 30000);
    server.peer.script("GetServerStatus", ScriptedPeer::ofKind(ScriptedPeer::Kind::Fault));
    checker.wakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(!checker.isServerRunning(), 30000);
    checker.stop();
}

// With no connection set, the status query must answer false rather than fail, both when called
// directly and from the checker's thread.
void tst_DesignerShell::checkerWithoutConnection()
{
    Omvika::ApplicationController::setSarocConnection(nullptr);
    QVERIFY(!Omvika::ApplicationController::sarocServiceIsRunning());
    Omvika::ServerRunningChecker checker(1);
    checker.start();
    // At an interval of 1 ms the count soon passes 3, which shows that the thread keeps going
    // round without a connection and that the false below is more than the starting value.
    QTRY_VERIFY(checker.waitsBegun() > 3);
    QVERIFY(!checker.isServerRunning());
    checker.stop();
}

void tst_DesignerShell::checkerValueReadWhileItWrites()
{
    // The GUI thread reads the flag while the checker's thread writes it.
    StatusServer server;
    QVERIFY(server.start("Server is Running"));
    Omvika::ServerRunningChecker checker(1);
    checker.start();
    bool seen = false;
    // Reads as fast as it can, without running events, until true has been seen and five requests
    // have arrived, or 20000 reads are done. isServerRunning() stands before || so that the flag
    // is still read after seen has become true.
    for (int i = 0; i < 20000 && !(seen && server.peer.requestCount() >= 5); ++i)
        seen = checker.isServerRunning() || seen;
    // The 20000 reads can be over before five requests have arrived, so the rest are waited for
    // here.
    QTRY_VERIFY_WITH_TIMEOUT(server.peer.requestCount() >= 5, 30000);
    checker.stop();
    // No thread writes the flag any more, and stop() keeps the last answer, which for this
    // unchanged status is true.
    QVERIFY(checker.isServerRunning());
}

// Runs the tests under a QCoreApplication: that gives the timers and polling waits their event
// loop without needing a display. The moc output is included below because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_DesignerShell)
#include "tst_designershell.moc"
