#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/ObjectStore.hpp"

namespace humvolt::bkserver {

// Applies the "data" of a create or update to a stored object: plain values
// are set, and maps with "__op" are field operations (Delete, Increment,
// Add, AddUnique, Remove, AddRelation, RemoveRelation, Batch) applied to the
// current value. Runs inside the store's write transaction, so an update is
// applied whole to the latest stored object or not at all. Throws
// CommandError (105 for bad keys, 111 for operations on the wrong kind of
// value, 142 for non-finite numbers).
class FieldOperations {
 public:
  static void Apply(const nlohmann::json& data, StoredObject& object, WriteContext& context);

  // Checks a value before it is stored: typed values well formed, pointers
  // to saved objects only, no key inside a map that could not be queried.
  static void CheckValue(const nlohmann::json& value, int depth = 0);

 private:
  static void ApplyOne(const std::string& key, const nlohmann::json& operation,
                       StoredObject& object, WriteContext& context);
};

}  // namespace humvolt::bkserver
