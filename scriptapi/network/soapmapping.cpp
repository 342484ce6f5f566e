#include "scriptapi/network/soapmapping.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/flow/variablemanager.h"
#include <QDate>
#include <QDomAttr>
#include <QDomNamedNodeMap>
#include <QDomNodeList>
#include <QDomProcessingInstruction>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace Network8 {

const char *const SoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
const char *const SoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
const char *const WsseNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char *const WsuNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

namespace {

const QLatin1String TypeAttribute("type");
const QLatin1String ArrayType("SOAP-ENC:Array");
const QLatin1String Base64Type("SOAP-ENC:base64");
const QLatin1String XmlnsPrefix("xmlns:");
const QLatin1String Xmlns("xmlns");

// The prefix table of the envelope template, in the order it declares them.
struct TemplatePrefix
{
    const char *prefix;
    const char *uri;
};
const TemplatePrefix TemplatePrefixes[] = {
    {"SOAP-ENV", SoapEnvelopeNamespace},
    {"SOAP-ENC", SoapEncodingNamespace},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"s", "http://www.w3.org/2001/XMLSchema"},
    {"soap12", "http://schemas.xmlsoap.org/wsdl/soap12/"},
    {"soapenc", SoapEncodingNamespace},
    {"tm", "http://microsoft.com/wsdl/mime/textMatching/"},
    {"wsdl", "http://schemas.xmlsoap.org/wsdl/"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"env", "http://www.w3.org/2003/05/soap-envelope"},
};

// Splits a qualified name at its last colon; the namespace part is empty
// when there is none.
void splitName(const QString &name, QString &namespacePart, QString &localName)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        namespacePart.clear();
        localName = name;
        return;
    }
    namespacePart = name.left(colon);
    localName = name.mid(colon + 1);
}

bool isMap(const QVariant &value)
{
    const int id = value.typeId();
    return id == QMetaType::QVariantMap || id == QMetaType::QVariantHash;
}

QVariantMap toMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return value.toMap();
}

