/*
 * Runs jobs and one-shot timers as sources on GLib's default main context. post() queues a job
 * under lock_ and schedules at most one idle source, which drains the queue. postAfter() adds a
 * timeout source whose ticket names the queue and timer id, while the job stays in timers_ for
 * cancelTimer() and the destructor to find. Both paths run the after-jobs hook once their jobs are
 * done.
 */
#include "platform/gtk/GlibMainQueue.hpp"

#include <glib.h>

#include <cmath>
#include <utility>

namespace humvolt {
namespace {

// What a timer source carries: its queue and its id there.
struct TimerTicket {
  GlibMainQueue* queue;
  MainQueue::TimerId id;
};

}  // namespace

GlibMainQueue::GlibMainQueue()
    : origin_(std::chrono::steady_clock::now()), mainThread_(std::this_thread::get_id()) {}

GlibMainQueue::~GlibMainQueue() {
  std::lock_guard<std::mutex> hold(lock_);
  // Removing the sources drops pending jobs and timers; each timer's ticket is freed by its
  // destroy notify.
  if (drainSource_ != 0) g_source_remove(drainSource_);
  for (auto& [id, timer] : timers_) g_source_remove(timer.sourceId);
}

void GlibMainQueue::post(Job job) {
  std::lock_guard<std::mutex> hold(lock_);
  jobs_.push_back(std::move(job));
  // Only one drain source at a time; later posts join jobs_ until the drain swaps it out.
  if (drainSource_ == 0)
    drainSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, &DrainJobs, this, nullptr);
}

int GlibMainQueue::DrainJobs(void* self) {
  static_cast<GlibMainQueue*>(self)->drainJobs();
  return G_SOURCE_REMOVE;
}

void GlibMainQueue::drainJobs() {
  // Only the jobs queued so far: a job posted by one of them runs in a later
  // turn, after GTK has had its own.
  std::deque<Job> ready;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ready.swap(jobs_);
    // Cleared under the lock, so a post made while the jobs below run schedules a fresh drain.
    drainSource_ = 0;
  }
  for (Job& job : ready) job();
  if (afterJobs_) afterJobs_();
}

MainQueue::TimerId GlibMainQueue::postAfter(double delaySeconds, Job job) {
  double delay = std::isfinite(delaySeconds) && delaySeconds > 0 ? delaySeconds : 0;
  // GLib counts in whole milliseconds; round up so a timer never fires early.
  double millis = std::ceil(delay * 1000.0);
  // Example: 0.0014 s becomes 2 ms, and NaN or a negative delay becomes 0 ms; 4e9 ms or more is
  // clamped to fit unsigned.
  unsigned interval = millis >= 4e9 ? 4000000000u : static_cast<unsigned>(millis);
  std::lock_guard<std::mutex> hold(lock_);
  TimerId id = nextTimerId_++;
  auto* ticket = new TimerTicket{this, id};
  unsigned source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval,
      [](gpointer data) -> gboolean {
        auto* ticket = static_cast<TimerTicket*>(data);
        ticket->queue->fireTimer(ticket->id);
        return G_SOURCE_REMOVE;
      },
      ticket, [](gpointer data) { delete static_cast<TimerTicket*>(data); });
  timers_[id] = Timer{source, std::move(job)};
  return id;
}

void GlibMainQueue::fireTimer(TimerId id) {
  Job job;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    job = std::move(found->second.job);
    timers_.erase(found);
  }
  // The job runs outside the lock, so it may post or set timers itself.
  job();
  if (afterJobs_) afterJobs_();
}

void GlibMainQueue::cancelTimer(TimerId id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  g_source_remove(found->second.sourceId);
  timers_.erase(found);
}

double GlibMainQueue::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

bool GlibMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

bool GlibMainQueue::iterateUntil(const std::function<bool()>& done, double timeoutSeconds) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return done();
    // Wake at least every 10 ms to look at the deadline.
    GSource* wake = g_timeout_source_new(10);
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

}  // namespace humvolt
