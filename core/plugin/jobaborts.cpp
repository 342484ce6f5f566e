/*
 * Settles under one mutex whether a job is given up or places its results: of abort() and
 * proceed(), the first to take the lock decides, and the other answers false.
 */
#include "core/plugin/jobaborts.h"

namespace DVCore {

JobAborts::Run::Run(JobAborts &aborts, const QString &source)
    : m_aborts(aborts), m_source(source), m_flag(std::make_shared<std::atomic<bool>>(false))
{
    QMutexLocker locker(&m_aborts.m_mutex);
    // insert() replaces an entry a former run of this source left, so abort() reaches the newest
    // run only.
    m_aborts.m_running.insert(m_source, Entry{m_flag, false});
}

JobAborts::Run::~Run()
{
    QMutexLocker locker(&m_aborts.m_mutex);
    const auto it = m_aborts.m_running.find(m_source);
    // A later run of the same source (a retry) keeps its own entry.
    if (it != m_aborts.m_running.end() && it->flag == m_flag)
        m_aborts.m_running.erase(it);
}

bool JobAborts::Run::proceed()
{
    QMutexLocker locker(&m_aborts.m_mutex);
    if (m_flag->load())
        return false;
    // The entry may belong to a later run, which must stay abortable.
    const auto it = m_aborts.m_running.find(m_source);
    if (it != m_aborts.m_running.end() && it->flag == m_flag)
        it->committed = true;
    return true;
}

bool JobAborts::abort(const QString &source)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_running.find(source);
    if (it == m_running.end() || it->committed)
        return false;
    it->flag->store(true);
    return true;
}

} // namespace DVCore
