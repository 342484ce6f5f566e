/*
 * Tests a tree of properties with Qt Test: how a node picks its sub type, accepts or refuses a
 * value, reports changes, and lists the children that depend on its value. The tests build nodes
 * with the helpers below, hang them under a GenericProperty or a PropertyCollection, change a
 * value and then compare the visible list, the signal count or the text shown. Ownership matters
 * throughout: a parent deletes the children it still holds, while a removed or refused child
 * belongs to the caller again. Data functions feed rows to the test of the same name, and each row
 * builds its own property.
 */
#include "guilib/property/genericproperty.h"
#include "guilib/property/propertycollection.h"
#include "guilib/tests/doubles/fakepropertyparent.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QValidator>

#include <memory>

using GuiLib::GenericProperty;
using GuiLib::IProperty;
using GuiLib::PropertyCollection;

namespace {

// Passes the tag as the name too and leaves the description empty, which is why a property built
// here has an empty tool tip. With no owner given, the property has no parent and the returned
// pointer is its sole owner.
std::unique_ptr<GenericProperty> makeProperty(const QString &value, const QString &tag,
                                              const QString &type, const QString &editors,
                                              const QString &subType = QString(),
                                              IPropertyParent *owner = nullptr)
{
    return std::make_unique<GenericProperty>(value, tag, tag, type, editors, QString(), subType,
                                             owner);
}

// Returns a child without a parent, so the caller must add it to one or delete it. The values are
// a semicolon-separated list that the condition, "Equals" or "Not-equals", compares with the
// parent's value.
GenericProperty *dependent(const QString &tag, const QString &values, const QString &condition)
{
    auto *child = new GenericProperty(QString(), tag, tag, QStringLiteral("string"),
                                      QStringLiteral("inline"), QString(), QString(), nullptr);
    // The dependency is complete before the child joins a parent, because tests read the visible
    // list straight after addProperty(), with no setValue() in between.
    child->setDependent(true);
    child->setDependencyCondition(condition);
    child->setDependencyValue(values);
    return child;
}

// root > "Mode" (value "A") > "Hidden", shown only for "B".
GenericProperty *addModeWithHiddenDependent(PropertyCollection &root, GenericProperty *&hidden)
{
    // Once added, root owns mode and mode owns hidden, so the returned pointer and the out
    // parameter are for looking only and end with root.
    auto *mode = new GenericProperty("A", "Mode", "Mode", "string", "inline", QString(),
                                     QString(), nullptr);
    hidden = dependent(QStringLiteral("Hidden"), QStringLiteral("B"), QStringLiteral("Equals"));
    mode->addProperty(hidden);
    root.addProperty(mode);
    return mode;
}

// Collects tags in the order of the visible list, which can differ from the order of the children
// themselves.
QStringList visibleTags(const GuiLib::IPropertyGroup &group)
{
    QStringList tags;
    // The argument true limits count and index to visible children. Both calls must use the same
    // flag, since propertyAt() gives null past the end of its list and the result is dereferenced
    // here.
    for (int i = 0; i < group.propertyCount(true); ++i)
        tags.append(group.propertyAt(i, true)->tag());
    return tags;
}

} // namespace

// The owner of a tree as a receiver of propertyChanged().
class ChangeCounter : public QObject
{
    Q_OBJECT

public:
    // A running total over every connected node; nothing resets it, so a test compares it with the
    // sum of all changes so far.
    int count = 0;

public slots:
    void changed() { ++count; }
};

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after. A new test has to be declared here to be run.
class TestPropertyTree : public QObject
{
    Q_OBJECT

private slots:
    void subTypeChosenAtConstruction_data();
    void subTypeChosenAtConstruction();
    void setValueSignals();
    void inlineValuesAreValidated_data();
    void inlineValuesAreValidated();
    void visibleDependents_data();
    void visibleDependents();
    void removingADependentUnlistsIt();
    void childrenDeletedOnce();
    void insertPastTheEndAddsNothing();
    void findProperty();
    void saveAsCDATA_data();
    void saveAsCDATA();
    void toolTipWarnsWhenInvalid();
    void displayTextAndValidity();
    void receiverReachesEveryNode();
};

