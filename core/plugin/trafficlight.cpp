/*
 * Answers questions about the outgoing connections of a flow element and writes the record of a
 * transfer as XML. The connection checks read the flow they are given: the named success and error
 * checks all go through one general test of a level field, while the warning about discarded jobs
 * walks the connections itself because it also needs their type and traffic kind. The text form
 * and the file form of the XML come from the same document builder, so they hold the same elements
 * in the same order.
 */
#include "core/plugin/trafficlight.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <QDomDocument>

namespace DVCore {

namespace {

// An empty text still leaves an element, only without a text node, so a reader finds every name
// whether or not the transfer filled it. The DOM escapes characters such as & and < when it is
// written out.
void appendText(QDomDocument &document, QDomElement &parent, const QString &name,
                const QString &text)
{
    QDomElement element = document.createElement(name);
    if (!text.isEmpty())
        element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

QString yesNo(bool value)
{
    return value ? XMLValues::YES : XMLValues::NO;
}

// Written to the second and without a zone or offset: the digits are those of whatever time zone
// the QDateTime holds. An invalid time, such as that of a transfer that never ended, becomes an
// empty element.
QString isoTime(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) : QString();
}

QDomDocument resultDocument(const NetworkToolsTrafficLightLogInfo &info)
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("ProcessingResults"));
    document.appendChild(root);
    appendText(document, root, QStringLiteral("FlowElementType"), info.flowElementType);
    appendText(document, root, QStringLiteral("JobName"), info.jobName);
    appendText(document, root, QStringLiteral("JobNameProper"), info.jobNameProper);
    appendText(document, root, QStringLiteral("JobUniqueNamePrefix"), info.jobUniqueNamePrefix);
    appendText(document, root, QStringLiteral("JobPath"), info.jobPath);
    appendText(document, root, QStringLiteral("JobOrigin"), info.jobOrigin);
    appendText(document, root, QStringLiteral("JobExtension"), info.jobExtension);
    appendText(document, root, QStringLiteral("JobByteCount"), QString::number(info.jobByteCount));
    appendText(document, root, QStringLiteral("JobFileCount"), QString::number(info.jobFileCount));
    appendText(document, root, QStringLiteral("JobIsFile"), yesNo(info.jobIsFile));
    // Derived from the same flag as JobIsFile, so exactly one of the two elements says yes.
    appendText(document, root, QStringLiteral("JobIsFolder"), yesNo(!info.jobIsFile));
    appendText(document, root, QStringLiteral("JobPriority"), QString::number(info.jobPriority));
    appendText(document, root, QStringLiteral("JobArrivalStamp"),
               QString::number(info.jobArrivalStamp));
    appendText(document, root, QStringLiteral("FlowName"), info.flowName);
    appendText(document, root, QStringLiteral("FlowElementName"), info.flowElementName);
    appendText(document, root, QStringLiteral("ServerLoginName"), info.serverLoginName);
    appendText(document, root, QStringLiteral("ServerAddress"), info.serverAddress);
    appendText(document, root, QStringLiteral("ServerPort"), QString::number(info.serverPort));
    appendText(document, root, QStringLiteral("ProcessingStarted"), isoTime(info.processingStarted));
    appendText(document, root, QStringLiteral("ProcessingEnded"), isoTime(info.processingEnded));
    appendText(document, root, QStringLiteral("Destination"), info.destination);
    appendText(document, root, QStringLiteral("JobUserName"), info.jobUserName);
    QDomElement files = document.createElement(QStringLiteral("JobFiles"));
    for (const QString &file : info.jobFiles)
        appendText(document, files, QStringLiteral("File"), file);
    root.appendChild(files);
    return document;
}

} // namespace

bool NetworkToolsTrafficLightHelper::hasOutgoingConnections(const Flow *flow,
                                                            const QString &elementId)
{
    return flow && !flow->getOutgoingConnections(elementId).isEmpty();
}

