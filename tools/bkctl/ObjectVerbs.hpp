#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace humvolt {

class BKObject;
struct BKError;

// The data-model verbs of bkctl: find, count, first, get and where (see
// kObjectVerbsUsage). Returns the exit status, or -1 when `args` do not name
// one of these verbs.
int RunObjectVerb(const std::vector<std::string>& args);

// Their part of `bkctl --help`.
extern const char kObjectVerbsUsage[];

// The object's JSON line: "className", "objectId", "createdAt",
// "updatedAt", then its fields (only `keys` when given).
std::string ObjectLine(BKObject& object, const std::optional<std::vector<std::string>>& keys);

// Prints "bkctl: error CODE: MESSAGE" (" (temporary)" for a transport
// failure worth retrying) on standard error; returns the exit status 1.
int ReportError(const BKError& error);

// While it lives, replies that cache policies store are written in the
// background; as it goes out of scope it waits for those writes, so they
// are on disk before bkctl exits, whichever way a verb returns.
struct ReplyCacheFlushAtExit {
  ReplyCacheFlushAtExit() = default;
  ReplyCacheFlushAtExit(const ReplyCacheFlushAtExit&) = delete;
  ReplyCacheFlushAtExit& operator=(const ReplyCacheFlushAtExit&) = delete;
  ~ReplyCacheFlushAtExit();
};

// Runs a parsed verb: a parse `problem` exits 2 with a pointer to the
// help, the client's log stays quiet unless `verbose`, and an exception the
// client raises exits 2 with its message. Otherwise `run`'s exit status.
int RunParsedVerb(const std::string& problem, bool verbose, const std::function<int()>& run);

}  // namespace humvolt
