/*
 * Keeps an object's key values as server data plus queued field operations, and reconciles them
 * with fetch and save replies. serverData_ holds the last known server values. operationSetQueue_
 * holds sets of pending operations: new changes go into the back set, and startSave pushes a fresh
 * set so that edits made during a save stay apart. estimatedData_ is always the server data with
 * every queued set applied in order. Containers held as values are snapshotted, so edits made in
 * place turn into set operations when dirtiness is checked or a save starts. A global registry
 * maps class names to factories for makeInstance.
 */
#include "backend/BKObject.hpp"

#include <set>
#include <unordered_set>

#include "backend/BKACL.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKJSONCacheItem.hpp"
#include "backend/internal/BKLocalIdManager.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Throws instead of aborting, so callers get a BKInternalInconsistencyException they can catch.
[[noreturn]] void Assert(const std::string& message) {
  throw BKInternalInconsistencyException(message);
}

// A date passes through unchanged and a string is parsed. Any other type gives nullopt, which
// clears the date field in the callers.
std::optional<BKDate> DateFrom(const BKValue& value, bool precise) {
  if (value.isDate()) return value.date();
  if (!value.isString()) return std::nullopt;
  return precise ? BKInternalUtils::preciseDateFromString(value.string())
                 : BKInternalUtils::impreciseDateFromString(value.string());
}

// Every object reachable from `value` (lists, maps, and the values of the
// objects found), each once.
void CollectObjects(const BKValue& value, std::unordered_set<const BKObject*>& seen,
                    std::vector<std::shared_ptr<BKObject>>& found) {
  if (value.isObject()) {
    // The seen set stops cycles from recursing forever. mergeFromServer seeds it with the object
    // itself, so that object is never collected.
    if (!seen.insert(value.object().get()).second) return;
    found.push_back(value.object());
  } else if (value.isList()) {
    for (const BKValue& element : *value.list()) CollectObjects(element, seen, found);
  } else if (value.isMap()) {
    for (const auto& entry : *value.map()) CollectObjects(entry.second, seen, found);
  }
}

}  // namespace

// --- Class registry -------------------------------------------------------------

namespace {

struct Registered {
  std::string typeName;
  std::function<std::shared_ptr<BKObject>()> make;
  std::function<bool(const BKObject&)> isKindOf;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, Registered>& Registry() {  // guarded by RegistryLock()
  // Allocated once and never deleted, so the map stays usable by other static objects during
  // program exit.
  static auto* registry = new std::map<std::string, Registered>;
  return *registry;
}

}  // namespace

void BKObject::registerSubclassInfo(const SubclassInfo& info) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto found = Registry().find(info.className);
  // Only a second registration of the same class name under a different type needs a decision.
  // Re-registering the same type just overwrites the entry.
  if (found != Registry().end() && found->second.typeName != info.typeName) {
    // Samples are built under the registry lock, so a factory must not touch the registry.
    std::shared_ptr<BKObject> registeredSample = found->second.make();
    std::shared_ptr<BKObject> newSample = info.make();
    // The registered class already is this one or a subclass of it.
    if (info.isKindOf(*registeredSample)) return;
    if (!found->second.isKindOf(*newSample)) {
      Assert(StringPrintf(
          "Tried to register both %s and %s as the native BKObject subclass of %s. Cannot "
          "determine the right class to use because neither inherits from the other.",
          found->second.typeName.c_str(), info.typeName.c_str(), info.className.c_str()));
    }
  }
  // Reached when there is no entry, the same type is registered again, or the new type is a
  // subclass of the registered one. In each case the new entry replaces the old, so the most
  // derived class wins.
  Registry()[info.className] = Registered{info.typeName, info.make, info.isKindOf};
}

void BKObject::unregisterSubclassInfo(const std::string& className, const std::string& typeName) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto found = Registry().find(className);
  // Erases only when the type matches, so unregistering a class that lost its slot to a subclass
  // leaves the subclass registered.
  if (found != Registry().end() && found->second.typeName == typeName) Registry().erase(found);
}

