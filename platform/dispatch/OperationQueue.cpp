/*
 * Keeps each queue's unfinished operations in the order added and starts them as they become ready
 * and slots free up. add() claims the operation, appends an Entry and registers a finish observer.
 * Each add, finish or limit change then runs startReadyOperations(). operationFinished() frees the
 * slot, drops the entry and wakes waitUntilEmpty() once the list is empty.
 */
#include "platform/dispatch/OperationQueue.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/dispatch/BlockOperation.hpp"
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/OperationQueueState.hpp"

namespace humvolt {
namespace {

// Keeps kUnlimited as it is and raises any other count below 1 to 1: 0 and -5 become 1, and 4
// stays 4.
int NormalisedCount(int count) {
  if (count == OperationQueue::kUnlimited) return count;
  return std::max(count, 1);
}

}  // namespace

OperationQueueState::OperationQueueState(std::string name, int maxConcurrent)
    : name(std::move(name)), maxConcurrent_(NormalisedCount(maxConcurrent)) {}

void OperationQueueState::add(const std::shared_ptr<Operation>& operation) {
  if (!operation) throw std::invalid_argument("Cannot add a null operation to a queue.");
  {
    // Setting queue_ under the operation's lock means two concurrent add() calls cannot both pass;
    // the second sees queue_ set and throws.
    std::lock_guard<std::mutex> hold(operation->lock_);
    if (operation->queue_) {
      throw std::invalid_argument("The operation is already in a queue.");
    }
    if (operation->state_ != Operation::State::kPending) {
      throw std::invalid_argument("The operation is executing or finished and cannot be queued.");
    }
    operation->queue_ = shared_from_this();
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back(Entry{operation, false});
  }
  const Operation* key = operation.get();
  // The observer is stored inside the operation, so it captures a raw key rather than the
  // shared_ptr, which would keep the operation alive through itself. self keeps this state alive
  // until the operation finishes.
  operation->whenFinished([self = shared_from_this(), key] { self->operationFinished(key); });
  startReadyOperations();
}

void OperationQueueState::startReadyOperations() {
  std::vector<std::shared_ptr<Operation>> toStart;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Scans in the order added, so the earliest ready entry gets a free slot first. isReady()
    // takes the operation's lock while lock_ is held, which the lock order allows.
    for (Entry& entry : entries_) {
      if (maxConcurrent_ != OperationQueue::kUnlimited && running_ >= maxConcurrent_) break;
      if (entry.started || !entry.operation->isReady()) continue;
      // started marks the entry as counted in running_, so a later pass never starts it or counts
      // it twice.
      entry.started = true;
      ++running_;
      toStart.push_back(entry.operation);
    }
  }
  // Starts happen after lock_ is released, so a start() that finishes at once and calls back into
  // operationFinished() does not deadlock.
  for (std::shared_ptr<Operation>& operation : toStart) {
    if (operation->startsOnAnyThread()) {
      operation->start();
      continue;
    }
    DispatchConcurrentQueue::defaultPriorityPool().post(
        [operation = std::move(operation)] { operation->start(); });
  }
}

void OperationQueueState::operationFinished(const Operation* operation) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [operation](const Entry& entry) {
      return entry.operation.get() == operation;
    });
    if (found != entries_.end()) {
      // Only started entries hold a slot, so an entry that finishes before its turn leaves
      // running_ unchanged.
      if (found->started) --running_;
      entries_.erase(found);
    }
    if (entries_.empty()) emptied_.notify_all();
  }
  startReadyOperations();
}

void OperationQueueState::setMaxConcurrent(int count) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    maxConcurrent_ = NormalisedCount(count);
  }
  startReadyOperations();
}

int OperationQueueState::maxConcurrent() const {
  std::lock_guard<std::mutex> hold(lock_);
  return maxConcurrent_;
}

std::vector<std::shared_ptr<Operation>> OperationQueueState::operations() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<Operation>> operations;
  operations.reserve(entries_.size());
  for (const Entry& entry : entries_) operations.push_back(entry.operation);
  return operations;
}

size_t OperationQueueState::operationCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

void OperationQueueState::waitUntilEmpty() {
  std::unique_lock<std::mutex> hold(lock_);
  if (entries_.empty()) return;
  DispatchBlockingScope blocking;
  // The predicate is checked again after every wake, so operations added during the wait are
  // waited for too.
  emptied_.wait(hold, [this] { return entries_.empty(); });
}

OperationQueue::OperationQueue(std::string name, int maxConcurrentOperationCount)
    : state_(std::make_shared<OperationQueueState>(std::move(name), maxConcurrentOperationCount)) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  state_->add(operation);
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
  std::shared_ptr<Operation> operation = BlockOperation::create(std::move(block));
  state_->add(operation);
  return operation;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) { state_->setMaxConcurrent(count); }

int OperationQueue::maxConcurrentOperationCount() const { return state_->maxConcurrent(); }

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  return state_->operations();
}

size_t OperationQueue::operationCount() const { return state_->operationCount(); }

void OperationQueue::cancelAllOperations() {
  // Iterates a snapshot, so no queue lock is held while each cancel() runs.
  for (const std::shared_ptr<Operation>& operation : state_->operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() { state_->waitUntilEmpty(); }

const std::string& OperationQueue::name() const { return state_->name; }

}  // namespace humvolt
