#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKObject;

// A pending change to one key of an object, recorded instead of a new value.
// An operation knows how it changes the key's current value (apply), how it
// folds into the operation already pending on the key (mergeWithPrevious) and
// how it is written for the backend (encode, a map with "__op" or, for a set,
// the value itself).
//
// Operations are values: once built they do not change, except a relation
// operation, whose add and remove sets a merge rebuilds in place.
// Every failure is a BKInternalInconsistencyException unless documented
// otherwise, raised synchronously; the exact messages are those of the
// concrete classes (BKFieldOperations.hpp).
//
// The class also holds the process-wide registry of decoders ("__op" name →
// builder), guarded by its own lock. Operations themselves are not
// thread-safe; the object holding them guards them with its lock.
class BKFieldOperation : public std::enable_shared_from_this<BKFieldOperation> {
 public:
  using Ptr = std::shared_ptr<BKFieldOperation>;
  using Decoder = std::function<Ptr(const BKMap& encoded)>;

  enum class Kind { kSet, kDelete, kIncrement, kAdd, kAddUnique, kRemove, kRelation };

  virtual ~BKFieldOperation() = default;

  virtual Kind kind() const = 0;

  // The JSON form. The object model always passes allowUnsaved true.
  virtual BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const = 0;

  // The single operation equivalent to `previous` (may be null: nothing
  // pending) followed by this one.
  virtual Ptr mergeWithPrevious(const Ptr& previous) = 0;

  // The key's new value given its current one (null when absent); a null
  // result removes the key. `object` is the holder (may be null).
  virtual BKValue applyToValue(const BKValue& value, const std::string& key,
                               const std::shared_ptr<BKObject>& object) const = 0;

  // "set to 3", "delete", "increment by 1", "add [...]", ...
  virtual std::string description() const = 0;

  // Decodes an encoded operation through the registry. Raises "Unable to
  // decode operation of type %s." for a name with no decoder.
  static Ptr decode(const BKMap& encoded);
  // Adds or replaces the decoder for an "__op" name.
  static void registerDecoder(const std::string& name, Decoder decoder);
  // "Batch", "Delete", "Increment", "Add", "AddUnique", "Remove",
  // "AddRelation", "RemoveRelation". Runs once by itself before the first
  // decode; calling it again restores the defaults.
  static void registerDefaultDecoders();
};

}  // namespace humvolt
