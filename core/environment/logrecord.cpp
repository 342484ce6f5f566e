/*
 * Turns a log message into a flat record of texts and back, and gives numbered access to those
 * texts. The record stores the severity as its name and the time as formatted text. Comparison
 * here and the XML templates in the header walk the fields by index, so the name table and the
 * pointer table in field() must keep the same order.
 */
#include "core/environment/logrecord.h"

namespace {
const char *const s_fieldNames[LogRecord::fieldCount] = {
    "time", "type", "module", "operation", "argument", "ticket", "flow",
    "element", "user", "folder", "outfolder", "file", "outfile",
};
} // namespace

// An invalid time, or a year outside 1000 to 9999, skips the fast path and goes to toString(),
// which gives an empty text for an invalid time.
QString LogRecord::formatTime(const QDateTime &time)
{
    // Every stored log row is stamped here: the four-digit years are
    // written directly, the same text the format gives, without parsing
    // the format each time.
    if (time.isValid()) {
        const QDate date = time.date();
        const QTime clock = time.time();
        const int year = date.year();
        if (year >= 1000 && year <= 9999) {
            QChar text[24];
            const auto put = [&text](int at, int value, int digits) {
                for (int i = digits - 1; i >= 0; --i) {
                    // Digits are filled from the right, with leading zeros: put(20, 7, 3) writes
                    // 7, 0, 0 backwards, giving "007".
                    text[at + i] = QChar(u'0' + value % 10);
                    value /= 10;
                }
            };
            put(0, year, 4);
            text[4] = u'-';
            put(5, date.month(), 2);
            text[7] = u'-';
            put(8, date.day(), 2);
            text[10] = u'T';
            put(11, clock.hour(), 2);
            text[13] = u':';
            put(14, clock.minute(), 2);
            text[16] = u':';
            put(17, clock.second(), 2);
            text[19] = u'.';
            put(20, clock.msec(), 3);
            text[23] = u'Z';
            return QString(text, 24);
        }
    }
    return time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
}

void LogRecord::assignLogMessage(const DVCore::LogMessage &message, const QDateTime &when)
{
    id = -1;
    time = formatTime(when);
    type = DVCore::LogMessage::sevToString(message.severity);
    module = message.module;
    operation = message.operation;
    argument = message.argument;
    ticket = message.ticket;
    flow = message.flow;
    element = message.element;
    user = message.user;
    folder = message.folder;
    outfolder = message.outfolder;
    file = message.file;
    outfile = message.outfile;
}

void LogRecord::assignToLogMessage(DVCore::LogMessage &message) const
{
    // Severity 0 does not survive the round trip: it was stored as "info" and comes back as
    // SevInfo. The record's time and id have no place in the message.
    message.severity = DVCore::LogMessage::strToSeverity(type);
    message.module = module;
    message.operation = operation;
    message.argument = argument;
    message.ticket = ticket;
    message.flow = flow;
    message.element = element;
    message.user = user;
    message.folder = folder;
    message.outfolder = outfolder;
    message.file = file;
    message.outfile = outfile;
}

bool LogRecord::operator==(const LogRecord &other) const
{
    // The row number counts too, so a stored row differs from an equal record whose id is still
    // -1.
    if (id != other.id)
        return false;
    for (int i = 0; i < fieldCount; ++i) {
        if (field(i) != other.field(i))
            return false;
    }
    return true;
}

QString LogRecord::fieldName(int index)
{
    // The index is not checked; it must be 0 to fieldCount - 1.
    return QString::fromLatin1(s_fieldNames[index]);
}

const QString &LogRecord::field(int index) const
{
    // The cast selects the other overload, which changes nothing itself; without it this function
    // would call itself forever.
    return const_cast<LogRecord *>(this)->field(index);
}

QString &LogRecord::field(int index)
{
    QString *const fields[fieldCount] = {
        &time, &type, &module, &operation, &argument, &ticket, &flow,
        &element, &user, &folder, &outfolder, &file, &outfile,
    };
    return *fields[index];
}
