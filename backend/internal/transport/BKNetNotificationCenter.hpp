#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace humvolt {

class BKNetURLConnectionOperation;

// Notifications posted by name with an operation as their object, as the
// transport's operations announce that they start and finish.
inline constexpr char kBKNetOperationDidStartNotification[] =
    "com.humvolt.backend.networking.operation.start";
inline constexpr char kBKNetOperationDidFinishNotification[] =
    "com.humvolt.backend.networking.operation.finish";

// The process-wide notification center of the transport.
//
// Guarantees: post() calls every observer registered for the name, in the
// order they were added, synchronously on the posting thread. A post that
// begins after removeObserver() returned does not call the removed observer
// (one already under way on another thread may still). Observers must not
// keep the operation reference beyond the call.
//
// Thread-safe; observers run without the center's lock held, so they may
// add or remove observers and post.
class BKNetNotificationCenter {
 public:
  using ObserverId = std::uint64_t;
  using Observer = std::function<void(BKNetURLConnectionOperation& operation)>;

  static BKNetNotificationCenter& defaultCenter();

  ObserverId addObserver(std::string name, Observer observer);
  void removeObserver(ObserverId id);
  void post(const std::string& name, BKNetURLConnectionOperation& operation);

 private:
  struct Registration {
    ObserverId id;
    std::string name;
    std::shared_ptr<Observer> observer;
  };

  std::mutex lock_;
  std::vector<Registration> registrations_;  // guarded by lock_
  ObserverId nextId_ = 1;                    // guarded by lock_
};

}  // namespace humvolt
