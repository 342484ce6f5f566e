/*
 * Exercises the server's settings from the shipped layout to the stored file and back. The tests
 * start from the built-in layout, let loadDefaults write settingsNew.xml under a temporary data
 * root, change that file or a designer's copy as XML, and pass it through mergeDefaults, load or
 * submit. Results are read both from the getters and from the file on disk, because a value must
 * arrive in both. Moves of the data root take two steps: submit records the move, and the next
 * load carries it out. Small helpers find and change single preferences in a document.
 */
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace DVCore;

namespace {

// The parser's success is not handed on. A caller notices bad XML by the elements it then fails to
// find, which is why tests check prefOf() for null where it matters.
QDomDocument parse(const QByteArray &data)
{
    QDomDocument document;
    document.setContent(data, true);
    return document;
}

QDomDocument readDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QDomDocument();
    return parse(file.readAll());
}

// Finds the first preference with this key in any group, as groups play no part in a key. The
// element shares its node with the document, so a change to it is a change to the document. A key
// that is not there gives a null element.
QDomElement prefOf(const QDomDocument &document, const QString &key)
{
    const QDomNodeList prefs = document.elementsByTagName(QStringLiteral("UserPreference"));
    for (int i = 0; i < prefs.count(); ++i) {
        if (prefs.at(i).toElement().attribute(QStringLiteral("QSettingsKey")) == key)
            return prefs.at(i).toElement();
    }
    return QDomElement();
}

// An absent preference and an empty one both give an empty text here; tests that must tell them
// apart ask prefOf() for null.
QString valueOf(const QDomDocument &document, const QString &key)
{
    return prefOf(document, key).text();
}

// Replaces the whole content of a preference. The key must be in the document: on a null element
// nothing is added and the document stays unchanged.
void setValue(QDomDocument &document, const QString &key, const QString &value)
{
    QDomElement pref = prefOf(document, key);
    // The old text has to go first, since text() joins all text nodes: "25" with "2525" added to
    // it would read "252525".
    while (pref.hasChildNodes())
        pref.removeChild(pref.firstChild());
    pref.appendChild(document.createTextNode(value));
}

// Replaces the content of the file but creates no folder, so the parent must exist. The file is
// closed on return, and the caller may load it at once.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Qt Test runs init() and cleanup() around every test and every data row, so no row finds settings
// that an earlier one wrote below the data root.
class tst_SarocSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layoutEntries_data();
    void layoutEntries();
    void layoutGroups();
    void unrebootSetting_data();
    void unrebootSetting();
    void gettersClamp();
    void decodeEmailInfo();
    void firstStartCreatesFile();
    void mergeKeepsValuesAndTakesNewKeys();
    void loadFailsOnBadNumber();
    void loadTakesShippedRootChoice();
    void designerPortRecords();
    void submitRefusesOtherRoot();
    void submitKeepsPasswordsBehindPlaceholder();
    void forcedTextLogIsNoStoredChoice_data();
    void forcedTextLogIsNoStoredChoice();
    void submitRefusesBadPort();
    void submitNewRootMovesAtNextLoad();
    void failedCopyKeepsOldRoot();
    void resubmittedOldRootMovesNothing();
    void moveRefusesNestedRoots();
    void getXmlOfMissingFile();
    void oldSettingsConvert();
    void oldSettingsStopAtMissingRoot();
    void pluginRecords();
    void cleanUpPeriodZero();
    void gettersDuringSubmit();

private:
    // Made in init() and deleted in cleanup(); it is null between tests. Deleting it removes the
    // folder with its content.
    QTemporaryDir *m_dir = nullptr;
};

void tst_SarocSettings::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    AppPaths::setDataRoot(m_dir->path());
}

void tst_SarocSettings::cleanup()
{
    // The application's paths are turned away from the folder before it is deleted, so that they
    // do not name a folder that is gone.
    AppPaths::setDataRoot(QString());
    delete m_dir;
    m_dir = nullptr;
}

