#pragma once
#include "scripthost/quarro_export.h"
#include "scriptapi/files/filestatistics.h"
#include "scriptapi/job/occurrence.h"
#include <QString>

// The occurrences and file statistics that the object model hands to
// AppleScripts. Used on the thread of their run only.

// A copy of an occurrence with a unique id of the run's occurrence registry
// (-1 outside a run), taken on construction: every occurrence handed to a
// script is a new copy with a new id. It goes with the run's other objects.
class QUARRO_EXPORT ASOccurrence : public Occurrence8::Occurrence
{
    Q_OBJECT
public:
    explicit ASOccurrence(const Occurrence8::Occurrence &occurrence);
    ~ASOccurrence() override;

    int getUniqueId() const { return m_uniqueId; }

private:
    int m_uniqueId;
};

// File statistics made by a script: the file at the POSIX path, named by the
// path text exactly as the script gave it (its specifier names it so).
class QUARRO_EXPORT ASFileStatistics : public Metadata8::FileStatistics
{
    Q_OBJECT
public:
    ASFileStatistics(IFrameworkEnvironment *environment, DVCore::ILogInterface *log,
                     const QString &path, const QString &name);
    ~ASFileStatistics() override;

    const QString &name() const { return m_name; }

private:
    QString m_name;
};
