// The XML document objects as scripts use them: navigation, XPath with
// namespace maps, building and saving documents, the top-level check,
// detaching and re-linking nodes, transforms and the parser's safety.
#include "documentstestsupport.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/sxml.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using DocumentTest::Call;
using DocumentTest::js;
using DocumentTest::readFile;
using DocumentTest::writeFile;

namespace {

// Many expected values follow from this text: seven elements in all, two jobs, and pages that add
// up to 5. Adding an element here means adapting the counts in several tests.
const QByteArray Catalog = "<?xml version=\"1.0\"?>\n"
                           "<catalog id=\"c1\">\n"
                           "  <job nr=\"1\"><name>Flyer</name><pages>4</pages></job>\n"
                           "  <job nr=\"2\"><name>Poster</name><pages>1</pages></job>\n"
                           "  <!-- end -->\n"
                           "</catalog>\n";

// Two default namespaces are nested, and both contain an element called item. A path that finds
// both or the wrong one thus shows that the namespaces were mixed up.
const QByteArray Namespaced =
    "<?xml version=\"1.0\"?>\n"
    "<order xmlns=\"urn:first\" xmlns:p=\"urn:p\">\n"
    "  <item p:code=\"A7\">one</item>\n"
    "  <inner xmlns=\"urn:second\"><item>two</item></inner>\n"
    "</order>\n";

// The identity transform copies each node and attribute as it is. Whatever the parser put into the
// input tree therefore turns up in the output, which the entity test makes use of.
const QByteArray CopyStylesheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/>"
    "</xsl:copy></xsl:template></xsl:stylesheet>";

// The text is distinctive enough that finding it in a result can only mean the local file was
// read.
const QByteArray Secret = "TOP-SECRET-CONTENT";

} // namespace

// Most tests load a fixture through "factory" in a script and then compare the text of small
// script expressions. As init runs before each test and each data row, no test depends on files or
// script variables left by another.
class tst_Documents : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void xpath_data();
    void xpath();
    void defaultNamespaceNeedsDefaultMap();
    void nestedDefaultNamespacesMapFirst();
    void secondRootIsRefused();
    void topLevelCheck_data();
    void topLevelCheck();
    void buildAndSave();
    void saveOfDocumentWithoutTree();
    void failedSaveLeavesOldFile();
    void createElementNames_data();
    void createElementNames();
    void qualifiedNames();
    void childNodesAndBlankText();
    void attributeFromXPath();
    void attributeAccess();
    void removedNodeCanBeLinkedElsewhere();
    void replaceAndClone();
    void linkedTextsStayApart();
    void ownerDocuments();
    void nonXmlFileHasNoTree();
    void listsAndMaps();
    void setRootOfWrongKind();
    void basicSuiteDocuments();
    void transformFiles();
    void transformOfDocument();
    void entityOfLocalFileNeverShows_data();
    void entityOfLocalFileNeverShows();
    void stylesheetCannotWriteFiles();
    void wrongArgumentsDoNothing();
    void nativeOperations();
    void documentsOnTwoThreads();

private:
    // Gives a name in the current directory without creating a file, which the tests use for
    // outputs that must or must not appear.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString fixture(const QString &name, const QByteArray &bytes);

    // Renewed by init. Some tests list the whole directory and count its files, so each one has to
    // start with an empty directory.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Documents::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_Documents::fixture(const QString &name, const QByteArray &bytes)
{
    const QString target = path(name);
    // A function with a return value can't use QVERIFY, so a fixture that can't be written stops
    // the run.
    if (!writeFile(target, bytes))
        qFatal("can't write fixture %s", qPrintable(target));
    return target;
}

void tst_Documents::xpath_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root name") << "doc.evalToString('name(/*)')" << "catalog";
    QTest::newRow("string") << "doc.evalToString('/catalog/job[2]/name')" << "Poster";
    // The sum is 4 + 1, taken over both jobs.
    QTest::newRow("number") << "doc.evalToNumber('sum(//pages)')" << "5";
    QTest::newRow("boolean") << "doc.evalToBoolean('count(//job) = 2')" << "true";
    // An absolute path starts at the root of the tree even when an element evaluates it, so the
    // second job still finds the id of the catalog.
    QTest::newRow("absolute from element")
        << "doc.evalToNode('//job[2]').evalToString('/catalog/@id')" << "c1";
    // A relative path starts at the element itself: "name" is looked up below job 2 only, not
    // below the first job.
    QTest::newRow("relative from element")
        << "doc.evalToNode('//job[2]').evalToString('name')" << "Poster";
    // Both at and getItem count from 0, unlike XPath positions: at(0) is the Flyer name and
    // getItem(1) the second and last node. The text is read from the first child, because it is a
    // node of its own.
    QTest::newRow("nodes") << "var l = doc.evalToNodes('//name'); l.length + ':' + "
                              "l.at(0).getFirstChild().getValue() + ':' + l.getItem(1).getNodeType()"
                           << "2:Flyer:Element";
    QTest::newRow("nothing as string") << "doc.evalToString('/none')" << "";
    // A single node that isn't found is null, while a failed list is an empty list, as the later
    // rows show. Scripts may therefore read the length of a list without a test, but not call
    // methods on a single result.
    QTest::newRow("nothing as node") << "String(doc.evalToNode('/none'))" << "null";
    // A path with a syntax error raises no script error. Each kind of evaluation gives its neutral
    // value instead: an empty text, 0, false or an empty list.
    QTest::newRow("syntax error string") << "doc.evalToString('//[')" << "";
    QTest::newRow("syntax error number") << "doc.evalToNumber('//[')" << "0";
    QTest::newRow("syntax error boolean") << "doc.evalToBoolean('//[')" << "false";
    QTest::newRow("syntax error nodes") << "doc.evalToNodes('//[').getCount()" << "0";
    // The expression is valid but yields a number. Asking for nodes then gives an empty list and
    // doesn't convert anything.
    QTest::newRow("non node-set as nodes") << "doc.evalToNodes('1 + 1').length" << "0";
    // The comment in the file is " end " with a blank on either side, so getValue trims what it
    // returns.
    QTest::newRow("comment") << "doc.evalToNode('//comment()').getValue()" << "end";
    QTest::newRow("comment type") << "doc.evalToNode('//comment()').getNodeType()" << "Comment";
    QTest::newRow("document type") << "doc.getNodeType()" << "Document";
    // The parent of the root element is the document object and not null. Code that climbs by
    // getParentNode reaches the document first, whose own parent is null.
    QTest::newRow("parent of root") << "doc.getDocumentElement().getParentNode().getNodeType()"
                                    << "Document";
    QTest::newRow("parent of document") << "String(doc.getParentNode())" << "null";
}

