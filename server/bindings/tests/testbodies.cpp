/*
 * Canned answers for the service operations, together with the attachment callbacks that feed them
 * and fill their replies. An incoming attachment is hashed and counted block by block into a sink,
 * which the upload operations then look up and copy; an outgoing one is generated from a size and
 * a seed, so neither direction needs a file. Settings, recorded arguments and upload results live
 * in one process-wide state guarded by its mutex. The mutex is not recursive, so operations
 * release it before calling a helper that locks it again. The callbacks must be installed on a
 * context before it carries attachments.
 */
#include "testbodies.h"
#include "server/bindings/miraboframe.h"
#include "miraboH.h"
#include <cstring>

namespace testbodies {

// The byte at an index is computed from the index alone, so any block of the stream can be made or
// checked without the ones before it. With seed 5, index 0 gives 5, index 8 gives 253, and index 9
// gives 284, which the mask cuts to 28. The pattern repeats after 256 bytes, because 31 is odd.
unsigned char patternByte(std::int64_t index, int seed)
{
    return static_cast<unsigned char>((index * 31 + seed) & 0xFF);
}

// Hashes the whole pattern without building it in memory. The step (xor with the byte, then
// multiply, wrapping at 64 bits) must stay the same as in receive, or the hash of a received
// stream can no longer be compared with this one. A size of zero or less returns the start value.
std::uint64_t patternHash(std::int64_t size, int seed)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::int64_t i = 0; i < size; ++i) {
        hash ^= patternByte(i, seed);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The one instance is built on first use, which the language makes thread-safe. That covers
// construction only: callers take the mutex themselves before they touch the fields.
State &state()
{
    static State s;
    return s;
}

// Puts back the settings and forgets what was recorded. Dropping the sinks destroys those nobody
// else shares, while the runtime holds bare pointers to them, so call this only when no upload is
// in progress.
void reset()
{
    State &s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    s.lastOperation.clear();
    s.texts.clear();
    s.numbers.clear();
    s.fullSubmitSize = 0;
    s.sinks.clear();
    s.lastUpload = UploadSink();
    s.lastUploadTaken = false;
    s.compressDownloads = false;
    s.downloadSize = 1000;
    s.downloadSeed = 5;
    // -1 turns a failure point off: no stream position equals it, and receive tests for a value of
    // at least 0.
    s.downloadFailAt = -1;
    s.failReceiveOpen = false;
    s.failSendOpen = false;
    s.failWriteAt = -1;
}

namespace {

// Makes one sink for each attachment accepted and returns its bare address as the handle. The
// shared pointer in the state's list is what keeps the sink alive after this returns.
void *receiveOpen(struct soap *, const char *, const char *type, const char *)
{
    State &s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    // The null test has to come before the comparisons, since strcmp must not be given a null
    // pointer. The two accepted types are the ones the upload operations later ask for.
    if (s.failReceiveOpen || !type
        || (std::strcmp(type, "data/bin") != 0 && std::strcmp(type, "streamer") != 0))
        return nullptr;
    auto sink = std::make_shared<UploadSink>();
    sink->type = type;
    s.sinks.push_back(sink);
    return sink.get();
}

// Digests the block instead of storing it, so an upload of any length takes constant memory. The
// lock covers only the reading of the setting; the sink belongs to a single attachment and is
// updated without it.
int receive(struct soap *, void *handle, const char *buffer, size_t length)
{
    auto *sink = static_cast<UploadSink *>(handle);
    std::int64_t failAt;
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        failAt = s.failWriteAt;
    }
    for (size_t i = 0; i < length; ++i) {
        sink->hash ^= static_cast<unsigned char>(buffer[i]);
        sink->hash *= 1099511628211ULL;
    }
    sink->count += static_cast<std::int64_t>(length);
    ++sink->writes;
    if (length > sink->largestWrite)
        sink->largestWrite = length;
    // The block that crosses the limit is already counted and hashed when the error is returned.
    // With a limit of 1000, a block that brings the count to exactly 1000 passes and one that
    // brings it to 1001 fails; a limit of 0 fails on the first byte.
    return failAt >= 0 && sink->count > failAt ? SOAP_DIME_ERROR : SOAP_OK;
}

// Only marks the sink. It must not be freed here, because the operation still has to find it and
// copy it.
void receiveClose(struct soap *, void *handle)
{
    static_cast<UploadSink *>(handle)->closed = true;
}

// The handle is already the pattern source, so there is nothing to open.
void *sendOpen(struct soap *, void *handle, const char *, const char *, const char *)
{
    return handle;
}

// Like the server's when the file to send can't be opened: no handle, no
// error set, and what __ptr pointed at freed.
void *serverSendOpen(struct soap *soap, void *handle, const char *id, const char *type,
                     const char *options)
{
    // Copied out so that the lock is not held while the source is opened or deleted.
    bool fail;
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        fail = s.failSendOpen;
    }
    if (!fail)
        return sendOpen(soap, handle, id, type, options);
    delete static_cast<PatternSource *>(handle); // as the server's handler that can't open
    return nullptr;
}

