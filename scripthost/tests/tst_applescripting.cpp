// The AppleScript runner end to end with a stand-in compiler and script
// program: compiling in a fresh private folder, the subroutine call and
// its parameters, the script's call-backs into the object model, the
// conversion of the answer, and the failures of each step.
#include "scripthost/applescripting.h"
#include "scripthost/osacomponent.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include "core/files/appledouble.h"
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <QtEndian>
#include <memory>

using namespace FlowTest;

namespace {

// A resource fork holding one 'scpt' resource with the bytes.
QByteArray forkWithScript(const QByteArray &script)
{
    // A resource fork is a 256-byte header area, the data and the map, here in that order. For a
    // 10-byte script the data takes 14 bytes, its length field included, so the map starts at 270.
    const quint32 dataOffset = 256;
    const quint32 dataLength = 4 + quint32(script.size());
    const quint32 mapOffset = dataOffset + dataLength;
    QByteArray map(28, '\0');
    // The map's fixed part is 28 bytes long, so the type list follows it directly at offset 28
    // from the map's start.
    qToBigEndian<quint16>(28, reinterpret_cast<uchar *>(map.data()) + 24); // type list
    qToBigEndian<quint16>(0xFFFF, reinterpret_cast<uchar *>(map.data()) + 26);
    QByteArray typeList(2 + 8 + 12, '\0');
    auto *t = reinterpret_cast<uchar *>(typeList.data());
    // Counts in the map are stored less one, so 0 stands for a single entry here and at t + 6.
    qToBigEndian<quint16>(0, t);                     // one type
    qToBigEndian<quint32>(aeCode("scpt"), t + 2);
    qToBigEndian<quint16>(0, t + 6);                 // one resource
    // This offset counts from the start of the type list: the 2 bytes of count and the 8-byte type
    // entry make 10.
    qToBigEndian<quint16>(10, t + 8);                // its reference list
    qToBigEndian<quint16>(128, t + 10);              // id
    qToBigEndian<quint16>(0xFFFF, t + 12);           // no name
    qToBigEndian<quint32>(0, t + 14);                // data at offset 0
    map += typeList;
    QByteArray fork(256, '\0');
    auto *h = reinterpret_cast<uchar *>(fork.data());
    qToBigEndian<quint32>(dataOffset, h);
    qToBigEndian<quint32>(mapOffset, h + 4);
    qToBigEndian<quint32>(dataLength, h + 8);
    qToBigEndian<quint32>(quint32(map.size()), h + 12);
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(script.size()), reinterpret_cast<uchar *>(length.data()));
    // The parts have to be joined in the order the offsets were worked out for; the length in
    // front of the script is the 4 added in dataLength.
    return fork + length + script + map;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList compileFolders(const QString &parent)
{
    return QDir(parent).entryList({QStringLiteral("WENDRO_applescript_*")},
                                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

// Jobs and elements log to m_log and the runner to m_runnerLog, so a test can tell a script's own
// messages from a failure of the run. The compiler program, its waits and the folder parent are
// static settings of AppleScripting, so cleanup sets them again after each test function or data
// row, even one that left early on a failed check.
class tst_AppleScripting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void handlerReadsItsJobAndLogs();
    void placeholdersRewritten_data();
    void placeholdersRewritten();
    void compiledScriptIsNotRewritten();
    void compileFoldersAreFreshAndPrivate();
    void compiledScriptFromItsCompanion();
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void failedCompileLeavesComponentUsable();
    void overrunningCompilerIsKilled();
    void compileFolderThatCannotBeMade();
    void noComponent();
    void descriptorsTravelWhole();
    void twoThreadsRunTheirOwnObjects();
    void abortEndsAHandlerThatNeverReturns();
    void applescriptEnvironment();

private:
    QVariant run(const QString &code, const QString &entryPoint, const QList<QVariant> &arguments,
                 const QString &compiledPath = QString());
    Wendro *newWendro(IFrameworkEnvironment *frame = nullptr);
    Job *newJob(const QString &name, IFrameworkEnvironment *frame = nullptr);

    QTemporaryDir m_hostTemp;
    QTemporaryDir m_hostData;
    RecordingLog m_managerLog;
    // Made with new in initTestCase and ended through finalize() in cleanupTestCase, which is why
    // no smart pointer holds it. It was given the paths of the two host folders and the log
    // declared above.
    HostTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;       // the jobs' and elements' log
    std::unique_ptr<RecordingLog> m_runnerLog; // the runner's own log
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
    std::unique_ptr<QTemporaryDir> m_compileParent;
    // Declared last so that it is destroyed first: it was given a raw pointer to m_runnerLog.
    std::unique_ptr<AppleScripting> m_runner;
};

void tst_AppleScripting::initTestCase()
{
    QVERIFY(m_hostTemp.isValid() && m_hostData.isValid());
    m_manager = new HostTest::EntriesManager(m_hostTemp.path(), m_hostData.path(), &m_managerLog);
    QCOMPARE(InitApplescriptSupport(), 0);
    AppleScripting::setCompilerProgram(QStringLiteral(FAKE_OSACOMPILE));
}

void tst_AppleScripting::cleanupTestCase()
{
    AppleScripting::setCompilerProgram(QString());
    IFrameworkEntriesManager::finalize();
    m_manager = nullptr;
}

void tst_AppleScripting::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    // The manager gets only a raw pointer to the flow, so the fixture must be there first and
    // cleanup must take the pointer back.
    m_manager->setFlow(m_fixture->flow.get());
    m_frame = std::make_unique<BaseFrameworkEnvironment>(nullptr, nullptr, QString(), QString(),
                                                         GlobalUserPreferences(), RunModeRegular);
    m_log = std::make_unique<RecordingLog>();
    m_runnerLog = std::make_unique<RecordingLog>();
    m_compileParent = std::make_unique<QTemporaryDir>();
    QVERIFY(m_compileParent->isValid());
    // A parent of its own for each test, so that compileFolders finds nothing but what this test's
    // runs left behind.
    AppleScripting::setCompileFolderParent(m_compileParent->path());
    // The component is handed in here, so the runner uses the test script program; noComponent
    // makes a runner without this argument.
    m_runner = std::make_unique<AppleScripting>(
        m_runnerLog.get(), m_hostTemp.path(),
        std::make_unique<ProgramOSAComponent>(QStringLiteral(FAKE_OSASCRIPT)));
}

void tst_AppleScripting::cleanup()
{
    AppleScripting::setCompilerWaits(0, 0);
    AppleScripting::setCompilerProgram(QStringLiteral(FAKE_OSACOMPILE));
    AppleScripting::setCompileFolderParent(QString());
    m_runner.reset();
    m_frame.reset();
    // The manager lets go of the flow before the fixture destroys it; the runner and the
    // environment have already gone by then.
    m_manager->setFlow(nullptr);
    m_fixture.reset();
}

// Compiles and runs the code, or runs the compiled file when a path is given; the code is then
// ignored, as compiledScriptIsNotRewritten shows. Messages made for jobs go to m_log.
QVariant tst_AppleScripting::run(const QString &code, const QString &entryPoint,
                                 const QList<QVariant> &arguments, const QString &compiledPath)
{
    return m_runner->functionCall(code, entryPoint, arguments, nullptr, m_log.get(), m_frame.get(),
                                  nullptr, compiledPath);
}

Wendro *tst_AppleScripting::newWendro(IFrameworkEnvironment *frame)
{
    return new Wendro(m_fixture->flow.get(), QStringLiteral("2"), frame ? frame : m_frame.get(),
                      nullptr, m_log.get());
}

// Makes the job in the fixture's folder first and then wraps its ticket. The tests don't delete
// the object themselves: applescriptEnvironment shows a job ending with the environment it was
// made in.
Job *tst_AppleScripting::newJob(const QString &name, IFrameworkEnvironment *frame)
{
    const QString path = m_fixture->makeJob(m_fixture->in, name, QStringLiteral("2"));
    return new Job(m_fixture->ticketOf(path), frame ? frame : m_frame.get(), m_log.get(), true);
}

// The handler reads the name of its job through the object model, logs it
// through the job and answers it; the compile folder is gone afterwards.
void tst_AppleScripting::handlerReadsItsJobAndLogs()
{
    Job *job = newJob(QStringLiteral("brochure.pdf"));
    // In the language of the test script program a number names a parameter, counted from 1: the
    // wendro is 1 and the job 2. The later lines work on the last answer, so log 2 sends the name
    // just read through the job, and return gives it back.
    const QString script = QStringLiteral("on jobarrived\n"
                                          "get sNam of 2\n"
                                          "log 2\n"
                                          "return last\n"
                                          "end\n");
    const QVariant result =
        run(script, QStringLiteral("jobArrived"),
            {QVariant::fromValue<QObject *>(newWendro()), QVariant::fromValue<QObject *>(job)});
    QCOMPARE(result, QVariant(QStringLiteral("brochure.pdf")));
    QVERIFY(!m_log->messages().isEmpty());
    const DVCore::LogMessage executing = m_log->messages().first();
    QCOMPARE(executing.severity, DVCore::SevProgress);
    QCOMPARE(executing.operation, QStringLiteral("Executing %1 entry point"));
    QCOMPARE(executing.argument, QStringLiteral("jobArrived"));
    int fromScript = 0;
    for (const DVCore::LogMessage &m : m_log->messages())
        fromScript += m.operation == QLatin1String("brochure.pdf") ? 1 : 0;
    QCOMPARE(fromScript, 1);
    QVERIFY(m_runnerLog->messages().isEmpty());
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
    // The objects of a run must be reachable through these globals only while it lasts; left set,
    // they would lead a later run to the old job.
    QVERIFY(!gJobObject && !gWendroObject && !gEnvironmentObject);
}

// The whole phrase is rewritten, not just the name: other case, tabs and line breaks become the
// plain form with single blanks, while text behind it, such as to x, stays.
void tst_AppleScripting::placeholdersRewritten_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("service") << "tell application \"Lomvard_Service\""
                             << "tell application \"Lomvard test\"";
    QTest::newRow("global, any case, blanks and line breaks")
        << "TELL \t application\n\"lomvard_service_G\" to x"
        << "tell application \"Lomvard test\" to x";
    QTest::newRow("no blank before the name") << "tell application\"Lomvard_Service\""
                                              << "tell application \"Lomvard test\"";
    QTest::newRow("current server anywhere") << "get name of application  \"current_wendro_server\""
                                             << "get name of application \"Lomvard test\"";
    QTest::newRow("other application kept") << "tell application \"Finder\""
                                            << "tell application \"Finder\"";
    // Written as one word, the phrase isn't recognised, and the service name alone isn't enough to
    // be replaced. The current server name, in contrast, needs no tell in front.
    QTest::newRow("tell needs blanks") << "tellapplication \"Lomvard_Service\""
                                       << "tellapplication \"Lomvard_Service\"";
}