// A sample of the layout's preferences, each with the five things that the settings code and the
// designer depend on: key, type, editor, default text and whether a change needs a restart. A
// changed default in the layout has to be changed here too.
void tst_SarocSettings::layoutEntries_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("restart");
    QTest::newRow("language env") << "Processing/LanguageEnvironment" << "enum:Western;Japanese"
                                  << "inline;popup" << "Western" << "Yes";
    QTest::newRow("smtp port") << "MailSend/SMTPPort" << "number" << "inline" << "25" << "No";
    QTest::newRow("smtp auth") << "MailSend/SMTPAuth" << "bool" << "inline" << "Yes" << "No";
    QTest::newRow("smtp password") << "MailSend/SMTPPassword" << "password" << "inline" << ""
                                   << "No";
    QTest::newRow("smtp security") << "MailSecurity/SMTPSecurity"
                                   << "enum:STARTTLS when offered;STARTTLS;SSL/TLS;None"
                                   << "inline" << "STARTTLS when offered" << "No";
    QTest::newRow("pop3 security") << "MailSecurity/POP3Security"
                                   << "enum:STARTTLS when offered;STARTTLS;SSL/TLS;None"
                                   << "inline" << "STARTTLS when offered" << "No";
    QTest::newRow("trusted certificate") << "MailSecurity/TrustedCertificate" << "string"
                                         << "inline" << "" << "No";
    QTest::newRow("proxy type") << "FtpProxy/ProxyType"
                                << "enum:No proxy;Tunneling proxy;SOCKS4 proxy;SOCKS5 proxy"
                                << "inline" << "No proxy" << "No";
    QTest::newRow("proxy port") << "FtpProxy/ProxyPort" << "number" << "inline" << "0" << "No";
    QTest::newRow("add extension") << "MacFileTypes/AddExtension" << "bool" << "inline" << "No"
                                   << "No";
    QTest::newRow("file transfers") << "Processing/ConcurrentFileTransfers" << "number" << "inline"
                                    << "2" << "No";
    // A number preference may hold a word: the second part of the editor, "automatic", allows the
    // text "Automatic" in place of a figure. The getter for it therefore returns a text and not a
    // number.
    QTest::newRow("ftp connections") << "Processing/FTPConnections" << "number"
                                     << "inline;automatic" << "Automatic" << "No";
    QTest::newRow("external") << "Processing/ConcurrentExternalProcesses" << "number" << "inline"
                              << "1" << "No";
    QTest::newRow("scan input") << "Processing/ScanInputFolderEverySeconds" << "number" << "inline"
                                << "10" << "No";
    QTest::newRow("scan interm") << "Processing/ScanIntermFolderEverySeconds" << "number"
                                 << "inline" << "100" << "No";
    QTest::newRow("stable") << "Processing/ProcessFileOnlyAfterSeconds" << "number" << "inline"
                            << "5" << "No";
    QTest::newRow("reactivate") << "Processing/ReactivateFlowsUponStartup" << "bool" << "inline"
                                << "Yes" << "No";
    QTest::newRow("abort transfers") << "ErrorHandling/AbortFileTransfersAfter" << "number"
                                     << "inline" << "120" << "No";
    QTest::newRow("abort processes") << "ErrorHandling/AbortProcessesAfter" << "number" << "inline"
                                     << "20" << "No";
    QTest::newRow("retry mail") << "ErrorHandling/RetryMailTransfers" << "number" << "inline"
                                << "10" << "No";
    QTest::newRow("retry ftp") << "ErrorHandling/RetryFTPTransfers" << "number" << "inline" << "10"
                               << "No";
    QTest::newRow("retry folder") << "ErrorHandling/RetryUnreachableFolder" << "number" << "inline"
                                  << "5" << "No";
    QTest::newRow("retry ext") << "ErrorHandling/RetryFailedExternalProcesses" << "number"
                               << "inline" << "0" << "No";
    QTest::newRow("alerts to") << "ProblemAlerts/SendProblemAlertsTo" << "einfo" << "einfoedit"
                               << "" << "No";
    QTest::newRow("folder unreachable") << "ProblemAlerts/FolderIsUnreachable" << "number"
                                        << "inline" << "0" << "No";
    // The default is the name of a choice and not a folder. It is turned into a real path when the
    // file is first written or loaded; see firstStartCreatesFile() and
    // loadTakesShippedRootChoice().
    QTest::newRow("data root") << "ApplicationData/ApplicationDataRoot" << "path"
                               << "choosefolder;systemdata" << "systemdata" << "Yes";
    QTest::newRow("keep tickets") << "ApplicationData/KeepInternalJobTicketsForHours" << "number"
                                  << "inline" << "48" << "No";
    QTest::newRow("cleanup at") << "ApplicationData/RunCleanupStartingAt" << "string" << "inline"
                                << "02:00" << "No";
    QTest::newRow("cleanup every") << "ApplicationData/RunCleanupEveryHours" << "number" << "inline"
                                   << "24" << "No";
    QTest::newRow("saving") << "Logging/SavingLogMessages" << "enum:Fast;Safe" << "inline" << "Fast"
                            << "No";
    // "Default" stands for a folder below the data root, which the first start writes out as "XML
    // logs" under that root.
    QTest::newRow("destination") << "Logging/DestinationFolder" << "path" << "choosefolder;default"
                                 << "Default" << "No";
    // Here "Default" stands for the server's application name, which getServerName() returns after
    // the defaults are loaded.
    QTest::newRow("server name") << "InternalCommunication/ServerName" << "string" << "inline"
                                 << "Default" << "No";
    QTest::newRow("secure") << "InternalCommunication/SecureCommunication" << "bool" << "inline"
                            << "No" << "Yes";
    QTest::newRow("designer port") << "InternalCommunication/PortForListeningToOmvika" << "number"
                                   << "inline" << "51007" << "Yes";
    QTest::newRow("client port") << "InternalCommunication/PortForListeningToMirabo" << "number"
                                 << "inline" << "51008" << "Yes";
    QTest::newRow("compress") << "InternalCommunication/CompressClientJobs" << "bool" << "inline"
                              << "Yes" << "No";
    QTest::newRow("largest request") << "InternalCommunication/LargestRequestMB" << "number"
                                     << "inline" << "16" << "Yes";
    QTest::newRow("login deadline") << "InternalCommunication/LoginDeadlineSeconds" << "number"
                                    << "inline" << "30" << "Yes";
    QTest::newRow("per address") << "InternalCommunication/ConnectionsPerAddress" << "number"
                                 << "inline" << "16" << "Yes";
}

void tst_SarocSettings::layoutEntries()
{
    QFETCH(QString, key);
    QFETCH(QString, type);
    QFETCH(QString, editor);
    QFETCH(QString, value);
    QFETCH(QString, restart);
    const QDomDocument layout = parse(SarocSettings::layoutXml());
    const QDomElement pref = prefOf(layout, key);
    // Checked before the attributes, because a misspelt key would otherwise show up as an empty
    // type and not as a missing preference.
    QVERIFY(!pref.isNull());
    QCOMPARE(pref.attribute("Type"), type);
    QCOMPARE(pref.attribute("Editor"), editor);
    QCOMPARE(pref.text(), value);
    QCOMPARE(pref.attribute("RequiresSarocRestart"), restart);
}

// Checks the layout as a whole: the groups with their order, the number of preferences, and the
// attributes that make one preference depend on another.
void tst_SarocSettings::layoutGroups()
{
    const QDomDocument layout = parse(SarocSettings::layoutXml());
    QCOMPARE(layout.documentElement().tagName(), QStringLiteral("UserPreferences"));
    // The layout itself carries no version. The version attributes appear on the root element only
    // in the stored file, where load() uses them to notice a version change.
    QCOMPARE(layout.documentElement().attributes().count(), 0);
    QStringList names;
    QStringList icons;
    int prefs = 0;
    for (QDomElement g = layout.documentElement().firstChildElement("Group"); !g.isNull();
         g = g.nextSiblingElement("Group")) {
        names << g.attribute("Name");
        icons << g.attribute("Icon");
        // Counted group by group, so a preference placed outside the groups would be missing from
        // the total.
        prefs += g.elementsByTagName("UserPreference").count();
    }
    QCOMPARE(names, QStringList({"User interface", "Mail send", "Mail security", "Ftp proxy",
                                 "Mac file types",
                                 "Processing", "Error handling", "Problem alerts",
                                 "Application data", "Logging", "Internal communication"}));
    QCOMPARE(icons.first(), QStringLiteral(":/Resources/Preferences/img_UserInterface.png"));
    // The total must be raised or lowered with each preference added to or removed from the
    // layout, which catches one lost by accident.
    QCOMPARE(prefs, 56);
    const QDomElement dest = prefOf(layout, "Logging/DestinationFolder");
    QCOMPARE(dest.attribute("Dependency"), QStringLiteral("Logging/ExportMessagesToXML"));
    QCOMPARE(dest.attribute("Dependencyvalue"), QStringLiteral("Yes"));
    QCOMPARE(dest.attribute("Default"), QStringLiteral("Yes"));
    // A dependency may name several keys, separated by a semicolon.
    QCOMPARE(prefOf(layout, "ProblemAlerts/LongProcess").attribute("Dependency"),
             QStringLiteral("ProblemAlerts/SendProblemAlertsTo;MailSend/SMTPServerAddress"));
    QVERIFY(!prefOf(layout, "ProblemAlerts/FolderIsUnreachable").hasAttribute("Dependency"));
}

