#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Fixed values written into the XML documents and settings: editor kinds,
// value types, element kinds, enumerated choices, settings paths and a few
// status texts. Same rules as XMLKey: exact text, made at load, read-only.
class KARNEL_EXPORT XMLValues
{
public:
    XMLValues() = delete;

    static const QString ACROBAT; // "Acrobat"
    static const QString ADOBEPDF; // "Adobe PDF"
    static const QString ALLFILES; // "All Files"
    static const QString ALLFOLDERS; // "All Folders"
    static const QString ALLOTHERFILES; // "All Other Files"
    static const QString ALLOTHERFOLDERS; // "All Other Folders"
    static const QString ALWAYS; // "Always"
    static const QString APPLESCRIPT; // "AppleScript"
    static const QString APPLESCRIPTBINARY; // "AppleScriptBinary"
    static const QString APPLESCRIPTBINARYSCRIPTER; // "AppleScriptBinaryScripter"
    static const QString APPLICATION; // "Application"
    static const QString ARCHIVEHIERARCHY; // "ArchiveHierarchy"
    static const QString ASSEMBLEJOB; // "Assemble job"
    static const QString AUTOMANAGED; // "#automanaged#"
    static const QString AUTOMATIC; // "Automatic"
    static const QString AUTOMATOR; // "Automator"

    static const QString CONCURRENT; // "Concurrent"
    static const QString COMPRESS; // "Compress"
    static const QString CHECKPOINT; // "Checkpoint"
    static const QString CHECKPOINTVIAMAIL; // "CheckpointViaMail"
    static const QString CONNECTION; // "connection"
    static const QString CUSTOM; // "Custom"

    static const QString DATA; // "Data"
    static const QString DATAWITHLOG; // "Data with log"
    static const QString DAYS; // "Days"
    static const QString DECOMPRESS; // "Decompress"
    static const QString DEFAULT; // "Default"
    static const QString DISTILLER; // "Distiller"

    static const QString EXCLUDE; // "Exclude"

    static const QString FAIL; // "Fail"
    static const QString FILEBALANCER; // "FileBalancer"
    static const QString FILETYPE; // "FileType"
    static const QString FILESIZEONLY; // "File size only"
    static const QString FILTER; // "Filter"
    static const QString FLIGHTCHECK; // "FlightCheck"
    static const QString FLOW; // "Flow"
    static const QString FOLDER; // "Folder"
    static const QString FORWEB; // "For web"
    static const QString FTPCLIENT; // "FTPClient"
    static const QString FTPRECEIVE; // "FTPReceive"
    static const QString FTPSEND; // "FTPSend"

    static const QString HIDE; // "hide"
    static const QString HOLDJOB; // "Hold job"
    static const QString HOURS; // "Hours"

    static const QString IFNOATTACHMENTS; // "If no attachments"
    static const QString ILLUSTRATOR; // "Illustrator"
    static const QString INTERNAL; // "internal"
    static const QString INCLUDE; // "Include"
    static const QString INDESIGN; // "InDesign"
    static const QString INDESIGNSERVER; // "InDesignServer"
    static const QString INJECTED; // "Injected"
    static const QString INJECTEDPATH; // "InjectedPath"

    static const QString JAVASCRIPT; // "JavaScript"
    static const QString JOBASSEMBLER; // "JobAssembler"
    static const QString JOBDISMANTLER; // "JobDismantler"

    static const QString LOG; // "Log"

    static const QString MIRABO; // "Mirabo"
    static const QString MAILBOX; // "Mailbox"
    static const QString MAILCLIENT; // "Mailclient"
    static const QString MAILRECEIVE; // "MailReceive"
    static const QString MAILSEND; // "MailSend"
    static const QString MERGE; // "Merge"
    static const QString METADATA; // "Metadata"
    static const QString MINUTES; // "Minutes"
    static const QString MOVE; // "Move"
    static const QString MULTIFOLDER; // "MultiFolder"

    static const QString NO; // "No"
    static const QString NOFILES; // "No Files"
    static const QString NOFOLDERS; // "No Folders"
    static const QString NONE; // "None"
    static const QString NOPROXY; // "No proxy"
    static const QString NUMBER; // "number"

    static const QString OMVIKA; // "Omvika"
    static const QString OBJECT; // "object"
    static const QString ONE; // "One"
    static const QString OVERWRITE; // "Overwrite"

