/*
 * Exercises the XML wrapper classes through Qt Test: building, navigating, changing, loading and
 * saving trees. The tests either parse short literals and the object.xml and namespaces.xml data
 * files, or build trees by hand, then read the result back through handles, XPath or saved bytes.
 * Handles such as SNode and SElement point into a tree that an SDocument holds, so many tests are
 * about which calls link, unlink, copy or free a node. Failure tests set up a LogCapture before
 * the failing call, since the wrapper reports errors through the log and a false or null result.
 * Tests share no state; each builds its own documents and temporary folder.
 */
#include "core/metadata/sxml.h"
#include "core/metadata/xmlsupport_p.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::dataFile;
using TestSupport::readFile;
using TestSupport::writeFile;

// Qt Test runs each private slot as a test, except that a slot named X_data only fills the table
// of rows for X, which then runs once per row. The column names given to addColumn must match the
// names and types that QFETCH asks for in X. The class has no fields, so the tests can run alone
// or in any order.
class tst_SXml : public QObject
{
    Q_OBJECT

private slots:
    void loadAndNavigate();
    void firstChildElementIgnoresCaseCommentsAndBlanks();
    void elementNamesMatchWithoutCase_data();
    void elementNamesMatchWithoutCase();
    void nextSiblingWithEmptyNameReturnsAnyKind();
    void firstAndLastChildAroundBlanks();
    void elementsByTagNameLooksAtChildrenOnly();
    void nodePaths();
    void nodeValues_data();
    void nodeValues();
    void nodeKinds();
    void ancestry();
    void createElementNamespaces_data();
    void createElementNamespaces();
    void createElementRefusesUnresolvableNames_data();
    void createElementRefusesUnresolvableNames();
    void prefixedAttributeOnParentlessElement();
    void setAttributeReplacesValues_data();
    void setAttributeReplacesValues();
    void attributeReads_data();
    void attributeReads();
    void lastChildElementWith_data();
    void lastChildElementWith();
    void appendFromOtherDocumentCopies();
    void appendRefusesCycles();
    void removeAndReplace();
    void detachAndSwapKeepNodes();
    void textMergesOnlyWhenAsked();
    void attributes();
    void copyAttributeOntoElement();
    void setDataIsLiteral();
    void everyChangeOfShapeGivesANewNumber();
    void isLastChildElementWith_data();
    void isLastChildElementWith();
    void checkTopLevelNode();
    void defaultMap();
    void setContentFormats();
    void loadFailuresAreLogged();
    void saveRoundTrip();
    void copiesShareTheTree();
    void externalEntityIsNotExpanded();
    void externalDtdIsNotLoaded();
    void entityExpansionIsRefused();
};

// Element names are asked for in several spellings ("fields", "FIELD", "field") while the file has
// "Fields" and "Field"; lookups must find them all, and localName must still give the spelling of
// the file.
void tst_SXml::loadAndNavigate()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    QVERIFY(doc.hasTree());
    QVERIFY(!doc.isNull());
    QCOMPARE(doc.getNodeType(), QStringLiteral("Document"));
    SElement root = doc.documentElement();
    QCOMPARE(root.localName(), QStringLiteral("Object"));
    QCOMPARE(root.attribute(QStringLiteral("Id")), QStringLiteral("7"));
    QCOMPARE(root.getAttributeValue(QStringLiteral("Class"), nullptr), QStringLiteral("element"));
    // A missing attribute reads as a null string, not an empty one, so callers can tell "not
    // there" from "there but empty". An unprefixed name needs no map, hence the nullptr.
    QVERIFY(root.getAttributeValue(QStringLiteral("Missing"), nullptr).isNull());
    // Line numbers count from 1, so the root element here stands on the second line of object.xml.
    QCOMPARE(root.lineNumber(), 2);

    SNode fields = root.firstChildElement(QStringLiteral("fields"));
    QCOMPARE(fields.localName(), QStringLiteral("Fields"));
    QList<SNode> list = fields.childNodes(QStringLiteral("FIELD"));
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(2).value(), QStringLiteral("third"));
    QCOMPARE(fields.lastChildElement(QStringLiteral("Field")).attribute(QStringLiteral("Name")),
             QStringLiteral("c"));
    QCOMPARE(list.at(1).previousSiblingElement(QStringLiteral("field")).value(),
             QStringLiteral("first"));
    QCOMPARE(list.at(0).nextSiblingElement(QStringLiteral("Field")).value(),
             QStringLiteral("second"));
    // Walking past the last sibling ends in a null node, which is what loops over siblings use as
    // their stop condition.
    QVERIFY(list.at(2).nextSiblingElement(QStringLiteral("Field")).isNull());
    QVERIFY(fields.hasChildNodes());
    QVERIFY(fields.lastChildElement(QStringLiteral("Nope")).isNull());
}

// The comment and the blank text put before "master" must not stop the search, and an empty name
// finds nothing here. That differs from nextSiblingElement and previousSiblingElement, where an
// empty name stands for a node of any kind.
void tst_SXml::firstChildElementIgnoresCaseCommentsAndBlanks()
{
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("Root"));
    doc.appendChild(root);
    root.appendChild(doc.createComment(QStringLiteral("c")));
    root.appendChild(doc.createText(QStringLiteral("  \n  ")));
    SElement master = doc.createElement(QStringLiteral("master"));
    root.appendChild(master);

    QCOMPARE(root.firstChildElement(QStringLiteral("Master")), SNode(master));
    QVERIFY(root.firstChildElement(QString()).isNull());
    QVERIFY(root.lastChildElement(QString()).isNull());
}

// With an empty name the sibling calls step over nodes of any kind, so the step from "a" lands on
// the comment and the step back lands on "a" again. Code that wants elements only has to pass a
// name or check the kind.
void tst_SXml::nextSiblingWithEmptyNameReturnsAnyKind()
{
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("Root"));
    doc.appendChild(root);
    SElement a = doc.createElement(QStringLiteral("a"));
    root.appendChild(a);
    SComment comment = doc.createComment(QStringLiteral("after a"));
    root.appendChild(comment);
    SNode next = a.nextSiblingElement(QString());
    QCOMPARE(next, SNode(comment));
    QCOMPARE(next.getNodeType(), QStringLiteral("Comment"));
    QCOMPARE(SComment(next.node()).value(), QStringLiteral("after a"));
    QCOMPARE(next.previousSiblingElement(QString()), SNode(a));
    // Navigation from a null node gives a null node, so calls can be chained without a check after
    // each step.
    QVERIFY(SNode().nextSiblingElement(QString()).isNull());
}

// Blank text is treated unevenly and callers depend on it: firstChild skips it, childNodes leaves
// it out, but lastChild returns it. With blank, inner, blank under the root, firstChild is inner,
// lastChild is the trailing blank, and childNodes has one entry.
void tst_SXml::firstAndLastChildAroundBlanks()
{
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("Root"));
    doc.appendChild(root);
    SText leading = doc.createText(QStringLiteral(" \t"));
    root.appendChild(leading);
    SElement inner = doc.createElement(QStringLiteral("inner"));
    root.appendChild(inner);
    SText trailing = doc.createText(QStringLiteral("\n  "));
    root.appendChild(trailing);

    QCOMPARE(root.firstChild(), SNode(inner));
    QCOMPARE(root.lastChild(), SNode(trailing));
    QCOMPARE(root.childNodes().size(), 1);

    // An element that holds nothing but blanks counts as having no children, for hasChildNodes as
    // for firstChild.
    SElement blankOnly = doc.createElement(QStringLiteral("blank"));
    root.appendChild(blankOnly);
    blankOnly.appendChild(doc.createText(QStringLiteral("   ")));
    QVERIFY(!blankOnly.hasChildNodes());
    QVERIFY(blankOnly.firstChild().isNull());
}

