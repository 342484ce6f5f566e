/*
 * Checks XPath evaluation and XSLT transforms on SDocument, SNode and SElement handles against
 * small XML files, looking at returned values, log entries and the files left on disk. Both the
 * file-to-file SDocument::transform and the in-memory createTransform are run, on good and bad
 * input. A slot builds the documents, temporary folders and log capture it needs as locals, so
 * nothing passes from one slot to the next. Failures are expected as neutral results (null
 * pointers, null handles, empty lists, false).
 */
#include "core/metadata/sxml.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::dataFile;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Puts `body` unescaped into the one template matching the root, so it must be well-formed markup.
// `doctype` lands between the XML declaration and the root element, the only place XML allows it.
// Version 1.1 is the draft that defines xsl:document, which two of the callers use.
QByteArray stylesheet(const QByteArray &body, const QByteArray &doctype = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n" + doctype
        + "<xsl:stylesheet version=\"1.1\" "
          "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
          "<xsl:output method=\"xml\" encoding=\"UTF-8\"/>\n"
          "<xsl:template match=\"/\">"
        + body + "</xsl:template>\n</xsl:stylesheet>\n";
}

} // namespace

// QtTest runs a slot once for each row that the slot of the same name ending in _data has added.
class tst_XPath : public QObject
{
    Q_OBJECT

private slots:
    void defaultNamespaceOnDocument();
    void explicitMap();
    void unboundPrefixGivesNeutralValues_data();
    void unboundPrefixGivesNeutralValues();
    void typedEvaluations();
    void relativeToElement();
    void documentNodeIsNull();
    void nodesAndAttributesSplit();
    void descriptions_data();
    void descriptions();
    void rawResult();
    void wrapperOverTreeYieldsNothing();

    void transformToFile();
    void transformRefusesBadInput();
    void transformWithBadStylesheet();
    void transformDoesNotExpandExternalEntities();
    void transformStylesheetEntitiesNotExpanded();
    void transformCannotWriteOtherFiles();
    void transformCannotReadNetwork();
    void createTransform();
    void createTransformWithoutStylesheet();
};

void tst_XPath::defaultNamespaceOnDocument()
{
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    // In XPath 1.0 an unprefixed name means no namespace, so elements in a default namespace can
    // only be reached through a prefix. The document handle supplies default_wendro_ns for that.
    const QString expr = QStringLiteral("/default_wendro_ns:Root/default_wendro_ns:Item");
    const QList<SNode> items = doc.evalToNodes(expr);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(1).nodeValue(), QStringLiteral("2"));
    QCOMPARE(doc.evalToNumber(QStringLiteral("count(") + expr + QLatin1Char(')')), 2.0);

    // On an element handle no prefix is registered without a map.
    const SElement root = doc.documentElement();
    // An unknown prefix fails the whole evaluation, giving a null result and not an empty node
    // set. evalToNodes turns that into an empty list, so its callers can't tell failure from no
    // match.
    QVERIFY(root.evaluateXPath(expr) == nullptr);
    QVERIFY(root.evalToNodes(expr).isEmpty());
}

void tst_XPath::explicitMap()
{
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    SMap map;
    map.put(QStringLiteral("a"), QStringLiteral("urn:a"));
    map.put(QStringLiteral("b"), QStringLiteral("urn:b"));
    map.put(QString(), QStringLiteral("urn:a")); // the library refuses it: skipped
    // A null URI is put in too; no expression below uses the prefix, and the entry must not
    // disturb the others.
    map.put(QStringLiteral("unused"), QString());
    TestSupport::LogCapture log;
    // Prefixes are matched through their URIs, so the map's names need not be those written in the
    // file. The attribute needs its own prefix, because attributes don't take on the namespace of
    // their element.
    QCOMPARE(doc.evalToString(QStringLiteral("/a:Root/b:Other/@b:flag"), &map),
             QStringLiteral("on"));
    const SElement root = doc.documentElement();
    // With a map, an element handle resolves prefixes as well; the path is relative and so starts
    // at the root's children.
    QCOMPARE(root.evalToNodes(QStringLiteral("a:Item"), &map).size(), 2);
    // Skipped map entries leave no trace in the log.
    QVERIFY(log.operations().isEmpty());

    // Without a map the document's default map counts.
    QCOMPARE(doc.evalToNodes(QStringLiteral("/default_wendro_ns:Root/default_wendro_ns:Item"))
                 .size(),
             2);
}

