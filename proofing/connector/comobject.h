#pragma once
#include "proofing/connector/clientapi.h"
#include "proofing/connector/clsoap.h"

#include <string>

class clFOLDER_VARIABLES;

// A client of the proofing server inside this process: the base of the
// communication objects, with the operations the client API forwards as
// virtual functions and harmless defaults. Its connections are entries of
// the process-wide connection list whose pCom points to it (as its
// clSessionOwner). Used from the caller's threads; the connection list
// locks itself.
class clCOMBase : public clSessionOwner
{
public:
    clCOMBase();
    ~clCOMBase() override = default;
    clCOMBase(const clCOMBase &) = delete;
    clCOMBase &operator=(const clCOMBase &) = delete;

    clSOAP *Session() override { return nullptr; }
    int ServerType() const override { return m_serverType; }
    virtual int GetServerType() { return m_serverType; }
    // A new connection entry to "http://address:port" (an older one of the
    // same endpoint is erased, not logged out); its connection id.
    virtual int SetRemoteAddress(const char *address, int port);
    int AddPeerConnection(const char *address, int port) override { return SetRemoteAddress(address, port); }
    virtual long isAlive(const char *, int) { return 0; }
    virtual int StartServerThread(int, int, const char *) { return 0; }
    virtual int Login(TLogin *) { return 0; }
    virtual int Logout(int) { return 0; }
    virtual int GetParameter(int, int, int, int, int *, void *) { return 0; }
    virtual int SetParameter(int, int, int, int, int *, void *) { return 0; }
    virtual int PutFile(int, const std::string &, const std::string &) { return 0; }
    virtual int PutFileSync(int, const std::string &, const std::string &) { return 0; }
    virtual int GetFile(int, const std::string &, const std::string &) { return 0; }
    virtual int GetFileSync(int, const std::string &, const std::string &) { return 0; }
    virtual int SendJob(int, const TJobIdentification *, const std::string &, const std::string &) { return 0; }
    virtual int SendCommand(int, const char *, int, void *) { return 0; }
    virtual long Echo(const char *, int) { return 0; }
    virtual bool ConnectToTicketContainer(int, const int *, const char *const *) { return false; }
    virtual int SetCallback(int, void *, GUINOTIFICATION) { return 0; }
    virtual int SetCallback2(int, void *, GUI2NOTIFICATION, int *) { return 0; }

    static std::string GetFileName(const std::string &path);
    static std::string GetPath(const std::string &path);
    static long long GetFileSize(const std::string &path);
    static int GetSizeofStruct(int ticketType);
    const std::string &BaseFolder() const { return m_baseFolder; }

protected:
    int m_serverType = 0;
    std::string m_baseFolder; // the folder above the program's folder
};

// The communication object over SOAP: the session with its callback server
// and send-job queue, and the client's folder variables.
class clCOMSOAP : public clCOMBase
{
public:
    clCOMSOAP(const MTICKET_ACCESS *localContainer, bool probeOnly);
    ~clCOMSOAP() override;

    clSOAP *Session() override { return m_session; }
    clFOLDER_VARIABLES *FolderVariables() override { return m_folderVariables; }
    // The server the callback server must be reachable from; its local
    // address is the one bound (set before StartServerThread).
    void SetServerAddress(const std::string &address) { m_serverAddress = address; }

    long isAlive(const char *address, int port) override;
    int StartServerThread(int serverType, int port, const char *clientData) override;
    int Login(TLogin *login) override;
    int Logout(int handle) override;
    int GetParameter(int handle, int type, int operation, int id, int *size, void *data) override;
    int SetParameter(int handle, int type, int operation, int id, int *size, void *data) override;
    int PutFile(int handle, const std::string &local, const std::string &remote) override;
    int PutFileSync(int handle, const std::string &local, const std::string &remote) override;
    int GetFile(int handle, const std::string &local, const std::string &remote) override;
    int GetFileSync(int handle, const std::string &local, const std::string &remote) override;
    int SendJob(int handle, const TJobIdentification *job, const std::string &path, const std::string &name) override;
    int SendCommand(int handle, const char *command, int length, void *data) override;
    long Echo(const char *address, int port) override;
    bool ConnectToTicketContainer(int handle, const int *types, const char *const *keys) override;
    int SetCallback(int handle, void *user, GUINOTIFICATION callback) override;
    int SetCallback2(int handle, void *user, GUI2NOTIFICATION callback, int *notificationId) override;

    int LocalPort() const { return m_localPort; }

private:
    // The connection of this object with the handle, or null; the pointer
    // stays valid until the entry is erased.
    ConnectEntry *Entry(int handle);

    clSOAP *m_session;
    clFOLDER_VARIABLES *m_folderVariables;
    int m_localPort = 0;
    std::string m_serverAddress;
};
