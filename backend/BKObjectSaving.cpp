// Saving, fetching and deleting objects: the commands built from an
// object's pending changes, the order in which new children are saved, and
// the merges of the results back into the objects.
//
// Lock order: an object's lock, then (while it is held) its children's locks,
// the joins' process-wide lock and the task queues' mutexes. Nothing takes an
// object's lock while holding a task queue's mutex or the join lock: the
// steps enqueued on the queues only chain tasks.

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include "backend/BKFile.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKQuery.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKFieldOperations.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKMultiCommand.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"

namespace humvolt {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Error code returned by canBeSerializedAfterSaving when a field points to an object that has no
// object id and is not among the objects already saved.
constexpr long kUnsavedPointerCode = 106;
// Error code used when a file upload chained in deepSaveAsync ends cancelled. The cancellation
// becomes an error, so every later step in the chain sees a failure and no batch is sent.
constexpr long kFileSaveCancelledCode = 151;
// A reply the client cannot read as the command's outcome.
constexpr long kBadReplyCode = 107;

// Users are not part of this client: no save carries a session token.
std::optional<std::string> CurrentSessionToken() { return std::nullopt; }

// A task counts as successful only when it was not cancelled and carries neither an error nor an
// exception. This test decides whether a step goes on or hands the changes back to the objects.
bool Succeeded(const BKTaskPtr& task) {
  return !task->isCancelled() && !task->error() && !task->exception();
}

// Callers treat a null command result as a null reply value.
std::shared_ptr<BKCommandResult> CommandResultOf(const BKTaskPtr& task) {
  return task->resultAs<std::shared_ptr<BKCommandResult>>();
}

// A batch reply's entry that reports a failed command instead of a result.
std::optional<BKError> EntryError(const BKValue& entry) {
  // A non-map entry, or a map that has "data", does not count as an error. An error needs both a
  // numeric "code" and a string "error". For example, a map holding only "code" yields nullopt.
  if (!entry.isMap() || entry.map()->contains("data")) return std::nullopt;
  if (!entry.get("code").isNumber() || !entry.get("error").isString()) return std::nullopt;
  return BKInternalUtils::errorFromResult(entry);
}

// Each object once, in first-seen order.
BKObject::ObjectList Distinct(const BKObject::ObjectList& objects) {
  // Pointers are compared by address, and null entries are dropped.
  BKObject::ObjectList distinct;
  std::unordered_set<const BKObject*> seen;
  for (const auto& object : objects) {
    if (object && seen.insert(object.get()).second) distinct.push_back(object);
  }
  return distinct;
}

// Identity is by address. This overload takes raw pointers and the next takes shared pointers.
bool Contains(const std::vector<const BKObject*>& objects, const BKObject* object) {
  return std::find(objects.begin(), objects.end(), object) != objects.end();
}

bool Contains(const BKObject::ObjectList& objects, const BKObject* object) {
  return std::any_of(objects.begin(), objects.end(),
                     [object](const auto& candidate) { return candidate.get() == object; });
}

// The value test of canBeSerializedAfterSaving: objects nested inside
// other objects are not examined.
bool PointsOnlyToSaved(const BKValue& value, const BKObject::ObjectList& saved) {
  // An object passes if it has an object id or appears in saved. Lists and maps pass when every
  // element passes, so an empty container passes. Strings, numbers, files and other scalars always
  // pass.
  if (value.isObject()) {
    return value.object()->objectId().has_value() || Contains(saved, value.object().get());
  }
  if (value.isList()) {
    return std::all_of(value.list()->begin(), value.list()->end(),
                       [&](const BKValue& element) { return PointsOnlyToSaved(element, saved); });
  }
  if (value.isMap()) {
    return std::all_of(value.map()->begin(), value.map()->end(),
                       [&](const auto& entry) { return PointsOnlyToSaved(entry.second, saved); });
  }
  return true;
}

// The task is already complete and holds the given bool, for paths that have nothing to send.
BKTaskPtr BoolResultTask(bool value) { return BKTask::taskWithResult(value); }

}  // namespace

// --- Commands -------------------------------------------------------------------

