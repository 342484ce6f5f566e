// Memory tickets: slots, operations, locks, listener registrations and
// announcements, merge, the after-notification queue and the typed accessors.
#include "fakecontainer.h"
#include "proofing/tickets/accessors.h"
#include "proofing/tickets/sticket.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// The record keeps the mutex by address, so a test declares the container and the mutex before its
// TicketHolder. Locals die in reverse order, which destroys the ticket while both still exist. The
// defaults 3 and 7 are the type and id that standaloneWhoAmI expects back.
STICKET_WHOAMI inContainer(FakeContainer &container, SysLib::MUTEX_INSTANCE &mutex, int type = 3, int id = 7)
{
    return STICKET_WHOAMI{&container, type, id, nullptr, &mutex};
}

// Owns one access table and shortens the calls through its function pointers, each of which needs
// the table's own handle as first argument. One table belongs in one holder, because the
// destructor destroys it.
struct TicketHolder
{
    const STICKET_ACCESS *t;
    explicit TicketHolder(const STICKET_ACCESS *table) : t(table) {}
    // Destroy takes the pointer by reference and nulls it, which is why t is a plain pointer
    // member and not a const one.
    ~TicketHolder() { STICKET::Destroy(t); }
    bool set(const char *key, const char *text) const { return t->SetParameter(t->handle, key, PARAM_STRING, text, -1); }
    // Index -1 writes the plain value and -2 appends an element to a vector. Any other index
    // addresses an existing element, so setInt("x", 1, 5) fails when there is no "x".
    bool setInt(const char *key, int v, int index = -1) const { return t->SetParameter(t->handle, key, PARAM_INT, &v, index); }
    bool op(STICKET_OP code, void *option) const { return t->Operation(t->handle, code, option); }
    // The owner goes in as the one asking and comes back as the one holding the lock, or -1 when
    // it is free. Callers therefore set the variable again before they reuse it.
    bool lock(int id, int &owner, bool take) const { return t->Lock(t->handle, id, &owner, take); }
    // PARAM_NONE with a null value pointer asks only whether the key exists; no value is read.
    bool has(const char *key) const { return t->GetParameter(t->handle, key, PARAM_NONE, nullptr, -1); }
    const STICKET_MODIFY *typed() const { return Modify(t); }
};

// Global because the queue takes a plain function pointer. The test that uses it sets it to 0
// first.
int g_queued = 0;
// Counts its runs and, when given a table, writes the count reached so far into that ticket. The
// write is itself a successful set made from inside the queue, so it also shows that a nested
// change does not run queued work twice.
void countQueued(void *data)
{
    ++g_queued;
    if (data) {
        // Queued work may call into the same ticket: the mutex is recursive.
        auto *t = static_cast<const STICKET_ACCESS *>(data);
        const int v = g_queued;
        t->SetParameter(t->handle, "Queued/Count", PARAM_INT, &v, -1);
    }
}

} // namespace

// Qt Test runs the private slots one by one as separate tests. The class holds no data and each
// slot builds its own tickets, so no test depends on what another one left behind.
class TestTicketMemory : public QObject
{
    Q_OBJECT
private slots:
    void tableWords();
    void standaloneWhoAmI();
    void operations();
    void destroyClearsPointer();
    void locks();
    void lockAllForOwner();
    void registrationsHearOnlyTheirKeys();
    void clearReachesEveryListener();
    void enablingFlushesSelection();
    void unknownHandleLeavesNoRegistration();
    void vanishedListenerIsDropped();
    void failedBatchAnnouncesNothing();
    void queueRunsAfterChange();
    void mergeCopiesSelection();
    void listenerMayCallBack();
    void twoThreadsOnOneTicket();
    void vectorAccessors();
    void mixedVectorReads();
    void arrayAccessors();
    void filenameAccessors();
    void containerAccessors();
};

void TestTicketMemory::tableWords()
{
    TicketHolder t(STICKET::Create(nullptr));
    // The table sizes and the version are compared with literal numbers, so a change to any of
    // these values shows up here at once.
    QCOMPARE(t.t->size, 288);
    QCOMPARE(t.t->version, 1);
    QVERIFY(t.t->handle);
    for (void *r : t.t->reserved1)
        QVERIFY(!r);
    QCOMPARE(hSTicketInstance->size, 96);
    QCOMPARE(hSTicketInstance->four, 4);
    // The instance table offers the same pair of calls as the STICKET statics, including the
    // nulling of the caller's pointer.
    const STICKET_ACCESS *made = hSTicketInstance->Create(nullptr);
    QVERIFY(made);
    hSTicketInstance->Destroy(made);
    QVERIFY(!made);
}

