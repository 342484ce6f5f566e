#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scripthost/objectmodel/pair.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include "scriptapi/job/joblist.h"
#include <cstring>

// The flow element that runs the script ('Wndr'), its environment ('SEnv')
// and its connections ('sCon', seen as 'iCon' and 'oCon' through the
// element's input and output connections). Values come from the current
// objects of the run on the calling thread.

namespace {

enum : DescType {
    cWendro = aeCode("Wndr"),
    cEnvironment = aeCode("SEnv"),
    cConnection = aeCode("sCon"),
    cInputConnection = aeCode("iCon"),
    cOutputConnection = aeCode("oCon"),
    cJob = aeCode("sJob"),
    cPair = aeCode("sPar"),
    cWendroProperties = aeCode("sPrp"),
    cConnectionProperties = aeCode("cPrp"),
    cGlobalWendro = aeCode("gWnd"),
    cGlobalEnvironment = aeCode("gEnv"),
    // Wendro properties.
    pFlowName = aeCode("Flnm"),
    pElementName = aeCode("Elnm"),
    pScriptName = aeCode("Scnm"),
    pTimerInterval = aeCode("WnIt"),
    pElementID = aeCode("EliD"),
    pDeactivating = aeCode("deAc"),
    // Environment properties.
    pIsWindows = aeCode("Wnds"),
    pIsMac = aeCode("SMac"),
    pServerName = aeCode("SSrv"),
    pApplicationPath = aeCode("aPpa"),
    pSecondsLeft = aeCode("seLe"),
    pLanguage = aeCode("LaNg"),
    pLanguageEnvironment = aeCode("LaEn"),
    // Connection properties.
    pConnectionName = aeCode("sNam"),
    pOnHold = aeCode("coHo"),
    pConnectionType = aeCode("sCtp"),
    pAllowsSuccess = aeCode("allS"),
    pAllowsWarning = aeCode("allW"),
    pAllowsError = aeCode("allE"),
    pConnectionID = aeCode("CEid"),
    // Parameters of the connection property value commands.
    keyPropertyTag = aeCode("GlTg"),
    keyObjectReference = aeCode("sAjb")
};

ConnectionList *wendroConnections(Wendro *wendro, DescType kind)
{
    return qobject_cast<ConnectionList *>(kind == cInputConnection ? wendro->getInConnections()
                                                                   : wendro->getOutConnections());
}

Connection *connectionOfToken(const MOSLToken &token)
{
    return qobject_cast<Connection *>(token.tokenObject);
}

JobList *connectionJobs(const MOSLToken &container, DescType desiredClass)
{
    Connection *connection = connectionOfToken(container);
    if (!gWendroObject || !connection || desiredClass != cJob)
        return nullptr;
    return qobject_cast<JobList *>(gWendroObject->getJobsForConnection(connection));
}

OSErr wendroPairToken(Pair *pair, MOSLToken &out)
{
    if (!pair)
        return errAENoSuchObject;
    InitObjectMOSLToken(out, cPair, pair);
    return noErr;
}

// 'oCva' and 'oCvl': the value of a property of the connection.
OSErr connectionPropertyValue(const MOSLToken &token, const AEDesc &event, QVariant &value)
{
    Connection *connection = connectionOfToken(token);
    if (!connection)
        return errAENoSuchObject;
    QString tag;
    OSErr err = getEventParamString(event, keyPropertyTag, tag);
    if (err != noErr)
        return err;
    MOSLToken referenced;
    err = MOSLReferenceParam(event, keyObjectReference, referenced);
    if (err != noErr)
        return err;
    if (!referenced.tokenObject || !connection->hasProperty(tag))
        return errAENoSuchObject;
    value = connection->getPropertyValue(tag);
    return noErr;
}

} // namespace

// --- Specifiers of the objects --------------------------------------------------

OSErr ASGetWendro(AEDesc &desc)
{
    MOSLToken token;
    InitObjectMOSLToken(token, cWendro, gWendroObject);
    return wendroGetter(token, desc);
}

