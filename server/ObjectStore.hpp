#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/Query.hpp"

namespace humvolt::bkserver {

// One stored object. `data` holds the fields only (never objectId,
// createdAt or updatedAt, which have their own members).
struct StoredObject {
  std::string className;
  std::string objectId;
  std::string createdAt;  // "yyyy-MM-ddTHH:mm:ss.SSSZ"
  std::string updatedAt;
  nlohmann::json data = nlohmann::json::object();
  // Stores may answer a find with the fields as JSON text instead, for
  // replies that pass them on unchanged; parsedData() parses them on need.
  std::string dataJSON;

  nlohmann::json& parsedData() {
    if (!dataJSON.empty()) {
      data = nlohmann::json::parse(dataJSON, nullptr, false);
      if (!data.is_object()) data = nlohmann::json::object();
      dataJSON.clear();
    }
    return data;
  }
};

struct FindResult {
  std::vector<StoredObject> objects;
  std::optional<long> count;  // when the query asked for it
};

struct StoreStats {
  std::map<std::string, long> objectsPerClass;
  std::map<std::string, long> events;  // "client_app_opened", "client_events:NAME"
};

// What a write may do to the store; valid only inside ObjectStore::write.
class WriteContext {
 public:
  virtual ~WriteContext() = default;
  virtual std::optional<StoredObject> get(const std::string& className,
                                          const std::string& objectId) = 0;
  virtual void insert(const StoredObject& object) = 0;
  virtual void replace(const StoredObject& object) = 0;
  // False when there was no such object.
  virtual bool remove(const std::string& className, const std::string& objectId) = 0;
  // Adds or removes one member of the relation `key` of an object.
  virtual void relate(const std::string& className, const std::string& objectId,
                      const std::string& key, const std::string& targetClass,
                      const std::string& targetId, bool add) = 0;
  virtual void recordEvent(const std::string& operation, const std::string& name,
                           const std::string& at, const nlohmann::json& params) = 0;
};

// The server's storage. Only implementations know a query language; the
// rest of the server speaks StoredObject and Query. Every member may be
// called from any thread.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // Runs `work` as one transaction: all of its changes or none (a thrown
  // CommandError rolls back and propagates). When `uuid` is not empty and a
  // write with it was applied before, answers that write's reply and runs
  // nothing; otherwise the reply is recorded under `uuid` with the changes.
  virtual nlohmann::json write(const std::string& uuid,
                               const std::function<nlohmann::json(WriteContext&)>& work) = 0;

  virtual std::optional<StoredObject> get(const std::string& className,
                                          const std::string& objectId) = 0;
  // Several objects of one class by id; missing ones are left out.
  virtual std::vector<StoredObject> getMany(const std::string& className,
                                            const std::vector<std::string>& objectIds) = 0;
  virtual FindResult find(const Query& query) = 0;
  virtual StoreStats stats() = 0;
};

}  // namespace humvolt::bkserver
