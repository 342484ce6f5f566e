// The Apple-event layer: descriptors and their coercions, resolution of
// object specifiers through class callbacks, routing of events by the event
// table, and the general count, exists, get-data and set-data handlers, over
// a small fake class set: an application holding folders ('Fold') that hold
// items ('Item'); folders inherit the properties of a base class ('Base').
#include "scripthost/objectmodel/aeobjectsupport.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "core/environment/encode.h"
#include <QObject>
#include <QTest>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <memory>

// Runs events through an object model built over fake classes, so that resolution, routing and the
// general handlers can be checked without real jobs. Each test gets a fresh tree of QObjects,
// which the class callbacks reach through a pointer kept for each thread: the root stands for the
// application, its children for folders, their children for items. A typical test builds an event
// and passes it to dispatch(), which resolves the direct object to a token, picks a handler by
// event row and class, and fills the reply. The coercion, list and parameter tests call the
// descriptor functions directly.
Q_DECLARE_METATYPE(AEDesc)

namespace {

// The fixed underlying type lets these names stand wherever a DescType is wanted. In the data rows
// they still need a DescType(...) cast, because the << of a test row goes by the exact type and
// the enum would not match the column.
enum : DescType {
    cFolder = aeCode("Fold"),
    cItem = aeCode("Item"),
    cBase = aeCode("Base"),
    pName = aeCode("pnam"),
    pTitle = aeCode("titl"),
    pSize = aeCode("size"),
    pNote = aeCode("note"),
    kTestSuite = aeCode("Test"),
    keyText = aeCode("Text")
};

// The application's folders; each folder's children are its items. Set by
// each test on its own thread.
thread_local QObject *tFakeRoot = nullptr;

// Positions count from 1: index 1 is the first child, and 0, negative numbers and numbers past the
// end give null. Specifiers may count from the end with negative numbers, so resolution has to
// turn those into positive ones before they get here.
QObject *folderAt(long index)
{
    const QObjectList folders = tFakeRoot ? tFakeRoot->children() : QObjectList();
    return index >= 1 && index <= folders.size() ? folders.at(index - 1) : nullptr;
}

OSErr appCounter(const MOSLToken &, DescType desiredClass, long &count)
{
    if (desiredClass != cFolder || !tFakeRoot)
        return errAENoSuchObject;
    count = tFakeRoot->children().size();
    return noErr;
}

OSErr appByIndex(const MOSLToken &, DescType desiredClass, long index, MOSLToken &out)
{
    // The class is checked before the lookup, and out is written on success alone, so a refused
    // request leaves the caller's token as it was.
    QObject *folder = desiredClass == cFolder ? folderAt(index) : nullptr;
    if (!folder)
        return errAENoSuchObject;
    InitObjectMOSLToken(out, cFolder, folder);
    return noErr;
}

OSErr appByName(const MOSLToken &, DescType desiredClass, const AEDesc &name, MOSLToken &out)
{
    QString text;
    // Coerces the name first, so Mac Roman, UTF-8 and UTF-16 names compare as the same text. A
    // name with no text form returns the coercion's own error, not errAENoSuchObject.
    const OSErr err = AEDescToQString(name, text);
    if (err != noErr)
        return err;
    // With no root the loop has an empty list to run over. The first folder with the name wins,
    // and a wrong class falls through to the error at the end.
    for (QObject *folder : tFakeRoot ? tFakeRoot->children() : QObjectList())
        if (desiredClass == cFolder && folder->objectName() == text) {
            InitObjectMOSLToken(out, cFolder, folder);
            return noErr;
        }
    return errAENoSuchObject;
}

// Serves the name property and the application itself. Clearing out first matters for the latter:
// the null descriptor is the answer there, and it is returned as a success.
OSErr appGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    if (token.tokenKind == kMOSLPropertyToken && token.tokenProperty == pName)
        return AEDescFromQString(out, QStringLiteral("Fake"));
    if (token.tokenKind == kMOSLPropertyToken)
        return errAENoSuchObject;
    return noErr; // the application: the null descriptor
}

// The container arrives as the token that resolution made for the folder. A folder without
// children counts 0, which is a valid answer; asking it for another class is an error.
OSErr folderCounter(const MOSLToken &container, DescType desiredClass, long &count)
{
    if (desiredClass != cItem || !container.tokenObject)
        return errAENoSuchObject;
    count = container.tokenObject->children().size();
    return noErr;
}

// Checks class and range but not the kind of token, so it would serve a property token of a folder
// as well. Keeping elements out of properties is therefore up to resolution, which a row of
// resolveSpecifiers_data checks.
OSErr folderByIndex(const MOSLToken &container, DescType desiredClass, long index, MOSLToken &out)
{
    const QObjectList items = container.tokenObject ? container.tokenObject->children()
                                                    : QObjectList();
    if (desiredClass != cItem || index < 1 || index > items.size())
        return errAENoSuchObject;
    InitObjectMOSLToken(out, cItem, items.at(index - 1));
    return noErr;
}

OSErr folderGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    QObject *folder = token.tokenObject;
    if (!folder)
        return errAENoSuchObject;
    // A token for the folder itself answers with a specifier, not with contents: the folder by
    // name, in the null container that stands for the application. That form can be sent back in a
    // later event.
    if (token.tokenKind != kMOSLPropertyToken)
        return CreateObjSpecifierFormNameUTF16(cFolder, AEDesc(), folder->objectName(), out);
    // Reads one property at a time from the dynamic properties makeFakeTree() sets. There is no
    // case for pAll: the general get-data handler puts that record together from the properties
    // listed in the tables.
    switch (token.tokenProperty) {
    case pTitle:
        return AEDescFromQString(out, folder->property("title").toString());
    case pNote:
        return AEDescFromQString(out, folder->property("note").toString());
    case pSize:
        return AEDescFromInt(out, folder->property("size").toInt());
    // The unique-id lookup has no other way to learn a folder's uid than this case.
    case pID:
        return AEDescFromQString(out, folder->property("uid").toString());
    // Answered although no property table lists it; for the same reason it does not turn up in the
    // record of all properties.
    case pBestType:
        out = AEDesc::fromType(typeType, cFolder);
        return noErr;
    default:
        return errAENoSuchObject;
    }
}

