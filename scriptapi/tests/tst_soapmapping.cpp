/*
 * Checks the SOAP mapping between script values (maps, lists, scalars) and XML messages, in both
 * directions. Writing tests build a map, pass it through createRequest and serialise, then parse
 * the text again and look at element names, type attributes and text. Reading tests feed
 * hand-written messages to processResult or getSOAPElem and compare the resulting variants.
 * Further tests cover changing one part of a finished message, namespace and element lookup, the
 * nesting limit, and the step between bytes and text. The tests share no state: each builds its
 * own documents, using a few small helpers and one sample response.
 */
#include "scriptapi/network/soapmapping.h"
#include <QDate>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QSet>
#include <QTest>
#include <QTimeZone>

using namespace Network8;

namespace {

// The result of parseMessage is not passed on, so tests that care about success or failure call
// parseMessage themselves.
QDomDocument parsed(const QString &text)
{
    QDomDocument document;
    parseMessage(text, document);
    return document;
}

// Looks for the literal tag name with its prefix, not for the namespace. It suits messages made by
// createRequest; for a body written as soap:Body it returns a null element.
QDomElement bodyOf(const QDomDocument &document)
{
    return document.documentElement().firstChildElement(QStringLiteral("SOAP-ENV:Body"));
}

// Gives the tag names in document order with their prefixes, so one list comparison checks names,
// order and count together. Text nodes are passed over, and a null element gives an empty list.
QStringList childNames(const QDomElement &element)
{
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        names.append(child.tagName());
    return names;
}

// Every "ns<n>" prefix declared anywhere in the element's tree.
void declaredPrefixes(const QDomElement &element, QStringList &prefixes)
{
    // Namespace declarations are read here as ordinary attributes. "xmlns:" has six characters, so
    // "xmlns:ns12" adds "ns12", while fixed prefixes such as "xmlns:xsd" are left out. A prefix
    // declared twice is added twice, which is what lets a caller detect duplicates.
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString name = attributes.item(i).nodeName();
        if (name.startsWith(QLatin1String("xmlns:ns")))
            prefixes.append(name.mid(6));
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        declaredPrefixes(child, prefixes);
}

// Sample answer for readingConvertsByType, with one child per conversion rule. The tag prefix
// "undeclared" is bound nowhere, so parsing has to tolerate unbound prefixes. The type attributes
// carry no xsi prefix, and "XSD:INTEGER" is in upper case to show that type names are matched
// without regard to case.
const char *const Response =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:m=\"urn:quotes\" xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<soap:Body><m:GetQuoteResponse>"
    "<text>plain</text>"
    "<typed type=\"xsd:string\">typed</typed>"
    "<flag type=\"xsd:boolean\">true</flag>"
    "<count type=\"xsd:int\">42</count>"
    "<big type=\"XSD:INTEGER\">7</big>"
    "<price type=\"xsd:float\">2.5</price>"
    "<when type=\"xsd:dateTime\">2010-05-01T10:20:30Z</when>"
    "<unknown type=\"xsd:double\">1.5</unknown>"
    "<empty/>"
    "<emptyNumber type=\"xsd:int\"/>"
    "<list type=\"SOAP-ENC:Array\"><item>a</item><item><x>1</x></item><item>c</item></list>"
    "<b64 type=\"SOAP-ENC:base64\">AAH/</b64>"
    "<b64b type=\"xsd:base64Binary\">aGk=</b64b>"
    "<hex type=\"xsd:hexBinary\">00ff10</hex>"
    "<nested><inner>1</inner><inner>2</inner></nested>"
    "<m:qualified>q</m:qualified>"
    "<own xmlns=\"urn:own\">o</own>"
    "<undeclared:x>u</undeclared:x>"
    "</m:GetQuoteResponse></soap:Body></soap:Envelope>";

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row. QVERIFY and QCOMPARE leave only the function
// they stand in, so the helpers above return values and the checks stay in the slots.
class tst_SoapMapping : public QObject
{
    Q_OBJECT
private slots:
    void templateDeclaresTenPrefixes();
    void undeclaredNamespaceGetsGeneratedPrefix();
    void keysAreNamedByPrefixOrUri_data();
    void keysAreNamedByPrefixOrUri();
    void generatedPrefixesDifferWithinMessage();
    void tagsOrderComesFirst();
    void soapTypeAndSoapValue();
    void valueKinds_data();
    void valueKinds();
    void arrayItemsKeepTheirTypesAndDropNulls();
    void headerGoesBeforeBody();
    void nullValueRemovesPart();
    void partIsReplacedWhateverItsPrefix();
    void readingConvertsByType();
    void repeatedElementsKeepTheLast();
    void onlyTheGivenPartNamesAreTried();
    void byteArraysRoundTrip();
    void keysThatAreNoXmlNamesAreNotWritten();
    void deepNestingIsRefused();
    void findList_data();
    void findList();
    void namespaceLookup_data();
    void namespaceLookup();
    void answersAreDecodedByTheirEncoding_data();
    void answersAreDecodedByTheirEncoding();
    void messagesAreWrittenInTheirEncoding();
};

void tst_SoapMapping::templateDeclaresTenPrefixes()
{
    const QString text = envelopeTemplate();
    QVERIFY(text.startsWith(QLatin1String("<?xml version=\"1.0\"?>")));
    const QDomDocument document = parsed(text);
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("SOAP-ENV:Envelope"));
    // The template is an envelope without a body; createRequest and initSOAPElem are what add
    // parts.
    QVERIFY(!root.hasChildNodes());
    const QList<QPair<QString, QString>> expected = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/"},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/"},
        {"xsd", "http://www.w3.org/2001/XMLSchema"},
        {"s", "http://www.w3.org/2001/XMLSchema"},
        {"soap12", "http://schemas.xmlsoap.org/wsdl/soap12/"},
        {"soapenc", "http://schemas.xmlsoap.org/soap/encoding/"},
        {"tm", "http://microsoft.com/wsdl/mime/textMatching/"},
        {"wsdl", "http://schemas.xmlsoap.org/wsdl/"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"env", "http://www.w3.org/2003/05/soap-envelope"},
    };
    // The count makes the list exact: together with the loop it shows that nothing beyond these
    // ten declarations is present. A missing one would read as an empty string and fail its
    // comparison.
    QCOMPARE(root.attributes().count(), expected.size());
    for (const auto &entry : expected)
        QCOMPARE(root.attribute(QStringLiteral("xmlns:") + entry.first), entry.second);
}

