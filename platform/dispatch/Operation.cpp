/*
 * Moves an operation from pending to executing to finished under lock_, and tells its queue state
 * when its readiness may have changed. cancel(), a finished dependency and a removed dependency
 * each call readinessMayHaveChanged(), which asks the owning queue state to start ready
 * operations. markFinished() is the single end point: it wakes waiters and hands out the observers
 * and the completion block once. Callbacks and other operations' methods are called with lock_
 * released.
 */
#include "platform/dispatch/Operation.hpp"

#include <algorithm>
#include <exception>

#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/OperationQueueState.hpp"

namespace humvolt {

void Operation::start() {
  // A cancelled operation finishes without running main().
  if (isCancelled()) {
    markFinished();
    return;
  }
  // A second start(), or one after finishing, does nothing.
  if (!markExecuting()) return;
  try {
    main();
  } catch (const std::exception& error) {
    PlatformLog("Uncaught exception in operation: %s", error.what());
  } catch (...) {
    PlatformLog("Uncaught exception in operation: %s", "unknown exception");
  }
  // Reached after a throw too, so dependants and waiters are released either way.
  markFinished();
}

void Operation::cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cancelling a finished or already cancelled operation changes nothing and notifies no one.
    if (cancelled_ || state_ == State::kFinished) return;
    cancelled_ = true;
  }
  // A cancelled pending operation counts as ready whatever its dependencies, so its queue may now
  // start it, and start() then finishes it at once.
  readinessMayHaveChanged();
}

bool Operation::isCancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_ == State::kExecuting;
}

bool Operation::isFinished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_ == State::kFinished;
}

bool Operation::isReady() const {
  std::vector<std::shared_ptr<Operation>> dependencies;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::kPending) return false;
    if (cancelled_) return true;
    // Copied so that each dependency's lock is taken only after this one's lock is released.
    dependencies = dependencies_;
  }
  return std::all_of(
      dependencies.begin(), dependencies.end(),
      [](const std::shared_ptr<Operation>& dependency) { return dependency->isFinished(); });
}

void Operation::addDependency(const std::shared_ptr<Operation>& dependency) {
  // Null, self and repeated dependencies are ignored.
  if (!dependency || dependency.get() == this) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::find(dependencies_.begin(), dependencies_.end(), dependency) != dependencies_.end()) {
      return;
    }
    dependencies_.push_back(dependency);
  }
  // Holds a weak pointer, so a dependency does not keep its dependant alive; if the dependency has
  // already finished, this runs at once.
  dependency->whenFinished([weakSelf = weak_from_this()] {
    if (std::shared_ptr<Operation> self = weakSelf.lock()) self->readinessMayHaveChanged();
  });
}

void Operation::removeDependency(const std::shared_ptr<Operation>& dependency) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find(dependencies_.begin(), dependencies_.end(), dependency);
    if (found == dependencies_.end()) return;
    dependencies_.erase(found);
  }
  readinessMayHaveChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard<std::mutex> hold(lock_);
  completionBlock_ = std::move(block);
}

void Operation::waitUntilFinished() {
  std::unique_lock<std::mutex> hold(lock_);
  if (state_ == State::kFinished) return;
  // Created only when there is a real wait.
  DispatchBlockingScope blocking;
  finished_.wait(hold, [this] { return state_ == State::kFinished; });
}

bool Operation::markExecuting() {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ != State::kPending) return false;
  state_ = State::kExecuting;
  return true;
}

void Operation::markFinished() {
  std::vector<std::function<void()>> observers;
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the first call finishes the operation; later calls return before any callback runs
    // again.
    if (state_ == State::kFinished) return;
    state_ = State::kFinished;
    observers.swap(finishObservers_);
    completion = std::move(completionBlock_);
    completionBlock_ = nullptr;
    // Dropping the queue state means later readiness changes notify no queue.
    queue_.reset();
    finished_.notify_all();
  }
  // Run after lock_ is released, so observers may call back into this operation.
  for (std::function<void()>& observer : observers) observer();
  // The completion block runs later on the default pool, never on the finishing thread.
  if (completion) DispatchConcurrentQueue::defaultPriorityPool().post(std::move(completion));
}

void Operation::whenFinished(std::function<void()> observer) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::kFinished) {
      finishObservers_.push_back(std::move(observer));
      return;
    }
  }
  // Already finished: the observer runs now, on the calling thread.
  observer();
}

void Operation::readinessMayHaveChanged() {
  std::shared_ptr<OperationQueueState> queue;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied under lock_ and used outside it; null when the operation belongs to no queue or has
    // finished.
    queue = queue_;
  }
  if (queue) queue->startReadyOperations();
}

}  // namespace humvolt
