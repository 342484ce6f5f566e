/*
 * Exercises a flow document through Qt Test slots: building it from XML snippets, saving and
 * reopening it, looking up and removing objects, and rewriting paths, header fields and the base
 * folder. The helpers produce object and connection XML, which the slots feed to createFromXml or
 * loadFromString and then read back as lists of ids or field names. The slots share no state: they
 * build their own flows, and those that write files use their own temporary directory. Many
 * failures are checked both by the return value and by the logged severity, text and origin, so
 * the LogCapture has to exist before the call under test.
 */
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using DVCore::Flow;
using DVCore::FlowObject;
using DVCore::FlowObjectField;

namespace {

// A null id leaves the attribute out, while an empty id writes Id="", and createFromXmlIds needs
// both forms. The texts go in without escaping, so callers must pass valid XML. For "1" and
// "Folder" the result is <Object Id="1"
// Class="object"><Fields><Type>Folder</Type></Fields></Object>.
QString objectXml(const QString &id, const QString &type, const QString &objectClass = QStringLiteral("object"),
                  const QString &extraFields = QString())
{
    const QString idAttribute = id.isNull() ? QString() : QStringLiteral(" Id=\"%1\"").arg(id);
    // The call with several arguments replaces all markers in one pass, so a percent sign inside
    // extraFields is not taken for a further marker.
    return QStringLiteral("<Object%1 Class=\"%2\"><Fields><Type>%3</Type>%4</Fields></Object>")
        .arg(idAttribute, objectClass, type, extraFields);
}

// A connection is an object too: its class is "connection" and its ends are the ids in
// Sourceobject and Destobject. Neither id is checked here, so a test must create the end objects
// itself.
QString connectionXml(const QString &id, const QString &source, const QString &destination)
{
    return objectXml(id, QStringLiteral("Move"), QStringLiteral("connection"),
                     QStringLiteral("<Sourceobject>%1</Sourceobject><Destobject>%2</Destobject>")
                         .arg(source, destination));
}

// Keeps the order of getFields and keeps duplicates, so comparing the result with a list also
// checks where a field was added.
QStringList fieldNames(const FlowObject &object)
{
    QStringList names;
    const QList<FlowObjectField> fields = object.getFields();
    for (const FlowObjectField &field : fields)
        names.append(field.getName());
    return names;
}

// Keeps order and duplicates as well: after an object with id 4 has been copied into its own flow
// the result is 4, 4.
QStringList ids(const QList<FlowObject> &objects)
{
    QStringList result;
    for (const FlowObject &object : objects)
        result.append(object.getProperty(QStringLiteral("Id")));
    return result;
}

// Gives a null path when the write fails. Callers hand the result straight to load or save, which
// refuse a null path, so a failed write ends in a failed check and not in a test of the wrong
// file.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    return TestSupport::writeFile(path, content) ? path : QString();
}

} // namespace

// Qt Test runs the private slots one by one. A slot ending in "_data" is no test of its own: it
// fills the table for the slot without the ending, which then runs once for each row.
class tst_Flow : public QObject
{
    Q_OBJECT

private slots:
    void emptyFlow();
    void saveAndLoad();
    void saveReplacesThroughTemporaryFile();
    void refusesNonFlows_data();
    void refusesNonFlows();
    void failedOpen();
    void createFromXmlIds_data();
    void createFromXmlIds();
    void createFromXmlRefusals();
    void createFlowObjectTwice();
    void removeFlowObject();
    void headerFields();
    void flowWithoutHeader();
    void timeStamp_data();
    void timeStamp();
    void objectsByType();
    void findFolderObjectId();
    void flowBaseFolder();
    void sharingAndFileName();
    void loadFromStringRefillsSharedDocument();
    void updatePath_data();
    void updatePath();
    void flowState();
};