    static const QString PATH; // "path"
    static const QString PATHNOTFOUND; // "/:PathNotFound:/"
    static const QString PDFCORRECT; // "PDFCorrect"
    static const QString PDFCOLORCONVERT; // "PDFColorConvert"
    static const QString PDFCREATOR; // "PDFCreator"
    static const QString PDFINSPEKTOR; // "PDFInspektor"
    static const QString PDFENHANCER; // "PDFEnhancer"
    static const QString VIDOVIRIVUREVUVE; // "VIDOvirivUrevuve"
    static const QString RADOZI; // "RADozi"
    static const QString PERSISTENT; // "Persistent"
    static const QString PHOTOSHOP; // "Photoshop"
    static const QString PHOTOSHOPACTION; // "Photoshop action"
    static const QString POSTSCRIPT; // "PostScript"
    static const QString PRINT; // "Print"
    static const QString PRINTER; // "Printer"
    static const QString PRIORITYQUEUE; // "PriorityQueue"
    static const QString PROCESSOR; // "processor"
    static const QString PRODUCER; // "producer"
    static const QString PROBLEMFILESFOLDER; // "ProblemFilesFolder"

    static const QString RECYCLEBIN; // "RecycleBin"
    static const QString RENAME; // "Rename"
    static const QString RENAMEJOB; // "Rename job"
    static const QString REPORT; // "Report"
    static const QString REPORTANDRESULT; // "Report and result"
    static const QString RESULT; // "Result"
    static const QString ROOT; // "Root"

    static const QString SAROC; // "Saroc"
    static const QString SAVEDBYACTION; // "Saved by action"
    static const QString SERIALIZED; // "Serialized"
    static const QString SCRIPT; // "Script"
    static const QString SCRIPTELEMENT; // "ScriptElement"
    static const QString SCRIPTPACKAGE; // "ScriptPackage"
    static const QString SOCKS4PROXY; // "SOCKS4 proxy"
    static const QString SOCKS5PROXY; // "SOCKS5 proxy"
    static const QString STRAIGHTLINE; // "Straight line"
    static const QString STRING; // "string"
    static const QString SUBMITHIERARCHY; // "SubmitHierarchy"
    static const QString SUBMITPOINT; // "SubmitPoint"
    static const QString STANDARD; // "standard"
    static const QString STANDARDANDCUSTOM; // "Standard and custom"

    static const QString TYPE; // "Type"
    static const QString TUNNELINGPROXY; // "Tunneling proxy"

    static const QString UNCOMPRESS; // "Uncompress"
    static const QString UNLIM; // "unlim"
    static const QString UNLIMITED; // "Unlimited"
    static const QString USESCRIPT; // "Use script"

    static const QString VBSCRIPT; // "VBScript"

    static const QString XMLSUMMARY; // "XML summary"
    static const QString XSLTTRANSFORM; // "XSLTTransform"

    static const QString YES; // "Yes"

    static const QString ADDVERSIONNUM; // "Add version number"
    static const QString BOOLEV; // "bool"
    static const QString ENDOFMONTH; // "End of the month"
    static const QString EXECUTE_COMMAND; // "Execute command"
    static const QString GLOBAL; // "All flows"
    static const QString INSPEKTORPDFLAYERPROFILEINTEGRATED; // "Integrated, you must select 'Will always hit.kfp' in Preflight profile"
    static const QString KEEPUNIQNAME; // "Keep unique name"
    static const QString LOCAL; // "This flow only"
    static const QString PATHEXTERNALRESOURCE; // "/:External resource:/"
    static const QString PALLOX; // "PalloxServer"
    static const QString PALLOXSERVER; // "Corvane~Pallox Server"
    static const QString POSTSCRIPT_FILE_EXTENSION; // "ps"
    static const QString STARTOFMONTH; // "Start of the month"

    // Canvas backgrounds
    static const QString BACKGROUND_COLOR; // "Color"
    static const QString BACKGROUND_IMAGE; // "Image"
    static const QString BACKGROUND_WHITE; // "White"

    // Element categories
    static const QString CATEGORY_PROCESSOR; // "processor"
    static const QString CATEGORY_PRODUCER; // "producer"
    static const QString CATEGORY_CONSUMER; // "consumer"

    // Comparisons
    static const QString CONDITION_EQUALS; // "Equals"
    static const QString CONDITION_NOTEQUALS; // "Not-equals"

