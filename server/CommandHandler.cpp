/*
 * Client operations against the ObjectStore are carried out here, and each one is answered with
 * JSON: either {"result": ...} or {"code", "error"}. run validates the operation name and routes
 * it to one handler per operation, and any CommandError becomes the error map. Mutations run
 * inside store_.write with the request's uuid and a WriteContext. Reads use the store directly.
 * handleText adds a text-building path for plain find requests, which skips building a reply tree.
 */
#include "server/CommandHandler.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <random>

#include "server/FieldOperations.hpp"
#include "server/FileHost.hpp"
#include "server/Names.hpp"
#include "server/QueryParser.hpp"
#include "server/ServerError.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Every successful reply is wrapped in this one "result" key. multi unwraps it again per command.
json Result(json value) { return json{{"result", std::move(value)}}; }

// Appends `text` as a JSON string. Ids and times need no escaping, so the
// serializer runs only for text that does.
void AppendJSONString(std::string& out, const std::string& text) {
  // Printable ASCII without quote or backslash can be copied between quotes as is. Any other byte
  // sends the text through nlohmann's dump, whose replace handler substitutes invalid UTF-8
  // instead of throwing.
  bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

std::string StringParam(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) {
    throw CommandError(kIncorrectType, std::string("\"") + name + "\" must be a string");
  }
  return it->get<std::string>();
}

std::string Uuid(const json& params) {
  auto it = params.find("uuid");
  // An absent uuid yields an empty string rather than an error. A present one must be a string of
  // at most 128 characters.
  if (it == params.end()) return "";
  if (!it->is_string() || it->get_ref<const std::string&>().size() > 128) {
    throw CommandError(kIncorrectType, "\"uuid\" must be a string of at most 128 characters");
  }
  return it->get<std::string>();
}

const json& Data(const json& params) {
  auto it = params.find("data");
  if (it == params.end() || !it->is_object())
    throw CommandError(kIncorrectType, "\"data\" must be a map");
  return *it;
}

std::string ObjectIdOf(const json& data) {
  auto it = data.find("objectId");
  // Ids must be non-empty strings of at most 64 characters. Numbers and other types are rejected
  // with the same message.
  if (it == data.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
      it->get_ref<const std::string&>().size() > 64) {
    throw CommandError(kIncorrectType, "\"objectId\" must be a string");
  }
  return it->get<std::string>();
}

std::string ClassNameOf(const json& params) {
  // The class name must first be a string and then pass Names::CheckClassName, which may throw on
  // its own.
  std::string className = StringParam(params, "classname");
  Names::CheckClassName(className);
  return className;
}

// The object's fields with its id and times, as replies carry them.
json Fields(const StoredObject& object) {
  // The stored fields are copied, and the id and the two times are written last. A stored field
  // with one of those names is overwritten in the reply.
  json fields = object.data;
  fields["objectId"] = object.objectId;
  fields["createdAt"] = object.createdAt;
  fields["updatedAt"] = object.updatedAt;
  return fields;
}

json ObjectResult(const StoredObject& object) { return json{{"data", Fields(object)}}; }

void CheckSize(const StoredObject& object) {
  // The limit applies to the compact dump of data alone. The id and times are not counted.
  if (object.data.dump().size() > CommandHandler::kMaxObjectBytes) {
    throw CommandError(
        kObjectTooLarge,
        "object larger than " + std::to_string(CommandHandler::kMaxObjectBytes) + " bytes");
  }
}

}  // namespace

CommandHandler::CommandHandler(ObjectStore& store, FileHost* files)
    : store_(store), files_(files) {}

std::string CommandHandler::NowISO() {
  auto now = std::chrono::system_clock::now();
  // Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder for the
  // fraction. For example, 1234 ms gives ".234" after second 1 of 1970-01-01, in UTC.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string CommandHandler::NewObjectId() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread seeds its own generator once from random_device, so no lock is needed between
  // handler threads.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string id(10, ' ');
  // Ten characters are drawn from the 62-symbol alphabet.
  for (char& c : id) c = kAlphabet[random() % 62];
  return id;
}