OSErr ASGetEnvironment(AEDesc &desc)
{
    qCDebug(lcObjectModelTrace) << "ASGetEnvironment";
    MOSLToken token;
    InitObjectMOSLToken(token, cEnvironment, gEnvironmentObject);
    return environmentGetter(token, desc);
}

OSErr createNewConnection(Connection *connection, AEDesc &desc)
{
    MOSLToken token;
    InitObjectMOSLToken(token, cConnection, connection);
    return connectionGetter(token, desc);
}

// --- Environment ---------------------------------------------------------------------

const MOSLPropertyEntry kEnvironmentProperties[] = {
    {pAll, 1},         {pIsWindows, 1},       {pIsMac, 1},
    {pServerName, 1},  {pApplicationPath, 0}, {pSecondsLeft, 0},
    {pLanguage, 0},    {pLanguageEnvironment, 0}, {kMOSLEndOfTable, kMOSLEndOfTable}};

const MOSLCommandHandler kEnvironmentHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr environmentGetter(const MOSLToken &token, AEDesc &out)
{
    qCDebug(lcObjectModelTrace) << "environmentGetter" << token.tokenProperty;
    out = AEDesc();
    Environment *environment = gEnvironmentObject;
    if (!environment)
        return errAENoSuchObject;
    if (token.tokenKind != kMOSLPropertyToken) {
        qCDebug(lcObjectModelTrace) << "environmentGetter InitObjectMOSLToken";
        return applicationNamedSpecifier(cGlobalEnvironment, QStringLiteral("global environment"),
                                         out);
    }
    switch (token.tokenProperty) {
    case pIsWindows:
        return AEDescFromBool(out, environment->isWindows());
    case pIsMac:
        return AEDescFromBool(out, environment->isMac());
    case pServerName:
        return AEDescFromQString(out, environment->getServerName());
    case pApplicationPath:
        return AEDescFromQString(out, environment->getApplicationPath());
    case pSecondsLeft:
        return AEDescFromInt(out, environment->getSecondsLeft());
    case pLanguage:
        return AEDescFromQString(out, environment->getLanguage());
    case pLanguageEnvironment:
        return AEDescFromQString(out, environment->getLanguageEnvironment());
    case pBestType:
        out = AEDesc::fromType(typeType, cEnvironment);
        return noErr;
    default:
        qCDebug(lcObjectModelTrace) << "environmentGetter - NoSuchObject";
        return errAENoSuchObject;
    }
}

OSErr environmentSetter(const MOSLToken &, const AEDesc &)
{
    // Scripts may set the environment's properties; nothing changes.
    return noErr;
}

// --- Wendro ----------------------------------------------------------------------------

const MOSLPropertyEntry kWendroProperties[] = {
    {pAll, 1},           {pFlowName, 0},  {pElementName, 0}, {pScriptName, 0},
    {pTimerInterval, 1}, {pElementID, 0}, {pDeactivating, 0}, {kMOSLInherits, cEnvironment}};

const MOSLCommandHandler kWendroHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr wendroCounter(const MOSLToken &, DescType desiredClass, long &count)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    if (desiredClass == cInputConnection || desiredClass == cOutputConnection) {
        ConnectionList *list = wendroConnections(wendro, desiredClass);
        if (!list)
            return errAENoSuchObject;
        count = list->getCount();
        return noErr;
    }
    if (desiredClass == cJob) {
        auto *jobs = qobject_cast<JobList *>(wendro->getJobs());
        if (!jobs)
            return errAENoSuchObject;
        count = jobs->getCount();
        return noErr;
    }
    return errAENoSuchObject;
}