    // Connection kinds
    static const QString CONNECTION_FILTER; // "Filter"
    static const QString CONNECTION_MOVE; // "Move"
    static const QString CONNECTION_NEUTRAL; // "Neutral"
    static const QString CONNECTION_NOOP; // "NoOp"
    static const QString CONNECTION_TRAFFICLIGHT; // "TrafficLight"

    // Editor kinds of a property
    static const QString EDITOR_ACCOUNTSDEF; // "accountsdef"
    static const QString EDITOR_ALL; // "all"
    static const QString EDITOR_ALLFILES; // "allfiles"
    static const QString EDITOR_ALLFOLDERS; // "allfolders"
    static const QString EDITOR_ALLOTHER; // "allother"
    static const QString EDITOR_ALLOTHERFILES; // "allotherfiles"
    static const QString EDITOR_ALLOTHERFOLDERS; // "allotherfolders"
    static const QString EDITOR_ASKPLUGIN; // "askplugin"
    static const QString EDITOR_ASKPLUGIN2; // "askplugin2"
    static const QString EDITOR_AUTOMANAGED; // "automanaged"
    static const QString EDITOR_AUTOMATIC; // "automatic"
    static const QString EDITOR_CHOOSEDIR; // "choosedir"
    static const QString EDITOR_CHOOSEFILE; // "choosefile"
    static const QString EDITOR_CHOOSEFOLDER; // "choosefolder"
    static const QString EDITOR_CONDITIONWITHVAR; // "conditionwithvar"
    static const QString EDITOR_DATAMODEL; // "datamodel"
    static const QString EDITOR_DESCRIPTION; // "description"
    static const QString EDITOR_EINFOEDIT; // "einfoedit"
    static const QString EDITOR_EXTERNAL; // "external"
    static const QString EDITOR_FILETYPE; // "filetype"
    static const QString EDITOR_HIDDEN; // "hidden"
    static const QString EDITOR_INLINE; // "inline"
    static const QString EDITOR_JOBNAME; // "jobname"
    static const QString EDITOR_MAPEINFOEDIT; // "mapeinfoedit"
    static const QString EDITOR_NO; // "no"
    static const QString EDITOR_NOFILES; // "nofiles"
    static const QString EDITOR_NOFOLDERS; // "nofolders"
    static const QString EDITOR_NOBOOL; // "nobool"
    static const QString EDITOR_NONE; // "none"
    static const QString EDITOR_PASSWDEF; // "passwdef"
    static const QString EDITOR_PATTERNS; // "patterns"
    static const QString EDITOR_FILEPATTERNS; // "filepatterns"
    static const QString EDITOR_FOLDERPATTERNS; // "folderpatterns"
    static const QString EDITOR_POPUP; // "popup"
    static const QString EDITOR_REGEXP; // "regexp"
    static const QString EDITOR_SCRIPTEXP; // "scriptexp"
    static const QString EDITOR_STRINGLIST; // "stringlist"
    static const QString EDITOR_SYSTEMDATA; // "systemdata"
    static const QString EDITOR_MLTEXTWITHVAR; // "mltextwithvar"
    static const QString EDITOR_SLTEXTWITHVAR; // "sltextwithvar"
    static const QString EDITOR_TYPES; // "types"
    static const QString EDITOR_USERDATA; // "userdata"
    static const QString EDITOR_PRINTSETTINGS; // "printsettings"
    static const QString EDITOR_DEFAULT; // "default"
    static const QString EDITOR_METADADTAFIELDSEDIT; // "metadatafieldsedit"
    static const QString EDITOR_METADADTAFIELDSREAD; // "metadatafieldsread"
    static const QString EDITOR_METADATAFIELDS; // "scriptermetadatafieldsedit"
    static const QString EDITOR_GLOBALDATAFIELDS; // "globaldatafieldsedit"
    static const QString EDITOR_USERDATAFIELDS; // "userdatafieldsedit"

    // Value types of an editor
    static const QString EDITORTYPE_BOOL; // "bool"
    static const QString EDITORTYPE_ENUM; // "enum"
    static const QString EDITORTYPE_FILEFILTER; // "filefilter"
    static const QString EDITORTYPE_FOLDERFILTER; // "folderfilter"
    static const QString EDITORTYPE_MAPEINFO; // "mapeinfo"
    static const QString EDITORTYPE_NUMBER; // "number"
    static const QString EDITORTYPE_PASSWORD; // "password"
    static const QString EDITORTYPE_PATH; // "path"
    static const QString EDITORTYPE_STRING; // "string"
    static const QString EDITORTYPE_STRINGLIST; // "stringlist"
    static const QString EDITORTYPE_TIME; // "time"

