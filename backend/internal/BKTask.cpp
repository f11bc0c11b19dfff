#include "backend/internal/BKTask.hpp"

#include <atomic>
#include <utility>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKValue.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/DispatchMainQueue.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {
namespace {

DispatchConcurrentQueue& ContinuationPool() {
  return DispatchConcurrentQueue::defaultPriorityPool();
}

// The truth value of a result: a bool, or a number other than zero (plain or
// a backend number value).
bool BoolValueOf(const std::any& value) {
  if (const BKValue* backendValue = std::any_cast<BKValue>(&value)) {
    return backendValue->isNumber() && backendValue->number().boolValue();
  }
  if (const BKNumber* number = std::any_cast<BKNumber>(&value)) return number->boolValue();
  if (const bool* flag = std::any_cast<bool>(&value)) return *flag;
  if (const int* number = std::any_cast<int>(&value)) return *number != 0;
  if (const long* number = std::any_cast<long>(&value)) return *number != 0;
  if (const long long* number = std::any_cast<long long>(&value)) return *number != 0;
  if (const unsigned* number = std::any_cast<unsigned>(&value)) return *number != 0;
  if (const unsigned long* number = std::any_cast<unsigned long>(&value)) return *number != 0;
  if (const unsigned long long* number = std::any_cast<unsigned long long>(&value)) {
    return *number != 0;
  }
  if (const double* number = std::any_cast<double>(&value)) return *number != 0;
  if (const float* number = std::any_cast<float>(&value)) return *number != 0;
  return false;
}

}  // namespace

void warnBackendOperationOnMainThread() __attribute__((noinline));
void warnBackendOperationOnMainThread() {
  PlatformLog(
      "Warning: A long-running Backend operation is being executed on the main thread. \n"
      " Break on warnBackendOperationOnMainThread() to debug.");
}

BKTask::BKTask() = default;

void BKTask::runContinuation(const BKTaskPtr& antecedent, const BKTaskPtr& next) {
  std::any produced;
  std::exception_ptr thrown;
  try {
    produced = next->step_(antecedent);
  } catch (...) {
    thrown = std::current_exception();
  }
  // What the block captured goes before anyone can see the step's outcome.
  next->step_ = nullptr;
  if (thrown) {
    next->trySetException(std::move(thrown));
    return;
  }
  BKTaskPtr* returnedTask = produced.has_value() ? std::any_cast<BKTaskPtr>(&produced) : nullptr;
  if (returnedTask != nullptr) {
    if (*returnedTask) {
      // Unwrap: the returned task's outcome becomes next's outcome.
      BKTaskPtr inner = std::move(*returnedTask);
      inner->whenCompleted([next](const BKTaskPtr& completed) -> std::any {
        if (completed->isCancelled()) {
          next->trySetCancelled();
        } else if (std::exception_ptr exception = completed->exception()) {
          next->trySetException(exception);
        } else if (std::optional<BKError> error = completed->error()) {
          next->trySetError(std::move(*error));
        } else {
          next->trySetResult(completed->result());
        }
        return {};
      });
      return;
    }
    produced.reset();  // a null task reads as nil
  }
  next->trySetResult(std::move(produced));
}

BKTaskPtr BKTask::taskWithResult(std::any result) {
  auto task = std::make_shared<BKTask>();
  task->trySetResult(std::move(result));
  return task;
}

BKTaskPtr BKTask::taskWithError(BKError error) {
  auto task = std::make_shared<BKTask>();
  task->trySetError(std::move(error));
  return task;
}

BKTaskPtr BKTask::taskWithException(std::exception_ptr exception) {
  auto task = std::make_shared<BKTask>();
  task->trySetException(std::move(exception));
  return task;
}

BKTaskPtr BKTask::cancelledTask() {
  auto task = std::make_shared<BKTask>();
  task->trySetCancelled();
  return task;
}

BKTaskPtr BKTask::whenAll(const std::vector<BKTaskPtr>& tasks) {
  if (tasks.empty()) return taskWithResult({});
  auto all = std::make_shared<BKTask>();
  auto remaining = std::make_shared<std::atomic<size_t>>(tasks.size());
  for (const BKTaskPtr& task : tasks) {
    task->whenCompleted([all, remaining](const BKTaskPtr&) -> std::any {
      if (remaining->fetch_sub(1, std::memory_order_acq_rel) == 1) all->trySetResult({});
      return {};
    });
  }
  return all;
}

BKTaskPtr BKTask::delay(int64_t milliseconds) {
  auto task = std::make_shared<BKTask>();
  auto fire = [task] { task->trySetResult({}); };
  if (milliseconds <= 0) {
    ContinuationPool().post(std::move(fire));
  } else {
    ContinuationPool().after(static_cast<double>(milliseconds) / 1000.0, std::move(fire));
  }
  return task;
}

std::any BKTask::result() const {
  std::lock_guard<std::mutex> hold(lock_);
  return result_;
}

std::optional<BKError> BKTask::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!error_) return std::nullopt;
  return *error_;
}

std::exception_ptr BKTask::exception() const {
  std::lock_guard<std::mutex> hold(lock_);
  return exception_;
}

bool BKTask::isCancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

bool BKTask::isCompleted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return completed_;
}

bool BKTask::resultBoolValue() const {
  std::lock_guard<std::mutex> hold(lock_);
  return BoolValueOf(result_);
}