void BKObject::assertSubclassInfoIsRegistered(const SubclassInfo& info) {
  std::function<std::shared_ptr<BKObject>()> make;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    auto found = Registry().find(info.className);
    // The factory is copied out and called after the non-recursive lock is released, so a factory
    // that registers classes does not deadlock.
    if (found != Registry().end()) make = found->second.make;
  }
  // Fails when nothing is registered, and also when the registered class is neither this type nor
  // a subclass of it.
  if (!make || !info.isKindOf(*make())) {
    Assert(
        StringPrintf("The class %s must be registered with registerSubclass before using Backend",
                     info.typeName.c_str()));
  }
}

std::shared_ptr<BKObject> BKObject::makeInstance(const std::string& className) {
  std::function<std::shared_ptr<BKObject>()> make;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    auto found = Registry().find(className);
    if (found != Registry().end()) make = found->second.make;
  }
  // Names with no registration fall back to a plain BKObject that carries the name.
  return make ? make() : std::make_shared<BKObject>(className);
}

// --- Creation ------------------------------------------------------------------

BKObject::BKObject(std::string className) : className_(std::move(className)) {}

std::shared_ptr<BKObject> BKObject::objectWithClassName(const std::string& className) {
  // Only a leading underscore is refused; an empty name passes this check.
  if (!className.empty() && className[0] == '_') {
    throw BKInvalidArgumentException(
        "Invalid class name. Class names cannot start with an underscore.");
  }
  std::shared_ptr<BKObject> object = makeInstance(className);
  // The default ACL goes through setObject, so it becomes a pending operation and the new object
  // starts out dirty.
  if (std::shared_ptr<BKACL> acl = BKACL::defaultACL()) object->setACL(acl);
  return object;
}

std::shared_ptr<BKObject> BKObject::objectWithClassName(const std::string& className,
                                                        const BKMap& dictionary) {
  std::shared_ptr<BKObject> object = objectWithClassName(className);
  // Each entry goes through setObject, so a null value throws and each key becomes a pending set
  // operation.
  for (const auto& [key, value] : dictionary) object->setObject(value, key);
  return object;
}

std::shared_ptr<BKObject> BKObject::makeReference(const std::string& className) {
  std::shared_ptr<BKObject> object = makeInstance(className);
  Lock hold(object->lock_);
  // A constructor that set values would leave operations in the back set, and these would wrongly
  // mark the reference as dirty.
  if (!object->operationSetQueue_.back().empty()) {
    Assert(StringPrintf("The init method of %s set values on the object, which is not allowed.",
                        className.c_str()));
  }
  // The object becomes an unfetched pointer: reading any key throws until a fetch marks it
  // available.
  object->hasBeenFetched_ = false;
  object->dirty_ = false;
  object->createdAsPointer_ = true;
  return object;
}

std::shared_ptr<BKObject> BKObject::objectWithoutDataWithClassNameObjectId(
    const std::string& className, const std::optional<std::string>& objectId) {
  std::shared_ptr<BKObject> object = makeReference(className);
  Lock hold(object->lock_);
  object->objectId_ = objectId;
  return object;
}

std::shared_ptr<BKObject> BKObject::objectWithoutDataWithClassNameLocalId(
    const std::string& className, const std::string& localId) {
  std::shared_ptr<BKObject> object = makeReference(className);
  Lock hold(object->lock_);
  object->localId_ = localId;
  return object;
}

// --- Identity ------------------------------------------------------------------

std::optional<std::string> BKObject::objectId() const {
  Lock hold(lock_);
  return objectId_;
}

void BKObject::setObjectId(const std::optional<std::string>& objectId) {
  Lock hold(lock_);
  // Any id change marks the object dirty. Once a real id arrives, the manager records the link
  // between the local id and the new id, and the local id is dropped. Passing nullopt keeps the
  // local id.
  dirty_ = true;
  objectId_ = objectId;
  if (localId_ && objectId) {
    BKLocalIdManager::defaultInstance().setObjectIdForLocalId(*objectId, *localId_);
    localId_.reset();
  }
}