void tst_SoapMapping::undeclaredNamespaceGetsGeneratedPrefix()
{
    // The key is split at its last colon: "urn:example:quotes" is the namespace and "GetQuote" the
    // local name, although the namespace contains colons itself.
    const QVariantMap body{
        {QStringLiteral("urn:example:quotes:GetQuote"),
         QVariantMap{{QStringLiteral("symbol"), QStringLiteral("X")}}}};
    const QDomDocument document = parsed(serialise(createRequest(body)));
    const QDomElement bodyElement = bodyOf(document);
    QCOMPARE(childNames(bodyElement).size(), 1);
    const QDomElement call = bodyElement.firstChildElement();
    const QString prefix = call.tagName().section(QLatin1Char(':'), 0, 0);
    QVERIFY2(prefix.startsWith(QLatin1String("ns")), qPrintable(call.tagName()));
    QCOMPARE(call.tagName(), prefix + QStringLiteral(":GetQuote"));
    // The generated prefix has to be declared on the element that uses it, since the envelope
    // knows only its fixed ones.
    QCOMPARE(call.attribute(QStringLiteral("xmlns:") + prefix), QStringLiteral("urn:example:quotes"));
    // An element holding a map gets no type attribute; only its scalar child does.
    QVERIFY(!call.hasAttribute(QStringLiteral("type")));
    QCOMPARE(childNames(call), QStringList{QStringLiteral("symbol")});
    const QDomElement symbol = call.firstChildElement();
    QCOMPARE(symbol.attribute(QStringLiteral("type")), QStringLiteral("xsd:string"));
    QCOMPARE(symbol.text(), QStringLiteral("X"));
}

void tst_SoapMapping::keysAreNamedByPrefixOrUri_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name"); // "ns*" for a generated prefix
    QTest::addColumn<QString>("declared"); // the URI the element declares itself
    QTest::newRow("plain") << "symbol" << "symbol" << "";
    QTest::newRow("declared prefix") << "xsd:foo" << "xsd:foo" << "";
    QTest::newRow("declared prefix other case") << "XSD:foo" << "xsd:foo" << "";
    // Again the last colon separates the parts: the URI ends in "/wsdl/", the local name is "op",
    // and the prefix already bound to that URI is reused.
    QTest::newRow("declared uri") << "http://schemas.xmlsoap.org/wsdl/:op" << "wsdl:op" << "";
    // Both "xsd" and "s" are bound to this URI, and "s" is the one expected. The result must not
    // vary between runs, so a change in the lookup order shows up here.
    QTest::newRow("uri of two prefixes") << "http://www.w3.org/2001/XMLSchema:op" << "s:op" << "";
    // A prefix that is not declared is handled like a URI: the element gets a generated prefix
    // bound to the text "tns".
    QTest::newRow("undeclared prefix") << "tns:Op" << "ns*:Op" << "tns";
    QTest::newRow("undeclared uri") << "urn:a:b:Op" << "ns*:Op" << "urn:a:b";
}

