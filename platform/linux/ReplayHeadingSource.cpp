#include "platform/linux/ReplayHeadingSource.hpp"

namespace humvolt {

ReplayHeadingSource::ReplayHeadingSource(std::vector<Heading> samples,
                                         std::shared_ptr<MainQueue> queue, std::string deviceName)
    : samples_(std::move(samples)), queue_(std::move(queue)), deviceName_(std::move(deviceName)) {}

ReplayHeadingSource::~ReplayHeadingSource() {
  if (timerPending_) queue_->cancelTimer(timer_);
}

void ReplayHeadingSource::firstSubscriberArrived() {
  if (started_) return;  // the trace keeps its own time; it does not restart
  started_ = true;
  scheduleNext();
}

void ReplayHeadingSource::scheduleNext() {
  // An empty trace still finishes, through a timer so that it never happens
  // inside subscribe().
  double delay = next_ < samples_.size() ? samples_[next_].timestamp - queue_->now() : 0;
  timerPending_ = true;
  timer_ = queue_->postAfter(delay, [this] {
    timerPending_ = false;
    publishNext();
  });
}

void ReplayHeadingSource::publishNext() {
  if (next_ < samples_.size()) {
    Heading heading = samples_[next_];
    heading.timestamp = queue_->now();
    ++next_;
    if (beforeEachSample_) beforeEachSample_(heading);
    publish(heading);
  }
  if (next_ < samples_.size()) {
    scheduleNext();
    return;
  }
  finished_ = true;
  if (onFinished_) onFinished_();
}

}  // namespace humvolt
