#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Operation.hpp"

namespace humvolt {

// The shared state behind an OperationQueue. Its operations keep it alive
// until they finish, so a queue's work outlives the OperationQueue object.
// Internal to OperationQueue and Operation.
//
// Lock order: lock_ before any Operation's lock; an operation never calls in
// here while holding its own lock.
class OperationQueueState : public std::enable_shared_from_this<OperationQueueState> {
 public:
  OperationQueueState(std::string name, int maxConcurrent);

  void add(const std::shared_ptr<Operation>& operation);
  // Starts ready operations while slots are free.
  void startReadyOperations();
  void operationFinished(const Operation* operation);

  void setMaxConcurrent(int count);
  int maxConcurrent() const;
  std::vector<std::shared_ptr<Operation>> operations() const;
  size_t operationCount() const;
  void waitUntilEmpty();

  const std::string name;

 private:
  struct Entry {
    std::shared_ptr<Operation> operation;
    bool started = false;
  };

  mutable std::mutex lock_;
  std::condition_variable emptied_;
  std::vector<Entry> entries_;  // guarded by lock_; unfinished, in the order added
  int running_ = 0;             // guarded by lock_; started and not finished
  int maxConcurrent_;           // guarded by lock_
};

}  // namespace humvolt