// Each document has a single child under its root, so a row expects either one match or none from
// all three lookups. The rows aim at the edges of a comparison without case: a common beginning,
// prefixes, letters of more than one byte in UTF-8, and long names.
void tst_SXml::elementNamesMatchWithoutCase_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    const QByteArray plain = "<Root><ActionList/></Root>";
    const QByteArray prefixed = "<Root xmlns:x=\"urn:x\"><x:Meta/></Root>";
    const QByteArray accented = "<Root><Ëtat/></Root>";
    QTest::newRow("same") << plain << QStringLiteral("ActionList") << true;
    QTest::newRow("other case") << plain << QStringLiteral("actionLIST") << true;
    QTest::newRow("shorter") << plain << QStringLiteral("Action") << false;
    QTest::newRow("longer") << plain << QStringLiteral("ActionLists") << false;
    // The first ten letters agree and the name then goes on with a letter outside ASCII. A
    // comparison that stopped at the end of the shorter name, or at the first letter beyond ASCII,
    // would wrongly report a match.
    QTest::newRow("longer by a letter beyond ascii") << plain << QStringLiteral("ActionListé") << false;
    QTest::newRow("other letter") << plain << QStringLiteral("ActionLisT2") << false;
    QTest::newRow("prefix and name") << prefixed << QStringLiteral("x:Meta") << true;
    QTest::newRow("prefix in other case") << prefixed << QStringLiteral("X:meta") << true;
    // The prefix is part of the compared name: "x:Meta" is found as "X:meta", but not as plain
    // "Meta".
    QTest::newRow("name without its prefix") << prefixed << QStringLiteral("Meta") << false;
    QTest::newRow("prefix without colon") << prefixed << QStringLiteral("xMeta") << false;
    QTest::newRow("letter beyond ascii") << accented << QStringLiteral("Ëtat") << true;
    QTest::newRow("letter beyond ascii, other case") << accented << QStringLiteral("ëTAT") << true;
    QTest::newRow("letter beyond ascii against ascii") << accented << QStringLiteral("Etat") << false;
    // The name is 71 letters long and differs from the one asked for in case, or in its last
    // letter alone, so a comparison that looks at a limited number of letters fails one of these
    // rows.
    const QByteArray longName = "<Root><" + QByteArray(70, 'n') + "Z/></Root>";
    QTest::newRow("long name, other case") << longName << QString(70, QLatin1Char('N')) + "z" << true;
    QTest::newRow("long name, other last letter") << longName << QString(70, QLatin1Char('n')) + "Y"
                                                  << false;
    // The two bytes c3 a9 are a small e with acute in UTF-8, and 0xc9 is its capital, so the case
    // of a letter beyond ASCII has to be folded after 70 ASCII letters have already matched.
    QTest::newRow("long name beyond ascii") << QByteArray("<Root><" + QByteArray(70, 'n') + "\xc3\xa9/></Root>")
                                            << QString(70, QLatin1Char('N')) + QChar(0xc9) << true;
    // The Kelvin sign folds to "k", as every letter folds in the comparison.
    QTest::newRow("letter that folds to ascii") << QByteArray("<Root><Kind/></Root>")
                                                << QStringLiteral("\u212Aind") << true;
}

void tst_SXml::elementNamesMatchWithoutCase()
{
    // Element names match without case, with their prefix, letter for
    // letter beyond ASCII as well.
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QFETCH(bool, found);
    SDocument document;
    QVERIFY(document.setContent(xml, false));
    const SElement root = document.getDocumentElement();
    // The first and the last match are the same node in these documents, so the forward search,
    // the backward search and the list must all agree with the row.
    QCOMPARE(!root.firstChildElement(name).isNull(), found);
    QCOMPARE(!root.lastChildElement(name).isNull(), found);
    QCOMPARE(root.elementsByTagName(name).size(), found ? 1 : 0);
}

// The root of object.xml has Field elements only as grandchildren, under Fields. Unlike the DOM
// method of the same name, this one does not search below the direct children: the root gives an
// empty list and Fields gives three.
void tst_SXml::elementsByTagNameLooksAtChildrenOnly()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    SElement root = doc.documentElement();
    QVERIFY(root.elementsByTagName(QStringLiteral("Field")).isEmpty());
    QCOMPARE(root.firstChildElement(QStringLiteral("Fields"))
                 .elementsByTagName(QStringLiteral("Field"))
                 .size(),
             3);
}

// The two path methods differ in how they count siblings. nodePath2 counts names without case, so
// "item" after "Item" is item[2]; nodePath treats them as different names and gives no index.
// Comments between them are not counted, and the first of several siblings has no index in either
// form.
void tst_SXml::nodePaths()
{
    SDocument doc;
    SElement docRoot = doc.createElement(QStringLiteral("Doc"));
    doc.appendChild(docRoot);
    SElement list = doc.createElement(QStringLiteral("List"));
    docRoot.appendChild(list);
    SElement first = doc.createElement(QStringLiteral("Item"));
    SElement second = doc.createElement(QStringLiteral("item"));
    list.appendChild(first);
    list.appendChild(doc.createComment(QStringLiteral("between")));
    list.appendChild(second);
    QCOMPARE(second.nodePath2(), QStringLiteral("/Doc/List/item[2]"));
    QCOMPARE(first.nodePath2(), QStringLiteral("/Doc/List/Item"));
    QCOMPARE(first.nodePath(), QStringLiteral("/Doc/List/Item"));
    QCOMPARE(second.nodePath(), QStringLiteral("/Doc/List/item"));

    SDocument object(dataFile(QStringLiteral("object.xml")));
    const QList<SNode> fields = object.documentElement()
                                    .firstChildElement(QStringLiteral("Fields"))
                                    .childNodes(QStringLiteral("Field"));
    // With siblings spelled alike both methods give the same index: the third Field is Field[3],
    // while the first is plain Field.
    QCOMPARE(fields.at(2).nodePath2(), QStringLiteral("/Object/Fields/Field[3]"));
    QCOMPARE(fields.at(0).nodePath2(), QStringLiteral("/Object/Fields/Field"));
    QCOMPARE(fields.at(2).nodePath(), QStringLiteral("/Object/Fields/Field[3]"));
    const SNode text = fields.at(2).firstChild();
    QCOMPARE(text.nodePath2(), QStringLiteral("/Object/Fields/Field[3]/text"));
    QVERIFY(SNode().nodePath2().isEmpty());
}

// An element's value is the text it starts with, not all the text below it. Mixed holds "x", an
// element and "y", and its value is "x"; an element whose first child is a comment or another
// element has an empty value.
void tst_SXml::nodeValues_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::newRow("element with text, element, text") << "/Object/Mixed" << "x";
    QTest::newRow("comment first") << "/Object/CommentFirst" << "";
    QTest::newRow("text node") << "/Object/Mixed/text()[2]" << "y";
    QTest::newRow("comment node") << "/Object/CommentFirst/comment()" << "note";
    QTest::newRow("attribute node") << "/Object/@Id" << "7";
    QTest::newRow("element with element") << "/Object/Fields" << "";
}

void tst_SXml::nodeValues()
{
    QFETCH(QString, path);
    QFETCH(QString, value);
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    // The paths cover elements, text, comments and an attribute, since evalToNode hands them all
    // back as an SNode. The check for null comes first, or a path that finds nothing would pass
    // the rows that expect an empty value.
    const SNode node = doc.evalToNode(path);
    QVERIFY(!node.isNull());
    QCOMPARE(node.nodeValue(), value);
    QCOMPARE(node.value(), value);
}

// Pins what the wrapper does with node kinds it has no class for, and with null handles. A
// processing instruction can be held in an SNode of type "Unknown", but createNewNode makes
// nothing of it.
void tst_SXml::nodeKinds()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    QList<SNode> nodes;
    QList<SAttribute> attributes;
    doc.evaluateXPathToNodes(QStringLiteral("//processing-instruction()"), nodes, attributes);
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(nodes.at(0).getNodeType(), QStringLiteral("Unknown"));
    QVERIFY(SNode::createNewNode(nodes.at(0).node()).isNull());
    // parentNode stops at the root element and does not return the document; rawParent is the call
    // that does.
    QVERIFY(doc.documentElement().parentNode().isNull());
    QVERIFY(SNode::createNewNode(doc.node()).isNull());
    QCOMPARE(SNode().getNodeType(), QString());
    QCOMPARE(SNode().lineNumber(), -1);

    const SNode text = doc.evalToNode(QStringLiteral("/Object/Mixed/text()[1]"));
    QVERIFY(text.isText());
    QVERIFY(text.isCharacterData());
    QVERIFY(!text.isElement());
    QCOMPARE(text.localName(), QStringLiteral("text"));
    QCOMPARE(SText(text.node()).value(), QStringLiteral("x"));
    // A handle of the wrong class over a node is harmless to read: SComment over a text node gives
    // a null value rather than the text.
    QCOMPARE(SComment(text.node()).value(), QString());
    QCOMPARE(text.parentNode().localName(), QStringLiteral("Mixed"));
}

