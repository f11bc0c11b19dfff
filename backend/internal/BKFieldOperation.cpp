/*
 * Keeps a process-wide table from "__op" names to decoder functions and turns an encoded map back
 * into a field operation through it. The table is built lazily on first use with the default
 * decoders, and every read or write of it happens under the registry's mutex. decode copies the
 * chosen decoder out under the lock and calls it only after releasing it. A decoder may therefore
 * call decode again without deadlocking on the non-recursive mutex; the Batch decoder does this
 * for nested maps.
 */
#include "backend/internal/BKFieldOperation.hpp"

#include <map>
#include <mutex>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// The decoder table and the mutex that guards it; the single instance is reached only through
// TheRegistry.
struct Registry {
  std::mutex lock;
  std::map<std::string, BKFieldOperation::Decoder> decoders;  // guarded by lock
};

Registry& TheRegistry();

// Anything in "objects" that decodes to something other than a list gives an empty list, so the
// list decoders build an operation with no objects instead of failing.
BKList DecodedObjects(const BKMap& encoded) {
  BKValue objects = BKInternalUtils::decodeObject(encoded.get("objects"));
  return objects.isList() ? *objects.list() : BKList{};
}

std::map<std::string, BKFieldOperation::Decoder> DefaultDecoders() {
  std::map<std::string, BKFieldOperation::Decoder> decoders;
  // Folds the listed operations in order onto the result so far, so the result equals running them
  // one after another; a non-list "ops" gives a null operation.
  decoders["Batch"] = [](const BKMap& encoded) {
    BKFieldOperation::Ptr folded;
    BKValue ops = encoded.get("ops");
    if (!ops.isList()) return folded;
    for (const BKValue& op : *ops.list()) {
      BKFieldOperation::Ptr next;
      if (op.isFieldOperation()) {
        next = op.fieldOperation();
      } else if (op.isMap()) {
        next = BKFieldOperation::decode(*op.map());
      } else {
        throw BKInternalInconsistencyException(
            StringPrintf("Unable to decode operation of type %s.", op.className()));
      }
      // The first entry merges with null and comes back as itself; for example, ops [Increment 2,
      // Increment 3] fold to Increment 5.
      folded = next->mergeWithPrevious(folded);
    }
    return folded;
  };
  // Ignores the map and hands out the shared delete instance.
  decoders["Delete"] = [](const BKMap&) -> BKFieldOperation::Ptr {
    return BKDeleteOperation::sharedInstance();
  };
  decoders["Increment"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    BKValue amount = encoded.get("amount");
    if (!amount.isNumber())
      throw BKInternalInconsistencyException("You cannot increment a non-number.");
    return BKIncrementOperation::incrementWithAmount(amount.number());
  };
  decoders["Add"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    return BKAddOperation::addWithObjects(DecodedObjects(encoded));
  };
  decoders["AddUnique"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    return BKAddUniqueOperation::addUniqueWithObjects(DecodedObjects(encoded));
  };
  decoders["Remove"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    return BKRemoveOperation::removeWithObjects(DecodedObjects(encoded));
  };
  decoders["AddRelation"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    return BKRelationOperation::addRelationToObjects(DecodedObjects(encoded));
  };
  decoders["RemoveRelation"] = [](const BKMap& encoded) -> BKFieldOperation::Ptr {
    return BKRelationOperation::removeRelationToObjects(DecodedObjects(encoded));
  };
  return decoders;
}

Registry& TheRegistry() {
  // Allocated and never freed, so the registry outlives static destruction; the language runs this
  // initializer once, even when several threads arrive together.
  static Registry* registry = [] {
    auto* made = new Registry;
    made->decoders = DefaultDecoders();
    return made;
  }();
  return *registry;
}

}  // namespace

BKFieldOperation::Ptr BKFieldOperation::decode(const BKMap& encoded) {
  BKValue name = encoded.get("__op");
  Decoder decoder;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (name.isString()) {
      auto found = registry.decoders.find(name.string());
      if (found != registry.decoders.end()) decoder = found->second;
    }
  }
  if (!decoder) {
    // A missing or non-string "__op" shows as "(null)" in the message.
    std::string shown = name.isString() ? name.string() : std::string("(null)");
    throw BKInternalInconsistencyException(
        StringPrintf("Unable to decode operation of type %s.", shown.c_str()));
  }
  return decoder(encoded);
}

void BKFieldOperation::registerDecoder(const std::string& name, Decoder decoder) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // Replaces any existing entry for the name, including a default one.
  registry.decoders[name] = std::move(decoder);
}

void BKFieldOperation::registerDefaultDecoders() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // Overwrites only the entries under the default names; decoders registered under other names
  // stay in the table.
  for (auto& [name, decoder] : DefaultDecoders()) registry.decoders[name] = std::move(decoder);
}

}  // namespace humvolt
