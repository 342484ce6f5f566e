#pragma once
#include "scripthost/objectmodel/aedesc.h"
#include "scripthost/quarro_export.h"
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

class QProcessEnvironment;

// The scripting component compiled AppleScript runs on, as the AppleScript
// runner sees it: load a script and execute one event against it, answering
// the events the script sends back to the host meanwhile.
//
// The shipped component runs a script program (a setting, by default
// "/usr/bin/osascript") once per execution and talks to it over its
// standard input and output in frames: four tag bytes, the payload's length
// as a big-endian 32-bit number, the payload. Descriptors travel flattened
// (AEDescFlatten).
//   host -> program  "SCPT"  one byte (1: compiled form, 0: source text),
//                            then the script's bytes
//                    "EVNT"  the event to execute
//                    "RPLY"  the reply event to the program's last "SEND"
//   program -> host  "SEND"  an event the script sends to the host; the
//                            host answers it with "RPLY"
//                    "DONE"  the script's result (a descriptor)
//                    "FAIL"  a big-endian 32-bit error code, then the error
//                            message as UTF-8 (may be empty)

// Error codes of the component.
enum : OSErr {
    errOSAParam = -50,           // no component to run on
    errOSASystemError = -1750,   // the script program failed or broke the protocol
    errOSAProgramNotFound = -1751, // the script program can't be started
    errOSAAborted = -128           // the execution was aborted (its program killed)
};

class QUARRO_EXPORT OSAComponent
{
public:
    virtual ~OSAComponent();
    // Loads `script` (type 'scpt': compiled form; any other type: source
    // text) and executes `event` against it. Events the script sends to the
    // host meanwhile are answered by the installed object model on the
    // calling thread. On success `reply` holds the result; on a script error
    // (errOSAScriptError) the script's error message as 'utf8' text; else
    // it stays null. Returns the error of loading or of the execution.
    virtual OSErr execute(const AEDesc &script, const AEDesc &event, AEDesc &reply) = 0;
    // Any thread: ends the executions that run now with errOSAAborted; an
    // execution that starts afterwards is not affected. Does nothing here.
    virtual void abort();
};

// The component over the script program. Any thread may call it; each
// execution runs its own program.
class QUARRO_EXPORT ProgramOSAComponent : public OSAComponent
{
public:
    explicit ProgramOSAComponent(const QString &program);
    ~ProgramOSAComponent() override;

    // The component over the program of the setting; null when there is no
    // such executable program (then there is no component).
    static std::unique_ptr<OSAComponent> open();

    OSErr execute(const AEDesc &script, const AEDesc &event, AEDesc &reply) override;
    // Kills the programs of the running executions (each execution notices
    // within a short poll on its own thread, which owns its process).
    void abort() override;

private:
    QString m_program;
    std::atomic<quint64> m_abortGeneration{0}; // counted up by every abort
};

// The script program of the component ("" restores "/usr/bin/osascript").
// Any thread may call them.
QUARRO_EXPORT void setOSAScriptProgram(const QString &program);
QUARRO_EXPORT QString osaScriptProgram();

// A descriptor as bytes and back: type, event class and id, data, then the
// keyed items, numbers big-endian. Unflattening refuses truncated or
// oversized input and nesting deeper than 64 (errAECoercionFail).
QUARRO_EXPORT QByteArray AEDescFlatten(const AEDesc &desc);
QUARRO_EXPORT OSErr AEDescUnflatten(const QByteArray &bytes, AEDesc &desc);

// Frames of the protocol. A payload may hold at most 64 MiB.
constexpr quint32 kOSAMaxFramePayload = 64u * 1024u * 1024u;
QUARRO_EXPORT QByteArray osaFrame(const char (&tag)[5], const QByteArray &payload);
