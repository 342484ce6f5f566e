/*
 * Answers queries on an XMP file by path, such as "dc:title[1]", and serialises the whole dataset.
 * The typed queries all end in evalXMPPath, which gets a toolkit object from getXMPObject, checks
 * the syntax of the path, resolves its prefix to a namespace URI, reads the property and frees the
 * object again. Here getXMPObject reads and parses the file anew on each call, so no result is
 * kept between queries. The queries hold m_Lock while they run and getXMPObject takes it again in
 * the same thread, so the lock has to be recursive.
 */
#include "core/metadata/xmpmetadata.h"
#include "core/environment/logging.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/xmptoolkit_p.h"
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <memory>

namespace DVCore {

namespace {

// Well-known prefixes and the published URIs of their schemas, in the
// order they are added to a default map.
const char *const WellKnownPrefixes[][2] = {
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"album", "http://ns.adobe.com/album/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"bmsp", "http://ns.adobe.com/StockPhoto/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"iX", "http://ns.adobe.com/iX/1.0/"},
    {"jp2k", "http://ns.adobe.com/jp2k/1.0/"},
    {"jpeg", "http://ns.adobe.com/jpeg/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"png", "http://ns.adobe.com/png/1.0/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stFNT", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"stMfs", "http://ns.adobe.com/xap/1.0/sType/ManifestItem#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"x", "adobe:ns:meta/"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"xapBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xapG", "http://ns.adobe.com/xap/1.0/g/"},
    {"xapGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xapT", "http://ns.adobe.com/xap/1.0/t/"},
    {"xapTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xml", "http://www.w3.org/XML/1998/namespace"},
    {"xmpidq", "http://ns.adobe.com/xmp/Identifier/qual/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
};

// A null value that still carries its type: callers can tell "no value" by isNull() and yet see
// which type the query gives.
template<typename T>
QVariant nullOf()
{
    return QVariant(QMetaType::fromType<T>());
}

// An invalid variant means evalXMPPath had no answer; a null one holds a type but no value. Both
// count as no result.
bool usable(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// Warnings about a path go through the process-wide logger with the path
// as argument.
void warnAboutPath(const char *text, const QString &path)
{
    Logging::instance()->log(SevWarning, QString::fromLatin1(text), path, false);
}

// The index is one into the list below, and its order matters: validateXMPLocationPath leaves out
// the language selector by stopping before the last entry. The patterns are compiled once, on
// first use.
const QRegularExpression &stepPattern(int which)
{
    constexpr auto options = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression patterns[] = {
        // a name, optionally prefixed
        QRegularExpression(QStringLiteral("^\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+\\s*$"), options),
        // a name with an index
        QRegularExpression(
            QStringLiteral("^\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+\\s*\\s*\\[\\s*\\d+\\s*\\]\\s*$"), options),
        // a name with last()
        QRegularExpression(QStringLiteral(
                               "^\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+\\s*\\s*\\[\\s*last\\s*\\(\\s*\\)\\s*\\]\\s*$"),
                           options),
        // a name with a field selector
        QRegularExpression(QStringLiteral("^\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+\\s*\\s*\\[\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+"
                                          "\\s*\\=?.*\\]\\s*$"),
                           options),
        // a name with a language selector
        QRegularExpression(QStringLiteral("^\\s*[\\w\\-\\.]*:?[\\w\\-\\.]+\\s*\\s*\\[.*lang\\s*\\=.*\\]\\s*$"),
                           options),
    };
    return patterns[which];
}

// The URI under which the toolkit knows a namespace. A URI is taken as
// declared; one without a closing "/" or "#" that the toolkit only knows
// with a "/" added (as older toolkits registered it) is taken that way.
QByteArray toolkitUri(const QString &uri)
{
    const QByteArray bytes = uri.toUtf8();
    if (bytes.endsWith('/') || bytes.endsWith('#'))
        return bytes;
    if (!XmpToolkit::registeredPrefix(bytes).isEmpty())
        return bytes;
    const QByteArray withSlash = bytes + '/';
    if (!XmpToolkit::registeredPrefix(withSlash).isEmpty())
        return withSlash;
    return bytes;
}

// The characters that can stand in a name, in line with the class used by the step patterns;
// replacePrefix uses it to see whether a hit lies inside a longer prefix.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')
        || c == QLatin1Char('.');
}

// Replaces the prefix `from` (colon included) by `to` wherever it starts a
// name, never inside a longer prefix ("p:" is not replaced in "xap:").
QString replacePrefix(const QString &text, const QString &from, const QString &to)
{
    QString result;
    result.reserve(text.size());
    int pos = 0;
    for (;;) {
        // Example: in "xap:a/p:b" with "p:" to become "q:", the first hit follows the "a" of "xap"
        // and is kept, the second follows "/" and is replaced, which gives "xap:a/q:b".
        const int hit = text.indexOf(from, pos);
        if (hit < 0)
            break;
        result += text.mid(pos, hit - pos);
        if (hit > 0 && isNameChar(text.at(hit - 1)))
            result += from;
        else
            result += to;
        // The search goes on behind the hit in the source text, so the inserted prefix is not
        // searched itself and the loop ends even if `to` contains `from`.
        pos = hit + from.size();
    }
    result += text.mid(pos);
    return result;
}

// The date of an XMP value in UTC; a year or month alone counts from the
// first day. The zone offset is applied with its sign and minutes.
QDateTime utcFromXmp(const XmpDateTime &dt)
{
    // Month and day are 0 when the value does not give them. A year of 0 makes the QDate invalid,
    // so a value without a year gives no date.
    const QDate date(dt.year, dt.month > 0 ? dt.month : 1, dt.day > 0 ? dt.day : 1);
    const QTime time(dt.hour, dt.minute, dt.second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    QDateTime utc(date, time, Qt::UTC);
    // Local time minus offset is UTC: 12:30 at +02:00 subtracts 7200 seconds and gives 10:30,
    // while 12:30 at -05:30 adds 19800 seconds and gives 18:00. With sign 0 the time is taken as
    // UTC already.
    if (dt.tzSign != 0)
        utc = utc.addSecs(-qint64(dt.tzSign) * (qint64(dt.tzHour) * 3600 + qint64(dt.tzMinute) * 60));
    return utc;
}

} // namespace

XMPMetadata::XMPMetadata(const QString &path)
    : Metadata(path)
{
}

// Returns a new object that the caller has to free, or null with the reason in the error string
// and the log. The error string is cleared first, so it tells about the latest call only.
_Xmp *XMPMetadata::getXMPObject()
{
    QMutexLocker locker(&m_Lock);
    setErrorString(QString());
    const QString path = getPath();
    const QString context = QStringLiteral("XMPMetadata::getXMPObject");
    auto fail = [&](const QString &text) {
        setErrorString(text);
        log_error(text, context);
        return nullptr;
    };
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Failed to open file: ") + path);
    const qint64 size = file.size();
    const QByteArray bytes = file.readAll();
    // The size is taken before reading, so a read that stops early, or a file that changes its
    // length in between, is reported instead of being parsed as cut-off XML.
    if (bytes.size() != size)
        return fail(QStringLiteral("Failed to read data from file: ") + path);
    if (!XmpToolkit::ensureInitialised())
        return fail(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError());
    XmpPtr xmp = xmp_new(bytes.constData(), size_t(bytes.size()));
    if (!xmp)
        return fail(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError());
    return xmp;
}

void XMPMetadata::freeXMPObject(_Xmp *xmp)
{
    if (xmp)
        xmp_free(xmp);
}

QByteArray XMPMetadata::serialize()
{
    // Held while serialising: an embedded dataset's object is shared with
    // its editors.
    QMutexLocker locker(&m_Lock);
    // getXMPObject locks m_Lock once more inside this lock.
    XmpPtr xmp = getXMPObject();
    if (!xmp)
        return QByteArray();
    QByteArray bytes;
    if (!XmpToolkit::serialize(xmp, bytes)) {
        log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(),
                  QStringLiteral("XMPMetadata::getDatasetAsString"));
        // A null array, not merely an empty one, stands for failure; getDatasetAsString turns it
        // into a null string.
        bytes = QByteArray();
    }
    xmp_free(xmp);
    return bytes;
}

QString XMPMetadata::getDatasetAsString()
{
    const QByteArray bytes = serialize();
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QByteArray XMPMetadata::getDatasetAsByteArray()
{
    return serialize();
}

// The dataset counts as valid if its object can be had, that is if the file can be read and
// parsed. The path given here is not evaluated; it only has to be non-empty to get past the first
// check of evalXMPPath.
bool XMPMetadata::isValid()
{
    return usable(evalXMPPath(QStringLiteral("Validate"), XMPEvalValidate, nullptr));
}

void XMPMetadata::fillNSMap(PrefixMap *map)
{
    if (!map)
        return;
    for (const auto &row : WellKnownPrefixes) {
        const QString prefix = QLatin1String(row[0]);
        // Entries the map already has win, so a caller's own URI for a known prefix is not
        // overwritten.
        if (map->get(prefix).isEmpty())
            map->put(prefix, QLatin1String(row[1]));
    }
}

PrefixMap *XMPMetadata::createDefaultMapPrivate()
{
    PrefixMap *map = Metadata::createDefaultMapPrivate();
    fillNSMap(map);
    return map;
}

// ------------------------------------------------------------ typed queries

bool XMPMetadata::hasLeaf(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalIsLeaf, map);
    return usable(value) && value.toBool();
}

bool XMPMetadata::hasStruct(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalIsStruct, map);
    return usable(value) && value.toBool();
}

bool XMPMetadata::hasArray(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalIsArray, map);
    return usable(value) && value.toBool();
}

bool XMPMetadata::hasAltTextArray(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalIsAltText, map);
    return usable(value) && value.toBool();
}

