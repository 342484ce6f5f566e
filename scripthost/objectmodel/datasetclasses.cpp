/*
 * Serves the Apple events that scripts send to datasets, maps and map entries. Each class has a
 * handler table indexed by event row, plus a counter, getter, setter and, for datasets and maps,
 * access by name, all working on the object in a MOSLToken. Most dataset handlers pass an
 * operation to datasetCommand, which reads the location path and map first and then lets the
 * operation cast the dataset to the kind it needs. Objects go back to the script as specifiers,
 * and the run's registries record maps by id and datasets by path so that those specifiers can be
 * resolved.
 */
#include "scripthost/objectmodel/asmap.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include "core/files/applefiles.h"
#include <QDateTime>
#include <QVariant>
#include <cstring>
#include <memory>

// Datasets ('mDat'), namespace maps ('mMap') and map entries ('mEnt'): the
// metadata of a job as AppleScripts read and write it. The dataset commands
// take a location path ('mXPh') and optionally a map ('mPMp'); a dataset of
// a kind that does not serve a command answers the neutral value of the
// command's result.

namespace {

// Three groups share this enum: classes that tokens and specifiers carry, properties that the
// getters switch on, and keywords of event parameters. The values are what scripts send and
// receive, so changing one breaks the scripts that use it.
enum : DescType {
    cDataset = aeCode("mDat"),
    cMap = aeCode("mMap"),
    cEntry = aeCode("mEnt"),
    pDatasetPath = aeCode("Path"),
    pDatasetValid = aeCode("mDVd"),
    pDatasetModel = aeCode("mDMl"),
    pDatasetEmbedded = aeCode("mEmb"),
    pDatasetWritable = aeCode("mWri"),
    pEntryTag = aeCode("eTag"),
    pEntryValue = aeCode("eVal"),
    keyLocationPath = aeCode("mXPh"),
    keyPrefixMap = aeCode("mPMp"),
    keyValue = aeCode("mVal"),
    keyPrecision = aeCode("mPre"),
    keyGenericLanguage = aeCode("mGLa"),
    keySpecificLanguage = aeCode("mSLa")
};

// The cast gives null both for a token without an object and for one of another class, so the
// callers' single null check covers the two cases.
Dataset *datasetOfToken(const MOSLToken &token)
{
    return qobject_cast<Dataset *>(token.tokenObject);
}

ASMap *mapOfToken(const MOSLToken &token)
{
    // Accepts an ASMap only, because a plain Map has no unique id to build a specifier from.
    // Commands that merely read a map, such as getParams, cast to Map instead.
    return qobject_cast<ASMap *>(token.tokenObject);
}

Entry *entryOfToken(const MOSLToken &token)
{
    return qobject_cast<Entry *>(token.tokenObject);
}

IFrameworkEnvironment *frameOf(QObject *object)
{
    auto *framework = qobject_cast<FrameworkObject *>(object);
    // An object that is not a FrameworkObject, or a null one, gives no frame; Entry's constructor
    // relies on this for whatever parent it is given.
    return framework ? framework->getEnvironment() : nullptr;
}

DVCore::ILogInterface *logOf(QObject *object)
{
    auto *framework = qobject_cast<FrameworkObject *>(object);
    return framework ? framework->getLogInterface() : nullptr;
}

int enterMap(ASMap *map)
{
    // The map's own frame and log are used, so when this is the run's first map the registry joins
    // the frame of that map. Outside a run there is no registry and the id is -1.
    ASObjectCollection *maps = getMapCollection(map->getEnvironment(), map->getLogInterface());
    return maps ? maps->enterWithUniqueId(map) : -1;
}

// An optional text parameter: empty when absent, a reading error returned.
OSErr optionalText(const AEDesc &event, AEKeyword key, QString &text)
{
    const OSErr err = getEventParamString(event, key, text);
    if (err == errAEDescNotFound) {
        text.clear();
        return noErr;
    }
    return err;
}

// The parameters every dataset command but 'CrDM' and 'FiWr' reads: the
// dataset of the token, the location path and the map. Without 'mPMp' the
// map is a new default map of the dataset, owned by `defaultMap` (nothing
// else can reach it, so it ends with the command). A reference that
// resolves to no map leaves `map` null.
OSErr getParams(const MOSLToken &token, const AEDesc &event, QString &path, Map *&map,
                Dataset *&dataset, std::unique_ptr<Map> &defaultMap)
{
    // Cleared first, because a null map together with noErr is a result of its own: datasetCommand
    // takes it as "no value" and does not call the operation.
    map = nullptr;
    dataset = datasetOfToken(token);
    if (!dataset)
        return errAENoSuchObject;
    // The location path is required: when it is absent the error goes back to the script, unlike
    // the map, which has a default.
    OSErr err = getEventParamString(event, keyLocationPath, path);
    if (err != noErr)
        return err;
    AEDesc reference;
    // The wildcard type takes the parameter in the form it was sent. It is normally an object
    // specifier, which has to reach AEResolve unconverted.
    err = AEGetParamDesc(event, keyPrefixMap, typeWildCard, reference);
    if (err == errAEDescNotFound) {
        defaultMap.reset(dataset->createDefaultMap());
        // Nothing but this command sees it: it leaves the run's collector
        // and goes when the command ends.
        if (defaultMap)
            defaultMap->setEnvironment(nullptr);
        // May still be null when the dataset has no default map to give; the command then ends
        // without a value, just as for a reference that names no map.
        map = defaultMap.get();
        return noErr;
    }
    if (err != noErr)
        return err;
    AEDesc resolved;
    err = AEResolve(reference, 0, resolved);
    if (err != noErr)
        return err;
    // Resolving gives a descriptor that carries a token, not the object itself, so it is unpacked
    // before the map can be reached.
    MOSLToken mapToken;
    err = DescToMOSLToken(resolved, mapToken);
    if (err != noErr)
        return err;
    // Any Map will do here, not only an ASMap. Another class of object leaves null and is not
    // reported as an error, so a wrong reference gives an empty reply instead of the default map.
    map = qobject_cast<Map *>(mapToken.tokenObject);
    return noErr;
}

// What a dataset command does with its parameters once a dataset and a map
// are there; it writes the result into `reply`.
using DatasetOperation = OSErr (*)(Dataset *dataset, const QString &path, const QVariant &map,
                                   const AEDesc &event, AEDesc &reply);

// The shared path of the dataset commands: it clears the reply, reads the parameters, and calls
// the operation only with a dataset and a map that are both there. Operations therefore need no
// null checks for these two, but must find out the dataset's kind themselves.
OSErr datasetCommand(const MOSLToken &token, const AEDesc &event, AEDesc &reply,
                     DatasetOperation operation)
{
    reply = AEDesc();
    QString path;
    Map *map = nullptr;
    Dataset *dataset = nullptr;
    // Must live until the operation returns: the QVariant passed on holds only a bare pointer to
    // the map and does not keep it alive.
    std::unique_ptr<Map> defaultMap;
    const OSErr err = getParams(token, event, path, map, dataset, defaultMap);
    if (err != noErr)
        return err;
    if (!dataset || !map)
        return noErr; // the map reference named nothing: no value
    // The map is wrapped as a QObject pointer, not as a Map pointer. QVariant records the exact
    // pointer type, so a change here changes what the dataset methods find in it.
    return operation(dataset, path, QVariant::fromValue<QObject *>(map), event, reply);
}

// The reading and testing commands go through this cast; null means that the dataset is of another
// kind and that the neutral value is due.
DatasetXMP *xmpOf(Dataset *dataset)
{
    return qobject_cast<DatasetXMP *>(dataset);
}

// The writing commands go through this narrower cast, so a dataset that is XMP but not
// DatasetEmbeddedXMP can be read by script, yet answers false to a push.
DatasetEmbeddedXMP *embeddedOf(Dataset *dataset)
{
    return qobject_cast<DatasetEmbeddedXMP *>(dataset);
}

// --- Evaluating: XML, then JDF -------------------------------------------------

OSErr evaluateToString(Dataset *dataset, const QString &path, const QVariant &map,
                       const AEDesc &, AEDesc &reply)
{
    // Stays empty when the dataset is neither XML nor JDF, so the script gets an empty text and no
    // error.
    QString value;
    if (auto *xml = qobject_cast<DatasetXML *>(dataset))
        value = xml->evalToString(path, map);
    else if (auto *jdf = qobject_cast<DatasetJDF *>(dataset))
        value = jdf->evalToString(path, map);
    return AEDescFromQString(reply, value);
}

OSErr evaluateToNumber(Dataset *dataset, const QString &path, const QVariant &map,
                       const AEDesc &, AEDesc &reply)
{
    // 0 is also the answer for a dataset of another kind, so the reply alone does not tell a real
    // 0 from a command that was not served.
    double value = 0.0;
    if (auto *xml = qobject_cast<DatasetXML *>(dataset))
        value = xml->evalToNumber(path, map);
    else if (auto *jdf = qobject_cast<DatasetJDF *>(dataset))
        value = jdf->evalToNumber(path, map);
    reply = AEDesc::fromDouble(value);
    return noErr;
}

OSErr evaluateToBoolean(Dataset *dataset, const QString &path, const QVariant &map,
                        const AEDesc &, AEDesc &reply)
{
    // The same rule as for text and numbers: a dataset that is neither XML nor JDF answers false
    // with noErr.
    bool value = false;
    if (auto *xml = qobject_cast<DatasetXML *>(dataset))
        value = xml->evalToBool(path, map);
    else if (auto *jdf = qobject_cast<DatasetJDF *>(dataset))
        value = jdf->evalToBool(path, map);
    return AEDescFromBool(reply, value);
}

// --- Pulling: JDF, then XMP ----------------------------------------------------

enum class PullKind { String, Number, Boolean, Date };

// Fetches a value in the form of the wanted kind and leaves the conversion to the caller. The four
// pull commands share it so that the choice between JDF and XMP is made in one place; a new
// PullKind needs a case in both switches.
QVariant pulled(Dataset *dataset, const QString &path, const QVariant &map, PullKind kind)
{
    // Each known kind returns from inside the switch, so a JDF dataset does not go on to the XMP
    // branch.
    if (auto *jdf = qobject_cast<DatasetJDF *>(dataset)) {
        switch (kind) {
        case PullKind::String:
            return jdf->getString(path, map);
        case PullKind::Number:
            return jdf->getNumber(path, map);
        case PullKind::Boolean:
            return jdf->getBoolean(path, map);
        case PullKind::Date:
            return jdf->getDate(path, map);
        }
    }
    if (DatasetXMP *xmp = xmpOf(dataset)) {
        switch (kind) {
        case PullKind::String:
            return xmp->getString(path, map);
        case PullKind::Number:
            return xmp->getNumber(path, map);
        case PullKind::Boolean:
            return xmp->getBoolean(path, map);
        case PullKind::Date:
            return xmp->getDate(path, map);
        }
    }
    return QVariant();
}

OSErr pullString(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                 AEDesc &reply)
{
    return AEDescFromQString(reply, pulled(dataset, path, map, PullKind::String).toString());
}

OSErr pullNumber(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                 AEDesc &reply)
{
    reply = AEDesc::fromDouble(pulled(dataset, path, map, PullKind::Number).toDouble());
    return noErr;
}

OSErr pullBoolean(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                  AEDesc &reply)
{
    return AEDescFromBool(reply, pulled(dataset, path, map, PullKind::Boolean).toBool());
}

OSErr pullDate(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
               AEDesc &reply)
{
    // The date travels as text. If the QVariant holds a QDateTime, toString() writes it in ISO
    // 8601 form, which is also the form pushDate reads.
    return AEDescFromQString(reply, pulled(dataset, path, map, PullKind::Date).toString());
}

OSErr pullLocalizedText(Dataset *dataset, const QString &path, const QVariant &map,
                        const AEDesc &event, AEDesc &reply)
{
    QString generic;
    QString specific;
    // The languages are read before the kind of the dataset is looked at, so an unreadable
    // parameter is an error for every dataset, while an absent one counts as empty text.
    OSErr err = optionalText(event, keyGenericLanguage, generic);
    if (err == noErr)
        err = optionalText(event, keySpecificLanguage, specific);
    if (err != noErr)
        return err;
    DatasetXMP *xmp = xmpOf(dataset);
    const QString value =
        xmp ? xmp->getLocalizedText(path, map, generic, specific).toString() : QString();
    return AEDescFromQString(reply, value);
}

// --- Testing and counting: XMP -------------------------------------------------

OSErr hasLeaf(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
              AEDesc &reply)
{
    DatasetXMP *xmp = xmpOf(dataset);
    // The null test comes first and stops the expression, so a dataset that is not XMP answers
    // false without a call. The three tests that follow work the same way.
    return AEDescFromBool(reply, xmp && xmp->hasLeaf(path, map));
}

OSErr hasStruct(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                AEDesc &reply)
{
    DatasetXMP *xmp = xmpOf(dataset);
    return AEDescFromBool(reply, xmp && xmp->hasStruct(path, map));
}

OSErr hasArray(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
               AEDesc &reply)
{
    DatasetXMP *xmp = xmpOf(dataset);
    return AEDescFromBool(reply, xmp && xmp->hasArray(path, map));
}

OSErr hasAltTextArray(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                      AEDesc &reply)
{
    DatasetXMP *xmp = xmpOf(dataset);
    return AEDescFromBool(reply, xmp && xmp->hasAltTextArray(path, map));
}

OSErr countArrayItems(Dataset *dataset, const QString &path, const QVariant &map,
                      const AEDesc &, AEDesc &reply)
{
    DatasetXMP *xmp = xmpOf(dataset);
    // 0 stands both for an array without items and for a dataset that is not XMP; a script can ask
    // hasArray first to tell them apart.
    return AEDescFromInt(reply, xmp ? xmp->getArrayItemCount(path, map) : 0);
}

// --- Writing: embedded XMP -------------------------------------------------------

OSErr pushString(Dataset *dataset, const QString &path, const QVariant &map,
                 const AEDesc &event, AEDesc &reply)
{
    // An absent value is pushed as empty text; it neither fails nor removes the property.
    QString value;
    const OSErr err = optionalText(event, keyValue, value);
    if (err != noErr)
        return err;
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setString(path, map, value));
}