std::shared_ptr<BKCommand> BKObject::constructSaveCommand(
    const OperationSet& changes, const std::optional<std::string>& sessionToken) {
  // The lock keeps objectId_, className_ and the written data consistent with one another while
  // the command is built.
  Lock hold(lock_);
  auto data = std::make_shared<BKMap>();
  for (const auto& [key, operation] : changes) {
    // A set is written as its value; the value stays typed so that unsaved
    // objects in it are found and resolved like those of other operations.
    if (auto* set = dynamic_cast<BKSetOperation*>(operation.get())) {
      data->set(key, set->value());
    } else {
      data->set(key, BKValue(operation));
    }
  }
  // The operation is chosen by whether the object has an id. For example, changes {score: set 5}
  // on an object with id "a" give "update" with data {score: 5, objectId: "a"}. Without an id the
  // operation is "create" and there is no objectId key.
  std::string operation = "create";
  if (objectId_) {
    data->set("objectId", *objectId_);
    operation = "update";
  }
  return BKCommand::commandWithServerOperation(
      operation, BKValue::makeMap({{"classname", className_}, {"data", BKValue(data)}}),
      sessionToken);
}

std::shared_ptr<BKCommand> BKObject::constructDeleteCommand(
    const std::optional<std::string>& sessionToken) {
  // When the object has no id, data is an empty map.
  Lock hold(lock_);
  BKValue data = BKValue::makeMap();
  if (objectId_) data.map()->set("objectId", *objectId_);
  return BKCommand::commandWithServerOperation(
      "delete", BKValue::makeMap({{"classname", className_}, {"data", data}}), sessionToken);
}

// --- Results ---------------------------------------------------------------------

bool BKObject::handleSaveResult(const BKValue& result) {
  std::optional<BKMulticastDelegate> listeners;
  {
    Lock hold(lock_);
    // A null result means the save failed or was abandoned. mergeAfterSave gets it all the same,
    // and saveBatchAsync relies on this to hand pending changes back to the object.
    mergeAfterSave(result);
    // The listeners are copied under the lock, so this round uses a snapshot. Subscriptions
    // changed during invoke do not affect it, and no listener is called for a failed save.
    if (saveDelegate_ && !result.isNull()) listeners = *saveDelegate_;
  }
  // Called outside the lock: a listener may well read the object.
  if (listeners) listeners->invoke(weak_from_this().lock(), std::nullopt);
  // This bool becomes the result of saveAsync and saveEventuallyAlone: true exactly when the reply
  // is non-null.
  return !result.isNull();
}

BKMulticastDelegate::SubscriptionId BKObject::registerSaveListener(SaveListener listener) {
  Lock hold(lock_);
  // The delegate is created on the first registration. The returned id is what
  // unregisterSaveListener takes.
  if (!saveDelegate_) saveDelegate_ = std::make_unique<BKMulticastDelegate>();
  return saveDelegate_->subscribe(std::move(listener));
}

void BKObject::unregisterSaveListener(BKMulticastDelegate::SubscriptionId id) {
  Lock hold(lock_);
  // Unregistering before any listener was registered does nothing.
  if (saveDelegate_) saveDelegate_->unsubscribe(id);
}

// --- Children --------------------------------------------------------------------

void BKObject::collectDirtyChildren(const BKValue& value, ObjectList& children,
                                    std::vector<std::shared_ptr<BKFile>>& files,
                                    std::vector<const BKObject*>& seen,
                                    std::vector<const BKObject*> seenNew) {
  // seen is shared by reference across the whole walk, so each object is walked only once. seenNew
  // is taken by value, so it holds only the chain of unsaved objects on the current path back to
  // the nearest saved one.
  if (value.isList()) {
    for (const BKValue& element : *value.list()) {
      collectDirtyChildren(element, children, files, seen, seenNew);
    }
  } else if (value.isMap()) {
    for (const auto& entry : *value.map()) {
      collectDirtyChildren(entry.second, children, files, seen, seenNew);
    }
  } else if (value.isFile()) {
    const std::shared_ptr<BKFile>& file = value.file();
    bool known = std::any_of(files.begin(), files.end(),
                             [&](const auto& candidate) { return candidate == file; });
    // Files are kept once each, compared by pointer, and only when they have no URL yet.
    if (!file->url() && !known) files.push_back(file);
  } else if (value.isObject()) {
    const std::shared_ptr<BKObject>& object = value.object();
    Lock hold(object->lock_);
    // A saved object can be pointed to by its id, so it breaks the chain. For example, new A to
    // saved S to A does not throw, because the path is cleared at S. New A to new B to A throws
    // when A is met the second time.
    if (object->objectId_) {
      seenNew.clear();
    } else if (Contains(seenNew, object.get())) {
      throw BKInternalInconsistencyException("Found a circular dependency when saving.");
    } else {
      seenNew.push_back(object.get());
    }
    if (Contains(seen, object.get())) return;
    seen.push_back(object.get());
    // The object's lock stays held while its fields are walked, so children's locks are taken
    // under it, as the file's lock order allows.
    BKMap data = *object->estimatedData_;
    for (const auto& entry : data)
      collectDirtyChildren(entry.second, children, files, seen, seenNew);
    // An object is appended after its own children, so the list runs deepest first. Only objects
    // for which isDirty(false) holds are added.
    if (object->isDirty(false)) children.push_back(object);
  }
}

