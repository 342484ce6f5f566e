// The built-in preferences layout, the preferences dialog reading layouts
// (built-in and the server's), its Affects rule, notices, Ok, Cancel,
// Escape and the submit document; the dialog runs offscreen and is driven
// with Qt Test's events.
#include "designer/preferences/userpreferencesdialog.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QDirIterator>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QXmlStreamAttributes>
#include <functional>
#include <memory>

using Omvika::ConfigurationManager;
using Omvika::UserPreferencesDialog;

namespace {

// Starts the environment of a designer in bin/ of the root, with a
// customisation naming the product `product` (none when empty).
void startEnvironment(const TestSupport::TempRoot &root, const QByteArray &product)
{
    static QByteArray program;
    static const char *argv[2] = {nullptr, nullptr};
    program = QFile::encodeName(root.writeFile(QStringLiteral("install/bin/Lomvard"), {}));
    argv[0] = program.constData();
    DVCore::EnvManager::setUseProcessExecutable(false);
    QString customisation;
    if (!product.isEmpty()) {
        QByteArray escaped = product;
        escaped.replace("&", "&amp;").replace("<", "&lt;");
        customisation = root.writeFile(
            QStringLiteral("install/Customization/UICustomization.xml"),
            "<Customization><ProductIdentity><ProductName>" + escaped
                + "</ProductName></ProductIdentity></Customization>\n");
    }
    DVCore::EnvManager::initialize(customisation.isEmpty() ? QString() : QStringLiteral("UICustomization.xml"),
                                   QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), argv);
}

struct Row
{
    QString group;
    QDomElement element;
};

QList<QDomElement> elementsNamed(const QDomElement &parent, const QString &name)
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        list.append(e);
    return list;
}

QList<Row> rowsOf(const QDomDocument &document)
{
    QList<Row> rows;
    for (const QDomElement &group : elementsNamed(document.documentElement(), QStringLiteral("Group"))) {
        for (const QDomElement &p : elementsNamed(group, QStringLiteral("UserPreference")))
            rows.append({group.attribute(QStringLiteral("Name")), p});
    }
    return rows;
}

// Runs `body` once the dialog shows, inside its modal loop.
void whileShown(UserPreferencesDialog &dialog, std::function<void()> body)
{
    QTimer::singleShot(0, &dialog, [&dialog, body] {
        if (QTest::qWaitForWindowExposed(&dialog))
            body();
        if (dialog.isVisible())
            dialog.done(0);
    });
}

const QString kServerDocument = QStringLiteral(
    "<UserPreferences>"
    "<Group Name=\"User interface\" ToolTip=\"other\" Affects=\"Saroc\" Icon=\":/x.png\">"
    "<UserPreference Name=\"Large icons in elements pane\" QSettingsKey=\"UserInterface/LargeIconsInElementsPane\""
    " Type=\"bool\" Editor=\"inline\" RequiresSarocRestart=\"No\">Yes</UserPreference>"
    "</Group>"
    "<Group Name=\"Mail send\" Affects=\"Saroc\" Icon=\":/Resources/Preferences/img_MailSend.png\">"
    "<UserPreference Name=\"SMTP server address\" QSettingsKey=\"MailSend/SMTPServerAddress\" Type=\"string\""
    " Editor=\"inline\" RequiresSarocRestart=\"No\"></UserPreference>"
    "<UserPreference Name=\"User name in emails\" QSettingsKey=\"MailSend/UserNameInEmails\" Type=\"string\""
    " Editor=\"inline\" RequiresSarocRestart=\"No\"></UserPreference>"
    "<UserPreference Name=\"SMTP authentication\" QSettingsKey=\"MailSend/SMTPAuth\" Type=\"bool\""
    " Editor=\"inline\" RequiresSarocRestart=\"No\""
    " RequiresNotEmpty=\"MailSend/SMTPServerAddress;MailSend/UserNameInEmails;MailSend/SMTPServerAddress\">No</UserPreference>"
    "</Group>"
    "<Group Name=\"Ftp proxy\" Affects=\"Saroc;Omvika\" Icon=\":/Resources/Preferences/img_FtpProxy.png\">"
    "<UserPreference Name=\"Proxy host\" QSettingsKey=\"FtpProxy/ProxyHost\" Type=\"string\" Editor=\"inline\""
    " RequiresSarocRestart=\"No\">proxy.example</UserPreference>"
    "<UserPreference Name=\"Proxy password\" QSettingsKey=\"FtpProxy/ProxyPassword\" Type=\"password\""
    " Editor=\"inline\" RequiresSarocRestart=\"No\">********</UserPreference>"
    "</Group>"
    "<Group Name=\"Windows only\" Affects=\"Saroc\" Platform=\"Windows\">"
    "<UserPreference Name=\"Hidden\" QSettingsKey=\"Windows/Hidden\" Type=\"string\" Editor=\"inline\">x</UserPreference>"
    "</Group>"
    "<Group Name=\"Error handling\" Affects=\"Saroc\">"
    "<UserPreference Name=\"Windows pref\" QSettingsKey=\"ErrorHandling/Win\" Type=\"string\" Editor=\"inline\""
    " Platform=\"Windows\">x</UserPreference>"
    "<UserPreference Name=\"Abort processes after (minutes)\" QSettingsKey=\"ErrorHandling/AbortProcessesAfter\""
    " ToolTip=\"First line\\nSecond line\" Type=\"number\" Editor=\"inline\" RequiresSarocRestart=\"No\">30</UserPreference>"
    "<UserPreference Name=\"Orphan\" QSettingsKey=\"ErrorHandling/Orphan\" Type=\"string\" Editor=\"inline\""
    " Dependency=\"ErrorHandling/Nowhere\" Dependencyvalue=\"Yes\">lost</UserPreference>"
    "</Group>"
    "</UserPreferences>");

} // namespace