OSErr pushNumber(Dataset *dataset, const QString &path, const QVariant &map,
                 const AEDesc &event, AEDesc &reply)
{
    double value = 0.0;
    AEDesc number;
    // Asking for the 64-bit floating type lets the Apple Event Manager convert other number types,
    // such as an integer, before the bytes are read.
    OSErr err = AEGetParamDesc(event, keyValue, typeIEEE64BitFloatingPoint, number);
    // The bytes are copied only when there are exactly 8 of them, the size of a double, so the
    // copy cannot read past the data. memcpy is used because the buffer need not be aligned for a
    // double.
    if (err == noErr && number.data().size() == qsizetype(sizeof value))
        std::memcpy(&value, number.data().constData(), sizeof value);
    else if (err != errAEDescNotFound && err != noErr)
        return err;
    int precision = 0;
    // The precision is optional and reuses err, which by now may hold errAEDescNotFound from an
    // absent value; the call overwrites it, so the two parameters are judged separately.
    err = getEventParamInt(event, keyPrecision, precision);
    if (err == errAEDescNotFound)
        precision = 0;
    else if (err != noErr)
        return err;
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setNumber(path, map, value, precision));
}

OSErr pushBoolean(Dataset *dataset, const QString &path, const QVariant &map,
                  const AEDesc &event, AEDesc &reply)
{
    bool value = false;
    // An absent value means false here. Only other errors, such as a value that cannot be read as
    // a boolean, end the command before the dataset is touched.
    const OSErr err = getEventParamBool(event, keyValue, value);
    if (err != noErr && err != errAEDescNotFound)
        return err;
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setBoolean(path, map, value));
}