// The column names must match the QFETCH names in the test, and each type must be the same on both
// sides.
void TestPropertyTree::subTypeChosenAtConstruction_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<bool>("manages");
    QTest::addColumn<QString>("subType");
    // Two real editors give the user a choice, so the property manages a sub type and starts with
    // inline.
    QTest::newRow("inline and scriptexp") << "X" << "1" << "inline;scriptexp" << true << "inline";
    QTest::newRow("inline alone") << "X" << "1" << "inline" << false << "";
    // The entries hidden and popup are flags, not editors, which leaves inline as the single
    // editor and nothing to manage.
    QTest::newRow("flags do not count") << "X" << "1" << "inline;hidden;popup" << false << "";
    // Tag and value decide together: the same value and editors give automanaged for the tag Path
    // but inline for Folder in the next row.
    QTest::newRow("automanaged path") << "Path" << "#automanaged#"
                                      << "choosefolder;automanaged;inline" << true
                                      << "automanaged";
    QTest::newRow("other tag") << "Folder" << "#automanaged#" << "choosefolder;automanaged;inline"
                               << true << "inline";
    QTest::newRow("no inline editor") << "X" << "" << "choosefile;none" << false << "";
}

void TestPropertyTree::subTypeChosenAtConstruction()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QString, editors);
    QFETCH(bool, manages);
    QFETCH(QString, subType);
    // No sub type is passed, so the constructor has to choose one from the tag, the value and the
    // editors.
    auto property = makeProperty(value, tag, QStringLiteral("string"), editors);
    QCOMPARE(property->managesSubType(), manages);
    QCOMPARE(property->subType(), subType);
}

// One property goes through all the steps, so each expected count builds on the one before. The
// second argument of setValue() silences the signal and the third forces it for an equal value.
void TestPropertyTree::setValueSignals()
{
    auto property = makeProperty(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("string"),
                                 QStringLiteral("inline;sltextwithvar"));
    QSignalSpy changed(property.get(), &IProperty::propertyChanged);
    // The sub type chosen at construction has no previous sub type yet.
    QCOMPARE(property->subType(), QStringLiteral("inline"));
    // Choosing the sub type that is already set is no change, so storing the equal value "a"
    // afterwards emits nothing.
    property->setSubType(QStringLiteral("inline"));
    property->setValue(QStringLiteral("a"), false, false);
    QCOMPARE(changed.count(), 0);
    // The value is still "a", but the forced call emits, taking the count from 0 to 1.
    property->setValue(QStringLiteral("a"), false, true);
    QCOMPARE(changed.count(), 1);
    property->setValue(QStringLiteral("b"), false, false);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(property->prevValue().toString(), QStringLiteral("a"));
    // A silent call still stores the value; it just leaves the count at 2.
    property->setValue(QStringLiteral("c"), true, false); // silent
    QCOMPARE(changed.count(), 2);
    QCOMPARE(property->value().toString(), QStringLiteral("c"));
    // A new sub type makes the next setValue() emit even though the value stays "c", so listeners
    // learn of the switch: 2 becomes 3.
    property->setSubType(QStringLiteral("sltextwithvar"));
    property->setValue(QStringLiteral("c"), false, false);
    QCOMPARE(changed.count(), 3);
    // Setting the same sub type a second time leaves no difference to report, so the count stays
    // at 3.
    property->setSubType(QStringLiteral("sltextwithvar"));
    property->setValue(QStringLiteral("c"), false, false);
    QCOMPARE(changed.count(), 3);
    // Values waiting for related properties also count as a change, so the equal value "c" is
    // reported once more and the count reaches 4.
    property->setPendingRelatedValues({{QStringLiteral("FTPPort"), QStringLiteral("21")}});
    property->setValue(QStringLiteral("c"), false, false);
    QCOMPARE(changed.count(), 4);
}

