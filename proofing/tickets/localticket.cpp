/*
 * Moves ticket data between an MTICKET_ACCESS table and fixed byte records. Key rows, gathered
 * once into maps per record layout, say where a value sits in a record, what kind it is and
 * whether it may be written; fillRecord follows them when reading and localTicketSetParameter when
 * writing. The record readers open a ticket through openTicket, and one that cannot be opened ends
 * as an error code. Counting and listing share one walk, collect, which gathers ids into a vector.
 * The last functions pick static type lists and decide who may access a ticket.
 */
#include "proofing/tickets/localticket.h"
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/recordkeys.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Compares the key texts; the default order of const char * would compare addresses, and equal
// keys stored twice would become two entries.
struct BYTELESS
{
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

// One key map: key -> row, in byte order of the keys.
typedef std::map<const char *, const RecordKeys::KEYROW *, BYTELESS> KEYMAP;

struct MAPS
{
    KEYMAP printer, user, workflow, job;
    MAPS()
    {
        fill(printer, RecordKeys::kPrinterConfigKeys);
        fill(user, RecordKeys::kUserKeys);
        fill(workflow, RecordKeys::kWorkflowKeys);
        fill(job, RecordKeys::kJobKeys);
    }
    static void fill(KEYMAP &map, const RecordKeys::KEYROW *rows)
    {
        for (; rows->key; ++rows)
            map[rows->key] = rows; // a key listed twice: the later row wins
    }
};

const MAPS &maps()
{
    static const MAPS built; // built once, before the first use; read-only afterwards
    return built;
}

// The map of a ticket type and the bytes its record has for fields.
const KEYMAP *mapFor(int type, size_t &extent)
{
    switch (type) {
    case 7:
        extent = sizeof(TPrinterConfigParameter);
        return &maps().printer;
    case 1:
        extent = sizeof(TUserParameter);
        return &maps().user;
    case 2:
    case 8:
        extent = sizeof(TWorkflowParameter);
        return &maps().workflow;
    case 3:
        // The extent is that of the byte array alone, 11456, so a text bounded by it stops before
        // the two array pointers that follow.
        extent = sizeof(TJobParameter::bytes);
        return &maps().job;
    default:
        extent = 0;
        return nullptr;
    }
}

// A row with a room of its own keeps it; otherwise the field runs to the end of the record. At
// position 416 in the 676-byte user record that gives 676 - 416 = 260. A position at or past the
// extent gives 0, because the unsigned subtraction would wrap to a huge size.
size_t roomOf(const RecordKeys::KEYROW &row, size_t extent)
{
    if (row.room > 0)
        return static_cast<size_t>(row.room);
    return extent > static_cast<size_t>(row.position) ? extent - static_cast<size_t>(row.position) : 0;
}

// Copies a text into room bytes, always NUL-terminated; a longer text is cut.
void putText(unsigned char *at, size_t room, const char *text)
{
    if (room == 0)
        return;
    // One byte is kept back for the NUL: with room 4, "abcdef" is stored as "abc". A null text is
    // stored as an empty one, and bytes behind the NUL keep what they held.
    const size_t length = text ? strnlen(text, room - 1) : 0;
    if (length)
        std::memcpy(at, text, length);
    at[length] = '\0';
}

const STICKET_ACCESS *openTicket(const MTICKET_ACCESS *access, int type, int id)
{
    if (!access || !access->Operation)
        return nullptr;
    const STICKET_ACCESS *ticket = nullptr;
    if (!access->Operation(access->handle, type, id, MTICKET_OP_OPEN, &ticket))
        return nullptr;
    return ticket;
}

bool readInt(const STICKET_ACCESS *t, const char *key, int &value, int index = -1)
{
    value = 0;
    return t->GetParameter && t->GetParameter(t->handle, key, PARAM_INT, &value, index);
}

int vectorSize(const STICKET_ACCESS *t, const char *key)
{
    int count = 0;
    if (!t->GetParameter || !t->GetParameter(t->handle, key, PARAM_VECTOR_SIZE, &count, -1))
        return 0;
    return count < 0 ? 0 : count;
}

// Writes the mapped fields even when the ticket lacks a value, as 0 or an empty text, so no old
// content of the caller's stays in them. Bytes that no row covers are left alone. The caller must
// have tested t->GetParameter.
void fillRecord(const STICKET_ACCESS *t, const KEYMAP &map, size_t extent, unsigned char *record)
{
    for (const auto &item : map) {
        const RecordKeys::KEYROW &row = *item.second;
        unsigned char *at = record + row.position;
        switch (row.value) {
        case PARAM_INT: {
            int v = 0;
            if (!t->GetParameter(t->handle, row.key, PARAM_INT, &v, -1))
                v = 0;
            // Copied bytewise because a row's position need not be aligned for the value.
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case PARAM_DOUBLE: {
            double v = 0;
            if (!t->GetParameter(t->handle, row.key, PARAM_DOUBLE, &v, -1))
                v = 0;
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case PARAM_STRING: {
            const char *v = nullptr;
            if (!t->GetParameter(t->handle, row.key, PARAM_STRING, &v, -1))
                v = nullptr;
            putText(at, roomOf(row, extent), v);
            break;
        }
        default:
            break;
        }
    }
}

// mapType picks the record layout and type the ticket to open; they differ when a workflow record
// is read from a ticket of type 8. mapType must be one that mapFor knows, since its answer is used
// without a test.
int readRecord(const MTICKET_ACCESS *access, int mapType, int type, int id, unsigned char *record)
{
    if (!record)
        return LOCALTICKET_NOT_OPENED;
    const STICKET_ACCESS *t = openTicket(access, type, id);
    if (!t || !t->GetParameter)
        return LOCALTICKET_NOT_OPENED;
    size_t extent = 0;
    const KEYMAP *map = mapFor(mapType, extent);
    fillRecord(t, *map, extent, record);
    return LOCALTICKET_OK;
}

// Copies the texts of a list into caller entries: at most capacity, each
// name bounded to its room at offset in an entry of stride bytes.
void copyTextList(const STICKET_ACCESS *t, const char *key, char *entries, int capacity, size_t stride,
                  size_t offset)
{
    if (!entries || capacity <= 0)
        return;
    const int count = vectorSize(t, key);
    for (int i = 0; i < count && i < capacity; ++i) {
        const char *name = nullptr;
        if (!t->GetParameter(t->handle, key, PARAM_STRING, &name, i))
            name = nullptr;
        // Entry i begins at i * stride: for files, with stride 264 and offset 4, entry 2 gets its
        // name at byte 532 with 260 bytes of room. Entries beyond the ticket's list are not
        // touched.
        putText(reinterpret_cast<unsigned char *>(entries + static_cast<size_t>(i) * stride + offset), stride - offset,
                name);
    }
}

struct COUNT_CONTEXT
{
    std::vector<int> ids;
};

bool countAction(void *context, int type, int id, const STICKET_ACCESS *ticket)
{
    if (type == 3) {
        int parent = 0;
        // Parent 12 with child 0 is skipped, parent 12 with child 1 is counted. A parent of -1, or
        // one that cannot be read, is counted without looking at the child.
        if (readInt(ticket, "General/ParentID", parent) && parent != -1) {
            int child = 0;
            if (!readInt(ticket, "Nesting/Child", child) || child == 0)
                return true; // a nested job that is not a child of its own is left out
        }
    }
    static_cast<COUNT_CONTEXT *>(context)->ids.push_back(id);
    return true;
}

bool collect(const MTICKET_ACCESS *access, int type, COUNT_CONTEXT &ctx)
{
    if (!access || !access->WalkTickets)
        return false;
    return access->WalkTickets(access->handle, &countAction, &ctx, type);
}

// Static type lists of the client kinds.
const int kAll[] = {-3, -1};
const int kNone[] = {-1};
// -1 ends each list. In a list that starts with -3 the types after it are the ones left out; the
// other lists name the types that are on.
const int kAllBut3_4_5_9_10_12[] = {-3, 3, 4, 5, 9, 10, 12, -1};
const int kAllBut3_4_9[] = {-3, 3, 4, 9, -1};
const int kViewer[] = {0, 2, 6, 7, 11, 13, 14, 15, 16, -1};
const int k0_6_7_17[] = {0, 6, 7, 17, -1};
const int k0_2_6_7[] = {0, 2, 6, 7, -1};
const int k0_6_7_11[] = {0, 6, 7, 11, -1};
const int k0_2_7[] = {0, 2, 7, -1};
const int k0_1_2_6_7[] = {0, 1, 2, 6, 7, -1};
const int kWatchedTypes[] = {0, 1, 2, 3, 6, 7, 8, 16, 18, -1};

} // namespace

int localTicketCreateTicket(const MTICKET_ACCESS *access, int type, int &id)
{
    if (!access)
        return LOCALTICKET_NOT_CREATED;
    // An id of 0 or below asks for the next free one and receives it, or -1 on failure; a positive
    // id is created as given and stays unchanged.
    if (id <= 0) {
        id = TICKET_NOT_YET;
        int made = -1;
        const bool ok = access->Operation && access->Operation(access->handle, type, TICKET_NOT_YET,
                                                               MTICKET_OP_CREATE_NEXT, &made);
        id = ok ? made : -1;
        return id >= 0 ? LOCALTICKET_OK : LOCALTICKET_NOT_CREATED;
    }
    if (!access->CreateTicket)
        return LOCALTICKET_NOT_CREATED;
    return access->CreateTicket(access->handle, type, id, nullptr) ? LOCALTICKET_OK : LOCALTICKET_NOT_CREATED;
}

int localTicketDeleteTicket(const MTICKET_ACCESS *access, int type, int &id)
{
    bool force = false;
    if (!access || !access->Operation || !access->Operation(access->handle, type, id, MTICKET_OP_DELETE, &force))
        return LOCALTICKET_NOT_DELETED;
    return LOCALTICKET_OK;
}

int localTicketGetCount(const MTICKET_ACCESS *access, int type)
{
    COUNT_CONTEXT ctx;
    collect(access, type, ctx);
    return static_cast<int>(ctx.ids.size());
}

// On entry *count is the capacity of ids, on return the number stored: five tickets with a
// capacity of 3 store three ids and leave 3. When there are no tickets it is not changed.
int localTicketGetIds(const MTICKET_ACCESS *access, int type, int *count, int *ids)
{
    COUNT_CONTEXT ctx;
    collect(access, type, ctx);
    if (ctx.ids.empty() || !count)
        return LOCALTICKET_NO_TICKET;
    int stored = 0;
    if (ids) {
        for (int id : ctx.ids) {
            if (stored >= *count)
                break;
            ids[stored++] = id;
        }
    }
    *count = stored;
    return LOCALTICKET_OK;
}

int localTicketGetKeyList(const MTICKET_ACCESS *, int type, const char ***list)
{
    if (!list)
        return 0;
    std::vector<const char *> keys;
    for (const RecordKeys::WATCHED *w = RecordKeys::kWatched; w->ticketType >= 0; ++w) {
        if (type != -1 && w->ticketType != type)
            continue;
        for (const char *const *k = w->keys; *k; ++k)
            keys.push_back(*k);
    }
    keys.push_back(nullptr);
    void *grown = std::realloc(static_cast<void *>(*list), keys.size() * sizeof(const char *));
    if (!grown)
        return 0;
    std::memcpy(grown, keys.data(), keys.size() * sizeof(const char *));
    *list = static_cast<const char **>(grown);
    return static_cast<int>(keys.size());
}

int localTicketGetPrinterConfigInfo(const MTICKET_ACCESS *access, int id, TPrinterConfigParameter *record)
{
    return readRecord(access, 7, 7, id, record ? record->bytes : nullptr);
}

int localTicketGetUserInfo(const MTICKET_ACCESS *access, int id, TUserParameter *record)
{
    return readRecord(access, 1, 1, id, record ? record->bytes : nullptr);
}

int localTicketGetWorkflowInfo(const MTICKET_ACCESS *access, int type, int id, TWorkflowParameter *record)
{
    if (!record)
        return LOCALTICKET_NOT_OPENED;
    const int result = readRecord(access, 2, type, id, record->bytes);
    if (result != LOCALTICKET_OK)
        return result;
    int users = 0;
    int printers = 0;
    if (type != 8) {
        const STICKET_ACCESS *t = openTicket(access, type, id);
        if (t) {
            users = vectorSize(t, "Workflow/ConnectedUser/ID");
            printers = vectorSize(t, "Workflow/ConnectedPrinter/ID");
        }
    }
    // Written after the record is filled, so these counts replace whatever the map put at
    // positions 4 and 12. For type 8 both are 0.
    std::memcpy(record->bytes + 4, &users, sizeof users);
    std::memcpy(record->bytes + 12, &printers, sizeof printers);
    return LOCALTICKET_OK;
}

int localTicketGetJobInfo(const MTICKET_ACCESS *access, int id, TJobParameter *record)
{
    if (!record)
        return LOCALTICKET_NOT_OPENED;
    const STICKET_ACCESS *t = openTicket(access, 3, id);
    if (!t || !t->GetParameter)
        return LOCALTICKET_NOT_OPENED;
    int colorCapacity = 0;
    int fileCapacity = 0;
    // The capacities must be read before fillRecord, which writes the ticket's own counts into the
    // same fields; read afterwards they would no longer bound the caller's arrays.
    std::memcpy(&colorCapacity, record->bytes + 608, sizeof colorCapacity);
    std::memcpy(&fileCapacity, record->bytes + 616, sizeof fileCapacity);
    size_t extent = 0;
    fillRecord(t, *mapFor(3, extent), extent, record->bytes);
    if (colorCapacity == 0 && fileCapacity == 0)
        return LOCALTICKET_OK;
    if (fileCapacity != 0)
        copyTextList(t, "Input/Subfile/FileName", record->files ? record->files->bytes : nullptr, fileCapacity,
                     sizeof(TJobFileEntry), 4);
    if (colorCapacity != 0)
        copyTextList(t, "Input/Colors", record->colors ? record->colors->bytes : nullptr, colorCapacity,
                     sizeof(TJobColorEntry), 0);
    return LOCALTICKET_OK;
}

bool localTicketSetNotification(const MTICKET_ACCESS *access, int &handle, const MTICKET_NOTIFICATION *notification)
{
    if (!access || !notification)
        return false;
    // The set joins the keys of all types without duplicates and owns their texts. keys points
    // into it, so the set has to stay unchanged until the call at the end returns.
    std::set<std::string> all;
    for (const RecordKeys::WATCHED *w = RecordKeys::kWatched; w->ticketType >= 0; ++w)
        for (const char *const *k = w->keys; *k; ++k)
            all.insert(*k);
    std::vector<const char *> keys;
    for (const std::string &k : all)
        keys.push_back(k.c_str());
    keys.push_back(nullptr);
    PARTIAL_MODE mode;
    mode.set(keys.data());
    const PARTIAL_TABLE table(mode);
    if (!access->SetNotification2)
        return false;
    return access->SetNotification2(access->handle, handle, notification, kWatchedTypes, table.table());
}

// Collects the writable fields and hands them over as one batch; when none was gathered nothing is
// sent. The answer is LOCALTICKET_OK on every path, so it does not tell whether the ticket took
// the values.
int localTicketSetParameter(const MTICKET_ACCESS *access, int type, int id, void *record)
{
    size_t extent = 0;
    const KEYMAP *map = mapFor(type, extent);
    if (!map || !record)
        return LOCALTICKET_OK;
    const STICKET_ACCESS *t = openTicket(access, type, id);
    if (!t || !t->SetMultiParameter)
        return LOCALTICKET_OK;
    const unsigned char *bytes = static_cast<const unsigned char *>(record);
    SETMULTIPAR_LIST list(true);
    for (const auto &item : *map) {
        const RecordKeys::KEYROW &row = *item.second;
        if (!row.writable)
            continue;
        const unsigned char *at = bytes + row.position;
        switch (row.value) {
        case PARAM_INT: {
            int v;
            std::memcpy(&v, at, sizeof v);
            list.xSetParameter(row.key, PARAM_INT, &v, -1);
            break;
        }
        case PARAM_DOUBLE: {
            double v;
            std::memcpy(&v, at, sizeof v);
            list.xSetParameter(row.key, PARAM_DOUBLE, &v, -1);
            break;
        }
        case PARAM_STRING: {
            // A field without its NUL is read up to its room only.
            const size_t room = roomOf(row, extent);
            const std::string text(reinterpret_cast<const char *>(at), strnlen(reinterpret_cast<const char *>(at), room));
            list.xSetParameter(row.key, PARAM_STRING, text.c_str(), -1);
            break;
        }
        default:
            break;
        }
    }
    if (SETMULTIPAR *batch = list.Table(false))
        t->SetMultiParameter(t->handle, batch);
    return LOCALTICKET_OK;
}

const int *GetDefaultEnabled(int clientKind, int accessLevel)
{
    const bool admin = accessLevel == 16;
    // The cast lets the kind be compared with unsigned labels; a negative kind becomes a large
    // number, matches none of them and gets the empty list. Level 16 matters only to the cases
    // that test admin.
    switch (static_cast<unsigned>(clientKind)) {
    case 0x01CE88D0u:
        return kAll;
    case 0x05071103u:
        return admin ? kAllBut3_4_5_9_10_12 : kViewer;
    case 0x120D1300u:
    case 0x120D1316u:
    case 0x120D1325u:
    case 0x42645072u:
        return admin ? kAllBut3_4_9 : kViewer;
    case 0x1619181Bu:
    case 0x191B0119u:
        return kAllBut3_4_9;
    case 0x072846C2u:
    case 0x0B4DDCD9u:
        return k0_6_7_17;
    case 0x1A22F5B1u:
        return k0_2_6_7;
    case 0x1B031219u:
        return k0_6_7_11;
    case 0x1C045024u:
    case 0x1C054032u:
        return k0_2_7;
    case 0x1F17181Bu:
        return k0_1_2_6_7;
    default:
        return kNone;
    }
}

// A negative owner opens the ticket to everybody, any other to that user. Level 16 also opens the
// tickets of other users, except those of owner 0xFFFFFF: owner 5, user 7 and level 16 give true,
// while owner 0xFFFFFF with the same user and level gives false.
bool TicketIsAccessible(int owner, int user, int accessLevel)
{
    return owner < 0 || owner == user || (accessLevel == 16 && owner != 0xFFFFFF);
}
