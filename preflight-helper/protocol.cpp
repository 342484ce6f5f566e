#include "preflight-helper/protocol.h"

#include <QFile>
#include <QTextStream>
#include <cerrno>
#include <unistd.h>

namespace PalloxProtocol {

namespace {

// The number of consecutive empty lines that ends the loop (the parent
// has gone away and its pipe is closed).
constexpr int kMaxEmptyLines = 100;

QMap<QString, QString> &store()
{
    static QMap<QString, QString> s_parameters;
    return s_parameters;
}

QString &currentKey()
{
    static QString s_key = QStringLiteral("Startup");
    return s_key;
}

QTextStream &output()
{
    static QFile s_file;
    static QTextStream s_stream;
    if (!s_file.isOpen()) {
        s_file.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered);
        s_stream.setDevice(&s_file);
        s_stream.setEncoding(QStringConverter::Utf8);
    }
    return s_stream;
}

} // namespace

QString parameter(const QString &key)
{
    return store().value(key);
}

const QMap<QString, QString> &parameters()
{
    return store();
}

void setCommandKey(const QString &key)
{
    currentKey() = key;
}

QString commandKey()
{
    return currentKey();
}

void writeLine(const QString &line)
{
    QTextStream &out = output();
    out << line << '\n';
    out.flush();
}

void commandData()
{
    writeLine(QStringLiteral("%1=Data").arg(currentKey()));
}

void commandDone()
{
    writeLine(QStringLiteral("%1=Done").arg(currentKey()));
}

void commandUnknown()
{
    writeLine(QStringLiteral("%1=Unknown").arg(currentKey()));
}

void commandError(qint32 code, const QString &text)
{
    // Concatenated, not arg()'d: the key and the text may hold "%1".
    writeLine(currentKey() + QStringLiteral("=Error:") + QString::number(code)
              + QLatin1Char(':') + text);
}

void setParameter(const QString &value)
{
    store().insert(currentKey(), value);
    commandDone();
}

void resetParams()
{
    store().clear();
    commandDone();
}

void listParams()
{
    commandData();
    for (auto it = store().cbegin(); it != store().cend(); ++it)
        writeLine(it.key() + QLatin1Char('=') + it.value());
    commandDone();
}

void processCommand(const QString &line, const Dispatcher &dispatch, int &emptyCount,
                    bool &exit)
{
    if (line.isEmpty()) {
        if (++emptyCount >= kMaxEmptyLines)
            exit = true;
    } else {
        emptyCount = 0;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals >= 0) {
        setCommandKey(line.left(equals));
        setParameter(line.mid(equals + 1));
        return;
    }
    setCommandKey(line);
    if (line == QLatin1String("Exit")) {
        commandDone();
        exit = true;
    } else if (line == QLatin1String("ResetParams")) {
        resetParams();
    } else if (line == QLatin1String("ListParams")) {
        listParams();
    } else if (!dispatch(line)) {
        commandUnknown();
    }
}

void runCommandLoop(const Dispatcher &dispatch)
{
    // Plain reads of what the pipe holds: a buffered stream would wait for a
    // full buffer while the parent waits for the reply.
    QByteArray pending;
    bool endOfInput = false;
    const auto readLine = [&pending, &endOfInput]() -> QString {
        for (;;) {
            const qsizetype end = pending.indexOf('\n');
            if (end >= 0) {
                QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                return QString::fromUtf8(line);
            }
            if (endOfInput) {
                // A last line without its line end, then empty lines.
                const QString rest = QString::fromUtf8(pending);
                pending.clear();
                return rest;
            }
            char buffer[4096];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                endOfInput = true;
        }
    };
    int emptyCount = 0;
    bool exit = false;
    while (!exit)
        processCommand(readLine(), dispatch, emptyCount, exit);
}

} // namespace PalloxProtocol