std::optional<BKError> BKObject::canBeSerializedAfterSaving(BKObject& object,
                                                            const ObjectList& saved) {
  // The lock is taken on the object under test, not on this. Any error returned is read only as
  // yes or no by deepSaveAsync.
  Lock hold(object.lock_);
  // Access lists here name users by id only, never an unsaved user, so the
  // signed-up-user rule has nothing to check.
  for (const auto& entry : *object.estimatedData_) {
    if (!PointsOnlyToSaved(entry.second, saved)) {
      return BKInternalUtils::errorWithCode(kUnsavedPointerCode, "Pointer to an unsaved object.",
                                            false);
    }
  }
  return std::nullopt;
}

BKTaskPtr BKObject::deepSaveAsync(const BKValue& value,
                                  const std::optional<std::string>& sessionToken,
                                  const BKObject* exclude) {
  ObjectList children;
  std::vector<std::shared_ptr<BKFile>> files;
  std::vector<const BKObject*> seen;
  std::vector<const BKObject*> seenNew;
  // The object being saved is saved by its own command, after these; when
  // it is new, a child pointing back to it closes a circle.
  if (exclude) {
    // Putting exclude in seen keeps it out of children and stops the walk from going through it a
    // second time.
    seen.push_back(exclude);
    if (!exclude->objectId()) seenNew.push_back(exclude);
  }
  collectDirtyChildren(value, children, files, seen, seenNew);

  // The batches, worked out before anything is sent so that children that
  // cannot be ordered raise at once: each batch points only to saved
  // objects and to those of earlier batches.
  std::vector<ObjectList> batches;
  ObjectList saved;
  ObjectList remaining = Distinct(children);
  // Each pass puts into the batch every object that points only to saved objects. For example,
  // with children [C, B], where new B points to new C, pass one gives [C] and pass two gives [B].
  while (!remaining.empty()) {
    ObjectList batch, later;
    for (const auto& object : remaining) {
      (canBeSerializedAfterSaving(*object, saved) ? later : batch).push_back(object);
    }
    // No object could be placed in this pass, so the remaining objects only point to one another
    // or to unsaved objects outside the set.
    if (batch.empty()) {
      throw BKInternalInconsistencyException(
          "Unable to save a BKObject with a relation to a cycle.");
    }
    saved.insert(saved.end(), batch.begin(), batch.end());
    batches.push_back(std::move(batch));
    remaining = std::move(later);
  }

  // The chain starts from a completed true task. Files upload one at a time, each after the
  // previous succeeds, so a failed upload skips the remaining uploads and every batch.
  BKTaskPtr chain = BoolResultTask(true);
  for (const auto& file : files) {
    chain = chain->onSuccess([file](const BKTaskPtr&) -> std::any {
      return file->saveAsync()->continueWith([](const BKTaskPtr& upload) -> std::any {
        if (upload->isCancelled()) {
          return BKTask::taskWithError(
              BKInternalUtils::errorWithCode(kFileSaveCancelledCode, "A file save was cancelled."));
        }
        return upload;
      });
    });
  }
  // Every batch joins its objects' queues now, in this order, so that saves
  // asked for later of the same objects run after it.
  for (const ObjectList& batch : batches) {
    BKTaskPtr previous = chain;
    // Each batch waits both for earlier tasks on its objects' queues and for the previous chain
    // step. Only a failure of the previous step stops it: the failure is passed on and the batch
    // is not sent. A failure of an earlier queued task does not stop the batch.
    chain = enqueueForObjects(batch, [previous, batch, sessionToken](const BKTaskPtr& toAwait) {
      return BKTask::whenAll({toAwait, previous})
          ->continueWith([previous, batch, sessionToken](const BKTaskPtr&) -> std::any {
            if (!Succeeded(previous)) return previous;
            return saveBatchAsync(batch, sessionToken);
          });
    });
  }
  // This is the last batch's task. When there are no batches it is the last upload, or true when
  // there is nothing at all.
  return chain;
}

// --- Joining the queues of several objects ------------------------------------

