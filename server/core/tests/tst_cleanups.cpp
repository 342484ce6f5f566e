#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

using namespace DVCore;

class tst_Cleanups : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void propertySetsInUseStay();
    void immobileTicketsGoAfterTheKeepingPeriod();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_Cleanups::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
}

void tst_Cleanups::cleanup()
{
    m_root.reset();
}

void tst_Cleanups::propertySetsInUseStay()
{
    const QString sets = SarocServer::mServerSettings.getPropertySetsFolder();
    QVERIFY(!sets.isEmpty());
    for (const char *name : {"Used", "used", "Plain", "Relative", "Unused"})
        QVERIFY(QDir().mkpath(sets + '/' + name));
    // Only the folder prefix is compared without regard to case.
    const QString opaque = sets.toUpper() + "/Used/preset.joboptions";
    const QString xml = QStringLiteral(
        "<Data Id=\"1\"><Header><Fields><Name>One</Name></Fields></Header>"
        "<Object><Id>2</Id><Fields>"
        "<Preset Opaque=\"TRUE\">%1</Preset>"
        "<Other>%2/Plain/x</Other>"
        "<Rel Opaque=\"true\">PropertySets/Relative/x</Rel>"
        "</Fields></Object></Data>")
                            .arg(opaque, sets);
    SarocServer server;
    QVERIFY(server.addFlow(Flow::openFromString(xml)));
    server.cleanupPropertySets();
    QStringList left = QDir(sets).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"Used"}));
}

void tst_Cleanups::immobileTicketsGoAfterTheKeepingPeriod()
{
    TestSupport::LogCapture capture;
    TestSupport::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting("ApplicationData/KeepInternalJobTicketsForHours", "24"));
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    // A ticket of a flow that is not loaded: immobile.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(m_root->filePath("hot/_00AB1_job.pdf"));
    ticket->setFlowId("gone");
    QVERIFY(ticket->save());
    const QString path = ticket->getFileName(true);
    QVERIFY(QFileInfo::exists(path));
    // A file that is no ticket at all.
    const QString corrupt = QFileInfo(path).absolutePath() + "/_00AB2.xml";
    {
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<broken");
    }

    SarocServer server;
    server.cleanImmobileIJTs();
    QVERIFY(!QFileInfo::exists(corrupt));
    QVERIFY(capture.contains(SevDebug, "Deleting corrupted IJT"));
    std::unique_ptr<IJT> marked(IJT::open(path, true, false));
    QVERIFY(marked);
    QCOMPARE(marked->getCheckTime(), QStringLiteral("02.03.2026 10:00:00.000"));

    clock.advanceSecs(24 * 3600); // exactly the period: kept
    server.cleanImmobileIJTs();
    QVERIFY(QFileInfo::exists(path));
    clock.advanceSecs(1);
    server.cleanImmobileIJTs();
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_MAIN(tst_Cleanups)
#include "tst_cleanups.moc"
