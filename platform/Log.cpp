/*
 * Formats printf-style text into strings and routes each log line to a replaceable sink, or to
 * standard error when the sink is empty. The sink and its mutex are leaked statics. PlatformLog
 * holds the non-recursive lock while calling the sink, so a sink must not log or call SetLogSink.
 */
#include "platform/Log.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace humvolt {
namespace {

// Both are made once and never destroyed: the client's threads may log while
// the process exits, after function-local statics are gone.
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

LogSink& CurrentSink() {  // guarded by SinkLock()
  static LogSink* sink = new LogSink();
  return *sink;
}

std::string VStringPrintf(const char* format, va_list args) {
  va_list copy;
  // vsnprintf consumes a va_list, so the sizing pass uses a copy and args stays usable for the
  // second pass.
  va_copy(copy, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A negative count means formatting failed; the result is then an empty string.
  if (needed < 0) return {};
  // needed excludes the terminator. For example, a 300-character line exceeds the 256-byte buffer,
  // so 301 bytes are allocated, formatted, then trimmed to 300.
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(needed));
  return out;
}

}  // namespace

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VStringPrintf(format, args);
  va_end(args);
  return out;
}

void PlatformLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = VStringPrintf(format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(SinkLock());
  if (CurrentSink()) {
    CurrentSink()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  LogSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

}  // namespace humvolt
