#include "scripter/tests/privatemounts.h"
#include "samplepackage.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterwindow.h"
#include "core/flow/scriptpackagemanager.h"
#include "platform/instance/singleinstance.h"
#include "tests/support/screenshots.h"
#include "tests/support/timescale.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SCRIPTER_PROGRAM);

// The operations of the messages in the program's log database.
QStringList loggedOperations(const QString &database)
{
    QStringList operations;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("select operation from logmessages order by id"), db);
            while (query.next())
                operations << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return operations;
}

// The CPU time the process has used, in clock ticks; -1 when unknown.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command (which may hold blanks) in parentheses.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// The first argument that makes this program the script development
// application itself: its own start-up, windows and ending, with a user
// played by UserDriver.
const char kAsScripter[] = "--as-scripter";

// The user of the program run with kAsScripter, told by the environment
// what to do: LVTEST_ANSWER ("Yes", "No" or "Discard") answers every
// message box, printing "box <title>: <text>" first ("wait": prints it and
// leaves the box open); once the start-up is
// over and no box is open it types LVTEST_TYPE at the end of the first
// window's JavaScript program (through key events), prints a line
// "window new=<0|1> modified=<0|1> recovery=<0|1> path=<package path>"
// and "program <the first line of the window's JavaScript that holds
// LVTEST_MARK>" for each window, and then "ready". All on standard output;
// with LVTEST_SHOT each box is saved as a picture of that name first.
class UserDriver : public QObject
{
public:
    UserDriver() : QObject(qApp)
    {
        m_answer = qEnvironmentVariable("LVTEST_ANSWER");
        m_type = qEnvironmentVariable("LVTEST_TYPE");
        m_mark = qEnvironmentVariable("LVTEST_MARK");
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(20);
    }

    static void start() { new UserDriver(); }

private:
    static void say(const QString &line)
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }

    void step()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
            if (m_answer.isEmpty() || box == m_waiting)
                return;
            if (const QString shot = qEnvironmentVariable("LVTEST_SHOT"); !shot.isEmpty()) {
                // Outside a test run the pictures' folder has no test name:
                // they go where the test's own go.
                const QString saved = TestSupport::saveScreenshot(box, shot + QLatin1Char('-') + QString::number(++m_boxes));
                const QString folder = QFileInfo(saved).absolutePath() + QStringLiteral("/tst_scripterprogram");
                const QString moved = folder + QLatin1Char('/') + QFileInfo(saved).fileName();
                QFile::remove(moved);
                if (!saved.isEmpty() && QDir().mkpath(folder))
                    QFile::rename(saved, moved);
            }
            say(QStringLiteral("box %1: %2").arg(box->windowTitle(), box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
            const QMessageBox::StandardButton button = m_answer == QLatin1String("Yes") ? QMessageBox::Yes
                : m_answer == QLatin1String("Discard")                                  ? QMessageBox::Discard
                                                                                        : QMessageBox::No;
            if (m_answer == QLatin1String("wait")) {
                m_waiting = box; // said once, left open
                return;
            }
            if (QAbstractButton *answer = box->button(button))
                answer->click();
            else
                box->reject();
            return;
        }
        using Scripter::ScripterCore;
        if (m_done || !ScripterCore::m_Instance || Scripter::ApplicationController::m_PerformingStartupSequence
            || QThread::currentThread()->loopLevel() != 1 || QApplication::activeModalWidget())
            return;
        const QList<Scripter::ScripterWindow *> windows = ScripterCore::m_Instance->packageProcessor()->windows();
        if (windows.isEmpty() || !windows.first()->isVisible())
            return;
        m_done = true;
        if (!m_type.isEmpty()) {
            QPlainTextEdit *editor = windows.first()->javaScriptEditor()->textEdit();
            editor->setFocus();
            editor->moveCursor(QTextCursor::End);
            QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, m_type);
        }
        for (Scripter::ScripterWindow *window : windows) {
            say(QStringLiteral("window new=%1 modified=%2 recovery=%3 path=%4")
                    .arg(int(window->isNew()))
                    .arg(int(window->isWindowModified()))
                    .arg(int(!window->recoveryCopy().isEmpty()))
                    .arg(window->packagePath()));
            const QStringList lines = window->javaScriptEditor()->text().split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                if (!m_mark.isEmpty() && line.contains(m_mark)) {
                    say(QStringLiteral("program ") + line);
                    break;
                }
            }
        }
        say(QStringLiteral("ready"));
    }

    QTimer m_timer;
    QString m_answer;
    QString m_type;
    QString m_mark;
    bool m_done = false;
    int m_boxes = 0;
    QPointer<QMessageBox> m_waiting;
};