void tst_XPath::unboundPrefixGivesNeutralValues_data()
{
    QTest::addColumn<QString>("expr");
    // This one is well-formed XPath and fails on the prefix; the next has an unclosed predicate
    // and fails as syntax. Both must look the same to callers.
    QTest::newRow("unbound prefix") << "/zz:Root";
    QTest::newRow("does not compile") << "/Root[";
}

void tst_XPath::unboundPrefixGivesNeutralValues()
{
    QFETCH(QString, expr);
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    QVERIFY(doc.evaluateXPath(expr) == nullptr);
    QCOMPARE(doc.evalToBoolean(expr), false);
    // Failure gives 0, whereas a valid expression whose text is no number gives NaN, as
    // typedEvaluations shows.
    QCOMPARE(doc.evalToNumber(expr), 0.0);
    QVERIFY(doc.evalToString(expr).isEmpty());
    QVERIFY(doc.evalToNode(expr).isNull());
    QVERIFY(doc.evalToNodes(expr).isEmpty());
    // The start value is none of the kinds listed in descriptions_data, so finding it again proves
    // that a failed call leaves the argument untouched. Callers must therefore initialise it.
    int kind = 42;
    QVERIFY(doc.evalXPathToSpecString(expr, kind).isEmpty());
    QCOMPARE(kind, 42);
}

void tst_XPath::typedEvaluations()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    QCOMPARE(doc.evalToNumber(QStringLiteral("sum(//price)")), 37.5);
    // A numeric result is converted by XPath's own rule, which writes a whole number without a
    // decimal point: "2", not "2.0".
    QCOMPARE(doc.evalToString(QStringLiteral("count(//book[@lang='en'])")), QStringLiteral("2"));
    // The predicate counts among the books of one parent, not over the whole document. A node set
    // turned into a string gives the text of its first node.
    QCOMPARE(doc.evalToString(QStringLiteral("//book[2]/title")), QStringLiteral("Zwei"));
    // A node set is true when it has at least one node, whatever that node contains.
    QVERIFY(doc.evalToBoolean(QStringLiteral("//book[@id='b3']")));
    QVERIFY(!doc.evalToBoolean(QStringLiteral("//book[@id='b9']")));
    // The first title is "One", which is no number, so the conversion yields NaN.
    QVERIFY(qIsNaN(doc.evalToNumber(QStringLiteral("//book[1]/title"))));
    const SNode node = doc.evalToNode(QStringLiteral("//book[@lang='de']"));
    QCOMPARE(node.attribute(QStringLiteral("id")), QStringLiteral("b2"));
    QVERIFY(doc.evalToNode(QStringLiteral("//missing")).isNull());
    // A number is no node set, so the call gives a null handle, the same answer as for a path that
    // matches nothing.
    QVERIFY(doc.evalToNode(QStringLiteral("count(//book)")).isNull());
    QVERIFY(doc.evalToNodes(QStringLiteral("count(//book)")).isEmpty());
}

void tst_XPath::relativeToElement()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    const SNode book = doc.evalToNode(QStringLiteral("//book[3]"));
    QCOMPARE(book.evalToString(QStringLiteral("title")), QStringLiteral("Three"));
    QCOMPARE(book.evalToString(QStringLiteral("@id")), QStringLiteral("b3"));
    // The handle is the context node: the third book has two book siblings before it.
    QCOMPARE(book.evalToNumber(QStringLiteral("count(preceding-sibling::book)")), 2.0);
    // Even an absolute path needs a document to start from, and a null handle has none.
    QVERIFY(SNode().evaluateXPath(QStringLiteral("/")) == nullptr);
}

