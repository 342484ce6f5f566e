// Configurators run by the server program, with their outside applications
// played by stand-ins put where the server looks for them: PDF Enhancer's
// tool as its "Set path to application..." setting, the AppleScript runner
// that plays Automator through LOMVARD_OSASCRIPT. One flow: In → PDF
// Enhancer → traffic lights to OK, Err and Logs; In2 → Automator whose
// workflow leaves nothing → Out2; In3 → Automator whose workflow never
// ends → Out3, and In5 → Distiller whose runner never ends → traffic
// lights to DOut, DErr, DLogs, with "Abort processes after" one minute
// (two external processes at once); In4 → preflight,
// whose stand-in library writes the report but no output PDF → traffic
// lights to Good, Failed and Reports; its job "stuck.pdf" is never done
// with by the library; In6 → a second preflight element that routes only
// the level Error, to Rejected; In7 → Automator whose workflow misbehaves
// as its job's name says → Out7; In8 → RADozi, set up as the README says
// (the folder "radozi" in LOMVARD_APPLICATIONS_DIR) → Out8. (A
// configurator without an outgoing connection is refused at activation, so
// it has no place in this flow; the element's own rule for one is tested
// with the configurator frame.)
// Distiller's bundle is named as the shop likes ("Distiller.app").
#include "serverprogram.h"
#include "core/plugin/tests/fakeapplications.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "preflightfields.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_configuratorsprogram", nullptr};

using namespace FlowXml;
using ServerData::itemBelow;

// A small PDF, whole.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                        "trailer << /Root 1 0 R >>\n%%EOF\n";

// Whether the process runs (a zombie has ended).
bool running(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QByteArray status = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.isEmpty())
        return false;
    const qsizetype close = status.lastIndexOf(')');
    return close > 0 && status.mid(close + 2, 1) != "Z";
}

// The peak resident size of the process in kB ("VmHWM").
qint64 peakKb(qint64 pid)
{
    const QByteArray status = TestSupport::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpression line(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    return line.match(QString::fromLatin1(status)).captured(1).toLongLong();
}

} // namespace

class tst_ConfiguratorsProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void crashedToolKeepsTheJob();
    void floodOfOutputIsBounded();
    void emptyWorkflowOutputKeepsTheJob();
    void hungRunnerIsStoppedAtTheTimeout();
    void preflightWithoutOutputKeepsTheJob();
    void preflightTimeoutLogsOneCauseBeforeTheMove();
    void unroutedLevelIsAWarning();
    void misbehavingRunPlacesNothing_data();
    void misbehavingRunPlacesNothing();
    void setUpAsDocumentedTheyRun_data();
    void setUpAsDocumentedTheyRun();
    void longHelperLineIsBounded();

private:
    QString path(const char *name) const { return m_root.filePath(QString::fromLatin1(name)); }
    QString textLog() const { return m_appData + "/logs/ServerLog.txt"; }
    QString problemJob(const QString &name) const { return itemBelow(m_appData + "/ProblemFiles", name); }
    QString problemCause(const QString &path) const
    {
        return ServerData::problemCause(m_appData, ServerData::prefixOf(path));
    }

    QTemporaryDir m_root;
    // Acrobat Distiller's desktop entry and its PDF settings, for the
    // server's life.
    PluginTest::FakeApplications m_applications;
    ServerProgram m_server;
    QString m_appData;
};