bool isList(const QVariant &value)
{
    const int id = value.typeId();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The type attribute a value gets (empty for a map); false for a kind that
// cannot be written.
bool typeOf(const QVariant &value, QString &type)
{
    type.clear();
    if (!value.isValid() || value.isNull())
        return false;
    if (isMap(value))
        return true;
    switch (value.typeId()) {
    case QMetaType::Bool:
        type = QStringLiteral("xsd:boolean");
        return true;
    case QMetaType::QString:
        type = QStringLiteral("xsd:string");
        return true;
    case QMetaType::QByteArray:
        type = Base64Type;
        return true;
    case QMetaType::QDate:
        type = QStringLiteral("xsd:dateTime");
        return true;
    case QMetaType::QDateTime:
        // A script's Date: an instant, written in UTC.
        if (!value.toDateTime().isValid())
            return false;
        type = QStringLiteral("xsd:dateTime");
        return true;
    default:
        break;
    }
    if (isNumber(value)) {
        type = QStringLiteral("xsd:float");
        return true;
    }
    if (isList(value)) {
        type = ArrayType;
        return true;
    }
    return false;
}

// The text of the element's first child when that is text; null otherwise.
bool firstText(const QDomElement &element, QString &text)
{
    const QDomNode first = element.firstChild();
    if (first.isNull() || !first.isText())
        return false;
    text = first.toText().data();
    return true;
}

void collectPrefixes(const QDomElement &element, QSet<QString> &used)
{
    const QString tag = element.tagName();
    const qsizetype colon = tag.lastIndexOf(QLatin1Char(':'));
    if (colon > 0)
        used.insert(tag.left(colon).toLower());
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString name = attributes.item(i).nodeName();
        if (name.startsWith(XmlnsPrefix, Qt::CaseInsensitive))
            used.insert(name.mid(6).toLower());
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        collectPrefixes(child, used);
}

// The name of an element for a key whose namespace part is `namespacePart`,
// found or declared from `scope`; the declaration, when one is needed, is
// returned in `declare`.
QString qualifiedName(const QDomElement &scope, const QDomDocument &document,
                      const QString &namespacePart, const QString &localName, QString &declare)
{
    declare.clear();
    QString prefix;
    QString uri;
    if (isNamespaceRegistered(scope, namespacePart, &prefix, &uri))
        return prefix.isEmpty() ? localName : prefix + QLatin1Char(':') + localName;
    declare = generatePrefix(document);
    return declare + QLatin1Char(':') + localName;
}

// Elements nested deeper than this make a message we do not read: the
// tree is walked recursively, and a hostile answer must not exhaust the
// stack.
const int MaxNesting = 512;

bool nestedTooDeep(QXmlStreamReader &reader)
{
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > MaxNesting)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// An XML name, with at most one colon between two parts.
bool isXmlName(const QString &name)
{
    static const QRegularExpression Name(QStringLiteral(
        "^[A-Za-z_\\x{C0}-\\x{FFFD}][A-Za-z0-9._\\-\\x{B7}\\x{C0}-\\x{FFFD}]*"
        "(:[A-Za-z_\\x{C0}-\\x{FFFD}][A-Za-z0-9._\\-\\x{B7}\\x{C0}-\\x{FFFD}]*)?$"));
    return Name.match(name).hasMatch();
}

// A null element, and the cause logged, for a name that is no XML name: it
// would make the message unreadable, or let the key write markup.
QDomElement createNamedElement(QDomDocument &document, const QString &name, const QString &key)
{
    if (!isXmlName(name)) {
        log_error(QStringLiteral("SOAP property name is not a valid XML name: %1").arg(key),
                  QStringLiteral("Network8::processTag"));
        return QDomElement();
    }
    return document.createElement(name);
}

// A new element for `key` (a plain name, or a namespace and a local name
// that splitName tells apart) in the document of `scope`: a namespace gets
// the prefix bound in `scope`, else a new one declared on the element.
// Null when the name is no XML name. `localName` gets the local part.
QDomElement createKeyElement(const QDomElement &scope, const QString &key, QString &localName)
{
    QDomDocument document = scope.ownerDocument();
    QString namespacePart;
    splitName(key, namespacePart, localName);
    if (namespacePart.isEmpty())
        return createNamedElement(document, localName, key);
    QString declare;
    QDomElement element = createNamedElement(
        document, qualifiedName(scope, document, namespacePart, localName, declare), key);
    if (!element.isNull() && !declare.isEmpty())
        element.setAttribute(XmlnsPrefix + declare, namespacePart);
    return element;
}

} // namespace

QString envelopeTemplate()
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope");
    for (const TemplatePrefix &entry : TemplatePrefixes)
        text += QStringLiteral(" xmlns:%1=\"%2\"")
                    .arg(QLatin1String(entry.prefix), QLatin1String(entry.uri));
    text += QStringLiteral("/>\n");
    return text;
}

bool parseMessage(const QString &message, QDomDocument &document)
{
    document = QDomDocument();
    QXmlStreamReader reader(message);
    if (nestedTooDeep(reader) || !document.setContent(message, false)) {
        document = QDomDocument();
        return false;
    }
    return true;
}

bool parseMessage(const QByteArray &message, QDomDocument &document)
{
    document = QDomDocument();
    QXmlStreamReader reader(message);
    if (nestedTooDeep(reader) || !document.setContent(message, false)) {
        document = QDomDocument();
        return false;
    }
    return true;
}

QString serialise(const QDomDocument &document)
{
    return document.toString(1);
}

// The encoding that the XML declaration at the start of `xml` names, when
// it is not UTF-8; empty otherwise.
template <class Xml>
QString declaredOtherEncoding(const Xml &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartDocument || token == QXmlStreamReader::Invalid)
            break;
    }
    const QString encoding = reader.documentEncoding().toString();
    return encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ? QString()
                                                                              : encoding;
}

