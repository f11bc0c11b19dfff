/*
 * Implements how each concrete operation changes a key's current value, folds into the operation
 * pending before it, is written as JSON and describes itself. Merges switch on the previous
 * operation's kind and cast it to its concrete class. A set or delete before an increment or list
 * operation collapses the pair into one set of the resulting value, except that a remove after a
 * delete raises. A predecessor of the same kind combines into one operation, and any other pairing
 * raises. Set and delete drop whatever came before them. A relation merge is the one that rewrites
 * an existing operation: it rebuilds the later operation's id sets in place and returns that
 * operation.
 */
#include "backend/internal/BKFieldOperations.hpp"

#include <algorithm>

#include "backend/BKObject.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// Shared messages: the first covers a pairing a merge does not accept and a list operation applied
// to a non-list value; the second covers a list merge after a set of a non-list.
constexpr char kInvalidAfterPrevious[] = "Operation is invalid after previous operation.";
constexpr char kNotAnArray[] = "You can't add an item to a non-array.";

// [[noreturn]] lets switch cases end in this call without a return statement.
[[noreturn]] void Invalid(const char* message) { throw BKInternalInconsistencyException(message); }

// Values in messages and descriptions: their JSON text where they have one.
std::string Describe(const BKValue& value) {
  // If encoding or serializing throws, the description falls back to the class name in angle
  // brackets.
  try {
    return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
  } catch (const std::exception&) {
    return std::string("<") + value.className() + ">";
  }
}

// Gives nullopt for non-objects and for objects without an id, so an element without an id never
// matches a saved object by id.
std::optional<std::string> SavedObjectId(const BKValue& value) {
  if (!value.isObject()) return std::nullopt;
  return value.object()->objectId();
}

}  // namespace

// --- set -----------------------------------------------------------------------

std::shared_ptr<BKSetOperation> BKSetOperation::setWithValue(BKValue value) {
  return std::make_shared<BKSetOperation>(std::move(value));
}

BKSetOperation::BKSetOperation(BKValue value) : value_(std::move(value)) {
  // Rejects null here, so every set carries a value and applying a set never removes the key;
  // removal is the delete operation's job.
  if (value_.isNull()) Invalid("Cannot set a nil value in a BKObject.");
}

BKValue BKSetOperation::encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const {
  return BKInternalUtils::encodeObject(value_, allowUnsaved, allowObjects);
}

// A set overrides anything pending, so the previous operation is dropped.
BKFieldOperation::Ptr BKSetOperation::mergeWithPrevious(const Ptr&) { return shared_from_this(); }

BKValue BKSetOperation::applyToValue(const BKValue&, const std::string&,
                                     const std::shared_ptr<BKObject>&) const {
  return value_;
}

std::string BKSetOperation::description() const { return "set to " + Describe(value_); }

// --- delete --------------------------------------------------------------------

std::shared_ptr<BKDeleteOperation> BKDeleteOperation::sharedInstance() {
  // Never destroyed: decoding on the client's threads may use it while the
  // process exits.
  static const auto* instance =
      new std::shared_ptr<BKDeleteOperation>(std::make_shared<BKDeleteOperation>());
  return *instance;
}

BKValue BKDeleteOperation::encodeAllowUnsavedChildren(bool, bool) const {
  return BKValue::makeMap({{"__op", "Delete"}});
}

// Deleting discards whatever was pending.
BKFieldOperation::Ptr BKDeleteOperation::mergeWithPrevious(const Ptr&) {
  return shared_from_this();
}

BKValue BKDeleteOperation::applyToValue(const BKValue&, const std::string&,
                                        const std::shared_ptr<BKObject>&) const {
  // A null result, which removes the key.
  return BKValue();
}

std::string BKDeleteOperation::description() const { return "delete"; }

// --- increment -----------------------------------------------------------------

std::shared_ptr<BKIncrementOperation> BKIncrementOperation::incrementWithAmount(BKNumber amount) {
  return std::make_shared<BKIncrementOperation>(amount);
}

BKValue BKIncrementOperation::encodeAllowUnsavedChildren(bool, bool) const {
  return BKValue::makeMap({{"__op", "Increment"}, {"amount", amount_}});
}

