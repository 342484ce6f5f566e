#pragma once
#include "core/karnel_export.h"
#include <functional>
#include <vector>

namespace DVCore {

// The item events one scan of a watcher delivers, as a group. While a batch
// is open on a thread, an observer called on that thread may put work off
// to the batch's end, to share one costly step among many items (one flush
// of the disk for all the new jobs of a scan, say). The put-off work runs
// on the same thread, in the order it was put off, when the batch closes or
// when an observer completes it early (to keep the first items from waiting
// for the last of a large scan). A batch opened while another is open on
// the thread joins the outer one. Not shared between threads.
class KARNEL_EXPORT DeliveryBatch
{
public:
    DeliveryBatch();
    ~DeliveryBatch(); // completes
    DeliveryBatch(const DeliveryBatch &) = delete;
    DeliveryBatch &operator=(const DeliveryBatch &) = delete;

    // The batch open on the calling thread, or null.
    static DeliveryBatch *current();
    void putOff(std::function<void()> work);
    // Runs the work put off so far (work it puts off runs too).
    void complete();

private:
    std::vector<std::function<void()>> m_Work;
    bool m_Outer = false;
};

} // namespace DVCore
