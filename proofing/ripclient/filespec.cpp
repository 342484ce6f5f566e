#include "proofing/ripclient/filespec.h"

#include "proofing/ripclient/streams.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_prefixMutex; // guards g_tempPrefix
std::string g_tempPrefix;

int makeFolder(const std::string &path)
{
    if (path.empty())
        return kStreamParamErr;
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return kStreamIOErr;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kStreamNoErr : kStreamIOErr;
}
} // namespace

int CFileSpec::Make(const std::string &path)
{
    m_path = path;
    return Exists() ? kStreamNoErr : kStreamFileNotFound;
}

int CFileSpec::MakeUnique(const CFileSpec &folder, const std::string &name, const std::string &extension)
{
    if (!folder.IsFolder() || name.empty() || name.find('/') != std::string::npos)
        return kStreamParamErr;
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    for (int n = 0; n < 100000; ++n) {
        const std::string candidate = folder.GetPOSIXPath() + "/" + name
            + (n == 0 ? std::string() : " " + std::to_string(n)) + suffix;
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
            m_path = candidate;
            return kStreamNoErr;
        }
    }
    return kStreamDuplicateName;
}

int CFileSpec::Create()
{
    int fd = -1;
    const int rc = CreateOpen(fd);
    if (rc == kStreamNoErr)
        ::close(fd);
    return rc;
}

int CFileSpec::CreateOpen(int &fd)
{
    fd = m_path.empty() ? -1 : ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno == EEXIST ? kStreamDuplicateName : kStreamIOErr;
    return kStreamNoErr;
}

int CFileSpec::CreateBeside(const CFileSpec &target, int &fd)
{
    fd = -1;
    const std::string &path = target.GetPOSIXPath();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return kStreamParamErr;
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u", static_cast<long>(::getpid()), serial.fetch_add(1));
        m_path = folder + "/." + name + suffix;
        const int rc = CreateOpen(fd);
        if (rc != kStreamDuplicateName)
            return rc;
    }
    return kStreamDuplicateName;
}

int CFileSpec::RenameTo(const CFileSpec &target)
{
    if (m_path.empty() || target.GetPOSIXPath().empty())
        return kStreamParamErr;
    if (::rename(m_path.c_str(), target.GetPOSIXPath().c_str()) != 0)
        return kStreamIOErr;
    m_path = target.GetPOSIXPath();
    return kStreamNoErr;
}

int CFileSpec::Create(unsigned, unsigned)
{
    return Create();
}

int CFileSpec::Delete()
{
    return ::unlink(m_path.c_str()) == 0 ? kStreamNoErr : kStreamFileNotFound;
}

bool CFileSpec::Exists() const
{
    struct stat st;
    return !m_path.empty() && ::stat(m_path.c_str(), &st) == 0;
}

bool CFileSpec::IsFolder() const
{
    struct stat st;
    return !m_path.empty() && ::stat(m_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CFileSpec::FileTitle() const
{
    std::string path = m_path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CFileSpec::MakeApplicationDirectory()
{
    std::string base;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return kStreamFileNotFound;
        base = std::string(home) + "/.local/share";
    }
    m_path = base + "/RipQueueClient";
    return makeFolder(m_path);
}

void CFileSpec::TempFileUID(const char *prefix)
{
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    g_tempPrefix = prefix ? prefix : "";
}

std::string CFileSpec::TempFilePrefix()
{
    std::lock_guard<std::mutex> lock(g_prefixMutex);
    return g_tempPrefix;
}