BKFieldOperation::Ptr BKIncrementOperation::mergeWithPrevious(const Ptr& previous) {
  // With nothing pending, the increment stands as it is.
  if (!previous) return shared_from_this();
  switch (previous->kind()) {
    // After a set of a number, the pair becomes one set of the sum: set 5 then increment 2 gives
    // set 7.
    case Kind::kSet: {
      const BKValue& value = static_cast<const BKSetOperation&>(*previous).value();
      if (!value.isNumber()) Invalid("You cannot increment a non-number.");
      return BKSetOperation::setWithValue(BKInternalUtils::addNumber(amount_, value.number()));
    }
    // After a delete, the key starts from nothing, so the amount itself becomes the set value.
    case Kind::kDelete:
      return BKSetOperation::setWithValue(amount_);
    // Two increments combine into one: by 2 then by 3 gives an increment by 5.
    case Kind::kIncrement:
      return incrementWithAmount(BKInternalUtils::addNumber(
          amount_, static_cast<const BKIncrementOperation&>(*previous).amount()));
    default:
      Invalid(kInvalidAfterPrevious);
  }
}

BKValue BKIncrementOperation::applyToValue(const BKValue& value, const std::string&,
                                           const std::shared_ptr<BKObject>&) const {
  // A missing value counts as zero: incrementing an absent key by 4 gives 4.
  if (value.isNull()) return amount_;
  if (!value.isNumber()) Invalid("You cannot increment a non-number.");
  return BKInternalUtils::addNumber(amount_, value.number());
}

std::string BKIncrementOperation::description() const {
  return "increment by " + amount_.stringValue();
}

// --- list operations ---------------------------------------------------------

BKValue BKListFieldOperation::encodeWithName(const char* name, bool allowUnsaved,
                                             bool allowObjects) const {
  // The objects go through the general encoder as one list, so nested objects follow the
  // allowUnsaved and allowObjects flags.
  return BKValue::makeMap({{"__op", name},
                           {"objects", BKInternalUtils::encodeObject(BKValue::makeList(objects_),
                                                                     allowUnsaved, allowObjects)}});
}

std::shared_ptr<BKAddOperation> BKAddOperation::addWithObjects(BKList objects) {
  return std::make_shared<BKAddOperation>(std::move(objects));
}

BKValue BKAddOperation::encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const {
  return encodeWithName("Add", allowUnsaved, allowObjects);
}

BKFieldOperation::Ptr BKAddOperation::mergeWithPrevious(const Ptr& previous) {
  if (!previous) return shared_from_this();
  switch (previous->kind()) {
    // After a set of a list, the pair becomes a set of that list with these objects appended: set
    // [1] then add [2, 3] gives set [1, 2, 3].
    case Kind::kSet: {
      const BKValue& value = static_cast<const BKSetOperation&>(*previous).value();
      if (!value.isList()) Invalid(kNotAnArray);
      BKList joined = *value.list();
      joined.insert(joined.end(), objects_.begin(), objects_.end());
      return BKSetOperation::setWithValue(BKValue::makeList(std::move(joined)));
    }
    case Kind::kDelete:
      // After a delete, the list starts empty, so the result is a set of just these objects.
      return BKSetOperation::setWithValue(objectsCopy());
    // Consecutive adds concatenate with the earlier objects first: add [1] then add [2] gives add
    // [1, 2].
    case Kind::kAdd: {
      BKList joined = static_cast<const BKAddOperation&>(*previous).objects();
      joined.insert(joined.end(), objects_.begin(), objects_.end());
      return addWithObjects(std::move(joined));
    }
    default:
      Invalid(kInvalidAfterPrevious);
  }
}

BKValue BKAddOperation::applyToValue(const BKValue& value, const std::string&,
                                     const std::shared_ptr<BKObject>&) const {
  // A missing key becomes a list of just these objects.
  if (value.isNull()) return objectsCopy();
  // A present non-list value raises the generic invalid-after-previous message, not the non-array
  // one used by merges.
  if (!value.isList()) Invalid(kInvalidAfterPrevious);
  BKList joined = *value.list();
  joined.insert(joined.end(), objects_.begin(), objects_.end());
  return BKValue::makeList(std::move(joined));
}

std::string BKAddOperation::description() const { return "add " + Describe(objectsCopy()); }

std::shared_ptr<BKAddUniqueOperation> BKAddUniqueOperation::addUniqueWithObjects(BKList objects) {
  return std::make_shared<BKAddUniqueOperation>(std::move(objects));
}

