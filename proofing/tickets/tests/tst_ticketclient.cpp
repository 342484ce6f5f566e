// The client container and its client tickets, connected in process to the
// notification table of a local container that plays the server: copies made
// by the server's create-or-clear notice, writes that reach the copy only when
// the server sends them back, selections, holds, deletion and close notices,
// folder variables on the way out and in, disconnecting, and threads.
#include "fakecontainer.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/mticketclient.h"
#include "proofing/tickets/mticketlocal.h"
#include "proofing/tickets/sticket.h"

#include <QTest>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>

namespace {

struct Holder : ContainerHolder
{
    using ContainerHolder::ContainerHolder;
    MTICKET_CLIENT *client() const { return static_cast<MTICKET_CLIENT *>(a->handle); }
};


// A server table in front of a real one that can hold back what the client
// sends (writes and selection requests) until the test lets it through, and
// counts every call.
struct Relay
{
    MTICKET_NOTIFICATION table;
    const MTICKET_NOTIFICATION *server;
    bool holding = false;
    int calls = 0;
    std::deque<std::function<bool()>> held;

    explicit Relay(const MTICKET_NOTIFICATION *real) : server(real)
    {
        table = *real;
        table.context = this;
        table.SetParameter = [](void *c, int type, int id, const char *key, PARAM_TYPE pt, const void *value, int index) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            if (!self->holding)
                return self->server->SetParameter(self->server->context, type, id, key, pt, value, index);
            std::string k = key;
            std::string text = pt == PARAM_STRING ? static_cast<const char *>(value) : "";
            int number = pt == PARAM_INT ? *static_cast<const int *>(value) : 0;
            self->held.push_back([self, type, id, k, pt, text, number, index] {
                const void *v = pt == PARAM_STRING ? static_cast<const void *>(text.c_str()) : &number;
                return self->server->SetParameter(self->server->context, type, id, k.c_str(), pt, v, index);
            });
            return true;
        };
        table.SetMultiParameter = [](void *c, int type, int id, SETMULTIPAR *batch) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            return self->server->SetMultiParameter(self->server->context, type, id, batch);
        };
        table.Operation = [](void *c, int type, int id, TICKET_OP op, void *arg) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            return self->server->Operation(self->server->context, type, id, op, arg);
        };
        table.Lock = [](void *c, int type, int id, int lockId, int *owner, bool lock) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            return self->server->Lock(self->server->context, type, id, lockId, owner, lock);
        };
        table.EnDisNotification = [](void *c, int type, int id, int handle, bool enable, const char *const *keys) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            if (!self->holding)
                return self->server->EnDisNotification(self->server->context, type, id, handle, enable, keys);
            std::vector<std::string> copy;
            for (const char *const *k = keys; k && *k; ++k)
                copy.push_back(*k);
            self->held.push_back([self, type, id, handle, enable, copy, keys] {
                std::vector<const char *> ptrs;
                for (const auto &s : copy)
                    ptrs.push_back(s.c_str());
                ptrs.push_back(nullptr);
                return self->server->EnDisNotification(self->server->context, type, id, handle, enable,
                                                       keys ? ptrs.data() : nullptr);
            });
            return true;
        };
        table.ClientConnect = [](void *c, int &handle, const MTICKET_NOTIFICATION *n, bool all, const char *const *keys) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            return self->server->ClientConnect(self->server->context, handle, n, all, keys);
        };
        table.ClientConnect2 = [](void *c, int &handle, const MTICKET_NOTIFICATION *n, const int *types, const char *const *keys) {
            auto *self = static_cast<Relay *>(c);
            ++self->calls;
            return self->server->ClientConnect2(self->server->context, handle, n, types, keys);
        };
    }
    void release()
    {
        holding = false;
        while (!held.empty()) {
            auto f = held.front();
            held.pop_front();
            f();
        }
    }
};

const int kNoTypes[] = {-1};

} // namespace

class TestTicketClient : public QObject
{
    Q_OBJECT
private slots:
    void unconnected();
    void connectAndOpen();
    void openMissingLeavesNothing();
    void writesComeBackThroughServer();
    void selectionRefusesOutsideKeys();
    void holdsAndClose();
    void deletionFollowsNotice();
    void createNextThroughServer();
    void serverNoticesRefused();
    void wildcardOperations();
    void clientTicketOperations();
    void clientTicketNotMade();
    void locksGoToServer();
    void folderVariablesBothWays();
    void listenersOfTheClientContainer();
    void disconnectEndsEverything();
    void threadsWriteAndNotify();
};

