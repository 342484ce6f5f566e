#pragma once
// The connector's client interface: plain exported functions over the
// communication objects and the process-wide connection list. Every
// function except ComInitialize, ComTerminate and the two instance getters
// takes a context pointer first that it does not read; results are 0 or a
// code from -2001 to -2100. Any thread may call them.
#include "proofing/connector/connectlist.h"

#include <cstddef>
#include <cstdint>

#define PELVAR_EXPORT __attribute__((visibility("default")))

enum {
    COM_SIZE_MISMATCH = -2001,
    COM_BAD_TICKET_TYPE = -2002,
    COM_UNKNOWN_OPERATION = -2003,
    COM_NO_SERVER = -2005,
    COM_NO_CALLBACK_SERVER = -2006,
    COM_IDS_UNREADABLE = -2009,
    COM_RECORD_UNREADABLE = -2011,
    COM_RECORD_UNWRITABLE = -2012,
    COM_NO_CONNECTION = -2015,
    COM_NOT_CREATED = -2016,
    COM_NOT_DELETED = -2019,
};

// The login record: 1800 bytes owned by the caller from ComInit to ComFree.
// hConnection holds a 32-bit token of the communication object after
// ComInit and the connection handle after ComLogin; the two pointers take
// 8 bytes each at 796 and 804.
#pragma pack(push, 1)
struct TLogin
{
    int32_t iSize;             // 1800; pKeyList is read only from a record that large
    char cUserName[128];
    char cUserPassword[260];   // clear in, its MD5 digest after ComLogin
    char cLocalEndpoint[128];
    char cServerAddress[128];
    int32_t iServerPort;
    char reserved1[128];
    int32_t hConnection;
    int32_t iUserID;           // in: the client kind; out: the answered user id
    int32_t iAccessLevel;
    int32_t reserved2;
    void *pComObject;
    const char *const *pKeyList;
    char reserved3[1800 - 812];
};

// The job record of ComSendJob.
struct TJobIdentification
{
    int32_t reserved;
    int32_t iUserID;
    int32_t iWorkflowID;
    int32_t iTicketID;
    char cUserPassword[128];
    int32_t iMultiFileMagic;
};
#pragma pack(pop)
static_assert(sizeof(TLogin) == 1800, "login record layout");
static_assert(offsetof(TLogin, hConnection) == 780, "login record layout");
static_assert(offsetof(TLogin, pComObject) == 796, "login record layout");
static_assert(offsetof(TLogin, pKeyList) == 804, "login record layout");
static_assert(sizeof(TJobIdentification) == 148, "job record layout");

extern "C" {
PELVAR_EXPORT extern const double PelvarVersionNumber;
PELVAR_EXPORT extern const char PelvarVersionString[];

PELVAR_EXPORT int ComInitialize();
PELVAR_EXPORT int ComTerminate(void **block);
PELVAR_EXPORT int ComIsAlive(void *ctx, const char *address, int port);
PELVAR_EXPORT int ComEcho(void *ctx, const char *address, int port);
PELVAR_EXPORT int ComInit(void *ctx, TLogin *login);
PELVAR_EXPORT int ComLogin(void *ctx, TLogin *login);
PELVAR_EXPORT int ComLogout(void *ctx, int handle);
PELVAR_EXPORT int ComFree(void *ctx, TLogin *login);
PELVAR_EXPORT const MTICKET_ACCESS *ComGetClientContainer(void *ctx, int handle);
PELVAR_EXPORT int ComGetParameter(void *ctx, int handle, int type, int operation, int id, int *size, void *data);
PELVAR_EXPORT int ComSetParameter(void *ctx, int handle, int type, int operation, int id, int *size, void *data);
PELVAR_EXPORT int ComSetCallback(void *ctx, int handle, void *user, GUINOTIFICATION callback);
PELVAR_EXPORT int ComSetCallback2(void *ctx, int handle, void *user, GUI2NOTIFICATION callback, int *notificationId);
PELVAR_EXPORT int ComSendCommand(void *ctx, int handle, const char *command, int length, void *data);
PELVAR_EXPORT int ComPutFile(void *ctx, int handle, const char *first, const char *second);
PELVAR_EXPORT int ComPutFileSync(void *ctx, int handle, const char *first, const char *second);
PELVAR_EXPORT int ComGetFile(void *ctx, int handle, const char *first, const char *second);
PELVAR_EXPORT int ComGetFileSync(void *ctx, int handle, const char *first, const char *second);
PELVAR_EXPORT int ComSendJob(void *ctx, int handle, TJobIdentification *job, const char *path, const char *name);
// A memory job (ComSendJob with the path "$(MEMAPI)") names its block by a
// token in iWorkflowID and its length in iMultiFileMagic; the block stays
// the caller's and must live until the token is released.
PELVAR_EXPORT int ComRegisterMemoryBlock(void *ctx, const void *block, int length);
PELVAR_EXPORT int ComReleaseMemoryBlock(void *ctx, int token);
// The reason, in words for a user, why the last call of the calling thread
// that talks to a server failed (empty after a success): copied into `text`
// (cut to size - 1 bytes and ended with a NUL); answers the full length.
PELVAR_EXPORT int ComLastError(void *ctx, char *text, int size);
PELVAR_EXPORT const STICKET_INSTANCE *ComGetSTicketInstance();
PELVAR_EXPORT const MTICKET_INSTANCE *ComGetMTicketInstance();

// The plug-in factory as a plain function: with the plug-in type id it
// answers a new instance (reference count 1) whose first word points to
// the interface table below; any other type id gives null.
PELVAR_EXPORT void *PelvarFactory(void *allocator, const uint8_t *typeId);
}

// The interface table of a factory instance, in slot order.
struct PelvarInterface
{
    void *reserved;
    int32_t (*QueryInterface)(void *instance, const uint8_t *interfaceId, void **result);
    uint32_t (*AddRef)(void *instance);
    uint32_t (*Release)(void *instance);
    int (*ComInitialize)();
    int (*ComTerminate)(void **);
    int (*ComInit)(void *, TLogin *);
    int (*ComIsAlive)(void *, const char *, int);
    int (*ComEcho)(void *, const char *, int);
    int (*ComLogin)(void *, TLogin *);
    int (*ComLogout)(void *, int);
    int (*ComFree)(void *, TLogin *);
    const MTICKET_ACCESS *(*ComGetClientContainer)(void *, int);
    int (*ComGetParameter)(void *, int, int, int, int, int *, void *);
    int (*ComSetParameter)(void *, int, int, int, int, int *, void *);
    int (*ComSetCallback)(void *, int, void *, GUINOTIFICATION);
    int (*ComSendCommand)(void *, int, const char *, int, void *);
    int (*ComPutFile)(void *, int, const char *, const char *);
    int (*ComGetFile)(void *, int, const char *, const char *);
    int (*ComSendJob)(void *, int, TJobIdentification *, const char *, const char *);
    int (*ComPutFileSync)(void *, int, const char *, const char *);
    const STICKET_INSTANCE *STicketInstance;
    const MTICKET_INSTANCE *MTicketInstance;
    int (*ComSetCallback2)(void *, int, void *, GUI2NOTIFICATION, int *);
    int (*ComGetFileSync)(void *, int, const char *, const char *);
};

// The ids of the factory convention (16 bytes each, in text order).
extern const uint8_t kPelvarPluginTypeId[16];
extern const uint8_t kPelvarInterfaceId[16];
extern const uint8_t kPelvarUnknownInterfaceId[16];

// For tests: the communication object of a token (hConnection after
// ComInit), or null.
class clCOMBase;
clCOMBase *ComObjectOfToken(int token);