void tst_Flow::emptyFlow()
{
    // The clock has to be in place before the flow is created, because creation writes the
    // TimeStamp. The 999 milliseconds show that the stored text keeps the full precision.
    TestSupport::FakeClock clock(QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59, 999)));
    // createEmptyFlow hands over a heap object that the caller must delete, hence the unique_ptr
    // here and in the other slots.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QString()));
    QCOMPARE(flow->getId(), QString());
    QVERIFY(flow->hasHeader());
    QCOMPARE(fieldNames(flow->getHeader()),
             QStringList({"TimeStamp", "FlowFolder", "LastObjId"}));
    QCOMPARE(flow->getHeader().getField("TimeStamp").getValue(), QString("31.12.2009 23:59:59.999"));
    QCOMPARE(flow->getHeader().getField("FlowFolder").getValue(), QString());
    QCOMPARE(flow->getHeader().getField("LastObjId").getValue(), QString("0"));
    // An empty flow has no Name field, which matters to setFlowName: it writes into an existing
    // field and does not create one, as headerFields shows.
    QVERIFY(!flow->getHeader().hasField("Name"));
    QVERIFY(!flow->getDocument().documentElement().hasAttribute("State"));
    QCOMPARE(flow->getTimeStamp(), clock.now());

    std::unique_ptr<Flow> named(Flow::createEmptyFlow("F7"));
    QCOMPARE(named->getId(), QString("F7"));
    QVERIFY(!named->toXmlString().startsWith("<?xml"));
}

void tst_Flow::saveAndLoad()
{
    QTemporaryDir dir;
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F1"));
    // Name has to be created first, since an empty flow comes without it. The false flag stores
    // plain text.
    flow->getHeader().createField("Name").setValue("Sorting", false);
    flow->createFromXml(objectXml("1", "Folder"));
    flow->createFromXml(objectXml("2", "Folder"));
    flow->createFromXml(connectionXml("3", "1", "2"));
    // The value holds markup characters and quotes, and the true flag stores it as a CDATA
    // section. It must come back unchanged after the trip through the file.
    flow->getFlowObject("1").getField("Type").setValue("Folder <&> \"x\"", true);
    flow->setFlowState("Running");

    const QString path = dir.filePath("flow.xml");
    // The false flag leaves the TimeStamp alone, so the file can be compared with the flow in
    // memory.
    QVERIFY(flow->save(path, false));
    std::unique_ptr<Flow> loaded(Flow::open(path));
    QVERIFY(loaded);
    // The same document (an empty text node reads back as no node).
    std::unique_ptr<Flow> reparsed(Flow::openFromString(flow->toXmlString()));
    QCOMPARE(loaded->toXmlString(), reparsed->toXmlString());
    // Saves the loaded flow over its own file and reads it again: a second round trip must not
    // change the text any further.
    QVERIFY(loaded->save(path, false));
    std::unique_ptr<Flow> second(Flow::open(path));
    QCOMPARE(second->toXmlString(), loaded->toXmlString());
    QCOMPARE(loaded->getFileName(), QString("flow.xml"));
    QCOMPARE(loaded->getFlowName(), QString("Sorting"));
    QCOMPARE(loaded->getFlowObject("1").getField("Type").getValue(), QString("Folder <&> \"x\""));
    QCOMPARE(ids(loaded->getOutgoingConnections("1")), QStringList{"3"});

    // Saving with the refresh flag writes the present time.
    TestSupport::FakeClock clock(QDateTime(QDate(2011, 3, 4), QTime(5, 6, 7, 8)));
    QVERIFY(flow->save(path, true));
    std::unique_ptr<Flow> again(Flow::open(path));
    QCOMPARE(again->getTimeStamp(), clock.now());
    // The flow is turned into text again because the refreshing save also changes the TimeStamp in
    // memory, while reparsed still holds the old one.
    reparsed.reset(Flow::openFromString(flow->toXmlString()));
    QCOMPARE(again->toXmlString(), reparsed->toXmlString());

    QVERIFY(!flow->save(QString(), false));
}