void TestTicketMemory::standaloneWhoAmI()
{
    TicketHolder t(STICKET::Create(nullptr));
    // Starts with a non-null container and 5, 5, so the null, -2, -2 checked below can only have
    // been written by the operation. A ticket without a container reports itself this way.
    STICKET_OPTION_WHOAMI who{&static_cast<const MTICKET_ACCESS &>(MTICKET_ACCESS{}), 5, 5};
    QVERIFY(t.op(STICKET_OP_WHOAMI, &who));
    QVERIFY(!who.pContainer);
    QCOMPARE(who.iTicketType, -2);
    QCOMPARE(who.iTicketId, -2);
    QVERIFY(t.typed()->WhoAmI(who));
    QVERIFY(!t.op(STICKET_OP_WHOAMI, nullptr));

    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    TicketHolder c(STICKET::PCreate(inContainer(container, mutex)));
    // The record is reused on purpose: it still holds -2, -2 and must change to the container, 3
    // and 7.
    QVERIFY(c.typed()->WhoAmI(who));
    QCOMPARE(who.pContainer, &container.access);
    QCOMPARE(who.iTicketType, 3);
    QCOMPARE(who.iTicketId, 7);
}

void TestTicketMemory::operations()
{
    TicketHolder t(STICKET::Create(nullptr));
    // Operations that return something through the option refuse a null pointer, while SAVE,
    // RELEASE and CLEAR need no option.
    QVERIFY(!t.op(STICKET_OP_GET_SIZE, nullptr));
    QVERIFY(t.op(STICKET_OP_SAVE, nullptr));
    QVERIFY(t.op(STICKET_OP_RELEASE, nullptr));
    int counter = 3;
    // DEL_NOTIF adds one to the caller's counter, here 3 to 4. CLOSE_NOTIF is refused and must
    // leave the counter alone.
    QVERIFY(t.op(STICKET_OP_DEL_NOTIF, &counter));
    QCOMPARE(counter, 4);
    QVERIFY(!t.op(STICKET_OP_DEL_NOTIF, nullptr));
    QVERIFY(!t.op(STICKET_OP_CLOSE_NOTIF, &counter));
    QCOMPARE(counter, 4);
    // The size counts values, not keys: "a" gives 1 and the two appended elements of "v" give 2,
    // so the total is 3.
    t.setInt("a", 1);
    t.setInt("v", 1, -2);
    t.setInt("v", 2, -2);
    int size = 0;
    QVERIFY(t.op(STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 3);
    QVERIFY(t.op(STICKET_OP_GET_SIZE_LOADED, &size));
    QCOMPARE(size, 3);
    const STICKET_INSTANCE *instance = nullptr;
    QVERIFY(t.op(STICKET_OP_GET_INSTANCE, &instance));
    QCOMPARE(instance, hSTicketInstance);
    // Any non-null address will do here. It is never dereferenced and only shows that the
    // operation succeeds by writing null.
    clFOLDER_VARIABLES *fv = reinterpret_cast<clFOLDER_VARIABLES *>(&size);
    QVERIFY(t.op(STICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(!fv);
    int handle = 1;
    QVERIFY(!t.op(STICKET_OP_FLUSH_NOTIF, &handle)); // no registration
    // Codes 9 and 13 fail although the option pointer is valid, so the refusal comes from the code
    // itself.
    QVERIFY(!t.op(STICKET_OP(9), &size));
    QVERIFY(!t.op(STICKET_OP(13), &size));
    QVERIFY(t.op(STICKET_OP_CLEAR, nullptr));
    QVERIFY(t.op(STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 0);
    QVERIFY(!t.t->GetParameter(nullptr, "a", PARAM_NONE, nullptr, -1)); // a null handle
}

void TestTicketMemory::destroyClearsPointer()
{
    // Destroying a null table is allowed and leaves the pointer null.
    const STICKET_ACCESS *none = nullptr;
    STICKET::Destroy(none);
    QVERIFY(!none);
    const STICKET_ACCESS *t = STICKET::Create(nullptr);
    STICKET::Destroy(t);
    QVERIFY(!t);
}

void TestTicketMemory::locks()
{
    TicketHolder t(STICKET::Create(nullptr));
    int owner = 5;
    QVERIFY(t.lock(3, owner, true));
    // A second take by the same owner succeeds and is counted, so two releases are needed. The
    // first leaves 5 as holder and the second frees the lock and reports -1.
    QVERIFY(t.lock(3, owner, true));
    QVERIFY(t.lock(3, owner, false));
    QCOMPARE(owner, 5); // still held by 5
    int other = 6;
    // A refused take overwrites the caller's owner with the current holder, so 6 becomes 5.
    QVERIFY(!t.lock(3, other, true));
    QCOMPARE(other, 5);
    owner = 5;
    QVERIFY(t.lock(3, owner, false));
    QCOMPARE(owner, -1); // free
    other = 6;
    QVERIFY(t.lock(3, other, true));
    int free = 9;
    QVERIFY(t.lock(4, free, false)); // releasing a free lock
    QCOMPARE(free, -1);
    // Owner -2 cannot take a lock but can release one that belongs to somebody else, here the hold
    // of 6 on lock 3. The take by 5 that follows proves it is gone.
    int force = -2;
    QVERIFY(!t.lock(3, force, true));
    QVERIFY(t.lock(3, force, false));
    owner = 5;
    QVERIFY(t.lock(3, owner, true));
    int bad = 5;
    // Ids 20 and -1 lie outside the range of lock ids, and a null owner pointer is refused even
    // for the valid id 0.
    QVERIFY(!t.lock(20, bad, true));
    QVERIFY(!t.lock(-1, bad, true));
    QVERIFY(!t.t->Lock(t.t->handle, 0, nullptr, true));
}

void TestTicketMemory::lockAllForOwner()
{
    TicketHolder t(STICKET::Create(nullptr));
    int five = 5, six = 6;
    t.lock(1, five, true);
    t.lock(2, five, true);
    t.lock(3, six, true);
    int all = 5;
    // TICKET_LOCK_ALL works for releasing only. The release drops the holds of 5 on locks 1 and 2
    // but does not touch lock 3, which belongs to 6.
    QVERIFY(!t.lock(TICKET_LOCK_ALL, all, true));
    QVERIFY(t.lock(TICKET_LOCK_ALL, all, false));
    QCOMPARE(all, 5); // 6 still holds a lock
    int probe = 7;
    // Owner 7 can now take lock 1, which shows that the hold of 5 really ended.
    QVERIFY(t.lock(1, probe, true));
    all = 5;
    // Releasing all fails for an owner without any hold, unlike the release of a single free lock,
    // which succeeds.
    QVERIFY(!t.lock(TICKET_LOCK_ALL, all, false)); // 5 holds nothing now
    int force = -2;
    // With -2 the release covers every owner: the hold of 7 on lock 1 and that of 6 on lock 3.
    QVERIFY(t.lock(TICKET_LOCK_ALL, force, false));
    probe = 8;
    QVERIFY(t.lock(3, probe, true));
    all = 8;
    // Owner 8 holds only lock 3. The answer -1 therefore also needs lock 1 to have been freed by
    // the forced release before.
    QVERIFY(t.lock(TICKET_LOCK_ALL, all, false));
    QCOMPARE(all, -1); // every lock free
}

void TestTicketMemory::registrationsHearOnlyTheirKeys()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    Recorder workflow, status;
    container.listeners[1] = workflow.table;
    container.listeners[2] = status.table;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    // Key lists end with a null pointer. An entry ending in * selects every key that starts with
    // the text before it; other entries must match exactly.
    const char *wf[] = {"Workflow/*", nullptr};
    const char *st[] = {"Job/Identification/Status", nullptr};
    QVERIFY(t.t->EnDisNotification(t.t->handle, 1, true, wf));
    QVERIFY(t.t->EnDisNotification(t.t->handle, 2, true, st));
    // Enabling already sends the current selection to the listener, so the recorders are emptied
    // before the changes under test.
    workflow.reset();
    status.reset();
    QVERIFY(t.set("Workflow/Name", "Proof"));
    QCOMPARE(workflow.singleKeys, std::vector<std::string>{"Workflow/Name"});
    QVERIFY(status.singleKeys.empty());
    t.set("Job/Identification/Status", "done");
    QCOMPARE(status.singleKeys, std::vector<std::string>{"Job/Identification/Status"});
    QCOMPARE(workflow.singleKeys.size(), size_t(1));
    // The batch ends at the null key. Each listener receives one batch cut down to its own keys,
    // and "Other" appears in neither.
    SETMULTIPAR batch[] = {{"Workflow/Name", PARAM_STRING, "a", -1, false},
                           {"Job/Identification/Status", PARAM_STRING, "b", -1, false},
                           {"Other", PARAM_STRING, "c", -1, false},
                           {nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(t.t->SetMultiParameter(t.t->handle, batch));
    QCOMPARE(workflow.batches.back(), std::vector<std::string>{"Workflow/Name"});
    QCOMPARE(status.batches.back(), std::vector<std::string>{"Job/Identification/Status"});
    // Disabling ends the registration.
    QVERIFY(t.t->EnDisNotification(t.t->handle, 1, false, nullptr));
    // Emptied so that an empty key list proves silence after disabling and not just a missing
    // earlier entry.
    workflow.reset();
    t.set("Workflow/Name", "again");
    QVERIFY(workflow.singleKeys.empty());
}

void TestTicketMemory::clearReachesEveryListener()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    Recorder a, b;
    container.listeners[1] = a.table;
    container.listeners[2] = b.table;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    const char *wf[] = {"Workflow/*", nullptr};
    const char *st[] = {"Job/Identification/Status", nullptr};
    t.t->EnDisNotification(t.t->handle, 1, true, wf);
    t.t->EnDisNotification(t.t->handle, 2, true, st);
    a.reset();
    b.reset();
    // Operations are not filtered by key: both listeners hear the clear although they selected
    // different keys.
    QVERIFY(t.op(STICKET_OP_CLEAR, nullptr));
    QCOMPARE(a.operations, std::vector<int>{STICKET_OP_CLEAR});
    QCOMPARE(b.operations, std::vector<int>{STICKET_OP_CLEAR});
    int counter = 0;
    t.op(STICKET_OP_DEL_NOTIF, &counter);
    QCOMPARE(a.operations.back(), int(STICKET_OP_DEL_NOTIF));
    int size = 0;
    // GET_SIZE changes nothing and stays silent, so the recorder keeps two entries, CLEAR and
    // DEL_NOTIF.
    t.op(STICKET_OP_GET_SIZE, &size); // not announced
    QCOMPARE(a.operations.size(), size_t(2));
    // NOTIFICATION_ALL is valid for disabling only, where it ends all registrations with one call.
    QVERIFY(!t.t->EnDisNotification(t.t->handle, NOTIFICATION_ALL, true, nullptr));
    QVERIFY(t.t->EnDisNotification(t.t->handle, NOTIFICATION_ALL, false, nullptr));
    t.op(STICKET_OP_CLEAR, nullptr);
    QCOMPARE(a.operations.size(), size_t(2)); // every registration dropped
}

void TestTicketMemory::enablingFlushesSelection()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    Recorder r;
    container.listeners[4] = r.table;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    // The values are stored before the registration, so the listener can learn of them only
    // through the flush that enabling performs.
    t.set("Job/A", "1");
    t.set("Job/B", "2");
    t.set("Workflow/Name", "w");
    const char *job[] = {"Job/*", nullptr};
    // Enabling sends a CREATE_CLEAR operation that carries the selected patterns, and a batch with
    // the stored keys that match them. "Workflow/Name" is left out here.
    QVERIFY(t.t->EnDisNotification(t.t->handle, 4, true, job));
    QCOMPARE(r.operations, std::vector<int>{MTICKET_OP_CREATE_CLEAR});
    QCOMPARE(r.operationKeys.back(), std::vector<std::string>{"Job/*"});
    QCOMPARE(r.batches.back(), (std::vector<std::string>{"Job/A", "Job/B"}));
    const char *wf[] = {"Workflow/Name", nullptr};
    // Enabling the same handle again adds to its selection instead of replacing it. The whole
    // selection is then sent anew, so the second batch has three keys.
    QVERIFY(t.t->EnDisNotification(t.t->handle, 4, true, wf));
    QCOMPARE(r.operationKeys.back(), (std::vector<std::string>{"Job/*", "Workflow/Name"}));
    QCOMPARE(r.batches.back(), (std::vector<std::string>{"Job/A", "Job/B", "Workflow/Name"}));
    int handle = 4;
    // An explicit flush sends the selection once more without any change, making this the third
    // batch.
    QVERIFY(t.op(STICKET_OP_FLUSH_NOTIF, &handle));
    QCOMPARE(r.batches.size(), size_t(3));
    // Stand-alone tickets have no container to know handles.
    TicketHolder alone(STICKET::Create(nullptr));
    QVERIFY(!alone.t->EnDisNotification(alone.t->handle, 4, true, nullptr));
    QVERIFY(!t.t->EnDisNotification(t.t->handle, -5, true, nullptr));
}

void TestTicketMemory::unknownHandleLeavesNoRegistration()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    // The call reports success although the container has no listener 9. The registration itself
    // must not survive, so it is looked up directly on the STICKET behind the handle.
    QVERIFY(t.t->EnDisNotification(t.t->handle, 9, true, nullptr));
    QVERIFY(!static_cast<STICKET *>(t.t->handle)->GetNotification(9));
}

void TestTicketMemory::vanishedListenerIsDropped()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    Recorder r;
    container.listeners[1] = r.table;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    t.t->EnDisNotification(t.t->handle, 1, true, nullptr);
    // The ticket is not told that the listener has gone. It finds out at the next announcement,
    // the set of "a", and drops the registration then.
    container.listeners.clear();
    t.set("a", "1");
    QVERIFY(!static_cast<STICKET *>(t.t->handle)->GetNotification(1));
    // Putting the listener back under the same handle does not revive the registration; it would
    // have to be enabled again.
    container.listeners[1] = r.table;
    r.reset();
    t.set("a", "2");
    QVERIFY(r.singleKeys.empty());
}

void TestTicketMemory::failedBatchAnnouncesNothing()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    Recorder r;
    container.listeners[1] = r.table;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    t.t->EnDisNotification(t.t->handle, 1, true, nullptr);
    r.reset();
    const int v = 1;
    // Both entries fail: PARAM_VECTOR_SIZE cannot be set, and index 4 addresses an element of a
    // "b" that does not exist.
    SETMULTIPAR batch[] = {{"a", PARAM_VECTOR_SIZE, &v, -1, false}, {"b", PARAM_INT, &v, 4, false},
                           {nullptr, PARAM_NONE, nullptr, 0, false}};
    // The return value only says that the batch was processed. Whether an entry was stored is
    // found in its own result member, so callers have to check each one.
    QVERIFY(t.t->SetMultiParameter(t.t->handle, batch));
    QVERIFY(!batch[0].result && !batch[1].result);
    QVERIFY(r.batches.empty());
    QVERIFY(!t.t->SetMultiParameter(t.t->handle, nullptr));
}

