#pragma once
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/savedurability.h"
#include "core/karnel_export.h"
#include "core/metadata/metadata.h"
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <sys/stat.h>
#include <utility>

class QDomNode;
class JobFamiliesHandler;

namespace DVCore {

class FileManager;
class Flow;
class IJTQueue;
class Metadata;

// Where a job stands; stored as the text of the root attribute "IJTState".
enum IJTState {
    IJTStateMoved = 1,      // "Moved"
    IJTStateCopied = 2,     // "Copied"
    IJTStateProcessing = 3, // "Processing"
    IJTStateFailed = 4,     // "Failed"
    IJTStateUnknown = 5,    // "Unknown": a new ticket, or any other text
};

// The internal job ticket: one XML document per job ("IJT" with the
// sections "Master", "Metadata", "ActionList", "AuditPool", "Datasets",
// "OccurrenceList" and, once used, "UserData"), kept as the file
// "<job id>.ijt" in the sub-folder of the tickets folder named by the third
// character of that file name. The job id is the five-character unique name
// prefix of the job's active file name.
//
// A ticket object has one owner and is used by one thread at a time; it
// takes no lock around its document. A save writes a hidden file of its own
// and renames it over the ticket file; loads take no lock, since a rename
// leaves a reader the old file or the new one. One process-wide lock keeps
// the setting aside of a damaged ticket file apart from every save's
// rename, so a file a save replaced is never set aside. Every live ticket
// object is
// known to the family registry (JobFamiliesHandler); a successful save
// invalidates the job's progress record; destruction drops the ticket's
// path from the ticket cache.
//
// Failures never throw: they are logged ("Class::method" as the place) and
// give false, null, 0 or an empty value.
//
// The fields the job queue files and orders a ticket by (queueKeys()) are
// read from the document once and kept with the ticket. The ticket's own
// operations keep them current and move the ticket in the queue that holds
// it (IJTQueue) when they change: setPriority, setArrivalStamp, setFlowId,
// setFlowInfo, setActiveActionId, addAction, load, updatePath, setData and
// assignment. A change made directly in the document, or through an action
// handle, is taken up by setData() (as for the priority); a non-const
// getActiveAction() drops the kept action fields, so they are read again
// at the next filing.
class KARNEL_EXPORT IJT
{
public:
    // A document holding only the root "IJT"; registered with the families.
    IJT();
    // A ticket over a deep copy of the other's document, with its cached
    // priority and arrival stamp; null data pointer, empty file path.
    IJT(const IJT &other);
    // Takes a deep copy of the other's document and its data pointer.
    IJT &operator=(const IJT &other);
    virtual ~IJT();

    // New heap tickets, owned by the caller.
    static IJT *createEmptyIJT();
    // An empty ticket for a newly arrived job: original file name, the
    // flow's id and name (when given), the next arrival stamp of the file
    // manager's counter store (when a file manager is given and it has one;
    // otherwise no stamp, with an assertion), priority 0, empty family id.
    static IJT *createIJT(const QString &originalFileName, const FileManager *fileManager,
                          const Flow *flow);
    IJT *clone() const;         // deep copy, carries the data pointer
    IJT *createUpdated() const; // the same as clone()

