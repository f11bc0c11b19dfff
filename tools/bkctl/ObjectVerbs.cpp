// bkctl find / count / first / get / where: queries of the data model, run
// through BKQuery itself, printing objects as one JSON line each.
#include "tools/bkctl/ObjectVerbs.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>

#include "backend/BKObject.hpp"
#include "backend/BKPredicateParser.hpp"
#include "backend/BKQuery.hpp"
#include "backend/Backend.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "platform/Log.hpp"
#include "tools/bkctl/Deadline.hpp"

namespace humvolt {

// Implements the query verbs. RunObjectVerb parses the arguments into VerbOptions, and
// RunParsedVerb then either reports a parse problem or calls Run. Run turns the options into a
// BKQuery through BuildQuery; for where it prints the find parameters, and for the other verbs it
// applies the environment's credentials, starts the chosen asynchronous call and waits on it under
// the optional timeout. Results are printed as a bare number for count, or as one ObjectLine per
// object. A ReplyCacheFlushAtExit makes Run wait for cached replies to be written to disk before
// it returns.
const char kObjectVerbsUsage[] =
    "Data-model verbs (queries built with the client's own query class):\n"
    "  bkctl find CLASS [--where PREDICATE] [--order KEYS] [--limit N] [--skip N]\n"
    "                   [--include KEYS] [--keys KEYS] [--policy N] [--max-age S]\n"
    "                   [--timeout S]\n"
    "  bkctl count CLASS [--where PREDICATE] [--policy N] [--max-age S] [--timeout S]\n"
    "  bkctl first CLASS [--where PREDICATE] [--order KEYS] [--policy N] [--max-age S]\n"
    "                    [--timeout S]\n"
    "  bkctl get CLASS OBJECT_ID [--policy N] [--max-age S] [--timeout S]\n"
    "  bkctl where CLASS PREDICATE [--order KEYS] [--limit N] [--skip N]\n"
    "                   [--include KEYS] [--keys KEYS]\n"
    "\n"
    "find, first and get print one JSON line per object: \"className\",\n"
    "\"objectId\", \"createdAt\", \"updatedAt\", then its fields. count prints\n"
    "the number. where sends nothing: it prints the find parameters the query\n"
    "would send. PREDICATE is predicate-format text, for example\n"
    "  'rank >= 2 AND (name BEGINSWITH \"L\" OR tags IN {\"x\", \"y\"})'\n"
    "KEYS are comma-separated; in --order a leading \"-\" sorts descending.\n"
    "--timeout gives up after S seconds overall and cancels the query.\n"
    "A predicate that does not parse, or that queries cannot express, is bad\n"
    "usage (exit status 2).\n";

namespace {

// Verbs this file answers. RunObjectVerb compares the first non-option argument against them and
// returns -1 for any other word.
constexpr std::string_view kVerbs[] = {"find", "count", "first", "get", "where"};

// Command line after Parse. verb is the first argument that is not an option, wherever the options
// appear, and positional collects the rest in order: CLASS, then OBJECT_ID or PREDICATE. An unset
// optional leaves the query's own setting alone, while policy and maxAge are always passed to the
// query.
struct VerbOptions {
  std::string verb;
  std::vector<std::string> positional;
  std::optional<std::string> where, order, include, keys;
  std::optional<long> limit, skip;
  int policy = kBKCachePolicyIgnoreCache;
  double maxAge = INFINITY;
  std::optional<double> timeout;
  bool verbose = false;
};

// Splits on commas and drops empty pieces, so "a,,b," gives {"a", "b"} and "" gives nothing.
// Callers can therefore read key[0] safely. Spaces are kept as part of a key.
std::vector<std::string> SplitKeys(const std::string& text) {
  std::vector<std::string> keys;
  size_t start = 0;
  // The <= gives one last pass when the text is empty or ends in a comma; that pass yields an
  // empty piece, which is dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string key =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!key.empty()) keys.push_back(key);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return keys;
}

// Accepts base-10 text that strtol consumes entirely, that fits a long and that is not negative.
// "12" gives 12, while "-1", "1x" and an out-of-range value give nullopt.
std::optional<long> ParseCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Cleared first because strtol reports overflow only by setting errno to ERANGE.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < 0) return std::nullopt;
  return value;
}

