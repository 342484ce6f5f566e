#pragma once
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <memory>

class SoapRecorderWorker;

// A forwarding proxy on 127.0.0.1 in front of the designer service: every
// connection made to it is passed on unchanged to `target` on 127.0.0.1,
// and the name of each SOAP operation a client sends is noted in the order
// the proxy sees them. It runs on a thread of its own, so that the test may
// block on a program that talks through it. Any thread may read the names.
class SoapRecorder
{
public:
    explicit SoapRecorder(quint16 target);
    ~SoapRecorder();
    SoapRecorder(const SoapRecorder &) = delete;
    SoapRecorder &operator=(const SoapRecorder &) = delete;

    // The port to connect to; 0 when the proxy could not listen.
    quint16 port() const { return m_port; }
    QStringList operations() const;
    // From now on the answers to `operation` are held back: its client
    // waits as on a server that does not answer, until it gives up.
    void holdAnswersTo(const QString &operation);
    bool holdsAnswersTo(const QString &operation) const;

private:
    friend class SoapRecorderPipe;
    void note(const QString &operation);

    // Makes the worker, runs its event loop until quit, and deletes it: the
    // worker lives and ends on this thread alone.
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0; // set before the constructor returns
    mutable QMutex m_mutex; // guards m_operations
    QStringList m_operations;
    QStringList m_held; // guarded by m_mutex
};
