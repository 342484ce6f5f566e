// Pelvar: lists a proofing server's workflows and their printers, prints the
// printer of one workflow, or sends one file as a job into a workflow,
// through the connector's exported client API as any outside caller would.
//
// Usage: Pelvar <address> QVWorkflow | QVPrinter <workflow> | QVSendJob <workflow> <file>
//
// The user, password and client name come from the environment
// (LOMVARD_PELVAR_USER, LOMVARD_PELVAR_PASSWORD, LOMVARD_PELVAR_CLIENT) or
// from an owner-only file (LOMVARD_PELVAR_CONFIG, else
// $XDG_CONFIG_HOME/lomvard/pelvar.conf) of "user=", "password=" and
// "client=" lines; never from the command line. LOMVARD_PELVAR_WAIT gives
// the seconds a job transfer may take (default 3600), LOMVARD_PELVAR_LIMIT
// the seconds everything else of a command may take (default 120): the
// program then ends with status 1 whatever the server does. Every failure
// is said on standard error and ends with a status other than 0 (2: the
// command line is wrong).
#include "proofing/connector/clientapi.h"
#include "proofing/tickets/localticket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kServerPort = 50005;
constexpr int kClientKind = 0x1F17181B;
constexpr size_t kRecordSize = 540;
constexpr size_t kPathOffset = 282;
constexpr size_t kPathRoom = 258;

struct Credentials
{
    std::string user;
    std::string password;
    std::string client;
};

std::string ConfigPath()
{
    if (const char *path = std::getenv("LOMVARD_PELVAR_CONFIG"))
        return path;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"))
        return std::string(xdg) + "/lomvard/pelvar.conf";
    if (const char *home = std::getenv("HOME"))
        return std::string(home) + "/.config/lomvard/pelvar.conf";
    return std::string();
}

// False (with a message naming no secret) when the file exists but others
// may read it.
bool ReadConfig(Credentials &c)
{
    const std::string path = ConfigPath();
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return true;
    if ((info.st_mode & 077) != 0 || info.st_uid != ::getuid()) {
        std::fprintf(stderr, "Pelvar: %s must belong to the user and be readable by the owner only\n", path.c_str());
        return false;
    }
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "user")
            c.user = value;
        else if (key == "password")
            c.password = value;
        else if (key == "client")
            c.client = value;
    }
    return true;
}

void FromEnvironment(Credentials &c)
{
    if (const char *v = std::getenv("LOMVARD_PELVAR_USER"))
        c.user = v;
    if (const char *v = std::getenv("LOMVARD_PELVAR_PASSWORD"))
        c.password = v;
    if (const char *v = std::getenv("LOMVARD_PELVAR_CLIENT"))
        c.client = v;
}