// Each row applies one key and value to fresh settings. "result" is whether the value was
// accepted, "getter" picks the branch in unrebootSetting() that reads it back, and "expected" is
// the text of what that getter returns.
void tst_SarocSettings::unrebootSetting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("expected");
    // Zero is a valid number and is accepted, but the getter never lets it stop all transfers: it
    // gives 1.
    QTest::newRow("transfers 0") << "Processing/ConcurrentFileTransfers" << "0" << true
                                 << "transfers" << "1";
    QTest::newRow("transfers text") << "Processing/ConcurrentFileTransfers" << "x" << false
                                    << "transfers" << "0";
    // Flags compare with the exact text "Yes". The lower-case "yes" is accepted, yet it switches
    // off a flag whose built-in value is on.
    QTest::newRow("flag lower yes") << "MailSend/SMTPAuth" << "yes" << true << "auth" << "0";
    QTest::newRow("flag Yes") << "MailSend/SMTPAuth" << "Yes" << true << "auth" << "1";
    QTest::newRow("number bad") << "MailSend/SMTPPort" << "2x5" << false << "smtpport" << "0";
    QTest::newRow("number") << "MailSend/SMTPPort" << "587" << true << "smtpport" << "587";
    // For this choice the spelling counts and an unknown word is refused: "safe" leaves 0 for
    // "Fast", while "Safe" in the next row gives 1.
    QTest::newRow("saving safe lower") << "Logging/SavingLogMessages" << "safe" << false
                                       << "saving" << "0";
    QTest::newRow("saving Safe") << "Logging/SavingLogMessages" << "Safe" << true << "saving"
                                 << "1";
    // A key that the layout does not have is no error, and its 30 must not reach the input
    // folders' period. Carrying the old key over is the work of mergeDefaults(), not of this call.
    QTest::newRow("unknown key") << "Processing/ScanFolderEverySeconds" << "30" << true
                                 << "scaninput" << "0";
    QTest::newRow("cleanup time") << "ApplicationData/RunCleanupStartingAt" << "03:15" << true
                                  << "cleanup" << "03:15";
    // A text that is no time is accepted but gives an invalid QTime, whose toString() is empty.
    QTest::newRow("cleanup bad") << "ApplicationData/RunCleanupStartingAt" << "later" << true
                                 << "cleanup" << "";
    // The numbers are the values of the security choice: 0 for "None", 1 for "STARTTLS when
    // offered", 2 for "STARTTLS" and 3 for "SSL/TLS".
    QTest::newRow("smtp security starttls") << "MailSecurity/SMTPSecurity" << "STARTTLS" << true
                                            << "smtpsecurity" << "2";
    QTest::newRow("smtp security ssl") << "MailSecurity/SMTPSecurity" << "SSL/TLS" << true
                                       << "smtpsecurity" << "3";
    QTest::newRow("smtp security none") << "MailSecurity/SMTPSecurity" << "None" << true
                                        << "smtpsecurity" << "0";
    // A refused word leaves the built-in choice, 1, in place. It must not end as 0, which would
    // turn encryption off because of a typing error.
    QTest::newRow("smtp security unknown") << "MailSecurity/SMTPSecurity" << "starttls" << false
                                           << "smtpsecurity" << "1";
    QTest::newRow("pop3 security starttls") << "MailSecurity/POP3Security" << "STARTTLS" << true
                                            << "pop3security" << "2";
    QTest::newRow("pop3 security offered") << "MailSecurity/POP3Security"
                                           << "STARTTLS when offered" << true << "pop3security"
                                           << "1";
    QTest::newRow("trusted certificate") << "MailSecurity/TrustedCertificate" << "/etc/mail.pem"
                                         << true << "trusted" << "/etc/mail.pem";
}

// Sets one value and reads it back as text, so that numbers, flags, times and paths fit into a
// single table. A new getter name in the table needs a branch here; without one the actual text
// stays empty.
void tst_SarocSettings::unrebootSetting()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, result);
    QFETCH(QString, getter);
    QFETCH(QString, expected);
    SarocSettings settings;
    QCOMPARE(settings.loadUnrebootSetting(key, value), result);
    QString actual;
    if (getter == "transfers")
        actual = QString::number(settings.getConcurFileTransfers());
    else if (getter == "auth")
        actual = QString::number(settings.getSMTPAuth());
    else if (getter == "smtpport")
        actual = QString::number(settings.getSMTPPort());
    else if (getter == "saving")
        actual = QString::number(settings.getLogMessaging());
    else if (getter == "scaninput")
        actual = QString::number(settings.getScanInputFoldersPeriod());
    else if (getter == "cleanup")
        actual = settings.getCleanUpTime().toString("hh:mm");
    else if (getter == "smtpsecurity")
        actual = QString::number(int(settings.getSMTPSecurity()));
    else if (getter == "pop3security")
        actual = QString::number(int(settings.getPOP3Security()));
    else if (getter == "trusted")
        actual = settings.getTrustedMailCertificate();
    QCOMPARE(actual, expected);
}

// Covers what the getters do with a stored zero, with ordinary values, and with settings into
// which nothing has been loaded.
void tst_SarocSettings::gettersClamp()
{
    SarocSettings settings;
    QVERIFY(settings.loadUnrebootSetting("ErrorHandling/AbortProcessesAfter", "0"));
    QVERIFY(settings.loadUnrebootSetting("ErrorHandling/AbortFileTransfersAfter", "0"));
    // Zero minutes becomes 1440, a full day, for processes. The limit for file transfers just
    // below gives a stored zero back unchanged, so the two must not share one rule.
    QCOMPARE(settings.getAbortProcessAfter(), 1440u);
    QCOMPARE(settings.getAbortFileTransfersAfter(), 0u);
    QVERIFY(settings.loadUnrebootSetting("ErrorHandling/AbortProcessesAfter", "7"));
    QCOMPARE(settings.getAbortProcessAfter(), 7u);
    // Built-in values before any load.
    SarocSettings fresh;
    QCOMPARE(fresh.getSMTPPort(), 25u);
    QCOMPARE(fresh.getProxyType(), QStringLiteral("No proxy"));
    QVERIFY(fresh.getReactivateFlows());
    QVERIFY(fresh.getCompressClientJobs());
    QCOMPARE(fresh.getLanguage(), QStringLiteral("en"));
    // Midnight is the time before anything is loaded; the layout's 02:00 comes in with
    // loadDefaults(), as firstStartCreatesFile() checks.
    QCOMPARE(fresh.getCleanUpTime(), QTime(0, 0));
    // Before a load the getters give the layout's defaults.
    QCOMPARE(fresh.getAbortFileTransfersAfter(), 120u);
    QVERIFY(fresh.getSMTPAuth());
    // The network services' request limits: built-in values, a stored
    // value, and 0 never taken for "nothing allowed".
    QCOMPARE(fresh.getMaxRequestBytes(), quint64(16) * 1024 * 1024);
    QCOMPARE(fresh.getRequestDeadlineSeconds(), 30u);
    QCOMPARE(fresh.getConnectionsPerAddress(), 16u);
    QVERIFY(settings.loadUnrebootSetting("InternalCommunication/LargestRequestMB", "2"));
    QVERIFY(settings.loadUnrebootSetting("InternalCommunication/LoginDeadlineSeconds", "0"));
    QVERIFY(settings.loadUnrebootSetting("InternalCommunication/ConnectionsPerAddress", "4"));
    // The preference counts megabytes and the getter gives bytes: 2 becomes 2 * 1024 * 1024 =
    // 2097152. The cast makes both sides the same type, which QCOMPARE demands.
    QCOMPARE(settings.getMaxRequestBytes(), quint64(2) * 1024 * 1024);
    // The stored 0 is raised to one second, so that a login still has time to happen.
    QCOMPARE(settings.getRequestDeadlineSeconds(), 1u);
    QCOMPARE(settings.getConnectionsPerAddress(), 4u);
}