// Gives 0 for an empty array as well as for a missing property, a property that is no array and a
// file that can not be read.
int XMPMetadata::getArrayItemCount(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalArrayCount, map);
    return usable(value) ? value.toInt() : 0;
}

QVariant XMPMetadata::getString(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalString, map);
    return usable(value) ? value : nullOf<QString>();
}

QVariant XMPMetadata::getNumber(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalNumber, map);
    return usable(value) ? value : nullOf<double>();
}

QVariant XMPMetadata::getBoolean(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalBoolean, map);
    return usable(value) ? value : nullOf<bool>();
}

QVariant XMPMetadata::getDate(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    const QVariant value = evalXMPPath(path, XMPEvalDate, map);
    return usable(value) ? value : nullOf<QDateTime>();
}

QVariant XMPMetadata::getLocalizedText(const QString &path, PrefixMap *map,
                                       const QString &genericLanguage,
                                       const QString &specificLanguage)
{
    QMutexLocker locker(&m_Lock);
    // evalXMPPath expects exactly these two arguments in this order, generic language first.
    const QVariant value = evalXMPPath(path, XMPEvalLocalizedText, map,
                                       {QVariant(genericLanguage), QVariant(specificLanguage)});
    return usable(value) ? value : nullOf<QString>();
}

QString XMPMetadata::getConcatArray(const QString &path, const QString &separator)
{
    // A null string means "no array here", while an array without items gives an empty string that
    // is not null.
    if (!hasArray(path))
        return QString();
    const int count = getArrayItemCount(path);
    QStringList items;
    // XMP counts array items from 1, so the loop runs up to and including `count`. Items "a" and
    // "b" with the separator ", " give "a, b"; an item without a simple value adds an empty
    // string.
    for (int i = 1; i <= count; ++i)
        items.append(getString(path + QStringLiteral("[%1]").arg(i)).toString());
    QString joined = items.join(separator);
    return joined.isNull() ? QString(QLatin1String("")) : joined;
}

