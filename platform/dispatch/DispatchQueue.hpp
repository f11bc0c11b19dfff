#pragma once

#include <functional>
#include <memory>
#include <string>

namespace humvolt {

// A place to run jobs: the executor interface shared by every queue of the
// process. Each implementation states its ordering guarantee in its header:
//  - DispatchConcurrentQueue (defaultPriority(), background()): no ordering;
//    jobs may run in parallel and finish in any order.
//  - DispatchSerialQueue: FIFO, one job at a time.
//  - DispatchMainQueue (main()): FIFO, one job at a time, on the main thread.
//
// Every member may be called from any thread. A job never runs inside the
// async() or after() call that submitted it.
class DispatchQueue {
 public:
  using Job = std::function<void()>;

  virtual ~DispatchQueue() = default;

  // Submits `job` to run on this queue.
  virtual void async(Job job) = 0;

  // Submits `job` to run on this queue once `seconds` have passed (a negative
  // or zero delay runs it as soon as async() would). The wait is a timer: no
  // thread is blocked while it runs down.
  virtual void after(double seconds, Job job) = 0;

  // Runs `job` on this queue and returns when it has run. The wait counts as
  // a blocking call (DispatchBlockingScope), so a concurrent queue's job may
  // use it. Called from a job of this same serial queue, the job runs inline
  // at once instead of deadlocking. An exception thrown by `job` is rethrown
  // to the caller.
  virtual void sync(Job job);

  virtual const std::string& label() const = 0;

  // The process-wide queues: created once, thread-safely, on first use, and
  // never destroyed.

  // The default-priority concurrent queue. Every task continuation runs here.
  static const std::shared_ptr<DispatchQueue>& defaultPriority();
  // The background-priority concurrent queue (its threads run at a lower
  // scheduling priority). For slow housekeeping such as disk writes.
  static const std::shared_ptr<DispatchQueue>& background();
  // The platform's main queue (Platform::current().mainQueue) as a
  // DispatchQueue. Submitting to it before a platform is installed throws
  // std::logic_error.
  static const std::shared_ptr<DispatchQueue>& main();

  // A new serial queue whose jobs run on the default-priority pool.
  static std::shared_ptr<DispatchQueue> createSerial(std::string label);
};

}  // namespace humvolt