void TestTicketClient::unconnected()
{
    Holder c(MTICKET::CreateC());
    QVERIFY(c.a->remote);
    QCOMPARE(c.client()->NotificationHandle(), -1);
    QVERIFY(!c.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(!c.op(3, 1, MTICKET_OP_IS_OPEN));
    int owner = 1;
    QVERIFY(!c.a->Lock(c.a->handle, 3, 1, 0, &owner, true));
    QVERIFY(!c.a->Connect(c.a->handle, nullptr, true, nullptr));
    QVERIFY(!c.client()->CreateTicket(3, 1));
    const MTICKET_NOTIFICATION *own = c.a->GetNotificationInterface(c.a->handle);
    QVERIFY(own && own->remote);
    QCOMPARE(own->context, static_cast<void *>(c.a->handle));
    QVERIFY(!own->Lock && !own->ClientConnect && !own->EnDisNotification);

    // A server that refuses the connection leaves the container unconnected.
    MTICKET_NOTIFICATION refusing = MTICKET::DefaultNotificationTable();
    refusing.ClientConnect2 = [](void *, int &, const MTICKET_NOTIFICATION *, const int *, const char *const *) { return false; };
    QVERIFY(!c.a->Connect2(c.a->handle, &refusing, kNoTypes, nullptr));
    QVERIFY(!c.client()->Connected());
    QCOMPARE(c.client()->NotificationHandle(), -1);
    refusing.ClientConnect2 = [](void *, int &, const MTICKET_NOTIFICATION *, const int *, const char *const *) -> bool { throw 3; };
    QVERIFY(!c.a->Connect2(c.a->handle, &refusing, kNoTypes, nullptr));
    QCOMPARE(c.client()->NotificationHandle(), -1);
}

void TestTicketClient::connectAndOpen()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(s.setInt(3, 1, "Job/A", 7));
    QVERIFY(s.setText(3, 1, "Workflow/Name", "W"));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QCOMPARE(c.client()->NotificationHandle(), 0);
    QVERIFY(!c.exists(3, 1)); // nothing is mirrored before it is opened
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.exists(3, 1));
    QCOMPARE(c.getInt(3, 1, "Job/A"), 7);
    QCOMPARE(c.getText(3, 1, "Workflow/Name"), std::string("W"));
    // The server's later changes arrive in the copy.
    QVERIFY(s.setInt(3, 1, "Job/A", 8));
    QCOMPARE(c.getInt(3, 1, "Job/A"), 8);
    const STICKET_ACCESS *t = c.ticket(3, 1);
    QVERIFY(t);
    STICKET_OPTION_WHOAMI who{};
    QVERIFY(t->Operation(t->handle, STICKET_OP_WHOAMI, &who));
    QCOMPARE(who.pContainer, c.a);
    QCOMPARE(who.iTicketType, 3);
    QCOMPARE(who.iTicketId, 1);
    // Walks and merges over the copies.
    int count = 0;
    QVERIFY(c.a->WalkTickets(c.a->handle, [](void *n, int, int, const STICKET_ACCESS *) {
        ++*static_cast<int *>(n);
        return true;
    }, &count, TICKET_ALL));
    QCOMPARE(count, 1);
    int value = 0;
    GETMULTIPAR get[2] = {{"Job/A", PARAM_INT, &value, -1, false}, {}};
    QVERIFY(c.a->GetMultiParameter(c.a->handle, 3, 1, get));
    QVERIFY(get[0].result);
    QCOMPARE(value, 8);
    const STICKET_ACCESS *src = STICKET::Create(nullptr);
    const int nine = 9;
    src->SetParameter(src->handle, "Job/B", PARAM_INT, &nine, -1);
    QVERIFY(c.a->MergeTicket(c.a->handle, 3, 1, src, nullptr, false));
    QCOMPARE(s.getInt(3, 1, "Job/B"), 9);
    QCOMPARE(c.getInt(3, 1, "Job/B"), 9);
    STICKET::Destroy(src);
}

