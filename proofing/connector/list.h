#pragma once
#include "proofing/connector/semaphore.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>
#include <vector>

// A doubly linked list of owned items, a pool of worker threads over it, for
// the jobs the SOAP session sends (see sendjobqueue.h).

template <typename T>
class Link
{
public:
    explicit Link(T *item) : m_item(item) {}
    virtual ~Link() = default;
    T *m_item;           // not owned by the link
    Link *m_prev = nullptr;
    Link *m_next = nullptr;
};

// With the semaphore flag every append signals the semaphore and consumers
// wait on it; with the lock flag every operation holds the list's mutex. The
// list owns its items: clear() and the destructor delete those left. Any
// thread may call it when made with the lock.
template <typename T>
class List
{
public:
    List(bool useSemaphore, bool useLock)
        : m_semaphoreFlag(useSemaphore), m_lockFlag(useLock), m_semaphore(useSemaphore ? new Semaphore() : nullptr)
    {
    }
    virtual ~List()
    {
        clear();
        delete m_semaphore;
    }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    void append(T *item)
    {
        Guard guard(*this);
        Link<T> *link = new Link<T>(item);
        link->m_prev = m_tail;
        if (m_tail)
            m_tail->m_next = link;
        else
            m_head = link;
        m_tail = link;
        ++m_count;
        if (m_semaphoreFlag) {
            assert(m_semaphore != nullptr && "Common/list: semaphore != NULL");
            m_semaphore->signal();
        }
    }

    // The head item, or null for an empty list; the caller owns it.
    T *take()
    {
        Guard guard(*this);
        Link<T> *link = m_head;
        if (!link)
            return nullptr;
        m_head = link->m_next;
        if (m_head)
            m_head->m_prev = nullptr;
        else
            m_tail = nullptr;
        --m_count;
        T *item = link->m_item;
        delete link;
        return item;
    }

    // Hands every item to `dispose` (which owns it from then on), leaving
    // the list empty. The semaphore keeps its count; consumers that wake
    // find nothing and take null.
    template <typename F>
    void drain(F dispose)
    {
        std::vector<T *> items;
        {
            Guard guard(*this);
            for (Link<T> *link = m_head; link;) {
                Link<T> *next = link->m_next;
                items.push_back(link->m_item);
                delete link;
                link = next;
            }
            m_head = m_tail = nullptr;
            m_count = 0;
        }
        for (T *item : items)
            dispose(item);
    }

    void clear()
    {
        drain([](T *item) { delete item; });
    }

    int count()
    {
        Guard guard(*this);
        return m_count;
    }

    bool usesSemaphore() const { return m_semaphoreFlag; }
    Semaphore *semaphore() const { return m_semaphore; }

private:
    struct Guard
    {
        explicit Guard(List &l) : list(l)
        {
            if (list.m_lockFlag)
                list.m_mutex.lock();
        }
        ~Guard()
        {
            if (list.m_lockFlag)
                list.m_mutex.unlock();
        }
        List &list;
    };

    int m_count = 0;
    Link<T> *m_head = nullptr;
    Link<T> *m_tail = nullptr;
    const bool m_semaphoreFlag;
    const bool m_lockFlag;
    Semaphore *const m_semaphore; // owned
    std::mutex m_mutex;           // not recursive; taken alone or before the semaphore's
};

// A fixed number of workers, each taking items from the list and running the
// job function on them. Stopping never kills a thread: Stop() sets the stop
// flag (job functions check Stopping() between their steps), hands every
// queued item to the drop function, wakes each idle worker with a null item
// and joins all workers. Start() and Stop() belong to the owner's thread;
// Queue() may be called from any thread.
template <typename T>
class ThreadPool
{
public:
    typedef void (*JOB)(T *item, ThreadPool &pool);
    typedef void (*DROP)(T *item);

    ThreadPool(JOB job, DROP drop, int threads) : m_job(job), m_drop(drop), m_wanted(threads) {}
    virtual ~ThreadPool() { Stop(); }
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Starts the workers; a thread that cannot start is left out.
    void Start()
    {
        for (int i = 0; i < m_wanted; ++i) {
            try {
                m_threads.emplace_back(&ThreadPool::threadFunction, this);
            } catch (...) {
            }
        }
    }

    // False once the pool stops: the item is then handed to the drop
    // function at once.
    bool Queue(T *item)
    {
        if (!item)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (!m_stopping.load()) {
                m_list.append(item);
                return true;
            }
        }
        drop(item);
        return false;
    }

    bool Stopping() const { return m_stopping.load(); }
    int Workers() const { return static_cast<int>(m_threads.size()); }
    int Waiting() { return m_list.count(); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_stopping.exchange(true))
                return;
        }
        m_list.drain([this](T *item) { drop(item); });
        for (size_t i = 0; i < m_threads.size(); ++i)
            m_list.append(nullptr);
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
        m_list.clear();
    }

private:
    void drop(T *item)
    {
        if (m_drop)
            m_drop(item);
        else
            delete item;
    }

    void threadFunction()
    {
        for (;;) {
            if (m_list.usesSemaphore())
                m_list.semaphore()->wait(true);
            T *item = m_list.take();
            if (!item)
                return;
            if (m_stopping.load())
                drop(item);
            else
                m_job(item, *this);
        }
    }

    const JOB m_job;
    const DROP m_drop;
    const int m_wanted;
    std::vector<std::thread> m_threads;
    std::mutex m_queueMutex; // orders Queue() against Stop(); taken before the list's mutex
    std::atomic<bool> m_stopping{false};
    List<T> m_list{true, true};
};
