// The hand-over of the elements that make new files, through the server
// program: outputs that leave the flow through an end folder that strips
// the prefix keep their tickets across a start, whichever element made
// them; a kill -9 at any moment of a tool's work makes no job twice and
// loses none.
#include "server/engine/tests/killedserver.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "scripter/tests/privatemounts.h"
#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QProcess>

using namespace KilledServer;

namespace {

// What an element of the table does to a job named `name`: the job dropped
// and the name its output has without prefix.
struct ElementKind
{
    QString defaults; // below kDefaults
    QString dropSuffix; // empty: a job folder with the parts below
    QString outSuffix;  // the output's name: the job's base name + this
    QStringList parts = {}; // of a job folder: each the base name + this
    bool script = false;    // a script element that sends each job on
    // A metadata pickup's metadata file, dropped before the job beside it
    // (the job's base name + this), and its text; the pickup consumes it.
    QString alongside = {};
    QByteArray metadata = {};
    QList<QPair<QString, QString>> fields = {}; // the element's own
    // The output's names for the job `base`.
    QStringList outputs(const QString &base) const
    {
        if (parts.isEmpty())
            return {base + outSuffix};
        QStringList names;
        for (const QString &part : parts)
            names << base + part;
        return names;
    }
};

// Connects the element (2) to Out (3): a filter connection out of a job
// dismantler, a move connection otherwise.
Part outConnection(const ElementKind &kind)
{
    return kind.parts.isEmpty() ? move("5", "2", "3") : filter("5", "2", "3", "*");
}

// File type "Adobe Acrobat" (a type is required to draw the element): a
// PDF job keeps its name, with the type and creator set.
const ElementKind kFileType{QStringLiteral("Tools/xml_FileTypeDefaults.xml"), QStringLiteral(".pdf"),
                            QStringLiteral(".pdf")};

// A script element whose program sends each job on under its own name.
const ElementKind kScript{QStringLiteral("Tools/xml_ScriptElementDefaults.xml"), QStringLiteral(".pdf"),
                          QStringLiteral(".pdf"), {}, true};

const QString kSendOn = QStringLiteral("function jobArrived(s : Wendro, job : Job)\n"
                                       "{\n"
                                       "    job.sendTo(s.getOutConnections().at(0), job.getPath());\n"
                                       "}\n");

// The metadata pickups, metadata alongside the asset: the asset goes on
// with the metadata as its dataset.
ElementKind pickup(const QString &type, const QString &suffix, const QByteArray &metadata)
{
    ElementKind kind{QStringLiteral("Metadata/xml_%1Defaults.xml").arg(type), QStringLiteral(".pdf"),
                     QStringLiteral(".pdf")};
    kind.alongside = suffix;
    kind.metadata = metadata;
    kind.fields = {{QStringLiteral("MetadataPickupMode"), QStringLiteral("Metadata alongside asset")}};
    return kind;
}

const ElementKind kDismantler{QStringLiteral("Basics/xml_JobDismantlerDefaults.xml"), QString(),
                              QString(),
                              {QStringLiteral("-a.pdf"), QStringLiteral("-b.pdf"), QStringLiteral("-c.pdf")}};

QString report(const QStringList &faults)
{
    return QStringLiteral("%1 faults:\n").arg(faults.size()) + faults.mid(0, 12).join(QLatin1Char('\n'));
}

// Writes `name` into `folder` as the element of `kind` takes it: a zip
// archive of one text file for Uncompress, a small PDF otherwise.
bool dropJob(const QString &folder, const QString &name, const QString &base,
             const QStringList &parts = {})
{
    const QString path = QDir(folder).filePath(name);
    if (!parts.isEmpty()) {
        // A job folder, made under a hidden name and renamed whole.
        const QString hidden = QDir(folder).filePath(QStringLiteral(".") + name);
        for (const QString &part : parts) {
            if (!TestSupport::writeFile(hidden + QLatin1Char('/') + base + part, "%PDF-1.4 " + part.toUtf8()))
                return false;
        }
        return QDir().rename(hidden, path);
    }
    if (!name.endsWith(QLatin1String(".zip")))
        return TestSupport::writeFile(path, "%PDF-1.4 " + name.toUtf8());
    // Written under a hidden name and renamed: the watcher sees it whole.
    const QString hidden = QDir(folder).filePath(QStringLiteral(".") + name);
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile,os\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr(sys.argv[2],'text '+sys.argv[2])\n"
                                 "os.rename(sys.argv[1], sys.argv[3])\n"),
                  hidden, base + QStringLiteral(".txt"), path});
    return python.waitForFinished(kWait) && python.exitCode() == 0;
}

