// IJTQueue::getExecutableIJTs per call while 10,000 and 50,000 tickets wait:
// the dispatcher's pass drains one flow's folder tickets one call at a time
// (asking for the folder type alone, and for a full round of 24 types),
// against the same keys taken from the front of a std::map under a mutex
// and recorded as executing in a std::unordered_set.
#include "bench/benchsupport.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_set>
#include <vector>

using namespace DVCore;

namespace {

const QString kFlow = QStringLiteral("1");
const QString kType = QStringLiteral("Folder");

// Tickets of flow "1" waiting for a folder element, varied priorities.
QList<IJT *> makeTickets(int count)
{
    QList<IJT *> tickets;
    tickets.reserve(count);
    for (int i = 0; i < count; ++i) {
        IJT *ticket = IJT::createEmptyIJT();
        ticket->setFlowId(kFlow);
        ticket->setPriority(i % 7);
        ticket->setArrivalStamp(quint64(i + 1));
        const IJTAction action = ticket->addAction(QStringLiteral("0"), QStringLiteral("1"),
                                                   QStringLiteral("job.pdf"), kType,
                                                   QStringLiteral("0"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        tickets.append(ticket);
    }
    return tickets;
}

// A full round names every element type the server knows; only the
// folder's queue holds tickets.
QStringList fullRound()
{
    QStringList types;
    for (int i = 0; i < 23; ++i)
        types << QStringLiteral("Tool%1").arg(i);
    types.insert(11, kType);
    return types;
}

struct Figure
{
    double project = 0;
    double raw = 0;
};

Figure measure(int count, const QStringList &types)
{
    std::unique_ptr<IJTQueue> queue;
    QList<IJT *> taken;
    auto release = [&] {
        if (!queue)
            return;
        for (IJT *ticket : std::as_const(taken))
            queue->finalizeExecutableIJT(ticket); // deletes it
        taken.clear();
        queue->clearFlowIJT(kFlow);
        queue->removeFlowIJT(kFlow);
        queue.reset();
    };
    Figure figure;
    figure.project = Bench::medianSeconds(
        [&] {
            for (;;) {
                const QList<IJT *> out = queue->getExecutableIJTs(types);
                if (out.isEmpty())
                    break;
                taken += out;
            }
        },
        [&] {
            release();
            queue = std::make_unique<IJTQueue>();
            queue->addFlowIJT(kFlow);
            QList<IJT *> tickets = makeTickets(count);
            taken.reserve(count);
            queue->addIJTs(tickets);
        });
    if (taken.size() != count)
        Bench::line(QStringLiteral("drained %1 of %2 tickets").arg(taken.size()).arg(count));
    release();

    // The same keys and pointers, without the tickets themselves.
    using Key = std::tuple<int, quint64, qint64>;
    std::map<Key, void *> waiting;
    std::unordered_set<void *> executing;
    std::mutex mutex;
    figure.raw = Bench::medianSeconds(
        [&] {
            for (;;) {
                std::vector<void *> out;
                {
                    std::lock_guard<std::mutex> locker(mutex);
                    if (waiting.empty())
                        break;
                    const auto first = waiting.begin();
                    out.push_back(first->second);
                    executing.insert(first->second);
                    waiting.erase(first);
                }
            }
        },
        [&] {
            waiting.clear();
            executing.clear();
            for (qint64 i = 0; i < count; ++i)
                waiting.emplace(Key(-int(i % 7), quint64(i + 1), i),
                                reinterpret_cast<void *>(quintptr(i + 1) * 64));
        });
    return figure;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The waiting counts: 10,000 and 50,000, or those given as arguments.
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << std::max(1, QByteArray(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000, 50000};
    for (const int count : std::as_const(counts)) {
        for (const bool full : {false, true}) {
            const QStringList types = full ? fullRound() : QStringList{kType};
            const Figure figure = measure(count, types);
            const QByteArray name = QStringLiteral("IJTQueue::getExecutableIJTs, %1 waiting, %2")
                                        .arg(count)
                                        .arg(full ? QStringLiteral("full round")
                                                  : QStringLiteral("one type"))
                                        .toUtf8();
            Bench::report(name.constData(), figure.project, figure.raw, 0);
            Bench::line(QStringLiteral("  per call: %1 us (raw %2 us)")
                            .arg(figure.project * 1e6 / count, 0, 'f', 3)
                            .arg(figure.raw * 1e6 / count, 0, 'f', 3));
        }
    }
    return 0;
}
