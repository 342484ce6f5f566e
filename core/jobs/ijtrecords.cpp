/*
 * Fills the history and problem records of a ticket from three sources: a running flow and action,
 * a stored XML node, and a job logger's problem data. A history entry is either made new, stamped
 * with the current time, or read back from its node, where the entry's type decides which further
 * attributes are looked at. Problem details are merged field by field, so what is already set
 * takes precedence.
 */
#include "core/jobs/ijtrecords.h"
#include "core/environment/clock.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijtaction.h"
#include "core/metadata/sxml.h"
#include <QFileInfo>

namespace DVCore {

namespace {
// Without an AM/PM marker "hh" counts 0 to 23. Stored times must match this pattern in full,
// milliseconds included, or parsing yields an invalid time.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
} // namespace

OccurrenceCommonInfo::OccurrenceCommonInfo()
    : Time(Clock::now())
{
}

OccurrenceCommonInfo::OccurrenceCommonInfo(const QString &type, const DVCore::Flow *flow,
                                           const QString &module, const IJTAction *action)
    : Type(type)
    , Time(Clock::now())
    , Module(module)
{
    if (flow)
        Flow = flow->getFlowName();
    // The id comes from the action alone, the name from the flow. Without a flow, or when the flow
    // has no such object, ElementId is set and Element stays empty.
    if (action && !action->isNull()) {
        ElementId = action->getProperty(XMLKey::OBJECTID);
        if (flow) {
            const FlowObject object = flow->getFlowObject(ElementId);
            if (!object.isNull())
                Element = object.getFieldAsString(XMLKey::NAME);
        }
    }
}

OccurrenceFullInfo::OccurrenceFullInfo() = default;

OccurrenceFullInfo::OccurrenceFullInfo(const QString &type, const DVCore::Flow *flow,
                                       const QString &module, const IJTAction *action)
    : OccurrenceCommonInfo(type, flow, module, action)
{
}

OccurrenceFullInfo::OccurrenceFullInfo(const ::SNode &node)
{
    // Replaces the current time set by the base constructor, so a missing or malformed attribute
    // leaves an invalid time rather than a false "now".
    Time = QDateTime::fromString(node.attribute(XMLKey::OCCURRENCETIME), kTimeFormat);
    Type = node.attribute(XMLKey::OCCURRENCETYPE);
    Module = node.attribute(XMLKey::OCCURRENCEMODULE);
    Flow = node.attribute(XMLKey::OCCURRENCEFLOW);
    Element = node.attribute(XMLKey::OCCURRENCEELEMENT);
    ElementId = node.attribute(XMLKey::OCCURRENCEELEMENTID);
    if (Type == XMLKey::OCCURRENCEPRODUCED) {
        Origin = node.attribute(XMLKey::OCCURRENCEORIGIN);
        OutElement = node.attribute(XMLKey::OCCURRENCEOUTELEMENT);
        ConnectionType = node.attribute(XMLKey::OCCURRENCECONNECTIONTYPE);
    } else if (Type == XMLKey::OCCURRENCEMOVED || Type == XMLKey::OCCURRENCEPROCESSED) {
        OutElement = node.attribute(XMLKey::OCCURRENCEOUTELEMENT);
        ConnectionType = node.attribute(XMLKey::OCCURRENCECONNECTIONTYPE);
        bool ok = false;
        // "12" gives 12; an empty text or "12a" gives 0.
        const int level = node.attribute(XMLKey::OCCURRENCESUCCESSLEVEL).toInt(&ok, 10);
        SuccessLevel = ok ? level : 0;
    } else if (Type == XMLKey::OCCURRENCEFAILED) {
        Operation = node.attribute(XMLKey::OCCURRENCEOPERATION);
        Argument = node.attribute(XMLKey::OCCURRENCEARGUMENT);
        Folder = node.attribute(XMLKey::OCCURRENCEFOLDER);
        OutFolder = node.attribute(XMLKey::OCCURRENCEOUTFOLDER);
        OutFile = node.attribute(XMLKey::OCCURRENCEOUTFILE);
        User = node.attribute(XMLKey::OCCURRENCEUSER);
    }
}


void ProblemJobDetails::attachProblemJobInfo(const ProblemJobInfo *info)
{
    if (!info)
        return;
    // Reset even when the fields below keep their earlier values.
    retryState = 0;
    if (jobId.isEmpty())
        jobId = DVCore::FileManager::getPrefix(QFileInfo(info->sourceFilePath).fileName());
    if (retryJobPath.isEmpty())
        retryJobPath = info->sourceFilePath;
    if (flowId.isEmpty())
        flowId = info->flowId;
    if (elementId.isEmpty())
        elementId = info->elementId;
    if (retryFolderId.isEmpty())
        retryFolderId = info->sourceObjectId;
    if (actionId.isEmpty())
        actionId = info->actionId;
    if (message.isEmpty())
        message = info->message;
    // A log message has no empty text to test, so SevNone marks it as unset.
    if (logMessage.severity == DVCore::SevNone)
        logMessage = info->logMessage;
    if (module.isEmpty())
        module = info->module;
    if (time.isEmpty())
        time = info->time;
}

} // namespace DVCore