// Reached after the model has looked the property up in the tables. It handles title and note, the
// two that are marked modifiable there by themselves; a set of size or id is refused earlier, with
// errAENotModifiable, a code not produced here.
OSErr folderSetter(const MOSLToken &token, const AEDesc &value)
{
    QObject *folder = token.tokenObject;
    if (!folder || token.tokenKind != kMOSLPropertyToken)
        return errAENoSuchObject;
    QString text;
    const OSErr err = AEDescToQString(value, text);
    if (err != noErr)
        return err;
    if (token.tokenProperty == pTitle)
        folder->setProperty("title", text);
    else if (token.tokenProperty == pNote)
        folder->setProperty("note", text);
    else
        return errAENoSuchObject;
    return noErr;
}

OSErr itemGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    if (!token.tokenObject || token.tokenProperty != pName)
        return errAENoSuchObject;
    return AEDescFromQString(out, token.tokenObject->objectName());
}

// 'Test'/'echo': answers its text parameter as it arrived.
OSErr echoHandler(const MOSLToken &, const AEDesc &event, AEDesc &reply)
{
    QString text;
    const OSErr err = getEventParamString(event, keyText, text);
    if (err != noErr)
        return err;
    return AEDescFromQString(reply, text);
}

// 'Test'/'whom': answers the class of the token the event was routed with.
OSErr whomHandler(const MOSLToken &token, const AEDesc &, AEDesc &reply)
{
    reply = AEDesc::fromType(typeType, token.tokenClass);
    return noErr;
}

// The columns are event class, event ID, routing and result, as in the real table. A row's
// position is also its slot in the handler arrays below, so a new event goes before the closing
// row, and the arrays must keep the same order.
const MOSLEventEntry kFakeEvents[] = {
    {aeCode("core"), aeCode("cnte"), 0, 2},
    {aeCode("core"), aeCode("doex"), 3, 3},
    {aeCode("core"), aeCode("getd"), 1, 1},
    {aeCode("core"), aeCode("setd"), 1, 0},
    {kTestSuite, aeCode("echo"), 2, 1},
    {kTestSuite, aeCode("whom"), 0, 1},  // direct object optional
    {kTestSuite, aeCode("whmD"), 1, 1},  // the direct object's class
    {kTestSuite, aeCode("whmA"), 2, 1},  // always the application
    {kTestSuite, aeCode("miss"), 1, 1},  // in the table, handled by no class
    {kTestSuite, aeCode("none"), 1, 0},  // answers nothing
    {0, 0, 0, 0},
};
constexpr int kFakeEventRows = int(sizeof(kFakeEvents) / sizeof(kFakeEvents[0]));

// Slots 0 to 3 hold the general handlers, 4 echo, 5 to 7 the three whom events and 9 none. Slot 8
// stays null, which makes miss an event that is in the table but has no taker.
const MOSLCommandHandler kAppHandlers[kFakeEventRows] = {
    MOSLGeneralCount, MOSLGeneralExists, MOSLGeneralGetData, MOSLGeneralSetData,
    echoHandler,      whomHandler,       whomHandler,        whomHandler,
    nullptr,          whomHandler};
// Slots 4 and 7 can be null because those events are routed to the application whatever the direct
// object is.
const MOSLCommandHandler kFolderHandlers[kFakeEventRows] = {
    MOSLGeneralCount, MOSLGeneralExists, MOSLGeneralGetData, MOSLGeneralSetData,
    nullptr,          whomHandler,       whomHandler,        nullptr,
    nullptr,          whomHandler};
// The slots not written out are null. An item thus lacks slots 5 and 6, which lets the routing
// test compare two outcomes: whom falls back to the application, whmD is not handled.
const MOSLCommandHandler kItemHandlers[kFakeEventRows] = {
    MOSLGeneralCount, MOSLGeneralExists, MOSLGeneralGetData, MOSLGeneralSetData};