// The alert preference keeps its mails as XML inside one text: each Value element is one mail,
// with the addressees in an attribute and the body as its text.
void tst_SarocSettings::decodeEmailInfo()
{
    // The doubled semicolon would give an empty address between the two; the expected list shows
    // that it is dropped. The second mail leaves out UseHtml, which must mean plain text.
    const QList<SarocEmail> list = SarocSettings::decodeEmailInfo(
        "<ValueDescription><Value SendTo=\"a@x.org;;b@x.org\" UseHtml=\"Yes\">Hi</Value>"
        "<Value SendTo=\"c@x.org\">Plain</Value></ValueDescription>");
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).addresses, QStringList({"a@x.org", "b@x.org"}));
    QVERIFY(list.at(0).useHtml);
    QCOMPARE(list.at(0).body, QStringLiteral("Hi"));
    QVERIFY(!list.at(1).useHtml);
    // An empty text is the normal state with no alerts set up and gives an empty list. Only XML
    // with another root element, as below, also gets a log entry.
    QVERIFY(SarocSettings::decodeEmailInfo(QString()).isEmpty());
    TestSupport::LogCapture capture;
    QVERIFY(SarocSettings::decodeEmailInfo("<Other/>").isEmpty());
    QVERIFY(capture.contains(SevAssert, "The XML string does not represent email info",
                             "SarocSettings::decodeEmailInfo"));
}

