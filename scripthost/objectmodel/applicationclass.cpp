#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include <cstring>

// The application ('capp'): the root of every specifier. Its accessors turn
// the global names, unique ids and registered names handed out during the
// run back into objects; its make command creates jobs, maps and file
// statistics; its handler table holds the application-level commands.

namespace {

enum : DescType {
    cWendro = aeCode("Wndr"),
    cEnvironment = aeCode("SEnv"),
    cConnection = aeCode("sCon"),
    cJob = aeCode("sJob"),
    cOccurrence = aeCode("SOcu"),
    cMap = aeCode("mMap"),
    cDataset = aeCode("mDat"),
    cFileStatistics = aeCode("SFSt"),
    cSocket = aeCode("SoCk"),
    cGlobalWendro = aeCode("gWnd"),
    cGlobalEnvironment = aeCode("gEnv"),
    pName = aeCode("pnam"),
    pFrontmost = aeCode("pisf"),
    pVersion = aeCode("vers"),
    keyProperties = aeCode("prdt")
};

OSErr applicationToken(DescType objectClass, QObject *object, MOSLToken &out)
{
    if (!object)
        return errAENoSuchObject;
    InitObjectMOSLToken(out, objectClass, object);
    return noErr;
}

// The registry of the run for the class, requested with the current
// wendro's frame; null without a current wendro or outside a run.
ASObjectCollection *applicationRegistry(DescType objectClass)
{
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return nullptr;
    IFrameworkEnvironment *frame = wendro->getEnvironment();
    DVCore::ILogInterface *log = wendro->getLogInterface();
    switch (objectClass) {
    case cJob:
        return getJobCollection(frame, log);
    case cOccurrence:
        return getOccurrCollection(frame, log);
    case cMap:
        return getMapCollection(frame, log);
    case cDataset:
        return getDatasetCollection(frame, log);
    case cFileStatistics:
        return getFilestatCollection(frame, log);
    default:
        return nullptr;
    }
}

} // namespace

QObject *ASJobForName(const QString &name)
{
    ASRunRegistries *run = ASRunRegistries::current();
    ASObjectCollection *names = run ? run->existing(ASRunRegistries::JobNames) : nullptr;
    if (names) {
        if (FrameworkObject *job = names->find(name))
            return job;
    }
    return gJobObject;
}

void ASRegisterJobName(const QString &name, Job *job)
{
    if (!job)
        return;
    if (ASObjectCollection *names =
            getJobNameCollection(job->getEnvironment(), job->getLogInterface()))
        names->insert(name, job);
}

const MOSLPropertyEntry kCApplicationProperties[] = {
    {pAll, 1},          {pName, 0},     {cGlobalWendro, 1}, {cGlobalEnvironment, 1},
    {pFrontmost, 0},    {pVersion, 0},  {kMOSLEndOfTable, kMOSLEndOfTable}};

// One slot per row of the event table.
const MOSLCommandHandler kCApplicationHandlers[kEventTableRows] = {
    MOSLGeneralCount,                   // 0 cnte
    MOSLGeneralExists,                  // 1 doex
    nullptr, nullptr,                   // 2 oapp, 3 rapp
    MOSLGeneralGetData,                 // 4 getd
    MOSLGeneralSetData,                 // 5 setd
    nullptr,                            // 6 clos
    CApplicationMake,                   // 7 crel
    environmentLogMessage,              // 8 Slog
    wendroGetPropertyValueOld,          // 9 gePV
    wendroSetGlobalData,                // 10 GlWr
    wendroGetGlobalData,                // 11 GlRd
    wendroLockGlobalData,               // 12 GlLo
    wendroUnlockGlobalData,             // 13 GlUL
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 14 jCrP .. 20 jFai
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 21 PrWr .. 27 PuNu
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 28 PuSt .. 34 CoAI
    environmentFindRegisteredApp,       // 35 fnRa
    environmentFindAppOnDisk,           // 36 fnAp
    wendroFailProcess,                  // 37 fPrc
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 38 jSFF .. 45 vEan
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 46 vEab .. 53 PsBo
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,          // 54 PsDa .. 60 RPro
    environmentGetSpecFolderPath,       // 61 fsFp
    environmentGetSystemInfo,           // 62 fSin
    environmentCopy,                    // 63 eCpy
    environmentCompress,                // 64 eCPs
    environmentUnCompress,              // 65 eUcp
    environmentExtract,                 // 66 eEtr
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 67 rARs .. 74 CTyp
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,          // 75 eDfs .. 81 ObSd
    wendroGetPropertyValue,             // 82 oSva
    wendroGetPropertyValueList,         // 83 oSvl
    nullptr, nullptr,                   // 84 oCva, 85 oCvl
    environmentDownload,                // 86 eDod
    environmentDoWendroShellScript,     // 87 eDsS
    nullptr};                           // the closing row

OSErr CApplicationCounter(const MOSLToken &, DescType desiredClass, long &count)
{
    if (desiredClass != cSocket)
        return errAENoSuchObject;
    count = 0;
    return noErr;
}

