// The preflight helper programs driven through their line protocol, as the
// preflight element drives them: each test lays out copies of the programs
// in a temporary installation with or without a stand-in library, starts
// them with XDG folders and a temporary folder of their own, and checks the
// replies, the files written and the stand-in's call log.
#include "core/files/applefiles.h"
#include "iccsynth.h"
#include "preflight-helper/protocol.h"

#include "tests/support/files.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

namespace {

// Generous: the programs answer at once, but sanitizer runs are slow.
constexpr int kReplyWaitMs = 60000;

// Has the qpdf program write a document without pages and gives its path back. A null string means
// that qpdf could not be started, did not finish in time or left with a nonzero code;
// waitForFinished covers the first two.
QString emptyPdf(const QString &path)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--empty"), path});
    if (!qpdf.waitForFinished(kReplyWaitMs) || qpdf.exitCode() != 0)
        return QString();
    return path;
}

// One installation: <root>/bin with the helpers, optionally the library
// kit, a registered "Pallox Server.app", XDG folders and a temporary folder.
class Installation
{
public:
    // A constructor cannot report failure, so each step feeds m_ok and a test asks ok() before it
    // relies on the layout. After the first failure the && stops further copying. No library,
    // server or scenario is put in place here; tests add what their case needs.
    Installation()
    {
        for (const char *program : {"Pallox8Helper", "Pallox4Helper", "Pallox3Helper"})
            m_ok = m_ok
                   && TestSupport::copyExecutable(QStringLiteral(HELPER_BIN_DIR "/") + QLatin1String(program),
                                     path(QStringLiteral("bin/")) + QLatin1String(program));
        for (const char *folder : {"xdg-data", "xdg-sys", "xdg-config", "xdg-config-sys", "tmp"})
            m_ok = m_ok && QDir().mkpath(path(QLatin1String(folder)));
    }

    // Covers both the temporary root and the copies made by the constructor. The install functions
    // below report their own results instead.
    bool ok() const { return m_ok && m_root.isValid(); }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString logPath() const { return path(QStringLiteral("calls.log")); }
    QStringList log() const
    {
        // A log that does not exist yet should read as no calls, and SkipEmptyParts drops the
        // piece after the final newline, so last() is a real call.
        return QString::fromUtf8(TestSupport::readFile(logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The result is ignored on purpose of the call: a log that was not there is as good as one
    // removed.
    void clearLog() const { QFile::remove(logPath()); }
    QString tmp() const { return path(QStringLiteral("tmp")); }

    // Puts the library and the parser library it is shipped with side by side. The ICC folder is
    // made empty but must exist, because installedProfilesSmoke fills it with QFile::copy, which
    // creates no folders.
    bool installKit()
    {
        const QString kit = path(QStringLiteral("Customization/PalloxLibrarySDK/"));
        return TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"),
                              kit + QStringLiteral("libPalloxLibraryAB.so"))
               && TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libxerces-c.28.0.so"),
                                 kit + QStringLiteral("libxerces-c.28.0.so"))
               && QDir().mkpath(kit + QStringLiteral("Resources/ICC"));
    }
    QString kitIccFolder() const
    {
        return path(QStringLiteral("Customization/PalloxLibrarySDK/Resources/ICC"));
    }

    // A "Pallox Server.app" registered under the bundle id, holding the
    // library of the newer interface and the older framework.
    bool installServer(const QString &bundleId)
    {
        // The application folder is the same for every bundle id; only the desktop entry differs.
        // variantFourFindsServer calls this twice, so the second call has to succeed over the
        // files of the first and leaves both ids registered for one application. The program path
        // holds a space, hence the quotes around it in the Exec line.
        const QString app = path(QStringLiteral("apps/Pallox Server.app"));
        const QString program = app + QStringLiteral("/Contents/MacOS/Pallox Server");
        return TestSupport::writeFile(program, "#!/bin/sh\n")
               && TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"),
                                 app + QStringLiteral("/Contents/MacOS/libPalloxLibraryAB.so"))
               && TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/CorvanePalloxLibrary"),
                                 app + QStringLiteral("/Contents/Frameworks/"
                                                      "CorvanePalloxLibrary.framework/"
                                                      "CorvanePalloxLibrary"))
               && QDir().mkpath(app + QStringLiteral("/Contents/Resources/ICC"))
               && QDir().mkpath(app + QStringLiteral("/Contents/FontMetrics"))
               && TestSupport::writeFile(path(QStringLiteral("xdg-data/applications/")) + bundleId
                                + QStringLiteral(".desktop"),
                            "[Desktop Entry]\nType=Application\nName=Pallox Server\nExec=\""
                                + program.toUtf8() + "\"\n");
    }
    QString serverIccFolder() const
    {
        return path(QStringLiteral("apps/Pallox Server.app/Contents/Resources/ICC"));
    }

    // Replaces the whole scenario. The library reads the file once per process, at its first
    // lookup, so it has to be written before the helper that should see it is started. An empty
    // list still writes a file, holding one newline and no entries.
    bool setScenario(const QStringList &lines) const
    {
        return TestSupport::writeFile(path(QStringLiteral("scenario.txt")),
                         lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

    // Starts from the machine's environment so that variables the programs may need stay set, then
    // points the user and system XDG folders into the installation. Replacing XDG_DATA_DIRS and
    // XDG_CONFIG_DIRS as well keeps applications, profiles and settings of the machine out of the
    // results.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("xdg-data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("xdg-sys")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("xdg-config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("xdg-config-sys")));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("PALLOX_STANDIN_SCENARIO"), path(QStringLiteral("scenario.txt")));
        env.insert(QStringLiteral("PALLOX_STANDIN_LOG"), logPath());
        return env;
    }

private:
    // Removes the whole tree when it is destroyed. The tests declare the Installation before the
    // Helper, so the helper process is ended first and does not lose its files while running.
    QTemporaryDir m_root;
    bool m_ok = true;
};

// One running helper and its replies.
class Helper
{
public:
    // Returns as soon as the process runs and reads nothing. The first line waiting is the
    // "Startup=" reply, which the caller has to take with readLine before it sends a request;
    // otherwise that line heads the answer to the first request.
    bool start(const Installation &installation, const QString &program)
    {
        m_process.setProcessEnvironment(installation.environment());
        // Keeps the error output out of the replies, which are compared line by line.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(installation.path(QStringLiteral("bin/")) + program, {});
        return m_process.waitForStarted(kReplyWaitMs);
    }
    qint64 pid() const { return m_process.processId(); }
    void setWorkingDirectory(const QString &folder) { m_process.setWorkingDirectory(folder); }

    // The next line; empty when none came in time.
    QString readLine()
    {
        // One deadline covers all the waits for a line, so output that arrives in small pieces
        // does not extend it. The wait is kept at 1 ms or more in case the deadline passes between
        // the two checks. A process that has ended stops the loop at once.
        QDeadlineTimer deadline(kReplyWaitMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning
                || !m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
        }
        // Asked again because lines written before the process ended can still be in the buffer. A
        // last piece without a newline does not count as a line and gives a null string.
        if (!m_process.canReadLine())
            return QString();
        // Only the newline is cut off. Other white space stays, so replies are compared exactly.
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

    // Sends a request and returns the lines up to and including its ending
    // reply ("<key>=Done", "=Unknown" or "=Error:...").
    QStringList request(const QString &line)
    {
        // The key is the text before the first equals sign, or the whole line when there is none:
        // "Formula=a=b=c" waits for "Formula=...", "Process" for "Process=...", and an empty line
        // for "=Unknown".
        send(line);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? line : line.left(equals);
        return readReply(key);
    }
    // Lines such as "ListErrors=Data" carry the key but no ending word, so reading goes on past
    // them, as it does for lines with other keys. Without an ending the lines collected so far are
    // returned, and the comparison in the test shows them. The bound of 10000 lines keeps a helper
    // that never stops writing from holding the test.
    QStringList readReply(const QString &key)
    {
        QStringList lines;
        for (int i = 0; i < 10000; ++i) {
            const QString reply = readLine();
            // Null marks the absence of a line; a blank reply line is empty but not null and is
            // kept.
            if (reply.isNull())
                break;
            lines << reply;
            if (reply.startsWith(key + QLatin1Char('='))) {
                const QString rest = reply.mid(key.size() + 1);
                if (rest == QLatin1String("Done") || rest == QLatin1String("Unknown")
                    || rest.startsWith(QLatin1String("Error:")))
                    break;
            }
        }
        return lines;
    }
    // QProcess buffers the text and may pass it on only inside a later wait, since the tests run
    // no event loop. The waits in readLine do this.
    void send(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    // Sets every parameter, checking each answer.
    bool set(const QStringList &assignments)
    {
        // The whole answer must be the single line "<key>=Done", so an additional line also fails.
        // The first wrong answer ends the loop, and assignments already made stay in the helper.
        for (const QString &line : assignments) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (request(line) != QStringList{key + QStringLiteral("=Done")})
                return false;
        }
        return true;
    }
    // The regular way to end a helper: the reply has to come first, then the process must leave by
    // itself. Tests call it last, since it also checks the exit code.
    bool exit()
    {
        if (request(QStringLiteral("Exit")) != QStringList{QStringLiteral("Exit=Done")})
            return false;
        return finish();
    }
    // Needs a normal end with code 0, so a crash after the last reply fails the test too. Used
    // alone when the helper ends without an Exit request, as in endOfInput.
    bool finish()
    {
        return m_process.waitForFinished(kReplyWaitMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    // The helper then reads the end of its input, as when its client goes away, while its replies
    // can still be read.
    void closeInput() { m_process.closeWriteChannel(); }
    // A failed QVERIFY or QCOMPARE returns from the test at once, without reaching exit(). The
    // kill keeps such a helper from outliving its test, and the wait lets the process be gone
    // before QProcess and the installation are destroyed.
    ~Helper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kReplyWaitMs);
        }
    }

private:
    QProcess m_process;
};

