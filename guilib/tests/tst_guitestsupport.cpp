/*
 * Checks that saveScreenshot() writes a widget as a PNG into a folder named after the test
 * program, and that it answers an empty path for a name that is empty or contains a folder part.
 */
#include "tests/support/screenshots.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTest>

class TestGuiTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void savesPngUnderTheProgramsFolder();
    void refusesNamesLeavingTheFolder_data();
    void refusesNamesLeavingTheFolder();
};

void TestGuiTestSupport::savesPngUnderTheProgramsFolder()
{
    QLabel label(QStringLiteral("screenshot"));
    label.resize(120, 40);
    const QString path = TestSupport::saveScreenshot(&label, QStringLiteral("label"));
    QCOMPARE(path, TestSupport::screenshotFolder() + QStringLiteral("/label.png"));
    QVERIFY(path.contains(QStringLiteral("/test-screenshots/tst_guitestsupport/")));
    QVERIFY(!path.contains(QStringLiteral("/test-roots/")));
    const QImage image(path);
    // The image is in device pixels: at a ratio of 2 the 120x40 label gives 240x80.
    QCOMPARE(image.size(), QSize(120, 40) * label.devicePixelRatio());
}

void TestGuiTestSupport::refusesNamesLeavingTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("parent") << QStringLiteral("../escape");
    QTest::newRow("sub folder") << QStringLiteral("a/b");
}

void TestGuiTestSupport::refusesNamesLeavingTheFolder()
{
    QFETCH(QString, name);
    QLabel label;
    // Has to come before the call that warns. The test also fails if the announced warning does
    // not arrive.
    QTest::ignoreMessage(QtWarningMsg, "saveScreenshot: no widget or no plain file name given");
    QCOMPARE(TestSupport::saveScreenshot(&label, name), QString());
}

QTEST_MAIN(TestGuiTestSupport)
#include "tst_guitestsupport.moc"