OSErr CApplicationAccessByUniqueID(const MOSLToken &, DescType desiredClass, const AEDesc &id,
                                   MOSLToken &out)
{
    if (desiredClass != cJob && desiredClass != cOccurrence && desiredClass != cMap)
        return errAENoSuchObject;
    ASObjectCollection *registry = applicationRegistry(desiredClass);
    if (!registry)
        return errAENoSuchObject;
    QString key;
    const OSErr err = AEDescToQString(id, key);
    if (err != noErr)
        return err;
    return applicationToken(desiredClass, registry->find(key), out);
}

OSErr CApplicationAccessByIndex(const MOSLToken &, DescType, long, MOSLToken &)
{
    return noErr;
}

OSErr CApplicationAccessByName(const MOSLToken &, DescType desiredClass, const AEDesc &name,
                               MOSLToken &out)
{
    qCDebug(lcObjectModelTrace) << "CApplicationAccessByName";
    switch (desiredClass) {
    case cGlobalWendro:
        return applicationToken(cWendro, gWendroObject, out);
    case cGlobalEnvironment:
        return applicationToken(cEnvironment, gEnvironmentObject, out);
    case cJob: {
        QString text;
        const OSErr err = AEDescToQString(name, text);
        if (err != noErr)
            return err;
        return applicationToken(cJob, ASJobForName(text), out);
    }
    case cConnection:
    case cDataset:
    case cFileStatistics: {
        Wendro *wendro = gWendroObject;
        if (!wendro)
            return errAENoSuchObject;
        QString text;
        const OSErr err = AEDescToQString(name, text);
        if (err != noErr)
            return err;
        if (desiredClass == cConnection) {
            Connection *connection = wendro->getConnectionById(text);
            const bool found = connection && !connection->flowObject().isNull()
                && connection->flowObject().getProperty(QStringLiteral("Class"))
                    == QLatin1String("connection");
            return applicationToken(cConnection, found ? connection : nullptr, out);
        }
        ASObjectCollection *registry = applicationRegistry(desiredClass);
        return applicationToken(desiredClass, registry ? registry->find(text) : nullptr, out);
    }
    default:
        return errAENoSuchObject;
    }
}

OSErr applicationContainer(AEDesc &container)
{
    MOSLToken application;
    InitObjectMOSLToken(application, cApplication, nullptr);
    return CApplicationGetter(application, container);
}

OSErr applicationNamedSpecifier(DescType objectClass, const QString &name, AEDesc &out)
{
    AEDesc container;
    const OSErr err = applicationContainer(container);
    if (err != noErr)
        return err;
    return CreateObjSpecifierFormNameUTF16(objectClass, container, name, out);
}

OSErr applicationUniqueIdSpecifier(DescType objectClass, long id, AEDesc &out)
{
    AEDesc container;
    const OSErr err = applicationContainer(container);
    if (err != noErr)
        return err;
    return CreateObjSpecifier(objectClass, container, formUniqueID, AEDesc::fromLong(id), false,
                              out);
}

OSErr CApplicationGetter(const MOSLToken &token, AEDesc &out)
{
    qCDebug(lcObjectModelTrace) << "CApplicationGetter";
    if (token.tokenKind != kMOSLPropertyToken)
        return noErr; // the application: the null descriptor
    switch (token.tokenProperty) {
    case cGlobalWendro:
        return ASGetWendro(out);
    case pBestType:
        out = AEDesc::fromType(typeType, cApplication);
        return noErr;
    case cGlobalEnvironment:
        qCDebug(lcObjectModelTrace) << "CApplicationGetter - ASGetEnvironment";
        return ASGetEnvironment(out);
    default:
        qCDebug(lcObjectModelTrace) << "CApplicationGetter - NoSuchObject";
        return errAENoSuchObject;
    }
}

OSErr CApplicationSetter(const MOSLToken &, const AEDesc &)
{
    return noErr;
}

OSErr CApplicationCoerceToken(const MOSLToken &, DescType, MOSLToken &)
{
    return noErr;
}

OSErr CApplicationMake(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    reply = AEDesc();
    AEDesc classDesc;
    OSErr err = AEGetParamDesc(event, keyAEObjectClass, typeWildCard, classDesc);
    if (err != noErr)
        return err;
    AEDesc typeDesc;
    err = AECoerceDesc(classDesc, typeType, typeDesc);
    if (err != noErr)
        return err;
    if (typeDesc.data().size() != 4)
        return errAECoercionFail;
    DescType objectClass = 0;
    std::memcpy(&objectClass, typeDesc.data().constData(), sizeof objectClass);

    AEDesc properties;
    AEDesc given;
    err = AEGetParamDesc(event, keyProperties, typeWildCard, given);
    if (err == noErr)
        err = AECoerceDesc(given, typeAERecord, properties);
    if (err != noErr && err != errAEDescNotFound)
        return err;

    switch (objectClass) {
    case cMap:
        return makeNewMap(properties, reply);
    case cJob: {
        AEDesc data; // optional: without it the job has no origin path
        AEGetParamDesc(event, keyAEData, typeWildCard, data);
        return makeNewJob(data, reply);
    }
    case cFileStatistics: {
        AEDesc data;
        err = AEGetParamDesc(event, keyAEData, typeWildCard, data);
        if (err != noErr)
            return err;
        return makeNewFileStatistics(data, reply);
    }
    default:
        return errAECantHandleClass;
    }
}
