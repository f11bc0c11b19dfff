/*
 * Builds relation values, either unbound with a target class or bound to an object's key, and
 * encodes them as a typed map. ensureParentAndKey binds the parent and key once, and later calls
 * must repeat the same pair or they throw.
 */
#include "backend/BKRelation.hpp"

#include "backend/internal/BKExceptions.hpp"

namespace humvolt {

std::shared_ptr<BKRelation> BKRelation::relationWithTargetClass(std::optional<std::string> target) {
  auto relation = std::make_shared<BKRelation>();
  relation->targetClass_ = std::move(target);
  return relation;
}

std::shared_ptr<BKRelation> BKRelation::relationForObject(const std::shared_ptr<BKObject>& parent,
                                                          const std::string& key) {
  auto relation = std::make_shared<BKRelation>();
  relation->ensureParentAndKey(parent, key);
  return relation;
}

void BKRelation::ensureParentAndKey(const std::shared_ptr<BKObject>& parent,
                                    const std::string& key) {
  if (hasParent_) {
    // The parent is held weakly, so once it has been destroyed lock() yields null and any later
    // non-null parent counts as a different object.
    if (parent_.lock() != parent) {
      throw BKInternalInconsistencyException(
          "Internal error. One BKRelation retrieved from two different BKObjects.");
    }
  } else {
    parent_ = parent;
    hasParent_ = true;
  }
  if (key_ && *key_ != key) {
    throw BKInternalInconsistencyException(
        "Internal error. One BKRelation retrieved from two different keys.");
  }
  key_ = key;
}

BKValue BKRelation::encodeIntoDictionary() const {
  // With no target class, "className" is written as a default BKValue.
  return BKValue::makeMap(
      {{"__type", "Relation"}, {"className", targetClass_ ? BKValue(*targetClass_) : BKValue()}});
}

}  // namespace humvolt