void tst_Documents::xpath()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // Loading is a run of its own and is checked at once, so a row that fails points to its
    // expression and not to the file. The helper js puts the path into the script as a literal.
    QVERIFY(!call.run(QStringLiteral("var doc = factory.document(%1)").arg(js(file))).isError());
    QCOMPARE(call.text(script), expected);
}

void tst_Documents::defaultNamespaceNeedsDefaultMap()
{
    Call call;
    const QString file = fixture(QStringLiteral("order.xml"), Namespaced);
    call.run(QStringLiteral("var doc = factory.document(%1); var map = doc.createDefaultMap();")
                 .arg(js(file)));
    // In XPath 1.0 an unprefixed name means "in no namespace". The elements are in urn:first, so
    // nothing matches although the names look right.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNodes('/order/item').length")),
             QStringLiteral("0"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/order/item')")), QString());
    // With the map only one item is found, because the other one is in urn:second.
    QCOMPARE(call.text(QStringLiteral(
                 "doc.evalToNodes('/default_wendro_ns:order/default_wendro_ns:item', map).length")),
             QStringLiteral("1"));
    QCOMPARE(call.text(QStringLiteral(
                 "doc.evalToString('/default_wendro_ns:order/default_wendro_ns:item', map)")),
             QStringLiteral("one"));
    QCOMPARE(call.text(QStringLiteral("map.get('default_wendro_ns')")), QStringLiteral("urn:first"));
    // Prefixes the document declares itself are taken over under their own names.
    QCOMPARE(call.text(QStringLiteral("map.get('p')")), QStringLiteral("urn:p"));
    // A prefixed attribute through the map; an element evaluates from itself.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNode('//default_wendro_ns:item', map)"
                                      ".getAttributeValue('p:code', map)")),
             QStringLiteral("A7"));
    // The path is relative, so it starts from the order element, and the map resolves the prefix
    // of the element as well as that of the attribute.
    QCOMPARE(call.text(QStringLiteral("doc.getDocumentElement().evalToString("
                                      "'default_wendro_ns:item/@p:code', map)")),
             QStringLiteral("A7"));
    // The element knows its namespace; a prefix the map lacks finds nothing.
    QCOMPARE(call.text(QStringLiteral("doc.getDocumentElement().getNamespaceURI()")),
             QStringLiteral("urn:first"));
    // Here q is not in the map. The result is an empty text, as for a path that finds nothing.
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('//q:item', map)")), QString());
}

void tst_Documents::nestedDefaultNamespacesMapFirst()
{
    Call call;
    const QString file = fixture(QStringLiteral("order.xml"), Namespaced);
    call.run(QStringLiteral("var doc = factory.document(%1); var map = doc.createDefaultMap();")
                 .arg(js(file)));
    // The outer namespace is entered first, and the nested urn:second must not overwrite it.
    // Otherwise the paths for the outer elements would silently find the wrong ones.
    QCOMPARE(call.text(QStringLiteral("map.get('default_wendro_ns')")), QStringLiteral("urn:first"));
    // The same namespace is also stored under the empty name.
    QCOMPARE(call.text(QStringLiteral("map.get('')")), QStringLiteral("urn:first"));
    // Even a search through the whole tree gives one hit, because the inner item belongs to
    // urn:second.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNodes('//default_wendro_ns:item', map).length")),
             QStringLiteral("1"));
    // Further namespaces need a prefix from the script. After this put the same map reaches both
    // levels.
    call.run(QStringLiteral("map.put('s', 'urn:second')"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('//s:inner/s:item', map)")),
             QStringLiteral("two"));
}

