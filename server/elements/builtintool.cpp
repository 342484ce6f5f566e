#include "server/elements/builtintool.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobhandover.h"
#include "core/plugin/jobdeadline.h"
#include "server/engine/actionarrival.h"
#include <QDir>
#include <QFileInfo>

using namespace DVCore;

namespace {

const QString kFrame = QStringLiteral("BuiltInTool::executeJobImpl");

// True when something (a dangling link included) is at the path.
bool itemExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

BuiltInTool::BuiltInTool() = default;

BuiltInTool::~BuiltInTool() = default;

void BuiltInTool::warnRenamed(ILogInterface *log, const QList<QPair<QString, QString>> &renamed,
                              const QString &operation)
{
    if (!log)
        return;
    for (const auto &names : renamed) {
        LogMessage message;
        message.argument = names.first;
        message.outfile = names.second;
        log->log(SevWarning, operation, message, false);
    }
}

bool BuiltInTool::isSingleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

JobResult BuiltInTool::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    fileManager(); // binds the singleton when the loader gave none
    initBeforeStart();
    const auto fail = [this](const QString &text) {
        log_assert(text, kFrame);
        cleanupBeforeExit();
        return JobFailed;
    };

    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull())
        return fail(QStringLiteral("Missing ActiveAction"));
    const QString source = action.getProperty(XMLKey::SOURCEFILENAME);
    if (!itemExists(source))
        return fail(QStringLiteral("Input file does not exists: ") + source);
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull())
        return fail(QStringLiteral("Missing buit-in tool object in the flow"));
    const QList<FlowObject> outgoing = flow->getOutgoingConnections(elementId);
    if (outgoing.isEmpty())
        return fail(QStringLiteral("Built-in tool does not have output folder"));
    // Each product is placed through one connection; a flow with more is
    // refused at activation, and one that got here anyway fails the job
    // rather than leave the other connections without a word.
    if (outgoing.size() > 1)
        return fail(QStringLiteral("'%1' hands each job to one outgoing connection only, and has %2")
                        .arg(element.getFieldAsString(XMLKey::NAME))
                        .arg(outgoing.size()));
    const FlowObject &connection = outgoing.first();
    const FlowObject destination =
        flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (destination.isNull())
        return fail(QStringLiteral("Missing built-in tool output folder in the flow"));
    const QString folder = destination.getFolderPath(true);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(QStringLiteral("Folder for outgoing connection does not exist: ") + folder);
    // The products are made in the temporary folder: without it they would
    // land in the process's current folder.
    const QString tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir())
        return fail(QStringLiteral("Temporary directory does not exists: ") + tempFolder);

    ToolInfo info;
    info.tempFolder = tempFolder;
    info.sourceFile = source;
    info.toolObject = element;
    const QString sourceKey = cleanAbsolute(source);
    // Temporary leftovers only: the job's own source stays where it is (a
    // product that is the source and could not be placed remains the job).
    const auto removeLeftovers = [&] {
        const QStringList leftovers = info.outputFiles + info.tempFiles;
        for (const QString &path : leftovers) {
            if (!itemExists(path) || cleanAbsolute(path) == sourceKey)
                continue;
            if (!FileHandler::remove(path, false))
                log_debug(QStringLiteral("Failed remove file: ") + path, kFrame);
        }
    };
    const int custom = executeJobImplCustomPart(flow, ticket, action, &info, log);
    if (custom == kCustomPartWaits) {
        // Nothing of the attempt is kept; the job stays where it is and
        // runs again after the retry interval of unreachable folders.
        removeLeftovers();
        cleanupBeforeExit();
        ActionArrival::retryGrantedLater(ticket);
        return JobReturned;
    }
    if (custom != 0) {
        // What a failed tool made (a part of an extraction, a part of an
        // archive) goes with the failure; the job is parked as it came.
        removeLeftovers();
        cleanupBeforeExit();
        return JobFailed;
    }

    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
    occurrence.OutElement = destination.getFieldAsString(XMLKey::NAME);
    occurrence.ConnectionType = connection.getFieldAsString(XMLKey::TYPE);

    // Every product goes out through the hand-over, together or not at
    // all, and the source goes with the last step.
    if (!JobDeadline::claimResultsOf(ticket)) {
        log_debug(QStringLiteral("The job was given up at its time-out; its products are not "
                                 "placed"),
                  kFrame);
        removeLeftovers();
        cleanupBeforeExit();
        return JobFailed;
    }
    QList<HandOverOutput> outputs;
    const int products = int(qMin(info.outputFiles.size(), info.outputNames.size()));
    for (int i = 0; i < products; ++i) {
        HandOverOutput output;
        output.item = info.outputFiles.at(i);
        output.folder = QFileInfo(folder).absoluteFilePath();
        output.name = info.outputNames.at(i);
        output.folderId = destination.getUniqueId();
        if (ticket) {
            output.ticket.reset(ticket->createUpdated());
            output.ticket->setState(IJTStateMoved);
            output.ticket->addOccurrence(occurrence);
        }
        outputs.append(output);
    }
    const HandOverResult handed =
        JobHandOver::place(outputs, ticket, source, JobHandOver::Release::Remove, log);
    const JobResult result = handed.ok ? JobFinished : JobFailed;
    cleanupBeforeExit();
    removeLeftovers();
    return result;
}
