/*
 * Exercises what a ticket (IJT) reports about its actions, its master fields and its occurrence
 * records, and how a self-saving run that was cut short is told from one that finished. The cases
 * build a small ticket, change it through its own methods, through handles into its XML tree or by
 * fresh content, and then compare the getters, the stored attributes and the captured log. QTest
 * runs init and cleanup around each slot and each data row, so no case may rely on what another
 * left behind. A slot ending in _data fills the rows that the slot of the same name fetches by
 * column name.
 */
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

using namespace DVCore;
using TicketTest::Environment;
using TicketTest::newTicket;
using TicketTest::removeSection;

namespace {

// Both texts are looked for in the captured log, so they have to follow the wording IJT logs.
// addAction words its message differently, which is why missingActionList spells that one out
// itself.
const QString kMissingActionList = QStringLiteral("Missing actionlist section in IJT");
const QString kMissingOccurrences = QStringLiteral("Missing occurrence list section in IJT");

// Builds a flow named "Proofs" with one object of id 5, "Preflight". occurrenceFromFlow depends on
// these numbers: its action carries ObjectId "5", and the record must turn that into the element's
// name. The raw pointer from openFromString is taken over at once, and the caller checks it for
// null.
std::unique_ptr<Flow> sampleFlow()
{
    return std::unique_ptr<Flow>(Flow::openFromString(
        "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
        "<Object Id=\"5\"><Fields><Name>Preflight</Name></Fields></Object></Data>"));
}

} // namespace

// QTest uses one object of this class for the whole run, so anything kept in a member outlives a
// case unless cleanup drops it.
class tst_IJTActions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void addActionNumbersInOrder();
    void activeActionIsTheLastOfItsId();
    void activeActionFollowsEveryChange();
    void masterFieldsFollowEveryChange();
    void noActiveAction_data();
    void noActiveAction();
    void threadPriority_data();
    void threadPriority();
    void marks_data();
    void marks();
    void setMarksSave();
    void actionParameters_data();
    void actionParameters();
    void actionListOrderedById();
    void missingActionList();
    void checkTimeOut_data();
    void checkTimeOut();
    void groups();
    void occurrenceAttributes_data();
    void occurrenceAttributes();
    void occurrenceFilterAndTake();
    void missingOccurrenceList();
    void occurrenceFromFlow();
    void cutShortSelfSavingRun_data();
    void cutShortSelfSavingRun();

private:
    // Held from init to cleanup. The tickets are locals of the slots, so they are destroyed before
    // the environment they were made in.
    std::unique_ptr<Environment> m_env;
};

void tst_IJTActions::init()
{
    m_env = std::make_unique<Environment>();
}

void tst_IJTActions::cleanup()
{
    // QTest calls this after a failed compare too, since a failing QCOMPARE just returns from the
    // slot. The next init therefore never finds an older environment still alive.
    m_env.reset();
}

// addAction takes the source object, the element, the file, the type and the priority, and numbers
// the action itself, from 1 upwards. The second call here becomes action "2" with element "5" and
// type "Script".
void tst_IJTActions::addActionNumbersInOrder()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    const IJTAction first = ticket->addAction("0", "2", "/a/_0A1B2_x", "Folder", "Normal");
    ticket->addAction("2", "5", "/b/_0A1B2_x", "Script", "High");
    ticket->addAction("5", "9", "/c/_0A1B2_x", "Folder", "Low");
    QCOMPARE(first.getProperty("Id"), QStringLiteral("1"));
    QCOMPARE(first.getProperty("Sourceobject"), QStringLiteral("0"));
    QCOMPARE(first.getProperty("SourceFileName"), QStringLiteral("/a/_0A1B2_x"));
    // Adding does not change the active action.
    QCOMPARE(ticket->getActiveActionId(), QString());
    ticket->setActiveActionId("2");
    QCOMPARE(ticket->getActiveAction().getProperty("Id"), QStringLiteral("2"));
    QCOMPARE(ticket->getActiveActionType(), QStringLiteral("Script"));
    QCOMPARE(ticket->getActiveElementId(), QStringLiteral("5"));

    // The order of the attributes is part of the file format.
    const SNode action = ticket->getDocument()
                             ->getDocumentElement()
                             .firstChildElement("ActionList")
                             .firstChildElement("Action");
    // The whole list is compared, not single names, so an attribute that is added, dropped or
    // moved fails the case.
    QStringList names;
    for (const SAttribute &attribute : action.toElement().attributes())
        names << attribute.localName();
    QCOMPARE(names, QStringList({"Id", "ObjectId", "SourceFileName", "Type", "Priority",
                                 "Sourceobject"}));
}