bool BKTask::complete(Outcome outcome, std::any* result, BKError* error,
                      std::exception_ptr* exception) {
  std::optional<Waiter> first;
  std::vector<Waiter> more;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (completed_.load(std::memory_order_relaxed)) return false;
    switch (outcome) {
      case Outcome::kResult:
        result_ = std::move(*result);
        break;
      case Outcome::kError:
        error_ = std::make_unique<BKError>(std::move(*error));
        break;
      case Outcome::kException:
        exception_ = std::move(*exception);
        break;
      case Outcome::kCancelled:
        cancelled_ = true;
        break;
    }
    completed_.store(true, std::memory_order_release);
    if (completedCondition_) completedCondition_->notify_all();
    first.swap(firstWaiter_);
    more.swap(moreWaiters_);
  }
  if (first) {
    BKTaskPtr self = shared_from_this();
    if (more.empty()) {
      // The common single continuation takes over this reference rather than
      // copying it: one reference-count round trip fewer per step.
      release(*first, std::move(self));
      return true;
    }
    release(*first, BKTaskPtr(self));
    for (Waiter& waiter : more) release(waiter, BKTaskPtr(self));
  }
  return true;
}

bool BKTask::addWaiter(Waiter& waiter) {
  std::lock_guard<std::mutex> hold(lock_);
  if (completed_) return false;
  if (!firstWaiter_) {
    firstWaiter_.emplace(std::move(waiter));
  } else {
    moreWaiters_.push_back(std::move(waiter));
  }
  return true;
}

void BKTask::release(Waiter& waiter, BKTaskPtr&& self) {
  if (!waiter.next) {
    waiter.callback(self);
  } else {
    schedule(std::move(self), std::move(waiter.next));
  }
}

void BKTask::schedule(BKTaskPtr&& antecedent, BKTaskPtr&& next) {
  ContinuationPool().post([antecedent = std::move(antecedent), next = std::move(next)] {
    runContinuation(antecedent, next);
  });
}

bool BKTask::trySetResult(std::any result) {
  return complete(Outcome::kResult, &result, nullptr, nullptr);
}

bool BKTask::trySetError(BKError error) {
  return complete(Outcome::kError, nullptr, &error, nullptr);
}

bool BKTask::trySetException(std::exception_ptr exception) {
  return complete(Outcome::kException, nullptr, nullptr, &exception);
}

bool BKTask::trySetCancelled() { return complete(Outcome::kCancelled, nullptr, nullptr, nullptr); }

void BKTask::setResult(std::any result) {
  if (!trySetResult(std::move(result))) {
    throw BKInternalInconsistencyException("Cannot set the result on a completed task.");
  }
}

void BKTask::setError(BKError error) {
  if (!trySetError(std::move(error))) {
    throw BKInternalInconsistencyException("Cannot set the error on a completed task.");
  }
}

void BKTask::setException(std::exception_ptr exception) {
  if (!trySetException(std::move(exception))) {
    throw BKInternalInconsistencyException("Cannot set the exception on a completed task.");
  }
}

void BKTask::cancel() {
  if (!trySetCancelled()) throw BKInternalInconsistencyException("Cannot cancel a completed task.");
}

void BKTask::whenCompleted(Continuation callback) {
  Waiter waiter{std::move(callback), nullptr};
  if (!addWaiter(waiter)) waiter.callback(shared_from_this());
}

BKTaskPtr BKTask::continueWith(Continuation block) {
  auto next = std::make_shared<BKTask>();
  next->step_ = std::move(block);
  // A task that has completed stays so: no lock needed to see it.
  if (!completed_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!completed_.load(std::memory_order_relaxed)) {
      Waiter waiter{nullptr, next};
      if (!firstWaiter_) {
        firstWaiter_.emplace(std::move(waiter));
      } else {
        moreWaiters_.push_back(std::move(waiter));
      }
      return next;
    }
  }
  schedule(shared_from_this(), BKTaskPtr(next));
  return next;
}

BKTaskPtr BKTask::onSuccess(Continuation block) {
  return continueWith([block = std::move(block)](const BKTaskPtr& task) -> std::any {
    {
      std::lock_guard<std::mutex> hold(task->lock_);
      if (task->error_ || task->exception_ || task->cancelled_) return task;
    }
    return block(task);
  });
}

void BKTask::waitUntilFinished() {
  if (DispatchMainQueue::isMainThread()) warnBackendOperationOnMainThread();
  std::unique_lock<std::mutex> hold(lock_);
  if (completed_) return;
  DispatchBlockingScope blocking;
  if (!completedCondition_) completedCondition_ = std::make_unique<std::condition_variable>();
  completedCondition_->wait(hold, [this] { return completed_.load(); });
}

std::any BKTask::waitForResult(std::optional<BKError>* error) {
  waitUntilFinished();
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return {};
  if (exception_) std::rethrow_exception(exception_);
  if (error_) {
    if (error != nullptr) *error = *error_;
    return {};
  }
  return result_;
}

BKTaskPtr BKTask::thenCallBackOnMainThreadAsync(ResultCallback callback) {
  if (!callback) return shared_from_this();
  return continueWith([callback = std::move(callback)](const BKTaskPtr& task) -> std::any {
    auto delivered = std::make_shared<BKTask>();
    DispatchQueue::main()->async([task, delivered, callback] {
      if (std::exception_ptr exception = task->exception()) {
        // Settle the returned task first so that nobody waits on it forever.
        delivered->trySetException(exception);
        std::rethrow_exception(exception);
      }
      if (!task->isCancelled()) {
        try {
          callback(task->result(), task->error());
        } catch (...) {
          delivered->trySetException(std::current_exception());
          throw;
        }
      }
      delivered->trySetResult({});
    });
    return delivered;
  });
}

BKTaskPtr BKTask::thenCallBackOnMainThreadWithBoolValueAsync(BoolCallback callback) {
  if (!callback) return shared_from_this();
  return thenCallBackOnMainThreadAsync(
      [callback = std::move(callback)](const std::any& result,
                                       const std::optional<BKError>& error) {
        callback(BoolValueOf(result), error);
      });
}

}  // namespace humvolt