// A refused text leaves the starting value "5" in place and emits nothing, so such rows expect "5"
// and 0.
void TestPropertyTree::inlineValuesAreValidated_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("emitted");
    QTest::newRow("number refuses 12a") << "Count" << "number" << "12a" << "5" << 0;
    QTest::newRow("number takes 12") << "Count" << "number" << "12" << "12" << 1;
    QTest::newRow("number refuses negative") << "Count" << "number" << "-3" << "5" << 0;
    // The check depends on the tag as well as the type: -3 is refused for Count above, while -45
    // is accepted here.
    QTest::newRow("cornering factor negative") << "CorneringFactor" << "number" << "-45" << "-45"
                                               << 1;
    // The same number type has a range under this tag: 80 is refused and 50000 in the next row is
    // taken.
    QTest::newRow("port below range") << "InternalCommunication/PortForListeningToMirabo"
                                      << "number" << "80" << "5" << 0;
    QTest::newRow("port in range") << "InternalCommunication/PortForListeningToMirabo" << "number"
                                   << "50000" << "50000" << 1;
    // A lone colon is what an untouched time field holds; it is accepted, stored as an empty value
    // and reported as a change from "5".
    QTest::newRow("time mask stores empty") << "Start" << "time" << ":" << "" << 1;
    // The "5" that remains is no valid time either, which shows that the constructor stores its
    // value without this check.
    QTest::newRow("time refuses 25:00") << "Start" << "time" << "25:00" << "5" << 0;
    // Several addresses joined by a semicolon pass as one value and are stored unchanged.
    QTest::newRow("addresses") << "CCAddresses" << "string" << "a@example.org;d@example.com" << "a@example.org;d@example.com" << 1;
    QTest::newRow("bad address") << "CCAddresses" << "string" << "not an address" << "5" << 0;
}

void TestPropertyTree::inlineValuesAreValidated()
{
    QFETCH(QString, tag);
    QFETCH(QString, type);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(int, emitted);
    auto property = makeProperty(QStringLiteral("5"), tag, type, QStringLiteral("inline"),
                                 QStringLiteral("inline"));
    QVERIFY(property->validator());
    // The validator is a QObject child of the property and is deleted with it, so callers must not
    // delete it or keep it longer.
    QCOMPARE(property->validator()->parent(), property.get());
    QSignalSpy changed(property.get(), &IProperty::propertyChanged);
    property->setValue(typed, false, false);
    QCOMPARE(property->value().toString(), stored);
    QCOMPARE(changed.count(), emitted);
}

void TestPropertyTree::visibleDependents_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QStringList>("visible");
    // With "A" the list leaves out Plain, which has no dependency, and NotEquals, whose values are
    // A and B. Plain appears only in the row where everything is shown.
    QTest::newRow("first listed value") << "A" << "inline" << QStringList{"Equals", "Always"};
    QTest::newRow("second listed value") << "B" << "inline" << QStringList{"Equals", "Always"};
    QTest::newRow("third value") << "C" << "inline" << QStringList{"NotEquals", "Always"};
    // The outcome of an expression is not known while editing, so no child is ruled out, not even
    // Equals with a value of "x".
    QTest::newRow("script expression shows all")
        << "x" << "scriptexp" << QStringList{"Plain", "Equals", "NotEquals", "Always"};
    // An empty expression is treated like an ordinary value: it matches neither A nor B, so
    // NotEquals shows and Equals does not.
    QTest::newRow("empty script expression")
        << "" << "scriptexp" << QStringList{"NotEquals", "Always"};
}

