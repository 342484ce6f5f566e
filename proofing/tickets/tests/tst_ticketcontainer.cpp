// Multi-ticket containers: addressing, id allocation, retain counts, walks,
// listeners and their zombie records, and the local container's folder scan,
// file names, operations and locks; two threads racing id allocation against
// explicit creation, and listeners coming and going while tickets change.
#include "fakecontainer.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/mticketlocal.h"
#include "proofing/tickets/sticket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <set>
#include <thread>

namespace {


struct Holder : ContainerHolder
{
    using ContainerHolder::ContainerHolder;
    MTICKET_LOCAL *local() const { return static_cast<MTICKET_LOCAL *>(a->handle); }
};


void writeFile(const QString &path, const char *text = "<?xml version=\"1.0\"?>\n<Ticket/>\n")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

std::vector<int> g_logLevels;
void logInto(void *, unsigned level, const char *, va_list)
{
    g_logLevels.push_back(int(level));
}
bool allLogged(void *, unsigned)
{
    return true;
}

} // namespace

class TestTicketContainer : public QObject
{
    Q_OBJECT
private slots:
    void tablesAndFactory();
    void rangesRefused();
    void firstIdsAndGaps();
    void wrapReusesHoles();
    void retainCounts();
    void entryCopiesRefuseTickets();
    void walksCopyIdsAndStopPerType();
    void listenerHandles();
    void typeListsEnable();
    void killedListenerStaysTenNotices();
    void throwingListenerIsKilled();
    void connectAlwaysWatchesSystemTicket();
    void creationNoticesAndSelections();
    void enableLaterPerTypeAndTicket();
    void notifyOperationForwardsOnlyDeleteAndCreate();
    void logger();
    void queueAfterNotification();
    void raceAllocationAgainstCreation();
    void raceListenersAgainstChanges();

    void configurationAndNames();
    void scanLoadsKnownFiles();
    void scanDeletesAtStart();
    void memoryTypeFromFile();
    void createTwiceDeleteOnce();
    void createNextAndClose();
    void singleOperationsOverTickets();
    void locksOverTickets();
    void mergeTicket();
    void mirrorOfAnotherContainer();
    void folderVariablesAfterSystemTicket();
};

void TestTicketContainer::tablesAndFactory()
{
    QCOMPARE(hMTicketInstance->size, 100);
    QCOMPARE(hMTicketInstance->version, 1);
    QCOMPARE(hMTicketInstance->four, 4);
    const MTICKET_ACCESS *a = hMTicketInstance->CreateL(nullptr, std::string(49, ',').c_str());
    QVERIFY(a);
    QCOMPARE(a->size, 316);
    QCOMPARE(a->version, 1);
    QVERIFY(!a->remote);
    QVERIFY(!a->Connect && !a->Connect2);
    for (void *r : a->reserved1)
        QVERIFY(!r);
    const MTICKET_NOTIFICATION *own = a->GetNotificationInterface(a->handle);
    QVERIFY(own);
    QCOMPARE(own->size, 200);
    QCOMPARE(own->context, static_cast<void *>(a->handle));
    QVERIFY(!a->GetNotificationInterface(nullptr));
    const MTICKET_INSTANCE *instance = nullptr;
    QVERIFY(a->Operation(a->handle, 0, 0, MTICKET_OP_GET_INSTANCE, &instance));
    QCOMPARE(instance, hMTicketInstance);
    QVERIFY(!a->Operation(a->handle, 0, 0, MTICKET_OP_GET_INSTANCE, nullptr));
    const STICKET_INSTANCE *sInstance = nullptr;
    QVERIFY(a->Operation(a->handle, 0, 0, STICKET_OP_GET_INSTANCE, &sInstance));
    QCOMPARE(sInstance, hSTicketInstance);
    QVERIFY(!a->GetParameter(nullptr, 0, 0, "k", PARAM_NONE, nullptr, -1));
    QVERIFY(!a->Operation(nullptr, 0, 0, MTICKET_OP_CREATE, nullptr));
    hMTicketInstance->Destroy(a);
    QVERIFY(!a);
    MTICKET::Destroy(a); // null: nothing

    const MTICKET_NOTIFICATION &def = MTICKET::DefaultNotificationTable();
    QCOMPARE(def.size, 200);
    QVERIFY(def.SetParameter(nullptr, 0, 0, nullptr, PARAM_NONE, nullptr, 0));
    QVERIFY(def.Operation(nullptr, 0, 0, 0, nullptr));
    QVERIFY(!def.reserved1[0]);
}

