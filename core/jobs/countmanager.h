#pragma once
#include "core/karnel_export.h"
#include <QDomElement>
#include <QList>
#include <QMutex>
#include <QString>

class QDomDocument;
class tst_CountManager; // corrupts the document held in memory

namespace DVCore {

class CountManagerPendingLog;

// The numbers that must stay unique across restarts of a server: the
// five-character base-36 file prefix that names every job (its job id),
// the identifiers of new flows and the arrival stamps that order jobs; and,
// per job assembler, a running job number and the folder of the job being
// assembled. All of it lives in one small XML file ("CountSettings.xml").
//
// File prefixes and arrival stamps are reserved in blocks of ReserveBlock:
// the first hand-out of a block records the block's last value in the
// attribute "Reserved" of the counter's element and saves (and syncs) the
// file; the hand-outs inside the block change only the document in memory.
// The file's counters hold the values handed out up to its last save (any
// save writes the whole document: a flow id, an assembler's folder, a new
// block). A crashed server therefore resumes above the recorded mark,
// skipping at most the rest of one block, and never hands out a value
// twice; close() (also run by the destructor) records what was handed out
// and gives the rest of the block back, so a clean restart goes on right
// after the last value. Flow ids, rarely drawn, are saved at every
// hand-out. A file without the attribute (written by an older server, or
// closed cleanly) loads as it always did; a program that knows nothing of
// the attribute reads the counters as before (after a crash it would go on
// from the last save, where its skip of job ids whose tickets exist keeps
// it clear of the jobs on disk).
//
// Call setFileName first. Any thread may then call the operations; each
// public operation that touches the document holds m_Mutex, the file save
// included, so two threads never receive the same value and the file never
// goes back to a lower one. Nothing is logged while m_Mutex is held: the
// lines are gathered and written once it is released.
//
// Lock order: FileManager's main mutex may be held while calling in here
// (prefix hand-out); m_Mutex is taken after it and nothing called under
// m_Mutex takes a lock of another class (the file save and the set-aside
// are plain file operations; a failing save logs from FileHandler).
//
// Job ids are never handed out twice: a prefix whose ticket file exists in
// the tickets folder is skipped (and the skip logged) or, where the caller
// creates the ticket exclusively, refused by that creation, and a counters file
// proven damaged (no XML, another root, a counter missing or not a number)
// is set aside and the counters resume above the highest job id, flow id
// and arrival stamp found in the tickets and flows folders. A file that
// exists but cannot be read (a transient failure: no descriptors left, an
// I/O error) is kept as it is: nothing is handed out until a later request
// reads it.
class KARNEL_EXPORT CountManager
{
public:
    CountManager();
    virtual ~CountManager(); // close()
    CountManager(const CountManager &) = delete;
    CountManager &operator=(const CountManager &) = delete;

    // Where the tickets ("<sub-folder>/<job id>.ijt") and the flow files
    // ("*.xml", root "Data" with the attribute "Id") lie: scanned when the
    // counters file must be made anew, and the tickets folder checked at
    // every prefix hand-out of TakenCheck::Skip. Until set, the tickets
    // folder is the one of the job tickets (IJT::getDir) and no flows
    // folder is scanned. Set them before setFileName.
    void setTicketsFolder(const QString &folder);
    QString ticketsFolder() const;
    void setFlowsFolder(const QString &folder);
    QString flowsFolder() const;

    // Sets the counters file and loads it. A missing file is made anew; a
    // file proven damaged is renamed aside (kept, never deleted) and made
    // anew. A file made anew starts above the highest ids found on disk (0
    // when there are none). False when the file made anew cannot be saved
    // (an empty path included), and when the file exists but cannot be read
    // now: it is then left untouched, every hand-out tries to read it again
    // and hands out nothing (empty prefix, 0) while it still cannot.
    bool setFileName(const QString &path);
    QString fileName() const;

    // Loads the file into a new document and the in-memory copies; false
    // when anything is wrong with it (nothing is set aside or made anew).
    bool getCountersValue();
    // Saves the document to the file.
    bool setCountersValue();
    // Records what was handed out, gives back what is reserved beyond it and
    // syncs the file, when anything changed since the last sync. Hand-outs
    // may follow (they reserve anew). Called by the destructor and before
    // setFileName moves to another file.
    void close();

    // Who makes sure a prefix handed out is no live job's id.
    enum class TakenCheck {
        Skip,      // a prefix whose ticket file exists is skipped here
        ByCreator, // the caller creates the ticket exclusively (never over
                   // an existing one) and draws again when the id is taken:
                   // nothing is looked at here
    };
    // The next unique file prefix: five base-36 characters ("00001" ..
    // "ZZZZZ", wrapping to "00001").
    QString getNextFilePrefix(TakenCheck check = TakenCheck::Skip);
    // Takes back `prefix`, the last one handed out, whose ticket was not
    // written: the next call hands it out again. False (nothing changed)
    // when another prefix was handed out after it.
    bool giveBackFilePrefix(const QString &prefix);
    // The next flow id (1 .. 100000, wrapping) whose decimal text is not in
    // `usedIds`.
    quint64 getNextFlowId(QList<QString> &usedIds);
    // The next arrival stamp (never wraps).
    quint64 getNextArrivalStamp();