void tst_Flow::saveReplacesThroughTemporaryFile()
{
    QTemporaryDir dir;
    // The target exists before the save, so this checks replacing a file and not just creating
    // one. The old text is not XML, so opening the file succeeds only if the content was really
    // replaced.
    const QString path = writeFile(dir, "flow.xml", "old content");
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F2"));
    QVERIFY(flow->save(path, false));
    // Hidden files are listed too, so that a temporary file left behind under a dotted name would
    // also make the comparison fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"flow.xml"});
    std::unique_ptr<Flow> loaded(Flow::open(path));
    QVERIFY(loaded);
    QCOMPARE(loaded->getId(), QString("F2"));

    // A target that cannot be written keeps its content and reports failure.
    TestSupport::LogCapture log;
    // The directory "missing" is never created, so no file can be opened inside it. The message
    // must carry the full path and not just the file name.
    QVERIFY(!flow->save(dir.filePath("missing/flow.xml"), false));
    QVERIFY2(log.contains(DVCore::SevAssert, "Failed save file: " + dir.filePath("missing/flow.xml"),
                          "Flow::save"),
             qPrintable(log.dump()));
}

// The rows are refused for different reasons: well-formed XML whose root is not Data, no content,
// and elements that are never closed. For parse errors the message column holds just the
// beginning, since the parser's own words follow it.
void tst_Flow::refusesNonFlows_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("object root") << QByteArray("<Object Id=\"1\"/>") << "The file is not a flow file";
    QTest::newRow("empty file") << QByteArray() << "Parse error: ";
    QTest::newRow("broken xml") << QByteArray("<Data><Header>") << "Parse error: ";
}

void tst_Flow::refusesNonFlows()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "notaflow.xml", content);

    TestSupport::LogCapture log;
    Flow flow;
    QVERIFY(!flow.load(path));
    // A refused load must not leave the file's name behind, or the flow would claim to come from a
    // file it never read.
    QCOMPARE(flow.getFileName(), QString());
    bool found = false;
    for (const DVCore::LogMessage &m : log.messages()) {
        if (m.severity == DVCore::SevAssert && m.operation.startsWith(message) && m.argument == "Flow::load")
            found = true;
    }
    QVERIFY2(found, qPrintable(log.dump()));
    // Both factory functions give null for the same content, so callers get no half-filled flow
    // and have nothing to delete.
    QVERIFY(!Flow::open(path));
    QVERIFY(!Flow::openFromString(QString::fromUtf8(content)));
}

void tst_Flow::failedOpen()
{
    TestSupport::LogCapture log;
    Flow flow;
    // A null path is refused silently, while a path to a missing file is logged. The count is
    // checked before the next call because the capture keeps collecting.
    QVERIFY(!flow.load(QString()));
    QCOMPARE(log.count(), 0);
    QVERIFY(!flow.load("/nonexistent/flow.xml"));
    QVERIFY(log.contains(DVCore::SevAssert, "Failed open file: /nonexistent/flow.xml", "Flow::load"));
    // The text is the same as for load, so the origin in the last argument is what tells the two
    // messages apart.
    QVERIFY(!flow.updateFromFile("/nonexistent/flow.xml"));
    QVERIFY(log.contains(DVCore::SevAssert, "Failed open file: /nonexistent/flow.xml",
                         "Flow::updateFromFile"));
    QVERIFY(!Flow::openFromString(QString()));
}

