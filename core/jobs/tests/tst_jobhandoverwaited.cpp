// The hand-over of a job that waited for its input (a metadata pickup's
// asset beside its metadata file): the asset lands with its ticket and the
// input goes; a start that finds the asset where it waited while the input
// is still there finishes the hand-over from the asset's ticket, and once
// the input is gone the asset's record is spent.
#include "core/jobs/jobhandover.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "scripter/tests/privatemounts.h"
#include <QTest>

using namespace DVCore;

namespace {

// The asset `asset` handed on into `folder` as a job that waited for the
// input, with its own ticket.
HandOverOutput waitedOutput(const PluginTest::Job &asset, const QString &folder)
{
    HandOverOutput output;
    output.item = asset.path;
    output.folder = folder;
    output.name = QFileInfo(asset.path).fileName();
    output.waited = true;
    output.ticket.reset(asset.ticket->createUpdated());
    return output;
}

} // namespace

class tst_JobHandOverWaited : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void finishFromTheWaitingJob_data();
    void finishFromTheWaitingJob();
    void copiedToAnotherDiskPendingUntilTheOriginalGoes();

private:
    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_out;
};

void tst_JobHandOverWaited::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_out = m_env->root.makeFolder(QStringLiteral("out"));
}

void tst_JobHandOverWaited::cleanup()
{
    m_env.reset();
}

void tst_JobHandOverWaited::finishFromTheWaitingJob_data()
{
    QTest::addColumn<bool>("inputLeft"); // the input is still there at the start
    QTest::newRow("input still there") << true;
    QTest::newRow("input released") << false;
}

// The asset is handed on with the metadata file as input; then the state a
// kill after the commit leaves is made again (the asset back where it
// waited, the input where it was) and the start meets the asset first.
void tst_JobHandOverWaited::finishFromTheWaitingJob()
{
    QFETCH(bool, inputLeft);
    PluginTest::Job metadata =
        PluginTest::makeJob(m_env->input, QStringLiteral("a.xml"), m_env->temp, nullptr);
    PluginTest::Job asset = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp,
                                                nullptr, QStringLiteral("Conf"), "asset");
    QList<HandOverOutput> outputs{waitedOutput(asset, m_out)};
    const HandOverResult result = JobHandOver::place(outputs, metadata.ticket.get(), metadata.path,
                                                     JobHandOver::Release::Remove, nullptr);
    QVERIFY2(result.ok, qPrintable(result.cause));
    const QString placed = outputs.first().placed;
    QCOMPARE(TestSupport::readFile(placed), QByteArray("asset"));
    QVERIFY(!QFileInfo::exists(asset.path));
    QVERIFY(!QFileInfo::exists(metadata.path));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    QVERIFY(ticket);
    QCOMPARE(ticket->getActiveFileName(), QFileInfo(placed).absoluteFilePath());
    QCOMPARE(ticket->getState(), IJTStateMoved);
    QCOMPARE(TestSupport::entries(m_env->input), QStringList());

    QVERIFY(QFile::rename(placed, asset.path));
    if (inputLeft)
        TestSupport::writeFileOrFail(metadata.path, "job");
    QCOMPARE(JobHandOver::finishFound(*ticket, asset.path), inputLeft);
    QCOMPARE(QFileInfo::exists(placed), inputLeft);
    QCOMPARE(QFileInfo::exists(asset.path), !inputLeft);
    QVERIFY(!QFileInfo::exists(metadata.path));
    if (inputLeft) {
        std::unique_ptr<IJT> finished(PluginTest::placedTicket(placed));
        QVERIFY(finished);
        QCOMPARE(finished->getActiveFileName(), QFileInfo(placed).absoluteFilePath());
        QCOMPARE(finished->getHandOverRecord(), QString());
    }
}

// The asset waits on one volume, its next folder is on another: the asset
// is copied there and its original goes once the copy has its name. Right
// then (what a kill there leaves for the start, the asset's original still
// where it waited beside the input) the asset's ticket counts as pending,
// so that the start's clean-up does not make it name the original, which
// the start then removes; once the hand-over is done it is spent.
void tst_JobHandOverWaited::copiedToAnotherDiskPendingUntilTheOriginalGoes()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(ScripterTests::mountSmall(m_out, 1024));
    const auto unmounted = qScopeGuard([&] { ScripterTests::unmount(m_out); });
    PluginTest::Job metadata =
        PluginTest::makeJob(m_env->input, QStringLiteral("a.xml"), m_env->temp, nullptr);
    PluginTest::Job asset = PluginTest::makeJob(m_env->input, QStringLiteral("a.pdf"), m_env->temp,
                                                nullptr, QStringLiteral("Conf"), "asset");
    QList<HandOverOutput> outputs{waitedOutput(asset, m_out)};
    bool pendingAtRename = false;
    bool originalThere = false;
    JobHandOver::setAfterRenames([&] {
        originalThere = QFileInfo::exists(asset.path);
        const std::unique_ptr<IJT> onDisk(FileManager::instance()->getFileIJTByPrefix(asset.jobId));
        pendingAtRename = onDisk && JobHandOver::isPending(*onDisk);
    });
    const HandOverResult result = JobHandOver::place(outputs, metadata.ticket.get(), metadata.path,
                                                     JobHandOver::Release::Remove, nullptr);
    JobHandOver::setAfterRenames({});
    QVERIFY2(result.ok, qPrintable(result.cause));
    QVERIFY(originalThere);
    QVERIFY(pendingAtRename);
    QVERIFY(!QFileInfo::exists(asset.path));
    QVERIFY(!QFileInfo::exists(metadata.path));
    const std::unique_ptr<IJT> done(PluginTest::placedTicket(outputs.first().placed));
    QVERIFY(done);
    QVERIFY(!JobHandOver::isPending(*done));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the next folder on a disk of its own.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_JobHandOverWaited test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_jobhandoverwaited.moc"
