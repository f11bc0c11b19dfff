// bkctl: sends one backend command through the client's runners and prints
// the reply's result as JSON. For operators checking a backend by hand and
// for scripts; see kUsage below.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/Backend.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/BlockOperation.hpp"
#include "platform/linux/PosixFile.hpp"
#include "tools/bkctl/Deadline.hpp"
#include "tools/bkctl/ObjectVerbs.hpp"
#include "tools/bkctl/QueueVerbs.hpp"
#include "tools/bkctl/SaveVerbs.hpp"

namespace humvolt {
namespace {

// Printed for --help, followed by the usage of the object, save and queue verbs.
constexpr char kUsage[] =
    "usage: bkctl run OPERATION PARAMS_JSON [--policy N] [--max-age SECONDS]\n"
    "                 [--timeout SECONDS]\n"
    "       bkctl --help\n"
    "\n"
    "Sends one command to the backend and prints the \"result\" of its reply as\n"
    "JSON on standard output. OPERATION is the REST operation (find, create,\n"
    "update, get, delete, ...); PARAMS_JSON its parameters as a JSON object, in\n"
    "the backend's JSON value forms (\"__type\" maps for dates, pointers, ...).\n"
    "\n"
    "Options:\n"
    "  --policy N         cache policy: 0 network with retries, cache untouched\n"
    "                     (default); 1 cached reply only; 2 network with\n"
    "                     retries, reply cached; 3 cached reply, else as 2;\n"
    "                     4 one network try, else the cached reply\n"
    "  --max-age SECONDS  oldest cached reply to use (default: any age)\n"
    "  --timeout SECONDS  give up after this long overall, retries included:\n"
    "                     the command is cancelled, its transfer stopped\n"
    "                     (default: no limit)\n"
    "  -v, --verbose      show the client library's log lines on standard error\n"
    "  -h, --help         show this text\n"
    "\n"
    "Environment:\n"
    "  BK_APPLICATION_ID  the backend application id, with BK_CLIENT_KEY\n"
    "  BK_CLIENT_KEY      the application's client key; both default to the\n"
    "                     application's compiled-in account\n"
    "  BK_SERVER          the server's base URL, e.g. http://127.0.0.1:8080\n"
    "                     (the client adds /2/); default: a bkserver on\n"
    "                     http://127.0.0.1:2337\n"
    "  HUMVOLT_HOME       keep the installation id and the reply cache below\n"
    "                     this directory instead of the XDG directories\n"
    "\n"
    "Exit status: 0 on success; 1 when the backend or the transport reports an\n"
    "error (printed as \"bkctl: error CODE: MESSAGE\") or the time-out passes;\n"
    "2 for bad usage. Replies stored in the cache are on disk before bkctl\n"
    "exits.\n";

// The parsed command line. policy and maxAge go straight to runCommandAsync; an empty timeout
// means waiting without limit.
struct Options {
  std::string operation;
  std::string paramsJSON;
  int policy = kBKCachePolicyIgnoreCache;
  // INFINITY accepts a cached reply of any age.
  double maxAge = INFINITY;
  std::optional<double> timeout;
  bool verbose = false;
  bool help = false;
};

// An empty string when the arguments are usable, else what is wrong.
std::string Parse(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value and moves i past it, so that value is never
    // read as an option or a positional; false when the option comes last.
    auto value = [&](std::string& into) -> bool {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--policy") {
      std::string text;
      if (!value(text)) return "--policy needs a value";
      std::optional<double> number = ParseNumber(text);
      // Any spelling strtod reads as a whole number from 0 to 4 is accepted, so "2.0" and "4e0"
      // pass while "2.5" and "-1" do not.
      if (!number || *number != std::floor(*number) || *number < 0 || *number > 4) {
        return "--policy must be 0, 1, 2, 3 or 4, not \"" + text + "\"";
      }
      options.policy = static_cast<int>(*number);
    } else if (arg == "--max-age") {
      std::string text;
      if (!value(text)) return "--max-age needs a value";
      std::optional<double> number = ParseNumber(text);
      if (!number || *number < 0)
        return "--max-age must be a number of seconds, not \"" + text + "\"";
      options.maxAge = *number;
    } else if (arg == "--timeout") {
      std::string text;
      if (!value(text)) return "--timeout needs a value";
      if (std::string problem = ParseTimeout(text, options.timeout); !problem.empty()) {
        return problem;
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return "unknown option \"" + arg + "\"";
    } else {
      positional.push_back(arg);
    }
  }
  // --help skips the checks on positional arguments, but an option error found earlier in the loop
  // has already ended parsing.
  if (options.help) return {};
  if (positional.empty()) return "no command given";
  if (positional[0] != "run") return "unknown command \"" + positional[0] + "\"";
  // Exactly three words are required: "run", OPERATION and PARAMS_JSON.
  if (positional.size() != 3) return "run takes OPERATION and PARAMS_JSON";
  options.operation = positional[1];
  options.paramsJSON = positional[2];
  if (options.operation.empty()) return "OPERATION must not be empty";
  return {};
}

// A verb runner that returns a negative status passes the arguments on to the next one. Only
// arguments that none of them claims are parsed as a run command.
int Run(const std::vector<std::string>& args) {
  if (int status = RunObjectVerb(args); status >= 0) return status;
  if (int status = RunQueueVerb(args); status >= 0) return status;
  if (int status = RunSaveVerb(args); status >= 0) return status;
  Options options;
  std::string problem = Parse(args, options);
  if (!problem.empty()) {
    std::cerr << "bkctl: " << problem << " (see bkctl --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage << "\n"
              << kObjectVerbsUsage << "\n"
              << kSaveVerbsUsage << "\n"
              << kQueueVerbsUsage;
    return 0;
  }

  // The library logs every error it builds; bkctl reports the outcome itself.
  if (!options.verbose) SetLogSink([](std::string_view) {});

  // Credentials are checked before PARAMS_JSON, so missing ones give status 2 even when the
  // command itself is well formed.
  const BackendEnvironment environment = BackendEnvironment::read();
  if (!environment.hasCredentials()) {
    std::cerr << BackendEnvironment::kCredentialsMessage;
    return 2;
  }

  // The parameters are parsed and checked before environment.apply, so a malformed object ends the
  // run before the client is configured.
  BKValue params = BKInternalUtils::parseJSON(options.paramsJSON);
  if (!params.isMap()) {
    std::cerr << "bkctl: PARAMS_JSON must be a JSON object, not \"" << options.paramsJSON << "\"\n";
    return 2;
  }

  try {
    environment.apply();

    // Declared first in the try block, so its scope covers every return and exception below.
    ReplyCacheFlushAtExit flushCache;

    auto command = BKCommand::commandWithServerOperation(
        options.operation, BKInternalUtils::decodeObject(params), std::nullopt);
    // An operation with an empty block that serves only as the cancellation handle given to the
    // runner; cancelling it on time-out stops the command.
    auto cancellation = BlockOperation::create([] {});
    BKTaskPtr task = BKCachedCommandRunner::runCommandAsync(command, cancellation, options.policy,
                                                            options.maxAge);
    // On time-out, AwaitWithin cancels the command, waits briefly and prints its own message, so
    // only the status is left to return here.
    if (!AwaitWithin(task, options.timeout, [&] { cancellation->cancel(); },
                     "the command was cancelled")) {
      return 1;
    }
    std::optional<BKError> error;
    // The task has already finished at this point, so this returns at once and fills error when
    // the command failed.
    task->waitForResult(&error);
    // Cancellation is checked before the error, so a cancelled command is reported as cancelled
    // rather than by the error it ended with.
    if (task->isCancelled()) {
      std::cerr << "bkctl: the command was cancelled\n";
      return 1;
    }
    if (error) {
      std::cerr << "bkctl: error " << error->code << ": " << error->message()
                << (error->isTemporary() ? " (temporary)" : "") << "\n";
      return 1;
    }
    auto result = task->resultAs<std::shared_ptr<BKCommandResult>>();
    // Print the reply's own "result" text form, not a re-encoding of the
    // decoded values, so nothing is lost in between.
    BKValue reply = BKInternalUtils::parseJSON(result ? result->resultString() : "");
    // Only the "result" member of the reply is printed, one JSON value per line.
    std::cout << BKInternalUtils::serializeToJSON(reply.get("result")) << "\n";
    return 0;
  } catch (const std::exception& exception) {
    std::cerr << "bkctl: " << exception.what() << "\n";
    return 2;
  }
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
int RunFileVerbs(const std::vector<std::string>& args);  // tools/bkctl/FileVerbs.cpp
}

// Only a first argument of exactly "file" sends the remaining words to the file verbs; everything
// else, including no arguments, goes to Run.
int main(int argc, char** argv) {
  int status = argc > 1 && std::string(argv[1]) == "file"
                   ? humvolt::RunFileVerbs(std::vector<std::string>(argv + 2, argv + argc))
                   : humvolt::Run(std::vector<std::string>(argv + 1, argv + argc));
  // Output that never reached its reader (a full disk, a closed pipe) makes
  // a run that succeeded a failure; a run that failed has said why already.
  errno = 0;
  // errno is cleared just before the flush, so a nonzero value afterwards comes from the failed
  // write.
  std::cout.flush();
  // Only a successful run is turned into a failure; a failing status is returned unchanged.
  if (!std::cout && status == 0) {
    std::cerr << "bkctl: cannot write the output"
              << (errno != 0 ? ": " + humvolt::ErrnoText(errno) : std::string()) << "\n";
    return 1;
  }
  return status;
}
