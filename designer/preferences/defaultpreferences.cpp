// The designer's built-in preferences layout.
#include "designer/preferences/userpreferencesdialog.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QXmlStreamWriter>

using DVCore::XMLKey;

namespace Omvika {

namespace {

struct Names
{
    QString product;
    QString server;
    QString designer;
    QString maker;
};

struct Group
{
    QString name;
    QString toolTip{};
    QString affects;
    QString icon;
};

struct Preference
{
    int group; // index into the groups, from 0
    QString name;
    QString key;
    QString type;
    QString editor;
    QString restart;
    QString value;
    QString toolTip{};
    QString dependency{};
    QString dependencyValue{};
    bool isDefault = false; // carries Default="Yes"
};

QString icon(const char *word)
{
    return QStringLiteral(":/Resources/Preferences/img_%1.png").arg(QLatin1String(word));
}

QList<Group> groupTable(const Names &n)
{
    return {
        {QStringLiteral("User interface"),
         QStringLiteral("These preferences configure some aspects of the %1 user interface").arg(n.product),
         QStringLiteral("Saroc;Omvika"), icon("UserInterface")},
        {QStringLiteral("Mail send"),
         QStringLiteral("These preferences provide %1 with details for an SMTP email relay server "
                        "appropriate for your\nsystem environment. The mail send tool will fail as "
                        "long as these preferences have not been set")
             .arg(n.product),
         QStringLiteral("Saroc"), icon("MailSend")},
        {QStringLiteral("Ftp proxy"),
         QStringLiteral("In case your system environment requires FTP connections to pass through a "
                        "proxy server, these\npreferences provide %1 with the configuration details "
                        "for the proxy server, and the FTP receive\nand FTP send tools will fail as "
                        "long as these preferences have not been set")
             .arg(n.product),
         QStringLiteral("Saroc;Omvika"), icon("FtpProxy")},
        {QStringLiteral("Mac file types"),
         QStringLiteral("These preferences configure some issues related to compatibility with Mac "
                        "and Windows file types"),
         QStringLiteral("Saroc"), icon("MacFileTypes")},
        {QStringLiteral("Processing"),
         QStringLiteral("These preferences configure some aspects of how %1 processes jobs").arg(n.product),
         QStringLiteral("Saroc"), icon("Processing")},
        {QStringLiteral("Error handling"),
         QStringLiteral("These preferences configure error handling and retry behavior for problem "
                        "processes"),
         QStringLiteral("Saroc"), icon("ErrorHandling")},
        {QStringLiteral("Problem alerts"),
         QStringLiteral("These preferences configure notification of a system administrator in case "
                        "of execution problems"),
         QStringLiteral("Saroc"), icon("ProblemAlerts")},
        {QStringLiteral("Application data"),
         QStringLiteral("These preferences determine the location and configure the cleanup "
                        "mechanism for %1's application data")
             .arg(n.product),
         QStringLiteral("Saroc"), icon("ApplicationData")},
        {QStringLiteral("Logging"), QStringLiteral("Logging"), QStringLiteral("Saroc"), icon("Logging")},
        {QStringLiteral("Internal communication"),
         QStringLiteral("These preferences configure advanced settings related to the communication "
                        "between %1\napplication components. Do not change these settings unless you "
                        "understand why you need to\nchange them")
             .arg(n.product),
         QStringLiteral("Saroc;Omvika;Mirabo"), icon("InternalCommunication")},
    };
}

QList<Preference> preferenceTable(const Names &n)
{
    const QString yes = QStringLiteral("Yes");
    const QString no = QStringLiteral("No");
    const QString inl = QStringLiteral("inline");
    const QString boolean = QStringLiteral("bool");
    const QString number = QStringLiteral("number");
    const QString mailPrerequisites =
        QStringLiteral("ProblemAlerts/SendProblemAlertsTo;MailSend/SMTPServerAddress");

    // The language: the installed packs, the stored choice (any name, also
    // one not installed), or the name of English when none is installed.
    const QStringList languages = Tamsel::LangSupport::getAvailableLanguages();
    const QString language =
        languages.isEmpty()
            ? Tamsel::LangSupport::getLanguageFromCode(QStringLiteral("en"))
            : ConfigurationManager::getValue(ConfigurationManager::PREF_UI_LANGUAGE,
                                             QStringLiteral("English"))
                  .toString();
    const QString environment =
        ConfigurationManager::getValue(ConfigurationManager::PREF_UI_LANGUAGEENVIRONMENT,
                                       QStringLiteral("Western"))
            .toString();

    QList<Preference> table = {
        {0, QStringLiteral("Language"), QStringLiteral("UserInterface/Language"),
         QStringLiteral("enum:") + languages.join(QLatin1Char(';')), QStringLiteral("inline;popup"), yes,
         language,
         QStringLiteral("The language used for the user interface; the possible choices are "
                        "determined at run-time depending on the installed language packs(English is "
                        "always available)\nChanges take effect only after re-launching %1")
             .arg(n.product)},
        {0, QStringLiteral("Language environment"), QStringLiteral("Processing/LanguageEnvironment"),
         QStringLiteral("enum:Western;Japanese"), inl, yes, environment,
         QStringLiteral("Language environment")},
        {0, QStringLiteral("Hide unavailable configurators"),
         QStringLiteral("UserInterface/HideUnavailableConfigurators"), boolean, inl, no, no,
         QStringLiteral("If set to yes, configurators for unavailable applications are not shown in "
                        "the elements pane; otherwise they are shown in a grayed state (and can "
                        "still be used to design flows)")},
        {0, QStringLiteral("Large icons in elements pane"),
         QStringLiteral("UserInterface/LargeIconsInElementsPane"), boolean, inl, no, no,
         QStringLiteral("If set to yes, the elements pane displays large icons; otherwise it "
                        "displays small icons")},
        {0, QStringLiteral("When exiting the flow designer"),
         QStringLiteral("UserInterface/WhenExitingTheFlowDesigner"),
         QStringLiteral("enum:Ensure processing is started;Ensure processing is stopped;Ask the user"),
         QStringLiteral("inline;popup"), no, QStringLiteral("Ask the user"),
         QStringLiteral("This preference determines what happens to %1 when the user quits the flow "
                        "designer. There are three possible choices:\n     - Ensure processing is "
                        "started: %1 remains running in the background and continues processing "
                        "flows\n     - Ensure processing is stopped: %1 is terminated\n     - Ask the "
                        "user: %2 displays a dialog so the user can select the appropriate option")
             .arg(n.server, n.product)},
        {3, QStringLiteral("Add filename extension"), QStringLiteral("MacFileTypes/AddExtension"),
         boolean, inl, no, no,
         QStringLiteral("If set to yes, %1 ensures that all files receive a filename extension "
                        "corresponding to the Mac file type and file creator codes (if these are "
                        "present)")
             .arg(n.product)},
        {4, QStringLiteral("Concurrent file transfers"), QStringLiteral("Processing/ConcurrentFileTransfers"),
         number, inl, no, QStringLiteral("2"),
         QStringLiteral("The number of FTP and Email file transfers (counting both send and receive) "
                        "allowed to occur in parallel")},
        {4, QStringLiteral("Concurrent transfers to the same site"), QStringLiteral("Processing/FTPConnections"),
         number, QStringLiteral("inline;automatic"), no, QStringLiteral("Automatic"),
         QStringLiteral("The number of file transfers to the same FTP site allowed to occur in "
                        "parallel (counting both send and receive)")},
        {4, QStringLiteral("Concurrent external processes"),
         QStringLiteral("Processing/ConcurrentExternalProcesses"), number, inl, no, QStringLiteral("1"),
         QStringLiteral("The number of third-party applications and compress/uncompress processes "
                        "allowed to run in parallel")},
        {4, QStringLiteral("Scan input folders every (seconds)"),
         QStringLiteral("Processing/ScanInputFolderEverySeconds"), number, inl, no, QStringLiteral("10"),
         QStringLiteral("The frequency with which input folders (i.e. those without incoming "
                        "connections) and submit hierarchies are scanned for newly arrived jobs")},
        {4, QStringLiteral("Scan intermediate folders every (seconds)"),
         QStringLiteral("Processing/ScanIntermFolderEverySeconds"), number, inl, no, QStringLiteral("100"),
         QStringLiteral("The frequency with which intermediate folders (i.e. those with incoming "
                        "connections) are scanned for newly arrived jobs")},
        {4, QStringLiteral("Process file only after (seconds)"),
         QStringLiteral("Processing/ProcessFileOnlyAfterSeconds"), number, inl, no, QStringLiteral("5"),
         QStringLiteral("The time for which newly arrived jobs must be stable before they are "
                        "processed; to avoid picking up an input job before it has been completely "
                        "written, %1 ensures that the size of the file (or the total size of a job "
                        "folder) hasn't changed for at least this amount of time before processing "
                        "the job")
             .arg(n.product)},
        {4, QStringLiteral("Reactivate flows upon startup"),
         QStringLiteral("Processing/ReactivateFlowsUponStartup"), boolean, inl, no, yes,
         QStringLiteral("When starting up, if this property is set to yes, %1 automatically "
                        "reactivates flows that were active when %1 was last quit; otherwise all "
                        "flows are inactive after startup")
             .arg(n.product)},
        {6, QStringLiteral("Send problem alerts to"), QStringLiteral("ProblemAlerts/SendProblemAlertsTo"),
         QStringLiteral("einfo"), QStringLiteral("einfoedit"), no, QString(),
         QStringLiteral("A list of destination email addresses and body text for each alert "
                        "message; information about the error is appended to the body text")},
        {6, QStringLiteral("Problem job arrives"), QStringLiteral("ProblemAlerts/ProblemJobArrives"),
         boolean, inl, no, no,
         QStringLiteral("If set to yes, send an alert when %1 moves a job into a problem jobs folder")
             .arg(n.product),
         mailPrerequisites},
        {6, QStringLiteral("Processing takes more than (minutes)"), QStringLiteral("ProblemAlerts/LongProcess"),
         number, inl, no, QStringLiteral("0"),
         QStringLiteral("Send an alert if a process other than a file transfer takes longer than "
                        "this time (0 means don't send alert)"),
         mailPrerequisites},
        {6, QStringLiteral("Mail server is down for more than (hours)"),
         QStringLiteral("ProblemAlerts/MailServerIsDown"), number, inl, no, QStringLiteral("0"),
         QStringLiteral("Send an alert when an email server can't be accessed for the indicated "
                        "time (0 means don't send alert)"),
         mailPrerequisites},
        {6, QStringLiteral("FTP site is down for more than (hours)"),
         QStringLiteral("ProblemAlerts/FTPSiteIsDown"), number, inl, no, QStringLiteral("0"),
         QStringLiteral("Send an alert when an FTP site can't be accessed for the indicated time (0 "
                        "means don't send alert)"),
         mailPrerequisites},
        {6, QStringLiteral("Folder is unreachable for more than (minutes)"),
         QStringLiteral("ProblemAlerts/FolderIsUnreachable"), number, inl, no, QStringLiteral("0"),
         QStringLiteral("Send an alert when a backing folder is unreachable for more than 'minutes'")},
        {6, QStringLiteral("External process fails"), QStringLiteral("ProblemAlerts/ExternalProcessFails"),
         boolean, inl, no, no,
         QStringLiteral("Send an alert when a process other than folder fails (i.e. its process is "
                        "put in the 'problem process' state)")},
        {6, QStringLiteral("Execution log was not finalized"),
         QStringLiteral("ProblemAlerts/ExecutionLogWasNotFinalized"), boolean, inl, no, no,
         QStringLiteral("Send an alert when %1 detects upon startup that the execution log was not "
                        "properly finalized, indicating that %2 did not orderly terminate (due to a "
                        "software or hardware failure)")
             .arg(n.product, n.server),
         mailPrerequisites},
        {7, QStringLiteral("Application data root"), QStringLiteral("ApplicationData/ApplicationDataRoot"),
         QStringLiteral("path"), QStringLiteral("choosefolder;systemdata"), yes, QStringLiteral("systemdata"),
         QStringLiteral("The root folder for the hierarchy in which %1's application data is stored; "
                        "the default is the 'system data' location, but you can browse to an "
                        "arbitrary location on the file system Changing the location of the "
                        "application data root is a substantial operation and requires that %1 "
                        "stops processing flows; a dialog will be displayed with progress "
                        "information")
             .arg(n.product)},
        {7, QStringLiteral("Keep internal job tickets for (hours)"),
         QStringLiteral("ApplicationData/KeepInternalJobTicketsForHours"), number, inl, no,
         QStringLiteral("48"),
         QStringLiteral("The time period after which internal job tickets may be deleted for jobs "
                        "that left the flow; %1 will not delete internal job tickets for jobs that "
                        "are still active")
             .arg(n.product)},
        {8, QStringLiteral("Saving log messages"), QStringLiteral("Logging/SavingLogMessages"),
         QStringLiteral("enum:Fast;Safe"), inl, no, QStringLiteral("Fast"),
         QStringLiteral("Determines the mechanism for saving log messages into %1's logging "
                        "database:\n    - Fast: uses delayed writing to increase speed but risks "
                        "loosing messages in case of an operating system crash or power failure\n    "
                        "- Safe: writes each message to disk before proceeding; this guarantees that "
                        "no messages are lost but it can be quite slow when %1 logs many messages "
                        "per second (in practice the 'fast' option is almost always preferred)")
             .arg(n.product)},
        {8, QStringLiteral("Export messages to XML"), QStringLiteral("Logging/ExportMessagesToXML"),
         boolean, inl, no, no,
         QStringLiteral("When set to 'yes' the messages stored in the execution log are "
                        "automatically exported to daily XML files, starting with the day on which "
                        "the feature was turned on\nThe export happens 5 minutes after midnight; if "
                        "days were skipped because %1 wasn't active, the missing days are exported 5 "
                        "minutes after the next startup\nThe name of the exported files include the "
                        "%2 name (see internal communication preferences) and the date in the "
                        "format: ''server-name' logs YYYY-MM-DD.xml'\nSee exporting log messages for "
                        "information on the XML schema of the exported files")
             .arg(n.product, n.server)},
        {8, QStringLiteral("Destination folder"), QStringLiteral("Logging/DestinationFolder"),
         QStringLiteral("path"), QStringLiteral("choosefolder;default"), no, QStringLiteral("Default"),
         QStringLiteral("The folder where the exported XML files are placed\nTo process the exported "
                        "XML files with %1, set the destination folder to the input folder of an "
                        "active flow")
             .arg(n.product),
         QStringLiteral("Logging/ExportMessagesToXML"), yes, true},
        {8, QStringLiteral("Log debug messages"), QStringLiteral("Logging/LogDebugMessages"), boolean,
         inl, no, no,
         QStringLiteral("When set to 'yes' any debug messages are written to the regular log "
                        "database (normally they are ignored)\nTurn on this preference only when so "
                        "requested by the %1 technical support team, or when you are debugging a "
                        "script that issues debug messages")
             .arg(n.maker)},
        {8, QStringLiteral("Log to text file"), QStringLiteral("Logging/LogToTextFile"), boolean, inl,
         no, no,
         QStringLiteral("When set to 'yes' all execution log messages (including debug messages) are "
                        "written to a comma-separated text file in addition to the regular log "
                        "database\nTurn on this preference only when so requested by the %1 "
                        "technical support team")
             .arg(n.maker)},
        {9, QStringLiteral("Server name"), QStringLiteral("InternalCommunication/ServerName"),
         QStringLiteral("string"), inl, no, n.server,
         QStringLiteral("The name of this instance of the %1 as it is displayed to users of "
                        "WendroClient")
             .arg(n.server)},
        {9, QStringLiteral("Port for %1").arg(n.designer),
         QStringLiteral("InternalCommunication/PortForListeningToOmvika"), number, inl, yes,
         QStringLiteral("51007"),
         QStringLiteral("The port used for communication between %1 and %2. The port number must be "
                        "in the range from 49152 through 65535.")
             .arg(n.server, n.designer)},
        {9, QStringLiteral("Port for %1 Client").arg(n.product),
         QStringLiteral("InternalCommunication/PortForListeningToMirabo"), number, inl, yes,
         QStringLiteral("51008"),
         QStringLiteral("The port used for communication between %1 and WendroClient instances. The "
                        "port number must be in the range from 49152 through 65535.")
             .arg(n.server)},
    };
    return table;
}

} // namespace

QString UserPreferencesDialog::getDefaultPreferences()
{
    const Names names{DVCore::EnvManager::appName08(DVCore::ProductCustom),
                      DVCore::EnvManager::appServer08Name(DVCore::ProductCustom),
                      DVCore::EnvManager::appDesigner08Name(DVCore::ProductCustom),
                      DVCore::EnvManager::company(DVCore::CompanyMaker)};
    const QList<Group> groups = groupTable(names);
    const QList<Preference> preferences = preferenceTable(names);

    // The writer escapes what customised names bring ("&", "<", quotes), so
    // the document stays well-formed and every group is read.
    QString document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(XMLKey::UP_USERPREFERENCES);
    for (int g = 0; g < groups.size(); ++g) {
        const Group &group = groups.at(g);
        writer.writeStartElement(XMLKey::UP_GROUP);
        writer.writeAttribute(XMLKey::UP_NAME, group.name);
        writer.writeAttribute(XMLKey::UP_TOOLTIP, group.toolTip);
        writer.writeAttribute(XMLKey::UP_AFFECTS, group.affects);
        writer.writeAttribute(XMLKey::UP_ICON, group.icon);
        for (const Preference &p : preferences) {
            if (p.group != g)
                continue;
            writer.writeStartElement(XMLKey::UP_USERPREFERENCE);
            writer.writeAttribute(XMLKey::UP_NAME, p.name);
            writer.writeAttribute(XMLKey::UP_TOOLTIP, p.toolTip);
            writer.writeAttribute(XMLKey::UP_TYPE, p.type);
            writer.writeAttribute(XMLKey::UP_EDITOR, p.editor);
            writer.writeAttribute(XMLKey::UP_QSETTINGSKEY, p.key);
            writer.writeAttribute(XMLKey::UP_REQUIRESSAROCRESTART, p.restart);
            if (!p.dependency.isEmpty())
                writer.writeAttribute(XMLKey::DEPENDENCY, p.dependency);
            if (!p.dependencyValue.isEmpty())
                writer.writeAttribute(XMLKey::DEPENDENCYVALUE, p.dependencyValue);
            if (p.isDefault)
                writer.writeAttribute(DVCore::XMLValues::UP_DEFAULT, DVCore::XMLValues::YES);
            writer.writeCharacters(p.value);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

} // namespace Omvika
