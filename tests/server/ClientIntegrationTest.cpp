// The client library's runners against a real bkserver: signed requests
// accepted, results and server errors mapped, the cache used when the
// server is gone, and a retried write applied once through injected faults.
#include <cmath>
#include <cstdlib>
#include <map>

#include "backend/Backend.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "backend/internal/BKTask.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

class ClientIntegrationTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    Backend::setApplicationId(kAppId, kClientKey);
    BKInternalUtils::setBackendServer("http://" + host());
    BKKeyValueCache::mainCache()->removeAllObjects();
    savedDelay_ = BKRetryingCommandRunner::initialDelay();
    BKRetryingCommandRunner::setInitialDelay(0.001);
  }
  void TearDown() override {
    BKRetryingCommandRunner::setInitialDelay(savedDelay_);
    BKKeyValueCache::mainCache()->removeAllObjects();
    ::unsetenv("HUMVOLT_HOME");
    ServerFixture::TearDown();
  }

  static std::shared_ptr<BKCommand> Command(const std::string& operation,
                                            const std::string& paramsJSON) {
    return BKCommand::commandWithServerOperation(
        operation, BKInternalUtils::decodeObject(BKInternalUtils::parseJSON(paramsJSON)),
        std::nullopt);
  }
  // The reply's text, or "error N" for a failed task.
  static std::string Outcome(const BKTaskPtr& task) {
    task->waitForResult(nullptr);
    if (task->error()) return "error " + std::to_string(task->error()->code);
    auto result = task->resultAs<std::shared_ptr<BKCommandResult>>();
    return result ? result->resultString() : "no result";
  }

  TempDir home_;
  double savedDelay_ = 0;
};

TEST_F(ClientIntegrationTest, SavesQueriesAndServerErrorsThroughTheClient) {
  std::string created = Outcome(BKRetryingCommandRunner::runCommandAsync(
      Command("create", R"({"classname":"Apps","data":{"name":"Humvolt","rank":1}})")));
  json reply = json::parse(created);
  ASSERT_TRUE(reply.contains("result")) << created;
  std::string id = reply["result"]["data"]["objectId"];

  std::string found = Outcome(BKCachedCommandRunner::runCommandAsync(
      Command("find", R"({"classname":"Apps","data":{"rank":{"$gte":1}}})"), 4, INFINITY));
  json list = json::parse(found);
  ASSERT_EQ(list["result"]["results"].size(), 1u) << found;
  EXPECT_EQ(list["result"]["results"][0]["data"]["objectId"], id);

  EXPECT_EQ(Outcome(BKRetryingCommandRunner::runCommandAsync(
                Command("get", R"({"classname":"Apps","data":{"objectId":"missing"}})"))),
            "error 101");

  // With the server gone, policy 4 answers the cached reply.
  server_->stop();
  EXPECT_EQ(
      Outcome(BKCachedCommandRunner::runCommandAsync(
          Command("find", R"({"classname":"Apps","data":{"rank":{"$gte":1}}})"), 4, INFINITY)),
      found);
}

TEST_F(ClientIntegrationTest, RetriedCreateThroughFaultsIsStoredOnce) {
  // Every reply is cut off after the command ran, or fails, until the
  // draws run out of luck: the runner resends the same command (same uuid).
  startServer("reset:0.5,503:0.3", 3);
  BKInternalUtils::setBackendServer("http://" + host());
  int acknowledged = 0;
  for (int i = 0; i < 10; ++i) {
    std::string outcome = Outcome(BKRetryingCommandRunner::runCommandAsync(
        Command("create", R"({"classname":"Items","data":{"n":)" + std::to_string(i) + "}}")));
    if (outcome.rfind("{\"result\"", 0) == 0) ++acknowledged;
  }
  // Each command stored at most once; each acknowledged one exactly once.
  std::map<int, int> stored;
  for (const json& item : everything("Items")) stored[item["n"].get<int>()]++;
  for (const auto& [n, count] : stored) EXPECT_EQ(count, 1) << n;
  EXPECT_GE(static_cast<int>(stored.size()), acknowledged);
  EXPECT_GT(acknowledged, 0);
}

}  // namespace
}  // namespace humvolt::bkserver