// A proposed id that is free is kept, and LastObjId grows if the id is a larger number. A taken,
// empty or absent id is replaced by LastObjId plus one. If LastObjId is missing or 0, the largest
// number among the existing ids is used in its place.
void tst_Flow::createFromXmlIds_data()
{
    QTest::addColumn<QString>("lastObjId"); // null: no field
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("proposed"); // null: no attribute
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<unsigned>("expectedLast");

    QTest::newRow("free larger id") << "3" << QStringList{"1", "3"} << "7" << "7" << 7u;
    // 2 is taken, so the new id comes from LastObjId: 5 + 1 = 6, and 6 is also stored as the new
    // last id.
    QTest::newRow("taken id") << "5" << QStringList{"2", "5"} << "2" << "6" << 6u;
    QTest::newRow("no last id, no id") << QString() << QStringList{"3", "10"} << QString() << "11" << 11u;
    // 0 counts as unknown: the largest existing id is 10, so the object gets 11. Using 0 + 1 = 1
    // would ignore the ids in use.
    QTest::newRow("last id 0") << "0" << QStringList{"3", "10"} << QString() << "11" << 11u;
    QTest::newRow("empty id") << "4" << QStringList{"4"} << "" << "5" << 5u;
    QTest::newRow("empty id, free") << "0" << QStringList() << "" << "1" << 1u;
    // 2 is free and stays, but LastObjId remains 5. Lowering it to 2 would make later ids run into
    // the existing 5.
    QTest::newRow("free smaller id") << "5" << QStringList{"5"} << "2" << "2" << 5u;
    QTest::newRow("not a number") << "4" << QStringList{"4"} << "abc" << "abc" << 4u;
    // "x" is taken, so a number is needed. "x" itself counts as 0 and the other id as 2, which
    // gives 2 + 1 = 3.
    QTest::newRow("not-number ids count 0") << "0" << QStringList{"x", "2"} << "x" << "3" << 3u;
    // Ids are compared as text, so "01" does not clash with "1". As a number it is 1, which does
    // not raise LastObjId.
    QTest::newRow("leading zero is another id") << "1" << QStringList{"1"} << "01" << "01" << 1u;
}

void tst_Flow::createFromXmlIds()
{
    QFETCH(QString, lastObjId);
    QFETCH(QStringList, existing);
    QFETCH(QString, proposed);
    QFETCH(QString, expectedId);
    QFETCH(unsigned, expectedLast);

    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // createEmptyFlow has already written LastObjId as 0, so a row without the field has to remove
    // it.
    if (lastObjId.isNull())
        flow->getHeader().removeField("LastObjId");
    for (const QString &id : existing) {
        // The existing objects come from a separate flow and go in through createFlowObject, which
        // keeps the id it is given. Building them with createFromXml would use the numbering that
        // is being tested.
        Flow source;
        QVERIFY(source.loadFromString("<Data>" + objectXml(id, "Folder") + "</Data>"));
        flow->createFlowObject(source.getFlowObjects().first());
    }
    // Set after the objects are in, so that createFromXml finds the row's value whatever the
    // additions did to the field.
    if (!lastObjId.isNull())
        flow->setLastObjId(lastObjId.toUInt());

    const FlowObject created = flow->createFromXml(objectXml(proposed, "Folder"));
    QVERIFY(!created.isNull());
    QCOMPARE(created.getProperty("Id"), expectedId);
    QCOMPARE(flow->getLastObjId(), expectedLast);
    QCOMPARE(flow->getFlowObjects().size(), existing.size() + 1);
    QCOMPARE(ids(flow->getFlowObjects()).last(), expectedId);
}

void tst_Flow::createFromXmlRefusals()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // The text includes LastObjId, so comparing it later shows both that no object was added and
    // that no id was used up.
    const QString before = flow->toXmlString();
    TestSupport::LogCapture log;
    QVERIFY(flow->createFromXml("<Object").isNull());
    // Exactly one message: the parse error must not be followed by a second complaint that the
    // string is no flow object.
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(log.messages().first().operation.startsWith("Parse error: "));
    QCOMPARE(log.messages().first().argument, QString("Flow::createFromXml"));
    QVERIFY(flow->createFromXml("<Data/>").isNull());
    QVERIFY(log.contains(DVCore::SevAssert, "The XML string does not represent flow object",
                         "Flow::createFromXml"));
    QCOMPARE(flow->toXmlString(), before);
}