void TestTicketContainer::rangesRefused()
{
    Holder h(memoryContainer());
    const int bad[][2] = {{50, 0}, {-1, 0}, {3, -1}, {3, 0x1000000}};
    for (const auto &b : bad) {
        int v = 1;
        const STICKET_ACCESS *t = nullptr;
        QVERIFY(!h.create(b[0], b[1]));
        QVERIFY(!h.op(b[0], b[1], MTICKET_OP_OPEN, &t));
        QVERIFY(!h.op(b[0], b[1], MTICKET_OP_CREATE_CLEAR));
        QVERIFY(!h.a->SetParameter(h.a->handle, b[0], b[1], "k", PARAM_INT, &v, -1));
        QVERIFY(!h.a->GetParameter(h.a->handle, b[0], b[1], "k", PARAM_INT, &v, -1));
        QVERIFY(!h.a->Lock(h.a->handle, b[0], b[1], 0, &v, true));
        QVERIFY(!h.a->EnDisNotification(h.a->handle, b[0], b[1], 0, true, nullptr));
        QVERIFY(!h.a->CreateTicket(h.a->handle, b[0], b[1], nullptr));
        int delta = 1;
        QVERIFY(!h.op(b[0], b[1], MTICKET_OP_RETAIN, &delta));
        QCOMPARE(delta, 0);
    }
    QVERIFY(h.create(49, 0xFFFFFF));
    QVERIFY(h.exists(49, 0xFFFFFF));
    int id = 5;
    QVERIFY(!h.a->CreateNextTicket(h.a->handle, 50, &id));
    QCOMPARE(id, -1);
}

void TestTicketContainer::firstIdsAndGaps()
{
    Holder h(memoryContainer());
    QCOMPARE(h.next(3), 0);
    QVERIFY(h.exists(3, 0));
    QVERIFY(h.create(3, 5));
    QCOMPARE(h.next(3), 6);
    int id = -9;
    const STICKET_ACCESS *t = h.a->CreateNextTicket(h.a->handle, 3, &id);
    QCOMPARE(id, 7);
    QVERIFY(t);
    QVERIFY(h.a->CreateNextTicket(h.a->handle, 3, nullptr));
    QVERIFY(h.exists(3, 8));
    QVERIFY(!h.local()->WrapFlag(3));
    QCOMPARE(h.next(4), 0); // types count separately
}

void TestTicketContainer::wrapReusesHoles()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 0));
    QVERIFY(h.create(3, 0xFFFFFF));
    QCOMPARE(h.next(3), 1);
    QVERIFY(h.local()->WrapFlag(3));
    QCOMPARE(h.next(3), 2);
    QVERIFY(h.del(3, 0xFFFFFF));
    QCOMPARE(h.next(3), 3); // holes first, even below the deleted top
    QVERIFY(h.del(3, 1));
    QCOMPARE(h.next(3), 1);

    // A full type has no id left.
    Holder f(memoryContainer());
    QVERIFY(f.create(5, 0xFFFFFF));
    QCOMPARE(f.next(5), 0);
    QVERIFY(f.local()->WrapFlag(5));
}

