#pragma once

// The concrete field operations. See BKFieldOperation.hpp for what an
// operation is; each class here documents its apply, merge and JSON forms.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/internal/BKFieldOperation.hpp"

namespace humvolt {

// Sets the key to a value. Written as the encoded value itself.
class BKSetOperation : public BKFieldOperation {
 public:
  // Raises "Cannot set a nil value in a BKObject." for a null value.
  static std::shared_ptr<BKSetOperation> setWithValue(BKValue value);
  explicit BKSetOperation(BKValue value);

  const BKValue& value() const { return value_; }

  Kind kind() const override { return Kind::kSet; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;

 private:
  BKValue value_;
};

// Removes the key. {"__op":"Delete"}.
class BKDeleteOperation : public BKFieldOperation {
 public:
  // The one instance the decoder hands out.
  static std::shared_ptr<BKDeleteOperation> sharedInstance();

  Kind kind() const override { return Kind::kDelete; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;
};

// Adds a number, keeping the amount's numeric type. {"__op":"Increment",
// "amount":n}. Applied to a value that is not a number, or merged after a
// set of one, raises "You cannot increment a non-number.".
class BKIncrementOperation : public BKFieldOperation {
 public:
  static std::shared_ptr<BKIncrementOperation> incrementWithAmount(BKNumber amount);
  explicit BKIncrementOperation(BKNumber amount) : amount_(amount) {}

  const BKNumber& amount() const { return amount_; }

  Kind kind() const override { return Kind::kIncrement; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;

 private:
  BKNumber amount_;
};

// The three list operations share their list of objects and their rule for
// a missing value (a copy of the objects).
class BKListFieldOperation : public BKFieldOperation {
 public:
  const BKList& objects() const { return objects_; }

 protected:
  explicit BKListFieldOperation(BKList objects) : objects_(std::move(objects)) {}
  BKValue encodeWithName(const char* name, bool allowUnsaved, bool allowObjects) const;
  BKValue objectsCopy() const { return BKValue::makeList(objects_); }

  BKList objects_;
};

// Appends objects to a list. {"__op":"Add","objects":[...]}.
class BKAddOperation : public BKListFieldOperation {
 public:
  static std::shared_ptr<BKAddOperation> addWithObjects(BKList objects);
  explicit BKAddOperation(BKList objects) : BKListFieldOperation(std::move(objects)) {}

  Kind kind() const override { return Kind::kAdd; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;
};

// Adds the objects a list does not hold yet; a saved object replaces the
// element with its object id. {"__op":"AddUnique","objects":[...]}. The
// list is reduced to distinct elements at creation (first occurrences kept,
// in order).
class BKAddUniqueOperation : public BKListFieldOperation {
 public:
  static std::shared_ptr<BKAddUniqueOperation> addUniqueWithObjects(BKList objects);
  explicit BKAddUniqueOperation(BKList objects);

  // The list with this operation's objects added (see above).
  BKValue addTo(const BKList& list) const;

  Kind kind() const override { return Kind::kAddUnique; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;
};

// Removes every element equal to one of the objects, and for a saved object
// the first element with its object id. {"__op":"Remove","objects":[...]}.
class BKRemoveOperation : public BKListFieldOperation {
 public:
  static std::shared_ptr<BKRemoveOperation> removeWithObjects(BKList objects);
  explicit BKRemoveOperation(BKList objects) : BKListFieldOperation(std::move(objects)) {}

  BKValue removeFrom(const BKList& list) const;

  Kind kind() const override { return Kind::kRemove; }
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;
};

// Adds and removes related objects (by object id) of one target class.
// {"__op":"AddRelation"|"RemoveRelation","objects":[pointers]}, or a
// {"__op":"Batch","ops":[add, remove]} when it does both.
class BKRelationOperation : public BKFieldOperation {
 public:
  // Raise BKInvalidArgumentException "All objects in a relation must have
  // object ids." / "All objects in a relation must be of the same class.".
  static std::shared_ptr<BKRelationOperation> addRelationToObjects(const BKList& objects);
  static std::shared_ptr<BKRelationOperation> removeRelationToObjects(const BKList& objects);

  const std::optional<std::string>& targetClass() const { return targetClass_; }
  const std::set<std::string>& relationsToAdd() const { return relationsToAdd_; }
  const std::set<std::string>& relationsToRemove() const { return relationsToRemove_; }

  Kind kind() const override { return Kind::kRelation; }
  // Raises "A BKRelationOperation was created without any data." when it
  // neither adds nor removes.
  BKValue encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const override;
  // Rebuilds this operation's sets so that the later of two opposite changes
  // to one id wins; returns this operation.
  Ptr mergeWithPrevious(const Ptr& previous) override;
  BKValue applyToValue(const BKValue& value, const std::string& key,
                       const std::shared_ptr<BKObject>& object) const override;
  std::string description() const override;

 private:
  static std::shared_ptr<BKRelationOperation> fromObjects(const BKList& objects, bool add);
  BKValue pointersTo(const std::set<std::string>& ids, bool allowObjects) const;

  std::optional<std::string> targetClass_;
  std::set<std::string> relationsToAdd_;
  std::set<std::string> relationsToRemove_;
};

}  // namespace humvolt