BKTaskPtr BKObject::enqueueForObjects(
    const ObjectList& objects, const std::function<BKTaskPtr(const BKTaskPtr& toAwait)>& work) {
  std::vector<BKTaskQueue*> queues;
  for (const auto& object : Distinct(objects)) queues.push_back(&object->taskQueue_);
  // Queues are sorted by address, so every join adds its steps in the same order.
  std::sort(queues.begin(), queues.end(), std::less<BKTaskQueue*>());

  // Each queue's step waits for the shared source. Joins hold one
  // process-wide lock while they add their steps, each queue in address
  // order, so that two batches over shared objects stand in the same order
  // in every queue (a batch of any size, without nesting the queues' own
  // locks). A single object's work waits on one queue only and needs no
  // part in this.
  static std::mutex* const joinLock = new std::mutex();
  BKTaskCompletionSource joined;
  std::vector<BKTaskPtr> previous;
  previous.reserve(queues.size());
  {
    std::lock_guard<std::mutex> hold(*joinLock);
    for (BKTaskQueue* queue : queues) {
      // The lambda captures locals by reference, so it relies on enqueue calling it before
      // returning. Each queue's tail then becomes joined's task, and later work on any of these
      // queues waits until joined completes.
      queue->enqueue([&](const BKTaskPtr& toAwait) {
        previous.push_back(toAwait);
        return joined.task();
      });
    }
  }

  BKTaskPtr done;
  try {
    // work receives one task that completes when every queue's predecessor has completed.
    done = work(BKTask::whenAll(previous));
  } catch (...) {
    // If work throws, joined is completed first so the queues are not blocked forever, and then
    // the exception is rethrown.
    joined.trySetResult({});
    throw;
  }
  // joined completes when done finishes, whatever its outcome, which frees the queues for whatever
  // comes next.
  done->continueWith([joined](const BKTaskPtr&) -> std::any {
    joined.trySetResult({});
    return {};
  });
  return done;
}

BKTaskPtr BKObject::saveBatchAsync(const ObjectList& objects,
                                   const std::optional<std::string>& sessionToken) {
  std::vector<std::shared_ptr<BKCommand>> commands;
  ObjectList started;
  try {
    for (const auto& object : objects) {
      // checkSaveParams may throw. startSave takes the pending changes, and started records every
      // object that has handed its changes over.
      Lock hold(object->lock_);
      object->checkSaveParams();
      OperationSet changes = object->startSave();
      started.push_back(object);
      commands.push_back(object->constructSaveCommand(changes, sessionToken));
    }
  } catch (...) {
    // Only objects whose startSave ran get their changes back. Objects after the one that threw
    // are untouched.
    for (const auto& object : started) object->handleSaveResult(BKValue());
    throw;
  }
  // The whole batch goes out as one multi-command. It is run by the plain network runner, whereas
  // a single save uses the retrying runner.
  auto batch = BKMultiCommand::multiCommandWithCommands(commands, sessionToken);
  BKTaskPtr sent;
  try {
    sent = BKNetworkCommandRunner::runCommandAsync(batch);
  } catch (...) {
    for (const auto& object : objects) object->handleSaveResult(BKValue());
    throw;
  }
  return sent->continueWith([objects](const BKTaskPtr& task) -> std::any {
    // A batch that failed gives every object its changes back, as a single
    // save does, so that the next save sends them again.
    if (!Succeeded(task)) {
      for (const auto& object : objects) object->handleSaveResult(BKValue());
      return task;
    }
    BKValue results;
    // Reply entries are matched to objects by position.
    if (auto result = CommandResultOf(task)) results = result->result();
    std::optional<BKError> firstError;
    // Every object is merged or given its changes back; errors do not stop the loop. For example,
    // with three objects and the reply [ok, {code, error}], object 0 is merged, objects 1 and 2
    // get their changes back, and the entry error is returned because it came first.
    for (size_t i = 0; i < objects.size(); ++i) {
      BKValue entry =
          results.isList() && i < results.list()->size() ? (*results.list())[i] : BKValue();
      std::optional<BKError> error = EntryError(entry);
      objects[i]->handleSaveResult(error ? BKValue() : entry);
      if (error && !firstError) firstError = error;
      if (!error && entry.isNull() && !firstError) {
        firstError = BKInternalUtils::errorWithCode(
            kBadReplyCode, "The batch reply has no result for every object.");
      }
    }
    if (firstError) return BKTask::taskWithError(*firstError);
    return true;
  });
}

// --- Saving ------------------------------------------------------------------------

