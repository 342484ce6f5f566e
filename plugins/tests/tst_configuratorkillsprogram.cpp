// A configurator's run with the server program killed with SIGKILL and
// started again: In → PDF Enhancer → its result to OK (Data), its log to
// Logs (Log), the failures to Err; In → RADozi, which moves the job itself
// on with its report attached → OK; In → Automator, whose workflow makes
// the job's result → OK; In → Acrobat (one file, files split from the
// job, a folder of page images), pdfAutoOptimizer or InDesign, whose
// results take the job with them → OK. A kill at each moment of the run
// (the tool running, the outputs staged under hidden names, the hand-over
// committed, the first output named and the second still hidden, the
// outputs renamed into place and the input not yet released) leaves each
// output once with its ticket and nothing in the input folder.
// Many jobs through each configurator kind and the preflight element, a
// tenth of them misbehaving in the ways the kind's stand-in plays, with a
// kill while tools run: no job lost or twice, no process left.
// In → Photoshop, whose action saves the result itself (at the flow's end
// or into a hot folder of the flow), killed while the action runs and once
// it saved: the job is parked or, its result gone on, ended; never played
// twice.
#include "server/engine/tests/killedserver.h"
#include "core/plugin/tests/fakeapplications.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include "preflightfields.h"
#include <QCoreApplication>
#include <QDirIterator>
#include <QDomDocument>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTextStream>

using namespace KilledServer;

namespace {

const QString kPdfeDefaults = QStringLiteral("../../../../plugins/dvPDFEnhancer/xml/xml_PDFEnhancerDefaults.xml");
const QString kRadoziDefaults = QStringLiteral("../../../../plugins/dvRADOzi/xml/xml_RADoziDefaults.xml");
const QString kAcrobatDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/plugins/dvAcrobat/resources/xml/Defaults_mac.xml");
const QString kOptimizerDefaults =
    QStringLiteral(LOMVARD_SOURCE_DIR "/plugins/tlPDFAutoOptimizer/resources/xml/Defaults.xml");
const QString kPhotoshopDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/plugins/dvPhotoshop/resources/Defaults.xml");

Part trafficLight(const QString &id, const QString &from, const QString &to, const QString &kind, bool success,
                  bool error)
{
    const auto yes = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    return {QStringLiteral("Basics/xml_ConnectionTrafficLightDefaults.xml"), id,
            {{QStringLiteral("Sourceobject"), from},
             {QStringLiteral("Destobject"), to},
             {QStringLiteral("TrafficType"), kind},
             {QStringLiteral("Success"), yes(success)},
             {QStringLiteral("Warning"), yes(success)},
             {QStringLiteral("Error"), yes(error)}},
            QString()};
}

// Jobs through each kind in manyJobsOneKill, a tenth of them misbehaving:
// as many as keep the whole program near five minutes on a loaded machine.
constexpr int kJobsPerKind = 500;

QString report(const QStringList &faults)
{
    return QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 12).join(QLatin1Char('\n'));
}

// An element's fields as the designer saves a new one from the plug-in's
// defaults file (with the attributes the element finds its scripts by),
// `values` set, but for those FlowXml::element writes itself (type, name,
// position). Empty when the file can't be read.
QString defaultFields(const QString &defaultsFile, const QMap<QString, QString> &values = {})
{
    QDomDocument document;
    if (!document.setContent(TestSupport::readFile(defaultsFile)))
        return QString();
    const QDomElement fields = document.documentElement().firstChildElement(QStringLiteral("Fields"));
    QString text;
    QTextStream stream(&text);
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (QStringList{"Type", "Name", "Xpos", "Ypos"}.contains(f.tagName()))
            continue;
        if (values.contains(f.tagName())) {
            while (f.hasChildNodes())
                f.removeChild(f.firstChild());
            f.appendChild(document.createTextNode(values.value(f.tagName())));
        }
        f.save(stream, -1);
    }
    return text;
}

} // namespace

class tst_ConfiguratorKillsProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void killedAtEachMoment_data();
    void killedAtEachMoment();
    void manyJobsOneKill_data();
    void manyJobsOneKill();
    void savedByActionKilled_data();
    void savedByActionKilled();

private:
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    // The flow and the tool (found in $PATH as "PDF Enhancer.app", its tool
    // "pdfe" beside it; the tool writes `marker` and waits a second before
    // it runs when `marker` is given).
    QString setUp(const QString &marker = QString());
    QString setUpKind(const QString &kind);
    QStringList processesOfTheServer() const;

    QString m_root;
    // Acrobat Distiller's desktop entry and its PDF settings, for the
    // test's life (before the server's environment is taken).
    PluginTest::FakeApplications m_applications;
    Server m_server;
};

