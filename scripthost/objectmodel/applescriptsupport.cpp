/*
 * Defines the constant event and class tables, hands them to the process-wide object model, and
 * converts descriptor data to and from Qt values for the handlers. The row order of kEventTable is
 * a contract: a class's handler table is indexed by the same row number, so moving a row means
 * moving that slot in every handler table and the row constants in the header.
 * InitApplescriptSupport installs the tables, while an AppleScriptRunObjects frame supplies the
 * objects of one run through thread-local pointers. The parameter readers fetch a descriptor in
 * the type they need and pass text on to AEDescToQString. Conversions answer error codes instead
 * of throwing.
 */
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "core/environment/encode.h"
#include "core/files/applefiles.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include <QFileInfo>
#include <cstring>
#include <limits>

// The events the object model answers, in the order of the handler tables'
// slots: event class, event id, routing kind, result kind (see
// MOSLRouting and MOSLResult), closed by a row of zeros.
const MOSLEventEntry kEventTable[kEventTableRows] = {
    {aeCode("core"), aeCode("cnte"), 0, 2},
    {aeCode("core"), aeCode("doex"), 3, 3},
    {aeCode("aevt"), aeCode("oapp"), 2, 0},
    {aeCode("aevt"), aeCode("rapp"), 2, 0},
    {aeCode("core"), aeCode("getd"), 1, 1},
    {aeCode("core"), aeCode("setd"), 1, 0},
    {aeCode("core"), aeCode("clos"), 1, 0},
    {aeCode("core"), aeCode("crel"), 2, 1},
    {aeCode("FlSU"), aeCode("Slog"), 0, 0},
    {aeCode("FlSU"), aeCode("gePV"), 1, 1},
    {aeCode("FlSU"), aeCode("GlWr"), 2, 0},
    {aeCode("FlSU"), aeCode("GlRd"), 2, 1},
    {aeCode("FlSU"), aeCode("GlLo"), 2, 0},
    {aeCode("FlSU"), aeCode("GlUL"), 2, 0},
    {aeCode("FlSU"), aeCode("jCrP"), 1, 1},
    {aeCode("FlSU"), aeCode("jSeN"), 1, 0},
    {aeCode("FlSU"), aeCode("jSeS"), 1, 0},
    {aeCode("FlSU"), aeCode("jSeD"), 1, 0},
    {aeCode("FlSU"), aeCode("jSeL"), 1, 0},
    {aeCode("FlSU"), aeCode("jSeT"), 1, 0},
    {aeCode("FlSU"), aeCode("jFai"), 1, 0},
    {aeCode("FlSU"), aeCode("PrWr"), 1, 0},
    {aeCode("FlSU"), aeCode("PrRd"), 1, 1},
    {aeCode("MeSU"), aeCode("CrDM"), 1, 1},
    {aeCode("MeSU"), aeCode("EvSt"), 1, 1},
    {aeCode("MeSU"), aeCode("EvNu"), 1, 1},
    {aeCode("MeSU"), aeCode("EvBo"), 1, 1},
    {aeCode("MeSU"), aeCode("PuNu"), 1, 1},
    {aeCode("MeSU"), aeCode("PuSt"), 1, 1},
    {aeCode("MeSU"), aeCode("PuBo"), 1, 1},
    {aeCode("MeSU"), aeCode("PuDa"), 1, 1},
    {aeCode("MeSU"), aeCode("HaLf"), 1, 1},
    {aeCode("MeSU"), aeCode("HaSt"), 1, 1},
    {aeCode("MeSU"), aeCode("HaAr"), 1, 1},
    {aeCode("MeSU"), aeCode("CoAI"), 1, 1},
    {aeCode("FlSU"), aeCode("fnRa"), 2, 1},
    {aeCode("FlSU"), aeCode("fnAp"), 2, 1},
    {aeCode("FlSU"), aeCode("fPrc"), 2, 0},
    {aeCode("FlSU"), aeCode("jSFF"), 1, 0},
    {aeCode("FlSU"), aeCode("jSeF"), 1, 0},
    {aeCode("FlSU"), aeCode("jFar"), 1, 0},
    {aeCode("FlSU"), aeCode("CrDt"), 1, 1},
    {aeCode("FlSU"), aeCode("Dasc"), 1, 0},
    {aeCode("FlSU"), aeCode("EmDa"), 1, 1},
    {aeCode("FlSU"), aeCode("vEas"), 1, 1},
    {aeCode("FlSU"), aeCode("vEan"), 1, 1},
    {aeCode("FlSU"), aeCode("vEab"), 1, 1},
    {aeCode("FlSU"), aeCode("vEad"), 1, 1},
    {aeCode("MeSU"), aeCode("HaTa"), 1, 1},
    {aeCode("MeSU"), aeCode("PuLT"), 1, 1},
    {aeCode("MeSU"), aeCode("FiWr"), 1, 0},
    {aeCode("MeSU"), aeCode("PsSt"), 1, 1},
    {aeCode("MeSU"), aeCode("PsNu"), 1, 1},
    {aeCode("MeSU"), aeCode("PsBo"), 1, 1},
    {aeCode("MeSU"), aeCode("PsDa"), 1, 1},
    {aeCode("MeSU"), aeCode("PsLT"), 1, 1},
    {aeCode("MeSU"), aeCode("CStu"), 1, 1},
    {aeCode("MeSU"), aeCode("CUOa"), 1, 1},
    {aeCode("MeSU"), aeCode("COar"), 1, 1},
    {aeCode("MeSU"), aeCode("CAar"), 1, 1},
    {aeCode("MeSU"), aeCode("RPro"), 1, 0},
    {aeCode("FlSU"), aeCode("fsFp"), 2, 1},
    {aeCode("FlSU"), aeCode("fSin"), 2, 1},
    {aeCode("FlSU"), aeCode("eCpy"), 2, 0},
    {aeCode("FlSU"), aeCode("eCPs"), 2, 1},
    {aeCode("FlSU"), aeCode("eUcp"), 2, 1},
    {aeCode("FlSU"), aeCode("eEtr"), 2, 1},
    {aeCode("FlSU"), aeCode("rARs"), 1, 0},
    {aeCode("FlSU"), aeCode("chSF"), 1, 1},
    {aeCode("FlSU"), aeCode("sNeF"), 1, 0},
    {aeCode("FlSU"), aeCode("jOFa"), 1, 0},
    {aeCode("FlSU"), aeCode("ojiF"), 1, 1},
    {aeCode("FlSU"), aeCode("oOcs"), 1, 1},
    {aeCode("FlSU"), aeCode("oMRo"), 1, 1},
    {aeCode("MeSU"), aeCode("CTyp"), 1, 1},
    {aeCode("MeSU"), aeCode("eDfs"), 1, 1},
    {aeCode("MeSU"), aeCode("CFFo"), 1, 1},
    {aeCode("MeSU"), aeCode("ObSs"), 1, 1},
    {aeCode("MeSU"), aeCode("ObSl"), 1, 1},
    {aeCode("MeSU"), aeCode("ObSn"), 1, 1},
    {aeCode("MeSU"), aeCode("ObSb"), 1, 1},
    {aeCode("MeSU"), aeCode("ObSd"), 1, 1},
    {aeCode("FlSU"), aeCode("oSva"), 2, 1},
    {aeCode("FlSU"), aeCode("oSvl"), 2, 1},
    {aeCode("FlSU"), aeCode("oCva"), 1, 1},
    {aeCode("FlSU"), aeCode("oCvl"), 1, 1},
    {aeCode("FlSU"), aeCode("eDod"), 2, 1},
    {aeCode("FlSU"), aeCode("eDsS"), 2, 1},
    {0, 0, 0, 0},
};

