#include "core/jobs/jobqueue.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobretry.h"
#include "core/jobs/problemprocessmanager.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using DVCore::IJT;
using DVCore::IJTQueue;

namespace {

// A ticket that reports its deletion, so tests can tell which tickets the
// queue deleted.
class TrackedIJT : public IJT
{
public:
    TrackedIJT(const QString &name, QSet<QString> *deleted)
        : m_name(name)
        , m_deleted(deleted)
    {
    }
    ~TrackedIJT() override { m_deleted->insert(m_name); }

private:
    QString m_name;
    QSet<QString> *m_deleted;
};

// Makes tickets named by their file name and records their deletion.
struct Tickets
{
    // A ticket of the flow whose active action is of `type` in `elementId`.
    IJT *make(const QString &name, const QString &flowId, const QString &type,
              const QString &elementId = QStringLiteral("1"), int priority = 0, quint64 stamp = 0)
    {
        auto *ticket = new TrackedIJT(name, &deleted);
        const std::unique_ptr<IJT> empty(IJT::createEmptyIJT());
        static_cast<IJT &>(*ticket) = *empty;
        ++next;
        const QString jobId = QString::number(next, 36).toUpper().rightJustified(5, QLatin1Char('0'));
        ticket->setActiveFileName(QStringLiteral("/hot/_") + jobId + QLatin1Char('_') + name);
        ticket->setFlowId(flowId);
        const DVCore::IJTAction action =
            ticket->addAction(QStringLiteral("0"), elementId, name, type, QStringLiteral("0"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        ticket->setPriority(priority);
        ticket->setArrivalStamp(stamp);
        return ticket;
    }

    bool isDeleted(const QString &name) const { return deleted.contains(name); }

    QSet<QString> deleted;
    int next = 0;
};

QString nameOf(IJT *ticket)
{
    return DVCore::FileManager::fileNameWithoutPrefix(QFileInfo(ticket->getActiveFileName()).fileName());
}

QStringList namesOf(const QList<IJT *> &tickets)
{
    QStringList names;
    for (IJT *ticket : tickets)
        names.append(nameOf(ticket));
    return names;
}

// Hands out everything of the types, one call after another, finalising
// each ticket; the names in the order handed out.
QStringList drain(IJTQueue &queue, const QStringList &types)
{
    QStringList names;
    for (int guard = 0; guard < 100; ++guard) {
        const QList<IJT *> tickets = queue.getExecutableIJTs(types);
        if (tickets.isEmpty())
            break;
        for (IJT *ticket : tickets) {
            names.append(nameOf(ticket));
            queue.finalizeExecutableIJT(ticket);
        }
    }
    return names;
}

const QString kType = QStringLiteral("Compress");

} // namespace

class tst_JobQueue : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void order_data();
    void order();
    void keysFollowChanges();
    void actionMovesOn();
    void flowChanges();
    void documentEditTakenUpBySetData();
    void deletedWhileWaiting();
    void refileRacesHandOut();
    void refiledTicketGetsNewMark();
    void roundRobin();
    void sameTypeTwice();
    void elementKeyed();
    void turnsOverFlows_data();
    void turnsOverFlows();
    void retryWait_data();
    void retryWait();
    void holds();
    void handOn();
    void clearedFlow();
    void removeRefusedWhileExecuting();
    void finishing();
    void addManyWithUnknownFlow();
    void failures_data();
    void failures();
    void activityCounts();
    void release();
    void releaseRetriedProcessFiles();
    void awaitingReplyStaysHeld();
    void takeHeldByJobId_data();
    void takeHeldByJobId();
    void roomAtOnce();
    void roomComesWithStarts();
    void roomWaitEnds_data();
    void roomWaitEnds();
    void roomOfAllKeepsEachFlowsShare();
    void roomOfAllComesWithStarts();
};

void tst_JobQueue::cleanupTestCase()
{
    DVCore::ProblemProcessManager::finalize();
}

void tst_JobQueue::order_data()
{
    // Tickets filed in row order as "name:priority:arrival stamp".
    QTest::addColumn<QStringList>("tickets");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("higher priority first, whatever the arrival")
        << QStringList{"a:0:1", "b:5:2"} << QStringList{"b", "a"};
    QTest::newRow("negative priority after zero") << QStringList{"a:-1:1", "b:0:2"} << QStringList{"b", "a"};
    QTest::newRow("earlier arrival first") << QStringList{"a:0:9", "b:0:3"} << QStringList{"b", "a"};
    QTest::newRow("filing order breaks ties")
        << QStringList{"a:0:4", "b:0:4", "c:0:4"} << QStringList{"a", "b", "c"};
    QTest::newRow("all three keys")
        << QStringList{"a:1:7", "b:2:9", "c:1:5", "d:2:9", "e:-3:1"} << QStringList{"b", "d", "c", "a", "e"};
}

void tst_JobQueue::order()
{
    QFETCH(QStringList, tickets);
    QFETCH(QStringList, expected);
    Tickets made;
    IJTQueue queue;
    QVERIFY(queue.addFlowIJT(QStringLiteral("F1")));
    for (const QString &spec : std::as_const(tickets)) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        queue.addIJT(made.make(parts[0], QStringLiteral("F1"), kType, QStringLiteral("3"), parts[1].toInt(),
                               parts[2].toULongLong()));
    }
    QCOMPARE(queue.numberActiveIJTs(), tickets.size());
    QCOMPARE(drain(queue, {kType}), expected);
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QCOMPARE(made.deleted.size(), tickets.size());
}

void tst_JobQueue::keysFollowChanges()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *a = made.make("a", "F1", kType, "3", 0, 1);
    IJT *b = made.make("b", "F1", kType, "3", 0, 2);
    IJT *e = made.make("e", "F1", kType, "3", 0, 2);
    queue.addIJT(a);
    queue.addIJT(b);
    queue.addIJT(e);
    // A waiting ticket's priority and stamp change: the queue order follows
    // at once, and later tickets sort correctly around them.
    b->setPriority(50);
    a->setArrivalStamp(100);
    queue.addIJT(made.make("c", "F1", kType, "3", 1, 5));
    queue.addIJT(made.make("d", "F1", kType, "3", 0, 3));
    // Set back to what it was filed with, it keeps its filing place among
    // its equals.
    b->setPriority(0);
    QCOMPARE(queue.numberActiveIJTs(), 5);
    QCOMPARE(drain(queue, {kType}), (QStringList{"c", "b", "e", "d", "a"}));
    QCOMPARE(made.deleted.size(), 5);
}

// A waiting ticket whose job moves on to another element waits for that
// element's type from then on.
void tst_JobQueue::actionMovesOn()
{
    Tickets made;
    IJTQueue queue;
    queue.mConcurrentPlugins << QStringLiteral("Zip");
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *moving = made.make("moving", "F1", kType, "3", 0, 1);
    queue.addIJT(moving);
    queue.addIJT(made.make("staying", "F1", kType, "3", 0, 2));
    const DVCore::IJTAction next =
        moving->addAction(QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("moving"),
                          QStringLiteral("Folder"), QStringLiteral("0"));
    moving->setActiveActionId(next.getProperty(QStringLiteral("Id")));
    QCOMPARE(drain(queue, {kType}), QStringList{"staying"});
    QCOMPARE(queue.numberActiveIJTs(), 1);

    // On to a concurrent element: queued per element from then on.
    const DVCore::IJTAction zip =
        moving->addAction(QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("moving"),
                          QStringLiteral("Zip"), QStringLiteral("0"));
    moving->setActiveActionId(zip.getProperty(QStringLiteral("Id")));
    QVERIFY(queue.getExecutableIJTs({QStringLiteral("Folder")}).isEmpty());
    QCOMPARE(drain(queue, {QStringLiteral("Zip")}), QStringList{"moving"});
}