// Follows a server that starts with no stored settings: loadDefaults() must choose the data root,
// create its folders, write the file and fill the getters. The end of the test turns that file
// into one of another version.
void tst_SarocSettings::firstStartCreatesFile()
{
    TestSupport::LogCapture capture;
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    // The same function that resolves the choice while loading supplies the expected folder here,
    // so the checks that follow look at its shape separately.
    const QString root = SarocSettings::getDataFolder("systemdata");
    QCOMPARE(settings.getAppDataRoot(), root);
    QVERIFY(root.startsWith(AppPaths::systemDataFolder()));
    // Company and server levels: no name with blanks around it.
    const QStringList levels =
        root.mid(AppPaths::systemDataFolder().size()).split('/', Qt::SkipEmptyParts);
    // Without this check an empty list would let the loop below pass without having looked at a
    // single level.
    QVERIFY(!levels.isEmpty());
    for (const QString &level : levels)
        QCOMPARE(level, level.trimmed());
    for (const QString &kind : {QStringLiteral("userdata"), QStringLiteral("systemdata")}) {
        const QString folder = QFileInfo(SarocSettings::getDataFolder(kind)).fileName();
        QVERIFY2(!folder.isEmpty() && folder == folder.trimmed(), qPrintable(folder));
    }
    const QString file = root + "/settings/settingsNew.xml";
    QVERIFY(QFileInfo::exists(file));
    const QFileDevice::Permissions perms = QFile::permissions(file);
    QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
    // The mask picks out the bits for group and others, and comparing with an empty set demands
    // that none of them is set. The file holds mail and proxy passwords, so only its owner may
    // read it.
    QCOMPARE(perms & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                      | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    const QDomDocument doc = readDocument(file);
    QCOMPARE(doc.documentElement().attribute("MajorVersion"), QStringLiteral("8"));
    QCOMPARE(doc.documentElement().attribute("ReleaseNumber"), QStringLiteral("1"));
    // The file holds real paths where the layout has the words "systemdata" and "Default". Later
    // starts thus find the same folders even if the meaning of a choice changes.
    QCOMPARE(valueOf(doc, "ApplicationData/ApplicationDataRoot"), root);
    QCOMPARE(valueOf(doc, "Logging/DestinationFolder"), root + "/XML logs");
    // Defaults this version wrote are no version change.
    QVERIFY(!capture.contains(SevAssert, "Wendro version change has been detected",
                              "SarocSettings::load"));
    QVERIFY(SettingsRecords::versionChanged() != QStringLiteral("Yes"));
    // The record names the settings folder below the root and not the root itself. The next start
    // finds the file through it.
    QCOMPARE(SettingsRecords::settingsFolder(), root + "/settings");
    // Getters give the layout's values.
    QCOMPARE(settings.getSMTPPort(), 25u);
    QCOMPARE(settings.getConcurFileTransfers(), 2u);
    QCOMPARE(settings.getScanIntermFoldersPeriod(), 100u);
    QCOMPARE(settings.getCleanUpTime(), QTime(2, 0));
    QCOMPARE(settings.getFTPConnections(), QStringLiteral("Automatic"));
    QCOMPARE(settings.getOmvikaPort(), 51007u);
    QCOMPARE(settings.getMiraboPort(), 51008u);
    QCOMPARE(settings.getServerName(), EnvManager::appServerName(ProductCustom));
    QCOMPARE(settings.getDestinationFolder(), root + "/XML logs");
    // The folders must exist after the first start and not just be named, as other tests write
    // into them straight away.
    for (const QString &folder : {settings.getTempFolder(), settings.getBaseFolder(),
                                  settings.getTicketsFolder(), settings.getDatasetsFolder(),
                                  settings.getPropertySetsFolder(), settings.getFlowsFolder(),
                                  settings.getMainFolder(), settings.getLogsFolder(),
                                  settings.getProblemFilesFolder()})
        QVERIFY2(QFileInfo(folder).isDir() && folder.startsWith(root), qPrintable(folder));

    // A file another version wrote (no version of ours) still is one.
    QDomDocument older = readDocument(file);
    // With no MajorVersion the file counts as written by another version. The log capture is still
    // the one from above, where the message was checked to be absent, so it can only come from
    // this load.
    older.documentElement().removeAttribute("MajorVersion");
    QVERIFY(writeFile(file, older.toByteArray()));
    SarocSettings next;
    QVERIFY(next.load(file));
    QVERIFY(capture.contains(SevAssert, "Wendro version change has been detected",
                             "SarocSettings::load"));
    QCOMPARE(SettingsRecords::versionChanged(), QStringLiteral("Yes"));
}

// An update of the program meets a file from before it. mergeDefaults() must keep what the
// operator stored, add what the layout has gained and drop what it has lost; load() then reads the
// merged file.
void tst_SarocSettings::mergeKeepsValuesAndTakesNewKeys()
{
    SarocSettings first;
    QVERIFY(first.loadDefaults());
    const QString file = first.getMainFolder() + "/settingsNew.xml";
    QDomDocument doc = readDocument(file);
    // An older file: no SMTP port, the old scan key, a stored value, a
    // key the layout no longer has.
    QDomElement port = prefOf(doc, "MailSend/SMTPPort");
    // Taking the port out makes it look like a preference that was introduced after the file was
    // written, so the merge has to supply the layout's 25.
    port.parentNode().removeChild(port);
    // Both the new key, with 12, and the older key, with 30, end up in the file. The older one
    // wins in the merge, which is why 30 is expected below.
    setValue(doc, "Processing/ScanInputFolderEverySeconds", "12");
    setValue(doc, "Processing/ConcurrentExternalProcesses", "4");
    QDomElement old = doc.createElement("UserPreference");
    old.setAttribute("QSettingsKey", "Processing/ScanFolderEverySeconds");
    old.appendChild(doc.createTextNode("30"));
    doc.documentElement().firstChildElement("Group").appendChild(old);
    QVERIFY(writeFile(file, doc.toByteArray()));

    SarocSettings settings;
    // The merge works on the file itself, so it has to run before load(); loading first would read
    // the file without the port.
    QVERIFY(settings.mergeDefaults(file));
    QVERIFY(settings.load(file));
    QCOMPARE(settings.getScanInputFoldersPeriod(), 30u);
    QCOMPARE(settings.getSMTPPort(), 25u);
    QCOMPARE(settings.getConcurExternProcesses(), 4u);
    const QDomDocument merged = readDocument(file);
    // The old key must be gone after its value is carried over. If it stayed, each later merge
    // would overwrite the period with 30 again.
    QVERIFY(prefOf(merged, "Processing/ScanFolderEverySeconds").isNull());
    QCOMPARE(valueOf(merged, "MailSend/SMTPPort"), QStringLiteral("25"));
}

// A text where a number belongs makes the whole load fail, and the operator's file must then be
// left as it was.
void tst_SarocSettings::loadFailsOnBadNumber()
{
    SarocSettings first;
    QVERIFY(first.loadDefaults());
    const QString file = first.getMainFolder() + "/settingsNew.xml";
    QDomDocument doc = readDocument(file);
    setValue(doc, "Processing/ConcurrentFileTransfers", "many");
    QVERIFY(writeFile(file, doc.toByteArray()));
    const QByteArray before = doc.toByteArray();
    SarocSettings settings;
    QVERIFY(!settings.load(file));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte by byte with what was written, so even a rewrite with the same values in
    // another format would be noticed.
    QCOMPARE(f.readAll(), before);
}

void tst_SarocSettings::loadTakesShippedRootChoice()
{
    // The shipped preferences copied in place name the data root by its
    // choice ("systemdata"), not by a folder: the file loads with its
    // values, and the folder is stored in place of the choice.
    SarocSettings first;
    QVERIFY(first.loadDefaults());
    const QString root = first.getAppDataRoot();
    const QString file = first.getMainFolder() + "/settingsNew.xml";
    QDomDocument doc = readDocument(file);
    setValue(doc, "ApplicationData/ApplicationDataRoot", "systemdata");
    // The 1 differs from the layout's 5, which proves that the values come from this file and not
    // from a fresh set of defaults.
    setValue(doc, "Processing/ProcessFileOnlyAfterSeconds", "1");
    QVERIFY(writeFile(file, doc.toByteArray()));
    SarocSettings settings;
    QVERIFY(settings.mergeDefaults(file));
    QVERIFY(settings.load(file));
    QCOMPARE(settings.getProcessAfterPeriod(), 1u);
    QCOMPARE(settings.getAppDataRoot(), root);
    QCOMPARE(valueOf(readDocument(file), "ApplicationData/ApplicationDataRoot"), root);
}

// Ports and language that the designer has recorded for this user take precedence over the
// server's file, and load() writes them into the file. A record that cannot be used is passed
// over.
void tst_SarocSettings::designerPortRecords()
{
    SarocSettings first;
    QVERIFY(first.loadDefaults());
    const QString file = first.getMainFolder() + "/settingsNew.xml";
    {
        // The store lives in a scope of its own because stores are open one at a time in the
        // process and QSettings writes its changes at the latest when it is destroyed. Both must
        // be settled before load() opens its own.
        auto designer = SettingsRecords::designerStore();
        designer->setValue("InternalCommunication/PortForListeningToMirabo", "not a port");
        designer->setValue("InternalCommunication/PortForListeningToOmvika", "52100");
        designer->setValue("UserInterface/Language", "de");
    }
    SarocSettings settings;
    QVERIFY(settings.load(file));
    QCOMPARE(settings.getMiraboPort(), 51008u); // never 0
    QCOMPARE(settings.getOmvikaPort(), 52100u);
    QCOMPARE(settings.getLanguage(), QStringLiteral("de"));
    // The designer's port has to be on disk as well, so that file and running server name the same
    // one.
    QCOMPARE(valueOf(readDocument(file), "InternalCommunication/PortForListeningToOmvika"),
             QStringLiteral("52100"));
    {
        auto designer = SettingsRecords::designerStore();
        designer->setValue("InternalCommunication/PortForListeningToMirabo", "52200");
    }
    // A second load on the same object reads the designer's records again, so the valid port now
    // replaces the 51008 kept before.
    QVERIFY(settings.load(file));
    QCOMPARE(settings.getMiraboPort(), 52200u);
}

// A submission with another root element is refused as a whole, with a log entry and with the
// stored file unchanged.
void tst_SarocSettings::submitRefusesOtherRoot()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    // Both sides go through the parser, so the comparison is about the content of the document and
    // not its layout in the file.
    const QByteArray before = readDocument(file).toByteArray();
    TestSupport::LogCapture capture;
    QVERIFY(!settings.submit("<Other/>"));
    QVERIFY(capture.contains(SevAssert, "The file is not a user preferences data file",
                             "SarocSettings::submit"));
    QCOMPARE(readDocument(file).toByteArray(), before);
}

// Passwords do not travel to the designer. It gets a placeholder instead, and a submission that
// still holds the placeholder means "leave the stored password alone".
void tst_SarocSettings::submitKeepsPasswordsBehindPlaceholder()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    QDomDocument doc = parse(settings.getXmlForDesigner(file).toUtf8());
    setValue(doc, "MailSend/SMTPPassword", "s3cret");
    setValue(doc, "FtpProxy/ProxyPassword", "pr0xy");
    QVERIFY(settings.submit(doc.toString()));
    QCOMPARE(settings.getSMTPPassword(), QStringLiteral("s3cret"));

    const QString out = settings.getXmlForDesigner(file);
    QVERIFY(!out.contains("s3cret"));
    QVERIFY(!out.contains("pr0xy"));
    QDomDocument back = parse(out.toUtf8());
    // The placeholder is a fixed public constant, since the submission has to be compared with it
    // to tell an untouched field from a new password.
    QCOMPARE(valueOf(back, "MailSend/SMTPPassword"), SarocSettings::PASSWORD_PLACEHOLDER);
    // One ordinary value is changed along with the untouched passwords, to show that the
    // submission is taken over and not simply ignored.
    setValue(back, "MailSend/SMTPPort", "2525");
    QVERIFY(settings.submit(back.toString()));
    QCOMPARE(settings.getSMTPPassword(), QStringLiteral("s3cret"));
    QCOMPARE(settings.getProxyPassword(), QStringLiteral("pr0xy"));
    QCOMPARE(settings.getSMTPPort(), 2525u);
    // The placeholder must not end up in the file either; otherwise the password would be lost at
    // the next start, although the getter is still right.
    QCOMPARE(valueOf(readDocument(file), "MailSend/SMTPPassword"), QStringLiteral("s3cret"));
}