// The JavaScript program stored in the package `path`.
QString storedProgram(const QString &path)
{
    Scripter::ScriptPackageLoader loader(nullptr);
    return loader.load(path) ? loader.scripts().value(QStringLiteral("JavaScript")) : QStringLiteral("<not loaded>");
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Two real processes of the script development application on one data
// root: the second hands its command line to the first and ends.
class tst_ScripterProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStartHandsOverToTheFirst();
    void signalEndsAStartThatShowsAnError();
    void signalKeepsWorkThatCannotBeSaved_data();
    void signalKeepsWorkThatCannotBeSaved();
    void signalDuringTheRecoveryOffer();
    void killedSave_data();
    void killedSave();

private:
    // This program as the script development application (kAsScripter),
    // its user told by `driver` (LVTEST_ variables); the process started,
    // its standard output and error apart.
    std::unique_ptr<QProcess> startAsScripter(const QStringList &arguments, const QMap<QString, QString> &driver);
    // Waits for "ready" on the program's standard output (kept in `output`).
    bool waitReady(QProcess &program, QByteArray &output);
    // `signal` (SIGTERM unless given); true when it then ended on its own
    // with status `code`.
    bool terminate(QProcess &program, int code, QByteArray &output, QByteArray &errors, int signal = SIGTERM);
    QProcessEnvironment environment() const;
    bool startFirst();
    int runSecond(const QStringList &arguments, QByteArray &output);
    QString appData() const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_first;
};

void tst_ScripterProgram::init()
{
    // Short: the instance's socket lies below it.
    m_home = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/lvsc-XXXXXX"));
    QVERIFY(m_home->isValid());
}

void tst_ScripterProgram::cleanup()
{
    if (m_first && m_first->state() != QProcess::NotRunning) {
        m_first->kill();
        m_first->waitForFinished(10000);
    }
    m_first.reset();
    m_home.reset();
}