void tst_IJTActions::activeActionIsTheLastOfItsId()
{
    // Two actions of one id (an edited ticket), with a comment and blank
    // text among them: the later action of the id is the active one.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a/_0A1B2_x", "Folder", "Normal");
    ticket->addAction("2", "5", "/b/_0A1B2_x", "Script", "High");
    IJTAction third = ticket->addAction("5", "9", "/c/_0A1B2_x", "Folder", "Low");
    // The ids now read 1, 2, 2. With "2" active, the search must end at the third action, whose
    // element is "9", not at the second with "5".
    third.setProperty("Id", "2");
    SDocument *document = ticket->getDocument();
    SNode list = document->getDocumentElement().firstChildElement("ActionList");
    // The comment's text is the very name of the element looked for, and it stands after the last
    // action. A search that took the last child, or went by text instead of by element, would
    // stumble here.
    list.appendChild(document->createComment("Action"));
    list.appendChild(document->createText("  "));
    ticket->setActiveActionId("2");
    QCOMPARE(ticket->getActiveElementId(), QStringLiteral("9"));
    QCOMPARE(ticket->getActiveActionType(), QStringLiteral("Folder"));
    // The change goes through the action's handle after the ticket has already answered once. The
    // ids are 1, 2, 3 again, so "2" must now lead to the second action and its element "5".
    third.setProperty("Id", "3");
    QCOMPARE(ticket->getActiveElementId(), QStringLiteral("5"));
    ticket->setActiveActionId("1");
    QCOMPARE(ticket->getActiveAction().getProperty("SourceFileName"), QStringLiteral("/a/_0A1B2_x"));
}

void tst_IJTActions::activeActionFollowsEveryChange()
{
    // The active action is found again after any change of the document,
    // whichever road the change takes: through the ticket, through handles
    // into its tree, or by new content.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a/_0A1B2_x", "Folder", "Normal");
    ticket->addAction("2", "5", "/b/_0A1B2_x", "Script", "High");
    ticket->setActiveActionId("2");
    // Asks the ticket anew on each call, so every compare below repeats the whole lookup and no
    // value is carried over in the test itself.
    const auto element = [&] { return ticket->getActiveAction().getProperty("ObjectId"); };
    QCOMPARE(element(), QStringLiteral("5"));
    // Asked twice with no change in between: a repeated answer has to equal the first one.
    QCOMPARE(element(), QStringLiteral("5"));
    SDocument *document = ticket->getDocument();
    SNode master = document->getDocumentElement().firstChildElement("Master");
    SNode list = document->getDocumentElement().firstChildElement("ActionList");

    // The id's text edited in place.
    master.firstChildElement("ActiveActionId").firstChild().setData("1");
    // The active id is "1" now, and the first action was added with element "2".
    QCOMPARE(element(), QStringLiteral("2"));
    // The action's id changed through its attribute.
    for (SAttribute attribute : SElement(list.firstChildElement("Action")).attributes())
        if (attribute.localName() == QLatin1String("Id"))
            attribute.setValue("9");
    // The actions carry the ids 9 and 2 at this point while the active id is still "1", so nothing
    // matches and the property of a null action is empty.
    QCOMPARE(element(), QString());
    // A new action of the id appended by hand.
    SElement added = document->createElement("Action");
    added.setAttribute("Id", "1");
    added.setAttribute("ObjectId", "7");
    list.appendChild(added);
    // The appended element has just an Id and an ObjectId, and that is enough to be found as the
    // active action.
    QCOMPARE(element(), QStringLiteral("7"));
    // That action removed again, and the id's element replaced.
    list.removeChild(list.lastChildElement("Action"));
    // The search is back to the ids 9 and 2, so the active id "1" leads nowhere again.
    QCOMPARE(element(), QString());
    SElement id = document->createElement("ActiveActionId");
    id.appendChild(document->createText("2"));
    master.replaceChild(id, master.firstChildElement("ActiveActionId"));
    // The whole element was exchanged this time, not its text, so a ticket holding on to the old
    // node would still read "1" and answer with an empty string.
    QCOMPARE(element(), QStringLiteral("5"));
    // New content for the whole document.
    QByteArray text = document->saveToBytes();
    // Id "9" is what the first action was given through its attribute above, so the new content
    // makes that action active and the expected element is "2".
    text.replace("<ActiveActionId>2</ActiveActionId>", "<ActiveActionId>9</ActiveActionId>");
    // Replaces the tree below the document. The handles master and list were taken from the tree
    // before it and are not used after this line.
    QVERIFY(document->setContent(text, false));
    QCOMPARE(element(), QStringLiteral("2"));
    // The ticket read again from its file.
    ticket->setActiveActionId("2");
    QVERIFY(ticket->save());
    // Set in memory after the save, so that ticket and file differ: memory says "9" (element "2"),
    // the file says "2" (element "5"). Without the difference, load could do nothing and the last
    // compare would still pass.
    ticket->setActiveActionId("9");
    QCOMPARE(element(), QStringLiteral("2"));
    QVERIFY(ticket->load(ticket->getFileName(true)));
    QCOMPARE(element(), QStringLiteral("5"));
}