// Kills the server the moment `folder` holds `due` items: told by the file
// system's notice of each change, within a fraction of a millisecond of the
// item's arrival. False when they did not come.
bool killOnceOut(Server &server, const QString &folder, qsizetype due)
{
    bool killed = false;
    const auto look = [&] {
        if (!killed && itemsIn(folder).size() >= due) {
            server.kill();
            killed = true;
        }
    };
    QFileSystemWatcher watcher({folder});
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, look);
    return QTest::qWaitFor([&] {
        look();
        return killed;
    }, kWait);
}

// Starts the program, which kills itself as a hand-over reaches `moment`
// ("<moment>/<n>", as the hook of the test build reads it); the hook is
// off for the starts after it. What went wrong, or nothing.
QString runToMoment(Server &server, const QString &moment)
{
    server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), moment);
    const bool started = server.start();
    const bool ended = started && server.process()->waitForFinished(kWait);
    server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QString());
    if (!started)
        return QStringLiteral("the program did not start");
    if (!ended)
        return QStringLiteral("the program did not reach the moment");
    return server.process()->exitStatus() == QProcess::CrashExit ? QString()
                                                                 : QStringLiteral("the program was not killed");
}

} // namespace

Q_DECLARE_METATYPE(ElementKind)

class tst_HandOverProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outputsLeavingKeepTheirTickets_data();
    void outputsLeavingKeepTheirTickets();
    void toolJobOnceAfterKills();
    void dismantledPartsOnceAfterKills();
    void killedAtEachMomentOfTheHandOver_data();
    void killedAtEachMomentOfTheHandOver();
    void stagedBeforeTheCommitGoAtStart_data();
    void stagedBeforeTheCommitGoAtStart();
    void ownInputToAnotherDiskOnceAfterKills_data();
    void ownInputToAnotherDiskOnceAfterKills();
    void waitedAssetToAnotherDiskKilledAfterItsName();
    void assetGoesOutOnlyWithItsMetadata_data();
    void assetGoesOutOnlyWithItsMetadata();

private:
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    static QList<QPair<QString, ElementKind>> kinds();
    void addKinds();
    Part element(const ElementKind &kind);
    QString setUpOutOnItsOwnDisk(const ElementKind &kind);

    QString m_root;
    Server m_server;
    QStringList m_mounts; // unmounted at the end of each test
};

void tst_HandOverProgram::init()
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    m_root = QDir::cleanPath(data + QStringLiteral("/../handover"));
    QDir(m_root).removeRecursively();
}

void tst_HandOverProgram::cleanup()
{
    m_server.kill();
    for (const QString &mounted : std::as_const(m_mounts))
        ScripterTests::unmount(mounted);
    m_mounts.clear();
}

// The element (2) of the kind; a script element gets a package of its own.
Part tst_HandOverProgram::element(const ElementKind &kind)
{
    Part part{kind.defaults, QStringLiteral("2"), kind.fields, QString()};
    if (kind.defaults.contains(QLatin1String("FileType")))
        part.fields.append({QStringLiteral("FileType"), QStringLiteral("Adobe Acrobat")});
    if (!kind.script)
        return part;
    ScriptPackages::Package spec;
    spec.name = QStringLiteral("Tester~Send on");
    spec.functions = QStringLiteral("jobArrived");
    spec.programs.insert(QStringLiteral("JavaScript"), kSendOn);
    QDir().mkpath(path("packages"));
    part.fields.append({QStringLiteral("ScriptPackage"),
                        ScriptPackages::build(path("packages"), QStringLiteral("SendOn.sscript"), spec)});
    return part;
}