// Unlike createFromXml, createFlowObject does not pick a new id when the id is taken. It logs the
// clash at debug level and adds the copy anyway, so the flow ends up with two objects numbered 4.
void tst_Flow::createFlowObjectTwice()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    const FlowObject first = flow->createFromXml(objectXml("4", "Folder"));
    first.getField("Type").setValue("First", false);
    TestSupport::LogCapture log;
    const FlowObject copy = flow->createFlowObject(first);
    QVERIFY(log.contains(DVCore::SevDebug, "Flow already contains flow object with such Id: 4",
                         "Flow::createFlowObject"));
    copy.getField("Type").setValue("Second", false);
    QCOMPARE(ids(flow->getFlowObjects()), QStringList({"4", "4"}));
    // A lookup by id returns the first match in document order, so the copy that was changed to
    // "Second" is hidden behind the original.
    QCOMPARE(flow->getFlowObject("4").getField("Type").getValue(), QString("First"));
    QCOMPARE(flow->getLastObjId(), 4u);
    // The copy is deep.
    QCOMPARE(first.getField("Type").getValue(), QString("First"));
}

// The connections form a triangle: 4 runs from 1 to 2, 5 from 2 to 3 and 6 from 3 to 1. Removing
// object 2 must take 4 and 5 along, since each would lose an end, and leave 6 alone.
void tst_Flow::removeFlowObject()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml(objectXml("1", "Folder"));
    flow->createFromXml(objectXml("2", "Folder"));
    flow->createFromXml(objectXml("3", "Folder"));
    flow->createFromXml(connectionXml("4", "1", "2"));
    flow->createFromXml(connectionXml("5", "2", "3"));
    flow->createFromXml(connectionXml("6", "3", "1"));
    const QString before = flow->toXmlString();

    TestSupport::LogCapture log;
    // Removing an unknown id counts as success: the result is true, with just a debug message and
    // an unchanged document.
    QVERIFY(flow->removeFlowObject("9"));
    QVERIFY(log.contains(DVCore::SevDebug, "Flow object does not exists: 9", "Flow::removeFlowObject"));
    QCOMPARE(flow->toXmlString(), before);

    QCOMPARE(ids(flow->getIncomingConnections("2")), QStringList{"4"});
    QCOMPARE(ids(flow->getOutgoingConnections("2")), QStringList{"5"});
    QVERIFY(flow->removeFlowObject("2"));
    QCOMPARE(ids(flow->getFlowObjects()), QStringList({"1", "3", "6"}));
}

void tst_Flow::headerFields()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    const QString before = flow->toXmlString();
    // Without a Name field the call has no effect and reports nothing. setFolderName further down
    // behaves differently: it creates its field when that is missing.
    flow->setFlowName("Name");
    QCOMPARE(flow->toXmlString(), before);
    QCOMPARE(flow->getFlowName(), QString());

    flow->getHeader().createField("Name");
    flow->setFlowName("Proofs");
    QCOMPARE(flow->getFlowName(), QString("Proofs"));

    flow->removeFolderName();
    QVERIFY(!flow->getHeader().hasField("FlowFolder"));
    flow->setFolderName("Proofs folder");
    QCOMPARE(flow->getFolderName(), QString("Proofs folder"));
    // The field is last because it was created anew; at the start it stood between TimeStamp and
    // LastObjId.
    QCOMPARE(fieldNames(flow->getHeader()).last(), QString("FlowFolder"));

    // The largest 32-bit unsigned value, 2^32 - 1, must survive being stored as text. A signed
    // conversion on the way would break it.
    flow->setLastObjId(4294967295u);
    QCOMPARE(flow->getLastObjId(), 4294967295u);
    // Text that is no number reads as 0, the value that createFromXml treats as an unknown last
    // id.
    flow->getHeader().getField("LastObjId").setValue("twelve", false);
    QCOMPARE(flow->getLastObjId(), 0u);

    TestSupport::LogCapture log;
    flow->createHeader();
    QVERIFY(log.contains(DVCore::SevDebug, "Flow already contains header", "Flow::createHeader"));
    QCOMPARE(flow->getFolderName(), QString("Proofs folder")); // the first header stays in use
}

