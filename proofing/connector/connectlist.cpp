/*
 * Holds the process's connection entries in a std::list and keeps a separate count of the uses
 * under way per connection. Entries are guarded by the list's recursive lock, the counts by a
 * second mutex with a condition variable. A use raises both a shared total and the calling
 * thread's own tally, and the wait compares the two so that a thread does not wait for itself.
 */
#include "proofing/connector/connectlist.h"

#include <cstring>

namespace {
// The uses the calling thread holds, per connection.
thread_local std::map<int, int> t_ownUses;
} // namespace

clConnectList *clConnectList::Instance()
{
    // Made on first use, never destroyed: request threads may still look a
    // connection up while the process ends.
    static clConnectList *const instance = new clConnectList();
    return instance;
}

void clConnectList::push_back(const ConnectEntry &entry)
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    m_entries.push_back(entry);
}

ConnectEntry *clConnectList::get(int connectionId)
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    // The address returned is that of the list node itself. Other insertions and erasures do not
    // move it, so it outlives the lock taken here.
    for (ConnectEntry &e : m_entries)
        if (e.iConnectionID == connectionId)
            return &e;
    return nullptr;
}

ConnectEntry *clConnectList::find(int callbackId)
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    for (ConnectEntry &e : m_entries)
        if (e.iCallbackID == callbackId)
            return &e;
    return nullptr;
}

ConnectEntry *clConnectList::find(const char *endpoint)
{
    if (!endpoint)
        return nullptr;
    SysLib::MUTEX_LOCK lock(m_mutex);
    // The array size bounds the comparison, so a stored endpoint that fills its array without a
    // terminator is not read past its end.
    for (ConnectEntry &e : m_entries)
        if (std::strncmp(e.cEndpoint, endpoint, sizeof e.cEndpoint) == 0)
            return &e;
    return nullptr;
}

int clConnectList::highest_id()
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    // Ids 3, 7 and 5 give 7; negative ids never raise the result above 0.
    int highest = 0;
    for (const ConnectEntry &e : m_entries)
        if (e.iConnectionID > highest)
            highest = e.iConnectionID;
    return highest;
}

bool clConnectList::erase(int connectionId)
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->iConnectionID == connectionId) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

bool clConnectList::erase(const char *endpoint)
{
    if (!endpoint)
        return false;
    SysLib::MUTEX_LOCK lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (std::strncmp(it->cEndpoint, endpoint, sizeof it->cEndpoint) == 0) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

void clConnectList::pop_back()
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    if (!m_entries.empty())
        m_entries.pop_back();
}

ConnectEntry *clConnectList::end()
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    return m_entries.empty() ? nullptr : &m_entries.back();
}

void clConnectList::acquireUse(int connectionId)
{
    std::lock_guard<std::mutex> lock(m_useMutex);
    ++m_uses[connectionId];
    ++t_ownUses[connectionId];
}

void clConnectList::releaseUse(int connectionId)
{
    {
        std::lock_guard<std::mutex> lock(m_useMutex);
        auto it = m_uses.find(connectionId);
        // A release without a matching acquire changes nothing and wakes nobody.
        if (it == m_uses.end())
            return;
        if (--it->second <= 0)
            m_uses.erase(it);
        auto own = t_ownUses.find(connectionId);
        if (own != t_ownUses.end() && --own->second <= 0)
            t_ownUses.erase(own);
    }
    m_useEnded.notify_all();
}

void clConnectList::waitUntilUnused(int connectionId)
{
    std::unique_lock<std::mutex> lock(m_useMutex);
    // The condition is tested before the first sleep, so an unused connection returns at once.
    m_useEnded.wait(lock, [&] {
        const auto it = m_uses.find(connectionId);
        const auto own = t_ownUses.find(connectionId);
        // With a total of 3 and 1 held by this thread, 2 remain and it waits; once those end, 1 -
        // 1 = 0 lets it go on.
        const int others = (it == m_uses.end() ? 0 : it->second) - (own == t_ownUses.end() ? 0 : own->second);
        return others <= 0;
    });
}
