#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/FileUserDefaults.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Several threads store and synchronize at once (as the rating prompt's
// background thread does beside the main thread); afterwards the file holds
// every thread's last values and no temp file is left behind.
TEST(FileUserDefaultsConcurrencyTest, ConcurrentWritersAllLandInTheFile) {
  TempDir dir;
  const std::string path = dir.file("config/defaults.json");
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  {
    FileUserDefaults defaults(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&defaults, t] {
        const std::string prefix = "thread" + std::to_string(t);
        for (int round = 0; round < kRounds; ++round) {
          defaults.setInteger(prefix + ".count", round);
          defaults.setObject(prefix + ".text", std::to_string(round));
          defaults.setBool("shared", round % 2 == 0);
          EXPECT_EQ(defaults.integerForKey(prefix + ".count"), round);
          EXPECT_TRUE(defaults.synchronize());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  FileUserDefaults reloaded(path);
  for (int t = 0; t < kThreads; ++t) {
    const std::string prefix = "thread" + std::to_string(t);
    EXPECT_EQ(reloaded.integerForKey(prefix + ".count"), kRounds - 1) << prefix;
    EXPECT_EQ(reloaded.stringForKey(prefix + ".text"), std::to_string(kRounds - 1)) << prefix;
  }
  EXPECT_FALSE(reloaded.boolForKey("shared"));  // every thread's last round is odd
  EXPECT_EQ(reloaded.snapshot().size(), 2u * kThreads + 1);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("config"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"defaults.json"});
}

}  // namespace
}  // namespace humvolt