void tst_SarocSettings::forcedTextLogIsNoStoredChoice_data()
{
    // All four pairs of forced and stored are needed: where the log is forced and the stored
    // choice is "Yes", a value mixed up with the start option would go unnoticed.
    QTest::addColumn<bool>("forced");     // the run's text log is forced (-csv)
    QTest::addColumn<QString>("stored");  // the operator's stored choice
    QTest::addColumn<QString>("forcedBy"); // the attribute the designer gets
    QTest::newRow("forced, stored No") << true << "No" << "-csv";
    QTest::newRow("forced, stored Yes") << true << "Yes" << "-csv";
    QTest::newRow("not forced, stored No") << false << "No" << "";
    QTest::newRow("not forced, stored Yes") << false << "Yes" << "";
}

// The designer's copy says when the server's start option holds the text
// log on, beside the operator's own value; a submission of that copy (the
// attribute still on it) stores the operator's value and no attribute.
void tst_SarocSettings::forcedTextLogIsNoStoredChoice()
{
    QFETCH(bool, forced);
    QFETCH(QString, stored);
    QFETCH(QString, forcedBy);
    const QString key = QStringLiteral("Logging/LogToTextFile");
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    // The copy is made as for a run that is not forced, so the attribute cannot slip into the
    // first submission.
    QDomDocument doc = parse(settings.getXmlForDesigner(file, false).toUtf8());
    QVERIFY(!prefOf(doc, key).isNull());
    setValue(doc, key, stored);
    QVERIFY(settings.submit(doc.toString()));

    QDomDocument shown = parse(settings.getXmlForDesigner(file, forced).toUtf8());
    const QDomElement pref = prefOf(shown, key);
    QCOMPARE(pref.text(), stored);
    QCOMPARE(pref.attribute(QStringLiteral("ForcedBy")), forcedBy);
    // attribute() gives an empty text for a missing attribute and for an empty one alike, so its
    // presence is checked separately.
    QCOMPARE(pref.hasAttribute(QStringLiteral("ForcedBy")), forced);
    // No other preference is said to be forced.
    const QDomNodeList all = shown.elementsByTagName(QStringLiteral("UserPreference"));
    for (int i = 0; i < all.count(); ++i) {
        const QDomElement other = all.at(i).toElement();
        if (other.attribute(QStringLiteral("QSettingsKey")) != key)
            QVERIFY(!other.hasAttribute(QStringLiteral("ForcedBy")));
    }

    // Saved as the designer sends it back: the stored choice stays, the
    // attribute is not stored, and the next copy follows the run again.
    QVERIFY(settings.submit(shown.toString()));
    QCOMPARE(settings.getLogTextFile(), stored == QLatin1String("Yes"));
    const QDomDocument onDisk = readDocument(file);
    QCOMPARE(valueOf(onDisk, key), stored);
    QVERIFY(!prefOf(onDisk, key).hasAttribute(QStringLiteral("ForcedBy")));
    // A copy for a run without the option must be free of the attribute, even though the last
    // submission carried it.
    QVERIFY(!prefOf(parse(settings.getXmlForDesigner(file, false).toUtf8()), key)
                 .hasAttribute(QStringLiteral("ForcedBy")));
}

// A port must be a number and must not be 0. Each submission is refused before the file is
// written, so the shipped 51008 remains.
void tst_SarocSettings::submitRefusesBadPort()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    QDomDocument doc = readDocument(file);
    setValue(doc, "InternalCommunication/PortForListeningToMirabo", "abc");
    QVERIFY(!settings.submit(doc.toString()));
    // The same document is used again; setValue() replaces the earlier text, so 0 is now the only
    // thing wrong with it.
    setValue(doc, "InternalCommunication/PortForListeningToMirabo", "0");
    QVERIFY(!settings.submit(doc.toString()));
    QCOMPARE(valueOf(readDocument(file), "InternalCommunication/PortForListeningToMirabo"),
             QStringLiteral("51008"));
}

// Changing the data root takes two runs. submit() stores the new root with the old one in the
// attribute "Path", and the running server keeps its folders. The next load finds "Path", moves
// the data and removes the attribute.
void tst_SarocSettings::submitNewRootMovesAtNextLoad()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString oldRoot = settings.getAppDataRoot();
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    // A file of known name among the tickets shows later whether the content was moved and not
    // just the folders created.
    QVERIFY(writeFile(settings.getTicketsFolder() + "/ticket.xml", "<x/>"));
    QTemporaryDir newRootDir;
    const QString newRoot = newRootDir.path();

    // The same root: no move recorded.
    QDomDocument doc = readDocument(file);
    QVERIFY(settings.submit(doc.toString()));
    QVERIFY(!prefOf(readDocument(file), "ApplicationData/ApplicationDataRoot").hasAttribute("Path"));

    setValue(doc, "ApplicationData/ApplicationDataRoot", newRoot);
    QVERIFY(settings.submit(doc.toString()));
    QCOMPARE(settings.getAppDataRoot(), oldRoot); // the running server stays
    const QDomElement pref = prefOf(readDocument(file), "ApplicationData/ApplicationDataRoot");
    // "Path" is the only sign that a move is pending and the only place where the old root is
    // still named, since the text of the preference is already the new one.
    QCOMPARE(pref.attribute("Path"), oldRoot);

    TestSupport::LogCapture capture;
    SarocSettings next;
    // The next start still opens the file under the old root, because nothing has moved until
    // load() runs.
    QVERIFY(next.mergeDefaults(file));
    QVERIFY(next.load(file));
    QCOMPARE(next.getAppDataRoot(), newRoot);
    QVERIFY(QFileInfo::exists(newRoot + "/tickets/ticket.xml"));
    // It is a move and not a copy: once the data is in the new place, the old folder is gone. From
    // here on the path in "file" leads nowhere, and the file is read under the new root.
    QVERIFY(!QFileInfo::exists(oldRoot + "/tickets"));
    QVERIFY(capture.contains(SevDebug, "Data was moved from a previous location: " + oldRoot,
                             "SarocSettings::load"));
    QString o, n;
    // Returns true only if the load moved the data, and then fills in the old and the new root, in
    // that order.
    QVERIFY(next.dataRootChanged(o, n));
    QCOMPARE(o, oldRoot);
    QCOMPARE(n, newRoot);
    const QString newFile = newRoot + "/settings/settingsNew.xml";
    // If "Path" stayed, the next start would try to move from a folder that no longer exists.
    QVERIFY(!prefOf(readDocument(newFile), "ApplicationData/ApplicationDataRoot").hasAttribute("Path"));
    QCOMPARE(SettingsRecords::settingsFolder(), newRoot + "/settings");
}