const MOSLPropertyEntry kAppProperties[] = {{pAll, 1}, {pName, 0}, {kMOSLEndOfTable, kMOSLEndOfTable}};
// The last entry takes the place of the closing marker: kMOSLInherits, with the base class code
// where other entries have the modifiable flag. Lookup goes on in kBaseProperties, so a folder has
// titl and size of its own plus the id and note.
const MOSLPropertyEntry kFolderProperties[] = {{pAll, 1}, {pTitle, 1}, {pSize, 0}, {kMOSLInherits, cBase}};
const MOSLPropertyEntry kBaseProperties[] = {{pAll, 1}, {pID, 0}, {pNote, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
const MOSLPropertyEntry kItemProperties[] = {{pAll, 1}, {pName, 0}, {kMOSLEndOfTable, kMOSLEndOfTable}};

// A null callback means the class does not offer that access: an item cannot be found in a folder
// by name, because the folder's by-name entry is null. Base has nothing but properties, since no
// object in the tree has that class; it is there to be inherited from.
const MOSLClassEntry kFakeClasses[] = {
    {cApplication, kAppProperties, kAppHandlers, appCounter, MOSLGeneralAccessByUniqueID,
     appByIndex, appByName, appGetter, nullptr, nullptr},
    {cFolder, kFolderProperties, kFolderHandlers, folderCounter, nullptr, folderByIndex, nullptr,
     folderGetter, folderSetter, nullptr},
    {cBase, kBaseProperties, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {cItem, kItemProperties, kItemHandlers, nullptr, nullptr, nullptr, nullptr, itemGetter,
     nullptr, nullptr},
};

const MOSLObjectModel &fakeModel()
{
    // Built once, on first use; the language guards that first use even when two threads arrive
    // together. The model is const and shared by both threads of the last test, while what differs
    // between them sits in tFakeRoot. The tests call it directly and do not install it.
    static const MOSLObjectModel model(kFakeEvents, kFakeEventRows, kFakeClasses,
                                       int(sizeof(kFakeClasses) / sizeof(kFakeClasses[0])),
                                       DefaultAppleEventHandler, errorProc);
    return model;
}

// Folders "a", "b", "c" (ids "id-a" ...); "b" holds items "b1" and "b2".
std::unique_ptr<QObject> makeFakeTree()
{
    auto root = std::make_unique<QObject>();
    for (const char *name : {"a", "b", "c"}) {
        // The root owns the folders, and creation order is the order of children(), so a, b and c
        // have positions 1, 2 and 3.
        auto *folder = new QObject(root.get());
        folder->setObjectName(QString::fromLatin1(name));
        folder->setProperty("title", QStringLiteral("Title %1").arg(QLatin1String(name)));
        folder->setProperty("note", QStringLiteral("note %1").arg(QLatin1String(name)));
        folder->setProperty("size", int(name[0]));
        folder->setProperty("uid", QStringLiteral("id-%1").arg(QLatin1String(name)));
    }
    QObject *b = root->children().at(1);
    for (const char *name : {"b1", "b2"})
        (new QObject(b))->setObjectName(QString::fromLatin1(name));
    return root;
}

// Picks the event class from the ID when none is given: the four general events belong to 'core',
// other IDs to the test suite. Passing false for withDirect leaves the direct object out
// altogether, which differs from a null one: the null descriptor names the application.
AEDesc makeEvent(quint32 eventID, const AEDesc &direct = AEDesc(), bool withDirect = true,
             quint32 eventClass = 0)
{
    AEDesc e = AEDesc::appleEvent(eventClass ? eventClass
                                             : (eventID == aeCode("cnte") || eventID == aeCode("doex")
                                                        || eventID == aeCode("getd")
                                                        || eventID == aeCode("setd")
                                                    ? aeCode("core")
                                                    : quint32(kTestSuite)),
                                  eventID);
    if (withDirect)
        e.put(keyDirectObject, direct);
    return e;
}

// The marker text keeps a failed conversion from passing for an empty string.
QString textOf(const AEDesc &desc)
{
    QString text;
    return AEDescToQString(desc, text) == noErr ? text : QStringLiteral("<not text>");
}

// A missing result must not look like a null one, which is a valid answer, so it comes back with a
// type of its own.
AEDesc result(const AEDesc &reply)
{
    const AEDesc *r = reply.find(keyDirectObject);
    return r ? *r : AEDesc(aeCode("none"), QByteArray());
}

AEDesc folderNamed(const QString &name)
{
    return AEDesc::byName(cFolder, name);
}

} // namespace

class tst_AELayer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void coercions_data();
    void coercions();
    void listsAndRecords();
    void textParameterReachesHandlerUnchanged_data();
    void textParameterReachesHandlerUnchanged();
    void eventParameters();
    void resolveSpecifiers_data();
    void resolveSpecifiers();
    void madeUpTokensAreRefused_data();
    void madeUpTokensAreRefused();
    void routing_data();
    void routing();
    void unhandledEventsAnswerNotHandled_data();
    void unhandledEventsAnswerNotHandled();
    void generalGetData();
    void generalSetData_data();
    void generalSetData();
    void generalSetDataFromRecordChecksEveryKeyFirst();
    void generalCountAndExists_data();
    void generalCountAndExists();
    void twoThreadsAnswerEventsOfTheirOwn();

private:
    std::unique_ptr<QObject> m_root;
};

// Qt Test runs this before each row of each test, so what a set-data row changes is gone for the
// next. The _data functions run outside it and therefore build descriptors without touching the
// tree.
void tst_AELayer::init()
{
    m_root = makeFakeTree();
    tFakeRoot = m_root.get();
}

void tst_AELayer::cleanup()
{
    tFakeRoot = nullptr;
    m_root.reset();
}

// In rows with an error the last column is a filler: the test then checks that the output kept its
// old value.
void tst_AELayer::coercions_data()
{
    QTest::addColumn<AEDesc>("from");
    QTest::addColumn<DescType>("to");
    QTest::addColumn<int>("error");
    QTest::addColumn<AEDesc>("expected");

    const QString cafe = QStringLiteral("Caf\u00e9 \u00fc");
    QTest::newRow("utxt to TEXT is Mac Roman")
        << AEDesc::fromText(cafe) << DescType(typeChar) << 0
        << AEDesc(typeChar, QByteArray("Caf\x8e \x9f"));
    // 8E cannot start a UTF-8 character, so these bytes are read as Mac Roman; in the next row the
    // same type holds valid UTF-8 and is read as that.
    QTest::newRow("TEXT to utxt") << AEDesc(typeChar, QByteArray("Caf\x8e \x9f"))
                                  << DescType(typeUnicodeText) << 0 << AEDesc::fromText(cafe);
    // 'TEXT' reads by one rule everywhere: valid UTF-8 is UTF-8.
    QTest::newRow("TEXT in UTF-8 to utxt") << AEDesc(typeChar, cafe.toUtf8())
                                           << DescType(typeUnicodeText) << 0 << AEDesc::fromText(cafe);
    QTest::newRow("utf8 to utxt") << AEDesc::fromUtf8(cafe) << DescType(typeUnicodeText) << 0
                                  << AEDesc::fromText(cafe);
    QTest::newRow("utxt to utf8") << AEDesc::fromText(cafe) << DescType(typeUTF8Text) << 0
                                  << AEDesc(typeUTF8Text, cafe.toUtf8());
    QTest::newRow("shor to long") << AEDesc::fromShort(-7) << DescType(typeSInt32) << 0
                                  << AEDesc::fromLong(-7);
    // 32767 is the largest signed 16-bit value. The 40000 of the next row must fail, where plain
    // truncation would give -25536.
    QTest::newRow("long to shor in range") << AEDesc::fromLong(32767) << DescType(typeSInt16)
                                           << 0 << AEDesc::fromShort(32767);
    QTest::newRow("long to shor out of range") << AEDesc::fromLong(40000) << DescType(typeSInt16)
                                               << int(errAECoercionFail) << AEDesc();
    QTest::newRow("doub whole to long") << AEDesc::fromDouble(12.0) << DescType(typeSInt32) << 0
                                        << AEDesc::fromLong(12);
    QTest::newRow("doub fraction to long") << AEDesc::fromDouble(1.5) << DescType(typeSInt32)
                                           << int(errAECoercionFail) << AEDesc();
    QTest::newRow("long to doub") << AEDesc::fromLong(3) << DescType(typeIEEE64BitFloatingPoint)
                                  << 0 << AEDesc::fromDouble(3);
    QTest::newRow("long to text") << AEDesc::fromLong(-42) << DescType(typeUnicodeText) << 0
                                  << AEDesc::fromText("-42");
    QTest::newRow("doub to text") << AEDesc::fromDouble(2.5) << DescType(typeChar) << 0
                                  << AEDesc::fromMacRoman("2.5");
    // Spaces around a number are ignored, but a trailing letter as in 12a fails the whole
    // conversion.
    QTest::newRow("text to shor") << AEDesc::fromText(" 12 ") << DescType(typeSInt16) << 0
                                  << AEDesc::fromShort(12);
    QTest::newRow("text not a number") << AEDesc::fromText("12a") << DescType(typeSInt32)
                                       << int(errAECoercionFail) << AEDesc();
    QTest::newRow("bool to text") << AEDesc::fromBool(true) << DescType(typeUnicodeText) << 0
                                  << AEDesc::fromText("true");
    QTest::newRow("text to bool") << AEDesc::fromText("False") << DescType(typeBoolean) << 0
                                  << AEDesc::fromBool(false);
    // This type carries its value in the type code and has no data, so the coercion must not ask
    // for a byte.
    QTest::newRow("true to bool") << AEDesc(typeTrue, QByteArray()) << DescType(typeBoolean) << 0
                                  << AEDesc::fromBool(true);
    // 1 reads as true while 2 is refused, so integers do not follow the C++ rule that non-zero is
    // true.
    QTest::newRow("long 1 to bool") << AEDesc::fromLong(1) << DescType(typeBoolean) << 0
                                    << AEDesc::fromBool(true);
    QTest::newRow("long 2 to bool") << AEDesc::fromLong(2) << DescType(typeBoolean)
                                    << int(errAECoercionFail) << AEDesc();
    QTest::newRow("bool to long") << AEDesc::fromBool(true) << DescType(typeSInt32) << 0
                                  << AEDesc::fromLong(1);
    QTest::newRow("enum to type") << AEDesc::fromType(typeEnumerated, cFolder) << DescType(typeType)
                                  << 0 << AEDesc::fromType(typeType, cFolder);
    QTest::newRow("anything to wildcard") << AEDesc::fromLong(5) << DescType(typeWildCard) << 0
                                          << AEDesc::fromLong(5);
    // A list of one item stands for that item, which is then coerced itself: the text 9 becomes
    // the long 9. With two items there is no single value to take.
    QTest::newRow("one item list to long") << AEDesc::list({AEDesc::fromText("9")})
                                           << DescType(typeSInt32) << 0 << AEDesc::fromLong(9);
    QTest::newRow("two item list to long")
        << AEDesc::list({AEDesc::fromLong(1), AEDesc::fromLong(2)}) << DescType(typeSInt32)
        << int(errAECoercionFail) << AEDesc();
    QTest::newRow("long to list") << AEDesc::fromLong(4) << DescType(typeAEList) << 0
                                  << AEDesc::list({AEDesc::fromLong(4)});
    QTest::newRow("null to text") << AEDesc() << DescType(typeUnicodeText)
                                  << int(errAECoercionFail) << AEDesc();
    // A 32-bit integer needs four bytes and this one has two, so it must fail and not be read past
    // its end.
    QTest::newRow("short data is refused") << AEDesc(typeSInt32, QByteArray("ab"))
                                           << DescType(typeUnicodeText) << int(errAECoercionFail)
                                           << AEDesc();
}

void tst_AELayer::coercions()
{
    QFETCH(AEDesc, from);
    QFETCH(DescType, to);
    QFETCH(int, error);
    QFETCH(AEDesc, expected);
    // A recognisable start value shows that a failed coercion leaves the output alone.
    AEDesc out = AEDesc::fromText("untouched");
    QCOMPARE(AECoerceDesc(from, to, out), error);
    if (error == noErr)
        QVERIFY(out == expected);
    else
        QVERIFY(out == AEDesc::fromText("untouched"));
}

void tst_AELayer::listsAndRecords()
{
    QStringList list;
    QCOMPARE(AEDescToQStringList(AEDesc::list(), list), 0);
    QVERIFY(list.isEmpty());

    AEDesc desc;
    QCOMPARE(AEDescFromQStringList(desc, {"one", "tw\u00f6", ""}), 0);
    QCOMPARE(desc.type(), DescType(typeAEList));
    for (const AEKeyedDesc &item : desc.items())
        QCOMPARE(item.desc.type(), DescType(typeUnicodeText));
    // The list is filled beforehand to show that conversion appends and does not replace.
    list = QStringList{"kept"};
    QCOMPARE(AEDescToQStringList(desc, list), 0);
    QCOMPARE(list, QStringList({"kept", "one", "tw\u00f6", ""}));

    // Mixed items are read through text; an item with no text form stops.
    AEDesc mixed = AEDesc::list({AEDesc::fromLong(3), AEDesc::fromMacRoman("x"),
                                 AEDesc::list({AEDesc(), AEDesc()}), AEDesc::fromText("never")});
    list.clear();
    // The nested list has two items, hence no text form, and ends the conversion there. The two
    // strings read before it stay in the output, and the fourth item is not reached.
    QCOMPARE(AEDescToQStringList(mixed, list), int(errAECoercionFail));
    QCOMPARE(list, QStringList({"3", "x"}));
    QCOMPARE(AEDescToQStringList(AEDesc::fromText("no list"), list), int(errAEWrongDataType));

    long count = -1;
    QCOMPARE(AECountItems(desc, count), 0);
    QCOMPARE(count, 3L);
    AEDesc item;
    // Items count from 1, so in a list of three both 0 and 4 are outside.
    QCOMPARE(AEGetNthDesc(desc, 0, typeWildCard, nullptr, item), int(errAEBadListItem));
    QCOMPARE(AEGetNthDesc(desc, 4, typeWildCard, nullptr, item), int(errAEBadListItem));
    QCOMPARE(AEPutDesc(desc, 2, AEDesc::fromText("two")), 0);
    QCOMPARE(AEGetNthDesc(desc, 2, typeUnicodeText, nullptr, item), 0);
    QCOMPARE(textOf(item), QStringLiteral("two"));

    AEDesc record;
    QCOMPARE(AECreateList(true, record), 0);
    QCOMPARE(AEPutKeyDesc(record, pTitle, AEDesc::fromText("t")), 0);
    // A record holds a key once: the second put replaces the first value, and the size stays 1.
    QCOMPARE(AEPutKeyDesc(record, pTitle, AEDesc::fromText("t2")), 0);
    QCOMPARE(record.items().size(), size_t(1));
    QCOMPARE(AEGetKeyDesc(record, pTitle, typeUTF8Text, item), 0);
    QCOMPARE(item, AEDesc::fromUtf8("t2"));
    QCOMPARE(AEGetKeyDesc(record, pNote, typeWildCard, item), int(errAEDescNotFound));
}

void tst_AELayer::textParameterReachesHandlerUnchanged_data()
{
    QTest::addColumn<AEDesc>("parameter");
    // The characters beyond ASCII here all exist in Mac Roman; one that did not could not make the
    // trip in the first row.
    const QString text = QStringLiteral("Caf\u00e9 \u00fc \u2013 Stra\u00dfe");
    QTest::newRow("TEXT in Mac Roman") << AEDesc(typeChar, Tamsel::Encode::toMacRoman(text));
    QTest::newRow("utxt") << AEDesc::fromText(text);
    QTest::newRow("utf8") << AEDesc::fromUtf8(text);
}

void tst_AELayer::textParameterReachesHandlerUnchanged()
{
    QFETCH(AEDesc, parameter);
    AEDesc e = makeEvent(aeCode("echo"), AEDesc(), false);
    e.put(keyText, parameter);
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(e, reply), 0);
    QCOMPARE(textOf(result(reply)), QStringLiteral("Caf\u00e9 \u00fc \u2013 Stra\u00dfe"));
    QCOMPARE(result(reply).type(), DescType(typeUnicodeText));
}