class tst_UserPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultLayoutGroups();
    void defaultLayoutRows_data();
    void defaultLayoutRows();
    void defaultLayoutToolTips();
    void defaultLayoutDependencies();
    void defaultLanguageFollowsTheStore();
    void customisedNamesKeepEveryGroup();
    void dialogReadsTheBuiltInLayout();
    void serverDocumentJoinsTheGroups();
    void platformWindowsIsPassedOver();
    void lineBreaksInTextButNotInFiles();
    void designerValueReachesTheStoreAtOnce();
    void cancelRestoresTheFirstValues();
    void valueTypedInThePane();
    void escapeAndCloseActAsCancel();
    void okKeepsTheValues();
    void appDataRootSetsItsFlag();
    void restartNotice();
    void requiredNotEmptyNotice();
    void lastSelectedGroup();
    void submitDocument();
    void passwordsStayOutOfTheDesignerStore();
    void dependentWithoutMasterIsNeverShown();
    void noGroupsShowsAnEmptyDialog();
    void malformedDocumentKeepsWhatWasRead();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_UserPreferences::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    startEnvironment(*m_root, {});
    ConfigurationManager::m_PreferenceValues.clear();
}

void tst_UserPreferences::cleanup()
{
    DVCore::EnvManager::finalize();
    DVCore::EnvManager::setUseProcessExecutable(true);
    m_root.reset();
}

void tst_UserPreferences::defaultLayoutGroups()
{
    QDomDocument document;
    const QString text = UserPreferencesDialog::getDefaultPreferences();
    QVERIFY(!text.startsWith(QStringLiteral("<?xml")));
    QVERIFY(document.setContent(text));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("UserPreferences"));
    const QList<QDomElement> groups = elementsNamed(document.documentElement(), QStringLiteral("Group"));
    const QStringList names = {"User interface", "Mail send", "Ftp proxy", "Mac file types", "Processing",
                               "Error handling", "Problem alerts", "Application data", "Logging",
                               "Internal communication"};
    const QStringList affects = {"Saroc;Omvika", "Saroc", "Saroc;Omvika", "Saroc", "Saroc", "Saroc", "Saroc",
                                 "Saroc", "Saroc", "Saroc;Omvika;Mirabo"};
    const QStringList icons = {"UserInterface", "MailSend", "FtpProxy", "MacFileTypes", "Processing",
                               "ErrorHandling", "ProblemAlerts", "ApplicationData", "Logging",
                               "InternalCommunication"};
    const QList<int> counts = {5, 0, 0, 1, 7, 0, 8, 2, 5, 3};
    QCOMPARE(groups.size(), 10);
    for (int i = 0; i < groups.size(); ++i) {
        QCOMPARE(groups.at(i).attribute("Name"), names.at(i));
        QCOMPARE(groups.at(i).attribute("Affects"), affects.at(i));
        QCOMPARE(groups.at(i).attribute("Icon"), ":/Resources/Preferences/img_" + icons.at(i) + ".png");
        QCOMPARE(elementsNamed(groups.at(i), "UserPreference").size(), counts.at(i));
        QVERIFY(!groups.at(i).hasAttribute("Platform"));
    }
    QCOMPARE(groups.at(0).attribute("ToolTip"),
             QStringLiteral("These preferences configure some aspects of the Lomvard user interface"));
    QCOMPARE(groups.at(2).attribute("ToolTip"),
             QStringLiteral("In case your system environment requires FTP connections to pass through a proxy "
                            "server, these\npreferences provide Lomvard with the configuration details for "
                            "the proxy server, and the FTP receive\nand FTP send tools will fail as long as "
                            "these preferences have not been set"));
    QCOMPARE(groups.at(8).attribute("ToolTip"), QStringLiteral("Logging"));
    QCOMPARE(rowsOf(document).size(), 31);
}

