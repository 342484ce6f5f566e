// A saved document's text is the text libxml2's formatted dump gives for
// the same tree, byte for byte: tickets written before and after read and
// compare the same, whichever of the two wrote them.
#include "core/metadata/sxml.h"
#include <QRandomGenerator>
#include <QTest>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

namespace {

// Blank-only nodes are dropped while parsing, because whitespace kept between elements would count
// as text and stop the formatted dump from indenting there. Entity references stay in the tree,
// since XML_PARSE_NOENT is not among the options.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS;

// libxml2's formatted dump of the text's tree, as a document saves it.
QByteArray libxmlDump(const QByteArray &text)
{
    // Text that is not well-formed gives no tree and so an empty array, which both tests treat as
    // a failure of the input.
    xmlDoc *doc = xmlReadMemory(text.constData(), int(text.size()), nullptr, nullptr, kParseOptions);
    if (!doc)
        return QByteArray();
    // Reconciling can add namespace declarations to the tree, so it has to run before the dump.
    if (xmlNode *root = xmlDocGetRootElement(doc))
        xmlReconciliateNs(doc, root);
    xmlChar *dumped = nullptr;
    int size = 0;
    // The array copies the dumped bytes by their explicit size, so the buffer and then the tree
    // can be freed before returning.
    xmlDocDumpFormatMemoryEnc(doc, &dumped, &size, "UTF-8", 1);
    QByteArray bytes(reinterpret_cast<const char *>(dumped), size);
    xmlFree(dumped);
    xmlFreeDoc(doc);
    return bytes;
}

// Takes the same text through SDocument's own parse and save. A failed parse gives an empty array,
// which cannot equal the expected text because the tests first check that one is not empty.
QByteArray savedText(const QByteArray &text)
{
    SDocument document;
    if (!document.setContent(text, false))
        return QByteArray();
    return document.saveToBytes();
}

// Random text of the kinds that need escaping, spaces and non-ASCII.
QByteArray randomText(QRandomGenerator &random, bool attribute)
{
    // Markup characters appear as references, so any sequence of pieces stays well-formed. "]]" is
    // harmless too: a bare ">" is never a piece, so "]]>" cannot arise. The four-byte piece and
    // "&#x1F600;" are the same character, once as UTF-8 and once as a reference.
    static const char *const pieces[] = {"a", "Job 7", " ", "&amp;", "&lt;", "&gt;", "&quot;",
                                         "'", "&#10;", "&#13;", "&#9;", "\xc3\xa9", "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80", "x y", "]]", "&#x1F600;"};
    QByteArray text;
    const int count = random.bounded(6);
    for (int i = 0; i < count; ++i) {
        const char *piece = pieces[random.bounded(int(std::size(pieces)))];
        // Only element content may hold a bare quote; in an attribute it would end the value,
        // which randomElement() puts in double quotes.
        if (!attribute && std::strcmp(piece, "&quot;") == 0)
            piece = "\"";
        text += piece;
    }
    return text;
}

QByteArray randomElement(QRandomGenerator &random, int depth)
{
    static const char *const names[] = {"Ticket", "Action", "Field", "a", "ns1:Item", "Occurrence"};
    const QByteArray name = names[random.bounded(int(std::size(names)))];
    QByteArray text = "<" + name;
    // The prefix is declared on the root alone, which puts it in scope for an "ns1:Item" at any
    // depth, the root included.
    if (depth == 0)
        text += " xmlns:ns1=\"urn:one\"";
    const int attributes = random.bounded(4);
    // Numbering the names at0, at1, at2 keeps them distinct; a repeated attribute would make the
    // text unparsable.
    for (int i = 0; i < attributes; ++i)
        text += " at" + QByteArray::number(i) + "=\"" + randomText(random, true) + "\"";
    if (random.bounded(3) == 0 && depth > 0) {
        text += "/>";
        return text;
    }
    text += ">";
    // Ends the recursion: an element at depth 6 can still have children, those at depth 7 get
    // none, so a text has at most eight levels.
    const int children = depth > 6 ? 0 : random.bounded(5);
    for (int i = 0; i < children; ++i) {
        // Five of the eight outcomes nest another element. Text drawn beside elements gives mixed
        // content, where the formatted dump must not indent.
        switch (random.bounded(8)) {
        case 0:
            text += randomText(random, false);
            break;
        case 1:
            text += "<!--" + QByteArray::number(i) + " note-->";
            break;
        case 2:
            text += "<?step " + QByteArray::number(i) + "?>";
            break;
        default:
            text += randomElement(random, depth + 1);
        }
    }
    text += "</" + name + ">";
    return text;
}

} // namespace

