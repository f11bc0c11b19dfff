#pragma once

#include <functional>
#include <string>

namespace humvolt {

// The backend client's configuration: the application id and client key that
// every request carries, set once at launch by setApplicationId.
//
// Class members only. Any thread may call them; the credentials are guarded
// by a process-wide lock.
class Backend {
 public:
  // Stores the credentials, checks that the on-disk caches belong to this
  // application id (wiping them when they do not, see
  // BKInternalUtils::checkCacheApplicationId), then submits the persistent
  // command queue's start to the default-priority queue. A second call
  // replaces the credentials and repeats every step.
  static void setApplicationId(const std::string& applicationId, const std::string& clientKey);

  // Both raise BKInternalInconsistencyException "You have to call
  // setApplicationId:clientKey: on Backend to configure Backend." while no
  // client key is configured.
  static std::string getApplicationId();
  static std::string getClientKey();

  // Whether the stock screens show offline and error alerts; stored only.
  static void offlineMessagesEnabled(bool enabled);
  static void errorMessagesEnabled(bool enabled);
  static bool areOfflineMessagesEnabled();
  static bool areErrorMessagesEnabled();

  // The step of configuration that obtains the shared persistent command
  // queue (creating it starts its sending thread): by default
  // BKCommandCache::defaultInstance. An empty function starts no queue.
  static void setPersistentCommandQueueStarter(std::function<void()> starter);
};

}  // namespace humvolt