QProcessEnvironment tst_ScripterProgram::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath("data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    env.insert(QStringLiteral("TMPDIR"), m_home->path());
    env.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_home->filePath("root"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString tst_ScripterProgram::appData() const
{
    return m_home->filePath("root/userdata/Corvane/WendroScripter");
}

bool tst_ScripterProgram::startFirst()
{
    const QString database = appData() + QStringLiteral("/logs/ServerLogs.db3");
    // Up once it holds the instance and its log says it started (once more
    // than before).
    const qsizetype startsBefore = loggedOperations(database).count(QStringLiteral("Scripter started"));
    m_first = std::make_unique<QProcess>();
    m_first->setProcessEnvironment(environment());
    m_first->setProcessChannelMode(QProcess::MergedChannels);
    m_first->start(kProgram, {});
    if (!m_first->waitForStarted(10000))
        return false;
    const QString key = SingleInstance::keyFor(QStringLiteral("WENDROscripter"), m_home->filePath("root"));
    return QTest::qWaitFor([&] {
        return m_first->state() == QProcess::Running && SingleInstance::runningPid(key) == m_first->processId()
            && QFileInfo::exists(database)
            && loggedOperations(database).count(QStringLiteral("Scripter started")) > startsBefore;
    }, 60000);
}

int tst_ScripterProgram::runSecond(const QStringList &arguments, QByteArray &output)
{
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(kProgram, arguments);
    if (!second.waitForFinished(60000)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    output = second.readAll();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

void tst_ScripterProgram::secondStartHandsOverToTheFirst()
{
    // Private folder of the socket: the test's own TMPDIR for the children.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    QVERIFY(startFirst());
    for (const char *folder : {"logs", "temp", "settings", "ProblemFiles"})
        QVERIFY2(QFileInfo(appData() + '/' + folder).isDir(), folder);
    QVERIFY(QFileInfo::exists(appData() + QStringLiteral("/settings/CountSettings.xml")));

    // The first takes messages of its user.
    const QString key = SingleInstance::keyFor(QStringLiteral("WENDROscripter"), m_home->filePath("root"));
    QVERIFY(SingleInstance(key).sendMessage(QStringLiteral("act"), 10000));

    // Without arguments: the first raises its windows, the second ends.
    QByteArray output;
    QCOMPARE(runSecond({}, output), 0);
    QVERIFY2(m_first->state() == QProcess::Running, m_first->readAll().constData());

    // With a package: the first opens it (its recent list shows it).
    const QString package = m_home->filePath("Sample package.sscript");
    QVERIFY(writeSamplePackage(package));
    QCOMPARE(runSecond({package}, output), 0);
    const QString settingsFile = m_home->filePath("config/Corvane/WendroScripter.conf");
    QVERIFY(QTest::qWaitFor([&] {
        QSettings settings(settingsFile, QSettings::IniFormat);
        return settings.value(QStringLiteral("General/RecentPackagesList")).toStringList()
               == QStringList{package};
    }, 30000));

    // The first ends cleanly when asked to.
    ::kill(pid_t(m_first->processId()), SIGTERM);
    QVERIFY(m_first->waitForFinished(60000));
    QCOMPARE(m_first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_first->exitCode(), 0);
    QVERIFY(loggedOperations(appData() + QStringLiteral("/logs/ServerLogs.db3")).contains(QStringLiteral("Scripter started")));

    // A restart empties "temp".
    {
        QFile stale(appData() + QStringLiteral("/temp/stale.txt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QVERIFY(startFirst());
    const QStringList left = QDir(appData() + QStringLiteral("/temp"))
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
    ::kill(pid_t(m_first->processId()), SIGTERM);
    QVERIFY(m_first->waitForFinished(60000));
    QCOMPARE(m_first->exitCode(), 0);
}

void tst_ScripterProgram::signalEndsAStartThatShowsAnError()
{
    // A package whose manifest names a file outside it: the start opens it
    // before the event loop runs and shows that it could not be opened.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    QTemporaryDir parts;
    QVERIFY(parts.isValid());
    QFile manifest(parts.filePath("manifest.xml"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write("<Manifest><ScripterInstanceName>Bad</ScripterInstanceName>"
                   "<ScriptPackageFormatVersion>1.0</ScriptPackageFormatVersion><ScripterPassword/>"
                   "<ScriptDeclarationFile>../outside.xml</ScriptDeclarationFile></Manifest>");
    manifest.close();
    const QString package = m_home->filePath("bad.sscript");
    QVERIFY(DVCore::ScriptPackageManager::createPackage(package, {manifest.fileName()}, false));

    const QString database = appData() + QStringLiteral("/logs/ServerLogs.db3");
    QProcess program;
    program.setProcessEnvironment(environment());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(kProgram, {package});
    QVERIFY(program.waitForStarted(10000));
    // Started, then settled: the box waits for its answer.
    QVERIFY(QTest::qWaitFor([&] {
        return QFileInfo::exists(database) && loggedOperations(database).contains(QStringLiteral("Scripter started"));
    }, 60000));
    qint64 last = -1;
    int still = 0;
    for (int i = 0; i < 200 && still < 5 && program.state() == QProcess::Running; ++i) {
        QTest::qWait(100);
        const qint64 now = cpuTicks(program.processId());
        still = now == last ? still + 1 : 0;
        last = now;
    }
    QCOMPARE(program.state(), QProcess::Running);

    // One signal ends it, in order.
    ::kill(pid_t(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(TestSupport::scaledMs(5000));
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    QVERIFY2(ended, program.readAll().constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

std::unique_ptr<QProcess> tst_ScripterProgram::startAsScripter(const QStringList &arguments,
                                                               const QMap<QString, QString> &driver)
{
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    for (auto it = driver.begin(); it != driver.end(); ++it)
        env.insert(it.key(), it.value());
    program->setProcessEnvironment(env);
    program->start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(kAsScripter)} + arguments);
    return program;
}

bool tst_ScripterProgram::waitReady(QProcess &program, QByteArray &output)
{
    return QTest::qWaitFor([&] {
        output += program.readAllStandardOutput();
        return output.contains("ready\n") || program.state() == QProcess::NotRunning;
    }, 60000) && output.contains("ready\n");
}

bool tst_ScripterProgram::terminate(QProcess &program, int code, QByteArray &output, QByteArray &errors, int signal)
{
    ::kill(pid_t(program.processId()), signal);
    const bool ended = program.waitForFinished(TestSupport::scaledMs(10000));
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    output += program.readAllStandardOutput();
    errors += program.readAllStandardError();
    return ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == code;
}

void tst_ScripterProgram::signalKeepsWorkThatCannotBeSaved_data()
{
    QTest::addColumn<bool>("saved");    // a saved package opened, or a new one never saved
    // Its folder: "writable", "read-only" or "full"; "read-only, SIGINT": the
    // other signal; "read-only, recovery blocked": a file stands where the
    // recovery copies go.
    QTest::addColumn<QString>("place");
    QTest::newRow("never saved, last save folder writable") << false << "writable";
    QTest::newRow("saved package, read-only folder") << true << "read-only";
    QTest::newRow("saved package, read-only folder, SIGINT") << true << "read-only, SIGINT";
    QTest::newRow("saved package, full disk") << true << "full";
    QTest::newRow("never saved, last save folder read-only") << false << "read-only";
    QTest::newRow("never saved, last save folder full") << false << "full";
    QTest::newRow("saved package, read-only folder, recovery blocked") << true << "read-only, recovery blocked";
    QTest::newRow("saved package, read-only folder, SIGHUP") << true << "read-only, SIGHUP";
    QTest::newRow("saved package, read-only folder, recovery folder full") << true << "read-only, recovery full";
    QTest::newRow("saved package, changed on disk by another") << true << "changed";
    // The data root on a full disk of its own: the package's folder has
    // room, so the save goes there; where it can't, the copy goes to the
    // temporary folder.
    QTest::newRow("saved package, data root full") << true << "writable, data root full";
    // A fixture beside the package that the program can't read: said at
    // the open, and never replaced by a signal's save.
    QTest::newRow("saved package, its fixture unreadable") << true << "fixture unreadable";
    // A package in folder form, whose files another instance saved since.
    QTest::newRow("package folder, changed on disk by another") << true << "folder changed";
    QTest::newRow("saved package, read-only folder, data root full") << true << "read-only, data root full";
}

void tst_ScripterProgram::signalKeepsWorkThatCannotBeSaved()
{
    // The program with an edit typed in, where the save that SIGTERM makes
    // can't succeed: the work goes to a recovery copy below the data root,
    // standard error says what failed and where the copy is, and the next
    // start offers it; taken, the window holds the edit, belongs where the
    // work belongs and is saved there by the next signal.
    QFETCH(bool, saved);
    QFETCH(QString, place);
    if (place != QLatin1String("writable") && !ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: small and read-only file systems cannot be made");
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    const QString folder = m_home->filePath("place");
    QVERIFY(QDir().mkpath(folder));
    QStringList mounts;
    const auto unmountAll = qScopeGuard([&] {
        while (!mounts.isEmpty())
            ScripterTests::unmount(mounts.takeLast());
    });
    const auto recoveryFolders = [this] {
        return QDir(appData() + QStringLiteral("/Recovery")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };
    if (place == QLatin1String("full")) {
        QVERIFY(ScripterTests::mountSmall(folder, 200));
        mounts << folder;
    }
    const bool folderForm = place == QLatin1String("folder changed");
    const QString package = folder + (folderForm ? QStringLiteral("/Sample/Sample.sscript") : QStringLiteral("/Sample.sscript"));
    QStringList arguments;
    if (folderForm) {
        // The files of the archive in a folder of its name, with the empty
        // marker that opens it.
        const QString archive = m_home->filePath("archive.sscript");
        QVERIFY(writeSamplePackage(archive));
        QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"),
                                                             folder + QStringLiteral("/Sample")}),
                 0);
        QFile marker(package);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        arguments << package;
    } else if (saved) {
        QVERIFY(writeSamplePackage(package));
        arguments << package;
    } else {
        QSettings settings(m_home->filePath("config/Corvane/WendroScripter.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("General/LastSavePath"), folder + QStringLiteral("/Old.sscript"));
    }
    const bool unreadable = place == QLatin1String("fixture unreadable");
    const QString fixture = folder + QStringLiteral("/Sample.sfixture");
    if (unreadable) {
        QFile file(fixture);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(700, 'f')) == 700);
    }
    QByteArray oldPackage = readBytes(package);
    const QString mark = QStringLiteral("// typed before the signal");
    const bool blocked = place.endsWith(QLatin1String("recovery blocked"));
    if (blocked) {
        QVERIFY(QDir().mkpath(appData()));
        QFile file(appData() + QStringLiteral("/Recovery"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A full recovery folder, or a file in its place: the copy goes to the
    // temporary folder.
    const bool recoveryFull = place.endsWith(QLatin1String("recovery full"));
    if (recoveryFull) {
        QVERIFY(QDir().mkpath(appData() + QStringLiteral("/Recovery")));
        QVERIFY(ScripterTests::mountSmall(appData() + QStringLiteral("/Recovery"), 100));
        mounts << appData() + QStringLiteral("/Recovery");
        QVERIFY(ScripterTests::fill(appData() + QStringLiteral("/Recovery"), 0));
    }
    // The whole data root full once the program runs.
    const bool rootFull = place.endsWith(QLatin1String("data root full"));
    if (rootFull) {
        QVERIFY(QDir().mkpath(m_home->filePath("root")));
        QVERIFY(ScripterTests::mountSmall(m_home->filePath("root"), 8192));
        mounts << m_home->filePath("root");
    }
    // Another instance's save over the package, made while this one runs.
    const bool changed = place == QLatin1String("changed");
    QByteArray theirs;

    QMap<QString, QString> driver{{QStringLiteral("LVTEST_TYPE"), mark}, {QStringLiteral("LVTEST_MARK"), mark}};
    if (unreadable)
        driver.insert(QStringLiteral("LVTEST_ANSWER"), QStringLiteral("Yes"));
    std::unique_ptr<QProcess> program = startAsScripter(arguments, driver);
    QByteArray output;
    QVERIFY2(waitReady(*program, output), output.constData());
    if (unreadable)
        QVERIFY2(output.contains("box File open error: The fixture '" + fixture.toUtf8() + "' of the script package could not be read"),
                 output.constData());
    QVERIFY2(output.contains("window new=" + QByteArray(saved ? "0" : "1") + " modified=1"), output.constData());
    if (place.startsWith(QLatin1String("read-only"))) {
        QVERIFY(ScripterTests::makeReadOnly(folder));
        mounts << folder;
    } else if (place == QLatin1String("full")) {
        QVERIFY(ScripterTests::fill(folder, 0));
    } else if (folderForm) {
        const QString other = m_home->filePath("other.js");
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("function jobArrived(s, job) {} // the other's save\n") > 0);
        file.close();
        theirs = readBytes(other);
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(folder + QStringLiteral("/Sample/Sample.js")).constData()) == 0);
    } else if (changed) {
        const QString other = m_home->filePath("other.sscript");
        QVERIFY(writeSamplePackage(other, QStringLiteral("// the other's save")));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(package).constData()) == 0);
        theirs = readBytes(package);
    }
    if (rootFull)
        QVERIFY(ScripterTests::fill(m_home->filePath("root"), 0));
    QByteArray errors;
    QVERIFY2(terminate(*program, 0, output, errors,
                       place.endsWith(QLatin1String("SIGINT"))   ? SIGINT
                           : place.endsWith(QLatin1String("SIGHUP")) ? SIGHUP
                                                                     : SIGTERM),
             errors.constData());
    const QString said = QString::fromLocal8Bit(errors);
    const QString newFile = folder + QStringLiteral("/WendroScript0.sscript");
    if (saved && place.startsWith(QLatin1String("writable"))) {
        // The package's own folder has room: saved there.
        QVERIFY2(!said.contains(QStringLiteral("could not be saved")), qPrintable(said));
        QVERIFY2(storedProgram(package).contains(mark), qPrintable(said));
        QCOMPARE(recoveryFolders(), QStringList());
        return;
    }
    if (place == QLatin1String("writable")) {
        // Nothing failed: the new package is where the save dialog would
        // offer it, and standard error names it.
        QVERIFY2(said.contains(QStringLiteral("WendroScripter: the new script package 'WendroScript0' was saved as '%1'")
                                   .arg(newFile)),
                 qPrintable(said));
        QVERIFY(storedProgram(newFile).contains(mark));
        QCOMPARE(recoveryFolders(), QStringList());
        return;
    }
    const QString where = saved ? package : QStringLiteral("WendroScript0");
    QVERIFY2(said.contains(QStringLiteral("WendroScripter: the script package '%1' could not be saved: ").arg(where)),
             qPrintable(said));
    const QRegularExpressionMatch copyLine =
        QRegularExpression(QStringLiteral("WendroScripter: its work is kept in the recovery copy '([^']+)'; the next start offers it"))
            .match(said);
    QVERIFY2(copyLine.hasMatch(), qPrintable(said));
    const QString copy = copyLine.captured(1);
    if (recoveryFull || blocked || rootFull)
        QVERIFY2(copy.startsWith(m_home->path() + QStringLiteral("/WendroScripter-Recovery-")), qPrintable(copy));
    else
        QVERIFY2(copy.startsWith(appData() + QStringLiteral("/Recovery/")), qPrintable(copy));
    QVERIFY2(storedProgram(copy).contains(mark), qPrintable(storedProgram(copy)));
    QVERIFY(QFileInfo(QString(copy).replace(QStringLiteral(".sscript"), QStringLiteral(".sfixture"))).size() > 0);
    if (changed) {
        QVERIFY2(said.contains(QStringLiteral("was changed on disk since it was opened or last saved here")), qPrintable(said));
        oldPackage = theirs;
    }
    if (folderForm) {
        // The other's program stays; the copy is offered as new work (the
        // folder is no archive to take its place).
        QVERIFY2(said.contains(QStringLiteral("The file '%1' was changed on disk since it was opened or last saved here")
                                   .arg(package)),
                 qPrintable(said));
        QCOMPARE(readBytes(folder + QStringLiteral("/Sample/Sample.js")), theirs);
        return;
    }
    if (unreadable) {
        QVERIFY2(said.contains(QStringLiteral("The fixture '%1' is not this package's; it is not overwritten").arg(fixture)),
                 qPrintable(said));
        QCOMPARE(readBytes(fixture), QByteArray(700, 'f'));
    }
    QCOMPARE(readBytes(package), oldPackage);
    QVERIFY(!QFileInfo::exists(newFile));

    // The place is usable again; the next start offers the copy, and taken
    // it is the work of its place, still to be saved.
    if (rootFull)
        QVERIFY(QFile::remove(m_home->filePath("root/filler")));
    if (place.startsWith(QLatin1String("read-only")))
        QVERIFY(ScripterTests::unmount(mounts.takeLast()));
    else if (!changed && !unreadable)
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    QString shot = QStringLiteral("recovery-offer-") + QString::fromLatin1(QTest::currentDataTag());
    shot.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
    program = startAsScripter({}, {{QStringLiteral("LVTEST_ANSWER"), QStringLiteral("Yes")},
                                   {QStringLiteral("LVTEST_MARK"), mark},
                                   {QStringLiteral("LVTEST_SHOT"), shot}});
    output.clear();
    QVERIFY2(waitReady(*program, output), output.constData());
    const QString shown = QString::fromUtf8(output);
    QVERIFY2(shown.contains(QStringLiteral("box Recovered work: WendroScripter was ended at ")) && shown.contains(copy),
             qPrintable(shown));
    const QString window = saved ? QStringLiteral("window new=0 modified=1 recovery=1 path=%1").arg(package)
                                 : QStringLiteral("window new=1 modified=1 recovery=1 path=");
    QVERIFY2(shown.contains(window) && shown.count(QStringLiteral("\nwindow ")) == 1, qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("program ") + mark), qPrintable(shown));
    errors.clear();
    QVERIFY2(terminate(*program, 0, output, errors), errors.constData());
    if (changed || unreadable) {
        // The origin changed after the copy was made (or its fixture is
        // still not the window's): the taken copy's signal save goes to a
        // recovery copy again, not over the other's files.
        QCOMPARE(readBytes(package), changed ? theirs : oldPackage);
        if (unreadable)
            QCOMPARE(readBytes(fixture), QByteArray(700, 'f'));
        QVERIFY2(errors.contains("its work is kept in the recovery copy"), errors.constData());
        return;
    }
    QVERIFY2(storedProgram(saved ? package : newFile).contains(mark), errors.constData());
    QVERIFY2(recoveryFolders().isEmpty() && !QFileInfo::exists(copy), qPrintable(recoveryFolders().join(QLatin1Char(','))));
}

void tst_ScripterProgram::signalDuringTheRecoveryOffer()
{
    // A signal while the start asks about a recovery copy ends the program
    // in order, and the copy stays for the next start.
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    const QString copy = appData() + QStringLiteral("/Recovery/20261228-120000-AbCdEf/Sample.sscript");
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    QVERIFY(writeSamplePackage(copy));
    std::unique_ptr<QProcess> program = startAsScripter({}, {{QStringLiteral("LVTEST_ANSWER"), QStringLiteral("wait")}});
    QByteArray output;
    QVERIFY2(QTest::qWaitFor([&] {
        output += program->readAllStandardOutput();
        return output.contains("box Recovered work: ") || program->state() == QProcess::NotRunning;
    }, 60000), output.constData());
    QVERIFY2(output.contains(copy.toUtf8()), output.constData());
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(terminate(*program, 0, output, errors), errors.constData());
    QVERIFY2(clock.elapsed() < TestSupport::scaledMs(5000), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(storedProgram(copy).contains(QStringLiteral("function jobArrived")));
}

void tst_ScripterProgram::killedSave_data()
{
    // Where the save is killed (see the save's test hook): -1 once its files
    // are written, before anything is put in place; 0 once it recorded its
    // commit; n once n files are in place.
    QTest::addColumn<bool>("folderForm"); // a package in folder form, else an archive
    QTest::addColumn<int>("killAt");
    QTest::addColumn<bool>("finished"); // the next open finds the new package (else the old)
    QTest::newRow("folder, files written, nothing in place") << true << -1 << false;
    QTest::newRow("folder, commit recorded, nothing in place") << true << 0 << true;
    QTest::newRow("folder, one file in place") << true << 1 << true;
    QTest::newRow("folder, three files in place") << true << 3 << true;
    QTest::newRow("archive, files written, nothing in place") << false << -1 << false;
    QTest::newRow("archive, the archive in place, not its fixture") << false << 1 << true;
}

void tst_ScripterProgram::killedSave()
{
    // A package (in folder form or an archive), edited, saved by SIGTERM and
    // killed (kill -9) in the middle of that save: the next open of the
    // package finds the old package or the new one whole, says which, and
    // neither the package folder nor the folder that holds it keeps
    // anything of the save.
    QFETCH(bool, folderForm);
    QFETCH(int, killAt);
    QFETCH(bool, finished);
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    const QString folder = m_home->filePath("place");
    // The folder the package's files are in: its own folder, or the one
    // that holds the archive.
    const QString packageFolder = folderForm ? folder + QStringLiteral("/Sample") : folder;
    const QString package = packageFolder + QStringLiteral("/Sample.sscript");
    QVERIFY(QDir().mkpath(packageFolder));
    if (folderForm) {
        const QString archive = m_home->filePath("archive.sscript");
        QVERIFY(writeSamplePackage(archive));
        QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), packageFolder}), 0);
        QFile marker(package);
        QVERIFY(marker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(writeSamplePackage(package));
    }
    const auto contents = [](const QString &path) {
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            files.insert(name, readBytes(path + QLatin1Char('/') + name));
        return files;
    };
    const QMap<QString, QByteArray> before = contents(packageFolder);
    // A whole save's files: the package's own and its fixture.
    QStringList allowed = before.keys();
    if (!folderForm)
        allowed << QStringLiteral("Sample.sfixture");

    const QString mark = QStringLiteral("// typed before the kill");
    std::unique_ptr<QProcess> program =
        startAsScripter({package}, {{QStringLiteral("LVTEST_TYPE"), mark},
                                    {QStringLiteral("LVTEST_MARK"), mark},
                                    {QStringLiteral("LVTEST_SAVE_KILL_AT"), QString::number(killAt)}});
    QByteArray output;
    QVERIFY2(waitReady(*program, output), output.constData());
    QVERIFY2(output.contains("window new=0 modified=1"), output.constData());
    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY(program->waitForFinished(TestSupport::scaledMs(20000)));
    QCOMPARE(program->exitStatus(), QProcess::CrashExit);
    QCOMPARE(program->exitCode(), int(SIGKILL));
    // What the kill left: the save's files in its working folder beside the
    // package, none among the package's files.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(left.filter(QStringLiteral(".WendroScripter-save_")).size() == 1, qPrintable(left.join(QLatin1Char(','))));
    for (const QString &name : QDir(packageFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(allowed.contains(name), qPrintable(name));
    if (killAt <= 0)
        QCOMPARE(contents(packageFolder), before);

    // The next open.
    QString shot = QStringLiteral("interrupted-save-") + QString::fromLatin1(QTest::currentDataTag());
    shot.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
    program = startAsScripter({package}, {{QStringLiteral("LVTEST_ANSWER"), QStringLiteral("Yes")},
                                          {QStringLiteral("LVTEST_MARK"), mark},
                                          {QStringLiteral("LVTEST_SHOT"), shot}});
    output.clear();
    QVERIFY2(waitReady(*program, output), output.constData());
    const QString shown = QString::fromUtf8(output);
    const QString said = finished
        ? QStringLiteral("box Interrupted save: The last save of the script package '%1' was cut off while it put "
                         "its files in place. It is finished now: the package holds the work of that save, whole.")
        : QStringLiteral("box Interrupted save: The last save of the script package '%1' was cut off before it "
                         "changed the package. The package is as it was before that save.");
    QVERIFY2(shown.contains(said.arg(package)), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("window new=0 modified=0")), qPrintable(shown));
    QCOMPARE(shown.contains(QStringLiteral("program ") + mark), finished);
    QByteArray errors;
    QVERIFY2(terminate(*program, 0, output, errors), errors.constData());
    // Nothing of the save is left, beside the package or among its files.
    QStringList expected{folderForm ? QStringLiteral("Sample") : QStringLiteral("Sample.sscript")};
    if (finished)
        expected << QStringLiteral("Sample.sfixture");
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    const QMap<QString, QByteArray> after = contents(packageFolder);
    if (!finished) {
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(after.keys(), folderForm ? before.keys() : expected);
    // The new package whole: its program holds the edit, and its files are
    // one save's (a package in folder form read as the server reads it).
    bool collected = false;
    const QString read = Scripter::PackageProcessor::checkForUnarchived(package, m_home->path(), collected);
    QCOMPARE(collected, folderForm);
    Scripter::ScriptPackageLoader loader(nullptr);
    QVERIFY(loader.load(read));
    QVERIFY(loader.scripts().value(QStringLiteral("JavaScript")).contains(mark));
    QVERIFY(readBytes(folder + QStringLiteral("/Sample.sfixture")).startsWith("PK"));
    if (collected)
        QVERIFY(QFile::remove(read));
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kAsScripter) == 0) {
        std::vector<char *> arguments{argv[0]};
        for (int i = 2; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        qAddPreRoutine(&UserDriver::start);
        return Scripter::ApplicationController::startScripter(argc - 1, arguments.data());
    }
    // Before any thread starts: every thread and program started is to see
    // the test's mounts.
    ScripterTests::enterPrivateMounts();
    QApplication application(argc, argv);
    tst_ScripterProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scripterprogram.moc"
