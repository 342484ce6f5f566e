#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Severity of a log message. The numbers are stored and compared by peers
// (log database, designer), so they never change.
enum Severity : int {
    SevNone = 0, // an empty message; reads as "info"
    SevInfo = 1,
    SevWarning = 2,
    SevError = 3,
    SevStart = 4,    // a job's progress begins; argument = total count
    SevProgress = 5, // a progress step; argument = count reached
    SevEnd = 6,      // a job's progress ends
    SevDebug = -1,
    SevAssert = -2,
};

// One log message: a severity and eleven texts, in the order every stored
// form (text log, database row, log record) keeps them. The time is added by
// the log manager when it receives the message.
class KARNEL_EXPORT LogMessage
{
public:
    Severity severity = SevNone;
    QString module;
    QString operation; // English sentence, the translation source
    QString argument;  // "%1" and "%n"; comma list for "%11".."%19"
    QString ticket;
    QString flow;
    QString element;
    QString user;
    QString folder;
    QString outfolder;
    QString file;
    QString outfile;

    // "info", "warning", ...; any other value, 0 included, gives "info".
    static QString sevToString(Severity severity);
    // Exact, case-sensitive; any other text gives SevInfo.
    static Severity strToSeverity(const QString &name);

    bool operator==(const LogMessage &other) const;
    bool operator!=(const LogMessage &other) const { return !(*this == other); }
};

// The job fields a job logger stamps on its messages.
struct KARNEL_EXPORT JobRecord
{
    QString module;
    QString ticket;
    QString flow;
    QString element;
    QString folder;
    QString file;
};

} // namespace DVCore

// Problem information of one job, kept by its job logger and read when the
// job is moved into the problem jobs folder.
struct KARNEL_EXPORT ProblemJobInfo
{
    QString message;              // last problem message, console form
    DVCore::LogMessage logMessage; // copy of that message
    QString flowId;
    QString elementId;
    QString sourceObjectId;
    QString actionId;
    QString time;                 // "dd.MM.yyyy hh:mm:ss.zzz"
    QString sourceFilePath;
    QString reason;               // cleared by every problem log call
    QString module;
};