void tst_IJTActions::masterFieldsFollowEveryChange()
{
    // The master fields, found once for each state of the document, are
    // found again after any change: through the ticket, through handles,
    // with the section gone and back, and past more fields than are kept.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // The family id is written through the ticket first and read back, so the later edits by hand
    // meet a field the ticket has already looked up.
    ticket->setFamilyID("0A1B0");
    QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B0"));
    QCOMPARE(ticket->getJobId(), QStringLiteral("0A1B2"));
    SDocument *document = ticket->getDocument();
    SElement top = document->getDocumentElement();
    SNode master = top.firstChildElement("Master");
    // Changes the text node under the field, leaving the element itself in place. The ticket must
    // not go on answering from the text it read before.
    master.firstChildElement("FamilyID").firstChild().setData("0A1B9");
    QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B9"));
    // The job id follows the active file's name: "_0A1B7_job.pdf" yields "0A1B7", although the
    // ticket was made for "0A1B2".
    ticket->setActiveFileName("/in/_0A1B7_job.pdf");
    QCOMPARE(ticket->getJobId(), QStringLiteral("0A1B7"));
    // More names looked for in one state than are kept, twice over.
    ticket->setLocationPath("/a/b");
    ticket->setOriginalFileName("x.pdf");
    // The test doesn't lay down what the original path is, just that it stays the same through
    // both rounds.
    const QString originalPath = ticket->getOriginalPath();
    // Ten different fields are read in each round. The second round asks again for the first ones
    // after all the others have been looked up, so a field that was dropped to make room has to be
    // found anew with the same value. Fields that were never set must keep reading as empty, or as
    // 0 for the count.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(ticket->getOriginalFileName(), QStringLiteral("x.pdf"));
        QCOMPARE(ticket->getOutputFileCount(), 0);
        QCOMPARE(ticket->getCheckpointLock(), QString());
        QCOMPARE(ticket->getJobState(), QString());
        QCOMPARE(ticket->getCheckpointEnterTime(), QString());
        QCOMPARE(ticket->getActiveActionId(), QString());
        QCOMPARE(ticket->getOriginalPath(), originalPath);
        QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B9"));
        QCOMPARE(ticket->getJobId(), QStringLiteral("0A1B7"));
        QCOMPARE(ticket->getLocationPath(), QStringLiteral("/a/b"));
    }
    // The section taken away and put back.
    SNode taken = top.detachChild(master);
    {
        // The capture lives for this block, around the reads made while the section is gone. Both
        // getters must then answer with an empty string, not with the value known from before.
        TestSupport::LogCapture capture;
        QCOMPARE(ticket->getFamilyID(), QString());
        QCOMPARE(ticket->getJobId(), QString());
    }
    // The same node goes back in front of the other sections, with its contents intact, so the
    // family id set by hand is found again. The handle master stays usable for the edits below.
    top.insertBefore(taken, top.firstChild());
    QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B9"));
    // A field made by hand where none was.
    master.removeChild(master.firstChildElement("FamilyID"));
    // The section exists but the field doesn't. That this was looked up and not found must not be
    // remembered once the field is added.
    QCOMPARE(ticket->getFamilyID(), QString());
    SElement family = document->createElement("FamilyID");
    family.appendChild(document->createText("0A1B5"));
    master.appendChild(family);
    QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B5"));
}

// The only action gets the id "1", so neither an empty active id nor "7" can match.
void tst_IJTActions::noActiveAction_data()
{
    QTest::addColumn<QString>("activeId");
    QTest::newRow("empty") << "";
    QTest::newRow("unknown") << "7";
}

void tst_IJTActions::noActiveAction()
{
    QFETCH(QString, activeId);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a", "Folder", "High");
    ticket->setActiveActionId(activeId);
    // Taken before the reads and the setters. The same text afterwards proves that neither kind of
    // call changed the ticket when there was no active action to work on.
    const QByteArray before = TicketTest::serialise(*ticket, m_env->root.path());
    QVERIFY(ticket->getActiveAction().isNull());
    QCOMPARE(ticket->getActiveActionType(), QString());
    QCOMPARE(ticket->getActiveElementId(), QString());
    QVERIFY(!ticket->putOnHold());
    QVERIFY(!ticket->failedOnce());
    // With no action to read a priority from, the answer is the normal one.
    QCOMPARE(ticket->getActiveActionThreadPriority(), QThread::NormalPriority);
    ticket->setPutOnHold();
    ticket->setFailedOnce();
    ticket->addActionParameters("Hold", "Yes");
    QCOMPARE(TicketTest::serialise(*ticket, m_env->root.path()), before);
    // setPutOnHold and setFailedOnce save the ticket when they find an action, as setMarksSave
    // shows. Without one they must not write a file at all.
    QVERIFY(!QFileInfo::exists(m_env->ticketPath("0A1B2")));
}

// The numbers are the values of QThread::Priority, from IdlePriority 0 to InheritPriority 7. The
// names are matched with their case: "low" isn't "Low", so it falls back to 3 (normal) and is
// logged.
void tst_IJTActions::threadPriority_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("priority");
    QTest::addColumn<bool>("asserted");
    QTest::newRow("Idle") << "Idle" << 0 << false;
    QTest::newRow("Lowest") << "Lowest" << 1 << false;
    QTest::newRow("Low") << "Low" << 2 << false;
    QTest::newRow("Normal") << "Normal" << 3 << false;
    QTest::newRow("High") << "High" << 4 << false;
    QTest::newRow("Highest") << "Highest" << 5 << false;
    QTest::newRow("TimeCritical") << "TimeCritical" << 6 << false;
    QTest::newRow("Inherit") << "Inherit" << 7 << false;
    QTest::newRow("lower case") << "low" << 3 << true;
    QTest::newRow("empty") << "" << 3 << true;
}