void tst_Flow::flowWithoutHeader()
{
    // A default-built Flow is a bare Data root. The setters must cope with the missing header and
    // must not create one, which the final comparison of the whole text confirms.
    Flow flow;
    QVERIFY(!flow.hasHeader());
    flow.setFolderName("x");
    flow.setLastObjId(5);
    flow.setTimeStamp();
    flow.setFlowName("n");
    QCOMPARE(flow.getFlowName(), QString());
    QCOMPARE(flow.getFolderName(), QString());
    QCOMPARE(flow.getLastObjId(), 0u);
    QVERIFY(!flow.getTimeStamp().isValid());
    QCOMPARE(flow.toXmlString().trimmed(), QString("<Data/>"));
}

// The stored form is day.month.year followed by the time with milliseconds. Other text, even a
// valid ISO date, gives an invalid QDateTime and not a guess.
void tst_Flow::timeStamp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("valid") << "31.12.2009 23:59:59.999"
                           << QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59, 999));
    QTest::newRow("iso date") << "2009-12-31" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void tst_Flow::timeStamp()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->getHeader().getField("TimeStamp").setValue(text, false);
    QCOMPARE(flow->getTimeStamp(), expected);
    QCOMPARE(flow->getTimeStamp().isValid(), expected.isValid());
}

void tst_Flow::objectsByType()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml(objectXml("1", "Folder"));
    flow->createFromXml(objectXml("2", "FTPSend"));
    flow->createFromXml(objectXml("3", "Folder"));
    QCOMPARE(ids(flow->getFlowObjects("Folder")), QStringList({"1", "3"}));
    // The type is matched with case, and the id below as text, so "folder" finds nothing and "02"
    // is not "2".
    QCOMPARE(ids(flow->getFlowObjects("folder")), QStringList());
    QVERIFY(flow->hasFlowObject("2"));
    QVERIFY(!flow->hasFlowObject("02"));
}

// The search walks the objects in document order and returns the first whose folder path is a
// prefix of the given path, ignoring case. "/jobs/in/a.pdf" therefore finds "/Jobs/In".
void tst_Flow::findFolderObjectId()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml(objectXml("1", "Folder", "object", "<Path>/Jobs/In</Path>"));
    // Path holds only the marker here; the real folder is in the AutomanagedPath attribute, and
    // that is what the search has to compare.
    flow->createFromXml(objectXml("2", "Folder", "object",
                                  "<Path AutomanagedPath=\"/data/auto/2\">#automanaged#</Path>"));
    // The position matters: this object stands before number 4, so "/Other/x" stops here and never
    // gets to the object whose Path is "/Other".
    flow->createFromXml(objectXml("3", "Unknown", "object"));
    flow->createFromXml(objectXml("4", "Folder", "object", "<Path>/Other</Path>"));

    QCOMPARE(flow->findFolderObjectId("/jobs/in/a.pdf"), QString("1"));
    QCOMPARE(flow->findFolderObjectId("/jobs/inbox/a.pdf"), QString("1")); // plain prefix
    QCOMPARE(flow->findFolderObjectId("/DATA/auto/2/x"), QString("2"));
    // The object without a folder path matches any other path.
    QCOMPARE(flow->findFolderObjectId("/Other/x"), QString("3"));

    std::unique_ptr<Flow> none(Flow::createEmptyFlow("G"));
    none->createFromXml(objectXml("1", "Folder", "object", "<Path>/a</Path>"));
    QCOMPARE(none->findFolderObjectId("/b"), QString());
}

