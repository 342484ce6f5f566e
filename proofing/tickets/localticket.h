#pragma once
#include "proofing/tickets/ticketdefs.h"

#include <cstddef>

// Plain functions over any container's MTICKET_ACCESS table (local or
// client): create, delete, count and list tickets, copy a printer, user,
// workflow or job ticket into a caller's fixed record and write a record
// back, list and watch the keys notification clients follow. They hold no
// lock of their own; every ticket access goes through the table's slots.
// Results: 0 success, -2008 a ticket cannot be opened, -2016 not created,
// -2019 not deleted, -2100 no ticket of the type.

enum {
    LOCALTICKET_OK = 0,
    LOCALTICKET_NOT_OPENED = -2008,
    LOCALTICKET_NOT_CREATED = -2016,
    LOCALTICKET_NOT_DELETED = -2019,
    LOCALTICKET_NO_TICKET = -2100,
};

// The records are byte layouts owned by the caller; the key maps give the
// byte position of every field. A text field holds a NUL-terminated text
// bounded to its room.
struct TPrinterConfigParameter
{
    unsigned char bytes[3156];
};

// "User/Password" at 416 is the last field; its room here is 260 bytes.
struct TUserParameter
{
    unsigned char bytes[416 + 260];
};

// Position 4: number of connected users, 12: number of connected printers.
struct TWorkflowParameter
{
    unsigned char bytes[8992];
};

// A colour of a job: its name (NUL-terminated) at the start of 428 bytes.
struct TJobColorEntry
{
    char bytes[428];
};

// A file of a job: its name (NUL-terminated) at position 4 of 264 bytes.
struct TJobFileEntry
{
    char bytes[264];
};

// The job record on this 64-bit build: every listed position stays; the
// capacities of the two caller arrays are the int32 fields "Input/ColorCount"
// (608) and "Input/FileCount" (616); the 4-byte slots 612 and 620 stay zero
// and the two array pointers follow the listed extent (11452), 8-aligned.
struct TJobParameter
{
    unsigned char bytes[11456];
    TJobColorEntry *colors;
    TJobFileEntry *files;
};
static_assert(offsetof(TJobParameter, colors) == 11456, "job record layout");
static_assert(offsetof(TJobParameter, files) == 11464, "job record layout");
static_assert(sizeof(TJobParameter) == 11472, "job record layout");

int localTicketCreateTicket(const MTICKET_ACCESS *access, int type, int &id);
int localTicketDeleteTicket(const MTICKET_ACCESS *access, int type, int &id);
int localTicketGetCount(const MTICKET_ACCESS *access, int type);
int localTicketGetIds(const MTICKET_ACCESS *access, int type, int *count, int *ids);
// Reallocates *list (realloc, from the caller's pointer, may be null) to the
// watched keys of the type, or of every type for -1, and a null; the caller
// frees it. Answers the number of entries, the null included (0 when memory
// is short; *list is then unchanged).
int localTicketGetKeyList(const MTICKET_ACCESS *access, int type, const char ***list);
int localTicketGetPrinterConfigInfo(const MTICKET_ACCESS *access, int id, TPrinterConfigParameter *record);
int localTicketGetUserInfo(const MTICKET_ACCESS *access, int id, TUserParameter *record);
int localTicketGetWorkflowInfo(const MTICKET_ACCESS *access, int type, int id, TWorkflowParameter *record);
int localTicketGetJobInfo(const MTICKET_ACCESS *access, int id, TJobParameter *record);
bool localTicketSetNotification(const MTICKET_ACCESS *access, int &handle, const MTICKET_NOTIFICATION *notification);
int localTicketSetParameter(const MTICKET_ACCESS *access, int type, int id, void *record);

// The default notification types of a client kind (a static type list).
const int *GetDefaultEnabled(int clientKind, int accessLevel);
bool TicketIsAccessible(int owner, int user, int accessLevel);
