#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKObject;

// The value of a key that relates its object to many objects of one target
// class. This client keeps only what the data model needs of it: the target
// class, and the object and key it belongs to (told when it is read from an
// object). Written as {"__type":"Relation","className":<target class>}.
//
// Not thread-safe; the holding object's lock guards it.
class BKRelation {
 public:
  static std::shared_ptr<BKRelation> relationWithTargetClass(std::optional<std::string> target);
  // A relation of `parent`'s `key`.
  static std::shared_ptr<BKRelation> relationForObject(const std::shared_ptr<BKObject>& parent,
                                                       const std::string& key);

  const std::optional<std::string>& targetClass() const { return targetClass_; }
  void setTargetClass(std::optional<std::string> target) { targetClass_ = std::move(target); }

  std::shared_ptr<BKObject> parent() const { return parent_.lock(); }
  const std::optional<std::string>& key() const { return key_; }

  // Binds the relation to its object and key on first use. Raises
  // BKInternalInconsistencyException "Internal error. One BKRelation
  // retrieved from two different BKObjects." / "... two different keys."
  // when it is already bound elsewhere.
  void ensureParentAndKey(const std::shared_ptr<BKObject>& parent, const std::string& key);

  BKValue encodeIntoDictionary() const;

 private:
  std::optional<std::string> targetClass_;
  std::weak_ptr<BKObject> parent_;
  bool hasParent_ = false;
  std::optional<std::string> key_;
};

}  // namespace humvolt