void tst_Flow::flowBaseFolder()
{
    QTemporaryDir dir;
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));

    TestSupport::LogCapture log;
    // FlowFolder is empty, so there is no name to join and both messages carry the path of the
    // base directory itself. The result is empty.
    QCOMPARE(flow->getFlowBaseFolder(dir.path()), QString());
    QVERIFY(log.contains(DVCore::SevDebug, "Base folder does not exist. Creating it again: " + dir.path(),
                         "Flow::getFlowBaseFolder"));
    QVERIFY(log.contains(DVCore::SevDebug,
                         "Base folder does not exist and can not be created: " + dir.path(),
                         "Flow::getFlowBaseFolder"));

    log.clear();
    flow->setFolderName("Flow 1");
    QCOMPARE(flow->getFlowBaseFolder(dir.path()), dir.filePath("Flow 1"));
    QVERIFY(QFileInfo(dir.filePath("Flow 1")).isDir());
    QVERIFY(log.contains(DVCore::SevDebug,
                         "Base folder does not exist. Creating it again: " + dir.filePath("Flow 1"),
                         "Flow::getFlowBaseFolder"));
    // The second call finds the folder made by the first. Clearing the log beforehand lets the
    // count prove that nothing is created or reported again.
    log.clear();
    QCOMPARE(flow->getFlowBaseFolder(dir.path()), dir.filePath("Flow 1"));
    QCOMPARE(log.count(), 0);

    // Only the flow's own folder is created on demand. A missing base directory is an error and
    // gives an empty result.
    QCOMPARE(flow->getFlowBaseFolder(dir.filePath("missing")), QString());
    QVERIFY(log.contains(DVCore::SevAssert, "Base dir does not exists: " + dir.filePath("missing"),
                         "Flow::getFlowBaseFolder"));

    // A folder name from the flow never leads out of the base directory.
    QDir(dir.path()).mkdir("base");
    // The first two names climb out of the base directory and "a/b" goes more than one level down.
    // The rule is the same for them: the name must be one single folder name.
    for (const QString &name : {QString("../escape"), QString(".."), QString("a/b")}) {
        log.clear();
        flow->setFolderName(name);
        QCOMPARE(flow->getFlowBaseFolder(dir.filePath("base")), QString());
        QVERIFY(log.contains(DVCore::SevAssert, "Flow folder name is not a single folder name: " + name,
                             "Flow::getFlowBaseFolder"));
    }
    // Looks at the disk too: "../escape" below "base" would have become a directory next to
    // "base".
    QVERIFY(!QFileInfo::exists(dir.filePath("escape")));
}

void tst_Flow::sharingAndFileName()
{
    QTemporaryDir dir;
    std::unique_ptr<Flow> source(Flow::createEmptyFlow("F"));
    QDir(dir.path()).mkpath("x/y");
    QVERIFY(source->save(dir.filePath("x/y/flow.xml"), false));

    Flow loaded;
    QVERIFY(loaded.load(dir.filePath("x/y/flow.xml")));
    QCOMPARE(loaded.getFileName(), QString("flow.xml"));

    // The copy constructor drops the file name, while the assignment below keeps it, although both
    // share the document.
    Flow copy(loaded);
    QCOMPARE(copy.getFileName(), QString());
    Flow assigned;
    assigned = loaded;
    QCOMPARE(assigned.getFileName(), QString("flow.xml"));

    // Copies share the document; a clone does not.
    std::unique_ptr<Flow> clone(loaded.clone());
    QCOMPARE(clone->getFileName(), QString());
    // An id set through one handle shows in the others that hold the same document. The clone was
    // made earlier with its own document and keeps F.
    copy.setId("Changed");
    QCOMPARE(loaded.getId(), QString("Changed"));
    QCOMPARE(assigned.getId(), QString("Changed"));
    QCOMPARE(clone->getId(), QString("F"));

    // A flow object's flow is the same document.
    const FlowObject object = loaded.createFromXml(objectXml("5", "Folder"));
    object.getFlow().setId("F1");
    QCOMPARE(loaded.getId(), QString("F1"));
    // The unique id is the flow's id, an underscore and the object's id, here F1 and 5.
    QCOMPARE(object.getUniqueId(), QString("F1_5"));

    // Reloading gives a new document; earlier handles keep the old one.
    QVERIFY(loaded.load(dir.filePath("x/y/flow.xml")));
    QCOMPARE(loaded.getId(), QString("F"));
    QCOMPARE(copy.getId(), QString("F1"));
    QCOMPARE(object.getField("Type").getValue(), QString("Folder"));
}

