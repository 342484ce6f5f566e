#pragma once
// Conversions between the designer service's wire records and the server's
// values; for the operation bodies only (the binding's headers stay here).
#include "server/bindings/wirestrings.h"
#include "server/core/sarocqueries.h"
#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>
#include "sarocserviceH.h"

namespace DesignerWire {

using WireStrings::logTime;
using WireStrings::toQt;
using WireStrings::toWire;

inline sarocservice::KessikLoggedRecord toWire(const KessikLog &log)
{
    sarocservice::KessikLoggedRecord record;
    record.recId = log.recordId;
    record.timeStamp = toWire(log.timeStamp);
    record.module = toWire(log.module);
    record.flowName = toWire(log.flowName);
    record.jobName = toWire(log.jobName);
    record.message = toWire(log.message);
    record.type = toWire(log.type);
    return record;
}

inline sarocservice::FilesPaneJobInfo toWire(const MFilesPaneJobInfo &info)
{
    sarocservice::FilesPaneJobInfo record;
    record.jobPath = toWire(info.jobPath);
    record.jobPrefix = toWire(info.jobPrefix);
    record.jobTicketIsValid = info.jobTicketIsValid;
    record.waitingSince = toWire(info.waitingSince);
    record.jobState = toWire(info.jobState);
    record.enteredState = toWire(info.enteredState);
    record.submitPoint = toWire(info.submitPoint);
    record.submitted = toWire(info.submitted);
    record.userName = toWire(info.userName);
    record.custom1 = toWire(info.custom1);
    record.custom2 = toWire(info.custom2);
    record.custom3 = toWire(info.custom3);
    record.custom4 = toWire(info.custom4);
    record.custom5 = toWire(info.custom5);
    return record;
}

inline QList<MCustomColumn> toQt(const std::vector<sarocservice::CustomColumn> &columns)
{
    QList<MCustomColumn> out;
    for (const sarocservice::CustomColumn &column : columns)
        out.append(MCustomColumn{toQt(column.editorType), toQt(column.expression)});
    return out;
}

inline VarInfo toQt(const sarocservice::VariableInfo &info)
{
    VarInfo out;
    out.jobPrefix = toQt(info.jobPrefix);
    out.flowId = toQt(info.flowId);
    out.propertyName = toQt(info.propName);
    out.elementId = toQt(info.objectId);
    out.lastIsCondition = info.isCondition;
    return out;
}

// The 8-bit body of a dataset: every byte unchanged (the wire ends it at
// its first zero byte).
inline std::string toWireBytes(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace DesignerWire
