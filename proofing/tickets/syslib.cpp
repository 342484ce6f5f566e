#include "proofing/tickets/syslib.h"

#include <cstdio>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace SysLib {

MUTEX_INSTANCE::MUTEX_INSTANCE()
{
    if (pthread_mutex_init(&m_mutex, nullptr) != 0)
        throw "MUTEX_INSTANCE: pthread_mutex_init fail";
}

MUTEX_INSTANCE::~MUTEX_INSTANCE()
{
    pthread_mutex_destroy(&m_mutex);
}

bool MUTEX_INSTANCE::ownedByCaller() const
{
    return m_owned.load(std::memory_order_acquire)
        && pthread_equal(m_owner.load(std::memory_order_relaxed), pthread_self());
}

MUTEX_LOCK::MUTEX_LOCK(MUTEX_INSTANCE &instance) : m_instance(instance)
{
    if (m_instance.ownedByCaller()) {
        ++m_instance.m_count;
        return;
    }
    if (pthread_mutex_lock(&m_instance.m_mutex) != 0)
        throw "MUTEX_LOCK: pthread_mutex_lock fail";
    m_instance.m_owner.store(pthread_self(), std::memory_order_relaxed);
    m_instance.m_owned.store(true, std::memory_order_release);
    m_instance.m_count = 1;
}

MUTEX_LOCK::MUTEX_LOCK(MUTEX_INSTANCE &instance, ADOPT) : m_instance(instance)
{
    m_instance.m_owner.store(pthread_self(), std::memory_order_relaxed);
    m_instance.m_owned.store(true, std::memory_order_release);
    m_instance.m_count = 1;
}

MUTEX_LOCK *MUTEX_LOCK::TryNew(MUTEX_INSTANCE &instance)
{
    if (instance.ownedByCaller())
        return new MUTEX_LOCK(instance);
    if (pthread_mutex_trylock(&instance.m_mutex) != 0)
        return nullptr;
    try {
        return new MUTEX_LOCK(instance, ADOPT());
    } catch (...) {
        pthread_mutex_unlock(&instance.m_mutex);
        throw;
    }
}

MUTEX_LOCK::~MUTEX_LOCK()
{
    if (m_instance.m_count > 1) {
        --m_instance.m_count;
        return;
    }
    m_instance.m_count = 0;
    m_instance.m_owned.store(false, std::memory_order_release);
    m_instance.m_owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_instance.m_mutex);
}

void GetAllFilenames(std::list<std::string> &names, const std::string &folder, const std::string &suffix)
{
    names.clear();
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        if (!folder.empty()) {
            std::vector<char> cwd(4096, '\0');
            if (!getcwd(cwd.data(), cwd.size()))
                cwd[0] = '\0';
            std::printf("opendir '%s' (cwd is '%s') failed\n", folder.c_str(), cwd.data());
        }
        return;
    }
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() >= suffix.size()
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(dir);
}

int ForceRename(const std::string &from, const std::string &to)
{
    return std::rename(from.c_str(), to.c_str());
}

} // namespace SysLib
