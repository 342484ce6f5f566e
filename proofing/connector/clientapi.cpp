#include "proofing/connector/clientapi.h"

#include "proofing/connector/comobject.h"
#include "proofing/connector/transfer_p.h"
#include "proofing/tickets/localticket.h"
#include "proofing/tickets/md5.h"
#include "proofing/tickets/mticket.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

// The communication objects ComInit made, by their 32-bit token (the login
// record's 32-bit hConnection cannot hold an address on this platform).
std::mutex g_objectsMutex; // guards g_objects, g_nextToken
std::map<int, clCOMSOAP *> g_objects;
int g_nextToken = 0;

int AddObject(clCOMSOAP *object)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    const int token = NextFreeToken(g_objects, g_nextToken);
    g_objects[token] = object;
    return token;
}

// The registered object at an address (a caller's record may hold anything).
clCOMSOAP *KnownObject(const void *address)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    for (const auto &entry : g_objects)
        if (entry.second == address)
            return entry.second;
    return nullptr;
}

clCOMSOAP *TakeObject(const void *address)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    for (auto it = g_objects.begin(); it != g_objects.end(); ++it) {
        if (it->second == address) {
            clCOMSOAP *object = it->second;
            g_objects.erase(it);
            return object;
        }
    }
    return nullptr;
}

// The communication object of a connection handle, or null (handle 0, no
// such connection, or a connection no Com object made).
clCOMBase *ObjectOfHandle(int handle)
{
    if (handle == 0)
        return nullptr;
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    const ConnectEntry *e = list->get(handle);
    if (!e || !e->pCom)
        return nullptr;
    return dynamic_cast<clCOMBase *>(static_cast<clSessionOwner *>(e->pCom));
}

std::string Text(const char *text)
{
    return text ? text : "";
}

std::string Bounded(const char *field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

void Digest(char *password, size_t width)
{
    const std::string clear = Bounded(password, width);
    MD5_CTX context;
    MD5Init(&context, 0);
    MD5Update(&context, reinterpret_cast<unsigned char *>(const_cast<char *>(clear.data())),
              static_cast<unsigned int>(clear.size()));
    MD5Final(&context);
    static const char digits[] = "0123456789ABCDEF";
    std::memset(password, 0, width);
    for (int i = 0; i < 16; ++i) {
        password[2 * i] = digits[context.digest[i] >> 4];
        password[2 * i + 1] = digits[context.digest[i] & 0x0F];
    }
}

// A failure code, with `reason` noted where no failed call said why.
int Failed(int code, const std::string &reason)
{
    if (LastCallFailure().empty())
        NoteCallFailure(reason);
    return code;
}

} // namespace

clCOMBase *ComObjectOfToken(int token)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    auto it = g_objects.find(token);
    return it == g_objects.end() ? nullptr : it->second;
}

