#include "server/engine/filetype.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobhandover.h"
#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace Saroc {

namespace {

const QString kContext = QStringLiteral("FileType::executeJobImpl");

// The name pattern list of a file type text: what stands between its first
// "(" and its last ")", split at ";" with empty parts kept; empty when the
// text has no such pair.
QStringList namePatterns(const QString &fileType)
{
    const int open = fileType.indexOf(QLatin1Char('('));
    const int close = fileType.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return QStringList();
    return fileType.mid(open + 1, close - open - 1).split(QLatin1Char(';'));
}

} // namespace

FileType::FileType(std::shared_ptr<const PcExchange> table) : m_pTable(std::move(table))
{
    m_ready = true;
}

QString FileType::getName()
{
    return QStringLiteral("FileType");
}

QString FileType::getShortName()
{
    return QStringLiteral("File type");
}

std::shared_ptr<const PcExchange> FileType::table() const
{
    return m_pTable ? m_pTable : PcExchange::current();
}

QStringList FileType::getData(const QString &request, ILogInterface *log, const QString &argument)
{
    Q_UNUSED(request)
    Q_UNUSED(log)
    Q_UNUSED(argument)
    const std::shared_ptr<const PcExchange> exchange = table();
    return exchange ? exchange->getAllEntries() : QStringList();
}

QString FileType::extensionFor(const QString &jobName, bool isFolder, const QString &fileType)
{
    if (isFolder)
        return QString();
    const QString suffix = QFileInfo(jobName).completeSuffix();
    QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const QStringList patterns = namePatterns(fileType);
    // The first pattern names the extension when it matches the wildcard
    // "*.*", that is when it holds a dot: "*.pdf" gives ".pdf".
    if (!patterns.isEmpty() && patterns.first().contains(QLatin1Char('.'))) {
        const QString &first = patterns.first();
        extension = first.mid(first.indexOf(QLatin1Char('.')));
    }
    return extension;
}

QString FileType::newJobName(const QString &jobName, const QString &extension)
{
    const int dot = jobName.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? jobName : jobName.left(dot);
    // The extension comes from the element's text: it must not turn the
    // name into a path.
    QString tail = extension.toLower();
    tail.replace(QLatin1Char('/'), QLatin1Char('_'));
    tail.remove(QChar(0));
    return base + tail;
}

JobResult FileType::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Changing file type..."), false);

    const auto fail = [this](const QString &text) {
        log_assert(text, kContext);
        cleanupBeforeExit();
        return JobFailed;
    };

    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull())
        return fail(QStringLiteral("Missing ActiveAction"));
    const QString jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo job(jobPath);
    if (jobPath.isEmpty() || (!job.exists() && !job.isSymLink()))
        return fail(QStringLiteral("Input file does not exists: ") + jobPath);
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull())
        return fail(QStringLiteral("Missing FileType object in the flow"));
    const QList<FlowObject> outgoing = flow->getOutgoingConnections(elementId);
    if (outgoing.isEmpty())
        return fail(QStringLiteral("FileType does not have output folder"));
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
        return fail(QStringLiteral("Missing File type output folder in the flow"));
    const QString folder = destination.getFolderPath(true);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(QStringLiteral("Folder for outgoing connection does not exist: ") + folder);

    const QString fileType = element.getFieldAsString(XMLKey::FILETYPE, ticket, log);
    const bool isFolder = job.isDir() && !job.isSymLink();
    const QString extension = extensionFor(job.fileName(), isFolder, fileType);
    const QString target = QDir(folder).absoluteFilePath(newJobName(job.fileName(), extension));

    QString macType;
    QString macCreator;
    const std::shared_ptr<const PcExchange> exchange = table();
    if (!exchange || !exchange->findFileTypeAndCreator(extension, macType, macCreator)) {
        log_debug(QStringLiteral("Can't find specified file type: ") + fileType, kContext);
        macType.clear();
        macCreator.clear();
    }

    OccurrenceFullInfo occurrence(QStringLiteral("Processed"), flow, getName(), &action);
    occurrence.OutElement = destination.getFieldAsString(XMLKey::NAME);
    occurrence.ConnectionType = connection.getFieldAsString(XMLKey::TYPE);
    return moveFile(job.absoluteFilePath(), target, ticket, log, macType, macCreator,
                    destination.getUniqueId(), occurrence);
}

JobResult FileType::moveFile(const QString &source, const QString &target, const IJT *ticket,
                             ILogInterface *log, const QString &macType,
                             const QString &macCreator, const QString &destinationUniqueId,
                             const OccurrenceFullInfo &occurrence)
{
    fileManager(); // binds the singleton when the loader gave none
    // The codes go onto the job before it moves, so that its watcher never
    // sees it without them.
    if (!macType.isEmpty() && !macCreator.isEmpty()
        && !AppleFiles::setTypeAndCreator(source, macType, macCreator))
        log_assert(QStringLiteral("Can't set file type and creator: ") + source, kContext);
    // The job goes on through the hand-over: its ticket names it where it
    // lands (a stripped name included) before it gets its name there.
    HandOverOutput output;
    output.item = source;
    output.folder = QFileInfo(target).absolutePath();
    output.name = QFileInfo(target).fileName();
    output.folderId = destinationUniqueId;
    if (ticket) {
        output.ticket.reset(ticket->createUpdated());
        output.ticket->setState(IJTStateMoved);
        output.ticket->addOccurrence(occurrence);
    }
    QList<HandOverOutput> outputs{output};
    const HandOverResult handed =
        JobHandOver::place(outputs, ticket, source, JobHandOver::Release::Remove, nullptr);
    const QFileInfo placed(handed.ok ? outputs.first().placed : target);
    LogMessage message;
    message.argument = QFileInfo(placed.absolutePath()).fileName();
    message.outfile = placed.fileName();
    message.outfolder = placed.absolutePath();
    cleanupBeforeExit();
    if (!handed.ok) {
        if (log)
            log->log(SevError, QStringLiteral("Failed to place job '%4' in folder '%1'"), message,
                     true);
        return JobFailed;
    }
    if (log)
        log->log(SevInfo, QStringLiteral("Job '%4' was placed in folder '%1'"), message, false);
    return JobFinished;
}

} // namespace Saroc
