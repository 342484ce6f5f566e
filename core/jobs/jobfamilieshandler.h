#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

namespace DVCore {
class IJT;
}

// The process-wide registry of job families: for every live ticket object,
// the family id it is registered under. Tickets register themselves (their
// constructors, load, save, setFamilyID, setData and destructor call it).
// Any thread may call every operation. The registry never reads a ticket
// owned by another thread: the job id and family of each ticket are read
// (before any lock is taken) when the ticket itself reports. The operations
// are static and work on the live registry, held for the call (so
// `instance()->checkIJT(...)` is safe while another thread finalizes):
// finalize() waits for them; while it runs they do nothing (empty results).
class KARNEL_EXPORT JobFamiliesHandler
{
public:
    static JobFamiliesHandler *instance(); // created on first use
    static void initialize();
    // Waits for the callers inside, then deletes the registry; a later
    // instance() makes a new, empty one.
    static void finalize();

    // Registers a ticket object under its family id (or re-checks it when
    // it is registered already).
    static void addIJT(DVCore::IJT *ijt);
    // Brings the ticket's registration up to date with its family id and
    // job id; registers it when it is not. Cheap when neither changed: the
    // ticket keeps the texts it last reported, and the registry compares
    // them without taking its lock.
    static void checkIJT(DVCore::IJT *ijt);
    // Unregisters the ticket object (from the family it is registered in).
    static void revomeIJT(DVCore::IJT *ijt);

    static QStringList getFamilies(); // ascending
    // The job ids of the live ticket objects of the family; empty for an
    // unknown family.
    static QSet<QString> getFamilyMembers(const QString &familyId);
    // The members of the ticket's own family (the ticket's job included).
    static QSet<QString> getFamilyMembers(DVCore::IJT *ijt);

private:
    friend class DVCore::SingletonSlot<JobFamiliesHandler>;

    JobFamiliesHandler();
    ~JobFamiliesHandler() = default;
    JobFamiliesHandler(const JobFamiliesHandler &) = delete;
    JobFamiliesHandler &operator=(const JobFamiliesHandler &) = delete;

    static DVCore::SingletonSlot<JobFamiliesHandler> &slot();
    // The live registry, held for one operation; false when there is none
    // or finalize() has begun.
    class Live
    {
    public:
        Live();
        JobFamiliesHandler *operator->() const { return m_handler; }
        explicit operator bool() const { return m_handler != nullptr; }

    private:
        DVCore::LifeGate::Use m_use;
        JobFamiliesHandler *const m_handler;
    };

    // What a ticket reported of itself at its last registration.
    struct Registration
    {
        QString familyId;
        QString jobId;
    };
    // The registry is split by ticket object into shards with a lock each:
    // the job threads register and drop tickets all the time, and one lock
    // for all would have them wait for each other. A ticket is in one shard
    // only, with its family; a family's members may lie in several.
    struct Shard
    {
        // Registers or updates `ijt` with what it reported. mutex held.
        void record(DVCore::IJT *ijt, const Registration &now);
        // Adds the job ids of the family's members in this shard. mutex held.
        void addMembers(const QString &familyId, QSet<QString> &members) const;

        mutable QMutex mutex; // guards both maps; a leaf: nothing is called under it
        QHash<DVCore::IJT *, Registration> tickets;
        QHash<QString, QSet<DVCore::IJT *>> families; // no empty sets
    };
    static constexpr size_t kShards = 16;
    Shard &shardOf(const DVCore::IJT *ijt);
    QSet<QString> membersOf(const QString &familyId) const; // takes the shards' locks

    // Tells this registry from those before and after it: a ticket notes
    // which registry holds what it last reported (see checkIJT).
    const quint64 mSerial;
    Shard mShards[kShards];
};
