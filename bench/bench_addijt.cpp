// IJTQueue::addIJT per ticket (10,000 tickets of one flow and element
// type) against the same keys inserted into a std::map.
#include "bench/benchsupport.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include <QCoreApplication>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

using namespace DVCore;

namespace {
// Times rounds that each file a fresh batch into a new queue; the set-up step before a round frees
// the previous batch through the old queue.
const int kTickets = 10000;

// Tickets of flow "1" waiting for a folder element, varied priorities.
std::vector<IJT *> makeTickets()
{
    std::vector<IJT *> tickets;
    tickets.reserve(kTickets);
    for (int i = 0; i < kTickets; ++i) {
        IJT *ticket = IJT::createEmptyIJT();
        ticket->setFlowId(QStringLiteral("1"));
        // Cycles through 0 to 6: tickets 0 and 7 share priority 0 and differ by arrival stamp.
        ticket->setPriority(i % 7);
        ticket->setArrivalStamp(quint64(i + 1));
        const IJTAction action = ticket->addAction(QStringLiteral("0"), QStringLiteral("1"),
                                                   QStringLiteral("job.pdf"), QStringLiteral("Folder"),
                                                   QStringLiteral("0"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        tickets.push_back(ticket);
    }
    return tickets;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<IJT *> tickets;
    std::unique_ptr<IJTQueue> queue;
    const double project = Bench::medianSeconds(
        [&] {
            for (IJT *ticket : tickets)
                queue->addIJT(ticket);
        },
        [&] {
            // The first set-up has no queue yet. Later ones must clear it before `tickets` is
            // overwritten, since the vector's plain pointers free nothing.
            if (queue)
                queue->clearFlowIJT(QStringLiteral("1")); // deletes the filed tickets
            queue = std::make_unique<IJTQueue>();
            queue->addFlowIJT(QStringLiteral("1"));
            tickets = makeTickets();
        });
    // The last round has no set-up after it, so its tickets are freed here.
    queue->clearFlowIJT(QStringLiteral("1"));
    std::vector<IJT *> keys = makeTickets();
    std::map<std::tuple<int, quint64, qint64>, IJT *> map;
    qint64 mark = 0;
    const double raw = Bench::medianSeconds(
        [&] {
            // Negating puts higher priorities first: mark 13 gives (-6, 13, 13), ahead of mark 14
            // with (0, 14, 14). The mark runs on across rounds.
            for (IJT *ticket : keys)
                map.emplace(std::make_tuple(-(int(mark) % 7), quint64(mark), mark), ticket), ++mark;
        },
        [&] { map.clear(); });
    // These tickets were never filed in a queue, and the map holds bare pointers.
    for (IJT *ticket : keys)
        delete ticket;
    Bench::report("IJTQueue::addIJT", project, raw, 0);
    // A median of 0.01 s gives 0.01 * 1e6 / 10000 = 1 us.
    Bench::line(QStringLiteral("addIJT per ticket: %1 us (target <= 1 us)")
                    .arg(project * 1e6 / kTickets, 0, 'f', 3));
    return 0;
}
