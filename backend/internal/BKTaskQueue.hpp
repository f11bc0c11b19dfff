#pragma once

#include <functional>
#include <mutex>

#include "backend/internal/BKTask.hpp"

namespace humvolt {

// Makes pieces of asynchronous work run one after another, in enqueue order.
//
// enqueue() hands the closure the task that the new work must wait for (the
// previous work, or a completed task when there is none); the closure starts
// its work as a continuation of that task and returns the work's task. A
// failed or cancelled piece of work does not stop the work behind it.
//
//   taskQueue.enqueue([&](const BKTaskPtr& toAwait) {
//     return toAwait->continueWith([](const BKTaskPtr&) -> std::any { return saveAsync(); });
//   });
//
// Thread-safe. enqueue() holds the queue's mutex while the closure runs, so
// the closure must not block on earlier work nor enqueue on the same queue.
class BKTaskQueue {
 public:
  using Work = std::function<BKTaskPtr(const BKTaskPtr& toAwait)>;

  BKTaskQueue() = default;
  BKTaskQueue(const BKTaskQueue&) = delete;
  BKTaskQueue& operator=(const BKTaskQueue&) = delete;

  // Returns the task that `work` returned.
  BKTaskPtr enqueue(const Work& work);

 private:
  std::mutex mutex_;
  BKTaskPtr tail_;  // guarded by mutex_; null until the first enqueue
};

}  // namespace humvolt
