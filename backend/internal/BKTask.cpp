#include "backend/internal/BKTask.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// True while a step's job completes its task, its block having returned:
// the steps released then are the job's last act, so they are deferred to
// the same worker rather than posted to wake another (a chain of steps stays
// on one warm thread; fan-outs still spread, since a worker that takes a job
// with more queued behind it wakes another).
thread_local bool tCompletingAtJobEnd = false;

class CompletingAtJobEnd {
 public:
  CompletingAtJobEnd() { tCompletingAtJobEnd = true; }
  ~CompletingAtJobEnd() { tCompletingAtJobEnd = false; }
  CompletingAtJobEnd(const CompletingAtJobEnd&) = delete;
  CompletingAtJobEnd& operator=(const CompletingAtJobEnd&) = delete;
};

// While the outermost abandoned task's destructor on this thread lets go of
// waiters: where the destructors it sets off leave theirs (see ~BKTask).
thread_local std::vector<BKTaskPtr>* tDroppedWaiters = nullptr;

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

static_assert(alignof(BKTask) >= 8, "a waiter's word keeps flags in the low bits of its address");

BKTask::BKTask() = default;

BKTask::~BKTask() {
  // Abandoned before it completed: nothing can complete it any more, so the
  // continuations waiting on it never run; let them go.
  uintptr_t word = state_.load(std::memory_order_acquire);
  if (word == kCompleted || !(word & kAddressMask)) return;
  // A waiter let go here may be the last owner of a task with waiters of its
  // own, and so on down a chain: the outermost destructor on this thread
  // frees them one after another, so that a chain of any length is freed in
  // constant stack.
  std::vector<BKTaskPtr> dropped;
  std::vector<BKTaskPtr>& into = tDroppedWaiters != nullptr ? *tDroppedWaiters : dropped;
  while (word & kAddressMask) {
    BKTask* waiter = reinterpret_cast<BKTask*>(word & kAddressMask);
    word = (word & kHasOlder) ? waiter->nextWaiter_ : 0;
    into.push_back(std::move(waiter->keepWaiting_));
  }
  if (tDroppedWaiters != nullptr) return;
  tDroppedWaiters = &dropped;
  while (!dropped.empty()) {
    BKTaskPtr waiter = std::move(dropped.back());
    dropped.pop_back();
    waiter.reset();  // may add to `dropped`
  }
  tDroppedWaiters = nullptr;
}

void BKTask::prefetchStepAfter(const BKTask& task) {
  uintptr_t state = task.state_.load(std::memory_order_relaxed);
  if (state == kCompleted || !(state & kAddressMask)) return;
  const char* waiter = reinterpret_cast<const char*>(state & kAddressMask);
  __builtin_prefetch(waiter - 16);  // the control block, just below
  __builtin_prefetch(waiter + 48);
  __builtin_prefetch(waiter + sizeof(BKTask) - 1);
}

// The job of one continueWith() step. It owns its antecedent; `next` owns
// itself through keepWaiting_ until the job takes that reference, so that
// the completing thread never has to touch `next`. A job dropped unrun
// frees `next` all the same.
class BKTask::StepJob {
 public:
  StepJob(BKTaskPtr&& antecedent, BKTask* next) : antecedent_(std::move(antecedent)), next_(next) {}
  StepJob(StepJob&& other) noexcept
      : antecedent_(std::move(other.antecedent_)), next_(std::exchange(other.next_, nullptr)) {}
  StepJob& operator=(StepJob&&) = delete;
  ~StepJob() {
    if (next_ != nullptr) BKTaskPtr released = std::move(next_->keepWaiting_);
  }

  void operator()() {
    BKTask* task = std::exchange(next_, nullptr);
    prefetchStepAfter(*task);
    BKTaskPtr next = std::move(task->keepWaiting_);
    runContinuation(antecedent_, std::move(next));
  }

 private:
  BKTaskPtr antecedent_;
  BKTask* next_;
};

BKTask::Outcome BKTask::completedOutcome() const {
  if (state_.load(std::memory_order_acquire) != kCompleted) return Outcome::kNone;
  return outcome_;
}

const std::any* BKTask::successfulResult() const {
  return completedOutcome() == Outcome::kResult ? &result_ : nullptr;
}

