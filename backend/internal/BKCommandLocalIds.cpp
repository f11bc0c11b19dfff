// The local-id half of BKCommand: finding unsaved objects in a command's
// "data", keeping their local ids on disk while the command is stored, and
// replacing them by object ids before it is sent.

#include "backend/BKObject.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKLocalIdManager.hpp"

namespace humvolt {
namespace {

// "data" as a map: itself, or decoded from JSON text; null otherwise.
BKValue DataOf(const BKMap& params) {
  // Text in "data" is decoded and returned as decoded. Any kind other than text or a map gives
  // null, which makes the callers skip the command.
  BKValue data = params.get("data");
  if (data.isString()) return BKInternalUtils::decodeJSON(data.string());
  return data.isMap() ? data : BKValue();
}

}  // namespace

// Walks the value depth-first and calls `block` only for objects that have no object id. It
// returns true when any call returned true, which tells the caller to store "data" again. Among
// field operations, only list operations count, through their objects.
bool BKCommand::forEachLocalIdIn(const BKValue& value, const LocalIdBlock& block) {
  switch (value.kind()) {
    case BKValueKind::kObject:
      return !value.object()->objectId() && block(value.object());
    case BKValueKind::kMap: {
      bool changed = false;
      // |= rather than || so that every entry is still visited after a change.
      for (const auto& entry : *value.map()) changed |= forEachLocalIdIn(entry.second, block);
      return changed;
    }
    case BKValueKind::kList: {
      bool changed = false;
      for (const BKValue& element : *value.list()) changed |= forEachLocalIdIn(element, block);
      return changed;
    }
    case BKValueKind::kFieldOperation: {
      auto* list = dynamic_cast<BKListFieldOperation*>(value.fieldOperation().get());
      if (!list) return false;
      bool changed = false;
      for (const BKValue& element : list->objects()) changed |= forEachLocalIdIn(element, block);
      return changed;
    }
    default:
      return false;
  }
}

void BKCommand::forEachLocalId(const LocalIdBlock& block) {
  BKValue data = DataOf(*params());
  if (data.isNull()) return;
  // Written back only on a change, and a "data" held as JSON text then becomes the decoded map.
  if (forEachLocalIdIn(data, block)) params()->set("data", data);
}

void BKCommand::retainLocalIds() {
  BKLocalIdManager& manager = BKLocalIdManager::defaultInstance();
  if (localId()) manager.retainLocalIdOnDisk(*localId());
  // The block returns false, so retaining never rewrites "data"; releaseLocalIds walks the same
  // ids to undo this.
  forEachLocalId([&](const std::shared_ptr<BKObject>& object) {
    manager.retainLocalIdOnDisk(object->getOrCreateLocalId());
    return false;
  });
}

void BKCommand::releaseLocalIds() {
  BKLocalIdManager& manager = BKLocalIdManager::defaultInstance();
  if (localId()) manager.releaseLocalIdOnDisk(*localId());
  forEachLocalId([&](const std::shared_ptr<BKObject>& object) {
    manager.releaseLocalIdOnDisk(object->getOrCreateLocalId());
    return false;
  });
}

void BKCommand::resolveLocalIds() {
  // Returning true makes "data" stored again with the resolved objects.
  forEachLocalId([](const std::shared_ptr<BKObject>& object) {
    object->resolveLocalId();
    return true;
  });
  maybeChangeServerOperation();
}

// When the command's own local id now has an object id, that id goes into "data" and a create
// becomes an update. For example, a create for local id L that was saved meanwhile as "abc" is
// sent as an update with objectId "abc". When there is no object id, only a delete is refused.
void BKCommand::maybeChangeServerOperation() {
  if (!localId()) return;
  std::optional<std::string> objectId =
      BKLocalIdManager::defaultInstance().objectIdForLocalId(*localId());
  if (!objectId) {
    if (serverOperation() == "delete") {
      throw BKInternalInconsistencyException("Attempt to delete non-existent object.");
    }
    return;
  }
  setLocalId(std::nullopt);
  BKValue data = DataOf(*params());
  BKValue copy = data.isMap() ? data.shallowCopy() : BKValue::makeMap();
  copy.map()->set("objectId", *objectId);
  params()->set("data", copy);
  if (serverOperation() == "create") setServerOperation("update");
}

}  // namespace humvolt
