/*
 * Wraps metadata objects for scripts, with one dataset class for each kind of metadata.
 * Dataset::wrap picks the class and hands over the metadata, which the dataset owns and deletes. A
 * query casts the metadata to the type it needs, turns the script's Map into a prefix map for the
 * length of one call, and replaces missing results by a neutral value: 0, false, null or
 * undefined, depending on the class and method. The setters of embedded XMP first pass through
 * checkWritable, which logs a warning and refuses when the metadata is read-only. Shorter
 * overloads fill in defaults and end in the fullest form, where the work is done.
 */
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/documents/map.h"
#include "core/environment/iloginterface.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include <QDir>
#include <cmath>
#include <QFileInfo>

namespace {

// Keeps a null QString from being handed on: it is replaced by a non-null one, and other text
// passes unchanged.
QString nonNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// A value of the XMP toolkit: undefined for a script when missing.
QVariant orUndefined(const QVariant &value)
{
    // A typed variant without a value counts as missing too. It becomes an invalid QVariant, which
    // Qt's script engine shows as undefined.
    return value.isNull() ? QVariant() : value;
}

// A value of a JDF location path: null for a script when missing.
QVariant orNull(const QVariant &value)
{
    // An invalid QVariant would show as undefined, so a variant holding nullptr is built to give
    // the script a real null.
    return value.isNull() ? QVariant::fromValue(nullptr) : value;
}

} // namespace

// -------------------------------------------------------------- Dataset