std::string CommandHandler::handleText(const std::string& operation, const json& params,
                                       const std::string& host) {
  // Only a find with a params object and no include or fields takes the text path. Everything else
  // builds a json reply and dumps it.
  if (operation == "find" && params.is_object() && !params.contains("include") &&
      !params.contains("fields")) {
    try {
      return findText(params);
    } catch (const CommandError& e) {
      // Errors from the text path are given the same code/error shape that run produces.
      return json{{"code", e.code()}, {"error", e.what()}}.dump(-1, ' ', false,
                                                                json::error_handler_t::replace);
    }
  }
  return handle(operation, params, host).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string CommandHandler::findText(const json& params) {
  Query query = QueryParser::Parse(params);
  FindResult found = store_.find(query);
  std::string text = "{\"result\":{\"results\":[";
  // The reservation estimates the final size as 64 bytes plus each object's stored JSON and 128
  // bytes for its id, times and punctuation.
  size_t size = text.size() + 64;
  for (const StoredObject& object : found.objects) size += object.dataJSON.size() + 128;
  text.reserve(size);
  for (size_t i = 0; i < found.objects.size(); ++i) {
    StoredObject& object = found.objects[i];
    // The stored text is used when the store supplied it. Otherwise the object's data is dumped
    // once here.
    if (object.dataJSON.empty()) object.dataJSON = object.data.dump();
    const std::string& fields = object.dataJSON;
    text += i ? ",{\"data\":{\"objectId\":" : "{\"data\":{\"objectId\":";
    AppendJSONString(text, object.objectId);
    text += ",\"createdAt\":";
    AppendJSONString(text, object.createdAt);
    text += ",\"updatedAt\":";
    AppendJSONString(text, object.updatedAt);
    // The stored object's outer braces are dropped and its members spliced after the id and times.
    // For example, {"a":1} appends ,"a":1, while "{}" (size 2) appends nothing.
    if (fields.size() > 2) {
      text += ',';
      text.append(fields, 1, fields.size() - 2);
    }
    text += "}}";
  }
  text += "]";
  // The count is emitted only when the query produced one.
  if (found.count) text += ",\"count\":" + std::to_string(*found.count);
  return text + "}}";
}

json CommandHandler::handle(const std::string& operation, const json& params,
                            const std::string& host) {
  return run(operation, params, host, false);
}

json CommandHandler::run(const std::string& operation, const json& params, const std::string& host,
                         bool nested) {
  try {
    // A non-map params is rejected before any dispatch. The check sits inside the try, so it also
    // comes back as an error map.
    if (!params.is_object()) throw CommandError(kInvalidJSON, "the parameters must be a map");
    if (operation == "create") return create(params);
    if (operation == "update") return update(params);
    if (operation == "get") return get(params);
    if (operation == "delete") return remove(params);
    if (operation == "find") return find(params);
    if (operation == "client_app_opened" || operation == "client_events")
      return event(operation, params);
    if (operation == "upload_file") return uploadFile(params, host);
    // A nested multi is not dispatched and falls through to the unknown-operation error, so
    // batches cannot contain batches.
    if (operation == "multi" && !nested) return multi(params, host);
    throw CommandError(kOperationForbidden, "unknown operation");
  } catch (const CommandError& e) {
    // Only CommandError is turned into a reply here. Other exceptions propagate to the caller.
    return json{{"code", e.code()}, {"error", e.what()}};
  }
}

json CommandHandler::create(const json& params) {
  std::string className = ClassNameOf(params);
  const json& data = Data(params);
  // The uuid is read before the write starts, so a malformed uuid fails before any store work.
  return store_.write(Uuid(params), [&](WriteContext& context) {
    StoredObject object;
    object.className = className;
    object.objectId = NewObjectId();
    object.createdAt = object.updatedAt = NowISO();
    // Field operations may read or change other objects through the same context. The size check
    // comes after them because they decide the final data.
    FieldOperations::Apply(data, object, context);
    // An oversize object throws inside the write callback, before insert is reached.
    CheckSize(object);
    context.insert(object);
    return Result(ObjectResult(object));
  });
}

json CommandHandler::update(const json& params) {
  std::string className = ClassNameOf(params);
  const json& data = Data(params);
  std::string objectId = ObjectIdOf(data);
  return store_.write(Uuid(params), [&](WriteContext& context) {
    std::optional<StoredObject> object = context.get(className, objectId);
    // A missing object fails inside the write, so nothing is replaced. createdAt is left as
    // stored, and only updatedAt is refreshed after the fields are applied.
    if (!object) throw CommandError(kObjectNotFound, "object not found for update");
    FieldOperations::Apply(data, *object, context);
    object->updatedAt = NowISO();
    CheckSize(*object);
    context.replace(*object);
    return Result(ObjectResult(*object));
  });
}

json CommandHandler::get(const json& params) {
  std::string className = ClassNameOf(params);
  std::string objectId = ObjectIdOf(Data(params));
  // Reads bypass store_.write and take no uuid.
  std::optional<StoredObject> object = store_.get(className, objectId);
  if (!object) throw CommandError(kObjectNotFound, "object not found");
  return Result(ObjectResult(*object));
}

json CommandHandler::remove(const json& params) {
  std::string className = ClassNameOf(params);
  std::string objectId = ObjectIdOf(Data(params));
  return store_.write(Uuid(params), [&](WriteContext& context) {
    // remove's false result means no such object. It becomes kObjectNotFound, and the reply
    // carries an empty result map.
    if (!context.remove(className, objectId)) {
      throw CommandError(kObjectNotFound, "object not found for delete");
    }
    return Result(json::object());
  });
}

json CommandHandler::multi(const json& params, const std::string& host) {
  auto commands = params.find("commands");
  if (commands == params.end() || !commands->is_array()) {
    throw CommandError(kIncorrectType, "\"commands\" must be a list");
  }
  // The batch size is checked before any command runs, so an oversized batch has no effect.
  if (commands->size() > kMaxMultiCommands) {
    throw CommandError(kObjectTooLarge,
                       "at most " + std::to_string(kMaxMultiCommands) + " commands in one batch");
  }
  std::string uuid = Uuid(params);
  // Each command keeps its own uuid, so a resent batch changes nothing that
  // was applied; the batch's own uuid answers its first reply.
  json results = json::array();
  for (const json& command : *commands) {
    // A malformed entry gets an error in its slot and the loop goes on. Result positions always
    // match command positions.
    if (!command.is_object() || !command.contains("op") || !command["op"].is_string() ||
        !command.contains("params")) {
      results.push_back(
          json{{"code", kIncorrectType}, {"error", "a command needs \"op\" and \"params\""}});
      continue;
    }
    json reply = run(command["op"].get<std::string>(), command["params"], host, true);
    // Successful replies are unwrapped to their result value. Error maps go in as they are.
    results.push_back(reply.contains("result") ? reply["result"] : reply);
  }
  json reply = Result(results);
  if (uuid.empty()) return reply;
  // With a batch uuid, the finished reply is passed through store_.write under that uuid. The
  // callback makes no change and only returns it.
  return store_.write(uuid, [&](WriteContext&) { return reply; });
}

json CommandHandler::find(const json& params) {
  Query query = QueryParser::Parse(params);
  FindResult found = store_.find(query);
  std::vector<json> results;
  results.reserve(found.objects.size());
  for (StoredObject& object : found.objects) {
    // parsedData is called before Fields reads object.data, for objects the store may have
    // returned as text.
    object.parsedData();
    json fields = Fields(object);
    if (query.keys) {
      json selected = json::object();
      // A key projection always keeps the id and the two times. Requested keys the object lacks
      // are left out rather than set to null.
      for (const char* always : {"objectId", "createdAt", "updatedAt"})
        selected[always] = fields[always];
      for (const std::string& key : *query.keys) {
        if (fields.contains(key)) selected[key] = fields[key];
      }
      fields = std::move(selected);
    }
    results.push_back(std::move(fields));
  }
  // Each include path is expanded separately over all results. Later paths see objects already
  // expanded by earlier ones.
  for (const std::vector<std::string>& path : query.include) {
    std::vector<json*> values;
    for (json& fields : results) values.push_back(&fields);
    include(values, path, 0);
  }
  json list = json::array();
  for (json& fields : results) list.push_back(json{{"data", std::move(fields)}});
  json result{{"results", std::move(list)}};
  if (found.count) result["count"] = *found.count;
  return Result(result);
}

void CommandHandler::include(std::vector<json*> values, const std::vector<std::string>& path,
                             size_t depth) {
  // Recursion stops once every key in the path has been followed. With ["author","team"], depth 0
  // expands each result's author, and depth 1 expands team inside those authors.
  if (depth >= path.size()) return;
  const std::string& key = path[depth];
  // Pointers at this step, grouped by class so each class is read once.
  std::map<std::string, std::vector<json*>> byClass;
  for (json* value : values) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_object()) continue;
    // Only a pointer with an objectId and a string className that passes Names::IsValidName is
    // fetched. Other maps under the key are ignored unless they are already an "Object".
    if (it->value("__type", "") == "Pointer" && it->contains("objectId") &&
        it->contains("className") && (*it)["className"].is_string() &&
        Names::IsValidName((*it)["className"].get<std::string>())) {
      byClass[(*it)["className"].get<std::string>()].push_back(&*it);
    } else if (it->value("__type", "") == "Object") {
      // The empty class key groups values that need no fetch. They are passed straight to the next
      // depth.
      byClass[""].push_back(&*it);  // already whole; descend only
    }
  }
  std::vector<json*> next;
  for (auto& [className, pointers] : byClass) {
    if (className.empty()) {
      next.insert(next.end(), pointers.begin(), pointers.end());
      continue;
    }
    std::vector<std::string> ids;
    for (json* pointer : pointers) {
      if ((*pointer)["objectId"].is_string())
        ids.push_back((*pointer)["objectId"].get<std::string>());
    }
    std::map<std::string, StoredObject> found;
    // Each class is read with one getMany call for all its ids, and the results are then indexed
    // by objectId.
    for (StoredObject& object : store_.getMany(className, ids))
      found[object.objectId] = std::move(object);
    for (json* pointer : pointers) {
      auto it = (*pointer)["objectId"].is_string()
                    ? found.find((*pointer)["objectId"].get<std::string>())
                    : found.end();
      if (it == found.end()) continue;  // a dangling pointer stays a pointer
      json whole = Fields(it->second);
      whole["__type"] = "Object";
      whole["className"] = className;
      *pointer = std::move(whole);
      next.push_back(pointer);
    }
  }
  // Only values expanded or already whole at this depth carry on, so unresolved pointers end their
  // branch.
  include(next, path, depth + 1);
}