// The classes: code, property table, handler table, then counter, access
// by unique id, by index, by name, getter, setter and coerce-token.
const MOSLClassEntry kClassTable[kClassTableRows] = {
    {cApplication, kCApplicationProperties, kCApplicationHandlers, CApplicationCounter,
     CApplicationAccessByUniqueID, CApplicationAccessByIndex, CApplicationAccessByName,
     CApplicationGetter, CApplicationSetter, CApplicationCoerceToken},
    {aeCode("SEnv"), kEnvironmentProperties, kEnvironmentHandlers, nullptr,
     MOSLGeneralAccessByUniqueID, nullptr, nullptr, environmentGetter, environmentSetter, nullptr},
    {aeCode("Wndr"), kWendroProperties, kWendroHandlers, wendroCounter,
     MOSLGeneralAccessByUniqueID, wendroAccessByIndex, wendroAccessByName, wendroGetter,
     wendroSetter, wendroCoerceToken},
    {aeCode("sCon"), kConnectionProperties, kConnectionHandlers, connectionCounter,
     MOSLGeneralAccessByUniqueID, connectionAccessByIndex, connectionAccessByName,
     connectionGetter, connectionSetter, nullptr},
    {aeCode("iCon"), kConnectionProperties, kConnectionHandlers, connectionCounter,
     MOSLGeneralAccessByUniqueID, nullptr, nullptr, connectionGetter, connectionSetter, nullptr},
    {aeCode("oCon"), kConnectionProperties, kConnectionHandlers, connectionCounter,
     MOSLGeneralAccessByUniqueID, nullptr, nullptr, connectionGetter, connectionSetter, nullptr},
    {aeCode("sJob"), kJobProperties, kJobHandlers, nullptr, MOSLGeneralAccessByUniqueID, nullptr,
     jobAccessByName, jobGetter, jobSetter, nullptr},
    {aeCode("sPar"), kPairProperties, kPairHandlers, MOSLNoElementsCounter, MOSLGeneralAccessByUniqueID,
     nullptr, MOSLNoElementByName, pairGetter, pairSetter, nullptr},
    {aeCode("sPrp"), kWendroPropertiesProperties, kWendroPropertiesHandlers,
     MOSLNoElementsCounter, MOSLGeneralAccessByUniqueID, nullptr,
     MOSLNoElementByName, wendroPropertiesGetter, wendroPropertiesSetter, nullptr},
    {aeCode("cPrp"), kPairProperties, kPairHandlers, MOSLNoElementsCounter, MOSLGeneralAccessByUniqueID,
     nullptr, MOSLNoElementByName, pairGetter, pairSetter, nullptr},
    {aeCode("mDat"), kDatasetProperties, kDatasetHandlers, datasetCounter,
     MOSLGeneralAccessByUniqueID, nullptr, datasetAccessByName, datasetGetter, datasetSetter,
     nullptr},
    {aeCode("mMap"), kMapProperties, kMapHandlers, mapCounter, MOSLGeneralAccessByUniqueID,
     nullptr, mapAccessByName, mapGetter, mapSetter, nullptr},
    {aeCode("mEnt"), kEntryProperties, kEntryHandlers, MOSLNoElementsCounter, MOSLGeneralAccessByUniqueID,
     nullptr, MOSLNoElementByName, entryGetter, entrySetter, nullptr},
    {aeCode("SOcu"), kOccurrenceProperties, kOccurrenceHandlers, MOSLNoElementsCounter,
     MOSLGeneralAccessByUniqueID, nullptr, MOSLNoElementByName, occurrenceGetter,
     occurrenceSetter, nullptr},
    {aeCode("SFSt"), kFileStatisticsProperties, kFileStatisticsHandlers, nullptr, nullptr,
     nullptr, nullptr, filestatGetter, nullptr, nullptr},
};