// The chain runs from the root element down to the node itself and leaves out the document, so
// Field[2] gives Object, Fields, Field.
void tst_SXml::ancestry()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    const SNode field = doc.evalToNode(QStringLiteral("/Object/Fields/Field[2]"));
    const QList<SNode> chain = field.nodeAncestry();
    QCOMPARE(chain.size(), 3);
    QCOMPARE(chain.at(0).localName(), QStringLiteral("Object"));
    QCOMPARE(chain.at(1).localName(), QStringLiteral("Fields"));
    QCOMPARE(chain.at(2), field);
}

// The columns say which URI the tree already binds to the prefix p, and whether the new child,
// which needs p bound to urn:p, must carry a declaration of its own.
void tst_SXml::createElementNamespaces_data()
{
    QTest::addColumn<QString>("parentBinding"); // URI the parent binds p to, "" = none
    QTest::addColumn<bool>("childDeclares");
    QTest::newRow("same URI in scope") << "urn:p" << false;
    QTest::newRow("other URI in scope") << "urn:other" << true;
    QTest::newRow("not bound") << "" << true;
}

// An element made from a prefixed name has no tree to look its prefix up in, so it keeps the
// binding as a pending namespace. By the time the tree is saved the binding must have become a
// declaration, but only where the one in scope does not already fit.
void tst_SXml::createElementNamespaces()
{
    QFETCH(QString, parentBinding);
    QFETCH(bool, childDeclares);
    QTemporaryDir dir;
    QByteArray source = "<Root";
    if (!parentBinding.isEmpty())
        source += " xmlns:p=\"" + parentBinding.toUtf8() + "\"";
    source += "><Parent/></Root>";
    SDocument doc;
    QVERIFY(doc.setContent(source, false));
    SMap map;
    map.put(QStringLiteral("p"), QStringLiteral("urn:p"));
    // The map is what turns the prefix into a URI. Until the element is saved and read again its
    // local name still includes the prefix, "p:x"; after rereading it is "x" with prefix "p".
    SElement child = doc.createElement(QStringLiteral("p:x"), &map);
    QVERIFY(!child.isNull());
    QCOMPARE(child.localName(), QStringLiteral("p:x"));
    QCOMPARE(child.pendingNamespaces().value(QStringLiteral("p")), QStringLiteral("urn:p"));
    doc.documentElement().firstChildElement(QStringLiteral("Parent")).appendChild(child);

    const QString path = dir.filePath(QStringLiteral("out.xml"));
    QVERIFY(doc.save(path));
    const QByteArray saved = readFile(path);
    const int declarations = saved.count("xmlns:p=");
    // The declarations are counted in the raw bytes: one on Root for the same URI, two when Root
    // binds p to urn:other and the child has to override it, one on the child when p is not bound
    // at all.
    QCOMPARE(declarations, (parentBinding.isEmpty() ? 0 : 1) + (childDeclares ? 1 : 0));

    // Counting alone would not show that the declaration stands in the right place, so the file is
    // parsed again and the child must resolve to urn:p. The path uses a star because an XPath name
    // without prefix would not match an element in a namespace.
    SDocument reread(path);
    SElement x(reread.evalToNode(QStringLiteral("/Root/Parent/*")));
    QCOMPARE(x.localName(), QStringLiteral("x"));
    QCOMPARE(x.prefix(), QStringLiteral("p"));
    QCOMPARE(x.namespaceURI(), QStringLiteral("urn:p"));
    QCOMPARE(x.getQualifiedName(), QStringLiteral("p:x"));
    QCOMPARE(x.nodeName(), QStringLiteral("p:x"));
}

// Names for which no URI can be found or which are not a valid prefix and local part. The map in
// the test binds p only, so "q:x" fails even with a map, and "p:x" fails without one.
void tst_SXml::createElementRefusesUnresolvableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withMap");
    QTest::newRow("prefix missing from map") << "q:x" << true;
    QTest::newRow("no map") << "p:x" << false;
    QTest::newRow("two colons") << "p:x:y" << true;
    QTest::newRow("empty local part") << "p:" << true;
    QTest::newRow("empty name") << "" << true;
}

// A refused name gives a null element instead of one with a broken name; callers have to check for
// it before they append.
void tst_SXml::createElementRefusesUnresolvableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, withMap);
    SDocument doc;
    SMap map;
    map.put(QStringLiteral("p"), QStringLiteral("urn:p"));
    QVERIFY(doc.createElement(name, withMap ? &map : nullptr).isNull());
}

// Covers the two moments at which a prefixed attribute gets its namespace: after a save for an
// element that had no parent when the attribute was added, at once for an element already in a
// tree.
void tst_SXml::prefixedAttributeOnParentlessElement()
{
    QTemporaryDir dir;
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("Root"));
    doc.appendChild(root);
    SMap map;
    map.put(QStringLiteral("p"), QStringLiteral("urn:p"));
    SElement element = doc.createElement(QStringLiteral("Item"));
    element.addAttribute(QStringLiteral("p:a"), &map, QStringLiteral("1"));
    QCOMPARE(element.pendingNamespaces().value(QStringLiteral("p")), QStringLiteral("urn:p"));
    root.appendChild(element);
    // Appending the element does not resolve the attribute yet, so a lookup by namespace finds
    // nothing at this point. The value can be read that way after the save and load that follow.
    QVERIFY(element.getAttributeValue(QStringLiteral("p:a"), &map).isNull());

    const QString path = dir.filePath(QStringLiteral("attr.xml"));
    QVERIFY(doc.save(path));
    QVERIFY(doc.load(path));
    // load gives doc a new tree, so the handles taken before it are not used again and Item is
    // looked up afresh.
    SElement reread(doc.documentElement().firstChildElement(QStringLiteral("Item")));
    QCOMPARE(reread.getAttributeValue(QStringLiteral("p:a"), &map), QStringLiteral("1"));

    // On an element in a tree the declaration goes onto the element at once.
    SElement second = doc.createElement(QStringLiteral("Second"));
    doc.documentElement().appendChild(second);
    second.addAttribute(QStringLiteral("p:b"), &map, QStringLiteral("2"));
    QCOMPARE(second.getAttributeValue(QStringLiteral("p:b"), &map), QStringLiteral("2"));
    // A number is written as its decimal text, and setting the same name again replaces the value
    // instead of adding a second attribute.
    second.setAttribute(QStringLiteral("plain"), 42);
    QCOMPARE(second.attribute(QStringLiteral("plain")), QStringLiteral("42"));
    second.setAttribute(QStringLiteral("plain"), QStringLiteral("again"));
    QCOMPARE(second.attribute(QStringLiteral("plain")), QStringLiteral("again"));
    second.removeAttrubute(QStringLiteral("plain"));
    QVERIFY(second.attribute(QStringLiteral("plain")).isNull());
    // Setting a null string still creates the attribute, with an empty value. To make an attribute
    // go away it has to be removed, after which reading it gives a null string.
    second.setAttribute(QStringLiteral("empty"), QString());
    QVERIFY(!second.attribute(QStringLiteral("empty")).isNull());
    QVERIFY(second.attribute(QStringLiteral("empty")).isEmpty());
}