json CommandHandler::event(const std::string& operation, const json& params) {
  std::string name;
  // Only client_events needs a name, of 1 to 256 characters, and an optional dimensions map of
  // string values. client_app_opened stores no name.
  if (operation == "client_events") {
    name = StringParam(params, "name");
    if (name.empty() || name.size() > 256)
      throw CommandError(kIncorrectType, "\"name\" must not be empty");
    if (auto dimensions = params.find("dimensions"); dimensions != params.end()) {
      if (!dimensions->is_object())
        throw CommandError(kIncorrectType, "\"dimensions\" must be a map");
      for (const auto& [key, value] : dimensions->items()) {
        if (!value.is_string())
          throw CommandError(kIncorrectType, "dimension values must be strings");
      }
    }
  }
  std::string at = NowISO();
  if (auto it = params.find("at");
      it != params.end() && it->is_object() && it->contains("iso") && (*it)["iso"].is_string()) {
    // A client-supplied at.iso replaces the server time, cut to at most 40 characters.
    at = (*it)["iso"].get<std::string>().substr(0, 40);
  }
  json stored = params;
  // The session token is removed from the stored copy, and the size limit is applied to what is
  // actually stored.
  stored.erase("session_token");
  if (stored.dump().size() > kMaxObjectBytes)
    throw CommandError(kObjectTooLarge, "event too large");
  return store_.write(Uuid(params), [&](WriteContext& context) {
    context.recordEvent(operation, name, at, stored);
    return Result(json::object());
  });
}

json CommandHandler::uploadFile(const json& params, const std::string& host) {
  // Without a FileHost, uploads are refused as an operation error rather than failing later.
  if (!files_) throw CommandError(kOperationForbidden, "this server stores no files");
  std::string name = "file";
  if (auto it = params.find("name"); it != params.end()) {
    if (!it->is_string()) throw CommandError(kIncorrectType, "\"name\" must be a string");
    name = it->get<std::string>();
  }
  // The reply is whatever prepareUpload returns for that name and the request's host, wrapped in a
  // result.
  return Result(files_->prepareUpload(name, host));
}

}  // namespace humvolt::bkserver
