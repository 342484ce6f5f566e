// The one judgement of an outside tool's run, over real runs of small
// shell tools through ToolProcess::run: a row per kind of output the
// elements know (none, a file, a PDF) and per way a tool misbehaves.
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include "tests/support/files.h"
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace DVCore;

namespace {

// True while the process exists and has not ended (a zombie has ended).
bool alive(qint64 pid)
{
    // For "41 (sh) S 1" the last ")" is at index 6 and the state letter at 8. The last one is
    // searched for because a command name may contain ")" itself. An unreadable file gives an
    // empty line, index -1 and so false.
    const QByteArray line = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

} // namespace

// Two of the tests run real shells, while judgesAnswers fills in a Run by hand, which reaches the
// error answer that no script here produces.
class tst_ToolVerdict : public QObject
{
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void judgesAnswers_data();
    void judgesAnswers();
    void stopEndsWhatTheToolStarted();
};

// Eight behaviours for each of three output kinds make 24 rows. The same script may be a success
// for one kind and a failure for another, so the expected reason depends on the kind.
void tst_ToolVerdict::judge_data()
{
    QTest::addColumn<QString>("script"); // "$OUT" the output, "$PIDS" a file for children's ids
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason"); // empty: a success; "<out>" the output's path
    const int none = int(ToolVerdict::Output::None);
    const int file = int(ToolVerdict::Output::File);
    const int pdf = int(ToolVerdict::Output::Pdf);
    // printf turns each "%%" into one "%", so the file holds "%PDF-1.4" and "%%EOF", enough to
    // count as a whole PDF.
    const QString whole = QStringLiteral("printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$OUT\"; ");
    // setsid moves the process out of the tool's group, where a signal to the group can't reach
    // it. exec keeps the shell's id, so the id written is that of the sleep. The loop holds the
    // tool back until that id is on file; otherwise it could exit before the child had started.
    const QString orphan = QStringLiteral(
        "setsid sh -c 'echo $$ >> \"$PIDS\"; exec sleep 300' < /dev/null > /dev/null 2>&1 & "
        "while [ ! -s \"$PIDS\" ]; do sleep 0.05; done; ");
    // This one stays in the tool's process group and inherits its output pipes. The tool writes
    // the id itself, so no waiting is needed.
    const QString child = QStringLiteral("sleep 300 & echo $! >> \"$PIDS\"; ");
    struct Kind
    {
        const char *name;
        int kind;
    };
    for (const Kind &k : {Kind{"no output", none}, Kind{"file", file}, Kind{"pdf", pdf}}) {
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", k.name, what);
        };
        row("whole run") << whole + "exit 0" << k.kind << QString();
        // The output is cut as well, yet the PDF row expects the crash as the reason: how the run
        // ended is judged before what it wrote.
        row("crashes mid-output")
            << "printf '%%PDF-1.4\\n1 0 obj' > \"$OUT\"; kill -SEGV $$" << k.kind
            << "crashed (signal 11)";
        row("exits 1 silently") << whole + "exit 1" << k.kind << "exit status 1";
        // Exit status 0 and a whole output don't save the run when a process is left over.
        row("leaves a child in its group") << whole + child + "exit 0" << k.kind
                                           << "it left 1 process running";
        row("leaves a child in a session of its own") << whole + orphan + "exit 0" << k.kind
                                                      << "it left 1 process running";
        // An empty file is reported as empty for both file kinds, so a PDF without content isn't
        // called cut.
        row("writes an empty output")
            << ": > \"$OUT\"; exit 0" << k.kind
            << (k.kind == none ? QString() : QStringLiteral("its result '<out>' is empty"));
        row("writes no output") << "exit 0" << k.kind
                                << (k.kind == none ? QString()
                                                   : QStringLiteral("it wrote no result file '<out>'"));
        // Only the PDF kind looks for an end marker; a plain file passes with the same bytes.
        row("cuts its output") << "printf '%%PDF-1.4\\n1 0 obj' > \"$OUT\"; exit 0" << k.kind
                               << (k.kind == pdf
                                       ? QStringLiteral("its result '<out>' is cut (no end marker %%EOF)")
                                       : QString());
    }
}

