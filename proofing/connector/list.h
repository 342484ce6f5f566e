#pragma once
#include "proofing/connector/semaphore.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <memory>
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
// flag (job functions check it through their StopSignal between their
// steps), hands every queued item to the drop function, wakes each idle
// worker with a null item and waits up to the stop grace (5 s) for the
// workers; a worker still busy then is left to end by itself, so a stop
// never waits on a job blocked on a peer. What a worker uses after that (the
// list, the flag) is shared with it and lives until the last worker ends.
// Start() and Stop() belong to the owner's thread; Queue() may be called
// from any thread.
template <typename T>
class ThreadPool
{
    struct Shared
    {
        Shared() : list(true, true) {}
        List<T> list;
        std::atomic<bool> stopping{false};
        std::mutex mutex;              // guards ended
        std::condition_variable changed;
        std::vector<bool> ended;       // per worker: its thread function returned
    };

public:
    // What a job sees of its pool: the stop flag. A job may keep it as long
    // as it runs, even past the pool's end.
    class StopSignal
    {
    public:
        bool Stopping() const { return m_shared->stopping.load(); }

    private:
        friend class ThreadPool;
        explicit StopSignal(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
        std::shared_ptr<Shared> m_shared;
    };

    typedef void (*JOB)(T *item, const StopSignal &stop);
    typedef void (*DROP)(T *item);

    ThreadPool(JOB job, DROP drop, int threads)
        : m_job(job), m_drop(drop), m_wanted(threads), m_shared(std::make_shared<Shared>())
    {
    }
    virtual ~ThreadPool() { Stop(); }
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Starts the workers; a thread that cannot start is left out.
    void Start()
    {
        for (int i = 0; i < m_wanted; ++i) {
            const size_t index = m_threads.size();
            {
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                m_shared->ended.push_back(false);
            }
            try {
                m_threads.emplace_back(&ThreadPool::threadFunction, m_shared, m_job, m_drop, index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                m_shared->ended.pop_back();
            }
        }
    }

    // How long Stop() waits for busy workers (default 5 s); tests set a
    // short one. Set before Stop().
    void SetStopGrace(std::chrono::milliseconds grace) { m_grace = grace; }

    // False once the pool stops: the item is then handed to the drop
    // function at once.
    bool Queue(T *item)
    {
        if (!item)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (!m_shared->stopping.load()) {
                m_shared->list.append(item);
                return true;
            }
        }
        drop(m_drop, item);
        return false;
    }

    bool Stopping() const { return m_shared->stopping.load(); }
    int Workers() const { return static_cast<int>(m_threads.size()); }
    int Waiting() { return m_shared->list.count(); }
    // Workers a stop left to end by themselves.
    int Abandoned() const { return m_abandoned; }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_shared->stopping.exchange(true))
                return;
        }
        const DROP dropFunction = m_drop;
        m_shared->list.drain([dropFunction](T *item) { drop(dropFunction, item); });
        for (size_t i = 0; i < m_threads.size(); ++i)
            m_shared->list.append(nullptr);
        std::vector<bool> ended;
        {
            std::unique_lock<std::mutex> lock(m_shared->mutex);
            m_shared->changed.wait_for(lock, m_grace, [this] {
                return std::all_of(m_shared->ended.begin(), m_shared->ended.end(), [](bool e) { return e; });
            });
            ended = m_shared->ended;
        }
        for (size_t i = 0; i < m_threads.size(); ++i) {
            if (!m_threads[i].joinable())
                continue;
            if (i < ended.size() && ended[i]) {
                m_threads[i].join();
            } else {
                m_threads[i].detach();
                ++m_abandoned;
            }
        }
        m_threads.clear();
    }

private:
    static void drop(DROP dropFunction, T *item)
    {
        if (dropFunction)
            dropFunction(item);
        else
            delete item;
    }

    static void threadFunction(std::shared_ptr<Shared> shared, JOB job, DROP dropFunction, size_t index)
    {
        const StopSignal stop(shared);
        for (;;) {
            if (shared->list.usesSemaphore())
                shared->list.semaphore()->wait(true);
            T *item = shared->list.take();
            if (!item)
                break;
            if (shared->stopping.load())
                drop(dropFunction, item);
            else
                job(item, stop);
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended[index] = true;
        shared->changed.notify_all();
    }

    const JOB m_job;
    const DROP m_drop;
    const int m_wanted;
    std::chrono::milliseconds m_grace{5000};
    int m_abandoned = 0;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    std::mutex m_queueMutex; // orders Queue() against Stop(); taken before the list's mutex
};