// Keeps the order of the lines, which many tests compare. The prefix is plain text: "Setting 1"
// would also take "Setting 1001", so callers end it with a space where a longer name or number
// could follow.
QStringList matching(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a "_data" partner once for
// each row. No slot depends on another, because each lays out its own installation and starts its
// own helpers; the class has no fields to carry state from one to the next.
class tst_PalloxHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noLibrary_data();
    void noLibrary();
    void protocol_data();
    void protocol();
    void emptyLinesCount();
    void endOfInput();
    void kitRun();
    void reportKinds_data();
    void reportKinds();
    void templatesWithoutFolder();
    void settings_data();
    void settings();
    void colourManagement_data();
    void colourManagement();
    void initialisation_data();
    void initialisation();
    void failingRun();
    void iccLists();
    void mutatorListsAndCache();
    void variantFourFindsServer();
    void ownCopy_data();
    void ownCopy();
    void olderHelper();
    void twoHelpersTwoFolders();
    void installedProfilesSmoke();

private:
    // A kit installation and a running Pallox8Helper past its start-up.
    bool startKit(Installation &inst, Helper &helper, const QStringList &scenario,
                  const QString &program = QStringLiteral("Pallox8Helper"));
    // The parameters of a run with real files.
    QStringList runParameters(const Installation &inst) const;
};

// A failure here makes Qt Test skip every other slot, so a missing qpdf gives one clear message
// instead of a failed run in each test that needs an input document.
void tst_PalloxHelper::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QFAIL("qpdf is needed (scripts/install-deps)");
}

// The kit and the scenario have to be there before the start, because the helper looks for its
// library while starting and reports the result in its first line. That line is consumed here, so
// the caller can go straight to requests. Files a test adds to the kit may be written before this
// call, as reportKinds does.
bool tst_PalloxHelper::startKit(Installation &inst, Helper &helper, const QStringList &scenario,
                                const QString &program)
{
    if (!inst.ok() || !inst.installKit() || !inst.setScenario(scenario)
        || !helper.start(inst, program))
        return false;
    return helper.readLine() == QLatin1String("Startup=Done");
}

// Also creates in.pdf, so it is called after the installation is known to be good. If qpdf fails,
// the Input value is empty and the failure shows in the run. Tests override single values by
// setting the same key again afterwards, as kitRun does with Output.
QStringList tst_PalloxHelper::runParameters(const Installation &inst) const
{
    const QString input = emptyPdf(inst.path(QStringLiteral("in.pdf")));
    return {QStringLiteral("Input=") + input,
            QStringLiteral("Output=") + inst.path(QStringLiteral("out.pdf")),
            QStringLiteral("Report=") + inst.path(QStringLiteral("report.pdf"))};
}

// The text after code 9999 is the only difference between the programs here: Pallox3Helper leaves
// out the word "unknown".
void tst_PalloxHelper::noLibrary_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("libraryError");
    QTest::newRow("8") << "Pallox8Helper" << "unknown Corvane Library Error";
    QTest::newRow("4") << "Pallox4Helper" << "unknown Corvane Library Error";
    QTest::newRow("3") << "Pallox3Helper" << "Corvane Library Error";
}

// A helper without a library stays usable: it reports the failure at start-up, answers each
// request that needs the library with an error, and still ends with code 0 on Exit.
void tst_PalloxHelper::noLibrary()
{
    QFETCH(QString, program);
    QFETCH(QString, libraryError);
    Installation inst;
    QVERIFY(inst.ok());
    Helper helper;
    QVERIFY(helper.start(inst, program));
    // Nothing found: the reply names where the helper looked.
    const QString startup = helper.readLine();
    // Only the beginning is compared, since the folders that follow depend on the temporary root
    // and the program.
    QVERIFY2(startup.startsWith(QStringLiteral("Startup=Error:1:Failed to load Pallox library: none was found "
                                               "(looked in ")),
             qPrintable(startup));
    QVERIFY2(startup.contains(QStringLiteral("the application '")), qPrintable(startup));
    // Process answers with the error alone, while a list command has already sent its "=Data" line
    // when the error comes. A client therefore has to expect an error after the data line too.
    QCOMPARE(helper.request(QStringLiteral("Process")),
             QStringList{QStringLiteral("Process=Error:9999:") + libraryError});
    QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
             QStringList({"ListProfiles=Data", "ListProfiles=Error:9999:" + libraryError}));
    // The ICC lists need no library: empty without an installed server.
    QCOMPARE(helper.request(QStringLiteral("ListRGBProfiles")),
             QStringList({"ListRGBProfiles=Data", "ListRGBProfiles=Done"}));
    QVERIFY(helper.exit());
}

// One program of the newer interface and the older one are driven through the same requests, which
// need no library.
void tst_PalloxHelper::protocol_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("8") << "Pallox8Helper";
    QTest::newRow("3") << "Pallox3Helper";
}

void tst_PalloxHelper::protocol()
{
    QFETCH(QString, program);
    Installation inst;
    QVERIFY(inst.ok());
    Helper helper;
    QVERIFY(helper.start(inst, program));
    // No library is installed, so what follows tests the parameter store and the line format
    // alone. The line also has to be read here to keep it out of the first answer.
    QVERIFY(helper.readLine().startsWith(QLatin1String("Startup=Error:1:")));
    QCOMPARE(helper.request(QStringLiteral("ListParams")),
             QStringList({"ListParams=Data", "ListParams=Done"}));
    // An empty value and an empty key are both accepted: "=no key" is stored under the key "". In
    // "Formula=a=b=c" only the first sign separates, so the value is "a=b=c".
    QCOMPARE(helper.request(QStringLiteral("Empty=")), QStringList{"Empty=Done"});
    QCOMPARE(helper.request(QStringLiteral("=no key")), QStringList{"=Done"});
    QCOMPARE(helper.request(QStringLiteral("Formula=a=b=c")), QStringList{"Formula=Done"});
    // The percent signs, the "%1" and the letters beyond ASCII have to come back unchanged in the
    // listing below, which fails if a value is used as a format string or loses its UTF-8 form.
    QCOMPARE(helper.request(QStringLiteral("Text=50% %1 \u00fc\u65e5")), QStringList{"Text=Done"});
    QCOMPARE(helper.request(QStringLiteral("Empty=again")), QStringList{"Empty=Done"});
    // The listing is ordered by key, not by the time of setting, which puts the empty key first.
    // The second "Empty=" request replaced the first value, so the key appears once, with "again".
    QCOMPARE(helper.request(QStringLiteral("ListParams")),
             QStringList({"ListParams=Data", "=no key", "Empty=again", "Formula=a=b=c",
                          QStringLiteral("Text=50% %1 \u00fc\u65e5"), "ListParams=Done"}));
    // Command names are case-sensitive: "exit" is unknown and the helper keeps running. A line
    // without an equals sign that is no command is echoed as the key of its "=Unknown" reply, even
    // when it holds "%1" or nothing.
    QCOMPARE(helper.request(QStringLiteral("exit")), QStringList{"exit=Unknown"});
    QCOMPARE(helper.request(QStringLiteral("%1 What")), QStringList{"%1 What=Unknown"});
    QCOMPARE(helper.request(QStringLiteral("")), QStringList{"=Unknown"});
    // Pallox3Helper is left out because it takes these results from the report file and answers
    // with another error when there is none; olderHelper checks that.
    if (program == QLatin1String("Pallox8Helper")) {
        QCOMPARE(helper.request(QStringLiteral("GetStats")),
                 QStringList({"GetStats=Data", "GetStats=Error:-1:Not processed yet"}));
        QCOMPARE(helper.request(QStringLiteral("ListErrors")),
                 QStringList({"ListErrors=Data", "ListErrors=Error:-1:Not processed yet"}));
    }
    // A line past the bound is dropped whole and answered under its key;
    // the next request is served as usual.
    helper.send(QStringLiteral("Big=") + QString(PalloxProtocol::kMaxLineBytes + 10, QLatin1Char('x')));
    // With its four characters "Big=" the line is 14 bytes longer than kMaxLineBytes, not counting
    // the newline. The error counts as an ending reply, so exactly one line is expected: a second
    // answer for the rest of the long line would turn up in the next request.
    QCOMPARE(helper.readReply(QStringLiteral("Big")),
             QStringList{QStringLiteral("Big=Error:%1:Request line longer than %2 bytes")
                             .arg(PalloxProtocol::kLineTooLongCode)
                             .arg(PalloxProtocol::kMaxLineBytes)});
    QCOMPARE(helper.request(QStringLiteral("Small=1")), QStringList{"Small=Done"});
    // The dropped line must not leave a parameter behind, not even one with a shortened value.
    QVERIFY(!helper.request(QStringLiteral("ListParams")).join(QLatin1Char('\n')).contains(QLatin1String("Big")));
    // Both requests are answered with Done although nothing has been processed. FinalizeProcess
    // comes first, and the empty listing at the end shows that ResetParams cleared the store.
    QCOMPARE(helper.request(QStringLiteral("FinalizeProcess")), QStringList{"FinalizeProcess=Done"});
    QCOMPARE(helper.request(QStringLiteral("ResetParams")), QStringList{"ResetParams=Done"});
    QCOMPARE(helper.request(QStringLiteral("ListParams")),
             QStringList({"ListParams=Data", "ListParams=Done"}));
    QVERIFY(helper.exit());
}

