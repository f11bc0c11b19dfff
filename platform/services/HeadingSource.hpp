#pragma once

#include <string>
#include <vector>

#include "platform/services/Heading.hpp"

namespace humvolt {

class LocationManager;

// Where heading updates come from: a recorded trace, a live magnetometer, a
// test, or nothing. Every LocationManager that is updating is subscribed to
// the process's one source and receives each update it publishes.
//
// Main thread only: implementations publish from the main queue.
class HeadingSource {
 public:
  virtual ~HeadingSource() = default;

  // Whether the device can measure headings at all (the magnetometer exists).
  virtual bool headingAvailable() const = 0;

  // A name for the device behind the source, for messages ("" if none).
  virtual std::string deviceName() const { return {}; }

  // Subscription, used by LocationManager::start/stopUpdatingHeading.
  void subscribe(LocationManager* manager);
  void unsubscribe(LocationManager* manager);
  bool hasSubscribers() const { return !subscribers_.empty(); }

 protected:
  // Hands `heading` to every subscribed manager, in subscription order. A
  // manager that unsubscribes during the call is not called after that.
  void publish(const Heading& heading);
  void publishError(int errorCode);

  // Told when the first manager subscribes and when the last one leaves, so a
  // live source can start and stop its sensor.
  virtual void firstSubscriberArrived() {}
  virtual void lastSubscriberLeft() {}

 private:
  std::vector<LocationManager*> subscribers_;
};

}  // namespace humvolt
