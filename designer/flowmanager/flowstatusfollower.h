#pragma once
#include "designer/connection/sarocrecords.h"
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>

namespace Omvika {

class FlowStatusWorker;
struct FlowStatusMailbox;

// Asks the server, on a thread and a connection of its own, which flows it
// holds and the states of some of them, so that a slow or silent server
// never holds up the window. One round at a time: ids asked while a round
// runs are asked in the next. The answer comes as a signal on the thread
// that made the follower (the window's); made, used and deleted there.
class FlowStatusFollower : public QObject
{
    Q_OBJECT
public:
    // The endpoint and credentials are those of the window's connection,
    // read again by every round (`endpoint`), so that a switched port is
    // followed.
    struct Endpoint
    {
        QString applicationName;
        QString host;
        int port = 0;
        QString user;
        QString password;
    };
    using EndpointSource = std::function<Endpoint()>;

    explicit FlowStatusFollower(EndpointSource endpoint, QObject *parent = nullptr);
    // Waits for a round in flight (its calls are bounded), then ends the
    // thread.
    ~FlowStatusFollower() override;

    // Asks for the states of `ids` (and for the flows the server holds).
    void ask(const QStringList &ids);
    bool isAsking() const { return m_asking; }
    // Asks for the server's log records after the time `after` (the wire
    // form, "yyyy-MM-ddThh:mm:ss.zzzZ"), at most `mostPages` pages of
    // them; the answer is one logRead with `tag`. Between the rounds.
    void readLog(const QString &tag, const QString &after, int mostPages);
    // Each call of a round is bounded by this many milliseconds.
    static constexpr int kCallBoundMs = 15000;

signals:
    // `ok`: the server answered the list; `held` the ids it holds,
    // `states` the state of each asked flow it answered for; `asked` the
    // ids of the round.
    void answered(bool ok, const QStringList &held, const QMap<QString, QString> &states,
                  const QStringList &asked);
    // `ok`: the server answered every page asked; `records` oldest first.
    void logRead(const QString &tag, bool ok, const KessikLogRecordList &records);

private:
    void roundEnded();
    void startRound();

    EndpointSource m_endpoint;
    std::unique_ptr<FlowStatusMailbox> m_mailbox;
    QThread m_thread;
    FlowStatusWorker *m_worker = nullptr;
    bool m_asking = false;
    QStringList m_next;
};

} // namespace Omvika