void TestPropertyTree::visibleDependents()
{
    QFETCH(QString, value);
    QFETCH(QString, subType);
    QFETCH(QStringList, visible);
    auto parent = makeProperty(QString(), QStringLiteral("Mode"), QStringLiteral("string"),
                               QStringLiteral("inline;scriptexp"));
    parent->addProperty(new GenericProperty(QString(), "Plain", "Plain", "string", "inline",
                                            QString(), QString(), nullptr));
    // An empty part names no value; a value listed twice shows the child once.
    parent->addProperty(dependent(QStringLiteral("Equals"), QStringLiteral("A;;B;A"),
                                  QStringLiteral("Equals")));
    parent->addProperty(dependent(QStringLiteral("NotEquals"), QStringLiteral("A;B"),
                                  QStringLiteral("Not-equals")));
    // No row uses the value Z, so this "Not-equals" child is visible in each of them.
    parent->addProperty(dependent(QStringLiteral("Always"), QStringLiteral("Z"),
                                  QStringLiteral("Not-equals")));
    parent->setSubType(subType);
    // Forced because the parent starts with an empty value, and the row with an empty expression
    // would otherwise store an equal one. Silent because no one listens here.
    parent->setValue(value, true, true);
    QCOMPARE(visibleTags(*parent), visible);
    QCOMPARE(parent->propertyCount(false), 4);
    // The index just past the last visible child gives null, even in rows where more children
    // exist but are hidden.
    QCOMPARE(parent->propertyAt(visible.size(), true), nullptr);
    QCOMPARE(parent->childAt(0) ? parent->childAt(0)->tag() : QString(), visible.value(0));
}

// Removing a child must clear it from the list of all children and from the lists kept for its
// values, and must hand ownership back.
void TestPropertyTree::removingADependentUnlistsIt()
{
    auto parent = makeProperty(QStringLiteral("A"), QStringLiteral("Mode"),
                               QStringLiteral("string"), QStringLiteral("inline"));
    GenericProperty *child = dependent(QStringLiteral("Child"), QStringLiteral("A;B"),
                                       QStringLiteral("Equals"));
    // Takes over the child once removeProperty() has detached it; until then the parent holds it
    // as well.
    std::unique_ptr<GenericProperty> owned(child);
    parent->addProperty(child);
    QCOMPARE(visibleTags(*parent), QStringList{"Child"});
    QCOMPARE(child->parent(), parent.get());
    parent->removeProperty(child);
    QCOMPARE(child->parent(), nullptr);
    QCOMPARE(parent->propertyCount(true), 0);
    QCOMPARE(parent->propertyAt(0, true), nullptr);
    // "B" is also one of the child's values, so a leftover entry for it would make the removed
    // child visible again.
    parent->setValue(QStringLiteral("B"), true, false);
    QCOMPARE(parent->propertyCount(true), 0);
    parent.reset(); // must not delete the removed child
    // Reading the tag after the parent is gone relies on the child having survived it.
    QCOMPARE(child->tag(), QStringLiteral("Child"));

    auto other = makeProperty(QStringLiteral("A"), QStringLiteral("Mode"),
                              QStringLiteral("string"), QStringLiteral("inline"));
    // Ownership passes to the new parent, so the smart pointer must let go first or the child
    // would have two owners.
    other->addProperty(owned.release());
    other->removeAllProperties();
    QCOMPARE(other->propertyCount(true), 0);
    QCOMPARE(other->propertyCount(false), 0);
    // removeAllProperties() detaches children without deleting them, so the child has to be
    // deleted by hand.
    delete child;
}

