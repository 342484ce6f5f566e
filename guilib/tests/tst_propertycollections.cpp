/*
 * Tests how PropertyCollection turns a flow, or one object inside a flow, into a tree of
 * properties. Each test but the one for null objects builds a small XML string, parses it with
 * Flow::openFromString and hands the result to a collection. The helpers childTags and generic
 * then read the tree back: one lists direct children in order, the other finds a property at any
 * depth. Flow and object must outlive the collection that is given their address, so they are
 * declared first and destroyed last.
 */
#include "core/flow/flow.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/propertycollection.h"
#include "guilib/tests/doubles/fakepropertyparent.h"

#include <QTest>

#include <memory>

using GuiLib::GenericProperty;
using GuiLib::IProperty;
using GuiLib::IPropertyGroup;
using GuiLib::PropertyCollection;

namespace {

// Both fragments go in through one two-argument arg() call, which replaces in a single pass, so a
// %1 inside headerFields would stay as text instead of taking objectFields. The object id 7 is
// what the tests pass to getFlowObject, so the two must change together.
QString flowXml(const QString &headerFields, const QString &objectFields)
{
    return QStringLiteral("<Data Id=\"f1\"><Header><Fields>%1</Fields></Header>"
                          "<Object Id=\"7\" Class=\"Object\"><Fields>%2</Fields></Object></Data>")
        .arg(headerFields, objectFields);
}

// Lists direct children only, in collection order. The false argument counts children whose
// dependency currently hides them, so the result describes the structure and not what is shown.
QStringList childTags(IProperty *node)
{
    QStringList tags;
    // The cast gives null for a null node or one that is not a group; the loop condition then
    // stops at once and the list is empty, just as for a group without children.
    auto *group = qobject_cast<IPropertyGroup *>(node);
    for (int i = 0; group && i < group->propertyCount(false); ++i)
        tags.append(group->propertyAt(i, false)->tag());
    return tags;
}

// Searches below the root at any depth, so it also reaches a dependent nested under its
// controller. Returns null if the tag is not found or the property is of another class.
GenericProperty *generic(IProperty *root, const QString &tag)
{
    return qobject_cast<GenericProperty *>(IProperty::findProperty(root, tag));
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with its table by the _data suffix, so
// a test and its table have to be renamed together.
class TestPropertyCollections : public QObject
{
    Q_OBJECT

private slots:
    void flowProperties_data();
    void flowProperties();
    void flowWithoutHeader();
    void objectFieldsBecomeProperties();
    void dependentsLandUnderTheirControllers_data();
    void dependentsLandUnderTheirControllers();
    void unreachableDependentsAreDropped_data();
    void unreachableDependentsAreDropped();
    void hiddenFieldsGiveNoProperty_data();
    void hiddenFieldsGiveNoProperty();
    void nullObjectGivesEmptyCollection();
};

// The rows differ in the image path alone: an empty path must select the sub type "none", a filled
// one "choosefile".
void TestPropertyCollections::flowProperties_data()
{
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QString>("imageSubType");
    QTest::newRow("no background") << "" << "none";
    QTest::newRow("background") << "/images/bg.png" << "choosefile";
}

void TestPropertyCollections::flowProperties()
{
    QFETCH(QString, imagePath);
    QFETCH(QString, imageSubType);
    // The path is put into the header fragment before flowXml sees it, so flowXml receives
    // finished XML with no placeholder left.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(flowXml(
        QStringLiteral("<Name>Proofs</Name><Description>Daily proofs</Description>"
                       "<ImagePath>%1</ImagePath><HeaderImagePath>/h.png</HeaderImagePath>")
            .arg(imagePath),
        QString())));
    QVERIFY(flow);
    FakePropertyParent owner;
    PropertyCollection collection(flow.get(), QString(), &owner);
    QCOMPARE(collection.tag(), QString());
    QCOMPARE(childTags(&collection),
             (QStringList{"Name", "Description", "ImagePath", "HeaderImagePath"}));

    // One row per header property. A null editors entry means the editor string shared by both
    // image properties, held in images below.
    struct Expected
    {
        const char *tag;
        const char *name;
        const char *editors;
        const char *toolTip;
        QString value;
        QString subType;
    };
    const QString images = QStringLiteral("none;choosefile|Image files (*.png *.jpg)");
    const Expected expected[] = {
        {"Name", "Name", "inline", "Name of the flow", "Proofs", "inline"},
        {"Description", "Description", "description", "Description of the flow", "Daily proofs",
         "description"},
        {"ImagePath", "Background image", nullptr, "Path to the background image file",
         imagePath, imageSubType},
        {"HeaderImagePath", "Header image", nullptr, "Path to the header image file", "/h.png",
         "choosefile"},
    };
    for (const Expected &row : expected) {
        GenericProperty *property = generic(&collection, QString::fromLatin1(row.tag));
        // QVERIFY2 leaves the test on failure, so the lines below never use a null pointer, and
        // the message names the tag that was missing.
        QVERIFY2(property, row.tag);
        QCOMPARE(property->name(), QString::fromLatin1(row.name));
        QCOMPARE(property->type(), QStringLiteral("string"));
        QCOMPARE(property->editors(), row.editors ? QString::fromLatin1(row.editors) : images);
        QCOMPARE(property->toString(), row.value);
        QCOMPARE(property->subType(), row.subType);
        QVERIFY(property->toolTip().contains(QString::fromLatin1(row.toolTip)));
        QCOMPARE(property->parent(), &collection);
    }
}