void tst_UserPreferences::defaultLayoutRows_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("restart");
    QTest::addColumn<QString>("value");
    const QString ui = "User interface";
    const QString pr = "Processing";
    const QString pa = "Problem alerts";
    const QString ad = "Application data";
    const QString lg = "Logging";
    const QString ic = "Internal communication";
    const QList<std::tuple<QString, QString, QString, QString, QString, QString, QString>> rows = {
        {ui, "Language environment", "Processing/LanguageEnvironment", "enum:Western;Japanese", "inline", "Yes", "Western"},
        {ui, "Hide unavailable configurators", "UserInterface/HideUnavailableConfigurators", "bool", "inline", "No", "No"},
        {ui, "Large icons in elements pane", "UserInterface/LargeIconsInElementsPane", "bool", "inline", "No", "No"},
        {ui, "When exiting the flow designer", "UserInterface/WhenExitingTheFlowDesigner",
         "enum:Ensure processing is started;Ensure processing is stopped;Ask the user", "inline;popup", "No", "Ask the user"},
        {"Mac file types", "Add filename extension", "MacFileTypes/AddExtension", "bool", "inline", "No", "No"},
        {pr, "Concurrent file transfers", "Processing/ConcurrentFileTransfers", "number", "inline", "No", "2"},
        {pr, "Concurrent transfers to the same site", "Processing/FTPConnections", "number", "inline;automatic", "No", "Automatic"},
        {pr, "Concurrent external processes", "Processing/ConcurrentExternalProcesses", "number", "inline", "No", "1"},
        {pr, "Scan input folders every (seconds)", "Processing/ScanInputFolderEverySeconds", "number", "inline", "No", "10"},
        {pr, "Scan intermediate folders every (seconds)", "Processing/ScanIntermFolderEverySeconds", "number", "inline", "No", "100"},
        {pr, "Process file only after (seconds)", "Processing/ProcessFileOnlyAfterSeconds", "number", "inline", "No", "5"},
        {pr, "Reactivate flows upon startup", "Processing/ReactivateFlowsUponStartup", "bool", "inline", "No", "Yes"},
        {pa, "Send problem alerts to", "ProblemAlerts/SendProblemAlertsTo", "einfo", "einfoedit", "No", ""},
        {pa, "Problem job arrives", "ProblemAlerts/ProblemJobArrives", "bool", "inline", "No", "No"},
        {pa, "Processing takes more than (minutes)", "ProblemAlerts/LongProcess", "number", "inline", "No", "0"},
        {pa, "Mail server is down for more than (hours)", "ProblemAlerts/MailServerIsDown", "number", "inline", "No", "0"},
        {pa, "FTP site is down for more than (hours)", "ProblemAlerts/FTPSiteIsDown", "number", "inline", "No", "0"},
        {pa, "Folder is unreachable for more than (minutes)", "ProblemAlerts/FolderIsUnreachable", "number", "inline", "No", "0"},
        {pa, "External process fails", "ProblemAlerts/ExternalProcessFails", "bool", "inline", "No", "No"},
        {pa, "Execution log was not finalized", "ProblemAlerts/ExecutionLogWasNotFinalized", "bool", "inline", "No", "No"},
        {ad, "Application data root", "ApplicationData/ApplicationDataRoot", "path", "choosefolder;systemdata", "Yes", "systemdata"},
        {ad, "Keep internal job tickets for (hours)", "ApplicationData/KeepInternalJobTicketsForHours", "number", "inline", "No", "48"},
        {lg, "Saving log messages", "Logging/SavingLogMessages", "enum:Fast;Safe", "inline", "No", "Fast"},
        {lg, "Export messages to XML", "Logging/ExportMessagesToXML", "bool", "inline", "No", "No"},
        {lg, "Destination folder", "Logging/DestinationFolder", "path", "choosefolder;default", "No", "Default"},
        {lg, "Log debug messages", "Logging/LogDebugMessages", "bool", "inline", "No", "No"},
        {lg, "Log to text file", "Logging/LogToTextFile", "bool", "inline", "No", "No"},
        {ic, "Server name", "InternalCommunication/ServerName", "string", "inline", "No", "Lomvard Server"},
        {ic, "Port for Lomvard Designer", "InternalCommunication/PortForListeningToOmvika", "number", "inline", "Yes", "51007"},
        {ic, "Port for Lomvard Client", "InternalCommunication/PortForListeningToMirabo", "number", "inline", "Yes", "51008"},
    };
    QTest::newRow("0 Language") << 0 << ui << "Language" << "UserInterface/Language"
                                << "enum:" + Tamsel::LangSupport::getAvailableLanguages().join(';')
                                << "inline;popup" << "Yes" << "English";
    int index = 1;
    for (const auto &[g, n, k, t, e, r, v] : rows) {
        QTest::addRow("%d %s", index, qPrintable(k)) << index << g << n << k << t << e << r << v;
        ++index;
    }
}

void tst_UserPreferences::defaultLayoutRows()
{
    QFETCH(int, index);
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, type);
    QFETCH(QString, editor);
    QFETCH(QString, restart);
    QFETCH(QString, value);
    QDomDocument document;
    QVERIFY(document.setContent(UserPreferencesDialog::getDefaultPreferences()));
    const QList<Row> rows = rowsOf(document);
    QCOMPARE(rows.size(), 31);
    const Row row = rows.at(index);
    QCOMPARE(row.group, group);
    QCOMPARE(row.element.attribute("Name"), name);
    QCOMPARE(row.element.attribute("QSettingsKey"), key);
    QCOMPARE(row.element.attribute("Type"), type);
    QCOMPARE(row.element.attribute("Editor"), editor);
    QCOMPARE(row.element.attribute("RequiresSarocRestart"), restart);
    QCOMPARE(row.element.text(), value);
    QVERIFY(!row.element.attribute("ToolTip").isEmpty());
    QVERIFY(!row.element.hasAttribute("RequiresNotEmpty"));
    QVERIFY(!row.element.hasAttribute("Platform"));
}

void tst_UserPreferences::defaultLayoutToolTips()
{
    QDomDocument document;
    QVERIFY(document.setContent(UserPreferencesDialog::getDefaultPreferences()));
    QMap<QString, QString> tips;
    for (const Row &row : rowsOf(document))
        tips.insert(row.element.attribute("QSettingsKey"), row.element.attribute("ToolTip"));
    QCOMPARE(tips.value("UserInterface/WhenExitingTheFlowDesigner"),
             QStringLiteral("This preference determines what happens to Lomvard Server when the user quits the "
                            "flow designer. There are three possible choices:\n     - Ensure processing is "
                            "started: Lomvard Server remains running in the background and continues "
                            "processing flows\n     - Ensure processing is stopped: Lomvard Server is "
                            "terminated\n     - Ask the user: Lomvard displays a dialog so the user can select "
                            "the appropriate option"));
    QCOMPARE(tips.value("ProblemAlerts/ExecutionLogWasNotFinalized"),
             QStringLiteral("Send an alert when Lomvard detects upon startup that the execution log was not "
                            "properly finalized, indicating that Lomvard Server did not orderly terminate (due "
                            "to a software or hardware failure)"));
    QCOMPARE(tips.value("Logging/LogToTextFile"),
             QStringLiteral("When set to 'yes' all execution log messages (including debug messages) are written "
                            "to a comma-separated text file in addition to the regular log database\nTurn on "
                            "this preference only when so requested by the Corvane technical support team"));
    QCOMPARE(tips.value("InternalCommunication/PortForListeningToOmvika"),
             QStringLiteral("The port used for communication between Lomvard Server and Lomvard Designer. The "
                            "port number must be in the range from 49152 through 65535."));
    QCOMPARE(tips.value("Logging/ExportMessagesToXML").count('\n'), 3);
    QVERIFY(tips.value("Logging/ExportMessagesToXML").contains("''server-name' logs YYYY-MM-DD.xml'"));
    QCOMPARE(tips.value("Processing/LanguageEnvironment"), QStringLiteral("Language environment"));
}

