// The client library's runners against a real bkserver: signed requests
// accepted, results and server errors mapped, the cache used when the
// server is gone, and a retried write applied once through injected faults.
#include <cmath>
#include <map>

#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "tests/server/ClientFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

class ClientIntegrationTest : public ClientFixture {};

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
  useServer();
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
