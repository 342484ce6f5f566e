#pragma once
// Small stand-ins for the 32 operation bodies of the client service, so the
// binding's tests run without the server core. They answer fixed data,
// accept the user "alice" with the password "secret" (optionally followed by
// ";" and a client kind) and record what a request carried.
//
// The DIME callbacks here stand in for the server's: uploads go to
// UploadSink objects, downloads come from PatternSource objects.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct soap;

namespace testbodies {

// The bytes of a pattern stream of a seed: byte i is (i * 31 + seed) & 0xFF.
unsigned char patternByte(std::int64_t index, int seed);

// A download's content (also an upload's on the client side): `size`
// pattern bytes of `seed`; fails at `failAt` (-1 never).
struct PatternSource
{
    std::int64_t size = 0;
    int seed = 0;
    std::int64_t failAt = -1;
    std::int64_t position = 0;
};

// What the receive callbacks got of one attachment.
struct UploadSink
{
    std::string type;
    std::int64_t count = 0;
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a of the bytes
    int writes = 0;
    std::size_t largestWrite = 0;
    bool closed = false;
};

// FNV-1a of `size` pattern bytes of `seed`.
std::uint64_t patternHash(std::int64_t size, int seed);

// What the bodies saw and how they behave; any thread.
struct State
{
    std::mutex mutex; // guards everything below
    std::string lastOperation;
    std::vector<std::wstring> texts;  // the text members of the last request, in declared order
    std::vector<int> numbers;         // its number members (and flags as 0/1)
    std::int64_t fullSubmitSize = 0;
    std::vector<std::shared_ptr<UploadSink>> sinks; // every handle the receive-open made
    UploadSink lastUpload;            // the sink the last upload body took
    bool lastUploadTaken = false;
    bool compressDownloads = false;   // DownloadFile08 turns chunking and compression on
    std::int64_t downloadSize = 1000;
    int downloadSeed = 5;
    std::int64_t downloadFailAt = -1;
    bool failReceiveOpen = false;     // the receive-open callback makes no handle
    bool failSendOpen = false;        // the send-open callback makes no handle
    std::int64_t failWriteAt = -1;    // the receive callback fails once this many bytes came
};

State &state();
void reset();

// Installs the stand-ins of the server's DIME callbacks on a context.
void installServerCallbacks(struct soap *soap);
// Installs callbacks that send PatternSource objects (client uploads).
void installClientCallbacks(struct soap *soap);

} // namespace testbodies
