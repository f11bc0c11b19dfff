/*
 * Walks a trace one sample ahead: each timer publishes the held sample, pulls the next one and
 * schedules it, until nextSample_ returns nothing and the finished hook runs.
 */
#include "platform/linux/ReplayHeadingSource.hpp"

namespace humvolt {

ReplayHeadingSource::ReplayHeadingSource(NextSample nextSample, std::shared_ptr<MainQueue> queue,
                                         std::string deviceName)
    : nextSample_(std::move(nextSample)),
      queue_(std::move(queue)),
      deviceName_(std::move(deviceName)) {}

ReplayHeadingSource::ReplayHeadingSource(std::vector<Heading> samples,
                                         std::shared_ptr<MainQueue> queue, std::string deviceName)
    : ReplayHeadingSource(
          [samples = std::move(samples), next = size_t{0}]() mutable -> std::optional<Heading> {
            if (next == samples.size()) return std::nullopt;
            return samples[next++];
          },
          std::move(queue), std::move(deviceName)) {}

ReplayHeadingSource::~ReplayHeadingSource() {
  // The pending timer's job captures this, so it must not run after the source is gone.
  if (timerPending_) queue_->cancelTimer(timer_);
}

void ReplayHeadingSource::firstSubscriberArrived() {
  if (started_) return;  // the trace keeps its own time; it does not restart
  started_ = true;
  upcoming_ = nextSample_();
  // With the first sample at t = 1000 and now() = 5, the offset is 995: that sample's delay is 0,
  // and one at t = 1000.5 waits 0.5.
  if (startsAtFirstSample_ && upcoming_) timeOffset_ = upcoming_->timestamp - queue_->now();
  scheduleNext();
}

void ReplayHeadingSource::scheduleNext() {
  // An empty trace still finishes, through a timer so that it never happens
  // inside subscribe().
  double delay = upcoming_ ? upcoming_->timestamp - timeOffset_ - queue_->now() : 0;
  timerPending_ = true;
  timer_ = queue_->postAfter(delay, [this] {
    // The flag is cleared before publishing, so that the scheduleNext() inside publishNext() can
    // set it again for the new timer.
    timerPending_ = false;
    publishNext();
  });
}

void ReplayHeadingSource::publishNext() {
  if (upcoming_) {
    Heading heading = *upcoming_;
    // The trace time is saved before the timestamp is replaced by now().
    lastSampleTime_ = heading.timestamp;
    heading.timestamp = queue_->now();
    ++published_;
    if (beforeEachSample_) beforeEachSample_(heading);
    publish(heading);
    upcoming_ = nextSample_();
  }
  if (upcoming_) {
    scheduleNext();
    return;
  }
  // This point is reached only when no sample is held, and no timer is scheduled after it, so the
  // hook runs once.
  finished_ = true;
  if (onFinished_) onFinished_();
}

}  // namespace humvolt