void tst_ConfiguratorKillsProgram::init()
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    m_root = QDir::cleanPath(data + QStringLiteral("/../configurator kills"));
    QDir(m_root).removeRecursively();
}

void tst_ConfiguratorKillsProgram::cleanup()
{
    m_server.kill();
    // A failed row's folders and the server's data (its tickets, its log)
    // stay for a look, beside the next row's.
    if (QTest::currentTestFailed()) {
        const QString kept = m_root + QStringLiteral(" failed ") + QString::fromUtf8(QTest::currentDataTag());
        QDir(kept).removeRecursively();
        if (QDir().rename(m_root, kept))
            qWarning("The failed row's folders and the server's data are kept in %s", qPrintable(kept));
    }
}

QString tst_ConfiguratorKillsProgram::setUp(const QString &marker)
{
    for (const char *name : {"in", "ok", "logs", "err", "bin", "in2", "out2", "apps/radozi"}) {
        if (!QDir().mkpath(path(QString::fromLatin1(name))))
            return QStringLiteral("no folder ") + QString::fromLatin1(name);
    }
    if (!TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/real-pdfe"))
        || !TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/PDF Enhancer.app"))
        || !TestSupport::copyExecutable(QStringLiteral(RADOZI_TOOL), path("apps/radozi/radozi")))
        return QStringLiteral("the tool could not be placed");
    QByteArray wrapper = "#!/bin/sh\n";
    if (!marker.isEmpty())
        wrapper += "echo $$ > '" + QFile::encodeName(marker) + "'\nsleep 1\n";
    wrapper += "exec \"$(dirname \"$0\")/real-pdfe\" \"$@\"\n";
    if (!TestSupport::writeFile(path("bin/pdfe"), wrapper)
        || !QFile::setPermissions(path("bin/pdfe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !TestSupport::writeFile(path("web.pec"), "target"))
        return QStringLiteral("the tool could not be placed");
    const QString failed =
        m_server.setUp(m_root, {folder("1", "In", path("in")),
                                {kPdfeDefaults, "2", {{QStringLiteral("Targets"), path("web.pec")}}, QString()},
                                folder("3", "OK", path("ok")), folder("4", "Logs", path("logs")),
                                folder("5", "Err", path("err")), move("6", "1", "2"),
                                trafficLight("7", "2", "3", "Data", true, false),
                                trafficLight("8", "2", "4", "Log", true, true),
                                trafficLight("9", "2", "5", "Data", false, true),
                                folder("10", "In RADozi", path("in2")),
                                {kRadoziDefaults, "11", {{QStringLiteral("DatasetName"), QStringLiteral("RADozi")}},
                                 QString()},
                                folder("12", "Out RADozi", path("out2")), move("13", "10", "11"),
                                move("14", "11", "12")});
    if (!failed.isEmpty())
        return failed;
    m_server.setEnvironment(QStringLiteral("PATH"), path("bin") + ":" + qEnvironmentVariable("PATH"));
    m_server.setEnvironment(QStringLiteral("LOMVARD_APPLICATIONS_DIR"), path("apps"));
    return QString();
}

void tst_ConfiguratorKillsProgram::killedAtEachMoment_data()
{
    // The element (PDF Enhancer in the flow of setUp(), the others in that
    // of setUpKind()), the job's name, where its outputs go and the names
    // they come under (a job's file and its log from PDF Enhancer; from
    // RADozi the job itself, moved on; from Automator what its workflow made
    // of the job; from Acrobat the file, the split files or the folder of
    // page images its program saved; from pdfAutoOptimizer and InDesign
    // the file saved).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("dataset"); // the report the first output's ticket carries
    QTest::addColumn<QString>("moment"); // "tool": while the tool runs; else the hand-over's "<moment>/<n>"
    const QStringList enhanced{"ok/j.pdf", "logs/j.log"};
    QTest::newRow("PDF Enhancer: tool running") << "PDFEnhancer" << "j.pdf" << enhanced << "" << "tool";
    QTest::newRow("PDF Enhancer: outputs staged") << "PDFEnhancer" << "j.pdf" << enhanced << "" << "1/1";
    QTest::newRow("PDF Enhancer: hand-over committed") << "PDFEnhancer" << "j.pdf" << enhanced << "" << "2/1";
    QTest::newRow("PDF Enhancer: between the renames") << "PDFEnhancer" << "j.pdf" << enhanced << "" << "4/1";
    QTest::newRow("PDF Enhancer: outputs renamed into place") << "PDFEnhancer" << "j.pdf" << enhanced << "" << "3/1";
    const QStringList placed{"ok/j.pdf"};
    QTest::newRow("RADozi: output staged") << "RADozi" << "j.pdf" << placed << "RADozi" << "1/1";
    QTest::newRow("RADozi: hand-over committed") << "RADozi" << "j.pdf" << placed << "RADozi" << "2/1";
    QTest::newRow("RADozi: output renamed into place") << "RADozi" << "j.pdf" << placed << "RADozi" << "3/1";
    QTest::newRow("Automator: output staged") << "Automator" << "j.pdf" << placed << "" << "1/1";
    QTest::newRow("Automator: hand-over committed") << "Automator" << "j.pdf" << placed << "" << "2/1";
    QTest::newRow("Automator: output renamed into place") << "Automator" << "j.pdf" << placed << "" << "3/1";
    // The elements whose results take the job with them in their hand-over.
    const QStringList split{"ok/j_1-1_2.pdf", "ok/j_2-2_2.pdf"};
    const QStringList pages{"ok/j"};
    const QStringList saved{"ok/j.indd"};
    struct Handing
    {
        const char *row;
        QString kind;
        QString input;
        QStringList outputs;
        QStringList moments; // "4/1" where several files go out together
    };
    const QList<Handing> kinds{
        {"Acrobat", "Acrobat", "j.pdf", placed, {"1/1", "2/1", "3/1"}},
        {"Acrobat, split", "Acrobat split", "j.pdf", split, {"1/1", "2/1", "4/1", "3/1"}},
        {"Acrobat, page images", "Acrobat images", "j.pdf", pages, {"1/1", "2/1", "3/1"}},
        {"pdfAutoOptimizer", "pdfAutoOptimizer", "j.pdf", placed, {"1/1", "2/1", "3/1"}},
        {"InDesign", "InDesign", "j.indd", saved, {"1/1", "2/1", "3/1"}}};
    const QMap<QString, QString> momentNames{{"1/1", "outputs staged"},
                                             {"2/1", "hand-over committed"},
                                             {"4/1", "between the renames"},
                                             {"3/1", "outputs renamed into place"}};
    for (const Handing &each : kinds) {
        for (const QString &moment : each.moments) {
            QString name = momentNames.value(moment);
            if (each.outputs.size() == 1)
                name.replace("outputs", "output");
            QTest::addRow("%s: %s", each.row, qPrintable(name))
                << each.kind << each.input << each.outputs << QString() << moment;
        }
    }
}

void tst_ConfiguratorKillsProgram::killedAtEachMoment()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QStringList, outputs);
    QFETCH(QString, dataset);
    QFETCH(QString, moment);
    const QString in = QStringLiteral("in");
    const QString marker = path("tool started");
    QCOMPARE(kind == "PDFEnhancer" ? setUp(moment == "tool" ? marker : QString()) : setUpKind(kind), QString());
    QVERIFY(TestSupport::writeFile(path(in + "/" + input), "%PDF-1.4 j\n%%EOF\n"));
    if (moment == "tool") {
        QVERIFY(m_server.start());
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, kWait));
        m_server.kill();
        QVERIFY(QFile::remove(marker));
    } else {
        m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), moment);
        QVERIFY(m_server.start() || m_server.process()->state() == QProcess::NotRunning);
        QVERIFY2(m_server.process()->waitForFinished(kWait), "the program did not reach the moment");
        QCOMPARE(m_server.process()->exitStatus(), QProcess::CrashExit);
        m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QString());
    }
    // The names expected in each folder the outputs go to.
    QMap<QString, QStringList> expected;
    for (const QString &output : std::as_const(outputs))
        expected[output.section(QLatin1Char('/'), 0, 0)] << output.section(QLatin1Char('/'), 1);
    QVERIFY(m_server.start());
    const auto settled = [&] {
        bool all = itemsIn(path(in)).isEmpty();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            all = all && itemsIn(path(it.key())).size() >= it.value().size();
        return all;
    };
    const auto folders = [&] {
        QStringList seen;
        for (const QString &folder : QStringList{in, "ok", "logs", "err"})
            seen << folder + ": " + itemsIn(path(folder)).join(' ');
        seen.removeDuplicates();
        return seen.join("; ");
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait), qPrintable(folders()));
    QVERIFY(m_server.startCleanupDone());
    QStringList faults;
    const auto look = [&] {
        const QHash<QString, QString> tickets = m_server.tickets();
        faults.clear();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            faults += faultsIn(path(it.key()), it.value(), true, tickets);
        return faults.isEmpty();
    };
    QVERIFY2(QTest::qWaitFor(look, 10000), qPrintable(report(faults)));
    if (!dataset.isEmpty()) {
        // The report went on with the job, in the ticket the move recorded.
        const QString id = prefixOf(itemsIn(path(expected.firstKey())).value(0));
        QByteArray ticket;
        QDirIterator it(m_server.appData() + "/tickets", {"*.ijt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && ticket.isEmpty()) {
            if (QFileInfo(it.next()).baseName().toUpper() == id)
                ticket = TestSupport::readFile(it.filePath());
        }
        QVERIFY2(ticket.contains("DatasetName=\"" + dataset.toUtf8() + "\""), ticket.constData());
    }
    QCOMPARE(itemsIn(path("err")), QStringList());
    // Nothing of the run is left in the shop's folders under a hidden name.
    for (const QString &name : QStringList{in} + expected.keys()) {
        const QStringList hidden = QDir(path(name)).entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(hidden.size() == itemsIn(path(name)).size(), qPrintable(hidden.join(' ')));
    }
    QVERIFY(m_server.stop());
}

