/*
 * Turns a routing choice into tickets: one function narrows the chosen connections to those to
 * follow, the other records one job going down one connection. The caller's `first` flag links
 * successive calls for the same job: the first call takes the waiting item itself, later ones
 * duplicate it in its folder under a ticket of their own.
 */
#include "server/elements/checkpointrouting_p.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace DVCore;

// With three connections, the first call keeps `jobPath` and the next two copy from it, so the
// item must still be there until the last call. The caller owns the ticket returned; null means
// the copy failed and was logged.
std::unique_ptr<IJT> routeWaitingJob(const CheckpointRouter &router, IJT *job,
                                     const QString &jobPath, const FlowObject &connection,
                                     bool &first, ILogInterface *serverLog)
{
    FileManager *files = FileManager::instance();
    const QString connectionId = connection.getProperty(QStringLiteral("Id"));
    const QString destination = connection.getFieldAsString(QStringLiteral("Destobject"));
    std::unique_ptr<IJT> routed;
    QString routedPath;
    if (first) {
        first = false;
        routed.reset(job->createUpdated());
        // A listing of waiting jobs skips this state unless it asks for all.
        routed->setState(IJTStateCopied);
        routed->setCopiedForConnection(connectionId);
        routed->setHiddenMark(QStringLiteral("No"));
        routed->save();
        routedPath = jobPath;
    } else {
        const QFileInfo item(jobPath);
        const QString copyName = files->generateFileName(item.fileName(), true, false);
        const QString copyPath = item.absoluteDir().absoluteFilePath(copyName);
        // An empty generated name counts as a failed copy, and is tested before the path built
        // from it is used.
        if (copyName.isEmpty() || !FileHandler::copy(jobPath, copyPath, nullptr)) {
            log_assert(QStringLiteral("File can't be copied: ") + jobPath, router.context);
            return nullptr;
        }
        routed.reset(job->createChild());
        routed->setState(IJTStateCopied);
        routed->setCopiedForConnection(connectionId);
        files->setFileIJT(copyPath, routed.get());
        routedPath = copyPath;
    }
    IJTAction action = routed->addAction(router.elementId, destination, routedPath,
                                         QStringLiteral("Folder"), QStringLiteral("Normal"));
    OccurrenceFullInfo processed;
    processed.Type = QStringLiteral("Processed");
    processed.Time = QDateTime::currentDateTime();
    processed.Flow = router.flowName;
    processed.Module = serverLog ? serverLog->getModule() : QString();
    processed.Element = router.elementName;
    processed.ElementId = router.elementId;
    if (router.recordsTarget) {
        // Without a flow the target stays null and the element's name is recorded empty.
        const FlowObject target = router.flow ? router.flow->getFlowObject(destination) : FlowObject();
        processed.OutElement =
            target.isNull() ? QString() : target.getFieldAsString(QStringLiteral("Name"));
        processed.ConnectionType = connection.getFieldAsString(QStringLiteral("Type"));
    }
    routed->addOccurrence(processed);
    routed->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    // The prefix comes from the routed path, so a copy is acquired under its own job id, not the
    // original's.
    files->acquireJobByCheckpoint(FileManager::getPrefix(QFileInfo(routedPath).fileName()));
    action.setProperty(QStringLiteral("Hold"),
                       connection.acceptFile() ? QStringLiteral("No") : QStringLiteral("Yes"));
    // Comes last so that the action, the occurrence and the hold setting are in the saved ticket.
    routed->save();
    return routed;
}

QList<FlowObject> connectionsFollowed(const QList<FlowObject> &chosen, bool multipleOutputs,
                                      QList<FlowObject> *ignored)
{
    // `ignored` is left untouched here, so its earlier contents remain.
    if (multipleOutputs || chosen.size() <= 1)
        return chosen;
    // From A, B, C, only A is followed; B and C are reported.
    if (ignored)
        *ignored = chosen.mid(1);
    return {chosen.first()};
}
