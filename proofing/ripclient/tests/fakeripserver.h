#pragma once
// A RIP server for tests: answers discovery queries on UDP and requests on
// TCP on a loopback address, with the client's own stream encodings. Records
// what it received. Each connection runs on a thread of its own; every
// accessor may be called from the test's thread while it runs.
#include "proofing/ripclient/riprecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeRipServer
{
public:
    enum class Mode {
        Normal,
        CloseAfterRequest, // reads the request frame, then closes without a reply
        TruncatedReply,    // announces the reply, sends half of it, closes
        OversizeLength,    // announces a reply over the client's cap, streams until refused
        Silent,            // reads the request, then holds the connection without a reply
        Dribble,           // announces a long reply and sends a byte every 50 ms
        CutLength,         // sends two bytes of the reply's length, closes
        Garbage,           // a reply of the right length holding random bytes
        CloseAtOnce,       // reads the request frame, then closes at once, unread bytes and all
        LongerThanAnnounced, // announces half of the reply, sends all of it, closes
        // Silent on "JobSend": reads the request, then neither reads the job
        // nor closes until the server stops.
    };

    struct Job {
        std::string queue, extension, name;
        std::vector<std::uint8_t> info;
        std::vector<std::uint32_t> chunkSizes;
        std::vector<std::uint8_t> data;
        std::uint32_t endMarker = 1; // 1: none arrived
    };

    struct Request {
        std::string word;
        std::vector<std::string> texts; // the texts after the word, as far as they are texts
    };

    explicit FakeRipServer(std::string address = "127.0.0.1", std::uint16_t tcpPort = 5438,
                           std::uint16_t udpPort = 5437);
    ~FakeRipServer();
    FakeRipServer(const FakeRipServer &) = delete;
    FakeRipServer &operator=(const FakeRipServer &) = delete;

    // Binds both sockets and starts; false (with the reason) when a port is taken.
    bool start(std::string *error = nullptr);
    void stop();

    void setQueues(const std::vector<std::string> &names);
    void setReplyText(const std::string &text);
    // The mode applies to requests with the word `onlyFor`, or to all.
    void setMode(Mode mode, const std::string &onlyFor = std::string());
    // Job information (the dictionary's text form) answered for a job ID.
    void setJobInfo(const std::string &jobId, const std::string &text);
    void setExport(const std::string &jobId, const std::string &bytes);
    // Each connection is held this long before it is answered.
    void setReplyDelayMs(int ms) { m_delayMs = ms; }
    void setColorInfo(const QueueColorInfo *info);

    std::vector<Job> jobs() const;
    std::vector<Request> requests() const;
    std::vector<std::string> profileUploads() const;
    int discoveryQueries() const { return m_queries.load(); }
    int maxConcurrent() const { return m_maxConcurrent.load(); }
    // Bytes of the last oversized reply that went out before the client
    // closed; kOversizeBody when it took them all.
    static constexpr std::size_t kOversizeBody = 32u * 1024 * 1024;
    std::size_t oversizeSent() const { return m_oversizeSent.load(); }
    // Waits (bounded) until `count` jobs have ended.
    bool waitForJobs(std::size_t count, int timeoutMs);

private:
    void acceptLoop();
    void udpLoop();
    void serve(int socket);
    void reply(int socket, const CMemoryStream &body, Mode mode);
    // Holds the connection without a word until the server stops, or (with
    // `readToNotice`, reading what comes) until the client closes.
    void hold(int socket, bool readToNotice);
    Mode modeFor(const std::string &word) const;

    std::string m_address;
    std::uint16_t m_tcpPort, m_udpPort;
    int m_listen = -1, m_udp = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_queries{0};
    std::atomic<int> m_concurrent{0};
    std::atomic<int> m_maxConcurrent{0};
    std::atomic<std::size_t> m_oversizeSent{0};
    std::thread m_acceptThread, m_udpThread;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_jobEnded;
    std::vector<std::thread> m_connections;
    std::vector<std::string> m_queues;
    std::string m_replyText;
    std::map<std::string, std::string> m_jobInfo;
    std::map<std::string, std::string> m_exports;
    std::vector<Job> m_jobs;
    std::vector<Request> m_requests;
    std::vector<std::string> m_profiles;
    Mode m_mode = Mode::Normal;
    std::string m_modeWord;
    bool m_hasColorInfo = false;
    std::string m_colorInfoBytes;
};
