#pragma once
#include <QList>
#include <QString>
#include <memory>

namespace DVCore {
class Flow;
class FlowObject;
class IJT;
class ILogInterface;
} // namespace DVCore

// Who routes a job waiting in a checkpoint: the names its "Processed"
// occurrence records and the context of the assertion of a failed copy.
struct CheckpointRouter
{
    const DVCore::Flow *flow = nullptr;
    QString flowName;
    QString elementId;
    QString elementName;
    QString context;            // e.g. "Checkpoint::fireJob"
    bool recordsTarget = false; // the occurrence also names the destination and connection type
};

// Routes the waiting job (`job`, its file `jobPath`) along one outgoing
// connection: the first connection routed takes the job itself with an
// updated ticket, each later one a copy beside it with a child ticket. The
// routed ticket gets its new action (held when the connection accepts no
// files) and is saved; the caller queues it or hands it to the held list.
// Null when the copy could not be made (asserted).
std::unique_ptr<DVCore::IJT> routeWaitingJob(const CheckpointRouter &router, DVCore::IJT *job,
                                             const QString &jobPath,
                                             const DVCore::FlowObject &connection, bool &first,
                                             DVCore::ILogInterface *serverLog);

// The connections a decision routes a waiting job along, of those it chose
// (`chosen`, the first written first): every one when the checkpoint allows
// multiple outputs, else only the first; `ignored` (if given) gets the
// rest. The rule of every way a job in a checkpoint is decided (a reply
// mail, a client's routing, a client's replacement).
QList<DVCore::FlowObject> connectionsFollowed(const QList<DVCore::FlowObject> &chosen, bool multipleOutputs,
                                              QList<DVCore::FlowObject> *ignored);
