#pragma once

#include <any>
#include <exception>
#include <memory>

#include "backend/internal/BKError.hpp"
#include "backend/internal/BKTask.hpp"

namespace humvolt {

// The producer's handle on a task: creates a new incomplete BKTask and
// completes it. Each setter forwards to the same operation of the task
// (the raising forms throw BKInternalInconsistencyException on a completed
// task; the try forms return false).
//
// A cheap copyable handle: copies share the same task. Thread-safe.
//
//   BKTaskCompletionSource source;
//   queue->async([source] { source.setResult(42); });
//   return source.task();
class BKTaskCompletionSource {
 public:
  BKTaskCompletionSource();

  static BKTaskCompletionSource taskCompletionSource();

  const BKTaskPtr& task() const { return task_; }

  void setResult(std::any result) const;
  void setError(BKError error) const;
  void setException(std::exception_ptr exception) const;
  void cancel() const;
  bool trySetResult(std::any result) const;
  bool trySetError(BKError error) const;
  bool trySetException(std::exception_ptr exception) const;
  bool trySetCancelled() const;

 private:
  BKTaskPtr task_;
};

}  // namespace humvolt