void tst_UserPreferences::defaultLayoutDependencies()
{
    QDomDocument document;
    QVERIFY(document.setContent(UserPreferencesDialog::getDefaultPreferences()));
    QStringList withMailPrerequisites;
    for (const Row &row : rowsOf(document)) {
        const QDomElement &e = row.element;
        if (e.attribute("Dependency") == "ProblemAlerts/SendProblemAlertsTo;MailSend/SMTPServerAddress") {
            QVERIFY(!e.hasAttribute("Dependencyvalue"));
            withMailPrerequisites.append(e.attribute("QSettingsKey"));
        }
    }
    QCOMPARE(withMailPrerequisites,
             QStringList({"ProblemAlerts/ProblemJobArrives", "ProblemAlerts/LongProcess",
                          "ProblemAlerts/MailServerIsDown", "ProblemAlerts/FTPSiteIsDown",
                          "ProblemAlerts/ExecutionLogWasNotFinalized"}));
    const QDomElement destination = rowsOf(document).at(25).element;
    QCOMPARE(destination.attribute("QSettingsKey"), QStringLiteral("Logging/DestinationFolder"));
    QCOMPARE(destination.attribute("Dependency"), QStringLiteral("Logging/ExportMessagesToXML"));
    QCOMPARE(destination.attribute("Dependencyvalue"), QStringLiteral("Yes"));
    QCOMPARE(destination.attribute("Default"), QStringLiteral("Yes"));

    // In the dialog it is a dependent of "Export messages to XML" that
    // applies while that preference is "Yes".
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *master = dialog.findProperty("Logging/ExportMessagesToXML");
    GuiLib::IProperty *dependent = dialog.findProperty("Logging/DestinationFolder");
    QVERIFY(master && dependent);
    QCOMPARE(dependent->parent(), master);
    auto *group = qobject_cast<GuiLib::IPropertyGroup *>(master);
    QCOMPARE(group->propertyCount(true), 0);
    master->setValue(QStringLiteral("Yes"), true, false);
    QCOMPARE(group->propertyCount(true), 1);
}

void tst_UserPreferences::defaultLanguageFollowsTheStore()
{
    // A stored language is taken even when no pack offers it.
    ConfigurationManager::setValue(ConfigurationManager::PREF_UI_LANGUAGE, QStringLiteral("German"));
    ConfigurationManager::setValue(ConfigurationManager::PREF_UI_LANGUAGEENVIRONMENT, QStringLiteral("Japanese"));
    QDomDocument document;
    QVERIFY(document.setContent(UserPreferencesDialog::getDefaultPreferences()));
    QCOMPARE(rowsOf(document).at(0).element.text(), QStringLiteral("German"));
    QCOMPARE(rowsOf(document).at(1).element.text(), QStringLiteral("Japanese"));
}

void tst_UserPreferences::customisedNamesKeepEveryGroup()
{
    DVCore::EnvManager::finalize();
    startEnvironment(*m_root, "Print & <Press>");
    QCOMPARE(DVCore::EnvManager::appName08(DVCore::ProductCustom), QStringLiteral("Print & <Press>"));
    QDomDocument document;
    QVERIFY(document.setContent(UserPreferencesDialog::getDefaultPreferences()));
    QCOMPARE(elementsNamed(document.documentElement(), "Group").size(), 10);
    QCOMPARE(rowsOf(document).size(), 31);
    QCOMPARE(rowsOf(document).at(30).element.attribute("Name"), QStringLiteral("Port for Print & <Press> Client"));
    // Keys and values do not follow the names.
    QCOMPARE(rowsOf(document).at(30).element.attribute("QSettingsKey"),
             QStringLiteral("InternalCommunication/PortForListeningToMirabo"));
    QCOMPARE(rowsOf(document).at(30).element.text(), QStringLiteral("51008"));

    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    QCOMPARE(dialog.groupsTree()->topLevelItemCount(), 10);
}

