/*
 * Reads the backend credentials and server address from environment variables into a
 * BackendEnvironment, and applies them to the client configuration.
 */
#include "backend/BackendEnvironment.hpp"

#include <cstdlib>

#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/wire/BKAppCredentials.hpp"

namespace humvolt {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one set to an empty string both come back as "".
  return value ? value : "";
}

}  // namespace

BackendEnvironment BackendEnvironment::read() {
  BackendEnvironment environment;
  environment.applicationId = Variable("BK_APPLICATION_ID");
  environment.clientKey = Variable("BK_CLIENT_KEY");
  // The compiled-in pair is used only when both are empty; with just one set, the other stays
  // empty and hasCredentials() is false.
  if (environment.applicationId.empty() && environment.clientKey.empty()) {
    environment.applicationId = BKAppCredentials::kApplicationId;
    environment.clientKey = BKAppCredentials::kClientKey;
  }
  environment.server = Variable("BK_SERVER");
  while (!environment.server.empty() && environment.server.back() == '/') {
    environment.server.pop_back();
  }
  return environment;
}

void BackendEnvironment::apply(const std::string& defaultApplicationId,
                               const std::string& defaultClientKey) const {
  Backend::setApplicationId(applicationId.empty() ? defaultApplicationId : applicationId,
                            clientKey.empty() ? defaultClientKey : clientKey);
  if (!server.empty()) BKInternalUtils::setBackendServer(server);
}

}  // namespace humvolt
