/*
 * Exercises BKKeyValueCache against real files. A set value goes to a memory tier and to one file
 * per key in the cache directory, and reads fall back to those files, aging entries by a clock
 * each test can move. The fixture gives every test its own nested directory, drains pending disk
 * jobs before that directory is deleted, and can reopen the directory as a second cache to stand
 * for a restart. Two delegate subclasses replace the disk policy: one ranks files by a logical
 * counter instead of atime, the other holds back the first write. Further tests pin down the
 * key-to-file-name mapping, crash debris, eviction limits, the shared main cache and concurrent
 * use.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

// Returns the names directly inside directory; if it is missing or unreadable, the error_code
// overload leaves the iterator at its end, so the set comes back empty instead of an exception
// being thrown.
std::set<std::string> FileNames(const std::string& directory) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A disk policy whose access times are a logical counter: every write and
// every touch makes its file the most recently used, with no dependence on
// how the file system keeps atime.
class CountingAccessDelegate : public BKKeyValueDiskCacheDelegate {
 public:
  // The base class writes the file first and the path is stamped afterwards, so each write ranks
  // as the newest access at the moment it completes.
  void createDiskCache(const std::string& path, const std::string& value) override {
    BKKeyValueDiskCacheDelegate::createDiskCache(path, value);
    stamp(path);
  }
  // Does not call the base class, so the file on disk is left alone and only the counter decides
  // its rank.
  void touchDiskCache(const std::string& path) override { stamp(path); }
  // The stat argument is ignored; a path never stamped reads as 0 because operator[] inserts it,
  // which ranks it older than any stamped file.
  std::int64_t accessTimeOfDiskCache(const std::string& path, const struct stat&) override {
    std::lock_guard<std::mutex> hold(lock_);
    return accessed_[path];
  }

 private:
  // Pre-incrementing under lock_ gives each stamp a unique value above all earlier ones, even when
  // several threads stamp at once.
  void stamp(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    accessed_[path] = ++counter_;
  }

  // Guards both accessed_ and counter_, since the background writes and the test thread both reach
  // this delegate.
  std::mutex lock_;
  std::map<std::string, std::int64_t> accessed_;
  std::int64_t counter_ = 0;
};

class KeyValueCacheTest : public testing::Test {
 protected:
  // temp_ is declared before directory_, so it exists when this initializer runs; the nested
  // outer/cache path leaves a parent the hostile-key test can check for stray files. The clock is
  // wall time plus offset_, read on each call, so advanceClock ages entries that already exist
  // without sleeping.
  KeyValueCacheTest() : directory_(temp_.file("outer/cache")) {
    cache_ = BKKeyValueCache::initWithDirectoryPath(directory_);
    cache_->setClock([this] { return static_cast<std::int64_t>(std::time(nullptr)) + offset_; });
  }

  // Disk jobs keep their cache alive past the test; waiting for them keeps
  // a late write from making the directory again after temp_ removed it.
  ~KeyValueCacheTest() override {
    cache_->waitForDiskFlush();
    // Each reopened cache writes to the same directory through its own jobs, so those are drained
    // too.
    for (const auto& cache : reopened_) cache->waitForDiskFlush();
  }

  // Moves the cache's clock; files keep their real status-change times.
  void advanceClock(std::int64_t seconds) { offset_ += seconds; }

  // A cache over the same directory with an empty memory tier, as after a
  // restart of the process.
  std::shared_ptr<BKKeyValueCache> reopen() {
    // Draining the old cache first puts all its pending writes on disk before the new cache, whose
    // memory tier starts empty, reads them.
    cache_->waitForDiskFlush();
    auto reopened = BKKeyValueCache::initWithDirectoryPath(directory_);
    // Shares offset_ with cache_, so moving the clock moves both.
    reopened->setClock([this] { return static_cast<std::int64_t>(std::time(nullptr)) + offset_; });
    // Kept so the destructor can drain its jobs.
    reopened_.push_back(reopened);
    return reopened;
  }

  // Status-change time of the key's file in whole seconds; the restart test expects disk entries
  // to age from this value.
  std::int64_t changeTimeOf(const std::string& key) {
    struct stat status;
    EXPECT_EQ(::lstat((directory_ + "/" + BKKeyValueCache::fileNameForKey(key)).c_str(), &status),
              0);
    return status.st_ctim.tv_sec;
  }

  TempDir temp_;
  std::string directory_;
  std::atomic<std::int64_t> offset_{0};
  std::shared_ptr<BKKeyValueCache> cache_;
  std::vector<std::shared_ptr<BKKeyValueCache>> reopened_;
};

// Ages are compared inclusively in whole seconds: at age 0 a maxAge of 0 hits; at age 1 a maxAge
// of 1 hits while 0 and 0.5 miss.
TEST_F(KeyValueCacheTest, AnEntryAsOldAsMaxAgeIsReturnedAndOneSecondOlderIsNot) {
  cache_->setObject("reply", "key");
  EXPECT_EQ(cache_->objectForKey("key", 0), "reply");
  advanceClock(1);
  EXPECT_EQ(cache_->objectForKey("key", 0), std::nullopt);
  EXPECT_EQ(cache_->objectForKey("key", 1), "reply");
  EXPECT_EQ(cache_->objectForKey("key", 0.5), std::nullopt);
  EXPECT_EQ(cache_->objectForKey("missing", 1e9), std::nullopt);
}

TEST_F(KeyValueCacheTest, AfterARestartTheValueIsReadFromItsFileAndAgesFromItsChangeTime) {
  cache_->setObject("from disk", "key");
  auto restarted = reopen();
  const std::int64_t written = changeTimeOf("key");
  // With the clock reading now + offset_, this offset makes it read exactly written + 5, so the
  // entry's age is 5 seconds.
  offset_ = written + 5 - static_cast<std::int64_t>(std::time(nullptr));

  // Age 5 is past maxAge 4 and within maxAge 5.
  EXPECT_EQ(restarted->objectForKey("key", 4), std::nullopt);
  EXPECT_EQ(restarted->objectForKey("key", 5), "from disk");
  // The read put it into the memory tier with the file's time, not the read's.
  EXPECT_EQ(restarted->objectForKey("key", 5), "from disk");
  // Age becomes 6, so the memory copy expires exactly when the file's age would.
  advanceClock(1);
  EXPECT_EQ(restarted->objectForKey("key", 5), std::nullopt);
}

TEST_F(KeyValueCacheTest, AStaleMemoryEntryIsAbsentEvenWhenTheFileWouldDo) {
  cache_->setObject("v", "key");
  // The flush makes sure the file exists, so the miss comes from the memory entry's age and not
  // from a write still pending.
  cache_->waitForDiskFlush();
  advanceClock(10);
  EXPECT_EQ(cache_->objectForKey("key", 5), std::nullopt);
}

TEST_F(KeyValueCacheTest, OnlyValuesWithinTheRecordLimitAreKeptInMemory) {
  cache_->setMaxMemCacheBytesPerRecord(8);
  struct Case {
    std::string key;
    std::string value;
    bool keptInMemory;
  };
  // 8 bytes equals the limit and is kept while 9 is not, so a value may be as long as the limit.
  const std::vector<Case> cases = {
      {"small", "12345678", true},
      {"big", "123456789", false},
      // The limit is on the value, whatever the key's length.
      {std::string(100, 'k'), "tiny", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    cache_->setObject(c.value, c.key);
    // Flushing before the removal keeps a late background write from recreating the file, and the
    // ASSERT below fails if no file was written at all.
    cache_->waitForDiskFlush();
    // Take the file away behind the cache's back: only the memory tier is left.
    ASSERT_TRUE(fs::remove(directory_ + "/" + c.key));
    EXPECT_EQ(cache_->objectForKey(c.key, 60),
              c.keptInMemory ? std::optional(c.value) : std::nullopt);
  }
}

TEST_F(KeyValueCacheTest, AValueTooBigForMemoryIsOnDiskWhenSetObjectReturns) {
  cache_->setMaxMemCacheBytesPerRecord(2);
  // The value is longer than the 2-byte limit, so it skips the memory tier and is written on this
  // thread before setObject returns.
  cache_->setObject("not in memory", "key");
  EXPECT_TRUE(fs::exists(directory_ + "/key"));  // no flush needed
  EXPECT_EQ(cache_->objectForKey("key", 60), "not in memory");
}

TEST_F(KeyValueCacheTest, WithoutTheMemoryTierEveryReadGoesToDisk) {
  cache_->enableMemCache(false);
  EXPECT_FALSE(cache_->isMemCacheEnabled());
  cache_->setObject("v1", "key");
  EXPECT_EQ(cache_->objectForKey("key", 60), "v1");
  // Deleting the file makes the next read miss, which shows no memory copy answered it.
  fs::remove(directory_ + "/key");
  EXPECT_EQ(cache_->objectForKey("key", 60), std::nullopt);

  cache_->restoreDefaults();
  EXPECT_TRUE(cache_->isMemCacheEnabled());
  // The default per-record limit is 1024 * 1024 = 1048576 bytes.
  EXPECT_EQ(cache_->maxMemCacheBytesPerRecord(), 1048576u);
}

TEST_F(KeyValueCacheTest, ClearMemCacheLeavesTheFiles) {
  cache_->setObject("v", "key");
  // Without the flush the file might not exist yet when the memory tier is cleared, and the read
  // would miss.
  cache_->waitForDiskFlush();
  cache_->clearMemCache();
  EXPECT_EQ(cache_->objectForKey("key", 60), "v");
}

TEST_F(KeyValueCacheTest, RemoveObjectForKeyDropsBothTiers) {
  cache_->setObject("v", "key");
  cache_->setObject("w", "other");
  cache_->waitForDiskFlush();
  cache_->removeObjectForKey("key");
  EXPECT_EQ(cache_->objectForKey("key", 60), std::nullopt);
  // Only other's file remains: key's file is gone from the directory, not just hidden behind the
  // memory tier.
  EXPECT_EQ(FileNames(directory_), (std::set<std::string>{"other"}));
  cache_->removeObjectForKey("never stored");  // no error
}

TEST_F(KeyValueCacheTest, RemoveAllObjectsLeavesNoFilesAndAnEmptyMemoryTier) {
  for (int i = 0; i < 20; ++i) cache_->setObject("value", "key" + std::to_string(i));
  cache_->removeAllObjects();
  // Passes whether the cache deleted the directory or only emptied it.
  EXPECT_FALSE(fs::exists(directory_) && !FileNames(directory_).empty());
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(cache_->objectForKey("key" + std::to_string(i), 60), std::nullopt);
  // A missing directory counts as 0 records.
  EXPECT_EQ(cache_->diskCacheRecordCount(), 0u);

  // The directory comes back on the next write.
  cache_->setObject("again", "key0");
  EXPECT_EQ(cache_->diskCacheRecordCount(), 1u);
}

TEST_F(KeyValueCacheTest, AReplacedValueIsReadWholeFromMemoryAndDisk) {
  cache_->setObject("first", "key");
  cache_->setObject("second", "key");
  EXPECT_EQ(cache_->objectForKey("key", 60), "second");
  // The reopened cache has an empty memory tier, so this read comes from the file and shows the
  // second write landed last and whole.
  EXPECT_EQ(reopen()->objectForKey("key", 60), "second");
  EXPECT_EQ(cache_->diskCacheRecordCount(), 1u);
}

// Holds the first value write back until a later write has finished or
// 300 ms have passed, so a cache that lets an older write of a key land over
// a newer one shows it every time.
class StallingFirstWriteDelegate : public BKKeyValueDiskCacheDelegate {
 public:
  // started_++ == 0 picks out only the first call. It waits, with lock_ released, until some later
  // write has finished or 300 ms pass; the predicate also covers a finish that came before the
  // wait and spurious wakeups. The write itself runs unlocked.
  void createDiskCache(const std::string& path, const std::string& value) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (started_++ == 0) {
      changed_.wait_for(hold, std::chrono::milliseconds(300), [&] { return finished_ > 0; });
      hold.unlock();
      BKKeyValueDiskCacheDelegate::createDiskCache(path, value);
      return;
    }
    // Later writes run with lock_ released so they are not blocked behind the waiting first write,
    // then count themselves finished under the lock and wake it.
    hold.unlock();
    BKKeyValueDiskCacheDelegate::createDiskCache(path, value);
    hold.lock();
    ++finished_;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int started_ = 0;   // guarded by lock_
  int finished_ = 0;  // guarded by lock_
};

TEST_F(KeyValueCacheTest, TheLastValueSetIsTheOneOnDiskWhateverOrderTheWritesRunIn) {
  // Installed before the first setObject so that the stalled write is the one for older.
  cache_->setDiskCacheDelegate(std::make_shared<StallingFirstWriteDelegate>());
  cache_->setObject("older", "key");
  cache_->setObject("newer", "key");
  // If the two writes of key ran side by side, older would land last after its stall; reading
  // newer from a fresh cache requires the cache to keep that from happening.
  EXPECT_EQ(reopen()->objectForKey("key", 60), "newer");
}

TEST_F(KeyValueCacheTest, ARemovedKeysPendingWriteDoesNotBringItsFileBack) {
  cache_->setDiskCacheDelegate(std::make_shared<StallingFirstWriteDelegate>());
  cache_->setObject("value", "key");
  // The removal comes while the first write of key may still be stalled; that pending write must
  // not recreate the file afterwards.
  cache_->removeObjectForKey("key");
  EXPECT_EQ(reopen()->objectForKey("key", 60), std::nullopt);
  EXPECT_EQ(cache_->diskCacheRecordCount(), 0u);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(KeyValueCacheFileNameTest, PlainKeysAreTheirOwnFileNamesAndOthersAreEscaped) {
  struct Case {
    std::string key;
    std::string fileName;
  };
  // The cases show the mapping: a key that is a safe name is its own file name; any other,
  // including the empty key, . and .., gets a leading % with /, %, NUL and, in escaped names,
  // space written as % and two upper-case hex digits; a name that would pass 255 bytes becomes
  // %%key- plus the key's MD5. For example 84 slashes escape to 1 + 84 * 3 = 253 bytes and stay
  // readable, while 85 would need 256 and take the digest form.
  const std::vector<Case> cases = {
      {"BKCommand.2.find.2.0123456789abcdef0123456789abcdef",
       "BKCommand.2.find.2.0123456789abcdef0123456789abcdef"},
      {"with space and ünïcode", "with space and ünïcode"},
      {"", "%"},
      {".", "%."},
      {"..", "%.."},
      {"../escape", "%..%2Fescape"},
      {"/etc/passwd", "%%2Fetc%2Fpasswd"},
      {"a/b", "%a%2Fb"},
      {std::string("nul\0byte", 8), "%nul%00byte"},
      {"%41", "%%2541"},
      {"%tmp-abcdef", "%%25tmp-abcdef"},
      {"a b/c", "%a%20b%2Fc"},
      {"tmp-x/", "%tmp-x%2F"},
      {std::string(255, 'p'), std::string(255, 'p')},
      {std::string(256, 'p'), "%%key-" + BKInternalUtils::calculateMD5(std::string(256, 'p'))},
      {std::string(84, '/'), "%" + Repeat("%2F", 84)},  // 253 bytes
      {std::string(85, '/'), "%%key-" + BKInternalUtils::calculateMD5(std::string(85, '/'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BKKeyValueCache::fileNameForKey(c.key), c.fileName) << "key: " << c.key;
    // Every name fits the 255-byte limit on a file-name component and none starts with the
    // temporary prefix, so no key's file can be taken for an unfinished write.
    EXPECT_LE(c.fileName.size(), 255u);
    EXPECT_FALSE(c.fileName.starts_with(BKKeyValueDiskCacheDelegate::kTemporaryFilePrefix));
    // Digest names cannot give back their key, so only the other names are checked for a round
    // trip.
    if (!c.fileName.starts_with("%%key-")) {
      EXPECT_EQ(BKKeyValueCache::keyForFileName(c.fileName), c.key) << "name: " << c.fileName;
    }
  }
}

TEST(KeyValueCacheFileNameTest, NamesThatNoKeyMapsToHaveNoKey) {
  // keyForFileName refuses a name that no key would produce, even if it decodes: %abc decodes to
  // abc, but abc's own name is plain abc. Lower-case hex, cut-off or invalid escapes, an unescaped
  // space after the leading %, and a plain name over 255 bytes are refused as well.
  const std::vector<std::string> names = {
      "%%tmp-abc123",  // a temporary file
      "%tmp-abc123",   // an older version's temporary file: its key is plain
      "%abc",          // likewise
      "%%key-0123",    // not a whole digest
      "%a%2f",         // lower-case hex
      "%a%2",          // cut short
      "%a%G0",        "%a b", std::string(256, 'n'),
  };
  for (const std::string& name : names) {
    EXPECT_EQ(BKKeyValueCache::keyForFileName(name), std::nullopt) << "name: " << name;
  }
}

TEST_F(KeyValueCacheTest, HostileKeysStayInsideTheCacheDirectoryAndReadBack) {
  const std::vector<std::string> keys = {
      "",
      ".",
      "..",
      "../outside",
      "../../outside2",
      "/tmp/absolute",
      "a/b",
      "a/../../x",
      std::string("nul\0byte", 8),
      std::string("\0", 1),
      "%41",
      "A",
      "%",
      "%25",
      "..%2Fx",
  };
  // Keys include the empty key, . and .., path climbs, an absolute path, embedded NUL bytes and
  // escape look-alikes, so pairs such as %41 and A, or % and %25, must get distinct files.
  for (const std::string& key : keys) cache_->setObject("value of " + key, key);
  cache_->waitForDiskFlush();

  // Nothing outside the cache directory changed, and every key has its own file.
  EXPECT_EQ(FileNames(temp_.file("outer")), (std::set<std::string>{"cache"}));
  EXPECT_EQ(FileNames(temp_.path()), (std::set<std::string>{"outer"}));
  EXPECT_FALSE(fs::exists("/tmp/absolute"));
  // Fifteen distinct keys, fifteen files: no two keys collided on one name.
  EXPECT_EQ(cache_->diskCacheRecordCount(), keys.size());

  auto restarted = reopen();
  for (const std::string& key : keys) {
    EXPECT_EQ(restarted->objectForKey(key, 60), "value of " + key) << "key: " << key;
  }
  // Removing every key by its odd name must leave no records, and the temporary root itself must
  // survive.
  for (const std::string& key : keys) restarted->removeObjectForKey(key);
  EXPECT_EQ(restarted->diskCacheRecordCount(), 0u);
  EXPECT_TRUE(fs::exists(temp_.path()));
}

// Sets the last-modification time of `path` `seconds` into the past.
void AgeFile(const std::string& path, std::time_t seconds) {
  // UTIME_OMIT in times[0] leaves the access time alone; times[1] sets the modification time to
  // seconds before now, with zero nanoseconds. The status-change time still moves to now, as with
  // any such update.
  struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - seconds, 0}};
  // An ASSERT here returns only from AgeFile, not from the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(KeyValueCacheTest, KeysNamedLikeTemporaryFilesAreCountedKeptAndReadBack) {
  // Each key resembles a temporary or digest file name, but the escaping shown in the name test
  // gives none of them a name with the temporary prefix.
  const std::vector<std::string> keys = {"tmp-x/", "%tmp-abcdef", "tmp-abcdef", "%%tmp-x",
                                         "%%key-x"};
  for (const std::string& key : keys) cache_->setObject("value of " + key, key);
  cache_->waitForDiskFlush();
  // Two hours back is old enough for debris to be swept, as the crash-debris test shows, so this
  // checks that compaction spares real entries of that age.
  for (const std::string& name : FileNames(directory_)) AgeFile(directory_ + "/" + name, 7200);

  cache_->compactDiskCache();
  EXPECT_EQ(cache_->diskCacheRecordCount(), keys.size());
  auto restarted = reopen();
  for (const std::string& key : keys) {
    // A maxAge of 1e9 takes age out of the check, so only presence is tested.
    EXPECT_EQ(restarted->objectForKey(key, 1e9), "value of " + key) << "key: " << key;
  }
}

TEST_F(KeyValueCacheTest, LongKeysReachDiskUnderBoundedNamesAndReadBack) {
  // 255 bytes stays a plain name; 256 and more take the digest form, as do the slash keys, whose
  // escaped names would be 1 + 300 + 1 = 302 bytes and which differ only in their last byte.
  const std::vector<std::string> keys = {
      std::string(255, 'a'),  std::string(256, 'a'),       std::string(257, 'a'),
      std::string(5000, 'a'), std::string(100, '/') + "x", std::string(100, '/') + "y",
  };
  // The value is the key's length followed by its last byte, for example 5000a, so each reply
  // names the key it came from.
  auto valueOf = [](const std::string& key) { return std::to_string(key.size()) + key.back(); };
  for (const std::string& key : keys) cache_->setObject(valueOf(key), key);
  cache_->waitForDiskFlush();
  const std::set<std::string> names = FileNames(directory_);
  // Six files for six keys: the digest names did not collide.
  EXPECT_EQ(names.size(), keys.size());
  for (const std::string& name : names) EXPECT_LE(name.size(), 255u) << name;

  auto restarted = reopen();
  for (const std::string& key : keys) {
    EXPECT_EQ(restarted->objectForKey(key, 60), valueOf(key))
        << "key of " << key.size() << " bytes";
  }
  EXPECT_EQ(restarted->diskCacheRecordCount(), keys.size());
}

TEST_F(KeyValueCacheTest, ADigestNamedFileHoldingAnotherKeyReadsAsAbsent) {
  // A 300-byte key takes a digest name, so the name alone does not say which key a file holds.
  const std::string key(300, 'k');
  ASSERT_EQ(cache_->directoryPath(), directory_);
  const std::string path = directory_ + "/" + BKKeyValueCache::fileNameForKey(key);
  // None of these contents records this key whole in front of a value, so each read must miss
  // rather than return another key's value or a fragment.
  const std::vector<std::string> contents = {
      "3\nabcvalue",  // another key with the same digest
      std::to_string(key.size()) + "\n" + std::string(299, 'k'),  // cut short
      "value without a header",
      "",
  };
  for (const std::string& text : contents) {
    // Written straight through the default delegate, past the cache, to plant a file under the
    // key's name.
    BKKeyValueDiskCacheDelegate::defaultDelegate()->createDiskCache(path, text);
    // A fresh cache each time, so the memory tier cannot answer.
    EXPECT_EQ(reopen()->objectForKey(key, 60), std::nullopt) << text;
  }
  // A proper write replaces the planted file and reads back, so the misses came from the contents,
  // not the name.
  cache_->setObject("its own value", key);
  EXPECT_EQ(reopen()->objectForKey(key, 60), "its own value");
}

TEST_F(KeyValueCacheTest, FilesLeftByACrashAreNeverReadAndAreSweptOnceOld) {
  // What a crash mid-write leaves, next to debris of an older version.
  const std::vector<std::string> debris = {"%%tmp-abc123", "%%tmp-", "%tmp-abc123", "%abc"};
  ASSERT_EQ(cache_->directoryPath(), directory_);
  for (const std::string& name : debris) {
    // Each debris file is written through the default delegate, so its times are current.
    BKKeyValueDiskCacheDelegate::defaultDelegate()->createDiskCache(directory_ + "/" + name,
                                                                    "partial");
  }
  // Keys whose names or escaped forms resemble the debris: none reads back, even with a maxAge of
  // 1e9.
  for (const char* key : {"tmp-abc123", "%tmp-abc123", "%%tmp-abc123", "abc", "%abc"}) {
    EXPECT_EQ(cache_->objectForKey(key, 1e9), std::nullopt) << "key: " << key;
  }
  cache_->setObject("real", "entry");
  // Debris files are not counted as records.
  EXPECT_EQ(cache_->diskCacheRecordCount(), 1u);
  // Young ones may be writes in progress of another process: kept.
  EXPECT_EQ(FileNames(directory_).size(), debris.size() + 1);

  for (const std::string& name : debris) AgeFile(directory_ + "/" + name, 7200);
  // After aging, compaction removes all four debris files and keeps entry, which was not aged.
  cache_->compactDiskCache();
  EXPECT_EQ(FileNames(directory_), (std::set<std::string>{"entry"}));
}

TEST_F(KeyValueCacheTest, TheThousandAndFirstFileEvictsTheLeastRecentlyReadOnes) {
  auto policy = std::make_shared<CountingAccessDelegate>();
  cache_->setDiskCacheDelegate(policy);
  for (int i = 0; i < 1000; ++i) cache_->setObject("v", "key" + std::to_string(i));
  EXPECT_EQ(cache_->diskCacheRecordCount(), 1000u);
  // The background writes ran in any order; use them in key order.
  for (int i = 0; i < 1000; ++i) policy->touchDiskCache(directory_ + "/key" + std::to_string(i));

  // Reading key0 and key1 (from memory) refreshes their files.
  EXPECT_EQ(cache_->objectForKey("key0", 60), "v");
  EXPECT_EQ(cache_->objectForKey("key1", 60), "v");
  // After the touches, key0 and key1 hold the newest stamps and key2 the oldest, so this 1001st
  // file evicts key2 alone.
  cache_->setObject("v", "key1000");

  EXPECT_EQ(cache_->diskCacheRecordCount(), 1000u);
  std::set<std::string> names = FileNames(directory_);
  EXPECT_TRUE(names.count("key0"));
  EXPECT_TRUE(names.count("key1"));
  EXPECT_FALSE(names.count("key2"));  // the least recently used one
  EXPECT_TRUE(names.count("key3"));
  EXPECT_TRUE(names.count("key1000"));
}

TEST_F(KeyValueCacheTest, MoreThanTheByteBudgetEvictsUntilTheRestFits) {
  cache_->setDiskCacheDelegate(std::make_shared<CountingAccessDelegate>());
  cache_->setMaxMemCacheBytesPerRecord(0);  // every write on this thread, in order
  const std::string megabyte(1024 * 1024, 'x');
  for (int i = 0; i < 10; ++i) cache_->setObject(megabyte, "mb" + std::to_string(i));
  EXPECT_EQ(cache_->diskCacheRecordCount(), 10u);  // exactly 10 MiB is within budget
  // Going past 10 MiB evicts by stamp order; mb0 was written first, so it has the oldest stamp and
  // goes, leaving mb1 to mb9 plus small.
  cache_->setObject("one byte over", "small");
  EXPECT_EQ(cache_->diskCacheRecordCount(), 10u);
  EXPECT_FALSE(FileNames(directory_).count("mb0"));

  // With at most 2 records and 3 MiB, compaction keeps the two newest stamps, small and mb9, whose
  // total is just over 1 MiB.
  cache_->setMaxDiskCacheBytes(3 * 1024 * 1024);
  cache_->setMaxDiskCacheRecords(2);
  cache_->compactDiskCache();
  EXPECT_EQ(FileNames(directory_), (std::set<std::string>{"mb9", "small"}));
}

TEST_F(KeyValueCacheTest, TheDefaultPolicyEvictsByTheFilesAccessTimes) {
  for (std::string key : {"a", "b", "c"}) cache_->setObject("v", key);
  cache_->waitForDiskFlush();
  // Access times in an order unlike the names' or the writes'.
  const std::map<std::string, std::time_t> accessTimes = {{"a", 3000}, {"b", 1000}, {"c", 2000}};
  for (const auto& [key, seconds] : accessTimes) {
    // times[0] sets the access time; UTIME_OMIT leaves the modification time.
    struct timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory_ + "/" + key).c_str(), times, 0), 0);
  }
  // With one record allowed, the default policy keeps a, whose access time 3000 is the latest.
  cache_->setMaxDiskCacheRecords(1);
  cache_->compactDiskCache();
  EXPECT_EQ(FileNames(directory_), (std::set<std::string>{"a"}));
}

TEST(MainKeyValueCacheTest, LivesInTheCachesDirectoryAndIsEmptiedForAnotherApplicationId) {
  TempDir home;
  // The pointer from getenv may be invalidated by setenv, so its text is copied into saved first.
  const char* previous = std::getenv("HUMVOLT_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);

  auto cache = BKKeyValueCache::mainCache();
  EXPECT_EQ(cache, BKKeyValueCache::mainCache());
  EXPECT_EQ(cache->directoryPath(), home.path() + "/cache/BackendKeyValueCache");

  Backend::setApplicationId("firstApplication", "clientKey");
  cache->setObject("reply", "BKCommand.2.find.2.x");
  cache->setObject("other", "second");
  EXPECT_EQ(cache->diskCacheRecordCount(), 2u);

  Backend::setApplicationId("firstApplication", "clientKey");  // same owner: kept
  EXPECT_EQ(cache->objectForKey("BKCommand.2.find.2.x", 60), "reply");

  // A different application id empties the main cache, on disk as well as in memory.
  Backend::setApplicationId("secondApplication", "clientKey");
  EXPECT_EQ(cache->objectForKey("BKCommand.2.find.2.x", 60), std::nullopt);
  EXPECT_EQ(cache->diskCacheRecordCount(), 0u);

  // Restores the previous HUMVOLT_HOME, or removes it, so later tests see the original
  // environment.
  if (previous) {
    ::setenv("HUMVOLT_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HUMVOLT_HOME");
  }
}

TEST(KeyValueDiskCacheDelegateTest, TimesComeFromTheFilesStatus) {
  TempDir temp;
  auto delegate = BKKeyValueDiskCacheDelegate::defaultDelegate();
  EXPECT_EQ(delegate, BKKeyValueDiskCacheDelegate::defaultDelegate());
  const std::string path = temp.file("entry");
  // A file that does not exist has no creation time.
  EXPECT_EQ(delegate->creationTimeOfDiskCache(path), std::nullopt);

  delegate->createDiskCache(path, "contents");
  EXPECT_EQ(temp.read("entry"), "contents");
  struct stat status;
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  // Creation time is the file's status-change time in whole seconds.
  EXPECT_EQ(delegate->creationTimeOfDiskCache(path), status.st_ctim.tv_sec);
  // Only the in-memory stat is changed: accessTimeOfDiskCache takes the access time from the
  // struct it is given, not from the file.
  status.st_atim.tv_sec = 12345;
  EXPECT_EQ(delegate->accessTimeOfDiskCache(path, status), 12345);

  // The atomic write leaves no temporary file behind.
  EXPECT_EQ(FileNames(temp.path()), (std::set<std::string>{"entry"}));
  // Writing into a missing directory fails quietly.
  delegate->createDiskCache(temp.file("missing/entry"), "x");
  EXPECT_FALSE(fs::exists(temp.file("missing")));
  // Touching the path in the missing directory is expected to return quietly too.
  delegate->touchDiskCache(temp.file("missing/entry"));
}

TEST_F(KeyValueCacheTest, SettingAndReadingFromManyThreadsLosesNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 50;
  std::vector<std::thread> threads;
  // Four threads each set 50 keys of their own and read each back at once, while also re-reading
  // their first key.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        cache_->setObject("value " + key, key);
        EXPECT_EQ(cache_->objectForKey(key, 60), "value " + key);
        // Re-read an earlier key so touches and writes interleave.
        EXPECT_TRUE(cache_->objectForKey("t" + std::to_string(t) + "-0", 60).has_value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 * 50 = 200 files: no write from any thread was lost.
  EXPECT_EQ(cache_->diskCacheRecordCount(), static_cast<size_t>(kThreads * kKeysPerThread));
  // A restarted cache must read all 200 values from disk.
  auto restarted = reopen();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(restarted->objectForKey(key, 60), "value " + key);
    }
  }
}

}  // namespace
}  // namespace humvolt