void TestTicketClient::openMissingLeavesNothing()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(!c.op(3, 5, MTICKET_OP_CREATE));
    QVERIFY(!c.exists(3, 5));
    QCOMPARE(c.client()->RetainCount(3, 5), 0);
    // A server that says yes without sending the ticket: the open fails.
    MTICKET_NOTIFICATION liar = MTICKET::DefaultNotificationTable();
    Holder c2(MTICKET::CreateC());
    QVERIFY(c2.a->Connect(c2.a->handle, &liar, false, nullptr));
    QVERIFY(!c2.op(3, 5, MTICKET_OP_CREATE));
    QCOMPARE(c2.client()->RetainCount(3, 5), 0);
    QVERIFY(!c.op(50, 5, MTICKET_OP_CREATE));
}

void TestTicketClient::writesComeBackThroughServer()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(s.setInt(3, 1, "Job/A", 1));
    Relay relay(s.a->GetNotificationInterface(s.a->handle));
    QVERIFY(c.a->Connect2(c.a->handle, &relay.table, kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    relay.holding = true;
    QVERIFY(c.setInt(3, 1, "Job/A", 2));
    QCOMPARE(c.getInt(3, 1, "Job/A"), 1); // the old value until the change returns
    QCOMPARE(s.getInt(3, 1, "Job/A"), 1);
    relay.release();
    QCOMPARE(s.getInt(3, 1, "Job/A"), 2);
    QCOMPARE(c.getInt(3, 1, "Job/A"), 2);

    // A batch goes out as one call and its result bytes come back.
    int v = 3;
    SETMULTIPAR batch[3] = {{"Job/A", PARAM_INT, &v, -1, false}, {"Job/B", PARAM_STRING, "b", -1, false}, {}};
    QVERIFY(c.a->SetMultiParameter(c.a->handle, 3, 1, batch));
    QVERIFY(batch[0].result && batch[1].result);
    QCOMPARE(c.getInt(3, 1, "Job/A"), 3);
    QCOMPARE(c.getText(3, 1, "Job/B"), std::string("b"));
    QVERIFY(!c.setInt(3, 2, "Job/A", 1)); // no copy
}

void TestTicketClient::selectionRefusesOutsideKeys()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(2, 4, MTICKET_OP_CREATE));
    QVERIFY(s.setText(2, 4, "Workflow/Name", "W"));
    QVERIFY(s.setInt(2, 4, "Job/Identification/Status", 1));
    Relay relay(s.a->GetNotificationInterface(s.a->handle));
    QVERIFY(c.a->Connect2(c.a->handle, &relay.table, kNoTypes, nullptr));
    const char *keys[] = {"Workflow/Name", nullptr};
    QVERIFY(c.op(2, 4, MTICKET_OP_CREATE, keys));
    QCOMPARE(c.getText(2, 4, "Workflow/Name"), std::string("W"));
    QCOMPARE(c.getInt(2, 4, "Job/Identification/Status"), -999); // outside the selection: never sent
    const int before = relay.calls;
    QVERIFY(!c.setInt(2, 4, "Job/Identification/Status", 2));
    QCOMPARE(relay.calls, before);
    QVERIFY(c.setText(2, 4, "Workflow/Name", "V"));
    QCOMPARE(relay.calls, before + 1);
    QCOMPARE(s.getText(2, 4, "Workflow/Name"), std::string("V"));

    // One key outside the selection refuses the whole batch; nothing is sent.
    int v = 5;
    SETMULTIPAR batch[3] = {{"Workflow/Name", PARAM_STRING, "X", -1, false},
                            {"Job/Identification/Status", PARAM_INT, &v, -1, false},
                            {}};
    QVERIFY(!c.a->SetMultiParameter(c.a->handle, 2, 4, batch));
    QCOMPARE(relay.calls, before + 1);
    QVERIFY(!batch[0].result);
    QCOMPARE(s.getText(2, 4, "Workflow/Name"), std::string("V"));
}

