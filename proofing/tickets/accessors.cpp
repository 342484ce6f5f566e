#include "proofing/tickets/accessors.h"

namespace {

bool collectId(void *context, int, int id, const STICKET_ACCESS *)
{
    static_cast<std::vector<int> *>(context)->push_back(id);
    return true;
}

} // namespace

bool MTICKET_READ::GetTickets(int type, std::vector<int> &ids) const
{
    ids.clear();
    if (type < 0 || type >= TICKET_TYPE_COUNT || !WalkTickets)
        return false;
    WalkTickets(handle, &collectId, &ids, type);
    return !ids.empty();
}

const STICKET_ACCESS *MTICKET_ADMIN::CreateOrOpenTicket(int type, int id, const char *const *partialKeys) const
{
    const STICKET_ACCESS *ticket = nullptr;
    if (Operation && Operation(handle, type, id, MTICKET_OP_OPEN, &ticket) && ticket)
        return ticket;
    return CreateTicket ? CreateTicket(handle, type, id, partialKeys) : nullptr;
}
