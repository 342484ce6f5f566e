#include "core/environment/logrecord.h"

namespace {
const char *const s_fieldNames[LogRecord::fieldCount] = {
    "time", "type", "module", "operation", "argument", "ticket", "flow",
    "element", "user", "folder", "outfolder", "file", "outfile",
};
} // namespace

QString LogRecord::formatTime(const QDateTime &time)
{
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
    return QString::fromLatin1(s_fieldNames[index]);
}

const QString &LogRecord::field(int index) const
{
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