// Starts from an empty list and keeps the first occurrence of each value by equality: [a, b, a]
// becomes [a, b].
BKAddUniqueOperation::BKAddUniqueOperation(BKList objects) : BKListFieldOperation({}) {
  for (BKValue& object : objects) {
    if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) {
      objects_.push_back(std::move(object));
    }
  }
}

// Walks this operation's objects in order. A saved object whose id already appears in the list
// replaces the first element with that id, so the list holds the newer instance; otherwise it is
// appended. A value without an id is appended only when no equal element is present. For example,
// [x1, 5] with objects [x1', 5, 6], where x1' has x1's id, gives [x1', 5, 6].
BKValue BKAddUniqueOperation::addTo(const BKList& list) const {
  BKList result = list;
  for (const BKValue& element : objects_) {
    if (std::optional<std::string> id = SavedObjectId(element)) {
      auto same = std::find_if(result.begin(), result.end(),
                               [&](const BKValue& item) { return SavedObjectId(item) == id; });
      if (same != result.end()) {
        *same = element;
      } else {
        result.push_back(element);
      }
    } else if (std::find(result.begin(), result.end(), element) == result.end()) {
      result.push_back(element);
    }
  }
  return BKValue::makeList(std::move(result));
}

BKValue BKAddUniqueOperation::encodeAllowUnsavedChildren(bool allowUnsaved,
                                                         bool allowObjects) const {
  return encodeWithName("AddUnique", allowUnsaved, allowObjects);
}

BKFieldOperation::Ptr BKAddUniqueOperation::mergeWithPrevious(const Ptr& previous) {
  if (!previous) return shared_from_this();
  switch (previous->kind()) {
    case Kind::kSet: {
      const BKValue& value = static_cast<const BKSetOperation&>(*previous).value();
      if (!value.isList()) Invalid(kNotAnArray);
      // After a set of a list, the set list is run through addTo at once and the result becomes
      // one set.
      return BKSetOperation::setWithValue(addTo(*value.list()));
    }
    case Kind::kDelete:
      // After a delete, the list starts empty, so the result is a set of these objects, already
      // free of duplicates.
      return BKSetOperation::setWithValue(objectsCopy());
    case Kind::kAddUnique:
      // Two add-uniques fold by running the later one's addTo over the earlier one's objects; the
      // constructor then removes duplicates from the combined list again.
      return addUniqueWithObjects(
          *addTo(static_cast<const BKAddUniqueOperation&>(*previous).objects()).list());
    default:
      Invalid(kInvalidAfterPrevious);
  }
}

BKValue BKAddUniqueOperation::applyToValue(const BKValue& value, const std::string&,
                                           const std::shared_ptr<BKObject>&) const {
  // A missing key becomes a list of just these objects.
  if (value.isNull()) return objectsCopy();
  if (!value.isList()) Invalid(kInvalidAfterPrevious);
  return addTo(*value.list());
}

std::string BKAddUniqueOperation::description() const {
  return "addToSet " + Describe(objectsCopy());
}

std::shared_ptr<BKRemoveOperation> BKRemoveOperation::removeWithObjects(BKList objects) {
  return std::make_shared<BKRemoveOperation>(std::move(objects));
}

// Works in two passes. The first drops every element equal to one of the objects. The second
// drops, for each object with an id, the first remaining element with that same id. For example,
// removing x1', which has x1's id but is not equal to it, from [x1, x2, x1] removes only the first
// x1.
BKValue BKRemoveOperation::removeFrom(const BKList& list) const {
  BKList result;
  result.reserve(list.size());
  for (const BKValue& element : list) {
    if (std::find(objects_.begin(), objects_.end(), element) == objects_.end()) {
      result.push_back(element);
    }
  }
  for (const BKValue& object : objects_) {
    if (std::find(result.begin(), result.end(), object) != result.end()) continue;
    std::optional<std::string> id = SavedObjectId(object);
    if (!id) continue;
    auto same = std::find_if(result.begin(), result.end(),
                             [&](const BKValue& item) { return SavedObjectId(item) == id; });
    // Erases at most one element per object.
    if (same != result.end()) result.erase(same);
  }
  return BKValue::makeList(std::move(result));
}