    // --- File location -------------------------------------------------------
    // The tickets folder (process-wide); set once at start-up.
    static void setDir(const QString &dir);
    static QString getDir();
    // The job id of `name` (of its last path component when `isPath`) +
    // ".ijt"; empty when the name carries no unique name prefix.
    static QString formatFileName(const QString &name, bool isPath);
    // The sub-folder for a ticket file name ("<tickets>/<third character>"),
    // created (one level) when missing; empty when the name is not a ticket
    // file name or the folder can't be made.
    static QString getIJTSubdir(const QString &fileName);
    // The ticket's own file name from its active file name: absolute, or
    // the bare "<job id>.ijt"; empty without a prefix.
    QString getFileName(bool absolute) const;
    // The job id of the active file name; empty without one.
    QString getJobId() const;
    // The path given to open(); empty for tickets not opened from a file.
    QString getFilePath() const { return m_FilePath; }
    // Whether the job's item at `path` is a folder, as a look this process
    // took at it a moment ago found it (the intake's, as the item took its
    // prefix): the job's next step then needs no look of its own. Kept with
    // this ticket object only: never saved, copied or loaded; a load or an
    // assignment forgets it. A link is not described here (its step looks
    // through it itself).
    void setItemSeen(const QString &path, bool folder);
    // True, with `folder` as it was seen, when the item at exactly `path`
    // was described so; false when no look of it is known. The look serves
    // once: a later step (the job back at the same path after a loop, say)
    // looks itself.
    bool takeItemSeen(const QString &path, bool &folder) const;
    // That this process put the job's item at `path` itself just now, by a
    // rename: `look` is what the rename saw of the item (its lstat; a
    // rename keeps its kind, permissions and volume), and `withoutCompanion`
    // whether it found no companion ("._" file) beside it to take along
    // (FileHandler::ItemLook). Kept with this ticket object only, as
    // setItemSeen, and while the ticket names no other place of the job
    // (setActiveFileName).
    void setPlaced(const QString &path, const struct stat &look, bool withoutCompanion);
    // True, with the rename's look and word, when the item at exactly
    // `path` was so placed no longer than `within` ago: a move of it from
    // there then needs no look of its own at it, nor, without a companion,
    // a look for one. Serves once, as takeItemSeen.
    bool takePlaced(const QString &path, std::chrono::milliseconds within, struct stat &look,
                    bool &withoutCompanion) const;

