#pragma once

// LoopbackObjectStore: the objects a LoopbackBackend serves when a test has
// scripted no reply for "find" or "get". Objects are plain JSON maps in the
// backend's value forms, each with its "objectId" (and "createdAt",
// "updatedAt" as the test likes).
//
// "find" understands: "classname"; "data" with equality (a list field equals
// a value it contains), "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin",
// "$all", "$exists", "$regex" (with \Q...\E quoting) and "$or"; "order" (keys
// separated by commas, "-" for descending); "skip", "limit", "count" and
// "fields". Any other constraint is answered with the error 102 "unsupported
// constraint NAME" so that a test never passes by accident. "get" takes
// "classname" and "data" with "objectId" (as the client sends it; also
// "className" and "objectId") and answers {"data":object} or the error 101.
//
// Thread-safe (one lock).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class LoopbackObjectStore {
 public:
  // Adds the objects of a JSON list (text) to the class.
  void put(const std::string& className, const std::string& objectsJSON);
  bool answers(const std::string& operation) const;
  // The whole reply body for a request's parameters: {"result":...} or
  // {"code":...,"error":...}.
  std::string reply(const std::string& operation, const BKValue& params) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<BKValue>> objects_;  // guarded by lock_
};

}  // namespace humvolt