void TestTicketClient::holdsAndClose()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    Relay relay(s.a->GetNotificationInterface(s.a->handle));
    QVERIFY(c.a->Connect2(c.a->handle, &relay.table, kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(c.a->SetNotification(c.a->handle, handle, &r.table, true, nullptr));
    r.reset();
    const int before = relay.calls;
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE)); // already open: a hold, no server call
    QCOMPARE(relay.calls, before);
    QCOMPARE(c.client()->RetainCount(3, 1), 2);
    QVERIFY(!c.op(3, 1, MTICKET_OP_CLOSE));
    QVERIFY(c.exists(3, 1));
    int delta = -1;
    QVERIFY(c.op(3, 1, MTICKET_OP_RETAIN, &delta));
    QCOMPARE(delta, 2);
    QVERIFY(c.op(3, 1, MTICKET_OP_CLOSE));
    QVERIFY(!c.exists(3, 1));
    QCOMPARE(r.operations, (std::vector<int>{8})); // the copy's listeners hear it go
    QVERIFY(s.exists(3, 1));                        // the server keeps its ticket
    QVERIFY(s.setInt(3, 1, "Job/A", 1));             // and no longer tells this client
    QVERIFY(!c.exists(3, 1));
    // Forced close at any count.
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    bool force = true;
    QVERIFY(c.op(3, 1, MTICKET_OP_CLOSE, &force));
    QVERIFY(!c.exists(3, 1));
    QVERIFY(!c.op(3, 1, MTICKET_OP_CLOSE, &force));
}

void TestTicketClient::deletionFollowsNotice()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(c.a->SetNotification(c.a->handle, handle, &r.table, true, nullptr));
    r.reset();
    QVERIFY(c.op(3, 1, MTICKET_OP_DELETE)); // the server's answer
    QVERIFY(!s.exists(3, 1));
    QVERIFY(!c.exists(3, 1)); // gone with the server's deletion notice
    QCOMPARE(r.operations, (std::vector<int>{7, 2, 106}));
    QVERIFY(!c.op(3, 1, MTICKET_OP_DELETE));

    // With two local holds the copy outlives one deletion notice.
    QVERIFY(s.op(3, 2, MTICKET_OP_CREATE));
    QVERIFY(c.op(3, 2, MTICKET_OP_CREATE));
    QVERIFY(c.op(3, 2, MTICKET_OP_CREATE));
    QVERIFY(c.op(3, 2, MTICKET_OP_DELETE));
    QVERIFY(c.exists(3, 2));
}

void TestTicketClient::createNextThroughServer()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    for (int id : {0, 1, 2})
        QVERIFY(s.op(3, id, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    int id = -1;
    const STICKET_ACCESS *t = c.a->CreateNextTicket(c.a->handle, 3, &id);
    QCOMPARE(id, 3);
    QVERIFY(t);
    QVERIFY(s.exists(3, 3));
    QVERIFY(c.exists(3, 3));
    QVERIFY(!c.op(3, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, nullptr));
    QVERIFY(!c.op(50, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, &id));
    QVERIFY(!c.op(3, 3, MTICKET_OP_CREATE_CLEAR));
    QVERIFY(!c.op(3, 3, MTICKET_OP_CREATE_NOTIF, &id));
}

void TestTicketClient::serverNoticesRefused()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    const MTICKET_NOTIFICATION *own = c.a->GetNotificationInterface(c.a->handle);
    int hop = 0;
    QVERIFY(!own->Operation(own->context, 3, 1, MTICKET_OP_CREATE_NOTIF, &hop));
    QVERIFY(!own->Operation(own->context, 3, 1, MTICKET_OP_CREATE, nullptr));
    QVERIFY(!own->Operation(own->context, 3, 1, STICKET_OP_CLEAR, nullptr)); // no copy
    QVERIFY(!own->SetParameter(own->context, 3, 1, "A", PARAM_INT, &hop, -1));
    QVERIFY(!own->Operation(own->context, 50, 1, STICKET_OP_CLEAR, nullptr));
    // A create-or-clear notice makes a copy; a second one empties it.
    QVERIFY(own->Operation(own->context, 3, 1, MTICKET_OP_CREATE_CLEAR, nullptr));
    QVERIFY(c.exists(3, 1));
    QVERIFY(own->SetParameter(own->context, 3, 1, "A", PARAM_INT, &hop, -1));
    QCOMPARE(c.getInt(3, 1, "A"), 0);
    QVERIFY(own->Operation(own->context, 3, 1, MTICKET_OP_CREATE_CLEAR, nullptr));
    QCOMPARE(c.getInt(3, 1, "A"), -999);
    QVERIFY(!s.exists(3, 1)); // notices are never sent back
    QVERIFY(own->Operation(own->context, 3, 1, MTICKET_OP_DELETE, nullptr));
    QVERIFY(!c.exists(3, 1));
}