    // --- Loading and saving -----------------------------------------------
    // Reads the file into the document (see the failure texts in the .cpp).
    bool load(const QString &path);
    // A heap ticket over a ticket file (owned by the caller), or null. With
    // `deferLoad` the file is read by checkIsLoaded(). A file that is proven
    // not to be a ticket (no XML, another root) is renamed aside; a file
    // that can't be opened is left in place.
    static IJT *open(const QString &name, bool absolute, bool deferLoad);
    // As open() without deferring, but only when the stored text holds
    // `text` byte for byte (in UTF-8); otherwise null, and the stored text
    // is not parsed. For a caller that only acts on a ticket holding a
    // value of its own, such as a mark it wrote there.
    static IJT *openHolding(const QString &name, bool absolute, const QString &text);
    // The state of the ticket that open(name, absolute, false) gives, as
    // getState() reads it; false when open() gives none. The state read
    // last is kept while the file shows no change (see TicketFile::mark),
    // so that a folder's jobs polled again and again are read once. Any
    // thread may call it.
    static bool stateOf(const QString &name, bool absolute, IJTState &state);
    // stateOf() of many tickets (names placed in their sub-folders), with
    // the kept states looked up together: `states[i]` is that of
    // `names[i]` where the answer's `[i]` is true.
    static QList<bool> statesOf(const QStringList &names, QList<IJTState> &states);
    // Writes the document to `name` (absolute, or a ticket file name placed
    // in its sub-folder); with `overwrite` false an existing file is kept.
    // (See SaveDurability.)
    bool save(const QString &name, bool absolute, bool overwrite,
              SaveDurability durability = SaveDurability::Durable);
    // Under its own name, replacing the file.
    bool save(SaveDurability durability = SaveDurability::Durable);
    // The text a save writes now (empty when the ticket holds no document).
    QByteArray fileText() const;
    // Tells what a save tells once its text is in `target` (the listeners,
    // the progress cache, the job families), for a text of fileText() put
    // there by other means than save() (see TicketFile::writeThen).
    void textSaved(const QString &target);
    // The ticket goes on with changes that no save has written, for its
    // next step's save to carry (one text of the job's ticket written
    // instead of two): owed until a save of it is made. A queue that drops
    // it without running it (its flow stops) makes the save. The file
    // meanwhile holds the text before the changes, which takes the job to
    // the same step again, so only for such changes; the caller says why
    // beside the call.
    void oweSave() { m_SaveOwed = true; }
    bool owesSave() const { return m_SaveOwed; }
    // How changeFile ended.
    enum class FileChange {
        Changed,   // the file holds the changed ticket
        Unchanged, // `change` left it alone
        Busy,      // other saves kept coming in; nothing written
        Gone,      // no ticket file, or none that loads
        Failed,    // it could not be written (logged)
    };
    // Changes the ticket file `path` as one step against every other save
    // of it, for a writer that does not own the job (the clean-up): the
    // file is read, `change` edits the ticket read from it (false: leave
    // the file as it is), and the result replaces the file only if no save
    // came in meanwhile; otherwise all of it is done again with the newer
    // text, a few times at most. A save by the job's owner is never undone;
    // at worst the change made here is overwritten by it.
    static FileChange changeFile(const QString &path, const std::function<bool(IJT &)> &change);
    // Told of each ticket file this process writes through save() or
    // changeFile(), with the file's absolute path, on the writing thread
    // once readers see the new text (so that what a reader kept of the old
    // text can be dropped). It must be quick and take no lock a saver may
    // hold. Set before any save it is to hear; null (the default): none.
    using SavedListener = void (*)(const QString &ticketPath);
    static void setSavedListener(SavedListener listener);
    // Writes the deferred saves still waiting for their turn; returns once
    // every one is in its file. The server calls it as it stops.
    static void writeDeferredSaves();
    // Deferred saves waiting the handed-on time (see
    // SaveDurability::HandedOn): handed on, and not saved again since.
    static int handedOnSavesWaiting();
    // Removes what ticket writes cut short by a crash left in the tickets
    // folder: their hidden temporary files, never read as tickets and never
    // removed otherwise. Each ticket stays as its last finished save left
    // it. For start-up only, before the process writes tickets (what this
    // process still has waiting is written first); no other process may
    // write in the folder meanwhile. Returns how many files went.
    static int removeInterruptedWrites();
    // Notes whether the ticket file `path` (absolute, as getFileName(true)
    // gives it) is saved on the calling thread while the watch lives: a job
    // thread learns so whether the element it called wrote the job's
    // ticket. One watch per thread at a time; an empty path watches
    // nothing.
    class KARNEL_EXPORT SaveWatch
    {
    public:
        explicit SaveWatch(const QString &path);
        ~SaveWatch();
        SaveWatch(const SaveWatch &) = delete;
        SaveWatch &operator=(const SaveWatch &) = delete;
        bool saved() const { return m_saved; }
        // The hidden mark the last of those saves wrote; empty before one.
        const QString &savedMark() const { return m_savedMark; }

    private:
        friend class IJT;
        QString m_path;
        bool m_saved = false;
        QString m_savedMark;
    };
    void unload();
    void checkIsLoaded();
    bool isLoaded() const { return m_Loaded; }

    // The document (owned by the ticket; null after unload()).
    SDocument *getDocument() const { return m_pDocument; }

    // --- Root attributes ------------------------------------------------------
    void setState(IJTState state);
    IJTState getState() const;
    void setFlowId(const QString &id);
    QString getFlowId() const;
    void setFlowName(const QString &name);
    QString getFlowName() const;
    void setFlowInfo(const QString &flowId, const QString &flowName);
    void setHiddenMark(const QString &mark);
    QString getHiddenMark() const;
    void setCheckTime(const QString &time);
    QString getCheckTime() const;
    void clearCheckTime();
    void setCopiedForConnection(const QString &connectionId);
    QString getCopiedForConnection() const;

