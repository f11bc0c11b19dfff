// bkctl: sends one backend command through the client's runners and prints
// the reply's result as JSON. For operators checking a backend by hand and
// for scripts; see kUsage below.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "backend/Backend.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "tools/bkctl/ObjectVerbs.hpp"
#include "tools/bkctl/QueueVerbs.hpp"

namespace humvolt {
namespace {

constexpr char kUsage[] =
    "usage: bkctl run OPERATION PARAMS_JSON [--policy N] [--max-age SECONDS]\n"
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
    "  -v, --verbose      show the client library's log lines on standard error\n"
    "  -h, --help         show this text\n"
    "\n"
    "Environment:\n"
    "  BK_APPLICATION_ID  the backend application id (required)\n"
    "  BK_CLIENT_KEY      the application's client key (required)\n"
    "  BK_SERVER          the server's base URL, e.g. http://127.0.0.1:8080\n"
    "                     (the client adds /2/); default: the hosted backend\n"
    "  HUMVOLT_HOME       keep the installation id and the reply cache below\n"
    "                     this directory instead of the XDG directories\n"
    "\n"
    "Exit status: 0 on success; 1 when the backend or the transport reports an\n"
    "error (printed as \"bkctl: error CODE: MESSAGE\"); 2 for bad usage.\n";

struct Options {
  std::string operation;
  std::string paramsJSON;
  int policy = kBKCachePolicyIgnoreCache;
  double maxAge = INFINITY;
  bool verbose = false;
  bool help = false;
};

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || std::isnan(value)) return std::nullopt;
  return value;
}

// An empty string when the arguments are usable, else what is wrong.
std::string Parse(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return "unknown option \"" + arg + "\"";
    } else {
      positional.push_back(arg);
    }
  }
  if (options.help) return {};
  if (positional.empty()) return "no command given";
  if (positional[0] != "run") return "unknown command \"" + positional[0] + "\"";
  if (positional.size() != 3) return "run takes OPERATION and PARAMS_JSON";
  options.operation = positional[1];
  options.paramsJSON = positional[2];
  if (options.operation.empty()) return "OPERATION must not be empty";
  return {};
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int Run(const std::vector<std::string>& args) {
  if (int status = RunObjectVerb(args); status >= 0) return status;
  if (int status = RunQueueVerb(args); status >= 0) return status;
  Options options;
  std::string problem = Parse(args, options);
  if (!problem.empty()) {
    std::cerr << "bkctl: " << problem << " (see bkctl --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage << "\n" << kObjectVerbsUsage << "\n" << kQueueVerbsUsage;
    return 0;
  }

  // The library logs every error it builds; bkctl reports the outcome itself.
  if (!options.verbose) SetLogSink([](std::string_view) {});

  const std::string applicationId = Environment("BK_APPLICATION_ID");
  const std::string clientKey = Environment("BK_CLIENT_KEY");
  if (applicationId.empty() || clientKey.empty()) {
    std::cerr << "bkctl: set BK_APPLICATION_ID and BK_CLIENT_KEY (see bkctl --help)\n";
    return 2;
  }

  BKValue params = BKInternalUtils::parseJSON(options.paramsJSON);
  if (!params.isMap()) {
    std::cerr << "bkctl: PARAMS_JSON must be a JSON object, not \"" << options.paramsJSON << "\"\n";
    return 2;
  }

  try {
    Backend::setApplicationId(applicationId, clientKey);
    const std::string server = Environment("BK_SERVER");
    if (!server.empty()) {
      // The library appends "/2/" itself.
      std::string base = server;
      while (!base.empty() && base.back() == '/') base.pop_back();
      BKInternalUtils::setBackendServer(base);
    }

    auto command = BKCommand::commandWithServerOperation(
        options.operation, BKInternalUtils::decodeObject(params), std::nullopt);
    BKTaskPtr task =
        BKCachedCommandRunner::runCommandAsync(command, options.policy, options.maxAge);
    std::optional<BKError> error;
    task->waitForResult(&error);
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
    std::cout << BKInternalUtils::serializeToJSON(reply.get("result")) << "\n";
    return 0;
  } catch (const std::exception& exception) {
    std::cerr << "bkctl: " << exception.what() << "\n";
    return 2;
  }
}

}  // namespace
}  // namespace humvolt

int main(int argc, char** argv) {
  return humvolt::Run(std::vector<std::string>(argv + 1, argv + argc));
}