void tst_ConfiguratorKillsProgram::manyJobsOneKill_data()
{
    // A row per configurator kind and the preflight element, each with the
    // ways its stand-in misbehaves (the part of a job's name, or for
    // Distiller of its PostScript, that asks for it), where a misbehaving
    // job is kept ("Err": the Error level; "problem": the problem jobs),
    // the input's and the result's extension, and the name of a good job's
    // log ("%1": the job's name without extension; empty: the kind sends
    // none), whether a misbehaving job's run sends a log too, and whether
    // it sends a copy of the job along the Error connections besides
    // parking the job (Distiller does both).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("ways");
    QTest::addColumn<QString>("failedTo");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("failureLogs");
    QTest::addColumn<bool>("errorCopies");
    QTest::newRow("PDF Enhancer") << "PDFEnhancer" << QStringList{"crash", "exit1silent", "empty", "cut"} << "Err"
                                  << ".pdf" << ".pdf" << "%1.log" << false << false;
    QTest::newRow("RADozi") << "RADozi" << QStringList{"crash", "exit1silent", "empty"} << "problem" << ".pdf"
                            << ".pdf" << "" << false << false;
    QTest::newRow("Automator") << "Automator" << QStringList{"crash", "exit1silent", "empty", "savefails"}
                               << "problem" << ".pdf" << ".pdf" << "" << false << false;
    QTest::newRow("Distiller") << "Distiller" << QStringList{"crash", "exit1", "empty", "cut"} << "problem"
                               << ".ps" << ".pdf" << "%1.log" << true << true;
    QTest::newRow("preflight") << "Corvane~Pallox Server"
                               << QStringList{"crashsave", "exitsave", "failsave", "emptysave", "cutsave"}
                               << "problem" << ".pdf" << ".pdf" << "%1_report.pdf" << false << false;
}

