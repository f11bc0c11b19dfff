#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "backend/internal/BKError.hpp"
#include "backend/internal/BKFieldOperation.hpp"
#include "backend/internal/BKMulticastDelegate.hpp"
#include "backend/internal/BKTaskQueue.hpp"
#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKACL;
class BKCommand;
class BKCommandCache;
class BKFile;
class BKJSONCacheItem;
class BKQuery;
class BKRelation;

// A subclass of BKObject that names its backend class:
//   class App : public BKObject {
//    public:
//     static std::string backendClassName() { return "Apps"; }
//     App() : BKObject(backendClassName()) {}
//   };
//   BKObject::registerSubclass<App>();
template <class T>
concept BKSubclassing =
    std::derived_from<T, BKObject> && std::default_initializable<T> && requires {
  { T::backendClassName() } -> std::convertible_to<std::string>;
};

// The backend's record: a class name, an object id once saved, and keyed
// values. It keeps what the backend last said (server data) apart from the
// caller's changes since (queued field operations), and shows the caller the
// estimate of both (estimated data).
//
// Invariant, whenever lock_ is free: estimatedData_ is serverData_ with every
// set of operationSetQueue_ applied, oldest first.
//
// Thread-safe: every member takes the object's own recursive lock, so
// operations nest; some take a child object's lock while holding this one
// (dirtiness with children, the merge's search for fetched children, the
// collection of dirty children before a save). Values handed out (lists,
// maps) are shared with the object: change them only on one thread, then let
// the object notice (isDirty, a merge).
//
// Misuse raises BKInvalidArgumentException or
// BKInternalInconsistencyException with the messages documented below;
// nothing is changed when a precondition fails.
class BKObject : public std::enable_shared_from_this<BKObject> {
 public:
  using OperationSet = std::map<std::string, BKFieldOperation::Ptr>;

  // --- Creation ------------------------------------------------------------
  // A new object (fetched and dirty), of the registered subclass for the name
  // when there is one. Raises BKInvalidArgumentException "Invalid class name.
  // Class names cannot start with an underscore." for a name beginning "_".
  static std::shared_ptr<BKObject> objectWithClassName(const std::string& className);
  // A new object with each entry set through setObject.
  static std::shared_ptr<BKObject> objectWithClassName(const std::string& className,
                                                       const BKMap& dictionary);
  // A reference without data (not fetched, not dirty) to a saved object.
  static std::shared_ptr<BKObject> objectWithoutDataWithClassNameObjectId(
      const std::string& className, const std::optional<std::string>& objectId);
  // A reference without data to an unsaved object known by its local id.
  static std::shared_ptr<BKObject> objectWithoutDataWithClassNameLocalId(
      const std::string& className, const std::string& localId);

  // The subclass forms (object, objectWithoutDataWithObjectId); `query` is
  // BKQuery::queryForSubclass<T>(). Registration is checked first.
  template <BKSubclassing T>
  static std::shared_ptr<T> object() {
    assertSubclassIsRegistered<T>();
    return std::dynamic_pointer_cast<T>(objectWithClassName(T::backendClassName()));
  }
  template <BKSubclassing T>
  static std::shared_ptr<T> objectWithoutDataWithObjectId(const std::string& objectId) {
    assertSubclassIsRegistered<T>();
    return std::dynamic_pointer_cast<T>(
        objectWithoutDataWithClassNameObjectId(T::backendClassName(), objectId));
  }

  // --- Class registry --------------------------------------------------------
  // Registers T as the class made for its backend class name. Registering
  // a class twice, or a superclass after its subclass, changes nothing;
  // registering two classes neither of which inherits from the other under
  // one name asserts "Tried to register both %s and %s as the native BKObject
  // subclass of %s. Cannot determine the right class to use because neither
  // inherits from the other.".
  template <BKSubclassing T>
  static void registerSubclass() {
    registerSubclassInfo(infoFor<T>());
  }
  // Removes the entry when it maps to T itself.
  template <BKSubclassing T>
  static void unregisterSubclass() {
    unregisterSubclassInfo(T::backendClassName(), typeid(T).name());
  }
  // Asserts "The class %s must be registered with registerSubclass before
  // using Backend" unless T or a subclass of T is registered.
  template <BKSubclassing T>
  static void assertSubclassIsRegistered() {
    assertSubclassInfoIsRegistered(infoFor<T>());
  }

  explicit BKObject(std::string className);
  virtual ~BKObject() = default;
  BKObject(const BKObject&) = delete;
  BKObject& operator=(const BKObject&) = delete;

  // --- Identity --------------------------------------------------------------
  const std::string& backendClassName() const { return className_; }
  std::optional<std::string> objectId() const;
  // Marks the object dirty; when it had a local id, records local id →
  // object id in the local id manager and forgets the local id.
  void setObjectId(const std::optional<std::string>& objectId);
  std::optional<std::string> localId() const;
  std::optional<BKDate> createdAt() const;
  std::optional<BKDate> updatedAt() const;

