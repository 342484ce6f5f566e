#pragma once

// The connector's diagnostic log. A line is "<seconds since the first call>:
// <level> " and the formatted text, at most 4096 characters, written to
// standard error when the level is at or below the threshold read once from
// the environment variable LOMVARD_PELVAR_LOG (a number, 0 errors .. 4000
// most detail); unset or not a number: nothing is written. Callers never pass
// passwords, digests, login or job identification records. Any thread may
// call it.
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

namespace PelvarLog {
// The current threshold, -1 when off.
int Threshold();
// For tests: replaces the threshold and sends the lines to a sink instead of
// standard error (null sink: standard error again).
void SetForTest(int threshold, void (*sink)(const char *line, void *context), void *context);
} // namespace PelvarLog
