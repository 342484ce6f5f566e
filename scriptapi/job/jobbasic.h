#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/environment/logmessage.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class DatasetEmbeddedXMP;
struct VariableError;
namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// The script class "Job" of read-only runs (script expressions, conditions,
// variable evaluation): everything a script may ask about its job without
// changing it, and logging in the job's context. Job adds routing, failing
// and changes. The object never saves its ticket.
//
// Script methods are the Q_INVOKABLE members; a shorter overload passes the
// defaults of the longer one. An invalid QVariant result is the script's
// undefined. Objects returned to scripts are new framework objects of the
// run (freed by its collector). Used on the thread of its call only.
class VESPID_EXPORT JobBasic : public FrameworkObject
{
    Q_OBJECT
public:
    // No ticket and no flow; for the interpreter's type machinery only.
    JobBasic();
    // A job over `ticket` (kept by the caller unless `ownsTicket`). The
    // element id is the "ObjectId" of the ticket's active action and the
    // flow the entries manager's flow of the ticket's flow name; both stay
    // empty without an active action. A null ticket gives a job over an
    // empty ticket in state "Processing" that the object owns, with the
    // assertion "Job ticket is not available. Created dummy job ticket".
    JobBasic(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
             bool ownsTicket = false);
    // A job not made yet: an empty ticket in state "Processing", owned by
    // the object, carrying the flow's name and id.
    JobBasic(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
             DVCore::ILogInterface *log);
    // Same frame, log interface, flow, element id and embedded dataset; an
    // owned ticket is copied (the copy owns its copy), else shared.
    JobBasic(const JobBasic &other);
    JobBasic &operator=(const JobBasic &other);
    ~JobBasic() override;

    DVCore::IJT *ticket() const { return m_pTicket; }
    DVCore::Flow *flow() const { return m_pFlow; }
    QString elementId() const { return m_ElementId; }

    // The property whose variables the script host is evaluating; it fills
    // %11 of variable warnings. Empty outside property evaluation.
    void setPropertyName(const QString &name) { m_PropertyName = name; }
    QString propertyName() const { return m_PropertyName; }

    // Logs in the job's context (flow and element filled in) and returns what
    // the log interface logged last.
    DVCore::LogMessage log(int level, const QString &message, const QString &outFile,
                           const QString &outFolder, const QVariant &extra);
    DVCore::LogMessage logVariant(int level, const QString &message, const QVariant &extra);

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE QString getPath() const;
    // The file name without its unique name prefix.
    Q_INVOKABLE QString getName() const;
    // getName() without the part from its last "." on.
    Q_INVOKABLE QString getNameProper() const;
    Q_INVOKABLE QString getExtension() const;
    Q_INVOKABLE QString getMacType() const;
    Q_INVOKABLE QString getMacCreator() const;
    Q_INVOKABLE bool isType(const QString &extension) const;
    Q_INVOKABLE bool isFile() const;
    Q_INVOKABLE bool isFolder() const;
    // The location path without one leading "/", split at "/" (empty parts
    // kept): "" and "/" give one empty text.
    Q_INVOKABLE QStringList getHierarchyPath() const;
    Q_INVOKABLE QStringList getEmailAddresses() const;
    Q_INVOKABLE QString getEmailBody() const;
    Q_INVOKABLE QString getJobState() const;
    Q_INVOKABLE QString getPrivateData(const QString &tag) const;
    Q_INVOKABLE QStringList getPrivateDataTags() const;
    Q_INVOKABLE QString getUserName() const;
    // A new Dataset of the dataset's kind; null for an unknown tag or kind.
    Q_INVOKABLE QObject *getDataset(const QString &tag);
    // The XMP embedded in the job's file. The first object made is kept and
    // returned by every later call, whatever `writable` says.
    Q_INVOKABLE QObject *getEmbeddedDataset(bool writable);
    Q_INVOKABLE QStringList getDatasetTags() const;
    Q_INVOKABLE int getFileCount() const;
    Q_INVOKABLE qint64 getByteCount() const;
    Q_INVOKABLE QString getUniqueNamePrefix() const;

