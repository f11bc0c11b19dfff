/*
 * Keeps the process-wide client configuration in one lazily created struct behind a single mutex,
 * with getters and setters over it. setApplicationId stores the credentials, runs the cache check,
 * then submits the configured starter to the default-priority queue. The starter can be replaced
 * beforehand through setPersistentCommandQueueStarter.
 */
#include "backend/Backend.hpp"

#include <mutex>
#include <optional>

#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {
namespace {

constexpr char kNotConfigured[] =
    "You have to call setApplicationId:clientKey: on Backend to configure Backend.";

struct Configuration {
  std::mutex lock;
  std::optional<std::string> applicationId;      // guarded by lock
  std::optional<std::string> clientKey;          // guarded by lock
  bool offlineMessages = true;                   // guarded by lock
  bool errorMessages = true;                     // guarded by lock
  // Obtaining the shared queue creates and starts it.
  std::function<void()> persistentQueueStarter = [] {
    BKCommandCache::defaultInstance();
  };  // guarded by lock
};

Configuration& State() {
  // Allocated on the heap and never freed, so the mutex and fields stay valid for threads that
  // still call in during static destruction at exit.
  static Configuration* state = new Configuration();  // never destroyed: used until exit
  return *state;
}

}  // namespace

void Backend::setApplicationId(const std::string& applicationId, const std::string& clientKey) {
  Configuration& state = State();
  std::function<void()> starter;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.applicationId = applicationId;
    state.clientKey = clientKey;
    // The starter is copied under the lock and run outside it, so a starter that calls back into
    // Backend does not deadlock on the same mutex.
    starter = state.persistentQueueStarter;
  }
  // Runs after the new credentials are stored and before the queue start is submitted.
  BKInternalUtils::checkCacheApplicationId();
  if (starter) DispatchQueue::defaultPriority()->async(std::move(starter));
  // The user, role, product and installation subclasses, and the field-operation
  // decoders, are registered by the object model when it is linked in.
}

std::string Backend::getApplicationId() {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Only the client key is tested; setApplicationId always sets both together, so value_or only
  // guards a state that path never produces.
  if (!state.clientKey) throw BKInternalInconsistencyException(kNotConfigured);
  return state.applicationId.value_or(std::string());
}

std::string Backend::getClientKey() {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.clientKey) throw BKInternalInconsistencyException(kNotConfigured);
  return *state.clientKey;
}

void Backend::offlineMessagesEnabled(bool enabled) {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.offlineMessages = enabled;
}

void Backend::errorMessagesEnabled(bool enabled) {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.errorMessages = enabled;
}

bool Backend::areOfflineMessagesEnabled() {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.offlineMessages;
}

bool Backend::areErrorMessagesEnabled() {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.errorMessages;
}

void Backend::setPersistentCommandQueueStarter(std::function<void()> starter) {
  Configuration& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.persistentQueueStarter = std::move(starter);
}

}  // namespace humvolt