QString decodeXml(const QByteArray &bytes)
{
    if (Tamsel::Encode::hasUtf16Bom(bytes))
        return Tamsel::Encode::useUtf16Codec(bytes);
    if (Tamsel::Encode::hasUtf8Bom(bytes))
        return Tamsel::Encode::useUtf8Codec(bytes);
    // The declaration is ASCII in every encoding we read without a mark.
    const QString encoding = declaredOtherEncoding(bytes);
    if (!encoding.isEmpty()) {
        const QString text = Tamsel::Encode::fromEncoding(encoding.toLatin1(), bytes);
        if (!text.isEmpty() || bytes.isEmpty())
            return text;
    }
    return Tamsel::Encode::fromUtf8(bytes);
}

QByteArray encodeXml(const QString &message)
{
    const QString encoding = declaredOtherEncoding(message);
    if (!encoding.isEmpty()) {
        const QByteArray bytes = Tamsel::Encode::toEncoding(encoding.toLatin1(), message);
        if (!bytes.isEmpty() || message.isEmpty())
            return bytes;
    }
    return Tamsel::Encode::toUtf8(message);
}

void dropDeclaredEncoding(QDomDocument &document)
{
    const QDomNode first = document.firstChild();
    if (!first.isProcessingInstruction())
        return;
    QDomProcessingInstruction declaration = first.toProcessingInstruction();
    if (declaration.target().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return;
    static const QRegularExpression Encoding(
        QStringLiteral("\\s+encoding\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    QString data = declaration.data();
    data.remove(Encoding);
    declaration.setData(data);
}

bool isNamespaceRegistered(const QDomNode &node, const QString &key, QString *prefix,
                           QString *uri)
{
    const QString declaration = XmlnsPrefix + key;
    for (QDomNode current = node; current.isElement(); current = current.parentNode()) {
        const QDomNamedNodeMap attributes = current.attributes();
        // The attributes of one element have no order of their own here: a
        // declaration of the prefix wins over one whose URI is the key, and
        // of several with that URI the one first by name ("xmlns:s" before
        // "xmlns:xsd"), so the answer does not change from run to run.
        QDomAttr byUri;
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            const QString name = attribute.name();
            if (name.compare(declaration, Qt::CaseInsensitive) == 0) {
                *prefix = name.mid(6);
                *uri = attribute.value();
                return true;
            }
            const bool isDeclaration = name.startsWith(XmlnsPrefix, Qt::CaseInsensitive)
                || name.compare(Xmlns, Qt::CaseInsensitive) == 0;
            if (isDeclaration && attribute.value().compare(key, Qt::CaseInsensitive) == 0
                && (byUri.isNull() || name < byUri.name()))
                byUri = attribute;
        }
        if (!byUri.isNull()) {
            *prefix = byUri.name().mid(6);
            *uri = byUri.value();
            return true;
        }
    }
    prefix->clear();
    uri->clear();
    return false;
}

QList<QDomElement> findList(const QDomElement &parent, const QString &name)
{
    QString namespacePart;
    QString localName;
    splitName(name, namespacePart, localName);
    QList<QDomElement> found;
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        QString childNamespace;
        QString childLocal;
        splitName(child.tagName(), childNamespace, childLocal);
        if (childLocal.compare(localName, Qt::CaseInsensitive) == 0)
            found.append(child);
    }
    return found;
}

QString generatePrefix(const QDomDocument &document)
{
    QSet<QString> used;
    collectPrefixes(document.documentElement(), used);
    // Any free number will do; a random start keeps prefixes of separate
    // messages apart, as peers have seen them so far.
    int number = int(QRandomGenerator::global()->bounded(100));
    while (used.contains(QStringLiteral("ns%1").arg(number)))
        ++number;
    return QStringLiteral("ns%1").arg(number);
}

void initSOAPElem(QDomDocument &document, const QVariant &value, const QString &name)
{
    QDomElement root = document.documentElement();
    if (root.isNull())
        return;
    const QList<QDomElement> old = findList(root, name);
    for (qsizetype i = old.size() - 1; i >= 0; --i)
        root.removeChild(old.at(i));
    if (!value.isValid() || value.isNull())
        return;

    QString localName;
    QDomElement part = createKeyElement(root, name, localName);
    if (part.isNull())
        return;
    if (localName.compare(QLatin1String("Header"), Qt::CaseInsensitive) == 0)
        root.insertBefore(part, QDomNode());
    else
        root.appendChild(part);
    element2xml(part, isMap(value) ? value : QVariant(QVariantMap()));
}

QString initSOAPElem(const QString &message, const QVariant &value, const QString &name)
{
    QDomDocument document;
    if (!parseMessage(message, document))
        return message;
    initSOAPElem(document, value, name);
    return serialise(document);
}

QDomDocument createRequest(const QVariant &value)
{
    QDomDocument document;
    parseMessage(envelopeTemplate(), document);
    initSOAPElem(document, value.isValid() ? value : QVariant(QVariantMap()),
                 QStringLiteral("SOAP-ENV:Body"));
    return document;
}

bool appendType(QDomElement &element, const QVariant &value)
{
    QString type;
    if (!typeOf(value, type))
        return false;
    if (!type.isEmpty() && !element.hasAttribute(TypeAttribute))
        element.setAttribute(TypeAttribute, type);
    return true;
}

bool element2xml(QDomElement &element, const QVariant &value)
{
    if (!appendType(element, value))
        return false;
    if (isMap(value)) {
        map2xml(element, toMap(value));
    } else if (isList(value)) {
        array2xml(element, value.toList());
    } else {
        QString text;
        if (value.typeId() == QMetaType::QByteArray)
            text = QString::fromLatin1(value.toByteArray().toBase64());
        else if (value.typeId() == QMetaType::QDate)
            text = value.toDate().toString(Qt::ISODate);
        else if (value.typeId() == QMetaType::QDateTime)
            text = value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
        else
            text = value.toString();
        element.appendChild(element.ownerDocument().createTextNode(text));
    }
    return true;
}

void map2xml(QDomElement &element, const QVariantMap &map)
{
    static const QRegularExpression Separators(QStringLiteral("[;,]"));
    const QString tagsOrderKey = QStringLiteral("TagsOrder");
    const QStringList order = map.value(tagsOrderKey).toString().split(Separators);
    QSet<QString> handled;
    for (const QString &name : order) {
        if (name.isEmpty())
            continue;
        handled.insert(name);
        processTag(element, name, map.contains(name) ? map.value(name) : QVariant(QString()));
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key() == tagsOrderKey || handled.contains(it.key()))
            continue;
        processTag(element, it.key(), it.value());
    }
}