void tst_Documents::secondRootIsRefused()
{
    Call call;
    // The calls run in one script to show that the refused second element doesn't end it: the
    // comment after it is still appended.
    call.run(QStringLiteral("var doc = factory.document();"
                            "doc.appendChild(doc.createElement('first'));"
                            "doc.appendChild(doc.createElement('second'));"
                            "doc.appendChild(doc.createComment('note'));"));
    const DVCore::LogMessage refused = call.log.find(QStringLiteral("Document element is already set"));
    QCOMPARE(int(refused.severity), int(DVCore::SevError));
    // The argument of the message names the check that refused the node, and not the script method
    // that was called.
    QCOMPARE(refused.argument, QStringLiteral("checkTopLevelNode"));
    QCOMPARE(call.log.messages().size(), 1); // the comment passed
    QCOMPARE(call.text(QStringLiteral("doc.getDocumentElement().getBaseName()")),
             QStringLiteral("first"));
    // Two children remain, the first element and the comment, so the refused one was not linked
    // halfway.
    QCOMPARE(call.text(QStringLiteral("var l = doc.getChildNodes(); l.length + ':' + "
                                      "l.at(1).getNodeType() + ':' + l.at(1).getValue()")),
             QStringLiteral("2:Comment:note"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(/second)')")), QStringLiteral("0"));
    // Neither insertBefore nor replaceChild gets a second root in.
    call.run(QStringLiteral("doc.insertBefore(doc.createElement('third'), doc.getFirstChild());"
                            "doc.replaceChild(doc.createElement('fourth'), doc.getLastChild());"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(/*)')")), QStringLiteral("1"));
    // The refused replaceChild must leave its target in place. Had it unlinked the comment before
    // checking the new node, the last child would now be the element.
    QCOMPARE(call.text(QStringLiteral("doc.getLastChild().getNodeType()")),
             QStringLiteral("Comment"));
}

void tst_Documents::topLevelCheck_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("error");
    // A text is a valid node, but not at the top level, so it gets a message of its own. The other
    // rows are no nodes at all and share "Invalid node".
    QTest::newRow("text") << "doc.createText('x')"
                          << "Top level node must be either element or comment";
    QTest::newRow("no node") << "null" << "Invalid node";
    QTest::newRow("map") << "doc.createEmptyMap()" << "Invalid node";
    QTest::newRow("number") << "17" << "Invalid node";
}

void tst_Documents::topLevelCheck()
{
    QFETCH(QString, node);
    QFETCH(QString, error);
    Call call;
    call.run(QStringLiteral("var doc = factory.document();"));
    // The cell is pasted into the script as code, so a row can hold any expression. Wrong nodes
    // are reported in the log and not thrown, hence no error is expected here.
    QVERIFY(!call.run(QStringLiteral("doc.appendChild(%1)").arg(node)).isError());
    QCOMPARE(int(call.log.find(error).severity), int(DVCore::SevError));
    QCOMPARE(call.text(QStringLiteral("doc.hasChildNodes()")), QStringLiteral("false"));
}

void tst_Documents::buildAndSave()
{
    Call call;
    const QString out = path(QStringLiteral("built.xml"));
    // Saving has to replace an existing file completely. The old text would make the later parse
    // fail if any of it survived.
    QVERIFY(writeFile(out, "old content"));
    // The root gets its prefix through a map, since a name with a prefix is refused without one.
    // The second attribute has no prefix and so passes null for the map. The text contains < and &
    // to see that saving escapes them.
    QVERIFY(!call.run(QStringLiteral(
                          "var doc = factory.document();"
                          "var map = factory.map(); map.put('p', 'urn:p');"
                          "var root = doc.createElement('p:order', map);"
                          "root.addAttribute('p:state', map, 'new');"
                          "root.addAttribute('plain', null, 'yes');"
                          "doc.setDocumentElement(root);"
                          "var item = doc.createElement('item');"
                          "item.appendChild(doc.createText('a < b & c'));"
                          "root.appendChild(item);"
                          "root.appendChild(doc.createComment('done'));"
                          "doc.save(%1);")
                          .arg(js(out)))
                 .isError());
    const QByteArray saved = readFile(out);
    QVERIFY2(saved.contains("xmlns:p=\"urn:p\""), saved.constData());
    QVERIFY2(saved.contains("p:state=\"new\""), saved.constData());
    QVERIFY2(saved.contains("a &lt; b &amp; c"), saved.constData());
    // Two blanks of indentation before the item show that the output is laid out for reading and
    // not written on one line.
    QVERIFY2(saved.contains("\n  <item>"), saved.constData()); // indented

    // Parsed again, the prefix is a namespace.
    SDocument parsed(out);
    // The native SMap and SDocument are used here, without the script engine, so the file is
    // judged by itself.
    SMap map;
    map.put(QStringLiteral("p"), QStringLiteral("urn:p"));
    QCOMPARE(parsed.evalToString(QStringLiteral("/p:order/@p:state"), &map), QStringLiteral("new"));
    // Reading turns the escaped text back into "a < b & c", so nothing was escaped twice or lost.
    QCOMPARE(parsed.evalToString(QStringLiteral("/p:order/item"), &map), QStringLiteral("a < b & c"));
    // An attribute without a prefix is in no namespace, so its path needs none, even below an
    // element that has one.
    QCOMPARE(parsed.evalToString(QStringLiteral("/p:order/@plain"), &map), QStringLiteral("yes"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("built.xml")});
}

void tst_Documents::saveOfDocumentWithoutTree()
{
    Call call;
    const QString notXml = fixture(QStringLiteral("plain.txt"), "just text");
    const QString out = path(QStringLiteral("out.xml"));
    // A text file gives a document object without a tree. Saving it must create nothing, because
    // an empty output file could be taken for a result.
    call.run(QStringLiteral("factory.document(%1).save(%2)").arg(js(notXml), js(out)));
    QVERIFY(!QFile::exists(out));
}

void tst_Documents::failedSaveLeavesOldFile()
{
    // A name of 250 characters exists, but the temporary file beside it
    // (the name and a suffix) can't be made: the save fails before the
    // old file is touched.
    Call call;
    // Common file systems allow names of 255 bytes. With 250 characters the file itself can exist,
    // while a suffix of more than five characters exceeds the limit.
    const QString out = path(QString(250, QLatin1Char('k')));
    QVERIFY(writeFile(out, "<old/>"));
    call.run(QStringLiteral("var doc = factory.document(); doc.appendChild(doc.createElement('new'));"
                            "doc.save(%1)")
                 .arg(js(out)));
    QCOMPARE(readFile(out), QByteArray("<old/>"));
    const DVCore::LogMessage logged = call.log.find(QStringLiteral("Can't save xml document %1"));
    // The argument is the full path of the target and not the name of the temporary file, so a
    // user reading the log recognises it.
    QCOMPARE(logged.argument, out);
    // One file means the failed attempt left no temporary file behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 1);
}

void tst_Documents::createElementNames_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "doc.createElement('a').getBaseName()" << "a";
    // A prefix has to be resolved when the element is made. Without a map, with a map that lacks
    // it, or with something that is no map, the result is null rather than an element in the wrong
    // namespace.
    QTest::newRow("prefix without map") << "String(doc.createElement('p:a'))" << "null";
    QTest::newRow("prefix missing in map") << "String(doc.createElement('q:a', map))" << "null";
    QTest::newRow("map that is no map") << "String(doc.createElement('p:a', 'p'))" << "null";
    // At most one colon is accepted. The map does know p, so it is the third part that causes the
    // refusal.
    QTest::newRow("three parts") << "String(doc.createElement('p:a:b', map))" << "null";
    QTest::newRow("empty") << "String(doc.createElement(''))" << "null";
    // A freshly made element still carries the whole name p:a as its base name, with prefix and
    // namespace empty. The split appears only after saving and parsing again, as buildAndSave
    // shows. Code that compares getBaseName must allow for both forms.
    QTest::newRow("prefixed, before saving")
        << "var e = doc.createElement('p:a', map); e.getBaseName() + '|' + e.getPrefix() + '|' + "
           "e.getNamespaceURI()"
        << "p:a||";
}

void tst_Documents::createElementNames()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Call call;
    // The map knows only p, so the rows that use q test a prefix that is missing from an existing
    // map.
    call.run(QStringLiteral("var doc = factory.document(); var map = doc.createEmptyMap();"
                            "map.put('p', 'urn:p');"));
    QCOMPARE(call.text(script), expected);
}

void tst_Documents::qualifiedNames()
{
    Call call;
    // The fixture has no white space between its tags, which makes the first child of the root the
    // element b.
    const QString file =
        fixture(QStringLiteral("q.xml"), "<p:a xmlns:p=\"urn:p\"><b p:x=\"1\" y=\"2\"/></p:a>");
    call.run(QStringLiteral("var doc = factory.document(%1); var root = doc.getDocumentElement();"
                            "var b = root.getFirstChild();")
                 .arg(js(file)));
    QCOMPARE(call.text(QStringLiteral("root.getQualifiedName()")), QStringLiteral("p:a"));
    // For a parsed element the name is split into base name and prefix, in contrast to one just
    // made by createElement.
    QCOMPARE(call.text(QStringLiteral("root.getBaseName() + '|' + root.getPrefix()")),
             QStringLiteral("a|p"));
    QCOMPARE(call.text(QStringLiteral("b.getQualifiedName()")), QStringLiteral("b"));
    // The attributes come in document order, p:x before y. The unprefixed y has a qualified name
    // equal to its plain name.
    QCOMPARE(call.text(QStringLiteral("var a = b.getAttributes(); a.length + '|' + "
                                      "a.at(0).getQualifiedName() + '|' + a.at(0).getBaseName() + '|' + "
                                      "a.at(0).getNamespaceURI() + '|' + a.at(1).getQualifiedName() + '|' + "
                                      "a.at(1).getValue()")),
             QStringLiteral("2|p:x|x|urn:p|y|2"));
}

void tst_Documents::childNodesAndBlankText()
{
    Call call;
    // White space stands between all children, so the test shows which methods skip it.
    const QString file = fixture(QStringLiteral("blank.xml"),
                                 "<r>\n  <a/>\n  <b>x</b>\n  <!-- c -->\n</r>");
    call.run(QStringLiteral("var doc = factory.document(%1); var r = doc.getDocumentElement();")
                 .arg(js(file)));
    // The list holds the two elements and the comment. The four blank texts between them are left
    // out, which is why at(1) is b and not a text.
    QCOMPARE(call.text(QStringLiteral("var l = r.getChildNodes(); l.length + ':' + "
                                      "l.at(0).getBaseName() + ':' + l.at(1).getBaseName() + ':' + "
                                      "l.at(2).getValue()")),
             QStringLiteral("3:a:b:c"));
    QCOMPARE(call.text(QStringLiteral("r.getFirstChild().getBaseName()")), QStringLiteral("a"));
    QCOMPARE(call.text(QStringLiteral("r.getLastChild().getNodeType()")), QStringLiteral("Comment"));
    // Blank text the script adds: the last child, not among the child nodes.
    call.run(QStringLiteral("r.appendChild(doc.createText('   '));"));
    // Now getLastChild returns a blank text that getChildNodes leaves out. The last item of the
    // list and the last child can thus be different nodes, and one must not stand in for the
    // other.
    QCOMPARE(call.text(QStringLiteral("r.getLastChild().getNodeType()")), QStringLiteral("Text"));
    QCOMPARE(call.text(QStringLiteral("r.getChildNodes().length")), QStringLiteral("3"));
    // Mixed content keeps its text among the children.
    const QString mixed = fixture(QStringLiteral("mixed.xml"), "<r><a/> text <b/></r>");
    // The text has content besides blanks, so it counts as a child. Its value comes back trimmed,
    // "text" for " text ".
    QCOMPARE(call.text(QStringLiteral("var m = factory.document(%1).getDocumentElement().getChildNodes();"
                                      "m.length + ':' + m.at(1).getValue()")
                           .arg(js(mixed))),
             QStringLiteral("3:text"));
    QCOMPARE(call.text(QStringLiteral("doc.createElement('e').hasChildNodes()")),
             QStringLiteral("false"));
    // An element without children gives null for its first child, so a loop over children has to
    // test for it.
    QCOMPARE(call.text(QStringLiteral("String(doc.createElement('e').getFirstChild())")),
             QStringLiteral("null"));
}

void tst_Documents::attributeFromXPath()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // The path ends in an attribute, so evalToNode returns an attribute object and not an element.
    call.run(QStringLiteral("var doc = factory.document(%1); var a = doc.evalToNode('//job[2]/@nr');")
                 .arg(js(file)));
    QCOMPARE(call.text(QStringLiteral("a.getNodeType()")), QStringLiteral("Attr"));
    QCOMPARE(call.text(QStringLiteral("a.getBaseName() + '=' + a.getValue()")), QStringLiteral("nr=2"));
    // The parent of an attribute is the element that carries it. Evaluating "name" from there
    // gives Poster and shows that it is the second job.
    QCOMPARE(call.text(QStringLiteral("a.getParentNode().evalToString('name')")),
             QStringLiteral("Poster"));
    QCOMPARE(call.text(QStringLiteral("a.getOwnerDocument().getDocumentElement().getBaseName()")),
             QStringLiteral("catalog"));
    // An attribute evaluates nothing.
    QCOMPARE(call.text(QStringLiteral("a.evalToString('.') + '|' + a.evalToNumber('1') + '|' + "
                                      "a.evalToBoolean('true()') + '|' + a.evalToNode('.') + '|' + "
                                      "a.evalToNodes('.')")),
             QStringLiteral("|0|false|null|null"));
}

void tst_Documents::attributeAccess()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // When a path finds several nodes, evalToNode takes the first in document order, so job is the
    // one with nr 1.
    call.run(QStringLiteral("var doc = factory.document(%1); var job = doc.evalToNode('//job');"
                            "var other = doc.evalToNode('//job[2]');")
                 .arg(js(file)));
    // A missing attribute reads as an empty text, the same as one with an empty value. A prefix
    // without a map gives the same result.
    QCOMPARE(call.text(QStringLiteral("job.getAttributeValue('missing')")), QString());
    QCOMPARE(call.text(QStringLiteral("job.getAttributeValue('nr')")), QStringLiteral("1"));
    QCOMPARE(call.text(QStringLiteral("job.getAttributeValue('x:nr')")), QString());
    // Copying an attribute onto an element that has one of that name keeps
    // the objects of both valid.
    call.run(QStringLiteral("var mine = job.getAttributes().at(0); var theirs = other.getAttributes().at(0);"
                            "job.addAttribute(theirs); job.addAttribute('fresh', null, 'v');"));
    // After the copy, mine reads 2: the attribute that existed took over the new value, and the
    // object the script already held stays bound to it. Had the old attribute been freed and
    // replaced, mine would point to memory that is gone.
    QCOMPARE(call.text(QStringLiteral("mine.getValue() + '|' + theirs.getValue() + '|' + "
                                      "job.getAttributeValue('fresh')")),
             QStringLiteral("2|2|v"));
    // Neither a single text nor null describes an attribute, so both calls do nothing.
    call.run(QStringLiteral("job.addAttribute('no attribute'); job.addAttribute(null);"));
    // Two attributes are left, nr and fresh. Copying a second nr replaced the value and didn't add
    // a duplicate.
    QCOMPARE(call.text(QStringLiteral("job.getAttributes().length")), QStringLiteral("2"));
}

void tst_Documents::removedNodeCanBeLinkedElsewhere()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // Two variables now refer to the removed job: first, the object used for the call, and
    // removed, the returned one. The steps below use both.
    call.run(QStringLiteral("var doc = factory.document(%1); var root = doc.getDocumentElement();"
                            "var first = doc.evalToNode('//job[1]');"
                            "var removed = root.removeChild(first);")
                 .arg(js(file)));
    // A detached element keeps its whole subtree and can still evaluate relative paths. The tree
    // must not free it as long as script objects refer to it.
    QCOMPARE(call.text(QStringLiteral("removed.evalToString('name')")), QStringLiteral("Flyer"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(//job)')")), QStringLiteral("1"));
    QCOMPARE(call.text(QStringLiteral("String(removed.getParentNode())")), QStringLiteral("null"));
    // Into another element of the same document ...
    call.run(QStringLiteral("doc.evalToNode('//job').appendChild(removed);"));
    // After the removal the only job left in the tree is number 2, so //job chose it as the new
    // parent and the path job/job finds Flyer inside it.
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('//job/job/name')")), QStringLiteral("Flyer"));
    // The old variable sees the new position, because linking within one document moves the node
    // itself and makes no copy.
    QCOMPARE(call.text(QStringLiteral("first.getParentNode().getAttributeValue('nr')")),
             QStringLiteral("2"));
    // ... then out again and into another document, which gets a copy.
    call.run(QStringLiteral("var other = factory.document(); other.appendChild(other.createElement('r'));"
                            "var again = doc.evalToNode('//job').removeChild(first);"
                            "other.getDocumentElement().appendChild(again);"));
    // The copy brings its descendants along, so the name is found in the other document.
    QCOMPARE(call.text(QStringLiteral("other.evalToString('/r/job/name')")), QStringLiteral("Flyer"));
    // The source document is left with one job, the Poster one, since the nested job had been
    // removed before.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(//job)')")), QStringLiteral("1"));
    // The document's removeChild gives back the object passed in.
    QCOMPARE(call.text(QStringLiteral("doc.appendChild(doc.createComment('top'));"
                                      "var c = doc.getLastChild(); doc.removeChild(c) === c")),
             QStringLiteral("true"));
    // An argument that is no node gives null.
    QCOMPARE(call.text(QStringLiteral("String(doc.removeChild('x'))")), QStringLiteral("null"));
    // The last child is the root element again, so the comment added above really was taken out.
    QCOMPARE(call.text(QStringLiteral("doc.getLastChild().getNodeType()")), QStringLiteral("Element"));
}

void tst_Documents::replaceAndClone()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // The new element carries nr 9 and no name, so each later check can tell which of the jobs it
    // met.
    call.run(QStringLiteral("var doc = factory.document(%1); var root = doc.getDocumentElement();"
                            "var old = doc.evalToNode('//job[1]');"
                            "var neu = doc.createElement('job'); neu.addAttribute('nr', null, '9');"
                            "var back = root.replaceChild(neu, old);")
                 .arg(js(file)));
    // The script gets back the very object it passed in. Callers may compare with === and go on
    // using their own variable.
    QCOMPARE(call.text(QStringLiteral("back === old")), QStringLiteral("true"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/catalog/job[1]/@nr')")), QStringLiteral("9"));
    // The replaced element is detached but intact, and its name can still be read.
    QCOMPARE(call.text(QStringLiteral("old.evalToString('name')")), QStringLiteral("Flyer"));
    // Without a new node nothing is replaced, and the second argument comes back as it is. The
    // next line shows the same for an argument that is no node at all.
    QCOMPARE(call.text(QStringLiteral("root.replaceChild(null, old) === old")), QStringLiteral("true"));
    QCOMPARE(call.text(QStringLiteral("root.replaceChild(neu, 'text')")), QStringLiteral("text"));
    // Clones: deep with descendants, shallow with attributes only.
    QCOMPARE(call.text(QStringLiteral("var d = doc.cloneNode(old, true); "
                                      "String(d.getParentNode()) + '|' + d.evalToString('name') + '|' + "
                                      "d.getAttributeValue('nr')")),
             QStringLiteral("null|Flyer|1"));
    QCOMPARE(call.text(QStringLiteral("var s = doc.cloneNode(old, false); "
                                      "s.hasChildNodes() + '|' + s.getAttributeValue('nr')")),
             QStringLiteral("false|1"));
    // A document can't be cloned this way, and neither can a value that isn't a node. Both give
    // null without an error.
    QCOMPARE(call.text(QStringLiteral("String(doc.cloneNode(doc, true))")), QStringLiteral("null"));
    QCOMPARE(call.text(QStringLiteral("String(doc.cloneNode(17, true))")), QStringLiteral("null"));
    // A clone goes anywhere; the original stays.
    call.run(QStringLiteral("root.appendChild(doc.cloneNode(old, true));"));
    // The clone was appended at the end, so it is found as the last job.
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/catalog/job[last()]/name')")),
             QStringLiteral("Flyer"));
    // insertBefore moves the node before the reference.
    call.run(QStringLiteral("root.insertBefore(doc.evalToNode('/catalog/job[last()]'), "
                            "doc.evalToNode('/catalog/job[1]'));"));
    // The node handed to insertBefore was still linked at the end of the list. It is now first, so
    // the script didn't have to remove it beforehand.
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/catalog/job[1]/name')")),
             QStringLiteral("Flyer"));
}

void tst_Documents::linkedTextsStayApart()
{
    Call call;
    // When libxml2 itself appends a text next to another text, it merges the two and frees the
    // added node. The object b would then refer to a freed node, so linking has to keep
    // neighbouring texts apart.
    call.run(QStringLiteral("var doc = factory.document(); var r = doc.createElement('r');"
                            "doc.appendChild(r);"
                            "var a = doc.createText('one'); var b = doc.createText('two');"
                            "var c = doc.createText('zero');"
                            "r.appendChild(a); r.appendChild(b); r.insertBefore(c, a);"));
    // Each object still has its own text. The order here is that of the variables, not that of the
    // document.
    QCOMPARE(call.text(QStringLiteral("a.getValue() + b.getValue() + c.getValue()")),
             QStringLiteral("onetwozero"));
    // Three children prove that nothing was merged, neither on appending nor on inserting before
    // an existing text.
    QCOMPARE(call.text(QStringLiteral("r.getChildNodes().length")), QStringLiteral("3"));
    // The value of the element joins the texts in document order, with zero in front because it
    // was inserted before a.
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/r')")), QStringLiteral("zeroonetwo"));
}

void tst_Documents::ownerDocuments()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    call.run(QStringLiteral("var doc = factory.document(%1); var job = doc.evalToNode('//job');")
                 .arg(js(file)));
    // The call getOwnerDocument makes a new object over the same tree, so scripts must not compare
    // documents with === or !== to find out whether two nodes belong together.
    QCOMPARE(call.text(QStringLiteral("var o = job.getOwnerDocument(); o !== doc && "
                                      "o.getDocumentElement().getBaseName() === 'catalog'")),
             QStringLiteral("true"));
    // A borrowing document works on the same tree.
    call.run(QStringLiteral("var o = job.getOwnerDocument(); var e = o.createElement('added');"
                            "o.getDocumentElement().appendChild(e);"));
    // The element was added through the borrowed document and is visible through the first one, as
    // both work on one tree.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(/catalog/added)')")),
             QStringLiteral("1"));
    // An element not yet linked belongs to no tree.
    QCOMPARE(call.text(QStringLiteral("String(doc.createElement('x').getOwnerDocument()"
                                      ".getDocumentElement())")),
             QStringLiteral("null"));
    // Two calls, two objects over the same node.
    QCOMPARE(call.text(QStringLiteral("var p = doc.evalToNode('//job'); var q = doc.evalToNode('//job');"
                                      "(p !== q) + '|' + (p.getAttributeValue('nr') === q.getAttributeValue('nr'))")),
             QStringLiteral("true|true"));
}

void tst_Documents::nonXmlFileHasNoTree()
{
    // The capture has to exist before the file is loaded, because it can only catch messages
    // logged during its lifetime. The test looks for the parser's message here and not in
    // call.log.
    TestSupport::LogCapture capture;
    Call call;
    const QString file = fixture(QStringLiteral("broken.xml"), "<open><never-closed>");
    call.run(QStringLiteral("var doc = factory.document(%1, true)").arg(js(file)));
    // The document object exists even though parsing failed, so a script gets no error at the call
    // itself. It has to test getDocumentElement for null.
    QCOMPARE(call.text(QStringLiteral("String(doc.getDocumentElement())")), QStringLiteral("null"));
    QCOMPARE(call.text(QStringLiteral("String(doc.createDefaultMap())")), QStringLiteral("null"));
    QCOMPARE(call.text(QStringLiteral("doc.evalToString('/*')")), QString());
    // Without a tree the node type is empty as well, so the object doesn't claim to be a
    // "Document".
    QCOMPARE(call.text(QStringLiteral("doc.getNodeType()")), QString());
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("Invalid xml document ") + file,
                             QStringLiteral("SDocument")));
}

void tst_Documents::listsAndMaps()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    call.run(QStringLiteral("var doc = factory.document(%1); var l = doc.evalToNodes('//job');"
                            "var attrs = doc.getDocumentElement().getAttributes();")
                 .arg(js(file)));
    // Positions just outside the list are tried on both sides: -1, and 2 with a length of 2. They
    // give null and no error.
    QCOMPARE(call.text(QStringLiteral("l.length + '|' + l.getCount() + '|' + l.at(-1) + '|' + "
                                      "l.at(l.length) + '|' + l.getItem(2)")),
             QStringLiteral("2|2|null|null|null"));
    // The list of attributes follows the same rules for its length and its limits as the list of
    // nodes.
    QCOMPARE(call.text(QStringLiteral("attrs.length + '|' + attrs.at(0).getValue() + '|' + "
                                      "attrs.at(1) + '|' + attrs.getItem(-1)")),
             QStringLiteral("1|c1|null|null"));
    call.run(QStringLiteral("var m = factory.map(); m.put('a', 'urn:1'); m.put('a', 'urn:2');"));
    // Putting a name a second time replaces the first value. A missing name reads as an empty
    // text, so only contains can tell it from a name with an empty value.
    QCOMPARE(call.text(QStringLiteral("m.get('a') + '|' + m.get('b') + '|' + m.contains('a') + '|' + "
                                      "m.contains('b')")),
             QStringLiteral("urn:2||true|false"));
}

void tst_Documents::setRootOfWrongKind()
{
    Call call;
    // This takes the path of setDocumentElement and not that of appendChild, so the wrong kind is
    // reported by another message with a severity of its own.
    call.run(QStringLiteral("var doc = factory.document(); doc.setDocumentElement(doc.createText('t'));"));
    const DVCore::LogMessage logged =
        call.log.find(QStringLiteral("Failed to set root element. Invalid object type."));
    QCOMPARE(int(logged.severity), int(DVCore::SevAssert));
    QCOMPARE(logged.argument, QStringLiteral("DocumentBasic::setRootElement"));
    // Replacing a root keeps the former one usable.
    call.run(QStringLiteral("var a = doc.createElement('a'); doc.setDocumentElement(a);"
                            "doc.setDocumentElement(doc.createElement('b'));"
                            "a.appendChild(doc.createElement('child'));"));
    // Here a is no longer the root, yet it accepted a child after being replaced. Its node has to
    // outlive its place in the tree while the script holds it.
    QCOMPARE(call.text(QStringLiteral("doc.getDocumentElement().getBaseName() + '|' + "
                                      "a.getFirstChild().getBaseName()")),
             QStringLiteral("b|child"));
}

void tst_Documents::basicSuiteDocuments()
{
    // The argument selects the basic suite. In it, documents reached through getOwnerDocument lack
    // save and createTransform, while a document made by the factory does have save.
    Call call(true);
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    call.run(QStringLiteral("var doc = factory.document(%1); var owner = doc.evalToNode('//job')"
                            ".getOwnerDocument();")
                 .arg(js(file)));
    QCOMPARE(call.text(QStringLiteral("typeof owner.save + '|' + typeof owner.createTransform")),
             QStringLiteral("undefined|undefined"));
    QCOMPARE(call.text(QStringLiteral("typeof doc.save")), QStringLiteral("function"));
    QCOMPARE(call.text(QStringLiteral("owner.evalToString('name(/*)')")), QStringLiteral("catalog"));
    // The object name is Document even for this reduced kind, so a script can't tell the two apart
    // by the name. It has to look for the method, as the test does with typeof.
    QCOMPARE(call.text(QStringLiteral("owner.objectName")), QStringLiteral("Document"));

    Call full;
    full.run(QStringLiteral("var doc = factory.document(%1); var owner = doc.getDocumentElement()"
                            ".getOwnerDocument();")
                 .arg(js(file)));
    // In the full suite the same route does lead to a document that can be saved.
    QCOMPARE(full.text(QStringLiteral("typeof owner.save")), QStringLiteral("function"));
}

void tst_Documents::transformFiles()
{
    TestSupport::LogCapture capture;
    Call call;
    const QString in = fixture(QStringLiteral("in.xml"), Catalog);
    const QString xsl = fixture(QStringLiteral("copy.xsl"), CopyStylesheet);
    const QString out = path(QStringLiteral("out.xml"));
    // Input, stylesheet and output are passed as paths in this order. All three are files, so no
    // document object is made in the script.
    call.run(QStringLiteral("factory.transform(%1, %2, %3)").arg(js(in), js(xsl), js(out)));
    SDocument result(out);
    // The stylesheet copies everything, so finding the second name in the output shows that the
    // whole tree went through.
    QCOMPARE(result.evalToString(QStringLiteral("//job[2]/name")), QStringLiteral("Poster"));

    const QString broken = fixture(QStringLiteral("broken.xml"), "<a><b></a>");
    call.run(QStringLiteral("factory.transform(%1, %2, %3)")
                 .arg(js(broken), js(xsl), js(path(QStringLiteral("none.xml")))));
    // The message names the input file and the method, which tells a broken input from a broken
    // stylesheet.
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("Can't parse input xml file: ") + broken,
                             QStringLiteral("DocumentStatic::transform")));
    QVERIFY(!QFile::exists(path(QStringLiteral("none.xml"))));
    // A stylesheet that does not compile ends the call; nothing is written.
    call.run(QStringLiteral("factory.transform(%1, %2, %3)")
                 .arg(js(in), js(in), js(path(QStringLiteral("none.xml")))));
    // The catalog served as the stylesheet here. It is well-formed XML, so parsing succeeds and
    // the refusal comes only when it is compiled.
    QVERIFY(!QFile::exists(path(QStringLiteral("none.xml"))));
}

void tst_Documents::transformOfDocument()
{
    Call call;
    const QString in = fixture(QStringLiteral("in.xml"), Catalog);
    // The result has a structure of its own, names with one n for each name, so it can't be
    // mistaken for the input tree.
    const QString xsl = fixture(
        QStringLiteral("names.xsl"),
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><names><xsl:for-each select=\"//name\"><n><xsl:value-of "
        "select=\".\"/></n></xsl:for-each></names></xsl:template></xsl:stylesheet>");
    // Both arguments are loaded documents, and the result is a third document that isn't tied to
    // any file.
    call.run(QStringLiteral("var doc = factory.document(%1); var style = factory.document(%2);"
                            "var result = doc.createTransform(style);")
                 .arg(js(in), js(xsl)));
    QCOMPARE(call.text(QStringLiteral("result.evalToString('/names/n[2]')")), QStringLiteral("Poster"));
    // The result is a document of its own; the stylesheet stays usable.
    call.run(QStringLiteral("result.getDocumentElement().appendChild(result.createElement('extra'));"));
    // The two names plus the added extra make three children, so the result can be changed like
    // any other document.
    QCOMPARE(call.text(QStringLiteral("result.evalToNumber('count(/names/*)')")), QStringLiteral("3"));
    // In libxslt a compiled stylesheet owns the tree it was made from and frees it with itself. A
    // second run with the same style shows that its tree is still there after the first.
    QCOMPARE(call.text(QStringLiteral("doc.createTransform(style).evalToString('/names/n[1]')")),
             QStringLiteral("Flyer"));
    // An element is not accepted as a stylesheet, even though it belongs to a document.
    QCOMPARE(call.text(QStringLiteral("String(doc.createTransform(doc.getDocumentElement()))")),
             QStringLiteral("null"));
    // The catalog is a document but no stylesheet, so the transform gives null.
    QCOMPARE(call.text(QStringLiteral("String(doc.createTransform(doc))")), QStringLiteral("null"));
    const QString notXml = fixture(QStringLiteral("plain.txt"), "just text");
    // This time the stylesheet is fine and the source has no tree, which also gives null.
    QCOMPARE(call.text(QStringLiteral("String(factory.document(%1).createTransform(style))")
                           .arg(js(notXml))),
             QStringLiteral("null"));
    const QString out = path(QStringLiteral("result.xml"));
    call.run(QStringLiteral("result.save(%1)").arg(js(out)));
    QVERIFY(readFile(out).contains("<extra/>"));
}

void tst_Documents::entityOfLocalFileNeverShows_data()
{
    // The column names the route by which the same input file is read. Each route parses for
    // itself, so each one needs its own check that the entity isn't resolved.
    QTest::addColumn<QString>("how");
    QTest::newRow("loaded") << "load";
    QTest::newRow("transformed file") << "transform";
    QTest::newRow("transformed document") << "createTransform";
}

void tst_Documents::entityOfLocalFileNeverShows()
{
    QFETCH(QString, how);
    Call call;
    const QString secret = fixture(QStringLiteral("secret.txt"), Secret);
    // This DTD declares an entity for the same file, but from outside the document. It is used
    // only by later.xml at the end of the test.
    const QString dtd = fixture(QStringLiteral("outer.dtd"),
                                "<!ENTITY outer SYSTEM \"" + secret.toUtf8() + "\">");
    // The entity is declared in the document itself, so no DTD needs to be loaded for it. If it
    // were resolved, the text would stand inside the element a.
    const QString in = fixture(
        QStringLiteral("in.xml"),
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY inner SYSTEM \"file://" + secret.toUtf8()
            + "\">\n]>\n<r><a>&inner;</a><b>before</b></r>");
    const QString xsl = fixture(QStringLiteral("copy.xsl"), CopyStylesheet);
    const QString out = path(QStringLiteral("out.xml"));

    // Gathers what a script could read as well as what lands in the output file, so that one check
    // covers both.
    QString seen;
    if (how == QLatin1String("load")) {
        call.run(QStringLiteral("var doc = factory.document(%1);").arg(js(in)));
        // The root and the element a are read separately, since the entity stands directly inside
        // a.
        seen = call.text(QStringLiteral("doc.evalToString('/r') + doc.evalToString('/r/a')"));
        call.run(QStringLiteral("doc.save(%1)").arg(js(out)));
        seen += QString::fromUtf8(readFile(out));
    } else if (how == QLatin1String("transform")) {
        call.run(QStringLiteral("factory.transform(%1, %2, %3)").arg(js(in), js(xsl), js(out)));
        seen = QString::fromUtf8(readFile(out));
    } else {
        call.run(QStringLiteral("var r = factory.document(%1).createTransform(factory.document(%2));")
                     .arg(js(in), js(xsl)));
        // The transform may also refuse such a document and give null, which the test accepts.
        // What counts is that the text doesn't appear.
        seen = call.text(QStringLiteral("r ? r.evalToString('/r') : ''"));
        call.run(QStringLiteral("if (r) r.save(%1)").arg(js(out)));
        seen += QString::fromUtf8(readFile(out));
    }
    // On failure the collected text is printed, which shows where the content came through.
    QVERIFY2(!seen.contains(QString::fromUtf8(Secret)), qPrintable(seen));

    // Files parsed later (tickets, datasets) load no external DTD and
    // substitute no entity either.
    const QString later = fixture(
        QStringLiteral("later.xml"),
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"" + dtd.toUtf8() + "\">\n<r>&outer;</r>");
    // The dataset and the document class parse the same file independently of each other, and the
    // transforms above have already run. A parser setting they had left switched on would show up
    // here.
    DVCore::XMLMetadata dataset(later);
    QVERIFY(!dataset.evalToString(QStringLiteral("/r")).contains(QString::fromUtf8(Secret)));
    SDocument ticket(later);
    // The saved bytes are searched and not an evaluated text, because the serialised form also
    // contains the document type and unresolved references.
    QVERIFY(!QString::fromUtf8(ticket.saveToBytes()).contains(QString::fromUtf8(Secret)));
}

void tst_Documents::stylesheetCannotWriteFiles()
{
    Call call;
    const QString in = fixture(QStringLiteral("in.xml"), Catalog);
    const QString written = path(QStringLiteral("written.txt"));
    // The element xsl:document writes a second output file, from inside the stylesheet, to a path
    // of its choosing. Both ways of transforming must refuse that.
    const QString xsl = fixture(
        QStringLiteral("write.xsl"),
        "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:document href=\"" + written.toUtf8()
            + "\" method=\"text\">leak</xsl:document><done/></xsl:template></xsl:stylesheet>");
    call.run(QStringLiteral("factory.transform(%1, %2, %3);"
                            "var r = factory.document(%1).createTransform(factory.document(%2));")
                 .arg(js(in), js(xsl), js(path(QStringLiteral("out.xml")))));
    // One check covers both calls, as they use the same stylesheet and would write to the same
    // path.
    QVERIFY(!QFile::exists(written));
    // The refused write makes the whole transform fail, so the script gets null and not a result
    // with a gap.
    QCOMPARE(call.text(QStringLiteral("String(r)")), QStringLiteral("null"));
}

void tst_Documents::wrongArgumentsDoNothing()
{
    Call call;
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    call.run(QStringLiteral("var doc = factory.document(%1); var root = doc.getDocumentElement();")
                 .arg(js(file)));
    // Each script passes something of the wrong kind: arrays, plain objects, a map, a text or a
    // number. Two pass real nodes in impossible places, the root into itself, which would make the
    // tree a circle, and a document as a child.
    const QStringList scripts = {
        QStringLiteral("root.appendChild([1, 2])"),
        QStringLiteral("root.appendChild({})"),
        QStringLiteral("root.appendChild(factory.map())"),
        QStringLiteral("root.insertBefore('x', null)"),
        QStringLiteral("root.appendChild(root)"),
        QStringLiteral("root.appendChild(doc)"),
        QStringLiteral("root.evalToString('/*', [1])"),
        QStringLiteral("root.removeChild(42)"),
    };
    // The failing script is printed as the message, since the line number is the same for each of
    // them.
    for (const QString &script : scripts)
        QVERIFY2(!call.run(script).isError(), qPrintable(script));
    // The catalog still has its seven elements, one catalog, two jobs, two names and two pages, so
    // none of the calls added, moved or removed one.
    QCOMPARE(call.text(QStringLiteral("doc.evalToNumber('count(//*)')")), QStringLiteral("7"));
}

void tst_Documents::nativeOperations()
{
    Call call;
    const QString catalog = fixture(QStringLiteral("catalog.xml"), Catalog);
    const QString order = fixture(QStringLiteral("order.xml"), Namespaced);
    // The classes are used from C++ here, for operations that the scripts above don't reach.
    Document document(catalog, call.frame.get(), &call.log);
    QVERIFY(document.ownsTree());
    QCOMPARE(document.getNodeType(), QStringLiteral("Document"));
    // Loading again replaces the tree of the same object, and the next check reads the root of the
    // new file.
    QVERIFY(document.load(order));
    QCOMPARE(document.getDocumentElement()->getBaseName(), QStringLiteral("order"));
    Map map(call.frame.get(), &call.log);
    // The function takes the map to fill and can be called without a document object. It collects
    // the outer default namespace under the same name as createDefaultMap.
    DocumentBasic::collectNamespaces(SNode(document.document().getDocumentElement()), &map);
    QCOMPARE(map.get(QStringLiteral("default_wendro_ns")), QStringLiteral("urn:first"));
    // The node itself is an element and so of the right kind. It is refused because the document
    // already has a root.
    QVERIFY(!document.checkTopLevelNode(document.document().getDocumentElement()));
    // The entries are there in the copy too, so it can be used on its own.
    Map copy(map);
    QCOMPARE(copy.get(QStringLiteral("p")), QStringLiteral("urn:p"));
    // A failed load doesn't keep the former tree: afterwards the document owns nothing and has no
    // root. Callers must look at the return value before they go on.
    QVERIFY(!document.load(path(QStringLiteral("missing.xml"))));
    QVERIFY(!document.ownsTree());
    QCOMPARE(document.getDocumentElement(), nullptr);
    // After the failure the same object can load again, and unload then brings it back to the
    // state without a tree.
    QVERIFY(document.load(catalog));
    document.unload();
    QCOMPARE(document.getNodeType(), QString());
}

void tst_Documents::documentsOnTwoThreads()
{
    // Each thread runs calls of its own; the nodes they make and detach are
    // kept and freed per tree.
    const QString file = fixture(QStringLiteral("catalog.xml"), Catalog);
    // Both threads add to the counter, so it has to be atomic. Results are only counted in the
    // threads, and the comparison waits for the main thread.
    std::atomic<int> good{0};
    // The lambda captures file and good by reference, which holds only because both threads are
    // joined before this function returns.
    auto work = [&] {
        for (int round = 0; round < 20; ++round) {
            // The call is made inside the loop, so each round has its own engine and tree, built
            // and destroyed on the thread that uses it.
            Call call;
            const QString result = call.text(
                QStringLiteral("var doc = factory.document(%1); var root = doc.getDocumentElement();"
                               "for (var i = 0; i < 50; ++i) {"
                               "  var e = doc.createElement('n'); e.appendChild(doc.createText('t' + i));"
                               "  root.appendChild(e); root.removeChild(e); doc.cloneNode(e, true);"
                               "  doc.createComment('c');"
                               "}"
                               "doc.evalToNumber('count(//job)') + ':' + e.evalToString('.')")
                    .arg(js(file)));
            // The two jobs are untouched, as each n was removed again, and e is the element of the
            // last pass with i = 49. Detached though it is, it still gives its text, so the
            // expected result is 2:t49.
            if (result == QLatin1String("2:t49"))
                ++good;
        }
    };
    std::thread first(work);
    std::thread second(work);
    // Both joins must come before good is read, otherwise rounds that still run would be missing
    // from the count.
    first.join();
    second.join();
    // Two threads with 20 rounds each make 40, so a single wrong round fails the test.
    QCOMPARE(good.load(), 40);
}

// Makes the main function for this class. The moc output included below belongs after the class
// definition, as it refers to its members.
QTEST_MAIN(tst_Documents)
#include "moc_documentstestsupport.cpp"
#include "tst_documents.moc"