// Starts null on each new thread. It can also be null inside a run: one given only a Job leaves
// this and gWendroObject null, so a handler has to test before use.
thread_local Environment *gEnvironmentObject = nullptr;
thread_local Job *gJobObject = nullptr;
// Not necessarily the same object as gEnvironmentObject: another Environment after the Wendro in a
// run's arguments replaces only the environment.
thread_local Wendro *gWendroObject = nullptr;

// Saves the thread's three pointers before replacing them, which lets runs nest: an inner run
// stores the outer run's objects and its destructor puts them back. Nested frames must therefore
// end in reverse order of creation. The arguments are not owned and must outlive the frame, since
// the pointers are used until it ends.
AppleScriptRunObjects::AppleScriptRunObjects(const QList<QObject *> &arguments)
    : m_previousEnvironment(gEnvironmentObject),
      m_previousJob(gJobObject),
      m_previousWendro(gWendroObject),
      m_registries(std::make_unique<ASRunRegistries>())
{
    Environment *environment = nullptr;
    Job *job = nullptr;
    Wendro *wendro = nullptr;
    // The last argument of a kind wins, and null or unrelated objects are skipped because the
    // casts answer null for them. With {environment, wendro} the environment ends up as the
    // wendro; with {wendro, environment} the separate environment replaces it while the wendro
    // stays current.
    for (QObject *argument : arguments) {
        if (Job *j = qobject_cast<Job *>(argument)) {
            // The Wendro test has to come before the Environment test. A Wendro is also an
            // Environment, so the more general cast would catch it first and the current wendro
            // would never be set.
            job = j;
        } else if (Wendro *w = qobject_cast<Wendro *>(argument)) {
            wendro = w;
            environment = w;
        } else if (Environment *e = qobject_cast<Environment *>(argument)) {
            environment = e;
        }
    }
    // A run sees only its own objects: what the thread held before is not
    // carried into it.
    gEnvironmentObject = environment;
    gJobObject = job;
    gWendroObject = wendro;
}