// Fills the buffer from the source's current position and moves that position on, so successive
// calls continue the stream. A result shorter than the buffer means the source has run out.
size_t send(struct soap *, void *handle, char *buffer, size_t length)
{
    auto *source = static_cast<PatternSource *>(handle);
    size_t n = 0;
    while (n < length && source->position < source->size) {
        // Bytes already placed in this block are dropped. With a failure point of 100 and blocks
        // of 64, the first call returns 64 and the second generates 36 bytes and then returns 0;
        // the position stays at 100, so later calls return 0 too. A failure point equal to the
        // size is not reached, because the loop ends first. A plain end of data also returns 0, so
        // the result alone does not tell the two apart.
        if (source->position == source->failAt)
            return 0;
        buffer[n++] = static_cast<char>(patternByte(source->position++, source->seed));
    }
    return n;
}

// Frees the source that download allocated; this is the normal end of its life on the server side.
void sendCloseOwned(struct soap *, void *handle)
{
    delete static_cast<PatternSource *>(handle);
}

// Frees nothing: on the client side the source stays the caller's, and it must outlive the
// transfer.
void sendCloseBorrowed(struct soap *, void *)
{
}

} // namespace

// Sets both directions, with the sending side owning its sources. Pairing these with the borrowed
// close would leak every source that download makes.
void installServerCallbacks(struct soap *soap)
{
    soap->fdimewriteopen = receiveOpen;
    soap->fdimewrite = receive;
    soap->fdimewriteclose = receiveClose;
    soap->fdimereadopen = serverSendOpen;
    soap->fdimeread = send;
    soap->fdimereadclose = sendCloseOwned;
}

// Sets only the sending side; the context's receive callbacks stay as they were. Sources sent
// through it are not deleted, so they may live on the caller's stack.
void installClientCallbacks(struct soap *soap)
{
    soap->fdimereadopen = sendOpen;
    soap->fdimeread = send;
    soap->fdimereadclose = sendCloseBorrowed;
}

} // namespace testbodies