void tst_ConfiguratorKillsProgram::manyJobsOneKill()
{
    // kJobsPerKind jobs through the element, every tenth misbehaving; the
    // server is killed once a fifth of the results are out (tools
    // running), and started again: every good job's outputs once with its
    // ticket, every misbehaving job once, whole, where the shop finds it,
    // nothing left in In, nothing under a hidden name in the shop's
    // folders, and once the server has stopped no process of its runs.
    QFETCH(QString, kind);
    QFETCH(QStringList, ways);
    QFETCH(QString, failedTo);
    QFETCH(QString, input);
    QFETCH(QString, result);
    QFETCH(QString, log);
    QFETCH(bool, failureLogs);
    QFETCH(bool, errorCopies);
    QCOMPARE(setUpKind(kind), QString());
    QStringList good;
    QStringList logs;
    QHash<QString, QByteArray> misbehaving; // name -> content
    for (int i = 0; i < kJobsPerKind; ++i) {
        const QString number = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString way = i % 10 == 9 ? ways.at((i / 10) % ways.size()) : QString();
        const QString name = (way.isEmpty() ? QStringLiteral("job") : way) + number + input;
        const QByteArray content = input == ".ps"
            ? "%!PS-Adobe-3.0\n" + (way.isEmpty() ? QByteArray() : "%%FakeDistiller: " + way.toUtf8() + "\n")
                + "%%EOF\n"
            : "%PDF-1.4 " + name.toUtf8() + "\n%" + QByteArray(120, 'x') + "\n%%EOF\n";
        QVERIFY(TestSupport::writeFile(path("in/") + name, content));
        const QString base = QFileInfo(name).completeBaseName();
        if (!log.isEmpty() && (way.isEmpty() || failureLogs))
            logs << log.arg(base);
        if (way.isEmpty()) {
            good << base + result;
        } else {
            misbehaving.insert(name, content);
        }
    }
    QVERIFY(m_server.start());
    const QString problems = m_server.appData() + "/ProblemFiles";
    const auto parked = [&] {
        QStringList found;
        QDirIterator it(problems, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    bool killed = false;
    const auto look = [&] {
        if (!killed && itemsIn(path("ok")).size() >= kJobsPerKind / 5) {
            m_server.kill();
            killed = true;
        }
    };
    QFileSystemWatcher watcher({path("ok")});
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, look);
    QVERIFY(QTest::qWaitFor([&] { look(); return killed; }, 5 * kWait));
    watcher.removePath(path("ok"));
    QVERIFY(m_server.start());
    const QString failures = failedTo == "Err" ? path("err") : problems;
    const auto keptFailures = [&] { return failedTo == "Err" ? itemsIn(failures) : parked(); };
    const auto settled = [&] {
        return itemsIn(path("in")).isEmpty() && itemsIn(path("ok")).size() >= good.size()
            && itemsIn(path("logs")).size() >= logs.size() && keptFailures().size() >= misbehaving.size();
    };
    QVERIFY2(QTest::qWaitFor(settled, 5 * kWait),
             qPrintable(QStringLiteral("ok %1, logs %2, failed %3, in %4")
                            .arg(itemsIn(path("ok")).size())
                            .arg(itemsIn(path("logs")).size())
                            .arg(keptFailures().size())
                            .arg(itemsIn(path("in")).size())));
    QVERIFY(m_server.startCleanupDone());
    QStringList faults;
    const auto sound = [&] {
        const QHash<QString, QString> tickets = m_server.tickets();
        faults = faultsIn(path("ok"), good, true, tickets) + faultsIn(path("logs"), logs, true, tickets);
        if (failedTo == "Err")
            faults += faultsIn(path("err"), misbehaving.keys(), true, tickets);
        return faults.isEmpty();
    };
    QVERIFY2(QTest::qWaitFor(sound, 10000), qPrintable(report(faults)));
    // Each misbehaving job kept once, whole, and nothing of it elsewhere.
    QHash<QString, int> times;
    const QStringList kept = failedTo == "Err" ? QStringList() : parked();
    for (const QString &item : kept) {
        const QString name = withoutPrefix(QFileInfo(item).fileName());
        ++times[name];
        QVERIFY2(TestSupport::readFile(item) == misbehaving.value(name), qPrintable(item));
    }
    if (failedTo != "Err") {
        for (auto it = misbehaving.cbegin(); it != misbehaving.cend(); ++it)
            QVERIFY2(times.value(it.key()) == 1, qPrintable(it.key() + ": " + QString::number(times.value(it.key()))));
        QCOMPARE(times.size(), misbehaving.size());
        // The copies sent along the Error connections: each once, whole.
        QHash<QString, int> copies;
        for (const QString &item : itemsIn(path("err"))) {
            ++copies[withoutPrefix(item)];
            QVERIFY2(TestSupport::readFile(path("err/") + item) == misbehaving.value(withoutPrefix(item)),
                     qPrintable(item));
        }
        if (errorCopies) {
            for (auto it = misbehaving.cbegin(); it != misbehaving.cend(); ++it)
                QVERIFY2(copies.value(it.key()) == 1, qPrintable(it.key()));
        }
        QCOMPARE(copies.size(), errorCopies ? misbehaving.size() : 0);
    } else {
        for (const QString &item : itemsIn(path("err")))
            QVERIFY2(TestSupport::readFile(path("err/") + item) == misbehaving.value(withoutPrefix(item)),
                     qPrintable(item));
        QCOMPARE(parked(), QStringList());
    }
    QCOMPARE(itemsIn(path("in")), QStringList());
    for (const char *name : {"in", "ok", "logs", "err"}) {
        const QStringList all = QDir(path(QString::fromLatin1(name)))
                                    .entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(all.size() == itemsIn(path(QString::fromLatin1(name))).size(), qPrintable(all.join(' ')));
    }
    QVERIFY(m_server.stop());
    QStringList left;
    QVERIFY2(QTest::qWaitFor([&] { left = processesOfTheServer(); return left.isEmpty(); }, 30000),
             qPrintable(left.join('\n')));
}

// The processes (id and command line) that carry the server's data root in
// their environment: the server's and what its runs started, however they
// left its process group.
QStringList tst_ConfiguratorKillsProgram::processesOfTheServer() const
{
    const QByteArray mark = "LOMVARD_DATA_ROOT=" + QFile::encodeName(m_server.data());
    QStringList found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        const QList<QByteArray> environment = TestSupport::readFile("/proc/" + entry + "/environ").split('\0');
        if (!environment.contains(mark))
            continue;
        const QByteArray status = TestSupport::readFile("/proc/" + entry + "/stat");
        const qsizetype close = status.lastIndexOf(')');
        if (close < 0 || status.mid(close + 2, 1) == "Z")
            continue;
        QByteArray command = TestSupport::readFile("/proc/" + entry + "/cmdline");
        command.replace('\0', ' ');
        found << entry + ": " + QString::fromLocal8Bit(command);
    }
    return found;
}