void TestTicketContainer::retainCounts()
{
    Holder h(memoryContainer());
    for (int i = 0; i < 1000; ++i)
        QVERIFY(h.create(3, 4));
    QCOMPARE(h.local()->RetainCount(3, 4), 1000);
    QVERIFY(h.create(3, 4));
    QCOMPARE(h.local()->RetainCount(3, 4), 1000);
    int delta = 0x7FFFFFFF; // a sum past INT_MAX is capped too
    QVERIFY(h.op(3, 4, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 1000);
    delta = -5000;
    QVERIFY(h.op(3, 4, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 1000);
    QCOMPARE(h.local()->RetainCount(3, 4), 1);
    delta = 0;
    QVERIFY(h.op(3, 4, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 1);
    delta = -1;
    QVERIFY(h.op(3, 4, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 1); // now closing
    delta = 3;
    QVERIFY(h.op(3, 4, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 0);
    delta = 3;
    QVERIFY(!h.op(3, 9, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 0);
    QVERIFY(!h.op(3, 4, MTICKET_OP_RETAIN, nullptr));
}

void TestTicketContainer::entryCopiesRefuseTickets()
{
    MTICKET::TICKET_ENTRY empty;
    QCOMPARE(empty.retain, 1);
    QVERIFY(!empty.closing);
    MTICKET::TICKET_ENTRY copy(empty);
    QCOMPARE(copy.retain, 1);

    MTICKET::TICKET_ENTRY full;
    full.ticket = STICKET::Create(nullptr);
    QString text;
    try {
        MTICKET::TICKET_ENTRY bad(full);
    } catch (const MTICKET::ILL_OP &e) {
        text = e.text;
    }
    QCOMPARE(text, QString("TICKET_ENTRY(TICKET_ENTRY &arg ta)"));
    MTICKET::TICKET_ENTRY target;
    target.ticket = STICKET::Create(nullptr);
    try {
        target = full;
    } catch (const MTICKET::ILL_OP &e) {
        text = e.text;
    }
    QCOMPARE(text, QString("TICKET_ENTRY& operator=(const TICKET_ENTRY &arg)"));
    QVERIFY(!target.ticket); // released before the refusal
    STICKET_NOTIFICATION server{};
    MTICKET::TICKET_ENTRY withServer;
    withServer.serverInterface = &server;
    try {
        MTICKET::TICKET_ENTRY bad(withServer);
    } catch (const MTICKET::ILL_OP &e) {
        text = e.text;
    }
    QCOMPARE(text, QString("TICKET_ENTRY(TICKET_ENTRY &arg tsa)"));
}

void TestTicketContainer::walksCopyIdsAndStopPerType()
{
    Holder h(memoryContainer());
    for (int id : {1, 2, 3})
        QVERIFY(h.create(3, id));
    QVERIFY(h.create(4, 1));
    QVERIFY(h.create(4, 2));
    struct CTX
    {
        std::vector<std::pair<int, int>> seen;
        const MTICKET_ACCESS *a;
    } ctx{{}, h.a};
    // Stops at the first ticket of type 3; type 4 goes on.
    h.a->WalkTickets(h.a->handle, [](void *c, int t, int i, const STICKET_ACCESS *) {
        static_cast<CTX *>(c)->seen.emplace_back(t, i);
        return t != 3;
    }, &ctx, TICKET_ALL);
    QCOMPARE(ctx.seen, (std::vector<std::pair<int, int>>{{3, 1}, {4, 1}, {4, 2}}));

    // A ticket deleted after the ids were copied is skipped.
    ctx.seen.clear();
    h.a->WalkTickets(h.a->handle, [](void *c, int t, int i, const STICKET_ACCESS *) {
        auto *x = static_cast<CTX *>(c);
        x->seen.emplace_back(t, i);
        if (i == 1) {
            bool force = true;
            x->a->Operation(x->a->handle, 3, 2, MTICKET_OP_DELETE, &force);
        }
        return true;
    }, &ctx, 3);
    QCOMPARE(ctx.seen, (std::vector<std::pair<int, int>>{{3, 1}, {3, 3}}));
    QVERIFY(!h.local()->WalkTickets(nullptr, nullptr, 3));
    QVERIFY(!h.local()->WalkTickets([](void *, int, int, const STICKET_ACCESS *) { return true; }, nullptr, 50));
    QVERIFY(h.local()->WalkTicketsNoLock([](void *, int, int, const STICKET_ACCESS *) { return true; }, nullptr));
}

void TestTicketContainer::listenerHandles()
{
    Holder h(memoryContainer());
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    QCOMPARE(handle, 0);
    handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    QCOMPARE(handle, 1);
    handle = 7;
    QVERIFY(!h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    handle = TICKET_ALL;
    QVERIFY(!h.a->SetNotification(h.a->handle, handle, nullptr, true, nullptr));
    QCOMPARE(handle, -1);
    handle = NOTIFICATION_ALL;
    QVERIFY(!h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    handle = -5;
    QVERIFY(!h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    // Unregistering one, then all.
    handle = 1;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, nullptr, false, nullptr));
    QVERIFY(!h.local()->GetHNotification(1));
    QVERIFY(h.local()->GetHNotification(0));
    handle = NOTIFICATION_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, nullptr, false, nullptr));
    QVERIFY(!h.local()->GetHNotification(0));
    handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, false, nullptr));
    QCOMPARE(handle, 2); // never reused
    QVERIFY(!h.a->SetNotification(nullptr, handle, &r.table, false, nullptr));
}

void TestTicketContainer::typeListsEnable()
{
    MTICKET::NOTIFICATION rec;
    QVERIFY(!rec.alive);
    QCOMPARE(rec.zombie, 10);
    const int allBut3[] = {-3, 3, -1};
    rec.SetDefaultEnabled(allBut3);
    for (int t = 0; t < 50; ++t)
        QCOMPARE(rec.enabled[t], t != 3);
    const int some[] = {2, 7, 60, 8};
    rec.SetDefaultEnabled(some);
    for (int t = 0; t < 50; ++t)
        QCOMPARE(rec.enabled[t], t == 2 || t == 7);
    rec.SetDefaultEnabled(nullptr);
    for (bool e : rec.enabled)
        QVERIFY(!e);
    rec.SetDefaultEnabled(-3, true);
    QVERIFY(rec.enabled[49]);
    rec.SetDefaultEnabled(51, false);
    QVERIFY(rec.enabled[49]);
    const char *keys[] = {"Job/*", nullptr};
    rec.SetPartialMode(-3, keys);
    QVERIFY(rec.partial[0].selects("Job/X"));
    QVERIFY(rec.partial[49].selects("Job/X"));
    MTICKET::NOTIFICATION copy(rec);
    QVERIFY(copy.partial[5].selects("Job/Y"));

    // Registered through the container: the type-list form.
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    QVERIFY(h.create(4, 1));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification2(h.a->handle, handle, &r.table, allBut3, nullptr));
    QVERIFY(h.setInt(3, 1, "A", 1));
    QVERIFY(h.setInt(4, 1, "A", 1));
    QCOMPARE(r.singleKeys.size(), size_t(1)); // only type 4
}

void TestTicketContainer::killedListenerStaysTenNotices()
{
    Holder h(memoryContainer());
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    r.reset();
    h.local()->KillNotification(handle);
    QVERIFY(!h.local()->GetHNotification(handle));
    for (int i = 0; i < 9; ++i) {
        QVERIFY(h.create(3, i));
        QVERIFY(h.local()->HasNotificationRecord(handle));
    }
    QVERIFY(h.del(3, 0));
    QVERIFY(!h.local()->HasNotificationRecord(handle));
    QVERIFY(r.operations.empty());
    QVERIFY(r.batches.empty());
    h.local()->KillNotification(-7); // another negative handle does nothing
}

void TestTicketContainer::throwingListenerIsKilled()
{
    Holder h(memoryContainer());
    MTICKET_NOTIFICATION thrower = MTICKET::DefaultNotificationTable();
    thrower.Operation = [](void *, int, int, TICKET_OP op, void *) -> bool {
        if (op == MTICKET_OP_DELETE)
            throw 1;
        return true;
    };
    Recorder r;
    int h1 = TICKET_ALL, h2 = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, h1, &thrower, false, nullptr));
    QVERIFY(h.a->SetNotification(h.a->handle, h2, &r.table, false, nullptr));
    QVERIFY(h.create(3, 1));
    QVERIFY(h.del(3, 1));
    QVERIFY(!h.local()->GetHNotification(h1));
    QVERIFY(h.local()->GetHNotification(h2));
    QCOMPARE(r.operations, (std::vector<int>{108, 106}));
}