void tst_AELayer::eventParameters()
{
    AEDesc e = AEDesc::appleEvent(kTestSuite, aeCode("echo"));
    e.put(aeCode("flag"), AEDesc(typeTrue, QByteArray()));
    e.put(aeCode("nsml"), AEDesc::fromLong(-12));
    e.put(aeCode("nbig"), AEDesc::fromLong(40000));
    e.put(aeCode("nneg"), AEDesc::fromLong(-2000000000));
    e.put(aeCode("nhug"), AEDesc::fromDouble(5e9));
    e.put(aeCode("list"), AEDesc::list({AEDesc::fromMacRoman("a"), AEDesc::fromUtf8("b")}));
    e.put(aeCode("text"), AEDesc::fromLong(17));

    bool flag = false;
    QCOMPARE(getEventParamBool(e, aeCode("flag"), flag), 0);
    QVERIFY(flag);
    // A missing boolean reports the error and also sets the flag to false. The checks further down
    // show the integer and text readers leaving the variable alone on failure.
    QCOMPARE(getEventParamBool(e, aeCode("gone"), flag), int(errAEDescNotFound));
    QVERIFY(!flag);

    int number = 0;
    QCOMPARE(getEventParamInt(e, aeCode("nsml"), number), 0);
    QCOMPARE(number, -12);
    // Integers are 32-bit: beyond 16 bits they arrive whole; beyond 32 bits
    // the coercion fails and the number stays.
    QCOMPARE(getEventParamInt(e, aeCode("nbig"), number), 0);
    QCOMPARE(number, 40000);
    QCOMPARE(getEventParamInt(e, aeCode("nneg"), number), 0);
    QCOMPARE(number, -2000000000);
    number = 5;
    QCOMPARE(getEventParamInt(e, aeCode("nhug"), number), int(errAECoercionFail));
    QCOMPARE(number, 5);

    QStringList list;
    QCOMPARE(getEventParamStringList(e, aeCode("list"), list), 0);
    QCOMPARE(list, QStringList({"a", "b"}));
    QString text = "unchanged";
    QCOMPARE(getEventParamString(e, aeCode("text"), text), 0);
    QCOMPARE(text, QStringLiteral("17"));
    text = "unchanged";
    QCOMPARE(getEventParamString(e, aeCode("gone"), text), int(errAEDescNotFound));
    QCOMPARE(text, QStringLiteral("unchanged"));
}