BKTaskPtr BKObject::saveAsync() {
  // shared_from_this requires the object to be owned by a shared_ptr. The token is obtained before
  // the lock is taken.
  std::shared_ptr<BKObject> self = shared_from_this();
  const std::optional<std::string> sessionToken = CurrentSessionToken();
  Lock hold(lock_);
  if (!isDirty(true)) return BoolResultTask(true);
  // Children are collected from a copy of estimatedData_ with this object excluded. Their batches
  // join their queues now, before this object's step is enqueued.
  BKTaskPtr children =
      deepSaveAsync(BKValue(std::make_shared<BKMap>(*estimatedData_)), sessionToken, this);
  // When the object itself has no dirty flag and no pending operations, the children's task is the
  // whole result.
  if (!dirty_ && operationSetQueue_.back().empty()) return children;

  OperationSet changes = startSave();
  // Under the lock, so that the queue's saves take the operation sets in
  // the order they were pushed.
  return taskQueue_.enqueue([self, children, changes, sessionToken](const BKTaskPtr& toAwait) {
    // The outcome of earlier queued work is ignored. Only the children's outcome decides whether
    // the command is sent.
    return toAwait->continueWith([children](const BKTaskPtr&) -> std::any { return children; })
        ->continueWith([self, changes, sessionToken](const BKTaskPtr& childrenTask) -> std::any {
          if (!Succeeded(childrenTask)) return childrenTask;
          return BKRetryingCommandRunner::runCommandAsync(
              self->constructSaveCommand(changes, sessionToken));
        })
        ->continueWith([self](const BKTaskPtr& sent) -> std::any {
          // A failure here covers both failed children and a failed send. Either way the changes
          // taken by startSave go back to the object.
          if (!Succeeded(sent)) {
            self->handleSaveResult(BKValue());
            return sent;
          }
          auto result = CommandResultOf(sent);
          // The task ends with handleSaveResult's bool.
          return self->handleSaveResult(result ? result->result() : BKValue());
        });
  });
}

bool BKObject::save(std::optional<BKError>* error) {
  // This blocks the calling thread until the whole save ends.
  BKTaskPtr task = saveAsync();
  task->waitForResult(error);
  return task->resultBoolValue();
}

void BKObject::saveInBackground() { saveInBackgroundWithBlock({}); }