void tst_UserPreferences::dialogReadsTheBuiltInLayout()
{
    UserPreferencesDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("User preferences"));
    // No fixed size: the dialog is sized for its categories and names when
    // it opens (tst_designertexts reads it through the designer).
    QCOMPARE(dialog.minimumSize(), QSize(0, 0));
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    QTreeWidget *tree = dialog.groupsTree();
    QCOMPARE(tree->topLevelItemCount(), 10);
    QCOMPARE(tree->topLevelItem(4)->text(0), QStringLiteral("Processing"));
    QVERIFY(!tree->topLevelItem(4)->icon(0).isNull());
    auto *processing = static_cast<Omvika::UserPreferencesTreeWidgetItem *>(tree->topLevelItem(4));
    QCOMPARE(processing->m_Properties.propertyCount(false), 7);
    QCOMPARE(processing->m_Affects, QStringLiteral("Saroc"));
    // Silent: nothing recorded, no flag.
    QCOMPARE(dialog.recordedChanges(), 0);
    QVERIFY(!dialog.m_ServerPreferencesChanged);
    QCOMPARE(ConfigurationManager::getPreferenceValue("Processing/ConcurrentFileTransfers"), QVariant("2"));
    QVERIFY(dialog.propertyAffects(dialog.findProperty("UserInterface/LargeIconsInElementsPane"), "Omvika"));
    QVERIFY(dialog.propertyAffects(dialog.findProperty("UserInterface/LargeIconsInElementsPane"), "Saroc"));
    QVERIFY(!dialog.propertyAffects(dialog.findProperty("Processing/ConcurrentFileTransfers"), "Omvika"));
    QCOMPARE(dialog.findProperty("Processing/FTPConnections")->subType(), QStringLiteral("automatic"));
    QCOMPARE(dialog.findProperty("UserInterface/Language")->subType(), QStringLiteral("inline"));
    QVERIFY(!dialog.findProperty("No/SuchKey"));
    // A second load adds nothing.
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    QCOMPARE(tree->topLevelItemCount(), 10);
    QCOMPARE(processing->m_Properties.propertyCount(false), 7);
}

void tst_UserPreferences::serverDocumentJoinsTheGroups()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    QTreeWidget *tree = dialog.groupsTree();
    QCOMPARE(tree->topLevelItemCount(), 10); // no new group; the Windows one is passed over
    auto *ui = static_cast<Omvika::UserPreferencesTreeWidgetItem *>(tree->topLevelItem(0));
    // The group keeps the built-in Affects value, icon and tool tip.
    QCOMPARE(ui->m_Affects, QStringLiteral("Saroc;Omvika"));
    QCOMPARE(ui->m_IconPath, QStringLiteral(":/Resources/Preferences/img_UserInterface.png"));
    QCOMPARE(ui->toolTip(0), QStringLiteral("These preferences configure some aspects of the Lomvard user interface"));
    // The server's value reaches the preference of the group that affects
    // both, and the change reaction the designer's store.
    QCOMPARE(dialog.findProperty("UserInterface/LargeIconsInElementsPane")->value().toString(), QStringLiteral("Yes"));
    QCOMPARE(ConfigurationManager::getValue("UserInterface/LargeIconsInElementsPane").toString(), QStringLiteral("Yes"));
    QCOMPARE(dialog.recordedChanges(), 0);
    QVERIFY(!dialog.m_ServerPreferencesChanged);
    // New preferences are appended to the built-in groups.
    auto *mail = static_cast<Omvika::UserPreferencesTreeWidgetItem *>(tree->topLevelItem(1));
    QCOMPARE(mail->m_Properties.propertyCount(false), 3);
    QCOMPARE(mail->m_Properties.propertyAt(2, false)->tag(), QStringLiteral("MailSend/SMTPAuth"));
}

void tst_UserPreferences::platformWindowsIsPassedOver()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    QVERIFY(!dialog.findProperty("Windows/Hidden"));
    QVERIFY(!dialog.findProperty("ErrorHandling/Win"));
    QVERIFY(dialog.findProperty("ErrorHandling/AbortProcessesAfter"));
    for (int i = 0; i < dialog.groupsTree()->topLevelItemCount(); ++i)
        QVERIFY(dialog.groupsTree()->topLevelItem(i)->text(0) != QStringLiteral("Windows only"));
    // A preference after a passed-over group is ignored as well.
    dialog.loadPreferencesLayout(false,
                                 "<UserPreferences><Group Name=\"W\" Platform=\"Windows\"/>"
                                 "<UserPreference Name=\"After\" QSettingsKey=\"W/After\" Type=\"string\" "
                                 "Editor=\"inline\">a</UserPreference></UserPreferences>",
                                 false);
    QVERIFY(!dialog.findProperty("W/After"));
    QCOMPARE(UserPreferencesDialog::checkPlatformAttribute(QXmlStreamAttributes()), true);
}

void tst_UserPreferences::lineBreaksInTextButNotInFiles()
{
    UserPreferencesDialog text;
    text.loadPreferencesLayout(false, kServerDocument, false);
    const QString tip = text.findProperty("ErrorHandling/AbortProcessesAfter")->toolTip();
    QVERIFY(tip.contains("Second line"));
    QVERIFY2(!tip.contains("First line\\nSecond line"), qPrintable(tip));

    const QString path = m_root->writeFile("server-preferences.xml", kServerDocument.toUtf8());
    UserPreferencesDialog file;
    file.loadPreferencesLayout(false, path, true);
    QVERIFY(file.findProperty("ErrorHandling/AbortProcessesAfter")->toolTip().contains("First line\\nSecond line"));
}

