/*
 * Turns colon-separated text commands into calls on a RIP client and prints line replies. Run
 * gathers bytes from NextByte into a line, HandleLine splits it and keeps the raw argument text in
 * m_arguments, and Handle picks the method that answers. The queue, export format and result
 * folder are set by earlier commands and stay in members, so SendFile and GetStatus need a
 * SetQueue before them, and GetResult needs a result folder as well. A refused command gives one
 * Error line through Fail. A reply that can't be written clears m_running, which ends Run.
 */
#include "proofing/ripclient/tamsel.h"

#include "proofing/ripclient/dictionary.h"
#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/guidgenerator.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {
// Each tag is four ASCII letters packed into one number, the first letter in the highest byte:
// 0x55 is 'U', 0x53 'S', 0x45 'E', 0x52 'R'. SendFile writes each one directly before the text it
// labels.
constexpr std::uint32_t kTagUser = 0x55534552; // 'USER'
constexpr std::uint32_t kTagJobName = 0x4A4E414D; // 'JNAM'
constexpr std::uint32_t kTagGuid = 0x47554944; // 'GUID'

// A server's text goes into one reply line: line ends would forge replies.
using RipTransport::OneLine;

// Loads a server's job information; false (and a line on the error output)
// when it is no dictionary at all (bytes without its "<begin>") or over the
// dictionary's bounds, which no sound server reaches.
bool loadJobInfo(CDictionary &dict, CMemoryStream &info, const std::string &queue)
{
    // Only the first 1023 bytes are searched, and the seven characters of "<begin>" must lie
    // wholly inside them: a start at offset 1016 is still found, one at 1017 is not. An empty
    // stream gives an empty head and is refused too.
    const std::size_t head = static_cast<std::size_t>(info.GetLength() < 1023 ? info.GetLength() : 1023);
    if (std::string(reinterpret_cast<const char *>(info.Data()), head).find("<begin>") == std::string::npos) {
        std::fprintf(stderr, "Tamsel: job information from %s refused: it is no job dictionary\n", OneLine(queue).c_str());
        return false;
    }
    // Both callers rewind the stream before they come here, because the search above looks at the
    // raw bytes and does not depend on the read position.
    if (dict.LoadWhole(info))
        return true;
    std::fprintf(stderr,
                 "Tamsel: job information from %s refused: it does not end where its structure says, or is nested "
                 "deeper than %d levels or holds more than %d tags\n",
                 OneLine(queue).c_str(), CDictionary::kMaxDepth, CDictionary::kMaxTags);
    return false;
}
} // namespace

// Takes over the client, but the output stream stays the caller's: it is not closed here and must
// outlive this object.
Tamsel::Tamsel(std::unique_ptr<CAbstractRIP> client, std::FILE *out) : m_client(std::move(client)), m_out(out)
{
}

void Tamsel::Reply(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // A negative result is the only sign of failure at this point. Output that is merely buffered
    // can still fail later, which FlushOutput catches.
    if (std::vfprintf(m_out, format, args) < 0)
        NoteOutputError(errno);
    va_end(args);
}

// Keeps the first error only, since later ones tend to follow from it. A code of 0 is stored as
// EIO, because 0 in m_outError means that no error happened.
void Tamsel::NoteOutputError(int code)
{
    // Nobody hears the answers any more: the program ends.
    if (m_outError == 0)
        m_outError = code != 0 ? code : EIO;
    m_running = false;
}

void Tamsel::FlushOutput()
{
    // The stream's error flag is tested as well as the flush itself: the flag stays set after an
    // earlier failed write, even when this flush has nothing left to write.
    if (std::fflush(m_out) != 0 || std::ferror(m_out))
        NoteOutputError(errno);
}

// Only prints; it does not leave the calling command. That is why callers write "return
// Fail(...)". The text is passed as an argument and not as the format, so a percent sign in a
// system or server message is printed as it is.
void Tamsel::Fail(const std::string &command, const char *text)
{
    Reply("%s:Error:%s\n", command.c_str(), text);
}

