#pragma once

#include <memory>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// Usage events recorded on the backend: the app-opened event (tied to the
// push notification that opened the app, when one did) and named custom
// events with string dimensions. Every event is a command handed to the
// persistent command queue (BKCommandCache), so it survives being offline
// and restarts.
//
// Class members only; callable from any thread. Only the argument checks of
// trackEvent raise (BKInvalidArgumentException); storage and network
// failures are the queue's to log and never reach the caller.
class BKAnalytics {
 public:
  // The launch-option key under which the platform hands over the remote
  // notification that launched the application.
  static constexpr char kLaunchOptionsRemoteNotificationKey[] =
      "UIApplicationLaunchOptionsRemoteNotificationKey";

  // `launchOptions` may be null.
  static void trackAppOpenedWithLaunchOptions(const std::shared_ptr<BKMap>& launchOptions);
  // "client_app_opened" with "push_hash" when the payload's "aps" has an
  // "alert". `payload` may be null.
  static void trackAppOpenedWithRemoteNotificationPayload(const BKValue& payload);

  // "client_events" with "name" and, when given (a map; null for none),
  // "dimensions". Raises "A name for the custom event must be provided." for
  // a blank name and "trackEvent dimensions expect keys and values of type
  // NSString." for a dimension value that is not a string.
  static void trackEvent(const std::string& name);
  static void trackEventDimensions(const std::string& name, const BKValue& dimensions);

  // Stamps "at" with the current time, encodes the params and hands the
  // command to the shared queue.
  static void trackEventually(const std::string& operation, const std::shared_ptr<BKMap>& params);

  // MD5 hex of: "" for null; for a map, each key in ascending order followed
  // by its value (a list's elements joined with no separator); else the
  // value's text.
  static std::string generateDigestFromPayload(const BKValue& value);
};

}  // namespace humvolt