void tst_SoapMapping::keysAreNamedByPrefixOrUri()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, declared);
    const QDomDocument document =
        parsed(serialise(createRequest(QVariantMap{{key, QStringLiteral("v")}})));
    const QDomElement element = bodyOf(document).firstChildElement();
    // Generated numbers are not predictable, so the prefix is taken from the element and checked
    // by its form, then used to check the rest. For "ns*:Op", mid(3) leaves ":Op", which is
    // appended to the prefix actually found.
    if (name.startsWith(QLatin1String("ns*"))) {
        const QString prefix = element.tagName().section(QLatin1Char(':'), 0, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^ns\\d+$")).match(prefix).hasMatch(),
                 qPrintable(element.tagName()));
        QCOMPARE(element.tagName(), prefix + name.mid(3));
        QCOMPARE(element.attribute(QStringLiteral("xmlns:") + prefix), declared);
    } else {
        QCOMPARE(element.tagName(), name);
        // An extra attribute here would be a needless namespace declaration on an element whose
        // prefix the envelope already declares.
        QCOMPARE(element.attributes().count(), 1); // type only
    }
    QCOMPARE(element.text(), QStringLiteral("v"));
}

void tst_SoapMapping::generatedPrefixesDifferWithinMessage()
{
    // Many rounds: the numbers are random, so equal ones would show.
    for (int round = 0; round < 200; ++round) {
        // The namespaces sit at different depths: on top-level keys, inside a map, and inside a
        // map that is a list item. Prefixes must therefore differ across the whole message and not
        // just among siblings.
        const QVariantMap body{
            {QStringLiteral("urn:a:First"),
             QVariantMap{{QStringLiteral("urn:b:Inner"), QStringLiteral("1")},
                         {QStringLiteral("urn:c:Other"),
                          QVariantList{QVariantMap{{QStringLiteral("urn:d:InItem"), 1.0},
                                                   {QStringLiteral("urn:e:Too"), 2.0}}}}}},
            {QStringLiteral("urn:f:Second"), QStringLiteral("2")},
        };
        QDomDocument request = createRequest(body);
        // This overload changes the document in place. Adding the header in a second call checks
        // that its new prefixes also avoid those createRequest has already used.
        initSOAPElem(request, QVariantMap{{QStringLiteral("urn:g:H"), QStringLiteral("h")}},
                     QStringLiteral("urn:h:Header"));
        QStringList prefixes;
        declaredPrefixes(request.documentElement(), prefixes);
        // One prefix is due for each of the URIs urn:a to urn:h. Checking the number first keeps
        // the next line meaningful, because a list with missing prefixes could still be free of
        // duplicates.
        QCOMPARE(prefixes.size(), 8);
        QCOMPARE(QSet<QString>(prefixes.begin(), prefixes.end()).size(), prefixes.size());
    }
}

void tst_SoapMapping::tagsOrderComesFirst()
{
    // "TagsOrder" is an instruction and not data: both ";" and "," separate its names, and it does
    // not become an element itself. Here "b;a,missing" puts b before a, against the sorted order
    // of the map.
    const QVariantMap map{
        {QStringLiteral("TagsOrder"), QStringLiteral("b;a,missing")},
        {QStringLiteral("a"), QStringLiteral("1")},
        {QStringLiteral("b"), QStringLiteral("2")},
        {QStringLiteral("Z"), QStringLiteral("3")},
        {QStringLiteral("c"), QStringLiteral("4")},
    };
    const QDomElement body = bodyOf(parsed(serialise(createRequest(map))));
    // Listed names first, a missing one as empty text; then the rest by
    // character codes (upper case first).
    QCOMPARE(childNames(body), QStringList({"b", "a", "missing", "Z", "c"}));
    const QDomElement missing = body.firstChildElement(QStringLiteral("missing"));
    QCOMPARE(missing.attribute(QStringLiteral("type")), QStringLiteral("xsd:string"));
    QVERIFY(missing.text().isEmpty());
}