// Rows that expect an error leave class, property and name empty, as the test stops after
// comparing the error.
void tst_AELayer::resolveSpecifiers_data()
{
    QTest::addColumn<AEDesc>("specifier");
    QTest::addColumn<int>("error");
    QTest::addColumn<DescType>("tokenClass");
    QTest::addColumn<DescType>("tokenProperty"); // 0 for an object token
    QTest::addColumn<QString>("objectName");     // empty for no object

    QTest::newRow("application") << AEDesc() << 0 << DescType(cApplication) << DescType(0)
                                 << QString();
    QTest::newRow("folder by name") << folderNamed("b") << 0 << DescType(cFolder) << DescType(0)
                                    << "b";
    QTest::newRow("folder by index") << AEDesc::byIndex(cFolder, 3) << 0 << DescType(cFolder)
                                     << DescType(0) << "c";
    // -1 is the last element, so with three folders it means 3. By the same count -4 would be 0,
    // which is before the first, and it fails in a row below.
    QTest::newRow("last folder") << AEDesc::byIndex(cFolder, -1) << 0 << DescType(cFolder)
                                 << DescType(0) << "c";
    QTest::newRow("first folder by position")
        << AEDesc::objectSpecifier(cFolder, AEDesc(), formAbsolutePosition,
                                   AEDesc::fromType(typeEnumerated, aeCode("firs")))
        << 0 << DescType(cFolder) << DescType(0) << "a";
    QTest::newRow("index 0") << AEDesc::byIndex(cFolder, 0) << int(errAENoSuchObject)
                             << DescType(0) << DescType(0) << QString();
    QTest::newRow("index past the end") << AEDesc::byIndex(cFolder, 4) << int(errAENoSuchObject)
                                        << DescType(0) << DescType(0) << QString();
    QTest::newRow("index before the start") << AEDesc::byIndex(cFolder, -4)
                                            << int(errAENoSuchObject) << DescType(0)
                                            << DescType(0) << QString();
    QTest::newRow("folder by unique id") << AEDesc::byUniqueID(cFolder, AEDesc::fromUtf8("id-b"))
                                         << 0 << DescType(cFolder) << DescType(0) << "b";
    QTest::newRow("unknown unique id") << AEDesc::byUniqueID(cFolder, AEDesc::fromText("id-z"))
                                       << int(errAENoSuchObject) << DescType(0) << DescType(0)
                                       << QString();
    QTest::newRow("unknown name") << folderNamed("zz") << int(errAENoSuchObject) << DescType(0)
                                  << DescType(0) << QString();
    QTest::newRow("name of the wrong class") << AEDesc::byName(cItem, "a")
                                             << int(errAENoSuchObject) << DescType(0)
                                             << DescType(0) << QString();
    QTest::newRow("item of a folder") << AEDesc::byIndex(cItem, 2, folderNamed("b")) << 0
                                      << DescType(cItem) << DescType(0) << "b2";
    // Item b1 exists; the folder class has a null by-name callback, and that is what refuses it.
    QTest::newRow("by name where the class has no access")
        << AEDesc::byName(cItem, "b1", folderNamed("b")) << int(errAENoSuchObject) << DescType(0)
        << DescType(0) << QString();
    QTest::newRow("property of a folder") << AEDesc::property(pTitle, folderNamed("a")) << 0
                                          << DescType(cFolder) << DescType(pTitle) << "a";
    QTest::newRow("property of the application") << AEDesc::property(pName) << 0
                                                 << DescType(cApplication) << DescType(pName)
                                                 << QString();
    // Folder b does have an item 1. The refusal comes from the container being a property token,
    // which has no elements.
    QTest::newRow("element of a property")
        << AEDesc::byIndex(cItem, 1, AEDesc::property(pTitle, folderNamed("b")))
        << int(errAENoSuchObject) << DescType(0) << DescType(0) << QString();
    QTest::newRow("unknown key form")
        << AEDesc::objectSpecifier(cFolder, AEDesc(), aeCode("rang"), AEDesc())
        << int(errAENoSuchObject) << DescType(0) << DescType(0) << QString();
    AEDesc incomplete = folderNamed("a");
    // An incomplete specifier gives a different error from one that names nothing: a part is
    // missing, so there is nothing to look up.
    incomplete.remove(keyAEKeyData);
    QTest::newRow("specifier without key") << incomplete << int(errAEDescNotFound) << DescType(0)
                                           << DescType(0) << QString();

    AEDesc deep = folderNamed("a");
    // Wraps two more levels around the folder than the limit allows. Folder a has no items, so a
    // resolver without a limit would answer errAENoSuchObject; the different error shows that the
    // depth stops it.
    for (int i = 0; i < MOSLObjectModel::kMaxSpecifierDepth + 2; ++i)
        deep = AEDesc::byIndex(cItem, 1, deep);
    QTest::newRow("nested beyond the limit") << deep << int(errAEResolveTooDeep) << DescType(0)
                                             << DescType(0) << QString();
}

