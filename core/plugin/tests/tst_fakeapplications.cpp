// The configurator tests' stand-in applications are seen by the system's
// look-ups as real ones would be.
#include "core/files/applefiles.h"
#include "core/plugin/tests/fakeapplications.h"
#include <QFile>
#include <QtTest>

class TestFakeApplications : public QObject
{
    Q_OBJECT
private slots:
    void registeredBundleIsFoundWithItsVersion()
    {
        // The test works under one bundle id throughout, so the look-ups before and after
        // unregisterApplication concern the same entry.
        PluginTest::FakeApplications apps;
        const QString bundle = apps.registerApplication(QStringLiteral("com.example.Tool"),
                                                        QStringLiteral("Example Tool"),
                                                        QStringLiteral("8.1.2"), QStringLiteral("Tool"));
        // What registerApplication returns is the bundle folder, and its fourth argument names the
        // program file under Contents/MacOS.
        QVERIFY(QFile::exists(bundle + QStringLiteral("/Contents/MacOS/Tool")));
        QCOMPARE(DVCore::AppleFiles::getApplicationShortVersionById(QStringLiteral("com.example.Tool")),
                 QStringLiteral("8.1.2"));
        // The first argument matches no program on the path, so the answer has to come from the
        // bundle id. It is the executable inside the bundle, not the bundle folder.
        QCOMPARE(DVCore::AppleFiles::getApplicationPath(QStringLiteral("no-such-tool-on-path"),
                                                QStringLiteral("com.example.Tool")),
                 bundle + QStringLiteral("/Contents/MacOS/Tool"));
        apps.unregisterApplication(QStringLiteral("com.example.Tool"));
        // The same id gave 8.1.2 a moment ago, so a version remembered from that look-up would
        // fail here.
        QVERIFY(DVCore::AppleFiles::getApplicationShortVersionById(QStringLiteral("com.example.Tool")).isEmpty());
    }

    void processDoubleShowsItsName()
    {
        PluginTest::ProcessDouble process(QStringLiteral("Fake Acrobat"));
        QVERIFY(process.running());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.pid()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        // Linux separates the arguments in cmdline with NUL bytes, so the space in "Fake Acrobat"
        // does not cut the first one short.
        QCOMPARE(cmdline.readAll().split('\0').value(0), QByteArray("Fake Acrobat"));
        QVERIFY(DVCore::AppleFiles::killProcessWithSerialNumber(process.pid()));
        QVERIFY(process.waitForEnd(10000));
    }
};

QTEST_GUILESS_MAIN(TestFakeApplications)
#include "tst_fakeapplications.moc"