Dataset::Dataset(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_pMetadata(metadata)
{
    // Derived constructors run after this one and put their own class name in place of it.
    setObjectName(QStringLiteral("Dataset"));
}

// The dataset is the sole owner of its metadata, so the pointer passed in must come from new and
// must not be deleted or wrapped a second time by the caller.
Dataset::~Dataset()
{
    delete m_pMetadata;
}

// Takes ownership of the metadata in every case: the new dataset keeps it, or it is deleted here
// when its type has no dataset class. The caller must not use the pointer after a null result.
Dataset *Dataset::wrap(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
{
    if (!metadata)
        return nullptr;
    // Tested before the type switch, because only this class offers the setters; a type of
    // MetadataXMP would otherwise lead to a plain DatasetXMP.
    if (auto *embedded = dynamic_cast<DVCore::EmbeddedXMPMetadata *>(metadata))
        return new DatasetEmbeddedXMP(embedded, frame, log);
    switch (metadata->getType()) {
    case DVCore::MetadataXML:
        return new DatasetXML(metadata, frame, log);
    case DVCore::MetadataJDF:
        return new DatasetJDF(metadata, frame, log);
    case DVCore::MetadataXMP:
        return new DatasetXMP(metadata, frame, log);
    case DVCore::MetadataOpaque:
        return new DatasetOpaque(metadata, frame, log);
    }
    // Reached for a type outside the four cases. No dataset took the metadata over, so it would
    // leak without this.
    delete metadata;
    return nullptr;
}

QString Dataset::getPath()
{
    return m_pMetadata ? nonNull(m_pMetadata->getPath()) : QString(QLatin1String(""));
}

// A dataset without metadata answers false here, as it does in isEmbedded and isWritable, so these
// can be called without a check.
bool Dataset::hasValidData()
{
    return m_pMetadata && m_pMetadata->hasValidData();
}

QString Dataset::getModel()
{
    return m_pMetadata ? nonNull(m_pMetadata->getModel()) : QString(QLatin1String(""));
}

Map *Dataset::createEmptyMap()
{
    return new Map(m_pEnvironment, m_pLogInterface);
}

Map *Dataset::createDefaultMap()
{
    // The map from the metadata belongs to this method and is freed on return; the script receives
    // a separate Map object.
    std::unique_ptr<DVCore::PrefixMap> defaults(m_pMetadata ? m_pMetadata->createDefaultMap()
                                                            : nullptr);
    // Without metadata, or when it has no default map, the script still gets a Map and never null.
    if (!defaults)
        return new Map(m_pEnvironment, m_pLogInterface);
    return new Map(*defaults, m_pEnvironment, m_pLogInterface);
}

bool Dataset::isEmbedded()
{
    return m_pMetadata && m_pMetadata->isEmbedded();
}

bool Dataset::isWritable()
{
    return m_pMetadata && m_pMetadata->isWritable();
}

// Turns the script's optional Map argument into the form the metadata classes take. Null means "no
// map", which is the result for an invalid variant, a value that is no QObject pointer, and a
// QObject that is not a Map; a wrong argument is thus ignored without an error. Callers pass the
// result with .get() inside the call expression, so the temporary lives until that call returns
// and the pointer must not be kept longer.
std::unique_ptr<DVCore::PrefixMap> Dataset::prefixMap(const QVariant &map)
{
    // The type flag is tested first, so that strings, numbers and other plain values are turned
    // away before the pointer is read.
    if (!map.isValid() || !map.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return nullptr;
    Map *object = qobject_cast<Map *>(map.value<QObject *>());
    if (!object)
        return nullptr;
    return std::make_unique<DVCore::PrefixMap>(object->toPrefixMap());
}

// ----------------------------------------------------------- DatasetXML

namespace {

// Null when there is no metadata or it is not a libxml document; each helper below checks for this
// and falls back to its neutral value.
DVCore::LIBXMLMetadata *xmlOf(DVCore::Metadata *metadata)
{
    return dynamic_cast<DVCore::LIBXMLMetadata *>(metadata);
}

QString xmlString(DVCore::Metadata *metadata, const QString &xpath, const QVariant &map)
{
    DVCore::LIBXMLMetadata *xml = xmlOf(metadata);
    if (!xml)
        return QString(QLatin1String(""));
    return nonNull(xml->evalToString(xpath, Dataset::prefixMap(map).get()));
}

// XPath gives NaN for an expression that selects nothing (or no number);
// scripts get 0 then.
double xmlNumber(DVCore::Metadata *metadata, const QString &xpath, const QVariant &map)
{
    DVCore::LIBXMLMetadata *xml = xmlOf(metadata);
    const double value = xml ? xml->evalToNumber(xpath, Dataset::prefixMap(map).get()) : 0;
    // Only NaN is replaced. An infinite result, such as that of the XPath expression "1 div 0",
    // passes through as it is.
    return std::isnan(value) ? 0 : value;
}

// False stands both for an expression that is false and for metadata that cannot be evaluated; a
// script cannot tell them apart.
bool xmlBoolean(DVCore::Metadata *metadata, const QString &xpath, const QVariant &map)
{
    DVCore::LIBXMLMetadata *xml = xmlOf(metadata);
    return xml && xml->evalToBoolean(xpath, Dataset::prefixMap(map).get());
}

} // namespace

DatasetXML::DatasetXML(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
    : Dataset(metadata, frame, log)
{
    setObjectName(QStringLiteral("DatasetXML"));
}

// Nothing to free here: the base destructor deletes the metadata, and deleting it here as well
// would free it twice.
DatasetXML::~DatasetXML() = default;

QString DatasetXML::evalToString(const QString &xpath, const QVariant &prefixMap)
{
    // The parameter hides the static method prefixMap inside this body, so the raw variant is
    // passed on and the helper converts it through Dataset::prefixMap. A direct call of
    // prefixMap(...) here would not compile.
    return xmlString(m_pMetadata, xpath, prefixMap);
}

QString DatasetXML::evalToString(const QString &xpath)
{
    // The invalid variant becomes a null prefix map, so the expression is evaluated without one.
    // The other forms without a map work the same way.
    return evalToString(xpath, QVariant());
}

double DatasetXML::evalToNumber(const QString &xpath, const QVariant &prefixMap)
{
    return xmlNumber(m_pMetadata, xpath, prefixMap);
}

double DatasetXML::evalToNumber(const QString &xpath)
{
    return evalToNumber(xpath, QVariant());
}

bool DatasetXML::evalToBool(const QString &xpath, const QVariant &prefixMap)
{
    return xmlBoolean(m_pMetadata, xpath, prefixMap);
}

bool DatasetXML::evalToBool(const QString &xpath)
{
    return evalToBool(xpath, QVariant());
}

// ----------------------------------------------------------- DatasetJDF

DatasetJDF::DatasetJDF(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
    : Dataset(metadata, frame, log)
{
    setObjectName(QStringLiteral("DatasetJDF"));
}

DatasetJDF::~DatasetJDF() = default;

// JDF shares the XPath helpers with DatasetXML, so missing values follow the same rules here: a
// number that selects nothing is 0. The getString family below reports a missing value as null
// instead.
QString DatasetJDF::evalToString(const QString &xpath, const QVariant &prefixMap)
{
    return xmlString(m_pMetadata, xpath, prefixMap);
}

QString DatasetJDF::evalToString(const QString &xpath)
{
    return evalToString(xpath, QVariant());
}

double DatasetJDF::evalToNumber(const QString &xpath, const QVariant &prefixMap)
{
    return xmlNumber(m_pMetadata, xpath, prefixMap);
}

double DatasetJDF::evalToNumber(const QString &xpath)
{
    return evalToNumber(xpath, QVariant());
}

bool DatasetJDF::evalToBool(const QString &xpath, const QVariant &prefixMap)
{
    return xmlBoolean(m_pMetadata, xpath, prefixMap);
}

bool DatasetJDF::evalToBool(const QString &xpath)
{
    return evalToBool(xpath, QVariant());
}

namespace {

// Needed apart from xmlOf because the typed getters belong to JDFMetadata. A null result makes
// each of them give the script null.
DVCore::JDFMetadata *jdfOf(DVCore::Metadata *metadata)
{
    return dynamic_cast<DVCore::JDFMetadata *>(metadata);
}

} // namespace

QVariant DatasetJDF::getString(const QString &xpath, const QVariant &map)
{
    DVCore::JDFMetadata *jdf = jdfOf(m_pMetadata);
    return orNull(jdf ? jdf->getString(xpath, prefixMap(map).get()) : QVariant());
}

QVariant DatasetJDF::getString(const QString &xpath)
{
    return getString(xpath, QVariant());
}

// Unlike evalToNumber, this keeps a missing value distinct from a stored 0: the first is null, the
// second the number 0.
QVariant DatasetJDF::getNumber(const QString &xpath, const QVariant &map)
{
    DVCore::JDFMetadata *jdf = jdfOf(m_pMetadata);
    return orNull(jdf ? jdf->getNumber(xpath, prefixMap(map).get()) : QVariant());
}

QVariant DatasetJDF::getNumber(const QString &xpath)
{
    return getNumber(xpath, QVariant());
}

QVariant DatasetJDF::getBoolean(const QString &xpath, const QVariant &map)
{
    DVCore::JDFMetadata *jdf = jdfOf(m_pMetadata);
    return orNull(jdf ? jdf->getBoolean(xpath, prefixMap(map).get()) : QVariant());
}

QVariant DatasetJDF::getBoolean(const QString &xpath)
{
    return getBoolean(xpath, QVariant());
}

QVariant DatasetJDF::getDate(const QString &xpath, const QVariant &map)
{
    DVCore::JDFMetadata *jdf = jdfOf(m_pMetadata);
    return orNull(jdf ? jdf->getDate(xpath, prefixMap(map).get()) : QVariant());
}

QVariant DatasetJDF::getDate(const QString &xpath)
{
    return getDate(xpath, QVariant());
}

// ----------------------------------------------------------- DatasetXMP

namespace {

// A null result turns the tests below into false, the item count into 0 and the getters into
// undefined.
DVCore::XMPMetadata *xmpOf(DVCore::Metadata *metadata)
{
    return dynamic_cast<DVCore::XMPMetadata *>(metadata);
}

} // namespace

DatasetXMP::DatasetXMP(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
    : Dataset(metadata, frame, log)
{
    setObjectName(QStringLiteral("DatasetXMP"));
}

DatasetXMP::~DatasetXMP() = default;

bool DatasetXMP::hasLeaf(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp && xmp->hasLeaf(path, prefixMap(map).get());
}

bool DatasetXMP::hasLeaf(const QString &path)
{
    return hasLeaf(path, QVariant());
}

bool DatasetXMP::hasStruct(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp && xmp->hasStruct(path, prefixMap(map).get());
}

bool DatasetXMP::hasStruct(const QString &path)
{
    return hasStruct(path, QVariant());
}

bool DatasetXMP::hasArray(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp && xmp->hasArray(path, prefixMap(map).get());
}

bool DatasetXMP::hasArray(const QString &path)
{
    return hasArray(path, QVariant());
}

// A count of 0 does not prove that an array exists, since metadata of another type gives 0 as
// well; hasArray answers that question.
int DatasetXMP::getArrayItemCount(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp ? xmp->getArrayItemCount(path, prefixMap(map).get()) : 0;
}

int DatasetXMP::getArrayItemCount(const QString &path)
{
    return getArrayItemCount(path, QVariant());
}

bool DatasetXMP::hasAltTextArray(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp && xmp->hasAltTextArray(path, prefixMap(map).get());
}

bool DatasetXMP::hasAltTextArray(const QString &path)
{
    return hasAltTextArray(path, QVariant());
}

// Missing values are undefined here, whereas DatasetJDF gives null for them. A script that
// compares strictly with === has to test for the right one.
QVariant DatasetXMP::getString(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp ? orUndefined(xmp->getString(path, prefixMap(map).get())) : QVariant();
}

QVariant DatasetXMP::getString(const QString &path)
{
    return getString(path, QVariant());
}

QVariant DatasetXMP::getNumber(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp ? orUndefined(xmp->getNumber(path, prefixMap(map).get())) : QVariant();
}

QVariant DatasetXMP::getNumber(const QString &path)
{
    return getNumber(path, QVariant());
}

QVariant DatasetXMP::getBoolean(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp ? orUndefined(xmp->getBoolean(path, prefixMap(map).get())) : QVariant();
}

QVariant DatasetXMP::getBoolean(const QString &path)
{
    return getBoolean(path, QVariant());
}

QVariant DatasetXMP::getDate(const QString &path, const QVariant &map)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    return xmp ? orUndefined(xmp->getDate(path, prefixMap(map).get())) : QVariant();
}

QVariant DatasetXMP::getDate(const QString &path)
{
    return getDate(path, QVariant());
}

// The full form that the three shorter ones call directly. They pass a null QString for each
// language left out, and an invalid variant when the map is left out too.
QVariant DatasetXMP::getLocalizedText(const QString &path, const QVariant &map,
                                      const QString &genericLang, const QString &specificLang)
{
    DVCore::XMPMetadata *xmp = xmpOf(m_pMetadata);
    if (!xmp)
        return QVariant();
    return orUndefined(
        xmp->getLocalizedText(path, prefixMap(map).get(), genericLang, specificLang));
}

QVariant DatasetXMP::getLocalizedText(const QString &path, const QVariant &map,
                                      const QString &genericLang)
{
    return getLocalizedText(path, map, genericLang, QString());
}

QVariant DatasetXMP::getLocalizedText(const QString &path, const QVariant &map)
{
    return getLocalizedText(path, map, QString(), QString());
}

QVariant DatasetXMP::getLocalizedText(const QString &path)
{
    return getLocalizedText(path, QVariant(), QString(), QString());
}

// --------------------------------------------------- DatasetEmbeddedXMP

DatasetEmbeddedXMP::DatasetEmbeddedXMP(DVCore::EmbeddedXMPMetadata *metadata,
                                       IFrameworkEnvironment *frame,
                                       DVCore::ILogInterface *log)
    : DatasetXMP(metadata, frame, log)
{
    // The last of three names set during construction: Dataset and DatasetXMP set theirs before
    // it.
    setObjectName(QStringLiteral("DatasetEmbeddedXMP"));
}

DatasetEmbeddedXMP::~DatasetEmbeddedXMP() = default;

// The unchecked cast holds because the constructor accepts only an EmbeddedXMPMetadata. Code that
// puts another kind of metadata into m_pMetadata would break it. The result is null when the
// metadata is null.
DVCore::EmbeddedXMPMetadata *DatasetEmbeddedXMP::embedded() const
{
    return static_cast<DVCore::EmbeddedXMPMetadata *>(m_pMetadata);
}

// The gate in front of every change. True means that the metadata exists and is writable, so
// callers may use embedded() afterwards without a null check. Otherwise one warning is logged,
// with the caller's text as its argument, and the caller must stop.
bool DatasetEmbeddedXMP::checkWritable(const QString &text)
{
    if (embedded() && embedded()->isWritable())
        return true;
    DVCore::LogMessage message;
    message.severity = DVCore::SevWarning;
    message.operation = QStringLiteral("Embedded metadata warning: %1");
    message.argument = text;
    // Missing metadata also ends up here, and then the warning carries no file. For a path ending
    // in "in/a.pdf", outfile is "a.pdf" and outfolder the absolute path of "in".
    if (embedded()) {
        const QFileInfo file(embedded()->getPath());
        message.outfile = file.fileName();
        message.outfolder = file.absolutePath();
    }
    getLogInterface()->log(message, false);
    return false;
}

// The pattern of all setters: gate first, then the toolkit call, whose own result is returned.
// False can therefore mean read-only metadata, which is logged here, or a failure reported by the
// toolkit.
bool DatasetEmbeddedXMP::setString(const QString &path, const QVariant &map,
                                   const QString &value)
{
    if (!checkWritable(QStringLiteral("Embedded dataset is read-only; can not set string")))
        return false;
    return embedded()->setString(path, prefixMap(map).get(), value);
}

bool DatasetEmbeddedXMP::setString(const QString &path, const QVariant &map)
{
    // Only the full form calls checkWritable, so a refused call logs one warning however many
    // overloads it passes through.
    return setString(path, map, QString(QLatin1String("")));
}

bool DatasetEmbeddedXMP::setString(const QString &path)
{
    return setString(path, QVariant());
}

bool DatasetEmbeddedXMP::setNumber(const QString &path, const QVariant &map, double value,
                                   int precision)
{
    if (!checkWritable(QStringLiteral("Embedded dataset is read-only; can not set number")))
        return false;
    return embedded()->setNumber(path, prefixMap(map).get(), value, precision);
}

bool DatasetEmbeddedXMP::setNumber(const QString &path, const QVariant &map, double value)
{
    return setNumber(path, map, value, 0);
}

bool DatasetEmbeddedXMP::setNumber(const QString &path, const QVariant &map)
{
    // Without a value the property is set to 0, with precision 0; the call does not leave the old
    // number in place.
    return setNumber(path, map, 0, 0);
}

bool DatasetEmbeddedXMP::setNumber(const QString &path)
{
    return setNumber(path, QVariant());
}

bool DatasetEmbeddedXMP::setBoolean(const QString &path, const QVariant &map, bool value)
{
    if (!checkWritable(QStringLiteral("Embedded dataset is read-only; can not set boolean")))
        return false;
    return embedded()->setBoolean(path, prefixMap(map).get(), value);
}

bool DatasetEmbeddedXMP::setBoolean(const QString &path, const QVariant &map)
{
    // A left-out value means false, so this form writes false and does not merely create or test
    // the property.
    return setBoolean(path, map, false);
}

bool DatasetEmbeddedXMP::setBoolean(const QString &path)
{
    return setBoolean(path, QVariant());
}

bool DatasetEmbeddedXMP::setDate(const QString &path, const QVariant &map,
                                 const QDateTime &value)
{
    if (!checkWritable(QStringLiteral("Embedded dataset is read-only; can not set date")))
        return false;
    return embedded()->setDate(path, prefixMap(map).get(), value);
}

bool DatasetEmbeddedXMP::setDate(const QString &path, const QVariant &map)
{
    // The default is the local time at the moment of the call, so two calls in a row can write
    // different times.
    return setDate(path, map, QDateTime::currentDateTime());
}

bool DatasetEmbeddedXMP::setDate(const QString &path)
{
    return setDate(path, QVariant());
}

// The value comes before the two languages, whereas getLocalizedText takes the languages right
// after the map. Both are strings, so a mixed-up order still compiles.
bool DatasetEmbeddedXMP::setLocalizedText(const QString &path, const QVariant &map,
                                          const QString &value, const QString &genericLang,
                                          const QString &specificLang)
{
    if (!checkWritable(
            QStringLiteral("Embedded dataset is read-only; can not set localized text")))
        return false;
    return embedded()->setLocalizedText(path, prefixMap(map).get(), value, genericLang,
                                        specificLang);
}

bool DatasetEmbeddedXMP::setLocalizedText(const QString &path, const QVariant &map,
                                          const QString &value, const QString &genericLang)
{
    // Each shorter form adds one default and calls the next longer one, so a change to a default
    // here also affects the forms below.
    return setLocalizedText(path, map, value, genericLang, QString(QLatin1String("")));
}

bool DatasetEmbeddedXMP::setLocalizedText(const QString &path, const QVariant &map,
                                          const QString &value)
{
    return setLocalizedText(path, map, value, QString(QLatin1String("")));
}

bool DatasetEmbeddedXMP::setLocalizedText(const QString &path, const QVariant &map)
{
    return setLocalizedText(path, map, QString(QLatin1String("")));
}

bool DatasetEmbeddedXMP::setLocalizedText(const QString &path)
{
    return setLocalizedText(path, QVariant());
}

// Takes no value, like the three array setters below: the path and the prefix map are all that is
// handed on.
bool DatasetEmbeddedXMP::setStruct(const QString &path, const QVariant &map)
{
    if (!checkWritable(QStringLiteral("Embedded dataset is read-only; can not set struct")))
        return false;
    return embedded()->setStruct(path, prefixMap(map).get());
}

bool DatasetEmbeddedXMP::setStruct(const QString &path)
{
    return setStruct(path, QVariant());
}

// The three array setters differ only in the toolkit method they call and in the warning text, so
// a change to one usually belongs in the others too.
bool DatasetEmbeddedXMP::setUnorderedArray(const QString &path, const QVariant &map)
{
    if (!checkWritable(
            QStringLiteral("Embedded dataset is read-only; can not set unordered array")))
        return false;
    return embedded()->setUnorderedArray(path, prefixMap(map).get());
}

bool DatasetEmbeddedXMP::setUnorderedArray(const QString &path)
{
    return setUnorderedArray(path, QVariant());
}

bool DatasetEmbeddedXMP::setOrderedArray(const QString &path, const QVariant &map)
{
    if (!checkWritable(
            QStringLiteral("Embedded dataset is read-only; can not set ordered array")))
        return false;
    return embedded()->setOrderedArray(path, prefixMap(map).get());
}

bool DatasetEmbeddedXMP::setOrderedArray(const QString &path)
{
    return setOrderedArray(path, QVariant());
}

bool DatasetEmbeddedXMP::setAlternateArray(const QString &path, const QVariant &map)
{
    if (!checkWritable(
            QStringLiteral("Embedded dataset is read-only; can not set alternate array")))
        return false;
    return embedded()->setAlternateArray(path, prefixMap(map).get());
}

bool DatasetEmbeddedXMP::setAlternateArray(const QString &path)
{
    return setAlternateArray(path, QVariant());
}

// Returns nothing, so a script learns of a refusal only from the logged warning; isWritable tells
// it beforehand.
void DatasetEmbeddedXMP::removeProperty(const QString &path, const QVariant &map)
{
    if (!checkWritable(
            QStringLiteral("Embedded dataset is read-only; can not remove property")))
        return;
    embedded()->removeProperty(path, prefixMap(map).get());
}

void DatasetEmbeddedXMP::removeProperty(const QString &path)
{
    removeProperty(path, QVariant());
}

bool DatasetEmbeddedXMP::finishWriting()
{
    // Does not pass through checkWritable, so read-only metadata causes no warning here and the
    // toolkit's result is returned. Without metadata there is nothing to finish, which counts as
    // success.
    return embedded() ? embedded()->finishWriting() : true;
}

// -------------------------------------------------------- DatasetOpaque

DatasetOpaque::DatasetOpaque(DVCore::Metadata *metadata, IFrameworkEnvironment *frame,
                             DVCore::ILogInterface *log)
    : Dataset(metadata, frame, log)
{
    // Replaces the name set by the base constructor; ownership of the metadata and the null checks
    // stay with Dataset.
    setObjectName(QStringLiteral("DatasetOpaque"));
}

DatasetOpaque::~DatasetOpaque() = default;