std::optional<std::string> BKObject::localId() const {
  Lock hold(lock_);
  return localId_;
}

std::optional<BKDate> BKObject::createdAt() const {
  Lock hold(lock_);
  return createdAt_;
}

std::optional<BKDate> BKObject::updatedAt() const {
  Lock hold(lock_);
  return updatedAt_;
}

// --- Key access ------------------------------------------------------------------

bool BKObject::isDataAvailableForKeyLocked(const std::string& key) const {
  // A fully fetched object has every key available. Otherwise each key is available only after a
  // set, a pointer or a fetch has flagged it.
  if (hasBeenFetched_) return true;
  auto found = dataAvailability_.find(key);
  return found != dataAvailability_.end() && found->second;
}

BKValue BKObject::objectForKey(const std::string& key) {
  Lock hold(lock_);
  if (!isDataAvailableForKeyLocked(key)) {
    Assert(StringPrintf("Key \"%s\" has no data.  Call fetchIfNeeded before getting its value.",
                        key.c_str()));
  }
  BKValue value = estimatedData_.get(key);
  // A shared ACL is swapped for an unshared copy stored with setObject, so later edits cannot
  // reach other holders. This records a set operation on "ACL".
  if (key == "ACL" && value.isACL() && value.acl()->isShared()) {
    BKValue copy(value.acl()->createUnsharedCopy());
    setObject(copy, key);
    return copy;
  }
  // The relation is told its parent and key each time it is read.
  if (value.isRelation()) value.relation()->ensureParentAndKey(weak_from_this().lock(), key);
  return value;
}

void BKObject::setObject(const BKValue& value, const std::string& key) {
  if (value.isNull()) {
    throw BKInvalidArgumentException(
        "Can't use nil for keys or values on BKObject. Use NSNull for values.");
  }
  if (value.isFieldOperation()) {
    performOperation(value.fieldOperation(), key);
    return;
  }
  BKInternalUtils::assertValidClassForValue(value);
  performOperation(BKSetOperation::setWithValue(value), key);
}

void BKObject::removeObjectForKey(const std::string& key) {
  Lock hold(lock_);
  // A delete is recorded only when the estimate currently has a value for the key, so removing a
  // missing key queues nothing.
  if (!estimatedData_.get(key).isNull()) {
    performOperation(BKDeleteOperation::sharedInstance(), key);
  }
}

void BKObject::addObject(const BKValue& object, const std::string& key) {
  // Each single-object form wraps its value in a one-element list and uses the list operation.
  addObjectsFromArray(BKList{object}, key);
}
void BKObject::addObjectsFromArray(const BKList& objects, const std::string& key) {
  performOperation(BKAddOperation::addWithObjects(objects), key);
}
void BKObject::addUniqueObject(const BKValue& object, const std::string& key) {
  addUniqueObjectsFromArray(BKList{object}, key);
}
void BKObject::addUniqueObjectsFromArray(const BKList& objects, const std::string& key) {
  performOperation(BKAddUniqueOperation::addUniqueWithObjects(objects), key);
}
void BKObject::removeObject(const BKValue& object, const std::string& key) {
  removeObjectsInArray(BKList{object}, key);
}
void BKObject::removeObjectsInArray(const BKList& objects, const std::string& key) {
  performOperation(BKRemoveOperation::removeWithObjects(objects), key);
}
void BKObject::incrementKey(const std::string& key) { incrementKey(key, BKNumber(1)); }
void BKObject::incrementKey(const std::string& key, BKNumber amount) {
  performOperation(BKIncrementOperation::incrementWithAmount(amount), key);
}