BKValue BKRemoveOperation::encodeAllowUnsavedChildren(bool allowUnsaved, bool allowObjects) const {
  return encodeWithName("Remove", allowUnsaved, allowObjects);
}

BKFieldOperation::Ptr BKRemoveOperation::mergeWithPrevious(const Ptr& previous) {
  if (!previous) return shared_from_this();
  switch (previous->kind()) {
    case Kind::kSet: {
      const BKValue& value = static_cast<const BKSetOperation&>(*previous).value();
      if (!value.isList()) Invalid(kNotAnArray);
      // After a set of a list, the removal is applied to that list at once, giving one set.
      return BKSetOperation::setWithValue(removeFrom(*value.list()));
    }
    case Kind::kDelete:
      // Removing after a delete raises instead of producing an empty list.
      Invalid("You can't remove items from a deleted array.");
    // Consecutive removes concatenate their objects, earlier first, with duplicates kept.
    case Kind::kRemove: {
      BKList joined = static_cast<const BKRemoveOperation&>(*previous).objects();
      joined.insert(joined.end(), objects_.begin(), objects_.end());
      return removeWithObjects(std::move(joined));
    }
    default:
      Invalid(kInvalidAfterPrevious);
  }
}

BKValue BKRemoveOperation::applyToValue(const BKValue& value, const std::string&,
                                        const std::shared_ptr<BKObject>&) const {
  // Nothing to remove from: the operation's own list, as the other list
  // operations give for a missing value.
  if (value.isNull()) return objectsCopy();
  if (!value.isList()) Invalid(kInvalidAfterPrevious);
  return removeFrom(*value.list());
}

std::string BKRemoveOperation::description() const { return "remove " + Describe(objectsCopy()); }

// --- relation ----------------------------------------------------------------

std::shared_ptr<BKRelationOperation> BKRelationOperation::fromObjects(const BKList& objects,
                                                                      bool add) {
  // Every value must be a saved object. The first object's class becomes the target class, and
  // each later object must match it. Ids go into a set, so duplicates collapse. An empty list
  // gives an operation with no target class and no ids, which encoding later rejects.
  auto operation = std::make_shared<BKRelationOperation>();
  for (const BKValue& value : objects) {
    if (!value.isObject()) {
      throw BKInvalidArgumentException("All objects in a relation must have object ids.");
    }
    const BKObject& object = *value.object();
    // Taken from the first object only, before that object's id is checked.
    if (!operation->targetClass_) operation->targetClass_ = object.backendClassName();
    std::optional<std::string> id = object.objectId();
    if (!id) throw BKInvalidArgumentException("All objects in a relation must have object ids.");
    if (object.backendClassName() != *operation->targetClass_) {
      throw BKInvalidArgumentException("All objects in a relation must be of the same class.");
    }
    (add ? operation->relationsToAdd_ : operation->relationsToRemove_).insert(*id);
  }
  return operation;
}

std::shared_ptr<BKRelationOperation> BKRelationOperation::addRelationToObjects(
    const BKList& objects) {
  return fromObjects(objects, true);
}

std::shared_ptr<BKRelationOperation> BKRelationOperation::removeRelationToObjects(
    const BKList& objects) {
  return fromObjects(objects, false);
}

// For each id, makes an object of the target class without data and encodes it with allowUnsaved
// false; pointers come out in the set's sorted id order.
BKValue BKRelationOperation::pointersTo(const std::set<std::string>& ids, bool allowObjects) const {
  auto pointers = std::make_shared<BKList>();
  for (const std::string& id : ids) {
    auto reference =
        BKObject::objectWithoutDataWithClassNameObjectId(targetClass_.value_or(""), id);
    pointers->push_back(BKInternalUtils::encodeObject(BKValue(reference), false, allowObjects));
  }
  return BKValue(std::move(pointers));
}