void TestTicketMemory::queueRunsAfterChange()
{
    TicketHolder t(STICKET::Create(nullptr));
    g_queued = 0;
    QVERIFY(!t.t->QueueAfterNotification(t.t->handle, nullptr, nullptr));
    // Queuing only stores the function and its data; nothing runs until a set succeeds. The cast
    // is needed because the data travels as a non-const void pointer.
    QVERIFY(t.t->QueueAfterNotification(t.t->handle, &countQueued, const_cast<STICKET_ACCESS *>(t.t)));
    QVERIFY(t.t->QueueAfterNotification(t.t->handle, &countQueued, nullptr));
    QCOMPARE(g_queued, 0);
    QVERIFY(!t.setInt("x", 1, 5)); // a failed set runs nothing
    QCOMPARE(g_queued, 0);
    // This one set runs both entries in the order they were queued. The first raises the counter
    // to 1 and stores that 1 under "Queued/Count"; the second has no data and only raises it to 2.
    QVERIFY(t.set("a", "1")); // no registration: the queue still runs
    QCOMPARE(g_queued, 2);
    int count = 0;
    QVERIFY(t.t->GetParameter(t.t->handle, "Queued/Count", PARAM_INT, &count, -1));
    QCOMPARE(count, 1);
}

void TestTicketMemory::mergeCopiesSelection()
{
    TicketHolder source(STICKET::Create(nullptr));
    source.set("Job/A", "a");
    source.setInt("Job/V", 1, -2);
    source.setInt("Job/V", 2, -2);
    source.set("Workflow/Name", "w");
    source.set("Other", "o");
    TicketHolder target(STICKET::Create(nullptr));
    target.set("Keep", "k");
    // The target vector starts with three elements and the source has two. A size of 2 after the
    // merge shows that the vector is replaced as a whole, not overwritten element by element.
    target.setInt("Job/V", 9, -2);
    target.setInt("Job/V", 9, -2);
    target.setInt("Job/V", 9, -2);
    const char *keys[] = {"Job/*", "Workflow/Name", nullptr};
    // With false as last argument the target keeps what the selection does not cover, such as
    // "Keep".
    QVERIFY(target.t->MergeTicket(target.t->handle, source.t, keys, false));
    QVERIFY(target.has("Keep"));
    QVERIFY(target.has("Workflow/Name"));
    QVERIFY(!target.has("Other"));
    int n = 0;
    target.t->GetParameter(target.t->handle, "Job/V", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 2);
    // With true the target is emptied first, and a null key list selects everything in the source.
    QVERIFY(target.t->MergeTicket(target.t->handle, source.t, nullptr, true));
    QVERIFY(!target.has("Keep"));
    QVERIFY(target.has("Other"));
    const char *removal[] = {"", "Other", nullptr};
    QVERIFY(target.t->MergeTicket(target.t->handle, source.t, removal, true)); // selects nothing
    // The emptying does not depend on anything being selected, so the "Other" copied by the
    // previous merge is gone.
    QVERIFY(!target.has("Other"));
    QVERIFY(!target.t->MergeTicket(target.t->handle, nullptr, nullptr, false));
}

