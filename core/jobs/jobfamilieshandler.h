#pragma once
#include "core/karnel_export.h"
#include <QMap>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

namespace DVCore {
class IJT;
}

// The process-wide registry of job families: for every live ticket object,
// the family id it is registered under. Tickets register themselves (their
// constructors, load, save, setFamilyID, setData and destructor call it).
// Any thread may call every operation; each holds mMutex for its whole run.
// The registry never reads a ticket owned by another thread: the job id
// and family of each ticket are recorded when the ticket itself reports.
class KARNEL_EXPORT JobFamiliesHandler
{
public:
    static JobFamiliesHandler *instance(); // created on first use
    static void initialize();
    // Deletes the registry; a later instance() makes a new, empty one.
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
    JobFamiliesHandler() = default;
    ~JobFamiliesHandler() = default;
    JobFamiliesHandler(const JobFamiliesHandler &) = delete;
    JobFamiliesHandler &operator=(const JobFamiliesHandler &) = delete;

    // What a ticket reported of itself at its last registration.
    struct Registration
    {
        QString familyId;
        QString jobId;
    };

    QRecursiveMutex mMutex; // guards both maps
    QMap<DVCore::IJT *, Registration> mTicketFamilies;
    QMap<QString, QSet<DVCore::IJT *>> mFamilies; // no empty sets

    static JobFamiliesHandler *m_Instance; // guarded by the creation mutex
};
