// The hand-over of a run's outputs: every output placed with a ticket that
// names it where it landed and the input released, or none placed, the
// items as they were and the cause given; two hand-overs into one folder
// at once each end whole.
#include "core/jobs/jobhandover.h"
#include "core/jobs/ticketfile_p.h"
#include "core/plugin/tests/plugintestsupport.h"
#include <QTest>
#include <thread>

using namespace DVCore;

namespace {

// One output of a case: which item (a file of the run in the temporary
// folder, or the input job itself), where it goes (the "out" folder, a
// second one, or one that is missing) and whether it is copied.
struct OutputCase
{
    QString item;   // "temp" or "input"
    QString folder; // "out", "out2" or "missing"
    bool copy = false;
    QString name = QStringLiteral("product.pdf"); // its name without prefix
};

// How the input is released in a case.
enum class InputCase {
    Removed,         // Release::Remove
    SetAside,        // Release::SetAsideFirst
    SetAsideLocked,  // the same, the input's folder without write permission
};

} // namespace

Q_DECLARE_METATYPE(QList<OutputCase>)
Q_DECLARE_METATYPE(InputCase)

class tst_JobHandOver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void place_data();
    void place();
    void twoHandOversIntoOneFolderAtOnce();
    void nextElementsSaveMeanwhileStays_data();
    void nextElementsSaveMeanwhileStays();
    void refusedNameKeepsTheInput_data();
    void refusedNameKeepsTheInput();

private:
    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_out;
    QString m_out2;
};

void tst_JobHandOver::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_out = m_env->root.makeFolder(QStringLiteral("out"));
    m_out2 = m_env->root.makeFolder(QStringLiteral("out2"));
}

void tst_JobHandOver::cleanup()
{
    m_env.reset();
}

void tst_JobHandOver::place_data()
{
    QTest::addColumn<QList<OutputCase>>("cases");
    QTest::addColumn<InputCase>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("cause"); // a part of it, when not ok
    QTest::newRow("one made file") << QList<OutputCase>{{"temp", "out"}} << InputCase::Removed << true
                                   << QString();
    QTest::newRow("the job itself") << QList<OutputCase>{{"input", "out"}} << InputCase::Removed << true
                                    << QString();
    QTest::newRow("two copies") << QList<OutputCase>{{"temp", "out", true}, {"temp", "out2", true, "second.pdf"}}
                                << InputCase::Removed << true << QString();
    QTest::newRow("second folder missing, moved")
        << QList<OutputCase>{{"temp", "out"}, {"temp", "missing", false, "second.pdf"}} << InputCase::Removed
        << false << QStringLiteral("No such file or directory");
    QTest::newRow("second folder missing, copied")
        << QList<OutputCase>{{"temp", "out", true}, {"temp", "missing", true, "second.pdf"}}
        << InputCase::Removed << false << QStringLiteral("No such file or directory");
    QTest::newRow("a name that is a path")
        << QList<OutputCase>{{"temp", "out"}, {"temp", "out", false, "../up.pdf"}} << InputCase::Removed
        << false << QStringLiteral("no name");
    QTest::newRow("input set aside first, a made file")
        << QList<OutputCase>{{"temp", "out"}} << InputCase::SetAside << true << QString();
    QTest::newRow("input set aside first, two copies")
        << QList<OutputCase>{{"temp", "out", true}, {"temp", "out2", true, "second.pdf"}}
        << InputCase::SetAside << true << QString();
    QTest::newRow("input that can't be set aside, a made file")
        << QList<OutputCase>{{"temp", "out"}} << InputCase::SetAsideLocked << false
        << QStringLiteral("Permission denied");
    QTest::newRow("input that can't be set aside, two copies")
        << QList<OutputCase>{{"temp", "out", true}, {"temp", "out2", true, "second.pdf"}}
        << InputCase::SetAsideLocked << false << QStringLiteral("Permission denied");
}