// A child listed under several values, or passed between collections, must still be deleted
// exactly once, by whoever holds it last.
void TestPropertyTree::childrenDeletedOnce()
{
    // The child matches three values and so can be listed three times in its parent; deletion must
    // not follow those lists. QPointer turns null when the object dies, so it can be tested
    // afterwards.
    QPointer<GenericProperty> child = dependent(QStringLiteral("Child"), QStringLiteral("A;B;C"),
                                                QStringLiteral("Equals"));
    QPointer<GenericProperty> plain = new GenericProperty("", "Plain", "Plain", "string", "inline",
                                                          QString(), QString(), nullptr);
    int destroyed = 0;
    connect(child.data(), &QObject::destroyed, this, [&destroyed] { ++destroyed; });
    connect(plain.data(), &QObject::destroyed, this, [&destroyed] { ++destroyed; });
    auto *parent = new GenericProperty("A", "Mode", "Mode", "string", "inline", QString(),
                                       QString(), nullptr);
    parent->addProperty(child);
    parent->addProperty(plain);
    PropertyCollection root(QStringLiteral("root"));
    root.addProperty(parent);
    // A null property is ignored, so the count below stays at 1.
    root.addProperty(nullptr);
    QCOMPARE(root.propertyCount(true), 1);
    QCOMPARE(parent->parent(), &root);
    // Detaches the parent and clears its parent pointer but keeps it alive, so it can be added
    // again below.
    root.removeAllProperties();
    QCOMPARE(parent->parent(), nullptr);
    root.addProperty(parent);
    {
        // The inner scope ends the life of this collection, and that is what deletes the subtree.
        PropertyCollection doomed(QStringLiteral("other"));
        doomed.addProperty(root.propertyAt(0, false));
        // For a moment both collections list the parent. Taking it out of root must leave the
        // other collection as its owner, so that root does not delete it again later.
        root.removeProperty(parent);
    }
    // Counts the child and the plain property; the parent itself is not connected to the counter.
    QCOMPARE(destroyed, 2);
    QVERIFY(!child);
    QVERIFY(!plain);
}

void TestPropertyTree::insertPastTheEndAddsNothing()
{
    auto parent = makeProperty(QStringLiteral("A"), QStringLiteral("Mode"),
                               QStringLiteral("string"), QStringLiteral("inline"));
    parent->addProperty(dependent(QStringLiteral("First"), QStringLiteral("A"),
                                  QStringLiteral("Equals")));
    auto *late = dependent(QStringLiteral("Late"), QStringLiteral("A"), QStringLiteral("Equals"));
    // With one child the valid positions end at 0, so index 1 is refused rather than treated as an
    // append. The property stays without a parent and can be inserted again.
    parent->insertProperty(1, late);
    QCOMPARE(parent->propertyCount(false), 1);
    QCOMPARE(late->parent(), nullptr);
    parent->insertProperty(0, late);
    QCOMPARE(parent->propertyCount(false), 2);
    QCOMPARE(parent->indexOf(late), 0);
    // The late child is now first among all children but second in the visible list, which follows
    // the order of adding.
    QCOMPARE(visibleTags(*parent), (QStringList{"First", "Late"}));

    PropertyCollection root(QStringLiteral("root"));
    auto *loose = new GenericProperty("", "Loose", "Loose", "string", "inline", QString(),
                                      QString(), nullptr);
    // In an empty collection even index 0 is past the end, so the first child has to come through
    // addProperty(). The refused property still belongs to the caller.
    root.insertProperty(0, loose);
    QCOMPARE(root.propertyCount(false), 0);
    delete loose;
}

// The search covers hidden nodes and the starting node itself. An empty tag returns the start, and
// an unknown tag or a null start returns null.
void TestPropertyTree::findProperty()
{
    PropertyCollection root(QStringLiteral("root"));
    GenericProperty *hidden = nullptr;
    GenericProperty *mode = addModeWithHiddenDependent(root, hidden);
    QCOMPARE(mode->propertyCount(true), 0);
    QCOMPARE(IProperty::findProperty(&root, QStringLiteral("Hidden")), hidden);
    QCOMPARE(IProperty::findProperty(&root, QStringLiteral("Mode")), mode);
    QCOMPARE(IProperty::findProperty(mode, QStringLiteral("Mode")), mode);
    QCOMPARE(IProperty::findProperty(&root, QString()), &root);
    QCOMPARE(IProperty::findProperty(&root, QStringLiteral("Missing")), nullptr);
    QCOMPARE(IProperty::findProperty(nullptr, QStringLiteral("Mode")), nullptr);
}