void BKTask::runContinuation(const BKTaskPtr& antecedent, BKTaskPtr&& next) {
  std::any produced;
  std::exception_ptr thrown;
  try {
    produced = next->step_(antecedent);
  } catch (...) {
    thrown = std::current_exception();
  }
  // What the block captured goes before anyone can see the step's outcome.
  next->step_ = nullptr;
  CompletingAtJobEnd lastAct;
  BKTask& task = *next;
  if (thrown) {
    task.complete(Outcome::kException, std::any(std::move(thrown)), std::move(next));
    return;
  }
  BKTaskPtr* returnedTask = produced.has_value() ? std::any_cast<BKTaskPtr>(&produced) : nullptr;
  if (returnedTask != nullptr) {
    if (*returnedTask) {
      // Unwrap: the returned task's outcome becomes next's outcome.
      BKTaskPtr inner = std::move(*returnedTask);
      inner->whenCompleted([next = std::move(next)](const BKTaskPtr& completed) -> std::any {
        next->completeLike(*completed, nullptr);
        return {};
      });
      return;
    }
    produced.reset();  // a null task reads as nil
  }
  task.complete(Outcome::kResult, std::move(produced), std::move(next));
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
  const std::any* result = successfulResult();
  return result != nullptr ? *result : std::any();
}

std::optional<BKError> BKTask::error() const {
  if (completedOutcome() != Outcome::kError) return std::nullopt;
  return *std::any_cast<BKError>(&result_);
}

std::exception_ptr BKTask::exception() const {
  if (completedOutcome() != Outcome::kException) return nullptr;
  return *std::any_cast<std::exception_ptr>(&result_);
}

bool BKTask::isCancelled() const { return completedOutcome() == Outcome::kCancelled; }

bool BKTask::isCompleted() const { return completedOutcome() != Outcome::kNone; }

bool BKTask::resultBoolValue() const {
  const std::any* result = successfulResult();
  return result != nullptr && BoolValueOf(*result);
}

