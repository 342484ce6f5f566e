/*
 * Exercises the registry that maps a family ID to the job IDs of the live tickets filed under it.
 * Tickets enter it as a side effect of being made, given a family, loaded, edited or reported, and
 * leave it when they are destroyed, so the tests drive tickets and then compare what
 * JobFamiliesHandler answers. The registry is shared by the whole process, which is why it is
 * finalized before each test and why the lifetime of every ticket in a test matters. Later tests
 * cover child tickets and their dataset copies, and the last three put the registry under load
 * from several threads.
 */
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobfamilieshandler.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

using namespace DVCore;
using TicketTest::Environment;
using TicketTest::entryTexts;
using TicketTest::newTicket;

namespace {

using Members = QSet<QString>;

// Builds a ticket that is already filed under the given family and hands ownership to the caller.
// The registration lasts as long as the returned pointer, so a test that drops the result also
// removes the member.
std::unique_ptr<IJT> member(const QString &jobId, const QString &family)
{
    std::unique_ptr<IJT> ticket(newTicket(jobId));
    ticket->setFamilyID(family);
    return ticket;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared, apart from init, cleanup and the
// _data slot, which feeds its rows to the test of the same name.
class tst_JobFamilies : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void membersAndDisconnect();
    void disconnectFounder();
    void connectToFamily();
    void lastTicketRemovesFamily();
    void sameJobTwice();
    void registrationFollowsLoadAndSave();
    void editedFamilyLeavesNoStaleEntry();
    void missingMasterKeepsFamily();
    void registrationFollowsDirectEdits_data();
    void registrationFollowsDirectEdits();
    void newRegistryTakesTicketsAgain();
    void childTicket();
    void childDropsUnknownDatasets();
    void threadsRegisterSafely();
    void bigFamilyStaysWholeWhileOthersMove();
    void finalizeWhileTicketsRegister();

private:
    // Lives for one test or one data row: init makes it and cleanup drops it, after the tickets
    // local to the test have been destroyed.
    std::unique_ptr<Environment> m_env;
};

void tst_JobFamilies::init()
{
    // Without this, families left by an earlier test would show up in the exact lists compared
    // here, such as getFamilies() being {"0000J", "0000L"}.
    JobFamiliesHandler::finalize();
    m_env = std::make_unique<Environment>();
}

void tst_JobFamilies::cleanup()
{
    m_env.reset();
}

void tst_JobFamilies::membersAndDisconnect()
{
    auto j1 = member("0000J", "0000J");
    auto j2 = member("0000K", "0000J");
    auto j3 = member("0000L", "0000L");
    JobFamiliesHandler *families = JobFamiliesHandler::instance();
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000J")), Members({"0000J", "0000K"}));
    QCOMPARE(families->getFamilyMembers(j2.get()), Members({"0000J", "0000K"}));
    QCOMPARE(families->getFamilies(), QStringList({"0000J", "0000L"}));

    // A ticket whose job ID differs from its family ID falls back to its own job ID: 0000K leaves
    // 0000J and becomes the sole member of family 0000K.
    j2->disconnectFormFamily();
    QCOMPARE(j2->getFamilyID(), QStringLiteral("0000K"));
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000J")), Members({"0000J"}));
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000K")), Members({"0000K"}));
    // An unknown family gives an empty set, not an error.
    QCOMPARE(families->getFamilyMembers(QStringLiteral("ZZZZZ")), Members());
}

void tst_JobFamilies::disconnectFounder()
{
    auto j1 = member("0000J", "0000J");
    auto j2 = member("0000K", "0000J");
    // The founder's job ID equals the family ID, so falling back to it would leave the ticket
    // where it was. It gets a new ID instead, while 0000K stays behind in a family still named
    // after the ticket that left.
    j1->disconnectFormFamily();
    // A fresh prefix from the counters.
    QCOMPARE(j1->getFamilyID(), QStringLiteral("00001"));
    JobFamiliesHandler *families = JobFamiliesHandler::instance();
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000J")), Members({"0000K"}));
    QCOMPARE(families->getFamilyMembers(QStringLiteral("00001")), Members({"0000J"}));
}

void tst_JobFamilies::connectToFamily()
{
    auto j1 = member("0000J", "0000J");
    auto j2 = member("0000K", "0000J");
    auto j3 = member("0000L", "0000L");
    // The ticket was the sole member of 0000L, so moving it must also make that family vanish from
    // the list.
    j3->connectToFamily(j1.get());
    QCOMPARE(j3->getFamilyID(), QStringLiteral("0000J"));
    QCOMPARE(JobFamiliesHandler::instance()->getFamilyMembers(j3.get()),
             Members({"0000J", "0000K", "0000L"}));
    QVERIFY(!JobFamiliesHandler::instance()->getFamilies().contains("0000L"));
}

void tst_JobFamilies::lastTicketRemovesFamily()
{
    auto j1 = member("0000J", "0000J");
    auto j2 = member("0000K", "0000J");
    // The family is named after this ticket but does not depend on it; the entry goes with the
    // last member, whichever that is.
    j1.reset();
    QCOMPARE(JobFamiliesHandler::instance()->getFamilies(), QStringList({"0000J"}));
    j2.reset();
    QVERIFY(JobFamiliesHandler::instance()->getFamilies().isEmpty());
}

void tst_JobFamilies::sameJobTwice()
{
    auto a = member("0000J", "0000J");
    // The clone has the same job ID and family, so two live tickets stand behind one member name.
    std::unique_ptr<IJT> b(a->clone());
    QCOMPARE(JobFamiliesHandler::instance()->getFamilyMembers(QStringLiteral("0000J")),
             Members({"0000J"}));
    // Removal must count ticket objects, not job IDs: if it dropped the name 0000J, the family
    // would disappear although the first ticket is still alive.
    b.reset();
    QCOMPARE(JobFamiliesHandler::instance()->getFamilies(), QStringList({"0000J"}));
}

void tst_JobFamilies::registrationFollowsLoadAndSave()
{
    {
        // The inner scope ends the ticket's life before the file is opened again, so the later
        // entry can come from loading alone. The file is named after the job ID (0000J.ijt), not
        // after the family (0000F).
        auto saved = member("0000J", "0000F");
        QVERIFY(saved->save());
    }
    QVERIFY(JobFamiliesHandler::instance()->getFamilies().isEmpty());
    std::unique_ptr<IJT> loaded(IJT::open("0000J.ijt", false, false));
    QVERIFY(loaded);
    QCOMPARE(JobFamiliesHandler::instance()->getFamilyMembers(QStringLiteral("0000F")),
             Members({"0000J"}));
    // A deferred ticket is registered under no family until it is read.
    std::unique_ptr<IJT> deferred(IJT::open("0000J.ijt", false, true));
    QVERIFY(JobFamiliesHandler::instance()->getFamilies().contains(QString()));
    // Reading the content moves the ticket from the empty family to 0000F, where the first loaded
    // ticket already is, so the empty family disappears again.
    deferred->checkIsLoaded();
    QCOMPARE(JobFamiliesHandler::instance()->getFamilies(), QStringList({"0000F"}));
}

void tst_JobFamilies::editedFamilyLeavesNoStaleEntry()
{
    auto ticket = member("0000J", "0000A");
    // Changing the text node goes round setFamilyID, so the registry still has the ticket under
    // 0000A while the document says 0000B.
    SNode family = ticket->getDocument()
                       ->getDocumentElement()
                       .firstChildElement("Master")
                       .firstChildElement("FamilyID");
    family.firstChild().setData("0000B");
    // Removal has to use the family the ticket was registered in. Looking it up in the document at
    // this point would search 0000B and leave 0000A behind for good.
    ticket.reset();
    // The ticket left the family it was registered in.
    QVERIFY(JobFamiliesHandler::instance()->getFamilies().isEmpty());
}

void tst_JobFamilies::missingMasterKeepsFamily()
{
    auto ticket = member("0000J", "0000A");
    SElement root = ticket->getDocument()->getDocumentElement();
    root.removeChild(root.firstChildElement("Master"));
    // The capture has to exist before setFamilyID is called, or the message would be missed.
    TestSupport::LogCapture log;
    ticket->setFamilyID("0000B");
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing master section in IJT"),
                         QStringLiteral("IJT::setFamilyID")));
    // With no master section to write to, the call must leave the registration alone: neither
    // moved to 0000B nor dropped.
    QCOMPARE(JobFamiliesHandler::instance()->getFamilies(), QStringList({"0000A"}));
}