// The outputs of a run handed on with the input released: all placed, each
// with a ticket naming it there, and the input gone; or none placed, the
// made items where the run left them, the input where it was (and, one
// that could not be set aside, with its ticket naming it there). Nothing
// hidden is left beside the input.
void tst_JobHandOver::place()
{
    QFETCH(QList<OutputCase>, cases);
    QFETCH(InputCase, input);
    QFETCH(bool, ok);
    QFETCH(QString, cause);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp, nullptr);
    QList<HandOverOutput> outputs;
    QStringList items;
    for (int i = 0; i < cases.size(); ++i) {
        const OutputCase &made = cases.at(i);
        HandOverOutput output;
        output.item = made.item == QLatin1String("input")
            ? job.path
            : m_env->temp + QStringLiteral("/made%1").arg(i);
        if (made.item != QLatin1String("input"))
            TestSupport::writeFileOrFail(output.item, "made " + QByteArray::number(i));
        output.folder = made.folder == QLatin1String("out") ? m_out
            : made.folder == QLatin1String("out2")          ? m_out2
                                                            : m_env->root.filePath(QStringLiteral("missing"));
        // The first keeps the job's id, the others are jobs of their own.
        output.name = i == 0 ? QStringLiteral("_%1_%2").arg(job.jobId, made.name)
                             : FileManager::instance()->generateFileName(made.name, false, true);
        output.copy = made.copy;
        output.ticket.reset(i == 0 ? job.ticket->createUpdated() : job.ticket->createChild());
        outputs.append(output);
        items << output.item;
    }

    const JobHandOver::Release release =
        input == InputCase::Removed ? JobHandOver::Release::Remove : JobHandOver::Release::SetAsideFirst;
    HandOverResult result;
    if (input == InputCase::SetAsideLocked) {
        TestSupport::openUp(m_env->root.path());
        const QString folder = QFileInfo(job.path).absolutePath();
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
        {
            TestSupport::Unprivileged unprivileged;
            result = JobHandOver::place(outputs, job.ticket.get(), job.path, release, job.log.get());
        }
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    } else {
        result = JobHandOver::place(outputs, job.ticket.get(), job.path, release, job.log.get());
    }

    QCOMPARE(result.ok, ok);
    QCOMPARE(result.inputStays, input == InputCase::SetAsideLocked);
    QCOMPARE(QDir(QFileInfo(job.path).absolutePath()).entryList({QStringLiteral(".~ho~*")}, QDir::Hidden | QDir::AllEntries),
             QStringList());
    if (ok) {
        for (const HandOverOutput &output : std::as_const(outputs)) {
            QVERIFY(QFileInfo::exists(output.placed));
            std::unique_ptr<IJT> ticket(PluginTest::placedTicket(output.placed));
            QVERIFY(ticket);
            QCOMPARE(ticket->getActiveFileName(), QFileInfo(output.placed).absoluteFilePath());
            QCOMPARE(ticket->getState(), IJTStateMoved);
            // Whatever record it keeps is spent: its input is gone.
            QVERIFY(!JobHandOver::isPending(*ticket));
        }
        QVERIFY(!QFileInfo::exists(job.path));
    } else {
        QVERIFY2(result.cause.contains(cause), qPrintable(result.cause));
        QCOMPARE(TestSupport::entries(m_out), QStringList());
        QCOMPARE(TestSupport::entries(m_out2), QStringList());
        QCOMPARE(QDir(m_out).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        for (const QString &item : std::as_const(items))
            QVERIFY2(QFileInfo::exists(item), qPrintable(item));
        QCOMPARE(TestSupport::readFile(job.path), QByteArray("job"));
        if (input == InputCase::SetAsideLocked) {
            std::unique_ptr<IJT> ticket(PluginTest::placedTicket(job.path));
            QVERIFY(ticket);
            QCOMPARE(ticket->getActiveFileName(), QFileInfo(job.path).absoluteFilePath());
            QVERIFY(ticket->getHandOverRecord().isEmpty());
        }
    }
}

