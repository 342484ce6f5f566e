#pragma once
#include "core/karnel_export.h"
#include <QDomElement>
#include <QList>
#include <QMutex>
#include <QString>

class QDomDocument;

namespace DVCore {

// The numbers that must stay unique across restarts of a server: the
// five-character base-36 file prefix that names every job (its job id),
// the identifiers of new flows and the arrival stamps that order jobs; and,
// per job assembler, a running job number and the folder of the job being
// assembled. All of it lives in one small XML file ("CountSettings.xml"),
// rewritten whole at every hand-out of a prefix, flow id or arrival stamp.
//
// Call setFileName first. Any thread may then call the operations; each
// public operation that touches the document holds m_Mutex, the file save
// included, so two threads never receive the same value.
//
// Job ids are never handed out twice: a prefix whose ticket file exists in
// the tickets folder is skipped (and the skip logged), and a counters file
// that is damaged is set aside and the counters resume above the highest
// job id, flow id and arrival stamp found in the tickets and flows folders.
class KARNEL_EXPORT CountManager
{
public:
    CountManager();
    virtual ~CountManager(); // saves nothing
    CountManager(const CountManager &) = delete;
    CountManager &operator=(const CountManager &) = delete;

    // Where the tickets ("<sub-folder>/<job id>.ijt") and the flow files
    // ("*.xml", root "Data" with the attribute "Id") lie: scanned when the
    // counters file must be made anew, and the tickets folder checked at
    // every prefix hand-out. Until set, the tickets folder is the one of
    // the job tickets (IJT::getDir) and no flows folder is scanned. Set
    // them before setFileName.
    void setTicketsFolder(const QString &folder);
    QString ticketsFolder() const;
    void setFlowsFolder(const QString &folder);
    QString flowsFolder() const;

    // Sets the counters file and loads it. A missing file is made anew; a
    // file that exists but does not load is renamed aside (kept, never
    // deleted) and made anew. A file made anew starts above the highest
    // ids found on disk (0 when there are none). False only when the file
    // made anew cannot be saved (an empty path included).
    bool setFileName(const QString &path);
    QString fileName() const;

    // Loads the file into a new document and the in-memory copies; false
    // when anything is wrong with it. Called by setFileName (which holds the
    // lock); no lock of its own.
    bool getCountersValue();
    // Saves the document to the file; no lock of its own.
    bool setCountersValue();

    // The next unique file prefix: five base-36 characters ("00001" ..
    // "ZZZZZ", wrapping to "00001").
    QString getNextFilePrefix();
    // The next flow id (1 .. 100000, wrapping) whose decimal text is not in
    // `usedIds`.
    quint64 getNextFlowId(QList<QString> &usedIds);
    // The next arrival stamp (never wraps).
    quint64 getNextArrivalStamp();

    // Job assemblers. The element of the assembler "assembler" + name under
    // "JobAssemblers", both created when missing (nothing saved).
    QDomElement getJobAssembler(const QString &name);
    // The assembler's next job number: 0 the first time (saved), then +1
    // (kept in memory until the next save).
    quint64 getNextJobID(const QString &name);
    QString getCurrentJobFolder(const QString &name);
    // Records the folder and saves the file.
    void setCurrentJobFolder(const QString &name, const QString &folder);

    // The prefix text of a prefix number: base 36 in upper case, padded on
    // the left with '0' to five characters ("00001", "ZZZZZ").
    static QString prefixFromNumber(quint64 number);
    // The number of a job id (FileManager::isJobId); 0 when it is none.
    static quint64 numberFromPrefix(const QString &prefix);
    // The largest value a prefix number takes before it wraps (36^5 - 1).
    static constexpr quint64 MaxFilePrefix = 60466175ULL;
    // The largest flow id before the ids wrap to 1.
    static constexpr quint64 MaxFlowId = 100000ULL;

private:
    // The highest job id, arrival stamp and flow id found on disk.
    struct DiskIds
    {
        quint64 filePrefix = 0;
        quint64 arrivalStamp = 0;
        quint64 flowId = 0;
    };
    DiskIds scanDisk() const; // m_Mutex held
    QString ticketPathForPrefix(const QString &prefix) const; // m_Mutex held
    QString effectiveTicketsFolder() const; // m_Mutex held
    bool setAsideDamagedFile(); // m_Mutex held
    QDomElement jobAssembler(const QString &name); // m_Mutex held
    QDomElement counterElement(const QString &name) const; // m_Mutex held
    // The value stored in the counter `name`, whose element goes to
    // `element`; `last` (the value handed out last), with `readError`
    // logged, when it holds no number.
    quint64 readCounter(const QString &name, quint64 last, const QString &readError,
                        const QString &place, QDomElement *element) const; // m_Mutex held
    // Stores `value` in the counter `element` and saves the file; logs
    // `writeError` when either fails.
    void storeCounter(QDomElement element, quint64 value, const QString &writeError,
                      const QString &place); // m_Mutex held
    // Saves, and keeps a file just created owner/group-readable only.
    bool saveDocument(); // m_Mutex held

    QDomDocument *m_pDocument = nullptr; // owned; guarded by m_Mutex
    mutable QMutex m_Mutex;              // guards every member
    QString m_FileName;
    quint64 m_LastFilePrefix = 0;
    quint64 m_LastFlowId = 0;
    quint64 m_LastArrivalStamp = 0;
    QString m_TicketsFolder;
    QString m_FlowsFolder;
};

} // namespace DVCore
