// bkctl track / queue: analytics events and the persistent command queue.
#include "tools/bkctl/QueueVerbs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "backend/BKAnalytics.hpp"
#include "backend/Backend.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "platform/linux/PosixFile.hpp"
#include "tools/bkctl/Deadline.hpp"

namespace humvolt {

// Implements track and queue. RunQueueVerb picks out --verbose and --wait from anywhere among the
// arguments, keeps the rest as positional words and dispatches on the first of them. track checks
// its arguments, configures the client through Configure and records the event through
// BKAnalytics. It then waits for the default command queue to finish writing and pauses the queue.
// queue list, send and clear each open a BKCommandCache on the client's private "Command Cache"
// directory: List reads its files directly, Send resumes the queue and polls it, and clear empties
// it.
const char kQueueVerbsUsage[] =
    "Command-queue verbs (the client's persistent queue of commands):\n"
    "  bkctl track EVENT [DIMENSIONS_JSON]   queue an analytics event\n"
    "  bkctl queue list                      one line per queued command:\n"
    "                                        file name, operation, size, age\n"
    "  bkctl queue send [--wait S]           send until the queue is empty or S\n"
    "                                        seconds pass (default 30)\n"
    "  bkctl queue clear                     delete every queued command\n";

namespace {

namespace fs = std::filesystem;

// Configures the client from the environment, as every verb does; "" or
// the problem.
std::string Configure() {
  const BackendEnvironment environment = BackendEnvironment::read();
  if (!environment.hasCredentials()) {
    return "set both BK_APPLICATION_ID and BK_CLIENT_KEY, or neither";
  }
  // Only the verb that sends starts the queue's thread.
  Backend::setPersistentCommandQueueStarter({});
  environment.apply();
  return {};
}

// Reports a usage problem on standard error and returns exit status 2.
int Usage(const std::string& problem) {
  std::cerr << "bkctl: " << problem << " (see bkctl --help)\n";
  return 2;
}

// Lists the queue directory's entries, leaving out names that start with ".", sorted by path and
// therefore by file name. Each output line is tab-separated: the file name, the stored "operation"
// string, the byte count and the age in whole seconds.
int List(const BKCommandCache& queue) {
  std::vector<fs::path> files;
  std::error_code error;
  // An error while opening or advancing the directory ends the listing quietly; entries already
  // collected are still printed.
  for (fs::directory_iterator it(queue.cachePath(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind('.', 0) != 0) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  auto now = std::chrono::system_clock::now();
  for (const fs::path& file : files) {
    std::string text;
    std::string operation = "(unreadable)";
    // A file that cannot be read shows as "(unreadable)". A file whose JSON has no string
    // "operation" shows as "(not a command)".
    if (ReadFileContents(file.string(), text) == 0) {
      BKValue stored = BKInternalUtils::parseJSON(text);
      operation =
          stored.get("operation").isString() ? stored.get("operation").string() : "(not a command)";
    }
    struct stat info {};
    double age = 0;
    // Age comes from the modification time in whole seconds and is then truncated, so 59.9 seconds
    // prints as 59s. If stat fails, the age shows as 0s.
    if (::stat(file.c_str(), &info) == 0) {
      auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
      age = std::chrono::duration<double>(now - modified).count();
    }
    std::cout << file.filename().string() << "\t" << operation << "\t" << text.size() << "\t"
              << static_cast<long>(age) << "s\n";
  }
  return 0;
}

// Marks the queue connected and resumes it, then polls pendingCount every 20 ms until it reaches
// zero or the wait runs out. With a wait of 0 the loop body does not run, and whatever is still
// pending is reported at once. The queue is paused before returning, and exit status 1 means
// commands remained.
int Send(const std::shared_ptr<BKCommandCache>& queue, double waitSeconds) {
  queue->setConnected(true);
  queue->resume();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
  while (queue->pendingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int left = queue->pendingCount();
  queue->pause();
  if (left > 0) {
    std::cerr << "bkctl: " << left << " command(s) still queued\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Returns -1 unless the first argument is track or queue, so positional[0] below is always that
// word.
int RunQueueVerb(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "track" && args[0] != "queue")) return -1;
  bool verbose = false;
  std::optional<double> wait;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // Only --verbose and --wait are options here; every other argument, with or without a dash,
    // becomes positional.
    if (args[i] == "--verbose") {
      verbose = true;
    } else if (args[i] == "--wait") {
      if (i + 1 >= args.size()) return Usage("--wait needs a value");
      std::optional<double> seconds = ParseNumber(args[i + 1]);
      if (!seconds || *seconds < 0 || *seconds > 1e9) {
        return Usage("--wait must be a number of seconds, not \"" + args[i + 1] + "\"");
      }
      wait = seconds;
      ++i;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (!verbose) SetLogSink([](std::string_view) {});

  if (positional[0] == "track") {
    if (positional.size() < 2 || positional.size() > 3) {
      return Usage("track takes EVENT and optional DIMENSIONS_JSON");
    }
    BKValue dimensions;
    // Dimensions must parse to a JSON object, so a failed parse is refused the same way. Without
    // DIMENSIONS_JSON they stay a default BKValue.
    if (positional.size() == 3) {
      dimensions = BKInternalUtils::parseJSON(positional[2]);
      if (!dimensions.isMap()) return Usage("DIMENSIONS_JSON must be a JSON object");
    }
    // Arguments are checked before the client is configured, so bad usage exits 2 without applying
    // the environment.
    if (std::string problem = Configure(); !problem.empty()) return Usage(problem);
    try {
      BKAnalytics::trackEventDimensions(positional[1], dimensions);
    } catch (const std::exception& exception) {
      std::cerr << "bkctl: " << exception.what() << "\n";
      return 2;
    }
    // Queued on disk, and the sending thread stopped (after a send it may
    // have begun), before the program exits.
    std::shared_ptr<BKCommandCache> queue = BKCommandCache::defaultInstance();
    queue->waitForPendingWrites();
    queue->pause();
    return 0;
  }

  // queue needs exactly one action word after it.
  if (positional.size() != 2) return Usage("queue takes list, send or clear");
  const std::string& action = positional[1];
  if (action != "list" && action != "send" && action != "clear") {
    return Usage("unknown queue action \"" + action + "\"");
  }
  // --wait is accepted only together with send.
  if (wait && action != "send") return Usage("--wait goes with queue send");
  if (std::string problem = Configure(); !problem.empty()) return Usage(problem);
  // A queue object of its own on the "Command Cache" directory under the client's private
  // directory, rather than the default instance that track uses.
  std::shared_ptr<BKCommandCache> queue = BKCommandCache::create(
      fs::path(BKInternalUtils::backendPrivateDir() + "/Command Cache").lexically_normal(),
      nullptr);
  if (action == "list") return List(*queue);
  if (action == "clear") {
    queue->clear();
    return 0;
  }
  // Without --wait, send waits up to 30 seconds.
  return Send(queue, wait.value_or(30));
}

}  // namespace humvolt
