#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class SingleInstance;

// The sending side of the hand-over between starts of one program: a start
// without documents asks the running instance to come forward ("act"); a
// start with documents, while another instance runs, sends them as one
// import sequence (start message, a pause, the joined arguments, end
// message; an undelivered message ends the sequence); a start that found
// no instance probes once more ("ctrl") in case one appeared meanwhile.
// Any thread but the instance's own.
namespace InstanceHandOver {

constexpr int kSendTimeoutMs = 5000;

// True when this start ends here (with exit code 0): the running instance
// took over. `arguments` are all command-line arguments, the program path
// first. `pause` runs between the start message and the path list (the
// receiver opens its sequence meanwhile).
bool handOver(SingleInstance &instance, const QStringList &arguments,
              const std::function<void()> &pause, int timeoutMs = kSendTimeoutMs);

// The whole single-instance step of a start: hands over as above, else
// claims the instance. True when this start ends here (exit code 0): the
// running instance took over, or another start claimed it first. A claim
// that fails is written to standard error and the start goes on alone.
bool handOverOrClaim(SingleInstance &instance, const QStringList &arguments,
                     const std::function<void()> &pause, int timeoutMs = kSendTimeoutMs);

// Runs `action` on the thread of `context` (its event loop, or the nested
// loop of a dialog open there) each time the process receives SIGTERM,
// SIGINT or SIGHUP, so that a program ends through its ordinary close. Set up once per
// process, before anything may open a dialog: a signal that comes before the
// event loop runs waits in a pipe until a loop reads it.
void callOnTermination(QObject *context, std::function<void()> action);

// True once SIGTERM, SIGINT or SIGHUP arrived after callOnTermination: close paths
// skip their questions and take the answer that keeps the user's work and
// the server's flows as they are.
bool terminationRequested();

// The time since the first of those signals, in ms; -1 before one. Any
// thread.
qint64 msSinceTerminationRequest();

} // namespace InstanceHandOver

// Hands the system's file-open events to `open` (one path each) and lets
// every event through. Installed on the application object; an event that
// arrives while `open` is unset is only passed on.
class FileOpenForwarder : public QObject
{
    Q_OBJECT
public:
    using Open = std::function<void(const QString &path)>;
    explicit FileOpenForwarder(Open open = Open(), QObject *parent = nullptr);
    void setOpen(Open open) { m_open = std::move(open); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Open m_open;
};