void tst_SoapMapping::soapTypeAndSoapValue()
{
    // soapType sets the type attribute and soapValue supplies the content, so the map itself does
    // not turn into child elements. 5.0 would be xsd:float by default, but is written as xsd:int
    // with the text "5". The names are matched ignoring case, as "SOAPTYPE" shows, and without
    // soapValue the remaining keys become children.
    const QVariantMap map{
        {QStringLiteral("price"),
         QVariantMap{{QStringLiteral("soapType"), QStringLiteral("xsd:int")},
                     {QStringLiteral("soapValue"), 5.0}}},
        {QStringLiteral("typedMap"),
         QVariantMap{{QStringLiteral("SOAPTYPE"), QStringLiteral("tns:Thing")},
                     {QStringLiteral("inner"), QStringLiteral("x")}}},
    };
    const QDomElement body = bodyOf(parsed(serialise(createRequest(map))));
    const QDomElement price = body.firstChildElement(QStringLiteral("price"));
    QCOMPARE(price.attribute(QStringLiteral("type")), QStringLiteral("xsd:int"));
    QCOMPARE(price.text(), QStringLiteral("5"));
    QVERIFY(price.firstChildElement().isNull());
    const QDomElement typedMap = body.firstChildElement(QStringLiteral("typedMap"));
    // The type is written as given: unlike an element name, its undeclared prefix "tns" is not
    // replaced by a generated one.
    QCOMPARE(typedMap.attribute(QStringLiteral("type")), QStringLiteral("tns:Thing"));
    QCOMPARE(childNames(typedMap), QStringList{QStringLiteral("inner")});
}

void tst_SoapMapping::valueKinds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type"); // "-": no type attribute
    QTest::addColumn<QString>("text");
    QTest::newRow("true") << QVariant(true) << "xsd:boolean" << "true";
    QTest::newRow("false") << QVariant(false) << "xsd:boolean" << "false";
    // Numbers are typed xsd:float whether they arrive as double or int, and a whole one is written
    // without a decimal point.
    QTest::newRow("whole number") << QVariant(5.0) << "xsd:float" << "5";
    QTest::newRow("fraction") << QVariant(2.5) << "xsd:float" << "2.5";
    QTest::newRow("int") << QVariant(-3) << "xsd:float" << "-3";
    QTest::newRow("text") << QVariant(QStringLiteral("a<b&ä")) << "xsd:string" << "a<b&ä";
    // A date without a time keeps the dateTime type, but its text is the date alone.
    QTest::newRow("date") << QVariant(QDate(2024, 3, 5)) << "xsd:dateTime" << "2024-03-05";
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. The bytes 00 01 3C FF become "AAE8/w==".
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01<\xff", 4)) << "SOAP-ENC:base64"
                           << "AAE8/w==";
    // A script's Date: the instant in UTC.
    QTest::newRow("date with time")
        << QVariant(QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3), QTimeZone::utc()))
        << "xsd:dateTime" << "2024-03-05T01:02:03.000Z";
    // 7200 is the offset from UTC in seconds. 01:02:03.045 two hours east is 23:02:03.045 on the
    // previous day in UTC, so the date has to change along with the hour.
    QTest::newRow("date with time two hours east")
        << QVariant(QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3, 45), QTimeZone(7200)))
        << "xsd:dateTime" << "2024-03-04T23:02:03.045Z";
    QTest::newRow("invalid date") << QVariant(QDateTime()) << "-" << "";
    QTest::newRow("null") << QVariant() << "-" << "";
}

void tst_SoapMapping::valueKinds()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, text);
    const QDomElement body =
        bodyOf(parsed(serialise(createRequest(QVariantMap{{QStringLiteral("v"), value}}))));
    const QDomElement element = body.firstChildElement(QStringLiteral("v"));
    QVERIFY(!element.isNull()); // also an unsupported value leaves its element
    // attribute() returns an empty string for a missing attribute as well as for an empty one, so
    // absence needs hasAttribute().
    if (type == QLatin1String("-"))
        QVERIFY(!element.hasAttribute(QStringLiteral("type")));
    else
        QCOMPARE(element.attribute(QStringLiteral("type")), type);
    QCOMPARE(element.text(), text);

    // element2xml reports through its result whether the value could be written. It is false for
    // the invalid date and for null, the rows without a type. The document is needed only to
    // create the element.
    QDomDocument document;
    QDomElement direct = document.createElement(QStringLiteral("x"));
    QCOMPARE(element2xml(direct, value), type != QLatin1String("-"));
}