// "" when the arguments are usable, else what is wrong.
std::string Parse(const std::vector<std::string>& args, VerbOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and moves i past it. Returns false when the
    // option is the last argument.
    auto value = [&](std::optional<std::string>& into) -> bool {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    // Raw value of a numeric option, kept until it is checked.
    std::optional<std::string> text;
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--where") {
      if (!value(options.where)) return "--where needs a predicate";
    } else if (arg == "--order") {
      if (!value(options.order)) return "--order needs keys";
    } else if (arg == "--include") {
      if (!value(options.include)) return "--include needs key paths";
    } else if (arg == "--keys") {
      if (!value(options.keys)) return "--keys needs keys";
    } else if (arg == "--limit" || arg == "--skip") {
      if (!value(text)) return arg + " needs a value";
      std::optional<long> count = ParseCount(*text);
      if (!count) return arg + " must be a whole number of at least 0, not \"" + *text + "\"";
      (arg == "--limit" ? options.limit : options.skip) = count;
    } else if (arg == "--policy") {
      if (!value(text)) return "--policy needs a value";
      // Only a single digit from 0 to 4 is accepted, and it becomes the cache policy as its
      // numeric value, so "3" gives 3.
      if (text->size() != 1 || (*text)[0] < '0' || (*text)[0] > '4') {
        return "--policy must be 0, 1, 2, 3 or 4, not \"" + *text + "\"";
      }
      options.policy = (*text)[0] - '0';
    } else if (arg == "--max-age") {
      if (!value(text)) return "--max-age needs a value";
      std::optional<double> seconds = ParseNumber(*text);
      if (!seconds || *seconds < 0) {
        return "--max-age must be a number of seconds, not \"" + *text + "\"";
      }
      options.maxAge = *seconds;
    } else if (arg == "--timeout") {
      if (!value(text)) return "--timeout needs a value";
      // ParseTimeout fills options.timeout itself and returns the text of any problem.
      if (std::string problem = ParseTimeout(*text, options.timeout); !problem.empty()) {
        return problem;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option \"" + arg + "\"";
    } else if (options.verb.empty()) {
      options.verb = arg;
    } else {
      options.positional.push_back(arg);
    }
  }
  const std::string& verb = options.verb;
  // Not one of these verbs: no problem is reported, and RunObjectVerb then returns -1 so another
  // verb group can take the arguments.
  if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return {};
  // get and where take CLASS plus one more argument; find, count and first take CLASS alone.
  size_t wanted = (verb == "get" || verb == "where") ? 2 : 1;
  if (options.positional.size() != wanted) {
    return verb + (wanted == 2 ? (verb == "get" ? " takes CLASS and OBJECT_ID"
                                                : " takes CLASS and PREDICATE")
                               : " takes CLASS");
  }
  if (options.positional[0].empty()) return "CLASS must not be empty";
  // Gives the message for an option the verb does not use, or "" when that option is absent.
  auto refuse = [&](bool present, const char* option) -> std::string {
    return present ? std::string(option) + " does not apply to " + verb : std::string();
  };
  std::string problem;
  if (verb == "count" || verb == "get") {
    // Every check is evaluated, but only the first non-empty message is kept, in the order listed,
    // so --order is named ahead of --limit when both are given.
    for (std::string p :
         {refuse(options.order.has_value(), "--order"),
          refuse(options.limit.has_value(), "--limit"), refuse(options.skip.has_value(), "--skip"),
          refuse(options.include.has_value(), "--include"),
          refuse(options.keys.has_value(), "--keys")}) {
      if (problem.empty()) problem = p;
    }
  }
  if (verb == "get" && problem.empty()) problem = refuse(options.where.has_value(), "--where");
  // where takes its predicate positionally and sends nothing, so neither --where nor --timeout has
  // a meaning for it.
  if (verb == "where" && problem.empty()) problem = refuse(options.where.has_value(), "--where");
  if (verb == "where" && problem.empty()) problem = refuse(options.timeout.has_value(), "--timeout");
  return problem;
}

// Translates the options into a BKQuery without sending anything. Building the query with the
// parsed predicate is where bad predicate text throws; RunParsedVerb turns that exception into
// exit status 2.
std::shared_ptr<BKQuery> BuildQuery(const VerbOptions& options) {
  const std::string& className = options.positional[0];
  // where carries its predicate as the second positional argument; the other verbs take it from
  // --where.
  std::optional<std::string> predicate =
      options.verb == "where" ? options.positional[1] : options.where;
  auto query = predicate
                   ? BKQuery::queryWithClassName(className, BKPredicateParser::parse(*predicate))
                   : BKQuery::queryWithClassName(className);
  // The first key starts the ordering and later keys add to it, so "-rank,name" sorts by rank
  // descending, then by name ascending.
  if (options.order) {
    bool first = true;
    for (const std::string& key : SplitKeys(*options.order)) {
      bool descending = key[0] == '-';
      std::string name = descending ? key.substr(1) : key;
      if (first) {
        descending ? query->orderByDescending(name) : query->orderByAscending(name);
      } else {
        descending ? query->addDescendingOrder(name) : query->addAscendingOrder(name);
      }
      first = false;
    }
  }
  if (options.limit) query->setLimit(*options.limit);
  if (options.skip) query->setSkip(*options.skip);
  if (options.include) {
    for (const std::string& path : SplitKeys(*options.include)) query->includeKey(path);
  }
  if (options.keys) query->selectKeys(SplitKeys(*options.keys));
  query->setCachePolicy(options.policy);
  query->setMaxCacheAge(options.maxAge);
  return query;
}

