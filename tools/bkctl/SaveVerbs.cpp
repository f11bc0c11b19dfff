// bkctl save / update / delete / fetch: one object changed, removed or read
// through BKObject, now or (save, update, delete) through the persistent
// command queue.
#include "tools/bkctl/SaveVerbs.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

#include "backend/BKObject.hpp"
#include "backend/Backend.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKFieldOperation.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "tools/bkctl/Deadline.hpp"
#include "tools/bkctl/ObjectVerbs.hpp"

namespace humvolt {

// Implements save, update, delete and fetch on a single BKObject. RunSaveVerb parses the arguments
// into SaveOptions, and RunParsedVerb reports a problem or calls Run. For save and update, Run
// applies FIELDS_JSON through ApplyFields and CheckDecoded, then encodes the save command once so
// that encoding errors throw before anything leaves the process. With --eventually the command
// goes to the held default command queue, and the log is watched for the queue's refusals.
// Otherwise the asynchronous call is awaited under the optional timeout and the object's line is
// printed. Validation throws std::invalid_argument, which RunParsedVerb turns into exit status 2.
const char kSaveVerbsUsage[] =
    "Object verbs (changes made through the client's own object class):\n"
    "  bkctl save CLASS FIELDS_JSON [--eventually | --timeout S]\n"
    "  bkctl update CLASS OBJECT_ID FIELDS_JSON [--eventually | --timeout S]\n"
    "  bkctl delete CLASS OBJECT_ID [--eventually | --timeout S]\n"
    "  bkctl fetch CLASS OBJECT_ID [--timeout S]\n"
    "\n"
    "save creates an object, update changes one; both print the object's JSON\n"
    "line as the server has it afterwards (as find does); fetch prints it;\n"
    "delete prints nothing. FIELDS_JSON is a JSON object of keys and values in\n"
    "the backend's JSON forms: typed values (\"__type\": \"Date\", \"Pointer\",\n"
    "\"GeoPoint\", ...) and field operations (\"__op\": \"Increment\", \"Add\",\n"
    "\"AddUnique\", \"Remove\", \"Delete\"), for example\n"
    "  '{\"name\":\"Lamp\",\"rank\":{\"__op\":\"Increment\",\"amount\":1}}'\n"
    "CLASS and keys are a letter then letters, digits or \"_\" (at most 128);\n"
    "objectId, createdAt, updatedAt and className are not keys to set.\n"
    "With --eventually the command is written to the client's queue of\n"
    "commands to send later and bkctl exits at once, printing nothing; bkctl\n"
    "queue send delivers it. --timeout stops waiting for the server after S\n"
    "seconds overall (exit status 1); a change sent by then may still be\n"
    "applied. Bad input is reported (exit status 2) before anything is sent\n"
    "or queued.\n";

namespace {

// Verbs this file answers; any other first word makes RunSaveVerb return -1.
constexpr std::string_view kVerbs[] = {"save", "update", "delete", "fetch"};
// Length limit shared by CLASS, keys and object ids.
constexpr size_t kMaxNameLength = 128;

// Parsed command line: verb is the first non-option argument, and positional holds the rest in
// order.
struct SaveOptions {
  std::string verb;
  std::vector<std::string> positional;
  bool eventually = false;
  std::optional<double> timeout;
  bool verbose = false;
};

// True for one ASCII letter followed by letters, digits or "_", 1 to 128 characters in all.
// "Lamp_2" passes, while "2Lamp", "_x" and "" do not.
bool IsName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || name.size() > kMaxNameLength || !letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Unlike names, object ids may start with a digit and may contain "-", so "8f-3" passes; the same
// length limit applies.
bool IsObjectId(std::string_view id) {
  if (id.empty() || id.size() > kMaxNameLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Shows at most 64 characters, non-ASCII and control characters as "?".
std::string Printable(std::string_view text) {
  std::string out;
  // Works byte by byte, so a single multi-byte UTF-8 character shows as several "?".
  for (unsigned char c : text.substr(0, 64)) {
    out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  return out + (text.size() > 64 ? "..." : "");
}

// "" when the arguments are usable, else what is wrong.
std::string Parse(const std::vector<std::string>& args, SaveOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--eventually") {
      options.eventually = true;
    } else if (arg == "--timeout") {
      if (i + 1 >= args.size()) return "--timeout needs a value";
      // ParseTimeout fills options.timeout and returns any problem text.
      if (std::string problem = ParseTimeout(args[++i], options.timeout); !problem.empty()) {
        return problem;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option \"" + Printable(arg) + "\"";
    } else if (options.verb.empty()) {
      options.verb = arg;
    } else {
      options.positional.push_back(arg);
    }
  }
  const std::string& verb = options.verb;
  // Not one of these verbs: no problem is reported, and RunSaveVerb returns -1.
  if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return {};
  const char* shape = verb == "save"     ? "CLASS and FIELDS_JSON"
                      : verb == "update" ? "CLASS, OBJECT_ID and FIELDS_JSON"
                                         : "CLASS and OBJECT_ID";
  // update takes CLASS, OBJECT_ID and FIELDS_JSON; save, delete and fetch take two arguments each.
  size_t wanted = verb == "update" ? 3 : 2;
  if (options.positional.size() != wanted) return verb + " takes " + shape;
  if (verb == "fetch" && options.eventually) return "--eventually does not apply to fetch";
  // --eventually returns as soon as the command is queued, so there is no wait for a timeout to
  // limit.
  if (options.eventually && options.timeout) {
    return "--timeout does not apply to --eventually: nothing waits for the server";
  }
  if (!IsName(options.positional[0])) {
    return "CLASS must be a letter then letters, digits or \"_\" (at most 128), not \"" +
           Printable(options.positional[0]) + "\"";
  }
  // save has no OBJECT_ID; its second argument is FIELDS_JSON.
  if (verb != "save" && !IsObjectId(options.positional[1])) {
    return "OBJECT_ID must be letters, digits, \"_\" or \"-\" (at most 128), not \"" +
           Printable(options.positional[1]) + "\"";
  }
  return {};
}

// Throws std::invalid_argument with what is wrong in a decoded value,
// walking it beside the JSON it came from: a "__type" map that decoded to
// nothing (a malformed date, say) or to no typed value (a type the client
// does not know), or an "__op" map inside a value.
void CheckDecoded(const BKValue& json, const BKValue& value, const std::string& key) {
  // Every refusal names the key and shows the offending JSON, shortened by Printable.
  auto refuse = [&](const std::string& what) {
    throw std::invalid_argument("the value of \"" + key + "\" has " + what + ": " +
                                Printable(BKInternalUtils::serializeToJSON(json)));
  };
  // Lists are checked element by element only when both sides have the same length; otherwise
  // nothing inside them is checked.
  if (json.isList() && value.isList() && json.list()->size() == value.list()->size()) {
    for (size_t i = 0; i < json.list()->size(); ++i) {
      CheckDecoded((*json.list())[i], (*value.list())[i], key);
    }
  } else if (json.isMap()) {
    const BKMap& map = *json.map();
    // ApplyFields handles top-level operations before it calls this, so any "__op" found here is
    // nested inside a value.
    if (map.contains("__op"))
      refuse("a field operation inside it (\"__op\" goes directly under a key)");
    if (map.contains("__type")) {
      // A typed form that decoded to null, or still decoded to a map, was not understood. Typed
      // values that did decode are not walked any further.
      if (value.isNull() || value.isMap()) refuse("a \"__type\" form the client cannot read");
      return;
    }
    if (!value.isMap()) return;
    // A plain map recurses into each member, pairing it with the decoded member of the same name.
    for (const auto& [name, member] : map) CheckDecoded(member, value.map()->get(name), key);
  }
}

// Applies FIELDS_JSON to the object: operations as they are, other values
// set. Throws std::invalid_argument (or the library's exceptions) for what
// cannot be applied.
void ApplyFields(BKObject& object, const std::string& fieldsJSON) {
  // The parser says why it refused the text in a log line.
  std::string trace;
  // The sink is swapped only for the parse, keeping the last log line, and is then restored.
  // SetLogSink returns the sink it replaced.
  LogSink shown = SetLogSink([&](std::string_view line) { trace = line; });
  BKValue fields = BKInternalUtils::parseJSON(fieldsJSON);
  SetLogSink(shown);
  // A null result means the parse failed, or that the text was just "null". The library's fixed
  // prefix is stripped so only its reason remains, and "null" is shown when nothing was logged.
  if (fields.isNull()) {
    constexpr std::string_view kPrefix = "JSON deserialization failed. Error trace is: ";
    if (trace.rfind(kPrefix, 0) == 0) trace = trace.substr(kPrefix.size());
    throw std::invalid_argument("FIELDS_JSON is not JSON text: " +
                                (trace.empty() ? std::string("null") : trace));
  }
  if (!fields.isMap()) throw std::invalid_argument("FIELDS_JSON must be a JSON object");
  // An empty object is allowed for save, which creates an object with no fields, but refused for
  // update, whose object already has an id.
  if (fields.map()->empty() && object.objectId()) {
    throw std::invalid_argument("FIELDS_JSON has no keys: there is nothing to update");
  }
  for (const auto& [key, json] : *fields.map()) {
    if (!IsName(key)) {
      throw std::invalid_argument(
          "keys must be a letter then letters, digits or \"_\" (at most 128), not \"" +
          Printable(key) + "\"");
    }
    // These reserved names would pass IsName, so they are refused by name.
    if (key == "objectId" || key == "createdAt" || key == "updatedAt" || key == "className") {
      throw std::invalid_argument("\"" + key + "\" is set by the server, not by FIELDS_JSON");
    }
    // JSON null is refused rather than set; removing a key takes the Delete operation.
    if (json.isNull()) {
      throw std::invalid_argument("\"" + key +
                                  "\" is null: remove a key with {\"__op\":\"Delete\"}");
    }
    // A map with "__op" is decoded and applied as a field operation, and CheckDecoded does not
    // look at it.
    if (json.isMap() && json.map()->contains("__op")) {
      BKFieldOperation::Ptr operation = BKFieldOperation::decode(*json.map());
      object.performOperation(operation, key);
      continue;
    }
    // Other values are decoded from the backend's JSON forms, checked, then set.
    BKValue value = BKInternalUtils::decodeObject(json);
    CheckDecoded(json, value, key);
    object.setObject(value, key);
  }
}

// Log lines of the command queue that mean a command was not stored.
bool IsQueueRefusal(std::string_view line) {
  // Both strings are matched as prefixes of the line.
  return line.rfind("Unable to save command for later", 0) == 0 ||
         line.rfind("Error saving command for later", 0) == 0;
}

// Exit status 2 for missing credentials; 1 for a timeout, a server error or a queue refusal; 0
// otherwise.
int Run(const SaveOptions& options) {
  const BackendEnvironment environment = BackendEnvironment::read();
  if (!environment.hasCredentials()) {
    std::cerr << BackendEnvironment::kCredentialsMessage;
    return 2;
  }
  const std::string& className = options.positional[0];
  // save starts from a new object; the other verbs start from an object that holds only its class
  // and id.
  std::shared_ptr<BKObject> object =
      options.verb == "save"
          ? BKObject::objectWithClassName(className)
          : BKObject::objectWithoutDataWithClassNameObjectId(className, options.positional[1]);
  if (options.verb == "save" || options.verb == "update") {
    ApplyFields(*object, options.positional.back());
    // What can fail in encoding (non-finite numbers, say) fails here,
    // before anything is sent or queued.
    object->constructSaveCommand(object->currentOperations(), std::nullopt)->json();
  }

  // Queued commands wait on disk for bkctl queue send: this process sends
  // none of them.
  if (options.eventually) BKCommandCache::holdDefaultInstance();
  environment.apply();

  if (options.eventually) {
    std::mutex lock;
    // Filled from inside the log sink under lock, and read after the wait under the same lock.
    std::vector<std::string> refusals;  // guarded by lock
    // Reads the current sink by installing an empty one. The forwarding sink below passes each
    // line on to that sink, or to standard error when there was none.
    LogSink shown = SetLogSink({});
    SetLogSink([&](std::string_view line) {
      if (shown) {
        shown(line);
      } else {
        std::cerr << line << "\n";
      }
      // Every line is still shown; queue refusals are also kept, to be repeated once the wait is
      // over.
      if (!IsQueueRefusal(line)) return;
      std::lock_guard<std::mutex> hold(lock);
      refusals.emplace_back(line);
    });
    if (options.verb == "delete") {
      object->deleteEventually();
    } else {
      object->saveEventually();
    }
    // Waits until the queue has written the command, so any refusal has been logged before the
    // original sink is restored.
    BKCommandCache::defaultInstance()->waitForPendingWrites();
    SetLogSink(shown);
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& line : refusals) std::cerr << "bkctl: " << line << "\n";
    // A refusal means the command was not stored, so the exit status is 1.
    return refusals.empty() ? 0 : 1;
  }

  // saveAsync also serves update, since the object carries its id and its changes.
  BKTaskPtr task = options.verb == "delete"  ? object->deleteAsync()
                   : options.verb == "fetch" ? object->fetchAsync()
                                             : object->saveAsync();
  // Objects have no way to call a command back: at the deadline bkctl
  // stops waiting and leaves.
  if (!AwaitWithin(task, options.timeout, nullptr,
                   options.verb == "fetch" ? "the fetch was abandoned"
                                           : "the change may still reach the server")) {
    return 1;
  }
  std::optional<BKError> error;
  task->waitForResult(&error);
  if (error) return ReportError(*error);
  // Printed with all fields, without a key filter; delete prints nothing.
  if (options.verb != "delete") std::cout << ObjectLine(*object, std::nullopt) << "\n";
  return 0;
}

}  // namespace

// Parse runs even for arguments meant for other verb groups; its problem is reported only when the
// verb is one of kVerbs.
int RunSaveVerb(const std::vector<std::string>& args) {
  SaveOptions options;
  std::string problem = Parse(args, options);
  if (std::find(std::begin(kVerbs), std::end(kVerbs), options.verb) == std::end(kVerbs)) return -1;
  return RunParsedVerb(problem, options.verbose, [&] { return Run(options); });
}

}  // namespace humvolt
