// The dataset tree models (XML over the core's tree, XMP, DOM) and the XML
// highlighter: rows, values, location paths in the user role, XPath and
// location-path evaluation, and the colours of XML text.
#include "guilib/datasets/datasetmodel.h"
#include "guilib/datasets/tests/datasettesting.h"
#include "guilib/datasets/xmlhighlighter.h"
#include "guilib/datasets/xmlmodel.h"
#include "guilib/datasets/xmpmodel.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDomDocument>
#include <QFile>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

using namespace GuiLib;
using DatasetTesting::findRow;
using DatasetTesting::fixture;

namespace {

// Every valid column-0 index below `parent`, depth first.
void allRows(const QAbstractItemModel &model, const QModelIndex &parent, QModelIndexList &rows)
{
    // In XmlModel a text node takes a row number but gives an invalid index. Such gaps are
    // skipped, so the list can be shorter than the sum of the row counts.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (!index.isValid())
            continue;
        rows.append(index);
        allRows(model, index, rows);
    }
}

QStringList displayTexts(const QList<QModelIndex> &indexes)
{
    QStringList texts;
    for (const QModelIndex &index : indexes)
        texts.append(index.data().toString());
    return texts;
}

QStringList childTexts(const QAbstractItemModel &model, const QModelIndex &parent)
{
    // An invalid index adds an empty text instead of being skipped, so a position in the list
    // equals the row number.
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row)
        texts.append(model.index(row, 0, parent).data().toString());
    return texts;
}

QDomDocument domOf(const QByteArray &bytes)
{
    QDomDocument document;
    // Namespace processing is off: node names keep their prefix, and xmlns declarations stay in
    // the tree as attributes, which domRows relies on.
    document.setContent(bytes, false);
    return document;
}

// Closes the warning box the next model shows and keeps its text.
class WarningCatcher : public QObject
{
public:
    // The model opens its box while it is being constructed and returns only when the box is
    // closed. The timer therefore has to run beforehand; its ticks arrive in the box's own event
    // loop.
    WarningCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // With no modal widget, or one that is not a message box, the cast gives null and the
            // tick does nothing; the next one follows 10 ms later.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        m_timer.start(10);
    }
    QString title;
    QString text;

private:
    QTimer m_timer;
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table for
// the slot of the same name, which then runs once per row. The class has no fields, so no state
// passes from one test to the next: each builds its own model or document.
class tst_DatasetModels : public QObject
{
    Q_OBJECT

private slots:
    void xmlModelPassesTheTester();
    void xmlRows_data();
    void xmlRows();
    void xmlElementWithAttributeAndText();
    void xmlMixedContent();
    void xmlXPathSelections_data();
    void xmlXPathSelections();
    void xmlSpecString_data();
    void xmlSpecString();
    void xmlRootAndHeaders();
    void xmlIndentedTextAndLines();
    void xmlUnparsableWarns();
    void jdfPathsEvaluateBack();

    void xmpModelPassesTheTester();
    void xmpLabels();
    void xmpEveryPathEvaluatesBack();
    void xmpPaths_data();
    void xmpPaths();
    void xmpWithoutPacket();
    void xmpDomOrderWithoutText();

    void domModelPassesTheTester();
    void domRows();

    void highlighterColours();
    void highlighterMultiLine();
};

void tst_DatasetModels::xmlModelPassesTheTester()
{
    // The tester walks the model as soon as it is attached and reports broken index, parent or
    // count rules as test failures. Both values of the last constructor argument go through it.
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    QVERIFY(model.isParsed());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    XmlModel lazy(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), false);
    QAbstractItemModelTester lazyTester(&lazy, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void tst_DatasetModels::xmlRows_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("rows");
    // The eight rows are the id attribute and seven child nodes, listed by name in
    // xmlElementWithAttributeAndText.
    QTest::newRow("document element") << "order" << "" << "/order" << 8;
    QTest::newRow("attribute") << "order|@id" << "17" << "/order/@id" << 0;
    // The one row below is the code attribute; the text shows in the value column and gives no row
    // of its own.
    QTest::newRow("text only element") << "order|customer" << "Acme & Sons" << "/order/customer" << 1;
    // findRow stops at the first sibling with the wanted text. The two items share a name, so the
    // path carries a position, while customer, which has no namesake, goes without one.
    QTest::newRow("first of two") << "order|item" << "Plates" << "/order/item[1]" << 2;
    QTest::newRow("comment") << "order|comment" << "a note" << "/order/comment()" << 0;
    // Line breaks inside the text come out as single spaces.
    QTest::newRow("three lines") << "order|note" << "line one line two line three" << "/order/note" << 0;
    QTest::newRow("prefixed") << "order|x:extra" << "value" << "/order/x:extra" << 1;
    QTest::newRow("prefixed attribute") << "order|x:extra|@x:kind" << "k" << "/order/x:extra/@x:kind" << 0;
    QTest::newRow("fourth n") << "order|list|n" << "1" << "/order/list/n[1]" << 0;
}

