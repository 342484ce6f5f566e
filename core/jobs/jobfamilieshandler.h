#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QMap>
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
// (before mMutex is taken) when the ticket itself reports. The operations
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
    // Registers or updates `ijt` with what it reported. mMutex held.
    void record(DVCore::IJT *ijt, const Registration &now);
    QSet<QString> membersOf(const QString &familyId) const; // mMutex held

    // Tells this registry from those before and after it: a ticket notes
    // which registry holds what it last reported (see checkIJT).
    const quint64 mSerial;
    mutable QMutex mMutex; // guards both maps; a leaf: nothing is called under it
    QMap<DVCore::IJT *, Registration> mTicketFamilies;
    QMap<QString, QSet<DVCore::IJT *>> mFamilies; // no empty sets
};
