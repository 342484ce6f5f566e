// The client service: declaration of its operations and classes for the SOAP
// code generator (soapcpp2). The build generates the binding from this file
// into the build tree. Remote users' own client programs speak this service,
// so every element name, member order, type and occurrence here is part of
// the wire format and must not change. Operations are listed in the order the
// dispatcher compares them. Answers are literal; element children are
// unqualified. The request element of an operation wraps its inputs and the
// response element its output, which the document style describes in the
// WSDL (the generated code is the same as for the rpc style). The outputs
// named param_1 ... param_5 are "param-1" ... "param-5" on the wire.

//gsoap mirabo service name: mirabo
//gsoap mirabo service style: document
//gsoap mirabo service encoding: literal
//gsoap mirabo service namespace: http://tempuri.org/mirabo.xsd
//gsoap mirabo schema namespace: http://tempuri.org/mirabo.xsd
//gsoap mirabo schema elementForm: unqualified
//gsoap mirabo schema attributeForm: unqualified

#import "stlvector.h"

// Texts, flags and 32-bit integers share the writers and readers of every
// binding (soapvalues.cpp), which check the xsi:type a child carries.
extern typedef std::wstring xsd__wstring;
extern typedef std::string xsd__string;
extern typedef bool xsd__bool;
extern typedef int xsd__int;
// The stream length of the files-stream uploads.
typedef LONG64 xsd__int64;

// Binary content. For this service it always travels as a DIME attachment:
// on upload __ptr holds the attachment handler the receive callbacks made,
// on download the object the send callbacks read from; __size is the byte
// count, type the DIME record type ("data/bin" or "streamer"), options the
// DIME options field.
class xsd__base64Binary
{
public:
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};

// One row of the GetStatus answer.
class Status
{
public:
    xsd__wstring mServerName;
    xsd__wstring mStatus;
};

// An outgoing connection of a checkpoint offered for a waiting job.
class ConnectionState
{
public:
    xsd__wstring connectionId;
    xsd__wstring connectionName;
};

// Carried by no operation; part of the service's type set.
class EntryPoint
{
public:
    xsd__int mId;
    xsd__wstring mName;
    xsd__wstring mDescription;
};

// A named choice; only used inside UserSelection.
class Selection
{
public:
    xsd__wstring mName;
    xsd__wstring mDescription;
};

// Carried by no operation; part of the service's type set.
class UserSelection
{
public:
    xsd__wstring mJobId;
    xsd__wstring mName;
    xsd__wstring mDescription;
    std::vector<Selection> *mChoices;
    std::vector<xsd__wstring> *mChoicesMade;
    xsd__bool mExclusive;
    xsd__bool mCouldDownload;
    xsd__bool mCouldUpload;
};

// Where a new job goes and what it is called.
class SubmitEntry
{
public:
    xsd__wstring flowId;
    xsd__wstring submitPointId;
    xsd__wstring jobName;
    xsd__wstring jobOrigin;
};

// The checkpoint job that an upload replaces.
class ReplaceEntry
{
public:
    xsd__wstring flowId;
    xsd__wstring checkPointId;
    xsd__wstring jobId;
    xsd__wstring fileName;
};

// A metadata field the user fills in.
class MetadataToFillClass
{
public:
    xsd__wstring mtfLabel;
    xsd__wstring mtfDescription;
    xsd__wstring mtfDataType;
    xsd__wstring mtfDataFormat;
    xsd__bool mtfValueIsRequired;
    xsd__bool mtfRememberLastValue;
    xsd__wstring mtfValue;
};

// A metadata field the server computes for a waiting job.
class MetadataToDisplayClass
{
public:
    xsd__wstring mtdLabel;
    xsd__wstring mtdDescription;
    xsd__wstring mtdDataType;
    xsd__wstring mtdValue;
};

// The description of one job waiting in a checkpoint.
class JobStatus
{
public:
    xsd__bool jobAllowMultipleOutputs;
    xsd__bool jobEnableReportViewing;
    xsd__bool jobAllowReplacingJob;
    xsd__wstring jobName;
    xsd__wstring jobReportName;
    xsd__wstring fullUserName;
    xsd__int jobSize;
    xsd__wstring jobSubmitTime;
    xsd__wstring jobWaitingTime;
    std::vector<ConnectionState> connections;
    std::vector<MetadataToDisplayClass> jobMetadata;
    bool jobRequiresMetadata;
    std::vector<MetadataToFillClass> jobRequiredMetadata;
};

// One job of a listing with its description (one JobStatus).
class JobIdStatus
{
public:
    xsd__wstring jobId;
    std::vector<JobStatus> jobInfo;
};

// A remote user's routing decision for one job.
class PushJobStatus
{
public:
    std::vector<MetadataToFillClass> jobRequiredMetadata;
    std::vector<xsd__wstring> connectionIds;
    xsd__wstring jobName;
};

// A submit point as a client presents it.
class SubmitPointData
{
public:
    xsd__wstring name;
    std::vector<MetadataToFillClass> metadata;
};