    // Property-set kinds of export manifests
    static const QString EXPORT_PROPERTY_FILE; // "file"
    static const QString EXPORT_PROPERTY_PLUGIN; // "plugin"

    // Truth values
    static const QString VAL_FALSE; // "false"
    static const QString VAL_TRUE; // "true"

    // Thread priorities
    static const QString IDLE; // "Idle"
    static const QString LOWEST; // "Lowest"
    static const QString LOW; // "Low"
    static const QString NORMAL; // "Normal"
    static const QString HIGH; // "High"
    static const QString HIGHEST; // "Highest"
    static const QString TIMECRITICAL; // "TimeCritical"
    static const QString INHERIT; // "Inherit"

    // Job states
    static const QString MOVED; // "Moved"
    static const QString COPIED; // "Copied"
    static const QString PROCESSING; // "Processing"
    static const QString FAILED; // "Failed"
    static const QString UNKNOWN; // "Unknown"

    // Preference kinds
    static const QString UP_DEFAULT; // "Default"
    static const QString UP_SYSTEMDATA; // "systemdata"
    static const QString UP_USERDATA; // "userdata"

    // Settings: MailSend/
    static const QString UP_MS_SMTPSERVADDR; // "MailSend/SMTPServerAddress"
    static const QString UP_MS_SMTPPORT; // "MailSend/SMTPPort"
    static const QString UP_MS_SMTPUSERNAME; // "MailSend/SMTPUserName"
    static const QString UP_MS_SMTPPASS; // "MailSend/SMTPPassword"
    static const QString UP_MS_SMTPAUTH; // "MailSend/SMTPAuth"
    static const QString UP_MS_USERNAME; // "MailSend/UserNameInEmails"
    static const QString UP_MS_REPLYEMAIL; // "MailSend/ReplyEmailAddress"

    // Settings: FtpProxy/
    static const QString UP_FP_PROXYSERVADDR; // "FtpProxy/ProxyHost"
    static const QString UP_FP_PROXYTYPE; // "FtpProxy/ProxyType"
    static const QString UP_FP_PROXYUSERNAME; // "FtpProxy/ProxyUserName"
    static const QString UP_FP_PROXYPASSWORD; // "FtpProxy/ProxyPassword"
    static const QString UP_FP_PROXYPORT; // "FtpProxy/ProxyPort"

    // Settings: UserInterface/
    static const QString UP_UI_HIDECONF; // "UserInterface/HideUnavailableConfigurators"
    static const QString UP_UI_WHENEXIT; // "UserInterface/WhenExitingTheFlowDesigner"
    static const QString UP_UI_LARGEICONS; // "UserInterface/LargeIconsInElementsPane"
    static const QString UP_UI_LANGUAGE; // "UserInterface/Language"

    // Settings: Processing/
    static const QString UP_PR_CONCURFILETRANSF; // "Processing/ConcurrentFileTransfers"
    static const QString UP_PR_CONCUREXTPROC; // "Processing/ConcurrentExternalProcesses"
    static const QString UP_PR_SCANFOLDERPERIOD; // "Processing/ScanFolderEverySeconds"
    static const QString UP_PR_SCANINPUTFOLDERPERIOD; // "Processing/ScanInputFolderEverySeconds"
    static const QString UP_PR_SCANINTERMFOLDERPERIOD; // "Processing/ScanIntermFolderEverySeconds"
    static const QString UP_PR_PROCFILEAFTER; // "Processing/ProcessFileOnlyAfterSeconds"
    static const QString UP_PR_LOGMESSAGING; // "Processing/SavingLogMessages"
    static const QString UP_PR_REACTIVATEFLOWS; // "Processing/ReactivateFlowsUponStartup"
    static const QString UP_PR_LANGUAGEENVIRONMENT; // "Processing/LanguageEnvironment"
    static const QString UP_PR_FTPCONNECTIONS; // "Processing/FTPConnections"