// A waiting ticket moved to another flow waits in that flow's queue; moved
// to a flow without a queue it waits on where it was (never lost).
void tst_JobQueue::flowChanges()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    IJT *ticket = made.make("t", "F1", kType, "3", 0, 1);
    queue.addIJT(ticket);
    ticket->setFlowId(QStringLiteral("F2"));
    QVERIFY(!queue.containsActiveIJTs(QStringLiteral("F1")));
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F2")));

    TestSupport::LogCapture capture;
    ticket->setFlowInfo(QStringLiteral("F9"), QStringLiteral("nine"));
    QVERIFY2(capture.contains(DVCore::SevAssert, QStringLiteral("IJTQueue does not contain queue for the flow: F9"),
                              QStringLiteral("IJTQueue::addIJT")),
             qPrintable(capture.dump()));
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F2")));
    QCOMPARE(queue.numberActiveIJTs(), 1);
    const QList<IJT *> out = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"t"});
    // Its own flow has no queue: finishing it still deletes it, and the
    // flow that handed it out no longer counts it as executing.
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
    QVERIFY(made.isDeleted("t"));
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QVERIFY(queue.removeFlowIJT(QStringLiteral("F2")));
}

// A priority edited in the document reaches the queue with setData, as it
// reaches getPriority.
void tst_JobQueue::documentEditTakenUpBySetData()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *low = made.make("low", "F1", kType, "3", 0, 1);
    queue.addIJT(low);
    queue.addIJT(made.make("high", "F1", kType, "3", 5, 2));
    SNode field = low->getDocument()
                      ->getDocumentElement()
                      .firstChildElement(QStringLiteral("Master"))
                      .firstChildElement(QStringLiteral("JobPriority"));
    field.firstChild().setData(QStringLiteral("9"));
    low->setData(low->getData());
    QCOMPARE(low->getPriority(), 9);
    QCOMPARE(drain(queue, {kType}), (QStringList{"low", "high"}));
}

// A waiting ticket deleted by someone other than the queue leaves the queue
// rather than staying there as a dangling pointer.
void tst_JobQueue::deletedWhileWaiting()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *gone = made.make("gone", "F1", kType, "3", 0, 1);
    queue.addIJT(gone);
    queue.addIJT(made.make("kept", "F1", kType, "3", 0, 2));
    TestSupport::LogCapture capture;
    delete gone;
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("A waiting ticket was deleted; the queue let it go"),
                             QStringLiteral("IJTQueue::forget")));
    QCOMPARE(queue.numberActiveIJTs(), 1);
    QCOMPARE(drain(queue, {kType}), QStringList{"kept"});

    // Filing a waiting ticket twice is refused: one key per ticket.
    IJT *twice = made.make("twice", "F1", kType, "3", 0, 3);
    queue.addIJT(twice);
    queue.addIJT(twice);
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("IJT is already waiting in a queue: F1"),
                             QStringLiteral("IJTQueue::addIJT")));
    QCOMPARE(queue.numberActiveIJTs(), 1);
    QCOMPARE(drain(queue, {kType}), QStringList{"twice"});
}

// One thread changes the priorities of waiting tickets while another takes
// tickets out: every ticket is handed out exactly once, and the queue stays
// ordered (ThreadSanitizer watches the places kept in the tickets).
void tst_JobQueue::refileRacesHandOut()
{
    constexpr int count = 400;
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    QList<IJT *> tickets;
    for (int i = 0; i < count; ++i) {
        tickets.append(made.make(QStringLiteral("t%1").arg(i), "F1", kType, "3", 0, quint64(i + 1)));
        queue.addIJT(tickets.last());
    }
    std::atomic<bool> changing{true};
    QList<IJT *> taken;
    QThread *changer = QThread::create([&] {
        // The tickets are only changed, never deleted, while the taker runs.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < count; ++i)
                tickets[i]->setPriority((i * 7 + round) % 11);
        }
        changing = false;
    });
    QThread *taker = QThread::create([&] {
        for (int guard = 0; guard < 100000 && (changing || taken.size() < count / 2); ++guard) {
            const QList<IJT *> out = queue.getExecutableIJTs({kType});
            taken.append(out);
            if (out.isEmpty())
                QThread::yieldCurrentThread();
        }
    });
    changer->start();
    taker->start();
    QVERIFY(changer->wait(120000));
    QVERIFY(taker->wait(120000));
    delete changer;
    delete taker;

    // What is left still comes out best first.
    QList<int> priorities;
    for (;;) {
        const QList<IJT *> out = queue.getExecutableIJTs({kType});
        if (out.isEmpty())
            break;
        priorities.append(out.constFirst()->getPriority());
        taken.append(out);
    }
    for (int i = 1; i < priorities.size(); ++i)
        QVERIFY(priorities[i - 1] >= priorities[i]);
    QCOMPARE(taken.size(), count);
    QCOMPARE(QSet<IJT *>(taken.begin(), taken.end()).size(), count);
    for (IJT *ticket : std::as_const(taken))
        QVERIFY(queue.finalizeExecutableIJT(ticket));
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QCOMPARE(made.deleted.size(), count);
}

void tst_JobQueue::refiledTicketGetsNewMark()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addIJT(made.make("a", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("b", "F1", kType, "3", 0, 1));
    const QList<IJT *> first = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(first), QStringList{"a"});
    QVERIFY(queue.suspendExecutableIJT(first.constFirst()));
    queue.addSuspendedIJTs();
    QCOMPARE(drain(queue, {kType}), (QStringList{"b", "a"}));
}

void tst_JobQueue::roundRobin()
{
    Tickets made;
    IJTQueue queue;
    for (const char *flow : {"F2", "F1", "F3"})
        queue.addFlowIJT(QString::fromLatin1(flow));
    queue.addIJT(made.make("f1-a", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("f1-b", "F1", kType, "3", 0, 2));
    queue.addIJT(made.make("f2-a", "F2", kType, "3", 0, 3));
    queue.addIJT(made.make("f3-a", "F3", kType, "3", 0, 4));

    // One ticket of a serialised type per call, from the flow at the
    // round-robin position (flows in ascending id order), which moves on by
    // one flow per call.
    QList<IJT *> out = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"f1-a"});
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
    out = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"f2-a"});
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
    // An empty type list hands out nothing but still moves the position;
    // the flow that has waited longest for a turn comes first all the same:
    // F3, never served, before F1.
    QVERIFY(queue.getExecutableIJTs({}).isEmpty());
    out = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"f3-a"});
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
    out = queue.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"f1-b"}); // F2 has none: F1 is next in turn
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
    QCOMPARE(queue.numberActiveIJTs(), 0);

    // Among flows that waited equally long (never served) the position
    // decides, and an empty call moved it on to G2.
    IJTQueue fresh;
    fresh.addFlowIJT(QStringLiteral("G1"));
    fresh.addFlowIJT(QStringLiteral("G2"));
    fresh.addIJT(made.make("g1-a", "G1", kType, "3", 0, 1));
    fresh.addIJT(made.make("g2-a", "G2", kType, "3", 0, 2));
    QVERIFY(fresh.getExecutableIJTs({}).isEmpty());
    out = fresh.getExecutableIJTs({kType});
    QCOMPARE(namesOf(out), QStringList{"g2-a"});
    QVERIFY(fresh.finalizeExecutableIJT(out.constFirst()));
    QCOMPARE(drain(fresh, {kType}), QStringList{"g1-a"});
}