// Some content needs CDATA to survive saving, and the decision depends on the value, the type, the
// editors and the chosen sub type.
void TestPropertyTree::saveAsCDATA_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<QString>("subType");
    QTest::addColumn<bool>("cdata");
    // Blanks alone are wrapped, but a single letter among them, as in the next row, or no text at
    // all is enough to leave CDATA out.
    QTest::newRow("three blanks") << "   " << "string" << "inline" << "inline" << true;
    QTest::newRow("blank and letter") << "  a" << "string" << "inline" << "inline" << false;
    QTest::newRow("empty") << "" << "string" << "inline" << "inline" << false;
    QTest::newRow("file filter patterns") << "<x/>" << "filefilter" << "allfiles;filepatterns"
                                          << "filepatterns" << true;
    QTest::newRow("file filter all files") << "All Files" << "filefilter" << "allfiles"
                                           << "allfiles" << false;
    QTest::newRow("passwords") << "<x/>" << "stringlist" << "passwdef" << "passwdef" << true;
    QTest::newRow("condition") << "[a]=b" << "string" << "conditionwithvar" << "conditionwithvar"
                               << true;
    // The chosen sub type decides, not the list of editors: the same list gives true for scriptexp
    // and false for inline in the next row.
    QTest::newRow("script expression chosen") << "<x/>" << "bool" << "inline;scriptexp"
                                              << "scriptexp" << true;
    QTest::newRow("inline chosen") << "true" << "bool" << "inline;scriptexp" << "inline" << false;
    // No sub type is set here, so the only editor in the list has to settle the answer.
    QTest::newRow("accounts only") << "<x/>" << "string" << "accountsdef" << "" << true;
    QTest::newRow("plain text") << "abc" << "string" << "inline" << "inline" << false;
}

void TestPropertyTree::saveAsCDATA()
{
    QFETCH(QString, value);
    QFETCH(QString, type);
    QFETCH(QString, editors);
    QFETCH(QString, subType);
    QFETCH(bool, cdata);
    auto property = makeProperty(value, QStringLiteral("X"), type, editors, subType);
    QCOMPARE(property->saveAsCDATA(), cdata);
}

void TestPropertyTree::toolTipWarnsWhenInvalid()
{
    // Declared before the properties that point to it, so that it is destroyed after them.
    FakePropertyParent owner;
    auto property = std::make_unique<GenericProperty>(
        "ftp.example.org", "Server", "FTPServer", "string", "inline", "The FTP server",
        "inline", &owner);
    QString tip = property->toolTip();
    QVERIFY(tip.contains(QStringLiteral("The FTP server")));
    QVERIFY(tip.contains(QStringLiteral("ftp.example.org"))); // the value, in italics
    QVERIFY(!tip.contains(QStringLiteral("WARNING")));
    // The owner is asked by tag, the third constructor argument, and not by the name "Server". The
    // tip is fetched again because the earlier string is a copy.
    owner.invalidTags.insert(QStringLiteral("FTPServer"), QStringLiteral("Server unreachable"));
    tip = property->toolTip();
    QVERIFY(tip.contains(QStringLiteral("WARNING: Server unreachable")));
    const int warning = tip.indexOf(QStringLiteral("WARNING"));
    // Finds the nearest bold style before the warning. It must start after the value, so the bold
    // text covers the warning and not the value; if there is none, the result is -1 and the check
    // fails.
    const int boldStart = tip.lastIndexOf(QStringLiteral("font-weight:700"), warning);
    QVERIFY2(boldStart > tip.indexOf(QStringLiteral("ftp.example.org")), qPrintable(tip));
    QVERIFY(!property->isValid());

    auto noTip = makeProperty(QStringLiteral("x"), QStringLiteral("Y"), QStringLiteral("string"),
                              QStringLiteral("inline"), QStringLiteral("inline"), &owner);
    // Without a description there is no tip at all, not even one with the value.
    QCOMPARE(noTip->toolTip(), QString());

    auto passwords = std::make_unique<GenericProperty>(
        "secret1", "Passwords", "Passwords", "stringlist", "passwdef", "The passwords",
        "passwdef", &owner);
    // A tip normally includes the value, so the password list must be left out of it explicitly.
    QVERIFY(!passwords->toolTip().contains(QStringLiteral("secret1")));
}

