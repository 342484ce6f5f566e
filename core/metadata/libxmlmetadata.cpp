/*
 * Loads an XML file into a libxml2 tree on first use and answers XPath queries on it, as plain
 * string, number or boolean results or as typed values of a single JDF node. Queries go through
 * evaluate(), which loads the document if needed, registers the namespace prefixes and hands back
 * a raw libxml2 result for the caller to convert and free. The tree in m_pDoc is shared by the
 * queries and stays in memory until unload(), isValid(), a new load() or the destructor frees it.
 * The locking methods call one another, so m_Lock has to be recursive: a first getNumber() holds
 * it four levels deep by the time unload() runs.
 */
#include "core/metadata/libxmlmetadata.h"
#include "core/environment/logging.h"
#include "core/metadata/xmlsupport_p.h"
#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <libxml/xpathInternals.h>

using namespace DVCore::XmlSupport;

namespace DVCore {

namespace {

// A null variant that still carries its type, so a caller can tell a missing number from a missing
// date.
template <typename T>
QVariant nullOf()
{
    return QVariant(QMetaType::fromType<T>());
}

// An empty string that is not null passes this test, which keeps an empty element apart from a
// failed query.
bool usable(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

} // namespace

// ------------------------------------------------------- LIBXMLMetadata

LIBXMLMetadata::LIBXMLMetadata(const QString &path)
    : Metadata(path)
{
}

// Takes no lock, so no other thread may still be using the object.
LIBXMLMetadata::~LIBXMLMetadata()
{
    if (m_pDoc)
        xmlFreeDoc(m_pDoc);
}

// Parses the file afresh with Qt's DOM, independent of m_pDoc, and writes it out again with an
// indent of 1. The text may therefore differ from the file in layout, and a file that does not
// parse gives a null string.
QString LIBXMLMetadata::getDatasetAsString()
{
    const QString path = getPath();
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    QDomDocument doc;
    if (!doc.setContent(&file, true))
        return QString();
    return doc.toString(1);
}

// The file's bytes as they are on disk: nothing is parsed, so damaged XML is returned too.
QByteArray LIBXMLMetadata::getDatasetAsByteArray()
{
    const QString path = getPath();
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Tests by really parsing the file. A document that was loaded before is dropped as well, so the
// next query reads the file again.
bool LIBXMLMetadata::isValid()
{
    QMutexLocker locker(&m_Lock);
    const bool valid = load();
    unload();
    return valid;
}

bool LIBXMLMetadata::load()
{
    QMutexLocker locker(&m_Lock);
    // The old tree goes first: after a failed load m_pDoc is null, never a stale document.
    unload();
    const QString path = getPath();
    if (path.isEmpty())
        return false;
    const QString context = QStringLiteral("LIBXMLMetadata::load");
    if (!QFileInfo::exists(path)) {
        log_assert(QStringLiteral("Dataset file does not exist: ") + path, context);
        return false;
    }
    m_pDoc = readFile(path, SafeNoBlanksOptions);
    if (!m_pDoc) {
        log_assert(QStringLiteral("Failed open xml file: ") + path, context);
        return false;
    }
    return true;
}

void LIBXMLMetadata::unload()
{
    QMutexLocker locker(&m_Lock);
    if (m_pDoc) {
        xmlFreeDoc(m_pDoc);
        m_pDoc = nullptr;
    }
}

bool LIBXMLMetadata::isLoaded() const
{
    QMutexLocker locker(&m_Lock);
    return m_pDoc != nullptr;
}

// Takes no lock itself: the caller must hold m_Lock until it has converted the result, because the
// nodes of a node set belong to m_pDoc. The caller frees the result with xmlXPathFreeObject. Null,
// after a log entry, on any failure.
xmlXPathObject *LIBXMLMetadata::evaluate(const QString &expression, PrefixMap *map,
                                         const QString &context)
{
    if (!m_pDoc && !load()) {
        log_assert(QStringLiteral("Failed to load XML document: ") + getPath(), context);
        return nullptr;
    }
    xmlXPathContext *xpath = xmlXPathNewContext(m_pDoc);
    if (!xpath) {
        log_assert(QStringLiteral("Failed to create XPath context: ") + getPath(), context);
        return nullptr;
    }
    // The caller's map is copied so that the deletes below are right in both cases; the caller
    // keeps its own map.
    PrefixMap *prefixes = map ? new PrefixMap(*map) : createDefaultMapPrivate();
    const QMap<QString, QString> &pairs = prefixes->map();
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        // The library refuses the empty prefix; a default namespace stays
        // reachable as "default_wendro_ns".
        if (it.value().isEmpty() || it.key().isEmpty())
            continue;
        const QByteArray prefix = toXml(it.key());
        const QByteArray uri = toXml(it.value());
        // One refused prefix gives up the whole query, so the context and the map copy must both
        // be released here.
        if (xmlXPathRegisterNs(xpath, xc(prefix), xc(uri)) != 0) {
            log_assert(QStringLiteral("Failed to register namespace: ") + it.key()
                           + QStringLiteral(" = ") + it.value(),
                       context);
            xmlXPathFreeContext(xpath);
            delete prefixes;
            return nullptr;
        }
    }
    delete prefixes;
    const QByteArray bytes = toXml(expression);
    xmlXPathObject *result = xmlXPathEval(xc(bytes), xpath);
    // The result outlives its context, but not the document its nodes point into.
    xmlXPathFreeContext(xpath);
    if (!result)
        log_assert(QStringLiteral("Failed to evaluate XPath expression: ") + expression, context);
    return result;
}

// An invalid variant means that the expression was empty or could not be evaluated. An expression
// that matches nothing is still a result: "" as string, NaN as number, false as boolean.
QVariant LIBXMLMetadata::evalXPath(const QString &expression, EvalType kind, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    QVariant value;
    if (expression.isEmpty())
        return value;
    xmlXPathObject *result = evaluate(expression, map, QStringLiteral("Metadata::evalXPath"));
    if (!result)
        return value;
    switch (kind) {
    case EvalString: {
        const QString text = takeXml(xmlXPathCastToString(result));
        value = QVariant(text.isNull() ? QString(QLatin1String("")) : text);
        break;
    }
    case EvalNumber:
        value = QVariant(xmlXPathCastToNumber(result));
        break;
    case EvalBoolean:
        // XPath rules apply: a node set is true when it has a node, so a path to an element with
        // the text "false" gives true. JDFMetadata::getBoolean() reads the text instead.
        value = QVariant(xmlXPathCastToBoolean(result) != 0);
        break;
    }
    xmlXPathFreeObject(result);
    return value;
}

QString LIBXMLMetadata::evalToString(const QString &expression, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXPath(expression, EvalString, map);
    return usable(value) ? value.toString() : QString();
}

// 0.0 stands for a failed evaluation only; text that is not a number comes back as NaN.
double LIBXMLMetadata::evalToNumber(const QString &expression, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXPath(expression, EvalNumber, map);
    return usable(value) ? value.toDouble() : 0.0;
}

bool LIBXMLMetadata::evalToBoolean(const QString &expression, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXPath(expression, EvalBoolean, map);
    return usable(value) ? value.toBool() : false;
}

// ---------------------------------------------------------- XMLMetadata

XMLMetadata::XMLMetadata(const QString &path)
    : LIBXMLMetadata(path)
{
}

// ---------------------------------------------------------- JDFMetadata

const char *const JDFMetadata::JdfNamespace = "http://www.CIP4.org/JDFSchema_1_1";

JDFMetadata::JDFMetadata(const QString &path)
    : LIBXMLMetadata(path)
{
}

PrefixMap *JDFMetadata::createDefaultMap()
{
    QMutexLocker locker(&m_Lock);
    return createDefaultMapPrivate();
}

// Callers own the returned map; evaluate() deletes it after use. A non-empty "jdf" entry from the
// base map is kept.
PrefixMap *JDFMetadata::createDefaultMapPrivate()
{
    PrefixMap *map = LIBXMLMetadata::createDefaultMapPrivate();
    const QString jdf = QStringLiteral("jdf");
    if (map->get(jdf).isEmpty())
        map->put(jdf, QLatin1String(JdfNamespace));
    return map;
}

// The text of the one node that `path` selects. No match, several matches, a comment node or an
// expression that is not a node set, such as count(...), is logged and gives a null string
// variant.
QVariant JDFMetadata::evalXLocPath(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    QVariant value = nullOf<QString>();
    if (path.isEmpty())
        return value;
    const QString context = QStringLiteral("JDFMetadata::evalXLocPath");
    xmlXPathObject *result = evaluate(path, map, context);
    if (!result)
        return value;
    if (result->type != XPATH_NODESET || !result->nodesetval) {
        log_assert(QStringLiteral("Nodeset is null: ") + path, context);
    } else if (result->nodesetval->nodeNr != 1) {
        log_assert(QStringLiteral("Invalid nodeset length: ") + path, context);
    } else if (!result->nodesetval->nodeTab[0]) {
        log_assert(QStringLiteral("Invalid node object: ") + path, context);
    } else if (result->nodesetval->nodeTab[0]->type == XML_COMMENT_NODE) {
        log_assert(QStringLiteral("Invalid node type: ") + path, context);
    } else {
        const QString text = takeXml(xmlXPathCastNodeToString(result->nodesetval->nodeTab[0]));
        value = QVariant(text.isNull() ? QString(QLatin1String("")) : text);
    }
    xmlXPathFreeObject(result);
    return value;
}

QVariant JDFMetadata::getString(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXLocPath(path, map);
    return usable(value) ? value : nullOf<QString>();
}

// Upper and lower case are alike, so "TRUE" is true; other text, "1" and "0" included, gives a
// null bool.
QVariant JDFMetadata::getBoolean(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXLocPath(path, map);
    if (usable(value)) {
        const QString text = value.toString().toLower();
        if (text == QLatin1String("true"))
            return QVariant(true);
        if (text == QLatin1String("false"))
            return QVariant(false);
    }
    return nullOf<bool>();
}

// The infinities become the int values -1000000 and 1000000, while other numbers are stored as
// double. Text that does not convert, such as "12,5", gives a null double.
QVariant JDFMetadata::getNumber(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXLocPath(path, map);
    if (usable(value)) {
        const QString text = value.toString();
        if (text == QLatin1String("-INF"))
            return QVariant(int(-1000000));
        if (text == QLatin1String("INF"))
            return QVariant(int(1000000));
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return QVariant(number);
    }
    return nullOf<double>();
}

QVariant JDFMetadata::getDate(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXLocPath(path, map);
    if (!usable(value))
        return nullOf<QDateTime>();
    const QString text = value.toString();
    const QString dayFormat = QStringLiteral("yyyy-MM-dd");
    // Open ends of a time range become fixed dates, so callers still get a valid QDateTime to
    // compare.
    if (text == QLatin1String("-INF"))
        return QVariant(QDateTime::fromString(QStringLiteral("1900-01-01"), dayFormat));
    if (text == QLatin1String("INF"))
        return QVariant(QDateTime::fromString(QStringLiteral("2100-01-01"), dayFormat));
    QDateTime date;
    // The length picks the format: 10 characters for a day, 7 for a month, where "2024-03" becomes
    // 1 March 2024 at midnight.
    if (text.size() == 10)
        date = QDateTime::fromString(text, dayFormat);
    if (!date.isValid() && text.size() == 7)
        date = QDateTime::fromString(text, QStringLiteral("yyyy-MM"));
    // Of "2024-03-05T10:20:30+01:00" the first 19 characters are parsed, up to the seconds.
    if (!date.isValid() && text.size() > 18)
        date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
    return date.isValid() ? QVariant(date) : nullOf<QDateTime>();
}

} // namespace DVCore