// The four flow properties exist even when the XML has no Header element: their number stays 4,
// the name reads as an empty string and the image path falls back to "none".
void TestPropertyCollections::flowWithoutHeader()
{
    std::unique_ptr<DVCore::Flow> flow(
        DVCore::Flow::openFromString(QStringLiteral("<Data Id=\"f2\"/>")));
    QVERIFY(flow);
    PropertyCollection collection(flow.get(), QStringLiteral("Flow"), nullptr);
    QCOMPARE(collection.propertyCount(false), 4);
    QCOMPARE(generic(&collection, QStringLiteral("Name"))->toString(), QString());
    QCOMPARE(generic(&collection, QStringLiteral("ImagePath"))->subType(), QStringLiteral("none"));
}

// Covers how field attributes map to a property: LocalizedTagName gives the name, Type the type,
// Tooltip the tool tip and the element text the value.
void TestPropertyCollections::objectFieldsBecomeProperties()
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(flowXml(
        QString(),
        QStringLiteral(
            "<Count LocalizedTagName=\"Number of copies\" Editor=\"inline\" Type=\"number\" "
            "Tooltip=\"How many\">3</Count>"
            "<Script LocalizedTagName=\"Script\" Editor=\"inline;scriptexp\" Subtype=\"\" "
            "Type=\"string\">x</Script>"
            "<Image LocalizedTagName=\"Image\" Editor=\"choosefile;inline\" Type=\"path\">/a</Image>"
            "<Untipped LocalizedTagName=\"Untipped name\" Editor=\"inline\" Type=\"string\"/>"))));
    QVERIFY(flow);
    DVCore::FlowObject object = flow->getFlowObject(QStringLiteral("7"));
    QVERIFY(!object.isNull());
    FakePropertyParent owner;
    PropertyCollection collection(&object, QString(), &owner);
    QCOMPARE(childTags(&collection), (QStringList{"Count", "Script", "Image", "Untipped"}));

    GenericProperty *count = generic(&collection, QStringLiteral("Count"));
    QCOMPARE(count->name(), QStringLiteral("Number of copies"));
    QCOMPARE(count->type(), QStringLiteral("number"));
    QCOMPARE(count->toString(), QStringLiteral("3"));
    QCOMPARE(count->subType(), QStringLiteral("inline")); // the first editor id
    QVERIFY(count->toolTip().contains(QStringLiteral("How many")));
    QVERIFY(!count->isDependent());
    // The sub type comes from the first entry of the editor list: "inline;scriptexp" gives
    // "inline" and "choosefile;inline" gives "choosefile". The empty Subtype attribute on Script
    // does not change that.
    QCOMPARE(generic(&collection, QStringLiteral("Script"))->subType(), QStringLiteral("inline"));
    QCOMPARE(generic(&collection, QStringLiteral("Image"))->subType(),
             QStringLiteral("choosefile"));
    // Without a tool tip the field's localized name stands in.
    QVERIFY(generic(&collection, QStringLiteral("Untipped"))
                ->toolTip()
                .contains(QStringLiteral("Untipped name")));

    // The owner is asked, the collection has none of its own.
    owner.invalidTags.insert(QStringLiteral("Count"), QStringLiteral("Too many"));
    // The message was added after the collection was built, so this holds only if validity is
    // looked up at the time of the call.
    QVERIFY(!count->isValid());
}