    // --- Master section ---------------------------------------------------
    void setActiveFileName(const QString &path); // stamps "TimeStamp"
    QString getActiveFileName() const;
    QString getActiveFileNameTime() const;
    // Where a job that left the flow under its own name (an end folder
    // stripped its prefix) lies: "ActiveFileName" keeps the prefixed name,
    // which names the ticket. Empty for any other job.
    void setStrippedFileName(const QString &path);
    QString getStrippedFileName() const;
    // The record of a hand-over of outputs cut short by a crash (see
    // JobHandOver): written before its outputs get their names, cleared
    // after. Empty for any other job.
    void setHandOverRecord(const QString &record);
    QString getHandOverRecord() const;
    // How many times the job entered each element of its flow, by element
    // id (the field "Entries", written with the ticket's next save): the
    // engine stops a job that circles. Kept for the most entered elements
    // only (kMaxEntryCounts), so that a long road keeps the field small.
    // 0 for an element not kept, and for every element in a ticket without
    // the field.
    static constexpr int kMaxEntryCounts = 32;
    int getEntryCount(const QString &elementId) const;
    // One more entry into the element; its count now.
    int countEntry(const QString &elementId);
    // Forgets every count (a retried job starts afresh); false when there
    // was none.
    bool clearEntryCounts();
    void setActiveActionId(const QString &id);
    QString getActiveActionId() const;
    void setOriginalFileName(const QString &name);
    QString getOriginalFileName() const;
    void setOriginalPath(const QString &path);
    QString getOriginalPath() const;
    // "/" + the non-empty parts, each trimmed, joined by "/".
    bool setLocationPath(const QString &path);
    QString getLocationPath() const;
    void setPriority(int priority);
    int getPriority(); // cached
    void setArrivalStamp(quint64 stamp);
    quint64 getArrivalStamp(); // cached
    void setOutputFileCount(int count);
    int getOutputFileCount() const;
    void setCheckpointLock(const QString &lock);
    QString getCheckpointLock() const;
    bool setJobState(const QString &state); // stamps "TimeStamp"
    QString getJobState() const;
    QDateTime getJobStateTime() const;
    void setTimeStamp(const QString &value, const QString &name);
    QString getTimeStamp(QString &name) const;
    void setCheckpointEnterTime(); // now
    QString getCheckpointEnterTime() const;

    // --- Queue keys ---------------------------------------------------------
    struct QueueKeys
    {
        int priority = 0;
        quint64 arrivalStamp = 0;
        QString flowId;
        QString actionType; // "Type" of the active action
        QString elementId;  // "ObjectId" of the active action
    };
    // The kept fields; what is not kept yet is read now, quietly: a section
    // that is missing reads as 0 or empty (and is looked for again next
    // time), and nothing is logged.
    const QueueKeys &queueKeys();
    // The kept flow id alone (read now when it is not kept yet): what the
    // queue needs of a ticket that leaves execution.
    const QString &queueFlowId();

    // --- Path replacement ---------------------------------------------------
    // Moves every path that is the folder `oldText` or lies below it to
    // `newText`, in the texts and attribute values of the ticket (see
    // replaceFolderPath: at path boundaries only, case-sensitive).
    void updatePath(const QString &oldText, const QString &newText);
    static void updatePathRecursively(SNode &node, const QString &oldText,
                                      const QString &newText);
    static void updatePathRecursively(QDomNode &node, const QString &oldText,
                                      const QString &newText);

    // --- Actions -----------------------------------------------------------
    // Appends an "Action" with the next "Id"; the active action is not
    // changed. A null handle when "ActionList" is missing.
    IJTAction addAction(const QString &sourceObject, const QString &objectId,
                        const QString &sourceFileName, const QString &type,
                        const QString &priority);
    QList<IJTAction> getActionList() const; // ordered by "Id"
    IJTAction getActiveAction();
    IJTAction getActiveAction() const;
    QString getActiveActionType() const;
    QString getActiveElementId() const;
    QThread::Priority getActiveActionThreadPriority() const;
    bool putOnHold() const;
    bool failedOnce() const;
    void setPutOnHold();   // marks the active action and saves
    void setFailedOnce();  // marks the active action and saves
    void addActionParameters(const QString &name, const QString &value);
    // Several at once, with one look for the active action.
    void addActionParameters(std::initializer_list<std::pair<QString, QString>> parameters);

    // --- History -----------------------------------------------------------
    void addOccurrence(const OccurrenceFullInfo &info);
    QList<OccurrenceFullInfo> getOccurenceList(const QString &typeFilter = QString()) const;
    OccurrenceFullInfo takeLastOccurence();
    // The last occurrence, as takeLastOccurence() would take it (empty when
    // there is none, without a report of a missing history), left in place.
    OccurrenceFullInfo lastOccurrence() const;