void TestTicketMemory::listenerMayCallBack()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    // Static because the callback is a lambda turned into a plain function pointer, which cannot
    // capture local variables.
    static const STICKET_ACCESS *self = nullptr;
    static int heard = 0;
    MTICKET_NOTIFICATION echo{};
    echo.size = MTICKET_NOTIFICATION_SIZE;
    echo.version = 1;
    // The listener reads the announced key back while the announcement is still running. This
    // works only if the value is stored before it is announced and the same thread may enter the
    // ticket again.
    echo.SetParameter = [](void *, int, int, const char *key, PARAM_TYPE, const void *, int) {
        const char *text = nullptr;
        ++heard;
        return self->GetParameter(self->handle, key, PARAM_STRING, &text, -1) && text;
    };
    container.listeners[1] = echo;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    // Set before the registration is enabled, since the callback dereferences it.
    self = t.t;
    heard = 0;
    t.t->EnDisNotification(t.t->handle, 1, true, nullptr);
    QVERIFY(t.set("a", "1"));
    QCOMPARE(heard, 1);
}

void TestTicketMemory::twoThreadsOnOneTicket()
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    static const STICKET_ACCESS *shared = nullptr;
    // Atomic because the callback runs on whichever thread made the change.
    static std::atomic<int> heard{0};
    MTICKET_NOTIFICATION echo{};
    echo.size = MTICKET_NOTIFICATION_SIZE;
    echo.version = 1;
    echo.SetParameter = [](void *, int, int, const char *key, PARAM_TYPE, const void *, int) {
        int v = 0; // reads back through the ticket while its lock is held
        ++heard;
        return shared->GetParameter(shared->handle, key, PARAM_INT, &v, -1);
    };
    container.listeners[1] = echo;
    TicketHolder t(STICKET::PCreate(inContainer(container, mutex)));
    shared = t.t;
    heard = 0;
    // A null key list registers for every key, so each successful set reaches the callback.
    t.t->EnDisNotification(t.t->handle, 1, true, nullptr);
    const int rounds = 2000;
    // Each round makes two announced sets, then takes and releases lock 0 under the thread's own
    // owner number. A take may fail while the other thread holds the lock, so the results are not
    // checked, and o is set again because Lock writes the holder into it.
    auto writer = [&](const char *key, int owner) {
        for (int i = 0; i < rounds; ++i) {
            t.setInt(key, i);
            t.setInt("Shared/Vector", i, -2);
            int o = owner;
            t.lock(0, o, true);
            o = owner;
            t.lock(0, o, false);
            int size = 0;
            t.op(STICKET_OP_GET_SIZE, &size);
        }
    };
    std::thread a(writer, "A", 1), b(writer, "B", 2);
    a.join();
    b.join();
    int n = 0;
    QVERIFY(t.t->GetParameter(t.t->handle, "Shared/Vector", PARAM_VECTOR_SIZE, &n, -1));
    // Two threads with 2000 appends each must give 4000 elements; a smaller number would mean a
    // lost append.
    QCOMPARE(n, 2 * rounds);
    // Two sets per round, 2000 rounds and two threads make 8000 calls.
    QCOMPARE(heard.load(), 4 * rounds);
    int owner = 3;
    QVERIFY(t.lock(0, owner, true)); // both threads gave their holds back
}

