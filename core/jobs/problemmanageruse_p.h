#pragma once
#include "core/environment/lifegate.h"

namespace DVCore {

// A use of one of the problem managers held for the length of a public
// call: refused once finalize() has begun, and refused when `self` is not
// the live instance (so a pointer from before a finalize() never reaches
// the instance made after it). While it is held, finalize() waits and the
// manager stays alive.
template <class Manager>
class ProblemManagerUse
{
public:
    ProblemManagerUse(SingletonSlot<Manager> &slot, const Manager *self)
        : m_use(slot.gate())
        , m_live(m_use && slot.existing() == self)
    {
    }
    ProblemManagerUse(const ProblemManagerUse &) = delete;
    ProblemManagerUse &operator=(const ProblemManagerUse &) = delete;

    explicit operator bool() const { return m_live; }

private:
    LifeGate::Use m_use;
    const bool m_live;
};

} // namespace DVCore