void TestPropertyTree::displayTextAndValidity()
{
    auto path = makeProperty(QStringLiteral("systemdata"), QStringLiteral("Path"),
                             QStringLiteral("path"), QStringLiteral("choosefolder;systemdata"),
                             QStringLiteral("systemdata"));
    // The text shown can differ from the stored value: the display reads "System data" while the
    // tool tip keeps the raw keyword.
    QVERIFY(path->overridesValue());
    QCOMPARE(path->overridenValue(), QStringLiteral("System data"));
    QCOMPARE(path->toolTipValue(), QStringLiteral("systemdata"));
    // A path is shortened in the middle, which keeps its start and its last part readable; plain
    // text below loses its end.
    QCOMPARE(path->valueElideMode(), Qt::ElideMiddle);

    auto text = makeProperty(QStringLiteral("t"), QStringLiteral("Name"), QStringLiteral("string"),
                             QStringLiteral("inline"), QStringLiteral("inline"));
    QVERIFY(!text->overridesValue());
    QCOMPARE(text->valueElideMode(), Qt::ElideRight);
    QVERIFY(text->isValid());
    text->setValid(false);
    QVERIFY(!text->isValid());

    // The type alone masks the value, even with an ordinary inline editor: the two characters of
    // "pw" are shown as two stars.
    auto password = makeProperty(QStringLiteral("pw"), QStringLiteral("Pw"),
                                 QStringLiteral("password"), QStringLiteral("inline"),
                                 QStringLiteral("inline"));
    QVERIFY(password->overridesValue());
    QCOMPARE(password->overridenValue(), QStringLiteral("**"));

    auto flag = makeProperty(QStringLiteral("Yes"), QStringLiteral("F"), QStringLiteral("bool"),
                             QStringLiteral("inline"));
    QVERIFY(flag->isBool());
    QVERIFY(!flag->isEnum());
    // The type carries its choices after the colon, so it must be recognised as an enum by its
    // beginning and not by an exact match.
    auto choice = makeProperty(QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("enum:A;B"),
                               QStringLiteral("inline;askplugin"));
    QVERIFY(choice->isEnum());
    QVERIFY(choice->writeSubType());

    // The number 42 is passed as an integer and has to read back as the text "42". With a null
    // parent the caller owns the result and deletes it.
    GenericProperty *made = IProperty::createProperty(
        QStringLiteral("inline"), QStringLiteral("number"), 42, QStringLiteral("Count"),
        QStringLiteral("Count"), QStringLiteral("tip"), QStringLiteral("inline"), nullptr);
    QCOMPARE(made->value().toString(), QStringLiteral("42"));
    QCOMPARE(made->type(), QStringLiteral("number"));
    QCOMPARE(made->editors(), QStringLiteral("inline"));
    delete made;
}

void TestPropertyTree::receiverReachesEveryNode()
{
    PropertyCollection root(QStringLiteral("root"));
    GenericProperty *hidden = nullptr;
    GenericProperty *mode = addModeWithHiddenDependent(root, hidden);
    ChangeCounter owner;
    // Set after the tree is built, so the call itself must walk down to existing nodes, including
    // children that are not visible.
    root.setReceiver(&owner, SLOT(changed()), true);
    hidden->setValue(QStringLiteral("x"), false, false); // hidden, still connected
    // This change also makes the hidden child visible, yet adds just one to the count: one from
    // the child's own value and one from here give 2.
    mode->setValue(QStringLiteral("B"), false, false);
    mode->setValue(QStringLiteral("B"), false, false); // unchanged: nothing
    QCOMPARE(owner.count, 2);
}

// Supplies main() with an application object and runs the tests. The moc file included after it is
// needed because classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestPropertyTree)
#include "tst_propertytree.moc"