void TestTicketMemory::vectorAccessors()
{
    TicketHolder t(STICKET::Create(nullptr));
    const STICKET_MODIFY *m = t.typed();
    // Writing an empty vector removes the key, and it also succeeds when the key was never there.
    QVERIFY(m->SetVectorParameter("V", std::vector<int>{}));
    t.setInt("V", 4);
    QVERIFY(m->SetVectorParameter("V", std::vector<int>{}));
    QVERIFY(!t.has("V"));
    // A single element is still stored as a vector of size 1, not as a plain value.
    QVERIFY(m->SetVectorParameter("V", std::vector<int>{5}));
    int n = 0;
    t.t->GetParameter(t.t->handle, "V", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 1);
    std::vector<int> ints;
    QVERIFY(m->GetVectorParameter("V", ints));
    QCOMPARE(ints, std::vector<int>{5});
    QVERIFY(m->SetVectorParameter("V", std::vector<int>(10, 7)));
    // Going from ten elements to three must not leave the old tail behind.
    QVERIFY(m->SetVectorParameter("V", std::vector<int>{1, 2, 3}));
    QVERIFY(m->GetVectorParameter("V", ints));
    QCOMPARE(ints, (std::vector<int>{1, 2, 3}));
    QVERIFY(m->SetVectorParameter("D", std::vector<double>{0.5, 1.5}));
    std::vector<double> doubles;
    QVERIFY(m->GetVectorParameter("D", doubles));
    QCOMPARE(doubles, (std::vector<double>{0.5, 1.5}));
    QVERIFY(m->SetVectorParameter("S", std::vector<std::string>{"x", "y"}));
    std::vector<std::string> strings{"stale"};
    QVERIFY(m->GetVectorParameter("S", strings));
    QCOMPARE(strings, (std::vector<std::string>{"x", "y"}));
    // A failed read leaves the output vector as it was. The filename accessors differ: they empty
    // their output on failure.
    QVERIFY(!m->GetVectorParameter("missing", strings));
    QCOMPARE(strings.size(), size_t(2)); // untouched
    std::vector<void *> pointers;
    int anything = 0;
    QVERIFY(m->SetVectorParameter("P", std::vector<void *>{&anything}));
    QVERIFY(!m->GetVectorParameter("P", pointers)); // pointer elements are not read
}