// A helper ends after 100 empty reads in a row, as endOfInput shows. Here 99 empty lines stay one
// short of that, and "A=1" has to restart the count: the two rounds send 198 empty lines in all,
// so a count that was not restarted would end the helper in the second round.
void tst_PalloxHelper::emptyLinesCount()
{
    Installation inst;
    QVERIFY(inst.ok());
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
    // There is no library, so this is an error line; its text does not matter here, but it has to
    // be read before the first request.
    QVERIFY(!helper.readLine().isEmpty());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 99; ++i)
            QCOMPARE(helper.request(QString()), QStringList{"=Unknown"});
        QCOMPARE(helper.request(QStringLiteral("A=1")), QStringList{"A=Done"});
    }
    QVERIFY(helper.exit());
}

// Checks that a client which goes away without sending Exit leaves nothing behind: the helper
// notices the end of its input, answers it as empty lines up to a limit, and then closes down as
// it does on Exit.
void tst_PalloxHelper::endOfInput()
{
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installKit());
    QVERIFY(QDir().mkpath(inst.path(QStringLiteral("profiles"))));
    QVERIFY(TestSupport::writeFile(inst.path(QStringLiteral("profiles/a.kfp")), "Alpha\n"));
    // The scenario names the folder the library reports as its first database. The content of
    // a.kfp is the name the library gives the profile, hence "Profile=Alpha" below.
    QVERIFY(inst.setScenario({QStringLiteral("database1=") + inst.path(QStringLiteral("profiles"))}));
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    // The folder name ends in the process id, so it has to be built while the helper runs;
    // processId() is 0 once the process has ended.
    const QString folder = inst.tmp() + QStringLiteral("/PalloxHelper_%1").arg(helper.pid());
    QVERIFY(QFileInfo(folder).isDir());
    // Listing the profile also gives the helper something to cache, which the last check of this
    // test looks for.
    QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
             QStringList({"ListProfiles=Data", "Profile=Alpha", "ListProfiles=Done"}));
    // At the end of input each read yields an empty line, and each is answered with "=Unknown".
    // The hundredth ends the helper.
    helper.closeInput();
    for (int i = 0; i < 100; ++i)
        QCOMPARE(helper.readLine(), QStringLiteral("=Unknown"));
    QVERIFY(helper.finish());
    // Output buffered before the end could still be read here, so this shows that there was no
    // reply after the hundredth.
    QCOMPARE(helper.readLine(), QString());
    // The normal end: the library finalized, the folder gone, the cache written.
    QVERIFY(inst.log().contains(QStringLiteral("KZM_Finalize")));
    // Looked at only after finish(), since the helper removes its folder on the way out.
    QVERIFY(!QFileInfo::exists(folder));
    // Pallox8Helper keeps its cache under the name Pallox4Helper. Anyone changing the path has to
    // change it here and in mutatorListsAndCache.
    QVERIFY(TestSupport::readFile(inst.path(QStringLiteral("xdg-data/Corvane/Pallox4Helper/Pallox4HelperCache")))
                .contains("<Name>Alpha</Name>"));
}

// Follows a complete session with the kit: two runs, the results of the first, the release of
// everything the library handed out, and the order of the calls at the end.
void tst_PalloxHelper::kitRun()
{
    Installation inst;
    Helper helper;
    // The scenario has two errors, one warning and no fix items, but a separate count of four
    // fixes. GetStats must therefore give Fixes=4 while ListFixes stays empty. The "assert" value
    // has three parts, a text, a number and a place, which come back as two lines.
    QVERIFY(startKit(inst, helper,
                     {QStringLiteral("error=1001:2:Font not embedded: Arial: Bold"),
                      QStringLiteral("error=1002:1:Image below 150 ppi"),
                      QStringLiteral("warning=2001:7:RGB image"), QStringLiteral("fixes=4"),
                      QStringLiteral("assert=Handle leaked|42|kzm_core.cpp line 7")}));
    // The kit's parser library is loaded beside the library.
    QVERIFY(TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(helper.pid())).contains("libxerces-c.28.0.so"));
    // startKit has already checked the installation, so no separate ok() is needed. These values
    // are POSIX paths; the next step replaces Output alone.
    QVERIFY(helper.set(runParameters(inst)));
    // Paths reach the library as the client sent them, here in the HFS form.
    const QString hfsOutput = DVCore::AppleFiles::posixPath2HFSPath(inst.path(QStringLiteral("out.pdf")));
    QVERIFY(!hfsOutput.isEmpty());
    // Setting a key again replaces its value. The save call is compared with this exact text
    // further down, so the helper must not convert the path on the way.
    QVERIFY(helper.set({QStringLiteral("Output=") + hfsOutput}));
    QVERIFY(helper.set({QStringLiteral("ProductInfo=Lomvard"), QStringLiteral("UpdateInfo=1.2")}));
    // The two assert lines have no "Process=" key, so readReply collects them until the ending
    // reply. A client sees them in the middle of the answer to Process.
    QCOMPARE(helper.request(QStringLiteral("Process")),
             QStringList({"CorvaneAssert: Handle leaked", "\t42: kzm_core.cpp line 7",
                          "Process=Done"}));
    // The library writes the input back unchanged, so equal bytes show that the HFS output path
    // led to the expected POSIX file.
    QCOMPARE(TestSupport::readFile(inst.path(QStringLiteral("out.pdf"))), TestSupport::readFile(inst.path(QStringLiteral("in.pdf"))));
    QVERIFY(TestSupport::readFile(inst.path(QStringLiteral("report.pdf"))).startsWith("Format=PDF"));
    // The order is warnings, errors, fixes, unlike the order of the list commands. Errors counts
    // the two entries, not the 2 + 1 occurrences given in them.
    QCOMPARE(helper.request(QStringLiteral("GetStats")),
             QStringList({"GetStats=Data", "Warnings=1", "Errors=2", "Fixes=4", "GetStats=Done"}));
    // The text of the first message holds colons of its own; only the first two separate the id
    // and the count.
    QCOMPARE(helper.request(QStringLiteral("ListErrors")),
             QStringList({"ListErrors=Data", "Message=1001:2:Font not embedded: Arial: Bold",
                          "Message=1002:1:Image below 150 ppi", "ListErrors=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListWarnings")),
             QStringList({"ListWarnings=Data", "Message=2001:7:RGB image", "ListWarnings=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListFixes")),
             QStringList({"ListFixes=Data", "ListFixes=Done"}));
    // The parameters stay; a second run needs no FinalizeProcess, and the
    // library keeps the identity of its first initialisation.
    QVERIFY(helper.request(QStringLiteral("ListParams")).contains(QStringLiteral("UpdateInfo=1.2")));
    // A new ProductInfo must not cause a second initialisation. The single KZM_Initialize line in
    // the log, still with product=Lomvard, covers both runs.
    QVERIFY(helper.set({QStringLiteral("ProductInfo=Changed")}));
    QCOMPARE(helper.request(QStringLiteral("Process")).last(), QStringLiteral("Process=Done"));
    const QStringList inits = matching(inst.log(), QStringLiteral("KZM_Initialize"));
    QCOMPARE(inits.size(), 1);
    const QString folder = inst.tmp() + QStringLiteral("/PalloxHelper_%1").arg(helper.pid());
    // In the log "2:" precedes paths the helper has worked out itself, such as its temporary
    // folder, and "1:" paths passed on as the client sent them.
    QCOMPARE(inits.first(), QStringLiteral("KZM_Initialize version=8 temp=2:%1 product=Lomvard update=1.2")
                                .arg(folder));
    // FinalizeProcess drops the results of the last run, so GetStats answers as before the first
    // one. The library itself stays initialised until Exit.
    QCOMPARE(helper.request(QStringLiteral("FinalizeProcess")), QStringList{"FinalizeProcess=Done"});
    QCOMPARE(helper.request(QStringLiteral("GetStats")),
             QStringList({"GetStats=Data", "GetStats=Error:-1:Not processed yet"}));
    QVERIFY(helper.exit());
    // Every run released its document and report before the library ended.
    const QStringList log = inst.log();
    // Two runs mean two save calls; the first is enough to check the path and the default
    // optimisation values.
    QCOMPARE(matching(log, QStringLiteral("KZM_SavePdf")).first(),
             QStringLiteral("KZM_SavePdf optimise=1 web=0 1:") + hfsOutput);
    // One release per run: the second Process has to let go of the first run's document and
    // report, as no FinalizeProcess was sent in between.
    QCOMPARE(matching(log, QStringLiteral("KZM_DeletePdfHandle")).size(), 2);
    QCOMPARE(matching(log, QStringLiteral("KZM_DeleteReportHandle")).size(), 2);
    // The log is read after exit(), so its last line is the last call made. A handle released
    // later than KZM_Finalize would show up here.
    QCOMPARE(log.last(), QStringLiteral("KZM_Finalize"));
}