int Tamsel::NextByte(int fd)
{
    // Serves from the block read last. The cast to unsigned char matters: a byte 0xFF in the input
    // must come back as 255 and not as -1, which is EOF.
    if (m_inPos < m_inCount)
        return static_cast<unsigned char>(m_in[m_inPos++]);
    // Waits for input or for the end of the program (RipTransport::CancelAll,
    // from a termination signal), whichever comes first.
    for (;;) {
        if (RipTransport::Cancelled())
            return EOF;
        // The wait has no time limit, so the cancel descriptor has to be in the same poll;
        // otherwise a termination request would go unnoticed until the next input arrived.
        pollfd fds[2] = {{fd, POLLIN, 0}, {RipTransport::CancelDescriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Cancelling wins over input that is ready at the same moment: the descriptor is not read
        // any more.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return EOF;
        const ssize_t n = ::read(fd, m_in, sizeof m_in);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return EOF;
        m_inCount = static_cast<std::size_t>(n);
        // Byte 0 is returned right here, so the next call goes on at index 1.
        m_inPos = 1;
        return static_cast<unsigned char>(m_in[0]);
    }
}

void Tamsel::Run(std::FILE *in)
{
    std::string line;
    bool overflow = false;
    const int fd = ::fileno(in);
    while (m_running) {
        const int c = NextByte(fd);
        if (c == EOF)
            break; // a partly read line is dropped
        // Either character ends a line. With "\r\n" the second one ends an empty line, which
        // HandleLine drops without a reply, so both line-end styles work.
        if (c != '\n' && c != '\r') {
            // Characters past the limit are dropped but still read up to the line end, so the rest
            // of an overlong line is never taken for a command of its own.
            if (line.size() < kLineBuffer)
                line.push_back(static_cast<char>(c));
            else
                overflow = true;
            continue;
        }
        // The longest line accepted has 4095 characters. One of exactly 4096 still fits the string
        // but is refused by the size test; from 4097 on, overflow is set as well.
        if (overflow || line.size() >= kLineBuffer) {
            Reply(":Overflow\n");
        } else {
            HandleLine(line);
        }
        line.clear();
        overflow = false;
    }
    FlushOutput();
}

void Tamsel::HandleLine(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    // Splitting stops at fifteen words and ignores the rest. Long paths don't suffer from this,
    // since they are taken from m_arguments and not from the words.
    while (pos < line.size() && static_cast<int>(words.size()) < kMaxWords) {
        // Runs of colons count as one separator, so no word is ever empty: "::SetQueue::A:" gives
        // "SetQueue" and "A".
        while (pos < line.size() && line[pos] == ':')
            ++pos;
        if (pos >= line.size())
            break;
        const std::size_t end = line.find(':', pos);
        words.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? line.size() : end;
    }
    if (words.empty())
        return;
    // Finds the command's own colon by skipping leading ones first. For ":SendFile:/a::b" the
    // start is 1 and the colon is at 9, so m_arguments becomes "/a::b". It must be set before
    // Handle, because the commands that take a path read it through JoinArguments.
    const std::size_t start = line.find_first_not_of(':');
    const std::size_t colon = line.find(':', start);
    m_arguments = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    Handle(words);
    FlushOutput();
}

std::string Tamsel::JoinArguments(const std::vector<std::string> &words) const
{
    // The words split at colons would lose a doubled one ("x::y" is not
    // "x:y"): the line's own text is taken.
    return words.size() < 2 ? std::string() : m_arguments;
}

// Compares the command exactly, including upper and lower case. It needs at least one word, which
// HandleLine guarantees by returning early on an empty list.
void Tamsel::Handle(const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    if (command == "IsAvailable") {
        Reply("%s:Done\n", command.c_str());
    } else if (command == "ListQueues") {
        ListQueues(command);
    } else if (command == "SetQueue") {
        SetQueue(words);
    } else if (command == "SetExportAs") {
        SetExportAs(words);
    } else if (command == "SetCertification") {
        SetCertification(words);
    } else if (command == "SetResultFolder") {
        SetResultFolder(words);
    } else if (command == "SendFile") {
        SendFile(words);
    } else if (command == "GetStatus") {
        GetStatus(words);
    } else if (command == "GetResult") {
        GetResult(words);
    } else if (command == "Exit") {
        Reply("%s:Done\n", command.c_str());
        // Run tests this flag before it asks for the next byte, so commands already waiting in the
        // input buffer behind "Exit" are not carried out.
        m_running = false;
    } else {
        Reply("%s:Unknown\n", command.c_str());
    }
}

void Tamsel::ListQueues(const std::string &command)
{
    // RIPs whose lookup still runs are not in the list yet: said, so that
    // the list is not taken for all there is.
    if (m_client->LookupBusy())
        std::fprintf(stderr, "RipQueueClient: RIPs are still being looked up; their queues are not listed yet\n");
    // The data line is printed even when no queue follows, so a reader sees an empty list as a
    // data line directly followed by the done line. The hint above goes to the error output and
    // leaves this reply format untouched.
    Reply("%s:Data\n", command.c_str());
    const int count = m_client->NumberOfQueues();
    for (int i = 0; i < count; ++i) {
        std::string name;
        m_client->GetQueueName(i, name);
        if (!name.empty()) // its server went away since the count
            Reply("Queue:%s\n", OneLine(name).c_str());
    }
    Reply("%s:Done\n", command.c_str());
}

void Tamsel::SetQueue(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return Fail(words[0], "Invalid number of arguments");
    // The count is only a snapshot, as discovery threads may change the list during the loop. An
    // index that has lost its queue yields an empty name, which the test below skips.
    const int count = m_client->NumberOfQueues();
    for (int i = 0; i < count; ++i) {
        std::string name;
        m_client->GetQueueName(i, name);
        // Named as listed; the server still gets the name it gave.
        if (!name.empty() && OneLine(name) == words[1]) {
            // Stores the name as the client gave it, not the cleaned form that was compared. If
            // two queues look the same once cleaned, the first one is taken. When nothing matches,
            // the queue chosen before stays selected.
            m_queue = name;
            Reply("%s:Done\n", words[0].c_str());
            return;
        }
    }
    Fail(words[0], "Queue not found");
}

void Tamsel::SetExportAs(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return Fail(words[0], "Invalid number of arguments");
    // The stored lower-case form has two uses in GetResult: it is the format asked of the server
    // and the extension of the result file. A refused argument leaves the earlier choice in place.
    if (words[1] == "PDF")
        m_exportFormat = "pdf";
    else if (words[1] == "EPS")
        m_exportFormat = "eps";
    else if (words[1] == "PS")
        m_exportFormat = "ps";
    else
        return Fail(words[0], "Invalid argument (must be PDF, EPS or PS)");
    Reply("%s:Done\n", words[0].c_str());
}

void Tamsel::SetCertification(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return Fail(words[0], "Invalid number of arguments");
    if (words[1] == "True")
        m_certification = true;
    else if (words[1] == "False")
        m_certification = false;
    else
        return Fail(words[0], "Invalid argument (must be True or False)");
    Reply("%s:Done\n", words[0].c_str());
}

void Tamsel::SetResultFolder(const std::vector<std::string> &words)
{
    if (words.size() < 2)
        return Fail(words[0], "Invalid number of arguments");
    // Nothing is checked at this point. GetResult tests that the path is a folder each time it
    // needs it, so a folder may also be created after this command.
    m_resultFolder = JoinArguments(words);
    Reply("%s:Done\n", words[0].c_str());
}

void Tamsel::SendFile(const std::vector<std::string> &words)
{
    if (words.size() < 2)
        return Fail(words[0], "Invalid number of arguments");
    if (m_queue.empty())
        return Fail(words[0], "No queue set");
    CFileSpec file;
    if (file.Make(JoinArguments(words)) != 0)
        return Fail(words[0], "File not found");
    // Known before a job is opened at the RIP: a job that can't be read
    // would only be aborted there.
    if (file.IsFolder())
        return Fail(words[0], "It is a folder, not a file");
    CFileStream in(file, 1, 5120);
    if (!in.IsOpen()) {
        const std::string text = std::string("The file can't be read: ") + std::strerror(errno);
        return Fail(words[0], text.c_str());
    }
    const std::string jobName = file.FileTitle();
    // Room for the 36 characters of a UUID in text form and the terminating zero.
    char jobId[37];
    CGUIDGenerator::CreateTimeBasedUUIDAsString(jobId);
    const std::string posixName = file.GetPOSIXName();
    const std::size_t dot = posixName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string("pdf") : posixName.substr(dot + 1);

    bool sent = false;
    bool unread = false;
    // Clears the failure noted by an earlier command. Without this, LastFailure below could blame
    // this job's failure on an old cause.
    RipTransport::NoteFailure(RipTransport::Failure::None);
    try {
        // The job's description is a row of tag and text pairs. It is rewound before JobStart,
        // since writing has left the position at the end.
        CMemoryStream info;
        info.WriteUInt32(kTagUser);
        info.WriteCString("Tamsel WENDRO");
        info.WriteUInt32(kTagJobName);
        info.WriteCString(jobName.c_str());
        info.WriteUInt32(kTagGuid);
        info.WriteCString(jobId);
        info.Rewind();
        void *job = m_client->JobStart(m_queue.c_str(), extension.c_str(), jobName.c_str(), &info);
        if (job) {
            std::vector<char> block(kSendBlock);
            int rc;
            do {
                // n goes in as the room in the block and comes back as the number of bytes read,
                // so it has to be set again on every round.
                std::int32_t n = kSendBlock;
                rc = in.GetBytes(block.data(), n);
                // The data goes out before rc is looked at, because the last read can deliver
                // bytes together with the end-of-file code.
                if (n > 0)
                    m_client->JobData(job, block.data(), n);
            } while (rc == kStreamNoErr);
            // Only the end of the file counts as complete. Any other code that ends the loop is a
            // read error, and JobEnd is told so.
            const bool complete = rc == kStreamEOFErr;
            unread = !complete;
            m_client->JobEnd(job, complete);
            // A job ended as aborted never reaches the queue: not a success.
            sent = complete;
        }
    } catch (std::int32_t) {
        sent = false;
    } catch (const CStreamError &) {
        sent = false;
    }
    if (!sent) {
        // Why, where the connection tells: cut, silent, or never drained.
        const RipTransport::Failure why = RipTransport::LastFailure();
        // A local read error is named only if the connection noted no failure of its own; a noted
        // one is taken as the cause.
        if (unread && why == RipTransport::Failure::None)
            return Fail(words[0], "Sending the job failed: the file could not be read to its end");
        return Fail(words[0], why == RipTransport::Failure::None ? "Sending the job failed" : RipTransport::FailureText(why));
    }
    Reply("%s:Data\n", words[0].c_str());
    Reply("JobID:%s\n", jobId);
    Reply("%s:Done\n", words[0].c_str());
}

void Tamsel::GetStatus(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return Fail(words[0], "Invalid number of arguments");
    if (m_queue.empty())
        return Fail(words[0], "No queue set");
    const std::string &jobId = words[1];
    std::string status, detail;
    RipTransport::NoteFailure(RipTransport::Failure::None);
    try {
        CMemoryStream info;
        if (!m_client->GetJobInfo(m_queue.c_str(), jobId.c_str(), info)) {
            status = "Unknown";
            detail = "Job and/or queue not found";
        } else {
            info.Rewind();
            CDictionary dict;
            // The failure is noted before the throw because the handler below builds the detail
            // text from LastFailure. Malformed job information is so reported in the same way as a
            // broken exchange.
            if (!loadJobInfo(dict, info, m_queue)) {
                RipTransport::NoteFailure(RipTransport::Failure::Refused);
                throw RipTransport::kBrokenExchange;
            }
            String text;
            dict.Get("Status", text);
            const std::string server = text.str();
            if (server == "Done" || server == "Printed") {
                CDictionary *certification = nullptr;
                bool result = false;
                // Both lookups have to succeed. A finished job without a certification entry, or
                // with one that has no result, is reported as "Completed" and not as
                // "NotCertified".
                if (dict.GetRef("ColorCertification", certification) == 0
                    && certification->Get("Result", result) == 0)
                    status = result ? "Certified" : "NotCertified";
                else
                    status = "Completed";
            } else if (server.compare(0, 6, "Error:") == 0) {
                status = "FailedJob";
                // Skips seven characters, "Error:" and the separator after it: "Error: No paper"
                // gives "No paper". With seven characters or fewer the detail stays empty.
                detail = server.size() > 7 ? server.substr(7) : std::string();
            } else if (server == "Not Found") {
                // The job is known at this point, since GetJobInfo succeeded, so this status text
                // is reported as work still going on and not as a missing job.
                status = "InProgress";
                detail = "Interpreting";
            } else {
                status = "InProgress";
                detail = server;
            }
        }
    } catch (std::int32_t) {
        // The detail says which: no connection, time-out, refused answer or
        // connection cut.
        status = "FailedProcess";
        const RipTransport::Failure why = RipTransport::LastFailure();
        detail = RipTransport::FailureText(why == RipTransport::Failure::None ? RipTransport::Failure::Refused : why);
    }
    Reply("%s:Data\n", words[0].c_str());
    Reply("Status:%s:%s:%s\n", jobId.c_str(), status.c_str(), OneLine(detail).c_str());
    Reply("%s:Done\n", words[0].c_str());
}

std::string Tamsel::SafeFileName(const std::string &name)
{
    std::string safe;
    // The slashes must go before the dots are searched, since taking them out can bring two dots
    // together: "./." turns into "..", which the loop below then removes. "../../etc" ends as
    // "etc". The result may be empty, which GetResult handles.
    for (char c : name)
        if (c != '/')
            safe.push_back(c);
    for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find(".."))
        safe.erase(at, 2);
    return safe;
}

void Tamsel::GetResult(const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return Fail(words[0], "Invalid number of arguments");
    if (m_queue.empty())
        return Fail(words[0], "No queue set");
    const std::string &jobId = words[1];
    // These three live outside the try block so that the handler can still delete the file and ask
    // the stream for its write error.
    CFileSpec exportFile;
    bool created = false;
    std::unique_ptr<CFileStream> result;
    // A result that could not be written whole is an error with the cause,
    // and nothing of it stays.
    const auto notWritten = [&](const char *what, int code) {
        const std::string text = std::string(what) + " could not be written: " + std::strerror(code);
        Fail(words[0], text.c_str());
    };
    try {
        CMemoryStream info;
        if (!m_client->GetJobInfo(m_queue.c_str(), jobId.c_str(), info))
            return Fail(words[0], "Job and/or queue not found");
        info.Rewind();
        CDictionary dict;
        if (!loadJobInfo(dict, info, m_queue)) {
            RipTransport::NoteFailure(RipTransport::Failure::Refused);
            throw RipTransport::kBrokenExchange;
        }
        String name;
        dict.Get("Name", name);
        CFileSpec folder;
        if (folder.Make(m_resultFolder) != 0 || !folder.IsFolder())
            return Fail(words[0], "Export directory not found");
        // The server's name for the job comes first, then the job ID, then a fixed word, because
        // cleaning can leave nothing: a job named ".." ends up empty.
        std::string baseName = SafeFileName(name.str());
        if (baseName.empty())
            baseName = SafeFileName(jobId);
        if (baseName.empty())
            baseName = "Job";
        // Another program may take the chosen name in between: try again.
        // The file is written through the descriptor its creation gave.
        int fd = -1;
        for (int attempt = 0; attempt < 10 && !created; ++attempt) {
            if (exportFile.MakeUnique(folder, baseName, m_exportFormat) != 0)
                break;
            created = exportFile.CreateOpen(fd) == 0;
        }
        if (!created)
            return Fail(words[0], "Communication error during query");
        result = std::make_unique<CFileStream>(fd, 3, 1048576);
        std::string problem;
        bool exported = result->IsOpen()
            && m_client->JobExport(m_queue.c_str(), jobId.c_str(), m_exportFormat.c_str(), *result, &problem);
        // Closed before success is judged, as buffered data may fail to reach the disk only now.
        if (result->Close() != 0)
            exported = false;
        if (!exported) {
            exportFile.Delete();
            // A local write error is asked for first: a full disk also makes the export fail, and
            // would otherwise be reported as a communication error.
            if (const int code = result->WriteError())
                return notWritten("The result", code);
            if (!problem.empty())
                return Fail(words[0], ("Communication error during query: " + OneLine(problem)).c_str());
            return Fail(words[0], "Communication error during query");
        }
        CFileSpec xmlFile;
        bool xmlCreated = false;
        for (int attempt = 0; attempt < 10 && !xmlCreated; ++attempt) {
            if (xmlFile.MakeUnique(folder, baseName, "xml") != 0)
                break;
            xmlCreated = xmlFile.CreateOpen(fd) == 0;
        }
        // Read directly after the loop, while errno still belongs to the failed attempt. EIO
        // stands in when errno is 0, because an xmlError of 0 means success.
        int xmlError = xmlCreated ? 0 : (errno != 0 ? errno : EIO);
        if (xmlCreated) {
            CFileStream out(fd, 2, 5120);
            try {
                // An exception from Save is not passed on; the outcome of Close below decides
                // whether the description counts as written.
                dict.Save(out);
            } catch (const CStreamError &) {
            }
            if (out.Close() != 0)
                xmlError = out.WriteError() != 0 ? out.WriteError() : EIO;
        }
        if (xmlError != 0) {
            // Never a cut-off description, nor a result without one.
            if (xmlCreated)
                xmlFile.Delete();
            exportFile.Delete();
            return notWritten("The job description", xmlError);
        }
    } catch (std::int32_t) {
        if (created)
            exportFile.Delete(); // never leave a cut-off result behind
        // A write error on the result file explains the broken transfer better than the connection
        // does, so it is reported first.
        if (result && result->WriteError() != 0)
            return notWritten("The result", result->WriteError());
        return Fail(words[0], "Communication error during query");
    }
    Reply("%s:Done\n", words[0].c_str());
}