// ------------------------------------------------------------ paths

bool XMPMetadata::validateXMPLocationPath(const QString &path, bool allowLanguageSelector)
{
    QString copy = path;
    copy.remove(QStringLiteral("/*"));
    const QStringList parts = copy.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the last pattern accepts the "@" of a selector such as "dc:title[@xml:lang='en']"; with
    // four patterns that step is refused.
    const int patternCount = allowLanguageSelector ? 5 : 4;
    // Each step between slashes must match one of the patterns. A path without any step, such as
    // an empty one, passes, so callers check for that themselves.
    for (const QString &part : parts) {
        bool matched = false;
        for (int i = 0; i < patternCount && !matched; ++i)
            matched = stepPattern(i).match(part).hasMatch();
        if (!matched)
            return false;
    }
    return true;
}

// Returns the namespace URI for the prefix of the first step and gives the path in the prefixes
// that the toolkit uses. An empty result means that the path has no prefix or that the map does
// not know it. Registering is a lasting effect on the toolkit, not limited to this query.
QByteArray XMPMetadata::getSchemaNS(const QString &path, PrefixMap *map, QString &rewrittenPath)
{
    QMutexLocker locker(&m_Lock);
    // Works on a copy, as URIs are changed below; the caller's map stays as it is. Without a map
    // the default one is used.
    std::unique_ptr<PrefixMap> local(map ? new PrefixMap(*map) : createDefaultMapPrivate());
    QList<QPair<QString, QString>> replacements;
    // The loop runs over this separate copy of the pairs while it writes to `local`.
    const QMap<QString, QString> pairs = local->map();
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        if (it.key().isEmpty() || it.value().isEmpty())
            continue;
        const QByteArray uri = toolkitUri(it.value());
        // Stored back in the form the toolkit knows, so the lookup at the end returns a URI it
        // will accept.
        local->put(it.key(), QString::fromUtf8(uri));
        const QString registered =
            QString::fromUtf8(XmpToolkit::registerNamespace(uri, it.key().toUtf8()));
        const QString asked = it.key() + QLatin1Char(':');
        // The toolkit keeps one prefix for a URI and returns it with its colon. The default map
        // has "xap" and "xmp" for the same URI: if the toolkit answers "xmp:" for "xap", then
        // "xap:CreatorTool" has to become "xmp:CreatorTool" to be found.
        if (!registered.isEmpty() && registered != asked)
            replacements.append({asked, registered});
    }

    const QString langSelector = QStringLiteral("@xml:lang");
    const QString placeholder = QStringLiteral("@@@@@@@@@");
    QString rewritten = path;
    // The "@" before "xml:lang" is no name character, so replacePrefix would treat "xml:" there as
    // an ordinary prefix. The selector is hidden while prefixes are replaced and put back
    // afterwards.
    rewritten.replace(langSelector, placeholder);
    for (const auto &replacement : replacements)
        rewritten = replacePrefix(rewritten, replacement.first, replacement.second);
    rewritten.replace(placeholder, langSelector);
    rewrittenPath = rewritten;

    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return QByteArray();
    // Looks in the original path, not the rewritten one, since the map is keyed by the prefixes
    // the caller uses. Blanks are trimmed because the step patterns allow them in front of a name.
    return local->get(path.left(colon).trimmed()).toUtf8();
}