AppleScriptRunObjects::~AppleScriptRunObjects()
{
    // Ends the registries while the pointers still name this run's objects. Left to the member's
    // own destruction, this would happen after the body, when the outer run's objects are already
    // back.
    m_registries.reset();
    gEnvironmentObject = m_previousEnvironment;
    gJobObject = m_previousJob;
    gWendroObject = m_previousWendro;
}

OSErr InitApplescriptSupport()
{
    // The row count includes the closing row of zeros, as the model expects. The tables have
    // static storage, so they meet the requirement that they stay alive as long as the model.
    return InitMoreOSL(kEventTable, kEventTableRows, kClassTable, kClassTableRows,
                       DefaultAppleEventHandler, errorProc);
}

OSErr DefaultAppleEventHandler(const AEDesc &, const AEDesc &, long, AEDesc &result)
{
    // Clears whatever the caller had in the result, so an unhandled event cannot appear to have
    // produced a value.
    result = AEDesc();
    return errAEEventNotHandled;
}

// Discards the model's error messages. The error codes themselves still reach the sender through
// the handlers' return values.
void errorProc(OSErr, const char *)
{
}

namespace {

// Cuts at the first zero byte, both an embedded one and the terminator AEDescToCharPtr adds: "ab",
// 0, "c", 0 becomes "ab". Data without a zero comes back whole.
QByteArray aeUpToZeroByte(const QByteArray &data)
{
    const qsizetype zero = data.indexOf('\0');
    return zero < 0 ? data : data.left(zero);
}

} // namespace

OSErr AEDescToCharPtr(const AEDesc &desc, QByteArray &buffer)
{
    // Lists and records have no flat bytes to copy; they are refused before the buffer is touched.
    if (desc.isComposite())
        return errAEWrongDataType;
    buffer = desc.data();
    // Appending detaches the buffer from the descriptor's shared bytes, so the descriptor keeps
    // its data without the extra zero.
    buffer.append('\0');
    return noErr;
}