void tst_SoapMapping::arrayItemsKeepTheirTypesAndDropNulls()
{
    // Five entries give four items. In a map a null value still leaves its element, as valueKinds
    // checks, but in a list it is dropped, so later items move up by one.
    const QVariantList list{QStringLiteral("a"), QVariant(), 3.0, true,
                            QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}};
    const QDomElement body = bodyOf(
        parsed(serialise(createRequest(QVariantMap{{QStringLiteral("list"), list}}))));
    const QDomElement array = body.firstChildElement(QStringLiteral("list"));
    QCOMPARE(array.attribute(QStringLiteral("type")), QStringLiteral("SOAP-ENC:Array"));
    QCOMPARE(childNames(array), QStringList({"item", "item", "item", "item"}));
    QStringList types;
    for (QDomElement item = array.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
        types.append(item.attribute(QStringLiteral("type")));
    // The empty last entry is the map item, which has no type attribute.
    QCOMPARE(types, QStringList({"xsd:string", "xsd:float", "xsd:boolean", ""}));
    QCOMPARE(array.lastChildElement().firstChildElement().tagName(), QStringLiteral("k"));
}

void tst_SoapMapping::headerGoesBeforeBody()
{
    const QString withBody = serialise(
        createRequest(QVariantMap{{QStringLiteral("call"), QStringLiteral("x")}}));
    // This overload takes and returns message text. The header is added after the body exists and
    // must still come out in front of it.
    const QString message = initSOAPElem(
        withBody, QVariantMap{{QStringLiteral("session"), QStringLiteral("s1")}},
        QStringLiteral("SOAP-ENV:Header"));
    const QDomElement root = parsed(message).documentElement();
    QCOMPARE(childNames(root), QStringList({"SOAP-ENV:Header", "SOAP-ENV:Body"}));
    // A new body goes last, after the header.
    const QString again = initSOAPElem(message, QVariantMap{{QStringLiteral("other"), 1.0}},
                                       QStringLiteral("SOAP-ENV:Body"));
    QCOMPARE(childNames(parsed(again).documentElement()),
             QStringList({"SOAP-ENV:Header", "SOAP-ENV:Body"}));
    // The new body replaces the old one completely: "call" is gone and only "other" is left, while
    // the header keeps its content.
    QCOMPARE(getSOAPElem(again, {QStringLiteral("SOAP-ENV:Body")}).toMap().keys(),
             QStringList{QStringLiteral("other")});
    QCOMPARE(getSOAPElem(again, {QStringLiteral("SOAP-ENV:Header")}).toMap().value("session"),
             QVariant(QStringLiteral("s1")));
}

void tst_SoapMapping::nullValueRemovesPart()
{
    const QString withBody = serialise(createRequest(QVariantMap{{QStringLiteral("a"), 1.0}}));
    const QString without = initSOAPElem(withBody, QVariant(), QStringLiteral("SOAP-ENV:Body"));
    QVERIFY(childNames(parsed(without).documentElement()).isEmpty());
    // An invalid variant means that the part is absent; a part that is present but empty reads as
    // a valid, empty map, as checked below. Callers can tell the two apart only by isValid().
    QVERIFY(!getSOAPElem(without, {QStringLiteral("SOAP-ENV:Body")}).isValid());
    // Not a map: an empty part.
    const QString empty = initSOAPElem(withBody, QStringLiteral("text"), QStringLiteral("SOAP-ENV:Body"));
    QCOMPARE(getSOAPElem(empty, {QStringLiteral("SOAP-ENV:Body")}), QVariant(QVariantMap()));
    // An unparsable message stays as it is.
    QCOMPARE(initSOAPElem(QStringLiteral("<broken"), QVariantMap(), QStringLiteral("SOAP-ENV:Body")),
             QStringLiteral("<broken"));
}