OSErr pushDate(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &event,
               AEDesc &reply)
{
    QString text;
    // An absent value gives empty text, which also parses to an invalid date, so the dataset's
    // setDate must be ready to receive one.
    const OSErr err = optionalText(event, keyValue, text);
    if (err != noErr)
        return err;
    // An unreadable text gives an invalid date, passed on as it is.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setDate(path, map, date));
}

OSErr pushLocalizedText(Dataset *dataset, const QString &path, const QVariant &map,
                        const AEDesc &event, AEDesc &reply)
{
    QString generic;
    QString specific;
    QString value;
    // The reads are chained on err: the first failure skips the rest and is the one returned.
    // Nothing is written unless all three parameters were read or were absent.
    OSErr err = optionalText(event, keyGenericLanguage, generic);
    if (err == noErr)
        err = optionalText(event, keySpecificLanguage, specific);
    if (err == noErr)
        err = optionalText(event, keyValue, value);
    if (err != noErr)
        return err;
    // setLocalizedText takes the value before the two languages, whereas getLocalizedText takes
    // only the languages. All are QStrings, so swapping them would still compile.
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply,
                          embedded && embedded->setLocalizedText(path, map, value, generic,
                                                                 specific));
}

OSErr makeStruct(Dataset *dataset, const QString &path, const QVariant &map, const AEDesc &,
                 AEDesc &reply)
{
    // The reply carries the outcome: true only if the dataset is embedded XMP and its setter
    // reported success. A refusal is a false with noErr, not an error; the array commands below
    // keep to this too.
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setStruct(path, map));
}

