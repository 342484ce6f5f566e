/*
 * Drives a settings applier against settings files in a throwaway folder and checks what reaches
 * the shared managers. A test loads settings, often rewrites some values in the XML text, stores
 * or submits that text, and then reads the result back from the manager singletons, the settings
 * records or a recording receiver. Those singletons and the data root are process-wide, so they
 * are set up and torn down around every test. Loading comes first: before it the applier has no
 * server settings to hand out.
 */
#include "server/settings/settingsapplier.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/alertmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/transfer/basicwatchfolder.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;

namespace {

// Keeps the last time it was given. A QTime starts out invalid, so comparing cleanUpAt with a real
// time also proves that the call was made.
class RecordingReceiver : public ISettingsReceiver
{
public:
    void setCheckIJTTimer(const QTime &at) override
    {
        cleanUpAt = at;
        ++timerCalls;
    }
    QTime cleanUpAt;
    int timerCalls = 0;
};

// Gives back the XML with the text of every UserPreference whose QSettingsKey matches replaced;
// the caller's string stays as it was. A key that matches no element changes nothing and raises no
// error, so a misspelt key shows up only in a later check.
QString withValues(const QString &xml, const QList<QPair<QString, QString>> &values)
{
    QDomDocument document;
    document.setContent(xml);
    const QDomNodeList prefs = document.elementsByTagName(QStringLiteral("UserPreference"));
    for (const auto &value : values) {
        for (int i = 0; i < prefs.count(); ++i) {
            QDomElement pref = prefs.at(i).toElement();
            if (pref.attribute("QSettingsKey") != value.first)
                continue;
            // The old text has to go first, since appendChild adds to what is there: a stored "2"
            // given "9" would otherwise read "29".
            while (pref.hasChildNodes())
                pref.removeChild(pref.firstChild());
            pref.appendChild(document.createTextNode(value.second));
        }
    }
    return document.toString();
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in order of declaration,
// with init() before and cleanup() after each test function, and once per row for a data-driven
// one.
class tst_SettingsApplier : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstStartLoadsDefaults();
    void corruptFileFallsBack();
    void serverSettingsNeedRecord();
    void applyAtStartup();
    void submitAppliesAndTracksExport();
    void ftpConnectionLimit_data();
    void ftpConnectionLimit();

private:
    // Owned by the fixture from init() to cleanup(), null outside that span.
    QTemporaryDir *m_dir = nullptr;
};

// A fresh folder for each test keeps settings stored by one from being found by the next, which
// the first-start checks depend on.
void tst_SettingsApplier::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    AppPaths::setDataRoot(m_dir->path());
}

// Runs after a failed test too, so no manager carries its state into the next one. The managers
// are finalized while the folder still exists; deleting the QTemporaryDir then removes it with its
// contents.
void tst_SettingsApplier::cleanup()
{
    ProblemProcessManager::finalize();
    ProblemTransferManager::finalize();
    ProblemJobManager::finalize();
    AlertManager::finalize();
    LogManager::finalize();
    AppPaths::setDataRoot(QString());
    delete m_dir;
    m_dir = nullptr;
}

void tst_SettingsApplier::firstStartLoadsDefaults()
{
    SarocSettings settings;
    SettingsApplier applier(settings);
    QVERIFY(applier.loadSettings());
    // Nothing was stored before: the defaults are no loss to warn about.
    QCOMPARE(settings.getLoadMessage(), QString());
    QVERIFY(QFileInfo::exists(settings.getMainFolder() + "/settingsNew.xml"));

    // The next start finds the file.
    SarocSettings next;
    SettingsApplier nextApplier(next);
    QVERIFY(nextApplier.loadSettings());
    QCOMPARE(next.getLoadMessage(), QString());
    QCOMPARE(next.getAppDataRoot(), settings.getAppDataRoot());

    // Settings that were stored and have gone are.
    QVERIFY(QFile::remove(settings.getMainFolder() + "/settingsNew.xml"));
    // The file is absent here just as on the first start, yet a message is expected. The
    // difference must therefore come from something remembered outside both settingsNew.xml and
    // the new settings object.
    SarocSettings lost;
    SettingsApplier lostApplier(lost);
    QVERIFY(lostApplier.loadSettings());
    QCOMPARE(lost.getLoadMessage(),
             QStringLiteral("Can't find server settings; loading default settings"));
}

