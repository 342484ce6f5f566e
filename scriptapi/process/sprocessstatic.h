#pragma once
#include "scriptapi/vespid_export.h"
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class IFrameworkEnvironment;

// The class-level calls of "Process" (one object per interpreter):
// `execute` runs a program to its end on the calling thread and keeps its
// output in `stdout` and `stderr`; `startDetached` starts one that outlives
// the server. The program of `execute` is tracked by the run frame while it
// runs, so aborting the run ends it. Messages go to the process-wide
// "Control" logger. Used on the thread of its interpreter.
class VESPID_EXPORT SProcessStatic : public QObject
{
    Q_OBJECT
    // Declared for scripts; carries no value (reads as undefined).
    Q_PROPERTY(QVariant name READ name)
    Q_PROPERTY(QString stdout READ standardOutput)
    Q_PROPERTY(QString stderr READ standardError)
public:
    // `frame` is not owned and may be null.
    explicit SProcessStatic(IFrameworkEnvironment *frame, QObject *parent = nullptr);
    ~SProcessStatic() override;

    void setEnvironment(IFrameworkEnvironment *frame);
    IFrameworkEnvironment *getEnvironment() const { return m_pEnvironment; }

    QVariant name() const; // invalid: undefined in scripts
    // The output of the last execute that started its program, decoded by
    // Tamsel::Encode::fromLocalText; cleared when an execute begins.
    QString standardOutput() const;
    QString standardError() const;

    // Splits a command line into program and arguments: words separated
    // by whitespace; a double quote at the start or after whitespace opens
    // a quoted element that runs to the next double quote followed by
    // whitespace or the end, kept whole (inner whitespace too, "" is an
    // empty element). No escapes, no single quotes; any other quote is an
    // ordinary character of its word.
    static QStringList parseCommandLine(const QString &text);

    // For native callers: the program (first element) with its arguments
    // and the text (as Latin-1) on its standard input, which is then
    // closed. The exit code; -1 when the run is aborting, the command is
    // empty, the program failed to start or did not exit by itself.
    int executeCommand(const QStringList &command, const QString &stdinBuffer = QString());

    // execute(command[, stdinBuffer]): a command that is an array is the
    // program and its arguments; any other is one command line, split by
    // parseCommandLine. See executeCommand.
    Q_INVOKABLE int execute(const QJSValue &command);
    Q_INVOKABLE int execute(const QJSValue &command, const QJSValue &stdinBuffer);
    // The command line split by QProcess::splitCommand; false when the run
    // is aborting or the program did not start.
    Q_INVOKABLE bool startDetached(const QString &command);

private:
    bool aborting() const;

    QString m_Stdout;
    QString m_Stderr;
    IFrameworkEnvironment *m_pEnvironment; // not owned, may be null
};
