#pragma once
// The RIP client's line-command interpreter: one command per input line,
// tokens split at runs of ':', replies on the output stream, flushed after
// each command. Runs on the main thread; the client it owns may be changed by
// discovery threads at the same time.
#include "proofing/ripclient/ripclient.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Tamsel
{
public:
    static constexpr std::size_t kLineBuffer = 4096;
    static constexpr int kMaxWords = 15;
    static constexpr std::int32_t kSendBlock = 51200;

    Tamsel(std::unique_ptr<CAbstractRIP> client, std::FILE *out);
    // Reads and handles lines until "Exit", the end of input or
    // RipTransport::CancelAll. Reads the stream's descriptor itself, so
    // nothing may have been read through the stream before.
    void Run(std::FILE *in);
    // Handles one line without its line end (tokens, reply, flush).
    void HandleLine(const std::string &line);
    bool Running() const { return m_running; }
    // The error of the first answer that could not be written (the program
    // then ends with status 1); 0 when none.
    int OutputError() const { return m_outError; }
    CAbstractRIP &Client() { return *m_client; }

    // Job names from a server made into one safe file name: separators and
    // ".." removed.
    static std::string SafeFileName(const std::string &name);

private:
    int NextByte(int fd); // EOF at the end of input or when cancelled
    void Handle(const std::vector<std::string> &words);
    void Reply(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Fail(const std::string &command, const char *text);
    void NoteOutputError(int code);
    void FlushOutput(); // after each command
    // The text after the command and its colon, as written: a path keeps
    // every colon it holds.
    std::string JoinArguments(const std::vector<std::string> &words) const;

    void ListQueues(const std::string &command);
    void SetQueue(const std::vector<std::string> &words);
    void SetExportAs(const std::vector<std::string> &words);
    void SetCertification(const std::vector<std::string> &words);
    void SetResultFolder(const std::vector<std::string> &words);
    void SendFile(const std::vector<std::string> &words);
    void GetStatus(const std::vector<std::string> &words);
    void GetResult(const std::vector<std::string> &words);

    bool m_running = true;
    int m_outError = 0;
    std::unique_ptr<CAbstractRIP> m_client;
    std::FILE *m_out;
    std::string m_arguments; // the line being handled, after its command's colon
    std::string m_resultFolder;
    std::string m_queue;
    std::string m_exportFormat = "pdf";
    bool m_certification = false;
    char m_in[4096];
    std::size_t m_inPos = 0;
    std::size_t m_inCount = 0;
};