// The template names starting with "Server" are the two files the test creates. For the other
// kinds the expected name starts with "Library" and is passed on although no such file exists in
// this kit. XML uses the same template as the default report.
void tst_PalloxHelper::reportKinds_data()
{
    QTest::addColumn<QString>("reportType");
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<bool>("xml");
    QTest::newRow("default") << "PDF" << "Default/ServerReportDefault.prefs" << false;
    QTest::newRow("minimum") << "MinimumPDF" << "Default/LibraryReportMinimal.prefs" << false;
    QTest::newRow("continuous") << "ContinuousPDF" << "Grayscale/ServerReportGrayscale.prefs" << false;
    QTest::newRow("annotated") << "AnnotatedPDF" << "Default/LibraryReportAnnotated.prefs" << false;
    QTest::newRow("low res") << "LowResAnnotatedPDF" << "Default/LibraryReportAnnotatedLowRes.prefs"
                             << false;
    QTest::newRow("xml") << "XML" << "Default/ServerReportDefault.prefs" << true;
}

void tst_PalloxHelper::reportKinds()
{
    QFETCH(QString, reportType);
    QFETCH(QString, templateName);
    QFETCH(bool, xml);
    Installation inst;
    Helper helper;
    QVERIFY(inst.ok());
    // The kit has two of the server's templates; the others fall back to
    // the kit's own.
    const QString templates = inst.path(
        QStringLiteral("Customization/PalloxLibrarySDK/Resources/ReportTemplates/PalloxLibrary/"));
    // Both files are written before the helper starts, which creates the template folder as well.
    // Without them the expected names would be the "Library" ones throughout.
    QVERIFY(TestSupport::writeFile(templates + QStringLiteral("Default/ServerReportDefault.prefs"), "t"));
    QVERIFY(TestSupport::writeFile(templates + QStringLiteral("Grayscale/ServerReportGrayscale.prefs"), "t"));
    QVERIFY(startKit(inst, helper, {}));
    const QString additional = inst.path(QStringLiteral("additional.xml"));
    QVERIFY(helper.set(runParameters(inst)));
    QVERIFY(helper.set({QStringLiteral("ReportType=") + reportType,
                        QStringLiteral("AdditionalXMLReport=") + additional}));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    const QStringList log = inst.log();
    // The helper resolves the template folder, so the expected path has to be canonical too; the
    // temporary root may lie behind a symbolic link. The comparison with a one-line list also
    // shows that the template is set just once.
    QCOMPARE(matching(log, QStringLiteral("Setting 7002 ")),
             QStringList{QStringLiteral("Setting 7002 path 2:") + QFileInfo(templates).canonicalFilePath()
                         + QLatin1Char('/') + templateName});
    const QString report = inst.path(QStringLiteral("report.pdf"));
    // A report of type XML takes the place of the printed one, and the additional XML report is
    // then not written. For the other types both files are made, the main one by KZM_SaveReport
    // and the additional one by KZM_ExportXMLReport.
    if (xml) {
        QCOMPARE(matching(log, QStringLiteral("KZM_SaveReport")), QStringList());
        QCOMPARE(matching(log, QStringLiteral("KZM_ExportXMLReport")),
                 QStringList{QStringLiteral("KZM_ExportXMLReport 1:") + report});
        QVERIFY(TestSupport::readFile(report).startsWith("Format=XML"));
        QVERIFY(!QFileInfo::exists(additional));
    } else {
        QCOMPARE(matching(log, QStringLiteral("KZM_SaveReport")),
                 QStringList{QStringLiteral("KZM_SaveReport 1:") + report});
        QCOMPARE(matching(log, QStringLiteral("KZM_ExportXMLReport")),
                 QStringList{QStringLiteral("KZM_ExportXMLReport 1:") + additional});
        QVERIFY(TestSupport::readFile(report).startsWith("Format=PDF"));
        QVERIFY(TestSupport::readFile(additional).startsWith("Format=XML"));
    }
    QVERIFY(helper.exit());
}

void tst_PalloxHelper::templatesWithoutFolder()
{
    // A kit without report templates; the helper started in a folder where
    // someone left a template of the same name: the installation's folder
    // is used, not the working folder.
    Installation inst;
    Helper helper;
    QVERIFY(inst.ok());
    const QString elsewhere = inst.path(QStringLiteral("elsewhere/"));
    QVERIFY(TestSupport::writeFile(elsewhere + QStringLiteral("Default/ServerReportDefault.prefs"), "planted"));
    // Has to come before startKit, as QProcess uses the folder only when it starts the program.
    helper.setWorkingDirectory(elsewhere);
    QVERIFY(startKit(inst, helper, {}));
    QVERIFY(helper.set(runParameters(inst)));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    // The fallback path is built from the resolved folder of the program. The file need not exist:
    // only the path handed to the library is compared, and a relative one would have led to the
    // planted template.
    const QString bin = QFileInfo(inst.path(QStringLiteral("bin"))).canonicalFilePath();
    QCOMPARE(matching(inst.log(), QStringLiteral("Setting 7002 ")),
             QStringList{QStringLiteral("Setting 7002 path 2:") + bin
                         + QStringLiteral("/Default/LibraryReportDefault.prefs")});
    QVERIFY(helper.exit());
}

// Each row gives the parameters added to a plain run and the exact lines expected in the log, so
// both the values and their order are fixed. Action lists follow their numbers, not their text:
// Action2 comes before Action10. Names with a leading zero or a sign, such as Action04 and
// Action+5, and numbers beyond ActionCount are not used.
void tst_PalloxHelper::settings_data()
{
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QStringList>("expected"); // the setting lines of the log, in order
    // These three lines are sent even when no user, company or address was set, with empty values.
    // The space before the closing quote belongs to the expected text.
    const QStringList identity = {"Setting 3007 string ", "Setting 3008 string ",
                                  "Setting 3016 string "};
    // With no parameters the language is enUS and setting 1 is 1. The two 6002 lines belong to a
    // run without profile: the first of them, 1049601, disappears when a profile is given, as the
    // row with the profile path shows.
    QTest::newRow("defaults")
        << QStringList()
        << (QStringList{"Setting 1001 string enUS", "Setting 1 long 1", "Setting 6002 long 1049601",
                        "Setting 6002 long 1049602", "Setting 3018 long 4000031",
                        "Setting 3019 long 4000010"}
            + identity);
    // Trelvic=Start changes the value of setting 3019 from 4000010 to 4000011 and adds a second
    // 3018 line. The font folder comes between language and unit and is passed on in its HFS form.
    // The ampersand in the company name must not be escaped.
    QTest::newRow("german, picas, font folder, tracking start")
        << QStringList{"Language=German", "Units=Picas", "FontFolder=Disk:Fonts",
                       "Trelvic=Start", "RemoveHistory=True", "UserName=Ann",
                       "CompanyName=Print & Co", "EmailAddress=ann@example.com"}
        << QStringList{"Setting 1001 string deDE", "Setting 2001 path 1:Disk:Fonts",
                       "Setting 1 long 2", "Setting 6002 long 1049601", "Setting 6002 long 1049602",
                       "Setting 3018 long 4000031", "Setting 3019 long 4000011",
                       "Setting 3018 long 4000030", "Setting 3021 bool true",
                       "Setting 3007 string Ann", "Setting 3008 string Print & Co",
                       "Setting 3016 string ann@example.com"};
    // RemoveHistory is compared with regard to case: "true" in small letters adds no 3021 line,
    // while "True" in the row above does. Trelvic=Stop leaves setting 3019 at its default and only
    // adds a 3018 line.
    QTest::newRow("japanese, millimetres, tracking stop, unchanged history")
        << QStringList{"Language=Japanese", "Units=Millimeters", "Trelvic=Stop",
                       "RemoveHistory=true"}
        << (QStringList{"Setting 1001 string jaJA", "Setting 1 long 5", "Setting 6002 long 1049601",
                        "Setting 6002 long 1049602", "Setting 3018 long 4000031",
                        "Setting 3019 long 4000010", "Setting 3018 long 4000033"}
            + identity);
    // Action2 is not set, so the count of 3 gives two lists, 1 and 3, without an empty entry
    // between them. Trelvic=Unchanged gives the same lines as no Trelvic at all. The profile takes
    // the place of the line with 1049601; the one with 1049602 stays and precedes the action
    // lists.
    QTest::newRow("profile path, two of three actions")
        << QStringList{"Profile=Path:Disk:p.kfp", "ActionCount=3", "Action1=Path:Disk:a1.kfa",
                       "Action3=Path:Disk:a3.kfa", "Trelvic=Unchanged"}
        << (QStringList{"Setting 1001 string enUS", "Setting 1 long 1",
                        "Setting 6001 path 1:Disk:p.kfp", "Setting 6002 long 1049602",
                        "Setting 6001 path 1:Disk:a1.kfa", "Setting 6001 path 1:Disk:a3.kfa",
                        "Setting 3018 long 4000031", "Setting 3019 long 4000010"}
            + identity);
    // The count bounds the numbers read, not the work: a count of two
    // thousand million answers as soon as the few lists set are read.
    QTest::newRow("huge action count, lists in the order of their numbers")
        << QStringList{"ActionCount=2000000000", "Action10=Path:Disk:a10.kfa",
                       "Action2=Path:Disk:a2.kfa", "Action04=Path:Disk:a4.kfa",
                       "Action+5=Path:Disk:a5.kfa", "Action2000000001=Path:Disk:past.kfa"}
        << (QStringList{"Setting 1001 string enUS", "Setting 1 long 1", "Setting 6002 long 1049601",
                        "Setting 6002 long 1049602", "Setting 6001 path 1:Disk:a2.kfa",
                        "Setting 6001 path 1:Disk:a10.kfa", "Setting 3018 long 4000031",
                        "Setting 3019 long 4000010"}
            + identity);
    // A count that is no number means no action lists, even though Action1 is set. A profile value
    // needs a "Path:" or "Name:" prefix; without one it is passed over, and the lines are those of
    // the defaults.
    QTest::newRow("action count not a number, profile without prefix")
        << QStringList{"Profile=Disk:p.kfp", "ActionCount=two", "Action1=Path:Disk:a1.kfa"}
        << (QStringList{"Setting 1001 string enUS", "Setting 1 long 1", "Setting 6002 long 1049601",
                        "Setting 6002 long 1049602", "Setting 3018 long 4000031",
                        "Setting 3019 long 4000010"}
            + identity);
}