void tst_SoapMapping::partIsReplacedWhateverItsPrefix()
{
    // Both prefixes are bound to the envelope namespace. The old soap:Body has to give way to
    // SOAP-ENV:Body, or the message would end up with two bodies; soap:Header is not the part
    // asked for and stays.
    const QString message = QStringLiteral(
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Header><old/></soap:Header><soap:Body><old/></soap:Body></SOAP-ENV:Envelope>");
    const QString replaced = initSOAPElem(
        message, QVariantMap{{QStringLiteral("new"), 1.0}}, QStringLiteral("SOAP-ENV:Body"));
    QCOMPARE(childNames(parsed(replaced).documentElement()),
             QStringList({"soap:Header", "SOAP-ENV:Body"}));
}

void tst_SoapMapping::readingConvertsByType()
{
    const QVariant body = processResult(QString::fromUtf8(Response));
    QVERIFY(body.isValid());
    const QVariantMap top = body.toMap();
    // Prefixes belong to the sender, so a qualified name is read as its URI, a colon and the local
    // name: "m:GetQuoteResponse" becomes "urn:quotes:GetQuoteResponse".
    QCOMPARE(top.keys(), QStringList{QStringLiteral("urn:quotes:GetQuoteResponse")});
    const QVariantMap map = top.value(QStringLiteral("urn:quotes:GetQuoteResponse")).toMap();

    QCOMPARE(map.value("text"), QVariant(QStringLiteral("plain")));
    QCOMPARE(map.value("typed"), QVariant(QStringLiteral("typed")));
    QCOMPARE(map.value("flag"), QVariant(true));
    QCOMPARE(map.value("count").toDouble(), 42.0);
    QCOMPARE(map.value("count").typeId(), int(QMetaType::Double));
    QCOMPARE(map.value("big").toDouble(), 7.0);
    QCOMPARE(map.value("price").toDouble(), 2.5);
    // Comparing milliseconds since the epoch tests the instant, whatever time zone the returned
    // value carries.
    QCOMPARE(map.value("when").toDateTime().toMSecsSinceEpoch(),
             QDateTime(QDate(2010, 5, 1), QTime(10, 20, 30), QTimeZone::utc()).toMSecsSinceEpoch());
    // A type the reader does not convert, here xsd:double, leaves the text as a string.
    QCOMPARE(map.value("unknown"), QVariant(QStringLiteral("1.5")));
    // value() returns an invalid variant for a missing key too, so contains() is needed to show
    // that the empty element kept its key.
    QVERIFY(map.contains("empty"));
    QVERIFY(!map.value("empty").isValid());
    QVERIFY(!map.value("emptyNumber").isValid());
    const QVariantList list = map.value("list").toList();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0), QVariant(QStringLiteral("a")));
    // The second item holds a child element instead of text and reads as an invalid value. It
    // still takes its place, so "c" stays at index 2.
    QVERIFY(!list.at(1).isValid());
    QCOMPARE(list.at(2), QVariant(QStringLiteral("c")));
    QCOMPARE(map.value("b64"), QVariant(QByteArray("\x00\x01\xff", 3)));
    QCOMPARE(map.value("b64b"), QVariant(QByteArray("hi")));
    QCOMPARE(map.value("hex"), QVariant(QByteArray("\x00\xff\x10", 3)));
    QCOMPARE(map.value("nested").toMap().value("inner"), QVariant(QStringLiteral("2")));
    QCOMPARE(map.value("urn:quotes:qualified"), QVariant(QStringLiteral("q")));
    // The URI here comes from a default declaration on the element itself, since its tag has no
    // prefix.
    QCOMPARE(map.value("urn:own:own"), QVariant(QStringLiteral("o")));
    // With no URI to be found, the tag name serves as the key unchanged.
    QCOMPARE(map.value("undeclared:x"), QVariant(QStringLiteral("u")));
}

void tst_SoapMapping::repeatedElementsKeepTheLast()
{
    // The template ends in a self-closing envelope tag and a newline. Replacing that ending opens
    // the envelope and puts a body inside; if the template ended differently, nothing would be
    // replaced and the lookup below would find no body.
    const QString message = QString::fromUtf8(
        envelopeTemplate().toUtf8().replace("/>\n", "><SOAP-ENV:Body><r><a>1</a><a>2</a></r>"
                                                    "</SOAP-ENV:Body></SOAP-ENV:Envelope>"));
    const QVariantMap body = getSOAPElem(message, {QStringLiteral("SOAP-ENV:Body")}).toMap();
    QCOMPARE(body.value("r").toMap(), QVariantMap({{QStringLiteral("a"), QStringLiteral("2")}}));
}