// Each row gives the root before the change, the name and value to set, the bytes the root must
// then be saved as, and what attribute() reads afterwards. The last two differ in meaning when a
// namespaced attribute has the same local name.
void tst_SXml::setAttributeReplacesValues_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written"); // the root element as saved
    // attribute() reads the first attribute of the local name, in any
    // namespace.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("same value") << QByteArray("<R a=\"1\"/>") << "a" << "1"
                                << QByteArray("<R a=\"1\"/>") << "1";
    QTest::newRow("new value, escaped") << QByteArray("<R a=\"1\" b=\"2\"/>") << "a"
                                        << "x & <y> \"z\""
                                        << QByteArray("<R a=\"x &amp; &lt;y&gt; &quot;z&quot;\" b=\"2\"/>")
                                        << "x & <y> \"z\"";
    QTest::newRow("beyond ASCII") << QByteArray("<R a=\"1\"/>") << "a"
                                  << QString::fromUtf8("Z\xc3\xbcrich \xe2\x9c\x93")
                                  << QByteArray("<R a=\"Z\xc3\xbcrich \xe2\x9c\x93\"/>")
                                  << QString::fromUtf8("Z\xc3\xbcrich \xe2\x9c\x93");
    QTest::newRow("emptied") << QByteArray("<R a=\"1\"/>") << "a" << ""
                             << QByteArray("<R a=\"\"/>") << "";
    QTest::newRow("was empty") << QByteArray("<R a=\"\"/>") << "a" << "v"
                               << QByteArray("<R a=\"v\"/>") << "v";
    // The parser has already turned the reference into "x&y", so setting "x&y" is the same value,
    // and saving must write it as a reference again, once and not twice.
    QTest::newRow("parsed reference") << QByteArray("<R a=\"x&amp;y\"/>") << "a" << "x&y"
                                      << QByteArray("<R a=\"x&amp;y\"/>") << "x&y";
    QTest::newRow("added last") << QByteArray("<R a=\"1\"/>") << "b" << "2"
                                << QByteArray("<R a=\"1\" b=\"2\"/>") << "2";
    QTest::newRow("added beyond ASCII") << QByteArray("<R a=\"1\"/>") << QString::fromUtf8("\xc3\xa9")
                                        << "2" << QByteArray("<R a=\"1\" \xc3\xa9=\"2\"/>") << "2";
    // Writing and reading pick different attributes here. setAttribute changes the "a" without a
    // namespace from 1 to 2 and leaves p:a alone, while attribute("a") gives "ns", because p:a
    // comes first.
    QTest::newRow("namespaced namesake stays")
        << QByteArray("<R xmlns:p=\"urn:p\" p:a=\"ns\" a=\"1\"/>") << "a" << "2"
        << QByteArray("<R xmlns:p=\"urn:p\" p:a=\"ns\" a=\"2\"/>") << "ns";
    // With only p:a present, setAttribute must not take it for a match; it adds a new "a" after
    // it, and attribute("a") still reads "ns".
    QTest::newRow("only a namespaced namesake") << QByteArray("<R xmlns:p=\"urn:p\" p:a=\"ns\"/>")
                                                << "a" << "2"
                                                << QByteArray("<R xmlns:p=\"urn:p\" p:a=\"ns\" a=\"2\"/>")
                                                << "ns";
}

void tst_SXml::setAttributeReplacesValues()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    QFETCH(QString, readBack);
    SDocument doc;
    QVERIFY(doc.setContent(source, false));
    SElement root(doc.documentElement());
    // A handle on the attribute taken before stays usable and sees the value.
    const QList<SAttribute> before = root.attributes();
    root.setAttribute(name, value);
    QCOMPARE(root.attribute(name), readBack);
    // The qualified name is compared so that p:a is passed over when "a" was set. In rows that add
    // an attribute, none of the earlier handles matches and the loop checks nothing.
    for (const SAttribute &attr : before) {
        if (attr.getQualifiedName() == name)
            QCOMPARE(attr.value(), value);
    }
    const QByteArray saved = doc.saveToBytes();
    QVERIFY2(saved.contains(written), saved.constData());
    // Set again with the same value: nothing changes.
    root.setAttribute(name, value);
    QCOMPARE(doc.saveToBytes(), saved);
}

// The column "null" is needed beside the value because Qt compares a null and an empty string as
// equal. It keeps a missing attribute (null) apart from one written as a="" (empty, not null).
void tst_SXml::attributeReads_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("null");

    QTest::newRow("plain") << QByteArray("<R a=\"1\" b=\"2\"/>") << "b" << "2" << false;
    QTest::newRow("missing") << QByteArray("<R a=\"1\"/>") << "b" << QString() << true;
    QTest::newRow("empty") << QByteArray("<R a=\"\"/>") << "a" << "" << false;
    QTest::newRow("reference") << QByteArray("<R a=\"x&amp;y &#233;\"/>") << "a"
                               << QString::fromUtf8("x&y \xc3\xa9") << false;
    QTest::newRow("spaces kept") << QByteArray("<R a=\" v \"/>") << "a" << " v " << false;
    // attribute() goes by local name, so the name "a" finds p:a whatever its namespace is.
    QTest::newRow("any namespace") << QByteArray("<R xmlns:p=\"urn:p\" p:a=\"ns\"/>") << "a"
                                   << "ns" << false;
    QTest::newRow("case matters") << QByteArray("<R Id=\"1\"/>") << "id" << QString() << true;
    // A default declared in the document's own DTD subset is read like a written attribute, though
    // the element has none.
    QTest::newRow("default from the DTD")
        << QByteArray("<!DOCTYPE R [<!ATTLIST R d CDATA \"dflt\">]><R/>") << "d" << "dflt" << false;
    QTest::newRow("no name") << QByteArray("<R a=\"1\"/>") << "" << QString() << true;
    // Names are compared in place while both are ASCII.
    QTest::newRow("a longer namesake first") << QByteArray("<R ab=\"1\" a=\"2\"/>") << "a" << "2"
                                             << false;
    QTest::newRow("longer than any") << QByteArray("<R a=\"1\"/>") << "ab" << QString() << true;
    QTest::newRow("name beyond ASCII")
        << QByteArray("<R \xc3\xa9t\xc3\xa9=\"1\" a=\"2\"/>") << QString::fromUtf8("\xc3\xa9t\xc3\xa9")
        << "1" << false;
    QTest::newRow("a name beyond ASCII before")
        << QByteArray("<R a\xc3\xbc=\"x\" a=\"2\"/>") << "a" << "2" << false;
    // The letter with the diaeresis is not folded to its base letter, so "au" must not find it.
    QTest::newRow("ASCII asked, the name beyond it")
        << QByteArray("<R a\xc3\xbc=\"x\"/>") << "au" << QString() << true;
}

void tst_SXml::attributeReads()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, null);
    SDocument doc;
    QVERIFY(doc.setContent(source, false));
    const QString read = doc.documentElement().attribute(name);
    QCOMPARE(read, value);
    QCOMPARE(read.isNull(), null);
}

// Found indexes count the entries of childNodes, and comments and text count too: in the shared
// source the A elements are at 0, 1 and 4, the comment at 2, B at 3 and the text at 5.
void tst_SXml::lastChildElementWith_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("found"); // the index among the root's children, -1 none

    const QByteArray actions("<R><A ID=\"1\" n=\"0\"/><A ID=\"2\" n=\"1\"/><!-- c -->"
                             "<B ID=\"2\"/><A ID=\"1\" n=\"4\"/>t</R>");
    QTest::newRow("the last of that value") << actions << "A" << "ID" << "1" << 4;
    QTest::newRow("an earlier one") << actions << "A" << "ID" << "2" << 1;
    QTest::newRow("names ignore case") << actions << "a" << "ID" << "2" << 1;
    QTest::newRow("other elements skipped") << actions << "B" << "ID" << "2" << 3;
    QTest::newRow("no such value") << actions << "A" << "ID" << "3" << -1;
    QTest::newRow("attribute names keep case") << actions << "A" << "id" << "1" << -1;
    QTest::newRow("no such element") << actions << "C" << "ID" << "1" << -1;
    // An element without the attribute matches an empty value, as a null string equals an empty
    // one. Both A elements lack ID here, and the later one, at 1, wins.
    QTest::newRow("a missing attribute is empty")
        << QByteArray("<R><A/><A x=\"1\"/></R>") << "A" << "ID" << "" << 1;
    QTest::newRow("an empty value") << QByteArray("<R><A ID=\"\"/><A ID=\"1\"/></R>") << "A"
                                    << "ID" << "" << 0;
    QTest::newRow("references") << QByteArray("<R><A ID=\"x&amp;y\"/><A ID=\"z\"/></R>") << "A"
                                << "ID" << "x&y" << 0;
    QTest::newRow("beyond ASCII")
        << QByteArray("<R><A ID=\"\xc3\xa9\"/><A ID=\"e\"/></R>") << "A" << "ID"
        << QString::fromUtf8("\xc3\xa9") << 0;
    // The first A has no written ID, so the default "d" counts as its value; the second has "1"
    // and does not match.
    QTest::newRow("default from the DTD")
        << QByteArray("<!DOCTYPE R [<!ATTLIST A ID CDATA \"d\">]><R><A/><A ID=\"1\"/></R>")
        << "A" << "ID" << "d" << 0;
    // Attributes are looked up by local name, so a name with a prefix matches nothing, even though
    // p:ID is there.
    QTest::newRow("a prefixed attribute name")
        << QByteArray("<R xmlns:p=\"urn:p\"><A p:ID=\"1\"/></R>") << "A" << "p:ID" << "1" << -1;
    QTest::newRow("no name") << actions << "" << "ID" << "1" << -1;
}