    // Settings: ProblemAlerts/
    static const QString UP_PA_SENDPROBLEMALERTSTO; // "ProblemAlerts/SendProblemAlertsTo"
    static const QString UP_PA_PROBLEMJOBARRIVES; // "ProblemAlerts/ProblemJobArrives"
    static const QString UP_PA_MAILSERVERISDOWN; // "ProblemAlerts/MailServerIsDown"
    static const QString UP_PA_FTPSITEISDOWN; // "ProblemAlerts/FTPSiteIsDown"
    static const QString UP_PA_LONGPROCESS; // "ProblemAlerts/LongProcess"
    static const QString UP_PA_FOLDERISUNREACHABLE; // "ProblemAlerts/FolderIsUnreachable"
    static const QString UP_PA_EXTERNALPROCESSFAIL; // "ProblemAlerts/ExternalProcessFails"
    static const QString UP_PA_EXECUTIONLOGWASNOTFINALIZED; // "ProblemAlerts/ExecutionLogWasNotFinalized"

    // Settings: MacFileTypes/
    static const QString UP_MFT_ADDEXTENSION; // "MacFileTypes/AddExtension"

    // Settings: ErrorHandling/
    static const QString UP_EH_PROBLEMFILESFOLDER; // "ErrorHandling/ProblemFilesFolderDef"
    static const QString UP_EH_ABORTPROCESSAFTER; // "ErrorHandling/AbortProcessesAfter"
    static const QString UP_EH_RETRYMAILTRANSFERS; // "ErrorHandling/RetryMailTransfers"
    static const QString UP_EH_RETRYFTPTRANSFERS; // "ErrorHandling/RetryFTPTransfers"
    static const QString UP_EH_RETRYUNREACHABLEFOLDER; // "ErrorHandling/RetryUnreachableFolder"
    static const QString UP_EH_RETRYFAILEDEXTERNALPROCESSES; // "ErrorHandling/RetryFailedExternalProcesses"
    static const QString UP_EH_ABORTFILETRANSFERSAFTER; // "ErrorHandling/AbortFileTransfersAfter"
    static const QString UP_EH_SENDERRORALERTSTO; // "ErrorHandling/SendErrorAlertsTo"
    static const QString UP_EH_ALERTFTPDOWN; // "ErrorHandling/AlertFTPDown"
    static const QString UP_EH_ALERTMAILSERVERDOWN; // "ErrorHandling/AlertMailServerDown"
    static const QString UP_EH_ALERTPROBLEMFILES; // "ErrorHandling/AlertProblemFiles"
    static const QString UP_EH_ALERTNOTFINALIZEDLOG; // "ErrorHandling/AlertNotFinalizedLog"
    static const QString UP_EH_RETRIESFTPSENDS; // "ErrorHandling/RetriesFTPSends"
    static const QString UP_EH_WAITBEFORERETYINGFTPSENDS; // "ErrorHandling/WaitBeforeRetryingFTPSends"

    // Settings: ApplicationData/
    static const QString UP_AD_SERVERNAME; // "ApplicationData/ServerName"
    static const QString UP_AD_APPDATAROOT; // "ApplicationData/ApplicationDataRoot"
    static const QString UP_AD_KEEPIJTPERIOD; // "ApplicationData/KeepInternalJobTicketsForHours"
    static const QString UP_AD_KEEPLOGPERIOD; // "ApplicationData/KeepLogMessagesForHours"
    static const QString UP_AD_CLEANUPAT; // "ApplicationData/RunCleanupStartingAt"
    static const QString UP_AD_CLEANUPPERIOD; // "ApplicationData/RunCleanupEveryHours"

    // Settings: Logging/
    static const QString UP_L_SAVINGLOGMESSAGES; // "Logging/SavingLogMessages"
    static const QString UP_L_EXPORTMESSAGESTOXML; // "Logging/ExportMessagesToXML"
    static const QString UP_L_DESTINATIONFOLDER; // "Logging/DestinationFolder"
    static const QString UP_L_LOGDEBUGMESSAGES; // "Logging/LogDebugMessages"
    static const QString UP_L_LOGTOTEXTFILE; // "Logging/LogToTextFile"

    // Settings: InternalCommunication/
    static const QString UP_IC_SERVERNAME; // "InternalCommunication/ServerName"
    static const QString UP_IC_SECURECOMMUNICATION; // "InternalCommunication/SecureCommunication"
    static const QString UP_IC_OMVIKAPORT; // "InternalCommunication/PortForListeningToOmvika"
    static const QString UP_IC_MIRABOPORT; // "InternalCommunication/PortForListeningToMirabo"
    static const QString UP_IC_COMPRESSCLIENTJOBS; // "InternalCommunication/CompressClientJobs"