void tst_JobQueue::sameTypeTwice()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    queue.addIJT(made.make("a", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("b", "F1", kType, "3", 0, 2));
    queue.addIJT(made.make("c", "F2", kType, "3", 0, 3));
    queue.addIJT(made.make("x", "F2", QStringLiteral("Other"), "4", 0, 4));
    // Each entry of the list takes one ticket of its type, from the first
    // flow in turn that has one; the list gives every flow's first ticket
    // before a flow's second.
    const QList<IJT *> out = queue.getExecutableIJTs({kType, QStringLiteral("Other"), kType});
    QCOMPARE(namesOf(out), (QStringList{"a", "x", "b"}));
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F1")));
    for (IJT *ticket : out)
        QVERIFY(queue.finalizeExecutableIJT(ticket));
    QCOMPARE(drain(queue, {kType}), QStringList{"c"});
}

void tst_JobQueue::elementKeyed()
{
    Tickets made;
    IJTQueue queue;
    queue.mConcurrentPlugins << QStringLiteral("Zip");
    QVERIFY(queue.isConcurrentPlugin(QStringLiteral("Zip")));
    QVERIFY(!queue.isConcurrentPlugin(QStringLiteral("zip")));
    QVERIFY(!queue.isConcurrentPlugin(QStringLiteral("ScriptElement")));
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    queue.addIJT(made.make("e1-a", "F1", "ScriptElement", "11", 0, 1));
    queue.addIJT(made.make("e1-b", "F1", "ScriptElement", "11", 0, 2));
    queue.addIJT(made.make("e1-c", "F1", "ScriptElement", "11", 0, 3));
    queue.addIJT(made.make("e2-a", "F1", "Zip", "12", 0, 4));
    queue.addIJT(made.make("e2-b", "F1", "Zip", "12", 0, 5));
    queue.addIJT(made.make("e3-a", "F2", "ScriptElement", "11", 0, 6));
    queue.addIJT(made.make("serial", "F1", kType, "13", 0, 7));

    // One element-keyed entry takes the first ticket of every element queue
    // of every flow, whatever the element's type; serialised types wait.
    // Every flow's first ticket comes before a flow's second.
    QList<IJT *> out = queue.getExecutableIJTs({QStringLiteral("ScriptElement")});
    QCOMPARE(namesOf(out), (QStringList{"e1-a", "e3-a", "e2-a"}));
    for (IJT *ticket : out)
        queue.finalizeExecutableIJT(ticket);
    // Two element-keyed entries take up to two from each element queue; a
    // flow's own tickets come best first (here by arrival).
    out = queue.getExecutableIJTs({QStringLiteral("Zip"), QStringLiteral("ScriptElement")});
    QCOMPARE(namesOf(out), (QStringList{"e1-b", "e1-c", "e2-b"}));
    for (IJT *ticket : out)
        queue.finalizeExecutableIJT(ticket);
    QCOMPARE(drain(queue, {kType}), QStringList{"serial"});
}

void tst_JobQueue::turnsOverFlows_data()
{
    // Each flow as "id:kind,kind...": a type-keyed kind is its type, an
    // element-keyed one (ScriptElement, the concurrent Zip) an element of
    // its own; "id:" has no work. The pass's types, and the job threads
    // free at each pass.
    QTest::addColumn<QStringList>("flows");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("priorities"); // the tickets' priorities mixed, else all 0
    const QString script = QStringLiteral("ScriptElement");
    QTest::newRow("type-keyed, flows without work between")
        << QStringList{"F1:Compress", "F2:", "F3:", "F4:Compress", "F5:Compress"} << QStringList{kType} << 1
        << false;
    QTest::newRow("element-keyed, two elements in one flow")
        << QStringList{"F1:ScriptElement,ScriptElement", "F2:ScriptElement", "F3:Zip,ScriptElement",
                       "F4:ScriptElement"}
        << QStringList{script} << 2 << false;
    QTest::newRow("mixed kinds")
        << QStringList{"F1:Compress", "F2:Compress", "F3:Compress", "F4:ScriptElement", "F5:ScriptElement",
                       "F6:ScriptElement"}
        << QStringList{kType, script} << 2 << false;
    QTest::newRow("mixed kinds in one flow")
        << QStringList{"F1:Compress,ScriptElement", "F2:Other", "F3:ScriptElement,ScriptElement", "F4:Compress",
                       "F5:Other,Zip"}
        << QStringList{kType, QStringLiteral("Other"), script} << 3 << false;
    QTest::newRow("mixed kinds, priorities")
        << QStringList{"F1:Compress", "F2:Compress", "F3:ScriptElement", "F4:ScriptElement,Compress",
                       "F5:ScriptElement"}
        << QStringList{kType, script} << 2 << true;
}

// The dispatcher's passes as the server makes them: hand-outs while job
// threads are free, the tickets beyond them suspended and filed again. Every
// flow with work gets its turn in turn, whatever the kind of its work and
// however many elements it has, while another thread files new jobs; each
// queue still hands out best first.
void tst_JobQueue::turnsOverFlows()
{
    QFETCH(QStringList, flows);
    QFETCH(QStringList, types);
    QFETCH(int, threads);
    QFETCH(bool, priorities);
    constexpr int kEach = 60; // tickets per queue at the start
    Tickets made;
    IJTQueue queue;
    queue.mConcurrentPlugins << QStringLiteral("Zip");
    struct Place
    {
        QString flow, type, element;
    };
    QList<Place> places;
    QStringList working;
    for (const QString &spec : std::as_const(flows)) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        QVERIFY(queue.addFlowIJT(parts[0]));
        int element = 10;
        for (const QString &kind : parts[1].split(QLatin1Char(','), Qt::SkipEmptyParts))
            places.append({parts[0], kind, QString::number(++element)});
        if (!parts[1].isEmpty())
            working.append(parts[0]);
    }
    quint64 stamp = 0;
    for (int i = 0; i < kEach; ++i) {
        for (const Place &place : std::as_const(places)) {
            const int priority = priorities ? (i * 7 + int(stamp)) % 3 : 0;
            ++stamp;
            queue.addIJT(made.make(QStringLiteral("t%1").arg(stamp), place.flow, place.type, place.element, priority,
                                   stamp));
        }
    }
    // New jobs come in meanwhile, behind those waiting (priority 0, later
    // arrivals); the passes take fewer than were there at the start, so
    // every flow with work has work throughout.
    std::atomic<bool> passing{true};
    QThread *intake = QThread::create([&] {
        quint64 later = 1000000;
        for (int round = 0; round < kEach && passing; ++round) {
            for (const Place &place : std::as_const(places)) {
                ++later;
                queue.addIJT(made.make(QStringLiteral("n%1").arg(later), place.flow, place.type, place.element, 0,
                                       later));
            }
        }
    });
    QMap<QString, int> started;
    // Per queue, the keys in the order started.
    QMap<QString, QList<QPair<int, quint64>>> keysOf;
    const int wanted = int(working.size()) * kEach / 2;
    int total = 0;
    QThread *dispatcher = QThread::create([&] {
        for (int pass = 0; total < wanted && pass < 100000; ++pass) {
            int free = threads;
            while (free > 0) {
                QList<IJT *> out = queue.getExecutableIJTs(types);
                if (out.isEmpty())
                    break;
                for (IJT *ticket : std::as_const(out)) {
                    if (free == 0) {
                        queue.suspendExecutableIJT(ticket);
                        continue;
                    }
                    --free;
                    ++total;
                    const IJT::QueueKeys &keys = ticket->queueKeys();
                    ++started[keys.flowId];
                    keysOf[keys.flowId + QLatin1Char('/') + keys.elementId].append(
                        {keys.priority, keys.arrivalStamp});
                    queue.finalizeExecutableIJT(ticket);
                }
                queue.addSuspendedIJTs();
            }
        }
        passing = false;
    });
    intake->start();
    dispatcher->start();
    QVERIFY(dispatcher->wait(120000));
    QVERIFY(intake->wait(120000));
    delete dispatcher;
    delete intake;

    QVERIFY(total >= wanted);
    int fewest = total;
    int most = 0;
    for (const QString &flow : std::as_const(working)) {
        fewest = qMin(fewest, started.value(flow));
        most = qMax(most, started.value(flow));
    }
    // In turn: no flow more than a turn or two ahead of another.
    QVERIFY2(most - fewest <= 2, qPrintable(QStringLiteral("jobs started per flow: %1 to %2").arg(fewest).arg(most)));
    for (auto it = keysOf.cbegin(); it != keysOf.cend(); ++it) {
        const QList<QPair<int, quint64>> &keys = it.value();
        for (int i = 1; i < keys.size(); ++i) {
            const bool inOrder = keys[i - 1].first > keys[i].first
                || (keys[i - 1].first == keys[i].first && keys[i - 1].second < keys[i].second);
            QVERIFY2(inOrder, qPrintable(it.key()));
        }
    }
    // What is left goes as the flows are cleared.
    for (const QString &spec : std::as_const(flows))
        queue.clearFlowIJT(spec.section(QLatin1Char(':'), 0, 0));
    QCOMPARE(queue.numberActiveIJTs(), 0);
}