// When the data cannot be copied, the server must still start. load() succeeds with the old root,
// reports no change and takes back the recorded move.
void tst_SarocSettings::failedCopyKeepsOldRoot()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString oldRoot = settings.getAppDataRoot();
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    // A name that fits under the old root but not under the new one, deep
    // below the file system's path limit, makes the copy fail.
    const QString longName(250, QLatin1Char('n'));
    // The name is within the usual limit of 255 bytes for one name, so it can be created here;
    // only the length of the whole path under the new root is too much.
    QVERIFY(writeFile(oldRoot + "/" + longName, "data"));
    QTemporaryDir newRootDir;
    QString newRoot = newRootDir.path();
    // Near 3,900 characters whatever the length of the temporary folder.
    while (newRoot.size() < 4096 - 200) {
        // Each step adds a slash and at most 200 characters. Once 200 or fewer are needed, the
        // last step ends at exactly 3900: from 3800, room is 99, and 3800 + 1 + 99 = 3900. With a
        // slash and the long name the path has 4151 characters, above 4096.
        const int room = 4096 - 196 - int(newRoot.size()) - 1;
        newRoot += "/" + QString(qBound(1, room, 200), QLatin1Char('d'));
    }
    // The new root itself is still short enough to be created, so the failure comes from copying
    // the file and not from a missing target.
    QVERIFY(QDir().mkpath(newRoot));
    QDomDocument doc = readDocument(file);
    setValue(doc, "ApplicationData/ApplicationDataRoot", newRoot);
    QVERIFY(settings.submit(doc.toString()));

    TestSupport::LogCapture capture;
    SarocSettings next;
    // True in spite of the failed copy: the settings are usable, just with the old root.
    QVERIFY(next.load(file));
    QVERIFY(capture.contains(SevDebug, "Data can not be copied from a previous location: " + oldRoot,
                             "SarocSettings::load"));
    QCOMPARE(next.getAppDataRoot(), oldRoot);
    QString o, n;
    QVERIFY(!next.dataRootChanged(o, n));
    // The source must be complete after a failed copy; it may be removed only once everything has
    // arrived.
    QVERIFY(QFileInfo::exists(oldRoot + "/" + longName));
    const QDomElement pref = prefOf(readDocument(file), "ApplicationData/ApplicationDataRoot");
    // The text is set back to the old root and "Path" is removed together. With only one of the
    // two, the next start would use an empty new root or try the same copy again.
    QCOMPARE(pref.text(), oldRoot);
    QVERIFY(!pref.hasAttribute("Path"));
}

// Two ways in which old and new root can be the same although a move is on record. Neither may
// touch the data.
void tst_SarocSettings::resubmittedOldRootMovesNothing()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString oldRoot = settings.getAppDataRoot();
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    QVERIFY(writeFile(oldRoot + "/keep.txt", "data"));
    QTemporaryDir newRootDir;
    QDomDocument doc = readDocument(file);
    setValue(doc, "ApplicationData/ApplicationDataRoot", newRootDir.path());
    QVERIFY(settings.submit(doc.toString()));
    // The designer sends back the stored document (with "Path") and the
    // old root: no move is left pending.
    QDomDocument back = readDocument(file);
    // The document now has the old root both as its text and in "Path". submit() must see that
    // they agree and drop the attribute rather than store it as sent.
    setValue(back, "ApplicationData/ApplicationDataRoot", oldRoot);
    QVERIFY(settings.submit(back.toString()));
    QVERIFY(!prefOf(readDocument(file), "ApplicationData/ApplicationDataRoot").hasAttribute("Path"));

    // A file that names its own root as the previous one moves nothing.
    QDomDocument self = readDocument(file);
    // Set by hand and written past submit(), which would have removed it; load() has to recognise
    // the case by itself.
    prefOf(self, "ApplicationData/ApplicationDataRoot").setAttribute("Path", oldRoot);
    QVERIFY(writeFile(file, self.toByteArray()));
    SarocSettings next;
    QVERIFY(next.load(file));
    QString o, n;
    QVERIFY(!next.dataRootChanged(o, n));
    QVERIFY(QFileInfo::exists(oldRoot + "/keep.txt"));
}

// Calls the move directly with pairs of folders that it must refuse before it touches any file.
void tst_SarocSettings::moveRefusesNestedRoots()
{
    const QString root = m_dir->path() + "/root";
    QVERIFY(QDir().mkpath(root + "/inner"));
    QVERIFY(writeFile(root + "/a.txt", "a"));
    // One folder lies inside the other: copying would put the tree into itself, and removing the
    // old tree afterwards would take the copy with it.
    QVERIFY(!SarocSettings::moveAppData(root, root + "/inner"));
    // With twice the same folder, clearing up the source would delete the only copy there is.
    QVERIFY(!SarocSettings::moveAppData(root, root));
    QVERIFY(QFileInfo::exists(root + "/a.txt"));
    // A folder that does not exist is refused as well; the move does not create it.
    QVERIFY(!SarocSettings::moveAppData(root, m_dir->path() + "/missing"));
}

void tst_SarocSettings::getXmlOfMissingFile()
{
    SarocSettings settings;
    TestSupport::LogCapture capture;
    const QString missing = m_dir->path() + "/none.xml";
    // A null text and not merely an empty one, so a caller can tell a file that could not be
    // opened from one without content.
    QVERIFY(settings.getXml(missing).isNull());
    QVERIFY(capture.contains(SevAssert, "Failed open file: " + missing, "SarocSettings::getXml"));
}

// Starts on an installation that has only the older file. loadDefaults() finds it through the
// recorded settings folder, carries over the values it knows, some of them under new keys, and
// writes settingsNew.xml beside it.
void tst_SarocSettings::oldSettingsConvert()
{
    // An older installation: its settings folder holds "settings.xml".
    const QString oldRoot = m_dir->path() + "/oldroot";
    QVERIFY(QDir().mkpath(oldRoot + "/settings"));
    // Several keys stand under their older groups: AlertFTPDown was under ErrorHandling,
    // ServerName under ApplicationData and SavingLogMessages under Processing. The root has to be
    // an existing folder, as a missing one ends the conversion.
    const QByteArray old =
        "<UserPreferences><Group Name=\"x\">"
        "<UserPreference QSettingsKey=\"ErrorHandling/AlertFTPDown\">4</UserPreference>"
        "<UserPreference QSettingsKey=\"ApplicationData/ServerName\">Press One</UserPreference>"
        "<UserPreference QSettingsKey=\"MailSend/SMTPPort\">587</UserPreference>"
        "<UserPreference QSettingsKey=\"MailSend/SMTPServerAddress\">relay.example</UserPreference>"
        "<UserPreference QSettingsKey=\"ApplicationData/ApplicationDataRoot\">"
        + oldRoot.toUtf8()
        + "</UserPreference>"
          "<UserPreference QSettingsKey=\"Processing/SavingLogMessages\">Safe</UserPreference>"
          "<UserPreference QSettingsKey=\"Processing/ScanFolderEverySeconds\">30</UserPreference>"
          "</Group></UserPreferences>";
    QVERIFY(writeFile(oldRoot + "/settings/settings.xml", old));
    // Must come before loadDefaults(). Without this record the older folder would not be found,
    // and the start would be one with plain defaults.
    SettingsRecords::setSettingsFolder(oldRoot + "/settings");

    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    QCOMPARE(settings.getAlertFTPDown(), 4u);
    QCOMPARE(settings.getServerName(), QStringLiteral("Press One"));
    // Not everything is taken over: the older file has 587, but the SMTP port comes from the
    // layout, while the server address next to it is kept.
    QCOMPARE(settings.getSMTPPort(), 25u);
    QCOMPARE(settings.getSMTPServerAddress(), QStringLiteral("relay.example"));
    // 1 is the number for "Safe", here read from the key's older group.
    QCOMPARE(settings.getLogMessaging(), 1);
    QCOMPARE(settings.getAppDataRoot(), oldRoot);
    // The scan period of the older version is the input folders' period.
    QCOMPARE(settings.getScanInputFoldersPeriod(), 30u);
    QVERIFY(QFileInfo::exists(oldRoot + "/settings/settingsNew.xml"));
    // The older file is left in place; the conversion only reads it.
    QVERIFY(QFileInfo::exists(oldRoot + "/settings/settings.xml"));
}

