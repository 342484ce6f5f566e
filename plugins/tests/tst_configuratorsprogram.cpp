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
// the level Error, to Rejected.
#include "serverprogram.h"
#include "core/plugin/tests/fakeapplications.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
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

// A traffic-light connection of `kind` ("Data", "Log") taking the levels
// given "Yes".
QString trafficLight(int id, int from, int to, const QString &kind, bool success, bool warning, bool error)
{
    const auto yes = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    return connection(id, "TrafficLight", from, to,
                      field("TrafficType", kind) + field("Success", yes(success))
                          + field("Warning", yes(warning)) + field("Error", yes(error)));
}

// The preflight element's properties with their initial values, as the
// designer saves a new element.
QString preflightFields()
{
    QDomDocument document;
    document.setContent(TestSupport::readFile(QStringLiteral(PALLOX_DEFAULTS)));
    QString fields;
    const QDomElement section = document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    for (QDomElement f = section.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (f.hasAttribute(QStringLiteral("LocalizedTagName")))
            fields += field(f.tagName(), f.text());
    }
    return fields;
}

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
                             "Reports", "In5", "DOut", "DErr", "DLogs", "In6", "Rejected", "pids", "dpids", "tools", "pallox/bin", "pallox/Customization/PalloxLibrarySDK/Resources/ICC"})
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
        + element(21, "Corvane~Pallox Server", "Preflight", preflightFields())
        + folder(22, "Good", path("Good")) + folder(23, "Failed", path("Failed"))
        + folder(24, "Reports", path("Reports")) + move(25, 20, 21)
        + trafficLight(26, 21, 22, "Data", true, true, false) + trafficLight(27, 21, 23, "Data", false, false, true)
        + trafficLight(28, 21, 24, "Log", true, true, true)
        + folder(29, "In5", path("In5")) + element(30, "Distiller", "Distill", field("JobOption", "Press"))
        + folder(31, "DOut", path("DOut")) + folder(32, "DErr", path("DErr")) + folder(33, "DLogs", path("DLogs"))
        + move(34, 29, 30) + trafficLight(35, 30, 31, "Data", true, true, false)
        + trafficLight(36, 30, 32, "Data", false, false, true) + trafficLight(37, 30, 33, "Log", true, true, true)
        + folder(38, "In6", path("In6")) + element(39, "Corvane~Pallox Server", "Errors only", preflightFields())
        + folder(40, "Rejected", path("Rejected")) + move(41, 38, 39)
        + trafficLight(42, 39, 40, "Data", false, false, true);
    const QByteArray flow = flowFile(1, "Configurators", objects, 42);
    m_applications.registerApplication("com.adobe.distiller", "Acrobat Distiller", "8.0", "Distiller");
    QVERIFY(TestSupport::writeFile(m_applications.root() + "/xdg/Adobe/Adobe PDF/Settings/Press.joboptions",
                                   "<< /settings >>"));
    // The real preflight helper, beside it the stand-in library, which
    // saves no output PDF.
    const QString kit = path("pallox/Customization/PalloxLibrarySDK");
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(HELPER_BIN_DIR "/Pallox8Helper"), path("pallox/bin") + "/Pallox8Helper"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"), kit + "/libPalloxLibraryAB.so"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libxerces-c.28.0.so"), kit + "/libxerces-c.28.0.so"));
    QVERIFY(TestSupport::writeFile(path("pallox/scenario.txt"), "silent=KZM_SavePdf\nhang=stuck\nsaved=unrouted\n"));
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
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside (256 MB by default), which
    // would read as the server's own peak: the server gets a small
    // quarantine, so that its memory bound is measured in this build too.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=8");
#endif
    qputenv("LOMVARD_PALLOX_HELPERS_DIR", QFile::encodeName(path("pallox/bin")));
    qputenv("PALLOX_STANDIN_SCENARIO", QFile::encodeName(path("pallox/scenario.txt")));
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

QTEST_GUILESS_MAIN(tst_ConfiguratorsProgram)
#include "tst_configuratorsprogram.moc"
