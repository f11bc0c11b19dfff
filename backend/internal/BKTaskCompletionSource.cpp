/*
 * Keeps one shared BKTask and completes it through the task's own setters. Each setter moves its
 * argument into the matching call, so the raise-or-return-false rules are the task's own. The
 * source holds nothing but the task pointer, which is why const methods can still complete it.
 */
#include "backend/internal/BKTaskCompletionSource.hpp"

#include <utility>

namespace humvolt {

// Every default-constructed source owns a fresh, incomplete task; only copies of one source share
// a task.
BKTaskCompletionSource::BKTaskCompletionSource() : task_(std::make_shared<BKTask>()) {}

// Value-initialises through the default constructor, so each call gives a source with a new task.
BKTaskCompletionSource BKTaskCompletionSource::taskCompletionSource() { return {}; }

void BKTaskCompletionSource::setResult(std::any result) const {
  task_->setResult(std::move(result));
}
void BKTaskCompletionSource::setError(BKError error) const { task_->setError(std::move(error)); }
void BKTaskCompletionSource::setException(std::exception_ptr exception) const {
  task_->setException(std::move(exception));
}
void BKTaskCompletionSource::cancel() const { task_->cancel(); }

bool BKTaskCompletionSource::trySetResult(std::any result) const {
  return task_->trySetResult(std::move(result));
}
bool BKTaskCompletionSource::trySetError(BKError error) const {
  return task_->trySetError(std::move(error));
}
bool BKTaskCompletionSource::trySetException(std::exception_ptr exception) const {
  return task_->trySetException(std::move(exception));
}
bool BKTaskCompletionSource::trySetCancelled() const { return task_->trySetCancelled(); }

}  // namespace humvolt
