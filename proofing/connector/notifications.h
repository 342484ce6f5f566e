#pragma once
#include "proofing/connector/connectlist.h"

// The notices the connector gives the application about a connection, and
// the one function that gives them through the connection's two callbacks.
enum GUINOTIFICATION_CODE {
    GUINOTIFICATION_PARAMETER = 1,
    GUINOTIFICATION_CREATED = 4,
    GUINOTIFICATION_DELETED = 5,
    GUINOTIFICATION_GETPREVIEW = 6,
    GUINOTIFICATION_GETJDF = 7,
    GUINOTIFICATION_GETFILE = 9,
    GUINOTIFICATION_COMMAND = 10,
    GUINOTIFICATION_JOBSENT = 11,
    // A queued job was not sent (the pool stopped or the transfer failed);
    // same arguments as GUINOTIFICATION_JOBSENT.
    GUINOTIFICATION_JOBFAILED = 12,
    GUINOTIFICATION_GETTHUMBNAIL = 15,
};

// One setting as a batch: the entry and its terminator.
struct SingleSetting
{
    SingleSetting(const char *key, PARAM_TYPE type, const void *value, int index)
    {
        entries[0].key = key;
        entries[0].type = type;
        entries[0].value = value;
        entries[0].index = index;
    }
    SETMULTIPAR entries[2] = {};
};

// Gives one notice to the connection: the first form gets (kind, ticket id,
// ticket type, value type, text), kind 3 for codes 4 and 5 and 2 otherwise;
// the second form gets (ticket id, ticket type, entries), where a single
// value (key non-null) travels as a one-entry batch {key, type, text, index}.
// Either callback is called only when set, on the caller's thread, without
// any lock of the connector held.
void GiveNotice(const ConnectEntry &entry, int code, int ticketId, int ticketType, PARAM_TYPE type,
                const char *text, const char *key, int index = -1);