// Relies on items being numbered from 1 without gaps. The number of lookups grows with the
// logarithm of the count, not with the count itself.
int XMPMetadata::countArrayItems(_Xmp *xmp, const QByteArray &schema, const QByteArray &path)
{
    // The toolkit answers only whether an item exists: find the last one by
    // doubling, then halving.
    auto exists = [&](qint64 index) {
        const QByteArray item = path + '[' + QByteArray::number(index) + ']';
        return xmp_has_property(xmp, schema.constData(), item.constData());
    };
    if (!exists(1))
        return 0;
    qint64 low = 1;
    qint64 high = 2;
    // Keeps `low` at an item that exists, until `high` is one that does not. With 5 items, 2 and 4
    // exist and 8 does not, which leaves low 4 and high 8.
    while (exists(high)) {
        low = high;
        // Ends the doubling at 2 to the power of 30, which still fits an int; an array that
        // reaches that index is reported with that count.
        if (high >= (qint64(1) << 30))
            return int(high);
        high *= 2;
    }
    // Closes in on the border between existing and missing: from 4 and 8 it tries 6, which is
    // missing, then 5, which exists, and ends with low 5 and high 6.
    while (high - low > 1) {
        const qint64 middle = (low + high) / 2;
        if (exists(middle))
            low = middle;
        else
            high = middle;
    }
    return int(low);
}