namespace mirabo {
namespace {

using testbodies::State;
using testbodies::state;

// "alice" or "alice;<kind>" with "secret".
bool validCaller(struct soap *soap)
{
    // A null name or password counts as empty and so is refused.
    std::string user = soap->userid ? soap->userid : "";
    const std::string password = soap->passwd ? soap->passwd : "";
    const size_t semicolon = user.find(';');
    // The suffix is cut only when there is exactly one semicolon. "alice;web" becomes "alice" and
    // can pass, while "alice;a;b" is compared whole and fails.
    if (semicolon != std::string::npos && user.find(';', semicolon + 1) == std::string::npos)
        user.resize(semicolon);
    return user == "alice" && password == "secret";
}

// Replaces the previous record as a whole, so only the latest recording operation can be seen. It
// locks the mutex itself and must not be called with the lock held.
void record(const char *operation, std::vector<std::wstring> texts, std::vector<int> numbers = {})
{
    State &s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    s.lastOperation = operation;
    s.texts = std::move(texts);
    s.numbers = std::move(numbers);
}

// Each field adds five texts and two numbers, in this fixed order, after whatever the caller has
// put in. Field k, counted from 0, therefore has its label 5k places after the first added text
// and its required flag 2k places after the first added number.
void appendFields(std::vector<std::wstring> &texts, std::vector<int> &numbers,
                  const std::vector<MetadataToFillClass> &fields)
{
    for (const MetadataToFillClass &f : fields) {
        texts.insert(texts.end(), {f.mtfLabel, f.mtfDescription, f.mtfDataType, f.mtfDataFormat,
                                   f.mtfValue});
        numbers.push_back(f.mtfValueIsRequired ? 1 : 0);
        numbers.push_back(f.mtfRememberLastValue ? 1 : 0);
    }
}

// The two flags are set opposite to each other, so a reader or writer that swaps them gives a
// visibly different result.
MetadataToFillClass field(const wchar_t *label, const wchar_t *type, bool required)
{
    MetadataToFillClass f;
    f.mtfLabel = label;
    f.mtfDescription = std::wstring(L"About ") + label;
    f.mtfDataType = type;
    f.mtfDataFormat = L"";
    f.mtfValueIsRequired = required;
    f.mtfRememberLastValue = !required;
    f.mtfValue = L"x";
    return f;
}

// Describes two known jobs, with every list filled so that nested records are carried as well. The
// job's name contains its id, as in "card 00A1B.pdf", which tells the two answers apart.
JobStatus jobStatus(const std::wstring &jobId)
{
    JobStatus job;
    if (jobId != L"00A1B" && jobId != L"00A1C")
        return job; // not described: empty texts, flags false
    job.jobAllowMultipleOutputs = true;
    job.jobEnableReportViewing = false;
    job.jobAllowReplacingJob = true;
    job.jobName = L"card " + jobId + L".pdf";
    job.jobReportName = L"";
    job.fullUserName = L"Alice Smith";
    job.jobSize = 4096;
    job.jobSubmitTime = L"01.02.2026 10:11:12.013";
    job.jobWaitingTime = L"01.02.2026 10:12:00.000";
    ConnectionState approve;
    approve.connectionId = L"c1";
    approve.connectionName = L"Approve";
    ConnectionState reject;
    reject.connectionId = L"c2";
    reject.connectionName = L"Reject";
    job.connections = {approve, reject};
    MetadataToDisplayClass shown;
    shown.mtdLabel = L"Customer";
    shown.mtdDescription = L"Who ordered";
    shown.mtdDataType = L"string";
    shown.mtdValue = L"Acme";
    job.jobMetadata = {shown};
    job.jobRequiresMetadata = true;
    job.jobRequiredMetadata = {field(L"Approved by", L"string", true)};
    return job;
}

// The upload sink the receive-open callback made for `content`, copied into
// the state; false when the content did not come through such a handle.
bool takeUpload(struct soap *soap, const xsd__base64Binary &content, const char *type)
{
    auto *sink = static_cast<testbodies::UploadSink *>(receivedAttachment(soap, content, type));
    State &s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    // Set on failure too. The last upload then keeps its older contents, so this flag must be
    // looked at before them.
    s.lastUploadTaken = sink != nullptr;
    if (sink)
        s.lastUpload = *sink;
    return sink != nullptr;
}

// Attaches a generated stream to the reply. Both refusals come before the allocation, so they have
// nothing to release.
int download(struct soap *soap, const std::wstring &jobId, int downloadType, const char *type,
             xsd__base64Binary &content)
{
    if (downloadType != 0 && downloadType != 1)
        return SOAP_NULL;
    if (jobId == L"gone")
        return SOAP_NULL;
    auto *source = new testbodies::PatternSource;
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        source->size = s.downloadSize;
        // The download type shifts the seed, so the two kinds of file differ in content: with the
        // default seed of 5, type 0 sends pattern 5 and type 1 sends pattern 6.
        source->seed = s.downloadSeed + downloadType;
        source->failAt = s.downloadFailAt;
    }
    // Success hands the source over to the attachment, and it is then freed by the close callback
    // or by a refused open. Only when attaching fails is it still owned here and deleted here.
    if (!setDownloadAttachment(soap, content, source, source->size, type)) {
        delete source;
        return SOAP_NULL;
    }
    return SOAP_OK;
}

} // namespace