void tst_XPath::documentNodeIsNull()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    const QList<SNode> nodes = doc.evalToNodes(QStringLiteral("/"));
    // The document node keeps its place in the list but has no handle of its own, so a non-empty
    // list may hold null entries and each must be tested before use. evalToNode can't tell this
    // case from no match.
    QCOMPARE(nodes.size(), 1);
    QVERIFY(nodes.at(0).isNull());
    QVERIFY(doc.evalToNode(QStringLiteral("/")).isNull());
}

void tst_XPath::nodesAndAttributesSplit()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    QList<SNode> nodes;
    QList<SAttribute> attributes;
    // A null entry is put in first so that the size below shows whether the call clears the list:
    // 1 already there plus book 3 makes 2.
    nodes.append(SNode());
    // The union comes back in document order and is split by node type: the two attributes go to
    // one list, the element to the other.
    doc.evaluateXPathToNodes(QStringLiteral("//book[1]/@id | //book[2]/@lang | //book[3]"),
                             nodes, attributes);
    QCOMPARE(nodes.size(), 2); // appended to, not cleared
    QCOMPARE(attributes.size(), 2);
    QCOMPARE(attributes.at(0).getBaseName(), QStringLiteral("id"));
    QCOMPARE(attributes.at(0).value(), QStringLiteral("b1"));
    QCOMPARE(attributes.at(1).value(), QStringLiteral("de"));
    QCOMPARE(nodes.at(1).attribute(QStringLiteral("id")), QStringLiteral("b3"));

    // Namespace nodes are not tree nodes: they come as null handles.
    SDocument ns(dataFile(QStringLiteral("namespaces.xml")));
    QList<SNode> nsNodes;
    ns.evaluateXPathToNodes(QStringLiteral("/*/namespace::*"), nsNodes, attributes);
    // The xml prefix is in scope on every element, so the namespace axis of the root is never
    // empty.
    QVERIFY(!nsNodes.isEmpty());
    for (const SNode &node : nsNodes)
        QVERIFY(node.isNull());
    // evalToNodes must keep such entries as null handles too, not drop them.
    QList<SNode> viaCreate = ns.evalToNodes(QStringLiteral("/*/namespace::*"));
    QVERIFY(!viaCreate.isEmpty());
    QVERIFY(viaCreate.at(0).isNull());
}

// The kinds pair with the text's opening word: 1 node set, 2 boolean, 3 number, 4 string. These
// are also libxml2's own values for its result types.
void tst_XPath::descriptions_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("number") << "count(/*)" << "Number: 1" << 3;
    // Numbers are written with six digits and no padding: a third becomes 0.333333, while the 1
    // above does not become 1.000000.
    QTest::newRow("fraction") << "1 div 3" << "Number: 0.333333" << 3;
    QTest::newRow("node set") << "//book" << "Node set: 3 element nodes" << 1;
    // Finding nothing is a success with its own text and kind, unlike a failed evaluation, which
    // gives an empty string.
    QTest::newRow("empty node set") << "//nothing" << "Node set: 0 element nodes" << 1;
    // The count covers nodes of whatever type, in spite of the wording: 3 id attributes plus 3
    // title texts give 6.
    QTest::newRow("mixed node set") << "//book/@id | //title/text()"
                                    << "Node set: 6 element nodes" << 1;
    QTest::newRow("true") << "1=1" << "Boolean: 1" << 2;
    QTest::newRow("false") << "1=2" << "Boolean: 0" << 2;
    QTest::newRow("string") << "concat('a', 'b')" << "String: ab" << 4;
}