void TestTicketMemory::mixedVectorReads()
{
    TicketHolder t(STICKET::Create(nullptr));
    // Index -2 appends without regard to the type of the elements already there, so "M" holds 1,
    // "text" and 3.
    t.setInt("M", 1, -2);
    t.t->SetParameter(t.t->handle, "M", PARAM_STRING, "text", -2);
    t.setInt("M", 3, -2);
    std::vector<int> ints;
    // Elements of another type are skipped and not converted, so the result can be shorter than
    // the stored vector: two ints, or one string.
    QVERIFY(t.typed()->GetVectorParameter("M", ints));
    QCOMPARE(ints, (std::vector<int>{1, 3}));
    std::vector<std::string> texts;
    QVERIFY(t.typed()->GetVectorParameter("M", texts));
    QCOMPARE(texts, std::vector<std::string>{"text"});
}

void TestTicketMemory::arrayAccessors()
{
    TicketHolder t(STICKET::Create(nullptr));
    const STICKET_MODIFY *m = t.typed();
    const bool flags[] = {true, false, true};
    QVERIFY(m->SetArrayParameter("B", flags, 3));
    int ints[3] = {};
    // Values stored as bool can be read as int, giving 1, 0, 1.
    QVERIFY(m->GetArrayParameter("B", ints, 3));
    QCOMPARE(ints[0], 1);
    QCOMPARE(ints[1], 0);
    bool back[3] = {false, true, false};
    QVERIFY(m->GetArrayParameter("B", back, 3));
    QVERIFY(back[0] && !back[1] && back[2]);
    int more[5] = {9, 9, 9, 9, 9};
    // Asking for five of three elements returns false but still writes the array: the first three
    // are filled and the rest set to 0. A caller must not take false to mean that its array is
    // unchanged.
    QVERIFY(!m->GetArrayParameter("B", more, 5));
    QCOMPARE(more[2], 1);
    QCOMPARE(more[3], 0);
    QVERIFY(!m->GetArrayParameter("B", more, 0));
    const char *texts[] = {"a", "b"};
    QVERIFY(m->SetArrayParameter("T", texts, 2));
    const char *got[2] = {};
    QVERIFY(m->GetArrayParameter("T", got, 2));
    QCOMPARE(QByteArray(got[1]), QByteArray("b"));
    // Writing zero elements removes the key, as an empty vector does, whereas reading zero
    // elements is refused.
    QVERIFY(m->SetArrayParameter("T", texts, 0));
    QVERIFY(!t.has("T"));
    std::string text = "stale";
    // The string overload empties its output when the key is missing, so the old text cannot be
    // mistaken for a value.
    QVERIFY(!m->GetParameter("T", text));
    QVERIFY(text.empty());
    t.set("T", "value");
    QVERIFY(m->GetParameter("T", text));
    QCOMPARE(text, std::string("value"));
}

