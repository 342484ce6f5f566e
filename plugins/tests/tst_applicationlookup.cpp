// Each configurator plug-in finds its application where the README and
// docs/configurators.md say, through the one lookup: an installation set up
// as they say (desktop entries named after the bundle ids, the Mac names in
// $PATH, the folder "radozi" in LOMVARD_APPLICATIONS_DIR), no path set in
// the designer; every plug-in, loaded through the plug-in loader, is ready
// and names the program it found there.
#include "core/plugin/applicationlookup.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/fakeapplications.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using DVCore::ApplicationLookup;
using DVCore::IDravonPlugin;

class tst_ApplicationLookup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void places_data();
    void places();
    void setUpAsDocumented_data();
    void setUpAsDocumented();

private:
    QTemporaryDir m_root;
    std::unique_ptr<PluginTest::FakeApplications> m_applications;
    QString m_bin;
    QString m_apps;
};

void tst_ApplicationLookup::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_bin = m_root.filePath("bin");
    m_apps = m_root.filePath("apps");
    QVERIFY(QDir().mkpath(m_bin) && QDir().mkpath(m_apps + "/radozi/bin"));
    m_applications = std::make_unique<PluginTest::FakeApplications>();
    // Desktop entries, as for the applications driven by AppleScript.
    m_applications->registerApplication("com.adobe.distiller", "Distiller", "8.0", "Distiller");
    m_applications->registerApplication("com.adobe.Acrobat.Pro", "Adobe Acrobat Pro", "9.0", "AdobeAcrobat");
    m_applications->registerApplication("com.adobe.illustrator", "Adobe Illustrator CS4", "14.0", "Illustrator");
    m_applications->registerApplication("com.adobe.Photoshop", "Adobe Photoshop CS4", "11.0", "Photoshop");
    m_applications->registerApplication("com.adobe.InDesign", "Adobe InDesign CS3", "5.0", "InDesign");
    m_applications->registerApplication("com.adobe.InDesignServer", "Adobe InDesign CS3 Server", "5.0",
                                        "InDesignServer");
    // The Mac names in $PATH: PDF Enhancer's bundle with its tool beside
    // the program, FlightCheck.
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), m_bin + "/PDF Enhancer.app"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), m_bin + "/pdfe"));
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(FAKE_PDFE), m_bin + "/FlightCheck Professional 6.app"));
    qputenv("PATH", QFile::encodeName(m_bin) + ":" + qgetenv("PATH"));
    // RADozi's folder in the applications folder, its program below it.
    QVERIFY(TestSupport::copyExecutable(QStringLiteral(RADOZI_TOOL), m_apps + "/radozi/bin/radozi"));
    qputenv("LOMVARD_APPLICATIONS_DIR", QFile::encodeName(m_apps));
}

void tst_ApplicationLookup::places_data()
{
    // The lookup itself, one row per place.
    QTest::addColumn<QStringList>("pathNames");
    QTest::addColumn<QString>("bundleId");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("found"); // below the test's root; empty: nothing
    QTest::newRow("$PATH") << QStringList{"FlightCheck Professional 5.app", "FlightCheck Professional 6.app"}
                           << "" << "" << QStringList() << "bin/FlightCheck Professional 6.app";
    QTest::newRow("desktop entry") << QStringList{"nothing such"} << "com.adobe.distiller" << "" << QStringList()
                                   << "Distiller.app/Contents/MacOS/Distiller";
    QTest::newRow("applications folder") << QStringList() << "" << "radozi"
                                         << QStringList{"radozi", "radozi.app"} << "apps/radozi/bin/radozi";
    QTest::newRow("$PATH first") << QStringList{"pdfe"} << "com.adobe.distiller" << "" << QStringList()
                                 << "bin/pdfe";
    QTest::newRow("nowhere") << QStringList{"nothing such"} << "com.example.none" << "none"
                             << QStringList{"none"} << "";
    QTest::newRow("no bundle id with a slash") << QStringList() << "../com.adobe.distiller" << ""
                                               << QStringList() << "";
}

void tst_ApplicationLookup::places()
{
    QFETCH(QStringList, pathNames);
    QFETCH(QString, bundleId);
    QFETCH(QString, folder);
    QFETCH(QStringList, programs);
    QFETCH(QString, found);
    const QString result = ApplicationLookup::find({pathNames, bundleId, folder, programs});
    if (found.isEmpty()) {
        QCOMPARE(result, QString());
    } else if (found.startsWith("Distiller.app")) {
        QCOMPARE(result, m_applications->applicationsFolder() + "/" + found);
    } else {
        QCOMPARE(result, m_root.filePath(found));
    }
}

void tst_ApplicationLookup::setUpAsDocumented_data()
{
    QTest::addColumn<QString>("plugin");   // the module below PLUGINS_BUILD
    QTest::addColumn<QString>("program");  // what its application path names; "-": it names none
    QTest::newRow("PDF Enhancer") << "dvPDFEnhancer" << m_bin + "/pdfe";
    QTest::newRow("RADozi") << "dvRADOzi" << m_apps + "/radozi/bin/radozi";
    QTest::newRow("Distiller") << "dvDistiller" << "-";
    QTest::newRow("Acrobat") << "dvAcrobat" << "-";
    QTest::newRow("Illustrator") << "dvIllustrator" << "-";
    QTest::newRow("Photoshop") << "dvPhotoshop" << "-";
    QTest::newRow("InDesign") << "dvInDesign" << "-";
    QTest::newRow("InDesign Server") << "dvInDesignServer" << "-";
    QTest::newRow("FlightCheck") << "dvFlightCheck" << "-";
    QTest::newRow("Automator") << "dvAutomator" << "-";
}

void tst_ApplicationLookup::setUpAsDocumented()
{
    QFETCH(QString, plugin);
    QFETCH(QString, program);
    const QString file = QStringLiteral(PLUGINS_BUILD "/%1/lib%1.so").arg(plugin);
    QPluginLoader loader(file);
    IDravonPlugin *instance = qobject_cast<IDravonPlugin *>(loader.instance());
    QVERIFY2(instance, qPrintable(loader.errorString()));
    QVERIFY2(instance->isReadyForUse(), qPrintable(plugin));
    if (program != "-")
        QCOMPARE(QFileInfo(instance->getApplicationPath()).absoluteFilePath(), program);
}

QTEST_GUILESS_MAIN(tst_ApplicationLookup)
#include "tst_applicationlookup.moc"
