#include "scriptapi/job/job.h"

Job::Job(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
         bool ownsTicket)
    : JobBasic(ticket, frame, log, ownsTicket)
{
}

Job::~Job() = default;