void tst_SoapMapping::onlyTheGivenPartNamesAreTried()
{
    const QString message = QStringLiteral(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><a>1</a></s:Body></s:Envelope>");
    // The prefix "s" is bound to the right envelope namespace, yet processResult finds no body: it
    // goes by a fixed set of part names and not by the URI.
    QVERIFY(!processResult(message).isValid());
    QVERIFY(processResult(QString(message).replace(QLatin1String("s:"), QLatin1String("soap:"))
                              .replace(QLatin1String("xmlns:s="), QLatin1String("xmlns:soap=")))
                .isValid());
    QVERIFY(!processResult(QStringLiteral("no xml")).isValid());
}

void tst_SoapMapping::byteArraysRoundTrip()
{
    QByteArray bytes;
    // Covers each byte value once, including zero and the control characters that XML text cannot
    // hold, which is why byte arrays travel as base64.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    const QString message =
        serialise(createRequest(QVariantMap{{QStringLiteral("data"), bytes}}));
    QDomDocument document;
    QVERIFY(parseMessage(message, document)); // control bytes no longer break the XML
    const QVariantMap body = processResult(document).toMap();
    QCOMPARE(body.value("data").toByteArray(), bytes);
}

void tst_SoapMapping::keysThatAreNoXmlNamesAreNotWritten()
{
    // Four keys cannot be XML names: a space in "a b", markup in "x/><injected", a leading digit
    // in "1abc", and a space in the local part of "urn:x:bad name". Such entries are left out
    // while the others are still written. "Größe" is valid, as XML names may use letters beyond
    // ASCII.
    const QVariantMap body{
        {QStringLiteral("ok"), QStringLiteral("1")},
        {QStringLiteral("a b"), QStringLiteral("2")},
        {QStringLiteral("x/><injected"), QStringLiteral("3")},
        {QStringLiteral("1abc"), QStringLiteral("4")},
        {QStringLiteral("urn:x:bad name"), QStringLiteral("5")},
        {QStringLiteral("Größe"), QStringLiteral("6")},
    };
    const QString message = serialise(createRequest(body));
    QVERIFY(!message.contains(QLatin1String("injected")));
    QCOMPARE(childNames(bodyOf(parsed(message))), QStringList({"Größe", "ok"}));
}

void tst_SoapMapping::deepNestingIsRefused()
{
    // Builds a body with the given number of nested elements around one character of text.
    auto nested = [](int depth) {
        QByteArray text = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"urn:e\"><SOAP-ENV:Body>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    QDomDocument document;
    QVERIFY(parseMessage(nested(100), document));
    QVERIFY(processResult(document).isValid());
    // Code that recurses once per level could exhaust the stack at such a depth, so the parser has
    // to refuse it. The limit lies somewhere between 100 and 200000; the test does not fix the
    // exact value.
    QVERIFY(!parseMessage(nested(200000), document));
    QVERIFY(!processResult(QString::fromLatin1(nested(200000))).isValid());
}

void tst_SoapMapping::findList_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("found");
    const QString wsse = QString::fromLatin1(WsseNamespace);
    // The prefix in the searched name is ignored, so three of the four elements match by their
    // local name.
    QTest::newRow("prefix matches any prefix")
        << "<SOAP-ENV:Body/><soap:Body/><Body/><other/>" << "SOAP-ENV:Body" << 3;
    // Case is ignored, but the whole local name must match: BODY counts and Bodyx does not.
    QTest::newRow("local name ignoring case") << "<x:BODY/><x:Bodyx/>" << "SOAP-ENV:Body" << 1;
    QTest::newRow("uri, own declaration")
        << QStringLiteral("<wsse:Security xmlns:wsse=\"%1\"/>").arg(wsse) << wsse + ":Security" << 1;
    // The elements declare nothing themselves; their prefix is resolved through the root element
    // that findList() wraps around each row.
    QTest::newRow("uri, declared above")
        << "<wsse:Security/><wsse:security/>" << wsse + ":Security" << 2;
    QTest::newRow("plain name") << "<a/><p:a/><b/>" << "a" << 2;
}

void tst_SoapMapping::findList()
{
    QFETCH(QString, children);
    QFETCH(QString, name);
    QFETCH(int, found);
    const QDomDocument document = parsed(
        QStringLiteral("<root xmlns:wsse=\"%1\" xmlns:x=\"urn:x\" xmlns:p=\"urn:p\""
                       " xmlns:soap=\"urn:soap\" xmlns:SOAP-ENV=\"urn:env\">%2</root>")
            .arg(QString::fromLatin1(WsseNamespace), children));
    // The qualification is required: inside this class the plain name would find the test slot
    // findList(), which hides the function under test.
    QCOMPARE(Network8::findList(document.documentElement(), name).size(), found);
}

void tst_SoapMapping::namespaceLookup_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("uri");
    QTest::newRow("prefix on node") << "in" << true << "in" << "urn:inner";
    QTest::newRow("prefix above") << "out" << true << "out" << "urn:outer";
    QTest::newRow("prefix ignoring case") << "OUT" << true << "out" << "urn:outer";
    QTest::newRow("uri above") << "urn:outer" << true << "out" << "urn:outer";
    QTest::newRow("uri ignoring case") << "URN:Inner" << true << "in" << "urn:inner";
    // A default declaration is found by its URI and yields an empty prefix, so only the returned
    // flag tells it from a failed lookup.
    QTest::newRow("default declaration") << "urn:default" << true << "" << "urn:default";
    // Both elements declare "shadow"; the search starts at the inner one, so urn:near hides
    // urn:far.
    QTest::newRow("nearest wins") << "shadow" << true << "shadow" << "urn:near";
    QTest::newRow("other attribute value is no declaration") << "plain" << false << "" << "";
    QTest::newRow("unknown") << "nope" << false << "" << "";
}