OSErr AEDescToUTF8CharPtr(const AEDesc &desc, QByteArray &buffer)
{
    // A plain byte copy: neither the descriptor's type nor the validity of the UTF-8 is checked
    // here, so the caller chooses this call by type, as AEDescToQString does.
    return AEDescToCharPtr(desc, buffer);
}

OSErr AEDescToUTF16CharPtr(const AEDesc &desc, QVector<ushort> &buffer)
{
    if (desc.isComposite())
        return errAEWrongDataType;
    const QByteArray &data = desc.data();
    // An odd last byte has no unit to go into and is dropped.
    QVector<ushort> units(data.size() / 2 + 1, 0);
    // Copies whole units only, and the extra unit stays zero as the terminator. Five bytes give 5
    // / 2 + 1 = 3 units: four bytes fill the first two, the fifth is dropped and the third is
    // zero. The units are taken in the machine's byte order, without looking for a byte order
    // mark.
    std::memcpy(units.data(), data.constData(), size_t(data.size() / 2) * 2);
    buffer = units;
    return noErr;
}

OSErr AEDescToQString(const AEDesc &desc, QString &text)
{
    if (desc.type() == typeUnicodeText) {
        QVector<ushort> units;
        const OSErr err = AEDescToUTF16CharPtr(desc, units);
        // The length -1 makes the conversion stop at the first zero unit, so it relies on the
        // terminator that AEDescToUTF16CharPtr adds.
        if (err == noErr)
            text = Tamsel::Encode::fromUtf16(units.constData(), -1);
        return err;
    }
    // Declared UTF-8 is decoded directly. Through the 'TEXT' path below, bytes that are not valid
    // UTF-8 would be read as Mac OS Roman instead.
    if (desc.type() == typeUTF8Text) {
        QByteArray bytes;
        const OSErr err = AEDescToUTF8CharPtr(desc, bytes);
        if (err == noErr)
            text = Tamsel::Encode::fromUtf8(aeUpToZeroByte(bytes));
        return err;
    }
    // Points at either the caller's descriptor or the coerced one, so 'TEXT' needs no coercion.
    // `coerced` is declared outside the branch because the pointer is still used after it.
    const AEDesc *source = &desc;
    AEDesc coerced;
    if (desc.type() != typeChar) {
        const OSErr err = AECoerceDesc(desc, typeChar, coerced);
        if (err != noErr)
            return err;
        source = &coerced;
    }
    QByteArray bytes;
    const OSErr err = AEDescToCharPtr(*source, bytes);
    if (err == noErr)
        text = AEDesc::decodeCharText(aeUpToZeroByte(bytes));
    return err;
}

OSErr AEDescFromQString(AEDesc &desc, const QString &text)
{
    desc = AEDesc::fromText(text);
    return noErr;
}

OSErr AEDescToQStringList(const AEDesc &desc, QStringList &list)
{
    long count = 0;
    OSErr err = AECountItems(desc, count);
    if (err != noErr)
        return err;
    // Descriptor lists count from 1. Texts are appended as they are converted, so when item 3 of 4
    // fails, the texts of items 1 and 2 stay in the caller's list; an empty list answers noErr and
    // adds nothing.
    for (long i = 1; i <= count; ++i) {
        AEDesc item;
        err = AEGetNthDesc(desc, i, typeWildCard, nullptr, item);
        if (err != noErr)
            return err;
        QString text;
        err = AEDescToQString(item, text);
        if (err != noErr)
            return err;
        list.append(text);
    }
    return noErr;
}

OSErr AEDescFromQStringList(AEDesc &desc, const QStringList &list)
{
    OSErr err = AECreateList(false, desc);
    for (const QString &text : list) {
        // Checked at the top of the loop so that one test covers both a failed list creation and a
        // failed put of the previous text.
        if (err != noErr)
            break;
        // Index 0 appends at the end, which keeps the order of the string list.
        err = AEPutDesc(desc, 0, AEDesc::fromText(text));
    }
    return err;
}