void tst_UserPreferences::designerValueReachesTheStoreAtOnce()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *icons = dialog.findProperty("UserInterface/LargeIconsInElementsPane");
    GuiLib::IProperty *transfers = dialog.findProperty("Processing/ConcurrentFileTransfers");
    int result = -1;
    whileShown(dialog, [&] {
        icons->setValue(QStringLiteral("Yes"), false, false);
        // A "Saroc;Omvika" preference: in the store at once, and the server
        // preferences changed.
        QCOMPARE(ConfigurationManager::getValue("UserInterface/LargeIconsInElementsPane").toString(),
                 QStringLiteral("Yes"));
        QVERIFY(dialog.m_ServerPreferencesChanged);
        // A server-only preference stays out of the store.
        transfers->setValue(QStringLiteral("4"), false, false);
        QVERIFY(!ConfigurationManager::getValue("Processing/ConcurrentFileTransfers").isValid());
        TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-user-interface"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("okButton"), Qt::LeftButton);
    });
    result = dialog.executeDialog();
    QCOMPARE(result, 1);
    QVERIFY(dialog.m_ServerPreferencesChanged);
    QVERIFY(dialog.getPreferencesXMLForSaroc().contains(
        "QSettingsKey=\"Processing/ConcurrentFileTransfers\" RequiresNotEmpty=\"\" Type=\"number\">4<")
            || dialog.getPreferencesXMLForSaroc().contains(">4</UserPreference>"));
}

void tst_UserPreferences::cancelRestoresTheFirstValues()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *icons = dialog.findProperty("UserInterface/LargeIconsInElementsPane");
    GuiLib::IProperty *scan = dialog.findProperty("Processing/ScanInputFolderEverySeconds");
    int result = -1;
    whileShown(dialog, [&] {
        icons->setValue(QStringLiteral("Yes"), false, false);
        icons->setValue(QStringLiteral("No"), false, false);
        icons->setValue(QStringLiteral("Yes"), false, false);
        scan->setValue(QStringLiteral("20"), false, false);
        scan->setValue(QStringLiteral("30"), false, false);
        QCOMPARE(dialog.recordedChanges(), 2);
        QTest::mouseClick(dialog.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    });
    result = dialog.executeDialog();
    QCOMPARE(result, 0);
    QCOMPARE(icons->value().toString(), QStringLiteral("No"));
    QCOMPARE(scan->value().toString(), QStringLiteral("10"));
    // The restored designer value is written back into the store.
    QCOMPARE(ConfigurationManager::getValue("UserInterface/LargeIconsInElementsPane").toString(), QStringLiteral("No"));
    QCOMPARE(dialog.recordedChanges(), 0);
    QVERIFY(dialog.noticeLabel()->isHidden());
}

void tst_UserPreferences::valueTypedInThePane()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *transfers = dialog.findProperty("Processing/ConcurrentFileTransfers");
    QTreeWidget *tree = dialog.groupsTree();
    whileShown(dialog, [&] {
        // A click on the group shows its preferences in the pane.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(tree->topLevelItem(4)).center());
        GuiLib::PropertiesExplorer *pane = dialog.propertiesPane();
        QAbstractItemModel *model = pane->model();
        QCOMPARE(model->rowCount(pane->rootIndex()), 7);
        const QModelIndex name = model->index(0, 0, pane->rootIndex());
        const QModelIndex value = model->index(0, 1, pane->rootIndex());
        QCOMPARE(name.data().toString(), QStringLiteral("Concurrent file transfers"));
        pane->setCurrentIndex(name);
        QTRY_VERIFY(pane->indexWidget(value));
        auto *lineEdit = pane->indexWidget(value)->findChild<QLineEdit *>();
        QVERIFY(lineEdit);
        lineEdit->setFocus();
        lineEdit->selectAll();
        QTest::keyClicks(lineEdit, QStringLiteral("7"));
        QTest::keyClick(lineEdit, Qt::Key_Tab);
        QCOMPARE(transfers->value().toString(), QStringLiteral("7"));
        QVERIFY(dialog.m_ServerPreferencesChanged);
        QCOMPARE(dialog.recordedChanges(), 1);
        TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-processing"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    });
    QCOMPARE(dialog.executeDialog(), 0);
    QCOMPARE(transfers->value().toString(), QStringLiteral("2"));
}

void tst_UserPreferences::escapeAndCloseActAsCancel()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *icons = dialog.findProperty("UserInterface/LargeIconsInElementsPane");
    whileShown(dialog, [&] {
        icons->setValue(QStringLiteral("Yes"), false, false);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QCOMPARE(dialog.executeDialog(), 0);
    QCOMPARE(icons->value().toString(), QStringLiteral("No"));
    QCOMPARE(ConfigurationManager::getValue("UserInterface/LargeIconsInElementsPane").toString(), QStringLiteral("No"));

    whileShown(dialog, [&] {
        icons->setValue(QStringLiteral("Yes"), false, false);
        dialog.close();
    });
    QCOMPARE(dialog.executeDialog(), 0);
    QCOMPARE(icons->value().toString(), QStringLiteral("No"));
    QCOMPARE(dialog.recordedChanges(), 0);
}

void tst_UserPreferences::okKeepsTheValues()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *icons = dialog.findProperty("UserInterface/LargeIconsInElementsPane");
    whileShown(dialog, [&] {
        icons->setValue(QStringLiteral("Yes"), false, false);
        QTest::mouseClick(dialog.findChild<QPushButton *>("okButton"), Qt::LeftButton);
    });
    QCOMPARE(dialog.executeDialog(), 1);
    QCOMPARE(icons->value().toString(), QStringLiteral("Yes"));
    QCOMPARE(dialog.recordedChanges(), 0);
    // The next showing starts with both flags down.
    whileShown(dialog, [&] { QVERIFY(!dialog.m_ServerPreferencesChanged); });
    QCOMPARE(dialog.executeDialog(), 0);
    QCOMPARE(icons->value().toString(), QStringLiteral("Yes"));
}

void tst_UserPreferences::appDataRootSetsItsFlag()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    whileShown(dialog, [&] {
        QVERIFY(!dialog.m_AppDataRootChanged);
        dialog.findProperty("ApplicationData/ApplicationDataRoot")->setValue(QStringLiteral("/srv/lomvard"), false, false);
        QVERIFY(dialog.m_AppDataRootChanged);
        QVERIFY(dialog.m_ServerPreferencesChanged);
        QTest::mouseClick(dialog.findChild<QPushButton *>("okButton"), Qt::LeftButton);
    });
    QCOMPARE(dialog.executeDialog(), 1);
    QVERIFY(dialog.m_AppDataRootChanged);
    // A load leaves the flag; the next showing puts it down.
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    QVERIFY(dialog.m_AppDataRootChanged);
    whileShown(dialog, [&] { QVERIFY(!dialog.m_AppDataRootChanged); });
    dialog.executeDialog();
}