bool BKTask::complete(Outcome outcome, std::any&& value, BKTaskPtr self) {
  // Claim the task and take its waiters in one compare-and-swap: of racing
  // completers exactly one wins.
  uintptr_t newest = state_.load(std::memory_order_relaxed);
  do {
    if (newest & kClaimed) return false;  // kCompleted has the bit too
  } while (!state_.compare_exchange_weak(newest, kClaimed, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  // Until kCompleted is stored nobody else writes state_ (adders wait for
  // it, completers give up), so a plain store publishes the outcome.
  outcome_ = outcome;
  result_ = std::move(value);
  state_.store(kCompleted, std::memory_order_release);
  if (newest == 0) return true;
  if (!self) self = shared_from_this();
  if (!(newest & kHasOlder)) {
    // The common single waiter takes over this task's reference rather than
    // copying it: one count round trip fewer per step.
    release(newest, std::move(self));
    return true;
  }
  // The list runs newest first; release the waiters in the order added.
  std::vector<uintptr_t> waiters;
  for (uintptr_t word = newest; word != 0;) {
    waiters.push_back(word);
    word = (word & kHasOlder) ? reinterpret_cast<BKTask*>(word & kAddressMask)->nextWaiter_ : 0;
  }
  for (auto word = waiters.rbegin(); word != waiters.rend(); ++word) {
    release(*word, BKTaskPtr(self));
  }
  return true;
}

bool BKTask::completeLike(const BKTask& other, BKTaskPtr self) {
  Outcome outcome = other.completedOutcome();
  return complete(outcome, std::any(other.result_), std::move(self));
}

bool BKTask::addWaiter(BKTask* waiter, uintptr_t flags) {
  uintptr_t state = state_.load(std::memory_order_acquire);
  uintptr_t word = reinterpret_cast<uintptr_t>(waiter) | flags;
  for (;;) {
    if (state == kCompleted) return false;
    if (state == kClaimed) {
      // A completer is moving the outcome in, a few instructions: wait for it.
      std::this_thread::yield();
      state = state_.load(std::memory_order_acquire);
      continue;
    }
    waiter->nextWaiter_ = state;
    word = (word & ~kHasOlder) | (state != 0 ? kHasOlder : 0);
    if (state_.compare_exchange_weak(state, word, std::memory_order_release,
                                     std::memory_order_acquire)) {
      break;
    }
  }
  // From here on the completer may release and free `waiter` at any time.
  return true;
}

void BKTask::release(uintptr_t word, BKTaskPtr&& antecedent) {
  BKTask* waiter = reinterpret_cast<BKTask*>(word & kAddressMask);
  if (word & kRunsInline) {
    BKTaskPtr callback = std::move(waiter->keepWaiting_);
    callback->step_(antecedent);
  } else {
    schedule(std::move(antecedent), waiter);
  }
}

void BKTask::schedule(BKTaskPtr&& antecedent, BKTask* next) {
  if (tCompletingAtJobEnd) {
    ContinuationPool().defer(StepJob(std::move(antecedent), next));
  } else {
    ContinuationPool().post(StepJob(std::move(antecedent), next));
  }
}

bool BKTask::trySetResult(std::any result) {
  return complete(Outcome::kResult, std::move(result), nullptr);
}

bool BKTask::trySetError(BKError error) {
  return complete(Outcome::kError, std::any(std::move(error)), nullptr);
}

bool BKTask::trySetException(std::exception_ptr exception) {
  return complete(Outcome::kException, std::any(std::move(exception)), nullptr);
}

bool BKTask::trySetCancelled() { return complete(Outcome::kCancelled, std::any(), nullptr); }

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
  if (state_.load(std::memory_order_acquire) != kCompleted) {
    auto waiter = std::make_shared<BKTask>();
    waiter->step_ = std::move(callback);
    waiter->keepWaiting_ = waiter;
    if (addWaiter(waiter.get(), kRunsInline)) return;
    waiter->keepWaiting_ = nullptr;
    callback = std::move(waiter->step_);
  }
  callback(shared_from_this());
}

BKTaskPtr BKTask::continueWith(Continuation block) {
  auto next = std::make_shared<BKTask>();
  next->step_ = std::move(block);
  next->keepWaiting_ = next;  // the step's job takes this reference
  // A task that has completed stays so: seeing that needs no atomic update.
  if (state_.load(std::memory_order_acquire) != kCompleted && addWaiter(next.get(), 0)) {
    return next;
  }
  schedule(shared_from_this(), next.get());
  return next;
}

BKTaskPtr BKTask::onSuccess(Continuation block) {
  return continueWith([block = std::move(block)](const BKTaskPtr& task) -> std::any {
    if (task->completedOutcome() != Outcome::kResult) return task;
    return block(task);
  });
}

void BKTask::waitUntilFinished() { blockUntilCompleted(std::nullopt); }

bool BKTask::waitUntilFinishedFor(double seconds) { return blockUntilCompleted(seconds); }

bool BKTask::blockUntilCompleted(std::optional<double> seconds) {
  // A deadline this far ahead would overflow the steady clock's count of
  // nanoseconds and lie in the past.
  constexpr double kLongestTimedWaitSeconds = 1e9;
  if (seconds && *seconds >= kLongestTimedWaitSeconds) seconds.reset();
  if (DispatchMainQueue::isMainThread()) warnBackendOperationOnMainThread();
  if (state_.load(std::memory_order_acquire) == kCompleted) return true;
  if (seconds && !(*seconds > 0)) return false;
  // Most tasks never have a blocking waiter, so a task carries no lock or
  // condition of its own: the waiter brings them and is woken by a
  // completion callback. The callback shares them, so it can notify after
  // releasing the lock: notified under it, the waiter would wake only to
  // sleep again on the lock the callback still holds.
  struct Wakeup {
    std::mutex lock;
    std::condition_variable raised;
    bool completed = false;  // guarded by lock
  };
  auto wakeup = std::make_shared<Wakeup>();
  whenCompleted([wakeup](const BKTaskPtr&) -> std::any {
    {
      std::lock_guard<std::mutex> hold(wakeup->lock);
      wakeup->completed = true;
    }
    wakeup->raised.notify_all();
    return {};
  });
  std::unique_lock<std::mutex> hold(wakeup->lock);
  if (wakeup->completed) return true;
  DispatchBlockingScope blocking;
  auto completed = [&wakeup] { return wakeup->completed; };
  if (!seconds) {
    wakeup->raised.wait(hold, completed);
    return true;
  }
  return wakeup->raised.wait_for(hold, std::chrono::duration<double>(*seconds), completed);
}

std::any BKTask::waitForResult(std::optional<BKError>* error) {
  waitUntilFinished();
  switch (completedOutcome()) {
    case Outcome::kCancelled:
      return {};
    case Outcome::kException:
      std::rethrow_exception(*std::any_cast<std::exception_ptr>(&result_));
    case Outcome::kError:
      if (error != nullptr) *error = *std::any_cast<BKError>(&result_);
      return {};
    default:
      return result_;
  }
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