void tst_XPath::descriptions()
{
    QFETCH(QString, expr);
    QFETCH(QString, text);
    QFETCH(int, kind);
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    // No row expects -1, so a match shows that the call has written the kind.
    int resultKind = -1;
    QCOMPARE(doc.evalXPathToSpecString(expr, resultKind), text);
    QCOMPARE(resultKind, kind);
}

void tst_XPath::rawResult()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    xmlXPathObject *result = doc.evaluateXPath(QStringLiteral("//book"));
    QVERIFY(result != nullptr);
    // The caller owns the raw result and must release it here. Null is accepted, so the outcome of
    // a failed evaluation can be passed on without a test.
    SNode::freeXPathResult(result);
    SNode::freeXPathResult(nullptr);
}

void tst_XPath::wrapperOverTreeYieldsNothing()
{
    SDocument doc(dataFile(QStringLiteral("catalog.xml")));
    // Declared after `doc`, the wrapper is destroyed before it, while the shared tree still
    // exists.
    SDocument wrapper(doc.document(), false);
    // A wrapper counts as null and evaluates nothing itself, yet its tree can be reached. Queries
    // have to start from documentElement(), as createTransform does below.
    QVERIFY(wrapper.isNull());
    QVERIFY(wrapper.evaluateXPath(QStringLiteral("//book")) == nullptr);
    QCOMPARE(wrapper.documentElement().localName(), QStringLiteral("catalog"));
}

void tst_XPath::transformToFile()
{
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    const QString out = dir.filePath(QStringLiteral("titles.xml"));
    QVERIFY(SDocument::transform(dataFile(QStringLiteral("catalog.xml")),
                                 dataFile(QStringLiteral("titles.xsl")), out));
    QVERIFY(log.operations().isEmpty());
    SDocument result(out);
    QCOMPARE(result.documentElement().attribute(QStringLiteral("count")), QStringLiteral("3"));
    QCOMPARE(result.evalToString(QStringLiteral("/titles/title[2]")), QStringLiteral("Zwei"));
    // Indentation is checked on the raw bytes, where the line break and two spaces can be seen
    // directly.
    QVERIFY(readFile(out).contains("\n  <title>One</title>"));
}

void tst_XPath::transformRefusesBadInput()
{
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    const QString input = dataFile(QStringLiteral("notwellformed.xml"));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    QVERIFY(!SDocument::transform(input, dataFile(QStringLiteral("titles.xsl")), out));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Can't parse input xml file: ") + input,
                         QStringLiteral("DocumentStatic::transform")));
    // A refused input must not leave an empty or partial output file behind.
    QVERIFY(!QFile::exists(out));

    // Cleared so that the next check sees only the entries of its own step.
    log.clear();
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    // A file that doesn't exist is reported with the same message as one that doesn't parse.
    QVERIFY(!SDocument::transform(missing, dataFile(QStringLiteral("titles.xsl")), out));
    QVERIFY(log.contains(DVCore::SevAssert,
                         QStringLiteral("Can't parse input xml file: ") + missing));
    QVERIFY(!QFile::exists(out));

    log.clear();
    // The parent folders don't exist and are not created, so the run fails at the saving step,
    // after input and stylesheet were accepted.
    const QString unwritable = dir.filePath(QStringLiteral("no/such/folder/out.xml"));
    QVERIFY(!SDocument::transform(dataFile(QStringLiteral("catalog.xml")),
                                  dataFile(QStringLiteral("titles.xsl")), unwritable));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Can't save output file"),
                         QStringLiteral("DocumentStatic::transform")));
}

void tst_XPath::transformWithBadStylesheet()
{
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    QVERIFY(!SDocument::transform(dataFile(QStringLiteral("catalog.xml")),
                                  dataFile(QStringLiteral("notwellformed.xsl")), out));
    QVERIFY(!QFile::exists(out));
    // Reported by the library only.
    QVERIFY(log.operations(DVCore::SevAssert).isEmpty());
}