// Two jobs on two threads hand their outputs, of one name once the prefix
// is stripped, into one end folder that strips it ("Add version number") at
// once, many times: both are placed, under two names, each with its ticket
// naming it there, and both inputs are gone.
void tst_JobHandOver::twoHandOversIntoOneFolderAtOnce()
{
    constexpr int kRounds = 40;
    const QString folderId = QStringLiteral("strip-out");
    FileHandler::addStripFolder(folderId, StripFolder(m_out, AddVersionNumber));
    for (int round = 0; round < kRounds; ++round) {
        PluginTest::Job first = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp, nullptr);
        PluginTest::Job second = PluginTest::makeJob(m_env->input, QStringLiteral("b.pdf"), m_env->temp, nullptr);
        const QString name = QStringLiteral("report%1.pdf").arg(round);
        const auto handOver = [&](PluginTest::Job *job, const QString &tag, HandOverResult *result,
                                  QString *placed) {
            HandOverOutput output;
            output.item = m_env->temp + QLatin1Char('/') + tag + QString::number(round);
            TestSupport::writeFileOrFail(output.item, tag.toUtf8());
            output.folder = m_out;
            output.name = QStringLiteral("_%1_%2").arg(job->jobId, name); // the two clash stripped
            output.folderId = folderId;
            output.ticket.reset(job->ticket->createUpdated());
            QList<HandOverOutput> outputs{output};
            *result = JobHandOver::place(outputs, job->ticket.get(), job->path,
                                         JobHandOver::Release::Remove, nullptr);
            *placed = outputs.first().placed;
        };
        HandOverResult firstResult;
        HandOverResult secondResult;
        QString firstPlaced;
        QString secondPlaced;
        std::thread one(handOver, &first, QStringLiteral("one"), &firstResult, &firstPlaced);
        std::thread two(handOver, &second, QStringLiteral("two"), &secondResult, &secondPlaced);
        one.join();
        two.join();
        for (const auto &[result, placed, job] :
             {std::tuple{firstResult, firstPlaced, &first}, std::tuple{secondResult, secondPlaced, &second}}) {
            QVERIFY2(result.ok, qPrintable(result.cause));
            QVERIFY(QFileInfo::exists(placed));
            QVERIFY(!QFileInfo::exists(job->path));
            std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job->jobId));
            QVERIFY(ticket);
            QCOMPARE(ticket->getStrippedFileName(), QFileInfo(placed).absoluteFilePath());
        }
        QVERIFY(firstPlaced != secondPlaced);
        QCOMPARE(TestSupport::readFile(firstPlaced), QByteArray("one"));
        QCOMPARE(TestSupport::readFile(secondPlaced), QByteArray("two"));
        QCOMPARE(QDir(m_out).entryList({QStringLiteral(".~ho~*")}, QDir::Hidden | QDir::AllEntries), QStringList());
    }
    FileHandler::removeStripFolders(folderId);
}

void tst_JobHandOver::nextElementsSaveMeanwhileStays_data()
{
    // Into a folder that strips the prefix, where a job of the stripped
    // name is already: the output gets a version number.
    QTest::addColumn<bool>("taken");
    QTest::newRow("its foreseen name") << false;
    QTest::newRow("a version number") << true;
}