// The row's parameters are set after those of the run, so a row could replace any of them. Each
// row starts a helper of its own, which keeps values of one row out of the next.
void tst_PalloxHelper::settings()
{
    QFETCH(QStringList, parameters);
    QFETCH(QStringList, expected);
    Installation inst;
    Helper helper;
    QVERIFY(startKit(inst, helper, {}));
    QVERIFY(helper.set(runParameters(inst)));
    QVERIFY(helper.set(parameters));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    QStringList settings = matching(inst.log(), QStringLiteral("Setting "));
    // The template setting depends on the place of the installation and is tested in reportKinds,
    // so its line is taken out before the comparison.
    settings.removeIf([](const QString &line) { return line.startsWith(QLatin1String("Setting 7002")); });
    QCOMPARE(settings, expected);
    QVERIFY(helper.exit());
}

// In the expected lines source and target have four places separated by commas; RGB is the second,
// CMYK the third and Lab the fourth, and "-" marks one without a profile. The path of the test's
// profile is not known when the rows are made, so "@RGB@" holds its place until the test fills it
// in.
void tst_PalloxHelper::colourManagement_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QStringList>("expected"); // the ConfigureColorManagement lines, abridged
    const QString none = QStringLiteral("-,-,-,-");
    // Colour management is configured even when no parameter asks for it: one call of type 3 with
    // enabled=0.
    QTest::newRow("absent")
        << "Pallox8Helper" << QStringList()
        << QStringList{"type=3 enabled=0 intent=5410001 source=-,-,-,- target=-,-,-,- engine=0 "
                       "oisource=0 oitarget=0"};
    // "Name:Shop RGB" is looked up and becomes the path of the file found, marked "2:"; "Path:"
    // values go through as sent, marked "1:". A name nobody has, here the gray source, leaves its
    // place empty instead of failing the run. OtherColorMgmt=Same keeps the single call of type 3.
    QTest::newRow("images only, named profile, LittleCMS")
        << "Pallox8Helper"
        << QStringList{"ColorManaged=True", "IccRGBSource=Name:Shop RGB",
                       "IccCMYKTarget=Path:Disk:press.icc", "IccGraySource=Name:Nobody",
                       "CMMEngine=LittleCMS", "RenderingIntent=Perceptual",
                       "OutIntOverridesTarget=True", "OtherColorMgmt=Same"}
        << QStringList{"type=3 enabled=1 intent=5410005 source=-,2:@RGB@,-,- "
                       "target=-,-,1:Disk:press.icc,- engine=3 oisource=0 oitarget=1"};
    // Different splits the configuration into a call of type 1, filled from the plain keys, and
    // one of type 2, filled from the keys ending in 2. The first stays at its defaults here
    // because ColorManaged is not set, while the second is enabled without it.
    QTest::newRow("different for other objects")
        << "Pallox8Helper"
        << QStringList{"OtherColorMgmt=Different", "CMMEngine2=Adobe",
                       "RenderingIntent2=Saturation", "IccLabTarget2=Path:Disk:lab.icc"}
        << QStringList{"type=1 enabled=0 intent=5410001 source=-,-,-,- target=-,-,-,- engine=0 "
                       "oisource=0 oitarget=0",
                       "type=2 enabled=1 intent=5410004 source=-,-,-,- target=-,-,-,1:Disk:lab.icc "
                       "engine=2 oisource=0 oitarget=0"};
    // Off also gives two calls, the second disabled and at its defaults. CMMEngine=System results
    // in engine=0, the same as no engine at all.
    QTest::newRow("off for other objects")
        << "Pallox8Helper" << QStringList{"OtherColorMgmt=Off", "CMMEngine=System"}
        << QStringList{"type=1 enabled=0 intent=5410001 source=-,-,-,- target=-,-,-,- engine=0 "
                       "oisource=0 oitarget=0",
                       "type=2 enabled=0 intent=5410001 source=-,-,-,- target=-,-,-,- engine=0 "
                       "oisource=0 oitarget=0"};
    // The record of this version ends after the target profiles: the line has no engine and no
    // override values.
    QTest::newRow("version 4 record")
        << "Pallox4Helper"
        << QStringList{"ColorManaged=True", "RenderingIntent=RelativeColorimetric",
                       "IccRGBSource=Name:Shop RGB"}
        << QStringList{"type=3 enabled=1 intent=5410002 source=-,2:@RGB@,-,- target=-,-,-,-"};
    Q_UNUSED(none);
}

void tst_PalloxHelper::colourManagement()
{
    QFETCH(QString, program);
    QFETCH(QStringList, parameters);
    QFETCH(QStringList, expected);
    Installation inst;
    QVERIFY(inst.ok());
    Helper helper;
    QString iccFolder;
    // Pallox4Helper does not use a kit, so it needs a registered server, and the profile has to go
    // into the ICC folder of whichever library the helper will load.
    if (program == QLatin1String("Pallox8Helper")) {
        QVERIFY(inst.installKit());
        iccFolder = inst.kitIccFolder();
    } else {
        QVERIFY(inst.installServer(QStringLiteral("com.corvane.palloxserver")));
        iccFolder = inst.serverIccFolder();
    }
    const QString rgb = iccFolder + QStringLiteral("/shop.icc");
    // "Shop RGB" is the description inside the profile, and this is the name the parameters use;
    // the file name shop.icc plays no part in the lookup.
    QVERIFY(TestSupport::writeFile(rgb, IccSynth::profile("RGB ", IccSynth::descTag("Shop RGB"))));
    QVERIFY(inst.setScenario({}));
    QVERIFY(helper.start(inst, program));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    QVERIFY(helper.set(runParameters(inst)));
    QVERIFY(helper.set(parameters));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    QStringList lines = matching(inst.log(), QStringLiteral("KZM_ConfigureColorManagement "));
    // Strips the name of the call, since the rows hold only what follows it. The prefix in
    // matching ends with the same space, so every line taken has the full length to remove.
    for (QString &line : lines)
        line.remove(0, int(qstrlen("KZM_ConfigureColorManagement ")));
    // QFETCH has made a local copy of the row's value, so it can be changed here. The canonical
    // path is what the helper hands to the library.
    for (QString &line : expected)
        line.replace(QStringLiteral("@RGB@"), QFileInfo(rgb).canonicalFilePath());
    QCOMPARE(lines, expected);
    QVERIFY(helper.exit());
}

// Codes 2000 and 6007 from the initialisation count as success, 2001 does not. A failure in the
// font step ends the run in the same way. When the library has no text for a code, the reply keeps
// the code and adds the general text.
void tst_PalloxHelper::initialisation_data()
{
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("reply");
    QTest::newRow("2000") << QStringList{"init=2000"} << "Process=Done";
    QTest::newRow("6007") << QStringList{"init=6007"} << "Process=Done";
    QTest::newRow("2001") << QStringList{"init=2001"} << "Process=Error:2001:Stand-in error 2001";
    QTest::newRow("fonts 7000") << QStringList{"fonts=7000"}
                                << "Process=Error:7000:Stand-in error 7000";
    QTest::newRow("no error text") << QStringList{"init=2001", "noerrortext=1"}
                                   << "Process=Error:2001:unknown Corvane Library Error";
}

void tst_PalloxHelper::initialisation()
{
    QFETCH(QStringList, scenario);
    QFETCH(QString, reply);
    Installation inst;
    Helper helper;
    QVERIFY(startKit(inst, helper, scenario));
    QVERIFY(helper.set(runParameters(inst)));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{reply});
    // A failed initialisation is tried again by the next command.
    helper.request(QStringLiteral("Process"));
    // After a success the second Process finds the library ready, so there is one call in the log.
    // After a failure it has to initialise again, which gives two; that holds for the "fonts" row
    // too, where the failure comes after KZM_Initialize.
    QCOMPARE(matching(inst.log(), QStringLiteral("KZM_Initialize")).size(),
             reply == QLatin1String("Process=Done") ? 1 : 2);
    QVERIFY(helper.exit());
}

