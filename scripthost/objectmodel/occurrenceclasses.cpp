#include "scripthost/objectmodel/asoccurrence.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include <QDateTime>
#include <QFileInfo>
#include <QVariant>
#include <limits>

// Occurrences ('SOcu': one entry of a job's history) and file statistics
// ('SFSt': any file a script names): read-only classes whose dates are
// texts "dd/MM/yyyy hh:mm:ss", day first.

namespace {

enum : DescType {
    cOccurrence = aeCode("SOcu"),
    cFileStatistics = aeCode("SFSt"),
    pOccurrenceFlow = aeCode("oFlo"),
    pOccurrenceTimeStamp = aeCode("oTsP"),
    pOccurrenceType = aeCode("sCtp"),
    pOccurrenceModule = aeCode("oMod"),
    pOccurrenceElement = aeCode("oEle"),
    pOccurrenceOrigin = aeCode("oOri"),
    pOccurrenceOutFolder = aeCode("oOuF"),
    pOccurrenceConnectionType = aeCode("oCnT"),
    pOccurrenceSuccessLevel = aeCode("oSuL"),
    pOccurrenceBasicMessage = aeCode("oBMe"),
    pOccurrenceLocalizedMessage = aeCode("oLoM"),
    pFilePath = aeCode("Path"),
    pFileName = aeCode("sNam"),
    pFileNameProper = aeCode("jPrN"),
    pFileExtension = aeCode("jExt"),
    pFileMacType = aeCode("jMaT"),
    pFileMacCreator = aeCode("jMaC"),
    pFileIsFile = aeCode("jFiE"),
    pFileByteCount = aeCode("jBCo"),
    pFileCreated = aeCode("fsCr"),
    pFileModified = aeCode("fsMo"),
    pFileFormat = aeCode("sFFt"),
    keyFileType = aeCode("Fext"),
    keyQuery = aeCode("FSQe")
};

const QString kDateForm = QStringLiteral("dd/MM/yyyy hh:mm:ss");

Occurrence8::Occurrence *occurrenceOfToken(const MOSLToken &token)
{
    return qobject_cast<Occurrence8::Occurrence *>(token.tokenObject);
}

ASFileStatistics *filestatOfToken(const MOSLToken &token)
{
    return qobject_cast<ASFileStatistics *>(token.tokenObject);
}

int enterOccurrence(ASOccurrence *occurrence)
{
    ASObjectCollection *occurrences =
        getOccurrCollection(occurrence->getEnvironment(), occurrence->getLogInterface());
    return occurrences ? occurrences->enterWithUniqueId(occurrence) : -1;
}

OSErr dateText(const QDateTime &date, AEDesc &out)
{
    return AEDescFromQString(out, date.toString(kDateForm));
}

// A count of bytes: a signed 32-bit integer while it fits, beyond that a
// double-precision real, never cut.
OSErr largeNumber(qint64 value, AEDesc &out)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        out = AEDesc::fromDouble(double(value));
    else
        out = AEDesc::fromLong(qint32(value));
    return noErr;
}

// The creation time where the file system keeps one, else the last
// modification.
QDateTime createdOf(const QString &path)
{
    QFileInfo info(path);
    info.setCaching(false);
    if (!info.exists())
        return QDateTime();
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

// The command's text parameter and object; `text` is filled.
OSErr filestatParams(const MOSLToken &token, const AEDesc &event, AEKeyword key,
                     ASFileStatistics *&statistics, QString &text)
{
    statistics = filestatOfToken(token);
    if (!statistics)
        return errAENoSuchObject;
    return getEventParamString(event, key, text);
}

OSErr filestatCheckType(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString type;
    const OSErr err = filestatParams(token, event, keyFileType, statistics, type);
    return err != noErr ? err : AEDescFromBool(reply, statistics->isType(type));
}

OSErr filestatCheckFileFormat(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString format;
    const OSErr err = filestatParams(token, event, keyFileType, statistics, format);
    return err != noErr ? err : AEDescFromBool(reply, statistics->isFileFormat(format));
}

OSErr filestatEmbeddedDataset(const MOSLToken &token, const AEDesc &, AEDesc &reply)
{
    reply = AEDesc();
    ASFileStatistics *statistics = filestatOfToken(token);
    if (!statistics)
        return errAENoSuchObject;
    return createNewDataset(qobject_cast<Dataset *>(statistics->getEmbeddedDataset()), reply);
}

OSErr filestatGetAsString(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString query;
    const OSErr err = filestatParams(token, event, keyQuery, statistics, query);
    return err != noErr ? err
                        : AEDescFromQString(reply, statistics->getString(query).toString());
}

OSErr filestatGetAsStringList(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString query;
    const OSErr err = filestatParams(token, event, keyQuery, statistics, query);
    return err != noErr
        ? err
        : AEDescFromQStringList(reply, statistics->getStringList(query).toStringList());
}

OSErr filestatGetAsNum(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString query;
    const OSErr err = filestatParams(token, event, keyQuery, statistics, query);
    return err != noErr ? err : largeNumber(statistics->getNumber(query).toLongLong(), reply);
}

OSErr filestatGetAsBool(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString query;
    const OSErr err = filestatParams(token, event, keyQuery, statistics, query);
    return err != noErr ? err : AEDescFromBool(reply, statistics->getBoolean(query).toBool());
}

OSErr filestatGetAsDate(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    ASFileStatistics *statistics = nullptr;
    QString query;
    const OSErr err = filestatParams(token, event, keyQuery, statistics, query);
    return err != noErr ? err : dateText(statistics->getDate(query).toDateTime(), reply);
}

} // namespace

