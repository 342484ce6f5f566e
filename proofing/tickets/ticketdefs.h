#pragma once
#include <cstddef>

// The vocabulary every part of the ticket store speaks: parameter types,
// batch records, ticket identity, the function tables through which tickets
// and containers are reached and the operation codes that travel through
// them. The tables are plain records of function pointers so that they cross
// the exported client interface unchanged; they are written once when their
// object is made and only read afterwards. The size words keep their fixed
// values (they count 32-bit words of the original layout); the tables never
// leave the process, so on 64-bit builds only the slot order matters.

class STICKET;
class MTICKET;
class clFOLDER_VARIABLES;
namespace SysLib {
class MUTEX_INSTANCE;
}

enum PARAM_TYPE : int {
    PARAM_NONE = 0,
    PARAM_POINTER = 1,
    PARAM_INT = 2,
    PARAM_DOUBLE = 3,
    PARAM_STRING = 4,
    PARAM_BINSTR = 5,
    PARAM_VECTOR_SIZE = 6,
    PARAM_LONGLONG = 7,
};

struct BIN_STRING
{
    const char *data;
    int length;
};

struct GETMULTIPAR
{
    const char *key; // null ends the batch
    PARAM_TYPE type;
    void *value;
    int index;
    bool result; // written by the callee
};

struct SETMULTIPAR
{
    const char *key; // null ends the batch
    PARAM_TYPE type;
    const void *value;
    int index;
    bool result; // written by the callee
};

// One zeroed block of count + 1 records for the elements of one vector,
// released with free(); null when memory is short. The get form numbers the
// indexes 0 .. count-1, the set form -1, 1, 2 .. count-1.
GETMULTIPAR *NewGetMultipar(unsigned long count, const char *key, PARAM_TYPE type);
SETMULTIPAR *NewSetMultipar(unsigned long count, const char *key, PARAM_TYPE type);

typedef bool (*WALK_CALLBACK)(void *context, const char *key, PARAM_TYPE type, const void *value, int index);

struct STICKET_WHOAMI
{
    MTICKET *pContainer;  // null for a stand-alone ticket
    int iTicketType;      // 0 .. 49, -2 stand-alone
    int iTicketId;        // 0 .. 0xFFFFFF, -2 stand-alone
    clFOLDER_VARIABLES *pFolderVariables;
    SysLib::MUTEX_INSTANCE *pMutex; // null: the ticket makes a private one
};

struct MTICKET_ACCESS;

struct STICKET_OPTION_WHOAMI
{
    const MTICKET_ACCESS *pContainer;
    int iTicketType;
    int iTicketId;
};

enum {
    TICKET_TYPE_COUNT = 50,
    TICKET_ID_MAX = 0xFFFFFF,
    TICKET_STANDALONE = -2,
    TICKET_ALL = -3,
    TICKET_NOT_YET = -4,
    TICKET_NONE = -1,
    TICKET_LOCK_COUNT = 20,
    TICKET_LOCK_ALL = -2,
    TICKET_OWNER_FORCE = -2,
    TICKET_OWNER_NOBODY = -1,
    NOTIFICATION_ALL = -2,
    WALK_ALL = 8000,
};

enum STICKET_OP : int {
    STICKET_OP_SAVE = 0,
    STICKET_OP_RELEASE = 1,
    STICKET_OP_CLEAR = 2,
    STICKET_OP_SET_PARTIAL = 3,
    STICKET_OP_GET_SIZE = 4,
    STICKET_OP_GET_SIZE_LOADED = 5,
    STICKET_OP_FLUSH_NOTIF = 6,
    STICKET_OP_DEL_NOTIF = 7,
    STICKET_OP_CLOSE_NOTIF = 8,
    STICKET_OP_GET_FOLDER_VARIABLES = 10,
    STICKET_OP_WHOAMI = 11,
    STICKET_OP_GET_INSTANCE = 12,
};

enum MTICKET_OP : int {
    MTICKET_OP_IS_OPEN = 101,
    MTICKET_OP_OPEN = 102,
    MTICKET_OP_CREATE = 103,
    MTICKET_OP_CREATE_NEXT = 104,
    MTICKET_OP_CREATE_CLEAR = 105,
    MTICKET_OP_DELETE = 106,
    MTICKET_OP_CLOSE = 107,
    MTICKET_OP_CREATE_NOTIF = 108,
    MTICKET_OP_RETAIN = 109,
    MTICKET_OP_GET_FOLDER_VARIABLES = 110,
    MTICKET_OP_GET_INSTANCE = 111,
    MTICKET_OP_SET_LOGGER = 112,
};

// One code space: below 100 single-ticket operations, from 100 container
// operations; 98 and 99 live only inside binary ticket streams.
typedef int TICKET_OP;
enum {
    TICKET_OP_SET_MULTIPAR = 98,
    TICKET_OP_NONE = 99,
};

struct STICKET_ACCESS
{
    int size;    // 288
    int version; // 1
    STICKET *handle;
    bool (*GetParameter)(STICKET *, const char *key, PARAM_TYPE, void *value, int index);
    bool (*GetMultiParameter)(STICKET *, GETMULTIPAR *);
    bool (*WalkParameter)(STICKET *, WALK_CALLBACK, void *context, const char *key, int mode);
    void *reserved1[20];
    bool (*SetParameter)(STICKET *, const char *key, PARAM_TYPE, const void *value, int index);
    bool (*SetMultiParameter)(STICKET *, SETMULTIPAR *);
    bool (*MergeTicket)(STICKET *, const STICKET_ACCESS *source, const char *const *partialKeys, bool clearFirst);
    bool (*Operation)(STICKET *, STICKET_OP, void *option);
    bool (*Lock)(STICKET *, int lockId, int *owner, bool lock);
    void *reserved2[20];
    bool (*EnDisNotification)(STICKET *, int notificationHandle, bool enable, const char *const *partialKeys);
    bool (*QueueAfterNotification)(STICKET *, void (*fn)(void *), void *data);
    void *reserved3[19];
};