std::shared_ptr<BKRelation> BKObject::relationForKey(const std::string& key) {
  Lock hold(lock_);
  // Builds a new relation on each call. The target class is copied from a relation already stored
  // under the key, if there is one.
  auto relation = BKRelation::relationForObject(weak_from_this().lock(), key);
  BKValue current = estimatedData_.get(key);
  if (current.isRelation()) relation->setTargetClass(current.relation()->targetClass());
  return relation;
}

std::shared_ptr<BKACL> BKObject::ACL() {
  BKValue value = objectForKey("ACL");
  return value.isACL() ? value.acl() : nullptr;
}

void BKObject::setACL(const std::shared_ptr<BKACL>& acl) { setObject(BKValue(acl), "ACL"); }

std::vector<std::string> BKObject::allKeys() {
  Lock hold(lock_);
  return estimatedData_.keys();
}

bool BKObject::isDataAvailable() {
  Lock hold(lock_);
  return hasBeenFetched_;
}

bool BKObject::isDataAvailableForKey(const std::string& key) {
  Lock hold(lock_);
  return isDataAvailableForKeyLocked(key);
}

bool BKObject::isDirty() { return isDirty(true); }

bool BKObject::isDirty(bool includeChildren) {
  // Objects may point at each other in cycles; each is asked once per test.
  thread_local std::set<const BKObject*>* visiting = nullptr;
  std::set<const BKObject*> mine;
  bool outermost = visiting == nullptr;
  if (outermost) visiting = &mine;
  struct Reset {
    bool outermost;
    ~Reset() {
      if (outermost) visiting = nullptr;
    }
  } reset{outermost};
  if (!visiting->insert(this).second) return false;

  Lock hold(lock_);
  // Edits made in place are turned into operations first, so they count as dirty.
  checkForChangesToMutableContainers();
  if (dirty_ || !operationSetQueue_.back().empty()) return true;
  if (!includeChildren) return false;
  for (const auto& entry : estimatedData_) {
    // Only objects stored directly under a key are checked; objects inside lists or maps are not.
    if (entry.second.isObject() && entry.second.object()->isDirty(true)) return true;
  }
  return false;
}

bool BKObject::isDirtyForKey(const std::string& key) {
  Lock hold(lock_);
  BKValue value = estimatedData_.get(key);
  // Checks only this key's container before looking in the pending set.
  checkForChangesToMutableContainer(value, key);
  return operationSetQueue_.back().count(key) != 0;
}

std::string BKObject::description() {
  Lock hold(lock_);
  auto idText = [](const std::optional<std::string>& id) { return id ? *id : std::string("new"); };
  // An unsaved object without a local id shows as "<Item:new:(null)> {" for a class named Item.
  std::string text =
      "<" + className_ + ":" + idText(objectId_) + ":" + localId_.value_or("(null)") + "> {";
  for (const auto& [key, value] : estimatedData_) {
    text += "\n    " + key + " = ";
    if (value.isObject()) {
      text +=
          "<" + value.object()->backendClassName() + ":" + idText(value.object()->objectId()) + ">";
    } else {
      try {
        text += BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
      } catch (const std::exception&) {
        // Values that cannot be encoded to JSON are shown by their class name instead.
        text += std::string("<") + value.className() + ">";
      }
    }
    text += ";";
  }
  return text + (estimatedData_.empty() ? "}" : "\n}");
}

// --- Operations and the estimate -----------------------------------------------

void BKObject::performOperation(const BKFieldOperation::Ptr& operation, const std::string& key) {
  Lock hold(lock_);
  std::shared_ptr<BKObject> self = weak_from_this().lock();
  // The operation is applied to the current estimate, not to the server data.
  BKValue newValue = operation->applyToValue(estimatedData_.get(key), key, self);
  OperationSet& current = operationSetQueue_.back();
  auto previous = current.find(key);
  // Merge before storing anything, so that an operation that cannot follow
  // the pending one leaves the object as it was.
  BKFieldOperation::Ptr merged =
      operation->mergeWithPrevious(previous == current.end() ? nullptr : previous->second);
  if (newValue.isNull()) {
    estimatedData_.erase(key);
  } else {
    estimatedData_.set(key, newValue);
  }
  current[key] = std::move(merged);
  // Snapshots a new container value, so later in-place edits are measured against it.
  checkpointMutableContainer(newValue);
  dataAvailability_[key] = true;
}

