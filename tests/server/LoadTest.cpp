// Eight clients send mixed commands over keep-alive connections to a
// server that injects faults; each client resends a command (same uuid,
// new nonce) until it is acknowledged. Afterwards every acknowledged create
// is stored exactly once and every Increment is counted exactly once.
// BKSERVER_LOAD_COMMANDS sets the commands per client (default 250; the
// full run is 2000).
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "backend/wire/BKOAuthSignature.hpp"
#include "server/SqliteStore.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Overrides SetUp without calling the base version and brings the server up through startServer
// with the fault list this test must get through.
class LoadTest : public ServerFixture {
 protected:
  void SetUp() override { startServer("500:0.05,503:0.03,reset:0.05,html:0.03,delay:2ms:0.05", 7); }
};

TEST_F(LoadTest, EveryAcknowledgedWriteAppliedOnce) {
  const char* env = std::getenv("BKSERVER_LOAD_COMMANDS");
  // Unset gives 250. Text that atoi reads as 0 or less is raised to 1.
  const int perClient = env ? std::max(1, std::atoi(env)) : 250;
  constexpr int kClients = 8;

  // Made and read back through the store: the fault-injecting front is for
  // the clients under test only.
  const std::string counterId = "counter0001";
  server_->store().write("", [&](WriteContext& context) {
    StoredObject counter;
    counter.className = "Counters";
    counter.objectId = counterId;
    counter.createdAt = counter.updatedAt = "2026-01-01T00:00:00.000Z";
    // The counter starts at 0, so at the end it must equal the number of acknowledged increments.
    counter.data = {{"n", 0}};
    context.insert(counter);
    return json::object();
  });

  // Shared by all client threads; acknowledgedTags is guarded by tagsLock instead.
  std::atomic<long> increments{0}, creates{0}, faultsSeen{0}, failures{0};
  std::mutex tagsLock;
  std::multiset<std::string> acknowledgedTags;
  // After the deadline a client starts no new commands. Unsent commands are harmless, because only
  // acknowledged ones are checked.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server_->port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(10, 0);
      for (int i = 0; i < perClient && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string uuid = "c" + std::to_string(c) + "-" + std::to_string(i);
        std::string operation;
        json params;
        // With 250 commands per client, i runs 0..249: kinds 0 and 1 give 62×2+2 = 126 creates,
        // and kinds 2 and 3 give 62 increments and 62 finds.
        int kind = i % 4;
        if (kind == 0 || kind == 1) {
          operation = "create";
          params = {{"classname", "Items"}, {"data", {{"tag", uuid}, {"client", c}}}};
        } else if (kind == 2) {
          operation = "update";
          params = {
              {"classname", "Counters"},
              {"data", {{"objectId", counterId}, {"n", {{"__op", "Increment"}, {"amount", 1}}}}}};
        } else {
          operation = "find";
          params = {{"classname", "Items"}, {"data", {{"client", c}}}, {"limit", "5"}};
        }
        params["uuid"] = uuid;
        Signed request;
        request.path = "/2/" + operation;
        request.body = params.dump();
        bool acknowledged = false;
        // The body, and with it the uuid, is fixed before this loop, while authorization runs on
        // each attempt. A resend of a command the server already applied must be answered from its
        // record instead of being applied twice.
        for (int attempt = 0; attempt < 50 && !acknowledged; ++attempt) {
          auto response =
              client.Post(request.path.c_str(), {{"Authorization", authorization(request)}},
                          request.body, request.contentType.c_str());
          // No response, a status other than 200, or a content type that is not JSON all count as
          // a fault and trigger a resend.
          if (!response || response->status != 200 ||
              response->get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            faultsSeen++;
            continue;
          }
          json reply = json::parse(response->body, nullptr, false);
          // A JSON reply without "result" is retried too.
          if (reply.is_discarded() || !reply.contains("result")) {
            faultsSeen++;
            continue;
          }
          acknowledged = true;
        }
        // After 50 attempts the command is given up; the test expects no such failures.
        if (!acknowledged) {
          failures++;
          continue;
        }
        // Counted only once acknowledged. A command that was applied but never acknowledged would
        // show up as an extra stored object and fail the checks below.
        if (kind == 0 || kind == 1) {
          creates++;
          std::lock_guard<std::mutex> hold(tagsLock);
          acknowledgedTags.insert(uuid);
        } else if (kind == 2) {
          increments++;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(failures.load(), 0);
  // Proves that faults actually reached the clients, so the resend path was exercised.
  EXPECT_GT(faultsSeen.load(), 0);
  std::map<std::string, int> stored;
  for (const json& item : everything("Items")) stored[item.value("tag", "")]++;
  // Equal sizes, together with a count of 1 per tag, mean no object was stored twice and none is
  // missing.
  EXPECT_EQ(stored.size(), acknowledgedTags.size());
  for (const std::string& tag : acknowledgedTags) EXPECT_EQ(stored[tag], 1) << tag;
  EXPECT_EQ(static_cast<long>(everything("Items").size()), creates.load());
  std::optional<StoredObject> counter = server_->store().get("Counters", counterId);
  ASSERT_TRUE(counter);
  // Each update adds 1. With 250 commands per client that is 8 × 62 = 496 acknowledged increments.
  EXPECT_EQ(counter->data["n"], increments.load());
}

}  // namespace
}  // namespace humvolt::bkserver
