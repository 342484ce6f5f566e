// The server program splits each job to two end folders on another disk
// (a small file system of the test's own) and is killed with SIGKILL, 30
// times, the moment a copy is under way there: after each start, once the
// job has arrived, neither end folder holds a half-written copy (the file
// handler's ".~#~" temporaries). And with end folders that strip the
// prefix: killed the moment a job arrives there, every job (a folder or a
// file) arrives once in each end folder, and nothing hidden is left.
#include "server/engine/tests/fulldiskfixture.h"
#include <QElapsedTimer>
#include <QTest>
#include <csignal>

using namespace FlowXml;

namespace {

const char *const kArguments[] = {"tst_enddiskkillsprogram", nullptr};

QStringList temporariesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".~#~*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Everything the server keeps under hidden names of its own in `folder`.
QStringList hiddenIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".~#~*"), QStringLiteral(".~ho~*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The items in `folder` whose names begin with `name`: the job under its
// own name, and any copy of it with a version number.
QStringList arrivalsOf(const QString &folder, const QString &name)
{
    return QDir(folder).entryList({name + QLatin1Char('*')}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

class tst_EndDiskKillsProgram : public FullDiskFixture
{
    Q_OBJECT
public:
    tst_EndDiskKillsProgram() : FullDiskFixture(kArguments) {}

private slots:
    void initTestCase();
    void cleanup();
    void killedCopiesLeaveNothing();
    void killedArrivalsDeliverOnce_data();
    void killedArrivalsDeliverOnce();
};

void tst_EndDiskKillsProgram::initTestCase()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_root.isValid());
}

void tst_EndDiskKillsProgram::cleanup()
{
    endServerAndMounts();
}

void tst_EndDiskKillsProgram::killedCopiesLeaveNothing()
{
    const QString in = m_root.filePath("In");
    const QString disk = m_root.filePath("disk");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(mountSmall(disk, 256 * 1024));
    const QStringList outs{disk + "/Out1", disk + "/Out2"};
    for (const QString &out : outs)
        QVERIFY(QDir().mkpath(out));
    const QString objects = folder(1, "In", in) + folder(2, "Out1", outs.at(0)) + folder(3, "Out2", outs.at(1))
        + move(4, 1, 2) + move(5, 1, 3);
    QString error = startServer("data", flowXml("Split", 5, objects), {});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    int caught = 0;
    for (int round = 0; round < 30; ++round) {
        const QString name = QStringLiteral("job%1.bin").arg(round, 2, 10, QLatin1Char('0'));
        QVERIFY(TestSupport::writeFile(in + "/" + name, QByteArray(3 * 1024 * 1024, char('a' + round % 26))));
        // The kill: as soon as a copy is seen under way, else once the job
        // has arrived in both.
        QElapsedTimer look;
        look.start();
        bool underWay = false;
        while (look.elapsed() < 60000) {
            if (!temporariesIn(outs.at(0)).isEmpty() || !temporariesIn(outs.at(1)).isEmpty()) {
                underWay = true;
                break;
            }
            if (!itemsBelow(outs.at(0), name).isEmpty() && !itemsBelow(outs.at(1), name).isEmpty())
                break;
        }
        ::kill(pid_t(m_server.processId()), SIGKILL);
        QVERIFY(m_server.waitForExit(60000));
        QStringList left = temporariesIn(outs.at(0)) + temporariesIn(outs.at(1));
        if (underWay && !left.isEmpty())
            ++caught;
        error = m_server.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Once the job has gone both ways, nothing half written is left.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return QDir(in).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty()
                             && !itemsBelow(outs.at(0), name).isEmpty() && !itemsBelow(outs.at(1), name).isEmpty();
                     },
                     60000),
                 qPrintable(name));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return (left = temporariesIn(outs.at(0)) + temporariesIn(outs.at(1))).isEmpty(); },
                     10000),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(left.join(' '))));
    }
    qInfo("%d kills left a half-written copy", caught);
}