void tst_SoapMapping::namespaceLookup()
{
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, prefix);
    QFETCH(QString, uri);
    const QDomDocument document = parsed(QStringLiteral(
        "<a xmlns:out=\"urn:outer\" xmlns=\"urn:default\" xmlns:shadow=\"urn:far\">"
        "<b xmlns:in=\"urn:inner\" xmlns:shadow=\"urn:near\" kind=\"plain\"/></a>"));
    const QDomElement inner = document.documentElement().firstChildElement();
    // Filled beforehand to show that both outputs are overwritten in every case: a failed lookup
    // must leave them empty instead of keeping the old text.
    QString foundPrefix = QStringLiteral("junk");
    QString foundUri = QStringLiteral("junk");
    QCOMPARE(isNamespaceRegistered(inner, key, &foundPrefix, &foundUri), found);
    QCOMPARE(foundPrefix, prefix);
    QCOMPARE(foundUri, uri);
}

void tst_SoapMapping::answersAreDecodedByTheirEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("no declaration is UTF-8") << QByteArray("<a>\xe2\x82\xac\xc3\xa4</a>")
                                             << QStringLiteral("€ä");
    QTest::newRow("declared UTF-8")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xc3\xa4</a>")
        << QStringLiteral("ä");
    // In Latin-1 "ä" is the single byte E4, which is not valid UTF-8 at this place, so the row
    // passes only if the declaration is honoured. It also uses single quotes in the declaration.
    QTest::newRow("declared Latin-1")
        << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe4</a>")
        << QStringLiteral("ä");
    // The three mark bytes select UTF-8 and must not count as content in front of the root
    // element.
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbf<a>\xc3\xa4</a>") << QStringLiteral("ä");
}

void tst_SoapMapping::answersAreDecodedByTheirEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QDomDocument document;
    QVERIFY(parseMessage(bytes, document));
    QCOMPARE(document.documentElement().text(), text);
    QDomDocument fromText;
    // The second way decodes first and parses the text afterwards. It must give the same content,
    // so the encoding may not be applied a second time to text that is already decoded.
    QVERIFY(parseMessage(decodeXml(bytes), fromText));
    QCOMPARE(fromText.documentElement().text(), text);
}

void tst_SoapMapping::messagesAreWrittenInTheirEncoding()
{
    // Without a declaration the bytes are UTF-8, three of them for the euro sign; with ISO-8859-1
    // declared, "ä" becomes the one byte E4.
    QCOMPARE(encodeXml(QStringLiteral("<a>€</a>")), QByteArray("<a>\xe2\x82\xac</a>"));
    QCOMPARE(encodeXml(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>ä</a>")),
             QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe4</a>"));

    QDomDocument document;
    QVERIFY(parseMessage(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe4</a>"),
                         document));
    // Removes only the encoding and keeps the XML declaration itself. Otherwise encodeXml would go
    // on writing Latin-1 for a document that was received in it.
    dropDeclaredEncoding(document);
    const QString text = serialise(document);
    QVERIFY2(text.startsWith(QLatin1String("<?xml version=")), qPrintable(text));
    // Only the first line is examined, because that is where the declaration stands.
    QVERIFY2(!text.section(QLatin1Char('\n'), 0, 0).contains(QLatin1String("encoding")),
             qPrintable(text));
    // The text still contains "ä", which differs between Latin-1 and UTF-8, so equality shows that
    // encodeXml now uses UTF-8.
    QCOMPARE(encodeXml(text), text.toUtf8());
}

// Runs the tests without a GUI application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SoapMapping)
#include "tst_soapmapping.moc"
