/*
 * Links a thread's offers into a stack through m_previous, with t_offer as its top, the one entry
 * that offered() and take() look at.
 */
#include "server/engine/tickethandon.h"

namespace {

thread_local TicketHandOn *t_offer = nullptr;

} // namespace

TicketHandOn::TicketHandOn(DVCore::IJT *ticket)
    : m_ticket(ticket)
    , m_previous(t_offer)
{
    t_offer = this;
}

TicketHandOn::~TicketHandOn()
{
    if (t_offer == this)
        t_offer = m_previous;
}

DVCore::IJT *TicketHandOn::offered(const DVCore::IJT *ticket)
{
    const TicketHandOn *offer = t_offer;
    if (ticket && offer && offer->m_ticket == ticket && !offer->m_taken)
        return offer->m_ticket;
    return nullptr;
}

bool TicketHandOn::take(const DVCore::IJT *ticket)
{
    if (!offered(ticket))
        return false;
    // offered() returned non-null, so t_offer is set here; a second take() of this offer returns
    // false.
    t_offer->m_taken = true;
    return true;
}