// Checks a shortcut against the slow way to the same answer, then against the row's index. A
// change to how attribute() reads a value, for instance defaults or missing attributes, must be
// made in lastChildElementWith as well or the two drift apart.
void tst_SXml::lastChildElementWith()
{
    // The same node as the walk back with lastChildElement and
    // previousSiblingElement that compares attribute() finds.
    QFETCH(QByteArray, source);
    QFETCH(QString, name);
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    QFETCH(int, found);
    SDocument doc;
    QVERIFY(doc.setContent(source, false));
    const SElement root = doc.documentElement();
    const SNode fast = root.lastChildElementWith(name, attribute, value);
    SNode walked;
    for (SNode node = root.lastChildElement(name); !node.isNull();
         node = node.previousSiblingElement(name)) {
        if (node.isElement() && node.attribute(attribute) == value) {
            walked = node;
            break;
        }
    }
    QCOMPARE(fast, walked);
    const QList<SNode> children = root.childNodes();
    QCOMPARE(fast.isNull() ? -1 : int(children.indexOf(fast)), found);
}

// A node has one place in one document, so putting it under another document makes a copy there.
// The caller must go on with the returned node: the handle passed in still names the original,
// which stays in its own tree.
void tst_SXml::appendFromOtherDocumentCopies()
{
    SDocument source(dataFile(QStringLiteral("object.xml")));
    SDocument target;
    SElement root = target.createElement(QStringLiteral("Target"));
    target.appendChild(root);
    SNode fields = source.documentElement().firstChildElement(QStringLiteral("Fields"));
    SNode appended = root.appendChild(fields);
    QVERIFY(!appended.isNull());
    QVERIFY(appended != fields);
    QCOMPARE(appended.childNodes().size(), 3);
    QCOMPARE(fields.parentNode().localName(), QStringLiteral("Object"));
    QCOMPARE(source.documentElement().firstChildElement(QStringLiteral("Fields")), fields);
    QCOMPARE(target.evalToString(QStringLiteral("/Target/Fields/Field[3]")),
             QStringLiteral("third"));

    // Inserting and replacing across documents copy as well.
    SNode mixed = source.documentElement().firstChildElement(QStringLiteral("Mixed"));
    // The copy is placed in front of the Fields copy and so becomes the first child, while the
    // source keeps its own Mixed.
    root.insertBefore(mixed, appended);
    QCOMPARE(root.firstChild().localName(), QStringLiteral("Mixed"));
    QCOMPARE(mixed.parentNode().localName(), QStringLiteral("Object"));
}

// Linking a node below itself would cut it off from the document and make walks through the tree
// endless. These calls must be refused without changing anything, which the parents and the final
// count of three Field elements confirm.
void tst_SXml::appendRefusesCycles()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    SElement root = doc.documentElement();
    SNode fields = root.firstChildElement(QStringLiteral("Fields"));
    SNode field = fields.firstChildElement(QStringLiteral("Field"));
    QVERIFY(field.appendChild(fields).isNull());
    QVERIFY(fields.appendChild(fields).isNull());
    // insertBefore puts the new node beside the reference node, so this would place the root
    // inside Fields, its own descendant. The refusal is seen from the parent of Fields, which must
    // still be the root.
    field.insertBefore(root, field);
    QCOMPARE(fields.parentNode(), SNode(root));
    root.insertBefore(field, SNode(doc.node())); // nothing stands beside the document
    QCOMPARE(field.parentNode(), fields);
    QCOMPARE(doc.evalToNumber(QStringLiteral("count(//Field)")), 3.0);
}

// Contrasts with the detach and swap test: after removeChild and replaceChild the nodes taken out
// are only compared as handles and never read again, whereas detachChild and swapChild leave nodes
// that can be used.
void tst_SXml::removeAndReplace()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    SElement root = doc.documentElement();
    SNode fields = root.firstChildElement(QStringLiteral("Fields"));
    const QList<SNode> list = fields.childNodes();
    // The call goes to the root although the node is a child of Fields: it is the node's own
    // parent that loses it, and Fields drops from three children to two.
    SNode removed = root.removeChild(list.at(0));
    QCOMPARE(removed, list.at(0));
    QCOMPARE(fields.childNodes().size(), 2);

    SElement replacement = doc.createElement(QStringLiteral("New"));
    replacement.appendChild(doc.createText(QStringLiteral("fresh")));
    SNode old = fields.replaceChild(replacement, list.at(1));
    QCOMPARE(old, list.at(1));
    QCOMPARE(fields.firstChild(), SNode(replacement));
    QCOMPARE(doc.evalToString(QStringLiteral("/Object/Fields/New")), QStringLiteral("fresh"));

    SElement loose = doc.createElement(QStringLiteral("Loose"));
    // clear frees a node that hangs in no tree and leaves the handle null. For a linked node it
    // does nothing, so a handle cannot pull a node out of a tree that still refers to it.
    loose.clear();
    QVERIFY(loose.isNull());
    SNode linked = fields.firstChild();
    linked.clear(); // linked into the tree: left alone
    QVERIFY(!linked.isNull());
    QCOMPARE(fields.childNodes().size(), 2);

    // The document's own replaceChild never replaces the root by an element.
    TestSupport::LogCapture log;
    SElement other = doc.createElement(QStringLiteral("Other"));
    QVERIFY(doc.replaceChild(other, root).isNull());
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Document element is already set"),
                         QStringLiteral("checkTopLevelNode")));
    // The refused element was never linked, so it still belongs to this test and is freed here.
    other.clear();
}

// Checks attribute handles against a map of prefixes. Attributes come in document order, here
// x:flag and then plain, and a handle knows its prefix, namespace and parent element.
void tst_SXml::attributes()
{
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    SMap *map = doc.createDefaultMap();
    QVERIFY(map);
    SElement other(doc.evalToNode(QStringLiteral("/default_wendro_ns:Root/x:Other")));
    QVERIFY(!other.isNull());
    const QList<SAttribute> list = other.attributes();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).getBaseName(), QStringLiteral("flag"));
    QCOMPARE(list.at(0).prefix(), QStringLiteral("x"));
    QCOMPARE(list.at(0).namespaceURI(), QStringLiteral("urn:b"));
    QCOMPARE(list.at(0).getQualifiedName(), QStringLiteral("x:flag"));
    QCOMPARE(list.at(0).value(), QStringLiteral("on"));
    QCOMPARE(list.at(1).getQualifiedName(), QStringLiteral("plain"));
    QCOMPARE(list.at(1).parentNode(), SNode(other));
    QVERIFY(!list.at(1).isNull());
    QVERIFY(SAttribute().isNull());

    SAttribute flag = list.at(0);
    // The value is set as plain text: the ampersand is read back as it was given, without being
    // escaped by the caller. The change through the handle is seen by the element too.
    flag.setValue(QStringLiteral("off & on"));
    QCOMPARE(other.getAttributeValue(QStringLiteral("x:flag"), map), QStringLiteral("off & on"));
    // A prefix that the map does not know gives a null string, not a lookup by the local name.
    QVERIFY(other.getAttributeValue(QStringLiteral("y:flag"), map).isNull());

    SAttribute assigned;
    assigned = list.at(1);
    QCOMPARE(assigned, list.at(1));
    QCOMPARE(assigned.value(), QStringLiteral("p"));
    // createDefaultMap hands its map over to the caller, who has to delete it.
    delete map;
}

void tst_SXml::copyAttributeOntoElement()
{
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    SElement other(doc.evalToNode(QStringLiteral("/default_wendro_ns:Root/x:Other")));
    SDocument target;
    SElement root = target.createElement(QStringLiteral("T"));
    target.appendChild(root);
    // The loop copies each handle because addAttribute takes a pointer to one that is not const.
    // The attributes come from another document, and x:flag must arrive with its namespace, which
    // the map below checks by binding x to urn:b.
    for (SAttribute attr : other.attributes())
        root.addAttribute(&attr);
    QCOMPARE(root.attributes().size(), 2);
    QCOMPARE(root.attribute(QStringLiteral("plain")), QStringLiteral("p"));
    SMap map;
    map.put(QStringLiteral("x"), QStringLiteral("urn:b"));
    QCOMPARE(root.getAttributeValue(QStringLiteral("x:flag"), &map), QStringLiteral("on"));

    // An attribute handle over a node takes its trimmed value.
    SElement second = target.createElement(QStringLiteral("S"));
    root.appendChild(second);
    SAttribute overNode(doc.evalToNode(QStringLiteral("/default_wendro_ns:Root/x:Other/@plain"))
                            .node());
    // isNull asks about the attribute structure, not about whether the handle is usable: this one
    // is null yet still gives its name and value and can be copied. Code that skips null
    // attributes would skip such handles.
    QVERIFY(overNode.isNull()); // no attribute structure
    QCOMPARE(overNode.getBaseName(), QStringLiteral("plain"));
    second.addAttribute(&overNode);
    QCOMPARE(second.attribute(QStringLiteral("plain")), QStringLiteral("p"));
}