void tst_AELayer::resolveSpecifiers()
{
    QFETCH(AEDesc, specifier);
    QFETCH(int, error);
    QFETCH(DescType, tokenClass);
    QFETCH(DescType, tokenProperty);
    QFETCH(QString, objectName);

    AEDesc tokenDesc;
    QCOMPARE(fakeModel().resolve(specifier, tokenDesc), error);
    if (error != noErr)
        return;
    MOSLToken token;
    QCOMPARE(DescToMOSLToken(tokenDesc, token), 0);
    QCOMPARE(aeCodeText(token.tokenClass), aeCodeText(tokenClass));
    // The kind follows from the property column: a code makes a property token, 0 an object token.
    QCOMPARE(token.tokenKind, tokenProperty ? DescType(kMOSLPropertyToken)
                                            : DescType(kMOSLObjectToken));
    QCOMPARE(aeCodeText(token.tokenProperty), aeCodeText(tokenProperty));
    QCOMPARE(token.tokenObject ? token.tokenObject->objectName() : QString(), objectName);

    // A token is never taken back as a specifier.
    AEDesc again;
    QCOMPARE(fakeModel().resolve(tokenDesc, again), int(errAEWrongDataType));
}

// A script could send a descriptor of the token type with made-up bytes:
// no handler may ever see it, wherever it sits in the event.
void tst_AELayer::madeUpTokensAreRefused_data()
{
    QTest::addColumn<AEDesc>("event");
    MOSLToken forged;
    // An address that belongs to no object, so the refusal has to come before a callback follows
    // the pointer.
    InitObjectMOSLToken(forged, cFolder, reinterpret_cast<QObject *>(quintptr(0x1234)));
    const AEDesc token = MOSLTokenToDesc(forged);

    AEDesc direct = makeEvent(aeCode("getd"), token);
    QTest::newRow("direct object") << direct;
    AEDesc asContainer = makeEvent(aeCode("getd"),
                                   AEDesc::objectSpecifier(cItem, token, formAbsolutePosition,
                                                           AEDesc::fromLong(1)));
    QTest::newRow("container of a specifier") << asContainer;
    AEDesc inList = makeEvent(aeCode("echo"), AEDesc(), false);
    // Two lists deep and not in the direct object, so the check has to go through the nested items
    // of other parameters too.
    inList.put(keyText, AEDesc::list({AEDesc::fromText("x"), AEDesc::list({token})}));
    QTest::newRow("inside a parameter's list") << inList;
    // An optional direct object that is not a specifier is otherwise passed over in favour of the
    // application, as for plain text; a token must be refused even so.
    AEDesc optional = makeEvent(aeCode("whom"), token);
    QTest::newRow("optional direct object") << optional;
}

void tst_AELayer::madeUpTokensAreRefused()
{
    QFETCH(AEDesc, event);
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(event, reply), int(errAEWrongDataType));
    QVERIFY(!reply.find(keyDirectObject));
}

void tst_AELayer::routing_data()
{
    QTest::addColumn<quint32>("eventID");
    QTest::addColumn<AEDesc>("direct");
    QTest::addColumn<bool>("withDirect");
    QTest::addColumn<DescType>("routedClass"); // 0: not handled

    QTest::newRow("optional, none given") << aeCode("whom") << AEDesc() << false
                                          << DescType(cApplication);
    QTest::newRow("optional, a folder") << aeCode("whom") << folderNamed("a") << true
                                        << DescType(cFolder);
    // Slot 5 is null for items. With an optional direct object the event then goes to the
    // application; in the next row, where the direct object is required, the same gap means not
    // handled.
    QTest::newRow("optional, a class without the slot")
        << aeCode("whom") << AEDesc::byIndex(cItem, 1, folderNamed("b")) << true
        << DescType(cApplication);
    QTest::newRow("direct, a class without the slot is not handled")
        << aeCode("whmD") << AEDesc::byIndex(cItem, 1, folderNamed("b")) << true << DescType(0);
    QTest::newRow("optional, a text value") << aeCode("whom") << AEDesc::fromText("a") << true
                                            << DescType(cApplication);
    QTest::newRow("direct, a folder") << aeCode("whmD") << folderNamed("c") << true
                                      << DescType(cFolder);
    // A property token carries the class of its owner, so the folder's handler answers.
    QTest::newRow("direct, a folder's property") << aeCode("whmD")
                                                 << AEDesc::property(pTitle, folderNamed("c"))
                                                 << true << DescType(cFolder);
    // The folder is there but does not count: routing 2 picks the application.
    QTest::newRow("application, a folder given") << aeCode("whmA") << folderNamed("c") << true
                                                 << DescType(cApplication);
}