// The flow In (in) -> the element of `kind` -> OK (ok), Logs (logs), Err
// (err), its outside application played by the suite's stand-in of the
// kind put where the server looks for it. "Acrobat split" and "Acrobat
// images" are Acrobat saving the job as files split from it, or as page
// images in a folder of their own.
QString tst_ConfiguratorKillsProgram::setUpKind(const QString &kind)
{
    for (const char *name : {"in", "ok", "logs", "err", "bin", "apps/radozi", "pids", "pallox/bin", "hot", "done",
                             "pallox/Customization/PalloxLibrarySDK/Resources/ICC"}) {
        if (!QDir().mkpath(path(QString::fromLatin1(name))))
            return QStringLiteral("no folder ") + QString::fromLatin1(name);
    }
    const QString kit = path("pallox/Customization/PalloxLibrarySDK");
    if (!TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/pdfe"))
        || !TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), path("bin/PDF Enhancer.app"))
        || !TestSupport::copyExecutable(QStringLiteral(RADOZI_TOOL), path("apps/radozi/radozi"))
        || !TestSupport::writeFile(path("web.pec"), "target")
        || !TestSupport::copyExecutable(QStringLiteral(HELPER_BIN_DIR "/Pallox8Helper"),
                                        path("pallox/bin/Pallox8Helper"))
        || !TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"),
                                        kit + "/libPalloxLibraryAB.so")
        || !TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libxerces-c.28.0.so"),
                                        kit + "/libxerces-c.28.0.so")
        || !TestSupport::writeFile(path("pallox/scenario.txt"),
                                   "crashsave=crashsave\nexitsave=exitsave\nfailsave=failsave\n"
                                   "emptysave=emptysave\ncutsave=cutsave\n"))
        return QStringLiteral("the tools could not be placed");
    if (m_applications.root().isEmpty())
        return QStringLiteral("no applications folder");
    m_applications.registerApplication("com.adobe.distiller", "Distiller", "8.0", "Distiller");
    if (!TestSupport::writeFile(m_applications.root() + "/xdg/Adobe/Adobe PDF/Settings/Press.joboptions",
                                "<< /settings >>"))
        return QStringLiteral("Distiller's settings could not be placed");
    const QString failed = m_server.setUp(m_root, {}, 48, {{"Processing/ConcurrentExternalProcesses", "4"}});
    if (!failed.isEmpty())
        return failed;
    // Acrobat (with callas pdfAutoOptimizer inside) and InDesign, their
    // programs run by the fake AppleScript runner; what Acrobat's program
    // saves, by the kind's scenario.
    const QString acrobat = m_applications.registerApplication("com.adobe.Acrobat.Pro", "Adobe Acrobat Professional",
                                                               "8.1.2", "AcroPro");
    m_applications.registerApplication("com.adobe.InDesign", "Adobe InDesign CS3", "5.0", "Adobe InDesign CS3");
    m_applications.registerApplication("com.adobe.Photoshop", "Adobe Photoshop CS3", "10.0", "Adobe Photoshop CS3");
    QJsonObject scenario;
    if (kind == "pdfAutoOptimizer")
        scenario = {{"settings", QJsonArray{"Standard"}}}; // the library the element's setting is checked against
    else if (kind == "Acrobat split")
        scenario = {{"files", QJsonArray{"j_1-1_2.pdf", "j_2-2_2.pdf"}}};
    else if (kind == "Acrobat images")
        scenario = {{"files", QJsonArray{"j_Page_1.png", "j_Page_2.png"}}, {"folder", "j"}};
    else
        scenario = {{"files", QJsonArray{"j.pdf"}}};
    if (!QDir().mkpath(acrobat + "/Contents/Plug-ins/callas software/pdfAutoOptimizer.acroPlugin")
        || !QDir().mkpath(path("acrobat prefs"))
        || !TestSupport::writeFile(path("acrobat.json"), QJsonDocument(scenario).toJson()))
        return QStringLiteral("Acrobat could not be placed");
    for (const QString &defaults :
         {kAcrobatDefaults, kOptimizerDefaults, QStringLiteral(INDESIGN_DEFAULTS), kPhotoshopDefaults}) {
        if (defaultFields(defaults).isEmpty())
            return QStringLiteral("no defaults ") + defaults;
    }
    using FlowXml::field;
    QString element;
    if (kind == "PDFEnhancer")
        element = FlowXml::element(2, kind, "Enhance", field("Targets", path("web.pec")));
    else if (kind == "RADozi")
        element = FlowXml::element(2, kind, "Analyse", field("DatasetName", "RADozi"));
    else if (kind == "Automator")
        element = FlowXml::element(2, kind, "Misbehaves",
                                   field("AutomatorWorkflow", TEST_DATA_DIR "/misbehave.workflow"));
    else if (kind == "Distiller")
        element = FlowXml::element(2, kind, "Distill", field("JobOption", "Press"));
    else if (kind == "Acrobat")
        element = FlowXml::element(2, kind, "Save", defaultFields(kAcrobatDefaults));
    else if (kind == "Acrobat split")
        element = FlowXml::element(2, "Acrobat", "Split", defaultFields(kAcrobatDefaults, {{"SaveAs", "Split"}}));
    else if (kind == "Acrobat images")
        element = FlowXml::element(2, "Acrobat", "Pages", defaultFields(kAcrobatDefaults, {{"SaveAs", "PNG"}}));
    else if (kind == "pdfAutoOptimizer")
        element = FlowXml::element(2, kind, "Optimize",
                                   defaultFields(kOptimizerDefaults, {{"OptimizerSetting", "Standard"}}));
    else if (kind == "InDesign")
        element = FlowXml::element(2, kind, "Save", defaultFields(QStringLiteral(INDESIGN_DEFAULTS)));
    else if (kind == "Photoshop")
        // The action saves the document itself, into OK (see the rules'
        // FAKE_ADOBE_ACTION_SAVES).
        element = FlowXml::element(2, kind, "Retouch",
                                   defaultFields(kPhotoshopDefaults, {{"Command", "Photoshop action"},
                                                                      {"ActionForCommand", "Shop\\Retouch"},
                                                                      {"SaveAs", "Saved by action"}}));
    else
        element = FlowXml::element(2, kind, "Preflight", PreflightFlow::initialFields(QStringLiteral(PALLOX_DEFAULTS)));
    QString objects = FlowXml::folder(1, "In", path("in")) + element + FlowXml::folder(3, "OK", path("ok"))
        + FlowXml::folder(4, "Logs", path("logs")) + FlowXml::folder(5, "Err", path("err")) + FlowXml::move(6, 1, 2);
    // The kinds whose element hands the job on along its one move connection.
    const QStringList moving{"RADozi", "Automator", "Acrobat", "Acrobat split", "Acrobat images", "pdfAutoOptimizer",
                             "InDesign", "Photoshop"};
    if (moving.contains(kind))
        objects += FlowXml::move(7, 2, 3);
    else
        objects += FlowXml::trafficLight(7, 2, 3, "Data", true, true, false) + FlowXml::trafficLight(8, 2, 4, "Log", true, true, true)
            + FlowXml::trafficLight(9, 2, 5, "Data", false, false, true);
    // A hot folder of the same flow, for what an application saves there
    // itself.
    if (kind == "Photoshop")
        objects += FlowXml::folder(10, "Hot", path("hot")) + FlowXml::folder(11, "Done", path("done"))
            + FlowXml::move(12, 10, 11);
    if (!TestSupport::writeFile(m_server.appData() + "/flows/Flow_1.xml", FlowXml::flowFile(1, "Crash", objects, 40)))
        return QStringLiteral("the flow could not be written");
    const QList<QPair<QString, QString>> environment{
        {"PATH", path("bin") + ":" + qEnvironmentVariable("PATH")},
        {"LOMVARD_APPLICATIONS_DIR", path("apps")},
        {"XDG_DATA_DIRS", qEnvironmentVariable("XDG_DATA_DIRS")},
        {"LOMVARD_OSASCRIPT", FAKE_OSASCRIPT},
        // Acrobat's rules before those of the other Adobe applications,
        // which would take its programs for theirs.
        {"FAKE_OSASCRIPT_RULES", AUTOMATOR_DATA "/automator_rules.py:" DISTILLER_DATA "/distiller_rules.py:"
                                 ACROBAT_DATA "/acrobat_rules.py:" INDESIGN_DATA "/adobe_rules.py"},
        // The rules play Acrobat, or pdfAutoOptimizer in it, by the
        // variable set.
        {kind == "pdfAutoOptimizer" ? "PDFAO_FAKE_SCENARIO" : "ACROBAT_FAKE_SCENARIO", path("acrobat.json")},
        {"LOMVARD_ACROBAT_PREFS_DIR", path("acrobat prefs")},
        {"FAKE_AUTOMATOR_PIDS", path("pids")},
        {"FAKE_DISTILLER_PIDS", path("pids")},
        {"FAKE_PDFE_PIDS", path("pids")},
        {"FAKE_RADOZI_PIDS", path("pids")},
        {"LOMVARD_PALLOX_HELPERS_DIR", path("pallox/bin")},
        {"PALLOX_STANDIN_SCENARIO", path("pallox/scenario.txt")},
        {"PALLOX_STANDIN_PIDS", path("pids")},
        {"FAKE_ADOBE_LIST", "Shop\\Retouch,"}, // Photoshop's actions
        {"FAKE_ADOBE_ACTION_SAVES", path("ok")},
        {"FAKE_ADOBE_ACTION_LOG", path("actions played")},
        {"FAKE_ADOBE_ACTION_MARKER", path("action paused")}};
    for (const auto &[name, value] : environment)
        m_server.setEnvironment(name, value);
    return QString();
}

