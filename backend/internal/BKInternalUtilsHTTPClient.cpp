// BKInternalUtils: the shared HTTP client of the backend's commands.
#include <memory>
#include <mutex>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/transport/BKNetActivityIndicatorManager.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Holds the one client that every caller shares. Replacing it only swaps this pointer under the
// lock, so a caller that already holds the returned shared_ptr keeps using the old client.
struct SharedClient {
  std::mutex lock;
  std::shared_ptr<BKNetHTTPClient> client;  // guarded by lock
};

SharedClient& Shared() {
  // Never deleted, so the mutex and the client stay usable even from code that runs during static
  // destruction at exit.
  static SharedClient* shared = new SharedClient();  // used until exit
  return *shared;
}

// Requires Shared().lock.
void ReplaceClientLocked(const std::string& server) {
  // The base ends in the API version and a slash, so relative request paths resolve below it.
  const std::string base = StringPrintf("%s/%ld/", server.c_str(), kBKAPIVersion);
  SharedClient& shared = Shared();
  // When the base URL is unchanged, the current client is kept, so setting the same server again
  // rebuilds nothing.
  if (shared.client && shared.client->baseURL().absoluteString() == base) return;
  std::optional<BKNetURL> url = BKNetURL::fromString(base);
  // Throwing here leaves the previous client in place.
  if (!url) throw BKInvalidArgumentException("Invalid backend server: " + server);
  auto client = BKNetHTTPClient::clientWithBaseURL(*url);
  client->setParameterEncoding(kBKNetJSONParameterEncoding);
  shared.client = std::move(client);
}

}  // namespace

std::shared_ptr<BKNetHTTPClient> BKInternalUtils::httpClient() {
  // The client library shows network activity from its first use on.
  static std::once_flag indicatorEnabled;
  std::call_once(indicatorEnabled,
                 [] { BKNetActivityIndicatorManager::sharedManager().setEnabled(true); });
  SharedClient& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  // The default-server client is built on the first call only, so a setBackendServer call made
  // earlier takes precedence over the default.
  if (!shared.client) ReplaceClientLocked(kBKDefaultServer);
  return shared.client;
}

void BKInternalUtils::setBackendServer(const std::string& server) {
  SharedClient& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  ReplaceClientLocked(server);
}

}  // namespace humvolt