// Same four fields in three document orders, with one expected tree for all. In "reversed" each
// dependent comes before its controller, so a single pass that attaches fields to controllers
// already seen would fail.
void TestPropertyCollections::dependentsLandUnderTheirControllers_data()
{
    QTest::addColumn<QStringList>("order");
    const QStringList all = {"Mode", "Level", "Detail", "Other"};
    QTest::newRow("controllers first") << all;
    QTest::newRow("dependent first") << QStringList{"Detail", "Mode", "Level", "Other"};
    QTest::newRow("reversed") << QStringList{"Other", "Detail", "Level", "Mode"};
}

void TestPropertyCollections::dependentsLandUnderTheirControllers()
{
    QFETCH(QStringList, order);
    // Describes a tree two levels deep: Mode controls Level and Other, and Level controls Detail.
    // QMap sorts by key, so the document order has to come from the order column, not from this
    // map.
    const QMap<QString, QString> fields = {
        {"Mode", "<Mode LocalizedTagName=\"Mode\" Editor=\"inline\" Type=\"bool\">Yes</Mode>"},
        {"Level", "<Level LocalizedTagName=\"Level\" Editor=\"inline\" Type=\"bool\" "
                  "Dependency=\"Mode\" Dependencyvalue=\"Yes\">Yes</Level>"},
        {"Detail", "<Detail LocalizedTagName=\"Detail\" Editor=\"inline\" Type=\"string\" "
                   "Dependency=\"Level\" Dependencyvalue=\"Yes;Maybe\">d</Detail>"},
        {"Other", "<Other LocalizedTagName=\"Other\" Editor=\"inline\" Type=\"string\" "
                  "Dependency=\"Mode\" Dependencyvalue=\"Yes\" "
                  "DependencyCondition=\"Not-equals\">o</Other>"},
    };
    QString xml;
    for (const QString &tag : order)
        xml += fields.value(tag);
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(flowXml(QString(), xml)));
    DVCore::FlowObject object = flow->getFlowObject(QStringLiteral("7"));
    PropertyCollection collection(&object, QString(), nullptr);

    // Mode is the one field without a Dependency, so it alone stays at the top level.
    QCOMPARE(childTags(&collection), QStringList{"Mode"});
    GenericProperty *mode = generic(&collection, QStringLiteral("Mode"));
    GenericProperty *level = generic(&collection, QStringLiteral("Level"));
    GenericProperty *detail = generic(&collection, QStringLiteral("Detail"));
    GenericProperty *other = generic(&collection, QStringLiteral("Other"));
    QVERIFY(mode && level && detail && other);
    QCOMPARE(level->parent(), mode);
    QCOMPARE(other->parent(), mode);
    QCOMPARE(detail->parent(), level);
    QVERIFY(level->isDependent());
    QCOMPARE(level->dependencyValue().toString(), QStringLiteral("Yes"));
    // Level has no DependencyCondition attribute, so this checks the default.
    QCOMPARE(level->dependencyCondition(), QStringLiteral("Equals"));
    QCOMPARE(other->dependencyCondition(), QStringLiteral("Not-equals"));

    // Shown under the values they name.
    QCOMPARE(mode->propertyCount(true), 1);
    QCOMPARE(mode->propertyAt(0, true), level);
    // Detail accepts a list, "Yes;Maybe", and Level's value "Yes" is one of its entries.
    QCOMPARE(level->propertyAt(0, true), detail);
    // Changing Mode to "No" swaps the two: Level no longer matches and Other does. Index 0 counts
    // visible children only, so it now gives Other wherever that stands among the siblings.
    mode->setValue(QStringLiteral("No"), true, false);
    QCOMPARE(mode->propertyCount(true), 1);
    QCOMPARE(mode->propertyAt(0, true), other);
}