    // Variables: `s` is the script's element object (may be null), whose
    // flow and element id the evaluation uses. Undefined when the reference
    // can't be evaluated (the cause is logged as a warning).
    Q_INVOKABLE QVariant getTextForVariable(const QString &variable);
    Q_INVOKABLE QVariant getTextForVariable(const QString &variable, QObject *s);
    // The value typed by the variable's definition, for comparisons (empty
    // texts give the type's zero value, dates milliseconds since 1970).
    Q_INVOKABLE QVariant getOperandForVariable(const QString &variable);
    Q_INVOKABLE QVariant getOperandForVariable(const QString &variable, QObject *s);
    // The value as text, number, boolean or date; undefined also when it is
    // empty or can't be converted.
    Q_INVOKABLE QVariant getVariableAsString(const QString &variable);
    Q_INVOKABLE QVariant getVariableAsString(const QString &variable, QObject *s);
    Q_INVOKABLE QVariant getVariableAsNumber(const QString &variable);
    Q_INVOKABLE QVariant getVariableAsNumber(const QString &variable, QObject *s);
    Q_INVOKABLE QVariant getVariableAsBoolean(const QString &variable);
    Q_INVOKABLE QVariant getVariableAsBoolean(const QString &variable, QObject *s);
    Q_INVOKABLE QVariant getVariableAsDate(const QString &variable);
    Q_INVOKABLE QVariant getVariableAsDate(const QString &variable, QObject *s);

    // Levels: 1 info, 2 warning, 3 error, 4 start, 5 progress, 6 end, -1
    // debug, -2 assert. `extra` (a text or a number) becomes the argument.
    Q_INVOKABLE void log(int level, const QString &message);
    Q_INVOKABLE void log(int level, const QString &message, const QVariant &extra);

    // The low 32 bits of the ticket's arrival stamp.
    Q_INVOKABLE double getArrivalStamp() const;
    Q_INVOKABLE int getPriority() const;
    // False for a null job.
    Q_INVOKABLE bool isSameFamily(QObject *job) const;
    // A JobList of the family of `job` as last saved; empty for a null job.
    Q_INVOKABLE QObject *getJobsInFamily(QObject *job);
    Q_INVOKABLE QObject *getOccurrences();
    Q_INVOKABLE QObject *getOccurrences(const QString &type);
    // The last recorded occurrence of the type (any type for "") whose time
    // is not after now; null when there is none.
    Q_INVOKABLE QObject *getMostRecentOccurrence();
    Q_INVOKABLE QObject *getMostRecentOccurrence(const QString &type);

protected:
    // The "Name" field of the job's element; empty without flow or element.
    QString elementName() const;
    // Logs `message` as it is, with the job's flow and element filled in.
    DVCore::LogMessage logMessage(DVCore::LogMessage message, bool problem);
    // A variable error as a warning: %11 the property name, %12..%16 the
    // error's arguments.
    void logVariableError(const VariableError &error);
    // Writes back the embedded dataset when one was opened writable.
    void finishEmbeddedDataset();
    // The message of the entries manager's debug channel.
    static void debugMessage(int level, const QString &message, const QStringList &arguments);

    DVCore::IJT *m_pTicket = nullptr;
    bool m_OwnsTicket = false;
    DVCore::Flow *m_pFlow = nullptr; // not owned
    QString m_ElementId;
    QString m_PropertyName;
    QPointer<DatasetEmbeddedXMP> m_pEmbeddedDataset; // the run's collector frees it

private:
    // Steps shared by the variable getters; `ok` false means undefined.
    QString textForVariable(const QString &variable, QObject *s, bool &ok);
    QVariant typedVariable(const QString &variable, QObject *s, int type);
};