// Answers without checking the caller, unlike the operations that refuse a wrong name or password.
int mirabo__CheckConnect(struct soap *, int &param_1)
{
    record("CheckConnect", {});
    param_1 = 1;
    return SOAP_OK;
}

int mirabo__GetCompressClientJobs(struct soap *soap, bool &param_2)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    State &s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    param_2 = s.compressDownloads;
    return SOAP_OK;
}

// The answer is the return code alone; the output number is left as it was passed in.
int mirabo__CheckUserNameAndPass(struct soap *soap, int &)
{
    return validCaller(soap) ? SOAP_OK : SOAP_PROHIBITED;
}

int mirabo__CloseConnection(struct soap *soap, int &)
{
    return validCaller(soap) ? SOAP_OK : SOAP_PROHIBITED;
}

// Wrong credentials are reported as a status text in a successful answer, not as a fault.
int mirabo__GetStatus(struct soap *soap, std::vector<Status> &res)
{
    Status status;
    status.mServerName = L"Default";
    status.mStatus = validCaller(soap) ? L"Connected" : L"Wrong user or password";
    res.push_back(status);
    return SOAP_OK;
}

int mirabo__SubmitFile(struct soap *soap, SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                       std::vector<MetadataToFillClass> metadata, std::wstring &)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    std::vector<std::wstring> texts{inEntry.flowId, inEntry.submitPointId, inEntry.jobName,
                                    inEntry.jobOrigin};
    std::vector<int> numbers;
    appendFields(texts, numbers, metadata);
    // Recorded before the upload is looked at, so the arguments can be inspected even when the
    // call ends with the no-data fault.
    record("SubmitFile", texts, numbers);
    return takeUpload(soap, inSubmitData, "data/bin") ? SOAP_OK : SOAP_NO_DATA;
}

int mirabo__ReplaceFile(struct soap *soap, ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                        PushJobStatus jobInfo, int &isReplaced)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    std::vector<std::wstring> texts{inEntry.flowId, inEntry.checkPointId, inEntry.jobId,
                                    inEntry.fileName, jobInfo.jobName};
    // The connection ids follow the five fixed texts, so the first one is at index 5.
    texts.insert(texts.end(), jobInfo.connectionIds.begin(), jobInfo.connectionIds.end());
    record("ReplaceFile", texts);
    if (!takeUpload(soap, inSubmitData, "data/bin"))
        return SOAP_NO_DATA;
    isReplaced = 1;
    return SOAP_OK;
}

int mirabo__DownloadFile(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                         std::wstring jobId, xsd__base64Binary &inSubmitData)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("DownloadFile", {flowId, checkPointId, jobId});
    // Has no type parameter of its own, so it sends type 0, the stream with the unshifted seed.
    return download(soap, jobId, 0, "data/bin", inSubmitData);
}

int mirabo__GetFlowList(struct soap *soap, std::vector<std::wstring> &flowList)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    flowList = {L"f1", L"f2"};
    return SOAP_OK;
}

int mirabo__GetFlowName(struct soap *soap, std::wstring flowId, std::wstring &flowName)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetFlowName", {flowId});
    // The "esc" name exercises the text writer: markup characters become entities, line feed and
    // carriage return become references, and tab and quotes stay as they are. The euro sign, code
    // 8364, goes out as "&#8364;", or as the bytes E2 82 AC when the context writes UTF-8.
    if (flowId == L"f1")
        flowName = L"Cards";
    else if (flowId == L"esc")
        flowName = L"a<b & c>d\ne\r\tf\"g' \u00fc\u20ac\U0001F600";
    else
        flowName = L"<invalid flow>";
    return SOAP_OK;
}

int mirabo__GetFlowState(struct soap *soap, std::wstring flowId, int &FlowState)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Not recorded, so the record of an earlier operation stays in place.
    FlowState = flowId == L"f1" ? 3 : 1;
    return SOAP_OK;
}

