#include "preflight-helper/protocol.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>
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

QStringList numberedParameters(const QString &countKey, const QString &stem)
{
    bool countOk = false;
    const qint64 count = store().value(countKey).toLongLong(&countOk);
    QMap<qint64, QString> found; // by number
    if (!countOk || count < 1)
        return {};
    for (auto it = store().lowerBound(stem); it != store().cend() && it.key().startsWith(stem);
         ++it) {
        const QStringView digits = QStringView(it.key()).mid(stem.size());
        // Only the plain decimal form counts ("Action01" is not "Action1").
        const bool plain = !digits.isEmpty() && digits.front() != QLatin1Char('0')
            && std::all_of(digits.begin(), digits.end(),
                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (!plain)
            continue;
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        if (ok && number >= 1 && number <= count)
            found.insert(number, it.value());
    }
    return found.values();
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
    // full buffer while the parent waits for the reply. `scanned` bytes of
    // `pending` are known to hold no line end, so each byte is looked at
    // once however the line arrives. A line past the bound is not kept:
    // what names its request is, the rest is dropped up to its line end.
    QByteArray pending;
    qsizetype scanned = 0;
    bool endOfInput = false;
    bool dropping = false; // inside a line past the bound
    QString droppedKey;
    const auto keyOf = [](const QByteArray &line) {
        const QByteArray head = line.left(256);
        const qsizetype equals = head.indexOf('=');
        return QString::fromUtf8(equals >= 0 ? head.left(equals) : head);
    };
    const auto refuse = [&droppedKey] {
        setCommandKey(droppedKey);
        commandError(kLineTooLongCode,
                     QStringLiteral("Request line longer than %1 bytes").arg(kMaxLineBytes));
    };
    const auto readLine = [&]() -> QString {
        for (;;) {
            const qsizetype end = pending.indexOf('\n', scanned);
            if (end >= 0) {
                if (dropping || end > kMaxLineBytes) {
                    if (!dropping)
                        droppedKey = keyOf(pending);
                    dropping = false;
                    pending.remove(0, end + 1);
                    scanned = 0;
                    refuse();
                    continue;
                }
                QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                scanned = 0;
                if (line.endsWith('\r'))
                    line.chop(1);
                return QString::fromUtf8(line);
            }
            if (!dropping && pending.size() > kMaxLineBytes) {
                droppedKey = keyOf(pending);
                dropping = true;
            }
            if (dropping)
                pending.clear();
            scanned = pending.size();
            if (endOfInput) {
                // A last line without its line end, then empty lines.
                if (dropping) {
                    dropping = false;
                    refuse();
                }
                const QString rest = QString::fromUtf8(pending);
                pending.clear();
                scanned = 0;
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