void tst_IJTActions::threadPriority()
{
    QFETCH(QString, text);
    QFETCH(int, priority);
    QFETCH(bool, asserted);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a", "Folder", text);
    ticket->setActiveActionId("1");
    // Opened after the ticket is set up, so that just the messages of the getter below are looked
    // at.
    TestSupport::LogCapture log;
    QCOMPARE(int(ticket->getActiveActionThreadPriority()), priority);
    // The presence of the message is compared with the column, so the eight known names also prove
    // that nothing is logged for them. In the "empty" row the expected text simply ends after the
    // equals sign.
    QCOMPARE(log.contains(SevAssert, QStringLiteral("Unknown property value Priority = ") + text,
                          QStringLiteral("IJT::getActiveActionThreadPriority")),
             asserted);
}

// A mark counts as set for the exact text "true" and for no other spelling here, not even "True"
// or "Yes".
void tst_IJTActions::marks_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("set");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("True") << "True" << false;
    QTest::newRow("TRUE") << "TRUE" << false;
    QTest::newRow("yes") << "Yes" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_IJTActions::marks()
{
    QFETCH(QString, value);
    QFETCH(bool, set);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    IJTAction action = ticket->addAction("0", "2", "/a", "Folder", "Normal");
    ticket->setActiveActionId("1");
    // Writes the raw attributes instead of calling the setters, because the setters can't produce
    // the odd spellings in the rows.
    action.setProperty("PutOnHold", value);
    action.setProperty("FailedOnce", value);
    QCOMPARE(ticket->putOnHold(), set);
    QCOMPARE(ticket->failedOnce(), set);
}

void tst_IJTActions::setMarksSave()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a", "Folder", "Normal");
    ticket->addAction("2", "3", "/a", "Folder", "Normal");
    ticket->setActiveActionId("2");
    ticket->setPutOnHold();
    // Opens a second ticket from the file. The test never calls save, so a mark found here shows
    // that the setter saved by itself. It also shows that just the one mark was set.
    std::unique_ptr<IJT> saved(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(saved);
    QVERIFY(saved->putOnHold());
    QVERIFY(!saved->failedOnce());
    ticket->setFailedOnce();
    // Comes after the save made by setFailedOnce. The parameter is therefore in memory but not in
    // the file, and swapping these two calls would carry it into the file and break the compare
    // below.
    ticket->addActionParameters("TempServerFolder", "/tmp/x");
    saved.reset(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(saved->failedOnce());
    // addActionParameters does not save by itself.
    QCOMPARE(saved->getActiveAction().getProperty("TempServerFolder"), QString());
    QCOMPARE(ticket->getActiveAction().getProperty("TempServerFolder"), QStringLiteral("/tmp/x"));
    // The marks stay on their action.
    QCOMPARE(saved->getActionList().first().getProperty("PutOnHold"), QString());
}

void tst_IJTActions::actionParameters_data()
{
    // Parameters set on the active action at once, and the queue keys
    // (type, element) the ticket reports afterwards: kept fields are read
    // again when a parameter changes one of them or which action is active.
    QTest::addColumn<QStringList>("names");
    // Names and values belong together by position and must be of equal length, which the slot
    // checks before it uses them.
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("element");
    QTest::newRow("run parameters") << QStringList{"TempServerFolder", "PluginTimeout"}
                                    << QStringList{"/tmp/x", "600"} << "Script" << "5";
    QTest::newRow("type") << QStringList{"PluginTimeout", "Type"} << QStringList{"600", "Folder"}
                          << "Folder" << "5";
    QTest::newRow("element") << QStringList{"ObjectId"} << QStringList{"7"} << "Script" << "7";
    // The active action ("2") takes the id of the first: no action is
    // active any more.
    QTest::newRow("id") << QStringList{"Id"} << QStringList{"1"} << "" << "";
}

// Sets one or two parameters on the active action "2" and checks that the queue keys follow. The
// number of names picks the overload: two go in as one list of pairs, one goes in as a plain name
// and value.
void tst_IJTActions::actionParameters()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QFETCH(QString, type);
    QFETCH(QString, element);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addAction("0", "2", "/a/_0A1B2_x", "Folder", "Normal");
    ticket->addAction("2", "5", "/b/_0A1B2_x", "Script", "High");
    ticket->setActiveActionId("2");
    // These two reads are needed before the change: they make the ticket look the keys up once, so
    // that the later compares would catch a stale answer.
    QCOMPARE(ticket->queueKeys().actionType, QStringLiteral("Script"));
    QCOMPARE(ticket->queueKeys().elementId, QStringLiteral("5"));
    QCOMPARE(names.size(), values.size());
    if (names.size() == 2)
        ticket->addActionParameters({{names[0], values[0]}, {names[1], values[1]}});
    else
        ticket->addActionParameters(names[0], values[0]);
    // In the "id" row both actions end up with id 1, and getActionList keeps one action for each
    // id, so the list no longer tells the two apart. That row is judged by the queue keys alone.
    if (names != QStringList{"Id"}) {
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(ticket->getActionList().last().getProperty(names[i]), values[i]);
    }
    // In the "id" row the active id is still "2" while no action carries it any more, so both keys
    // are empty.
    QCOMPARE(ticket->queueKeys().actionType, type);
    QCOMPARE(ticket->queueKeys().elementId, element);
    // The other action is untouched.
    QCOMPARE(ticket->getActionList().first().getProperty("TempServerFolder"), QString());
}