BKObject::OperationSet BKObject::currentOperations() {
  Lock hold(lock_);
  return operationSetQueue_.back();
}

size_t BKObject::operationSetCount() {
  Lock hold(lock_);
  return operationSetQueue_.size();
}

BKObject::OperationSet BKObject::startSave() {
  Lock hold(lock_);
  checkForChangesToMutableContainers();
  // The saved set is copied and a fresh empty set is pushed behind it. mergeAfterSave later
  // removes the front set, and changes made during the save land in the new back set.
  OperationSet saving = operationSetQueue_.back();
  operationSetQueue_.emplace_back();
  return saving;
}

void BKObject::applyOperationsTo(const OperationSet& operations, BKMap& data) {
  std::shared_ptr<BKObject> self = weak_from_this().lock();
  for (const auto& [key, operation] : operations) {
    BKValue value = operation->applyToValue(data.get(key), key, self);
    // An operation that yields null, such as a delete, removes the key rather than storing null.
    if (value.isNull()) {
      data.erase(key);
    } else {
      data.set(key, std::move(value));
    }
  }
}

void BKObject::rebuildEstimatedData() {
  // The estimate is rebuilt from the server data with every queued set applied, oldest first, so
  // pending changes still show after a merge.
  estimatedData_ = serverData_;
  for (const OperationSet& operations : operationSetQueue_) {
    applyOperationsTo(operations, estimatedData_);
  }
}

// --- Change tracking of mutable containers -------------------------------------

void BKObject::checkpointMutableContainer(const BKValue& value) {
  if (!BKInternalUtils::isContainerClass(value)) return;
  // Snapshots are keyed by the container's identity, not by key, so one container held under two
  // keys has one snapshot.
  hashedObjectsCache_[value.identity()] = Snapshot{value, BKJSONCacheItem::cacheFromObject(value)};
}

void BKObject::checkpointAllMutableContainers() {
  for (const auto& entry : estimatedData_) checkpointMutableContainer(entry.second);
}

void BKObject::checkForChangesToMutableContainer(const BKValue& value, const std::string& key) {
  if (!BKInternalUtils::isContainerClass(value)) {
    // A key that no longer holds a container drops any snapshot kept under its value's identity.
    if (value.identity()) hashedObjectsCache_.erase(value.identity());
    return;
  }
  auto found = hashedObjectsCache_.find(value.identity());
  if (found == hashedObjectsCache_.end()) {
    // Every container put into the estimate is snapshotted by performOperation or the merges, so a
    // missing snapshot means that rule was broken.
    Assert("BKObject contains container item that isn't cached.");
  }
  auto fresh = BKJSONCacheItem::cacheFromObject(value);
  // Changed content is set again, which records a set operation and takes a fresh snapshot.
  if (!fresh->isEqualTo(*found->second.item)) setObject(value, key);
}

void BKObject::checkForChangesToMutableContainers() {
  // Iterates over a copy because setObject changes estimatedData_ while the loop runs.
  BKMap snapshot = estimatedData_;
  for (const auto& [key, value] : snapshot) checkForChangesToMutableContainer(value, key);
  std::unordered_set<const void*> held;
  for (const auto& entry : estimatedData_) held.insert(entry.second.identity());
  // Drops the snapshots of containers the object no longer holds.
  for (auto it = hashedObjectsCache_.begin(); it != hashedObjectsCache_.end();) {
    it = held.count(it->first) ? std::next(it) : hashedObjectsCache_.erase(it);
  }
}

// --- Merges --------------------------------------------------------------------

