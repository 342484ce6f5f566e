#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>

namespace DVCore {

class Flow;
class FlowObject;

// Which flow element may be connected to which, with what kind of
// connection, and how many connections may leave an element. The one rule
// the designer draws by and the server activates by. A field an element
// does not carry is read from its kind's defaults. Any thread may call it.
class KARNEL_EXPORT ConnectionRule
{
public:
    // What a new connection from `source` to `target` would be: its type
    // ("Filter", "Move", "TrafficLight", "NoOp"...), or empty with the
    // reason in `refusal`. `sourceOutgoing` are the types of the
    // connections already leaving `source` (the one judged not among them).
    static QString connectionType(const FlowObject &source, const FlowObject &target,
                                  const QStringList &sourceOutgoing, QString *refusal = nullptr);

    // How many outgoing connections `element` takes; -1 for any number.
    // `outgoing` are the types of those it has, as above.
    static int outgoingLimit(const FlowObject &element, const QStringList &outgoing);

    // True when `element`, having the connections `outgoing`, may take one
    // more; otherwise `refusal` says why, naming the element.
    static bool takesAnotherOutgoing(const FlowObject &element, const QStringList &outgoing,
                                     QString *refusal = nullptr);

    // The kinds whose jobs wait in a folder of their own between two steps.
    static bool holdsJobsInFolder(const FlowObject &element);
    // The kinds that hand on their jobs from a hidden folder of their own
    // (mail and FTP receive, the job dismantler and assembler).
    static bool handsOnFromOwnFolder(const FlowObject &element);

    // The refusal of a connection from `source` to `target` of `flow` (the
    // connection itself may be in it or not yet) that closes a loop of
    // folders whose connections neither hold nor filter jobs: a job would
    // circle in it for ever. Empty when it closes none.
    static QString endlessLoop(const Flow &flow, const FlowObject &source, const FlowObject &target);

    // One problem of a stored flow's connections.
    struct Problem
    {
        QString objectId; // the connection or element
        QString message;
    };
    // Every connection of `flow` judged by the rule (one that leads from
    // or to no element of the flow, of an unknown type, a second between
    // the same two elements, a traffic light out of an element that tells
    // no outcomes and one of an endless loop among them), every element
    // with more outgoing connections than it takes, and every object whose
    // id another object has.
    static QList<Problem> problems(const Flow &flow);

    // The connections `element` of `flow` lacks by its own declaration
    // (the fields it carries): "IncomingConnections" or
    // "OutgoingConnections" with "RequireAtLeastOne" "Yes" and none; a
    // traffic-light element needs a data connection ("Data" or "Data with
    // log") among its outgoing ones, and an "ExportMetadata" element (its
    // type in any case) also a "Log" one. What the activation refuses and the designer warns of.
    struct Missing
    {
        bool incoming = false;
        bool outgoingChecked = false; // the element requires outgoing connections
        bool trafficLight = false;    // ...judged as a traffic light's
        bool outgoing = false;        // none (a traffic light: no data connection)
        bool outgoingLog = false;     // an "ExportMetadata" element without a log connection
    };
    static Missing missingConnections(const FlowObject &element, const Flow &flow);

    // A field of `element`, or of its kind's defaults when it carries none.
    static QString fieldOf(const FlowObject &element, const QString &name);
};

} // namespace DVCore