void tst_DatasetModels::xmlRows()
{
    QFETCH(QString, row);
    QFETCH(QString, value);
    QFETCH(QString, path);
    QFETCH(int, rows);
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    const QModelIndex index = findRow(model, row);
    QVERIFY(index.isValid());
    QCOMPARE(index.siblingAtColumn(1).data().toString(), value);
    QCOMPARE(index.data(Qt::UserRole).toString(), path);
    // Both columns give the same path, so a pick in either cell names the same node.
    QCOMPARE(index.siblingAtColumn(1).data(Qt::UserRole).toString(), path);
    QCOMPARE(model.rowCount(index), rows);
    // Only column 0 has children, which is what Qt's tree views expect.
    QCOMPARE(model.rowCount(index.siblingAtColumn(1)), 0);
    QCOMPARE(index.data(Qt::SizeHintRole).toSize().height(), 18);
    QCOMPARE(index.data(Qt::FontRole).value<QFont>().pointSize(), QApplication::font().pointSize() + 2);
    // The last step decides: "order|x:extra|@x:kind" is an attribute, "order|x:extra" is not.
    const bool attribute = row.section(QLatin1Char('|'), -1).startsWith(QLatin1Char('@'));
    // On other rows a missing foreground converts to the default, invalid QColor, which is what
    // the comparison expects.
    QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>(), attribute ? QColor(255, 85, 0) : QColor());
    QVERIFY(!index.siblingAtColumn(1).data(Qt::ForegroundRole).isValid());
}

void tst_DatasetModels::xmlElementWithAttributeAndText()
{
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    const QModelIndex order = findRow(model, QStringLiteral("order"));
    // Attribute rows first (namespace declarations are none), then the
    // child nodes.
    QCOMPARE(childTexts(model, order),
             QStringList({"@id", "customer", "item", "item", "comment", "note", "list", "x:extra"}));
    const QModelIndex customer = findRow(model, QStringLiteral("order|customer"));
    QCOMPARE(childTexts(model, customer), QStringList{"@code"});
    const QModelIndex code = model.index(0, 1, customer);
    QCOMPARE(code.data().toString(), QStringLiteral("C1"));
    QCOMPARE(code.data(Qt::UserRole).toString(), QStringLiteral("/order/customer/@code"));
    auto *item = static_cast<XmlItem *>(customer.internalPointer());
    QVERIFY(item->isLeafNode());
    QVERIFY(!item->isAttrNode());
    // The flag says whether attributes count. customer has one attribute and a text: 1 with the
    // flag and 0 without, so the text counts in neither.
    QCOMPARE(item->childCount(true), 1);
    QCOMPARE(item->childCount(false), 0);
    // The n elements below it hold text only, which makes list a parent of leaf nodes without
    // being a leaf itself.
    auto *list = static_cast<XmlItem *>(findRow(model, QStringLiteral("order|list")).internalPointer());
    QVERIFY(list->isElemWithLeafChild());
    QVERIFY(!list->isLeafNode());
    auto *attribute = static_cast<XmlItem *>(model.index(0, 0, customer).internalPointer());
    QVERIFY(attribute->isAttrNode());
    QVERIFY(!attribute->isLeafNode());
    QVERIFY(!attribute->isElemWithLeafChild());
}