OSErr makeUnorderedArray(Dataset *dataset, const QString &path, const QVariant &map,
                         const AEDesc &, AEDesc &reply)
{
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setUnorderedArray(path, map));
}

OSErr makeOrderedArray(Dataset *dataset, const QString &path, const QVariant &map,
                       const AEDesc &, AEDesc &reply)
{
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setOrderedArray(path, map));
}

OSErr makeAlternateArray(Dataset *dataset, const QString &path, const QVariant &map,
                         const AEDesc &, AEDesc &reply)
{
    DatasetEmbeddedXMP *embedded = embeddedOf(dataset);
    return AEDescFromBool(reply, embedded && embedded->setAlternateArray(path, map));
}

OSErr removeOneProperty(Dataset *dataset, const QString &path, const QVariant &map,
                        const AEDesc &, AEDesc &)
{
    // The outcome is not reported: the reply stays the empty descriptor that datasetCommand put
    // there, whatever the kind of the dataset.
    if (DatasetEmbeddedXMP *embedded = embeddedOf(dataset))
        embedded->removeProperty(path, map);
    return noErr;
}

// --- The handlers --------------------------------------------------------------------

OSErr datasetCreateEmptyMap(const MOSLToken &token, const AEDesc &, AEDesc &reply)
{
    reply = AEDesc();
    Dataset *dataset = datasetOfToken(token);
    if (!dataset)
        return errAENoSuchObject;
    // A temporary that serves only as the source of the copy below and is freed on return. The
    // script needs an ASMap, since only that has an id by which it can be found again.
    std::unique_ptr<Map> defaults(dataset->createDefaultMap());
    if (!defaults)
        return errAENoSuchObject;
    // The constructor enters the map in the run's registry, so the id is already there when
    // createNewMap builds the specifier from it.
    auto *map = new ASMap(*defaults);
    return createNewMap(map, reply);
}

