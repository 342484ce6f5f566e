#pragma once
#include "core/plugin/idravonplugin.h"

class FlowProcessor;

// The built-in tool "RecycleBin": hands a job whose next element is a recycle
// bin to that bin of the active flow (FlowProcessor::getRecycleBin). A job
// whose bin can't be found fails and goes to the problem jobs folder, with
// the reason as its problem cause. The server registers one instance under
// getName(); the interface's busy flag runs one job at a time.
class ActionRecycle : public DVCore::IDravonPlugin
{
public:
    explicit ActionRecycle(FlowProcessor *processor);

    QString getName() override;      // "RecycleBin"
    QString getShortName() override; // "Recycle bin"
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

private:
    FlowProcessor *const m_pProcessor; // not owned
};
