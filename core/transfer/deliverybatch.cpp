#include "core/transfer/deliverybatch.h"
#include <utility>

namespace DVCore {

namespace {
thread_local DeliveryBatch *t_batch = nullptr;
} // namespace

DeliveryBatch::DeliveryBatch()
{
    if (!t_batch) {
        t_batch = this;
        m_Outer = true;
    }
}

DeliveryBatch::~DeliveryBatch()
{
    if (!m_Outer)
        return;
    complete();
    t_batch = nullptr;
}

DeliveryBatch *DeliveryBatch::current()
{
    return t_batch;
}

void DeliveryBatch::putOff(std::function<void()> work)
{
    m_Work.push_back(std::move(work));
}

void DeliveryBatch::complete()
{
    // Work may put off more work while it runs: taken in rounds.
    while (!m_Work.empty()) {
        std::vector<std::function<void()>> round;
        round.swap(m_Work);
        for (std::function<void()> &work : round)
            work();
    }
}

} // namespace DVCore