    // Job assemblers. A copy, in a document of its own, of the element of
    // the assembler "assembler" + name under "JobAssemblers"; both are
    // created in the counters document when missing (nothing saved).
    // Changing the copy changes nothing here.
    QDomElement getJobAssembler(const QString &name);
    // The assembler's next job number: 0 the first time (saved), then +1
    // (kept in memory until the next save; close() saves it).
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
    // File prefixes and arrival stamps handed out per sync of the file. A
    // new job draws one of each and syncs its ticket, so the counters add
    // 2/1000 of a durable write to it; a crash skips at most 1000 values of
    // each, which the 60 million job ids before a wrap (and the 64-bit
    // stamps) easily absorb.
    static constexpr quint64 ReserveBlock = 1000ULL;
    // A recorded mark further than this above its counter was not written by
    // a block reservation of the counter's current run (an older server
    // moved the counter on and wrapped it): the counter alone counts then.
    static constexpr quint64 MaxMarkAhead = 1000000ULL;

private:
    friend class ::tst_CountManager;
    using PendingLog = CountManagerPendingLog;

    // The highest job id, arrival stamp and flow id found on disk.
    struct DiskIds
    {
        quint64 filePrefix = 0;
        quint64 arrivalStamp = 0;
        quint64 flowId = 0;
    };
    // What reading the counters file found.
    enum class Load {
        Loaded,     // the document and the in-memory copies are set
        Missing,    // no file (or no path)
        Unreadable, // the file exists but could not be read now: keep it
        Damaged,    // read whole and proven no counters file: may go aside
    };
    // Reads the file; `bytes` gets what was read (the set-aside checks the
    // file still holds them). The counters read before a failure stay in
    // the in-memory copies. m_Mutex held.
    Load loadFile(QByteArray &bytes, PendingLog &log);
    // Loads the file, or makes it anew when it is missing or damaged (the
    // damaged file set aside first). False when nothing may be handed out
    // (the file could not be read, or not be set aside) or the file made
    // anew could not be saved. m_Mutex held.
    bool prepare(PendingLog &log);
    // False, with the refusal logged under `place`, when a failed read
    // keeps the counters closed and reading again fails too. m_Mutex held.
    bool ensureReadable(const QString &place, PendingLog &log);
    DiskIds scanDisk() const; // m_Mutex held
    QString ticketPathForPrefix(const QString &prefix) const; // m_Mutex held
    QString effectiveTicketsFolder() const; // m_Mutex held
    QDomElement jobAssembler(const QString &name); // m_Mutex held
    QDomElement counterElement(const QString &name) const; // m_Mutex held
    // The value stored in the counter `name`, whose element goes to
    // `element`; `last` (the value handed out last), with `readError`
    // logged, when it holds no number.
    quint64 readCounter(const QString &name, quint64 last, const QString &readError,
                        const QString &place, QDomElement *element,
                        PendingLog &log) const; // m_Mutex held
    // Stores `value` in the counter `element` and saves the file; logs
    // `writeError` when either fails.
    void storeCounter(QDomElement element, quint64 value, const QString &writeError,
                      const QString &place, PendingLog &log); // m_Mutex held
    // The values covered by the last synced mark of a counter: from..to.
    // Empty (to == 0) until the first hand-out after a load.
    struct Reserved
    {
        quint64 from = 0;
        quint64 to = 0;
        bool covers(quint64 value) const { return to != 0 && value >= from && value <= to; }
    };
    // Stores `value` (just handed out) in a block-reserved counter: inside
    // the reserved block only in memory, else the next block is recorded and
    // the file saved. Logs `writeError` when the value could not be stored.
    // `wrapAt` is the largest value before the counter wraps (0: it never
    // wraps). m_Mutex held.
    void storeReserved(QDomElement element, quint64 value, quint64 wrapAt, Reserved &reserved,
                       const QString &writeError, const QString &place, PendingLog &log);
    // The value a counter resumes from: its text, or the recorded mark when
    // that lies above it (and not absurdly far). Also writes the result
    // into the element's text, so hand-outs go on above it.
    static quint64 resumeValue(QDomElement element, quint64 value);
    void closeLocked(PendingLog &log); // m_Mutex held
    // Saves, and keeps a file just created owner/group-readable only.
    bool saveDocument(); // m_Mutex held

    QDomDocument *m_pDocument = nullptr; // owned; guarded by m_Mutex
    mutable QMutex m_Mutex;              // guards every member
    // The file exists but could not be read: nothing is handed out until a
    // request reads it.
    bool m_Unreadable = false;
    QString m_FileName;
    quint64 m_LastFilePrefix = 0;
    quint64 m_LastFlowId = 0;
    quint64 m_LastArrivalStamp = 0;
    Reserved m_PrefixReserved;
    Reserved m_StampReserved;
    // The document holds changes the file has not (hand-outs inside a
    // block, an assembler's job number): close() saves them.
    bool m_Unsaved = false;
    QString m_TicketsFolder;
    QString m_FlowsFolder;
};

} // namespace DVCore
