/*
 * Builds each log line in a fixed stack buffer and hands it to a sink, or to standard error when
 * none is set. The threshold is read from the environment on first need and then kept in an
 * atomic, so filtering a line takes no lock.
 */
#include "proofing/connector/connectorlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

constexpr int kLineLimit = 4096;

struct LogState
{
    std::mutex mutex; // guards sink and sinkContext
    void (*sink)(const char *, void *) = nullptr;
    void *sinkContext = nullptr;
    std::atomic<int> threshold{-2}; // -2: not read yet
    std::atomic<long> start{-1};
};

LogState &state()
{
    static LogState s;
    return s;
}

int readThreshold()
{
    const char *text = std::getenv("LOMVARD_PELVAR_LOG");
    if (!text || !*text)
        return -1;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Trailing characters turn logging off: "12x" gives -1, as does "-5". The cap below keeps the
    // cast within int.
    if (*end || value < 0)
        return -1;
    return value > 100000 ? 100000 : static_cast<int>(value);
}

} // namespace

namespace PelvarLog {

int Threshold()
{
    LogState &s = state();
    int t = s.threshold.load();
    if (t == -2) {
        int expected = -2;
        // Threads racing here may each read the environment, but only the first result is stored,
        // and a threshold set meanwhile is not overwritten.
        s.threshold.compare_exchange_strong(expected, readThreshold());
        t = s.threshold.load();
    }
    return t;
}

void SetForTest(int threshold, void (*sink)(const char *, void *), void *context)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.sinkContext = context;
    s.threshold = threshold;
}

} // namespace PelvarLog

void Log(int level, const char *format, ...)
{
    LogState &s = state();
    const long now = static_cast<long>(std::time(nullptr));
    long expected = -1;
    // This precedes the level check, so a suppressed call also starts the clock.
    s.start.compare_exchange_strong(expected, now);
    if (level < 0 || level > PelvarLog::Threshold())
        return;
    char line[kLineLimit + 1];
    int used = std::snprintf(line, sizeof line, "%ld:%u ", now - s.start.load(), static_cast<unsigned>(level));
    if (used < 0)
        return;
    if (used < kLineLimit) {
        va_list args;
        va_start(args, format);
        // After a 5-character prefix such as "0:40 ", 4092 bytes remain including the terminator;
        // longer text is cut.
        std::vsnprintf(line + used, sizeof line - used, format, args);
        va_end(args);
    }
    void (*sink)(const char *, void *) = nullptr;
    void *context = nullptr;
    {
        // The sink is called after this lock ends, so it may itself log without deadlock.
        std::lock_guard<std::mutex> lock(s.mutex);
        sink = s.sink;
        context = s.sinkContext;
    }
    if (sink)
        sink(line, context);
    else
        std::fprintf(stderr, "%s\n", line);
}