// Loads a hand-written ticket, since addAction would number the actions in order and never repeat
// an id. The elements b, c, a, d stand at the ids 2, 10, 1, 10. Sorted as numbers, with the later
// "10" in place of the earlier, they give a, b, d.
void tst_IJTActions::actionListOrderedById()
{
    const QString path = m_env->root.writeFile(
        "t.ijt", "<IJT><Master><ActiveActionId>10</ActiveActionId></Master><ActionList>"
                 "<Action Id=\"2\" ObjectId=\"b\"/><Action Id=\"10\" ObjectId=\"c\"/>"
                 "<Action Id=\"1\" ObjectId=\"a\"/><Action Id=\"10\" ObjectId=\"d\"/>"
                 "</ActionList></IJT>");
    // The true goes with a full path here; other cases pass false with a bare file name that
    // belongs to the environment.
    std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
    QVERIFY(ticket);
    QStringList objects;
    for (const IJTAction &action : ticket->getActionList())
        objects << action.getProperty("ObjectId");
    // Ascending by number; a later action with the same id replaces one.
    QCOMPARE(objects, QStringList({"a", "b", "d"}));
    // The active action is searched from the last one backwards.
    QCOMPARE(ticket->getActiveElementId(), QStringLiteral("d"));
}

void tst_IJTActions::missingActionList()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // Sets an id so that looking for the active action has something to search for once the
    // section is gone.
    ticket->setActiveActionId("1");
    removeSection(*ticket, "ActionList");
    TestSupport::LogCapture log;
    // The call hands back a null action instead of making the section anew, and logs the reason
    // under its own name.
    QVERIFY(ticket->addAction("0", "1", "/a", "Folder", "Normal").isNull());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing actionlist in IJT"),
                         QStringLiteral("IJT::addAction")));
    QVERIFY(ticket->getActionList().isEmpty());
    QVERIFY(log.contains(SevAssert, kMissingActionList, QStringLiteral("IJT::getActionList")));
    QVERIFY(ticket->getActiveAction().isNull());
    QVERIFY(log.contains(SevAssert, kMissingActionList, QStringLiteral("IJT::getActiveAction")));
    // The priority falls back to normal just as it does when the section is there but no action
    // matches.
    QCOMPARE(ticket->getActiveActionThreadPriority(), QThread::NormalPriority);
}

// In the rows "absent", "zero" and "not a number" the stored text gives no usable number, so the
// default of 86400 is returned and also written to the action. A stored "600" is returned and left
// alone.
void tst_IJTActions::checkTimeOut_data()
{
    QTest::addColumn<QString>("stored"); // "-" for none
    QTest::addColumn<quint64>("result");
    QTest::addColumn<QString>("after");
    QTest::newRow("absent") << "-" << quint64(86400) << "86400";
    QTest::newRow("zero") << "0" << quint64(86400) << "86400";
    QTest::newRow("not a number") << "soon" << quint64(86400) << "86400";
    QTest::newRow("set") << "600" << quint64(600) << "600";
}

void tst_IJTActions::checkTimeOut()
{
    QFETCH(QString, stored);
    QFETCH(quint64, result);
    QFETCH(QString, after);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    IJTAction action = ticket->addAction("0", "1", "/a", "Folder", "Normal");
    if (stored != QLatin1String("-"))
        action.setProperty("PluginTimeout", stored);
    // The getter may write: with "soon" stored it returns 86400, and the property reads "86400"
    // afterwards.
    QCOMPARE(action.checkTimeOut(86400), result);
    QCOMPARE(action.getProperty("PluginTimeout"), after);
    // A null action answers 0, not the default passed in, so the default can't be counted on
    // without an action.
    QCOMPARE(IJTAction().checkTimeOut(86400), quint64(0));
}

void tst_IJTActions::groups()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    IJTAction action = ticket->addAction("0", "1", "/a", "Folder", "Normal");
    QVERIFY(!action.haveGroup("Files"));
    QVERIFY(action.getGroup("Files").isNull());
    // createGroup returns the existing group when there is one. The count of child nodes below
    // matters besides the equality, as it proves that no second "Files" element was added.
    const SNode first = action.createGroup("Files");
    const SNode second = action.createGroup("Files");
    QVERIFY(!first.isNull());
    QVERIFY(first == second);
    QVERIFY(action.haveGroup("Files"));
    QCOMPARE(action.node().childNodes("Files").size(), 1);
    // On a null action there is nothing to attach a group to, and the result is a null node.
    QVERIFY(IJTAction().createGroup("Files").isNull());
    // Copying an action copies the handle, not the element: both names refer to the same node, so
    // a property set through one is read through the other.
    IJTAction copy = action;
    copy.setProperty("Info", "shared");
    QCOMPARE(action.getProperty("Info"), QStringLiteral("shared"));
    QCOMPARE(IJTAction().getProperty("Info"), QString());
}