    // Platforms and version fields
    static const QString UP_PLATFORM_WINDOWS; // "Windows"
    static const QString UP_PLATFORM_MAC; // "Mac"
    static const QString UP_MAJORVERSION; // "MajorVersion"
    static const QString UP_UPDATEVERSION; // "UpdateVersion"
    static const QString UP_RELEASESTRING; // "ReleaseString"
    static const QString UP_RELEASENUMBER; // "ReleaseNumber"

    // Server status texts
    static const QString SERVERRUNNING; // "Server is Running"
    static const QString INCORRECTSERVER; // "Incorrect Server. Another Wendro server is Running on the same port."
    static const QString SERVERSTOPPING; // "Server is Stopping"

    // XSLT output file types
    static const QString XSLTOUTPUTFILETYPEXML; // "xml"
    static const QString XSLTOUTPUTFILETYPEJDF; // "jdf"
    static const QString XSLTOUTPUTFILETYPEXMP; // "xmp"
    static const QString XSLTOUTPUTFILETYPEHTML; // "html"
    static const QString XSLTOUTPUTFILETYPETXT; // "txt"
    static const QString XSLTOUTPUTFILETYPELOG; // "log"
    static const QString XSLTOUTPUTFILETYPECSV; // "csv"

    // PDF tracking
    static const QString TRELVICUNCHANGED; // "Unchanged"
    static const QString TRELVICSTOP; // "Save as untrelvic"
    static const QString TRELVICSTART; // "Start trelvic"

    // Preflight report kinds
    static const QString PALLOXLOGPDF; // "PDF"
    static const QString PALLOXLOGXML; // "XML"
    static const QString PALLOXLOGPDFMIN; // "PDF minimum"
    static const QString PALLOXLOGPDFCONT; // "PDF continuous"
    static const QString PALLOXLOGPDFANN; // "PDF annotated"
    static const QString PALLOXLOGPDFANNLR; // "PDF annotated low res"
    static const QString PALLOXLOGTXT; // "Text summary"
    static const QString PALLOXLOGXMLSUM; // "XML summary"

    // Metadata pick-up
    static const QString XMLPICKUP; // "XMLPickup"
    static const QString JDFPICKUP; // "JDFPickup"
    static const QString XMPPICKUP; // "XMPPickup"
    static const QString OPAQUEPICKUP; // "OpaquePickup"
    static const QString EXPORTMETADATA; // "ExportMetadata"
    static const QString MDJOBNAME; // "#jobname#"
    static const QString MDDATAMODEL; // "#datamodel#"
    static const QString PICKUPMODE_ALONGSIDE; // "Metadata alongside asset"
    static const QString PICKUPMODE_INJOBFOLDER; // "Metadata in job folder asset"
    static const QString PICKUPMODE_REFERSTO; // "Metadata refers to asset"
    static const QString PICKUPMODE_EMBEDDEDIN; // "Metadata embedded in asset"

    // Week days
    static const QString MONDAY; // "Monday"
    static const QString TUESDAY; // "Tuesday"
    static const QString WEDNESDAY; // "Wednesday"
    static const QString THURSDAY; // "Thursday"
    static const QString FRIDAY; // "Friday"
    static const QString SATURDAY; // "Saturday"
    static const QString SUNDAY; // "Sunday"

    // Languages
    static const QString ARABIC; // "Arabic"
    static const QString CZECH; // "Czech"
    static const QString ENGLISH; // "English"
    static const QString DANISH; // "Danish"
    static const QString DUTCH; // "Dutch"
    static const QString FINNISH; // "Finnish"
    static const QString FRENCH; // "French"
    static const QString GERMAN; // "German"
    static const QString GREEK; // "Greek"
    static const QString HEBREW; // "Hebrew"
    static const QString HUNGARIAN; // "Hungarian"
    static const QString ITALIAN; // "Italian"
    static const QString JAPANESE; // "Japanese"
    static const QString NORWEGIAN; // "Norwegian"
    static const QString POLISH; // "Polish"
    static const QString PORTUGUESE; // "Portuguese"
    static const QString RUSSIAN; // "Russian"
    static const QString SPANISH; // "Spanish"
    static const QString SWEDISH; // "Swedish"
    static const QString TURKISH; // "Turkish"

    // Operating systems
    static const QString SYSTEMOSWINDOWS; // "Windows"
    static const QString SYSTEMOSMAC; // "Mac OS X"
};

} // namespace DVCore
