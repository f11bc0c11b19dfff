/*
 * Serializes jobs by posting them through an asio strand on a pool's io_context. Timers run on the
 * same context and hand their job to the strand when they fire.
 */
#include "platform/dispatch/DispatchSerialQueue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace humvolt {

DispatchSerialQueue::DispatchSerialQueue(std::string label, DispatchConcurrentQueue& pool)
    : label_(std::move(label)),
      context_(pool.context()),
      strand_(asio::make_strand(pool.context())) {}

void DispatchSerialQueue::async(Job job) { asio::post(strand_, std::move(job)); }

void DispatchSerialQueue::after(double seconds, Job job) {
  if (!(seconds > 0)) {
    async(std::move(job));
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(
      context_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds)));
  timer->async_wait(
      asio::bind_executor(strand_, [timer, job = std::move(job)](const std::error_code& error) {
        if (!error) job();
      }));
}

void DispatchSerialQueue::sync(Job job) {
  // Runs inline when already on this strand, since waiting for the strand to run a job after the
  // current one would never return.
  if (isCurrent()) {
    job();
    return;
  }
  DispatchQueue::sync(std::move(job));
}

bool DispatchSerialQueue::isCurrent() const { return strand_.running_in_this_thread(); }

}  // namespace humvolt
