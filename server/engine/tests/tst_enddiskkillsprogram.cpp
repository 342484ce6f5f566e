// The server program splits each job to two end folders on another disk
// (a small file system of the test's own) and is killed with SIGKILL, 30
// times, the moment a copy is under way there: after each start, once the
// job has arrived, neither end folder holds a half-written copy (the file
// handler's ".~#~" temporaries).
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
