#pragma once
#include "proofing/tickets/ticketdefs.h"

// The static tables behind the local ticket API: which ticket key fills
// which field of a caller's record, and which keys notification clients
// watch per ticket type. recordkeys.cpp is generated from tools/recordkeys.md
// by tools/genrecordkeys.py; the tables are read-only.
namespace RecordKeys {

struct KEYROW
{
    const char *key;    // null ends a table
    int ticketType;     // the map's type (the workflow map serves type 8 too)
    PARAM_TYPE value;   // PARAM_INT, PARAM_DOUBLE or PARAM_STRING
    int position;       // byte position in the record
    int room;           // texts: bytes the field has, NUL included; 0: up to the record's end
    bool writable;      // sent back by localTicketSetParameter
};

struct WATCHED
{
    int ticketType; // -1 ends the list
    const char *const *keys; // null-terminated, byte order
    int count;
};

extern const KEYROW kPrinterConfigKeys[];
extern const int kPrinterConfigKeysCount;
extern const KEYROW kUserKeys[];
extern const int kUserKeysCount;
extern const KEYROW kWorkflowKeys[];
extern const int kWorkflowKeysCount;
extern const KEYROW kJobKeys[];
extern const int kJobKeysCount;
extern const WATCHED kWatched[];
extern const int kWatchedTotal;

} // namespace RecordKeys