OSErr AEDescFromBool(AEDesc &desc, bool value)
{
    desc = AEDesc::fromBool(value);
    return noErr;
}

OSErr AEDescFromInt(AEDesc &desc, int value)
{
    desc = AEDesc::fromLong(qint32(value));
    return noErr;
}

OSErr AEDescFromLong(AEDesc &desc, long value)
{
    // Matters where long has 64 bits: 2147483648 is refused rather than wrapped to a negative
    // number, and the descriptor is left as it was.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return errAECoercionFail;
    desc = AEDesc::fromLong(qint32(value));
    return noErr;
}

OSErr CreateObjSpecifierFormNameUTF16(DescType desiredClass, const AEDesc &container,
                                      const QString &name, AEDesc &specifier)
{
    AEDesc key;
    OSErr err = AEDescFromQString(key, name);
    // The false argument leaves the container and key undisposed: the container stays the
    // caller's, and the key is released below on success and failure alike.
    if (err == noErr)
        err = CreateObjSpecifier(desiredClass, container, formName, key, false, specifier);
    AEDisposeDesc(key);
    return err;
}

OSErr getEventParamString(const AEDesc &event, AEKeyword key, QString &text)
{
    AEDesc desc;
    // Asking for UTF-16 sends the result through the 'utxt' branch of AEDescToQString, so the text
    // ends at its first zero unit.
    const OSErr err = AEGetParamDesc(event, key, typeUnicodeText, desc);
    if (err != noErr)
        return err;
    return AEDescToQString(desc, text);
}

OSErr getEventParamBool(const AEDesc &event, AEKeyword key, bool &flag)
{
    AEDesc desc;
    const OSErr err = AEGetParamDesc(event, key, typeBoolean, desc);
    // Only a missing parameter resets the flag. Any other failure, such as a value that cannot be
    // coerced, leaves it as the caller set it, and in both cases the error is still answered.
    if (err == errAEDescNotFound)
        flag = false;
    if (err != noErr)
        return err;
    flag = desc.data().at(0) != 0;
    return noErr;
}

OSErr getEventParamInt(const AEDesc &event, AEKeyword key, int &number)
{
    AEDesc desc;
    const OSErr err = AEGetParamDesc(event, key, typeSInt32, desc);
    if (err != noErr)
        return err;
    // Guards the copy below, which reads four bytes whatever the descriptor holds.
    if (desc.data().size() < qsizetype(sizeof(qint32)))
        return errAECoercionFail;
    qint32 value = 0;
    // Copied rather than read through a cast pointer, because the byte data carries no promise of
    // integer alignment.
    std::memcpy(&value, desc.data().constData(), sizeof value);
    number = value;
    return noErr;
}

OSErr getEventParamStringList(const AEDesc &event, AEKeyword key, QStringList &list)
{
    AEDesc desc;
    // Requesting a list leaves it to the coercion whether a single value is accepted. The texts
    // are then appended to the caller's list, not put in place of its contents.
    const OSErr err = AEGetParamDesc(event, key, typeAEList, desc);
    if (err != noErr)
        return err;
    return AEDescToQStringList(desc, list);
}

QString ensurePosixPath(const QString &path)
{
    // The answer depends on the disk at the time of the call: an existing path is never
    // reinterpreted, even if it contains colons. A relative path is looked up from the current
    // directory.
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    const QString posix = DVCore::AppleFiles::hfsPath2PosixPath(path);
    return posix.isEmpty() ? path : posix;
}

QString ensureAppleScriptPath(const QString &path)
{
    // Unlike ensurePosixPath, this does not look at the disk first; each path goes through the
    // conversion, and an empty answer means the input is returned.
    const QString hfs = DVCore::AppleFiles::posixPath2HFSPath(path);
    return hfs.isEmpty() ? path : hfs;
}