void TestTicketClient::wildcardOperations()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    for (int id : {1, 2}) {
        QVERIFY(s.op(3, id, MTICKET_OP_CREATE));
        QVERIFY(s.setInt(3, id, "A", id));
    }
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.op(3, 2, MTICKET_OP_CREATE));
    QVERIFY(!c.op(3, TICKET_ALL, STICKET_OP_SAVE));
    QVERIFY(!c.op(3, TICKET_ALL, STICKET_OP_RELEASE));
    QVERIFY(!c.op(TICKET_ALL, 1, STICKET_OP_CLEAR));
    QVERIFY(c.op(3, TICKET_ALL, STICKET_OP_CLEAR)); // goes to the server for every copy
    QCOMPARE(s.getInt(3, 1, "A"), -999);
    QCOMPARE(s.getInt(3, 2, "A"), -999);
    QCOMPARE(c.getInt(3, 2, "A"), -999);
    const STICKET_INSTANCE *instance = nullptr;
    QVERIFY(c.op(3, 1, STICKET_OP_GET_INSTANCE, &instance));
    QCOMPARE(instance, hSTicketInstance);
    int size = -1;
    QVERIFY(c.op(3, 1, STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 0);
    QVERIFY(!c.op(3, 9, STICKET_OP_GET_SIZE, &size));
}

