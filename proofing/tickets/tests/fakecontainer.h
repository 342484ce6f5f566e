/*
 * Gives ticket tests both ends of the container interface: a fake container that tickets can call,
 * and thin wrappers that drive a real one through its function table. A ticket reaches the fake
 * through the access table filled in its constructor and finds its listeners there by handle. The
 * notification tables are kept by value, but each carries a context pointer back to its Recorder,
 * so the Recorder must outlive their use. Log lines are added and searched under one mutex, so
 * tickets may log from several threads.
 */
#pragma once
// A stand-in ticket container for the tests: knows listener handles, keeps
// the log lines its tickets write, and opens one system ticket (type 0, id 0).
#include "proofing/tickets/mticket.h"
#include "proofing/tickets/ticketdefs.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class FakeContainer : public MTICKET
{
public:
    FakeContainer()
    {
        // The table is blanked first, so Operation is the one call filled in here; its handle
        // points back to this object, which must stay where it is.
        access = MTICKET_ACCESS{};
        access.size = MTICKET_ACCESS_SIZE;
        access.version = 1;
        access.handle = this;
        access.Operation = &FakeContainer::operation;
    }
    const MTICKET_ACCESS *GetInterface() const override { return &access; }
    // The pointer leads into the map and holds until that entry is erased; an unknown handle gives
    // null.
    const MTICKET_NOTIFICATION *GetHNotification(int handle) const override
    {
        auto it = listeners.find(handle);
        return it == listeners.end() ? nullptr : &it->second;
    }
    bool IsLogged(unsigned) const override { return true; }
    void VLog(unsigned level, const char *format, va_list args) const override
    {
        // A longer message is cut to 1023 characters, so a test that looks for the full text would
        // not find it.
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        std::lock_guard<std::mutex> lock(logMutex);
        logs.emplace_back(level, line);
    }
    bool logged(unsigned level, const std::string &line) const
    {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto &l : logs)
            if (l.first == level && l.second == line)
                return true;
        return false;
    }
    bool loggedAt(unsigned level) const
    {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto &l : logs)
            if (l.first == level)
                return true;
        return false;
    }

    // Answers just the opening of ticket 0/0, and just when a test has set systemTicket; option is
    // then the address that receives the table pointer.
    static bool operation(MTICKET *handle, int type, int id, TICKET_OP code, void *option)
    {
        auto *self = static_cast<FakeContainer *>(handle);
        if (code != MTICKET_OP_OPEN || type != 0 || id != 0 || !self->systemTicket || !option)
            return false;
        *static_cast<const STICKET_ACCESS **>(option) = self->systemTicket;
        return true;
    }

    MTICKET_ACCESS access;
    std::map<int, MTICKET_NOTIFICATION> listeners;
    // Borrowed: nothing here frees it.
    const STICKET_ACCESS *systemTicket = nullptr;
    mutable std::mutex logMutex;
    mutable std::vector<std::pair<unsigned, std::string>> logs;
};

// A listener that records what it hears.
struct Recorder
{
    MTICKET_NOTIFICATION table;
    std::vector<std::string> singleKeys;
    std::vector<std::vector<std::string>> batches;
    std::vector<int> operations;
    std::vector<std::vector<std::string>> operationKeys; // the key table of code 105