BKTaskPtr BKObject::saveInBackgroundWithBlock(BoolBlock block) {
  // The block is called on the main thread with the save's bool.
  return saveAsync()->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

BKTaskPtr BKObject::saveEventually(BoolBlock block) {
  // Obtained before any object's lock is taken: the queue takes objects'
  // locks (for their local ids) while it holds its own.
  std::shared_ptr<BKCommandCache> queue = BKCommandCache::defaultInstance();
  BKTaskPtr task;
  {
    Lock hold(lock_);
    ObjectList children;
    std::vector<std::shared_ptr<BKFile>> files;
    // this is put in seen so that it is not collected as its own child.
    std::vector<const BKObject*> seen{this};
    std::vector<const BKObject*> seenNew;
    if (!objectId_) seenNew.push_back(this);
    collectDirtyChildren(BKValue(std::make_shared<BKMap>(*estimatedData_)), children, files, seen,
                         seenNew);
    // The check runs before anything is queued, so an unsaved file leaves every object untouched.
    // collectDirtyChildren may also throw here on a circle.
    if (!files.empty()) {
      throw BKInternalInconsistencyException(
          "Unable to saveEventually a BKObject with a relation to a new, unsaved BKFile.");
    }
    // Children first, the deepest first: the queue sends in this order, and
    // each command names the new objects it points to by their local ids.
    for (const auto& child : children) child->saveEventuallyAlone(*queue);
    // Only this object's task is returned; the children's tasks are not awaited or reported.
    task = saveEventuallyAlone(*queue);
  }
  if (!block) return task;
  return task->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

BKTaskPtr BKObject::saveEventuallyAlone(BKCommandCache& queue) {
  // Taken before the lock because shared_from_this needs shared ownership.
  std::shared_ptr<BKObject> self = shared_from_this();
  Lock hold(lock_);
  // This runs before the dirty test, so changes made in place inside containers count as pending.
  checkForChangesToMutableContainers();
  if (!dirty_ && operationSetQueue_.back().empty()) return BoolResultTask(true);
  checkSaveParams();
  // Made now, not when the queue writes the command: a delete asked for
  // before then must know that a create is on its way.
  if (!objectId_) getOrCreateLocalId();
  OperationSet changes = startSave();
  BKTaskPtr queued;
  try {
    queued = queue.runEventuallyAsync(constructSaveCommand(changes, CurrentSessionToken()), self);
  } catch (...) {
    // The command never reached the queue, so the changes taken by startSave are handed back.
    handleSaveResult(BKValue());
    throw;
  }
  return queued->continueWith([self](const BKTaskPtr& sent) -> std::any {
    if (!Succeeded(sent)) {
      self->handleSaveResult(BKValue());
      return sent;
    }
    auto result = CommandResultOf(sent);
    // The result is handled as in saveAsync: the bool is true only for a non-null reply.
    return self->handleSaveResult(result ? result->result() : BKValue());
  });
}

BKTaskPtr BKObject::saveAllAsync(const ObjectList& objects) {
  // Wrapping the objects in a list makes each one a child of the walk, with nothing excluded.
  // Dirty objects are then saved in ordered batches, and clean ones are skipped.
  BKValue list(std::make_shared<BKList>());
  for (const auto& object : objects) list.list()->push_back(BKValue(object));
  return deepSaveAsync(list, CurrentSessionToken());
}

bool BKObject::saveAll(const ObjectList& objects, std::optional<BKError>* error) {
  BKTaskPtr task = saveAllAsync(objects);
  task->waitForResult(error);
  return task->resultBoolValue();
}

BKTaskPtr BKObject::saveAllInBackground(const ObjectList& objects, BoolBlock block) {
  return saveAllAsync(objects)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

// --- Fetching ----------------------------------------------------------------------

BKTaskPtr BKObject::fetchAsync() {
  // This throws at once, before anything is queued, when the object has no id at call time.
  if (!objectId()) {
    throw BKInvalidArgumentException(
        "Can't refresh an object that hasn't been saved to the server.");
  }
  std::shared_ptr<BKObject> self = shared_from_this();
  const std::optional<std::string> sessionToken = CurrentSessionToken();
  // The fetch waits behind earlier saves, fetches and deletes on this object, whatever their
  // outcome.
  return taskQueue_.enqueue([self, sessionToken](const BKTaskPtr& toAwait) {
    return toAwait->continueWith([self, sessionToken](const BKTaskPtr&) -> std::any {
      std::shared_ptr<BKCommand> command;
      {
        // The command is built when the step runs, so it uses the object id at that moment.
        Lock hold(self->lock_);
        command = BKCommand::commandWithServerOperation(
            "get",
            BKValue::makeMap({{"classname", self->className_},
                              {"data", BKValue::makeMap({{"objectId", *self->objectId_}})}}),
            sessionToken);
      }
      // A failed fetch is passed on without merging anything. On success the task's result is the
      // object itself.
      return BKRetryingCommandRunner::runCommandAsync(command)->onSuccess(
          [self](const BKTaskPtr& sent) -> std::any {
            auto result = CommandResultOf(sent);
            self->mergeAfterFetch(result ? result->result() : BKValue(), true);
            return self;
          });
    });
  });
}

std::shared_ptr<BKObject> BKObject::fetch(std::optional<BKError>* error) {
  BKTaskPtr task = fetchAsync();
  task->waitForResult(error);
  return task->resultAs<std::shared_ptr<BKObject>>();
}

BKTaskPtr BKObject::fetchInBackgroundWithBlock(ObjectBlock block) {
  return fetchAsync()->thenCallBackOnMainThreadAsync(
      [block](const std::any& result, const std::optional<BKError>& error) {
        if (!block) return;
        // The block gets null when the result is not an object, for example after an error.
        const auto* object = std::any_cast<std::shared_ptr<BKObject>>(&result);
        block(object ? *object : nullptr, error);
      });
}

BKTaskPtr BKObject::fetchIfNeededAsync() {
  // When data is available the task is already complete. It does not queue, so it does not wait
  // for pending work on the object.
  if (isDataAvailable()) return BKTask::taskWithResult(shared_from_this());
  return fetchAsync();
}

std::shared_ptr<BKObject> BKObject::fetchIfNeeded(std::optional<BKError>* error) {
  BKTaskPtr task = fetchIfNeededAsync();
  task->waitForResult(error);
  return task->resultAs<std::shared_ptr<BKObject>>();
}

BKTaskPtr BKObject::fetchIfNeededInBackgroundWithBlock(ObjectBlock block) {
  return fetchIfNeededAsync()->thenCallBackOnMainThreadAsync(
      [block](const std::any& result, const std::optional<BKError>& error) {
        if (!block) return;
        const auto* object = std::any_cast<std::shared_ptr<BKObject>>(&result);
        block(object ? *object : nullptr, error);
      });
}

std::shared_ptr<BKObject> BKObject::refresh(std::optional<BKError>* error) { return fetch(error); }

BKTaskPtr BKObject::refreshInBackgroundWithBlock(ObjectBlock block) {
  return fetchInBackgroundWithBlock(std::move(block));
}

BKTaskPtr BKObject::fetchAllAsync(const ObjectList& objects) {
  return fetchAllAsync(objects, false);
}

BKTaskPtr BKObject::fetchAllIfNeededAsync(const ObjectList& objects) {
  return fetchAllAsync(objects, true);
}

BKTaskPtr BKObject::fetchAllAsync(const ObjectList& objects, bool onlyIfNeeded) {
  // An empty input gives the same empty list back.
  if (objects.empty()) return BKTask::taskWithResult(objects);
  // The class always comes from the first object, even when onlyIfNeeded skips it. Skipped objects
  // are not checked for class or id.
  const std::string className = objects.front()->backendClassName();
  ObjectList wanted;
  BKList ids;
  for (const auto& object : objects) {
    if (onlyIfNeeded && object->isDataAvailable()) continue;
    if (object->backendClassName() != className) {
      throw BKInvalidArgumentException("All object should be in the same class");
    }
    std::optional<std::string> id = object->objectId();
    if (!id) throw BKInvalidArgumentException("All objects must exist on the server");
    wanted.push_back(object);
    ids.push_back(BKValue(*id));
  }
  // When nothing needs fetching, the input list is returned as given.
  if (wanted.empty()) return BKTask::taskWithResult(objects);
  // The limit is the size of the whole input, which is never below the number of ids asked for.
  const long limit = static_cast<long>(objects.size());
  return enqueueForObjects(wanted, [=](const BKTaskPtr& toAwait) {
    auto query = BKQuery::queryWithClassName(className);
    query->whereKeyContainedIn("objectId", ids);
    query->setLimit(limit);
    // The query runs only after the queues' predecessors, through toAwait.
    return query->findAsync(kBKCachePolicyIgnoreCache, toAwait)
        ->onSuccess([objects, wanted](const BKTaskPtr& found) -> std::any {
          std::map<std::string, std::shared_ptr<BKObject>> byId;
          for (const auto& result : found->resultAs<BKQuery::ObjectList>()) {
            // emplace keeps the first result when an id comes back twice.
            if (auto id = result->objectId()) byId.emplace(*id, result);
          }
          // Every object is checked before any is merged, so a reply missing one object changes
          // none of them.
          for (const auto& object : wanted) {
            auto match = byId.find(object->objectId().value_or(""));
            if (match == byId.end()) {
              throw BKInvalidArgumentException("All objects must exist on the server");
            }
          }
          for (const auto& object : wanted) {
            object->mergeFromObject(byId[*object->objectId()]);
            Lock hold(object->lock_);
            object->hasBeenFetched_ = true;
          }
          // The whole input list is returned, including objects skipped as already available.
          return objects;
        });
  });
}

BKObject::ObjectList BKObject::fetchAll(const ObjectList& objects, std::optional<BKError>* error) {
  BKTaskPtr task = fetchAllAsync(objects);
  task->waitForResult(error);
  return task->resultAs<ObjectList>();
}

BKObject::ObjectList BKObject::fetchAllIfNeeded(const ObjectList& objects,
                                                std::optional<BKError>* error) {
  BKTaskPtr task = fetchAllIfNeededAsync(objects);
  task->waitForResult(error);
  return task->resultAs<ObjectList>();
}

namespace {
BKTaskPtr CallListBlock(const BKTaskPtr& task, BKObject::ListBlock block) {
  return task->thenCallBackOnMainThreadAsync(
      [block](const std::any& result, const std::optional<BKError>& error) {
        if (!block) return;
        // The block gets an empty list when the result is not an object list, for example after an
        // error.
        const auto* list = std::any_cast<BKObject::ObjectList>(&result);
        block(list ? *list : BKObject::ObjectList{}, error);
      });
}
}  // namespace

BKTaskPtr BKObject::fetchAllInBackground(const ObjectList& objects, ListBlock block) {
  return CallListBlock(fetchAllAsync(objects), std::move(block));
}

BKTaskPtr BKObject::fetchAllIfNeededInBackground(const ObjectList& objects, ListBlock block) {
  return CallListBlock(fetchAllIfNeededAsync(objects), std::move(block));
}

// --- Deleting ----------------------------------------------------------------------

BKTaskPtr BKObject::deleteAsync() {
  std::shared_ptr<BKObject> self = shared_from_this();
  const std::optional<std::string> sessionToken = CurrentSessionToken();
  return taskQueue_.enqueue([self, sessionToken](const BKTaskPtr& toAwait) {
    return toAwait->continueWith([self, sessionToken](const BKTaskPtr&) -> std::any {
      // The checks and the id test run when the step runs, after earlier queued work. For example,
      // saveAsync then deleteAsync on a new object deletes it, because the save sets the id first.
      self->checkDeleteParams();
      // An object with no id at that point is reported deleted without sending anything.
      if (!self->objectId()) return true;
      return BKRetryingCommandRunner::runCommandAsync(self->constructDeleteCommand(sessionToken))
          ->onSuccess([](const BKTaskPtr&) -> std::any { return true; });
    });
  });
}

bool BKObject::deleteObject(std::optional<BKError>* error) {
  BKTaskPtr task = deleteAsync();
  task->waitForResult(error);
  return task->resultBoolValue();
}

void BKObject::deleteInBackground() { deleteInBackgroundWithBlock({}); }

BKTaskPtr BKObject::deleteInBackgroundWithBlock(BoolBlock block) {
  return deleteAsync()->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

BKTaskPtr BKObject::deleteEventually() {
  std::shared_ptr<BKCommandCache> queue = BKCommandCache::defaultInstance();
  {
    Lock hold(lock_);
    // localId_ is set when saveEventuallyAlone queues a create. An object that is new but queued
    // for saving still gets a delete queued.
    checkDeleteParams();
    // Never saved and never queued for saving: nothing to delete.
    if (!objectId_ && !localId_) return BoolResultTask(true);
  }
  // The command is built after this lock is released; constructDeleteCommand takes the lock
  // itself.
  return queue
      ->runEventuallyAsync(constructDeleteCommand(CurrentSessionToken()), shared_from_this())
      ->onSuccess([](const BKTaskPtr&) -> std::any { return true; });
}

BKTaskPtr BKObject::deleteAllAsync(const ObjectList& objects) {
  // Each (class, object id) once; objects never saved need no command.
  ObjectList unique;
  std::set<std::string> seen;
  for (const auto& object : Distinct(objects)) {
    // checkDeleteParams may throw here, before anything is queued.
    object->checkDeleteParams();
    std::optional<std::string> id = object->objectId();
    // The key joins class and id. An object whose id is read now and found missing is skipped,
    // unlike deleteAsync, which reads the id when its step runs.
    if (!id || !seen.insert(object->backendClassName() + "-" + *id).second) continue;
    unique.push_back(object);
  }
  if (unique.empty()) return BoolResultTask(true);
  const std::optional<std::string> sessionToken = CurrentSessionToken();
  // All deletes go out together as one multi-command, after the queues of every object in it.
  return enqueueForObjects(unique, [unique, sessionToken](const BKTaskPtr& toAwait) {
    return toAwait->continueWith([unique, sessionToken](const BKTaskPtr&) -> std::any {
      std::vector<std::shared_ptr<BKCommand>> commands;
      for (const auto& object : unique) {
        commands.push_back(object->constructDeleteCommand(sessionToken));
      }
      auto batch = BKMultiCommand::multiCommandWithCommands(commands, sessionToken);
      return BKNetworkCommandRunner::runCommandAsync(batch)->onSuccess(
          [](const BKTaskPtr& sent) -> std::any {
            auto result = CommandResultOf(sent);
            BKValue results = result ? result->result() : BKValue();
            if (results.isList()) {
              for (const BKValue& entry : *results.list()) {
                // Only the first failed entry is reported. A reply that is not a list counts as
                // success.
                if (auto error = EntryError(entry)) return BKTask::taskWithError(*error);
              }
            }
            return true;
          });
    });
  });
}

bool BKObject::deleteAll(const ObjectList& objects, std::optional<BKError>* error) {
  // This blocks the calling thread until the batch ends; the result is the task's bool.
  BKTaskPtr task = deleteAllAsync(objects);
  task->waitForResult(error);
  return task->resultBoolValue();
}

BKTaskPtr BKObject::deleteAllInBackground(const ObjectList& objects, BoolBlock block) {
  // The block is called on the main thread with the bool from deleteAllAsync.
  return deleteAllAsync(objects)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

}  // namespace humvolt