void TestTicketClient::clientTicketOperations()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(s.setInt(3, 1, "A", 1));
    QVERIFY(s.setInt(3, 1, "B", 2));
    Relay relay(s.a->GetNotificationInterface(s.a->handle));
    QVERIFY(c.a->Connect2(c.a->handle, &relay.table, kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    const STICKET_ACCESS *t = c.ticket(3, 1);
    QVERIFY(t);
    int counter = 0;
    QVERIFY(!t->Operation(t->handle, STICKET_OP_DEL_NOTIF, &counter)); // from the user: refused
    QVERIFY(!t->Operation(t->handle, STICKET_OP_CLOSE_NOTIF, &counter));
    QVERIFY(t->Operation(t->handle, STICKET_OP_SAVE, nullptr));
    QVERIFY(t->Operation(t->handle, STICKET_OP_RELEASE, nullptr));
    QVERIFY(!t->Operation(t->handle, STICKET_OP_GET_SIZE, nullptr));

    // Selection change: the copy is emptied at once, the server asked for the keys.
    relay.holding = true;
    const char *keys[] = {"A", nullptr};
    QVERIFY(t->Operation(t->handle, STICKET_OP_SET_PARTIAL, keys));
    int size = -1;
    QVERIFY(t->Operation(t->handle, STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 0);
    relay.release();
    QCOMPARE(c.getInt(3, 1, "A"), 1);
    QCOMPARE(c.getInt(3, 1, "B"), -999);

    // Code 7 from the server counts and is heard by the copy's listeners.
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(c.a->SetNotification(c.a->handle, handle, &r.table, true, nullptr));
    r.reset();
    const STICKET_NOTIFICATION *server = c.client()->ServerOpenTicket(3, 1);
    QVERIFY(server);
    QCOMPARE(server->size, 288);
    counter = 0;
    QVERIFY(server->Operation(server->handle, STICKET_OP_DEL_NOTIF, &counter));
    QCOMPARE(counter, 1);
    QVERIFY(!server->Operation(server->handle, STICKET_OP_DEL_NOTIF, nullptr));
    QVERIFY(!server->Operation(server->handle, STICKET_OP_GET_SIZE, &counter));
    QCOMPARE(r.operations, (std::vector<int>{7}));
    // The server's writes are stored whatever the selection.
    const int nine = 9;
    QVERIFY(server->SetParameter(server->handle, "B", PARAM_INT, &nine, -1));
    QCOMPARE(c.getInt(3, 1, "B"), 9);
    QVERIFY(server->Operation(server->handle, STICKET_OP_SET_PARTIAL, nullptr)); // every key again
    QVERIFY(c.setInt(3, 1, "B", 3));
    QVERIFY(server->Operation(server->handle, STICKET_OP_CLEAR, nullptr));
    QVERIFY(t->Operation(t->handle, STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 0);
    handle = 77;
    QVERIFY(!t->Operation(t->handle, STICKET_OP_FLUSH_NOTIF, &handle)); // no such registration
}

void TestTicketClient::clientTicketNotMade()
{
    SERVER_CONNECTION connection;
    MTICKET_NOTIFICATION table = MTICKET::DefaultNotificationTable();
    const STICKET_NOTIFICATION *entry = nullptr;
    SysLib::MUTEX_INSTANCE mutex;
    FakeContainer fake;
    QVERIFY(!STICKET::CCreate(connection, entry, STICKET_WHOAMI{&fake, 3, 1, nullptr, &mutex}));
    connection.table = &table;
    QVERIFY(!STICKET::CCreate(connection, entry, STICKET_WHOAMI{&fake, 50, 1, nullptr, &mutex}));
    QVERIFY(!STICKET::CCreate(connection, entry, STICKET_WHOAMI{&fake, 3, 16777216, nullptr, &mutex}));
    QVERIFY(!entry);
    const STICKET_ACCESS *t = STICKET::CCreate(connection, entry, STICKET_WHOAMI{&fake, 3, 16777215, nullptr, &mutex});
    QVERIFY(t);
    QVERIFY(entry);
    QCOMPARE(t->size, 288);
    // Without a server table writes, locks and forwarded operations fail; the copy stays.
    const int one = 1;
    QVERIFY(entry->SetParameter(entry->handle, "A", PARAM_INT, &one, -1));
    connection.table = nullptr;
    QVERIFY(!t->SetParameter(t->handle, "A", PARAM_INT, &one, -1));
    int owner = 1;
    QVERIFY(!t->Lock(t->handle, 0, &owner, true));
    QVERIFY(!t->Operation(t->handle, STICKET_OP_CLEAR, nullptr));
    QVERIFY(!t->Operation(t->handle, STICKET_OP_SET_PARTIAL, nullptr));
    int v = 0;
    QVERIFY(t->GetParameter(t->handle, "A", PARAM_INT, &v, -1));
    QCOMPARE(v, 1);
    STICKET::Destroy(t);
}

void TestTicketClient::locksGoToServer()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    int owner = 5;
    QVERIFY(c.a->Lock(c.a->handle, 3, 1, 2, &owner, true));
    owner = 6;
    QVERIFY(!s.a->Lock(s.a->handle, 3, 1, 2, &owner, true)); // held on the server
    QCOMPARE(owner, 5);
    const STICKET_ACCESS *t = c.ticket(3, 1);
    owner = 5;
    QVERIFY(t->Lock(t->handle, 2, &owner, false));
    owner = 6;
    QVERIFY(s.a->Lock(s.a->handle, 3, 1, 2, &owner, true));
}

void TestTicketClient::folderVariablesBothWays()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(0, 0, MTICKET_OP_CREATE));
    QVERIFY(s.setInt(0, 0, "System/UseFolderVariables", 3));
    QVERIFY(s.setText(0, 0, "System/Folders/Temp", "/srv/temp"));
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(0, 0, MTICKET_OP_CREATE));
    clFOLDER_VARIABLES *fv = nullptr;
    QVERIFY(c.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(!fv); // made at the next ticket the server sends
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.op(0, 0, MTICKET_OP_GET_FOLDER_VARIABLES, &fv));
    QVERIFY(fv && fv->IsEnabled());

    struct TEXTS
    {
        std::vector<std::string> seen;
    } texts;
    MTICKET_NOTIFICATION listener = MTICKET::DefaultNotificationTable();
    listener.context = &texts;
    listener.SetParameter = [](void *ctx, int, int, const char *, PARAM_TYPE pt, const void *v, int) {
        if (pt == PARAM_STRING)
            static_cast<TEXTS *>(ctx)->seen.push_back(static_cast<const char *>(v));
        return true;
    };
    int handle = TICKET_ALL;
    QVERIFY(c.a->SetNotification(c.a->handle, handle, &listener, true, nullptr));
    texts.seen.clear();
    QVERIFY(c.setText(3, 1, "Input/Filename", "$(TEMP)/a.pdf"));
    QCOMPARE(s.getText(3, 1, "Input/Filename"), std::string("/srv/temp/a.pdf")); // sent decoded
    QCOMPARE(c.getText(3, 1, "Input/Filename"), std::string("$(TEMP)/a.pdf"));   // stored encoded
    QCOMPARE(texts.seen, (std::vector<std::string>{"/srv/temp/a.pdf"}));          // heard as sent
    QVERIFY(s.setText(3, 1, "Input/Other", "/srv/temp/b"));
    QCOMPARE(c.getText(3, 1, "Input/Other"), std::string("$(TEMP)/b"));
    // The system ticket's copy keeps plain texts.
    QCOMPARE(c.getText(0, 0, "System/Folders/Temp"), std::string("/srv/temp"));
}