void tst_JobQueue::retryWait_data()
{
    // How the ticket came to carry "WaitTimeForRetry": "rule" (the retry
    // rule, one second ahead), "rule+1" (the rule, and its time has come
    // before the queue looks), "rewritten" (the rule, then the field
    // written again by someone else) or a value written by someone else
    // ("now", "now+1", "now-100" or a literal).
    QTest::addColumn<QString>("wait");
    QTest::addColumn<bool>("refiled");
    QTest::newRow("rule, ahead") << "rule" << false;
    QTest::newRow("rule, its time come") << "rule+1" << true;
    QTest::newRow("rule, field rewritten") << "rewritten" << true;
    QTest::newRow("other, this second") << "now" << true;
    QTest::newRow("other, one second ahead") << "now+1" << true;
    QTest::newRow("other, past") << "now-100" << true;
    QTest::newRow("other, empty") << "" << true;
    QTest::newRow("other, not a number") << "soon" << true;
    QTest::newRow("other, zero") << "0" << true;
}

void tst_JobQueue::retryWait()
{
    QFETCH(QString, wait);
    QFETCH(bool, refiled);
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::UTC);
    TestSupport::FakeClock clock(now.toLocalTime());
    const qint64 seconds = now.toSecsSinceEpoch();
    // A retry minute of one second.
    const qint64 minute = DVCore::CommonRetryThread::minuteLength();
    DVCore::CommonRetryThread::setMinuteLength(1000);
    const auto restore = qScopeGuard([minute] { DVCore::CommonRetryThread::setMinuteLength(minute); });

    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *ticket = made.make("retried", "F1", kType, "3", 0, 1);
    const QString field = QStringLiteral("WaitTimeForRetry");
    if (wait.startsWith(QLatin1String("rule")) || wait == QLatin1String("rewritten")) {
        QVERIFY(DVCore::JobRetry::waitOwn(ticket, 1));
        if (wait == QLatin1String("rewritten"))
            ticket->getActiveAction().setProperty(field, QString::number(seconds + 100));
    } else {
        if (wait == QLatin1String("now"))
            wait = QString::number(seconds);
        else if (wait == QLatin1String("now+1"))
            wait = QString::number(seconds + 1);
        else if (wait == QLatin1String("now-100"))
            wait = QString::number(seconds - 100);
        ticket->getActiveAction().setProperty(field, wait);
    }
    queue.addIJT(ticket);
    QList<IJT *> out = queue.getExecutableIJTs({kType});
    QCOMPARE(out.size(), 1);
    QVERIFY(queue.suspendExecutableIJT(ticket));
    if (wait == QLatin1String("rule+1"))
        clock.advanceSecs(1);
    queue.addSuspendedIJTs();
    out = queue.getExecutableIJTs({kType});
    QCOMPARE(out.size(), refiled ? 1 : 0);
    QCOMPARE(queue.numberActiveIJTs(), 1);
    if (!refiled) {
        // It stays suspended until its time has come.
        queue.addSuspendedIJTs();
        QCOMPARE(queue.getExecutableIJTs({kType}).size(), 0);
        clock.advanceSecs(1);
        queue.addSuspendedIJTs();
        out = queue.getExecutableIJTs({kType});
        QCOMPARE(namesOf(out), QStringList{"retried"});
    }
    QVERIFY(queue.finalizeExecutableIJT(out.constFirst()));
}

void tst_JobQueue::holds()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addIJT(made.make("a", "F1", kType));
    IJT *a = queue.getExecutableIJTs({kType}).value(0);
    QVERIFY(a);
    QVERIFY(queue.holdExecutableIJT(a));
    IJT *b = made.make("b", "F1", kType);
    queue.addHeldIJT(b);
    QCOMPARE(queue.numberActiveIJTs(), 2);
    QVERIFY(queue.getExecutableIJTs({kType}).isEmpty()); // held tickets are not handed out
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F1")));
    QVERIFY(!queue.containsActiveIJTsForKessik(QStringLiteral("F1")));

    QList<IJT *> held = queue.getHeldIJTs(QStringLiteral("F1"));
    QCOMPARE(QSet<IJT *>(held.begin(), held.end()), (QSet<IJT *>{a, b}));
    QVERIFY(queue.getHeldIJTs(QStringLiteral("F1")).isEmpty()); // handed over once
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QVERIFY(made.deleted.isEmpty());
    // Holding a ticket that does not execute reports false but holds it.
    QVERIFY(!queue.holdExecutableIJT(a));
    queue.addIJT(b);
    QCOMPARE(drain(queue, {kType}), QStringList{"b"});
    held = queue.getHeldIJTs(QStringLiteral("F1"));
    QCOMPARE(namesOf(held), QStringList{"a"});
    delete a;
}

// An executing ticket made its job's next step's waits again, filed by its
// keys as they are now: those its document changed behind the kept ones
// while it executed, and its flow.
void tst_JobQueue::handOn()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    const QString folder = QStringLiteral("Folder");
    queue.addIJT(made.make("later", "F1", folder, "4", 0, 5));
    queue.addIJT(made.make("job", "F1", kType, "3", 0, 1));
    IJT *job = queue.getExecutableIJTs({kType}).value(0);
    QVERIFY(job);
    QCOMPARE(nameOf(job), QStringLiteral("job"));
    const DVCore::IJTAction next = job->addAction(QStringLiteral("3"), QStringLiteral("4"),
                                                  QStringLiteral("job"), QStringLiteral("Other"),
                                                  QStringLiteral("0"));
    job->setActiveActionId(next.getProperty(QStringLiteral("Id")));
    // Changed through a handle of the action: the kept type still says "Other".
    static_cast<const IJT *>(job)->getActiveAction().setProperty(QStringLiteral("Type"), folder);
    QVERIFY(queue.handOnExecutableIJT(job));
    QCOMPARE(queue.numberActiveIJTs(), 2);
    QVERIFY(queue.getExecutableIJTs({QStringLiteral("Other"), kType}).isEmpty());
    // Waiting by its arrival stamp among the element's other tickets.
    const QList<IJT *> again = queue.getExecutableIJTs({folder});
    QCOMPARE(again, QList<IJT *>{job});

    // Moved to another flow while it executed: it waits there.
    job->setFlowId(QStringLiteral("F2"));
    QVERIFY(queue.handOnExecutableIJT(job));
    QCOMPARE(queue.waitingIJTs(QStringLiteral("F1")), 1);
    QCOMPARE(queue.waitingIJTs(QStringLiteral("F2")), 1);
    QStringList drained = drain(queue, {folder});
    drained.sort();
    QCOMPARE(drained, (QStringList{"job", "later"}));

    // A ticket that did not execute is filed all the same, with false.
    IJT *loose = made.make("loose", "F1", kType);
    QVERIFY(!queue.handOnExecutableIJT(loose));
    QCOMPARE(drain(queue, {kType}), QStringList{"loose"});

    // Its flow cleared meanwhile: deleted, as nothing is filed there.
    queue.addIJT(made.make("cleared", "F1", kType));
    IJT *cleared = queue.getExecutableIJTs({kType}).value(0);
    QVERIFY(cleared);
    queue.clearFlowIJT(QStringLiteral("F1"));
    QVERIFY(queue.handOnExecutableIJT(cleared));
    QVERIFY(made.isDeleted("cleared"));
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QCOMPARE(made.deleted.size(), 4);
}