void tst_XPath::transformDoesNotExpandExternalEntities()
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "TOPSECRET"));
    const QString input = dir.filePath(QStringLiteral("xxe.xml"));
    QVERIFY(writeFile(input, "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE catalog [<!ENTITY xxe SYSTEM \"file://"
                                 + QFile::encodeName(secret) + "\">]>\n"
                             "<catalog><book><title>&xxe;</title></book></catalog>\n"));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    // The run succeeds: the entity reference is left without its content and is not treated as an
    // error.
    QVERIFY(SDocument::transform(input, dataFile(QStringLiteral("copyall.xsl")), out));
    // Shows that output was really written; without it, an empty read would pass the next check
    // for the wrong reason.
    QVERIFY(readFile(out).contains("<copy"));
    QVERIFY(!readFile(out).contains("TOPSECRET"));
    const QString out2 = dir.filePath(QStringLiteral("out2.xml"));
    QVERIFY(SDocument::transform(input, dataFile(QStringLiteral("titles.xsl")), out2));
    QVERIFY(readFile(out2).contains("<titles"));
    QVERIFY(!readFile(out2).contains("TOPSECRET"));

    // The same input again through the in-memory route, where SDocument does the parsing and
    // save() the writing.
    SDocument doc(input);
    SDocument style(dataFile(QStringLiteral("copyall.xsl")));
    SDocument *result = doc.createTransform(&style);
    QVERIFY(result);
    const QString saved = dir.filePath(QStringLiteral("r.xml"));
    QVERIFY(result->save(saved));
    // The returned document belongs to the caller. The saved file doesn't depend on it, so it can
    // be read afterwards.
    delete result;
    QVERIFY(readFile(saved).contains("<copy"));
    QVERIFY(!readFile(saved).contains("TOPSECRET"));
}

void tst_XPath::transformStylesheetEntitiesNotExpanded()
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "TOPSECRET"));
    const QString xsl = dir.filePath(QStringLiteral("entity.xsl"));
    // Here the entity is declared and used in the stylesheet, which is parsed separately from the
    // input, so the rule needs its own check.
    QVERIFY(writeFile(xsl, stylesheet("<out>&xxe;</out>",
                                      "<!DOCTYPE xsl:stylesheet [<!ENTITY xxe SYSTEM \"file://"
                                          + QFile::encodeName(secret) + "\">]>\n")));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    QVERIFY(SDocument::transform(dataFile(QStringLiteral("catalog.xml")), xsl, out));
    QVERIFY(readFile(out).contains("<out"));
    QVERIFY(!readFile(out).contains("TOPSECRET"));
}

void tst_XPath::transformCannotWriteOtherFiles()
{
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    const QString side = dir.filePath(QStringLiteral("side.xml"));
    const QString folder = dir.filePath(QStringLiteral("newfolder/side.xml"));
    const QString xsl = dir.filePath(QStringLiteral("writes.xsl"));
    // One target lies in an existing folder, the other in a folder that would have to be created
    // first. <main/> alone would be a valid result.
    QVERIFY(writeFile(xsl, stylesheet("<xsl:document href=\"" + QFile::encodeName(side)
                                      + "\"><side/></xsl:document>"
                                        "<xsl:document href=\""
                                      + QFile::encodeName(folder)
                                      + "\"><side/></xsl:document><main/>")));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    // One refused write fails the whole transform, so even the main output is not saved.
    QVERIFY(!SDocument::transform(dataFile(QStringLiteral("catalog.xml")), xsl, out));
    QVERIFY(!QFile::exists(side));
    QVERIFY(!QFile::exists(folder));
    // Checked apart from the file, since a folder could be created even when the write into it is
    // refused.
    QVERIFY(!QDir(dir.filePath(QStringLiteral("newfolder"))).exists());
    QVERIFY(!QFile::exists(out));
    QVERIFY(log.contains(DVCore::SevAssert,
                         QStringLiteral("Error during applying stylesheet: ")
                             + dataFile(QStringLiteral("catalog.xml"))));
}

