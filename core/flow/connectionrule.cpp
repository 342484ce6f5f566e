#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"

namespace DVCore {

namespace {

const QString kConnectionClass = QStringLiteral("connection");
const QString kCategory = QStringLiteral("Category");
const QString kCount = QStringLiteral("Count");
const QString kConsumer = QStringLiteral("consumer");
const QString kProducer = QStringLiteral("producer");
const QString kScriptPackage = QStringLiteral("ScriptPackage");

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isKind(const FlowObject &element, const QString &kind)
{
    return sameText(ConnectionRule::fieldOf(element, XMLKey::TYPE), kind);
}

bool isOneOf(const FlowObject &element, const QStringList &kinds)
{
    const QString type = ConnectionRule::fieldOf(element, XMLKey::TYPE);
    for (const QString &kind : kinds) {
        if (sameText(type, kind))
            return true;
    }
    return false;
}

QString nameOf(const FlowObject &element)
{
    return ConnectionRule::fieldOf(element, XMLKey::NAME);
}

// The field itself, or its kind's default when the element carries none.
FlowObjectField fieldOrDefault(const FlowObject &element, const QString &name)
{
    const FlowObjectField own = element.getField(name, false);
    if (!own.isNull())
        return own;
    const FlowObjectField type = element.getField(XMLKey::TYPE, false);
    if (type.isNull())
        return FlowObjectField();
    const FlowObject *defaults = FlowObject::getStaticObject(type.getValue());
    return defaults ? defaults->getField(name, false) : FlowObjectField();
}

// The built-in tools that place each product through one connection only:
// the engine hands the job to the first and never to a second.
const QStringList &singleOutputKinds()
{
    static const QStringList kinds{XMLValues::COMPRESS, XMLValues::UNCOMPRESS, XMLValues::FILETYPE,
                                   XMLValues::XSLTTRANSFORM};
    return kinds;
}

// A script element without its script package does nothing yet.
bool isEmptyScript(const FlowObject &element)
{
    return isKind(element, XMLValues::SCRIPTELEMENT)
        && ConnectionRule::fieldOf(element, kScriptPackage).isEmpty();
}

// Nothing ever leaves these: a consumer ends a job's road, as an archive
// hierarchy does.
bool passesNothingOn(const FlowObject &element)
{
    return ConnectionRule::fieldOf(element, kCategory) == kConsumer
        || isKind(element, XMLValues::ARCHIVEHIERARCHY) || isEmptyScript(element);
}

// The kinds that bring jobs into a flow from outside it (remote users, a
// hierarchy of input folders, the jobs that failed): nothing hands them a
// job, and the engine has no step that would take one in.
bool takesNoIncoming(const FlowObject &element)
{
    static const QStringList kinds{XMLValues::SUBMITPOINT, XMLValues::SUBMITHIERARCHY,
                                   XMLValues::PROBLEMFILESFOLDER};
    return ConnectionRule::fieldOf(element, kCategory) == kProducer || isOneOf(element, kinds);
}

// The connection types the engine knows.
bool isKnownConnectionType(const QString &type)
{
    return sameText(type, XMLValues::CONNECTION_FILTER) || sameText(type, XMLValues::CONNECTION_MOVE)
        || sameText(type, XMLValues::CONNECTION_NOOP) || sameText(type, XMLValues::CONNECTION_TRAFFICLIGHT);
}

// A connection that hands on every job at once: no hold, no filter. A
// field it does not carry is the default's (all jobs, none held).
bool passesEveryJob(const FlowObject &connection)
{
    if (sameText(ConnectionRule::fieldOf(connection, QStringLiteral("Hold")), XMLValues::YES))
        return false;
    const FlowObjectField include = connection.getField(QStringLiteral("IncludeMask"), false);
    if (!include.isNull() && !sameText(include.getSubType(), QStringLiteral("allfiles"))
        && !sameText(include.getValue(), QStringLiteral("All Files")))
        return false;
    const FlowObjectField exclude = connection.getField(QStringLiteral("ExcludeMask"), false);
    if (!exclude.isNull() && !sameText(exclude.getSubType(), QStringLiteral("nofiles"))
        && !sameText(exclude.getValue(), QStringLiteral("No Files")))
        return false;
    return true;
}

// The elements a job reaches from `from` through folders and connections
// that pass every job, `from` itself not counted unless a road leads back.
// Bounded by the flow's size: each element is visited once.
bool reachesThroughPlainFolders(const Flow &flow, const QString &from, const QString &to)
{
    QStringList pending{from};
    QStringList seen;
    while (!pending.isEmpty()) {
        const QString id = pending.takeLast();
        for (const FlowObject &connection : flow.getOutgoingConnections(id)) {
            if (!passesEveryJob(connection))
                continue;
            const QString next = ConnectionRule::fieldOf(connection, XMLKey::DESTOBJECT);
            if (next == to)
                return true;
            if (seen.contains(next) || !isKind(flow.getFlowObject(next), XMLValues::FOLDER))
                continue;
            seen.append(next);
            pending.append(next);
        }
    }
    return false;
}

// What a connection carries (for a traffic light data, log, which
// outcomes; for a filter which jobs): two connections between the same
// elements that carry different things each hand on jobs of their own.
QString carriedBy(const FlowObject &connection)
{
    static const QStringList looks{QStringLiteral("Name"), QStringLiteral("Straightline"),
                                   QStringLiteral("CorneringFactor"), QStringLiteral("Hold"),
                                   QStringLiteral("Type")};
    QString carried;
    for (const FlowObjectField &field : connection.getFields()) {
        if (!looks.contains(field.getName()))
            carried += QLatin1Char('|') + field.getName() + QLatin1Char('=') + field.getValue();
    }
    return carried;
}

QString quotedName(const Flow &flow, const QString &id)
{
    const FlowObject element = flow.getFlowObject(id);
    const QString name = element.isNull() ? QString() : nameOf(element);
    return QStringLiteral("'%1'").arg(name.isEmpty() ? id : name);
}

QStringList outgoingTypes(const Flow &flow, const QString &id, const QString &leaving = QString())
{
    QStringList types;
    for (const FlowObject &connection : flow.getOutgoingConnections(id)) {
        if (!leaving.isEmpty() && connection.getProperty(XMLKey::ID_) == leaving)
            continue;
        types.append(ConnectionRule::fieldOf(connection, XMLKey::TYPE));
    }
    return types;
}

} // namespace

ConnectionRule::Missing ConnectionRule::missingConnections(const FlowObject &element, const Flow &flow)
{
    Missing missing;
    const QString id = element.getProperty(XMLKey::ID_);
    const auto value = [](const FlowObject &object, const QString &name) {
        const FlowObjectField field = object.getField(name, false);
        return field.isNull() ? QString() : field.getValue();
    };
    const FlowObjectField incoming = element.getField(XMLKey::INCOMINGCONNECTIONS, false);
    missing.incoming = !incoming.isNull() && incoming.getProperty(XMLKey::REQUIREATLEASTONE) == XMLValues::YES
        && flow.getIncomingConnections(id).isEmpty();
    const FlowObjectField outgoingField = element.getField(XMLKey::OUTGOINGCONNECTIONS, false);
    if (outgoingField.isNull() || outgoingField.getProperty(XMLKey::REQUIREATLEASTONE) != XMLValues::YES)
        return missing;
    missing.outgoingChecked = true;
    const QList<FlowObject> outgoing = flow.getOutgoingConnections(id);
    if (value(element, XMLKey::CONNECTIONTYPE) != XMLValues::CONNECTION_TRAFFICLIGHT) {
        missing.outgoing = outgoing.isEmpty();
        return missing;
    }
    missing.trafficLight = true;
    bool data = false;
    bool log = false;
    for (const FlowObject &connection : outgoing) {
        const QString traffic = value(connection, XMLKey::TRAFFICTYPE);
        data = data || traffic == XMLValues::DATA || traffic == XMLValues::DATAWITHLOG;
        log = log || traffic == XMLValues::LOG;
    }
    missing.outgoing = !data;
    missing.outgoingLog =
        !log && value(element, XMLKey::TYPE).compare(XMLValues::EXPORTMETADATA, Qt::CaseInsensitive) == 0;
    return missing;
}

QString ConnectionRule::fieldOf(const FlowObject &element, const QString &name)
{
    const FlowObjectField field = fieldOrDefault(element, name);
    return field.isNull() ? QString() : field.getValue();
}

bool ConnectionRule::holdsJobsInFolder(const FlowObject &element)
{
    static const QStringList kinds{XMLValues::FOLDER,         XMLValues::RECYCLEBIN,
                                   XMLValues::SUBMITHIERARCHY, XMLValues::ARCHIVEHIERARCHY,
                                   XMLValues::SUBMITPOINT,     XMLValues::CHECKPOINT,
                                   XMLValues::PROBLEMFILESFOLDER};
    return isOneOf(element, kinds);
}

bool ConnectionRule::handsOnFromOwnFolder(const FlowObject &element)
{
    static const QStringList kinds{XMLValues::MAILRECEIVE, XMLValues::FTPRECEIVE,
                                   XMLValues::JOBDISMANTLER, XMLValues::JOBASSEMBLER};
    return isOneOf(element, kinds);
}

int ConnectionRule::outgoingLimit(const FlowObject &element, const QStringList &outgoing)
{
    if (passesNothingOn(element))
        return 0;
    // A folder that feeds an application feeds nothing else.
    if (isKind(element, XMLValues::FOLDER)) {
        for (const QString &type : outgoing) {
            if (sameText(type, XMLValues::CONNECTION_NOOP))
                return 1;
        }
        return -1;
    }
    if (isOneOf(element, singleOutputKinds()))
        return 1;
    const FlowObjectField connectionType = fieldOrDefault(element, XMLKey::CONNECTIONTYPE);
    if (connectionType.isNull())
        return -1;
    // A declared count ("1", "unlim", "no") bounds the connections; a text
    // that is no count leaves the decision to "OutgoingConnections".
    QString count = connectionType.getProperty(kCount).toLower();
    if (count.isEmpty()) {
        // A stored element may have lost the count its kind declares.
        const FlowObject *defaults = FlowObject::getStaticObject(fieldOf(element, XMLKey::TYPE));
        if (defaults)
            count = defaults->getField(XMLKey::CONNECTIONTYPE, false).getProperty(kCount).toLower();
    }
    if (count == QLatin1String("unlim"))
        return -1;
    if (count == QLatin1String("no"))
        return 0;
    bool isNumber = false;
    const int most = count.toInt(&isNumber);
    if (isNumber && most >= 0)
        return most;
    // The element defaults say "Yes" (any number, often with at least one
    // required), "Unlimited", "One" or "No"; most carry no such field at all
    // and take the connections of their "ConnectionType".
    const FlowObjectField rule = fieldOrDefault(element, XMLKey::OUTGOINGCONNECTIONS);
    if (rule.isNull())
        return -1;
    const QString allowed = rule.getValue().trimmed().toLower();
    if (allowed.isEmpty() || allowed == QLatin1String("yes") || allowed == QLatin1String("unlimited"))
        return -1;
    if (allowed == QLatin1String("one"))
        return 1;
    return 0;
}

bool ConnectionRule::takesAnotherOutgoing(const FlowObject &element, const QStringList &outgoing,
                                          QString *refusal)
{
    const int most = outgoingLimit(element, outgoing);
    if (most < 0 || outgoing.size() < most)
        return true;
    if (refusal) {
        if (most == 0)
            *refusal = QStringLiteral("'%1' passes no job on: it takes no outgoing connection")
                           .arg(nameOf(element));
        else if (most == 1)
            *refusal = QStringLiteral("'%1' hands each job to one outgoing connection only")
                           .arg(nameOf(element));
        else
            *refusal = QStringLiteral("'%1' takes at most %2 outgoing connections")
                           .arg(nameOf(element))
                           .arg(most);
    }
    return false;
}

QString ConnectionRule::connectionType(const FlowObject &source, const FlowObject &target,
                                       const QStringList &sourceOutgoing, QString *refusal)
{
    const auto refuse = [refusal](const QString &why) {
        if (refusal)
            *refusal = why;
        return QString();
    };
    if (source.isNull() || target.isNull())
        return refuse(QStringLiteral("The connection lacks an element at one end"));
    const QString from = nameOf(source);
    const QString to = nameOf(target);
    if (isEmptyScript(source))
        return refuse(QStringLiteral("'%1' takes connections once its script package is chosen").arg(from));
    if (passesNothingOn(source))
        return refuse(QStringLiteral("'%1' passes no job on: it takes no outgoing connection").arg(from));
    if (takesNoIncoming(target))
        return refuse(QStringLiteral("'%1' takes no incoming connection").arg(to));
    if (isEmptyScript(target))
        return refuse(QStringLiteral("'%1' takes connections once its script package is chosen").arg(to));
    // Its package declares whether it takes jobs; a stored element that
    // names a package and no answer takes them, as it always did.
    const QString incoming = fieldOf(target, XMLKey::INCOMINGCONNECTIONS);
    if (isKind(target, XMLValues::SCRIPTELEMENT) && !incoming.isEmpty() && !sameText(incoming, XMLValues::YES))
        return refuse(QStringLiteral("'%1' takes no incoming connection: its script package declares none")
                          .arg(to));

    // An application is fed by one folder and hands back to folders.
    const bool sourceIsFolder = isKind(source, XMLValues::FOLDER);
    const bool targetIsFolder = isKind(target, XMLValues::FOLDER);
    if (isKind(target, XMLValues::APPLICATION)) {
        if (!sourceIsFolder)
            return refuse(QStringLiteral("Only a folder feeds the application '%1'").arg(to));
        if (!sourceOutgoing.isEmpty())
            return refuse(
                QStringLiteral("'%1' feeds the application '%2' and nothing else: it has other "
                               "outgoing connections")
                    .arg(from, to));
        return XMLValues::CONNECTION_NOOP;
    }
    if (isKind(source, XMLValues::APPLICATION)) {
        if (!targetIsFolder)
            return refuse(QStringLiteral("The application '%1' hands its jobs to folders only").arg(from));
        return XMLValues::CONNECTION_NOOP;
    }

    QString refused;
    if (!takesAnotherOutgoing(source, sourceOutgoing, &refused))
        return refuse(refused);

    if (!holdsJobsInFolder(source) && !holdsJobsInFolder(target) && !handsOnFromOwnFolder(source))
        return refuse(QStringLiteral("The connection from '%1' to '%2' has no folder at either end; put a "
                                     "folder between the two flow elements")
                          .arg(from, to));
    // A folder's connections filter; every other element's are of the kind
    // it declares, a plain move where it declares none.
    if (sourceIsFolder)
        return XMLValues::CONNECTION_FILTER;
    const QString type = fieldOf(source, XMLKey::CONNECTIONTYPE);
    return type.isEmpty() ? XMLValues::CONNECTION_MOVE : type;
}

QString ConnectionRule::endlessLoop(const Flow &flow, const FlowObject &source, const FlowObject &target)
{
    if (!isKind(source, XMLValues::FOLDER) || !isKind(target, XMLValues::FOLDER))
        return QString();
    const QString from = source.getProperty(XMLKey::ID_);
    const QString to = target.getProperty(XMLKey::ID_);
    if (from == to || reachesThroughPlainFolders(flow, to, from))
        return QStringLiteral("The connection from '%1' to '%2' closes a loop of folders that no hold or "
                              "filter ends: a job would circle in it for ever")
            .arg(nameOf(source), nameOf(target));
    return QString();
}

QList<ConnectionRule::Problem> ConnectionRule::problems(const Flow &flow)
{
    QList<Problem> found;
    QStringList ids;
    QStringList joined; // "source>target" of the connections judged so far
    for (const FlowObject &object : flow.getFlowObjects()) {
        const QString id = object.getProperty(XMLKey::ID_);
        if (ids.contains(id)) {
            found.append(Problem{id, QStringLiteral("Two objects of the flow have the id '%1'").arg(id)});
            continue;
        }
        ids.append(id);
        if (object.getProperty(XMLKey::CLASS) == kConnectionClass) {
            const QString sourceId = fieldOf(object, XMLKey::SOURCEOBJECT);
            const QString targetId = fieldOf(object, XMLKey::DESTOBJECT);
            const FlowObject source = flow.getFlowObject(sourceId);
            const FlowObject target = flow.getFlowObject(targetId);
            if (source.isNull() || target.isNull()
                || source.getProperty(XMLKey::CLASS) == kConnectionClass
                || target.getProperty(XMLKey::CLASS) == kConnectionClass) {
                found.append(Problem{
                    id, QStringLiteral("The connection '%1' from %2 to %3 leads from or to an element the "
                                       "flow does not hold")
                            .arg(id, quotedName(flow, sourceId), quotedName(flow, targetId))});
                continue;
            }
            const QString stored = fieldOf(object, XMLKey::TYPE);
            if (!isKnownConnectionType(stored)) {
                found.append(Problem{id, QStringLiteral("The connection from '%1' to '%2' is of the unknown "
                                                        "type '%3'")
                                             .arg(nameOf(source), nameOf(target), stored)});
                continue;
            }
            const QString pair = carriedBy(object);
            if (joined.contains(pair)) {
                found.append(Problem{id, QStringLiteral("'%1' is connected to '%2' more than once: every "
                                                        "job would arrive twice")
                                             .arg(nameOf(source), nameOf(target))});
                continue;
            }
            joined.append(pair);
            // Judged as the last one drawn: an element's count is told once,
            // on the element, below.
            const QStringList others = outgoingTypes(flow, source.getProperty(XMLKey::ID_), id);
            QString why;
            const QString type = connectionType(source, target, QStringList(), &why);
            if (type.isEmpty()
                || (isKind(target, XMLValues::APPLICATION)
                    && connectionType(source, target, others, &why).isEmpty())) {
                found.append(Problem{id, why});
                continue;
            }
            // Outcomes are told by the elements that declare them; a
            // traffic light out of any other hands its jobs to no one.
            if (sameText(stored, XMLValues::CONNECTION_TRAFFICLIGHT)
                && !sameText(type, XMLValues::CONNECTION_TRAFFICLIGHT)) {
                found.append(Problem{id, QStringLiteral("The connection from '%1' to '%2' is a %3 "
                                                        "connection; '%1' hands its jobs on through %4 "
                                                        "connections")
                                             .arg(nameOf(source), nameOf(target), stored, type)});
                continue;
            }
            // Told by each connection of the loop, naming its two ends.
            const QString loop = passesEveryJob(object) ? endlessLoop(flow, source, target) : QString();
            if (!loop.isEmpty())
                found.append(Problem{id, loop});
            continue;
        }
        if (object.getProperty(XMLKey::CLASS) != XMLKey::OBJECTCLASS)
            continue;
        const QStringList outgoing = outgoingTypes(flow, id);
        const int most = outgoingLimit(object, outgoing);
        // Judged without connections a pair refusal already names.
        if (most > 0 && outgoing.size() > most) {
            QString why;
            takesAnotherOutgoing(object, outgoing, &why);
            found.append(Problem{id, why + QStringLiteral(", and has %1").arg(outgoing.size())});
        }
    }
    return found;
}

} // namespace DVCore