void tst_JobQueue::clearedFlow()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addIJT(made.make("running", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("suspended", "F1", kType, "3", 0, 2));
    queue.addIJT(made.make("held", "F1", kType, "3", 0, 3));
    queue.addIJT(made.make("waiting", "F1", QStringLiteral("Other"), "4", 0, 4));
    queue.addIJT(made.make("element", "F1", QStringLiteral("ScriptElement"), "5", 0, 5));
    IJT *running = queue.getExecutableIJTs({kType}).value(0);
    IJT *suspended = queue.getExecutableIJTs({kType}).value(0);
    IJT *held = queue.getExecutableIJTs({kType}).value(0);
    queue.suspendExecutableIJT(suspended);
    queue.holdExecutableIJT(held);

    queue.clearFlowIJT(QStringLiteral("F1"));
    // Waiting and held tickets are deleted; executing and suspended stay.
    QCOMPARE(made.deleted, (QSet<QString>{"held", "waiting", "element"}));
    QCOMPARE(queue.numberActiveIJTs(), 2);
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F1")));

    // Nothing is filed into a cleared flow: tickets arriving are deleted.
    queue.addIJT(made.make("late", "F1", kType));
    QVERIFY(made.isDeleted("late"));
    queue.addHeldIJT(made.make("late-held", "F1", kType));
    QVERIFY(made.isDeleted("late-held"));
    QVERIFY(queue.holdExecutableIJT(running));
    QVERIFY(made.isDeleted("running"));
    queue.addSuspendedIJTs();
    QVERIFY(made.isDeleted("suspended"));
    QCOMPARE(queue.numberActiveIJTs(), 0);
    QVERIFY(!queue.containsActiveIJTs(QStringLiteral("F1")));
    QVERIFY(queue.removeFlowIJT(QStringLiteral("F1")));
    // A restarted flow starts afresh.
    QVERIFY(queue.addFlowIJT(QStringLiteral("F1")));
    queue.addIJT(made.make("again", "F1", kType));
    QCOMPARE(drain(queue, {kType}), QStringList{"again"});
}

void tst_JobQueue::removeRefusedWhileExecuting()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addIJT(made.make("a", "F1", kType));
    IJT *a = queue.getExecutableIJTs({kType}).value(0);
    QVERIFY(a);
    TestSupport::LogCapture capture;
    QVERIFY(!queue.removeFlowIJT(QStringLiteral("F1")));
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("Can't remove FlowIJT with jobs being executed: F1"),
                             QStringLiteral("IJTQueue::removeFlowIJT")));
    // The queue is kept: the ticket can still come back.
    QVERIFY(queue.finalizeExecutableIJT(a));
    QVERIFY(made.isDeleted("a"));
    QVERIFY(queue.removeFlowIJT(QStringLiteral("F1")));
    QVERIFY(queue.addFlowIJT(QStringLiteral("F1")));
}

void tst_JobQueue::finishing()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addIJT(made.make("a.pdf", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("b.pdf", "F1", kType, "3", 0, 2));
    IJT *a = queue.getExecutableIJTs({kType}).value(0);
    const QString file = a->getActiveFileName();
    TestSupport::LogCapture capture;
    QVERIFY(queue.discardExecutableIJT(a));
    QVERIFY(made.isDeleted("a.pdf"));
    QVERIFY(capture.contains(DVCore::SevDebug, QStringLiteral("IJT was discarded: ") + file,
                             QStringLiteral("IJTQueue::discardExecutableIJT")));

    // A ticket that is not executing is deleted all the same, with false.
    IJT *loose = made.make("loose", "F1", kType);
    QVERIFY(!queue.finalizeExecutableIJT(loose));
    QVERIFY(made.isDeleted("loose"));
    // Suspending a ticket that was not executing keeps it (false).
    IJT *other = made.make("other", "F1", kType, "3", 0, 3);
    QVERIFY(!queue.suspendExecutableIJT(other));
    QCOMPARE(queue.numberActiveIJTs(), 2);
    queue.addSuspendedIJTs();
    QCOMPARE(drain(queue, {kType}), (QStringList{"b.pdf", "other"}));
}

void tst_JobQueue::addManyWithUnknownFlow()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    IJT *stray = made.make("stray", "F9", kType);
    QList<IJT *> list{made.make("a", "F1", kType, "3", 0, 1), stray, made.make("b", "F1", kType, "3", 0, 2)};
    TestSupport::LogCapture capture;
    queue.addIJTs(list);
    // Tickets taken over leave the list; one no queue took stays the caller's.
    QCOMPARE(list, QList<IJT *>{stray});
    QVERIFY(capture.contains(DVCore::SevAssert, QStringLiteral("IJTQueue does not contain queue for the flow: F9"),
                             QStringLiteral("IJTQueue::addIJT")));
    QVERIFY(made.deleted.isEmpty());
    QCOMPARE(drain(queue, {kType}), (QStringList{"a", "b"}));
    delete stray;
}

void tst_JobQueue::failures_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("context");
    QTest::addColumn<bool>("ticketDeleted"); // for the operations given a ticket of flow "X"

    QTest::newRow("add empty id") << "addFlowIJT:" << "Flow Id is empty" << "IJTQueue::addFlowIJT" << false;
    QTest::newRow("add twice") << "addFlowIJT:F1" << "Flow already added: F1" << "IJTQueue::addFlowIJT" << false;
    QTest::newRow("remove empty id") << "removeFlowIJT:" << "Flow Id is empty" << "IJTQueue::removeFlowIJT" << false;
    QTest::newRow("remove unknown") << "removeFlowIJT:X" << "Flow is not added: X" << "IJTQueue::removeFlowIJT"
                                    << false;
    QTest::newRow("clear empty id") << "clearFlowIJT:" << "Flow Id is empty" << "IJTQueue::clearFlowIJT" << false;
    QTest::newRow("clear unknown") << "clearFlowIJT:X" << "Flow is not added: X" << "IJTQueue::clearFlowIJT"
                                   << false;
    QTest::newRow("held empty id") << "getHeldIJTs:" << "Flow Id is empty" << "IJTQueue::getHeldIJTs" << false;
    QTest::newRow("held unknown") << "getHeldIJTs:X" << "Flow is not added: X" << "IJTQueue::getHeldIJTs" << false;
    QTest::newRow("contains unknown") << "containsActiveIJTs:X"
                                      << "IJTQueue does not contain a queue for this flow: X"
                                      << "IJTQueue::containsActiveIJTs" << false;
    QTest::newRow("contains for Kessik unknown")
        << "containsActiveIJTsForKessik:X" << "IJTQueue does not contain a queue for this flow: X"
        << "IJTQueue::containsActiveIJTsForKessik" << false;
    const QString noQueue = QStringLiteral("IJTQueue does not contain queue for the flow: X");
    QTest::newRow("add ticket") << "addIJT" << noQueue << "IJTQueue::addIJT" << false;
    QTest::newRow("add held ticket") << "addHeldIJT" << noQueue << "IJTQueue::addHeldIJT" << false;
    QTest::newRow("suspend") << "suspendExecutableIJT" << noQueue << "IJTQueue::suspendExecutableIJT" << false;
    QTest::newRow("hold") << "holdExecutableIJT" << noQueue << "IJTQueue::holdExecutableIJT" << false;
    QTest::newRow("finalize") << "finalizeExecutableIJT" << noQueue << "IJTQueue::finilizeExecutableIJT" << true;
    QTest::newRow("discard") << "discardExecutableIJT" << noQueue << "IJTQueue::discardExecutableIJT" << true;
    // Its file stays: the job is taken up when the flow starts.
    QTest::newRow("hand on") << "handOnExecutableIJT" << noQueue << "IJTQueue::handOnExecutableIJT" << true;
}

