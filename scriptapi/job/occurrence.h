#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/jobs/ijtrecords.h"
#include <QDateTime>
#include <QList>
#include <QString>

// The script classes "Occurrence" and "OccurrenceList": entries of a job's
// occurrence history. Both are snapshots taken when they are made; they do
// not follow later changes of the ticket. Scripts cannot create them. Used
// on the thread of their call.
namespace Occurrence8 {

// One entry of the history: where the job was, when, what happened to it
// and, for a failure, why.
class VESPID_EXPORT Occurrence : public FrameworkObject
{
    Q_OBJECT
public:
    // An empty record and no frame (for the interpreter's type machinery).
    explicit Occurrence(QObject *parent = nullptr);
    // A copy of `record`; registers with the frame's collector.
    Occurrence(const DVCore::OccurrenceFullInfo &record, IFrameworkEnvironment *frame,
               DVCore::ILogInterface *log);
    ~Occurrence() override;

    const DVCore::OccurrenceFullInfo &record() const { return m_Record; }

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE QDateTime getTimeStamp() const;
    Q_INVOKABLE QString getType() const;
    Q_INVOKABLE QString getModule() const;
    Q_INVOKABLE QString getFlow() const;
    Q_INVOKABLE QString getElement() const;
    // Only for "Produced"; else empty.
    Q_INVOKABLE QString getOrigin() const;
    // Only for "Produced", "Moved" and "Processed"; else empty.
    Q_INVOKABLE QString getOutFolder() const;
    Q_INVOKABLE QString getConnectionType() const;
    // Only when the connection type starts with "Traffic"; else 0.
    Q_INVOKABLE int getSuccessLevel() const;
    // Only for "Failed": the failure message as logged / in the user's
    // language with its placeholders filled; else empty.
    Q_INVOKABLE QString getBasicMessage() const;
    Q_INVOKABLE QString getLocalizedMessage() const;

private:
    DVCore::OccurrenceFullInfo m_Record;
};

// A list of history entries, oldest first.
class VESPID_EXPORT OccurrenceList : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int length READ getCount CONSTANT)
public:
    OccurrenceList(const QList<DVCore::OccurrenceFullInfo> &records,
                   IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~OccurrenceList() override;
    // Appends the other list's entries and takes over its frame and log
    // interface.
    OccurrenceList &operator+=(const OccurrenceList &other);

    const QList<DVCore::OccurrenceFullInfo> &records() const { return m_Records; }

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE int getCount() const;
    // A new Occurrence holding a copy of entry `index`; null when out of range.
    Q_INVOKABLE QObject *at(int index) const;
    Q_INVOKABLE QObject *getItem(int index) const;

private:
    QList<DVCore::OccurrenceFullInfo> m_Records;
};

} // namespace Occurrence8