void TestTicketMemory::filenameAccessors()
{
    TicketHolder t(STICKET::Create(nullptr));
    const STICKET_MODIFY *m = t.typed();
    // The stored text has single backslashes, C:\jobs\a.pdf; the filename accessor returns it with
    // forward slashes.
    t.set("F", "C:\\jobs\\a.pdf");
    std::string name;
    QVERIFY(m->GetFilenameParameterChk_C("F", name));
    QCOMPARE(name, std::string("C:/jobs/a.pdf"));
    QVERIFY(!m->GetFilenameParameterChk_C("missing", name));
    QVERIFY(name.empty());
    QVERIFY(m->SetFilenameVectorParameter("N", {"x\\y", "z"}));
    std::vector<std::string> names{"stale"};
    QVERIFY(m->GetFilenameVectorParameter_C("N", names));
    QCOMPARE(names, (std::vector<std::string>{"x/y", "z"}));
    // On failure the list is emptied, unlike with GetVectorParameter.
    QVERIFY(!m->GetFilenameVectorParameter_C("missing", names));
    QVERIFY(names.empty());
}

namespace {

// A container of one ticket (type 2, ids 4 and 9) for the container accessors.
struct OneTicketContainer
{
    MTICKET_ACCESS access{};
    // Borrowed: the test's TicketHolder destroys it, and it has to be set before any callback is
    // used.
    const STICKET_ACCESS *ticket = nullptr;
    int created = 0;
    // The handle is this object's own address under another type, which lets the callbacks find
    // the object without captures. The object must therefore stay where it was constructed.
    static OneTicketContainer *of(MTICKET *h) { return reinterpret_cast<OneTicketContainer *>(h); }
    OneTicketContainer()
    {
        access.size = MTICKET_ACCESS_SIZE;
        access.version = 1;
        access.handle = reinterpret_cast<MTICKET *>(this);
        // The parameter callbacks ignore type and id, so every call ends at the one ticket.
        access.GetMultiParameter = [](MTICKET *h, int, int, GETMULTIPAR *b) { auto t = of(h)->ticket; return t->GetMultiParameter(t->handle, b); };
        access.GetParameter = [](MTICKET *h, int, int, const char *k, PARAM_TYPE ty, void *v, int i) { auto t = of(h)->ticket; return t->GetParameter(t->handle, k, ty, v, i); };
        access.SetMultiParameter = [](MTICKET *h, int, int, SETMULTIPAR *b) { auto t = of(h)->ticket; return t->SetMultiParameter(t->handle, b); };
        access.SetParameter = [](MTICKET *h, int, int, const char *k, PARAM_TYPE ty, const void *v, int i) { auto t = of(h)->ticket; return t->SetParameter(t->handle, k, ty, v, i); };
        // Other types return false without calling fn. The && also stops the walk as soon as fn
        // returns false.
        access.WalkTickets = [](MTICKET *, bool (*fn)(void *, int, int, const STICKET_ACCESS *), void *c, int type) {
            return type == 2 && fn(c, 2, 4, nullptr) && fn(c, 2, 9, nullptr);
        };
        // Only type 2, id 4 can be opened. Id 9 is listed by the walk but fails here, as does
        // every other operation code.
        access.Operation = [](MTICKET *h, int type, int id, TICKET_OP code, void *o) {
            if (code != MTICKET_OP_OPEN || type != 2 || id != 4)
                return false;
            *static_cast<const STICKET_ACCESS **>(o) = of(h)->ticket;
            return true;
        };
        // Hands out the same ticket again and counts the call, so a test can tell creating from
        // opening.
        access.CreateTicket = [](MTICKET *h, int, int, const char *const *) {
            ++of(h)->created;
            return of(h)->ticket;
        };
    }
};

} // namespace