void array2xml(QDomElement &element, const QVariantList &list)
{
    QDomDocument document = element.ownerDocument();
    for (const QVariant &value : list) {
        // In place first, so that prefixes made inside see the message.
        QDomElement item = document.createElement(QStringLiteral("item"));
        element.appendChild(item);
        if (!element2xml(item, value))
            element.removeChild(item);
    }
}

void processTag(QDomElement &parent, const QString &key, const QVariant &value)
{
    if (key.compare(QLatin1String("soapType"), Qt::CaseInsensitive) == 0
        && !parent.hasAttribute(TypeAttribute)) {
        parent.setAttribute(TypeAttribute, value.toString());
        return;
    }
    if (key.compare(QLatin1String("soapValue"), Qt::CaseInsensitive) == 0) {
        element2xml(parent, value);
        return;
    }
    QString localName;
    QDomElement child = createKeyElement(parent, key, localName);
    if (child.isNull())
        return;
    parent.appendChild(child);
    element2xml(child, value);
}

QMap<QString, QString> collectNS(const QDomElement &element)
{
    QMap<QString, QString> namespaces;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        if (attribute.name().startsWith(Xmlns))
            namespaces.insert(attribute.name().mid(6), attribute.value());
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QMap<QString, QString> inner = collectNS(child);
        for (auto it = inner.cbegin(); it != inner.cend(); ++it)
            namespaces.insert(it.key(), it.value());
    }
    return namespaces;
}