void tst_PalloxHelper::failingRun()
{
    Installation inst;
    Helper helper;
    // The scenario's error would be listed if a report existed. That it does not appear below
    // shows that the run ended before one was made.
    QVERIFY(startKit(inst, helper, {QStringLiteral("error=1:1:e")}));
    // The input is missing: the run stops at opening it, before any report.
    QVERIFY(helper.set({QStringLiteral("Input=") + inst.path(QStringLiteral("missing.pdf")),
                        QStringLiteral("Output=") + inst.path(QStringLiteral("out.pdf")),
                        QStringLiteral("Report=") + inst.path(QStringLiteral("r.pdf"))}));
    QCOMPARE(helper.request(QStringLiteral("Process")),
             QStringList{"Process=Error:3001:Stand-in error 3001"});
    // Code -2 tells a run that was tried and gave no report from code -1, which means that nothing
    // has been processed yet.
    QCOMPARE(helper.request(QStringLiteral("GetStats")),
             QStringList({"GetStats=Data", "GetStats=Error:-2:No Report generated"}));
    QCOMPARE(helper.request(QStringLiteral("ListErrors")),
             QStringList({"ListErrors=Data", "ListErrors=Error:-2:No Report generated"}));
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("out.pdf"))));
    // Opening the input failed, so the processing call is not made either, and no output file is
    // left behind.
    QVERIFY(matching(inst.log(), QStringLiteral("KZM_Process")).isEmpty());
    QVERIFY(helper.exit());
}

// Each list holds the profiles of one colour space, decided by the profile's own data. The folders
// are searched in a fixed order, which also settles which file a shared name stands for.
void tst_PalloxHelper::iccLists()
{
    using namespace IccSynth;
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installKit());
    const QString kit = inst.kitIccFolder();
    // Written before a-v4.icc but listed after it: within a folder the order is that of the file
    // names. The two files also keep their description in different kinds of tag, and both have to
    // be read.
    QVERIFY(TestSupport::writeFile(kit + QStringLiteral("/b-v2.icc"), profile("RGB ", descTag("Studio RGB v2"))));
    QVERIFY(TestSupport::writeFile(kit + QStringLiteral("/a-v4.icc"),
                      profile("RGB ", mlucTag(QStringLiteral("Wide Gamut \u00e9\u00e8 v4")))));
    QVERIFY(TestSupport::writeFile(kit + QStringLiteral("/c-press.icc"), profile("CMYK", descTag("Coated Press"))));
    QVERIFY(TestSupport::writeFile(kit + QStringLiteral("/d-gray.icc"), profile("GRAY", descTag("Dot Gain 20%"))));
    // A file that is no profile must appear in none of the lists and must not disturb the reading
    // of the others.
    QVERIFY(TestSupport::writeFile(kit + QStringLiteral("/readme.txt"), "not a profile at all"));
    // The user's colour folder comes after the kit's.
    QVERIFY(TestSupport::writeFile(inst.path(QStringLiteral("xdg-data/color/icc/user.icc")),
                      profile("RGB ", descTag("Studio RGB v2"))));
    // Placed in the system data folder, so that the user's folder is not the only one searched
    // beside the kit.
    QVERIFY(TestSupport::writeFile(inst.path(QStringLiteral("xdg-sys/color/icc/lab.icc")),
                      profile("Lab ", descTag("Lab Space"))));
    QVERIFY(inst.setScenario({}));
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    // The name with accents comes from a-v4.icc and the two equal names from b-v2.icc and
    // user.icc. Equal names are not merged in these lists, unlike those of preflight profiles in
    // mutatorListsAndCache.
    QCOMPARE(helper.request(QStringLiteral("ListRGBProfiles")),
             QStringList({"ListRGBProfiles=Data",
                          QStringLiteral("ICCProfile=Wide Gamut \u00e9\u00e8 v4"),
                          "ICCProfile=Studio RGB v2", "ICCProfile=Studio RGB v2",
                          "ListRGBProfiles=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListCMYKProfiles")),
             QStringList({"ListCMYKProfiles=Data", "ICCProfile=Coated Press", "ListCMYKProfiles=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListGrayProfiles")),
             QStringList({"ListGrayProfiles=Data", "ICCProfile=Dot Gain 20%", "ListGrayProfiles=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListLabProfiles")),
             QStringList({"ListLabProfiles=Data", "ICCProfile=Lab Space", "ListLabProfiles=Done"}));
    // A name found twice is the earlier folder's file.
    QVERIFY(helper.set(runParameters(inst)));
    // The name is shared by the kit's b-v2.icc and the user's user.icc; the check below expects
    // the kit's file, in the second place of the target.
    QVERIFY(helper.set({QStringLiteral("IccRGBTarget=Name:Studio RGB v2")}));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    const QStringList cm = matching(inst.log(), QStringLiteral("KZM_ConfigureColorManagement"));
    QCOMPARE(cm.size(), 1);
    QVERIFY2(cm.first().contains(QStringLiteral("target=-,2:") + QFileInfo(kit).canonicalFilePath()
                                 + QStringLiteral("/b-v2.icc,-,-")),
             qPrintable(cm.first()));
    QVERIFY(helper.exit());
}

// Two helpers run one after the other on the same installation. The first has to ask the library
// for every name and writes the cache when it ends; the second must take the names from there and
// ask again only for a file that has changed.
void tst_PalloxHelper::mutatorListsAndCache()
{
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installKit());
    const QString db1 = inst.path(QStringLiteral("db1"));
    const QString db2 = inst.path(QStringLiteral("db2"));
    QVERIFY(TestSupport::writeFile(db1 + QStringLiteral("/press.kfp"), "Press Check\n"));
    QVERIFY(TestSupport::writeFile(db1 + QStringLiteral("/nested/web.kfp"), "Web Check\n"));
    QVERIFY(TestSupport::writeFile(db1 + QStringLiteral("/fix.kfa"), "Fix Fonts\n"));
    QVERIFY(TestSupport::writeFile(db1 + QStringLiteral("/notes.txt"), "Notes\n"));
    QVERIFY(TestSupport::writeFile(db2 + QStringLiteral("/again.kfp"), "Press Check\n"));
    // The third database, used for action lists, is the same folder as the first. The lists still
    // stay apart: fix.kfa does not appear among the profiles, nor press.kfp among the actions.
    QVERIFY(inst.setScenario({QStringLiteral("database1=") + db1,
                              QStringLiteral("database2=") + db2,
                              QStringLiteral("database3=") + db1}));
    // "Press Check" is the name of two files, db1/press.kfp and db2/again.kfp, but is listed once.
    // web.kfp lies in a subfolder, so the search has to descend.
    const QStringList profiles = {"ListProfiles=Data", "Profile=Press Check", "Profile=Web Check",
                                  "ListProfiles=Done"};
    const QString cacheFile =
        inst.path(QStringLiteral("xdg-data/Corvane/Pallox4Helper/Pallox4HelperCache"));
    {
        Helper helper;
        QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
        QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
        QCOMPARE(helper.request(QStringLiteral("ListProfiles")), profiles);
        QCOMPARE(helper.request(QStringLiteral("ListActions")),
                 QStringList({"ListActions=Data", "Action=Fix Fonts", "ListActions=Done"}));
        // Databases 1, 5, 2 for profiles, 3, 6, 4 for action lists.
        QCOMPARE(matching(inst.log(), QStringLiteral("KZM_StartIteratorMutator")),
                 QStringList({"KZM_StartIteratorMutator 1", "KZM_StartIteratorMutator 5",
                              "KZM_StartIteratorMutator 2", "KZM_StartIteratorMutator 3",
                              "KZM_StartIteratorMutator 6", "KZM_StartIteratorMutator 4"}));
        // Four files are opened: press.kfp, web.kfp and again.kfp for the profiles and fix.kfa for
        // the actions. notes.txt is not opened.
        QCOMPARE(matching(inst.log(), QStringLiteral("KZM_GetMutatorInfo")).size(), 4);
        // The last file met wins a shared name; a name is resolved to its file.
        QVERIFY(helper.set(runParameters(inst)));
        // For the shared name the file in db2 is used, as that database is searched later. A name
        // that was not found is handed over unchanged and is not dropped, in contrast to an
        // unknown ICC profile name.
        QVERIFY(helper.set({QStringLiteral("Profile=Name:Press Check"), QStringLiteral("ActionCount=2"),
                            QStringLiteral("Action1=Name:Fix Fonts"),
                            QStringLiteral("Action2=Name:Not Installed")}));
        QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
        QCOMPARE(matching(inst.log(), QStringLiteral("Setting 6001")),
                 QStringList({"Setting 6001 path 2:" + db2 + "/again.kfp",
                              "Setting 6001 path 2:" + db1 + "/fix.kfa",
                              "Setting 6001 path 2:Not Installed"}));
        // The cache does not exist while the helper runs; it is written at the end, so the next
        // check has to wait for exit().
        QVERIFY(!QFileInfo::exists(cacheFile));
        QVERIFY(helper.exit());
    }
    const QByteArray cache = TestSupport::readFile(cacheFile);
    QVERIFY(cache.startsWith("<!DOCTYPE Cache>\n<MutatorCaches>\n  <MutatorCache>\n    <Path>"));
    // One entry per file opened, not per name, so both files called "Press Check" are counted.
    QCOMPARE(cache.count("<MutatorCache>"), 4);
    QVERIFY(cache.contains("<Name>Web Check</Name>"));
    // Written under a name of its own and renamed: nothing else is left.
    QCOMPARE(QDir(QFileInfo(cacheFile).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"Pallox4HelperCache"});

    // Unchanged files: the names come from the cache, the library is not asked.
    inst.clearLog();
    // Only holds the path for now; the file is opened further down, when its time is changed.
    QFile touched(db1 + QStringLiteral("/nested/web.kfp"));
    {
        Helper helper;
        QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
        QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
        // The same list as from the first helper, though this is a new process. The two checks
        // after it show that the library opened no file to produce it.
        QCOMPARE(helper.request(QStringLiteral("ListProfiles")), profiles);
        QCOMPARE(matching(inst.log(), QStringLiteral("KZM_GetMutatorInfo")), QStringList());
        QCOMPARE(matching(inst.log(), QStringLiteral("KZM_CreateMutatorHandle")), QStringList());
        // A file changed since: opened again, its new name replaces the cached one.
        QVERIFY(TestSupport::writeFile(touched.fileName(), "Web Check 2\n"));
        // setFileTime works only on an open file. The time is moved five seconds ahead because a
        // rewrite shortly after the first could otherwise leave the same time on a file system
        // with a coarse clock.
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                    QFileDevice::FileModificationTime));
        touched.close();
        QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
                 QStringList({"ListProfiles=Data", "Profile=Press Check", "Profile=Web Check 2",
                              "ListProfiles=Done"}));
        // The log was cleared before this helper started, so the one line shows that the unchanged
        // files still came from the cache after the change.
        QCOMPARE(matching(inst.log(), QStringLiteral("KZM_GetMutatorInfo")),
                 QStringList{"KZM_GetMutatorInfo " + db1 + "/nested/web.kfp"});
        QVERIFY(helper.exit());
    }
    // The new name has to reach the file as well, again only after the helper has ended.
    QVERIFY(TestSupport::readFile(cacheFile).contains("<Name>Web Check 2</Name>"));
}

