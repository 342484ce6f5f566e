#pragma once
#include "proofing/tickets/ticketdefs.h"

#include <cstdarg>

// What a single ticket needs of the container that owns it: the container's
// access table (for who-am-I), the listener table it keeps for a
// notification handle, and its logger. The containers derive from it.
class MTICKET
{
public:
    virtual ~MTICKET() = default;
    virtual const MTICKET_ACCESS *GetInterface() const = 0;
    // The listener registered under handle, or null when the container does not know it.
    virtual const MTICKET_NOTIFICATION *GetHNotification(int handle) const = 0;
    virtual bool IsLogged(unsigned level) const = 0;
    virtual void VLog(unsigned level, const char *format, va_list args) const = 0;
};