void tst_ConfiguratorsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    for (const char *name : {"In", "OK", "Err", "Logs", "In2", "Out2", "In3", "Out3", "In4", "Good", "Failed",
                             "Reports", "In5", "DOut", "DErr", "DLogs", "In6", "Rejected", "In7", "Out7", "In8", "Out8", "apids", "rpids", "ppids", "apps/radozi", "pids", "dpids", "tools", "pallox/bin", "pallox/Customization/PalloxLibrarySDK/Resources/ICC"})
        QVERIFY(QDir().mkpath(path(name)));
    // The tool where the shop set it, under a name of the shop's choice.
    const QString tool = path("tools") + "/pdfe";
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), tool));
    QVERIFY(TestSupport::writeFile(path("tools") + "/web.pec", "target"));

    const QString objects = folder(1, "In", path("In"))
        + element(2, "PDFEnhancer", "Enhance", field("Targets", path("tools") + "/web.pec"))
        + folder(3, "OK", path("OK")) + folder(4, "Err", path("Err")) + folder(5, "Logs", path("Logs"))
        + move(6, 1, 2) + trafficLight(7, 2, 3, "Data", true, true, false)
        + trafficLight(8, 2, 4, "Data", false, false, true) + trafficLight(9, 2, 5, "Log", true, true, true)
        + folder(10, "In2", path("In2"))
        + element(11, "Automator", "Nothing", field("AutomatorWorkflow", AUTOMATOR_DATA "/none.workflow"))
        + folder(12, "Out2", path("Out2")) + move(13, 10, 11) + move(14, 11, 12)
        + folder(15, "In3", path("In3"))
        + element(16, "Automator", "Hangs", field("AutomatorWorkflow", TEST_DATA_DIR "/hang.workflow"))
        + folder(17, "Out3", path("Out3")) + move(18, 15, 16) + move(19, 16, 17)
        + folder(20, "In4", path("In4"))
        + element(21, "Corvane~Pallox Server", "Preflight", PreflightFlow::initialFields(QStringLiteral(PALLOX_DEFAULTS)))
        + folder(22, "Good", path("Good")) + folder(23, "Failed", path("Failed"))
        + folder(24, "Reports", path("Reports")) + move(25, 20, 21)
        + trafficLight(26, 21, 22, "Data", true, true, false) + trafficLight(27, 21, 23, "Data", false, false, true)
        + trafficLight(28, 21, 24, "Log", true, true, true)
        + folder(29, "In5", path("In5")) + element(30, "Distiller", "Distill", field("JobOption", "Press"))
        + folder(31, "DOut", path("DOut")) + folder(32, "DErr", path("DErr")) + folder(33, "DLogs", path("DLogs"))
        + move(34, 29, 30) + trafficLight(35, 30, 31, "Data", true, true, false)
        + trafficLight(36, 30, 32, "Data", false, false, true) + trafficLight(37, 30, 33, "Log", true, true, true)
        + folder(38, "In6", path("In6")) + element(39, "Corvane~Pallox Server", "Errors only", PreflightFlow::initialFields(QStringLiteral(PALLOX_DEFAULTS)))
        + folder(40, "Rejected", path("Rejected")) + move(41, 38, 39)
        + trafficLight(42, 39, 40, "Data", false, false, true)
        + folder(43, "In7", path("In7"))
        + element(44, "Automator", "Misbehaves", field("AutomatorWorkflow", TEST_DATA_DIR "/misbehave.workflow"))
        + folder(45, "Out7", path("Out7")) + move(46, 43, 44) + move(47, 44, 45)
        + folder(48, "In8", path("In8")) + element(49, "RADozi", "Analyse", field("DatasetName", "RADozi"))
        + folder(50, "Out8", path("Out8")) + move(51, 48, 49) + move(52, 49, 50);
    const QByteArray flow = flowFile(1, "Configurators", objects, 58);
    m_applications.registerApplication("com.adobe.distiller", "Distiller", "8.0", "Distiller");
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(RADOZI_TOOL), path("apps/radozi") + "/radozi"));
    QVERIFY(TestSupport::writeFile(m_applications.root() + "/xdg/Adobe/Adobe PDF/Settings/Press.joboptions",
                                   "<< /settings >>"));
    // The real preflight helper, beside it the stand-in library, which
    // saves no output PDF.
    const QString kit = path("pallox/Customization/PalloxLibrarySDK");
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(HELPER_BIN_DIR "/Pallox8Helper"), path("pallox/bin") + "/Pallox8Helper"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"), kit + "/libPalloxLibraryAB.so"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libxerces-c.28.0.so"), kit + "/libxerces-c.28.0.so"));
    QVERIFY(TestSupport::writeFile(path("pallox/scenario.txt"), "silent=KZM_SavePdf\nhang=stuck\nsaved=unrouted\nsaved=p_ok\n"
                                   "saved=p_longline\ncrashsave=p_crashsave\nexitsave=p_exitsave\n"
                                   "failsave=p_failsave\nemptysave=p_emptysave\ncutsave=p_cutsave\n"
                                   "longline=50:p_longline\norphansave=p_orphan\nsaved=p_orphan\n"));
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"},
                                             {"Processing/ConcurrentExternalProcesses", "2"},
                                             {"ErrorHandling/AbortProcessesAfter", "1"}});
    QVERIFY(!settings.isEmpty());

    qputenv("LOMVARD_OSASCRIPT", FAKE_OSASCRIPT);
    qputenv("FAKE_OSASCRIPT_RULES", AUTOMATOR_DATA "/automator_rules.py:" DISTILLER_DATA "/distiller_rules.py");
    qputenv("FAKE_DISTILLER_PIDS", QFile::encodeName(path("dpids")));
    qputenv("FAKE_HANG_PIDS", QFile::encodeName(path("pids")));
    qputenv("FAKE_PDFE_FLOOD", "300");
    qputenv("FAKE_PDFE_PIDS", QFile::encodeName(path("pids")));
    qputenv("FAKE_AUTOMATOR_PIDS", QFile::encodeName(path("apids")));
    qputenv("FAKE_RADOZI_PIDS", QFile::encodeName(path("rpids")));
    qputenv("LOMVARD_APPLICATIONS_DIR", QFile::encodeName(path("apps")));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside (256 MB by default), which
    // would read as the server's own peak: the server gets a small
    // quarantine, so that its memory bound is measured in this build too.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=8");