// --- ASOccurrence and ASFileStatistics -----------------------------------------------

ASOccurrence::ASOccurrence(const Occurrence8::Occurrence &occurrence)
    : Occurrence8::Occurrence(occurrence.record(), occurrence.getEnvironment(),
                              occurrence.getLogInterface()),
      m_uniqueId(enterOccurrence(this))
{
}

ASOccurrence::~ASOccurrence() = default;

ASFileStatistics::ASFileStatistics(IFrameworkEnvironment *environment,
                                   DVCore::ILogInterface *log, const QString &path,
                                   const QString &name)
    : Metadata8::FileStatistics(environment, log, path), m_name(name)
{
}

ASFileStatistics::~ASFileStatistics() = default;

OSErr createNewOccurrence(Occurrence8::Occurrence *occurrence, AEDesc &desc)
{
    MOSLToken token;
    InitObjectMOSLToken(token, cOccurrence, occurrence ? new ASOccurrence(*occurrence) : nullptr);
    return occurrenceGetter(token, desc);
}

OSErr makeNewFileStatistics(const AEDesc &data, AEDesc &reply)
{
    reply = AEDesc();
    if (data.type() == typeNull)
        return errAEParamMissed;
    QString text;
    const OSErr err = AEDescToQString(data, text);
    if (err != noErr)
        return err;
    if (text.isEmpty())
        return errAEParamMissed;
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    MOSLToken token;
    InitObjectMOSLToken(token, cFileStatistics,
                        new ASFileStatistics(wendro->getEnvironment(), wendro->getLogInterface(),
                                             ensurePosixPath(text), text));
    return filestatGetter(token, reply);
}

// --- Occurrence class ------------------------------------------------------------------

const MOSLPropertyEntry kOccurrenceProperties[] = {
    {pAll, 1},
    {pOccurrenceFlow, 0},
    {pOccurrenceTimeStamp, 0},
    {pOccurrenceType, 0},
    {pOccurrenceModule, 0},
    {pOccurrenceElement, 0},
    {pOccurrenceOrigin, 0},
    {pOccurrenceOutFolder, 0},
    {pOccurrenceConnectionType, 0},
    {pOccurrenceSuccessLevel, 0},
    {pOccurrenceBasicMessage, 0},
    {pOccurrenceLocalizedMessage, 0},
    {kMOSLEndOfTable, kMOSLEndOfTable}};

const MOSLCommandHandler kOccurrenceHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr occurrenceGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    Occurrence8::Occurrence *occurrence = occurrenceOfToken(token);
    if (token.tokenKind == kMOSLPropertyToken) {
        if (token.tokenProperty == pBestType) {
            out = AEDesc::fromType(typeType, cOccurrence);
            return noErr;
        }
        if (!occurrence)
            return errAENoSuchObject;
        switch (token.tokenProperty) {
        case pOccurrenceFlow:
            return AEDescFromQString(out, occurrence->getFlow());
        case pOccurrenceTimeStamp:
            return dateText(occurrence->getTimeStamp(), out);
        case pOccurrenceType:
            return AEDescFromQString(out, occurrence->getType());
        case pOccurrenceModule:
            return AEDescFromQString(out, occurrence->getModule());
        case pOccurrenceElement:
            return AEDescFromQString(out, occurrence->getElement());
        case pOccurrenceOrigin:
            return AEDescFromQString(out, occurrence->getOrigin());
        case pOccurrenceOutFolder:
            return AEDescFromQString(out, occurrence->getOutFolder());
        case pOccurrenceConnectionType:
            return AEDescFromQString(out, occurrence->getConnectionType());
        case pOccurrenceSuccessLevel:
            return AEDescFromInt(out, occurrence->getSuccessLevel());
        case pOccurrenceBasicMessage:
            return AEDescFromQString(out, occurrence->getBasicMessage());
        case pOccurrenceLocalizedMessage:
            return AEDescFromQString(out, occurrence->getLocalizedMessage());
        default:
            return errAENoSuchObject;
        }
    }
    auto *copy = qobject_cast<ASOccurrence *>(occurrence);
    if (!copy)
        return noErr;
    return applicationUniqueIdSpecifier(cOccurrence, copy->getUniqueId(), out);
}