void tst_XPath::transformCannotReadNetwork()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is then built into the URL.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.serverPort())
        + "/remote.xml";
    const QString xsl = dir.filePath(QStringLiteral("net.xsl"));
    QVERIFY(writeFile(xsl, stylesheet("<net><xsl:copy-of select=\"document('" + url
                                      + "')\"/></net>")));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    // The return value is left unchecked, because only the absence of a connection matters here.
    SDocument::transform(dataFile(QStringLiteral("catalog.xml")), xsl, out);
    // The transform has already finished, but an attempt made during it would be waiting in the
    // listen queue and be noticed here. False means that 200 ms passed without one.
    QVERIFY(!server.waitForNewConnection(200));

    // Nor through an imported stylesheet.
    const QString importing = dir.filePath(QStringLiteral("import.xsl"));
    // Written out in full because xsl:import must be a direct child of the stylesheet element,
    // while stylesheet() puts its body inside a template.
    QVERIFY(writeFile(importing,
                      "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" "
                      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                      "<xsl:import href=\""
                          + url + "\"/></xsl:stylesheet>\n"));
    // An import is resolved while the stylesheet is compiled, so failing to load it refuses the
    // transform before the input is processed.
    QVERIFY(!SDocument::transform(dataFile(QStringLiteral("catalog.xml")), importing, out));
    QVERIFY(!server.waitForNewConnection(200));
}

void tst_XPath::createTransform()
{
    TestSupport::LogCapture log;
    SDocument input(dataFile(QStringLiteral("catalog.xml")));
    SDocument style(dataFile(QStringLiteral("titles.xsl")));
    SDocument *result = input.createTransform(&style);
    QVERIFY(result);
    QVERIFY(result->isNull()); // a wrapper over the result tree
    // Success shows in the pointer and in hasTree(), not in isNull(), which is true for a good
    // result as well.
    QVERIFY(result->hasTree());
    SElement root = result->documentElement();
    QCOMPARE(root.localName(), QStringLiteral("titles"));
    QCOMPARE(root.attribute(QStringLiteral("count")), QStringLiteral("3"));
    QCOMPARE(root.evalToString(QStringLiteral("title[3]")), QStringLiteral("Three"));
    delete result;

    // The stylesheet document is intact and can be used again.
    QCOMPARE(style.documentElement().localName(), QStringLiteral("stylesheet"));
    // libxslt's compiled stylesheet takes over the tree it is built from, so a second run works
    // only if `style` still has its own.
    result = input.createTransform(&style);
    QVERIFY(result);
    delete result;

    // A stylesheet writing a file fails as a whole.
    SDocument writer;
    QTemporaryDir dir;
    const QString side = dir.filePath(QStringLiteral("side.xml"));
    QVERIFY(writer.setContent(stylesheet("<xsl:document href=\"" + QFile::encodeName(side)
                                         + "\"><s/></xsl:document><m/>"),
                              false));
    // The in-memory route also gives up its whole result, here as a null pointer, when a write is
    // refused.
    QVERIFY(!input.createTransform(&writer));
    QVERIFY(!QFile::exists(side));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Error during applying stylesheet"),
                         QStringLiteral("SDocument::createTransform")));

    SDocument empty;
    // After unload() there is nothing to transform, so the result is null even with a stylesheet
    // that has just worked.
    empty.unload();
    QVERIFY(!empty.createTransform(&style));
}

void tst_XPath::createTransformWithoutStylesheet()
{
    TestSupport::LogCapture log;
    SDocument input(dataFile(QStringLiteral("catalog.xml")));
    // A null stylesheet is answered quietly with null, whereas a stylesheet that fails while being
    // applied is logged.
    QVERIFY(!input.createTransform(nullptr));
    QVERIFY(log.operations().isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_XPath)
#include "tst_xpath.moc"