// Which attributes are written depends on the type and, for "Processed", on the level. A level of
// 0 is left out and 2 is written, while "Moved" drops its level of 3 altogether. An unknown type
// such as "Archived" gets just the common six.
void tst_IJTActions::occurrenceAttributes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("attributes");
    const QStringList common = {"Type", "Time", "Module", "Flow", "Element", "ElementId"};
    QTest::newRow("Detected") << "Detected" << 0 << common;
    QTest::newRow("Produced") << "Produced" << 0
                              << common + QStringList({"Origin", "OutElement", "ConnectionType"});
    QTest::newRow("Moved") << "Moved" << 3
                           << common + QStringList({"OutElement", "ConnectionType"});
    QTest::newRow("Processed 0") << "Processed" << 0
                                 << common + QStringList({"OutElement", "ConnectionType"});
    QTest::newRow("Processed 2")
        << "Processed" << 2
        << common + QStringList({"OutElement", "ConnectionType", "SuccessLevel"});
    QTest::newRow("Failed") << "Failed" << 0
                            << common + QStringList({"Operation", "Argument", "Folder",
                                                     "OutFolder", "OutFile", "User"});
    QTest::newRow("Duplicated") << "Duplicated" << 0 << common;
    QTest::newRow("other") << "Archived" << 0 << common;
}

void tst_IJTActions::occurrenceAttributes()
{
    QFETCH(QString, type);
    QFETCH(int, level);
    QFETCH(QStringList, attributes);
    // Set before the record is made, so that its time is known in advance. The moment is the last
    // millisecond but one thousandth of a leap day's second 58, so rounding up the 999 would show
    // in the text.
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 999)));
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    OccurrenceFullInfo info;
    // All fields are filled whatever the type, so an attribute that is absent was left out because
    // of the type and not for want of a value.
    info.Type = type;
    info.Module = "Mod";
    info.Flow = "Proofs";
    info.Element = "Out";
    info.ElementId = "4";
    info.Origin = "ftp://host";
    info.OutElement = "Next";
    info.ConnectionType = "Move";
    info.SuccessLevel = level;
    info.Operation = "Op";
    info.Argument = "Arg";
    info.Folder = "/f";
    info.OutFolder = "/o";
    info.OutFile = "x.pdf";
    info.User = "ann";
    ticket->addOccurrence(info);

    // Read from the tree instead of through the getter, because a getter can't tell an absent
    // attribute from an empty one or show their order.
    const SNode element = ticket->getDocument()
                              ->getDocumentElement()
                              .firstChildElement("OccurrenceList")
                              .firstChildElement("Occurrence");
    QStringList names;
    for (const SAttribute &attribute : element.toElement().attributes())
        names << attribute.localName();
    QCOMPARE(names, attributes);
    QCOMPARE(element.attribute("Time"), QStringLiteral("29.02.2024 23:59:58.999"));

    // What was not written comes back as an empty string or 0. The "Moved" row goes in with level
    // 3 and is read back with 0.
    const OccurrenceFullInfo read = ticket->getOccurenceList().first();
    QCOMPARE(read.Type, type);
    // The time has milliseconds in its text form, so it survives the way through the attribute
    // unchanged.
    QCOMPARE(read.Time, clock.now());
    QCOMPARE(read.Module, QStringLiteral("Mod"));
    QCOMPARE(read.ElementId, QStringLiteral("4"));
    QCOMPARE(read.Origin, attributes.contains("Origin") ? info.Origin : QString());
    QCOMPARE(read.OutElement, attributes.contains("OutElement") ? info.OutElement : QString());
    QCOMPARE(read.SuccessLevel, attributes.contains("SuccessLevel") ? level : 0);
    QCOMPARE(read.User, attributes.contains("User") ? info.User : QString());
    QCOMPARE(read.Operation, attributes.contains("Operation") ? info.Operation : QString());
}

void tst_IJTActions::occurrenceFilterAndTake()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    const QStringList types = {"Detected", "Moved", "Processed", "Moved"};
    for (int i = 0; i < types.size(); ++i) {
        OccurrenceFullInfo info;
        info.Type = types.at(i);
        // The index serves as a label, since two of the records share the type "Moved" and could
        // not be told apart otherwise.
        info.Module = QString::number(i);
        ticket->addOccurrence(info);
    }
    QCOMPARE(ticket->getOccurenceList().size(), 4);
    const QList<OccurrenceFullInfo> moved = ticket->getOccurenceList("Moved");
    QCOMPARE(moved.size(), 2);
    QCOMPARE(moved.at(0).Module, QStringLiteral("1"));
    QCOMPARE(moved.at(1).Module, QStringLiteral("3"));
    // The type filter is case-sensitive, and a type that matches nothing gives an empty list.
    QCOMPARE(ticket->getOccurenceList("moved").size(), 0);

    // Records are taken from the end and removed: first number 3, then number 2, which leaves the
    // two oldest.
    QCOMPARE(ticket->takeLastOccurence().Module, QStringLiteral("3"));
    QCOMPARE(ticket->takeLastOccurence().Module, QStringLiteral("2"));
    QCOMPARE(ticket->getOccurenceList().size(), 2);
    ticket->takeLastOccurence();
    ticket->takeLastOccurence();
    // An empty list yields a record with no type and an invalid time. That differs from a list
    // section that is gone, where the record carries the current time.
    const OccurrenceFullInfo none = ticket->takeLastOccurence();
    QCOMPARE(none.Type, QString());
    QVERIFY(!none.Time.isValid());
}