void tst_AELayer::routing()
{
    QFETCH(quint32, eventID);
    QFETCH(AEDesc, direct);
    QFETCH(bool, withDirect);
    QFETCH(DescType, routedClass);
    AEDesc reply;
    if (!routedClass) {
        QCOMPARE(fakeModel().dispatch(makeEvent(eventID, direct, withDirect), reply),
                 int(errAEEventNotHandled));
        return;
    }
    QCOMPARE(fakeModel().dispatch(makeEvent(eventID, direct, withDirect), reply), 0);
    QCOMPARE(reply.type(), DescType(typeAppleEvent));
    QVERIFY(!reply.find(keyErrorNumber));
    QVERIFY(result(reply) == AEDesc::fromType(typeType, routedClass));
}

void tst_AELayer::unhandledEventsAnswerNotHandled_data()
{
    QTest::addColumn<AEDesc>("event");
    QTest::addColumn<int>("error");
    QTest::newRow("not in the table") << makeEvent(aeCode("zzzz"), AEDesc(), false) << -1708;
    QTest::newRow("in the table, no class handles it") << makeEvent(aeCode("miss")) << -1708;
    QTest::newRow("the folder class lacks the slot") << makeEvent(aeCode("miss"), folderNamed("a"))
                                                     << -1708;
    // The closing row would match an event with two zero codes if the search included it.
    QTest::newRow("closing row is no event") << AEDesc::appleEvent(0, 0) << -1708;
    // -1728 is errAENoSuchObject: the direct object is resolved first, and its failure is reported
    // before a handler is called.
    QTest::newRow("direct object missing") << makeEvent(aeCode("whmD"), folderNamed("nope")) << -1728;
    QTest::newRow("get of an unserved property")
        << makeEvent(aeCode("getd"), AEDesc::property(aeCode("zzzz"), folderNamed("a"))) << -1728;
}

void tst_AELayer::unhandledEventsAnswerNotHandled()
{
    QFETCH(AEDesc, event);
    QFETCH(int, error);
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(event, reply), error);
    QVERIFY(reply.find(keyErrorNumber));
    QCOMPARE(*reply.find(keyErrorNumber), AEDesc::fromLong(error));
    QVERIFY(!reply.find(keyDirectObject));

    // From here on the name means this variable and hides the helper result(). It starts as text
    // to show that the handler resets it.
    AEDesc result = AEDesc::fromText("set");
    QCOMPARE(DefaultAppleEventHandler(event, reply, 0, result), -1708);
    QVERIFY(result.isNull());
    QVERIFY(result.data().isEmpty());
}

void tst_AELayer::generalGetData()
{
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(makeEvent(aeCode("getd"), AEDesc::property(pTitle, folderNamed("b"))),
                                  reply),
             0);
    QCOMPARE(textOf(result(reply)), QStringLiteral("Title b"));

    // A requested type is honoured.
    AEDesc e = makeEvent(aeCode("getd"), AEDesc::property(pSize, folderNamed("a")));
    e.put(keyAERequestedType, AEDesc::fromType(typeType, typeUnicodeText));
    QCOMPARE(fakeModel().dispatch(e, reply), 0);
    QCOMPARE(result(reply), AEDesc::fromText(QString::number(int('a'))));

    // Best type answers the class code.
    QCOMPARE(fakeModel().dispatch(makeEvent(aeCode("getd"),
                                        AEDesc::property(pBestType, folderNamed("a"))),
                                  reply),
             0);
    QCOMPARE(result(reply), AEDesc::fromType(typeType, cFolder));

    // An object answers a specifier by name whose container is the application.
    QCOMPARE(fakeModel().dispatch(makeEvent(aeCode("getd"), AEDesc::byIndex(cFolder, 2)), reply), 0);
    // Asked for by position, answered by name: folderGetter() builds the specifier from the
    // object, not from the question.
    QCOMPARE(result(reply), folderNamed("b"));

    // All properties: own and inherited, as one record.
    QCOMPARE(fakeModel().dispatch(makeEvent(aeCode("getd"), AEDesc::property(pAll, folderNamed("c"))),
                                  reply),
             0);
    const AEDesc all = result(reply);
    QCOMPARE(all.type(), DescType(typeAERecord));
    // Two properties from the folder's own list, titl and size, and two from Base, the id and
    // note. pAll stands in both lists but is not itself part of the record.
    QCOMPARE(all.items().size(), size_t(4));
    QCOMPARE(textOf(*all.find(pTitle)), QStringLiteral("Title c"));
    QCOMPARE(*all.find(pSize), AEDesc::fromLong(int('c')));
    QCOMPARE(textOf(*all.find(pID)), QStringLiteral("id-c"));
    QCOMPARE(textOf(*all.find(pNote)), QStringLiteral("note c"));
}

// The last two columns give the folder's title and note after the event, so the rows with an error
// also state that nothing changed.
void tst_AELayer::generalSetData_data()
{
    QTest::addColumn<DescType>("property");
    QTest::addColumn<AEDesc>("value");
    QTest::addColumn<bool>("withValue");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("note");

    QTest::newRow("modifiable") << DescType(pTitle) << AEDesc::fromMacRoman("New") << true << 0
                                << "New" << "note a";
    QTest::newRow("inherited modifiable") << DescType(pNote) << AEDesc::fromUtf8("n\u00f6") << true
                                          << 0 << "Title a" << "n\u00f6";
    // The refusal comes from the 0 in the property table; the setter would have answered
    // errAENoSuchObject.
    QTest::newRow("read-only") << DescType(pSize) << AEDesc::fromLong(1) << true
                               << int(errAENotModifiable) << "Title a" << "note a";
    QTest::newRow("inherited read-only") << DescType(pID) << AEDesc::fromText("x") << true
                                         << int(errAENotModifiable) << "Title a" << "note a";
    QTest::newRow("not a property of the class") << DescType(aeCode("zzzz"))
                                                 << AEDesc::fromText("x") << true
                                                 << int(errAENoSuchObject) << "Title a"
                                                 << "note a";
    QTest::newRow("no value") << DescType(pTitle) << AEDesc() << false << int(errAEDescNotFound)
                              << "Title a" << "note a";
    QTest::newRow("all from a record") << DescType(pAll)
                                       << [] {
                                              AEDesc r = AEDesc::record();
                                              r.put(pTitle, AEDesc::fromText("T"));
                                              r.put(pNote, AEDesc::fromText("N"));
                                              return r;
                                          }()
                                       << true << 0 << "T" << "N";
    QTest::newRow("all from no record") << DescType(pAll) << AEDesc::fromText("x") << true
                                        << int(errAECoercionFail) << "Title a" << "note a";
}