void tst_AppleScripting::placeholdersRewritten()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QString source = line;
    AppleScripting::checkApplicationName(source);
    QCOMPARE(source, expected);
    // And what the compiler gets: line 2 of the compiled form.
    const QString script = QStringLiteral("on run\nreturn line 2\nend\n");
    QCOMPARE(run(line + QLatin1Char('\n') + script, QStringLiteral("run"), {}).toString(),
             expected.section(QLatin1Char('\n'), 0, 0));
}

// Each compile gets a new owner-only folder "WENDRO_applescript_" and five
// hexadecimal digits, gone after the run; the compiler sees the host name.
void tst_AppleScripting::compileFoldersAreFreshAndPrivate()
{
    // The header that the test compiler writes tells the folder it ran in and its mode, since the
    // folder itself is gone by the time the test could look. Mode 700 gives access to the owner
    // only.
    const QRegularExpression line(QStringLiteral(
        "^compiled for Lomvard test in (.*/WENDRO_applescript_[0-9a-f]{5}) mode 700$"));
    QStringList folders;
    for (int i = 0; i < 2; ++i) {
        const QString first =
            run(QStringLiteral("on go\nreturn line 1\nend"), QStringLiteral("go"), {}).toString();
        const QRegularExpressionMatch m = line.match(first);
        QVERIFY2(m.hasMatch(), qPrintable(first));
        QCOMPARE(QFileInfo(m.captured(1)).absolutePath(), m_compileParent->path());
        QVERIFY(!QFileInfo::exists(m.captured(1)));
        folders << m.captured(1);
    }
    QVERIFY(folders.at(0) != folders.at(1));
}

