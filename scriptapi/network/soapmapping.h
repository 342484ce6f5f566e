#pragma once
#include "scriptapi/vespid_export.h"
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// Turns script values into SOAP 1.1 envelopes and received envelopes back
// into script values, for the script class "SOAP".
//
// Messages are XML texts; every operation parses them without namespace
// processing (a prefix stays part of a name, declarations are ordinary
// attributes, whitespace-only text is dropped) and serialises them again
// with an indentation of one space.
//
// Values are variants: bool, numbers, text, QDate, QByteArray, lists and
// maps. Map keys name elements: a local name, or a namespace part (a prefix
// or a namespace URI) and a local name joined by a colon, split at the last
// colon. Three keys are special: "TagsOrder" (";" or "," separated names
// written first, in that order), "soapType" (the element's own "type"
// attribute) and "soapValue" (the element's own content). Byte arrays go
// out as base64 under "SOAP-ENC:base64" and come back as QByteArray
// (base64, or hex for "xsd:hexBinary").
//
// All functions are reentrant; any thread may call them on its own data.
namespace Network8 {

// Namespaces of the envelope template and of WS-Security.
VESPID_EXPORT extern const char *const SoapEnvelopeNamespace; // SOAP 1.1 envelope
VESPID_EXPORT extern const char *const SoapEncodingNamespace;
VESPID_EXPORT extern const char *const WsseNamespace; // WS-Security 1.0 extension
VESPID_EXPORT extern const char *const WsuNamespace;  // WS-Security 1.0 utility

// An XML declaration without encoding and an empty "SOAP-ENV:Envelope"
// declaring SOAP-ENV, SOAP-ENC, xsd, s, soap12, soapenc, tm, wsdl, xsi and
// env.
VESPID_EXPORT QString envelopeTemplate();

// Parses a message as described above; false (and an empty document) when
// it is no well-formed XML. The byte form honours the declared encoding
// (UTF-8 when none is declared).
VESPID_EXPORT bool parseMessage(const QString &message, QDomDocument &document);
VESPID_EXPORT bool parseMessage(const QByteArray &message, QDomDocument &document);
// The document with an indentation of one space.
VESPID_EXPORT QString serialise(const QDomDocument &document);
// Text read from the bytes of an XML file or answer: by the byte-order mark
// or the declared encoding, else UTF-8.
VESPID_EXPORT QString decodeXml(const QByteArray &bytes);
// The bytes of a message text in the encoding it declares (UTF-8 when it
// declares none or one we cannot write).
VESPID_EXPORT QByteArray encodeXml(const QString &message);
// Removes the encoding from the document's XML declaration: the text it
// holds is Unicode, sent and written as UTF-8.
VESPID_EXPORT void dropDeclaredEncoding(QDomDocument &document);

// The message with the part `name` ("SOAP-ENV:Body" or "SOAP-ENV:Header")
// of the envelope replaced by the value (a map; anything else is an empty
// map). A null value only removes the part. A header becomes the first
// child of the envelope, any other part its last. An unparsable message is
// returned unchanged.
VESPID_EXPORT QString initSOAPElem(const QString &message, const QVariant &value,
                                   const QString &name);
VESPID_EXPORT void initSOAPElem(QDomDocument &document, const QVariant &value, const QString &name);

// The content of the first element named exactly like the first of
// `names` that occurs in the message, as a map; null when none occurs.
VESPID_EXPORT QVariant getSOAPElem(const QString &message, const QStringList &names);
VESPID_EXPORT QVariant getSOAPElem(const QDomDocument &document, const QStringList &names);

// The envelope template with the value as body.
VESPID_EXPORT QDomDocument createRequest(const QVariant &value);
// The body of a response ("SOAP-ENV:Body", else "soap:Body"); null when
// there is none.
VESPID_EXPORT QVariant processResult(const QString &response);
VESPID_EXPORT QVariant processResult(const QDomDocument &response);

// Writes the value's type attribute and content into the element; false
// (nothing written) for a value of unsupported kind (null, date-time,
// objects).
VESPID_EXPORT bool element2xml(QDomElement &element, const QVariant &value);
// The steps of element2xml.
VESPID_EXPORT bool appendType(QDomElement &element, const QVariant &value);
VESPID_EXPORT void map2xml(QDomElement &element, const QVariantMap &map);
VESPID_EXPORT void array2xml(QDomElement &element, const QVariantList &list);
VESPID_EXPORT void processTag(QDomElement &parent, const QString &key, const QVariant &value);

// The steps of getSOAPElem. The namespace map holds prefix -> URI ("" for
// a default declaration) of every declaration in the tree, later ones
// winning.
VESPID_EXPORT QMap<QString, QString> collectNS(const QDomElement &element);
VESPID_EXPORT void xml2element(QVariantMap &map, const QDomElement &element,
                               const QMap<QString, QString> &namespaces);
VESPID_EXPORT QVariant convert(const QDomElement &element);
VESPID_EXPORT QVariant xml2array(const QDomElement &element);
VESPID_EXPORT QVariant xml2binary(const QDomElement &element, const QString &type);

// Looks for a namespace declaration of `key` (a prefix, or a URI) on the
// node and then its ancestors: the nearest "xmlns:key" or declaration whose
// URI is `key`, both ignoring case. True with its prefix ("" for a default
// declaration) and URI; false with both empty.
VESPID_EXPORT bool isNamespaceRegistered(const QDomNode &node, const QString &key, QString *prefix,
                                         QString *uri);
// The child elements of `parent` that the qualified name finds: those
// whose local name equals the name's local part ignoring case, whatever
// prefix or namespace they have, so that a part is found however a peer
// prefixed it.
VESPID_EXPORT QList<QDomElement> findList(const QDomElement &parent, const QString &name);

// A prefix "ns<number>" that nothing in the document declares or uses yet.
VESPID_EXPORT QString generatePrefix(const QDomDocument &document);

} // namespace Network8