OSErr occurrenceSetter(const MOSLToken &, const AEDesc &)
{
    return noErr;
}

// --- File statistics class ------------------------------------------------------------

const MOSLPropertyEntry kFileStatisticsProperties[] = {
    {pAll, 1},           {pFilePath, 0},     {pFileName, 0},       {pFileNameProper, 0},
    {pFileExtension, 0}, {pFileMacType, 0},  {pFileMacCreator, 0}, {pFileIsFile, 0},
    {pFileByteCount, 0}, {pFileCreated, 0},  {pFileModified, 0},   {pFileFormat, 0},
    {kMOSLEndOfTable, kMOSLEndOfTable}};

// One slot per row of the event table.
const MOSLCommandHandler kFileStatisticsHandlers[kEventTableRows] = {
    MOSLGeneralCount,                   // 0 cnte
    MOSLGeneralExists,                  // 1 doex
    nullptr, nullptr,                   // 2 oapp, 3 rapp
    MOSLGeneralGetData,                 // 4 getd
    MOSLGeneralSetData,                 // 5 setd
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 6 clos .. 13 GlUL
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 14 jCrP .. 21 PrWr
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 22 PrRd .. 29 PuBo
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 30 PuDa .. 37 fPrc
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 38 jSFF .. 45 vEan
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 46 vEab .. 53 PsBo
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 54 PsDa .. 61 fsFp
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 62 fSin .. 69 sNeF
    nullptr, nullptr, nullptr, nullptr, // 70 jOFa .. 73 oMRo
    filestatCheckType,                  // 74 CTyp
    filestatEmbeddedDataset,            // 75 eDfs
    filestatCheckFileFormat,            // 76 CFFo
    filestatGetAsString,                // 77 ObSs
    filestatGetAsStringList,            // 78 ObSl
    filestatGetAsNum,                   // 79 ObSn
    filestatGetAsBool,                  // 80 ObSb
    filestatGetAsDate,                  // 81 ObSd
    nullptr};                           // 82 oSva .. the closing row

OSErr filestatGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    ASFileStatistics *statistics = filestatOfToken(token);
    if (token.tokenKind == kMOSLPropertyToken) {
        if (token.tokenProperty == pBestType) {
            out = AEDesc::fromType(typeType, cFileStatistics);
            return noErr;
        }
        if (!statistics)
            return errAENoSuchObject;
        const QString path = statistics->getPath();
        QFileInfo info(path);
        info.setCaching(false);
        switch (token.tokenProperty) {
        case pFilePath:
            return AEDescFromQString(out, ensureAppleScriptPath(info.absoluteFilePath()));
        case pFileName:
            return AEDescFromQString(out, info.fileName());
        case pFileNameProper:
            return AEDescFromQString(out, info.baseName());
        case pFileExtension:
            return AEDescFromQString(out, info.completeSuffix());
        case pFileMacType:
            return AEDescFromQString(out, statistics->getMacType());
        case pFileMacCreator:
            return AEDescFromQString(out, statistics->getMacCreator());
        case pFileIsFile:
            return AEDescFromBool(out, info.isFile());
        case pFileByteCount:
            return largeNumber(info.isFile() ? info.size() : 0, out);
        case pFileCreated:
            return dateText(createdOf(path), out);
        case pFileModified:
            return dateText(info.exists() ? info.lastModified() : QDateTime(), out);
        case pFileFormat:
            return AEDescFromQString(out, statistics->getFileFormat());
        default:
            return errAENoSuchObject;
        }
    }
    if (!statistics)
        return noErr;
    AEDesc container;
    const OSErr err = applicationContainer(container);
    if (err != noErr)
        return err;
    // From now on the application finds the object under its name (a later
    // object of the same name takes it over).
    if (ASObjectCollection *filestats =
            getFilestatCollection(statistics->getEnvironment(), statistics->getLogInterface()))
        filestats->insert(statistics->name(), statistics);
    return CreateObjSpecifierFormNameUTF16(cFileStatistics, container, statistics->name(), out);
}