// Text passed to setData and createText is data, not markup. "&amp;" stays five characters and
// "<b>" makes no element, so callers must not escape text themselves or it ends up escaped twice
// in the file.
void tst_SXml::setDataIsLiteral()
{
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("R"));
    doc.appendChild(root);
    root.setData(QStringLiteral("a &amp; <b> & c"));
    QCOMPARE(root.nodeValue(), QStringLiteral("a &amp; <b> & c"));
    SText text = doc.createText(QStringLiteral("x & y"));
    root.appendChild(text);
    // XPath joins the two texts with nothing between them, hence "cx" in the expected string.
    QCOMPARE(doc.evalToString(QStringLiteral("/R")), QStringLiteral("a &amp; <b> & cx & y"));
}

// A document can have one root element, with comments beside it, and no text at the top level.
// checkTopLevelNode answers whether a node may go there and logs the reason if not; it links
// nothing itself, so the first root passes the check and is then appended.
void tst_SXml::checkTopLevelNode()
{
    TestSupport::LogCapture log;
    SDocument doc;
    QVERIFY(!doc.checkTopLevelNode(SNode()));
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Invalid node"),
                         QStringLiteral("checkTopLevelNode")));
    SElement root = doc.createElement(QStringLiteral("Root"));
    QVERIFY(doc.checkTopLevelNode(root));
    doc.appendChild(root);
    QCOMPARE(doc.documentElement(), root);

    // Emptied before each new case so that the entry looked for comes from that case and not from
    // an earlier one.
    log.clear();
    SElement second = doc.createElement(QStringLiteral("Second"));
    QVERIFY(!doc.checkTopLevelNode(second));
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Document element is already set"),
                         QStringLiteral("checkTopLevelNode")));
    // appendChild on the document keeps to the same rule: the second element is refused and the
    // first root stays. The element is then still loose and has to be freed by the test.
    doc.appendChild(second);
    QCOMPARE(doc.documentElement(), root);
    second.clear();

    SComment comment = doc.createComment(QStringLiteral("top"));
    QVERIFY(doc.checkTopLevelNode(comment));
    // A comment is allowed before the root, and is reached from it by the sibling call with an
    // empty name.
    doc.insertBefore(comment, root);
    QCOMPARE(root.previousSiblingElement(QString()), SNode(comment));

    log.clear();
    SText text = doc.createText(QStringLiteral("t"));
    QVERIFY(!doc.checkTopLevelNode(text));
    QVERIFY(log.contains(DVCore::SevError,
                         QStringLiteral("Top level node must be either element or comment"),
                         QStringLiteral("checkTopLevelNode")));
    text.clear();

    // A new root by setDocumentElement declares its pending namespaces.
    SMap map;
    map.put(QStringLiteral("n"), QStringLiteral("urn:n"));
    SElement newRoot = doc.createElement(QStringLiteral("n:Top"), &map);
    // Unlike appendChild, setDocumentElement may take the place of an existing root. The old one
    // is only unlinked, so whoever holds its handle has to free it.
    doc.setDocumentElement(newRoot);
    QCOMPARE(doc.documentElement(), newRoot);
    root.clear(); // unlinked by setDocumentElement, freed here
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("root.xml"));
    QVERIFY(doc.save(path));
    SDocument reread(path);
    QCOMPARE(reread.documentElement().namespaceURI(), QStringLiteral("urn:n"));
}

// The map is gathered from the namespaces the document uses. The default namespace urn:a is
// entered twice, under the empty prefix and under default_wendro_ns, because XPath 1.0 takes a
// name without prefix to be in no namespace and so needs some prefix to reach it. With x that
// makes three entries.
void tst_SXml::defaultMap()
{
    SDocument doc(dataFile(QStringLiteral("namespaces.xml")));
    SMap *map = doc.createDefaultMap();
    QVERIFY(map);
    QCOMPARE(map->map().size(), 3);
    QCOMPARE(map->get(QString()), QStringLiteral("urn:a"));
    QCOMPARE(map->get(QStringLiteral("x")), QStringLiteral("urn:b"));
    QCOMPARE(map->get(QStringLiteral("default_wendro_ns")), QStringLiteral("urn:a"));
    QVERIFY(map->get(QStringLiteral("y")).isNull());
    delete map;

    SDocument empty;
    // A document without a root has nothing to gather from and gives a null pointer, so the result
    // must be checked before use. createEmptyMap always gives a map, which also belongs to the
    // caller.
    QVERIFY(!empty.createDefaultMap());
    SMap *fresh = SDocument::createEmptyMap();
    QVERIFY(fresh->map().isEmpty());
    delete fresh;
}

// The second argument asks for an indented text of the parsed document, kept for formattedContent.
// Parsing again with false must clear the text of the earlier call, or it would no longer belong
// to the tree.
void tst_SXml::setContentFormats()
{
    TestSupport::LogCapture log;
    SDocument doc;
    QVERIFY(doc.setContent("<a><b>t</b><c/></a>", true));
    const QByteArray formatted = doc.formattedContent();
    QVERIFY2(formatted.contains("\n  <b>t</b>\n"), formatted.constData());
    QCOMPARE(doc.evalToString(QStringLiteral("/a/b")), QStringLiteral("t"));
    QVERIFY(doc.setContent("<a><b>t</b></a>", false));
    QVERIFY(doc.formattedContent().isEmpty());

    // Empty input is refused quietly, while input that cannot be parsed is logged. In both cases
    // the tree from before is gone, so a failed setContent does not leave the old content in
    // place.
    QVERIFY(!doc.setContent(QByteArray(), true));
    QVERIFY(!doc.hasTree());
    QVERIFY(log.operations().isEmpty());
    QVERIFY(!doc.setContent("<a>", false));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Failed parse text"),
                         QStringLiteral("SDocument::setContent")));
    QVERIFY(!doc.hasTree());
    QVERIFY(doc.documentElement().isNull());
}

// The constructor and load report a bad file with different messages and sources, and both are
// pinned, since a reader of the log tells them apart that way.
void tst_SXml::loadFailuresAreLogged()
{
    TestSupport::LogCapture log;
    const QString bad = dataFile(QStringLiteral("notwellformed.xml"));
    SDocument first(bad);
    QVERIFY(!first.hasTree());
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Invalid xml document ") + bad,
                         QStringLiteral("SDocument")));

    SDocument doc(dataFile(QStringLiteral("object.xml")));
    const QString missing = dataFile(QStringLiteral("missing.xml"));
    QVERIFY(!doc.load(missing));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Failed open xml file: ") + missing,
                         QStringLiteral("SDocument::load")));
    // A failed load drops the tree the document had, so the save that follows has nothing to write
    // and returns false.
    QVERIFY(!doc.hasTree());
    QVERIFY(!doc.save(QDir::temp().filePath(QStringLiteral("never.xml"))));

    log.clear();
    // An empty path counts as "no file given": load returns false without an entry in the log.
    QVERIFY(!doc.load(QString()));
    QVERIFY(log.operations().isEmpty());
}

// Writes characters that need escaping or lie beyond ASCII in both text and an attribute, and
// expects them back unchanged. The checks on the raw bytes pin the XML declaration with its
// encoding and the indent of two spaces.
void tst_SXml::saveRoundTrip()
{
    QTemporaryDir dir;
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("Ticket"));
    doc.appendChild(root);
    SElement entry = doc.createElement(QStringLiteral("Entry"));
    root.appendChild(entry);
    entry.appendChild(doc.createText(QStringLiteral("Grüße & <mehr>")));
    entry.setAttribute(QStringLiteral("Name"), QStringLiteral("q\"uote"));
    const QString path = dir.filePath(QStringLiteral("ticket.xml"));
    QVERIFY(doc.save(path));
    const QByteArray text = readFile(path);
    QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QVERIFY(text.contains("\n  <Entry"));

    SDocument reread;
    QVERIFY(reread.load(path));
    SNode again = reread.documentElement().firstChildElement(QStringLiteral("entry"));
    QCOMPARE(again.nodeValue(), QStringLiteral("Grüße & <mehr>"));
    QCOMPARE(again.attribute(QStringLiteral("Name")), QStringLiteral("q\"uote"));

    // A folder that does not exist: false, the tree is kept.
    QVERIFY(!doc.save(dir.filePath(QStringLiteral("no/such/folder.xml"))));
    QVERIFY(doc.hasTree());
}