// Goes through the ways in which the two programs choose their library, one installation at a
// time: the server under its own id, then a kit without library beside it, and last the server
// under the monitor's id.
void tst_PalloxHelper::variantFourFindsServer()
{
    Installation inst;
    QVERIFY(inst.ok());
    // With only the server's own bundle id registered, Pallox4Helper finds
    // the server and Pallox8Helper does not.
    QVERIFY(inst.installServer(QStringLiteral("com.corvane.palloxserver")));
    QVERIFY(inst.setScenario({}));
    {
        Helper helper;
        QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
        QVERIFY(helper.readLine().startsWith(
            QStringLiteral("Startup=Error:1:Failed to load Pallox library: none was found (looked in ")));
        QVERIFY(helper.exit());
    }
    // Pallox4Helper ignores a kit (here one without its library).
    QVERIFY(inst.installKit());
    // The kit folder stays and only its library is gone. Pallox8Helper then reports the path it
    // tried inside the kit, without the ".so" ending, instead of "none was found": an existing kit
    // folder settles the choice, and no other place is used after it.
    QVERIFY(QFile::remove(inst.path(QStringLiteral("Customization/PalloxLibrarySDK/libPalloxLibraryAB.so"))));
    {
        Helper helper;
        QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
        QCOMPARE(helper.readLine(),
                 QStringLiteral("Startup=Error:1:Failed to load Pallox library: ")
                     + QFileInfo(inst.path(QStringLiteral("Customization/PalloxLibrarySDK")))
                           .canonicalFilePath()
                     + QStringLiteral("/libPalloxLibraryAB"));
        QVERIFY(helper.exit());
    }
    // Starts although the broken kit is still there. This helper runs to the end of the next part,
    // while the first two were closed inside their own blocks.
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox4Helper")));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    const QString prefs = inst.path(QStringLiteral("xdg-config/Corvane Prefs Folder/PDF Profiles/"));
    // The profile folders do not exist yet, which gives an empty list and no error. The same
    // request after the files are written shows that the folders are searched anew each time.
    QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
             QStringList({"ListProfiles=Data", "ListProfiles=Done"}));
    QVERIFY(TestSupport::writeFile(prefs + QStringLiteral("b.kfp"), "Beta\n"));
    QVERIFY(TestSupport::writeFile(prefs + QStringLiteral("sub/a.kfp"), "Alpha\n"));
    // The system configuration folder is searched in addition to the user's, where sub/a.kfp also
    // shows that subfolders count.
    QVERIFY(TestSupport::writeFile(inst.path(QStringLiteral("xdg-config-sys/Corvane Prefs Folder/PDF Profiles/c.kfp")),
                      "Gamma\n"));
    QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
             QStringList({"ListProfiles=Data", "Profile=Alpha", "Profile=Beta", "Profile=Gamma",
                          "ListProfiles=Done"}));
    QVERIFY(helper.set(runParameters(inst)));
    // These three settings have an effect in Pallox8Helper. The checks below show that this
    // program saves without optimisation values, keeps the default template for an annotated
    // report and writes no additional XML file.
    QVERIFY(helper.set({QStringLiteral("ReportType=AnnotatedPDF"), QStringLiteral("Optimization=Web"),
                        QStringLiteral("AdditionalXMLReport=") + inst.path(QStringLiteral("x.xml"))}));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    const QStringList log = inst.log();
    // This is the first call in the log, so neither the two helpers without a library nor the
    // profile lists above have called it.
    QVERIFY(log.first().startsWith(QLatin1String("KZM_Initialize version=4 ")));
    QCOMPARE(matching(log, QStringLiteral("KZM_SavePdf")),
             QStringList{"KZM_SavePdf 1:" + inst.path(QStringLiteral("out.pdf"))});
    QCOMPARE(matching(log, QStringLiteral("Setting 7002")),
             QStringList{"Setting 7002 path 2:" + inst.path(QStringLiteral(
                             "Resources/Pallox40/ReportTemplates/Default/LibraryReportDefault.prefs"))});
    QCOMPARE(matching(log, QStringLiteral("KZM_ExportXMLReport")), QStringList());
    QCOMPARE(helper.request(QStringLiteral("ListErrors")),
             QStringList({"ListErrors=Data", "ListErrors=Done"}));
    QVERIFY(helper.exit());

    // The monitor's bundle id registered too: Pallox8Helper finds the server.
    QVERIFY(QDir(inst.path(QStringLiteral("Customization"))).removeRecursively());
    QVERIFY(inst.installServer(QStringLiteral("com.corvane.palloxserver.monitor")));
    Helper eight;
    QVERIFY(eight.start(inst, QStringLiteral("Pallox8Helper")));
    QCOMPARE(eight.readLine(), QStringLiteral("Startup=Done"));
    QVERIFY(eight.exit());
}

void tst_PalloxHelper::ownCopy_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("8") << "Pallox8Helper";
    QTest::newRow("4") << "Pallox4Helper";
}

// The library can also lie in the installation's own Resources folder, and both programs find it
// there with neither kit nor server. The profile written to the user's colour folder must then
// stay unlisted, although iccLists finds one in that place when a kit is installed.
void tst_PalloxHelper::ownCopy()
{
    QFETCH(QString, program);
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"),
                           inst.path(QStringLiteral("Resources/Pallox4/Frameworks/libPalloxLibraryAB.so"))));
    QVERIFY(TestSupport::writeFile(inst.path(QStringLiteral("xdg-data/color/icc/user.icc")),
                      IccSynth::profile("RGB ", IccSynth::descTag("User RGB"))));
    QVERIFY(inst.setScenario({}));
    Helper helper;
    QVERIFY(helper.start(inst, program));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    // Without a kit or a server no profile folder is searched.
    QCOMPARE(helper.request(QStringLiteral("ListRGBProfiles")),
             QStringList({"ListRGBProfiles=Data", "ListRGBProfiles=Done"}));
    QVERIFY(helper.set(runParameters(inst)));
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    QVERIFY(helper.exit());
}