void tst_DatasetModels::xmlMixedContent()
{
    XmlModel model("<a>first<!--  between  -->second</a>", false, QStringLiteral("XML"), true);
    const QModelIndex a = model.index(0, 0);
    // Row 0 is the text before the comment, row 1 the comment, row 2 the text after it. Text nodes
    // are counted but hand out no index, so code walking these rows has to check isValid.
    QCOMPARE(model.rowCount(a), 3);
    QVERIFY(!model.index(0, 0, a).isValid());
    QVERIFY(!model.index(2, 0, a).isValid());
    const QModelIndex comment = model.index(1, 0, a);
    QVERIFY(comment.isValid());
    QCOMPARE(comment.data().toString(), QStringLiteral("comment"));
    QCOMPARE(comment.siblingAtColumn(1).data().toString(), QStringLiteral("between"));
    // The text nodes select the element's row.
    QCOMPARE(model.evalToIndexes(QStringLiteral("/a/text()")), (QList<QModelIndex>{a, a}));
}

void tst_DatasetModels::xmlXPathSelections_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("text of an element") << "/order/customer/text()" << QStringList{"customer"}
                                        << QStringList{"/order/customer"};
    QTest::newRow("an attribute") << "/order/item[2]/@sku" << QStringList{"@sku"}
                                  << QStringList{"/order/item[2]/@sku"};
    // The elements come first in the result although the expression names the attributes first.
    // Document order would put each sku right after its item, so callers can't rely on either
    // order.
    QTest::newRow("attributes and elements") << "/order/item/@sku | /order/item"
                                             << QStringList{"item", "item", "@sku", "@sku"}
                                             << QStringList{"/order/item[1]", "/order/item[2]",
                                                            "/order/item[1]/@sku", "/order/item[2]/@sku"};
    // The document itself has no row. The next three cases give an empty list as well: no match, a
    // syntax error, and a result that is no node set.
    QTest::newRow("the document") << "/" << QStringList() << QStringList();
    QTest::newRow("nothing") << "/order/missing" << QStringList() << QStringList();
    QTest::newRow("not an expression") << "/order/[" << QStringList() << QStringList();
    QTest::newRow("a number") << "count(//n)" << QStringList() << QStringList();
    QTest::newRow("a comment") << "//comment()" << QStringList{"comment"} << QStringList{"/order/comment()"};
    QTest::newRow("prefixed") << "//x:extra/@x:kind" << QStringList{"@x:kind"}
                              << QStringList{"/order/x:extra/@x:kind"};
}

void tst_DatasetModels::xmlXPathSelections()
{
    QFETCH(QString, expression);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, paths);
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    const QList<QModelIndex> indexes = model.evalToIndexes(expression);
    QCOMPARE(displayTexts(indexes), rows);
    QStringList got;
    for (const QModelIndex &index : indexes) {
        QVERIFY(index.isValid());
        QCOMPARE(index.column(), 0);
        got.append(index.data(Qt::UserRole).toString());
    }
    QCOMPARE(got, paths);
}

void tst_DatasetModels::xmlSpecString_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    // The kind tells the result types apart: 1 is a node set, 2 a boolean, 3 a number, 4 a string.
    QTest::newRow("node set") << "/order/item" << "Node set: 2 element nodes" << 1;
    QTest::newRow("boolean") << "count(//n) = 5" << "Boolean: 1" << 2;
    QTest::newRow("number") << "count(//n)" << "Number: 5" << 3;
    QTest::newRow("string") << "string(/order/@id)" << "String: 17" << 4;
    // The -7 is what the test stored beforehand: an expression that can't be evaluated gives an
    // empty text and leaves the kind alone.
    QTest::newRow("not an expression") << "/order/[" << "" << -7;
}

void tst_DatasetModels::xmlSpecString()
{
    QFETCH(QString, expression);
    QFETCH(QString, text);
    QFETCH(int, kind);
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("XML"), true);
    int got = -7;
    // The call writes got, so the comparison of the kind has to follow it.
    QCOMPARE(model.evalXPathToSpecString(expression, got), text);
    QCOMPARE(got, kind);
}