void tst_AppleScripting::compiledScriptIsNotRewritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.scpt"));
    QVERIFY(writeFile(path, "tell application \"Lomvard_Service\"\non run\nreturn line 1\nend\n"));
    QCOMPARE(run(QStringLiteral("ignored"), QStringLiteral("Run"), {}, path).toString(),
             QStringLiteral("tell application \"Lomvard_Service\""));
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
}

// The compiled script is the 'scpt' resource of the "._" companion when
// there is one; the data fork is not read then.
void tst_AppleScripting::compiledScriptFromItsCompanion()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.scpt"));
    QVERIFY(writeFile(path, "on run\nreturn text from the data fork\nend\n"));
    // Without a companion the data fork is read. This run is needed as a contrast: the same path
    // must give another answer once the companion exists.
    QCOMPARE(run(QString(), QStringLiteral("run"), {}, path).toString(),
             QStringLiteral("from the data fork"));
    const QByteArray fork = forkWithScript("on run\nreturn text from the resource\nend\n");
    // Writes the companion beside the file; the data fork keeps its text, so a wrong choice would
    // still answer with the old one.
    QVERIFY(DVCore::AppleDouble::writeMacInfo(path, nullptr, &fork));
    QCOMPARE(run(QString(), QStringLiteral("run"), {}, path).toString(),
             QStringLiteral("from the resource"));
}