void tst_UserPreferences::restartNotice()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    GuiLib::IProperty *environment = dialog.findProperty("Processing/LanguageEnvironment");
    // Hidden: a change shows no notice.
    environment->setValue(QStringLiteral("Japanese"), false, false);
    QVERIFY(dialog.noticeLabel()->isHidden());
    whileShown(dialog, [&] {
        environment->setValue(QStringLiteral("Western"), false, false);
        QVERIFY(dialog.noticeLabel()->isVisible());
        QVERIFY(dialog.infoIcon()->isVisible());
        QCOMPARE(dialog.noticeLabel()->text(), QStringLiteral("Lomvard Server restart is required"));
        TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-restart-notice"));
        // A preference without the restart rule hides it again.
        dialog.findProperty("UserInterface/HideUnavailableConfigurators")->setValue(QStringLiteral("Yes"), false, false);
        QVERIFY(dialog.noticeLabel()->isHidden());
        environment->setValue(QStringLiteral("Japanese"), false, false);
        QVERIFY(dialog.noticeLabel()->isVisible());
        QVERIFY(dialog.m_ServerPreferencesChanged);
    });
    dialog.executeDialog();
}

void tst_UserPreferences::requiredNotEmptyNotice()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    GuiLib::IProperty *auth = dialog.findProperty("MailSend/SMTPAuth");
    QCOMPARE(dialog.checkDependencies(), QStringList());
    auth->setValue(QStringLiteral("0"), true, false);
    QCOMPARE(dialog.checkDependencies(), QStringList());
    auth->setValue(QStringLiteral("Yes"), true, false);
    QCOMPARE(dialog.checkDependencies(), QStringList({"SMTP server address", "User name in emails"}));
    whileShown(dialog, [&] {
        QCOMPARE(dialog.noticeLabel()->text(),
                 QStringLiteral("The following preferences should be filled:\nSMTP server address, User name in emails"));
        QVERIFY(dialog.noticeLabel()->isVisible());
        TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-required-notice"));
        dialog.findProperty("MailSend/SMTPServerAddress")->setValue(QStringLiteral("smtp.example"), false, false);
        QCOMPARE(dialog.noticeLabel()->text(),
                 QStringLiteral("The following preferences should be filled:User name in emails"));
        dialog.findProperty("MailSend/UserNameInEmails")->setValue(QStringLiteral("Lomvard"), false, false);
        QVERIFY(dialog.noticeLabel()->isHidden());
    });
    dialog.executeDialog();
}

void tst_UserPreferences::lastSelectedGroup()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(false,
                                 "<UserPreferences><Group Name=\"Alpha\" Affects=\"Saroc\"/>"
                                 "<Group Name=\"Beta\" Affects=\"Saroc\"/><Group Name=\"BETA\" Affects=\"Saroc\"/>"
                                 "</UserPreferences>",
                                 false);
    QTreeWidget *tree = dialog.groupsTree();
    QCOMPARE(tree->topLevelItemCount(), 3);
    const QString key = QStringLiteral("Workspace/UserPreferences/LastSelectedGroup");
    ConfigurationManager::setValue(key, QStringLiteral("beta"));
    whileShown(dialog, [&] { QCOMPARE(tree->currentItem(), tree->topLevelItem(2)); });
    dialog.executeDialog();
    ConfigurationManager::setValue(key, QStringLiteral("Gamma"));
    whileShown(dialog, [&] {
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        // A click on a row shows it and stores it.
        const QRect rect = tree->visualItemRect(tree->topLevelItem(1));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(ConfigurationManager::getValue(key).toString(), QStringLiteral("Beta"));
    });
    dialog.executeDialog();
}