    // --- Datasets ----------------------------------------------------------
    QStringList getAllDatasetTags() const;
    // A new dataset file for this job (a copy of `sourcePath`, or empty) and
    // its entry under `name`, replacing an entry of that name. Owned by the
    // caller; null on failure. The ticket is not saved.
    Metadata *createDataset(const QString &name, MetadataType type,
                            const QString &sourcePath = QString());
    // A new empty dataset file of the model ("XML", "JDF", "XMP", "Opaque")
    // without an entry.
    Metadata *createDataset(const QString &model);
    Metadata *getDataset(const QString &name);
    // Enters an existing dataset under the name and saves the ticket.
    bool setDataset(const QString &name, const Metadata *dataset);
    bool removeDataset(const QString &name); // the file stays
    Metadata *getEmbeddedDataset(bool writable);
    QList<JobDataset> getJobDatasets();
    QStringList getDatasetsReferencedFileNames();

    // --- E-mail -----------------------------------------------------------
    bool addEmailInfo(const QList<EmailInfo> &infos);
    QList<Email> getEmailList() const;
    QStringList getEmailAddresses(); // sorted, unique
    QString getEmailBody();          // each body followed by "\r\n"
    bool combineEmails(const QStringList &addresses, const QString &body);
    bool addEmailAddress(const QString &address);
    bool setEmailBody(const QString &body);
    bool setEmailAddresses(const QStringList &addresses);
    bool appendEmailBody(const QString &text);

    // --- Private data -------------------------------------------------------
    QString getPrivateData(const QString &key);
    bool setPrivateData(const QString &key, const QString &value); // saves
    QStringList getAllPrivateTags() const;

    // --- Submit and problem records ---------------------------------------
    bool setSubmitInfo(const IJFSubmitInfo &info);
    bool getSubmitInfo(IJFSubmitInfo &info) const;
    bool setProblemJobDetails(const ProblemJobDetails &details);
    bool getProblemJobDetails(ProblemJobDetails &details);

    // --- Families and child jobs ----------------------------------------------
    // A deep copy marked as a child of this ticket, with its own copies of
    // the datasets. Owned by the caller; nothing is saved.
    IJT *createChild() const;
    QString getFamilyID() const;
    void setFamilyID(const QString &id);
    void connectToFamily(const IJT *other);
    void disconnectFormFamily();
    void setChildJob(bool child);
    bool isChildJob() const;
    QString getParentIJTName() const;
    // An untyped pointer a holder attaches; the ticket never uses it.
    void *getData() const { return m_pData; }
    void setData(void *data);

private:
    friend class ::JobFamiliesHandler;
    friend class IJTQueue;

    // Where a job queue keeps the ticket while it waits. Written and read by
    // that queue under its mutex; `queue` is also read (atomically) by the
    // ticket to find the queue when its keys change.
    struct QueuePlace
    {
        std::atomic<IJTQueue *> queue{nullptr}; // null: not waiting in a queue
        QString flowId;    // the flow whose queue holds it
        QString queueName; // element type, or element id when `byElement`
        bool byElement = false;
        int priority = 0; // the key it is filed under
        quint64 arrivalStamp = 0;
        qint64 mark = 0;
    };

