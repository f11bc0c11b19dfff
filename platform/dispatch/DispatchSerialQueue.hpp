#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <string>

#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {

// A serial queue: an asio strand over a concurrent pool's workers.
//
// Ordering guarantee: FIFO, one job at a time. A job starts only after the
// job submitted before it has returned, and sees everything that job wrote.
// Jobs submitted with after() join the FIFO when their timer fires. Jobs may
// run on different worker threads one after another.
//
// Thread-safe. Destroying the queue does not drop jobs already submitted:
// they still run, in order.
class DispatchSerialQueue final : public DispatchQueue {
 public:
  explicit DispatchSerialQueue(
      std::string label,
      DispatchConcurrentQueue& pool = DispatchConcurrentQueue::defaultPriorityPool());

  void async(Job job) override;
  void after(double seconds, Job job) override;
  void sync(Job job) override;
  const std::string& label() const override { return label_; }

  // True while the calling thread runs a job of this queue.
  bool isCurrent() const;

 private:
  const std::string label_;
  asio::io_context& context_;
  asio::strand<asio::io_context::executor_type> strand_;
};

}  // namespace humvolt