// One log message, or the leading time-stamp record of a log answer.
class LoggedRecord
{
public:
    int recId;
    xsd__wstring timeStamp;
    xsd__wstring module;
    xsd__wstring serverName;
    xsd__wstring flowName;
    xsd__wstring jobName;
    xsd__wstring message;
    xsd__wstring type;
};

// One submitted job and where it is.
class ProgressRecord
{
public:
    xsd__wstring fullUserName;
    xsd__wstring jobName;
    xsd__wstring serverName;
    xsd__wstring flowName;
    xsd__wstring submitPoint;
    xsd__wstring submittedTime;
    xsd__wstring state;
    xsd__wstring enteredState;
    xsd__wstring onHold;
    xsd__wstring checkpoint;
};

// One flow of the GetFlowList07 answer.
class FlowInfo07
{
public:
    xsd__wstring flowId;
    xsd__wstring flowName;
};

// One submit point in a "07" listing.
class SubmitPointInfo07
{
public:
    xsd__wstring spId;
    SubmitPointData spData;
};

// The submit points of one flow.
class SubmitPoints07
{
public:
    xsd__wstring flowId;
    std::vector<SubmitPointInfo07> submitPoints;
};

// One checkpoint in a "07" listing.
class CheckPointInfo07
{
public:
    xsd__wstring cpId;
    xsd__wstring cpName;
    xsd__int cpJobsCount;
    std::vector<JobIdStatus> cpJobs;
};

// The checkpoints of one flow.
class CheckPoints07
{
public:
    xsd__wstring flowId;
    std::vector<CheckPointInfo07> checkPoints;
};

int mirabo__CheckConnect(xsd__int &param_1);
int mirabo__GetCompressClientJobs(xsd__bool &param_2);
int mirabo__CheckUserNameAndPass(xsd__int &param_3);
int mirabo__CloseConnection(xsd__int &param_4);
int mirabo__GetStatus(std::vector<Status> &res);
int mirabo__SubmitFile(SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                       std::vector<MetadataToFillClass> metadata, xsd__wstring &outJobId);
int mirabo__ReplaceFile(ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                        PushJobStatus jobInfo, xsd__int &isReplaced);
int mirabo__DownloadFile(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                         xsd__base64Binary &inSubmitData);
int mirabo__GetFlowList(std::vector<xsd__wstring> &flowList);
int mirabo__GetFlowName(xsd__wstring flowId, xsd__wstring &flowName);
int mirabo__GetFlowState(xsd__wstring flowId, int &FlowState);
int mirabo__GetSubmitPoints(xsd__wstring flowId, std::vector<xsd__wstring> &submitPoints);
int mirabo__GetCheckPoints(xsd__wstring flowId, std::vector<xsd__wstring> &checkPoints);
int mirabo__GetSubmitPointName(xsd__wstring flowId, xsd__wstring submitPointId,
                               std::vector<SubmitPointData> &submitPointData);
int mirabo__GetCheckPointName(xsd__wstring flowId, xsd__wstring checkPointId,
                              xsd__wstring &checkPointName);
int mirabo__GetCheckpointJobsCount(xsd__wstring flowId, xsd__wstring checkPointId, xsd__int &jobs);
int mirabo__GetCheckpointJobs(xsd__wstring flowId, xsd__wstring checkPointId,
                              std::vector<xsd__wstring> &jobIds);
int mirabo__GetCheckpointJobInfo(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                                 std::vector<JobStatus> &jobInfo);
int mirabo__GetCheckpointJobsInfo(xsd__wstring flowId, xsd__wstring checkPointId,
                                  std::vector<JobIdStatus> &jobInfos);
int mirabo__PushCheckpointJob(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                              PushJobStatus jobInfo, xsd__int &param_5);
int mirabo__GetLogData(xsd__wstring lastTime, std::vector<LoggedRecord> &logs);
int mirabo__GetProgressData(xsd__int lastHours, std::vector<ProgressRecord> &logs);
int mirabo__GetJobLockStatus(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                             xsd__wstring &userName);
int mirabo__SetJobLockStatus(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                             xsd__int lockStatus, xsd__int &isSet);
int mirabo__GetFlowList07(std::vector<FlowInfo07> &flowList);
int mirabo__GetSubmitPoints07(std::vector<xsd__wstring> flowIds,
                              std::vector<SubmitPoints07> &submitPoints);
int mirabo__GetCheckPoints07(std::vector<xsd__wstring> flowIds, xsd__int withJobs,
                             std::vector<CheckPoints07> &checkPoints);
int mirabo__DownloadFile07(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                           xsd__int downloadType, xsd__base64Binary &inSubmitData);
int mirabo__GetLogData07(xsd__wstring lastTime, std::vector<LoggedRecord> &logs);
int mirabo__DownloadFile08(xsd__wstring flowId, xsd__wstring checkPointId, xsd__wstring jobId,
                           xsd__int downloadType, xsd__base64Binary &inSubmitData);
int mirabo__ReplaceFile08(ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                          PushJobStatus jobInfo, xsd__int64 fullSubmitSize, xsd__int &isReplaced);
int mirabo__SubmitFile08(SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                         std::vector<MetadataToFillClass> metadata, xsd__int64 fullSubmitSize,
                         xsd__wstring &outJobId);