// In contrast to load, loadFromString refills the existing document, so flows that share it see
// the new content at once.
void tst_Flow::loadFromStringRefillsSharedDocument()
{
    Flow flow;
    Flow sharer(flow);
    QVERIFY(flow.loadFromString("<Data Id=\"S\"/>"));
    QCOMPARE(sharer.getId(), QString("S"));

    TestSupport::LogCapture log;
    QVERIFY(!flow.loadFromString("<Object/>"));
    QVERIFY(log.contains(DVCore::SevAssert, "The file is not a flow file", "Flow::load"));
    QVERIFY(!flow.loadFromString("<Data"));
    // A failed parse does not bring the earlier content back: the shared document is now empty,
    // and the sharer sees that too.
    QCOMPARE(sharer.toXmlString(), QString());
}

// A path is replaced only where the old folder is followed by a separator and the case matches.
// That is why "/OldX/y" stays for "/Old", and why "/Ol" changes nothing.
void tst_Flow::updatePath_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("expected"); // Path, AutomanagedPath, Description, Longer, Lower
    QTest::newRow("renamed folder")
        << "/Old" << QStringList({"/New/in", "/New/auto", "see /New/x", "/OldX/y", "/old/z"});
    QTest::newRow("shorter name") << "/Ol"
                                  << QStringList({"/Old/in", "/Old/auto", "see /Old/x", "/OldX/y", "/old/z"});
    QTest::newRow("other case") << "/old"
                                << QStringList({"/Old/in", "/Old/auto", "see /Old/x", "/OldX/y", "/New/z"});
    // A separator at the end of the old folder is ignored: "/Old/in" becomes "/New/in", not
    // "/Newin".
    QTest::newRow("the folder with a separator")
        << "/Old/" << QStringList({"/New/in", "/New/auto", "see /New/x", "/OldX/y", "/old/z"});
}

void tst_Flow::updatePath()
{
    QFETCH(QString, from);
    QFETCH(QStringList, expected);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // The paths sit in an attribute, in plain text, in the middle of a CDATA text and in mixed
    // content. In Mixed the leading text and Inner are changed but the text after Inner is not, so
    // the joined value still ends in "/Old/second".
    const FlowObject object = flow->createFromXml(
        objectXml("1", "Folder", "object",
                  "<Path AutomanagedPath=\"/Old/auto\">/Old/in</Path>"
                  "<Description><![CDATA[see /Old/x]]></Description>"
                  "<Longer>/OldX/y</Longer><Lower>/old/z</Lower>"
                  "<Mixed>/Old/first<Inner>/Old/inner</Inner>/Old/second</Mixed>"));
    flow->updatePath(from, "/New");
    QCOMPARE(QStringList({object.getField("Path").getValue(),
                          object.getField("Path").getProperty("AutomanagedPath"),
                          object.getField("Description").getValue(),
                          object.getField("Longer").getValue(), object.getField("Lower").getValue()}),
             expected);
    // Only the first child and the following elements are visited.
    if (expected.first() == "/New/in")
        QCOMPARE(object.getField("Mixed").getValue(), QString("/New/first/New/inner/Old/second"));

    const QString before = flow->toXmlString();
    // An empty old path must be a no-op, since an empty string would match everywhere.
    flow->updatePath(QString(), "/x");
    QCOMPARE(flow->toXmlString(), before);
}

void tst_Flow::flowState()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    QCOMPARE(flow->getFlowState(), QString());
    flow->setFlowState("Stopping");
    // The copy shares the document, so it reads the state that was set through the original.
    Flow shared(*flow);
    QCOMPARE(shared.getFlowState(), QString("Stopping"));
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc file is
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Flow)
#include "tst_flow.moc"
