/*
 * Turns the module, operation and type stored in an older log record into a readable message. A
 * fixed table holds the texts; the first lookup that needs it builds two hashes from the table,
 * one for rows tied to a module and one for rows that apply to any module. A message request tries
 * the module's own rows first, then the general ones, and gives an empty string when neither
 * matches. The raw table can also be read row by row, without going through the hashes. After they
 * are built, neither the table nor the hashes change, so lookups only read shared data.
 */
#include "core/environment/compatibilitytexts_p.h"
#include <QHash>
#include <iterator>

namespace DVCore {
namespace {

// Older records stay readable for as long as log databases and exports of
// those versions exist, so rows are never changed or removed; new log calls
// write whole sentences and need no row here.
const CompatibilityText s_texts[] = {
    // Keys tested with any module.
    {nullptr, "Remove", "info", "File or folder was removed"},
    {nullptr, "Remove", "warning", "Warning while removing file or folder: %1"},
    {nullptr, "Remove", "error", "File or folder can't be removed"},
    {nullptr, "Copy", "info", "File or folder was copied to destination folder"},
    {nullptr, "Copy", "warning", "Warning while copying file or folder: %1"},
    {nullptr, "Copy", "error", "File or folder can't be copied to destination folder"},
    {nullptr, "Move", "info", "File or folder was renamed or moved to destination folder"},
    {nullptr, "Move", "warning", "Warning while renaming or moving file or folder: %1"},
    {nullptr, "Move", "error", "File or folder can't be renamed or moved to destination folder"},
    {nullptr, "Rename", "info", "File or folder was renamed"},
    {nullptr, "Rename", "warning", "Warning while renaming file or folder: %1"},
    {nullptr, "Rename", "error", "File or folder can't be renamed"},
    {nullptr, "Initialization", "info", "Initialized"},
    {nullptr, "Initialization", "warning", "Warning while initialized: %1"},
    {nullptr, "Initialization", "error", "Can't initialize: %1"},
    {nullptr, "Import", "info", "Importing flow: %1"},
    {nullptr, "Import", "warning", "Warning while importing flow: %1"},
    {nullptr, "Import", "error", "Error while importing flow: %1"},
    {nullptr, "Export", "info", "Exporting flow: %1"},
    {nullptr, "Export", "warning", "Warning while exporting flow: %1"},
    {nullptr, "Export", "error", "Error while exporting flow: %1"},
    {nullptr, "Open", "info", "File was opened"},
    {nullptr, "Open", "warning", "Warning while opening file: %1"},
    {nullptr, "Open", "error", "File can't be opened: %1"},
    {nullptr, "AbobeFolderCreate", "info", "Folder was created"},
    {nullptr, "AbobeFolderCreate", "warning", "Warning while creating folder: %1"},
    {nullptr, "AbobeFolderCreate", "error", "Folder can't be created: %1"},
    {nullptr, "Terminate", "error", "Configurator was terminated: %1"},
    {nullptr, "MoveProblemFile", "info", "Problem happened while processing job: %1. Job was moved to the folder for problem files"},
    {nullptr, "MoveProblemFile", "warning", "Warning while moving problem job: %1"},
    {nullptr, "MoveProblemFile", "error", "Problem job can't be moved to the folder for problem files: %1"},
    {nullptr, "StartUp", "info", "Server was started"},
    {nullptr, "StartUp", "warning", "Warning starting server: %1"},
    {nullptr, "StartUp", "error", "Server can't be started: %1"},
    {nullptr, "Checkpoint", "info", "Checkpoint operation completed"},
    {nullptr, "Checkpoint", "warning", "Warning for checkpoint: %1"},
    {nullptr, "Checkpoint", "error", "Checkpoint error: %1"},
    {nullptr, "RetryJob", "info", "Job was sent for retry attempt"},
    {nullptr, "RetryJob", "warning", "Warning when retrying job: %1"},
    {nullptr, "RetryJob", "error", "Error when retying job: %1"},
    {nullptr, "SubmitPoint", "info", "Submit point operation completed"},
    {nullptr, "SubmitPoint", "warning", "Warning for submit point: %1"},
    {nullptr, "SubmitPoint", "error", "Submit point error: %1"},
    {nullptr, "JobAssembler", "info", "Job assemble operation completed"},
    {nullptr, "JobAssembler", "warning", "Warning for job assemble: %1"},
    {nullptr, "JobAssembler", "error", "Job assemble error: %1"},
    {nullptr, "JobDismantler", "info", "Job dismantle operation completed"},
    {nullptr, "JobDismantler", "warning", "Warning for job dismantle: %1"},
    {nullptr, "JobDismantler", "error", "Job dismantle error: %1"},

    // "Control"
    {"Control", "Start flow", "info", "Flow was started"},
    {"Control", "Start flow", "warning", "Warning while starting flow: %1"},
    {"Control", "Start flow", "error", "Flow can't be started: %1"},
    {"Control", "Stop flow", "info", "Flow was stopped"},
    {"Control", "Stop flow", "warning", "Warning while stopping flow: %1"},
    {"Control", "Stop flow", "error", "Flow can't be stopped: %1"},
    {"Control", "Process flow", "error", "Error while processing flow: %1"},
    {"Control", "Load plugins", "info", "Plugins were loaded"},
    {"Control", "Load plugins", "warning", "Warning while loading plugins: %1"},
    {"Control", "Load plugins", "error", "Plugins can't be loaded: %1"},
    {"Control", "Load flows", "info", "Flows were loaded"},
    {"Control", "Load flows", "warning", "Warning while loading flows: %1"},
    {"Control", "Load flows", "error", "Flows can't be loaded: %1"},
    {"Control", "Validate", "info", "Flow was validated"},
    {"Control", "Validate", "warning", "Warning while validating flow: %1"},
    {"Control", "Validate", "error", "Flow can't be validated: %1"},
    {"Control", "RenameFlow", "info", "Flow was renamed"},
    {"Control", "RenameFlow", "warning", "Warning while renaming flow: %1"},
    {"Control", "RenameFlow", "error", "Flow can't be renamed: %1"},
    {"Control", "CleanUp", "info", "Performing server clean up: %1"},
    {"Control", "AlertConnect", "info", "Connected to mail server for alerts"},
    {"Control", "AlertConnect", "warning", "Warning while connecting to mail server for alerts: %1"},
    {"Control", "AlertConnect", "error", "Can't connect to mail server for alerts: %1"},
    {"Control", "AlertSend", "info", "Alert was sent"},
    {"Control", "AlertSend", "warning", "Warning while sending alert: %1"},
    {"Control", "AlertSend", "error", "Alert can't be sent: %1"},
    {"Control", "AlertDisconnect", "info", "Disconnected from mail server for alerts"},
    {"Control", "AlertDisconnect", "warning", "Warning while disconnecting from mail server for alerts: %1"},
    {"Control", "AlertDisconnect", "error", "Can't disconnect from mail server for alerts: %1"},
    {"Control", "AcceptClient", "info", "WendroClient accepted"},
    {"Control", "AcceptClient", "warning", "Warning accepting WendroClient: %1"},
    {"Control", "AcceptClient", "error", "Error accepting WendroClient: %1"},

    // "ScripterControl"
    {"ScripterControl", "Open package", "info", "Script package was opened"},
    {"ScripterControl", "Open package", "warning", "Warning while opening script package: %1"},
    {"ScripterControl", "Open package", "error", "Script package can't be opened: %1"},
    {"ScripterControl", "Save package", "info", "Script package was saved"},
    {"ScripterControl", "Save package", "warning", "Warning while saving script package: %1"},
    {"ScripterControl", "Save package", "error", "Script package can't be saved: %1"},
    {"ScripterControl", "ScripterStartup", "info", "Scripter was started"},
    {"ScripterControl", "ScripterStartup", "warning", "Warning while starting Scripter: %1"},
    {"ScripterControl", "ScripterStartup", "error", "Scripter can't be started: %1"},
    {"ScripterControl", "Script run up", "info", "%1"},
    {"ScripterControl", "Script run up", "warning", "Warning: %1"},
    {"ScripterControl", "Script run up", "error", "Error: %1"},
    {"ScripterControl", "Execute script", "info", "Script was executed"},
    {"ScripterControl", "Execute script", "warning", "Warning while executing script: %1"},
    {"ScripterControl", "Execute script", "error", "Script can't be executed: %1"},
    {"ScripterControl", "Evaluating a script expression", "info", "Script expression was evaluated"},
    {"ScripterControl", "Evaluating a script expression", "warning", "Warning while evaluating script expression: %1"},
    {"ScripterControl", "Evaluating a script expression", "error", "Script expression can't be evaluated: %1"},
    {"ScripterControl", "Evaluating variable", "info", "Variable was evaluated"},
    {"ScripterControl", "Evaluating variable", "warning", "Warning while evaluating variable: %1"},
    {"ScripterControl", "Evaluating variable", "error", "Variable can't be evaluated: %1"},

    // "Move"
    {"Move", "ArrivalRemove", "info", "File or folder was removed since no suitable connection found"},
    {"Move", "ArrivalRemove", "warning", "Warning while removing file or folder: %1"},
    {"Move", "ArrivalRemove", "error", "File or folder can't be removed"},
    {"Move", "Calculate", "info", "Size of file or folder was calculated"},
    {"Move", "Calculate", "warning", "Warning while calculating size of file or folder: %1"},
    {"Move", "Calculate", "error", "Size of file or folder can't be calculated: %1"},

    // "Email"
    {"Email", "Receive:Connect", "info", "Receiving: connected to host"},
    {"Email", "Receive:Connect", "warning", "Receiving: warning while connecting to host: %1"},
    {"Email", "Receive:Connect", "error", "Receiving: can't connect to host: %1"},
    {"Email", "Receive:Receive", "info", "Receiving: message received"},
    {"Email", "Receive:Receive", "warning", "Receiving: warning while receiving message: %1"},
    {"Email", "Receive:Receive", "error", "Receiving: can't receive message: %1"},
    {"Email", "Receive:Rename", "info", "Receiving: file or folder renamed"},
    {"Email", "Receive:Rename", "warning", "Receiving: warning while renaming file or folder: %1"},
    {"Email", "Receive:Rename", "error", "Receiving: can't rename file or folder: %1"},
    {"Email", "Receive:Move", "info", "Receiving: file or folder moved"},
    {"Email", "Receive:Move", "warning", "Receiving: warning while moving file or folder: %1"},
    {"Email", "Receive:Move", "error", "Receiving: can't move file or folder: %1"},
    {"Email", "Receive:Abort", "info", "Receiving: aborted"},
    {"Email", "Receive:Abort", "warning", "Receiving: warning while aborting: %1"},
    {"Email", "Receive:Abort", "error", "Receiving: can't abort: %1"},
    {"Email", "Receive:Disconnect", "info", "Receiving: disconnected from host"},
    {"Email", "Receive:Disconnect", "warning", "Receiving: warning while disconnecting from host: %1"},
    {"Email", "Receive:Disconnect", "error", "Receiving: can't disconnect from host: %1"},
    {"Email", "Receive:Delete", "info", "Receiving: message deleted from host"},
    {"Email", "Receive:Delete", "warning", "Receiving: warning while deleting message from host: %1"},
    {"Email", "Receive:Delete", "error", "Receiving: can't delete message from host: %1"},
    {"Email", "Send:Remove", "info", "Sending: file or folder removed"},
    {"Email", "Send:Remove", "warning", "Sending: warning while removing file or folder: %1"},
    {"Email", "Send:Remove", "error", "Sending: can't remove file or folder: %1"},
    {"Email", "Send:Connect", "info", "Sending: connected to host"},
    {"Email", "Send:Connect", "warning", "Sending: warning while connecting to host: %1"},
    {"Email", "Send:Connect", "error", "Sending: can't connect to host: %1"},
    {"Email", "Compress", "info", "Job folder compressed"},
    {"Email", "Compress", "warning", "Warning while compressed job folder: %1"},
    {"Email", "Compress", "error", "Can't compress job folder: %1"},
    {"Email", "Send:Send", "info", "Sending: message sent"},
    {"Email", "Send:Send", "warning", "Sending: warning while sending message: %1"},
    {"Email", "Send:Send", "error", "Sending: can't send message: %1"},
    {"Email", "Send:Abort", "info", "Sending: aborted"},
    {"Email", "Send:Abort", "warning", "Sending: warning while aborting: %1"},
    {"Email", "Send:Abort", "error", "Sending: can't abort: %1"},

    // "FTP"
    {"FTP", "Receive:Set passive", "info", "Downloading: passive mode set"},
    {"FTP", "Receive:Set passive", "warning", "Downloading: warning while setting passive mode: %1"},
    {"FTP", "Receive:Set passive", "error", "Downloading: can't set passive mode: %1"},
    {"FTP", "Receive:Set transfer mode", "info", "Downloading: transfer mode set"},
    {"FTP", "Receive:Set transfer mode", "warning", "Downloading: warning while setting transfer mode: %1"},
    {"FTP", "Receive:Set transfer mode", "error", "Downloading: can't set transfer mode: %1"},
    {"FTP", "Receive:Set proxy info", "info", "Downloading: proxy information set"},
    {"FTP", "Receive:Set proxy info", "warning", "Downloading: warning while setting proxy information: %1"},
    {"FTP", "Receive:Set proxy info", "error", "Downloading: can't set proxy information: %1"},
    {"FTP", "Receive:Connect", "info", "Downloading: connected to host"},
    {"FTP", "Receive:Connect", "warning", "Downloading: warning while connecting to host: %1"},
    {"FTP", "Receive:Connect", "error", "Downloading: can't connect to host: %1"},
    {"FTP", "Receive:Login", "info", "Downloading: logged in"},
    {"FTP", "Receive:Login", "warning", "Downloading: warning while logging in: %1"},
    {"FTP", "Receive:Login", "error", "Downloading: can't log in: %1"},
    {"FTP", "Receive:Download", "info", "Downloading: file or folder downloaded"},
    {"FTP", "Receive:Download", "warning", "Downloading: warning while downloading file or folder: %1"},
    {"FTP", "Receive:Download", "error", "Downloading: can't download file or folder: %1"},
    {"FTP", "Receive:Check dir", "info", "Downloading: folder checked"},
    {"FTP", "Receive:Check dir", "warning", "Downloading: warning while checking folder: %1"},
    {"FTP", "Receive:Check dir", "error", "Downloading: can't check folder: %1"},
    {"FTP", "Receive:List dir", "info", "Downloading: folder listed"},
    {"FTP", "Receive:List dir", "warning", "Downloading: warning while listing folder: %1"},
    {"FTP", "Receive:List dir", "error", "Downloading: can't list folder: %1"},
    {"FTP", "Receive:Abort", "info", "Downloading: aborted"},
    {"FTP", "Receive:Abort", "warning", "Downloading: warning while aborting: %1"},
    {"FTP", "Receive:Abort", "error", "Downloading: can't abort: %1"},
    {"FTP", "Receive:Delete", "info", "Downloading: file or folder deleted from host"},
    {"FTP", "Receive:Delete", "warning", "Downloading: warning while deleting file or folder from host: %1"},
    {"FTP", "Receive:Delete", "error", "Downloading: can't delete file or folder from host: %1"},
    {"FTP", "Receive:Clean up", "info", "Downloading: cleaned up"},
    {"FTP", "Receive:Clean up", "warning", "Downloading: warning while clean up: %1"},
    {"FTP", "Receive:Clean up", "error", "Downloading: can't cleaned up: %1"},
    {"FTP", "Send:Set passive", "info", "Uploading: passive mode set"},
    {"FTP", "Send:Set passive", "warning", "Uploading: warning while setting passive mode: %1"},
    {"FTP", "Send:Set passive", "error", "Uploading: can't set passive mode: %1"},
    {"FTP", "Send:Set transfer mode", "info", "Uploading: transfer mode set"},
    {"FTP", "Send:Set transfer mode", "warning", "Uploading: warning while setting transfer mode: %1"},
    {"FTP", "Send:Set transfer mode", "error", "Uploading: can't set transfer mode: %1"},
    {"FTP", "Send:Set proxy info", "info", "Uploading: proxy information set"},
    {"FTP", "Send:Set proxy info", "warning", "Uploading: warning while setting proxy information: %1"},
    {"FTP", "Send:Set proxy info", "error", "Uploading: can't set proxy information: %1"},
    {"FTP", "Send:Connect", "info", "Uploading: connected to host"},
    {"FTP", "Send:Connect", "warning", "Uploading: warning while connecting to host: %1"},
    {"FTP", "Send:Connect", "error", "Uploading: can't connect to host: %1"},
    {"FTP", "Send:Login", "info", "Uploading: logged in"},
    {"FTP", "Send:Login", "warning", "Uploading: warning while logging in: %1"},
    {"FTP", "Send:Login", "error", "Uploading: can't log in: %1"},
    {"FTP", "Send:Upload", "info", "Uploading: file or folder uploaded"},
    {"FTP", "Send:Upload", "warning", "Uploading: warning while uploading file or folder: %1"},
    {"FTP", "Send:Upload", "error", "Uploading: can't upload file or folder: %1"},
    {"FTP", "Send:Change dir", "info", "Uploading: folder changed"},
    {"FTP", "Send:Change dir", "warning", "Uploading: warning while changing folder: %1"},
    {"FTP", "Send:Change dir", "error", "Uploading: can't change folder: %1"},
    {"FTP", "Send:Remove", "info", "Uploading: file or folder removed"},
    {"FTP", "Send:Remove", "warning", "Uploading: warning while removing file or folder: %1"},
    {"FTP", "Send:Remove", "error", "Uploading: can't remove file or folder: %1"},
    {"FTP", "Send:Abort", "info", "Uploading: aborted"},
    {"FTP", "Send:Abort", "warning", "Uploading: warning while aborting: %1"},
    {"FTP", "Send:Abort", "error", "Uploading: can't abort: %1"},
    {"FTP", "Send:Delete", "info", "Uploading: file or folder deleted from host"},
    {"FTP", "Send:Delete", "warning", "Uploading: warning while deleting file or folder from host: %1"},
    {"FTP", "Send:Delete", "error", "Uploading: can't delete file or folder from host: %1"},

    // "Script"
    {"Script", "Evaluating variable", "info", "Variable was evaluated"},
    {"Script", "Evaluating variable", "warning", "Warning while evaluating variable: %1"},
    {"Script", "Evaluating variable", "error", "Variable can't be evaluated: %1"},
    {"Script", "Execute script", "info", "Script was executed"},
    {"Script", "Execute script", "warning", "Warning while executing script: %1"},
    {"Script", "Execute script", "error", "Script can't be executed: %1"},
    {"Script", "Evaluating a script expression", "info", "Script expression was evaluated"},
    {"Script", "Evaluating a script expression", "warning", "Warning while evaluating script expression: %1"},
    {"Script", "Evaluating a script expression", "error", "Script expression can't be evaluated: %1"},

    // "Printer"
    {"Printer", "Printer:Print", "info", "File was printed"},
    {"Printer", "Printer:Print", "warning", "Warning while printing file: %1"},
    {"Printer", "Printer:Print", "error", "File can't be printed: %1"},

    // "Metadata"
    {"Metadata", "MDPickup::AttachDataset", "info", "Metadata dataset was attached"},
    {"Metadata", "MDPickup::AttachDataset", "warning", "Warning while attaching metadata dataset: %1"},
    {"Metadata", "MDPickup::AttachDataset", "error", "Metadata dataset can't be attached: %1"},
    {"Metadata", "MDPickup::CheckAsset", "info", "Asset was checked"},
    {"Metadata", "MDPickup::CheckAsset", "warning", "Warning while checking asset: %1"},
    {"Metadata", "MDPickup::CheckAsset", "error", "Asset can't be checked: %1"},
    {"Metadata", "MDPickup::FindDataset", "info", "Metadata was found"},
    {"Metadata", "MDPickup::FindDataset", "warning", "Warning while searching for metadata: %1"},
    {"Metadata", "MDPickup::FindDataset", "error", "Metadata can not be found"},
    {"Metadata", "MDPickup::FindAsset", "info", "Asset was found"},
    {"Metadata", "MDPickup::FindAsset", "warning", "Warning while searching for asset: %1"},
    {"Metadata", "MDPickup::FindAsset", "error", "Asset can not be found"},
    {"Metadata", "MDPickup::CheckMetadata", "info", "Metadata was checked"},
    {"Metadata", "MDPickup::CheckMetadata", "warning", "Warning while checking metadata: %1"},
    {"Metadata", "MDPickup::CheckMetadata", "error", "Metadata can't be checked: %1"},

    // "Compress"
    {"Compress", "Compress", "info", "File or folder was compressed"},
    {"Compress", "Compress", "warning", "Warning while preparing file or folder: %1"},
    {"Compress", "Compress", "error", "File or folder can't be compressed: %1"},
    {"Compress", "Uncompress", "info", "File or folder was uncompressed"},
    {"Compress", "Uncompress", "warning", "Warning while uncompressing file or folder: %1"},
    {"Compress", "Uncompress", "error", "File or folder can't be uncompressed: %1"},

    // "XSLT transform"
    {"XSLT transform", "XSLT:Process file", "info", "File was processed"},
    {"XSLT transform", "XSLT:Process file", "warning", "Warning while processing file: %1"},
    {"XSLT transform", "XSLT:Process file", "error", "File can't be processed: %1"},

    // "Automator"
    {"Automator", "Automator:Process file", "info", "File was processed"},
    {"Automator", "Automator:Process file", "warning", "Warning while processing file: %1"},
    {"Automator", "Automator:Process file", "error", "File can't be processed: %1"},

    // "Acrobat"
    {"Acrobat", "Kill process", "info", "Acrobat process was terminated"},
    {"Acrobat", "Kill process", "warning", "Warning while terminating Acrobat process: %1"},
    {"Acrobat", "Kill process", "error", "Can't terminate Acrobat process: %1"},
    {"Acrobat", "Set enable JavaScript", "info", "JavaScript was enabled in Acrobat"},
    {"Acrobat", "Set enable JavaScript", "warning", "Warning while enabling JavaScript in Acrobat: %1"},
    {"Acrobat", "Set enable JavaScript", "error", "Can't enable JavaScript in Acrobat: %1"},
    {"Acrobat", "Start", "info", "Acrobat was started"},
    {"Acrobat", "Start", "warning", "Warning while starting Acrobat: %1"},
    {"Acrobat", "Start", "error", "Can't start Acrobat: %1"},
    {"Acrobat", "Script done", "info", "Acrobat script was executed"},
    {"Acrobat", "Script done", "warning", "Warning while executing Acrobat script: %1"},
    {"Acrobat", "Script done", "error", "Acrobat script can't be executed: %1"},

    // "Distiller"
    {"Distiller", "Initialize", "info", "Distiller was initialized"},
    {"Distiller", "Initialize", "warning", "Warning while initializing Distiller: %1"},
    {"Distiller", "Initialize", "error", "Can't initialize Distiller: %1"},
    {"Distiller", "Distill", "info", "File was distilled"},
    {"Distiller", "Distill", "warning", "Warning while distilling file: %1"},
    {"Distiller", "Distill", "error", "File can't be distilled: %1"},
    {"Distiller", "Distill", "progress", "%1"},

    // "Illustrator"
    {"Illustrator", "Script done", "info", "Illustrator script was executed"},
    {"Illustrator", "Script done", "warning", "Warning while executing Illustrator script: %1"},
    {"Illustrator", "Script done", "error", "Illustrator script can't be executed: %1"},

    // "InDesign"
    {"InDesign", "Script done", "info", "InDesign script was executed"},
    {"InDesign", "Script done", "warning", "Warning while executing InDesign script: %1"},
    {"InDesign", "Script done", "error", "InDesign script can't be executed: %1"},
    {"InDesign", "InDesignFolderCreate", "info", "Folder was created"},
    {"InDesign", "InDesignFolderCreate", "warning", "Warning while creating folder: %1"},
    {"InDesign", "InDesignFolderCreate", "error", "Folder can't be created: %1"},

    // "pdfColorConvert"
    {"pdfColorConvert", "Convert", "info", "File was converted"},
    {"pdfColorConvert", "Convert", "warning", "Warning while converting file: %1"},
    {"pdfColorConvert", "Convert", "error", "File can't be converted: %1"},
    {"pdfColorConvert", "Start", "info", "pdfColorConvert was started"},
    {"pdfColorConvert", "Start", "warning", "Warning while starting pdfColorConvert: %1"},
    {"pdfColorConvert", "Start", "error", "Can't start pdfColorConvert: %1"},

    // "pdfCorrect"
    {"pdfCorrect", "Correct", "info", "File was corrected"},
    {"pdfCorrect", "Correct", "warning", "Warning while correcting file: %1"},
    {"pdfCorrect", "Correct", "error", "File can't be corrected: %1"},
    {"pdfCorrect", "Start", "info", "pdfCorrect was started"},
    {"pdfCorrect", "Start", "warning", "Warning while starting pdfCorrect: %1"},
    {"pdfCorrect", "Start", "error", "Can't start pdfCorrect: %1"},

    // "PDF Enhancer"
    {"PDF Enhancer", "Enhance", "info", "File was enhanced"},
    {"PDF Enhancer", "Enhance", "warning", "Warning while enhancing file: %1"},
    {"PDF Enhancer", "Enhance", "error", "File can't be enhanced: %1"},
    {"PDF Enhancer", "Start", "info", "PDF Enhancer was started"},
    {"PDF Enhancer", "Start", "warning", "Warning while starting PDF Enhancer: %1"},
    {"PDF Enhancer", "Start", "error", "Can't start PDF Enhancer: %1"},

    // "pdfInspektor"
    {"pdfInspektor", "Inspect", "info", "File was inspected"},
    {"pdfInspektor", "Inspect", "warning", "Warning while inspecting file: %1"},
    {"pdfInspektor", "Inspect", "error", "File can't be inspected: %1"},
    {"pdfInspektor", "Start", "info", "pdfInspektor was started"},
    {"pdfInspektor", "Start", "warning", "Warning while starting pdfInspektor: %1"},
    {"pdfInspektor", "Start", "error", "Can't start pdfInspektor: %1"},

    // "Photoshop"
    {"Photoshop", "Script done", "info", "Photoshop script was executed"},
    {"Photoshop", "Script done", "warning", "Warning while executing Photoshop script: %1"},
    {"Photoshop", "Script done", "error", "Photoshop script can't be executed: %1"},
    {"Photoshop", "Minimize", "info", "Photoshop has been minimized"},
    {"Photoshop", "Minimize", "warning", "Warning while minimizing Photoshop"},
    {"Photoshop", "Minimize", "error", "Can't minimize Photoshop"},

    // "PDFCreator"
    {"PDFCreator", "Start", "info", "PDF Creator was started"},
    {"PDFCreator", "Start", "warning", "Warning while starting PDF Creator: %1"},
    {"PDFCreator", "Start", "error", "Can't start PDF Creator: %1"},
    {"PDFCreator", "Create", "info", "PDF file was created"},
    {"PDFCreator", "Create", "warning", "Warning while creating PDF file: %1"},
    {"PDFCreator", "Create", "error", "PDF file can't be created: %1"},
    {"PDFCreator", "Get configuration list", "info", "Configuration list was received"},
    {"PDFCreator", "Get configuration list", "warning", "Warning while getting configuration list: %1"},
    {"PDFCreator", "Get configuration list", "error", "Can't get configuration list: %1"},

    // "VIDOvirivUrevuve"
    {"VIDOvirivUrevuve", "Start", "info", "Distilling application was started"},
    {"VIDOvirivUrevuve", "Start", "warning", "Warning while starting distilling application: %1"},
    {"VIDOvirivUrevuve", "Start", "error", "Can't start distilling application: %1"},
    {"VIDOvirivUrevuve", "Distill", "info", "File was distilled"},
    {"VIDOvirivUrevuve", "Distill", "warning", "Warning while distilling file: %1"},
    {"VIDOvirivUrevuve", "Distill", "error", "File can't be distilled: %1"},

    // "RADozi"
    {"RADozi", "Start", "info", "RADozi was started"},
    {"RADozi", "Start", "warning", "Warning while starting RADozi: %1"},
    {"RADozi", "Start", "error", "Can't start RADozi: %1"},
    {"RADozi", "Spy", "info", "File was inspected"},
    {"RADozi", "Spy", "warning", "Warning while inspecting file: %1"},
    {"RADozi", "Spy", "error", "File can't be inspected: %1"},
    {"RADozi", "MDPickup::AttachDataset", "info", "Metadata dataset was attached"},
    {"RADozi", "MDPickup::AttachDataset", "warning", "Warning while attaching metadata dataset: %1"},
    {"RADozi", "MDPickup::AttachDataset", "error", "Metadata dataset can't be attached: %1"},

    // "FlightCheck"
    {"FlightCheck", "Start", "info", "FlightCheck was started"},
    {"FlightCheck", "Start", "warning", "Warning while starting FlightCheck: %1"},
    {"FlightCheck", "Start", "error", "Can't start FlightCheck: %1"},
    {"FlightCheck", "Flight check", "info", "File was checked"},
    {"FlightCheck", "Flight check", "warning", "Warning while checking file: %1"},
    {"FlightCheck", "Flight check", "error", "File can't be checked: %1"},

    // "Pallox Server"
    {"Pallox Server", "Pallox:Process file", "info", "Processing pdf file: %1"},
    {"Pallox Server", "Pallox:Process file", "warning", "Warning while processing file: %1"},
    {"Pallox Server", "Pallox:Process file", "error", "Error while processing file: %1"},
};

// Fields are joined with a separator that no row holds: a key built from
// fields holding it has more separators than any row's key, so it cannot
// match by accident.
QString rowKey(const QString &module, const QString &operation, const QString &type)
{
    // The separator keeps field borders visible in the joined key. Without it, module "Compress"
    // with operation "Compress" would give the same leading text as an empty module with operation
    // "CompressCompress". It is a control character, so ordinary text typed into a new row won't
    // hold it; a row that did would break the rule above.
    const QChar separator(0x1F);
    // The order module, operation, type must be the same when the index is filled and when it is
    // queried, which is why both go through this function. The fields are joined as they come,
    // without trimming or case folding, so "remove" does not find the row for "Remove". An empty
    // module still leaves its separator in front: operation "Remove" with type "info" gives
    // separator, "Remove", separator, "info". A null and an empty QString give the same key here.
    return module + separator + operation + separator + type;
}

// Both lookups, built once from the table. Module keys are unique, so
// trying them "in order" and stopping at the first equal one is a plain
// lookup; "Name" and "Client" have no rows and so never match.
struct Index
{
    // Holds the rows whose module is a null pointer. The module part of the key is left empty both
    // on insert and on lookup, so the caller's module plays no part in a match here. It is
    // consulted only after byModule has failed.
    QHash<QString, QString> anyModule; // key(module "", operation, type)
    // Holds the rows that name a module. The same operation can carry a different text for each
    // module: "Compress" with "info" reads "Job folder compressed" under "Email" but "File or
    // folder was compressed" under "Compress".
    QHash<QString, QString> byModule;  // key(module, operation, type)

