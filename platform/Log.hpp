#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace humvolt {

// The one log function of the system. Every diagnostic line of the app and the
// backend client goes through PlatformLog, printf-style, one line per call.
//
// Thread-safe: lines from several threads are never interleaved. By default a
// line goes to standard error; tests and the headless program install a sink.
void PlatformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives each finished line (without a trailing newline).
using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function restores the standard-error sink.
// Returns the previous sink so a caller can put it back.
LogSink SetLogSink(LogSink sink);

// printf into a std::string; shared by everything that formats a spec'd text.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace humvolt
