#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_DESIGNER_PROGRAM);

} // namespace

class TestDesignerProgram : public QObject
{
    Q_OBJECT

private slots:
    void builtBesideTheServer();
    void startsAndQuits();
};

void TestDesignerProgram::builtBesideTheServer()
{
    QCOMPARE(QFileInfo(kProgram).absolutePath(),
             QFileInfo(QStringLiteral(LOMVARD_SERVICE_DIR)).absoluteFilePath());
    QCOMPARE(QFileInfo(kProgram).fileName(), QStringLiteral("Lomvard"));
}

void TestDesignerProgram::startsAndQuits()
{
    QProcess designer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LOMVARD_DESIGNER_QUIT_AFTER_MS"), QStringLiteral("200"));
    designer.setProcessEnvironment(environment);
    designer.setProcessChannelMode(QProcess::ForwardedChannels);
    designer.start(kProgram, {});
    QVERIFY2(designer.waitForStarted(), qPrintable(designer.errorString()));
    // Bounded: the program quits on its own; a hang fails the test.
    const bool finished = designer.waitForFinished(60000);
    if (!finished) {
        designer.kill();
        designer.waitForFinished();
    }
    QVERIFY(finished);
    QCOMPARE(designer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(designer.exitCode(), 0);
}

QTEST_MAIN(TestDesignerProgram)
#include "tst_designerprogram.moc"