void TestTicketMemory::containerAccessors()
{
    TicketHolder t(STICKET::Create(nullptr));
    OneTicketContainer c;
    c.ticket = t.t;
    const MTICKET_ADMIN *admin = Admin(&c.access);
    QVERIFY(admin->SetVectorParameter(2, 4, "V", std::vector<int>{1, 2}));
    std::vector<int> ints;
    QVERIFY(admin->GetVectorParameter(2, 4, "V", ints));
    QCOMPARE(ints, (std::vector<int>{1, 2}));
    int arr[2] = {};
    QVERIFY(admin->GetArrayParameter(2, 4, "V", arr, 2));
    // The 77 must disappear: the ids found replace the old content and are not added to it.
    std::vector<int> ids{77};
    QVERIFY(admin->GetTickets(2, ids));
    QCOMPARE(ids, (std::vector<int>{4, 9}));
    // A failed listing also empties the vector, so no ids from the previous call remain.
    QVERIFY(!admin->GetTickets(50, ids));
    QVERIFY(ids.empty());
    QVERIFY(!admin->GetTickets(3, ids));
    // Opening is tried first. Id 4 opens and nothing is created; id 5 cannot be opened, so the
    // call falls back to CreateTicket and the count becomes 1.
    QCOMPARE(admin->CreateOrOpenTicket(2, 4, nullptr), t.t);
    QCOMPARE(c.created, 0);
    QCOMPARE(admin->CreateOrOpenTicket(2, 5, nullptr), t.t);
    QCOMPARE(c.created, 1);
    STICKET_OPTION_WHOAMI who{};
    // On failure the record is still written, from zeros to -1, -1. This differs from the -2, -2
    // of a ticket without a container.
    QVERIFY(!admin->WhoAmI(2, 4, who)); // this container answers no operation 11
    QVERIFY(!who.pContainer);
    QCOMPARE(who.iTicketType, -1);
    QCOMPARE(who.iTicketId, -1);
}

// Provides a main function with a core application and no GUI. The moc output is included below it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTicketMemory)
#include "tst_ticketmemory.moc"