void TestTicketContainer::connectAlwaysWatchesSystemTicket()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(0, 0));
    QVERIFY(h.setInt(0, 0, "System/A", 1));
    Recorder connected, plain;
    const int none[] = {-1};
    int hc = TICKET_ALL, hp = TICKET_ALL;
    const MTICKET_NOTIFICATION *own = h.a->GetNotificationInterface(h.a->handle);
    QVERIFY(own->ClientConnect2(own->context, hc, &connected.table, none, nullptr));
    QVERIFY(h.a->SetNotification2(h.a->handle, hp, &plain.table, none, nullptr));
    QCOMPARE(connected.operations, (std::vector<int>{105})); // the flush of the system ticket
    QCOMPARE(connected.batches.size(), size_t(1));
    QVERIFY(plain.operations.empty());
    connected.reset();
    QVERIFY(h.setInt(0, 0, "System/B", 2));
    QCOMPARE(connected.singleKeys, (std::vector<std::string>{"System/B"}));
    QVERIFY(plain.singleKeys.empty());
}

void TestTicketContainer::creationNoticesAndSelections()
{
    Holder h(memoryContainer());
    Recorder r;
    int handle = TICKET_ALL;
    const char *keys[] = {"Job/*", "Workflow/Name", nullptr};
    const int types[] = {3, -1};
    QVERIFY(h.a->SetNotification2(h.a->handle, handle, &r.table, types, keys));
    QVERIFY(h.create(3, 1));
    QCOMPARE(r.operations, (std::vector<int>{105, 108}));
    QCOMPARE(r.operationKeys[0], (std::vector<std::string>{"Job/*", "Workflow/Name"}));
    r.reset();
    QVERIFY(h.create(3, 1)); // exists: retain only, no notice
    QVERIFY(r.operations.empty());
    QVERIFY(h.create(4, 1)); // not enabled: only the operation notice
    QCOMPARE(r.operations, (std::vector<int>{108}));
    r.reset();
    QVERIFY(h.setInt(3, 1, "Job/X", 1));
    QVERIFY(h.setInt(3, 1, "Other", 1));
    QVERIFY(h.setInt(4, 1, "Job/X", 1));
    QCOMPARE(r.singleKeys, (std::vector<std::string>{"Job/X"}));

    // Keys given to creation become the ticket's partial selection.
    const STICKET_ACCESS *t = h.a->CreateTicket(h.a->handle, 3, 2, keys);
    QVERIFY(t);
    QVERIFY(!h.a->CreateTicket(h.a->handle, 3, -5, nullptr));
}

void TestTicketContainer::enableLaterPerTypeAndTicket()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    QVERIFY(h.create(3, 2));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, false, nullptr));
    QVERIFY(r.operations.empty());
    // Per type only: no ticket is touched, later creations are heard.
    QVERIFY(h.a->EnDisNotification(h.a->handle, 3, TICKET_NOT_YET, handle, true, nullptr));
    QVERIFY(r.operations.empty());
    QVERIFY(h.create(3, 3));
    QCOMPARE(r.operations, (std::vector<int>{105, 108}));
    r.reset();
    // Every ticket of the type.
    QVERIFY(h.a->EnDisNotification(h.a->handle, 3, TICKET_ALL, handle, true, nullptr));
    QCOMPARE(r.operations, (std::vector<int>{105, 105, 105}));
    r.reset();
    QVERIFY(h.a->EnDisNotification(h.a->handle, 3, TICKET_ALL, handle, false, nullptr));
    QVERIFY(h.setInt(3, 1, "A", 1));
    QVERIFY(r.singleKeys.empty());
    // One ticket.
    QVERIFY(h.a->EnDisNotification(h.a->handle, 3, 2, handle, true, nullptr));
    QVERIFY(h.setInt(3, 2, "A", 1));
    QCOMPARE(r.singleKeys.size(), size_t(1));
    QVERIFY(!h.a->EnDisNotification(h.a->handle, 3, 9, handle, true, nullptr));
    QVERIFY(!h.a->EnDisNotification(h.a->handle, 3, TICKET_NOT_YET, 42, true, nullptr));
    QVERIFY(!h.a->EnDisNotification(h.a->handle, 50, TICKET_NOT_YET, handle, true, nullptr));
    QVERIFY(h.a->EnDisNotification(h.a->handle, TICKET_ALL, TICKET_NOT_YET, handle, false, nullptr));
}