void tst_JobQueue::failures()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(QString, context);
    QFETCH(bool, ticketDeleted);

    Tickets made;
    IJTQueue queue;
    QVERIFY(queue.addFlowIJT(QStringLiteral("F1")));
    queue.addIJT(made.make("kept", "F1", kType));
    IJT *ticket = made.make("x", "X", kType);

    TestSupport::LogCapture capture;
    const QString name = operation.section(QLatin1Char(':'), 0, 0);
    const QString id = operation.section(QLatin1Char(':'), 1);
    bool result = false;
    if (name == QLatin1String("addFlowIJT")) {
        result = queue.addFlowIJT(id);
    } else if (name == QLatin1String("removeFlowIJT")) {
        result = queue.removeFlowIJT(id);
    } else if (name == QLatin1String("clearFlowIJT")) {
        queue.clearFlowIJT(id);
    } else if (name == QLatin1String("getHeldIJTs")) {
        result = !queue.getHeldIJTs(id).isEmpty();
    } else if (name == QLatin1String("containsActiveIJTs")) {
        result = queue.containsActiveIJTs(id);
    } else if (name == QLatin1String("containsActiveIJTsForKessik")) {
        result = queue.containsActiveIJTsForKessik(id);
    } else if (name == QLatin1String("addIJT")) {
        queue.addIJT(ticket);
    } else if (name == QLatin1String("addHeldIJT")) {
        queue.addHeldIJT(ticket);
    } else if (name == QLatin1String("suspendExecutableIJT")) {
        result = queue.suspendExecutableIJT(ticket);
    } else if (name == QLatin1String("holdExecutableIJT")) {
        result = queue.holdExecutableIJT(ticket);
    } else if (name == QLatin1String("finalizeExecutableIJT")) {
        result = queue.finalizeExecutableIJT(ticket);
    } else if (name == QLatin1String("discardExecutableIJT")) {
        result = queue.discardExecutableIJT(ticket);
    } else if (name == QLatin1String("handOnExecutableIJT")) {
        result = queue.handOnExecutableIJT(ticket);
    } else {
        QFAIL("unknown operation");
    }
    QVERIFY(!result);
    QVERIFY2(capture.contains(DVCore::SevAssert, message, context), qPrintable(capture.dump()));
    QCOMPARE(capture.operations(DVCore::SevAssert).size(), 1);
    QCOMPARE(made.isDeleted("x"), ticketDeleted);
    if (!ticketDeleted)
        delete ticket;
    // The queue is as it was.
    QCOMPARE(drain(queue, {kType}), QStringList{"kept"});
}

void tst_JobQueue::activityCounts()
{
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    TestSupport::LogCapture capture;
    QVERIFY(!queue.containsActiveIJTs(QStringLiteral("F1")));
    QVERIFY(!queue.containsActiveIJTsForKessik(QStringLiteral("F1")));
    QCOMPARE(capture.count(), 0);

    queue.addIJT(made.make("run", "F1", kType, "3", 0, 1));
    queue.addIJT(made.make("ftp", "F1", QStringLiteral("FTPSend"), "4", 0, 2));
    queue.addIJT(made.make("other", "F1", QStringLiteral("Other"), "5", 0, 3));
    const QList<IJT *> out =
        queue.getExecutableIJTs({kType, QStringLiteral("FTPSend"), QStringLiteral("Other")});
    QCOMPARE(out.size(), 3);
    queue.suspendExecutableIJT(out.at(1));
    queue.suspendExecutableIJT(out.at(2));
    queue.addIJT(made.make("wait1", "F1", kType, "3", 0, 4));
    queue.addIJT(made.make("wait2", "F1", QStringLiteral("ScriptElement"), "6", 0, 5));
    queue.addHeldIJT(made.make("held", "F1", kType));
    queue.addIJT(made.make("elsewhere", "F2", kType));
    QCOMPARE(queue.numberActiveIJTs(), 7);

    capture.clear();
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F1")));
    QCOMPARE(capture.operations(DVCore::SevDebug),
             (QStringList{"Flow contains queued IJTs: 2", "Flow contains executing IJTs: 1",
                          "Flow contains suspended IJTs: 2", "Flow contains held IJTs: 1"}));
    QCOMPARE(capture.find(QStringLiteral("Flow contains queued IJTs: 2")).argument,
             QStringLiteral("IJTQueue::containsActiveIJTs"));
    capture.clear();
    QVERIFY(queue.containsActiveIJTsForKessik(QStringLiteral("F1")));
    QCOMPARE(capture.operations(DVCore::SevDebug),
             (QStringList{"Flow contains queued IJTs: 2", "Flow contains executing IJTs: 1",
                          "Flow contains suspended IJTs: 1"}));
    QCOMPARE(capture.find(QStringLiteral("Flow contains suspended IJTs: 1")).argument,
             QStringLiteral("IJTQueue::containsActiveIJTsForKessik"));

    // Only suspended FTP sends and held tickets left: idle for the activity check.
    queue.finalizeExecutableIJT(out.at(0));
    QCOMPARE(drain(queue, {kType, QStringLiteral("ScriptElement")}), (QStringList{"elsewhere", "wait2", "wait1"}));
    queue.addSuspendedIJTs();
    QCOMPARE(drain(queue, {QStringLiteral("Other")}), QStringList{"other"});
    const QList<IJT *> ftp = queue.getExecutableIJTs({QStringLiteral("FTPSend")});
    queue.suspendExecutableIJT(ftp.value(0));
    QVERIFY(!queue.containsActiveIJTsForKessik(QStringLiteral("F1")));
    QVERIFY(queue.containsActiveIJTs(QStringLiteral("F1")));
    queue.clearFlowIJT(QStringLiteral("F1"));
    queue.addSuspendedIJTs();
    QCOMPARE(queue.numberActiveIJTs(), 0);
}

namespace {

// A flow "F1": source element 4, a connection 9 (of `connectionType`, with
// "Hold" `hold`) into element 5 of type `elementType`; element 6 is reached
// by connection 10 (a "Move" that never holds).
std::unique_ptr<DVCore::Flow> releaseFlow(const QString &connectionType, const QString &hold,
                                          const QString &elementType)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("F1")));
    flow->createFromXml(QStringLiteral("<Object Id=\"4\" Class=\"object\"><Fields><Type>Folder</Type></Fields></Object>"));
    flow->createFromXml(QStringLiteral("<Object Id=\"5\" Class=\"object\"><Fields><Type>%1</Type></Fields></Object>")
                            .arg(elementType));
    flow->createFromXml(QStringLiteral("<Object Id=\"6\" Class=\"object\"><Fields><Type>Folder</Type></Fields></Object>"));
    flow->createFromXml(QStringLiteral("<Object Id=\"9\" Class=\"connection\"><Fields><Type>%1</Type>"
                                       "<Sourceobject>4</Sourceobject><Destobject>5</Destobject>"
                                       "<Hold>%2</Hold></Fields></Object>")
                            .arg(connectionType, hold));
    flow->createFromXml(QStringLiteral("<Object Id=\"10\" Class=\"connection\"><Fields><Type>Move</Type>"
                                       "<Sourceobject>4</Sourceobject><Destobject>6</Destobject>"
                                       "<Hold>No</Hold></Fields></Object>"));
    return flow;
}