void Put(char *field, size_t room, const std::string &text)
{
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

std::string GetFileName(const std::string &path)
{
    if (path.empty())
        return std::string();
    std::string copy = path;
    for (char &ch : copy)
        if (ch == '\\')
            ch = '/';
    const size_t slash = copy.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 1: sent; 2: a preview arrived; -1: the job was not sent.
std::atomic<int> g_completion{0};
std::mutex g_reasonMutex; // guards g_jobReason
std::string g_jobReason;  // why the job was not sent, from the thread that gave up

std::string LastError()
{
    char text[1024];
    ComLastError(nullptr, text, sizeof text);
    return text;
}

int GUINotification(void *user, int code, int, int, int, int, PARAM_TYPE, const char *)
{
    std::atomic<int> *flag = static_cast<std::atomic<int> *>(user);
    if (code == 11) {
        flag->store(1);
    } else if (code == 6) {
        flag->store(2);
    } else if (code == 12) {
        // Given on the thread whose transfer failed: its reason is at hand.
        const std::string reason = LastError();
        {
            std::lock_guard<std::mutex> lock(g_reasonMutex);
            g_jobReason = reason;
        }
        flag->store(-1);
    }
    return 1;
}

bool CollectTicketId(void *context, int, int id, const STICKET_ACCESS *)
{
    static_cast<std::vector<int> *>(context)->push_back(id);
    return true;
}

bool ReadInt(const MTICKET_ACCESS *c, int type, int id, const char *key, int &value)
{
    return c->GetParameter(c->handle, type, id, key, PARAM_INT, &value, -1);
}

std::string ReadString(const MTICKET_ACCESS *c, int type, int id, const char *key)
{
    const char *value = nullptr;
    if (!c->GetParameter(c->handle, type, id, key, PARAM_STRING, &value, -1) || !value)
        return std::string();
    return value;
}

// The printer name of a workflow; false when it has no printer.
bool PrinterOf(const MTICKET_ACCESS *c, int workflow, std::string &name)
{
    int printer = -1;
    if (!ReadInt(c, 2, workflow, "Workflow/ConnectedPrinter/ID", printer) || printer == -1)
        return false;
    name = ReadString(c, 7, printer, "Output/Prn/Info/Manufacturer/PrnName");
    return true;
}

// The first workflow of the walk with the name, or -1.
int FindWorkflow(const MTICKET_ACCESS *c, const std::vector<int> &ids, const std::string &name)
{
    for (int id : ids)
        if (ReadString(c, 2, id, "Workflow/Name") == name)
            return id;
    return -1;
}

// A count of seconds from the environment, or the default.
int SecondsFrom(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    if (!text)
        return fallback;
    char *end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return end != text && !*end && seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : fallback;
}

int Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char *format, ...)
{
    std::fflush(stdout);
    std::fputs("Pelvar: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "Pelvar: %s\nusage: Pelvar <address> QVWorkflow | QVPrinter <workflow> | QVSendJob <workflow> <file>\n",
                 why);
    return 2;
}

// Ends the program when its whole time is up, whatever a server does: the
// reason goes to standard error and the status is 1. Stopped (and joined)
// when the command ends in time.
class RunLimit
{
public:
    explicit RunLimit(int seconds) : m_seconds(seconds), m_thread([this] { watch(); }) {}
    ~RunLimit()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    RunLimit(const RunLimit &) = delete;
    RunLimit &operator=(const RunLimit &) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::seconds(m_seconds), [this] { return m_done; }))
            return;
        std::fflush(stdout);
        std::fprintf(stderr, "Pelvar: the command did not end within %d s (the proofing server is too slow)\n",
                     m_seconds);
        std::fflush(stderr);
        std::_Exit(1); // nothing is written that an early end could leave half done
    }

    const int m_seconds;
    std::mutex m_mutex; // guards m_done
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage("an address and a command are needed");
    const std::string address = argv[1];
    const std::string command = argv[2];
    const int needed = command == "QVWorkflow" ? 3 : command == "QVPrinter" ? 4 : command == "QVSendJob" ? 5 : 0;
    if (needed == 0)
        return Usage(("unknown command \"" + command + "\"").c_str());
    if (argc != needed)
        return Usage(("wrong number of arguments for " + command).c_str());
    if (address.size() > 127)
        return Fail("the address is longer than 127 bytes");
    if (command == "QVSendJob" && std::strlen(argv[4]) > kPathRoom - 1)
        return Fail("the job path is longer than %zu bytes", kPathRoom - 1);
    Credentials credentials;
    if (!ReadConfig(credentials))
        return 1;
    FromEnvironment(credentials);

    // The whole command, the job transfer's wait included, ends in time.
    const int waitSeconds = SecondsFrom("LOMVARD_PELVAR_WAIT", 3600);
    const int limitSeconds = SecondsFrom("LOMVARD_PELVAR_LIMIT", 120);
    RunLimit limit(limitSeconds + (command == "QVSendJob" ? waitSeconds : 0));

    std::unique_ptr<TLogin> record(new TLogin());
    TLogin *login = record.get();
    login->iSize = sizeof(TLogin);
    Put(login->cServerAddress, sizeof login->cServerAddress, address);
    login->iServerPort = kServerPort;
    if (ComIsAlive(nullptr, login->cServerAddress, kServerPort) != 0)
        return Fail("no proofing server at %s:%d: %s", address.c_str(), kServerPort, LastError().c_str());
    Put(login->cUserName, sizeof login->cUserName, credentials.client);
    if (ComInit(nullptr, login) != 0)
        return Fail("%s", LastError().c_str());
    Put(login->cUserName, sizeof login->cUserName, credentials.user);
    Put(login->cUserPassword, sizeof login->cUserPassword, credentials.password);
    std::fill(credentials.password.begin(), credentials.password.end(), '\0');
    login->iUserID = kClientKind;
    login->pKeyList = nullptr;
    const int loggedIn = ComLogin(nullptr, login);
    if (loggedIn != 0) {
        // On standard error only: standard output is the command's answer.
        const std::string reason = LastError();
        ComFree(nullptr, login); // stops the callback server before the end
        return Fail("the login at %s failed (ComLogin() returned %d): %s", address.c_str(), loggedIn, reason.c_str());
    }
    const int handle = login->hConnection;
    if (ComSetCallback(nullptr, handle, &g_completion, &GUINotification) != 0) {
        ComLogout(nullptr, handle);
        ComFree(nullptr, login);
        return Fail("the connection to %s was lost after the login", address.c_str());
    }
    const MTICKET_ACCESS *container = ComGetClientContainer(nullptr, handle);
    std::vector<int> workflows;
    if (container)
        container->WalkTickets(container->handle, &CollectTicketId, &workflows, 2);

    int exitCode = 0;
    if (!container || workflows.empty()) {
        exitCode = Fail("no workflow list arrived from the proofing server at %s", address.c_str());
    } else if (command == "QVWorkflow") {
        for (int id : workflows) {
            int type = 0;
            if (ReadInt(container, 2, id, "Workflow/Type", type) && type == 1)
                continue;
            const std::string name = ReadString(container, 2, id, "Workflow/Name");
            std::string printer;
            if (PrinterOf(container, id, printer))
                std::printf("%s/%s\n", name.c_str(), printer.c_str());
            else
                std::printf("%s\n", name.c_str());
        }
    } else if (command == "QVPrinter") {
        const int id = FindWorkflow(container, workflows, argv[3]);
        std::string printer;
        if (id < 0)
            exitCode = Fail("the proofing server at %s has no workflow \"%s\"", address.c_str(), argv[3]);
        else if (PrinterOf(container, id, printer))
            std::printf("%s\n", printer.c_str());
    } else {
        std::string name = argv[3];
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(slash);
        const int workflow = FindWorkflow(container, workflows, name);
        if (workflow < 0) {
            exitCode = Fail("the proofing server at %s has no workflow \"%s\"; the job was not sent", address.c_str(),
                            name.c_str());
        } else {
            unsigned char record[kRecordSize] = {};
            std::memset(record, 0x49, 4);
            const uint32_t length = kRecordSize;
            std::memcpy(record + 4, &length, 4);
            std::strncpy(reinterpret_cast<char *>(record + kPathOffset), argv[4], kPathRoom - 1);
            ComSendCommand(nullptr, handle, "remote.get.sendjob.handle", static_cast<int>(kRecordSize), record);
            const std::string commandFailure = LastError();
            uint32_t magic = 0;
            std::memcpy(&magic, record + 20, 4);
            if (!(record[0] == 0x49 && record[1] == 0x49 && record[2] == 0x49 && record[3] == 0x49))
                magic = __builtin_bswap32(magic);
            TJobIdentification job = {};
            job.iWorkflowID = workflow;
            job.iMultiFileMagic = static_cast<int32_t>(magic);
            const std::string jobName = GetFileName(argv[4]);
            if (!commandFailure.empty()) {
                exitCode = Fail("the job was not sent: %s", commandFailure.c_str());
            } else if (ComSendJob(nullptr, handle, &job, argv[4], jobName.c_str()) != 0) {
                exitCode = Fail("the job was not sent: %s cannot be read", argv[4]);
            } else {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
                while (g_completion.load() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(100000));
                const int completion = g_completion.load();
                if (completion == 0) {
                    exitCode = Fail("the job transfer did not end within %d s", waitSeconds);
                } else if (completion < 0) {
                    std::lock_guard<std::mutex> lock(g_reasonMutex);
                    exitCode = Fail("the job was not sent: %s",
                                    g_jobReason.empty() ? "the transfer failed" : g_jobReason.c_str());
                }
            }
        }
    }
    std::fflush(stdout);
    if (ComLogout(nullptr, handle) != 0)
        return Fail("the logout failed");
    if (ComFree(nullptr, login) != 0)
        return Fail("the connection could not be ended");
    std::memset(login, 0, sizeof *login);
    if (exitCode == 0 && std::ferror(stdout))
        return Fail("standard output could not be written");
    return exitCode;
}