void tst_ConfiguratorKillsProgram::savedByActionKilled_data()
{
    // Where the Photoshop action that saves the document itself is when
    // the server is killed ("": not killed), and where it saves: OK, at the
    // flow's end, or a hot folder of the flow, whose job the result becomes
    // (on to Done).
    QTest::addColumn<QString>("pause");
    QTest::addColumn<QString>("savesTo");
    for (const char *name : {"ok", "hot"}) {
        const QString folder = QString::fromLatin1(name);
        QTest::addRow("not killed, saved to %s", name) << "" << folder;
        QTest::addRow("killed while the action runs, saving to %s", name) << "before" << folder;
        QTest::addRow("killed as the action saves to %s", name) << "during" << folder;
        QTest::addRow("killed once the action saved to %s", name) << "after" << folder;
    }
}

void tst_ConfiguratorKillsProgram::savedByActionKilled()
{
    // The application saves the job's result where its action says: the
    // server can't tell after a restart whether a run it was killed in
    // saved one, so it does not play the action again (a second result)
    // but parks the job for a look, with the reason. Only when the result
    // has gone on with the job's ticket is the run known to be done: then
    // its input goes, as the run would have removed it.
    QFETCH(QString, pause);
    QFETCH(QString, savesTo);
    QCOMPARE(setUpKind("Photoshop"), QString());
    m_server.setEnvironment(QStringLiteral("FAKE_ADOBE_ACTION_PAUSE"), pause);
    m_server.setEnvironment(QStringLiteral("FAKE_ADOBE_ACTION_SAVES"), path(savesTo));
    QVERIFY(TestSupport::writeFile(path("in/j.psd"), "8BPS j"));
    QVERIFY(m_server.start());
    const auto played = [&] { return QString::fromUtf8(TestSupport::readFile(path("actions played"))); };
    if (!pause.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(path("action paused")); }, kWait));
        m_server.kill();
        // The application goes with the server: what it has not saved yet
        // it never saves.
        const qint64 action = TestSupport::readFile(path("action paused")).trimmed().toLongLong();
        QVERIFY(action > 0);
        ::kill(pid_t(action), SIGKILL);
        if (pause == "during") // its save ends as the server goes
            QVERIFY(QDir(path(savesTo)).rename(".saving-_00001_j.psd", "_00001_j.psd"));
        m_server.setEnvironment(QStringLiteral("FAKE_ADOBE_ACTION_PAUSE"), QString());
        QVERIFY(m_server.start());
    }
    const QString app = m_server.appData();
    const QString end = savesTo == "ok" ? "ok" : "done";
    const int results = pause == "before" ? 0 : 1;
    const auto parked = [&] { return ServerData::itemBelow(app + "/ProblemFiles", "j.psd"); };
    const QString cutShort = QStringLiteral("The server stopped while an application that saves its own results "
                                            "worked on job '%1'; the job goes to the problem jobs instead of "
                                            "running again");
    const QString leftInput =
        QStringLiteral("Removed the input of job '%1', whose result went on before the server stopped");
    const auto settled = [&] {
        // Killed, the job is parked, unless its result went on first.
        const bool ended = pause.isEmpty() || !parked().isEmpty() || m_server.logged(leftInput) == 1;
        return ended && itemsIn(path("in")).isEmpty() && itemsIn(path("hot")).isEmpty()
            && itemsIn(path(end)).size() == results;
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait),
             qPrintable("in: " + itemsIn(path("in")).join(' ') + "; hot: " + itemsIn(path("hot")).join(' ')
                        + "; " + end + ": " + itemsIn(path(end)).join(' ')));
    QVERIFY(m_server.startCleanupDone());
    // A job played again would have gone on rather than be parked or ended.
    QCOMPARE(played().count(QStringLiteral("played Retouch on ")), 1);
    QCOMPARE(itemsIn(path(end)).size(), results);
    QCOMPARE(itemsIn(path("err")), QStringList());
    if (pause.isEmpty() || m_server.logged(leftInput) == 1) {
        QCOMPARE(parked(), QString());
        QCOMPARE(m_server.logged(cutShort), 0);
    } else {
        const QString cause = ServerData::problemCause(app, ServerData::prefixOf(parked()));
        QVERIFY2(cause.contains(QStringLiteral("may have saved")), qPrintable(cause));
        QVERIFY(QTest::qWaitFor([&] { return m_server.logged(cutShort) == 1; }, kWait));
    }
    QVERIFY(m_server.stop());
}

QTEST_MAIN(tst_ConfiguratorKillsProgram)
#include "tst_configuratorkillsprogram.moc"