void tst_IJTActions::missingOccurrenceList()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    removeSection(*ticket, "OccurrenceList");
    TestSupport::LogCapture log;
    ticket->addOccurrence(OccurrenceFullInfo());
    QVERIFY(ticket->getOccurenceList().isEmpty());
    const OccurrenceFullInfo taken = ticket->takeLastOccurence();
    QVERIFY(taken.Time.isValid()); // a default record: time now
    QVERIFY(log.contains(SevAssert, kMissingOccurrences, QStringLiteral("IJT::addOccurrence")));
    // The log names this operation with a double r, although the method called above is spelt
    // getOccurenceList. The text has to match the log, not the method.
    QVERIFY(log.contains(SevAssert, kMissingOccurrences, QStringLiteral("IJT::getOccurrenceList")));
    QVERIFY(log.contains(SevAssert, kMissingOccurrences, QStringLiteral("IJT::takeLastOccurence")));
}

void tst_IJTActions::occurrenceFromFlow()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 5, 1), QTime(12, 0)));
    std::unique_ptr<Flow> flow = sampleFlow();
    QVERIFY(flow);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // The second argument is the link to the flow: element "5" is the id of its one object, from
    // which the record takes the name "Preflight".
    const IJTAction action = ticket->addAction("1", "5", "/a", "Script", "Normal");
    const OccurrenceFullInfo info("Processed", flow.get(), "Preflight tool", &action);
    QCOMPARE(info.Type, QStringLiteral("Processed"));
    QCOMPARE(info.Time, clock.now());
    QCOMPARE(info.Flow, QStringLiteral("Proofs"));
    QCOMPARE(info.Module, QStringLiteral("Preflight tool"));
    QCOMPARE(info.ElementId, QStringLiteral("5"));
    QCOMPARE(info.Element, QStringLiteral("Preflight"));
    QCOMPARE(info.SuccessLevel, 0);
    // Without an action there is no element to look up, so id and name both stay empty.
    const OccurrenceFullInfo bare("Moved", flow.get(), "Move", nullptr);
    QCOMPARE(bare.ElementId, QString());
    QCOMPARE(bare.Element, QString());
    // Copies carry every field.
    OccurrenceFullInfo copy = info;
    QCOMPARE(copy.Element, info.Element);
}

void tst_IJTActions::cutShortSelfSavingRun_data()
{
    // A run whose application saves the result itself marks its action. The
    // job found at that action's input after a restart was cut short, unless
    // the ticket went on with the run's result: then the very input is what
    // the run left. Any other find of the ticket is the job's own.
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("source");     // the action's input ("-": none)
    QTest::addColumn<QString>("found");      // where the job is found
    QTest::addColumn<QString>("named");      // the item the ticket names
    QTest::addColumn<bool>("arrived");       // an action after the run's is active
    QTest::addColumn<bool>("inputReplaced"); // a new file at the input's name since
    QTest::addColumn<int>("left");
    // The outcomes travel through the table as int, to match the type of the "left" column; the
    // slot casts its result the same way.
    const int nothing = int(SelfSavingRunLeft::Nothing);
    const int cutShort = int(SelfSavingRunLeft::CutShort);
    const int finished = int(SelfSavingRunLeft::Finished);
    // The paths are relative and are placed under a temporary folder by the slot. The second one
    // lies in the folder recorded as the run's TempServerFolder, the third stands for the place of
    // a finished result.
    const QString input = "in/_0A1B2_x.psd";
    const QString copy = "temp/_0A1B2_x.psd"; // the run's working copy
    const QString result = "hot/_0A1B2_x.psd";
    QTest::newRow("cut short, the ticket names the working copy")
        << true << input << input << copy << false << false << cutShort;
    QTest::newRow("cut short, the ticket names its input") << true << input << input << input << false << false
                                                           << cutShort;
    QTest::newRow("cut short, the ticket names what is gone")
        << true << input << input << "temp/gone.psd" << false << false << cutShort;
    // Leads through in/sub and back, so the folder sub has to exist. The path differs as text but
    // means the same file, and must count as the action's input.
    QTest::newRow("cut short, its input's path spelt otherwise")
        << true << input << "in/./sub/../_0A1B2_x.psd" << copy << false << false << cutShort;
    QTest::newRow("the result found, the ticket on its working copy")
        << true << input << result << copy << false << false << nothing;
    QTest::newRow("marked, no input recorded") << true << "-" << input << copy << false << false << nothing;
    QTest::newRow("not marked") << false << input << input << copy << false << false << nothing;
    // The ticket names neither the input nor anything in the working folder. That shows the run's
    // result took it over, so the old input is a leftover and not a job to repeat.
    QTest::newRow("the result took the ticket, its input left")
        << true << input << input << result << false << false << finished;
    QTest::newRow("the result took the ticket, a new file at its input's name")
        << true << input << input << result << false << true << nothing;
    QTest::newRow("went on, its input left") << true << input << input << result << true << false << finished;
    QTest::newRow("went on, a new file at its input's name")
        << true << input << input << result << true << true << nothing;
    // The ticket has gone on and its present item bears the input's name, so the file found there
    // is the job itself and not a leftover of the run.
    QTest::newRow("went on and back to its input's name")
        << true << input << input << input << true << false << nothing;
    QTest::newRow("went on, not marked") << false << input << input << result << true << false << nothing;
}

