#pragma once
#include "scriptapi/job/jobbasic.h"

// The script class "Job" of regular runs: the reading side plus routing,
// failing and changes.
class VESPID_EXPORT Job : public JobBasic
{
    Q_OBJECT
public:
    Job(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
        bool ownsTicket = false);
    ~Job() override;
};