void tst_AELayer::generalSetData()
{
    QFETCH(DescType, property);
    QFETCH(AEDesc, value);
    QFETCH(bool, withValue);
    QFETCH(int, error);
    QFETCH(QString, title);
    QFETCH(QString, note);

    AEDesc e = makeEvent(aeCode("setd"), AEDesc::property(property, folderNamed("a")));
    if (withValue)
        e.put(keyAEData, value);
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(e, reply), error);
    QVERIFY(!reply.find(keyDirectObject)); // set-data answers nothing
    QObject *a = folderAt(1);
    QCOMPARE(a->property("title").toString(), title);
    QCOMPARE(a->property("note").toString(), note);
}

void tst_AELayer::generalSetDataFromRecordChecksEveryKeyFirst()
{
    // The read-only size comes last: nothing may be set before it is refused.
    AEDesc r = AEDesc::record();
    r.put(pTitle, AEDesc::fromText("T"));
    r.put(pNote, AEDesc::fromText("N"));
    r.put(pSize, AEDesc::fromLong(3));
    AEDesc e = makeEvent(aeCode("setd"), AEDesc::property(pAll, folderNamed("b")));
    e.put(keyAEData, r);
    AEDesc reply;
    // A handler that set values one by one would have written title and note before reaching size;
    // the old values below show that the keys are checked in a pass of their own.
    QCOMPARE(fakeModel().dispatch(e, reply), int(errAENotModifiable));
    QCOMPARE(folderAt(2)->property("title").toString(), QStringLiteral("Title b"));
    QCOMPARE(folderAt(2)->property("note").toString(), QStringLiteral("note b"));
}

void tst_AELayer::generalCountAndExists_data()
{
    QTest::addColumn<AEDesc>("event");
    QTest::addColumn<int>("error");
    QTest::addColumn<AEDesc>("answer");

    auto count = [](DescType cls, const AEDesc &container, bool withDirect = true) {
        AEDesc e = makeEvent(aeCode("cnte"), container, withDirect);
        e.put(keyAEObjectClass, AEDesc::fromType(typeType, cls));
        return e;
    };
    QTest::newRow("folders of the application") << count(cFolder, AEDesc(), false) << 0
                                                << AEDesc::fromLong(3);
    QTest::newRow("items of b") << count(cItem, folderNamed("b")) << 0 << AEDesc::fromLong(2);
    // An empty folder counts 0 without error, in contrast to the next row, where the class is not
    // an element of folders.
    QTest::newRow("items of a") << count(cItem, folderNamed("a")) << 0 << AEDesc::fromLong(0);
    QTest::newRow("folders of a folder") << count(cFolder, folderNamed("a"))
                                         << int(errAENoSuchObject) << AEDesc();
    // The two general handlers treat a missing object differently: count passes the error on,
    // exists turns it into false with noErr, as further down.
    QTest::newRow("items of a missing folder") << count(cItem, folderNamed("x"))
                                               << int(errAENoSuchObject) << AEDesc();
    QTest::newRow("count without a class") << makeEvent(aeCode("cnte"), AEDesc(), false)
                                           << int(errAEDescNotFound) << AEDesc();

    QTest::newRow("existing folder") << makeEvent(aeCode("doex"), folderNamed("a")) << 0
                                     << AEDesc::fromBool(true);
    QTest::newRow("missing folder") << makeEvent(aeCode("doex"), folderNamed("zz")) << 0
                                    << AEDesc::fromBool(false);
    QTest::newRow("item past the end") << makeEvent(aeCode("doex"),
                                                AEDesc::byIndex(cItem, 3, folderNamed("b")))
                                       << 0 << AEDesc::fromBool(false);
    QTest::newRow("inherited property") << makeEvent(aeCode("doex"),
                                                 AEDesc::property(pNote, folderNamed("a")))
                                        << 0 << AEDesc::fromBool(true);
    QTest::newRow("unknown property") << makeEvent(aeCode("doex"),
                                               AEDesc::property(aeCode("zzzz"), folderNamed("a")))
                                      << 0 << AEDesc::fromBool(false);
}

void tst_AELayer::generalCountAndExists()
{
    QFETCH(AEDesc, event);
    QFETCH(int, error);
    QFETCH(AEDesc, answer);
    AEDesc reply;
    QCOMPARE(fakeModel().dispatch(event, reply), error);
    if (error == noErr)
        QCOMPARE(result(reply), answer);
}

// Two threads answer events of one model at once, each over a tree of its
// own: every answer names the thread's own folders.
void tst_AELayer::twoThreadsAnswerEventsOfTheirOwn()
{
    std::atomic<int> failures{0};
    auto work = [&failures](const QString &prefix) {
        auto root = std::make_unique<QObject>();
        for (int i = 0; i < 3; ++i) {
            auto *f = new QObject(root.get());
            f->setObjectName(prefix + QString::number(i));
            f->setProperty("title", prefix);
            f->setProperty("uid", prefix + "-id" + QString::number(i));
        }
        // Sets this thread's own copy; the tree that init() gave the main thread is untouched.
        tFakeRoot = root.get();
        for (int round = 0; round < 2000; ++round) {
            AEDesc reply;
            // Goes through the ids 0, 1 and 2 in turn; a lookup by id has to read the ids from
            // this thread's own folders.
            const AEDesc specifier = AEDesc::byUniqueID(cFolder,
                                                   AEDesc::fromText(prefix + "-id"
                                                                    + QString::number(round % 3)));
            // Each folder of a thread has the prefix as its title, so a folder from the other
            // thread's tree would show as a mismatch. Failures are counted, since a QCOMPARE here
            // would just leave the lambda, and the loop with it.
            if (fakeModel().dispatch(makeEvent(aeCode("getd"), AEDesc::property(pTitle, specifier)), reply)
                    != noErr
                || textOf(result(reply)) != prefix)
                ++failures;
        }
        // Cleared while the tree still exists; root deletes it when the lambda ends.
        tFakeRoot = nullptr;
    };
    std::unique_ptr<QThread> one(QThread::create(work, QStringLiteral("one")));
    std::unique_ptr<QThread> two(QThread::create(work, QStringLiteral("two")));
    one->start();
    two->start();
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    QCOMPARE(failures.load(), 0);
}

QTEST_MAIN(tst_AELayer)
#include "tst_aelayer.moc"