// The flow In -> element -> Out, Out on a small disk of its own (disk/out),
// stripping the prefix and adding a version number to a name that is
// taken. What went wrong, or nothing.
QString tst_HandOverProgram::setUpOutOnItsOwnDisk(const ElementKind &kind)
{
    const QString in = path("in");
    const QString disk = path("disk");
    const QString out = disk + QStringLiteral("/out");
    if (!QDir().mkpath(in) || !QDir().mkpath(disk))
        return QStringLiteral("can't make the folders");
    if (!ScripterTests::mountSmall(disk, 64 * 1024))
        return QStringLiteral("can't mount the disk");
    m_mounts << disk;
    if (!QDir().mkpath(out))
        return QStringLiteral("can't make Out");
    return m_server.setUp(m_root,
                          {folder("1", "In", in), element(kind),
                           folder("3", "Out", out,
                                  {{"StripUnikName", "Yes"}, {"DuplicateLogic", "Add version number"}}),
                           move("4", "1", "2"), outConnection(kind)});
}

// Every element kind that makes or hands on jobs, by name.
QList<QPair<QString, ElementKind>> tst_HandOverProgram::kinds()
{
    return {
        {QStringLiteral("Compress"), ElementKind{QStringLiteral("Tools/xml_CompressDefaults.xml"),
                                                 QStringLiteral(".pdf"), QStringLiteral(".pdf.zip")}},
        {QStringLiteral("Uncompress"), ElementKind{QStringLiteral("Tools/xml_UncompressDefaults.xml"),
                                                   QStringLiteral(".zip"), QStringLiteral(".txt")}},
        {QStringLiteral("File type"), kFileType},
        {QStringLiteral("Job dismantler"), kDismantler},
        {QStringLiteral("Script element"), kScript},
        {QStringLiteral("XML pickup"), pickup(QStringLiteral("XMLPickup"), QStringLiteral(".xml"),
                                          "<?xml version=\"1.0\"?><order><id>1</id></order>")},
        {QStringLiteral("JDF pickup"), pickup(QStringLiteral("JDFPickup"), QStringLiteral(".jdf"),
                                          "<?xml version=\"1.0\"?><JDF xmlns=\"http://www.CIP4.org/JDFSchema_1_1\" "
                                          "ID=\"n1\" Type=\"Product\" Status=\"Waiting\" Version=\"1.3\"/>")},
        {QStringLiteral("XMP pickup"), pickup(QStringLiteral("XMPPickup"), QStringLiteral(".xmp"),
                                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf="
                                          "\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>")},
        {QStringLiteral("Opaque pickup"), pickup(QStringLiteral("OpaquePickup"), QStringLiteral(".log"), "a log")},
    };
}

void tst_HandOverProgram::addKinds()
{
    QTest::addColumn<ElementKind>("kind");
    for (const auto &[name, kind] : kinds())
        QTest::newRow(qPrintable(name)) << kind;
}

void tst_HandOverProgram::outputsLeavingKeepTheirTickets_data()
{
    addKinds();
}