void BKObject::mergeFromServer(const BKValue& result, bool completeData) {
  if (completeData) hasBeenFetched_ = true;

  // Top-level id and dates. A date that cannot be parsed clears the field.
  if (BKValue id = result.get("id"); id.isString()) setObjectId(id.string());
  if (BKValue date = result.get("updated_at"); !date.isNull()) updatedAt_ = DateFrom(date, false);
  if (BKValue date = result.get("created_at"); !date.isNull()) createdAt_ = DateFrom(date, false);

  if (BKValue pointers = result.get("pointers"); pointers.isMap()) {
    for (const auto& [key, pair] : *pointers.map()) {
      // Each pointer is [className, objectId]; malformed entries are skipped. Each valid one is
      // stored as an unfetched reference.
      if (!pair.isList() || pair.list()->size() < 2) continue;
      const BKValue& className = (*pair.list())[0];
      const BKValue& objectId = (*pair.list())[1];
      if (!className.isString() || !objectId.isString()) continue;
      serverData_.set(key, BKValue(objectWithoutDataWithClassNameObjectId(className.string(),
                                                                          objectId.string())));
      dataAvailability_[key] = true;
    }
  }

  BKValue data = result.get("data");
  if (data.isMap()) {
    // Children already fetched keep their identity and data.
    std::map<std::string, std::shared_ptr<BKObject>> fetched;
    {
      std::unordered_set<const BKObject*> seen{this};
      std::vector<std::shared_ptr<BKObject>> found;
      for (const auto& entry : estimatedData_) CollectObjects(entry.second, seen, found);
      for (const auto& child : found) {
        std::optional<std::string> id = child->objectId();
        // Only children that have an id and have been fetched are collected. Objects in the reply
        // with the same id are swapped for these instances, so their loaded data is not replaced
        // by bare pointers.
        if (id && child->isDataAvailable()) fetched.emplace(*id, child);
      }
    }
    for (const auto& [key, value] : *data.map()) {
      if (key == "objectId") {
        if (value.isString()) setObjectId(value.string());
      } else if (key == "createdAt") {
        createdAt_ = DateFrom(value, true);
      } else if (key == "updatedAt") {
        updatedAt_ = DateFrom(value, true);
      } else if (key == "ACL") {
        // A map becomes a BKACL. It is snapshotted as a possible container, since it could be
        // edited in place.
        BKValue acl = value.isMap() ? BKValue(BKACL::ACLWithDictionary(*value.map())) : value;
        serverData_.set("ACL", acl);
        checkpointMutableContainer(acl);
      } else {
        BKValue merged = value;
        if (!fetched.empty()) {
          merged = BKInternalUtils::traverseObject(value, [&](const BKValue& item) -> BKValue {
            if (!item.isObject()) return item;
            std::optional<std::string> id = item.object()->objectId();
            if (!id) return item;
            auto existing = fetched.find(*id);
            return existing == fetched.end() ? item : BKValue(existing->second);
          });
        }
        serverData_.set(key, merged);
        dataAvailability_[key] = true;
      }
    }
  }
  // When the reply has no update date, the creation date is used for it.
  if (!updatedAt_ && createdAt_) updatedAt_ = createdAt_;
  // Only the flag set by setObjectId is cleared here; queued operations still keep the object
  // dirty.
  dirty_ = false;
}

void BKObject::mergeAfterFetch(const BKValue& result, bool completeData) {
  Lock hold(lock_);
  // In-place edits become operations before the merge, so the rebuild keeps them.
  checkForChangesToMutableContainers();
  mergeFromServer(result, completeData);
  if (completeData) {
    // Keys the reply no longer names are gone on the server. A partial reply
    // (selected keys) says nothing about the others, so they are kept.
    BKValue data = result.get("data");
    BKValue pointers = result.get("pointers");
    for (const std::string& key : serverData_.keys()) {
      // A key counts as named when it appears in either "data" or "pointers".
      bool named = (data.isMap() && data.map()->contains(key)) ||
                   (pointers.isMap() && pointers.map()->contains(key));
      if (!named) {
        serverData_.erase(key);
        dataAvailability_.erase(key);
      }
    }
  }
  rebuildEstimatedData();
  checkpointAllMutableContainers();
}