// Gives an invalid QVariant when there is no answer, be it an unreadable file, a bad path, an
// unknown prefix or a value of another kind; the typed queries turn that into false, 0 or a typed
// null. The object is held from here to the end, so a new early return has to free it first, as
// the one after a toolkit error does.
QVariant XMPMetadata::evalXMPPath(const QString &path, XMPEvalType kind, PrefixMap *map,
                                  const QList<QVariant> &arguments)
{
    QVariant result;
    if (path.isEmpty())
        return result;
    XmpPtr xmp = getXMPObject();
    if (!xmp)
        return result;
    const QString context = QStringLiteral("XMPMetadata::evalXMPPath");
    auto toolkitFailed = [&]() {
        // Code 0 after a failed call means that the property is simply absent; that is not logged.
        const int code = XmpToolkit::lastErrorCode();
        if (code == 0)
            return false;
        log_assert(QStringLiteral("XMP SDK error: ") + XmpToolkit::errorText(code), context);
        return true;
    };

    // Parsing in getXMPObject was the whole test, so the path is not looked at.
    if (kind == XMPEvalValidate) {
        result = true;
    } else if (!validateXMPLocationPath(path, true)) {
        warnAboutPath("Invalid syntax of xmp path '%1'", path);
    } else {
        QString rewritten;
        const QByteArray schema = getSchemaNS(path, map, rewritten);
        if (schema.isEmpty()) {
            warnAboutPath("Namespace prefix for xmp path '%1' can not be resolved", path);
        } else {
            // From here on the toolkit gets the rewritten path, since it knows only its own
            // prefixes.
            const QByteArray name = rewritten.toUtf8();
            XmpToolkit::XmpText value;
            uint32_t bits = 0;
            const bool found =
                xmp_get_property(xmp, schema.constData(), name.constData(), value, &bits);
            // Only a real toolkit error ends the query here. An absent property goes on into the
            // switch, where `found` is false and the yes-or-no kinds answer false.
            if (!found && toolkitFailed()) {
                if (kind == XMPEvalIsLeaf || kind == XMPEvalIsStruct || kind == XMPEvalIsArray
                    || kind == XMPEvalIsAltText)
                    result = false;
                xmp_free(xmp);
                return result;
            }
            // A leaf has none of the struct or array bits set, so it holds a simple value. The
            // string, number, boolean and date kinds answer only for a leaf.
            const bool leaf = found && (bits & XMP_PROP_COMPOSITE_MASK) == 0;
            switch (kind) {
            case XMPEvalIsLeaf:
                result = leaf;
                break;
            case XMPEvalIsStruct:
                result = found && (bits & XMP_PROP_VALUE_IS_STRUCT) != 0;
                break;
            case XMPEvalIsArray:
                result = found && (bits & XMP_PROP_VALUE_IS_ARRAY) != 0;
                break;
            case XMPEvalIsAltText:
                result = found && (bits & XMP_PROP_ARRAY_IS_ALTTEXT) != 0;
                break;
            case XMPEvalArrayCount:
                // Something that is no array leaves the result invalid, which is told apart from
                // an array with 0 items at this level; getArrayItemCount gives 0 for both.
                if (found && (bits & XMP_PROP_VALUE_IS_ARRAY) != 0)
                    result = uint(countArrayItems(xmp, schema, name));
                break;
            case XMPEvalString:
                if (leaf)
                    result = value.text();
                break;
            case XMPEvalNumber:
                if (leaf && !value.bytes().isEmpty()) {
                    bool ok = false;
                    const double number =
                        MetadataManager::convertRationalToDouble(value.text(), ok);
                    // Text that does not convert gives no result instead of a 0 that would look
                    // like a real value.
                    if (ok)
                        result = number;
                }
                break;
            case XMPEvalBoolean:
                if (leaf) {
                    // Case does not matter: "True", "TRUE" and "t" are all true. Other text, such
                    // as "1" or "yes", is neither true nor false and gives no result.
                    const QString text = value.text().toLower();
                    if (text == QLatin1String("true") || text == QLatin1String("t"))
                        result = true;
                    else if (text == QLatin1String("false") || text == QLatin1String("f"))
                        result = false;
                }
                break;
            case XMPEvalDate:
                if (leaf) {
                    XmpDateTime date{};
                    // Reads the property a second time so that the toolkit parses the date; the
                    // text already in `value` is not used.
                    if (xmp_get_property_date(xmp, schema.constData(), name.constData(), &date,
                                              nullptr)) {
                        const QDateTime utc = utcFromXmp(date);
                        // A date that can not be expressed, such as one without a year, gives no
                        // result.
                        if (utc.isValid())
                            result = utc;
                    } else {
                        toolkitFailed();
                    }
                }
                break;
            case XMPEvalLocalizedText:
                // The languages come by position; with any other number of arguments there is no
                // result.
                if (arguments.size() == 2) {
                    const QByteArray generic = arguments.at(0).toString().toUtf8();
                    const QByteArray specific = arguments.at(1).toString().toUtf8();
                    XmpToolkit::XmpText language;
                    XmpToolkit::XmpText item;
                    uint32_t itemBits = 0;
                    if (xmp_get_localized_text(xmp, schema.constData(), name.constData(),
                                               generic.constData(), specific.constData(),
                                               language, item, &itemBits)) {
                        // The chosen item is checked itself, as `bits` describes the array and not
                        // the item.
                        if ((itemBits & XMP_PROP_COMPOSITE_MASK) == 0)
                            result = item.text();
                    } else {
                        toolkitFailed();
                    }
                }
                break;
            default:
                break;
            }
        }
    }
    xmp_free(xmp);
    return result;
}

} // namespace DVCore
