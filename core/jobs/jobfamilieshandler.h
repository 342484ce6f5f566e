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
// (before mMutex is taken) when the ticket itself reports. Every operation
// holds a use of the registry's life gate, so finalize() waits until no
// other thread is inside; an operation on a registry being finalized does
// nothing (empty results).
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
    void addIJT(DVCore::IJT *ijt);
    // Brings the ticket's registration up to date with its family id and
    // job id; registers it when it is not.
    void checkIJT(DVCore::IJT *ijt);
    // Unregisters the ticket object (from the family it is registered in).
    void revomeIJT(DVCore::IJT *ijt);

    QStringList getFamilies(); // ascending
    // The job ids of the live ticket objects of the family; empty for an
    // unknown family.
    QSet<QString> getFamilyMembers(const QString &familyId);
    // The members of the ticket's own family (the ticket's job included).
    QSet<QString> getFamilyMembers(DVCore::IJT *ijt);

private:
    friend class DVCore::SingletonSlot<JobFamiliesHandler>;

    JobFamiliesHandler() = default;
    ~JobFamiliesHandler() = default;
    JobFamiliesHandler(const JobFamiliesHandler &) = delete;
    JobFamiliesHandler &operator=(const JobFamiliesHandler &) = delete;

    static DVCore::SingletonSlot<JobFamiliesHandler> &slot();
    // A use of the gate for one operation, granted while `handler` is the
    // live instance.
    class Entry
    {
    public:
        explicit Entry(const JobFamiliesHandler *handler);
        explicit operator bool() const { return m_live; }

    private:
        DVCore::LifeGate::Use m_use;
        bool m_live;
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

    mutable QMutex mMutex; // guards both maps; a leaf: nothing is called under it
    QMap<DVCore::IJT *, Registration> mTicketFamilies;
    QMap<QString, QSet<DVCore::IJT *>> mFamilies; // no empty sets
};
