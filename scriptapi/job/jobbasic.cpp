#include "scriptapi/job/jobbasic.h"
#include "core/jobs/ijt.h"

JobBasic::JobBasic(DVCore::IJT *ticket, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log, bool ownsTicket)
    : FrameworkObject(frame, log), m_pTicket(ticket), m_OwnsTicket(ownsTicket)
{
    setObjectName(QStringLiteral("Job"));
}

JobBasic::~JobBasic()
{
    if (m_OwnsTicket)
        delete m_pTicket;
}