void tst_IJTActions::cutShortSelfSavingRun()
{
    QFETCH(bool, marked);
    QFETCH(QString, source);
    QFETCH(QString, found);
    QFETCH(QString, named);
    QFETCH(bool, arrived);
    QFETCH(bool, inputReplaced);
    QFETCH(int, left);
    QTemporaryDir dir;
    const auto at = [&](const QString &name) { return dir.filePath(name); };
    for (const char *folder : {"in/sub", "hot", "temp"})
        QVERIFY(QDir(dir.path()).mkpath(folder));
    // All three files exist in every row. The one name that is never created is temp/gone.psd, for
    // the row in which the ticket names something that has vanished.
    for (const char *file : {"in/_0A1B2_x.psd", "temp/_0A1B2_x.psd", "hot/_0A1B2_x.psd"})
        QVERIFY(TestSupport::writeFile(at(file), "8BPS"));
    std::unique_ptr<IJT> ticket(newTicket("0A1B2", "x.psd"));
    ticket->setFlowInfo("7", "Proofs");
    // The "-" of the table becomes an empty source file, which stands for an action that recorded
    // no input.
    IJTAction run = ticket->addAction("1", "2", source == "-" ? QString() : at(source), "Photoshop", "Low");
    run.setProperty("TempServerFolder", at("temp"));
    ticket->setActiveActionId("1");
    // Marks the active action, so the active id must have been set before this call.
    if (marked)
        markSelfSavingRun(ticket.get());
    QCOMPARE(std::as_const(*ticket).getActiveAction().getProperty("SavedByApplication"),
             marked ? QStringLiteral("Yes") : QString());
    // This must follow the mark, as these rows are about a file that came to the input's name
    // after the run had begun.
    if (inputReplaced) {
        // Made beside it and renamed over it: another file, never the same
        // inode again.
        QVERIFY(TestSupport::writeFile(at("in/new"), "8BPS again"));
        // QFile::rename doesn't overwrite an existing file, whereas the C function replaces the
        // target on POSIX systems. It takes raw bytes, hence the encoded names.
        QVERIFY(::rename(QFile::encodeName(at("in/new")).constData(),
                         QFile::encodeName(at("in/_0A1B2_x.psd")).constData())
                == 0);
    }
    ticket->setActiveFileName(at(named));
    // A second action becomes active, so the marked one now lies behind the ticket's position. The
    // search for a self-saving run must still find it there.
    if (arrived) {
        ticket->addAction("2", "10", at(named), "Arrival", "Normal");
        ticket->setActiveActionId("2");
    }
    QCOMPARE(int(selfSavingRunLeft(*ticket, at(found))), left);
    // Taken before the call that may bind the job. In every outcome but CutShort that call has to
    // return false and leave the ticket's text as it was.
    const QByteArray before = ticket->fileText();
    QCOMPARE(bindCutShortSelfSavingRun(ticket.get(), at(found)), left == int(SelfSavingRunLeft::CutShort));
    if (left != int(SelfSavingRunLeft::CutShort)) {
        QCOMPARE(ticket->fileText(), before);
        QVERIFY(!boundForProblemJobs(ticket.get(), nullptr));
        return;
    }
    ProblemJobInfo problem;
    QVERIFY(boundForProblemJobs(ticket.get(), &problem));
    // Matches just a part of the message, so the rest of its wording can change freely.
    QVERIFY2(problem.message.contains("may have saved one"), qPrintable(problem.message));
    QCOMPARE(problem.logMessage.severity, SevError);
    QVERIFY(!problem.time.isEmpty());
    ProblemJobDetails details;
    QVERIFY(ticket->getProblemJobDetails(details));
    // A retry sends the job back to where it was found, its element's input.
    QCOMPARE(details.retryJobPath, at(found));
    // The details come from the marked action and the flow info: source object "1" becomes the
    // retry folder, "2" the element, and "7" is the flow id set above.
    QCOMPARE(details.retryFolderId, QStringLiteral("1"));
    QCOMPARE(details.elementId, QStringLiteral("2"));
    QCOMPARE(details.flowId, QStringLiteral("7"));
    // Once bound, the mark is off: the job parked and sent again runs anew.
    QCOMPARE(std::as_const(*ticket).getActiveAction().getProperty("SavedByApplication"), QString());
    // Asking again about the same file must give Nothing, or a job that was retried from its input
    // would be bound a second time.
    QCOMPARE(int(selfSavingRunLeft(*ticket, at(found))), int(SelfSavingRunLeft::Nothing));
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_IJTActions)
#include "tst_ijtactions.moc"