int mirabo__GetSubmitPoints(struct soap *soap, std::wstring flowId,
                            std::vector<std::wstring> &submitPoints)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetSubmitPoints", {flowId});
    // An unknown flow is not a fault; the list is simply left as it was passed in.
    if (flowId == L"f1")
        submitPoints = {L"sp1", L"sp2"};
    return SOAP_OK;
}

int mirabo__GetCheckPoints(struct soap *soap, std::wstring flowId,
                           std::vector<std::wstring> &checkPoints)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    if (flowId == L"f1")
        checkPoints = {L"cp1"};
    return SOAP_OK;
}

// Returns one element even for an unknown pair: the name then carries an error text, the metadata
// is empty and the call still succeeds.
int mirabo__GetSubmitPointName(struct soap *soap, std::wstring flowId, std::wstring submitPointId,
                               std::vector<SubmitPointData> &submitPointData)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetSubmitPointName", {flowId, submitPointId});
    SubmitPointData data;
    if (flowId == L"f1" && submitPointId == L"sp1") {
        data.name = L"Business cards";
        data.metadata = {field(L"Customer", L"string", true),
                         field(L"Rush", L"bool", false)};
    } else {
        data.name = L"Error: see logs for details";
    }
    submitPointData.push_back(data);
    return SOAP_OK;
}

int mirabo__GetCheckPointName(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::wstring &checkPointName)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetCheckPointName", {flowId, checkPointId});
    if (flowId == L"f1" && checkPointId == L"cp1")
        checkPointName = L"Proof check";
    return SOAP_OK; // empty for anything else
}

int mirabo__GetCheckpointJobsCount(struct soap *soap, std::wstring flowId,
                                   std::wstring checkPointId, int &jobs)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Must stay equal to the number of ids that GetCheckpointJobs lists for the same pair.
    jobs = flowId == L"f1" && checkPointId == L"cp1" ? 2 : 0;
    return SOAP_OK;
}

int mirabo__GetCheckpointJobs(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::vector<std::wstring> &jobIds)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    if (flowId == L"f1" && checkPointId == L"cp1")
        jobIds = {L"00A1B", L"00A1C"};
    return SOAP_OK;
}

// Adds exactly one element whatever the id; for an unknown job it is the undescribed default.
int mirabo__GetCheckpointJobInfo(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                                 std::wstring jobId, std::vector<JobStatus> &jobInfo)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetCheckpointJobInfo", {flowId, checkPointId, jobId});
    jobInfo.push_back(jobStatus(jobId));
    return SOAP_OK;
}

int mirabo__GetCheckpointJobsInfo(struct soap *soap, std::wstring flowId,
                                  std::wstring checkPointId, std::vector<JobIdStatus> &jobInfos)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    if (flowId != L"f1" || checkPointId != L"cp1")
        return SOAP_OK;
    for (const wchar_t *id : {L"00A1B", L"00A1C"}) {
        JobIdStatus job;
        job.jobId = id;
        job.jobInfo.push_back(jobStatus(id));
        jobInfos.push_back(job);
    }
    return SOAP_OK;
}

int mirabo__PushCheckpointJob(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::wstring jobId, PushJobStatus jobInfo, int &param_5)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Order of the texts: four fixed ones, the connection ids, then five for each metadata field.
    // With two connections and one field that makes 11 texts, the field's label being at index 6,
    // and two numbers.
    std::vector<std::wstring> texts{flowId, checkPointId, jobId, jobInfo.jobName};
    texts.insert(texts.end(), jobInfo.connectionIds.begin(), jobInfo.connectionIds.end());
    std::vector<int> numbers;
    appendFields(texts, numbers, jobInfo.jobRequiredMetadata);
    record("PushCheckpointJob", texts, numbers);
    param_5 = 1;
    return SOAP_OK;
}