void xml2element(QVariantMap &map, const QDomElement &element,
                 const QMap<QString, QString> &namespaces)
{
    QVariant value;
    const QDomNode first = element.firstChild();
    if (first.isNull() || first.isText() || element.attribute(TypeAttribute) == ArrayType) {
        value = convert(element);
    } else {
        QVariantMap inner;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            xml2element(inner, child, namespaces);
        value = inner;
    }

    const QString tag = element.tagName();
    const qsizetype colon = tag.indexOf(QLatin1Char(':'));
    QString key = tag;
    if (colon < 0) {
        const QString uri = element.attribute(Xmlns);
        if (!uri.isEmpty())
            key = uri + QLatin1Char(':') + tag;
    } else {
        const QString uri = namespaces.value(tag.left(colon));
        if (!uri.isEmpty())
            key = uri + tag.mid(colon);
    }
    map.insert(key, value);
}

QVariant convert(const QDomElement &element)
{
    const QString type = element.attribute(TypeAttribute);
    auto is = [&type](const char *name) {
        return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("SOAP-ENC:Array"))
        return xml2array(element);
    if (is("xsd:hexBinary") || is("xsd:base64Binary") || is("SOAP-ENC:base64"))
        return xml2binary(element, type);
    VariableType kind = VariableType::Text;
    if (is("xsd:boolean"))
        kind = VariableType::Boolean;
    else if (is("xsd:int") || is("xsd:float") || is("xsd:integer"))
        kind = VariableType::Rational;
    else if (is("xsd:dateTime"))
        kind = VariableType::Date;
    QString text;
    if (!firstText(element, text))
        return QVariant();
    return DVCore::VariableManager::convertToJSType(text, kind, true);
}

QVariant xml2array(const QDomElement &element)
{
    QVariantList list;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        QString text;
        list.append(firstText(child, text) ? QVariant(text) : QVariant());
    }
    return list;
}

QVariant xml2binary(const QDomElement &element, const QString &type)
{
    QString text;
    firstText(element, text);
    const QByteArray encoded = text.toLatin1();
    if (type.compare(QLatin1String("xsd:hexBinary"), Qt::CaseInsensitive) == 0)
        return QByteArray::fromHex(encoded);
    return QByteArray::fromBase64(encoded);
}

QVariant getSOAPElem(const QDomDocument &document, const QStringList &names)
{
    for (const QString &name : names) {
        const QDomNodeList found = document.elementsByTagName(name);
        if (found.isEmpty())
            continue;
        const QMap<QString, QString> namespaces = collectNS(document.documentElement());
        QVariantMap map;
        const QDomElement part = found.at(0).toElement();
        for (QDomElement child = part.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            xml2element(map, child, namespaces);
        return map;
    }
    return QVariant();
}

QVariant getSOAPElem(const QString &message, const QStringList &names)
{
    QDomDocument document;
    if (!parseMessage(message, document))
        return QVariant();
    return getSOAPElem(document, names);
}

QVariant processResult(const QDomDocument &response)
{
    return getSOAPElem(response, {QStringLiteral("SOAP-ENV:Body"), QStringLiteral("soap:Body")});
}

QVariant processResult(const QString &response)
{
    QDomDocument document;
    if (!parseMessage(response, document))
        return QVariant();
    return processResult(document);
}

} // namespace Network8