OSErr wendroAccessByIndex(const MOSLToken &, DescType desiredClass, long index, MOSLToken &out)
{
    Wendro *wendro = gWendroObject;
    if (!wendro || index < 1)
        return errAENoSuchObject;
    if (desiredClass == cInputConnection || desiredClass == cOutputConnection) {
        ConnectionList *list = wendroConnections(wendro, desiredClass);
        if (!list || index > list->getCount())
            return errAENoSuchObject;
        QObject *connection = list->at(int(index - 1));
        if (!connection)
            return errAENoSuchObject;
        InitObjectMOSLToken(out, desiredClass, connection);
        return noErr;
    }
    if (desiredClass == cJob) {
        auto *jobs = qobject_cast<JobList *>(wendro->getJobs());
        if (!jobs || index > jobs->jobs().size())
            return errAENoSuchObject;
        InitObjectMOSLToken(out, cJob, jobs->jobs().at(int(index - 1)));
        return noErr;
    }
    return errAENoSuchObject;
}

OSErr wendroAccessByName(const MOSLToken &, DescType desiredClass, const AEDesc &name,
                         MOSLToken &out)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    QString text;
    const OSErr err = AEDescToQString(name, text);
    if (err != noErr)
        return err;
    switch (desiredClass) {
    case cInputConnection:
    case cOutputConnection: {
        Connection *connection = desiredClass == cInputConnection
            ? wendro->getIncomingConnectionByName(text)
            : wendro->getOutgoingConnectionByName(text);
        if (!connection)
            return errAENoSuchObject;
        InitObjectMOSLToken(out, cConnection, connection);
        return noErr;
    }
    case cJob: {
        QObject *job = ASJobForName(text);
        if (!job)
            return errAENoSuchObject;
        InitObjectMOSLToken(out, cJob, job);
        return noErr;
    }
    case cWendroProperties:
        return wendroPairToken(Pair::getPair(text), out);
    default:
        return errAENoSuchObject;
    }
}

OSErr wendroGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    if (token.tokenKind != kMOSLPropertyToken)
        return applicationNamedSpecifier(cGlobalWendro, QStringLiteral("global wendro"), out);
    switch (token.tokenProperty) {
    case pElementID:
        return AEDescFromQString(out, wendro->getElementID());
    case pElementName:
        return AEDescFromQString(out, wendro->getElementName());
    case pFlowName:
        return AEDescFromQString(out, wendro->getFlowName());
    case pScriptName:
        return AEDescFromQString(out, wendro->getScriptName());
    case pTimerInterval:
        return AEDescFromLong(out, wendro->getTimerInterval());
    case pDeactivating:
        return AEDescFromBool(out, wendro->isDeactivating());
    case pBestType:
        out = AEDesc::fromType(typeType, cWendro);
        return noErr;
    default:
        // The environment's properties are the wendro's too.
        return environmentGetter(token, out);
    }
}

OSErr wendroSetter(const MOSLToken &token, const AEDesc &value)
{
    Wendro *wendro = gWendroObject;
    if (!wendro || token.tokenKind != kMOSLPropertyToken || token.tokenProperty != pTimerInterval)
        return errAENoSuchObject;
    AEDesc number;
    const OSErr err = AECoerceDesc(value, typeSInt32, number);
    if (err != noErr)
        return err;
    qint32 seconds = 0;
    std::memcpy(&seconds, number.data().constData(), sizeof seconds);
    wendro->setTimerInterval(seconds);
    return noErr;
}

OSErr wendroCoerceToken(const MOSLToken &token, DescType, MOSLToken &out)
{
    // The wendro is seen as itself under any class it is asked for (its
    // global name 'gWnd' resolves to the 'Wndr' token).
    out = token;
    return noErr;
}

OSErr wendroGetInputConnections(const MOSLToken &, const AEDesc &, AEDesc &reply)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    AEDesc list;
    OSErr err = AECreateList(false, list);
    if (err != noErr)
        return err;
    ConnectionList *inputs = wendroConnections(wendro, cInputConnection);
    const int count = inputs ? inputs->getCount() : 0;
    for (int i = 0; i < count; ++i) {
        AEDesc specifier;
        err = createNewConnection(qobject_cast<Connection *>(inputs->at(i)), specifier);
        if (err == noErr)
            err = AEPutDesc(list, 0, specifier);
        if (err != noErr)
            return err;
    }
    reply = list;
    return noErr;
}

