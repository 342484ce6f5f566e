#pragma once
#include "proofing/connector/list.h"

#include <string>

class clSOAP;
struct soap;

// The job identification sent with a job: owned copies of its texts.
struct JobIdentification
{
    std::string cUserName;
    std::string cUserPassword; // a secret: never logged
    std::string cWorkflowName;
    int iUserID = 0;
    int iWorkflowID = 0;
    int iMultiFileMagic = 0;
    int iTicketID = 0;
};

// The parameters of one transfer, owned by whoever holds it (the queue, then
// the worker running it). The context, when set, is a copy of the session's
// client context and is released by the destructor.
struct sFileOpParams
{
    sFileOpParams() = default;
    ~sFileOpParams();
    sFileOpParams(const sFileOpParams &) = delete;
    sFileOpParams &operator=(const sFileOpParams &) = delete;

    clSOAP *session = nullptr;
    struct soap *context = nullptr;
    std::string serverEndpoint;
    std::string callbackEndpoint;
    JobIdentification job;
    std::string localPath;
    std::string remoteName; // UTF-8
};

// The send-job queue of one SOAP session: three workers send the queued jobs
// in order of arrival, at most three at a time. A job function checks
// Stopping() between the chunks it sends and gives up when it is set. When
// the queue stops (destructor), jobs no worker took are not sent: each gets
// the notice GUINOTIFICATION_JOBFAILED on the connection of its server
// endpoint; then the workers are given the pool's stop grace (5 s) to end,
// and one still busy is left to end by itself (see ThreadPool).
class clSEND_JOB_QUEUE
{
public:
    typedef ThreadPool<sFileOpParams> POOL;
    enum { WORKERS = 3 };

    explicit clSEND_JOB_QUEUE(POOL::JOB job, int workers = WORKERS);
    ~clSEND_JOB_QUEUE();

    // The queue owns the job from here; false (and the failure notice) when
    // the queue is stopping.
    bool Queue(sFileOpParams *job) { return m_pool.Queue(job); }
    void Stop() { m_pool.Stop(); }
    POOL &Pool() { return m_pool; }

    // The notice of a job that was not sent; deletes the job.
    static void JobNotSent(sFileOpParams *job);

private:
    POOL m_pool;
};