// Pallox3Helper uses the older framework from the server's application folder. The differences
// tested are the order of its lists, results read from the report file, profiles chosen by
// position, and paths given to the library in HFS form.
void tst_PalloxHelper::olderHelper()
{
    using namespace IccSynth;
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installServer(QStringLiteral("com.corvane.palloxserver")));
    QVERIFY(TestSupport::writeFile(inst.serverIccFolder() + QStringLiteral("/rgb.icc"),
                      profile("RGB ", descTag("Server RGB"))));
    // The two profiles are named in reverse alphabetical order, and the list has to keep that
    // order, since positions in it are used to select a profile. Errors and warnings have no
    // explicit count and so default to their number of items, one each.
    QVERIFY(inst.setScenario({QStringLiteral("oldprofile=Zeta Check"),
                              QStringLiteral("oldprofile=Alpha Check"),
                              QStringLiteral("oldaction=Fix All"),
                              QStringLiteral("error=301:3:Missing font: Times: Roman"),
                              QStringLiteral("warning=302:1:Transparency"),
                              QStringLiteral("fixes=2")}));
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox3Helper")));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    QCOMPARE(helper.request(QStringLiteral("ListProfiles")),
             QStringList({"ListProfiles=Data", "Profile=Zeta Check", "Profile=Alpha Check",
                          "ListProfiles=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListRGBProfiles")),
             QStringList({"ListRGBProfiles=Data", "ICCProfile=Server RGB", "ListRGBProfiles=Done"}));
    const QString report = inst.path(QStringLiteral("old-report.pdf"));
    QVERIFY(helper.set({QStringLiteral("Report=") + report}));
    // The statistics come from the file named by Report, which does not exist before the first
    // run. Setting the parameter alone therefore leads to an error about opening the report.
    QCOMPARE(helper.request(QStringLiteral("GetStats")),
             QStringList({"GetStats=Data", "GetStats=Error:-1:Could not open report"}));
    QCOMPARE(helper.request(QStringLiteral("ListErrors")),
             QStringList({"ListErrors=Data", "ListErrors=Error:-1:Could not open report"}));
    const QString input = emptyPdf(inst.path(QStringLiteral("in.pdf")));
    // Report stays as set before, so the run writes the file the next requests read. The empty
    // FontFolder makes the library use the server's FontMetrics folder, as the InitializeEx line
    // shows.
    QVERIFY(helper.set({QStringLiteral("Input=") + input,
                        QStringLiteral("Output=") + inst.path(QStringLiteral("out.pdf")),
                        QStringLiteral("Profile=Name:Alpha Check"), QStringLiteral("ActionCount=1"),
                        QStringLiteral("Action1=Name:Fix All"), QStringLiteral("Language=French"),
                        QStringLiteral("Units=Inches"), QStringLiteral("ColorManaged=True"),
                        QStringLiteral("IccRGBSource=Path:Disk:rgb.icc"),
                        QStringLiteral("IccCMYKTarget=Name:Server RGB"), QStringLiteral("Trelvic=Start"),
                        QStringLiteral("FontFolder=")}));
    // Run twice to show that the library is initialised just once; the log is checked for that
    // below.
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    QCOMPARE(helper.request(QStringLiteral("Process")), QStringList{"Process=Done"});
    QCOMPARE(TestSupport::readFile(inst.path(QStringLiteral("out.pdf"))), TestSupport::readFile(input));
    // Errors=1 counts the message, not the three occurrences it reports.
    QCOMPARE(helper.request(QStringLiteral("GetStats")),
             QStringList({"GetStats=Data", "Warnings=1", "Errors=1", "Fixes=2", "GetStats=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListErrors")),
             QStringList({"ListErrors=Data", "Message=301:3:Missing font: Times: Roman",
                          "ListErrors=Done"}));
    QCOMPARE(helper.request(QStringLiteral("ListFixes")),
             QStringList({"ListFixes=Data", "ListFixes=Done"}));
    QCOMPARE(helper.request(QStringLiteral("FinalizeProcess")), QStringList{"FinalizeProcess=Done"});
    const QStringList log = inst.log();
    QCOMPARE(matching(log, QStringLiteral("InitializeEx")).size(), 1);
    // The older interface takes the folders it is given in the HFS form.
    const QString folder = inst.tmp() + QStringLiteral("/PalloxHelper_%1").arg(helper.pid());
    const QString fonts = QFileInfo(inst.path(QStringLiteral("apps/Pallox Server.app/Contents/FontMetrics")))
                              .canonicalFilePath();
    // Both paths go into a single arg call, which fills the two places in one pass, so a percent
    // sign in the first path cannot be taken for a placeholder.
    QCOMPARE(matching(log, QStringLiteral("InitializeEx")).first(),
             QStringLiteral("InitializeEx version=500 temp=%1 host=Configurator of  by Tamsel "
                            "Software fonts=%2 lng=- xyz=-")
                 .arg(DVCore::AppleFiles::posixPath2HFSPath(folder),
                      DVCore::AppleFiles::posixPath2HFSPath(fonts)));
    QVERIFY(log.contains(QStringLiteral("SetLanguageCode frFR")));
    QVERIFY(log.contains(QStringLiteral("SetUnitCode 3")));
    // Positions start at 0: the list is "Zeta Check", "Alpha Check", so Alpha Check is 1. Fix All
    // is the only action list and so is 0.
    QVERIFY(log.contains(QStringLiteral("SetProfileFromFile - 1")));
    QVERIFY(log.contains(QStringLiteral("SetActionFromFile - 0")));
    QVERIFY(log.contains(QStringLiteral("SetTrelvicWFParams 4000010")));
    // A "Path:" value as sent, a "Name:" value as the HFS path of the profile found.
    QVERIFY(log.contains(QStringLiteral("SetICCProfiles rgbSource=Disk:rgb.icc cmykTarget=")
                         + DVCore::AppleFiles::posixPath2HFSPath(
                             QFileInfo(inst.serverIccFolder() + QStringLiteral("/rgb.icc"))
                                 .canonicalFilePath())));
    QVERIFY(log.contains(QStringLiteral("SetColorManagementStatus 1")));
    QVERIFY(helper.exit());
}

// Two helpers that share an installation and a temporary folder must not meet in one working
// folder. The process id in the name keeps them apart.
void tst_PalloxHelper::twoHelpersTwoFolders()
{
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installKit());
    QVERIFY(inst.setScenario({}));
    Helper first;
    Helper second;
    QVERIFY(first.start(inst, QStringLiteral("Pallox8Helper")));
    QVERIFY(second.start(inst, QStringLiteral("Pallox3Helper")));
    QCOMPARE(first.readLine(), QStringLiteral("Startup=Done"));
    // Only a kit is installed, and which result the second helper reports does not matter here.
    // Its folder has to exist in either case.
    QVERIFY(second.readLine().startsWith(QLatin1String("Startup=")));
    QVERIFY(first.pid() != second.pid());
    QStringList folders;
    for (qint64 pid : {first.pid(), second.pid()}) {
        const QString folder = inst.tmp() + QStringLiteral("/PalloxHelper_%1").arg(pid);
        // lstat does not follow symbolic links, so a link to a folder fails the S_ISDIR check. The
        // mode must be exactly 0700, which gives other users no access. All this is looked at
        // before either helper ends.
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
        folders << folder;
    }
    QVERIFY(first.exit());
    QVERIFY(second.exit());
    // Both helpers have left by now, and each must have removed its own folder.
    for (const QString &folder : folders)
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

// Feeds real profiles, which vary more than the ones made for the other tests, through the four
// ICC lists. Which profiles a machine has is not known, so only limits are checked, not names.
void tst_PalloxHelper::installedProfilesSmoke()
{
    // The machine's own profiles (Debian's icc-profiles-free), read in place.
    const QString system = QStringLiteral("/usr/share/color/icc");
    // Skips only when all three places are empty: the single file, the profiles beside it and the
    // "free" subfolder.
    if (!QFileInfo(system + QStringLiteral("/sRGB.icc")).exists()
        && QDir(system).entryList({QStringLiteral("*.icc"), QStringLiteral("*.icm")}, QDir::Files)
               .isEmpty()
        && QDir(system + QStringLiteral("/free")).entryList(QDir::Files).isEmpty())
        QSKIP("no installed ICC profiles (package icc-profiles-free)");
    Installation inst;
    QVERIFY(inst.ok());
    QVERIFY(inst.installKit());
    QVERIFY(inst.setScenario({}));
    // Every installed profile folder of the package, as the system domain.
    QStringList sources = {system};
    // Goes one level down; profiles in deeper folders are not copied.
    const QFileInfoList subs = QDir(system).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sub : subs)
        sources << sub.absoluteFilePath();
    int expected = 0;
    for (const QString &folder : sources) {
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
            // QFile::copy does not overwrite, so of two files with the same name in different
            // folders only the first is copied, and only that one is counted.
            if (QFile::copy(file.absoluteFilePath(), inst.kitIccFolder() + QLatin1Char('/') + file.fileName()))
                ++expected;
        }
    }
    Helper helper;
    QVERIFY(helper.start(inst, QStringLiteral("Pallox8Helper")));
    QCOMPARE(helper.readLine(), QStringLiteral("Startup=Done"));
    int listed = 0;
    for (const char *command : {"ListGrayProfiles", "ListRGBProfiles", "ListCMYKProfiles", "ListLabProfiles"}) {
        const QStringList reply = helper.request(QLatin1String(command));
        QCOMPARE(reply.last(), QLatin1String(command) + QStringLiteral("=Done"));
        for (const QString &line : reply) {
            if (line.startsWith(QLatin1String("ICCProfile="))) {
                // A profile without a readable name must not appear as a line with nothing after
                // the equals sign.
                QVERIFY2(line.size() > int(qstrlen("ICCProfile=")), qPrintable(line));
                ++listed;
            }
        }
    }
    // A copied file gives one line at most. There may be fewer lines than files, because a file
    // can be something other than a profile or belong to a colour space that none of the four
    // lists covers.
    QVERIFY2(listed > 0 && listed <= expected, qPrintable(QString::number(listed)));
    QVERIFY(helper.exit());
}

// Runs the tests with a QCoreApplication, so no display is needed. The file included after it
// holds the meta-object code for the class, which is needed here because the class is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(tst_PalloxHelper)
#include "tst_palloxhelper.moc"