// --- Connections -----------------------------------------------------------------------

const MOSLPropertyEntry kConnectionProperties[] = {
    {pAll, 1},           {pConnectionName, 0}, {pOnHold, 0},
    {pConnectionType, 0}, {pAllowsSuccess, 0}, {pAllowsWarning, 0},
    {pAllowsError, 0},   {pConnectionID, 0},  {kMOSLEndOfTable, kMOSLEndOfTable}};

const MOSLCommandHandler kConnectionHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData, nullptr, nullptr, nullptr, nullptr, // 6 clos .. 9 gePV
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, // 10 GlWr .. 83 oSvl
    connectionGetPropertyValue,     // 84 oCva
    connectionGetPropertyValueList, // 85 oCvl
    nullptr, nullptr, nullptr};

OSErr connectionCounter(const MOSLToken &container, DescType desiredClass, long &count)
{
    JobList *jobs = connectionJobs(container, desiredClass);
    if (!jobs)
        return errAENoSuchObject;
    count = jobs->getCount();
    return noErr;
}

OSErr connectionAccessByIndex(const MOSLToken &container, DescType desiredClass, long index,
                              MOSLToken &out)
{
    JobList *jobs = connectionJobs(container, desiredClass);
    if (!jobs || index < 1 || index > jobs->jobs().size())
        return errAENoSuchObject;
    InitObjectMOSLToken(out, cJob, jobs->jobs().at(int(index - 1)));
    return noErr;
}

OSErr connectionAccessByName(const MOSLToken &container, DescType desiredClass,
                             const AEDesc &name, MOSLToken &out)
{
    Connection *connection = connectionOfToken(container);
    if (!gWendroObject || desiredClass != cConnectionProperties || !connection)
        return errAENoSuchObject;
    QString tag;
    const OSErr err = AEDescToQString(name, tag);
    if (err != noErr)
        return err;
    return wendroPairToken(Pair::getPair(tag, connection), out);
}

OSErr connectionGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    Connection *connection = connectionOfToken(token);
    if (token.tokenKind != kMOSLPropertyToken) {
        if (!connection)
            return noErr;
        return applicationNamedSpecifier(cConnection, connection->getElementID(), out);
    }
    if (!connection)
        return errAENoSuchObject;
    switch (token.tokenProperty) {
    case pConnectionName:
        return AEDescFromQString(out, connection->getName());
    case pOnHold:
        return AEDescFromBool(out, connection->isOnHold());
    case pConnectionType:
        return AEDescFromQString(out, connection->getConnectionType());
    case pAllowsSuccess:
        return AEDescFromBool(out, connection->allowsSuccess());
    case pAllowsWarning:
        return AEDescFromBool(out, connection->allowsWarning());
    case pAllowsError:
        return AEDescFromBool(out, connection->allowsError());
    case pConnectionID:
        return AEDescFromQString(out, connection->getElementID());
    case pBestType:
        out = AEDesc::fromType(typeType, cConnection);
        return noErr;
    default:
        return errAENoSuchObject;
    }
}

OSErr connectionSetter(const MOSLToken &, const AEDesc &)
{
    // A connection's properties are the flow's; a set changes nothing.
    return noErr;
}

OSErr connectionGetPropertyValue(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    QVariant value;
    const OSErr err = connectionPropertyValue(token, event, value);
    if (err != noErr)
        return err;
    return AEDescFromQString(reply, value.toString());
}

OSErr connectionGetPropertyValueList(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    QVariant value;
    const OSErr err = connectionPropertyValue(token, event, value);
    if (err != noErr)
        return err;
    return AEDescFromQStringList(reply, value.toStringList());
}