BKValue BKRelationOperation::encodeAllowUnsavedChildren(bool, bool allowObjects) const {
  BKValue adds, removes;
  // Only a non-empty set produces a part. When both are present, they form a Batch with the add
  // first, which is also the order the Batch decoder folds them back in.
  if (!relationsToAdd_.empty()) {
    adds = BKValue::makeMap(
        {{"__op", "AddRelation"}, {"objects", pointersTo(relationsToAdd_, allowObjects)}});
  }
  if (!relationsToRemove_.empty()) {
    removes = BKValue::makeMap(
        {{"__op", "RemoveRelation"}, {"objects", pointersTo(relationsToRemove_, allowObjects)}});
  }
  if (!adds.isNull() && !removes.isNull()) {
    return BKValue::makeMap({{"__op", "Batch"}, {"ops", BKValue::makeList({adds, removes})}});
  }
  if (!adds.isNull()) return adds;
  if (!removes.isNull()) return removes;
  // Reached only when both sets are empty.
  Invalid("A BKRelationOperation was created without any data.");
}

BKFieldOperation::Ptr BKRelationOperation::mergeWithPrevious(const Ptr& previous) {
  if (!previous) return shared_from_this();
  // A relation may follow only another relation operation or nothing; a delete gets its own
  // message.
  if (previous->kind() == Kind::kDelete) Invalid("You can't modify a relation after deleting it.");
  if (previous->kind() != Kind::kRelation) Invalid(kInvalidAfterPrevious);
  const auto& earlier = static_cast<const BKRelationOperation&>(*previous);
  // Classes are compared only when the earlier operation has one, so an earlier operation built
  // from no objects accepts any class.
  if (earlier.targetClass_ && earlier.targetClass_ != targetClass_) {
    throw BKInvalidArgumentException("Related object object must be of class " +
                                     *earlier.targetClass_ + ", but " +
                                     targetClass_.value_or("(null)") + " was passed in");
  }
  // Takes this operation's own sets and rebuilds them from empty: the earlier operation's changes
  // first, then this one's. Each add removes the id from the removes, and each remove takes it out
  // of the adds. For example, earlier add {a, b} then own remove {b} gives add {a}, remove {b}.
  std::set<std::string> ownAdds = std::move(relationsToAdd_);
  std::set<std::string> ownRemoves = std::move(relationsToRemove_);
  relationsToAdd_.clear();
  relationsToRemove_.clear();
  auto fold = [&](const std::set<std::string>& adds, const std::set<std::string>& removes) {
    for (const std::string& id : adds) {
      relationsToRemove_.erase(id);
      relationsToAdd_.insert(id);
    }
    for (const std::string& id : removes) {
      relationsToAdd_.erase(id);
      relationsToRemove_.insert(id);
    }
  };
  fold(earlier.relationsToAdd_, earlier.relationsToRemove_);
  fold(ownAdds, ownRemoves);
  // The merged operation is this same instance holding both operations' changes; the earlier
  // operation is only read and keeps its sets.
  return shared_from_this();
}

BKValue BKRelationOperation::applyToValue(const BKValue& value, const std::string& key,
                                          const std::shared_ptr<BKObject>& object) const {
  // With no relation yet, one is made for the holder and key, or a standalone one when there is no
  // holder, and it gets this operation's target class.
  if (value.isNull()) {
    std::shared_ptr<BKRelation> relation = object ? BKRelation::relationForObject(object, key)
                                                  : BKRelation::relationWithTargetClass({});
    relation->setTargetClass(targetClass_);
    return relation;
  }
  if (!value.isRelation()) Invalid(kInvalidAfterPrevious);
  // An operation without a target class leaves an existing relation untouched.
  if (!targetClass_) return value;
  BKRelation& relation = *value.relation();
  // An existing relation that has a target class must match this operation's class; one without a
  // target class takes this operation's class, changed through the shared value that is returned.
  if (relation.targetClass()) {
    if (*relation.targetClass() != *targetClass_) {
      throw BKInvalidArgumentException("Related object object must be of class " +
                                       *relation.targetClass() + ", but " + *targetClass_ +
                                       " was passed in");
    }
  } else {
    relation.setTargetClass(targetClass_);
  }
  return value;
}

std::string BKRelationOperation::description() const {
  // Joins the ids with commas in set order: add {a, b} shows as add:(a, b), and an empty set shows
  // as ().
  auto join = [](const std::set<std::string>& ids) {
    std::string text = "(";
    for (const std::string& id : ids) text += (text.size() > 1 ? ", " : "") + id;
    return text + ")";
  };
  return "BKRelationOperation<" + targetClass_.value_or("(null)") +
         "> add:" + join(relationsToAdd_) + " remove:" + join(relationsToRemove_);
}

}  // namespace humvolt