void TestTicketContainer::notifyOperationForwardsOnlyDeleteAndCreate()
{
    Holder h(memoryContainer());
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, false, nullptr));
    int hop = 4;
    h.local()->NotifyOperation(3, 1, MTICKET_OP_CREATE, &hop);
    QVERIFY(r.operations.empty());
    h.local()->NotifyOperation(3, 1, MTICKET_OP_CREATE_NOTIF, &hop);
    QCOMPARE(hop, 5);
    h.local()->NotifyOperation(3, 1, MTICKET_OP_CREATE_NOTIF, nullptr);
    h.local()->NotifyOperation(3, 1, MTICKET_OP_DELETE, &hop);
    QCOMPARE(r.operations, (std::vector<int>{108, 108, 106}));
}

void TestTicketContainer::logger()
{
    Holder h(memoryContainer());
    g_logLevels.clear();
    QVERIFY(!h.local()->IsLogged(0));
    h.local()->Log(1, "nothing %d", 1);
    MTICKET::LOGGER logger{&logInto, &allLogged, nullptr};
    QVERIFY(h.op(0, 0, MTICKET_OP_SET_LOGGER, &logger));
    QVERIFY(h.local()->IsLogged(3));
    h.local()->Log(2, "x %d", 2);
    QCOMPARE(g_logLevels, (std::vector<int>{2}));
    QVERIFY(h.op(0, 0, MTICKET_OP_SET_LOGGER, nullptr));
    QVERIFY(!h.local()->IsLogged(3));
}

void TestTicketContainer::queueAfterNotification()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    static int ran = 0;
    ran = 0;
    QVERIFY(h.a->QueueAfterNotification(h.a->handle, 3, 1, [](void *) { ++ran; }, nullptr));
    QVERIFY(!h.a->QueueAfterNotification(h.a->handle, 3, 2, [](void *) { ++ran; }, nullptr));
    QVERIFY(h.setInt(3, 1, "A", 1));
    QCOMPARE(ran, 1);
}

void TestTicketContainer::raceAllocationAgainstCreation()
{
    // One thread allocates ids while the other creates the same ids
    // explicitly; holding a ticket's lock while waiting for the type lock
    // must never meet allocation holding the type lock and waiting for that
    // ticket's lock.
    Holder h(memoryContainer());
    const int rounds = 1500;
    std::vector<int> allocated;
    std::atomic<bool> go{false};
    std::thread allocator([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
            allocated.push_back(h.next(3));
    });
    std::thread creator([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
            h.create(3, i);
    });
    go = true;
    allocator.join();
    creator.join();
    const std::set<int> distinct(allocated.begin(), allocated.end());
    QCOMPARE(distinct.size(), allocated.size());
    QVERIFY(!distinct.count(-1));
    for (int id : allocated)
        QVERIFY(h.exists(3, id));
    for (int i = 0; i < rounds; ++i)
        QVERIFY(h.exists(3, i));
    QVERIFY(int(h.tickets(3).size()) >= rounds);
}

void TestTicketContainer::raceListenersAgainstChanges()
{
    Holder h(memoryContainer());
    std::atomic<bool> stop{false};
    std::atomic<int> heard{0};
    MTICKET_NOTIFICATION counting = MTICKET::DefaultNotificationTable();
    counting.context = &heard;
    counting.Operation = [](void *c, int, int, TICKET_OP, void *) {
        ++*static_cast<std::atomic<int> *>(c);
        return true;
    };
    counting.SetParameter = [](void *c, int, int, const char *, PARAM_TYPE, const void *, int) {
        ++*static_cast<std::atomic<int> *>(c);
        return true;
    };
    std::thread changer([&] {
        for (int i = 0; i < 400; ++i) {
            h.create(3, i % 7);
            h.setInt(3, i % 7, "A", i);
            bool force = true;
            h.op(3, (i + 3) % 7, MTICKET_OP_DELETE, &force);
        }
        stop = true;
    });
    std::thread listener([&] {
        while (!stop) {
            int handle = TICKET_ALL;
            h.a->SetNotification(h.a->handle, handle, &counting, true, nullptr);
            h.a->SetNotification(h.a->handle, handle, nullptr, false, nullptr);
        }
    });
    changer.join();
    listener.join();
    QVERIFY(heard >= 0);
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &counting, true, nullptr));
}

// --------------------------------------------------------------------------- the local container