// Copies of an SDocument hold the same tree, compared by pointer, and the tree lives on until the
// last of them lets go. unload on one copy gives up that copy's hold only.
void tst_SXml::copiesShareTheTree()
{
    SElement root;
    {
        SDocument original(dataFile(QStringLiteral("object.xml")));
        SDocument copy(original);
        original.unload();
        QVERIFY(!original.hasTree());
        QVERIFY(copy.hasTree());
        root = copy.documentElement();
        QCOMPARE(root.attribute(QStringLiteral("Id")), QStringLiteral("7"));
        SDocument assigned;
        assigned = copy;
        QCOMPARE(assigned.document(), copy.document());
        // root was declared outside this block but points into the tree that these documents keep
        // alive, so it must not be read after the closing brace.
        QCOMPARE(SDocument(root.getOwnerDocument()).document(), copy.document());
    }
    // A non-owning wrapper never frees the tree.
    SDocument owner(dataFile(QStringLiteral("object.xml")));
    {
        SDocument borrowed = owner.documentElement().getOwnerDocument();
        // isNull is true for a wrapper that does not own its tree, even though the tree can be
        // used through it. Whether there is a tree to work with is a question for hasTree.
        QVERIFY(borrowed.isNull());
        QCOMPARE(borrowed.documentElement(), owner.documentElement());
    }
    QCOMPARE(owner.documentElement().attribute(QStringLiteral("Id")), QStringLiteral("7"));
    // A null node has no document, so it gets a new one that has a tree but no root, rather than a
    // null result.
    SDocument fresh = SNode().getOwnerDocument();
    QVERIFY(fresh.hasTree());
    QVERIFY(fresh.documentElement().isNull());
}

// A file named by an entity must not be read into the document. The word TOPSECRET stands in that
// file alone, so finding it in any result shows that the file was opened. The document itself is
// still accepted.
void tst_SXml::externalEntityIsNotExpanded()
{
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "TOPSECRET"));
    const QString path = dir.filePath(QStringLiteral("xxe.xml"));
    QVERIFY(writeFile(path, "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE Root [<!ENTITY xxe SYSTEM \"file://"
                                + QFile::encodeName(secret) + "\">]>\n"
                            "<Root><Value>&xxe;</Value></Root>\n"));
    SDocument doc;
    QVERIFY(doc.load(path));
    QVERIFY(!doc.evalToString(QStringLiteral("/Root/Value")).contains(QStringLiteral("TOPSECRET")));
    SNode value = doc.documentElement().firstChildElement(QStringLiteral("Value"));
    QVERIFY(!value.nodeValue().contains(QStringLiteral("TOPSECRET")));

    SDocument fromText;
    // The same text goes through setContent as well, with formatting on, because the indented copy
    // is another place where the entity's content could turn up.
    QVERIFY(fromText.setContent(readFile(path), true));
    QVERIFY(!fromText.evalToString(QStringLiteral("/Root")).contains(QStringLiteral("TOPSECRET")));
    QVERIFY(!fromText.formattedContent().contains("TOPSECRET"));
}

// The DTD gives Root a default attribute. The defaults of a document's own DTD subset are read, as
// attributeReads shows, so a null value here means that the external file was left alone.
void tst_SXml::externalDtdIsNotLoaded()
{
    QTemporaryDir dir;
    const QString dtd = dir.filePath(QStringLiteral("defaults.dtd"));
    QVERIFY(writeFile(dtd, "<!ATTLIST Root injected CDATA \"from-dtd\">\n"));
    const QString path = dir.filePath(QStringLiteral("dtd.xml"));
    QVERIFY(writeFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE Root SYSTEM \"file://"
                                + QFile::encodeName(dtd) + "\">\n<Root/>\n"));
    SDocument doc(path);
    QVERIFY(doc.hasTree());
    QVERIFY(doc.documentElement().attribute(QStringLiteral("injected")).isNull());
}

// Each entity holds ten references to the one before, so lol9 stands for 10^9 copies of "lol",
// about three billion characters, from a file of under a kilobyte. The parser has to give up with
// an error instead of expanding it, both from a file and from memory.
void tst_SXml::entityExpansionIsRefused()
{
    QTemporaryDir dir;
    QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        QByteArray value;
        for (int j = 0; j < 10; ++j)
            value += "&lol" + QByteArray::number(i - 1) + ';';
        text += "<!ENTITY lol" + QByteArray::number(i) + " \"" + value + "\">\n";
    }
    text += "]>\n<lolz>&lol9;</lolz>\n";
    const QString path = dir.filePath(QStringLiteral("laughs.xml"));
    QVERIFY(writeFile(path, text));
    TestSupport::LogCapture log;
    SDocument doc;
    QVERIFY(!doc.load(path));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Failed open xml file: ") + path));
    QVERIFY(!doc.setContent(text, false));
}

// detachChild and swapChild take a node out but keep it alive, so the handles in the list stay
// good and the node can be linked in again. Whoever detaches a node must link it or clear it.
void tst_SXml::detachAndSwapKeepNodes()
{
    SDocument doc(dataFile(QStringLiteral("object.xml")));
    SElement root = doc.documentElement();
    // rawParent goes one step further than parentNode: for the root element it returns the
    // document. For an attribute it returns the element that carries it.
    QCOMPARE(root.rawParent().getNodeType(), QStringLiteral("Document"));
    SNode fields = root.firstChildElement(QStringLiteral("Fields"));
    const QList<SNode> list = fields.childNodes();
    SNode detached = root.detachChild(list.at(0));
    QCOMPARE(detached, list.at(0));
    QVERIFY(detached.rawParent().isNull());
    QCOMPARE(fields.childNodes().size(), 2);
    fields.appendChild(detached); // still valid: linked again
    QCOMPARE(fields.lastChild(), detached);

    SElement replacement = doc.createElement(QStringLiteral("New"));
    QVERIFY(fields.swapChild(replacement, list.at(1)));
    QVERIFY(list.at(1).rawParent().isNull());
    // After the first swap the old node has no parent, so there is no place to put the replacement
    // and the call returns false. The replacement keeps the place it already has.
    QVERIFY(!fields.swapChild(replacement, list.at(1))); // the old node hangs nowhere
    root.appendChild(list.at(1));
    QCOMPARE(list.at(1).rawParent(), SNode(root));
    // The document node has no parent to be taken from, so the answer is a null node.
    QVERIFY(root.detachChild(SNode(doc.node())).isNull());

    const SNode attribute = doc.evalToNode(QStringLiteral("//@*"));
    QVERIFY(attribute.isAttribute());
    QVERIFY(!root.isAttribute());
    QCOMPARE(attribute.rawParent().getNodeType(), QStringLiteral("Element"));
}

// Text appended next to text is merged into it by default, so "a" and "b" become one node "ab". A
// handle to the appended text can then no longer be relied on; passing false keeps the node
// separate and its handle usable.
void tst_SXml::textMergesOnlyWhenAsked()
{
    SDocument doc;
    SElement root = doc.createElement(QStringLiteral("r"));
    doc.setDocumentElement(root);
    root.appendChild(doc.createText(QStringLiteral("a")));
    root.appendChild(doc.createText(QStringLiteral("b")));
    QCOMPARE(root.childNodes().size(), 1);
    QCOMPARE(root.nodeValue(), QStringLiteral("ab"));
    const SText kept = doc.createText(QStringLiteral("c"));
    QCOMPARE(root.appendChild(kept, false), SNode(kept));
    const SText before = doc.createText(QStringLiteral("0"));
    root.insertBefore(before, root.firstChild(), false);
    // The three nodes are "0", "ab" and "c". XPath does not show the split and reads them together
    // as "0abc".
    QCOMPARE(root.childNodes().size(), 3);
    QCOMPARE(kept.value(), QStringLiteral("c"));
    QCOMPARE(doc.evalToString(QStringLiteral("/r")), QStringLiteral("0abc"));
}