int mirabo__GetLogData(struct soap *soap, std::wstring lastTime, std::vector<LoggedRecord> &logs)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // The first record carries nothing but a time stamp; the actual message comes second.
    LoggedRecord lead;
    lead.timeStamp = L"02.02.2026 08:00:00.000";
    LoggedRecord message;
    message.recId = 7;
    message.timeStamp = L"2026-02-02T07:59:00.000Z";
    message.module = L"Control";
    message.serverName = L"Default";
    message.flowName = L"Cards";
    message.jobName = L"card.pdf";
    // The time passed in is echoed in the message, which shows that it arrived although this
    // operation records nothing.
    message.message = L"Processing after " + lastTime;
    message.type = L"info";
    logs = {lead, message};
    return SOAP_OK;
}

int mirabo__GetProgressData(struct soap *soap, int lastHours, std::vector<ProgressRecord> &logs)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // The number of hours is only recorded; the answer does not depend on it.
    record("GetProgressData", {}, {lastHours});
    ProgressRecord progress;
    progress.fullUserName = L"Alice Smith";
    progress.jobName = L"card.pdf";
    progress.serverName = L"Default";
    progress.flowName = L"Cards";
    progress.submitPoint = L"Business cards";
    progress.submittedTime = L"01.02.2026 10:11:12.013";
    progress.checkpoint = L"Proof check";
    logs.push_back(progress);
    return SOAP_OK;
}

int mirabo__GetJobLockStatus(struct soap *soap, std::wstring, std::wstring, std::wstring jobId,
                             std::wstring &userName)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Three outcomes: the first job is locked and names its holder, the second succeeds with the
    // name left untouched, and any other id is a fault.
    if (jobId == L"00A1B")
        userName = L"alice (127.0.0.1)";
    else if (jobId != L"00A1C")
        return SOAP_NULL; // no ticket
    return SOAP_OK;
}

int mirabo__SetJobLockStatus(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                             std::wstring jobId, int lockStatus, int &isSet)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Recorded before the range check, so a refused value such as 4 can still be seen in the state
    // while the output flag stays unset.
    record("SetJobLockStatus", {flowId, checkPointId, jobId}, {lockStatus});
    if (lockStatus < 0 || lockStatus > 3)
        return SOAP_NULL;
    isSet = 1;
    return SOAP_OK;
}

int mirabo__GetFlowList07(struct soap *soap, std::vector<FlowInfo07> &flowList)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    FlowInfo07 one;
    one.flowId = L"f1";
    one.flowName = L"Cards";
    FlowInfo07 two;
    two.flowId = L"f2";
    // The same text that GetFlowName gives for this id, so both ways of asking agree.
    two.flowName = L"<invalid flow>";
    flowList = {one, two};
    return SOAP_OK;
}

int mirabo__GetSubmitPoints07(struct soap *soap, std::vector<std::wstring> flowIds,
                              std::vector<SubmitPoints07> &submitPoints)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetSubmitPoints07", flowIds);
    // One entry for each id asked for, in the same order and with duplicates repeated. An unknown
    // flow gets an entry with no submit points rather than being left out.
    for (const std::wstring &id : flowIds) {
        SubmitPoints07 flow;
        flow.flowId = id;
        if (id == L"f1") {
            SubmitPointInfo07 point;
            point.spId = L"sp1";
            point.spData.name = L"Business cards";
            point.spData.metadata = {field(L"Customer", L"string", true)};
            flow.submitPoints.push_back(point);
        }
        submitPoints.push_back(flow);
    }
    return SOAP_OK;
}

int mirabo__GetCheckPoints07(struct soap *soap, std::vector<std::wstring> flowIds, int withJobs,
                             std::vector<CheckPoints07> &checkPoints)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("GetCheckPoints07", flowIds, {withJobs});
    for (const std::wstring &id : flowIds) {
        CheckPoints07 flow;
        flow.flowId = id;
        if (id == L"f1") {
            CheckPointInfo07 point;
            point.cpId = L"cp1";
            point.cpName = L"Proof check";
            point.cpJobsCount = 1;
            // The count above is given either way; the job details are added only for a nonzero
            // argument.
            if (withJobs) {
                JobIdStatus job;
                job.jobId = L"00A1B";
                job.jobInfo.push_back(jobStatus(L"00A1B"));
                point.cpJobs.push_back(job);
            }
            flow.checkPoints.push_back(point);
        }
        checkPoints.push_back(flow);
    }
    return SOAP_OK;
}