// Script values become Qt values: no answer is an invalid QVariant, booleans stay booleans, a list
// becomes a string list, and a number arrives as text.
void tst_AppleScripting::answers_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("nothing") << "return none" << QVariant();
    QTest::newRow("true") << "return true" << QVariant(true);
    QTest::newRow("false") << "return false" << QVariant(false);
    QTest::newRow("texts") << "return list a,b c,d"
                           << QVariant(QStringList{"a", "b c", "d"});
    QTest::newRow("number") << "return number 42" << QVariant(QStringLiteral("42"));
    QTest::newRow("host name to the programs") << "return env Current_Wendro_Server"
                                               << QVariant(QStringLiteral("Lomvard test"));
    // A wendro ("global wendro") and a job give two parameters, the wendro
    // first; the number
    // gives none; a flag and a text give one each.
    QTest::newRow("parameters") << "return classes"
                                << QVariant(QStringList{"gWnd", "sJob", "bool", "utxt"});
}

void tst_AppleScripting::answers()
{
    QFETCH(QString, body);
    QFETCH(QVariant, expected);
    // Sets a wrong value in this process first, so the env row passes only when the runner gives
    // the host name to the programs it starts.
    qputenv("Current_Wendro_Server", "stale");
    // Six arguments give four parameters: the 7 and the null object are dropped, and wendro, job,
    // flag and text keep their order.
    const QList<QVariant> arguments{QVariant::fromValue<QObject *>(newWendro()), QVariant(7),
                                    QVariant::fromValue<QObject *>(newJob("a.pdf")),
                                    QVariant::fromValue<QObject *>(nullptr), QVariant(true),
                                    QVariant(QStringLiteral("text"))};
    const QVariant result = run(QStringLiteral("on go\n%1\nend\n").arg(body),
                                QStringLiteral("go"), arguments);
    QCOMPARE(result, expected);
    QVERIFY(m_runnerLog->messages().isEmpty());
}

void tst_AppleScripting::failures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no such handler") << "on other\nreturn true\nend\n"
                                     << "Message was not handled (jobarrived)";
    QTest::newRow("script error") << "on jobarrived\nerror The file is locked\nend\n"
                                   << "The file is locked";
    QTest::newRow("compile error") << "on jobarrived\nsyntax error\nend\n"
                                   << "syntax error: Expected end of line but found identifier.\n";
    // The run has no arguments, so there is no object 5. The host's answer is errAENoSuchObject,
    // -1728, and it ends up as the error text of the script.
    QTest::newRow("call-back refused") << "on jobarrived\nget sNam of 5\nreturn last\nend\n"
                                       << "host answered -1728";
}

void tst_AppleScripting::failures()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    const QVariant result = run(script, QStringLiteral("jobArrived"), {});
    // A failure is no value: the reason is in the log only.
    QVERIFY(!result.isValid());
    QCOMPARE(m_runnerLog->messages().size(), 1);
    QCOMPARE(m_runnerLog->messages().first().severity, DVCore::SevError);
    QCOMPARE(m_runnerLog->messages().first().operation,
             QStringLiteral("Error while executing AppleScript: %1"));
    QCOMPARE(m_runnerLog->messages().first().argument, expected);
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
}

void tst_AppleScripting::failedCompileLeavesComponentUsable()
{
    QVERIFY(!run(QStringLiteral("syntax error"), QStringLiteral("go"), {}).isValid());
    QCOMPARE(m_runnerLog->messages().last().argument.left(12), QStringLiteral("syntax error"));
    QCOMPARE(run(QStringLiteral("on go\nreturn text fine\nend"), QStringLiteral("go"), {}),
             QVariant(QStringLiteral("fine")));
    // A path in a folder that exists, with no program there: the compiler never starts, and the
    // folder made for it must still be removed.
    AppleScripting::setCompilerProgram(m_compileParent->filePath(QStringLiteral("missing")));
    QVERIFY(!run(QStringLiteral("on go\nreturn true\nend"), QStringLiteral("go"), {}).isValid());
    QCOMPARE(m_runnerLog->messages().last().argument, QStringLiteral("Can't start osacompile"));
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
}

