// Writes from many threads at once share transactions: each is applied,
// or rolled back alone when it fails, and answered with its own outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/ServerError.hpp"
#include "server/SqliteStore.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

TEST(GroupCommitTest, ConcurrentWritesSucceedOrFailEachOnTheirOwn) {
  TempDir dir;
  SqliteStore::Options options;
  options.synchronous = "NORMAL";
  SqliteStore store(dir.file("objects.sqlite3"), options);
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::atomic<int> succeeded{0}, failed{0}, wrongReply{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        int n = t * kWrites + i;
        // Every third write fails after its changes, one of them in a class
        // of its own whose table it made.
        bool fails = n % 3 == 0;
        std::string className = n == 0 ? "Doomed" : "Items";
        try {
          json reply = store.write("uuid-" + std::to_string(n), [&](WriteContext& context) {
            StoredObject object;
            object.className = className;
            object.objectId = "id" + std::to_string(n);
            object.createdAt = object.updatedAt = "2026-01-01T00:00:00.000Z";
            object.data = json{{"n", n}};
            context.insert(object);
            if (fails) throw CommandError(kValidationFailed, "refused " + std::to_string(n));
            return json{{"n", n}};
          });
          if (fails || reply != (json{{"n", n}})) ++wrongReply;
          ++succeeded;
        } catch (const CommandError& e) {
          if (!fails || e.what() != "refused " + std::to_string(n)) ++wrongReply;
          ++failed;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongReply, 0);
  int total = kThreads * kWrites;
  EXPECT_EQ(failed, (total + 2) / 3);
  EXPECT_EQ(succeeded, total - failed);

  Query all;
  all.className = "Items";
  all.limit = 10000;
  std::vector<StoredObject> stored = store.find(all).objects;
  EXPECT_EQ(static_cast<int>(stored.size()), succeeded.load());
  for (StoredObject& object : stored) {
    EXPECT_NE(object.parsedData()["n"].get<int>() % 3, 0) << object.objectId;
  }
  EXPECT_EQ(store.stats().objectsPerClass.count("Doomed"), 0u);
  // A failed write recorded no reply: sent again, it runs again.
  auto again = [](WriteContext&) { return json{{"again", true}}; };
  EXPECT_EQ(store.write("uuid-3", again), (json{{"again", true}}));
  EXPECT_EQ(store.write("uuid-1", again), (json{{"n", 1}}));
}

}  // namespace
}  // namespace humvolt::bkserver