// The guiless main starts a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_SXml)
void tst_SXml::everyChangeOfShapeGivesANewNumber()
{
    // Each change of a tree's shape (a node added, removed, moved or freed),
    // whatever road it takes, gives its document a number it never had,
    // and no other document ever has; a new attribute value or text keeps
    // the number, and so does reading. Caches of the nodes found in a tree
    // rely on it.
    using DVCore::XmlSupport::structureVersion;
    SDocument document;
    QVERIFY(document.setContent("<Root a=\"1\"><List><Item Id=\"1\">x</Item><Item Id=\"2\"/></List>"
                                "<Other/></Root>",
                                false));
    SDocument other;
    QVERIFY(other.setContent("<Other><Guest/></Other>", false));
    const SElement root = document.getDocumentElement();
    SElement list(root.firstChildElement("List"));
    // The numbers collect in one set for both documents, so a number that returns to an earlier
    // value is caught as well as one that does not change. Zero must not be handed out to a
    // document that has a tree.
    QSet<quint64> seen{structureVersion(document.document()), structureVersion(other.document())};
    QCOMPARE(seen.size(), 2);
    QVERIFY(!seen.contains(0));
    // Returns an empty array on success and otherwise a text naming the road, so that the
    // comparison in the loop shows which one failed. QVERIFY cannot be used here, since it leaves
    // the function with a plain return and this lambda returns a value.
    const auto changes = [&](const char *what, const std::function<void()> &change,
                             bool otherToo = false) {
        const quint64 before = structureVersion(document.document());
        const quint64 otherBefore = structureVersion(other.document());
        change();
        const quint64 after = structureVersion(document.document());
        if (after == before || seen.contains(after))
            return QByteArray(what) + ": no new number";
        seen.insert(after);
        if (otherToo) {
            const quint64 otherAfter = structureVersion(other.document());
            if (otherAfter == otherBefore || seen.contains(otherAfter))
                return QByteArray(what) + ": the other tree kept its number";
            seen.insert(otherAfter);
        }
        return QByteArray();
    };
    const auto keeps = [&](const char *what, const std::function<void()> &change) {
        const quint64 before = structureVersion(document.document());
        change();
        return structureVersion(document.document()) == before
            ? QByteArray()
            : QByteArray(what) + ": a new number";
    };
    // Looked up afresh on each call, because the roads below remove or replace the first item and
    // a stored handle would then name a node that is gone.
    const auto firstItem = [&] { return SElement(list.firstChildElement("Item")); };
    // Values: the nodes stay where they are.
    const QList<QPair<const char *, std::function<void()>>> values = {
        {"setAttribute", [&] { firstItem().setAttribute("Id", "3"); }},
        {"setAttribute, same value", [&] { firstItem().setAttribute("Id", "3"); }},
        {"setAttribute, number", [&] { firstItem().setAttribute("Count", 2); }},
        {"removeAttribute", [&] { firstItem().removeAttrubute("Count"); }},
        {"addAttribute", [&] { firstItem().addAttribute("New", nullptr, "v"); }},
        {"setValue", [&] {
             for (SAttribute attribute : firstItem().attributes())
                 if (attribute.localName() == QLatin1String("New"))
                     attribute.setValue("w");
         }},
        {"addAttribute, copied", [&] {
             SAttribute copied = root.attributes().constFirst();
             firstItem().addAttribute(&copied);
         }},
        {"setData of a text", [&] { firstItem().firstChild().setData("y"); }},
        {"saveToBytes, no namespace", [&] { document.saveToBytes(); }},
    };
    for (const auto &road : values)
        QCOMPARE(keeps(road.first, road.second), QByteArray());
    // Shows that the calls above really took effect; a setter that did nothing would also keep the
    // number.
    QCOMPARE(firstItem().attribute("Id"), QStringLiteral("3"));
    QCOMPARE(firstItem().firstChild().value(), QStringLiteral("y"));
    // Shapes.
    const QList<QPair<const char *, std::function<void()>>> roads = {
        {"setData of an element", [&] { firstItem().setData("z"); }},
        {"appendChild", [&] { list.appendChild(document.createElement("Item")); }},
        {"insertBefore", [&] { list.insertBefore(document.createElement("Item"), firstItem()); }},
        {"removeChild", [&] { list.removeChild(firstItem()); }},
        {"replaceChild", [&] { list.replaceChild(document.createElement("Item"), firstItem()); }},
        {"swapChild", [&] {
             SNode old = firstItem();
             list.swapChild(document.createElement("Item"), old);
             old.clear();
         }},
        {"detachChild", [&] { list.detachChild(firstItem()).clear(); }},
        {"setDocumentElement", [&] {
             SNode earlier = document.getDocumentElement();
             document.setDocumentElement(document.createElement("Root"));
             earlier.clear(); // unlinked, not freed, by the call
         }},
        {"setContent", [&] { QVERIFY(document.setContent("<Root><List/></Root>", false)); }},
    };
    for (const auto &road : roads)
        QCOMPARE(changes(road.first, road.second), QByteArray());
    // A node taken from another tree changes both.
    SElement newList(document.getDocumentElement().firstChildElement("List"));
    // The last argument makes the check cover the other document as well, whose number must also
    // differ from the one just given to the first.
    QCOMPARE(changes("from another tree",
                     [&] { newList.appendChild(other.getDocumentElement().firstChildElement("Guest")); },
                     true),
             QByteArray());
    // A save puts a tree's namespaces in order: a tree with names in a
    // namespace gets a new number.
    SDocument spaced;
    QVERIFY(spaced.setContent("<Root xmlns:x=\"urn:x\"><x:Item Id=\"1\"/></Root>", false));
    const quint64 spacedBefore = structureVersion(spaced.document());
    QVERIFY(spaced.saveToBytes().contains("<x:Item"));
    QVERIFY(structureVersion(spaced.document()) != spacedBefore);
    // Reading changes nothing.
    const quint64 now = structureVersion(document.document());
    QVERIFY(!document.getDocumentElement().firstChildElement("List").isNull());
    QCOMPARE(newList.lastChildElementWith("Guest", "Id", "1").isNull(), true);
    QVERIFY(!newList.attribute("x").size());
    QCOMPARE(structureVersion(document.document()), now);
}

// The test always asks about elements named A and the attribute ID; the columns vary the tree, the
// child asked about and the value. In the shared source the ids are 1, 2, 1, so child 2 is the
// last with id 1 and child 0 is not.
void tst_SXml::isLastChildElementWith_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("index"); // of the child asked about
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("expected");
    const QString three = "<L><A ID=\"1\"/><A ID=\"2\"/><A ID=\"1\"/></L>";
    QTest::newRow("the last of that id") << three << 2 << "1" << true;
    QTest::newRow("a later one has the id") << three << 0 << "1" << false;
    QTest::newRow("only one of that id") << three << 1 << "2" << true;
    QTest::newRow("another id") << three << 1 << "1" << false;
    // A later sibling counts only if its name matches too. B with the same id does not matter, but
    // "a" does, since element names match without case.
    QTest::newRow("other name after it")
        << "<L><A ID=\"1\"/><B ID=\"1\"/></L>" << 0 << "1" << true;
    QTest::newRow("name in another case after it")
        << "<L><A ID=\"1\"/><a ID=\"1\"/></L>" << 0 << "1" << false;
    // The child itself has to fit the name and the attribute; being the last with that id is not
    // enough.
    QTest::newRow("other name itself") << "<L><B ID=\"1\"/></L>" << 0 << "1" << false;
    QTest::newRow("no such attribute") << "<L><A Id2=\"1\"/></L>" << 0 << "1" << false;
}

// Asks the question from the child's side. It must give the same answer as searching from the
// parent and comparing nodes, so the two methods have to follow the same rules for names and
// values.
void tst_SXml::isLastChildElementWith()
{
    // Whatever it answers, lastChildElementWith agrees.
    QFETCH(QString, xml);
    QFETCH(int, index);
    QFETCH(QString, id);
    QFETCH(bool, expected);
    SDocument document;
    QVERIFY(document.setContent(xml.toUtf8(), false));
    const SElement list = document.getDocumentElement();
    const QList<SNode> children = list.childNodes();
    QVERIFY(index < children.size());
    const SNode child = children.at(index);
    // Kept in a variable of its own because both calls take a pointer to its bytes, which is good
    // only as long as the array lives.
    const QByteArray value = id.toUtf8();
    QCOMPARE(child.isLastChildElementWith("A", "ID", value.constData()), expected);
    QCOMPARE(list.lastChildElementWith("A", "ID", value.constData()).node() == child.node(),
             expected);
}

#include "tst_sxml.moc"