// The handler table holds plain function pointers without room for an extra argument, so each
// command has a small function that names its operation. A new command needs an operation, such a
// function, and the table slot of its event row.
OSErr datasetEvaluateToString(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, evaluateToString);
}
OSErr datasetEvaluateToNumber(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, evaluateToNumber);
}
OSErr datasetEvaluateToBoolean(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, evaluateToBoolean);
}
OSErr datasetPullString(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pullString);
}
OSErr datasetPullNumber(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pullNumber);
}
OSErr datasetPullBoolean(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pullBoolean);
}
OSErr datasetPullDate(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pullDate);
}
OSErr datasetPullLocalizedText(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pullLocalizedText);
}
OSErr datasetHasLeaf(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, hasLeaf);
}
OSErr datasetHasStruct(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, hasStruct);
}
OSErr datasetHasArray(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, hasArray);
}
OSErr datasetHasAltTextArray(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, hasAltTextArray);
}
OSErr datasetCountArrayItems(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, countArrayItems);
}
OSErr datasetPushString(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pushString);
}
OSErr datasetPushNumber(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pushNumber);
}
OSErr datasetPushBoolean(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pushBoolean);
}
OSErr datasetPushDate(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pushDate);
}
OSErr datasetPushLocalizedText(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, pushLocalizedText);
}
OSErr createStruct(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, makeStruct);
}
OSErr createUnorderedArray(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, makeUnorderedArray);
}
OSErr createOrderedArray(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, makeOrderedArray);
}
OSErr createAlternateArray(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, makeAlternateArray);
}
OSErr removeProperty(const MOSLToken &t, const AEDesc &e, AEDesc &r)
{
    return datasetCommand(t, e, r, removeOneProperty);
}