int mirabo__DownloadFile07(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                           std::wstring jobId, int downloadType, xsd__base64Binary &inSubmitData)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("DownloadFile07", {flowId, checkPointId, jobId}, {downloadType});
    return download(soap, jobId, downloadType, "data/bin", inSubmitData);
}

int mirabo__GetLogData07(struct soap *soap, std::wstring lastTime, std::vector<LoggedRecord> &logs)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    LoggedRecord lead;
    // Echoes the caller's time, or a fixed one when it is empty, so the list has its leading
    // record in either case.
    lead.timeStamp = lastTime.empty() ? L"2026-02-02T08:00:00.000Z" : lastTime;
    logs.push_back(lead);
    return SOAP_OK;
}

int mirabo__DownloadFile08(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                           std::wstring jobId, int downloadType, xsd__base64Binary &inSubmitData)
{
    // Copied out under a short lock, because record and download lock the mutex themselves and
    // would deadlock if it were still held.
    bool compress;
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        compress = s.compressDownloads;
    }
    // The output mode first, so that faults come the same way.
    if (compress)
        soap_set_omode(soap, SOAP_IO_CHUNK | SOAP_ENC_ZLIB);
    else
        soap_clr_omode(soap, SOAP_IO_CHUNK | SOAP_ENC_ZLIB);
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    record("DownloadFile08", {flowId, checkPointId, jobId}, {downloadType});
    return download(soap, jobId, downloadType, "streamer", inSubmitData);
}

namespace {

// The 08 uploads: the stream must come through a "streamer" handle and be
// exactly as long as announced.
int takeStream(struct soap *soap, const xsd__base64Binary &content, LONG64 fullSubmitSize)
{
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        // Kept before anything can fail, so the announced length can be inspected after a fault as
        // well.
        s.fullSubmitSize = fullSubmitSize;
    }
    if (!takeUpload(soap, content, "streamer"))
        return endOfInputFault(soap);
    std::int64_t received;
    {
        State &s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        received = s.lastUpload.count;
    }
    // Both directions count as wrong: with 1000 announced, 999 and 1001 bytes received are each a
    // fault.
    return received == fullSubmitSize ? SOAP_OK : endOfInputFault(soap);
}

} // namespace

int mirabo__ReplaceFile08(struct soap *soap, ReplaceEntry inEntry, xsd__base64Binary inSubmitData,
                          PushJobStatus jobInfo, LONG64 fullSubmitSize, int &isReplaced)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    // Unlike ReplaceFile, this records the five fixed texts without the connection ids.
    record("ReplaceFile08", {inEntry.flowId, inEntry.checkPointId, inEntry.jobId,
                             inEntry.fileName, jobInfo.jobName});
    const int result = takeStream(soap, inSubmitData, fullSubmitSize);
    // Set only once the whole stream has been matched against its length; after a fault the output
    // keeps its old value.
    if (result == SOAP_OK)
        isReplaced = 1;
    return result;
}

// Records the same texts and numbers as SubmitFile under its own name. The announced length goes
// to its own field of the state, not into the numbers, because it is 64 bits wide.
int mirabo__SubmitFile08(struct soap *soap, SubmitEntry inEntry, xsd__base64Binary inSubmitData,
                         std::vector<MetadataToFillClass> metadata, LONG64 fullSubmitSize,
                         std::wstring &)
{
    if (!validCaller(soap))
        return SOAP_PROHIBITED;
    std::vector<std::wstring> texts{inEntry.flowId, inEntry.submitPointId, inEntry.jobName,
                                    inEntry.jobOrigin};
    std::vector<int> numbers;
    appendFields(texts, numbers, metadata);
    record("SubmitFile08", texts, numbers);
    return takeStream(soap, inSubmitData, fullSubmitSize);
}

} // namespace mirabo