// Ticket files are written into a private tickets folder.
struct TicketFolder
{
    TicketFolder() { IJT::setDir(root.makeFolder(QStringLiteral("tickets"))); }
    ~TicketFolder() { IJT::setDir(QString()); }
    QString fileOf(IJT *ticket) const { return ticket->getFileName(true); }
    TestSupport::TempRoot root;
};

} // namespace

void tst_JobQueue::release()
{
    TicketFolder folder;
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    auto heldTicket = [&](const QString &name, const QString &element, const QString &connection) {
        IJT *ticket = made.make(name, QStringLiteral("F1"), kType, element);
        ticket->setCopiedForConnection(connection);
        ticket->getActiveAction().setProperty(QStringLiteral("Hold"), QStringLiteral("Yes"));
        return ticket;
    };

    // The connection still holds: the ticket goes back unchanged.
    {
        const auto flow = releaseFlow(QStringLiteral("Move"), QStringLiteral("Yes"), QStringLiteral("Folder"));
        IJT *ticket = heldTicket("held", "5", "9");
        queue.releaseIJT(ticket, flow.get());
        QCOMPARE(namesOf(queue.getHeldIJTs(QStringLiteral("F1"))), QStringList{"held"});
        QCOMPARE(ticket->getActiveAction().getProperty(QStringLiteral("Hold")), QStringLiteral("Yes"));
        QVERIFY(!QFile::exists(folder.fileOf(ticket))); // not saved
        delete ticket;
    }
    // Connection and element accept: "Hold" is "No", the ticket is saved
    // and waits to run.
    {
        const auto flow = releaseFlow(QStringLiteral("Filter"), QStringLiteral("No"), QStringLiteral("Folder"));
        IJT *ticket = heldTicket("free", "5", "9");
        const QString file = folder.fileOf(ticket);
        queue.releaseIJT(ticket, flow.get());
        QVERIFY(queue.getHeldIJTs(QStringLiteral("F1")).isEmpty());
        QVERIFY(QFile::exists(file));
        const std::unique_ptr<IJT> saved(IJT::open(file, true, false));
        QVERIFY(saved);
        QCOMPARE(saved->getActiveAction().getProperty(QStringLiteral("Hold")), QStringLiteral("No"));
        QCOMPARE(drain(queue, {kType}), QStringList{"free"});
    }
    // A failing element accepts nothing: the ticket stays held.
    {
        const auto flow = releaseFlow(QStringLiteral("Move"), QStringLiteral("No"), QStringLiteral("Compress"));
        DVCore::ProblemProcessManager::instance()->addProblemObject(flow.get(), QStringLiteral("5"),
                                                                    QStringLiteral("Compress"), QString(),
                                                                    QStringLiteral("failed"), nullptr);
        IJT *ticket = heldTicket("failing", "5", "9");
        queue.releaseIJT(ticket, flow.get());
        QCOMPARE(namesOf(queue.getHeldIJTs(QStringLiteral("F1"))), QStringList{"failing"});
        DVCore::ProblemProcessManager::instance()->resetFlow(QStringLiteral("F1"));
        queue.releaseIJT(ticket, flow.get());
        QCOMPARE(drain(queue, {kType}), QStringList{"failing"});
    }
    // Connection or element gone: the ticket is deleted.
    {
        const auto flow = releaseFlow(QStringLiteral("Move"), QStringLiteral("No"), QStringLiteral("Folder"));
        TestSupport::LogCapture capture;
        queue.releaseIJT(heldTicket("no-connection", "5", "77"), flow.get());
        QVERIFY(made.isDeleted("no-connection"));
        QVERIFY(capture.contains(DVCore::SevDebug, QStringLiteral("Connection has been removed: 77"),
                                 QStringLiteral("IJTQueue::releaseIJT")));
        queue.releaseIJT(heldTicket("no-element", "78", "9"), flow.get());
        QVERIFY(made.isDeleted("no-element"));
        QVERIFY(capture.contains(DVCore::SevDebug, QStringLiteral("Object has been removed: 78"),
                                 QStringLiteral("IJTQueue::releaseIJT")));
    }
    QCOMPARE(queue.numberActiveIJTs(), 0);
}

void tst_JobQueue::releaseRetriedProcessFiles()
{
    TicketFolder folder;
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    const auto flow = releaseFlow(QStringLiteral("Move"), QStringLiteral("No"), QStringLiteral("Compress"));
    IJT *forFive = made.make("five", QStringLiteral("F1"), kType, QStringLiteral("5"));
    forFive->setCopiedForConnection(QStringLiteral("9"));
    IJT *forSix = made.make("six", QStringLiteral("F1"), kType, QStringLiteral("6"));
    forSix->setCopiedForConnection(QStringLiteral("10"));
    queue.addHeldIJT(forFive);
    queue.addHeldIJT(forSix);

    queue.releaseRetriedProcessFiles(nullptr, QStringLiteral("5")); // nothing
    QCOMPARE(queue.numberActiveIJTs(), 2);
    queue.releaseRetriedProcessFiles(flow.get(), QStringLiteral("5"));
    QCOMPARE(drain(queue, {kType}), QStringList{"five"});
    QCOMPARE(namesOf(queue.getHeldIJTs(QStringLiteral("F1"))), QStringList{"six"});
    delete forSix;
}

void tst_JobQueue::awaitingReplyStaysHeld()
{
    TicketFolder folder;
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    const auto flow = releaseFlow(QStringLiteral("Move"), QStringLiteral("No"), QStringLiteral("Compress"));
    IJT *waiting = made.make("waiting", QStringLiteral("F1"), kType, QStringLiteral("5"));
    waiting->setCopiedForConnection(QStringLiteral("9"));
    IJT *other = made.make("other", QStringLiteral("F1"), kType, QStringLiteral("5"));
    other->setCopiedForConnection(QStringLiteral("9"));
    queue.addHeldIJT(waiting);
    queue.addHeldIJT(other);
    queue.setAwaitingReply(waiting->getJobId().toLower(), true);
    QVERIFY(queue.isAwaitingReply(waiting->getJobId()));
    queue.releaseRetriedProcessFiles(flow.get(), QStringLiteral("5"));
    QCOMPARE(drain(queue, {kType}), QStringList{"other"});
    QList<IJT *> held = queue.getHeldIJTs(QStringLiteral("F1"));
    QCOMPARE(namesOf(held), QStringList{"waiting"});
    queue.addHeldIJT(held.first());
    queue.setAwaitingReply(waiting->getJobId(), false);
    QVERIFY(!queue.isAwaitingReply(waiting->getJobId()));
    queue.releaseRetriedProcessFiles(flow.get(), QStringLiteral("5"));
    QCOMPARE(drain(queue, {kType}), QStringList{"waiting"});
}

void tst_JobQueue::takeHeldByJobId_data()
{
    QTest::addColumn<QString>("flowId");
    QTest::addColumn<bool>("lowerCase");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("taken");
    QTest::newRow("same case") << "F1" << false << true << true;
    QTest::newRow("lower case") << "F1" << true << true << true;
    QTest::newRow("unknown id") << "F1" << false << false << false;
    QTest::newRow("other flow") << "F2" << false << true << false;
}