bool NetworkToolsTrafficLightHelper::hasConnection(const Flow *flow, const QString &elementId,
                                                   const QString &levelField,
                                                   const QString &kind)
{
    // Without a flow the answer is false, the same as for an element with no connections.
    if (!flow)
        return false;
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    for (const FlowObject &connection : connections) {
        const FlowObjectField field = connection.getField(levelField);
        // A connection that lacks the level field is passed over like one that refuses the level;
        // the search goes on with the next connection.
        if (field.isNull() || field.getValue() != XMLValues::YES)
            continue;
        const QString availableFor = field.getProperty(XMLKey::AVAILABLEFOR);
        if (availableFor.isEmpty())
            return true;
        // The items are compared whole, so part of a name does not match: with the list
        // "Data;Log", the kind "log" matches the second item, while "Dat" matches none.
        const QStringList kinds = availableFor.split(QLatin1Char(';'));
        for (const QString &item : kinds) {
            if (item.compare(kind, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

// Returns false at the first connection that takes failed data, and warns only after all have been
// looked at. With one traffic light for data at Success alone and another for logs at Error,
// neither takes the failed job, so the warning is logged. Unlike hasConnection, this tests each
// connection against its own traffic kind, not one the caller asks for.
bool NetworkToolsTrafficLightHelper::warnIfFailedJobsDiscarded(const Flow *flow,
                                                               const QString &elementId)
{
    if (!flow)
        return false;
    bool trafficLights = false;
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    for (const FlowObject &connection : connections) {
        if (connection.getFieldAsString(XMLKey::TYPE) != XMLValues::CONNECTION_TRAFFICLIGHT)
            continue;
        trafficLights = true;
        const QString kind = connection.getFieldAsString(XMLKey::TRAFFICTYPE);
        // A connection that carries no job data still counts as a traffic light above, but can't
        // save a failed job, whatever its Error field says.
        if (kind != XMLValues::DATA && kind != XMLValues::DATAWITHLOG)
            continue;
        const FlowObjectField field = connection.getField(XMLKey::ERROR_);
        if (field.isNull() || field.getValue() != XMLValues::YES)
            continue;
        const QString availableFor = field.getProperty(XMLKey::AVAILABLEFOR);
        if (availableFor.isEmpty())
            return false;
        for (const QString &item : availableFor.split(QLatin1Char(';'))) {
            if (item.compare(kind, Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    // With no traffic-light connection at all, the lack of an Error level means nothing here and
    // no warning is due.
    if (!trafficLights)
        return false;
    const QString name = flow->getFlowObject(elementId).getFieldAsString(XMLKey::NAME);
    LogMessage message;
    message.severity = SevWarning;
    message.operation = QStringLiteral("Failed jobs of element '%1' will be discarded: none of its "
                                       "outgoing connections takes the level Error");
    message.argument = name;
    message.flow = flow->getFlowName();
    message.element = name;
    Logging::instance()->log(message, false);
    return true;
}

bool NetworkToolsTrafficLightHelper::hasDataWithLogSuccessConnection(const Flow *flow,
                                                                     const QString &elementId)
{
    return hasConnection(flow, elementId, XMLKey::SUCCESS, XMLValues::DATAWITHLOG);
}

bool NetworkToolsTrafficLightHelper::hasLogSuccessConnection(const Flow *flow,
                                                             const QString &elementId)
{
    return hasConnection(flow, elementId, XMLKey::SUCCESS, XMLValues::LOG);
}

// Asks for the data kind alone: a connection whose list names only data with log does not count
// here, although warnIfFailedJobsDiscarded accepts either kind. An empty list still counts.
bool NetworkToolsTrafficLightHelper::hasDataErrorConnection(const Flow *flow,
                                                            const QString &elementId)
{
    return hasConnection(flow, elementId, XMLKey::ERROR_, XMLValues::DATA);
}

QString NetworkToolsTrafficLightHelper::xmlResult(const NetworkToolsTrafficLightLogInfo &info)
{
    return resultDocument(info).toString(4);
}

QString NetworkToolsTrafficLightHelper::generateXmlResult(const NetworkToolsTrafficLightLogInfo &info,
                                                          const QString &folder)
{
    QDomDocument document = resultDocument(info);
    const QString path = FileHandler::getTempFilePath(QStringLiteral("netsendxml"), folder);
    if (path.isEmpty())
        return QString();
    // A QDomNode is a handle on the same tree, so this copies no content.
    QDomNode node = document;
    if (!FileHandler::saveDomElement(node, path))
        return QString();
    return path;
}

// The bound starts at now and drops to each earlier time found, so one pass over an unsorted list
// is enough. With times 10:00, 09:00 and 09:30, all past, it goes to 10:00, then 09:00, and 09:30
// no longer qualifies.
QString NetworkToolsTrafficLightHelper::getMostRecentOccurrence(const IJT *ticket)
{
    if (!ticket)
        return QString();
    const QList<OccurrenceFullInfo> produced =
        ticket->getOccurenceList(XMLKey::OCCURRENCEPRODUCED);
    QDateTime best = Clock::now();
    bool found = false;
    OccurrenceFullInfo chosen;
    for (const OccurrenceFullInfo &occurrence : produced) {
        // The comparison is strict: of two equal times the first listed stays, and an occurrence
        // stamped now or later is never chosen.
        if (occurrence.Time.isValid() && occurrence.Time < best) {
            chosen = occurrence;
            best = occurrence.Time;
            found = true;
        }
    }
    // The type is tested on the chosen occurrence alone; if it differs, the result is empty and no
    // other occurrence is tried.
    if (!found || chosen.Type != XMLKey::OCCURRENCEPRODUCED)
        return QString();
    return chosen.Origin;
}

} // namespace DVCore
