/*
 * Implements the client fixture's setup and teardown around the server fixture, plus helpers that
 * build raw commands, turn finished tasks into text and store objects through the server. SetUp
 * first starts the server fixture, then points the client's home directory, account and server at
 * it, empties its caches and shortens retries. TearDown undoes these steps in reverse order before
 * the server fixture tears down.
 */
#include "tests/server/ClientFixture.hpp"

#include <cstdlib>

#include "backend/BKQuery.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"

namespace humvolt::bkserver {

void ClientFixture::SetUp() {
  ServerFixture::SetUp();
  ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
  Backend::setApplicationId(kAppId, kClientKey);
  useServer();
  BKQuery::clearAllCachedResults();
  BKKeyValueCache::mainCache()->removeAllObjects();
  // The old delay is kept so TearDown can restore it; one millisecond keeps tests with retries
  // fast.
  savedDelay_ = BKRetryingCommandRunner::initialDelay();
  BKRetryingCommandRunner::setInitialDelay(0.001);
}

void ClientFixture::TearDown() {
  BKRetryingCommandRunner::setInitialDelay(savedDelay_);
  BKKeyValueCache::mainCache()->removeAllObjects();
  // Waits for the cache's disk writes before the home variable is cleared, so none is still
  // pending when the next test starts.
  BKKeyValueCache::mainCache()->waitForDiskFlush();
  ::unsetenv("HUMVOLT_HOME");
  ServerFixture::TearDown();
}

void ClientFixture::useServer() { BKInternalUtils::setBackendServer("http://" + host()); }

std::shared_ptr<BKCommand> ClientFixture::Command(const std::string& operation,
                                                  const std::string& paramsJSON) {
  return BKCommand::commandWithServerOperation(
      operation, BKInternalUtils::decodeObject(BKInternalUtils::parseJSON(paramsJSON)),
      std::nullopt);
}

// Blocks until the task finishes; an error wins over any result, and a result that is not a
// command result reads "no result".
std::string ClientFixture::Outcome(const BKTaskPtr& task) {
  task->waitForResult(nullptr);
  if (task->error()) return "error " + std::to_string(task->error()->code);
  auto result = task->resultAs<std::shared_ptr<BKCommandResult>>();
  return result ? result->resultString() : "no result";
}

std::string ClientFixture::stored(const std::string& className, const nlohmann::json& data) {
  // The reply's "data" carries the new object, and its objectId identifies it.
  nlohmann::json reply = result("create", {{"classname", className}, {"data", data}});
  return reply["data"]["objectId"].get<std::string>();
}

}  // namespace humvolt::bkserver