void tst_DatasetModels::xmlRootAndHeaders()
{
    XmlModel model(fixture(QStringLiteral("order.xml")), false, QStringLiteral("JDF"), true);
    QCOMPARE(model.modelName(), QStringLiteral("JDF"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
    // A null item stands for the root: the index is at row 0 and its item has no parent. The
    // document element's own parent index is still invalid, which makes it a top-level row for Qt.
    const QModelIndex root = model.createIndexFor(nullptr, 0);
    QCOMPARE(root.row(), 0);
    QVERIFY(root.internalPointer());
    QVERIFY(!static_cast<XmlItem *>(root.internalPointer())->parent());
    QVERIFY(!model.parent(model.index(0, 0)).isValid());
    const QModelIndex customer = findRow(model, QStringLiteral("order|customer"));
    // Equality of QModelIndex includes the internal pointer, so this holds only while the model
    // hands out the same item for a node on each call.
    QCOMPARE(model.parent(customer), model.index(0, 0));
    QCOMPARE(model.createIndexFor(static_cast<XmlItem *>(customer.internalPointer()), 1),
             customer.siblingAtColumn(1));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Value"));
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    QCOMPARE(model.flags(customer), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void tst_DatasetModels::xmlIndentedTextAndLines()
{
    const QByteArray flat = "<a><b x=\"1\"><c>t</c></b><b/></a>";
    XmlModel plain(flat, false, QStringLiteral("XML"), true);
    // Without indenting, the document text is the input unchanged.
    QCOMPARE(plain.documentText(), QString::fromUtf8(flat));
    XmlModel indented(flat, true, QStringLiteral("XML"), true);
    const QStringList lines = indented.documentText().split(QLatin1Char('\n'));
    const QModelIndex c = findRow(indented, QStringLiteral("a|b|c"));
    QVERIFY(c.isValid());
    const int line = static_cast<XmlItem *>(c.internalPointer())->node().lineNumber();
    QVERIFY(line >= 1 && line <= lines.size());
    QVERIFY2(lines.at(line - 1).contains(QLatin1String("<c>")), qPrintable(indented.documentText()));
}

void tst_DatasetModels::xmlUnparsableWarns()
{
    // Declared before the model, because the next line returns only once the box has been closed.
    WarningCatcher catcher;
    XmlModel model(fixture(QStringLiteral("broken.xml")), false, QStringLiteral("XML"), true);
    QCOMPARE(catcher.title, QStringLiteral("XmlModel"));
    QCOMPARE(catcher.text, QStringLiteral("Can't parse source xml"));
    QVERIFY(!model.isParsed());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.evalToIndexes(QStringLiteral("//item")).isEmpty());
    // Starts at 9 to show that a model without a parsed document leaves the kind untouched.
    int kind = 9;
    QCOMPARE(model.evalXPathToSpecString(QStringLiteral("count(//item)"), kind), QString());
    QCOMPARE(kind, 9);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void tst_DatasetModels::jdfPathsEvaluateBack()
{
    XmlModel model(fixture(QStringLiteral("job.jdf")), false, QStringLiteral("JDF"), true);
    QModelIndexList rows;
    allRows(model, QModelIndex(), rows);
    // The fixed count keeps the loop below from passing on an empty or shortened list.
    QCOMPARE(rows.size(), 15);
    for (const QModelIndex &index : std::as_const(rows)) {
        const QString path = index.data(Qt::UserRole).toString();
        // Comparing with a list of one demands that a path is unambiguous: one that also matched a
        // namesake would return two rows and fail.
        QCOMPARE(model.evalToIndexes(path), QList<QModelIndex>{index});
    }
}

void tst_DatasetModels::xmpModelPassesTheTester()
{
    const QByteArray packet = fixture(QStringLiteral("packet.xmp"));
    // The bytes go in beside the DOM because the DOM does not keep the order of attributes;
    // xmpDomOrderWithoutText covers the model without them.
    XMPModel model(domOf(packet), nullptr, packet);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // There is one column only, since a property's value is part of its label, as xmpLabels shows.
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
}

void tst_DatasetModels::xmpLabels()
{
    const QByteArray packet = fixture(QStringLiteral("packet.xmp"));
    XMPModel model(domOf(packet), nullptr, packet);
    // A known namespace shows its title, a prefix and the URI, an unknown one the URI alone. The
    // label's prefix may differ from the packet's: it reads xmpMM here, while paths into the same
    // schema begin with xapMM.
    QCOMPARE(childTexts(model, QModelIndex()),
             QStringList({"Dublin Core Properties (dc, http://purl.org/dc/elements/1.1/)",
                          "XMP Media Management Properties (xmpMM, http://ns.adobe.com/xap/1.0/mm/)",
                          "http://example.com/zz/"}));
    const QModelIndex dc = model.index(0, 0);
    // A simple property is labelled with name and value, a container with name and kind; the
    // container's entries are rows below it.
    QCOMPARE(childTexts(model, dc),
             QStringList({"dc:format: application/pdf", "dc:title (alt container)",
                          "dc:creator (seq container)", "dc:subject (bag container)"}));
    // Entries of an alt container are labelled by language, those of the seq container below by a
    // number counted from 1.
    QCOMPARE(childTexts(model, model.index(1, 0, dc)),
             QStringList({"[x-default]: Spring catalogue", "[de]: Fruehjahrskatalog"}));
    QCOMPARE(childTexts(model, model.index(2, 0, dc)),
             QStringList({"[1]: Ann Author", "[2]: Bob Writer"}));
    // This property has a value and a qualifier, and each becomes a row below it.
    QCOMPARE(childTexts(model, model.index(1, 0, model.index(1, 0))),
             QStringList({"rdf:value: original", "stRef:note: first draft"}));
    // A schema row only groups properties and has no path; xmpEveryPathEvaluatesBack recognises it
    // by that.
    QCOMPARE(dc.data(Qt::UserRole).toString(), QString());
    QCOMPARE(dc.data(Qt::SizeHintRole).toSize().height(), 18);
}

void tst_DatasetModels::xmpEveryPathEvaluatesBack()
{
    const QByteArray packet = fixture(QStringLiteral("packet.xmp"));
    XMPModel model(domOf(packet), nullptr, packet);
    QModelIndexList rows;
    allRows(model, QModelIndex(), rows);
    QCOMPARE(rows.size(), 17);
    int checked = 0;
    for (const QModelIndex &index : std::as_const(rows)) {
        const QString path = index.data(Qt::UserRole).toString();
        if (path.isEmpty())
            continue; // a schema row
        const QModelIndex back = model.evalToIndex(path);
        const QString name = static_cast<XMPItem *>(index.internalPointer())->node().nodeName();
        // A property with a value stands for its value row.
        if (name == QLatin1String("xapMM:DerivedFrom"))
            QCOMPARE(back.data().toString(), QStringLiteral("rdf:value: original"));
        else
            QCOMPARE(back, index);
        ++checked;
    }
    // Of the 17 rows the 3 schema rows drop out, so 14 proves that no other row came without a
    // path.
    QCOMPARE(checked, 14);
}

void tst_DatasetModels::xmpPaths_data()
{
    QTest::addColumn<QString>("path");
    // The expected row is named by its label; an empty one means that the path must give no index.
    QTest::addColumn<QString>("row");
    QTest::newRow("simple") << "dc:format" << "dc:format: application/pdf";
    QTest::newRow("alt double quotes") << "dc:title[@xml:lang=\"x-default\"]" << "[x-default]: Spring catalogue";
    QTest::newRow("alt single quotes") << "dc:title[@xml:lang='de']" << "[de]: Fruehjahrskatalog";
    QTest::newRow("alt star") << "dc:title/*[@xml:lang='x-default']" << "[x-default]: Spring catalogue";
    // The creator list has two entries, so last() and 2 lead to the same row, with or without the
    // star step.
    QTest::newRow("seq last") << "dc:creator[last()]" << "[2]: Bob Writer";
    QTest::newRow("seq star") << "dc:creator/*[2]" << "[2]: Bob Writer";
    QTest::newRow("seq index") << "dc:creator[2]" << "[2]: Bob Writer";
    QTest::newRow("bag") << "dc:subject[1]" << "[1]: print";
    QTest::newRow("value") << "xapMM:DerivedFrom" << "rdf:value: original";
    QTest::newRow("qualifier") << "xapMM:DerivedFrom/stRef:note" << "stRef:note: first draft";
    QTest::newRow("second schema by its other prefix") << "stRef:x" << "";
    // Valid positions here are 1 and 2, so 3 and 0 find nothing, and x is no position at all.
    QTest::newRow("seq out of range") << "dc:creator[3]" << "";
    QTest::newRow("seq zero") << "dc:creator[0]" << "";
    QTest::newRow("seq not a number") << "dc:creator[x]" << "";
    // The syntax is narrower than XPath: blanks around the equals sign, a number for an alt entry,
    // or a language without quotes give no row.
    QTest::newRow("alt blanks") << "dc:title[@xml:lang = 'x-default']" << "";
    QTest::newRow("alt by number") << "dc:title[1]" << "";
    QTest::newRow("alt unquoted") << "dc:title[@xml:lang=de]" << "";
    // A path starts directly with a prefixed property name; a slash in front, a missing prefix or
    // an unknown one gives no row.
    QTest::newRow("leading slash") << "/dc:format" << "";
    QTest::newRow("no prefix") << "format" << "";
    QTest::newRow("unknown prefix") << "pdf:Producer" << "";
    // An empty step, a star without a predicate or followed by a name, and an empty or unclosed
    // bracket give an invalid index; none of them falls back to the container's row.
    QTest::newRow("empty step") << "dc:title//*[@xml:lang='de']" << "";
    QTest::newRow("star without predicate") << "dc:creator/*" << "";
    QTest::newRow("star with a name") << "dc:creator/*x[1]" << "";
    QTest::newRow("empty predicate") << "dc:creator[]" << "";
    QTest::newRow("open predicate") << "dc:creator[1" << "";
    QTest::newRow("missing property") << "dc:rights" << "";
    QTest::newRow("below a leaf") << "dc:format/dc:x" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_DatasetModels::xmpPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, row);
    const QByteArray packet = fixture(QStringLiteral("packet.xmp"));
    XMPModel model(domOf(packet), nullptr, packet);
    const QModelIndex index = model.evalToIndex(path);
    QCOMPARE(index.isValid(), !row.isEmpty());
    // An invalid index returns an empty variant, whose text equals the empty row, so this line
    // holds for failing paths too. The validity check before it tells them apart from a row with
    // an empty label.
    QCOMPARE(index.data().toString(), row);
}

void tst_DatasetModels::xmpWithoutPacket()
{
    // One document has no xmpmeta element, the other an empty one. Both give a model without rows,
    // an invalid index for a path and a null description item.
    for (const QByteArray &text : {QByteArray("<a/>"), QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")}) {
        XMPModel model(domOf(text));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.evalToIndex(QStringLiteral("dc:format")).isValid());
        QVERIFY(!model.getDescriptionItem(QStringLiteral("dc")));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
}

void tst_DatasetModels::xmpDomOrderWithoutText()
{
    // Without the packet text the DOM's attribute order decides; the schema
    // is still one of the known names or a namespace value.
    const QByteArray packet = fixture(QStringLiteral("packet.xmp"));
    XMPModel model(domOf(packet));
    QCOMPARE(model.index(0, 0).data().toString(),
             QStringLiteral("Dublin Core Properties (dc, http://purl.org/dc/elements/1.1/)"));
    // Positions in a container follow the order of child elements, which the DOM does keep, so
    // this lookup needs no packet text.
    QVERIFY(model.evalToIndex(QStringLiteral("dc:creator[2]")).isValid());
}

void tst_DatasetModels::domModelPassesTheTester()
{
    DatasetModel model(domOf(fixture(QStringLiteral("order.xml"))), QStringLiteral("XML"), true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With false the items are made on demand, so the tester also covers rows that come into being
    // while it asks for them.
    DatasetModel lazy(domOf(fixture(QStringLiteral("order.xml"))), QStringLiteral("XML"), false);
    QAbstractItemModelTester lazyTester(&lazy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.modelName(), QStringLiteral("XML"));
}

void tst_DatasetModels::domRows()
{
    DatasetModel model(domOf(fixture(QStringLiteral("order.xml"))), QStringLiteral("XML"), false);
    // The XML declaration is a node of the document too.
    QCOMPARE(childTexts(model, QModelIndex()), QStringList({"xml", "order"}));
    // Row 0 is the XML declaration, so the document element sits one row lower than in XmlModel.
    const QModelIndex order = model.index(1, 0);
    QCOMPARE(order.data(Qt::UserRole).toString(), QStringLiteral("/order"));
    // Child nodes first, then the attributes.
    // (the DOM keeps attributes in no particular order)
    const QStringList rows = childTexts(model, order);
    QCOMPARE(rows.mid(0, 7),
             QStringList({"customer", "item", "item", "#comment", "note", "list", "x:extra"}));
    // Sorted before comparing, as their order is not fixed. The namespace declaration is a row
    // here, whereas XmlModel lists none.
    QStringList attributes = rows.mid(7);
    attributes.sort();
    QCOMPARE(attributes, QStringList({"@id", "@xmlns:x"}));
    const QModelIndex customer = model.index(0, 0, order);
    QCOMPARE(model.rowCount(customer), 1);
    // The value of this element is empty although it holds text; XmlModel shows "Acme & Sons" in
    // the same place.
    QCOMPARE(customer.siblingAtColumn(1).data().toString(), QString());
    const QModelIndex code = model.index(0, 0, customer);
    QCOMPARE(code.data().toString(), QStringLiteral("@code"));
    QCOMPARE(code.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 85, 0));
    QCOMPARE(code.siblingAtColumn(1).data().toString(), QStringLiteral("C1"));
    QCOMPARE(code.data(Qt::UserRole).toString(), QStringLiteral("/order/customer/@code"));
    // The first of two namesakes has no position and the second gets [2], while XmlModel writes
    // item[1] for the first. Paths of the two models can't be compared as strings.
    QCOMPARE(model.index(1, 0, order).data(Qt::UserRole).toString(), QStringLiteral("/order/item"));
    QCOMPARE(model.index(0, 0, model.index(2, 0, order)).data(Qt::UserRole).toString(),
             QStringLiteral("/order/item[2]/@sku"));
    QCOMPARE(model.rowCount(order.siblingAtColumn(1)), 0);
    QVERIFY(!model.parent(order).isValid());
    auto *list = static_cast<DomItem *>(model.index(5, 0, order).internalPointer());
    QVERIFY(!list->isElemWithLeafChild()); // no child item made yet
    // isElemWithLeafChild looks at child items already made, so in a model built with false its
    // answer turns true only after this call.
    model.loadAllChild(list);
    QVERIFY(list->isElemWithLeafChild());
    QVERIFY(static_cast<DomItem *>(code.internalPointer())->isAttrNode());
    // An attribute row asked for before any child row is still that
    // attribute: its row does not depend on what was made before.
    DatasetModel fresh(domOf(fixture(QStringLiteral("order.xml"))), QStringLiteral("XML"), false);
    const QModelIndex freshOrder = fresh.index(1, 0);
    // Seven child nodes take rows 0 to 6 and two attributes rows 7 and 8, so 8 is the last valid
    // row and 9 must give none.
    const QModelIndex lastRow = fresh.index(8, 0, freshOrder);
    QVERIFY(lastRow.isValid());
    QCOMPARE(lastRow.data().toString(), rows.at(8));
    QVERIFY(!fresh.index(9, 0, freshOrder).isValid());
    // A value over lines is one line.
    DatasetModel lines(domOf("<a v=\"x\ny\"><b>1</b></a>"), QString(), true);
    // Below the root element row 0 is the child b and row 1 the attribute v; column 1 holds its
    // value.
    const QModelIndex v = lines.index(1, 1, lines.index(0, 0));
    QCOMPARE(v.data().toString(), QStringLiteral("x y"));
}

void tst_DatasetModels::highlighterColours()
{
    QTextDocument document(QStringLiteral(
        "<?xml version=\"1.0\"?>\n<a x=\"1\">&amp;text</a>\n<b><c/></b>"));
    XMLHighlighter highlighter(&document);
    QVERIFY(!highlighter.isHighlighting());
    // Reads the block layout, where QSyntaxHighlighter keeps its formats apart from the document's
    // own. With no range over the position the invalid QColor comes back, which the checks take as
    // uncoloured; where ranges overlap, the last one wins.
    auto colourAt = [&document](int blockNumber, int position) {
        const QTextBlock block = document.findBlockByNumber(blockNumber);
        QColor colour;
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (position >= range.start && position < range.start + range.length)
                colour = range.format.foreground().color();
        }
        return colour;
    };
    QCOMPARE(colourAt(1, 1), QColor()); // off at construction
    // The formats must be in place when highlight returns, because the checks follow without a
    // turn of the event loop.
    highlighter.highlight(2);
    QVERIFY(highlighter.isHighlighting());
    QCOMPARE(colourAt(1, 0), QColor(0, 0, 255));   // "<"
    // In block 1 position 1 is the tag name a, 3 the attribute name x, 5 the opening quote of its
    // value; 10 lies inside the reference, which spans 9 to 13, and 15 in the text after it.
    QCOMPARE(colourAt(1, 1), QColor(0, 128, 0));   // tag name
    QCOMPARE(colourAt(1, 3), QColor(128, 0, 128)); // attribute name
    QCOMPARE(colourAt(1, 5), QColor(0, 0, 255));   // "=" and its value
    QCOMPARE(colourAt(1, 10), QColor(0, 0, 255));  // reference
    QCOMPARE(colourAt(1, 15), QColor());           // text
    QCOMPARE(colourAt(0, 3), QColor(0, 0, 255));   // declaration
    // References and comments are drawn bold: Qt's bold weight, not the
    // old numeric 75, which is thinner than Thin on today's scale.
    auto weightAt = [&document](int blockNumber, int position) {
        // Stays at -1 when no range covers the position, which is no valid font weight.
        int weight = -1;
        for (const QTextLayout::FormatRange &range :
             document.findBlockByNumber(blockNumber).layout()->formats()) {
            if (position >= range.start && position < range.start + range.length)
                weight = range.format.fontWeight();
        }
        return weight;
    };
    QCOMPARE(weightAt(1, 10), int(QFont::Bold)); // reference
    QVERIFY(weightAt(1, 1) < int(QFont::Bold));  // tag name
    // Zero switches highlighting off and must also take away the formats already set.
    highlighter.highlight(0);
    QVERIFY(document.findBlockByNumber(1).layout()->formats().isEmpty());
}

void tst_DatasetModels::highlighterMultiLine()
{
    // Makes six blocks: two closed comments in block 0, one comment running from block 1 to 3, and
    // a CDATA section over blocks 4 and 5.
    QTextDocument document(QStringLiteral(
        "<a><!-- one --><b/><!-- two --></a>\n<!-- open\nstill\nclosed -->"
        "<c/>\n<![CDATA[ data\nmore ]]><d/>"));
    XMLHighlighter highlighter(&document);
    highlighter.highlight(1);
    auto formatAt = [&document](int blockNumber, int position) {
        QTextCharFormat format;
        for (const QTextLayout::FormatRange &range :
             document.findBlockByNumber(blockNumber).layout()->formats()) {
            if (position >= range.start && position < range.start + range.length)
                format = range.format;
        }
        return format;
    };
    const QColor grey(160, 160, 164);
    QCOMPARE(formatAt(0, 5).foreground().color(), grey);
    QVERIFY(formatAt(0, 5).fontItalic());
    QCOMPARE(formatAt(0, 5).fontWeight(), int(QFont::Bold));
    QCOMPARE(formatAt(0, 22).foreground().color(), grey);
    // The comments of block 0 span 3 to 14 and 19 to 30. A match running on to the last end mark
    // would colour the tag name at 16 grey.
    QCOMPARE(formatAt(0, 16).foreground().color(), QColor(0, 128, 0)); // <b/> between them
    // The block state carries an open construct into the next block: 2 for a comment, 1 for a
    // CDATA section, 0 for neither. Block 2 holds no comment mark of its own and turns grey
    // through this state alone.
    QCOMPARE(document.findBlockByNumber(1).userState(), 2);
    QCOMPARE(formatAt(2, 1).foreground().color(), grey);
    QCOMPARE(formatAt(3, 2).foreground().color(), grey);
    QCOMPARE(document.findBlockByNumber(3).userState(), 0);
    // The comment ends at position 9, so tag colouring has to resume within the same block.
    QCOMPARE(formatAt(3, 11).foreground().color(), QColor(0, 128, 0)); // <c/> after the close
    QCOMPARE(document.findBlockByNumber(4).userState(), 1);
    QCOMPARE(formatAt(5, 0).foreground().color(), QColor(Qt::black));
    // The section closes at position 7, and the tag name at 9 has its own colour again.
    QCOMPARE(formatAt(5, 9).foreground().color(), QColor(0, 128, 0));
}

// Supplies main with a QApplication, which the font checks and the warning box need.
QTEST_MAIN(tst_DatasetModels)
#include "tst_datasetmodels.moc"
