/*
 * Exercises how a program is registered as a service: the unit's name and text, a real install and
 * uninstall, and the key that tells instances apart. The environment is set up once for all tests,
 * and those that install something first switch to a temporary data root. What install() records
 * is read back through installedProgram(), and the unit file is expected only where systemd is
 * present.
 */
#include "server/service/servicecontrol.h"
#include "server/service/sarocservice.h"
#include "core/environment/envmanager.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Passed on without a count, so the null entry marks the end.
const char *const kArguments[] = {"tst_servicecontrol", nullptr};

} // namespace

class tst_ServiceControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unitName();
    void unitText_data();
    void unitText();
    void installAndUninstall();
    void installNeedsTheProgram();
    void instanceKeyFollowsTheDataRoot();
};

void tst_ServiceControl::initTestCase()
{
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), kArguments);
}

void tst_ServiceControl::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

void tst_ServiceControl::unitName()
{
    QCOMPARE(ServiceControl::unitName(), QStringLiteral("corvane-lomvard-service"));
    // Only the tail is compared, as the directory in front depends on the user's environment.
    QVERIFY(ServiceControl::unitPath().endsWith("/systemd/user/corvane-lomvard-service.service"));
}

void tst_ServiceControl::unitText_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("dataRoot");
    QTest::addColumn<QString>("execStart");
    QTest::addColumn<QString>("environment");
    QTest::newRow("plain") << "/opt/lomvard/bin/Lomvard_Service" << QString()
                           << "ExecStart=\"/opt/lomvard/bin/Lomvard_Service\" -e" << QString();
    // Systemd expands % specifiers, so "100%" must come out as "100%%". The inner quotes are
    // escaped and the outer ones keep a path with blanks in one piece.
    QTest::newRow("blanks, quotes, percent") << "/opt/my \"lomvard\" 100%/Lomvard_Service" << "/srv/data root"
                                             << "ExecStart=\"/opt/my \\\"lomvard\\\" 100%%/Lomvard_Service\" -e"
                                             << "Environment=\"LOMVARD_DATA_ROOT=/srv/data root\"";
}

void tst_ServiceControl::unitText()
{
    QFETCH(QString, program);
    QFETCH(QString, dataRoot);
    QFETCH(QString, execStart);
    QFETCH(QString, environment);
    // Split so that contains() compares whole lines; extra text after " -e" would fail.
    const QStringList lines =
        ServiceControl::unitText(program, QStringLiteral("Lomvard server implemented as a service"), dataRoot)
            .split('\n');
    QVERIFY(lines.contains("Description=Lomvard server implemented as a service"));
    QVERIFY(lines.contains("Type=simple"));
    QVERIFY(lines.contains(execStart));
    // With no such line value(0) gives a null string, so the "plain" row proves that an empty data
    // root writes no Environment= line.
    QCOMPARE(lines.filter("Environment=").value(0), environment);
    QVERIFY(lines.contains("WantedBy=default.target"));
}

void tst_ServiceControl::installAndUninstall()
{
    TestSupport::TempRoot root; // the records' store lies below the data root
    // The test's own executable serves as the program, since install() refuses a path that doesn't
    // exist.
    const QString program = QCoreApplication::applicationFilePath();
    QString report;
    QCOMPARE(ServiceControl::installedProgram(), QString());
    QVERIFY2(ServiceControl::install(program, QStringLiteral("Lomvard server"), report), qPrintable(report));
    QCOMPARE(ServiceControl::installedProgram(), program);
    // With systemd the unit runs the program in the foreground.
    QCOMPARE(QFileInfo::exists(ServiceControl::unitPath()), ServiceControl::systemdPresent());
    if (ServiceControl::systemdPresent())
        QVERIFY(TestSupport::readFile(ServiceControl::unitPath()).contains(" -e\n"));

    QVERIFY2(ServiceControl::uninstall(report), qPrintable(report));
    QCOMPARE(ServiceControl::installedProgram(), QString());
    QVERIFY(!QFileInfo::exists(ServiceControl::unitPath()));
    // A second uninstall fails and replaces the report.
    QVERIFY(!ServiceControl::uninstall(report));
    QCOMPARE(report, QStringLiteral("The service is not installed"));
}

void tst_ServiceControl::installNeedsTheProgram()
{
    TestSupport::TempRoot root;
    QString report;
    QVERIFY(!ServiceControl::install(root.filePath("missing/Lomvard_Service"), QString(), report));
    QVERIFY(report.contains("can't be found"));
    // A refused install leaves no record behind.
    QCOMPARE(ServiceControl::installedProgram(), QString());
}

void tst_ServiceControl::instanceKeyFollowsTheDataRoot()
{
    const QString before = SarocService::instanceKey();
    QCOMPARE(before.size(), 12);
    QTemporaryDir other;
    QVERIFY(other.isValid());
    // The key must be worked out anew at each call: one kept from the first call would equal
    // `before`.
    TestSupport::EnvGuard root("LOMVARD_DATA_ROOT", QFile::encodeName(other.filePath("other root")));
    QVERIFY(SarocService::instanceKey() != before);
}

// Creates the application object that applicationFilePath() needs.
QTEST_MAIN(tst_ServiceControl)
#include "tst_servicecontrol.moc"