void tst_JobFamilies::registrationFollowsDirectEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("family"); // registered afterwards
    QTest::addColumn<QString>("jobId"); // its member there
    QTest::newRow("untouched") << "" << "0000A" << "0000J";
    QTest::newRow("family text") << "family" << "0000B" << "0000J";
    QTest::newRow("active file text") << "active" << "0000A" << "0000K";
    QTest::newRow("family of another case") << "case" << "0000C" << "0000J";
    // With the section gone, family and job ID both read as empty, yet the ticket stays
    // registered: one family with an empty name, holding one member with an empty name.
    QTest::newRow("master removed") << "master" << "" << "";
    QTest::newRow("name beyond ASCII before it") << "unusual" << "0000D" << "0000J";
}

void tst_JobFamilies::registrationFollowsDirectEdits()
{
    // A change made in the document is taken up at the next report of the
    // ticket (here setData), also after the registry saw it unchanged.
    QFETCH(QString, edit);
    QFETCH(QString, family);
    QFETCH(QString, jobId);
    auto ticket = member("0000J", "0000A");
    // Lets the registry see the document in its original state first, so that the second report
    // has to notice the change and cannot rely on an earlier result.
    ticket->setData(nullptr); // reported unchanged
    SElement root = ticket->getDocument()->getDocumentElement();
    SNode master = root.firstChildElement("Master");
    if (edit == "family") {
        master.firstChildElement("FamilyID").firstChild().setData("0000B");
    } else if (edit == "active") {
        // The job ID comes from the active file name: "_0000K_" in this path makes the ticket
        // 0000K, so the member's name changes while its family stays 0000A.
        master.firstChildElement("ActiveFileName").firstChild().setData("/hot/_0000K_report.pdf");
    } else if (edit == "case") {
        // Names are compared without case: the first of either spelling.
        SElement other = ticket->getDocument()->createElement("FAMILYID");
        // Placed ahead of the existing FamilyID, so the new element is the first match and 0000C
        // wins over 0000A.
        master.insertBefore(other, master.firstChildElement("FamilyID"));
        other.appendChild(ticket->getDocument()->createText("0000C"));
    } else if (edit == "master") {
        root.removeChild(master);
    } else if (edit == "unusual") {
        // The literal is split because a hex escape takes every hex digit that follows; joined,
        // the final e would become part of \x9f.
        SElement odd = ticket->getDocument()->createElement(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
        master.insertBefore(odd, master.firstChild());
        master.firstChildElement("FamilyID").firstChild().setData("0000D");
    }
    ticket->setData(nullptr);
    QCOMPARE(ticket->getFamilyID(), family);
    // Comparing the whole list also proves that the entry under the old family 0000A is gone.
    QCOMPARE(JobFamiliesHandler::getFamilies(), QStringList({family}));
    QCOMPARE(JobFamiliesHandler::getFamilyMembers(family), Members({jobId}));
}

void tst_JobFamilies::newRegistryTakesTicketsAgain()
{
    auto ticket = member("0000J", "0000A");
    // Finalizing while a ticket is alive empties the registry but leaves the ticket usable; it
    // comes back at its next report, and its destruction must then clear the new entry.
    JobFamiliesHandler::finalize();
    QVERIFY(JobFamiliesHandler::getFamilies().isEmpty());
    // Unchanged, but unknown to the new registry.
    ticket->setData(nullptr);
    QCOMPARE(JobFamiliesHandler::getFamilies(), QStringList({"0000A"}));
    ticket.reset();
    QVERIFY(JobFamiliesHandler::getFamilies().isEmpty());
}

void tst_JobFamilies::childTicket()
{
    std::unique_ptr<IJT> parent(newTicket("0A1B2"));
    parent->setFamilyID("0A1B2");
    parent->setPrivateData("k", "v");
    const QString xml = m_env->root.writeFile("d1.xml", "<D1/>");
    const QString bin = m_env->root.writeFile("d2.bin", "D2");
    // The caller owns the returned object; deleting it leaves the entry in the ticket and the file
    // on disk.
    delete parent->createDataset("D1", MetadataXML, xml);
    delete parent->createDataset("D2", MetadataOpaque, bin);
    QCOMPARE(entryTexts(*parent),
             QStringList({"D1|0A1B2000.xml|XML", "D2|0A1B2000.bin|Opaque"}));
    int marker = 0;
    parent->setData(&marker);
    // Taken after the last change to the parent, so the later comparison shows that making a child
    // leaves the parent's content as it was.
    const QByteArray before = TicketTest::serialise(*parent, m_env->root.path());

    // The child still has job ID 0A1B2 while its datasets are copied, and number 000 is taken by
    // the parent's files, so the copies become 0A1B2001.
    std::unique_ptr<IJT> child(parent->createChild());
    QVERIFY(child->isChildJob());
    QVERIFY(!parent->isChildJob());
    QCOMPARE(child->getParentIJTName(), QStringLiteral("0A1B2.ijt"));
    QCOMPARE(child->getData(), static_cast<void *>(&marker));
    QCOMPARE(child->getFamilyID(), QStringLiteral("0A1B2"));
    QCOMPARE(child->getPrivateData("k"), QStringLiteral("v"));
    // Own copies, in reverse order, named after the job id of the moment.
    QCOMPARE(entryTexts(*child),
             QStringList({"D2|0A1B2001.bin|Opaque", "D1|0A1B2001.xml|XML"}));
    QCOMPARE(TestSupport::readFile(m_env->datasets + "/0A1B2001.xml"), QByteArray("<D1/>"));
    QCOMPARE(TestSupport::readFile(m_env->datasets + "/0A1B2001.bin"), QByteArray("D2"));
    QCOMPARE(TicketTest::serialise(*parent, m_env->root.path()), before);

    // Saved under its own job id, the child keeps its parent's name and data.
    child->setActiveFileName("/hot/_0A1B3_report.pdf");
    QVERIFY(child->save());
    std::unique_ptr<IJT> reopened(IJT::open("0A1B3.ijt", false, false));
    QVERIFY(reopened);
    QVERIFY(reopened->isChildJob());
    QCOMPARE(reopened->getParentIJTName(), QStringLiteral("0A1B2.ijt"));
    // Changing the job ID to 0A1B3 does not rename the copies; the saved entries still point to
    // the 0A1B2001 files.
    QCOMPARE(reopened->getDatasetsReferencedFileNames(),
             QStringList({"0A1B2001.bin", "0A1B2001.xml"}));
    std::unique_ptr<Metadata> copy(reopened->getDataset("D1"));
    QVERIFY(copy);
    QCOMPARE(copy->getDatasetAsByteArray().trimmed(), QByteArray("<D1/>"));
}

void tst_JobFamilies::childDropsUnknownDatasets()
{
    std::unique_ptr<IJT> parent(newTicket("0A1B2"));
    SNode datasets = parent->getDocument()->getDocumentElement().firstChildElement("Datasets");
    SElement dat = parent->getDocument()->createElement("DatasetEntry");
    dat.setAttribute("DatasetName", "Old");
    dat.setAttribute("FileName", "0A1B2000.dat");
    dat.setAttribute("Type", "DAT");
    datasets.appendChild(dat);
    // No file is written for this entry, so copying it has to fail.
    SElement missing = parent->getDocument()->createElement("DatasetEntry");
    missing.setAttribute("DatasetName", "Gone");
    missing.setAttribute("FileName", "0A1B2005.xml");
    missing.setAttribute("Type", "XML");
    datasets.appendChild(missing);

    std::unique_ptr<IJT> child(parent->createChild());
    // The DAT entry is gone; the copy that could not be made keeps the
    // parent's entry.
    QCOMPARE(entryTexts(*child), QStringList({"Gone|0A1B2005.xml|XML"}));
    // Dropping the DAT entry concerns the child alone; the parent keeps both of its entries.
    QCOMPARE(entryTexts(*parent).size(), 2);
}

void tst_JobFamilies::threadsRegisterSafely()
{
    constexpr int threads = 4;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // The loop variable is captured by value, since the thread may read it after the loop has
        // moved on.
        workers.append(QThread::create([t] {
            for (int i = 0; i < 200; ++i) {
                std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
                ticket->setActiveFileName(QStringLiteral("/hot/_0000%1_x").arg(t + 1));
                // All threads share families F0 to F2, so they compete for the same entries, while
                // the G family below belongs to one thread.
                ticket->setFamilyID(QStringLiteral("F%1").arg(i % 3));
                std::unique_ptr<IJT> copy(ticket->clone());
                copy->setFamilyID(QStringLiteral("G%1").arg(t));
                // The results are ignored: these calls are here to read while other threads write.
                JobFamiliesHandler::instance()->getFamilyMembers(ticket.get());
                JobFamiliesHandler::instance()->getFamilies();
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(120000));
        delete worker;
    }
    // Every ticket died within its own round, so one entry left over means that a registration or
    // removal was lost.
    QVERIFY(JobFamiliesHandler::instance()->getFamilies().isEmpty());
}

// Many members of one family (the registry keeps them apart, by ticket
// object) are all found, in one answer, while two threads keep moving
// tickets of their own into that family and out again: a reader sees every
// steady member every time, and no mover's ticket after it left.
void tst_JobFamilies::bigFamilyStaysWholeWhileOthersMove()
{
    constexpr int steadyCount = 64;
    std::vector<std::unique_ptr<IJT>> steady;
    Members expected;
    for (int i = 0; i < steadyCount; ++i) {
        // Pads the number to four digits, so 7 gives S0007, five characters like the other job
        // IDs.
        const QString jobId = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
        steady.push_back(member(jobId, QStringLiteral("0000F")));
        expected.insert(jobId);
    }
    JobFamiliesHandler *families = JobFamiliesHandler::instance();
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000F")), expected);
    QCOMPARE(families->getFamilyMembers(steady.front().get()), expected);

    std::atomic<bool> stop{false};
    std::atomic<int> moves{0};
    QList<QThread *> movers;
    for (int t = 0; t < 2; ++t) {
        // The flag and the counter are captured by reference, so the threads must have ended
        // before this function returns.
        movers.append(QThread::create([&, t] {
            const QString jobId = QStringLiteral("000M%1").arg(t);
            while (!stop) {
                auto ticket = member(jobId, QStringLiteral("0000F"));
                ticket->setFamilyID(QStringLiteral("0000G"));
                ticket->setFamilyID(QStringLiteral("0000F"));
                ticket.reset();
                // Counted after the ticket is deleted, so one move is a full cycle: into 0000F,
                // over to 0000G, back, and gone.
                ++moves;
            }
        }));
        movers.last()->start();
    }
    int rounds = 0;
    // Failures are collected here because QVERIFY returns from the function at once, which inside
    // the loop would leave the movers running on destroyed locals.
    bool whole = true;
    const QDeadlineTimer deadline(20000);
    // Goes on until there are at least 200 reads and 200 moves, so that the two really overlap;
    // the deadline ends a stalled run, which the check on moves then reports.
    while ((rounds < 200 || moves < 200) && !deadline.hasExpired()) {
        const Members found = families->getFamilyMembers(QStringLiteral("0000F"));
        Members rest = found;
        rest.subtract(expected);
        rest.remove(QStringLiteral("000M0"));
        rest.remove(QStringLiteral("000M1"));
        // The first half catches a missing steady member. The second catches a stranger: what
        // remains after taking away the 64 steady IDs and the two movers must be empty.
        if (!found.contains(expected) || !rest.isEmpty())
            whole = false;
        ++rounds;
    }
    stop = true;
    for (QThread *mover : movers) {
        QVERIFY(mover->wait(60000));
        delete mover;
    }
    QVERIFY(whole);
    QVERIFY(moves >= 200);
    // The movers' tickets are gone: the family is the steady members only,
    // and the other family went with its last member.
    QCOMPARE(families->getFamilyMembers(QStringLiteral("0000F")), expected);
    QCOMPARE(families->getFamilies(), QStringList({"0000F"}));
    steady.clear();
    QVERIFY(families->getFamilies().isEmpty());
}

// Tickets are made, refiled and deleted on one thread while the registry
// is finalized again and again: finalize waits for the call inside, and no
// call touches a deleted registry (AddressSanitizer would report it).
void tst_JobFamilies::finalizeWhileTicketsRegister()
{
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> wrong{0};
    QThread *tickets = QThread::create([&] {
        while (!stop) {
            auto founder = member("0000F", "0000F");
            auto child = member("0000C", "0000F");
            child->setFamilyID(QStringLiteral("0000G"));
            const Members members = JobFamiliesHandler::instance()->getFamilyMembers(child.get());
            // The child's own family, or nothing from a registry being
            // finalized; never the founder's.
            if (members.contains(QStringLiteral("0000F")))
                ++wrong;
            ++rounds;
        }
    });
    tickets->start();
    for (int round = 0; round < 100; ++round) {
        const int before = rounds;
        const QDeadlineTimer deadline(30000);
        // Two more rounds are needed because the first may have begun before the previous
        // finalize. With before at 10, round 11 may be half done already, but round 12 runs wholly
        // after it, so the new registry has been used before it is finalized too.
        while (rounds < before + 2 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        JobFamiliesHandler::finalize();
    }
    stop = true;
    QVERIFY(tickets->wait(60000));
    delete tickets;
    // Read after the thread has ended, so the count is final.
    QCOMPARE(wrong.load(), 0);
    QVERIFY(rounds >= 100);
}

// The test needs an event-capable application object but no GUI. As the Q_OBJECT class is declared
// in a source file, its moc code has to be included below.
QTEST_GUILESS_MAIN(tst_JobFamilies)
#include "tst_jobfamilies.moc"