OSErr datasetFinishWriting(const MOSLToken &token, const AEDesc &, AEDesc &reply)
{
    // Does not go through datasetCommand, because this command reads no location path and
    // getParams would fail without one.
    reply = AEDesc();
    Dataset *dataset = datasetOfToken(token);
    if (!dataset)
        return errAENoSuchObject;
    // A write that failed (the dataset logged why; the file is as it was)
    // is not answered as success.
    if (DatasetEmbeddedXMP *embedded = embeddedOf(dataset); embedded && !embedded->finishWriting())
        return errAEEventFailed;
    return noErr;
}

} // namespace

// --- ASMap and Entry ------------------------------------------------------------------

ASMap::ASMap(const Map &map) : Map(map), m_uniqueId(enterMap(this))
{
}

// The Map base is built before m_uniqueId, which enterMap depends on: it asks the map for its
// frame and log. At that moment the ASMap part is not finished, so enterMap must not use anything
// beyond the base class.
ASMap::ASMap(IFrameworkEnvironment *environment, DVCore::ILogInterface *log)
    : Map(environment, log), m_uniqueId(enterMap(this))
{
}

ASMap::~ASMap() = default;

// The entry takes frame and log from its parent, so an entry of a map belongs to the same frame as
// the map. A parent that is no FrameworkObject leaves both null.
Entry::Entry(const QString &tag, const QString &value, QObject *parent)
    : FrameworkObject(frameOf(parent), logOf(parent)), m_tag(tag), m_value(value), m_parent(parent)
{
}

Entry::~Entry() = default;

Entry *Entry::getEntry(const QString &key, Map *map)
{
    if (!map)
        return nullptr;
    // The value is read once, now, and each call makes a new entry. Two entries of one key are
    // separate objects, and a later change of the map does not show in an entry made before it.
    return new Entry(key, map->get(key), map);
}

OSErr createNewMap(ASMap *map, AEDesc &desc)
{
    // Goes through the getter with an object token, so a new map is described to the script
    // exactly like one it asks for later.
    MOSLToken token;
    InitObjectMOSLToken(token, cMap, map);
    return mapGetter(token, desc);
}

OSErr createNewDataset(Dataset *dataset, AEDesc &desc)
{
    MOSLToken token;
    InitObjectMOSLToken(token, cDataset, dataset);
    // The getter also enters the dataset in the registry under its path, so handing a dataset out
    // through this function is enough to make its specifier resolvable.
    return datasetGetter(token, desc);
}

OSErr makeNewMap(const AEDesc &, AEDesc &reply)
{
    reply = AEDesc();
    // No dataset is involved here, so the frame and log come from the global object; without it
    // there is nothing to attach the map to and the command fails.
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    return createNewMap(new ASMap(wendro->getEnvironment(), wendro->getLogInterface()), reply);
}

// --- Dataset class ---------------------------------------------------------------------

const MOSLPropertyEntry kDatasetProperties[] = {
    {pAll, 1},           {pDatasetPath, 0},     {pDatasetValid, 0},
    {pDatasetModel, 0},  {pDatasetEmbedded, 0}, {pDatasetWritable, 0},
    {kMOSLEndOfTable, kMOSLEndOfTable}};

