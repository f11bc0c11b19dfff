#pragma once

#include <string>

#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {

// The platform's main queue (Platform::current().mainQueue) seen as a
// DispatchQueue, looked up at each call so that it follows the installed
// platform.
//
// Ordering guarantee: FIFO, one job at a time, on the main thread (those of
// MainQueue). sync() called on the main thread runs the job inline.
//
// Thread-safe. Submitting while no platform with a main queue is installed
// throws std::logic_error: the job could never run.
class DispatchMainQueue final : public DispatchQueue {
 public:
  DispatchMainQueue();

  void async(Job job) override;
  void after(double seconds, Job job) override;
  void sync(Job job) override;
  const std::string& label() const override { return label_; }

  // True on the thread that drains the installed main queue.
  static bool isMainThread();

 private:
  const std::string label_;
};

}  // namespace humvolt
