#include "backend/internal/BKTaskQueue.hpp"

namespace humvolt {

BKTaskPtr BKTaskQueue::enqueue(const Work& work) {
  std::lock_guard<std::mutex> hold(mutex_);
  BKTaskPtr toAwait = tail_ ? tail_ : BKTask::taskWithResult({});
  BKTaskPtr task = work(toAwait);
  // A closure that returns no task has no work to wait for behind it.
  tail_ = task ? BKTask::whenAll({toAwait, task}) : toAwait;
  return task;
}

}  // namespace humvolt
