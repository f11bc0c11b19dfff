#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Operation.hpp"

namespace humvolt {

class OperationQueueState;

// Runs Operations with a maximum concurrency, honouring their dependencies.
//
// Ordering guarantee: among operations that are ready, the one added first
// starts first; at most maxConcurrentOperationCount() operations are
// executing at any time (an asynchronous operation counts until it marks
// itself finished). Operations start on workers of the default-priority
// concurrent pool, never inside addOperation().
//
// Thread-safe. Destroying the queue does not drop its operations: those added
// still run and finish.
class OperationQueue {
 public:
  static constexpr int kUnlimited = -1;

  explicit OperationQueue(std::string name = {}, int maxConcurrentOperationCount = kUnlimited);
  ~OperationQueue();

  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Adds `operation`; it starts once ready and a slot is free. Throws
  // std::invalid_argument when it is null, already in a queue, or already
  // executing or finished.
  void addOperation(const std::shared_ptr<Operation>& operation);

  // Adds a BlockOperation running `block` and returns it.
  std::shared_ptr<Operation> addOperationWithBlock(std::function<void()> block);

  // A count below 1 other than kUnlimited is taken as 1. Raising it starts
  // waiting operations at once.
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  // Operations added and not yet finished, in the order added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  size_t operationCount() const;

  // Cancels every operation in the queue.
  void cancelAllOperations();

  // Blocks until every operation in the queue has finished, including those
  // added while waiting (a DispatchBlockingScope wait).
  void waitUntilAllOperationsAreFinished();

  const std::string& name() const;

 private:
  std::shared_ptr<OperationQueueState> state_;
};

}  // namespace humvolt