// One slot per row of the event table.
const MOSLCommandHandler kDatasetHandlers[kEventTableRows] = {
    MOSLGeneralCount,                   // 0 cnte
    MOSLGeneralExists,                  // 1 doex
    nullptr, nullptr,                   // 2 oapp, 3 rapp
    MOSLGeneralGetData,                 // 4 getd
    MOSLGeneralSetData,                 // 5 setd
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 6 clos .. 13 GlUL
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 14 .. 22
    datasetCreateEmptyMap,              // 23 CrDM
    datasetEvaluateToString,            // 24 EvSt
    datasetEvaluateToNumber,            // 25 EvNu
    datasetEvaluateToBoolean,           // 26 EvBo
    datasetPullNumber,                  // 27 PuNu
    datasetPullString,                  // 28 PuSt
    datasetPullBoolean,                 // 29 PuBo
    datasetPullDate,                    // 30 PuDa
    datasetHasLeaf,                     // 31 HaLf
    datasetHasStruct,                   // 32 HaSt
    datasetHasArray,                    // 33 HaAr
    datasetCountArrayItems,             // 34 CoAI
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 35 fnRa .. 41 CrDt
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,          // 42 Dasc .. 47 vEad
    datasetHasAltTextArray,             // 48 HaTa
    datasetPullLocalizedText,           // 49 PuLT
    datasetFinishWriting,               // 50 FiWr
    datasetPushString,                  // 51 PsSt
    datasetPushNumber,                  // 52 PsNu
    datasetPushBoolean,                 // 53 PsBo
    datasetPushDate,                    // 54 PsDa
    datasetPushLocalizedText,           // 55 PsLT
    createStruct,                       // 56 CStu
    createUnorderedArray,               // 57 CUOa
    createOrderedArray,                 // 58 COar
    createAlternateArray,               // 59 CAar
    removeProperty,                     // 60 RPro
    nullptr};                           // 61 fsFp .. the closing row

OSErr datasetCounter(const MOSLToken &, DescType, long &)
{
    return errAENoSuchObject; // datasets have no counted elements
}

OSErr datasetAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return gWendroObject ? noErr : errAENoSuchObject;
}

OSErr datasetGetter(const MOSLToken &token, AEDesc &out)
{
    // A property token is answered with the property's value, any other token with a specifier for
    // the dataset itself. The output is emptied first so that an early return leaves no old value
    // in it.
    out = AEDesc();
    Dataset *dataset = datasetOfToken(token);
    if (token.tokenKind == kMOSLPropertyToken) {
        if (!dataset)
            return errAENoSuchObject;
        switch (token.tokenProperty) {
        case pDatasetPath:
            // Scripts get the path in HFS form, with colons, while the specifier further down uses
            // the path as the dataset gives it. The two texts therefore differ for the same
            // dataset.
            return AEDescFromQString(out,
                                     DVCore::AppleFiles::posixPath2HFSPath(dataset->getPath()));
        case pDatasetValid:
            return AEDescFromBool(out, dataset->hasValidData());
        case pDatasetModel:
            return AEDescFromQString(out, dataset->getModel());
        case pDatasetEmbedded:
            return AEDescFromBool(out, dataset->isEmbedded());
        case pDatasetWritable:
            return AEDescFromBool(out, dataset->isWritable());
        // Asked for when a caller wants the natural type of the object; the answer is the class
        // code itself. Here it needs a dataset, unlike in the map and entry getters.
        case pBestType:
            out = AEDesc::fromType(typeType, cDataset);
            return noErr;
        default:
            return errAENoSuchObject;
        }
    }
    AEDesc container;
    OSErr err = applicationContainer(container);
    // Without a dataset err is noErr at this point, so the result is an empty descriptor and
    // success; only a failing container gives an error.
    if (err != noErr || !dataset)
        return err;
    // The specifier names the dataset by its path; from now on the
    // application finds it under that path (a later dataset of the same
    // path takes the name over).
    const QString path = dataset->getPath();
    // The key must be the same text as the name in the specifier, hence the one `path` for both.
    // Outside a run nothing is entered, but the specifier is still returned.
    if (ASObjectCollection *datasets =
            getDatasetCollection(dataset->getEnvironment(), dataset->getLogInterface()))
        datasets->insert(path, dataset);
    return CreateObjSpecifierFormNameUTF16(cDataset, container, path, out);
}

OSErr datasetSetter(const MOSLToken &, const AEDesc &)
{
    // Accepts the event without reading the value: no property of a dataset is set this way, and
    // its contents are changed through the push and create commands.
    return noErr;
}