    SElement root() const;
    // The job id without asserting a missing "Master" (for the registry,
    // which looks at tickets of every kind).
    QString jobIdQuiet() const;
    // The family registry's note of what it last recorded of this ticket:
    // the raw texts of "FamilyID" and "ActiveFileName" it read the family
    // and the job id from, and the registry they went to (0: none). Only
    // the ticket's own thread touches it, through the registry.
    struct FamilyKey
    {
        QByteArray family;
        QByteArray active;
        quint64 registry = 0;
    };
    // True when the texts the family and the job id come from are still
    // those noted for `registry`.
    bool familyKeyUnchanged(quint64 registry) const;
    // Notes the texts for `registry`.
    void keepFamilyKey(quint64 registry);
    // load() with the reason of a failure (a LoadOutcome) and the bytes read.
    int loadFile(const QString &path, QByteArray &bytes);
    // The parse of loadFile, of bytes read already.
    int parseLoaded(const QString &path, const QByteArray &bytes);
    static IJT *openFiltered(const QString &name, bool absolute, bool deferLoad,
                             const QByteArray *holding);
    // The active file, or the first ".indd" file of an active job folder.
    QString embeddedDatasetPath() const;
    // The root's "Master", or a null node after asserting its absence under
    // `place`.
    SNode master(const char *place) const;
    // The first child element of Master with the name, created when missing.
    SNode masterField(const QString &name, const char *place);
    QString masterText(const QString &name, const char *place) const;
    // A name or path field as it was set: a name may begin or end with
    // spaces, which masterText() trims.
    QString masterName(const QString &name, const char *place) const;
    bool setMasterText(const QString &name, const QString &value, const char *place);
    SNode datasetsSection(const char *place);
    SNode userDataSection();
    void appendDatasetEntry(const QString &name, const Metadata *dataset);
    void invalidateCaches();
    // Reads the keys that are not kept (quietly, see queueKeys()).
    void readKeys();
    // Reads the active action's keys again (quietly).
    void readActionKeys();
    // The kept keys changed: the queue holding the ticket files it anew.
    void keysChanged();

    void *m_pData = nullptr; // not owned
    FamilyKey m_FamilyKey; // never copied: a copy is registered afresh
    QueueKeys m_Keys;
    bool m_PriorityValid = false;
    bool m_ArrivalStampValid = false;
    bool m_FlowIdValid = false;
    bool m_ActionValid = false;
    QueuePlace m_Place;
    SDocument *m_pDocument = nullptr; // owned
    bool m_Loaded = true;
    bool m_SaveOwed = false; // see oweSave(); never copied
    QString m_FilePath;
    // The item setItemSeen() described (empty path: none), until a step
    // takes the look. Never copied.
    mutable QString m_SeenPath;
    bool m_SeenFolder = false;
    // The item setPlaced() described (empty path: none), when, and how.
    // Never copied.
    mutable QString m_PlacedPath;
    std::chrono::steady_clock::time_point m_PlacedAt;
    struct stat m_PlacedLook{};
    bool m_PlacedWithoutCompanion = false;
    // The active action as getActiveAction() last found it, with the
    // number the shape of its document had then (see
    // XmlSupport::structureVersion; 0: nothing kept). Never copied: a
    // copy's document has numbers of its own.
    mutable quint64 m_ActiveVersion = 0;
    mutable xmlNode *m_ActiveNode = nullptr;
    // The master section, the action list and the fields looked for in
    // the section, as last found under the number of the document's shape
    // `version` (0: nothing kept). Never copied, as the active action.
    struct MasterLook
    {
        static constexpr int kFields = 8;
        quint64 version = 0;
        xmlNode *section = nullptr;
        xmlNode *actions = nullptr;
        int count = 0;
        QString names[kFields];
        xmlNode *fields[kFields] = {};
    };
    mutable MasterLook m_MasterLook;
    // The ticket's path as getFileName(true) last made it, with the active
    // file name it was made from and the tickets folder's generation then
    // (see setDir): the path changes only with those. Never copied.
    struct TicketPathLook
    {
        quint64 generation = 0;
        QString active;
        QString path;
    };
    mutable TicketPathLook m_TicketPath;
    // The master section (null when missing), found once for each shape of
    // the document.
    xmlNode *masterNode() const;
    // The action list (null when missing), the same way.
    xmlNode *actionListNode() const;
    // The first field of that name in it (null when there is none), the same
    // way.
    xmlNode *masterFieldNode(const QString &name) const;
};

// The first "UserDataElem" below `node` (document order) whose
// "UserDataKey" is `key`; a null element when none.
KARNEL_EXPORT SElement getKeyElement(SNode &node, const QString &key);

} // namespace DVCore