// In -> element -> Out (strips the prefix, adds a version number), five
// jobs out, an orderly stop and start: each job's output keeps its ticket,
// which names it where it is.
void tst_HandOverProgram::outputsLeavingKeepTheirTickets()
{
    QFETCH(ElementKind, kind);
    const QString in = path("in");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root,
                            {folder("1", "In", in), element(kind),
                             folder("3", "Out", out,
                                    {{"StripUnikName", "Yes"}, {"DuplicateLogic", "Add version number"}}),
                             move("4", "1", "2"), outConnection(kind)}),
             QString());
    for (const QString &made : {in, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        const QString base = QStringLiteral("job%1").arg(i);
        if (!kind.alongside.isEmpty())
            QVERIFY(TestSupport::writeFile(QDir(in).filePath(base + kind.alongside), kind.metadata));
        QVERIFY(dropJob(in, base + kind.dropSuffix, base, kind.parts));
        expected << kind.outputs(base);
    }
    QVERIFY(QTest::qWaitFor([&] { return itemsIn(out).size() >= expected.size(); }, kWait));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    QVERIFY(m_server.start());
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(out, expected, false, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
}

// In -> Compress -> Out, 600 jobs; the server is killed the moment 60,
// 120, ... 540 outputs are out (the moment the last of them arrived), and started again each time: every job is
// in Out exactly once, with its ticket naming it there, and nothing is
// left in In.
void tst_HandOverProgram::toolJobOnceAfterKills()
{
    const QString in = path("in");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root,
                            {folder("1", "In", in),
                             {QStringLiteral("Tools/xml_CompressDefaults.xml"), "2", {}, QString()},
                             folder("3", "Out", out), move("4", "1", "2"), move("5", "2", "3")}),
             QString());
    for (const QString &made : {in, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    QStringList expected;
    for (int i = 0; i < 600; ++i) {
        const QString base = QStringLiteral("job%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(dropJob(in, base + QStringLiteral(".pdf"), base));
        expected << base + QStringLiteral(".pdf.zip");
    }
    for (int due = 60; due < 600; due += 60) {
        QVERIFY(killOnceOut(m_server, out, due));
        QVERIFY(m_server.start());
    }
    const auto settled = [&] {
        return itemsIn(in).isEmpty() && itemsIn(out).size() >= expected.size();
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait),
             qPrintable(QStringLiteral("%1 in Out, left in In: %2")
                            .arg(itemsIn(out).size())
                            .arg(itemsIn(in).join(QLatin1Char(' ')))));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(out, expected, true, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
}

// In -> job dismantler -> Out, 150 job folders of three parts; the server
// is killed the moment 60, 150, 250 and 350 parts are out, and started
// again each time: every part is in Out exactly once, with its ticket.
void tst_HandOverProgram::dismantledPartsOnceAfterKills()
{
    const QString in = path("in");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root, {folder("1", "In", in), {kDismantler.defaults, "2", {}, QString()},
                                     folder("3", "Out", out), move("4", "1", "2"), outConnection(kDismantler)}),
             QString());
    for (const QString &made : {in, out})
        QVERIFY(QDir().mkpath(made));
    QVERIFY(m_server.start());
    QStringList expected;
    for (int i = 0; i < 150; ++i) {
        const QString base = QStringLiteral("job%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(dropJob(in, base, base, kDismantler.parts));
        expected << kDismantler.outputs(base);
    }
    for (int due : {60, 150, 250, 350}) {
        QVERIFY(killOnceOut(m_server, out, due));
        QVERIFY(m_server.start());
    }
    const auto settled = [&] {
        return itemsIn(in).isEmpty() && itemsIn(out).size() >= expected.size();
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait),
             qPrintable(QStringLiteral("%1 in Out, left in In: %2")
                            .arg(itemsIn(out).size())
                            .arg(itemsIn(in).join(QLatin1Char(' ')))));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(out, expected, true, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
}

void tst_HandOverProgram::killedAtEachMomentOfTheHandOver_data()
{
    QTest::addColumn<ElementKind>("kind");
    QTest::addColumn<QString>("moment"); // the hook's moment and count
    // The kinds of the table, at each moment.
    const QList<QPair<QString, QString>> moments{{QStringLiteral("staged"), QStringLiteral("1/3")},
                                                 {QStringLiteral("committed"), QStringLiteral("2/3")},
                                                 {QStringLiteral("renamed"), QStringLiteral("3/3")}};
    for (const auto &[kindName, kind] : kinds()) {
        for (const auto &[name, moment] : moments)
            QTest::newRow(qPrintable(kindName + QLatin1Char(' ') + name)) << kind << moment;
    }
}

// In -> element -> Out, six jobs; the program kills itself as the third
// hand-over reaches a moment (outputs under their hidden names, tickets
// written, outputs renamed with the input still there), and is started
// again: every job is in Out exactly once with its ticket, nothing is left
// in In, and no hidden item is left in Out.
void tst_HandOverProgram::killedAtEachMomentOfTheHandOver()
{
    QFETCH(ElementKind, kind);
    QFETCH(QString, moment);
    const QString in = path("in");
    const QString out = path("out");
    QCOMPARE(m_server.setUp(m_root,
                            {folder("1", "In", in), element(kind),
                             folder("3", "Out", out), move("4", "1", "2"), outConnection(kind)}),
             QString());
    for (const QString &made : {in, out})
        QVERIFY(QDir().mkpath(made));
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
        const QString base = QStringLiteral("job%1").arg(i);
        if (!kind.alongside.isEmpty())
            QVERIFY(TestSupport::writeFile(QDir(in).filePath(base + kind.alongside), kind.metadata));
        QVERIFY(dropJob(in, base + kind.dropSuffix, base, kind.parts));
        expected << kind.outputs(base);
    }
    m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), moment);
    QVERIFY(m_server.start());
    QVERIFY2(m_server.process()->waitForFinished(kWait), "the program did not reach the moment");
    QCOMPARE(m_server.process()->exitStatus(), QProcess::CrashExit);
    m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QString());
    QVERIFY(m_server.start());
    const auto settled = [&] {
        return itemsIn(in).isEmpty() && itemsIn(out).size() >= expected.size();
    };
    QVERIFY2(QTest::qWaitFor(settled, kWait),
             qPrintable(QStringLiteral("in Out: %1; left in In: %2")
                            .arg(itemsIn(out).join(QLatin1Char(' ')), itemsIn(in).join(QLatin1Char(' ')))));
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    const QStringList faults = faultsIn(out, expected, true, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
    QCOMPARE(QDir(out).entryList({QStringLiteral(".~ho~*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void tst_HandOverProgram::stagedBeforeTheCommitGoAtStart_data()
{
    QTest::addColumn<bool>("throughMid"); // the element's next folder has a way on
    QTest::newRow("end folder") << false;
    QTest::newRow("folder on the way") << true;
}

// In -> Compress -> Next (an end folder, or a folder on the way to Out),
// six jobs; the program kills itself as the third hand-over has put its
// output under its hidden name, before the commit. The shop takes that
// job away from the element, and the program starts again: nothing hidden
// is left in Next, and every other job is out once.
void tst_HandOverProgram::stagedBeforeTheCommitGoAtStart()
{
    QFETCH(bool, throughMid);
    const QString in = path("in");
    const QString next = path("next");
    const QString out = throughMid ? path("out") : next;
    QList<Part> parts{folder("1", "In", in), {QStringLiteral("Tools/xml_CompressDefaults.xml"), "2", {}, QString()},
                      folder("3", "Next", next), move("4", "1", "2"), move("5", "2", "3")};
    if (throughMid)
        parts << folder("6", "Out", out) << move("7", "3", "6");
    QCOMPARE(m_server.setUp(m_root, parts), QString());
    for (const QString &made : {in, next, out})
        QVERIFY(QDir().mkpath(made));
    QStringList dropped;
    for (int i = 0; i < 6; ++i) {
        const QString base = QStringLiteral("job%1").arg(i);
        QVERIFY(dropJob(in, base + QStringLiteral(".pdf"), base));
        dropped << base;
    }
    m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QStringLiteral("1/3"));
    QVERIFY(m_server.start());
    QVERIFY2(m_server.process()->waitForFinished(kWait), "the program did not reach the moment");
    QCOMPARE(m_server.process()->exitStatus(), QProcess::CrashExit);
    m_server.setEnvironment(QStringLiteral("LOMVARD_TEST_HANDOVER_KILL"), QString());
    const auto hidden = [&] {
        return QDir(next).entryList({QStringLiteral(".~ho~*")}, QDir::AllEntries | QDir::Hidden);
    };
    QVERIFY(!hidden().isEmpty());
    // The shop takes the job of the hand-over cut short away from the
    // element: its hidden output is of no use now.
    const QString staged = hidden().constFirst();
    const QString jobId = staged.mid(5, staged.lastIndexOf(QLatin1Char('-')) - 5).toUpper();
    const QString input = m_server.tickets().value(jobId);
    QVERIFY2(QFileInfo::exists(input), qPrintable(staged + QLatin1Char(' ') + input));
    QVERIFY(QFile::remove(input));
    QStringList expected;
    for (const QString &base : std::as_const(dropped)) {
        if (withoutPrefix(QFileInfo(input).fileName()) != base + QStringLiteral(".pdf"))
            expected << base + QStringLiteral(".pdf.zip");
    }
    QCOMPARE(expected.size(), dropped.size() - 1);
    QVERIFY(m_server.start());
    QVERIFY(m_server.startCleanupDone());
    QVERIFY2(QTest::qWaitFor([&] { return hidden().isEmpty(); }, kWait), qPrintable(hidden().join(' ')));
    QStringList faults;
    QVERIFY2(QTest::qWaitFor([&] { return (faults = faultsIn(out, expected, true, m_server.tickets())).isEmpty(); },
                             kWait),
             qPrintable(report(faults)));
    QVERIFY(m_server.stop());
}

void tst_HandOverProgram::ownInputToAnotherDiskOnceAfterKills_data()
{
    QTest::addColumn<ElementKind>("kind");
    QTest::addColumn<int>("files"); // of a job folder; 0: a file job
    QTest::newRow("File type, file jobs") << kFileType << 0;
    QTest::newRow("File type, folder jobs") << kFileType << 200;
    QTest::newRow("Script element, folder jobs") << kScript << 200;
    QTest::newRow("XML pickup") << kinds().at(5).second << 0;
}

// In -> element -> Out (strips the prefix, adds a version number to a
// name that is taken), Out on a disk of its own: the element hands on
// its input itself (or a part of it, or the asset that waited for it),
// which the hand-over copies there. The server is killed the moment an
// output of the round stands in Out under its name, 30 rounds, and is
// started again each time: every job is in Out once with its ticket,
// nothing is left in In, and nothing hidden in Out.
void tst_HandOverProgram::ownInputToAnotherDiskOnceAfterKills()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QFETCH(ElementKind, kind);
    QFETCH(int, files);
    const QString in = path("in");
    const QString out = path("disk/out");
    QCOMPARE(setUpOutOnItsOwnDisk(kind), QString());
    QVERIFY(m_server.start());
    QStringList expected;
    const auto hidden = [&] {
        return QDir(out).entryList({QStringLiteral(".~ho~*"), QStringLiteral(".~#~*")},
                                   QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    int caught = 0;
    for (int round = 0; round < 30; ++round) {
        const QString base = QStringLiteral("r%1").arg(round, 2, 10, QLatin1Char('0'));
        if (!kind.alongside.isEmpty())
            QVERIFY(TestSupport::writeFile(QDir(in).filePath(base + kind.alongside), kind.metadata));
        const qsizetype before = itemsIn(out).size();
        if (files > 0) {
            // A folder of many files: its removal after the copy takes a
            // while.
            const QString made = path(QStringLiteral("making/") + base);
            for (int i = 0; i < files; ++i)
                QVERIFY(TestSupport::writeFile(made + QStringLiteral("/f%1.txt").arg(i), "part"));
            QVERIFY(QDir().rename(made, QDir(in).filePath(base)));
            expected << base;
        } else {
            QVERIFY(dropJob(in, base + kind.dropSuffix, base, kind.parts));
            expected << kind.outputs(base);
        }
        QVERIFY2(killOnceOut(m_server, out, before + 1), qPrintable(base));
        // The kill came while the job (or its asset) was still where the
        // element took it: in In or in the element's own folder.
        QDirIterator left(m_server.appData() + QStringLiteral("/backing"),
                          QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        bool found = !itemsIn(in).isEmpty();
        while (!found && left.hasNext())
            found = withoutPrefix(QFileInfo(left.next()).fileName()).startsWith(base);
        if (found)
            ++caught;
        QVERIFY(m_server.start());
        const auto settled = [&] {
            return itemsIn(in).isEmpty() && itemsIn(out).size() >= expected.size();
        };
        QVERIFY2(QTest::qWaitFor(settled, kWait),
                 qPrintable(QStringLiteral("in Out: %1; left in In: %2")
                                .arg(itemsIn(out).join(QLatin1Char(' ')), itemsIn(in).join(QLatin1Char(' ')))));
        QVERIFY2(QTest::qWaitFor([&] { return hidden().isEmpty(); }, 10000),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(hidden().join(QLatin1Char(' ')))));
    }
    // A job taken again would arrive a while later with a version number.
    QTest::qWait(3000);
    QVERIFY(m_server.startCleanupDone());
    QVERIFY(m_server.stop());
    QStringList faults = faultsIn(out, expected, false, m_server.tickets());
    QVERIFY2(faults.isEmpty(), qPrintable(report(faults)));
    if (files > 0) {
        for (const QString &item : itemsIn(out))
            QCOMPARE(QDir(QDir(out).filePath(item)).entryList(QDir::Files).size(), files);
    }
    QCOMPARE(hidden(), QStringList());
    qInfo("%d kills came while the job was still where the element took it", caught);
}

// In -> XML pickup (metadata alongside its asset) -> Out, Out on a disk
// of its own: the asset is copied there. The program kills itself each
// round once the asset's copy has its name in Out, while the asset and its
// metadata file still wait in In, where the pickup takes them; the start
// finishes the hand-over from whichever of the two the listing meets first
// (the order of a folder's listing is the file system's). Each round's
// asset is in Out once, named by its ticket there.
void tst_HandOverProgram::waitedAssetToAnotherDiskKilledAfterItsName()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    const ElementKind kind = kinds().at(5).second;
    const QString in = path("in");
    const QString out = path("disk/out");
    QCOMPARE(setUpOutOnItsOwnDisk(kind), QString());
    QStringList expected;
    for (int round = 0; round < 8; ++round) {
        const QString base = QStringLiteral("w%1").arg(round);
        QVERIFY(TestSupport::writeFile(QDir(in).filePath(base + kind.alongside), kind.metadata));
        QVERIFY(dropJob(in, base + kind.dropSuffix, base));
        expected << kind.outputs(base);
        QCOMPARE(runToMoment(m_server, QStringLiteral("3/1")), QString());
        QVERIFY(m_server.start());
        QVERIFY2(QTest::qWaitFor([&] {
            return itemsIn(in).isEmpty() && itemsIn(out).size() >= expected.size();
        }, kWait), qPrintable(base));
        QVERIFY(m_server.stop());
        const QStringList faults = faultsIn(out, expected, false, m_server.tickets());
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("round %1: ").arg(round) + report(faults)));
    }
    QCOMPARE(QDir(out).entryList({QStringLiteral(".~ho~*"), QStringLiteral(".~#~*")},
                                 QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());
}

void tst_HandOverProgram::assetGoesOutOnlyWithItsMetadata_data()
{
    QTest::addColumn<bool>("moveAsset");
    QTest::addColumn<bool>("removable"); // the metadata file can be removed
    QTest::addColumn<QString>("moment"); // the hook's moment and count; empty: no kill
    // An unremovable metadata file can't be set aside: the hand-over never
    // gets past its commit.
    const QList<std::tuple<QString, QString, bool>> moments{
        {QStringLiteral("no kill"), QString(), false},
        {QStringLiteral("staged"), QStringLiteral("1/1"), false},
        {QStringLiteral("committed"), QStringLiteral("2/1"), false},
        {QStringLiteral("set aside"), QStringLiteral("5/1"), true},
        {QStringLiteral("renamed"), QStringLiteral("3/1"), true}};
    for (const bool removable : {true, false}) {
        for (const bool moveAsset : {true, false}) {
            for (const auto &[name, moment, onlyRemovable] : moments) {
                if (onlyRemovable && !removable)
                    continue;
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(removable ? QStringLiteral("removable")
                                                            : QStringLiteral("unremovable"),
                                                  moveAsset ? QStringLiteral("moved asset")
                                                            : QStringLiteral("copied asset"),
                                                  name)))
                    << moveAsset << removable << moment;
            }
        }
    }
}

// In -> XML pickup whose metadata refers to its asset (in a hidden folder
// beside it) -> Out. The program kills itself at a moment of the hand-over
// or runs on, and is started again. A metadata file that can be removed:
// the asset is in Out once, with the metadata job's ticket naming it
// there, and the metadata file is gone. One that can't (a mount point):
// nothing is in Out, the asset is where it was, the metadata job lies in
// In with a ticket that names it there, and the job failed once. Nothing
// hidden is left in either folder.
void tst_HandOverProgram::assetGoesOutOnlyWithItsMetadata()
{
    QFETCH(bool, moveAsset);
    QFETCH(bool, removable);
    QFETCH(QString, moment);
    if (!removable && !ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    const QString in = path("in");
    const QString out = path("out");
    const QString assets = in + QStringLiteral("/.assets");
    const QString asset = assets + QStringLiteral("/photo.jpg");
    const auto flow = [&](bool held) {
        return QList<Part>{folder("1", "In", in),
                           {QStringLiteral("Metadata/xml_XMLPickupDefaults.xml"), "2",
                            {{QStringLiteral("MetadataPickupMode"), QStringLiteral("Metadata refers to asset")},
                             {QStringLiteral("MetadataAssetPath"),
                              QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>\".assets/photo.jpg\""
                                             "</Value></ValueDescription>")},
                             {QStringLiteral("MetadataDeleteAsset"), moveAsset ? QStringLiteral("Yes")
                                                                                : QStringLiteral("No")}},
                            QString()},
                           folder("3", "Out", out), move("4", "1", "2", held), move("5", "2", "3")};
    };
    // Held first: the metadata job gets its prefix and waits in In, where
    // it is made unremovable.
    QCOMPARE(m_server.setUp(m_root, flow(true)), QString());
    QVERIFY(QDir().mkpath(out));
    QVERIFY(TestSupport::writeFile(asset, "image"));
    QVERIFY(TestSupport::writeFile(in + QStringLiteral("/order.xml"), "<order/>"));
    QVERIFY(m_server.start());
    QString metadata;
    QVERIFY(QTest::qWaitFor([&] {
        const QStringList items = itemsIn(in);
        if (items.size() != 1 || prefixOf(items.first()).isEmpty())
            return false;
        metadata = QDir(in).absoluteFilePath(items.first());
        return m_server.tickets().value(prefixOf(items.first())) == metadata;
    }, kWait));
    QVERIFY(m_server.stop());
    const QString jobId = prefixOf(QFileInfo(metadata).fileName());
    if (!removable) {
        QVERIFY(ScripterTests::bind(metadata, metadata));
        m_mounts << metadata;
    }
    QCOMPARE(m_server.writeFlow(flow(false)), QString());

    const QString cantRemove = QStringLiteral("Can't remove file '%1'");
    const QString placedAsset = QDir(out).absoluteFilePath(QStringLiteral("_%1_photo.jpg").arg(jobId));
    const auto ended = [&] {
        return removable ? QFileInfo::exists(placedAsset) && !QFileInfo::exists(metadata)
                         : m_server.logged(cantRemove) > 0;
    };
    if (moment.isEmpty()) {
        QVERIFY(m_server.start());
        QVERIFY(QTest::qWaitFor(ended, kWait));
        QVERIFY(m_server.stop());
    } else {
        QCOMPARE(runToMoment(m_server, moment), QString());
    }
    // A start after a kill finishes the hand-over or takes it back (the
    // job, taken again, then fails once in all).
    QVERIFY(m_server.start());
    QVERIFY(QTest::qWaitFor(ended, kWait));
    QVERIFY(m_server.startCleanupDone());
    // A job taken twice would come out a while later under another name.
    QTest::qWait(1000);
    QVERIFY(m_server.stop());

    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QHash<QString, QString> tickets = m_server.tickets();
    if (removable) {
        QCOMPARE(QDir(out).entryList(everything), QStringList(QFileInfo(placedAsset).fileName()));
        QCOMPARE(TestSupport::readFile(placedAsset), QByteArray("image"));
        QCOMPARE(tickets.value(jobId), placedAsset);
        QCOMPARE(QDir(in).entryList(everything), QStringList(QStringLiteral(".assets")));
        QCOMPARE(QDir(assets).entryList(everything),
                 moveAsset ? QStringList() : QStringList(QStringLiteral("photo.jpg")));
        QCOMPARE(m_server.logged(cantRemove), 0);
    } else {
        QCOMPARE(m_server.logged(cantRemove), 1);
        QCOMPARE(QDir(out).entryList(everything), QStringList());
        QCOMPARE(QDir(assets).entryList(everything), QStringList(QStringLiteral("photo.jpg")));
        QCOMPARE(TestSupport::readFile(asset), QByteArray("image"));
        QCOMPARE(QDir(in).entryList(everything),
                 QStringList({QStringLiteral(".assets"), QFileInfo(metadata).fileName()}));
        QCOMPARE(tickets.value(jobId), metadata);
    }
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_HandOverProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_handoverprogram.moc"
