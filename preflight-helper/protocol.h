#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

// The helper side of the preflight helper line protocol: the parameter
// store, the current command key and the reply lines, written in UTF-8 on
// standard output, each followed by a line end and a flush. One thread (the
// helper's command loop) uses it.
namespace PalloxProtocol {

// The parameter store, ordered by key; an absent key reads as empty.
QString parameter(const QString &key);
const QMap<QString, QString> &parameters();

// The values of the numbered parameters "<stem>1" to "<stem><count>" that
// are set, in the order of their numbers, where the count is the decimal
// value of `countKey` (absent or not a number: 0); the numbers not set are
// skipped. The work is bounded by the parameters present, not by the count.
QStringList numberedParameters(const QString &countKey, const QString &stem);

// The text that prefixes every reply line ("Startup" before the loop).
void setCommandKey(const QString &key);
QString commandKey();

// Writes one line as it stands (data lines and unsolicited lines).
void writeLine(const QString &line);
// The reply lines with the current command key.
void commandData();
void commandDone();
void commandUnknown();
void commandError(qint32 code, const QString &text);

// The parameter commands: "key=value", "ResetParams" and "ListParams".
void setParameter(const QString &value);
void resetParams();
void listParams();

// Handles a command word; false when the word is not one of the program's.
using Dispatcher = std::function<bool(const QString &command)>;

// The longest request line the loop takes (the line end not counted). A
// longer line is read to its end and dropped, and answered with an error
// reply under the key it began with.
constexpr qsizetype kMaxLineBytes = 1 << 20;
// The code of that error reply.
constexpr qint32 kLineTooLongCode = 2;

// The command loop shared by all helper programs: reads lines from
// standard input until "Exit" or the hundredth consecutive empty line (end
// of input reads as empty lines), storing assignments and handing every
// other line to `dispatch` ("Exit" is handled here).
void runCommandLoop(const Dispatcher &dispatch);

// One request line; sets `exit` when the loop is to end. Exposed for the
// loop's own use; `emptyCount` is the count of consecutive empty lines.
void processCommand(const QString &line, const Dispatcher &dispatch, int &emptyCount,
                    bool &exit);

} // namespace PalloxProtocol