void TestTicketContainer::configurationAndNames()
{
    QTemporaryDir dir;
    const std::string folder = QDir(dir.path()).absolutePath().toStdString() + "/";
    Holder a(MTICKET::CreateL(folder.c_str(), "SYS,USR,WFL,JOB"));
    QCOMPARE(a.local()->FileName(0, 0), std::string("SYS_0000.xml"));
    QCOMPARE(a.local()->FileName(3, 12), std::string("JOB_0012.xml"));
    QCOMPARE(a.local()->FileName(7, 12), std::string("007_0012.xml"));
    QCOMPARE(a.local()->FileName(3, 123456), std::string("JOB_123456.xml"));
    QVERIFY(a.local()->Persistent(7));

    Holder b(MTICKET::CreateL(folder.c_str(), "SYS,LONGNAME,WFL"));
    QCOMPARE(b.local()->FileName(0, 1), std::string("SYS_0001.xml"));
    QCOMPARE(b.local()->FileName(1, 1), std::string("001_0001.xml"));
    QCOMPARE(b.local()->FileName(2, 1), std::string("002_0001.xml"));
    QVERIFY(b.local()->Persistent(1) && b.local()->Persistent(2));

    Holder c(MTICKET::CreateL(folder.c_str(), "SYS,,WFL,0JOB"));
    QVERIFY(!c.local()->Persistent(1));
    QVERIFY(c.local()->Persistent(3));
    QCOMPARE(c.local()->FileName(3, 1), std::string("JOB_0001.xml"));

    // A persistent ticket lives in its file; a memory ticket leaves none.
    QVERIFY(a.create(3, 12));
    QVERIFY(a.setInt(3, 12, "Job/Identification/Status", 4));
    QVERIFY(a.op(3, 12, STICKET_OP_SAVE));
    QVERIFY(QFile::exists(dir.filePath("JOB_0012.xml")));
    QVERIFY(c.create(1, 3));
    QVERIFY(c.setInt(1, 3, "User/ID", 4));
    QVERIFY(c.op(1, 3, STICKET_OP_SAVE));
    QVERIFY(!QFile::exists(dir.filePath("USR_0003.xml")));
    QVERIFY(!QFile::exists(dir.filePath("001_0003.xml")));
}

void TestTicketContainer::scanLoadsKnownFiles()
{
    QTemporaryDir dir;
    {
        Holder seed(MTICKET::CreateL((dir.path() + "/").toUtf8().constData(), "SYS,USR,WFL,JOB"));
        QVERIFY(seed.create(0, 0));
        QVERIFY(seed.a->SetParameter(seed.a->handle, 0, 0, "System/Folders/Temp", PARAM_STRING, "/tmp/x", -1));
        QVERIFY(seed.create(3, 12));
        QVERIFY(seed.setInt(3, 12, "Job/Identification/Status", 12));
    }
    QVERIFY(QFile::copy(dir.filePath("JOB_0012.xml"), dir.filePath("003_0013.xml")));
    writeFile(dir.filePath("JOB_x.xml"));
    writeFile(dir.filePath("notes.txt"));
    writeFile(dir.filePath("JOB_99999999.xml")); // id out of range
    writeFile(dir.filePath("077_0001.xml"));     // type out of range

    Holder h(MTICKET::CreateL((dir.path() + "/").toUtf8().constData(), "SYS,USR,WFL,JOB"));
    QVERIFY(h.exists(0, 0));
    QCOMPARE(h.tickets(3), (std::vector<std::pair<int, int>>{{3, 12}, {3, 13}}));
    QCOMPARE(h.getInt(3, 12, "Job/Identification/Status"), 12);
    // The ticket reads the file its own name rule gives (JOB_0013.xml), so it starts empty.
    QVERIFY(!h.has(3, 13, "Job/Identification/Status"));
    clFOLDER_VARIABLES *fv = nullptr;
    QVERIFY(h.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(fv);
    QVERIFY(!h.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, nullptr));
    int count = 0;
    h.a->WalkTickets(h.a->handle, [](void *c, int, int, const STICKET_ACCESS *) {
        ++*static_cast<int *>(c);
        return true;
    }, &count, TICKET_ALL);
    QCOMPARE(count, 3);

    // An unreadable folder gives an empty container.
    Holder none(MTICKET::CreateL((dir.path() + "/missing/").toUtf8().constData(), "SYS"));
    QVERIFY(none.tickets(TICKET_ALL).empty());
}

void TestTicketContainer::scanDeletesAtStart()
{
    QTemporaryDir dir;
    const QByteArray folder = (dir.path() + "/").toUtf8();
    {
        Holder seed(MTICKET::CreateL(folder.constData(), "SYS,USR,WFL,JOB"));
        QVERIFY(seed.create(3, 12));
        QVERIFY(seed.setInt(3, 12, "Job/Identification/Status", 1));
        QVERIFY(seed.create(2, 4));
        QVERIFY(seed.setInt(2, 4, "Workflow/Type", 1));
    }
    QVERIFY(QFile::exists(dir.filePath("JOB_0012.xml")));
    Holder h(MTICKET::CreateL(folder.constData(), "SYS,,WFL,0JOB"));
    QVERIFY(!h.exists(3, 12));
    QVERIFY(!QFile::exists(dir.filePath("JOB_0012.xml")));
    QVERIFY(h.exists(2, 4));
    QVERIFY(QFile::exists(dir.filePath("WFL_0004.xml")));
    // Jobs made later stay as files; users stay in memory.
    QVERIFY(h.create(3, 20));
    QVERIFY(h.setInt(3, 20, "Job/Identification/Status", 1));
    QVERIFY(h.op(3, 20, STICKET_OP_SAVE));
    QVERIFY(QFile::exists(dir.filePath("JOB_0020.xml")));
    QVERIFY(h.create(1, 1));
    QVERIFY(h.setInt(1, 1, "User/ID", 1));
    QVERIFY(h.op(1, 1, STICKET_OP_SAVE));
    QCOMPARE(QDir(dir.path()).entryList(QStringList() << "*_0001.xml").size(), 0);
}