#endif
    qputenv("LOMVARD_PALLOX_HELPERS_DIR", QFile::encodeName(path("pallox/bin")));
    qputenv("PALLOX_STANDIN_SCENARIO", QFile::encodeName(path("pallox/scenario.txt")));
    qputenv("PALLOX_STANDIN_PIDS", QFile::encodeName(path("ppids")));
    m_server.setOptions({QStringLiteral("-csv")});
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        const QByteArray user = "[General]\nFlowsToReactivate=1\n[PluginsInfo]\nPDFEnhancer\\ApplicationPath="
            + QFile::encodeName(tool) + "\n";
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flow)
            || !TestSupport::writeFile(m_appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (m_appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf", user))
            return QStringLiteral("The flow or the settings could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConfiguratorsProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConfiguratorsProgram::crashedToolKeepsTheJob()
{
    // The tool writes 300 bytes of its result and dies of SIGSEGV: nothing
    // goes to OK, the original goes whole to Err, and the log names the
    // crash and the tool's last words.
    QVERIFY(TestSupport::writeFile(path("In") + "/crash.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(path("Err"), "crash.pdf").isEmpty(), kTimeout);
    QCOMPARE(TestSupport::readFile(itemBelow(path("Err"), "crash.pdf")), kPdf);
    QVERIFY(itemBelow(path("OK"), "crash.pdf").isEmpty());
    // The job leaves its folder once it is placed.
    QTRY_VERIFY_WITH_TIMEOUT(itemBelow(path("In"), "crash.pdf").isEmpty(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(textLog()).contains("crashed (signal 11); it said: writing page 2"),
                             kTimeout);
    QVERIFY(!TestSupport::readFile(textLog()).contains("PDFEnhancer finished processing successfully"));
}

void tst_ConfiguratorsProgram::floodOfOutputIsBounded()
{
    // 300 MB on each of the tool's streams, then a failing exit: the
    // server's peak memory grows by less than 100 MB and no line of its log
    // is longer than 64 KB.
    const qint64 before = peakKb(m_server.processId());
    QVERIFY(before > 0);
    QVERIFY(TestSupport::writeFile(path("In") + "/flood.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(path("Err"), "flood.pdf").isEmpty(), kTimeout);
    QVERIFY(itemBelow(path("OK"), "flood.pdf").isEmpty());
    const qint64 after = peakKb(m_server.processId());
    QVERIFY2(after - before < 100 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(textLog()).contains("exit status 1; it said: "), kTimeout);
    const QList<QByteArray> lines = TestSupport::readFile(textLog()).split('\n');
    for (const QByteArray &line : lines)
        QVERIFY2(line.size() < 64 * 1024, qPrintable(QString::number(line.size())));
    // The tool's standard output goes on as its log, cut to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(path("Logs"), "flood.log").isEmpty(), kTimeout);
    const QByteArray delivered = TestSupport::readFile(itemBelow(path("Logs"), "flood.log"));
    QVERIFY2(delivered.size() < 70 * 1024, qPrintable(QString::number(delivered.size())));
    QVERIFY(delivered.contains(" bytes before these were cut]"));
}

void tst_ConfiguratorsProgram::emptyWorkflowOutputKeepsTheJob()
{
    // The workflow put nothing in its output folder: the job is kept in the
    // problem jobs, and its problem says so.
    QVERIFY(TestSupport::writeFile(path("In2") + "/empty.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob("empty.pdf").isEmpty(), kTimeout);
    QCOMPARE(TestSupport::readFile(problemJob("empty.pdf")), kPdf);
    QVERIFY(TestSupport::entries(path("Out2")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(problemCause(problemJob("empty.pdf")).contains("put no file in its output folder"),
                             kTimeout);
}

void tst_ConfiguratorsProgram::hungRunnerIsStoppedAtTheTimeout()
{
    // An Automator workflow and a Distiller run that never end, side by
    // side: at "Abort processes after" (a minute) each job is parked once,
    // each runner and what it started are gone within 10 s, and nothing is
    // placed afterwards.
    struct Hung
    {
        const char *in;
        const char *name;
        const char *pids;
        QStringList outputs;
        QByteArray content;
        const char *stopped; // the element's own error (the text log keeps "%1")
        QList<qint64> processes;
    };
    QList<Hung> hung{
        {"In3", "hang.pdf", "pids", {"Out3"}, kPdf, "Automator workflow %1 timed out after 1 minute; it was stopped", {}},
        {"In5", "slow.ps", "dpids", {"DOut", "DErr", "DLogs"}, "%!PS-Adobe-3.0\n%%FakeDistiller: slow\n",
         "Distiller timed out after %1; it was stopped", {}}};
    for (const Hung &h : hung)
        QVERIFY(TestSupport::writeFile(path(h.in) + "/" + h.name, h.content));
    for (Hung &h : hung) {
        const QString pids = path(h.pids);
        for (const char *name : {"runner", "child"})
            QTRY_VERIFY2_WITH_TIMEOUT(TestSupport::readFile(pids + "/" + name).trimmed().toLongLong() > 0,
                                      TestSupport::readFile(textLog()).right(3000).constData(), kTimeout);
        for (const char *name : {"runner", "workflow", "child"}) {
            if (QFileInfo::exists(pids + "/" + name))
                h.processes.append(TestSupport::readFile(pids + "/" + name).trimmed().toLongLong());
        }
        for (qint64 process : std::as_const(h.processes))
            QVERIFY(running(process));
    }
    for (const Hung &h : hung) {
        QTRY_VERIFY_WITH_TIMEOUT(!problemJob(h.name).isEmpty(), 3 * kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(h.processes.cbegin(), h.processes.cend(), running), 10000);
        QCOMPARE(TestSupport::readFile(problemJob(h.name)), h.content);
        // The job's run has ended, having placed nothing: the job is
        // parked once and nowhere else.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(textLog()).contains(h.stopped), kTimeout);
        for (const QString &output : h.outputs)
            QVERIFY2(TestSupport::entries(m_root.filePath(output)).isEmpty(), qPrintable(output));
        QVERIFY(itemBelow(path(h.in), h.name).isEmpty());
        QCOMPARE(TestSupport::readFile(problemJob(h.name)), h.content);
        int parked = 0;
        QDirIterator it(m_appData + "/ProblemFiles", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            parked += it.next().endsWith(QStringLiteral("_") + h.name) ? 1 : 0;
        QCOMPARE(parked, 1);
    }
    QVERIFY(!TestSupport::readFile(textLog()).contains("File '%1' was distilled"));
}

void tst_ConfiguratorsProgram::preflightWithoutOutputKeepsTheJob()
{
    // The library wrote its report but no output PDF: the job is kept
    // whole in the problem jobs with the cause, and nothing travels on.
    QVERIFY(TestSupport::writeFile(path("In4") + "/noout.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob("noout.pdf").isEmpty(), kTimeout);
    QCOMPARE(TestSupport::readFile(problemJob("noout.pdf")), kPdf);
    QTRY_VERIFY_WITH_TIMEOUT(problemCause(problemJob("noout.pdf")).contains("Preflight produced no output PDF"),
                             kTimeout);
    for (const char *name : {"Good", "Failed", "Reports"})
        QVERIFY2(TestSupport::entries(path(name)).isEmpty(), name);
}

void tst_ConfiguratorsProgram::preflightTimeoutLogsOneCauseBeforeTheMove()
{
    // The library never finishes the document: at "Abort processes after"
    // (a minute) the job is parked whole; among the element's lines for the
    // job there is exactly one error besides the move, it names the
    // time-out and comes before the move, and nothing complains of a
    // second failure.
    QVERIFY(TestSupport::writeFile(path("In4") + "/stuck.pdf", kPdf));
    QTRY_VERIFY_WITH_TIMEOUT(!problemJob("stuck.pdf").isEmpty(), 3 * kTimeout);
    QCOMPARE(TestSupport::readFile(problemJob("stuck.pdf")), kPdf);
    const QByteArray prefix = ServerData::prefixOf(problemJob("stuck.pdf")).toUtf8();
    // The element's lines for the job: "time,severity,module,flow,element,
    // job name,prefix,message,...".
    const auto jobLines = [&] {
        QList<QByteArray> lines;
        for (const QByteArray &line : TestSupport::readFile(textLog()).split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() > 7 && fields.at(4) == "Preflight" && fields.at(6) == prefix)
                lines.append(line);
        }
        return lines;
    };
    const auto severity = [](const QByteArray &line) { return line.split(',').value(1); };
    // The run is over once its end is logged.
    const auto ended = [&] {
        const QList<QByteArray> lines = jobLines();
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QByteArray &line) { return severity(line) == "end"; });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ended(), jobLines().join('\n').constData(), kTimeout);
    const QList<QByteArray> lines = jobLines();
    const QByteArray all = lines.join('\n');
    qsizetype moved = -1;
    QList<qsizetype> errors;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (severity(lines.at(i)) != "error")
            continue;
        if (lines.at(i).contains("to the problem jobs folder")) {
            QVERIFY2(moved < 0, all.constData());
            moved = i;
        } else {
            errors.append(i);
        }
    }
    QVERIFY2(moved >= 0, all.constData());
    QVERIFY2(errors.size() == 1, all.constData());
    QVERIFY2(errors.first() < moved, all.constData());
    QVERIFY2(lines.at(errors.first()).contains("timed out"), all.constData());
    QVERIFY2(!all.contains("has been already invoked"), all.constData());
    for (const char *name : {"Good", "Failed", "Reports"})
        QVERIFY2(TestSupport::entries(path(name)).isEmpty(), name);
}

void tst_ConfiguratorsProgram::unroutedLevelIsAWarning()
{
    // A preflight without warnings or errors at an element that routes only
    // the level Error: the job is discarded, and the log says so as a
    // warning naming the job, the element and the level.
    QVERIFY(TestSupport::writeFile(path("In6") + "/unrouted.pdf", kPdf));
    const QRegularExpression warning(
        QStringLiteral("^[^,]*,warning,[^\n]*Job '_[0-9A-Z]+_unrouted\\.pdf' is discarded: element "
                       "'Errors only' has no outgoing connection for the level Success"),
        QRegularExpression::MultilineOption);
    QTRY_VERIFY2_WITH_TIMEOUT(warning.match(QString::fromUtf8(TestSupport::readFile(textLog()))).hasMatch(),
                              TestSupport::readFile(textLog()).right(3000).constData(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(itemBelow(path("In6"), "unrouted.pdf").isEmpty(), kTimeout);
    QVERIFY(TestSupport::entries(path("Rejected")).isEmpty());
    QVERIFY(problemJob("unrouted.pdf").isEmpty());
}

void tst_ConfiguratorsProgram::misbehavingRunPlacesNothing_data()
{
    // Every kind, each way a tool misbehaves: nothing goes on as a success,
    // the original is kept whole where the shop finds it (the Error
    // connection, else the problem jobs), the reason is in the log, and no
    // process the run started is left.
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("kept");        // a folder, or "problem" for the problem jobs
    QTest::addColumn<QStringList>("nothing"); // folders where nothing of it may arrive
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("pids");        // where a child it left wrote its id ("*": the job's name)
    const QByteArray ps = "%!PS-Adobe-3.0\n%%EOF\n";
    const QStringList pdfe{"OK"}, distiller{"DOut"}, automator{"Out7"}, radozi{"Out8"},
        preflight{"Good", "Failed", "Reports"};
    struct Row
    {
        const char *kind;
        const char *in;
        const char *kept;
        QStringList nothing;
        const char *pids;
    };
    const Row pe{"PDF Enhancer", "In", "Err", pdfe, "pids/*.pid"};
    const Row di{"Distiller", "In5", "problem", distiller, "dpids/orphan"};
    const Row au{"Automator", "In7", "problem", automator, "apids/orphan"};
    const Row ra{"RADozi", "In8", "problem", radozi, "rpids/*.pid"};
    const Row pr{"preflight", "In4", "problem", preflight, "ppids/*.pid"};
    const auto add = [](const Row &row, const char *what, const char *name, const QByteArray &content,
                        const char *reason, bool child = false) {
        QTest::addRow("%s %s", row.kind, what)
            << row.in << name << content << row.kept << row.nothing << reason
            << (child ? QString::fromLatin1(row.pids) : QString());
    };
    add(pe, "crashes mid-output", "pe_crash.pdf", kPdf, "crashed (signal 11)");
    add(pe, "exits 1 silently", "pe_exit1silent.pdf", kPdf, "exit status 1");
    add(pe, "writes an empty output", "pe_empty.pdf", kPdf, "pe_empty.pdf' is empty");
    add(pe, "cuts its output", "pe_cut.pdf", kPdf, "pe_cut.pdf' is cut (no end marker %%EOF)");
    add(pe, "leaves a child", "pe_orphan.pdf", kPdf, "it left 1 process running", true);
    add(di, "crashes mid-output", "d_crash.ps", ps + "%%FakeDistiller: crash\n", "The AppleScript runner crashed");
    add(di, "exits 1 silently", "d_exit1.ps", ps + "%%FakeDistiller: exit1\n",
        "The AppleScript runner failed: exit status 1");
    add(di, "writes an empty output", "d_empty.ps", ps + "%%FakeDistiller: empty\n", "d_empty.pdf' is empty");
    add(di, "cuts its output", "d_cut.ps", ps + "%%FakeDistiller: cut\n", "d_cut.pdf' is cut (no end marker");
    add(di, "leaves a child", "d_orphan.ps", ps + "%%FakeDistiller: orphan\n", "the run left 1 process running",
        true);
    add(au, "crashes mid-output", "a_crash.pdf", kPdf, "The AppleScript runner crashed");
    add(au, "exits 1 silently", "a_exit1silent.pdf", kPdf, "The AppleScript runner failed: exit status 1");
    add(au, "writes an empty output", "a_empty.pdf", kPdf, "a_empty.pdf' is empty");
    add(au, "errors on the save step", "a_savefails.pdf", kPdf, "The save failed: disk full");
    add(au, "leaves a child", "a_orphan.pdf", kPdf, "the run left 1 process running", true);
    add(ra, "crashes mid-output", "r_crash.pdf", kPdf, "crashed (signal 11)");
    add(ra, "exits 1 silently", "r_exit1silent.pdf", kPdf, "RADozi returned error");
    add(ra, "writes an empty output", "r_empty.pdf", kPdf, ".xml' is empty");
    add(ra, "leaves a child", "r_orphan.pdf", kPdf, "it left 1 process running", true);
    add(pr, "crashes in the save", "p_crashsave.pdf", kPdf, "Crashed on command");
    add(pr, "exits in the save", "p_exitsave.pdf", kPdf, "Aborted command");
    add(pr, "errors on the save step", "p_failsave.pdf", kPdf, "Error while processing file");
    add(pr, "writes an empty output", "p_emptysave.pdf", kPdf, "p_emptysave.pdf' is empty");
    add(pr, "cuts its output", "p_cutsave.pdf", kPdf, "p_cutsave.pdf' is cut (no end marker");
    add(pr, "leaves a child", "p_orphan.pdf", kPdf, "it left 1 process running", true);
}

void tst_ConfiguratorsProgram::misbehavingRunPlacesNothing()
{
    QFETCH(QString, in);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, kept);
    QFETCH(QStringList, nothing);
    QFETCH(QString, reason);
    QFETCH(QString, pids);
    QVERIFY(TestSupport::writeFile(path(qPrintable(in)) + "/" + name, content));
    const auto keptAt = [&] {
        return kept == "problem" ? problemJob(name) : itemBelow(path(qPrintable(kept)), name);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!keptAt().isEmpty(), TestSupport::readFile(textLog()).right(3000).constData(),
                              kTimeout);
    QCOMPARE(TestSupport::readFile(keptAt()), content);
    QTRY_VERIFY_WITH_TIMEOUT(itemBelow(path(qPrintable(in)), name).isEmpty(), kTimeout);
    // The reason, on a line of the job's.
    const auto said = [&] {
        for (const QByteArray &line : TestSupport::readFile(textLog()).split('\n')) {
            if (line.contains(name.toUtf8()) && line.contains(reason.toUtf8()))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said(), TestSupport::readFile(textLog()).right(3000).constData(), kTimeout);
    const QString base = QFileInfo(name).completeBaseName();
    for (const QString &folder : nothing) {
        for (const QString &entry : TestSupport::entries(path(qPrintable(folder))))
            QVERIFY2(!entry.contains(base), qPrintable(folder + "/" + entry));
    }
    if (!pids.isEmpty()) {
        const QString folder = path(qPrintable(pids.section('/', 0, 0)));
        const QString file = pids.section('/', 1);
        QString pidFile = folder + "/" + file;
        if (file.startsWith('*')) {
            pidFile.clear();
            for (const QString &entry : TestSupport::entries(folder)) {
                if (entry.endsWith(name + ".pid"))
                    pidFile = folder + "/" + entry;
            }
        }
        const qint64 child = TestSupport::readFile(pidFile).trimmed().toLongLong();
        QVERIFY2(child > 0, qPrintable(pidFile));
        QTRY_VERIFY_WITH_TIMEOUT(!running(child), 10000);
    }
}

void tst_ConfiguratorsProgram::setUpAsDocumentedTheyRun_data()
{
    // Set up as the README and docs/configurators.md say, no path set in
    // the designer: Distiller (a desktop entry, its settings in
    // "Adobe/Adobe PDF/Settings", whatever its bundle's name), RADozi (the
    // folder "radozi" in LOMVARD_APPLICATIONS_DIR), and the others.
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("delivered");
    QTest::newRow("Distiller") << "In5" << "d_ok.ps" << QByteArray("%!PS-Adobe-3.0\n%%EOF\n") << "DOut"
                               << "d_ok.pdf";
    QTest::newRow("RADozi") << "In8" << "r_ok.pdf" << kPdf << "Out8" << "r_ok.pdf";
    QTest::newRow("Automator") << "In7" << "a_ok.pdf" << kPdf << "Out7" << "a_ok.pdf";
    QTest::newRow("PDF Enhancer") << "In" << "pe_ok.pdf" << kPdf << "OK" << "pe_ok.pdf";
    QTest::newRow("preflight") << "In4" << "p_ok.pdf" << kPdf << "Good" << "p_ok.pdf";
}

void tst_ConfiguratorsProgram::setUpAsDocumentedTheyRun()
{
    QFETCH(QString, in);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, out);
    QFETCH(QString, delivered);
    QVERIFY(TestSupport::writeFile(path(qPrintable(in)) + "/" + name, content));
    QTRY_VERIFY2_WITH_TIMEOUT(!itemBelow(path(qPrintable(out)), delivered).isEmpty(),
                              TestSupport::readFile(textLog()).right(3000).constData(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(itemBelow(path(qPrintable(in)), name).isEmpty(), kTimeout);
    QVERIFY(problemJob(name).isEmpty());
}

void tst_ConfiguratorsProgram::longHelperLineIsBounded()
{
    // The preflight library writes one line of 50 MB on the helper's output:
    // the server's peak memory grows by less than 10 MB, and the job goes
    // on.
    const qint64 before = peakKb(m_server.processId());
    QVERIFY(before > 0);
    QVERIFY(TestSupport::writeFile(path("In4") + "/p_longline.pdf", kPdf));
    QTRY_VERIFY2_WITH_TIMEOUT(!itemBelow(path("Good"), "p_longline.pdf").isEmpty(),
                              TestSupport::readFile(textLog()).right(3000).constData(), kTimeout);
    const qint64 after = peakKb(m_server.processId());
    QVERIFY2(after - before < 10 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(tst_ConfiguratorsProgram)
#include "tst_configuratorsprogram.moc"