// The conversion goes through the older file from top to bottom and stops at a data root that does
// not exist. It returns false, but values taken over before that point remain in the document.
void tst_SarocSettings::oldSettingsStopAtMissingRoot()
{
    QDomDocument doc = parse(SarocSettings::layoutXml());
    const QString oldFile = m_dir->path() + "/settings.xml";
    // The order is what matters here: one alert before the root and one after it, so the two can
    // show where the reading stopped.
    QVERIFY(writeFile(oldFile,
                      "<UserPreferences><Group>"
                      "<UserPreference QSettingsKey=\"ErrorHandling/AlertFTPDown\">4</UserPreference>"
                      "<UserPreference QSettingsKey=\"ApplicationData/ApplicationDataRoot\">"
                      "/no/such/root</UserPreference>"
                      "<UserPreference QSettingsKey=\"ErrorHandling/AlertMailServerDown\">6"
                      "</UserPreference></Group></UserPreferences>"));
    SarocSettings settings;
    QVERIFY(!settings.loadOldSettings(oldFile, doc));
    // The 4 came before the missing root and is in the document under its new key. The 6 came
    // after it, so the next value is still the layout's 0, and the root is still the choice
    // "systemdata".
    QCOMPARE(valueOf(doc, "ProblemAlerts/FTPSiteIsDown"), QStringLiteral("4"));
    QCOMPARE(valueOf(doc, "ProblemAlerts/MailServerIsDown"), QStringLiteral("0"));
    QCOMPARE(valueOf(doc, "ApplicationData/ApplicationDataRoot"), QStringLiteral("systemdata"));

    TestSupport::LogCapture capture;
    QVERIFY(writeFile(oldFile, "<Settings/>"));
    // A wrong root element is refused like a missing data root, but with a log entry of its own.
    QVERIFY(!settings.loadOldSettings(oldFile, doc));
    QVERIFY(capture.contains(SevAssert, "The file is not a user preferences old data file",
                             "SarocSettings::loadOld"));
}

// Path and state of a plug-in's application are records kept by name. Setting a path also settles
// the state, according to whether that path exists.
void tst_SarocSettings::pluginRecords()
{
    // A plug-in that was never recorded has an empty state, which is neither "Present" nor
    // "Absent".
    QCOMPARE(SarocSettings::getPluginAppPathState("Never"), QString());
    SarocSettings::setPluginAppPathState("Tool", SarocSettings::APP_PATH_ABSENT_STATE);
    // The path is stored even though nothing is there, and the state remains "Absent".
    SarocSettings::setPluginAppPath("Tool", "/no/such/app");
    QCOMPARE(SarocSettings::getPluginAppPath("Tool"), QStringLiteral("/no/such/app"));
    QCOMPARE(SarocSettings::getPluginAppPathState("Tool"), QStringLiteral("Absent"));
    // An existing folder is enough for "Present"; the state set explicitly before is overwritten.
    SarocSettings::setPluginAppPath("Tool", m_dir->path());
    QCOMPARE(SarocSettings::getPluginAppPathState("Tool"), QStringLiteral("Present"));
}

void tst_SarocSettings::cleanUpPeriodZero()
{
    const QDateTime last(QDate(2026, 1, 1), QTime(0, 0));
    // A period of 0 switches the periodic clean-up off. Taken as a number of hours it would be due
    // at every check, and here ten days have passed.
    QVERIFY(!SarocSettings::periodicCleanUpDue(last, 0, last.addDays(10)));
    QVERIFY(!SarocSettings::periodicCleanUpDue(last, 24, last.addSecs(3600)));
    // The limit is inclusive: one hour after the last run is too early for a period of 24, but
    // exactly 24 hours is due.
    QVERIFY(SarocSettings::periodicCleanUpDue(last, 24, last.addDays(1)));
}

// One thread reads while another submits, as happens when a designer saves during a run. Each
// getter must give a value from one of the two documents, never a half-written one.
void tst_SarocSettings::gettersDuringSubmit()
{
    SarocSettings settings;
    QVERIFY(settings.loadDefaults());
    const QString file = settings.getMainFolder() + "/settingsNew.xml";
    QDomDocument a = readDocument(file);
    // QDomDocument shares its content when assigned, so a plain copy would let the changes for one
    // document show up in the other. The deep clone keeps them apart.
    QDomDocument b = a.cloneNode(true).toDocument();
    // The lengths differ as well as the letters, so a text put together from both, or cut short,
    // equals neither.
    setValue(a, "MailSend/SMTPServerAddress", QString(200, QLatin1Char('a')));
    setValue(b, "MailSend/SMTPServerAddress", QString(300, QLatin1Char('b')));
    setValue(b, "Processing/ConcurrentFileTransfers", "5");
    const QString textA = a.toString();
    const QString textB = b.toString();

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const QString address = settings.getSMTPServerAddress();
            const unsigned transfers = settings.getConcurFileTransfers();
            // Empty is the address before the first submission. The two getters are separate
            // calls, so an address from one document with a number from the other is allowed and
            // not counted.
            if (!address.isEmpty() && address != QString(200, QLatin1Char('a'))
                && address != QString(300, QLatin1Char('b')))
                ++bad;
            // Document "a" keeps the layout's 2 and document "b" has 5.
            if (transfers != 2 && transfers != 5)
                ++bad;
        }
    });
    for (int i = 0; i < 60; ++i)
        QVERIFY(settings.submit(i % 2 ? textA : textB));
    stop = true;
    // The count is read only after the thread has ended, so no late increment is missed.
    reader.join();
    QCOMPARE(bad.load(), 0);
}

// The class is declared in this source file, so its meta-object code has to be included below;
// without it the test slots could not be found by name.
QTEST_MAIN(tst_SarocSettings)
#include "tst_sarocsettings.moc"