void tst_JobQueue::takeHeldByJobId()
{
    QFETCH(QString, flowId);
    QFETCH(bool, lowerCase);
    QFETCH(bool, known);
    QFETCH(bool, taken);
    Tickets made;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F1"));
    queue.addFlowIJT(QStringLiteral("F2"));
    IJT *first = made.make("first", QStringLiteral("F1"), kType);
    IJT *second = made.make("second", QStringLiteral("F1"), kType);
    queue.addHeldIJT(first);
    queue.addHeldIJT(second);
    QString jobId = known ? second->getJobId() : QStringLiteral("ZZZZZ");
    if (lowerCase)
        jobId = jobId.toLower();
    std::unique_ptr<IJT> got(queue.takeHeldIJT(flowId, jobId));
    QCOMPARE(got.get() == second, taken);
    const QList<IJT *> left = queue.getHeldIJTs(QStringLiteral("F1"));
    QCOMPARE(left.size(), taken ? 1 : 2);
    for (IJT *ticket : left) {
        if (ticket != got.get())
            delete ticket;
    }
}

void tst_JobQueue::roomAtOnce()
{
    Tickets tickets;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F"));
    for (int i = 0; i < 3; ++i)
        queue.addIJT(tickets.make(QStringLiteral("t%1").arg(i), QStringLiteral("F"), kType));
    QCOMPARE(queue.waitingIJTs(QStringLiteral("F")), 3);
    QCOMPARE(queue.waitingIJTs(QStringLiteral("unknown")), 0);
    // Below the bound, and for a flow without a queue, nothing waits.
    QVERIFY(queue.waitForRoom(QStringLiteral("F"), 4, 2, nullptr));
    QVERIFY(queue.waitForRoom(QStringLiteral("unknown"), 1, 0, nullptr));
    drain(queue, {kType});
    QCOMPARE(queue.waitingIJTs(QStringLiteral("F")), 0);
}

void tst_JobQueue::roomComesWithStarts()
{
    // The intake on a thread of its own waits while four tickets wait,
    // and goes on once the starts have brought them down to two.
    Tickets tickets;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F"));
    for (int i = 0; i < 4; ++i)
        queue.addIJT(tickets.make(QStringLiteral("t%1").arg(i), QStringLiteral("F"), kType));
    std::atomic<int> asked{0};
    std::future<bool> room = std::async(std::launch::async, [&] {
        return queue.waitForRoom(QStringLiteral("F"), 4, 2, [&] {
            ++asked;
            return true;
        }, 5);
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked.load() > 0, 10000); // it waits
    // One start leaves three waiting: still above the mark.
    const QList<IJT *> first = queue.getExecutableIJTs({kType});
    QCOMPARE(first.size(), 1);
    queue.finalizeExecutableIJT(first.first());
    QCOMPARE(queue.waitingIJTs(QStringLiteral("F")), 3);
    QVERIFY(room.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    // The next start brings the flow to two: the intake is woken.
    const QList<IJT *> second = queue.getExecutableIJTs({kType});
    QCOMPARE(second.size(), 1);
    queue.finalizeExecutableIJT(second.first());
    QVERIFY(room.get());
    drain(queue, {kType});
}

void tst_JobQueue::roomWaitEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("flow cleared") << "clear";
    QTest::newRow("flow removed") << "remove";
    QTest::newRow("no longer wanted") << "unwanted";
}

void tst_JobQueue::roomWaitEnds()
{
    QFETCH(QString, how);
    Tickets tickets;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("F"));
    for (int i = 0; i < 3; ++i)
        queue.addIJT(tickets.make(QStringLiteral("t%1").arg(i), QStringLiteral("F"), kType));
    std::atomic<bool> wanted{true};
    std::atomic<bool> waiting{false};
    std::future<bool> room = std::async(std::launch::async, [&] {
        return queue.waitForRoom(QStringLiteral("F"), 2, 0, [&] {
            waiting = true;
            return wanted.load();
        }, 5);
    });
    QTRY_VERIFY_WITH_TIMEOUT(waiting.load(), 10000); // it waits
    if (how == QLatin1String("clear")) {
        queue.clearFlowIJT(QStringLiteral("F"));
    } else if (how == QLatin1String("remove")) {
        queue.clearFlowIJT(QStringLiteral("F"));
        queue.removeFlowIJT(QStringLiteral("F"));
    } else {
        wanted = false;
    }
    QCOMPARE(room.get(), false);
    if (how == QLatin1String("unwanted")) {
        QCOMPARE(queue.waitingIJTs(QStringLiteral("F")), 3); // nothing else changed
        queue.clearFlowIJT(QStringLiteral("F"));
    }
}

void tst_JobQueue::roomOfAllKeepsEachFlowsShare()
{
    // Five tickets wait in "Big", one in "Small": all flows are at the
    // bound of six, but "Small" is below its share of two and goes on;
    // "Big", above its share, would wait.
    Tickets tickets;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("Big"));
    queue.addFlowIJT(QStringLiteral("Small"));
    for (int i = 0; i < 5; ++i)
        queue.addIJT(tickets.make(QStringLiteral("b%1").arg(i), QStringLiteral("Big"), kType));
    queue.addIJT(tickets.make(QStringLiteral("s0"), QStringLiteral("Small"), kType));
    QCOMPARE(queue.allWaitingIJTs(), 6);
    QVERIFY(queue.waitForRoomOfAll(QStringLiteral("Small"), 2, 6, 3, nullptr));
    QVERIFY(queue.waitForRoomOfAll(QStringLiteral("unknown"), 2, 6, 3, nullptr));
    const auto unwanted = [] { return false; };
    QVERIFY(!queue.waitForRoomOfAll(QStringLiteral("Big"), 2, 6, 3, unwanted, 5));
    // Below the bound in all, every flow goes on.
    QVERIFY(queue.waitForRoomOfAll(QStringLiteral("Big"), 2, 7, 3, nullptr));
    drain(queue, {kType});
    QCOMPARE(queue.allWaitingIJTs(), 0);
}

void tst_JobQueue::roomOfAllComesWithStarts()
{
    // The intake of "A" on a thread of its own waits while six tickets wait
    // in two flows (four of them its own, above its share of one), and goes
    // on once the starts of either flow have brought all down to three.
    Tickets tickets;
    IJTQueue queue;
    queue.addFlowIJT(QStringLiteral("A"));
    queue.addFlowIJT(QStringLiteral("B"));
    for (int i = 0; i < 4; ++i)
        queue.addIJT(tickets.make(QStringLiteral("a%1").arg(i), QStringLiteral("A"), kType));
    for (int i = 0; i < 2; ++i)
        queue.addIJT(tickets.make(QStringLiteral("b%1").arg(i), QStringLiteral("B"), kType));
    std::atomic<int> asked{0};
    std::future<bool> room = std::async(std::launch::async, [&] {
        return queue.waitForRoomOfAll(QStringLiteral("A"), 1, 6, 3, [&] {
            ++asked;
            return true;
        }, 5);
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked.load() > 0, 10000); // it waits
    // Each call hands out one ticket of the type, the flows in turn: two
    // calls leave four waiting, still above the mark.
    for (int i = 0; i < 2; ++i) {
        const QList<IJT *> started = queue.getExecutableIJTs({kType});
        QCOMPARE(started.size(), 1);
        queue.finalizeExecutableIJT(started.first());
    }
    QCOMPARE(queue.allWaitingIJTs(), 4);
    QVERIFY(room.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    const QList<IJT *> third = queue.getExecutableIJTs({kType});
    QCOMPARE(third.size(), 1);
    queue.finalizeExecutableIJT(third.first());
    QVERIFY(room.get());
    drain(queue, {kType});
}

QTEST_GUILESS_MAIN(tst_JobQueue)
#include "tst_jobqueue.moc"
