/*
 * Tests the persistent command queue on its own directory against the loopback server. The fixture
 * creates a queue in "Command Cache" under a temporary directory, with 0.02 s retry waits, resumes
 * it and leaves it disconnected, so commands stay as files until a test calls setConnected(true).
 * Tests enqueue create commands carrying a marker and call waitForPendingWrites before looking at
 * the directory. They check file names and order, sizes against the byte budget, the removal of
 * bad and temporary files, retries after connection failures, and that a resent command keeps its
 * uuid. A static step hook lets one test look at the directory at each step of a write.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKLocalIdManager.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LogCapture.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;
using Reply = LoopbackBackend::Reply;

// Sorted names in the directory; the error_code overloads make a missing or unreadable directory
// give an empty list instead of throwing.
std::vector<std::string> FileNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when any line contains text as a substring, so log lines with a longer tail still match.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Polls `condition` for up to `seconds`.

// A queue over a temp directory, disconnected until the test connects it,
// with waits after connection failures of a few milliseconds.
class CommandCacheTest : public RunnerTest {
 protected:
  CommandCacheTest() {
    // The server answers a resent uuid, which lets a command be sent again without a second
    // application.
    server_.setAnswerResentUuids(true);
    cache_ = BKCommandCache::create(queueDir_.path() + "/Command Cache", nullptr);
    cache_->setTimeoutRetryWaitSeconds(0.02f);
    cache_->resume();
  }
  ~CommandCacheTest() override { cache_->pause(); }

  // A create of a Note whose data holds the marker; the size tests use five-letter markers, as
  // long as "first", so their commands store to the same length.
  static std::shared_ptr<BKCommand> CreateCommand(const std::string& marker) {
    return BKCommand::commandWithServerOperation(
        "create",
        BKValue::makeMap({{"className", "Note"}, {"data", BKValue::makeMap({{"m", marker}})}}),
        std::nullopt);
  }

  std::vector<std::string> queued() const { return FileNames(cache_->cachePath()); }

  TempDir queueDir_;
  std::shared_ptr<BKCommandCache> cache_;
};

TEST_F(CommandCacheTest, AQueuedCommandWaitsOfflineInANamedFileAndIsSentOnceConnected) {
  server_.setDefaultReply("create", Reply::Result(R"({"objectId":"abc"})"));
  auto command = CreateCommand("one");
  BKTaskPtr task = cache_->runEventuallyAsync(command, nullptr);
  cache_->waitForPendingWrites();

  std::vector<std::string> names = queued();
  ASSERT_EQ(names.size(), 1u);
  // A queue file name is CommandCache_, then 16 hex digits, 8 hex digits and six more characters,
  // joined by underscores.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("CommandCache_[0-9a-f]{16}_[0-9a-f]{8}_.{6}")))
      << names[0];
  EXPECT_EQ(cache_->pendingCount(), 1);
  // The file holds the command's JSON unchanged, uuid included.
  EXPECT_EQ(BKCommand::commandFromJSON(queueDir_.read("Command Cache/" + names[0]))->json(),
            command->json());
  // While disconnected nothing is sent and the task stays open.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(task->isCompleted());

  cache_->setConnected(true);
  ASSERT_TRUE(AwaitTask(task));
  ASSERT_FALSE(task->error());
  EXPECT_EQ(ResultOf(task)->result().get("objectId"), BKValue("abc"));
  EXPECT_TRUE(Eventually([&] { return cache_->pendingCount() == 0; }));
  ASSERT_EQ(server_.requestCount("create"), 1u);
  // The request carries the uuid stored with the command.
  EXPECT_EQ(server_.requests()[0].params().get("uuid"), command->params()->get("uuid"));
}

TEST_F(CommandCacheTest, NamesSortInEnqueueOrderAndTheOldestIsSentFirst) {
  server_.setDefaultReply("create", Reply::Result("{}"));
  std::vector<BKTaskPtr> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(cache_->runEventuallyAsync(CreateCommand(std::to_string(i)), nullptr));
  }
  // All five are queued before the connection, so the send order comes from the file names alone.
  cache_->setConnected(true);
  for (const BKTaskPtr& task : tasks) ASSERT_TRUE(AwaitTask(task));
  std::vector<LoopbackBackend::Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].params().get("data").get("m"), BKValue(std::to_string(i)));
  }
}

TEST_F(CommandCacheTest, CommandsThatCannotBeStoredFailTheirTaskWithTheLoggedReason) {
  struct Case {
    const char* what;
    int32_t maxBytes;
    std::string cachePath;  // "" for the fixture's
    std::vector<std::string> logged;
  };
  TempDir blocker;
  blocker.write("file", "x");
  // A budget of 10 bytes is smaller than any command; the second row's directory lies under a
  // regular file, so it cannot be created.
  const std::vector<Case> cases = {
      {"bigger than the whole budget",
       10,
       "",
       {"Unable to save command for later because it's too big."}},
      {"a directory that cannot be made",
       BKCommandCache::kDefaultMaxCacheSizeBytes,
       blocker.file("file/Command Cache"),
       {"Unable to create command cache. ", "Error saving command for later: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first row uses the fixture's queue, which is why the budget is put back at the end of
    // each pass.
    auto cache = c.cachePath.empty() ? cache_ : BKCommandCache::create(c.cachePath, nullptr);
    cache->setMaxCacheSizeBytes(c.maxBytes);
    LogCapture log;
    BKTaskPtr task = cache->runEventuallyAsync(CreateCommand("x"), nullptr);
    ASSERT_TRUE(AwaitTask(task));
    ASSERT_TRUE(task->error());
    // A command that cannot be stored fails with code 1.
    EXPECT_EQ(task->error()->code, 1);
    for (const std::string& line : c.logged) {
      EXPECT_TRUE(Contains(log.lines(), line)) << line;
      // The task's message holds the row's last logged text.
      EXPECT_TRUE(Contains({task->error()->message()}, c.logged.back()));
    }
    EXPECT_EQ(cache->pendingCount(), 0);
    cache->setMaxCacheSizeBytes(BKCommandCache::kDefaultMaxCacheSizeBytes);
  }
}

TEST_F(CommandCacheTest, AFullStoreDeletesTheOldestFilesUntilTheNewOneFits) {
  auto first = CreateCommand("first");
  int32_t size = static_cast<int32_t>(first->json().size());
  // With a size of 100 the budget is 250 bytes: two files fit, and a third brings the total to 300
  // and forces a deletion.
  cache_->setMaxCacheSizeBytes(size * 2 + size / 2);  // room for two
  BKTaskPtr oldest = cache_->runEventuallyAsync(first, nullptr);
  cache_->runEventuallyAsync(CreateCommand("secnd"), nullptr);
  cache_->waitForPendingWrites();
  std::vector<std::string> before = queued();
  ASSERT_EQ(before.size(), 2u);

  LogCapture log;
  cache_->runEventuallyAsync(CreateCommand("third"), nullptr);
  cache_->waitForPendingWrites();
  std::vector<std::string> after = queued();
  ASSERT_EQ(after.size(), 2u);
  // The oldest file went, and the second now sorts first.
  EXPECT_EQ(after[0], before[1]);
  EXPECT_TRUE(Contains(log.lines(), "Deleting old commands to make room in command cache."));
  ASSERT_TRUE(AwaitTask(oldest));
  // The deleted command's task ends with an error.
  EXPECT_TRUE(oldest->error());
}

TEST_F(CommandCacheTest, AFileReplacedUnderItsNameCountsWithItsNewSize) {
  // An older version's enqueue in another process creates its name empty,
  // then renames the written file over it: a size seen before the rename
  // must not stick.
  auto command = CreateCommand("x");
  int32_t size = static_cast<int32_t>(command->json().size());
  cache_->setMaxCacheSizeBytes(size * 3);
  // Sequence 1 sorts before any name the queue makes here, so this file is the oldest.
  const std::string name = "Command Cache/CommandCache_0000000000000001_00000000_aaaaaa";
  queueDir_.write(name, "");
  cache_->runEventuallyAsync(command, nullptr);
  cache_->waitForPendingWrites();
  // The empty file counts 0 bytes, so the total is size, within 3*size.
  ASSERT_EQ(queued().size(), 2u);

  // Renamed over the same name with 2*size bytes, the store now holds 3*size, so the next enqueue
  // must delete the oldest file to fit.
  queueDir_.write(name + ".new", std::string(static_cast<size_t>(size) * 2, ' '));
  fs::rename(queueDir_.path() + "/" + name + ".new", queueDir_.path() + "/" + name);
  LogCapture log;
  cache_->runEventuallyAsync(CreateCommand("y"), nullptr);
  cache_->waitForPendingWrites();
  EXPECT_TRUE(Contains(log.lines(), "Deleting old commands to make room in command cache."));
  // The replaced file goes, leaving the first queued command and y.
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(CommandCacheTest, AWriteStaysLockedUntilItsNameShowsTheWholeFile) {
  // What a sender in another process would see at each step of a write: a
  // temporary it can lock is a dead writer's, and it deletes it.
  std::vector<std::string> seen;
  // At each step, final names record their size, and a temporary (leading dot) is recorded only
  // when a non-blocking exclusive flock on it succeeds, that is, when nobody holds its lock.
  BKCommandCache::setStepHook([&](const char* step) {
    for (const std::string& name : queued()) {
      const std::string path = cache_->cachePath() + "/" + name;
      if (name[0] != '.') {
        seen.push_back(std::string(step) + ": " + name + " holds " +
                       std::to_string(fs::file_size(path)) + " bytes");
        continue;
      }
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        seen.push_back(std::string(step) + ": " + name + " is not locked");
      }
      if (fd >= 0) ::close(fd);
    }
  });
  cache_->runEventuallyAsync(CreateCommand("x"), nullptr);
  cache_->waitForPendingWrites();
  // The hook is static, so it is cleared before the fixture's queue is used again.
  BKCommandCache::setStepHook({});

  std::string all;
  for (const std::string& line : seen) all += line + "\n";
  // The one record allowed is the final name at the renamed step: no earlier step shows it, and
  // the temporary stays locked at every step.
  ASSERT_EQ(seen.size(), 1u) << all;
  EXPECT_EQ(seen[0].rfind("renamed: ", 0), 0u) << all;
}

TEST_F(CommandCacheTest, SentCommandsNoLongerCountAgainstTheStore) {
  server_.setDefaultReply("create", Reply::Result("{}"));
  auto first = CreateCommand("first");
  int32_t size = static_cast<int32_t>(first->json().size());
  cache_->setMaxCacheSizeBytes(size * 2 + size / 2);  // room for two
  std::vector<BKTaskPtr> sent = {cache_->runEventuallyAsync(first, nullptr),
                                 cache_->runEventuallyAsync(CreateCommand("secnd"), nullptr)};
  cache_->setConnected(true);
  for (const BKTaskPtr& task : sent) ASSERT_TRUE(AwaitTask(task));
  // Files go after the tasks complete, so the wait is on the directory rather than the tasks.
  ASSERT_TRUE(Eventually([&] { return queued().empty(); }));
  // Disconnected again so the next two commands stay on disk.
  cache_->setConnected(false);

  LogCapture log;
  cache_->runEventuallyAsync(CreateCommand("third"), nullptr);
  cache_->runEventuallyAsync(CreateCommand("forth"), nullptr);
  cache_->waitForPendingWrites();
  // Both fit with no deletion, because the sent files no longer count against the budget.
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_FALSE(Contains(log.lines(), "Deleting old commands to make room in command cache."));
}

TEST_F(CommandCacheTest, AnErrorReplyDropsTheCommandAndFailsItsTask) {
  server_.enqueueReply("create", Reply::Error(101, "object not found for update"));
  cache_->setConnected(true);
  LogCapture log;
  BKTaskPtr task = cache_->runEventuallyAsync(CreateCommand("x"), nullptr);
  ASSERT_TRUE(AwaitTask(task));
  ASSERT_TRUE(task->error());
  // The server's error code reaches the task, and the command is dropped rather than retried.
  EXPECT_EQ(task->error()->code, 101);
  EXPECT_TRUE(Contains(log.lines(), "runEventually command failed. Error:"));
  EXPECT_TRUE(Eventually([&] { return queued().empty(); }));
}

TEST_F(CommandCacheTest, AConnectionFailureKeepsTheFileWaitsAndRetries) {
  takeNetworkDown();
  // One retry: the log shows 1, then 0 retries remaining, and two completed waits.
  cache_->setTimeoutMaxRetries(1);
  LogCapture log;
  BKTaskPtr task = cache_->runEventuallyAsync(CreateCommand("x"), nullptr);
  cache_->setConnected(true);
  ASSERT_TRUE(Eventually([&] { return Contains(log.lines(), "0 retries remaining."); }));
  EXPECT_TRUE(Contains(log.lines(),
                       "Attempt at runEventually command timed out. Waiting 0.020000 seconds. 1 "
                       "retries remaining."));
  EXPECT_TRUE(Eventually([&] {
    std::vector<std::string> lines = log.lines();
    return std::count(lines.begin(), lines.end(), "Done waiting for network timeout.") == 2;
  }));
  // After the retries run out the file stays and the task remains open.
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_FALSE(task->isCompleted());

  // The next wake-up sends it.
  server_.setDefaultReply("create", Reply::Result("{}"));
  // With the backend pointed at server_, the wake-up from the next enqueue sends both files.
  BKInternalUtils::setBackendServer(server_.serverURL());
  cache_->runEventuallyAsync(CreateCommand("y"), nullptr);
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_FALSE(task->error());
  EXPECT_TRUE(Eventually([&] { return queued().empty(); }));
}

TEST_F(CommandCacheTest, AResendAfterALostReplyKeepsItsUuidSoTheServerAppliesItOnce) {
  // The first reply is marked lost in transit; the test expects the resend to return the first
  // result, "first", with one application of the uuid.
  server_.enqueueReply("create", Reply::Result(R"({"objectId":"first"})").lostInTransit());
  server_.setDefaultReply("create", Reply::Result(R"({"objectId":"second"})"));
  auto command = CreateCommand("x");
  std::string uuid = command->params()->get("uuid").string();
  BKTaskPtr task = cache_->runEventuallyAsync(command, nullptr);
  cache_->setConnected(true);
  ASSERT_TRUE(AwaitTask(task));
  ASSERT_FALSE(task->error());
  EXPECT_EQ(ResultOf(task)->result().get("objectId"), BKValue("first"));
  // Two requests, one application.
  EXPECT_EQ(server_.requestCount("create"), 2u);
  EXPECT_EQ(server_.applicationCount(uuid), 1u);
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.params().get("uuid"), BKValue(uuid));
}

TEST_F(CommandCacheTest, BadFilesAreLoggedAndRemovedAndTheGoodOnesStillGo) {
  struct Case {
    const char* name;
    std::string contents;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"CommandCache_0000000000000001_00000000_aaaaaa", "",
       "Found empty file in saveEventually cache."},
      {"CommandCache_0000000000000002_00000000_aaaaaa", R"({"operation":"create","par)",
       "Unable to read JSON from cache."},
      {"CommandCache_0000000000000003_00000000_aaaaaa", "not json at all",
       "Unable to read JSON from cache."},
      {"CommandCache_0000000000000004_00000000_aaaaaa", "{\"operation\":\"cr\xff\xfe\"}",
       "Unable to read JSON from cache."},
      {"CommandCache_0000000000000005_00000000_aaaaaa", R"({"params":{}})",
       "Unable to read JSON from cache."},
      {"CommandCache_0000000000000006_00000000_aaaaaa", "[1,2,3]",
       "Unable to read JSON from cache."},
  };
  // Sequences 1 to 6 sort before the good file at 9, so every bad file is met first.
  for (const Case& c : cases) queueDir_.write("Command Cache/" + std::string(c.name), c.contents);
  queueDir_.write("Command Cache/CommandCache_0000000000000009_00000000_aaaaaa",
                  CreateCommand("good")->json());
  server_.setDefaultReply("create", Reply::Result("{}"));
  LogCapture log;
  cache_->setConnected(true);
  ASSERT_TRUE(Eventually([&] { return queued().empty(); }));
  // Only the good file reaches the server; every bad one is deleted.
  EXPECT_EQ(server_.requestCount("create"), 1u);
  std::vector<std::string> lines = log.lines();
  // Five files log the JSON line, and the empty one logs its own message.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("Unable to read JSON from cache.", 0) == 0;
                          }),
            5);
  EXPECT_TRUE(Contains(lines, "Found empty file in saveEventually cache."));
}

TEST_F(CommandCacheTest, ASendingPassDeletesOnlyTemporariesThatNoLiveWriterMayHold) {
  struct Case {
    const char* name;
    std::string contents;
    int ageSeconds;
    bool locked;
    bool kept;
  };
  // In these rows a temporary is deleted when it is unlocked and either old or non-empty; a fresh
  // empty one may be a writer that has not locked it yet, a locked one belongs to a live writer,
  // and names outside the queue's pattern are left alone.
  const std::vector<Case> cases = {
      {".CommandCache_0000000000000001_00000000_aaaaaa.000001", "half a comm", 0, false, false},
      {".CommandCache_0000000000000002_00000000_aaaaaa.000002", "", 120, false, false},
      // Made, and not yet locked, by a live writer.
      {".CommandCache_0000000000000003_00000000_aaaaaa.000003", "", 0, false, true},
      {".CommandCache_0000000000000004_00000000_aaaaaa.000004", "half a comm", 120, true, true},
      // Not the queue's.
      {".other", "", 120, false, true},
  };
  std::vector<int> locks;
  for (const Case& c : cases) {
    const std::string path = queueDir_.file("Command Cache/" + std::string(c.name));
    queueDir_.write("Command Cache/" + std::string(c.name), c.contents);
    // Both access and modification times are set ageSeconds in the past.
    const timespec then{std::time(nullptr) - c.ageSeconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    if (c.locked) {
      // The lock is held through the sending pass and released only after the check.
      locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
  }
  server_.setDefaultReply("create", Reply::Result("{}"));
  // The sending pass runs once connected; this command's completion shows that the pass has
  // happened.
  BKTaskPtr task = cache_->runEventuallyAsync(CreateCommand("x"), nullptr);
  cache_->setConnected(true);
  ASSERT_TRUE(AwaitTask(task));

  std::vector<std::string> left = queued();
  for (const Case& c : cases) {
    EXPECT_EQ(std::count(left.begin(), left.end(), c.name) == 1, c.kept) << c.name;
  }
  for (int fd : locks) ::close(fd);
}

TEST_F(CommandCacheTest, AQueuedCreateMapsItsLocalIdToTheNewObjectId) {
  server_.setDefaultReply("create", Reply::Result(R"({"data":{"objectId":"srv1"}})"));
  auto command = CreateCommand("x");
  std::string localId = BKLocalIdManager::defaultInstance().createLocalId();
  command->setLocalId(localId);
  BKTaskPtr task = cache_->runEventuallyAsync(command, nullptr);
  cache_->setConnected(true);
  ASSERT_TRUE(AwaitTask(task));
  // The object id comes from the reply's data.objectId.
  EXPECT_EQ(BKLocalIdManager::defaultInstance().objectIdForLocalId(localId), "srv1");
}

TEST_F(CommandCacheTest, ClearDeletesEveryFileAndPauseStopsTheThreadForGood) {
  BKTaskPtr task = cache_->runEventuallyAsync(CreateCommand("x"), nullptr);
  cache_->waitForPendingWrites();
  EXPECT_EQ(cache_->pendingCount(), 1);
  cache_->clear();
  // clear empties the store at once and fails the tasks of the deleted commands.
  EXPECT_EQ(cache_->pendingCount(), 0);
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_TRUE(task->error());

  EXPECT_TRUE(cache_->isRunning());
  cache_->pause();
  EXPECT_FALSE(cache_->isRunning());
  server_.setDefaultReply("create", Reply::Result("{}"));
  // After pause the command is still written, but no thread sends it: after 100 ms there is no
  // request and one file pending.
  cache_->runEventuallyAsync(CreateCommand("y"), nullptr);
  cache_->setConnected(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(cache_->pendingCount(), 1);
}

}  // namespace
}  // namespace humvolt