void tst_ToolVerdict::judge()
{
    QFETCH(QString, script);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("out.pdf");
    const QString pids = dir.filePath("pids");
    QProcess process;
    // Starting from the system's environment keeps PATH, which the scripts need to find sleep and
    // setsid.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OUT", out);
    environment.insert("PIDS", pids);
    process.setProcessEnvironment(environment);
    ToolProcess::Streams streams;
    // Finished only says that the run ended by itself. Rows that crash or exit with 1 expect it
    // too, and the verdict below tells them apart.
    QCOMPARE(ToolProcess::run(process, "/bin/sh", {"-c", script}, 60000, streams),
             ToolProcess::Finished);
    // The temporary folder doesn't exist yet when the rows are built, so the path is put in here.
    reason.replace("<out>", out);
    QCOMPARE(ToolVerdict::judge(ToolVerdict::of(process, &streams.standardError), out,
                                ToolVerdict::Output(kind)),
             reason);
    // Nothing the run started outlives it.
    for (const QByteArray &line : TestSupport::readFile(pids).split('\n')) {
        // The piece after the last newline, or an empty file, converts to 0 and is skipped.
        if (line.trimmed().toLongLong() > 0)
            QVERIFY2(!alive(line.trimmed().toLongLong()), line.constData());
    }
}

void tst_ToolVerdict::judgesAnswers_data()
{
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("errorAnswer");
    QTest::addColumn<QString>("reason");
    QTest::newRow("whole") << false << 0 << QString() << QString();
    QTest::newRow("an error answer to the save")
        << false << 0 << "FinalizeProcess: disk full"
        << "it answered an error to FinalizeProcess: disk full";
    QTest::newRow("a crash before its answer") << true << 0 << QString() << "crashed";
    // With both a status and an error answer present, the status is the reason given.
    QTest::newRow("a status before its answer") << false << 2 << "Process: x" << "exit status 2";
}

void tst_ToolVerdict::judgesAnswers()
{
    QFETCH(bool, crashed);
    QFETCH(int, exitStatus);
    QFETCH(QString, errorAnswer);
    QFETCH(QString, reason);
    // Fields not set here keep their defaults, and no output is passed, so the run alone is
    // judged.
    ToolVerdict::Run run;
    run.crashed = crashed;
    run.exitStatus = exitStatus;
    run.errorAnswer = errorAnswer;
    QCOMPARE(ToolVerdict::judge(run), reason);
}

void tst_ToolVerdict::stopEndsWhatTheToolStarted()
{
    // A tool still running at its time-out, with a child of its own and one
    // that left its session: all three are gone when the run returns.
    QTemporaryDir dir;
    const QString pids = dir.filePath("pids");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PIDS", pids);
    process.setProcessEnvironment(environment);
    ToolProcess::Streams streams;
    // The first id is the shell's, and the final exec keeps it, so it names the process still
    // running at the time-out.
    const QString script = QStringLiteral(
        "echo $$ >> \"$PIDS\"; sleep 300 & echo $! >> \"$PIDS\"; "
        "setsid sh -c 'echo $$ >> \"$PIDS\"; exec sleep 300' < /dev/null > /dev/null 2>&1 & "
        "exec sleep 300");
    // The two seconds must also suffice for all three ids to be written, since they are counted
    // afterwards.
    QCOMPARE(ToolProcess::run(process, "/bin/sh", {"-c", script}, 2000, streams),
             ToolProcess::TimedOut);
    const QList<QByteArray> lines = TestSupport::readFile(pids).trimmed().split('\n');
    // Trimming first keeps the last newline from adding a fourth entry. The count proves that all
    // three processes started, without which finding none alive would mean nothing.
    QCOMPARE(lines.size(), 3);
    for (const QByteArray &line : lines)
        QVERIFY2(!alive(line.trimmed().toLongLong()), line.constData());
}

QTEST_GUILESS_MAIN(tst_ToolVerdict)
#include "tst_toolverdict.moc"
