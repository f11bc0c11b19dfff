#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/ObjectStore.hpp"

namespace humvolt::bkserver {

class FileHost;

// Runs one command of the REST protocol ("create", "update", "get",
// "delete", "multi", "find", "upload_file", "client_app_opened",
// "client_events") against a store and answers the reply body:
// {"result": ...} or {"code": N, "error": "..."}. Writes that carry a
// "uuid" are applied once; a resent one answers the first reply. Stateless
// apart from its references; callable from any thread.
class CommandHandler {
 public:
  static constexpr size_t kMaxObjectBytes = 128 * 1024;
  static constexpr size_t kMaxMultiCommands = 50;

  // `files` may be null; "upload_file" then fails with 119.
  CommandHandler(ObjectStore& store, FileHost* files);

  // `host` is the request's Host header, for the file URLs of "upload_file".
  nlohmann::json handle(const std::string& operation, const nlohmann::json& params,
                        const std::string& host = "");
  // The same reply as JSON text. A "find" that passes stored objects on
  // unchanged (no "include", no "fields") splices their stored text in
  // without parsing it.
  std::string handleText(const std::string& operation, const nlohmann::json& params,
                         const std::string& host = "");

  // "yyyy-MM-ddTHH:mm:ss.SSSZ" of the current time, UTC.
  static std::string NowISO();
  static std::string NewObjectId();

 private:
  nlohmann::json run(const std::string& operation, const nlohmann::json& params,
                     const std::string& host, bool nested);
  nlohmann::json create(const nlohmann::json& params);
  nlohmann::json update(const nlohmann::json& params);
  nlohmann::json get(const nlohmann::json& params);
  nlohmann::json remove(const nlohmann::json& params);
  nlohmann::json multi(const nlohmann::json& params, const std::string& host);
  nlohmann::json find(const nlohmann::json& params);
  std::string findText(const nlohmann::json& params);
  nlohmann::json event(const std::string& operation, const nlohmann::json& params);
  nlohmann::json uploadFile(const nlohmann::json& params, const std::string& host);

  void include(std::vector<nlohmann::json*> values, const std::vector<std::string>& path,
               size_t depth);

  ObjectStore& store_;
  FileHost* files_;
};

}  // namespace humvolt::bkserver
