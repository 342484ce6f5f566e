#include "scriptapi/process/sprocessstatic.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/process/sblockingprocess_p.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QProcess>

namespace {

// The start of the next opening quote from `from`: a double quote at
// `from` or right after whitespace. `quote` receives the quote's index;
// the result is where the match begins (the whitespace before the quote,
// or the quote itself), -1 when there is none.
qsizetype findOpeningQuote(const QString &text, qsizetype from, qsizetype &quote)
{
    const qsizetype length = text.size();
    if (from < length && text.at(from) == QLatin1Char('"')) {
        quote = from;
        return from;
    }
    for (qsizetype i = from; i + 1 < length; ++i) {
        if (text.at(i).isSpace() && text.at(i + 1) == QLatin1Char('"')) {
            quote = i + 1;
            return i;
        }
    }
    return -1;
}

// The next double quote from `from` followed by whitespace or the end.
qsizetype findClosingQuote(const QString &text, qsizetype from)
{
    const qsizetype length = text.size();
    for (qsizetype i = from; i < length; ++i) {
        if (text.at(i) == QLatin1Char('"') && (i + 1 == length || text.at(i + 1).isSpace()))
            return i;
    }
    return -1;
}

void appendWords(QStringList &result, const QString &stretch)
{
    const QString simple = stretch.simplified();
    if (!simple.isEmpty())
        result += simple.split(QLatin1Char(' '));
}

QStringList commandOf(const QJSValue &command)
{
    if (command.isArray()) {
        QStringList list;
        const int length = command.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i)
            list.append(command.property(quint32(i)).toString());
        return list;
    }
    const QVariant variant = command.toVariant();
    if (variant.canConvert<QStringList>()
        && (variant.userType() == QMetaType::QStringList
            || variant.userType() == QMetaType::QVariantList))
        return variant.toStringList();
    if (command.isUndefined() || command.isNull())
        return QStringList();
    return SProcessStatic::parseCommandLine(command.toString());
}

QString textOf(const QJSValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QString();
    return value.toString();
}

void logRunFailure(const QStringList &command)
{
    DVCore::Logging::instance()->log(DVCore::SevError,
                                     QStringLiteral("Failed to run external process: %1"),
                                     command.join(QLatin1Char(' ')), false);
}

} // namespace

SProcessStatic::SProcessStatic(IFrameworkEnvironment *frame, QObject *parent)
    : QObject(parent)
    , m_pEnvironment(frame)
{
    setObjectName(QStringLiteral("Process"));
}

SProcessStatic::~SProcessStatic() = default;

void SProcessStatic::setEnvironment(IFrameworkEnvironment *frame)
{
    m_pEnvironment = frame;
}

QVariant SProcessStatic::name() const
{
    return QVariant();
}

QString SProcessStatic::standardOutput() const
{
    return m_Stdout;
}

QString SProcessStatic::standardError() const
{
    return m_Stderr;
}

bool SProcessStatic::aborting() const
{
    return m_pEnvironment && m_pEnvironment->isAborting();
}

QStringList SProcessStatic::parseCommandLine(const QString &input)
{
    // One whitespace character at either end goes (one in all when the
    // input is that single character).
    qsizetype first = 0;
    qsizetype last = input.size();
    if (last > 0 && input.at(0).isSpace())
        first = 1;
    if (last > first && input.at(last - 1).isSpace())
        --last;
    const QString text = input.mid(first, last - first);

    QStringList result;
    const qsizetype length = text.size();
    qsizetype position = 0;
    for (;;) {
        qsizetype quote = -1;
        const qsizetype opening = findOpeningQuote(text, position, quote);
        const qsizetype closing = opening >= 0 ? findClosingQuote(text, quote + 1) : -1;
        const bool paired = opening >= 0 && closing >= 0;
        if (position < length) {
            const qsizetype end = paired ? opening : length;
            appendWords(result, text.mid(position, end - position));
        }
        if (!paired)
            break;
        result.append(text.mid(quote + 1, closing - quote - 1));
        position = closing + 2;
    }
    return result;
}

int SProcessStatic::execute(const QJSValue &command)
{
    return executeCommand(commandOf(command));
}

int SProcessStatic::execute(const QJSValue &command, const QJSValue &stdinBuffer)
{
    return executeCommand(commandOf(command), textOf(stdinBuffer));
}

int SProcessStatic::executeCommand(const QStringList &command, const QString &stdinBuffer)
{
    if (aborting())
        return -1;
    m_Stdout.clear();
    m_Stderr.clear();
    if (command.isEmpty()) {
        logRunFailure(command);
        return -1;
    }

    SBlockingProcess process;
    process.start(command.first(), command.mid(1), QIODevice::ReadWrite);
    if (process.state() == QProcess::NotRunning) {
        logRunFailure(command);
        return -1;
    }
    // Tracked once started, then the flag is read again: an abort that
    // came in between either finds the process tracked or is seen here (the
    // watchdog sets the flag before it takes the frame's process lock).
    IFrameworkEnvironment *frame = m_pEnvironment;
    if (frame)
        frame->addExternalProcess(&process);
    if (aborting())
        process.kill();
    if (!stdinBuffer.isEmpty())
        process.write(Tamsel::Encode::toLocalText(stdinBuffer));
    // Closed once the text is written, so a program that reads its input
    // sees its end instead of waiting for more.
    process.closeWriteChannel();
    // No time limit: an abort kills the tracked program, which ends this.
    process.enter();
    if (frame)
        frame->removeExternalProcess(&process);

    m_Stdout = Tamsel::Encode::fromLocalText(process.readAllStandardOutput());
    m_Stderr = Tamsel::Encode::fromLocalText(process.readAllStandardError());
    if (process.error() == QProcess::FailedToStart) {
        logRunFailure(command);
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit || aborting())
        return -1;
    return process.exitCode();
}

bool SProcessStatic::startDetached(const QString &command)
{
    if (aborting())
        return false;
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}