class tst_XmlWriter : public QObject
{
    Q_OBJECT
private slots:
    void sameTextAsLibxml_data();
    void sameTextAsLibxml();
    void randomDocuments();
};

void tst_XmlWriter::sameTextAsLibxml_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("ticket") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ticket><Master><JobId>00052</JobId>"
        "<ActiveActionId>2</ActiveActionId><Empty/></Master><Actions><Action Id=\"1\" "
        "Type=\"Folder\" SourceFileName=\"/in/_0004X_a &amp; b.pdf\"/><Action Id=\"2\"/></Actions>"
        "</Ticket>");
    // The space before the 5 also ends the hex escape; "\xac5" would be read as one longer escape.
    QTest::newRow("no declaration, no encoding")
        << QByteArray("<Root a=\"caf\xc3\xa9 &#x1F600;\">\xe2\x82\xac 5</Root>");
    QTest::newRow("text with markup characters")
        << QByteArray("<R><T>a &lt; b &gt; c &amp; d \"q\" 'a' &#13;&#10;end</T></R>");
    QTest::newRow("attribute with every escape")
        << QByteArray("<R v=\"&lt;&gt;&amp;&quot;'&#10;&#13;&#9; \xc3\xa9\"/>");
    // P holds text, so everything below it stays on one line, even C and D, which have no text of
    // their own. Q is indented as usual.
    QTest::newRow("mixed content stays on one line")
        << QByteArray("<R><P>one <B>two <I>three</I></B> four<C><D/></C></P><Q><S/></Q></R>");
    QTest::newRow("comments and instructions")
        << QByteArray("<?xml version=\"1.0\"?><!--top--><?first one?><R><!--in--><?pi?><?pi two?>"
                      "<E><!--deep--></E></R><!--after-->");
    QTest::newRow("namespaces") << QByteArray(
        "<a:R xmlns:a=\"urn:a\" xmlns=\"urn:default\" xmlns:b=\"urn:b\"><b:E b:at=\"1\" x=\"2\">"
        "<E/></b:E><a:F xml:lang=\"en\"/></a:R>");
    QTest::newRow("standalone")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><R/>");
    QTest::newRow("deeper than the indentation goes") << [] {
        QByteArray text;
        for (int i = 0; i < 35; ++i)
            text += "<L" + QByteArray::number(i) + ">";
        text += "<Leaf/>";
        for (int i = 34; i >= 0; --i)
            text += "</L" + QByteArray::number(i) + ">";
        return text;
    }();
    // Left to libxml2: the same text all the same.
    QTest::newRow("deeper than the walk goes") << [] {
        // 240 levels and the leaf stay below the 256 that libxml2 parses without XML_PARSE_HUGE;
        // much deeper and there would be no expected text.
        QByteArray text;
        for (int i = 0; i < 240; ++i)
            text += "<L>";
        text += "<Leaf a=\"&quot;\"/>";
        for (int i = 0; i < 240; ++i)
            text += "</L>";
        return text;
    }();
    // The two sections together hold "a <b> ]]> c"; "]]>" has to be split across them because it
    // would end a section.
    QTest::newRow("CDATA") << QByteArray("<R><C><![CDATA[a <b> ]]]]><![CDATA[> c]]></C></R>");
    QTest::newRow("document type")
        << QByteArray("<!DOCTYPE R [<!ELEMENT R ANY>]><R><E/></R>");
    QTest::newRow("entity reference kept")
        << QByteArray("<!DOCTYPE R [<!ENTITY e \"value\">]><R a=\"x&e;y\">&e;</R>");
}

void tst_XmlWriter::sameTextAsLibxml()
{
    QFETCH(QByteArray, text);
    const QByteArray expected = libxmlDump(text);
    // Without this check a text that neither side can parse would pass, as two empty arrays
    // compare equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(savedText(text), expected);
}

void tst_XmlWriter::randomDocuments()
{
    // The fixed seed gives the same documents on each run, so a failure can be repeated. Adding,
    // removing or reordering draws in the generators changes the documents that follow.
    QRandomGenerator random(20261217);
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        const QByteArray text = randomElement(random, 0);
        const QByteArray expected = libxmlDump(text);
        QVERIFY2(!expected.isEmpty(), text.constData());
        const QByteArray saved = savedText(text);
        if (saved != expected) {
            // The input is printed with both results because it exists nowhere else; QFAIL then
            // leaves the function at the first difference.
            qWarning("%s\nsaved:\n%s\nlibxml2:\n%s", text.constData(), saved.constData(),
                     expected.constData());
            QFAIL("a saved text differs from libxml2's");
        }
        ++compared;
    }
    QCOMPARE(compared, 2000);
}

QTEST_GUILESS_MAIN(tst_XmlWriter)
#include "tst_xmlwriter.moc"