void TestTicketContainer::memoryTypeFromFile()
{
    QTemporaryDir dir;
    const char *text = "<?xml version=\"1.0\"?>\n<Ticket/>\n";
    writeFile(dir.filePath("003_0012.xml"), text);
    writeFile(dir.filePath("JOB_0014.xml"), text);
    Holder h(MTICKET::CreateL((dir.path() + "/").toUtf8().constData(), "SYS,USR,WFL,"));
    QVERIFY(h.exists(3, 12));
    QVERIFY(!h.exists(3, 14));
    QVERIFY(h.setInt(3, 12, "A", 1));
    QVERIFY(h.op(3, 12, STICKET_OP_SAVE));
    QFile f(dir.filePath("003_0012.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(text)); // untouched
}

void TestTicketContainer::createTwiceDeleteOnce()
{
    QTemporaryDir dir;
    Holder h(MTICKET::CreateL((dir.path() + "/").toUtf8().constData(), "SYS,USR,WFL,JOB"));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    QVERIFY(h.create(3, 5));
    QVERIFY(h.create(3, 5));
    QVERIFY(h.setInt(3, 5, "Job/Identification/Status", 1));
    QVERIFY(h.op(3, 5, STICKET_OP_SAVE));
    QVERIFY(QFile::exists(dir.filePath("JOB_0005.xml")));
    r.reset();
    QVERIFY(!h.del(3, 5));
    QVERIFY(h.exists(3, 5));
    QVERIFY(r.operations.empty());
    QVERIFY(h.create(3, 5));
    QVERIFY(h.del(3, 5, true));
    QVERIFY(!h.exists(3, 5));
    QVERIFY(!QFile::exists(dir.filePath("JOB_0005.xml")));
    // The ticket hears its deletion (7) and clear (2); the container's listeners the deletion.
    QCOMPARE(r.operations, (std::vector<int>{7, 2, 106}));
    QVERIFY(!h.del(3, 5));
    QVERIFY(!h.del(3, 6));
}

void TestTicketContainer::createNextAndClose()
{
    Holder h(memoryContainer());
    for (int id : {0, 1, 2})
        QVERIFY(h.create(3, id));
    int id = -7;
    QVERIFY(h.op(3, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, &id));
    QCOMPARE(id, 3);
    QVERIFY(h.exists(3, 3));
    QVERIFY(!h.op(3, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, nullptr));
    id = 5;
    QVERIFY(!h.op(50, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, &id));
    QCOMPARE(id, -1);
    bool force = true;
    QVERIFY(!h.op(3, 1, MTICKET_OP_CLOSE, &force));
    QVERIFY(!h.op(3, 1, MTICKET_OP_CREATE_NOTIF, &id));
    QVERIFY(!h.op(3, 1, 113, nullptr));
    const STICKET_ACCESS *t = reinterpret_cast<const STICKET_ACCESS *>(&id);
    QVERIFY(!h.op(3, 9, MTICKET_OP_OPEN, &t));
    QVERIFY(!t);
    QVERIFY(!h.op(3, 1, MTICKET_OP_OPEN, nullptr));
    // Create or clear: an existing ticket is emptied.
    QVERIFY(h.setInt(3, 1, "A", 1));
    QVERIFY(h.op(3, 1, MTICKET_OP_CREATE_CLEAR));
    QCOMPARE(h.getInt(3, 1, "A"), -999);
    QVERIFY(h.op(3, 11, MTICKET_OP_CREATE_CLEAR));
    QVERIFY(h.exists(3, 11));
}

void TestTicketContainer::singleOperationsOverTickets()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    QVERIFY(h.create(3, 2));
    QVERIFY(h.create(4, 1));
    for (auto t : {std::make_pair(3, 1), std::make_pair(3, 2), std::make_pair(4, 1)})
        QVERIFY(h.setInt(t.first, t.second, "A", 1));
    int size = 0;
    QVERIFY(!h.op(3, TICKET_ALL, STICKET_OP_GET_SIZE, &size));
    QVERIFY(!h.op(TICKET_ALL, 1, STICKET_OP_CLEAR));
    QVERIFY(h.op(3, 1, STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 1);
    QVERIFY(!h.op(3, 9, STICKET_OP_GET_SIZE, &size));
    QVERIFY(h.op(3, TICKET_ALL, STICKET_OP_CLEAR));
    QCOMPARE(h.getInt(3, 1, "A"), -999);
    QCOMPARE(h.getInt(3, 2, "A"), -999);
    QCOMPARE(h.getInt(4, 1, "A"), 1);
    QVERIFY(h.op(TICKET_ALL, TICKET_ALL, STICKET_OP_CLEAR));
    QCOMPARE(h.getInt(4, 1, "A"), -999);
    QVERIFY(h.op(TICKET_ALL, TICKET_ALL, STICKET_OP_SAVE));
    int handle = 99;
    QVERIFY(!h.op(3, TICKET_ALL, STICKET_OP_FLUSH_NOTIF, &handle)); // no registration: refused
}

void TestTicketContainer::locksOverTickets()
{
    Holder h(memoryContainer());
    int owner = 5;
    QVERIFY(!h.a->Lock(h.a->handle, 3, TICKET_ALL, 0, &owner, false));
    QCOMPARE(owner, -1);
    QVERIFY(h.create(3, 1));
    QVERIFY(h.create(3, 2));
    owner = 5;
    QVERIFY(h.a->Lock(h.a->handle, 3, 1, 0, &owner, true));
    owner = 6;
    QVERIFY(!h.a->Lock(h.a->handle, 3, 1, 0, &owner, true));
    QCOMPARE(owner, 5);
    owner = 5;
    QVERIFY(!h.a->Lock(h.a->handle, 3, TICKET_ALL, 0, &owner, true)); // only releasing
    QVERIFY(!h.a->Lock(h.a->handle, 3, TICKET_ALL, 0, nullptr, false));
    QVERIFY(!h.a->Lock(h.a->handle, TICKET_ALL, 1, 0, &owner, false));
    QVERIFY(h.a->Lock(h.a->handle, 3, TICKET_ALL, 0, &owner, false));
    QCOMPARE(owner, -1);
    owner = 6;
    QVERIFY(h.a->Lock(h.a->handle, 3, 1, 0, &owner, true));
    QVERIFY(h.a->Lock(h.a->handle, TICKET_ALL, TICKET_ALL, TICKET_LOCK_ALL, &owner, false));
}

void TestTicketContainer::mergeTicket()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    QVERIFY(h.setInt(3, 1, "Keep", 1));
    const STICKET_ACCESS *src = STICKET::Create(nullptr);
    const int v = 4;
    src->SetParameter(src->handle, "Job/A", PARAM_INT, &v, -1);
    src->SetParameter(src->handle, "Other", PARAM_INT, &v, -1);
    const char *keys[] = {"Job/*", nullptr};
    QVERIFY(h.a->MergeTicket(h.a->handle, 3, 1, src, keys, false));
    QCOMPARE(h.getInt(3, 1, "Job/A"), 4);
    QCOMPARE(h.getInt(3, 1, "Keep"), 1);
    QVERIFY(!h.has(3, 1, "Other"));
    QVERIFY(h.a->MergeTicket(h.a->handle, 3, 1, src, nullptr, true));
    QVERIFY(!h.has(3, 1, "Keep"));
    QCOMPARE(h.getInt(3, 1, "Other"), 4);
    QVERIFY(!h.a->MergeTicket(h.a->handle, 3, 2, src, nullptr, true));
    QVERIFY(!h.a->MergeTicket(h.a->handle, 3, 1, nullptr, nullptr, false));
    STICKET::Destroy(src);
}

void TestTicketContainer::mirrorOfAnotherContainer()
{
    Holder server(memoryContainer());
    Holder mirror(memoryContainer());
    QVERIFY(server.create(3, 1));
    QVERIFY(server.setInt(3, 1, "Job/A", 7));
    int handle = TICKET_ALL;
    QVERIFY(server.a->SetNotification(server.a->handle, handle, mirror.a->GetNotificationInterface(mirror.a->handle),
                                      true, nullptr));
    // The flush made the mirror's ticket and copied its content.
    QVERIFY(mirror.exists(3, 1));
    QCOMPARE(mirror.getInt(3, 1, "Job/A"), 7);
    QVERIFY(server.setInt(3, 1, "Job/A", 8));
    QCOMPARE(mirror.getInt(3, 1, "Job/A"), 8);
    QVERIFY(mirror.create(3, 1)); // the mirror's own hold
    bool force = true;
    QVERIFY(server.del(3, 1, force));
    QVERIFY(mirror.exists(3, 1)); // one hold left
    QVERIFY(server.create(3, 1));
    QVERIFY(server.del(3, 1, true));
    QVERIFY(!mirror.exists(3, 1));
}

void TestTicketContainer::folderVariablesAfterSystemTicket()
{
    Holder h(memoryContainer());
    clFOLDER_VARIABLES *fv = nullptr;
    QVERIFY(h.op(0, 0, MTICKET_OP_CREATE_CLEAR));
    QVERIFY(h.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(!fv); // not while the system ticket is empty
    QVERIFY(h.a->SetParameter(h.a->handle, 0, 0, "System/Folders/Temp", PARAM_STRING, "/srv/temp", -1));
    QVERIFY(h.op(3, 1, MTICKET_OP_CREATE_CLEAR));
    QVERIFY(h.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(fv);
    // New tickets other than the system ticket get them.
    QVERIFY(h.create(3, 2));
    const STICKET_ACCESS *t = nullptr;
    QVERIFY(h.op(3, 2, MTICKET_OP_OPEN, &t));
    clFOLDER_VARIABLES *mine = nullptr;
    t->Operation(t->handle, STICKET_OP_GET_FOLDER_VARIABLES, &mine);
    QCOMPARE(mine, fv->IsEnabled() ? fv : nullptr);
    QVERIFY(h.op(0, 0, MTICKET_OP_OPEN, &t));
    t->Operation(t->handle, STICKET_OP_GET_FOLDER_VARIABLES, &mine);
    QVERIFY(!mine);
}

QTEST_APPLESS_MAIN(TestTicketContainer)
#include "tst_ticketcontainer.moc"