struct STICKET_NOTIFICATION
{
    int size;    // 288
    int version; // 1
    STICKET *handle;
    bool (*SetParameter)(STICKET *, const char *key, PARAM_TYPE, const void *value, int index);
    bool (*SetMultiParameter)(STICKET *, SETMULTIPAR *);
    bool (*Operation)(STICKET *, STICKET_OP, void *option);
    void *reserved[20];
};

struct MTICKET_NOTIFICATION;

struct MTICKET_ACCESS
{
    int size;    // 316
    int version; // 1
    MTICKET *handle;
    bool remote; // a client container
    bool (*GetParameter)(MTICKET *, int type, int id, const char *key, PARAM_TYPE, void *value, int index);
    bool (*GetMultiParameter)(MTICKET *, int type, int id, GETMULTIPAR *);
    bool (*WalkParameter)(MTICKET *, int type, int id, WALK_CALLBACK, void *context, const char *key, int mode);
    bool (*WalkTickets)(MTICKET *, bool (*fn)(void *context, int type, int id, const STICKET_ACCESS *), void *context, int type);
    void *reserved1[20];
    bool (*SetParameter)(MTICKET *, int type, int id, const char *key, PARAM_TYPE, const void *value, int index);
    bool (*SetMultiParameter)(MTICKET *, int type, int id, SETMULTIPAR *);
    bool (*MergeTicket)(MTICKET *, int type, int id, const STICKET_ACCESS *source, const char *const *partialKeys, bool clearFirst);
    bool (*Operation)(MTICKET *, int type, int id, TICKET_OP, void *option);
    bool (*Lock)(MTICKET *, int type, int id, int lockId, int *owner, bool lock);
    void *reserved2[20];
    bool (*SetNotification)(MTICKET *, int &notificationHandle, const MTICKET_NOTIFICATION *, bool, const char *const *partialKeys);
    bool (*EnDisNotification)(MTICKET *, int type, int id, int notificationHandle, bool enable, const char *const *partialKeys);
    const MTICKET_NOTIFICATION *(*GetNotificationInterface)(MTICKET *);
    bool (*Connect)(MTICKET *, const MTICKET_NOTIFICATION *, bool, const char *const *);
    const STICKET_ACCESS *(*CreateTicket)(MTICKET *, int type, int id, const char *const *partialKeys);
    const STICKET_ACCESS *(*CreateNextTicket)(MTICKET *, int type, int *id);
    bool (*SetNotification2)(MTICKET *, int &notificationHandle, const MTICKET_NOTIFICATION *, const int *types, const char *const *partialKeys);
    bool (*Connect2)(MTICKET *, const MTICKET_NOTIFICATION *, const int *types, const char *const *partialKeys);
    bool (*QueueAfterNotification)(MTICKET *, int type, int id, void (*fn)(void *), void *data);
    void *reserved3[17];
};

struct MTICKET_NOTIFICATION
{
    int size;    // 200
    int version; // 1
    void *context;
    bool remote;
    bool (*SetParameter)(void *context, int type, int id, const char *key, PARAM_TYPE, const void *value, int index);
    bool (*SetMultiParameter)(void *context, int type, int id, SETMULTIPAR *);
    bool (*Operation)(void *context, int type, int id, TICKET_OP, void *option);
    bool (*Lock)(void *context, int type, int id, int lockId, int *owner, bool lock);
    void *reserved1[20];
    bool (*ClientConnect)(void *context, int &notificationHandle, const MTICKET_NOTIFICATION *, bool, const char *const *);
    bool (*EnDisNotification)(void *context, int type, int id, int notificationHandle, bool enable, const char *const *partialKeys);
    bool (*ClientConnect2)(void *context, int &notificationHandle, const MTICKET_NOTIFICATION *, const int *types, const char *const *);
    void *reserved2[19];
};

enum {
    STICKET_ACCESS_SIZE = 288,
    STICKET_NOTIFICATION_SIZE = 288,
    MTICKET_ACCESS_SIZE = 316,
    MTICKET_NOTIFICATION_SIZE = 200,
    TICKET_TABLE_VERSION = 1,
};

// Lets a host make tickets and containers without linking to the classes.
struct STICKET_INSTANCE
{
    int size;    // 96
    int version; // 1
    const STICKET_ACCESS *(*Create)(const char *fileName);
    void (*Destroy)(const STICKET_ACCESS *&table);
    int four; // 4, no reader
    void *reserved[19];
};

struct MTICKET_INSTANCE
{
    int size;    // 100
    int version; // 1
    const MTICKET_ACCESS *(*CreateL)(const char *folder, const char *persistentTypes);
    const MTICKET_ACCESS *(*CreateC)();
    void (*Destroy)(const MTICKET_ACCESS *&table);
    int four; // 4, no reader
    void *reserved[19];
};

extern "C" {
extern const STICKET_INSTANCE STicketInstance;
extern const STICKET_INSTANCE *const hSTicketInstance;
}
