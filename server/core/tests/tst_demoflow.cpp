// The sample flow that scripts/run puts into the demo data root.
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <memory>

namespace {

bool makeDemo(const QString &demo, const QString &flow, const QString &records)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"), demo, flow, records});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

class tst_DemoFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void foldersOfTheDemo();
    void sortsByType_data();
    void sortsByType();
    void recordedAsRunning();

private:
    TestSupport::TempRoot m_root;
    QString m_demo;
    std::unique_ptr<DVCore::Flow> m_flow;
};

void tst_DemoFlow::initTestCase()
{
    m_demo = m_root.makeFolder("demo & more");
    const QString flowFile = m_root.filePath("flows/Flow_1.xml");
    QVERIFY(QDir().mkpath(QFileInfo(flowFile).absolutePath()));
    QVERIFY(makeDemo(m_demo, flowFile, m_root.filePath("records.conf")));
    m_flow.reset(DVCore::Flow::open(flowFile));
    QVERIFY(m_flow);
}

void tst_DemoFlow::foldersOfTheDemo()
{
    QCOMPARE(m_flow->getId(), QStringLiteral("1"));
    QCOMPARE(m_flow->getFlowName(), QStringLiteral("Sort files by type"));
    QCOMPARE(m_flow->getFlowState(), QStringLiteral("Ready"));
    QCOMPARE(m_flow->getFlowObject("1").getFolderPath(false), m_demo + "/Input");
    const QStringList outputs{"PDF", "Images", "Text", "Other"};
    for (int i = 0; i < outputs.size(); ++i)
        QCOMPARE(m_flow->getFlowObject(QString::number(i + 2)).getFolderPath(false),
                 m_demo + "/Output/" + outputs.at(i));
    QCOMPARE(m_flow->getOutgoingConnections("1").size(), 4);
}

void tst_DemoFlow::sortsByType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::newRow("pdf") << "brochure.pdf" << "PDF";
    QTest::newRow("upper-case jpeg") << "photo.JPG" << "Images";
    QTest::newRow("tiff") << "scan.tiff" << "Images";
    QTest::newRow("png") << "logo.png" << "Images";
    QTest::newRow("text") << "notes.txt" << "Text";
    QTest::newRow("xml") << "order.xml" << "Text";
    QTest::newRow("zip") << "job.zip" << "Other";
    QTest::newRow("no extension") << "README" << "Other";
}

void tst_DemoFlow::sortsByType()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    const QString path = m_demo + "/Input/" + name;
    QVERIFY(TestSupport::writeFile(path, "job"));
    QStringList accepting;
    for (const DVCore::FlowObject &connection : m_flow->getOutgoingConnections("1")) {
        if (connection.checkFileFilters(QFileInfo(path)))
            accepting.append(m_flow->getFlowObject(connection.getFieldAsString("Destobject")).getFieldAsString("Name"));
    }
    QCOMPARE(accepting, QStringList{output});
}

void tst_DemoFlow::recordedAsRunning()
{
    const QString records = m_root.filePath("records.conf");
    QVERIFY(TestSupport::writeFile(records, "[General]\nFlowsToReactivate=\nVersionChanged=Yes\n"));
    QVERIFY(makeDemo(m_demo, m_root.filePath("flows/Flow_1.xml"), records));
    QCOMPARE(TestSupport::readFile(records),
             QByteArray("[General]\nFlowsToReactivate=1\nVersionChanged=Yes\n"));
}

QTEST_MAIN(tst_DemoFlow)
#include "tst_demoflow.moc"