void tst_EndDiskKillsProgram::killedArrivalsDeliverOnce_data()
{
    QTest::addColumn<bool>("folderJobs");
    QTest::newRow("folder jobs") << true;
    QTest::newRow("file jobs") << false;
}

void tst_EndDiskKillsProgram::killedArrivalsDeliverOnce()
{
    QFETCH(bool, folderJobs);
    const QString in = m_root.filePath("In");
    const QString making = m_root.filePath("making");
    const QString disk = m_root.filePath("disk");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(making));
    QVERIFY(mountSmall(disk, 256 * 1024));
    const QStringList outs{disk + "/Out1", disk + "/Out2"};
    for (const QString &out : outs)
        QVERIFY(QDir().mkpath(out));
    const QString strip = field(QStringLiteral("StripUnikName"), QStringLiteral("Yes"))
        + field(QStringLiteral("DuplicateLogic"), QStringLiteral("Add version number"));
    const QString objects = folder(1, "In", in) + folder(2, "Out1", outs.at(0), strip)
        + folder(3, "Out2", outs.at(1), strip) + move(4, 1, 2) + move(5, 1, 3);
    QString error = startServer("data", flowXml("Split", 5, objects), {});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const int rounds = 30;
    QStringList names;
    int caught = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("r%1-j00").arg(round, 2, 10, QLatin1Char('0'));
        names << name;
        // Made beside the input and put there in one rename: the watcher
        // never sees half a job.
        const QString made = making + "/" + name;
        if (folderJobs) {
            for (int part = 0; part < 3; ++part)
                QVERIFY(TestSupport::writeFile(made + QStringLiteral("/part%1.bin").arg(part),
                                               QByteArray(512 * 1024, char('a' + part))));
        } else {
            QVERIFY(TestSupport::writeFile(made, QByteArray(1024 * 1024, char('a' + round % 26))));
        }
        QVERIFY(QDir().rename(made, in + "/" + name));
        // The kill: the moment the job stands under its own name in an end
        // folder.
        QElapsedTimer look;
        look.start();
        bool arrived = false;
        while (!arrived && look.elapsed() < 60000)
            arrived = QFileInfo::exists(outs.at(0) + "/" + name) || QFileInfo::exists(outs.at(1) + "/" + name);
        ::kill(pid_t(m_server.processId()), SIGKILL);
        QVERIFY(m_server.waitForExit(60000));
        QVERIFY2(arrived, qPrintable(name));
        if (!QDir(in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
            ++caught;
        error = m_server.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return QDir(in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()
                             && !arrivalsOf(outs.at(0), name).isEmpty() && !arrivalsOf(outs.at(1), name).isEmpty();
                     },
                     60000),
                 qPrintable(name));
        QStringList left;
        QVERIFY2(QTest::qWaitFor([&] { return (left = hiddenIn(outs.at(0)) + hiddenIn(outs.at(1))).isEmpty(); },
                                 10000),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(left.join(' '))));
        for (const QString &out : outs)
            QCOMPARE(arrivalsOf(out, name), QStringList{name});
    }
    // A job taken again would arrive a while later with a version number.
    QTest::qWait(3000);
    for (const QString &out : outs) {
        QStringList found = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        found.sort();
        // What differs, named: a job twice comes back under a version
        // number, a half-written item under a hidden name.
        QStringList extra = found;
        QStringList missing = names;
        for (const QString &name : std::as_const(names))
            extra.removeOne(name);
        for (const QString &item : std::as_const(found))
            missing.removeOne(item);
        QVERIFY2(extra.isEmpty() && missing.isEmpty(),
                 qPrintable(QStringLiteral("%1: not dropped: %2; missing: %3")
                                .arg(QFileInfo(out).fileName(), extra.join(' '), missing.join(' '))));
        if (folderJobs) {
            for (const QString &name : std::as_const(names))
                QCOMPARE(QDir(out + "/" + name).entryList(QDir::Files).size(), 3);
        }
    }
    qInfo("%d kills came while the job was still in its input folder", caught);
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_EndDiskKillsProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_enddiskkillsprogram.moc"