// Once an output has its name it is the next element's, which may take it
// on before the hand-over has released its input: the ticket the next
// element saved meanwhile (naming the job where it took it) is what stays
// in the ticket's file, not one of the hand-over's that names it where it
// was placed.
void tst_JobHandOver::nextElementsSaveMeanwhileStays()
{
    QFETCH(bool, taken);
    const QString folderId = QStringLiteral("strip-out");
    if (taken) {
        FileHandler::addStripFolder(folderId, StripFolder(m_out, AddVersionNumber));
        TestSupport::writeFileOrFail(m_out + QStringLiteral("/product.pdf"), "there before");
    }
    PluginTest::Job job = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp, nullptr);
    QList<HandOverOutput> outputs;
    HandOverOutput output;
    output.item = m_env->temp + QStringLiteral("/made");
    TestSupport::writeFileOrFail(output.item, "made");
    output.folder = m_out;
    output.name = QStringLiteral("_%1_product.pdf").arg(job.jobId);
    if (taken)
        output.folderId = folderId;
    output.ticket.reset(job.ticket->createUpdated());
    outputs.append(output);

    QString movedOn;
    JobHandOver::setAfterRenames([&] {
        const QString placed = outputs.first().placed;
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
        QVERIFY(ticket);
        movedOn = m_out2 + QLatin1Char('/') + output.name;
        QVERIFY(QFile::rename(placed, movedOn));
        ticket->setActiveFileName(movedOn);
        ticket->setStrippedFileName(QString());
        QVERIFY(ticket->save(SaveDurability::Unflushed));
    });
    const HandOverResult result =
        JobHandOver::place(outputs, job.ticket.get(), job.path, JobHandOver::Release::Remove, job.log.get());
    JobHandOver::setAfterRenames({});
    TicketFile::writeWaiting();
    if (taken)
        FileHandler::removeStripFolders(folderId);

    QVERIFY2(result.ok, qPrintable(result.cause));
    QVERIFY(!movedOn.isEmpty());
    QCOMPARE(QFileInfo(outputs.first().placed).fileName(),
             taken ? QStringLiteral("product2.pdf") : output.name);
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    QVERIFY(ticket);
    QCOMPARE(ticket->getActiveFileName(), QFileInfo(movedOn).absoluteFilePath());
    QCOMPARE(ticket->getStrippedFileName(), QString());
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_JobHandOver::refusedNameKeepsTheInput_data()
{
    QTest::addColumn<bool>("setAside"); // Release::SetAsideFirst, else Remove
    QTest::newRow("input removed after") << false;
    QTest::newRow("input set aside first") << true;
}

// Into a folder that strips the prefix with the rule "Fail", where a job of
// the stripped name is: the output is refused its name, and the input stays
// to fail. What a kill right after the hand-over leaves (the tickets as
// they are on the disk) is read by a start that finds the input: it does
// not take the other job's item for the output, nor release the input.
void tst_JobHandOver::refusedNameKeepsTheInput()
{
    QFETCH(bool, setAside);
    const QString folderId = QStringLiteral("strip-fail");
    FileHandler::addStripFolder(folderId, StripFolder(m_out, Fail));
    const std::shared_ptr<void> registered(nullptr, [&](void *) { FileHandler::removeStripFolders(folderId); });
    const QString other = m_out + QStringLiteral("/product.pdf");
    TestSupport::writeFileOrFail(other, "another job");
    PluginTest::Job job = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp, nullptr);
    HandOverOutput output;
    output.item = m_env->temp + QStringLiteral("/made");
    TestSupport::writeFileOrFail(output.item, "made");
    output.folder = m_out;
    output.name = QStringLiteral("_%1_product.pdf").arg(job.jobId);
    output.folderId = folderId;
    output.ticket.reset(job.ticket->createUpdated());
    QList<HandOverOutput> outputs{output};
    const HandOverResult result = JobHandOver::place(
        outputs, job.ticket.get(), job.path,
        setAside ? JobHandOver::Release::SetAsideFirst : JobHandOver::Release::Remove, job.log.get());
    QVERIFY(!result.ok);
    QVERIFY(QFileInfo::exists(job.path));

    std::unique_ptr<IJT> found(FileManager::instance()->getFileIJTByPrefix(job.jobId));
    QVERIFY(found);
    QVERIFY(!JobHandOver::finishFound(*found, job.path));
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::readFile(other), QByteArray("another job"));
    QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("product.pdf")));
    QCOMPARE(QDir(m_env->input).entryList({QStringLiteral(".~ho~*")}, QDir::Hidden | QDir::AllEntries),
             QStringList());
}

QTEST_GUILESS_MAIN(tst_JobHandOver)
#include "tst_jobhandover.moc"