extern "C" {

const double PelvarVersionNumber = 0;
const char PelvarVersionString[] = "@(#)PROGRAM:Pelvar  PROJECT:Lomvard  BUILT:" __DATE__ " " __TIME__ "\n";

int ComInitialize()
{
    return 0;
}

int ComTerminate(void **block)
{
    if (block) {
        std::free(*block);
        *block = nullptr;
    }
    return 0;
}

int ComIsAlive(void *, const char *address, int port)
{
    NoteCallFailure(std::string());
    clCOMSOAP probe(nullptr, true);
    if (probe.isAlive(address, port) > 0)
        return 0;
    return Failed(COM_NO_SERVER, std::string("no proofing server answers at ") + (address ? address : ""));
}

int ComEcho(void *, const char *address, int port)
{
    clCOMSOAP probe(nullptr, true);
    return static_cast<int>(probe.Echo(address, port));
}

int ComInit(void *, TLogin *login)
{
    NoteCallFailure(std::string());
    if (!login)
        return COM_NO_CALLBACK_SERVER;
    const std::string name = "RM-QV-GUI." + Bounded(login->cUserName, sizeof login->cUserName);
    clCOMSOAP *object = new clCOMSOAP(nullptr, false);
    object->SetServerAddress(Bounded(login->cServerAddress, sizeof login->cServerAddress));
    const int started = object->StartServerThread(2, SOAP_FIRST_LOCAL_PORT, name.substr(0, 127).c_str());
    if (started < 0) {
        login->hConnection = 0;
        delete object;
        char text[96];
        std::snprintf(text, sizeof text, "no local callback port free (%d to %d)", SOAP_FIRST_LOCAL_PORT,
                      SOAP_FIRST_LOCAL_PORT + SOAP_PORT_RANGE - 1);
        NoteCallFailure(text);
        return COM_NO_CALLBACK_SERVER;
    }
    std::snprintf(login->cLocalEndpoint, sizeof login->cLocalEndpoint, "%s", object->Session()->LocalEndpoint());
    login->hConnection = AddObject(object);
    login->pComObject = object;
    return 0;
}

int ComLogin(void *, TLogin *login)
{
    NoteCallFailure(std::string());
    clCOMSOAP *object = login ? KnownObject(login->pComObject) : nullptr;
    if (!object)
        return Failed(COM_NO_SERVER, "the login record has no communication object of ComInit");
    const int kind = login->iUserID;
    Digest(login->cUserPassword, sizeof login->cUserPassword);
    const std::string server = Bounded(login->cServerAddress, sizeof login->cServerAddress);
    if (object->isAlive(server.c_str(), login->iServerPort) < 0)
        return Failed(COM_NO_SERVER, "no proofing server answers at " + server);
    const int result = object->Login(login);
    login->iUserID = result;
    if (result < 0)
        return Failed(result, "the login was not answered");
    const char *const *keys = login->iSize >= static_cast<int32_t>(sizeof(TLogin)) ? login->pKeyList : nullptr;
    if (!object->ConnectToTicketContainer(login->hConnection, GetDefaultEnabled(kind, login->iAccessLevel), keys))
        return Failed(COM_NO_SERVER, "the ticket connection with the server failed");
    return 0;
}

int ComLogout(void *, int handle)
{
    if (clCOMBase *object = ObjectOfHandle(handle))
        object->Logout(handle);
    return 0;
}

int ComFree(void *, TLogin *login)
{
    if (!login)
        return 0;
    delete TakeObject(login->pComObject);
    login->pComObject = nullptr;
    return 0;
}

const MTICKET_ACCESS *ComGetClientContainer(void *, int handle)
{
    if (handle == 0)
        return nullptr;
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    const ConnectEntry *e = list->get(handle);
    return e ? e->pClientContainer : nullptr;
}

int ComGetParameter(void *, int handle, int type, int operation, int id, int *size, void *data)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->GetParameter(handle, type, operation, id, size, data) : COM_NO_CONNECTION;
}

int ComSetParameter(void *, int handle, int type, int operation, int id, int *size, void *data)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->SetParameter(handle, type, operation, id, size, data) : COM_NO_CONNECTION;
}

int ComSetCallback(void *, int handle, void *user, GUINOTIFICATION callback)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->SetCallback(handle, user, callback) : COM_NO_CONNECTION;
}

int ComSetCallback2(void *, int handle, void *user, GUI2NOTIFICATION callback, int *notificationId)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->SetCallback2(handle, user, callback, notificationId) : COM_NO_CONNECTION;
}

int ComSendCommand(void *, int handle, const char *command, int length, void *data)
{
    if (handle == 0) {
        if (!command || !std::strstr(command, "local.connect") || !data || length < static_cast<int>(sizeof(void *)))
            return 0;
        void *address = nullptr;
        std::memcpy(&address, data, sizeof address);
        clCOMSOAP *object = KnownObject(address);
        return object ? object->SendCommand(0, command, length, data) : 0;
    }
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->SendCommand(handle, command, length, data) : COM_NO_CONNECTION;
}

int ComPutFile(void *, int handle, const char *first, const char *second)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->PutFile(handle, Text(first), Text(second)) : COM_NO_CONNECTION;
}

int ComPutFileSync(void *, int handle, const char *first, const char *second)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->PutFileSync(handle, Text(first), Text(second)) : COM_NO_CONNECTION;
}

int ComGetFile(void *, int handle, const char *first, const char *second)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->GetFile(handle, Text(first), Text(second)) : COM_NO_CONNECTION;
}

int ComGetFileSync(void *, int handle, const char *first, const char *second)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->GetFileSync(handle, Text(first), Text(second)) : COM_NO_CONNECTION;
}

int ComSendJob(void *, int handle, TJobIdentification *job, const char *path, const char *name)
{
    clCOMBase *object = ObjectOfHandle(handle);
    return object ? object->SendJob(handle, job, Text(path), Text(name)) : COM_NO_CONNECTION;
}

int ComRegisterMemoryBlock(void *, const void *block, int length)
{
    return length < 0 ? 0 : RegisterMemoryBlock(block, static_cast<size_t>(length));
}