    Recorder()
    {
        table = MTICKET_NOTIFICATION{};
        table.size = MTICKET_NOTIFICATION_SIZE;
        table.version = 1;
        // The slots are captureless lambdas and find their Recorder through this pointer, so a
        // copied Recorder would still report into the original.
        table.context = this;
        table.SetParameter = [](void *c, int, int, const char *key, PARAM_TYPE, const void *, int) {
            static_cast<Recorder *>(c)->singleKeys.push_back(key);
            return true;
        };
        table.SetMultiParameter = [](void *c, int, int, SETMULTIPAR *batch) {
            std::vector<std::string> keys;
            for (; batch->key; ++batch)
                keys.push_back(batch->key);
            static_cast<Recorder *>(c)->batches.push_back(keys);
            return true;
        };
        table.Operation = [](void *c, int, int, TICKET_OP code, void *option) {
            auto *self = static_cast<Recorder *>(c);
            self->operations.push_back(code);
            std::vector<std::string> keys;
            if (code == MTICKET_OP_CREATE_CLEAR && option)
                for (auto k = static_cast<const char *const *>(option); *k; ++k)
                    keys.push_back(*k);
            // One entry per call, empty for other codes, so operationKeys[i] belongs to
            // operations[i].
            self->operationKeys.push_back(keys);
            return true;
        };
    }
    // Leaves the table alone, so a registered listener goes on recording.
    void reset()
    {
        singleKeys.clear();
        batches.clear();
        operations.clear();
        operationKeys.clear();
    }
};

// A container table with the calls the tests make; destroys the container.
struct ContainerHolder
{
    // Owned: the destructor hands it to Destroy, which is why copying is deleted.
    const MTICKET_ACCESS *a;
    explicit ContainerHolder(const MTICKET_ACCESS *access) : a(access) {}
    ~ContainerHolder() { MTICKET::Destroy(a); }
    ContainerHolder(const ContainerHolder &) = delete;
    ContainerHolder &operator=(const ContainerHolder &) = delete;
    MTICKET *container() const { return a->handle; }
    bool op(int type, int id, TICKET_OP code, void *option = nullptr) const { return a->Operation(a->handle, type, id, code, option); }
    bool create(int type, int id) const { return op(type, id, MTICKET_OP_CREATE); }
    bool exists(int type, int id) const { return op(type, id, MTICKET_OP_IS_OPEN); }
    bool del(int type, int id, bool force = false) const { return op(type, id, MTICKET_OP_DELETE, &force); }
    int next(int type) const
    {
        // Comes back as -7 when the call fails without writing an id.
        int id = -7;
        op(type, TICKET_NOT_YET, MTICKET_OP_CREATE_NEXT, &id);
        return id;
    }
    int retain(int type, int id) const { return a->handle->RetainCount(type, id); }
    bool setInt(int type, int id, const char *key, int v, int index = -1) const { return a->SetParameter(a->handle, type, id, key, PARAM_INT, &v, index); }
    bool setText(int type, int id, const char *key, const char *v, int index = -1) const { return a->SetParameter(a->handle, type, id, key, PARAM_STRING, v, index); }
    // Type PARAM_NONE with no target asks for presence alone; no value is fetched.
    bool has(int type, int id, const char *key) const { return a->GetParameter(a->handle, type, id, key, PARAM_NONE, nullptr, -1); }
    int getInt(int type, int id, const char *key) const // -999 when unreadable
    {
        int v = 0;
        // A stored -999 looks the same as a failed read, so tests should not store it.
        return a->GetParameter(a->handle, type, id, key, PARAM_INT, &v, -1) ? v : -999;
    }
    std::string getText(int type, int id, const char *key) const
    {
        const char *v = nullptr;
        return a->GetParameter(a->handle, type, id, key, PARAM_STRING, &v, -1) && v ? v : "<none>";
    }
    const STICKET_ACCESS *ticket(int type, int id) const
    {
        const STICKET_ACCESS *t = nullptr;
        op(type, id, MTICKET_OP_OPEN, &t);
        return t;
    }
    std::vector<std::pair<int, int>> tickets(int type) const
    {
        std::vector<std::pair<int, int>> out;
        // The callback has no captures, so the result vector travels as the walk's context.
        a->WalkTickets(a->handle, [](void *c, int t, int i, const STICKET_ACCESS *) {
            static_cast<std::vector<std::pair<int, int>> *>(c)->emplace_back(t, i);
            return true;
        }, &out, type);
        return out;
    }
};

// A local container that keeps every type in memory.
inline const MTICKET_ACCESS *memoryContainer()
{
    return MTICKET::CreateL(nullptr, std::string(49, ',').c_str());
}
