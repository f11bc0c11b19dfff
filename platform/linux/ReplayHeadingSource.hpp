#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.hpp"
#include "platform/services/HeadingSource.hpp"

namespace humvolt {

// Replays recorded heading samples as if a magnetometer delivered them:
// sample i is published when the main queue's clock reaches its time t
// (sample.timestamp), each sample scheduling the next one with
// postAfter(t - now()). The samples come one at a time from a NextSample
// function (a TraceStream reading the file as it goes), so the source holds
// only the sample it waits to publish; or from a vector that TraceReader
// filled. On a virtual-clock RunLoop the replay runs as fast
// as the loop can go while the loop's clock is the trace's clock, so app
// timers fire at trace times and every run is the same; on a real-clock loop
// the trace sets the pace. Times are absolute on the queue's clock: a sample
// whose time has already passed is published at once, in order.
//
// Guarantees: nothing is published before the first LocationManager
// subscribes, and never synchronously inside subscribe(). Once started the
// trace runs to its end like the world it recorded: samples while no manager
// is subscribed reach no one. Each published heading carries the queue's
// now() as its timestamp. The before-each-sample hook runs just before a
// sample is published; the finished hook runs once, after the last sample
// was published (or, for an empty trace, in a job after the first
// subscription). Destroying the source cancels its pending timer.
//
// Main thread only. The queue must outlive the source.
class ReplayHeadingSource final : public HeadingSource {
 public:
  // The next sample, in order, or nothing once there are no more.
  using NextSample = std::function<std::optional<Heading>()>;

  ReplayHeadingSource(NextSample nextSample, std::shared_ptr<MainQueue> queue,
                      std::string deviceName = "replay");
  ReplayHeadingSource(std::vector<Heading> samples, std::shared_ptr<MainQueue> queue,
                      std::string deviceName = "replay");
  ~ReplayHeadingSource() override;
  ReplayHeadingSource(const ReplayHeadingSource&) = delete;
  ReplayHeadingSource& operator=(const ReplayHeadingSource&) = delete;

  bool headingAvailable() const override { return true; }
  std::string deviceName() const override { return deviceName_; }

  // Called on the main thread with each sample (timestamp already set) just
  // before it is published, e.g. to press a button at a given time.
  void setBeforeEachSample(std::function<void(const Heading&)> hook) {
    beforeEachSample_ = std::move(hook);
  }
  // Called on the main thread after the last sample has been published.
  void setOnFinished(std::function<void()> hook) { onFinished_ = std::move(hook); }

  // Before the first subscription: moves the trace's clock so that its first
  // sample falls on the queue's clock at the first subscription, the others
  // keeping their distances from it. A replay at the trace's pace on a real
  // clock then starts at once, whatever time the trace starts at (one
  // recorded with Unix times would otherwise wait for decades).
  void setStartsAtFirstSample(bool starts) { startsAtFirstSample_ = starts; }

  size_t publishedCount() const { return published_; }
  // The time t of the sample published last, as the trace gave it (the
  // published heading carries the queue's now() instead); 0 before the first.
  double lastSampleTime() const { return lastSampleTime_; }
  bool started() const { return started_; }
  bool finished() const { return finished_; }

 protected:
  void firstSubscriberArrived() override;

 private:
  void scheduleNext();
  void publishNext();

  const NextSample nextSample_;
  const std::shared_ptr<MainQueue> queue_;
  const std::string deviceName_;
  std::function<void(const Heading&)> beforeEachSample_;
  std::function<void()> onFinished_;
  std::optional<Heading> upcoming_;  // the sample to publish next
  bool startsAtFirstSample_ = false;
  double timeOffset_ = 0;  // trace time minus queue time
  size_t published_ = 0;
  double lastSampleTime_ = 0;
  bool started_ = false;
  bool finished_ = false;
  bool timerPending_ = false;
  MainQueue::TimerId timer_ = 0;
};

}  // namespace humvolt