void tst_AppleScripting::overrunningCompilerIsKilled()
{
    AppleScripting::setCompilerWaits(20000, 300);
    QElapsedTimer timer;
    timer.start();
    const QVariant result =
        run(QStringLiteral("compile forever"), QStringLiteral("go"), {});
    // Far above the 300 ms limit, so a slow machine passes, yet it catches a call that sat out the
    // first, longer wait instead.
    QVERIFY(timer.elapsed() < 20000);
    QVERIFY(!result.isValid());
    QCOMPARE(m_runnerLog->messages().last().argument,
             QStringLiteral("osacompile did not finish within 300 ms"));
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
}

// Nothing is written or removed when the folder can't be made.
void tst_AppleScripting::compileFolderThatCannotBeMade()
{
    // A plain file can't contain folders, so making one in it fails whatever rights the user has,
    // even as an administrator.
    const QString blocker = m_compileParent->filePath(QStringLiteral("a file"));
    QVERIFY(writeFile(blocker, "keep"));
    AppleScripting::setCompileFolderParent(blocker);
    const QVariant result = run(QStringLiteral("on go\nreturn true\nend"), QStringLiteral("go"), {});
    QVERIFY(!result.isValid());
    QCOMPARE(m_runnerLog->messages().size(), 1);
    QCOMPARE(m_runnerLog->messages().first().argument,
             QStringLiteral("Can't create a folder to compile the AppleScript in"));
    QFile kept(blocker);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
    QCOMPARE(QDir(m_compileParent->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a file")});
}

// Without the script program there is no component: the run fails with
// the error logged and the result left invalid.
void tst_AppleScripting::noComponent()
{
    setOSAScriptProgram(m_compileParent->filePath(QStringLiteral("no osascript")));
    QVERIFY(!ProgramOSAComponent::open());
    AppleScripting runner(m_runnerLog.get(), m_hostTemp.path());
    // Put back before the call: the component is looked for when the runner is made, so the run
    // must fail although the setting is restored by then.
    setOSAScriptProgram(QString());
    const QVariant result = runner.functionCall(QStringLiteral("on go\nreturn true\nend"),
                                                QStringLiteral("go"), {}, nullptr, m_log.get(),
                                                m_frame.get(), nullptr, QString());
    QVERIFY(!result.isValid());
    QCOMPARE(m_runnerLog->messages().size(), 1);
    QCOMPARE(compileFolders(m_compileParent->path()), QStringList());
}

void tst_AppleScripting::descriptorsTravelWhole()
{
    // One event with nested specifiers, a text with a blank, a negative number and a list of mixed
    // kinds, so the comparison covers several value types and levels at once.
    AEDesc event = AEDesc::appleEvent(aeCode("FlSU"), aeCode("Slog"));
    event.put(keyDirectObject, AEDesc::byName(aeCode("sJob"), QStringLiteral("a b.pdf"),
                                              AEDesc::property(aeCode("gWnd"))));
    event.put(aeCode("sLev"), AEDesc::fromShort(-3));
    event.put(aeCode("list"), AEDesc::list({AEDesc::fromDouble(2.5), AEDesc::fromBool(true)}));
    AEDesc back;
    QCOMPARE(AEDescUnflatten(AEDescFlatten(event), back), 0);
    QVERIFY(back == event);
    QCOMPARE(back.eventID(), aeCode("Slog"));
    const QByteArray bytes = AEDescFlatten(event);
    // The bytes must be used up exactly: one missing and one too many are both errors, so a
    // damaged message isn't taken for a shorter one.
    QCOMPARE(AEDescUnflatten(bytes.left(bytes.size() - 1), back), int(errAECoercionFail));
    QCOMPARE(AEDescUnflatten(bytes + "x", back), int(errAECoercionFail));
    // Nesting beyond the limit is refused.
    AEDesc deep = AEDesc::fromLong(1);
    for (int i = 0; i < 80; ++i)
        deep = AEDesc::list({deep});
    QCOMPARE(AEDescUnflatten(AEDescFlatten(deep), back), int(errAECoercionFail));
}

// Two runs on two threads at once: each handler reads its own job.
void tst_AppleScripting::twoThreadsRunTheirOwnObjects()
{
    // Each thread gets its own environment, job and wendro, all made here before the threads
    // start; the runner and the log are shared.
    std::unique_ptr<BaseFrameworkEnvironment> frames[2];
    Job *jobs[2];
    Wendro *wendros[2];
    for (int i = 0; i < 2; ++i) {
        frames[i] = std::make_unique<BaseFrameworkEnvironment>(
            nullptr, nullptr, QString(), QString(), GlobalUserPreferences(), RunModeRegular);
        jobs[i] = newJob(QStringLiteral("job%1.pdf").arg(i), frames[i].get());
        wendros[i] = newWendro(frames[i].get());
    }
    // Each thread writes only its own row, and the rows are read after both waits, so no lock is
    // needed.
    QString answers[2][5];
    auto runOn = [&](int i) {
        // Several rounds make it likelier that the two runs overlap, which is when one could see
        // the other's job.
        for (int round = 0; round < 5; ++round)
            answers[i][round] =
                m_runner
                    ->functionCall(QStringLiteral("on go\nget sNam of 2\nreturn last\nend"),
                                   QStringLiteral("go"),
                                   {QVariant::fromValue<QObject *>(wendros[i]),
                                    QVariant::fromValue<QObject *>(jobs[i])},
                                   nullptr, m_log.get(), frames[i].get(), nullptr, QString())
                    .toString();
    };
    std::unique_ptr<QThread> one(QThread::create(runOn, 0));
    std::unique_ptr<QThread> two(QThread::create(runOn, 1));
    one->start();
    two->start();
    QVERIFY(one->wait(120000));
    QVERIFY(two->wait(120000));
    for (int i = 0; i < 2; ++i)
        for (int round = 0; round < 5; ++round)
            QCOMPARE(answers[i][round], QStringLiteral("job%1.pdf").arg(i));
}

// A handler that never returns ends when another thread aborts the
// runner: its program is killed and the call returns an invalid result.
void tst_AppleScripting::abortEndsAHandlerThatNeverReturns()
{
    std::atomic<bool> returned{false};
    // A valid value beforehand, so an invalid result at the end must come from the call.
    QVariant result = QStringLiteral("unset");
    std::unique_ptr<QThread> run(QThread::create([&] {
        result = m_runner->functionCall(QStringLiteral("on go\nhang\nend"), QStringLiteral("go"), {}, nullptr,
                                        m_log.get(), m_frame.get(), nullptr, QString());
        returned = true;
    }));
    run->start();
    QTest::qWait(300);
    // The handler must still be hanging here, or the end of the call would prove nothing about
    // abort.
    QVERIFY(!returned);
    // Repeated until the call has returned: the first may come before the
    // program runs.
    for (int i = 0; i < 400 && !run->wait(50); ++i)
        m_runner->abort();
    // The loop gives up after 400 waits of 50 ms, about 20 seconds; this last wait turns giving up
    // into a failed check.
    QVERIFY(run->wait(1000));
    QVERIFY(returned);
    QVERIFY(!result.isValid());
    // The runner stays usable.
    QCOMPARE(m_runner->functionCall(QStringLiteral("on go\nreturn text ok\nend"), QStringLiteral("go"), {},
                                    nullptr, m_log.get(), m_frame.get(), nullptr, QString())
                 .toString(),
             QStringLiteral("ok"));
}

// The run frame of AppleScript runs: regular, no exceptions, its
// collector frees the run's objects.
void tst_AppleScripting::applescriptEnvironment()
{
    // A QPointer turns null when its object is deleted, so it can be asked about the job after the
    // block has ended.
    QPointer<Job> job;
    {
        ApplescriptEnvironment basic(true);
        ApplescriptEnvironment full(false);
        QVERIFY(basic.isBasicSuit());
        QVERIFY(!full.isBasicSuit());
        QCOMPARE(full.getRunMode(), RunModeRegular);
        QVERIFY(full.getGarbageCollector());
        full.throwException(QStringLiteral("ignored"));
        job = newJob(QStringLiteral("frame.pdf"), &full);
        QVERIFY(job);
    }
    // Nothing in the test deleted the job; it went with the environment it was made in.
    QVERIFY(job.isNull());
}

QTEST_MAIN(tst_AppleScripting)
#include "tst_applescripting.moc"