// --- Map class -------------------------------------------------------------------------

const MOSLPropertyEntry kMapProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};

// Only the first six rows are given; the language fills the rest with null. The order must follow
// the event table: index 4 is getd and 5 is setd, while index 23, CrDM, is null for a map.
const MOSLCommandHandler kMapHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr mapCounter(const MOSLToken &, DescType, long &)
{
    return errAENoSuchObject; // entries are reached by name only
}

OSErr mapAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name,
                      MOSLToken &out)
{
    if (!gWendroObject)
        return errAENoSuchObject;
    // A request for another class leaves `out` as the caller passed it and is not an error.
    if (desiredClass != cEntry)
        return noErr;
    Map *map = qobject_cast<Map *>(container.tokenObject);
    if (!map)
        return errAENoSuchObject;
    QString key;
    const OSErr err = AEDescToQString(name, key);
    if (err != noErr)
        return err;
    // The map was checked above, so getEntry does not return null here. It makes an entry for
    // whatever key was asked, without testing first whether the map holds it.
    InitObjectMOSLToken(out, cEntry, Entry::getEntry(key, map));
    return noErr;
}

OSErr mapGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    if (token.tokenKind == kMOSLPropertyToken) {
        // The type is the one property a map answers, and it is known without looking at the
        // object, so the token's map is not checked here.
        if (token.tokenProperty != pBestType)
            return errAENoSuchObject;
        out = AEDesc::fromType(typeType, cMap);
        return noErr;
    }
    ASMap *map = mapOfToken(token);
    // A token without an ASMap, including one with a plain Map, gives an empty descriptor and
    // noErr.
    if (!map)
        return noErr;
    return applicationUniqueIdSpecifier(cMap, map->getUniqueId(), out);
}

OSErr mapSetter(const MOSLToken &, const AEDesc &)
{
    return noErr;
}

// --- Entry class -----------------------------------------------------------------------

const MOSLPropertyEntry kEntryProperties[] = {
    {pAll, 1}, {pEntryTag, 0}, {pEntryValue, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};

// The same six rows as for maps, in the order of the event table; all later rows are null.
const MOSLCommandHandler kEntryHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr entryGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    Entry *entry = entryOfToken(token);
    if (token.tokenKind == kMOSLPropertyToken) {
        // Handled before the null check on purpose of order: the class of an entry can be told
        // even when the token has no entry, whereas tag and value cannot.
        if (token.tokenProperty == pBestType) {
            out = AEDesc::fromType(typeType, cEntry);
            return noErr;
        }
        if (!entry)
            return errAENoSuchObject;
        switch (token.tokenProperty) {
        case pEntryValue:
            return AEDescFromQString(out, entry->value());
        case pEntryTag:
            return AEDescFromQString(out, entry->tag());
        default:
            return errAENoSuchObject;
        }
    }
    if (!entry)
        return noErr;
    // An entry of a map gets a prefix in its name: the tag "title" becomes "map entry title". With
    // any other parent the name is just "title".
    const QString name = qobject_cast<Map *>(entry->parentObject())
        ? QStringLiteral("map entry ") + entry->tag()
        : entry->tag();
    return applicationNamedSpecifier(cEntry, name, out);
}

OSErr entrySetter(const MOSLToken &token, const AEDesc &value)
{
    Entry *entry = entryOfToken(token);
    // The value is the only thing that can be set. The tag is refused because it is the key under
    // which the entry was read, and so is a token that stands for the whole entry.
    if (!entry || token.tokenKind != kMOSLPropertyToken || token.tokenProperty != pEntryValue)
        return errAENoSuchObject;
    // The map takes the value; the entry keeps what it read.
    if (auto *map = qobject_cast<Map *>(entry->parentObject())) {
        QString text;
        const OSErr err = AEDescToQString(value, text);
        if (err != noErr)
            return err;
        // Written under the tag, the same key getEntry read with. A conversion error returns
        // before this, so the map is not changed by a value that is no text.
        map->put(entry->tag(), text);
    }
    // Also reached when the parent is not a map; the value is then neither read nor stored.
    return noErr;
}