void TestTicketClient::listenersOfTheClientContainer()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    Recorder r;
    int handle = TICKET_ALL;
    const int types[] = {3, -1};
    QVERIFY(c.a->SetNotification2(c.a->handle, handle, &r.table, types, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    // The new copy announced itself to the client's own listener.
    QVERIFY(!r.operations.empty());
    QCOMPARE(r.operations.front(), 105);
    r.reset();
    QVERIFY(s.setInt(3, 1, "A", 4));
    QCOMPARE(r.singleKeys, (std::vector<std::string>{"A"}));
    static int ran = 0;
    QVERIFY(c.a->QueueAfterNotification(c.a->handle, 3, 1, [](void *) { ++ran; }, nullptr));
    QVERIFY(s.setInt(3, 1, "A", 5));
    QCOMPARE(ran, 1);
}

void TestTicketClient::disconnectEndsEverything()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    const int serverHandle = c.client()->NotificationHandle();
    QVERIFY(static_cast<MTICKET_LOCAL *>(s.a->handle)->GetHNotification(serverHandle));
    QVERIFY(!c.a->Connect(c.a->handle, nullptr, false, nullptr)); // the slot form answers false
    QVERIFY(!c.client()->Connected());
    QCOMPARE(c.client()->NotificationHandle(), -1);
    QVERIFY(!static_cast<MTICKET_LOCAL *>(s.a->handle)->GetHNotification(serverHandle));
    QVERIFY(!c.op(3, 1, MTICKET_OP_DELETE));
    QVERIFY(s.exists(3, 1));
    QVERIFY(!c.setInt(3, 1, "A", 1));
    int owner = 1;
    QVERIFY(!c.a->Lock(c.a->handle, 3, 1, 0, &owner, true));
    // Reconnecting works again.
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.setInt(3, 1, "A", 1));
    QCOMPARE(s.getInt(3, 1, "A"), 1);
}

void TestTicketClient::threadsWriteAndNotify()
{
    // One thread writes through the client (the server calls back into the
    // copy on that thread); another changes the server directly, so the
    // server's notices reach the copy on its thread; a third reads the copy.
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    QVERIFY(s.op(3, 1, MTICKET_OP_CREATE));
    QVERIFY(s.op(3, 2, MTICKET_OP_CREATE));
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), kNoTypes, nullptr));
    QVERIFY(c.op(3, 1, MTICKET_OP_CREATE));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            c.setInt(3, 1, "A", i);
            c.op(3, 2, MTICKET_OP_CREATE);
            bool force = true;
            c.op(3, 2, MTICKET_OP_CLOSE, &force);
        }
    });
    std::thread server([&] {
        for (int i = 0; i < 500; ++i) {
            s.setInt(3, 1, "B", i);
            s.setInt(3, 2, "B", i);
        }
    });
    std::thread reader([&] {
        while (!stop)
            c.getInt(3, 1, "A");
    });
    writer.join();
    server.join();
    stop = true;
    reader.join();
    QCOMPARE(c.getInt(3, 1, "A"), 499);
    QCOMPARE(c.getInt(3, 1, "B"), 499);
    QCOMPARE(s.getInt(3, 1, "A"), 499);
}

QTEST_APPLESS_MAIN(TestTicketClient)
#include "tst_ticketclient.moc"
