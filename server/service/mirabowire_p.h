/*
 * Copies records field by field into new ones: toWire builds the binding's types for an answer,
 * toCore builds the server's types from a request. The overloads are picked by argument type alone
 * and nest, so the record conversions call the list ones, which call the single-field ones.
 * Nothing here checks, logs or keeps state, so the functions can run on several serving threads at
 * once. Values from a client pass through toCore unchecked, and accepting or refusing them is left
 * to the caller.
 */
#pragma once
// Conversions between the client service's wire records and the server's
// records; for the client service's bodies and job threads only (the
// binding's headers stay here).
#include "server/bindings/wirestrings.h"
#include "server/core/sarocqueries.h"
#include "server/elements/checkpointrecords.h"
#include "core/metadata/metadata.h"
#include "core/metadata/metadatatodisplay.h"
#include <QList>
#include <limits>
#include "miraboH.h"

namespace MiraboWire {

using WireStrings::toQt;
using WireStrings::toWire;

// The string calls in here find WireStrings::toWire only because of the using declaration above;
// without it this overload would hide that one. toCore for the same record is the mirror of this
// function, so a field added to one belongs in the other too.
inline mirabo::MetadataToFillClass toWire(const DVCore::MetadataToFill &field)
{
    mirabo::MetadataToFillClass out;
    out.mtfLabel = toWire(field.label);
    out.mtfDescription = toWire(field.description);
    out.mtfDataType = toWire(field.dataType);
    out.mtfDataFormat = toWire(field.dataFormat);
    out.mtfValueIsRequired = field.required;
    out.mtfRememberLastValue = field.rememberLastValue;
    out.mtfValue = toWire(field.value);
    return out;
}

// Keeps the order of the fields; an empty list gives an empty vector. It must stay below the
// single-field overload, which the loop needs declared before it.
inline std::vector<mirabo::MetadataToFillClass> toWire(const QList<DVCore::MetadataToFill> &fields)
{
    std::vector<mirabo::MetadataToFillClass> out;
    out.reserve(static_cast<size_t>(fields.size()));
    for (const DVCore::MetadataToFill &field : fields)
        out.push_back(toWire(field));
    return out;
}

inline DVCore::MetadataToFill toCore(const mirabo::MetadataToFillClass &field)
{
    DVCore::MetadataToFill out;
    out.label = toQt(field.mtfLabel);
    out.description = toQt(field.mtfDescription);
    out.dataType = toQt(field.mtfDataType);
    out.dataFormat = toQt(field.mtfDataFormat);
    out.required = field.mtfValueIsRequired;
    out.rememberLastValue = field.mtfRememberLastValue;
    out.value = toQt(field.mtfValue);
    return out;
}

// Order and count are kept, duplicate labels included, as nothing is merged or dropped.
inline QList<DVCore::MetadataToFill> toCore(const std::vector<mirabo::MetadataToFillClass> &fields)
{
    QList<DVCore::MetadataToFill> out;
    out.reserve(static_cast<qsizetype>(fields.size()));
    for (const mirabo::MetadataToFillClass &field : fields)
        out.append(toCore(field));
    return out;
}

// Used for routing decisions and for replacements alike. The connection ids cross as the one
// string the client sent: it is neither split nor compared with the job's connections here.
inline PushJobInfo toCore(const mirabo::PushJobStatus &decision)
{
    PushJobInfo out;
    out.connectionIds = toQt(decision.connectionIds);
    out.metadata = toCore(decision.jobRequiredMetadata);
    out.jobName = toQt(decision.jobName);
    return out;
}

// A job the core could not describe gives the row of a new JobInfo.
inline mirabo::JobStatus toWire(const JobInfo &info)
{
    // The size is cut to its low 32 bits and then read as signed: 3221225472 bytes (3 GiB) go out
    // as -1073741824, and 4294967296 bytes (4 GiB) as 0.
    mirabo::JobStatus out;
    out.jobAllowMultipleOutputs = info.allowMultipleOutputs;
    out.jobEnableReportViewing = info.enableReportViewing;
    out.jobAllowReplacingJob = info.allowReplacingJob;
    out.jobName = toWire(info.jobName);
    out.jobReportName = toWire(info.reportName);
    out.fullUserName = toWire(info.fullUserName);
    // The wire field is 32 bits wide: the low 32 bits of the size.
    out.jobSize = static_cast<int>(static_cast<quint32>(static_cast<quint64>(info.jobSize)));
    out.jobSubmitTime = toWire(info.submitTime);
    out.jobWaitingTime = toWire(info.checkpointEnterTime);
    for (const ConnectionInfo &connection : info.connections) {
        mirabo::ConnectionState state;
        state.connectionId = toWire(connection.connectionId);
        state.connectionName = toWire(connection.connectionName);
        out.connections.push_back(state);
    }
    for (const DVCore::MetadataToDisplay &field : info.metadataToDisplay) {
        mirabo::MetadataToDisplayClass shown;
        shown.mtdLabel = toWire(field.label);
        shown.mtdDescription = toWire(field.description);
        shown.mtdDataType = toWire(field.dataType);
        shown.mtdValue = toWire(field.value);
        out.jobMetadata.push_back(shown);
    }
    // The flag is copied from the record, not worked out from the list that follows, so the two
    // agree only as far as the core filled them consistently.
    out.jobRequiresMetadata = info.requiresMetadata;
    out.jobRequiredMetadata = toWire(info.metadataToFill);
    return out;
}

// Takes no choice of time format, unlike basicGetLogData below with its `iso`.
inline mirabo::LoggedRecord toWire(const MiraboLog &log)
{
    mirabo::LoggedRecord out;
    out.recId = log.recordId;
    out.timeStamp = toWire(log.timeStamp);
    out.module = toWire(log.module);
    out.serverName = toWire(log.serverName);
    out.flowName = toWire(log.flowName);
    out.jobName = toWire(log.jobName);
    out.message = toWire(log.message);
    out.type = toWire(log.type);
    return out;
}

// The hold state goes through toWire like the text fields, whereas the flags of JobStatus are
// assigned directly.
inline mirabo::ProgressRecord toWire(const MiraboProgress &progress)
{
    mirabo::ProgressRecord out;
    out.fullUserName = toWire(progress.fullUserName);
    out.jobName = toWire(progress.jobName);
    out.serverName = toWire(progress.serverName);
    out.flowName = toWire(progress.flowName);
    out.submitPoint = toWire(progress.submitPoint);
    out.submittedTime = toWire(progress.submittedTime);
    out.state = toWire(progress.state);
    out.enteredState = toWire(progress.enteredState);
    out.onHold = toWire(progress.onHold);
    out.checkpoint = toWire(progress.checkpoint);
    return out;
}

} // namespace MiraboWire

namespace mirabo {

// The shared body of GetLogData (iso false) and GetLogData07 (iso true).
int basicGetLogData(struct soap *soap, const std::wstring &lastTime,
                    std::vector<LoggedRecord> &logs, bool iso);

} // namespace mirabo
