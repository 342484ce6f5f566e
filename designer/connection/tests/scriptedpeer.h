#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QMap>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A scripted designer-service peer on 127.0.0.1 (a free port): records every
// request it receives (HTTP head and body) and answers each operation as the
// test scripted it. Each connection is served on a thread of its own, so
// calls that overlap on the wire would be seen (maxInFlight). Any thread may
// call it.
class ScriptedPeer
{
public:
    enum class Kind {
        Normal,    // HTTP 200 with the scripted body content
        Fault,     // HTTP 500 with a SOAP Fault (faultcode SOAP-ENV:Client)
        Status,    // the scripted HTTP status with the scripted body content
        Truncated, // HTTP 200 announcing the whole answer, half of it sent, then closed
        Closed,    // the connection closed without an answer
        Silent,    // no answer until the client gives up (or the peer stops)
        Held,      // answered normally once release() is called
    };
    struct Answer
    {
        Kind kind = Kind::Normal;
        QByteArray body; // the SOAP Body's content
        int delayMs = 0; // before answering (Normal, Fault, Status)
        int status = 200;
    };
    struct Request
    {
        QByteArray head;
        QByteArray body;
        QByteArray operation; // the request element's local name
    };

    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool start();
    void stop();
    int port() const { return m_port; }

    // The answer to an operation (by its local name); operations without
    // one get the fallback (a Fault unless set).
    void script(const QByteArray &operation, const Answer &answer);
    void setFallback(const Answer &answer);
    // Answers to the next calls of an operation, one per call in order; the
    // last one answers every further call.
    void scriptSequence(const QByteArray &operation, const QList<Answer> &answers);
    // Lets Held answers go.
    void release();

    QList<Request> requests() const;
    int requestCount() const;
    // The operation names of the requests received, in order.
    QStringList operations() const;
    void clearRequests();
    // The most calls the peer had in hand at once.
    int maxInFlight() const { return m_maxInFlight.load(); }

    // The value of the header `name` in an HTTP head (any case); empty when
    // it has none.
    static QByteArray headerValue(const QByteArray &head, const QByteArray &name);
    // "<sarocservice:{operation}Response>{fields}</...>"
    static QByteArray response(const QByteArray &operation, const QByteArray &fields);
    static Answer normal(const QByteArray &body, int delayMs = 0);
    static Answer ofKind(Kind kind);

private:
    void acceptLoop();
    void serve(int socket);
    bool waitOrStop(int ms);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openSockets;
    QMap<QByteArray, Answer> m_answers;
    QMap<QByteArray, QList<Answer>> m_sequences;
    Answer m_fallback;
    bool m_released = false;
    QList<Request> m_requests;
    int m_inFlight = 0;
    std::atomic<int> m_maxInFlight{0};
};
