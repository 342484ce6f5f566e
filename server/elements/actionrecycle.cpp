/*
 * Hands the ticket's job to the recycle bin its active action points at, and returns that bin's
 * own result. The file path and element id come from the action, so the flow argument plays no
 * part. Each way out after initBeforeStart() passes through cleanupBeforeExit(); a new early
 * return needs that call too.
 */
#include "server/elements/actionrecycle.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "server/elements/recyclebin.h"
#include "server/engine/flowprocessor.h"

using namespace DVCore;

ActionRecycle::ActionRecycle(FlowProcessor *processor) : m_pProcessor(processor)
{
    m_ready = true;
}

QString ActionRecycle::getName()
{
    return XMLValues::RECYCLEBIN;
}

QString ActionRecycle::getShortName()
{
    return QStringLiteral("Recycle bin");
}

JobResult ActionRecycle::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    Q_UNUSED(flow)
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Moving job into recycle bin..."), false);
    // The ticket supplies the path, the element id and the flow id, so without it there is nothing
    // to look a bin up by.
    if (!ticket) {
        log_assert(QStringLiteral("Missing job ticket"),
                   QStringLiteral("ActionRecycle::executeJobImpl"));
        cleanupBeforeExit();
        return JobFailed;
    }
    const IJTAction action = ticket->getActiveAction();
    const QString path = action.getProperty(XMLKey::SOURCEFILENAME);
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    // Without a processor the bin is null as well, so both cases share the failure branch below.
    RecycleBin *bin =
        m_pProcessor ? m_pProcessor->getRecycleBin(ticket->getFlowId(), elementId) : nullptr;
    JobResult result;
    if (bin) {
        result = bin->deleteFile(path, ticket, log);
    } else {
        // Counting the job as finished would leave it where it is, unseen:
        // it goes to the problem jobs folder with this as its cause.
        log_debug(QStringLiteral("Can not find recycle bin"),
                  QStringLiteral("ActionRecycle::executeJobImpl"));
        if (log)
            log->log(SevError, QStringLiteral("Can not find recycle bin"), true);
        result = JobFailed;
    }
    cleanupBeforeExit();
    return result;
}