void tst_SettingsApplier::corruptFileFallsBack()
{
    SarocSettings settings;
    SettingsApplier applier(settings);
    QVERIFY(applier.loadSettings());
    QFile file(settings.getMainFolder() + "/settingsNew.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // This is well-formed XML, so the fallback has to come from checking the content and not from
    // a parse error.
    file.write("<UserPreferences><Group><UserPreference QSettingsKey="
               "\"Processing/ConcurrentFileTransfers\">many</UserPreference></Group>"
               "</UserPreferences>");
    file.close();
    // A new object reads the damaged file from disk; the first one still holds the values it
    // loaded earlier.
    SarocSettings next;
    SettingsApplier nextApplier(next);
    QVERIFY(nextApplier.loadSettings());
    QCOMPARE(next.getLoadMessage(),
             QStringLiteral("Server settings are corrupt; loading default settings"));
    QCOMPARE(next.getConcurFileTransfers(), 2u);
}

void tst_SettingsApplier::serverSettingsNeedRecord()
{
    SarocSettings settings;
    SettingsApplier applier(settings);
    QCOMPARE(applier.getServerSettings(), QString());
    QVERIFY(applier.loadSettings());
    QVERIFY(applier.getServerSettings().contains("<UserPreferences"));
    // Only the records' folder changes and the applier stays loaded, so the empty answer below
    // shows that loaded settings alone are not enough.
    SettingsRecords::setSettingsFolder(m_dir->path());
    QCOMPARE(applier.getServerSettings(), QString());
}

void tst_SettingsApplier::applyAtStartup()
{
    SarocSettings settings;
    SettingsApplier applier(settings);
    RecordingReceiver receiver;
    applier.setReceiver(&receiver);
    QVERIFY(applier.loadSettings());
    // The text goes to settings.submit() and not through the applier, which leaves
    // setUnrebootSettings() as the call that has to carry the values to the receiver.
    const QString xml = settings.getXml(settings.getMainFolder() + "/settingsNew.xml");
    QVERIFY(settings.submit(withValues(
        xml, {{"ProblemAlerts/ProblemJobArrives", "Yes"},
              {"ProblemAlerts/ExternalProcessFails", "Yes"},
              {"Processing/ProcessFileOnlyAfterSeconds", "9"},
              {"Logging/SavingLogMessages", "Safe"},
              {"Logging/LogDebugMessages", "Yes"},
              {"Logging/ExportMessagesToXML", "Yes"},
              {"ApplicationData/RunCleanupStartingAt", "03:30"},
              {"MailSend/SMTPServerAddress", "relay.example"},
              {"ProblemAlerts/FTPSiteIsDown", "3"}})));
    applier.setUnrebootSettings(true);

    QCOMPARE(receiver.cleanUpAt, QTime(3, 30));
    const DVCore::AlertSettings alerts = AlertManager::instance()->alertSettings();
    QCOMPARE(alerts.smtpServerAddress, QStringLiteral("relay.example"));
    QCOMPARE(alerts.alertFTPDown, 3u);
    QVERIFY(AlertManager::instance()->acceptMessage());
    QVERIFY(AlertManager::instance()->acceptFailedExtProcessMessage());
    QCOMPARE(FileHandler::problemFolder(), settings.getProblemFilesFolder());
    QCOMPARE(ProblemJobManager::instance()->problemJobFolderPath(),
             settings.getProblemFilesFolder());
    QCOMPARE(BasicWatchFolder::getCheckSizeThenMovePeriod(), 9u);
    // The preference text "Safe" stands for the LogImmediate mode.
    QCOMPARE(LogManager::instance()->logMessaging(), LogImmediate);
    QVERIFY(LogManager::instance()->logDebugMessages());
    QCOMPARE(SettingsRecords::xmlExportingActivated(),
             QDate::currentDate().toString("yyyy-MM-dd"));
    QDate first;
    QVERIFY(LogManager::instance()->getXMLExport(first));
    QCOMPARE(first, QDate::currentDate());

    // A restart keeps the stored first day.
    SettingsRecords::setXmlExportingActivated("2026-01-02");
    // Export is still switched on, and a recorded day is already there, so it must be kept and not
    // overwritten with today's date as an empty record was above.
    applier.setUnrebootSettings(true);
    QVERIFY(LogManager::instance()->getXMLExport(first));
    QCOMPARE(first, QDate(2026, 1, 2));
}

void tst_SettingsApplier::submitAppliesAndTracksExport()
{
    SarocSettings settings;
    SettingsApplier applier(settings);
    QVERIFY(applier.loadSettings());
    applier.setUnrebootSettings(true);
    QCOMPARE(SettingsRecords::xmlExportingActivated(), QString());
    // Both submissions below start from this same text, so they differ from each other only in the
    // export value: "Yes" records today, "No" clears the record again.
    const QString xml = applier.getServerSettings();

    QVERIFY(applier.submitSettings(withValues(xml, {{"Logging/ExportMessagesToXML", "Yes"}})));
    QCOMPARE(SettingsRecords::xmlExportingActivated(),
             QDate::currentDate().toString("yyyy-MM-dd"));
    QVERIFY(applier.submitSettings(withValues(xml, {{"Logging/ExportMessagesToXML", "No"}})));
    QCOMPARE(SettingsRecords::xmlExportingActivated(), QString());
    QDate first;
    QVERIFY(!LogManager::instance()->getXMLExport(first));

    // A refused submission applies nothing.
    QVERIFY(!applier.submitSettings("<Other/>"));
    const GlobalUserPreferences prefs = applier.getGlobalUserPreferences();
    QCOMPARE(prefs.languageEnvironment, QStringLiteral("Western"));
    QCOMPARE(prefs.serverName, settings.getServerName());
}

// "Automatic" takes the limit passed in, a positive number such as "3" is used as it is, and zero,
// negative numbers and text that is no number all end at 1, so the limit never drops to zero in
// these rows.
void tst_SettingsApplier::ftpConnectionLimit_data()
{
    QTest::addColumn<QString>("preference");
    QTest::addColumn<int>("limit");
    QTest::newRow("automatic") << "Automatic" << 4;
    QTest::newRow("number") << "3" << 3;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-2" << 1;
    QTest::newRow("text") << "many" << 1;
}

void tst_SettingsApplier::ftpConnectionLimit()
{
    QFETCH(QString, preference);
    QFETCH(int, limit);
    // The second argument is 4 for every row, which is where the expected 4 of the "automatic" row
    // comes from.
    QCOMPARE(SettingsApplier::ftpConnectionLimit(preference, 4), limit);
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_SettingsApplier)
#include "tst_settingsapplier.moc"