int ComReleaseMemoryBlock(void *, int token)
{
    ReleaseMemoryBlock(token);
    return 0;
}

int ComLastError(void *, char *text, int size)
{
    const std::string &reason = LastCallFailure();
    if (text && size > 0) {
        const size_t n = std::min(reason.size(), static_cast<size_t>(size - 1));
        std::memcpy(text, reason.data(), n);
        text[n] = '\0';
    }
    return static_cast<int>(std::min<size_t>(reason.size(), INT32_MAX));
}

const STICKET_INSTANCE *ComGetSTicketInstance()
{
    return hSTicketInstance;
}

const MTICKET_INSTANCE *ComGetMTicketInstance()
{
    return hMTicketInstance;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The plug-in factory

const uint8_t kPelvarPluginTypeId[16] = {0x5C, 0xDE, 0xF0, 0xB8, 0x6C, 0xFC, 0x11, 0xD8,
                                         0xA3, 0x65, 0x00, 0x30, 0x65, 0xB1, 0x34, 0x6E};
const uint8_t kPelvarInterfaceId[16] = {0x33, 0xFC, 0x3B, 0x14, 0x6C, 0xFF, 0x11, 0xD8,
                                        0xAB, 0x09, 0x00, 0x30, 0x65, 0xB1, 0x34, 0x6E};
const uint8_t kPelvarUnknownInterfaceId[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

namespace {

const uint8_t kFactoryId[16] = {0x54, 0xF8, 0x4A, 0x66, 0x6C, 0xFC, 0x11, 0xD8,
                                0x86, 0xEA, 0x00, 0x30, 0x65, 0xB1, 0x34, 0x6E};

struct FactoryInstance
{
    const PelvarInterface *table; // first word: the interface table
    PelvarInterface storage;
    uint8_t factoryId[16];
    std::atomic<uint32_t> references;
};

uint32_t InstanceAddRef(void *instance)
{
    return instance ? ++static_cast<FactoryInstance *>(instance)->references : 0;
}

uint32_t InstanceRelease(void *instance)
{
    if (!instance)
        return 0;
    FactoryInstance *self = static_cast<FactoryInstance *>(instance);
    const uint32_t left = --self->references;
    if (left == 0)
        delete self;
    return left;
}

int32_t InstanceQueryInterface(void *instance, const uint8_t *interfaceId, void **result)
{
    if (!instance || !interfaceId)
        return static_cast<int32_t>(0x8000FFFF);
    if (std::memcmp(interfaceId, kPelvarInterfaceId, 16) == 0
        || std::memcmp(interfaceId, kPelvarUnknownInterfaceId, 16) == 0) {
        InstanceAddRef(instance);
        if (result)
            *result = instance;
        return 0;
    }
    if (result)
        *result = nullptr;
    return static_cast<int32_t>(0x80000004);
}

} // namespace

extern "C" void *PelvarFactory(void *, const uint8_t *typeId)
{
    if (!typeId || std::memcmp(typeId, kPelvarPluginTypeId, 16) != 0)
        return nullptr;
    FactoryInstance *instance = new (std::nothrow) FactoryInstance();
    if (!instance)
        return nullptr;
    PelvarInterface &t = instance->storage;
    t.reserved = nullptr;
    t.QueryInterface = &InstanceQueryInterface;
    t.AddRef = &InstanceAddRef;
    t.Release = &InstanceRelease;
    t.ComInitialize = &ComInitialize;
    t.ComTerminate = &ComTerminate;
    t.ComInit = &ComInit;
    t.ComIsAlive = &ComIsAlive;
    t.ComEcho = &ComEcho;
    t.ComLogin = &ComLogin;
    t.ComLogout = &ComLogout;
    t.ComFree = &ComFree;
    t.ComGetClientContainer = &ComGetClientContainer;
    t.ComGetParameter = &ComGetParameter;
    t.ComSetParameter = &ComSetParameter;
    t.ComSetCallback = &ComSetCallback;
    t.ComSendCommand = &ComSendCommand;
    t.ComPutFile = &ComPutFile;
    t.ComGetFile = &ComGetFile;
    t.ComSendJob = &ComSendJob;
    t.ComPutFileSync = &ComPutFileSync;
    t.STicketInstance = &STicketInstance;
    t.MTicketInstance = &MTicketInstance;
    t.ComSetCallback2 = &ComSetCallback2;
    t.ComGetFileSync = &ComGetFileSync;
    instance->table = &instance->storage;
    std::memcpy(instance->factoryId, kFactoryId, 16);
    instance->references = 1;
    return instance;
}