  // --- Key access ------------------------------------------------------------
  // The estimated value (null when absent). Raises
  // BKInternalInconsistencyException `Key "%s" has no data.  Call
  // fetchIfNeeded before getting its value.` when the key's data is not
  // available. A shared access list under "ACL" is first replaced by an
  // unshared copy; a relation is bound to this object and key.
  BKValue objectForKey(const std::string& key);
  // Raises BKInvalidArgumentException "Can't use nil for keys or values on
  // BKObject. Use NSNull for values." for a null value, and "BKObject values
  // may not have class: %s" for a kind objects cannot hold. A field
  // operation value is performed as it is.
  void setObject(const BKValue& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void addObject(const BKValue& object, const std::string& key);
  void addObjectsFromArray(const BKList& objects, const std::string& key);
  void addUniqueObject(const BKValue& object, const std::string& key);
  void addUniqueObjectsFromArray(const BKList& objects, const std::string& key);
  void removeObject(const BKValue& object, const std::string& key);
  void removeObjectsInArray(const BKList& objects, const std::string& key);
  void incrementKey(const std::string& key);
  void incrementKey(const std::string& key, BKNumber amount);
  std::shared_ptr<BKRelation> relationForKey(const std::string& key);
  std::shared_ptr<BKACL> ACL();
  void setACL(const std::shared_ptr<BKACL>& acl);
  std::vector<std::string> allKeys();

  bool isDataAvailable();
  bool isDataAvailableForKey(const std::string& key);
  bool isDirty();
  bool isDirty(bool includeChildren);
  bool isDirtyForKey(const std::string& key);

  // "<Apps:objectId:localId> {key = value; ...}", object values shown as
  // "<Class:objectId>" ("new" for no object id).
  std::string description();

  // --- Machinery of queries and saves ----------------------------------------
  // Applies the operation to the estimate and folds it into the current set.
  void performOperation(const BKFieldOperation::Ptr& operation, const std::string& key);
  // A copy of the current (last) operation set.
  OperationSet currentOperations();
  size_t operationSetCount();
  // Starts a save: the current set becomes the one being saved and a new
  // empty set collects later changes. Returns a copy of the set to save.
  OperationSet startSave();

  // Merges a decoded fetch result ("data", or the older "id",
  // "created_at", "updated_at", "pointers"); keys the result does not name
  // are dropped when `completeData`.
  void mergeAfterFetch(const BKValue& result, bool completeData);
  // Complete data exactly when `selectedKeys` is nullopt; each selected key
  // becomes available.
  void mergeAfterFetchWithSelectedKeys(const BKValue& result,
                                       const std::optional<std::vector<std::string>>& selectedKeys);
  // Folds the first operation set into the server data (a result: the save
  // succeeded) or into the next set (null: it failed).
  void mergeAfterSave(const BKValue& result);
  // Takes over another instance's server state. Asserts "Attempt to
  // mergeFromObject during a save." while a save is under way.
  void mergeFromObject(const std::shared_ptr<BKObject>& other);

  // The local id, created through the local id manager on first call.
  // Asserts "A localId should not be created for an object with an
  // objectId." when the object is saved.
  std::string getOrCreateLocalId();
  // Replaces the local id by its object id. Asserts "Tried to resolve a
  // localId for an object with no localId."; raises "Tried to save an
  // object with a pointer to a new, unsaved object." when it has none yet.
  void resolveLocalId();

  // Serialises this object's saves, fetches and deletes.
  BKTaskQueue& taskQueue() { return taskQueue_; }

  // --- Saving, fetching and deleting (BKObjectSaving.cpp) ----------------------
  // Each comes as a task form (the logic), a waiting form and a block form
  // whose block runs on the main queue. Saves, fetches and deletes of one
  // object run one after another in the order asked (its task queue); batch
  // forms join the queues of all their objects, in address order under one
  // process-wide lock, so that two batches over shared objects cannot wait
  // on each other.
  // `delete` is a C++ keyword: the delete forms are deleteAsync,
  // deleteObject and deleteInBackground.
  using ObjectList = std::vector<std::shared_ptr<BKObject>>;
  using BoolBlock = std::function<void(bool succeeded, const std::optional<BKError>& error)>;
  using ObjectBlock = std::function<void(const std::shared_ptr<BKObject>& object,
                                         const std::optional<BKError>& error)>;
  using ListBlock =
      std::function<void(const ObjectList& objects, const std::optional<BKError>& error)>;
  using SaveListener = BKMulticastDelegate::Callback;

  // Saves this object's pending changes, after the new objects and files it
  // points to (uploaded first, then saved in batches, each batch only
  // pointing to objects already saved). Result: true. Nothing is sent when
  // nothing is dirty. Changes made while the save is under way go to the
  // next save; a failed save puts its changes back under them. Raises
  // BKInternalInconsistencyException "Found a circular dependency when
  // saving." (two new objects that point to each other) or "Unable to save a
  // BKObject with a relation to a cycle." before anything is sent.
  BKTaskPtr saveAsync();
  bool save(std::optional<BKError>* error = nullptr);
  void saveInBackground();
  BKTaskPtr saveInBackgroundWithBlock(BoolBlock block);
  // Hands the save to the persistent command queue (after this object's new
  // children, deepest first); the result is merged when it is sent in this
  // run. Raises BKInternalInconsistencyException "Unable to saveEventually a
  // BKObject with a relation to a new, unsaved BKFile." for a file not yet
  // uploaded.
  BKTaskPtr saveEventually(BoolBlock block = {});

  // Reloads every key from the server; result: this object. Raises
  // BKInvalidArgumentException "Can't refresh an object that hasn't been
  // saved to the server." for an unsaved object, at once.
  BKTaskPtr fetchAsync();
  std::shared_ptr<BKObject> fetch(std::optional<BKError>* error = nullptr);
  BKTaskPtr fetchInBackgroundWithBlock(ObjectBlock block);
  // Fetches only when the object's data is not available.
  BKTaskPtr fetchIfNeededAsync();
  std::shared_ptr<BKObject> fetchIfNeeded(std::optional<BKError>* error = nullptr);
  BKTaskPtr fetchIfNeededInBackgroundWithBlock(ObjectBlock block);
  // The fetch forms under their other name.
  std::shared_ptr<BKObject> refresh(std::optional<BKError>* error = nullptr);
  BKTaskPtr refreshInBackgroundWithBlock(ObjectBlock block);

  // Deletes the object on the server; result: true. An object never saved
  // sends nothing.
  BKTaskPtr deleteAsync();
  bool deleteObject(std::optional<BKError>* error = nullptr);
  void deleteInBackground();
  BKTaskPtr deleteInBackgroundWithBlock(BoolBlock block);
  // Hands the delete to the persistent command queue.
  BKTaskPtr deleteEventually();

  // Saves the objects and everything new they point to, in batches.
  static BKTaskPtr saveAllAsync(const ObjectList& objects);
  static bool saveAll(const ObjectList& objects, std::optional<BKError>* error = nullptr);
  static BKTaskPtr saveAllInBackground(const ObjectList& objects, BoolBlock block);
  // One "delete" per distinct saved object, in one batch.
  static BKTaskPtr deleteAllAsync(const ObjectList& objects);
  static bool deleteAll(const ObjectList& objects, std::optional<BKError>* error = nullptr);
  static BKTaskPtr deleteAllInBackground(const ObjectList& objects, BoolBlock block);
  // Fetches the objects (all of one class, all saved) with one query;
  // result: the list. Raises BKInvalidArgumentException "All object should
  // be in the same class" or "All objects must exist on the server" at once;
  // an object the server no longer has makes the task end with the latter.
  static BKTaskPtr fetchAllAsync(const ObjectList& objects);
  static ObjectList fetchAll(const ObjectList& objects, std::optional<BKError>* error = nullptr);
  static BKTaskPtr fetchAllInBackground(const ObjectList& objects, ListBlock block);
  // The same, leaving out (and unchanged) objects whose data is available.
  static BKTaskPtr fetchAllIfNeededAsync(const ObjectList& objects);
  static ObjectList fetchAllIfNeeded(const ObjectList& objects,
                                     std::optional<BKError>* error = nullptr);
  static BKTaskPtr fetchAllIfNeededInBackground(const ObjectList& objects, ListBlock block);

  // Listeners called with (this object, no error) after each successful
  // save, on the thread that merged the result. The id unregisters.
  BKMulticastDelegate::SubscriptionId registerSaveListener(SaveListener listener);
  void unregisterSaveListener(BKMulticastDelegate::SubscriptionId id);

  // --- Machinery of saving -----------------------------------------------------
  // Merges a save's result map (null: the save failed, its changes go back
  // under the pending ones) and tells the listeners; true for a result.
  bool handleSaveResult(const BKValue& result);
  // The "create" or "update" command for a set of changes.
  std::shared_ptr<BKCommand> constructSaveCommand(const OperationSet& changes,
                                                  const std::optional<std::string>& sessionToken);
  // The "delete" command ("data" with "objectId" when the object has one).
  std::shared_ptr<BKCommand> constructDeleteCommand(const std::optional<std::string>& sessionToken);
  // Depth first, from `value`: dirty objects (each after the objects it
  // points to) and files not yet uploaded. `seenNew` holds the unsaved
  // objects on the current path.
  static void collectDirtyChildren(const BKValue& value, ObjectList& children,
                                   std::vector<std::shared_ptr<BKFile>>& files,
                                   std::vector<const BKObject*>& seen,
                                   std::vector<const BKObject*> seenNew);
  // Whether every value of the object points only to saved objects or to
  // objects in `saved`; else the error 106 "Pointer to an unsaved object.".
  static std::optional<BKError> canBeSerializedAfterSaving(BKObject& object,
                                                           const ObjectList& saved);
  // Uploads the new files and saves the dirty objects found in `value`.
  static BKTaskPtr deepSaveAsync(const BKValue& value,
                                 const std::optional<std::string>& sessionToken,
                                 const BKObject* exclude = nullptr);

 protected:
  // Checks before a save or delete; plain objects have none.
  virtual void checkSaveParams() {}
  virtual void checkDeleteParams() {}

 private:
  struct SubclassInfo {
    std::string className;
    std::string typeName;
    std::function<std::shared_ptr<BKObject>()> make;
    std::function<bool(const BKObject&)> isKindOf;  // instance of the class or a subclass
  };
  template <BKSubclassing T>
  static SubclassInfo infoFor() {
    return SubclassInfo{
        T::backendClassName(), typeid(T).name(), [] { return std::make_shared<T>(); },
        [](const BKObject& object) { return dynamic_cast<const T*>(&object) != nullptr; }};
  }
  static void registerSubclassInfo(const SubclassInfo& info);
  static void unregisterSubclassInfo(const std::string& className, const std::string& typeName);
  static void assertSubclassInfoIsRegistered(const SubclassInfo& info);
  static std::shared_ptr<BKObject> makeInstance(const std::string& className);
  static std::shared_ptr<BKObject> makeReference(const std::string& className);

  void applyOperationsTo(const OperationSet& operations, BKMap& data);
  void rebuildEstimatedData();
  void mergeFromServer(const BKValue& result, bool completeData);
  // Snapshots are taken when a container may reach a caller: at once for a
  // value the caller gave (checkpointMutableContainer), and for one from the
  // server only when objectForKey first hands it out.
  void checkpointMutableContainer(const BKValue& value);
  void checkpointUnsharedContainer(const BKValue& value);
  void snapshotBeforeHandingOut(const BKValue& value);
  void markAvailable(const std::string& key);
  void checkpointAllMutableContainers();
  void checkForChangesToMutableContainer(const BKValue& value, const std::string& key);
  void checkForChangesToMutableContainers();
  bool isDataAvailableForKeyLocked(const std::string& key) const;

  // Runs `work` once every earlier task of every object's queue has
  // completed; each queue moves on when the work's task completes.
  static BKTaskPtr enqueueForObjects(
      const ObjectList& objects, const std::function<BKTaskPtr(const BKTaskPtr& toAwait)>& work);
  static BKTaskPtr saveBatchAsync(const ObjectList& objects,
                                  const std::optional<std::string>& sessionToken);
  static BKTaskPtr fetchAllAsync(const ObjectList& objects, bool onlyIfNeeded);
  // This object's own save through `queue`, without its children.
  BKTaskPtr saveEventuallyAlone(BKCommandCache& queue);

  const std::string className_;
  BKTaskQueue taskQueue_;

  mutable std::recursive_mutex lock_;
  std::optional<std::string> objectId_;  // guarded by lock_
  std::optional<std::string> localId_;   // guarded by lock_
  std::optional<BKDate> createdAt_;      // guarded by lock_
  std::optional<BKDate> updatedAt_;      // guarded by lock_
  // The server data and the estimate share one map while nothing is
  // pending; server() and estimate() give a map of its own to change.
  BKMap& server();
  BKMap& estimate();
  std::shared_ptr<BKMap> serverData_ = std::make_shared<BKMap>();  // guarded by lock_
  std::vector<OperationSet> operationSetQueue_{1};                 // guarded by lock_; never empty
  std::shared_ptr<BKMap> estimatedData_ = serverData_;             // guarded by lock_
  std::map<std::string, bool> dataAvailability_;                   // guarded by lock_
  // Canonical snapshot of each mutable container held, by identity; the
  // value is kept so that its identity stays its own.
  struct Snapshot {
    BKValue value;
    std::shared_ptr<const BKJSONCacheItem> item;  // null until handed out
  };
  std::map<const void*, Snapshot> hashedObjectsCache_;  // guarded by lock_
  bool hasBeenFetched_ = true;                          // guarded by lock_
  bool dirty_ = true;                                   // guarded by lock_
  bool createdAsPointer_ = false;                       // guarded by lock_
  std::unique_ptr<BKMulticastDelegate> saveDelegate_;   // guarded by lock_; made on first use
};

}  // namespace humvolt