    // Walks the table once and puts each row into exactly one of the two hashes, with its text
    // already converted, so that later lookups cost one or two hash probes instead of a scan with
    // string comparisons over the whole table. Nothing is inserted after this constructor ends;
    // the readers rely on that, as they use the hashes without a lock.
    Index()
    {
        // Row order has no effect on the result as long as each combination of module, operation
        // and type occurs once. If a new row repeated a combination, QHash::insert would replace
        // the earlier text, so the later row would win without any notice.
        for (const CompatibilityText &row : s_texts) {
            // simplified() trims the ends and turns each run of whitespace into one space, so a
            // lookup returns tidy one-line text even if a row is spaced unevenly. Only the text is
            // treated this way; module, operation and type go into the key exactly as written,
            // because they have to equal what the records hold. Placeholders such as %1 pass
            // through unchanged.
            const QString text = QString::fromUtf8(row.text).simplified();
            // The test is on the pointer, not on the length of the string: only nullptr marks a
            // row as valid for any module. A row written with "" as its module would land in
            // byModule and be found only by callers that pass an empty module.
            if (row.module) {
                // For example, the row "Distiller", "Distill", "progress" is stored under those
                // three fields with the text "%1". The type is an ordinary part of the key, so a
                // type beyond info, warning and error needs nothing more than a row of its own.
                byModule.insert(rowKey(QString::fromUtf8(row.module), QString::fromUtf8(row.operation),
                                       QString::fromUtf8(row.type)),
                                text);
            } else {
                // The empty QString() stands in for the null module and must match the one used in
                // the fallback of compatibilityMessage. If the two differed, the general rows
                // would never be found.
                anyModule.insert(rowKey(QString(), QString::fromUtf8(row.operation),
                                        QString::fromUtf8(row.type)),
                                 text);
            }
        }
    }
};

// Gives access to the single shared Index and delays building it until a lookup needs it, so a
// program that never asks for an old record's message does not pay for the conversion of the
// table. The reference stays valid until static objects are destroyed at program exit.
const Index &index()
{
    // Since C++11, when several threads arrive here at once, one runs the constructor and the
    // others wait until it is done, so no thread sees half-filled hashes. The object is const,
    // which also keeps later code from inserting through it while other threads read.
    static const Index s_index; // thread-safe initialisation
    // Returned by reference, so callers share the one instance instead of copying the two hashes.
    return s_index;
}

} // namespace

// Exposes the whole table for callers that need to go through the rows themselves. The rows come
// in table order, those for any module included, so a caller has to expect a null module pointer.
// The texts are the raw ones from the table, without the simplified() step that the index applies.
// The array belongs to this code and has static lifetime: the caller must not free it, and can
// keep the pointer.
const CompatibilityText *compatibilityTexts(int &count)
{
    // std::size takes the length from the array type, so the count follows by itself when rows are
    // added. It works only because s_texts is visible here as an array; the pointer returned below
    // no longer carries its length. Whatever value count had before the call is overwritten.
    count = int(std::size(s_texts));
    // The array decays to a pointer to its first row. Valid indexes run from 0 to count - 1, and
    // no end marker follows the last row, so a loop must stop by count.
    return s_texts;
}

// Finds the text for one record in up to two steps: the row of the given module, then the row for
// any module. "Email", "Compress", "info" is answered by the first step with "Job folder
// compressed". "Email", "Remove", "warning" has no row of its own and gets the general "Warning
// while removing file or folder: %1". "Email", "Start", "info" matches neither and gives an empty
// string. The %1 is not filled in here, and some texts have none, so inserting the record's
// details is left to the caller.
QString compatibilityMessage(const QString &module, const QString &operation, const QString &type)
{
    // No row has an empty operation or type, so such a request could not match; returning here
    // gives the same result without building keys or, on the first call, the index. The module is
    // deliberately absent from the test, since an empty module can still match a general row: "",
    // "Remove", "info" gives "File or folder was removed".
    if (operation.isEmpty() || type.isEmpty())
        return QString();
    // Bound as a const reference, so only const access to the hashes is possible below. That
    // matters for implicitly shared Qt containers: a non-const access could detach or change data
    // that other threads are reading at the same time.
    const Index &lookup = index();
    // constFind tells "found" from "not found" in a single probe, where contains() followed by
    // value() would hash the same key twice. An empty module finds nothing here, as no row is
    // written with an empty module name, and the search moves on to the general rows.
    const auto own = lookup.byModule.constFind(rowKey(module, operation, type));
    // A module's own row takes precedence over a general row with the same operation and type. At
    // present no operation occurs in both groups, so the order decides nothing yet, but a new
    // module row that reuses a general operation such as "Copy" depends on it to be seen. The
    // iterator remains valid because the hash is never modified after construction.
    if (own != lookup.byModule.constEnd())
        return own.value();
    // The caller's module is left out of this key, so a record from a module unknown to the table
    // still gets the general text. "Move", "Move", "info" ends here: the "Move" module has rows
    // only for "ArrivalRemove" and "Calculate", so the answer is the general "File or folder was
    // renamed or moved to destination folder". When this probe fails too, QHash::value returns a
    // default-constructed QString. Since no row has an empty text, an empty result always means
    // that no row matched, for example "Terminate" with type "info", as that operation has only an
    // error row.
    return lookup.anyModule.value(rowKey(QString(), operation, type));
}

} // namespace DVCore