void tst_UserPreferences::submitDocument()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    dialog.loadPreferencesLayout(false,
                                 "<UserPreferences><Group Name=\"Designer only\" Affects=\"Omvika\">"
                                 "<UserPreference Name=\"Local\" QSettingsKey=\"Local/Thing\" Type=\"string\" "
                                 "Editor=\"inline\">v</UserPreference></Group></UserPreferences>",
                                 false);
    QDomDocument document;
    const QString text = dialog.getPreferencesXMLForSaroc();
    QVERIFY(!text.startsWith("<?xml"));
    QVERIFY(document.setContent(text));
    const QList<QDomElement> groups = elementsNamed(document.documentElement(), "Group");
    QCOMPARE(groups.size(), 10); // not the designer-only group
    QCOMPARE(groups.at(0).attribute("Name"), QStringLiteral("User interface"));
    QCOMPARE(groups.at(0).attribute("Affects"), QStringLiteral("Saroc;Omvika"));
    QCOMPARE(groups.at(0).attribute("Icon"), QStringLiteral(":/Resources/Preferences/img_UserInterface.png"));
    QVERIFY(!groups.at(0).hasAttribute("ToolTip"));
    const QList<QDomElement> logging = elementsNamed(groups.at(8), "UserPreference");
    QStringList keys;
    for (const QDomElement &e : logging)
        keys.append(e.attribute("QSettingsKey"));
    // The destination folder does not apply while the export is "No".
    QCOMPARE(keys, QStringList({"Logging/SavingLogMessages", "Logging/ExportMessagesToXML",
                                "Logging/LogDebugMessages", "Logging/LogToTextFile"}));
    const QDomElement first = logging.at(0);
    QCOMPARE(first.attributes().count(), 6);
    QCOMPARE(first.attribute("Name"), QStringLiteral("Saving log messages"));
    QCOMPARE(first.attribute("Type"), QStringLiteral("enum:Fast;Safe"));
    QCOMPARE(first.attribute("Editor"), QStringLiteral("inline"));
    QCOMPARE(first.attribute("RequiresSarocRestart"), QStringLiteral("No"));
    QVERIFY(first.hasAttribute("RequiresNotEmpty"));
    QCOMPARE(first.attribute("RequiresNotEmpty"), QString());
    QCOMPARE(first.text(), QStringLiteral("Fast"));

    dialog.findProperty("Logging/ExportMessagesToXML")->setValue(QStringLiteral("Yes"), true, false);
    dialog.findProperty("InternalCommunication/ServerName")->setValue(QStringLiteral("A & <B>"), true, false);
    QVERIFY(document.setContent(dialog.getPreferencesXMLForSaroc()));
    const QList<QDomElement> again = elementsNamed(elementsNamed(document.documentElement(), "Group").at(8), "UserPreference");
    QCOMPARE(again.at(2).attribute("QSettingsKey"), QStringLiteral("Logging/DestinationFolder"));
    QCOMPARE(again.at(2).text(), QStringLiteral("Default"));
    QCOMPARE(elementsNamed(elementsNamed(document.documentElement(), "Group").at(9), "UserPreference").at(0).text(),
             QStringLiteral("A & <B>"));
}

void tst_UserPreferences::passwordsStayOutOfTheDesignerStore()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    GuiLib::IProperty *password = dialog.findProperty("FtpProxy/ProxyPassword");
    QVERIFY(password);
    QCOMPARE(password->subType(), QStringLiteral("inline"));
    // The "Saroc;Omvika" group's plain value goes to the store; the
    // password, even when the user types one, never does.
    QCOMPARE(ConfigurationManager::getValue("FtpProxy/ProxyHost").toString(), QStringLiteral("proxy.example"));
    password->setValue(QStringLiteral("s3cret"), false, false);
    QVERIFY(!ConfigurationManager::getValue("FtpProxy/ProxyPassword").isValid());
    // Nothing shows it: the pane's text and the tool tip.
    QVERIFY(password->overridesValue());
    QVERIFY(!password->overridenValue().contains("s3cret"));
    QVERIFY(!password->toolTip().contains("s3cret"));
    // Unchanged it goes back as the placeholder, changed as typed.
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    QVERIFY(dialog.getPreferencesXMLForSaroc().contains(">********</UserPreference>"));
    password->setValue(QStringLiteral("s3cret"), false, false);
    QVERIFY(dialog.getPreferencesXMLForSaroc().contains(">s3cret</UserPreference>"));
    QDirIterator files(m_root->path(), QDir::Files, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QVERIFY(!TestSupport::readFile(files.next()).contains("s3cret"));
        ++read;
    }
    QVERIFY(read > 0);
}

void tst_UserPreferences::dependentWithoutMasterIsNeverShown()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(false, kServerDocument, false);
    QVERIFY(!dialog.findProperty("ErrorHandling/Orphan"));
    QVERIFY(!dialog.getPreferencesXMLForSaroc().contains("ErrorHandling/Orphan"));
    auto *errors = static_cast<Omvika::UserPreferencesTreeWidgetItem *>(dialog.groupsTree()->topLevelItem(3));
    QCOMPARE(errors->text(0), QStringLiteral("Error handling"));
    QCOMPARE(errors->m_Properties.propertyCount(false), 1);
}

void tst_UserPreferences::noGroupsShowsAnEmptyDialog()
{
    UserPreferencesDialog dialog;
    whileShown(dialog, [&] {
        TestSupport::saveScreenshot(&dialog, QStringLiteral("preferences-empty"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("okButton"), Qt::LeftButton);
    });
    QCOMPARE(dialog.executeDialog(), 1);
    QCOMPARE(dialog.groupsTree()->topLevelItemCount(), 0);
}

void tst_UserPreferences::malformedDocumentKeepsWhatWasRead()
{
    UserPreferencesDialog dialog;
    dialog.loadPreferencesLayout(false,
                                 "<UserPreferences><group Name=\"First\" Affects=\"Saroc\">"
                                 "<USERPREFERENCE Name=\"One\" QSettingsKey=\"First/One\" Type=\"string\" "
                                 "Editor=\"inline\">1</USERPREFERENCE></group><Group Name=\"Second\"><oops></Group>",
                                 false);
    QCOMPARE(dialog.groupsTree()->topLevelItemCount(), 2);
    QCOMPARE(dialog.findProperty("First/One")->value().toString(), QStringLiteral("1"));
    QCOMPARE(dialog.recordedChanges(), 0);
    QVERIFY(!dialog.m_ServerPreferencesChanged);
    dialog.loadPreferencesLayout(false, QString(), false); // an empty answer reads nothing
    QCOMPARE(dialog.groupsTree()->topLevelItemCount(), 2);
}

QTEST_MAIN(tst_UserPreferences)
#include "tst_userpreferences.moc"