// Returns 0 on success, 2 when credentials are missing, and 1 on a timeout, a cancellation or a
// server error.
int Run(const VerbOptions& options) {
  // Misuse found in the query itself (a predicate that does not parse or
  // that queries cannot express) is reported before anything is sent.
  std::shared_ptr<BKQuery> query = BuildQuery(options);
  // where needs no credentials: it only serialises the parameters a find would send, then exits 0.
  if (options.verb == "where") {
    std::cout << BKInternalUtils::serializeToJSON(query->constructFindParams()) << "\n";
    return 0;
  }
  const BackendEnvironment environment = BackendEnvironment::read();
  // Exits with status 2, the same as bad usage, before any request is made.
  if (!environment.hasCredentials()) {
    std::cerr << BackendEnvironment::kCredentialsMessage;
    return 2;
  }
  environment.apply();

  // Declared after apply and before the call, so its destructor waits for the disk writes on every
  // return below, including timeouts and errors.
  ReplyCacheFlushAtExit flushCache;

  // Any verb other than count, find or first is get, whose OBJECT_ID is the second positional
  // argument.
  BKTaskPtr task = options.verb == "count"   ? query->countObjectsAsync()
                   : options.verb == "find"  ? query->findObjectsAsync()
                   : options.verb == "first" ? query->getFirstObjectAsync()
                                             : query->getObjectWithIdAsync(options.positional[1]);
  // At the deadline the lambda cancels the query. A false return means the wait gave up, and Run
  // exits 1 without reading the task.
  if (!AwaitWithin(task, options.timeout, [&] { query->cancel(); },
                   "the command was cancelled")) {
    return 1;
  }
  std::optional<BKError> error;
  // The error is checked before cancellation, so a cancelled task that also carries an error goes
  // through ReportError.
  task->waitForResult(&error);
  if (error) return ReportError(*error);
  if (task->isCancelled()) {
    std::cerr << "bkctl: the command was cancelled\n";
    return 1;
  }
  if (options.verb == "count") {
    std::cout << task->resultAs<int>() << "\n";
    return 0;
  }
  BKQuery::ObjectList objects;
  if (options.verb == "find") {
    objects = task->resultAs<BKQuery::ObjectList>();
  } else if (auto object = task->resultAs<std::shared_ptr<BKObject>>()) {
    objects.push_back(object);
  }
  // The query's selected keys limit the fields on each line, matching what --keys asked for.
  for (const auto& object : objects) std::cout << ObjectLine(*object, query->selectedKeys()) << "\n";
  return 0;
}

}  // namespace

// Sets the four fixed fields first, each only when the object has it. It then adds every field of
// the object, skipping any not in keys when keys is given, and serialises the map to a single JSON
// line.
std::string ObjectLine(BKObject& object, const std::optional<std::vector<std::string>>& keys) {
  auto line = std::make_shared<BKMap>();
  line->set("className", object.backendClassName());
  if (auto id = object.objectId()) line->set("objectId", *id);
  if (auto date = object.createdAt())
    line->set("createdAt", BKInternalUtils::stringFromPreciseDate(*date));
  if (auto date = object.updatedAt())
    line->set("updatedAt", BKInternalUtils::stringFromPreciseDate(*date));
  for (const std::string& key : object.allKeys()) {
    if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
    line->set(key, BKInternalUtils::encodeObject(object.objectForKey(key), false, true));
  }
  return BKInternalUtils::serializeToJSON(BKValue(std::move(line)));
}

// Blocks until the main key-value cache has finished writing to disk.
ReplyCacheFlushAtExit::~ReplyCacheFlushAtExit() {
  BKKeyValueCache::mainCache()->waitForDiskFlush();
}

int ReportError(const BKError& error) {
  std::cerr << "bkctl: error " << error.code << ": " << error.message()
            << (error.isTemporary() ? " (temporary)" : "") << "\n";
  return 1;
}

// A non-empty problem takes priority, and run is not called.
int RunParsedVerb(const std::string& problem, bool verbose, const std::function<int()>& run) {
  if (!problem.empty()) {
    std::cerr << "bkctl: " << problem << " (see bkctl --help)\n";
    return 2;
  }
  // The silent sink is installed before run, so the client's log lines are dropped while the verb
  // runs.
  if (!verbose) SetLogSink([](std::string_view) {});
  try {
    return run();
  } catch (const std::exception& exception) {
    std::cerr << "bkctl: " << exception.what() << "\n";
    return 2;
  }
}

// Parse runs first even for arguments meant for other verb groups, because the verb it finds
// decides whether this file answers at all. Its problem is reported only for verbs listed in
// kVerbs.
int RunObjectVerb(const std::vector<std::string>& args) {
  VerbOptions options;
  std::string problem = Parse(args, options);
  if (std::find(std::begin(kVerbs), std::end(kVerbs), options.verb) == std::end(kVerbs)) return -1;
  return RunParsedVerb(problem, options.verbose, [&] { return Run(options); });
}

}  // namespace humvolt