void BKObject::mergeAfterFetchWithSelectedKeys(
    const BKValue& result, const std::optional<std::vector<std::string>>& selectedKeys) {
  Lock hold(lock_);
  // Having no selected keys means the reply is a complete fetch.
  mergeAfterFetch(result, !selectedKeys.has_value());
  if (selectedKeys) {
    // Selected keys are marked available even when the reply left them out, because they are
    // absent on the server.
    for (const std::string& key : *selectedKeys) dataAvailability_[key] = true;
  }
}

void BKObject::mergeAfterSave(const BKValue& result) {
  Lock hold(lock_);
  // A save must be in progress, meaning startSave pushed a set behind the one being saved.
  if (operationSetQueue_.size() < 2) Assert("mergeAfterSave called without a save under way.");
  if (result.isNull()) {
    // Fold the unsaved set into the next one; computed first so that a
    // failure leaves the queue as it was.
    const OperationSet& removed = operationSetQueue_.front();
    OperationSet next = operationSetQueue_[1];
    for (const auto& [key, operation] : removed) {
      auto found = next.find(key);
      // On a failed save (null result), each failed operation becomes the previous of the next
      // set's operation on the same key. The failed changes are then sent with the next save. The
      // estimate already included both sets, so it needs no rebuild.
      next[key] = found == next.end() ? operation : found->second->mergeWithPrevious(operation);
    }
    operationSetQueue_.erase(operationSetQueue_.begin());
    operationSetQueue_.front() = std::move(next);
    return;
  }
  OperationSet removed = std::move(operationSetQueue_.front());
  operationSetQueue_.erase(operationSetQueue_.begin());
  checkForChangesToMutableContainers();
  // On success, the saved operations become server state. The reply is then merged as partial
  // data, and the estimate is rebuilt from the sets still queued.
  applyOperationsTo(removed, serverData_);
  mergeFromServer(result, false);
  rebuildEstimatedData();
  checkpointAllMutableContainers();
}

void BKObject::mergeFromObject(const std::shared_ptr<BKObject>& other) {
  if (!other || other.get() == this) return;
  // Locks both objects together in a way that avoids deadlock when two threads merge in opposite
  // directions.
  std::scoped_lock hold(lock_, other->lock_);
  // Allowed only when no save is in progress, since the pending changes are dropped below.
  if (operationSetQueue_.size() != 1) Assert("Attempt to mergeFromObject during a save.");
  objectId_ = other->objectId_;
  createdAt_ = other->createdAt_;
  updatedAt_ = other->updatedAt_;
  serverData_ = other->serverData_;
  for (const auto& entry : serverData_) checkpointMutableContainer(entry.second);
  // Pending changes are discarded, and the estimate becomes a copy of the other object's server
  // data.
  operationSetQueue_.assign(1, OperationSet{});
  dirty_ = false;
  rebuildEstimatedData();
}

// --- Local ids -------------------------------------------------------------------

std::string BKObject::getOrCreateLocalId() {
  Lock hold(lock_);
  if (localId_) return *localId_;
  // Only objects without a server id get a local id.
  if (objectId_) Assert("A localId should not be created for an object with an objectId.");
  localId_ = BKLocalIdManager::defaultInstance().createLocalId();
  return *localId_;
}

void BKObject::resolveLocalId() {
  Lock hold(lock_);
  if (!localId_) Assert("Tried to resolve a localId for an object with no localId.");
  std::optional<std::string> objectId =
      BKLocalIdManager::defaultInstance().objectIdForLocalId(*localId_);
  if (!objectId) Assert("Tried to save an object with a pointer to a new, unsaved object.");
  localId_.reset();
  // Swaps the local id for the server id without marking the object dirty, unlike setObjectId.
  objectId_ = objectId;
}

}  // namespace humvolt