// A dependent is kept only if its chain of controllers ends at a top-level property. In "cycle", A
// waits for B and B for A, so neither has a place, while the independent C stays.
void TestPropertyCollections::unreachableDependentsAreDropped_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("cycle") << "<A Editor=\"inline\" Dependency=\"B\" Dependencyvalue=\"x\"/>"
                              "<B Editor=\"inline\" Dependency=\"A\" Dependencyvalue=\"x\"/>"
                              "<C Editor=\"inline\"/>"
                           << QStringList{"C"};
    QTest::newRow("own controller")
        << "<A Editor=\"inline\" Dependency=\"A\" Dependencyvalue=\"x\"/><C Editor=\"inline\"/>"
        << QStringList{"C"};
    // Hidden has no Editor and so yields no property, which leaves A without a parent even though
    // the field exists and its value matches.
    QTest::newRow("controller without editor")
        << "<Hidden>1</Hidden><A Editor=\"inline\" Dependency=\"Hidden\" Dependencyvalue=\"1\"/>"
           "<C Editor=\"inline\"/>"
        << QStringList{"C"};
    QTest::newRow("controller hidden") << "<Hidden Editor=\"HIDE\">1</Hidden>"
                                          "<A Editor=\"inline\" Dependency=\"Hidden\" "
                                          "Dependencyvalue=\"1\"/>"
                                       << QStringList();
    // The loss passes down the chain: A goes because Nowhere does not exist, and B goes because
    // its controller A is gone.
    QTest::newRow("missing controller")
        << "<A Editor=\"inline\" Dependency=\"Nowhere\" Dependencyvalue=\"1\"/>"
           "<B Editor=\"inline\" Dependency=\"A\" Dependencyvalue=\"1\"/><C Editor=\"inline\"/>"
        << QStringList{"C"};
}

void TestPropertyCollections::unreachableDependentsAreDropped()
{
    QFETCH(QString, fields);
    QFETCH(QStringList, kept);
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(flowXml(QString(), fields)));
    DVCore::FlowObject object = flow->getFlowObject(QStringLiteral("7"));
    PropertyCollection collection(&object, QString(), nullptr);
    QCOMPARE(childTags(&collection), kept);
    // childTags sees the top level only, so the whole tree is searched too, in case a dropped
    // field was hung below another one. Tags a row does not use are simply not found.
    for (const char *tag : {"A", "B", "Hidden"})
        QVERIFY2(!IProperty::findProperty(&collection, QString::fromLatin1(tag)), tag);
}

// Each entry is pasted right behind the tag name, hence the leading blank: the first row gives
// <Secret Editor="hide">, the last plain <Secret>. The three spellings of "hide" must act alike.
void TestPropertyCollections::hiddenFieldsGiveNoProperty_data()
{
    QTest::addColumn<QString>("editorAttribute");
    QTest::newRow("hide") << " Editor=\"hide\"";
    QTest::newRow("Hide") << " Editor=\"Hide\"";
    QTest::newRow("HIDE") << " Editor=\"HIDE\"";
    QTest::newRow("empty") << " Editor=\"\"";
    QTest::newRow("absent") << "";
}

// Shown guards the other side: its editor id "hidden" is not "hide", so the field must still
// become a property.
void TestPropertyCollections::hiddenFieldsGiveNoProperty()
{
    QFETCH(QString, editorAttribute);
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(
        flowXml(QString(), QStringLiteral("<Secret%1>s</Secret><Shown Editor=\"hidden;inline\"/>")
                               .arg(editorAttribute))));
    DVCore::FlowObject object = flow->getFlowObject(QStringLiteral("7"));
    PropertyCollection collection(&object, QString(), nullptr);
    QCOMPARE(childTags(&collection), QStringList{"Shown"});
}

// Covers two kinds of nothing: a default-constructed object passed by address, and a null pointer.
// Both must give zero properties.
void TestPropertyCollections::nullObjectGivesEmptyCollection()
{
    DVCore::FlowObject none;
    PropertyCollection collection(&none, QStringLiteral("Nothing"), nullptr);
    QCOMPARE(collection.propertyCount(false), 0);
    // The cast picks the constructor, since a collection can be built from a Flow pointer as well
    // and a bare nullptr would fit either.
    PropertyCollection noPointer(static_cast<DVCore::FlowObject *>(nullptr), QString(), nullptr);
    QCOMPARE(noPointer.propertyCount(false), 0);
}

// Generates main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file, and that output needs the full class definition above it.
QTEST_MAIN(TestPropertyCollections)
#include "tst_propertycollections.moc"
