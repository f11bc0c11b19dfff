#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/internal/BKKeyValueCacheMemoryTier.hpp"
#include "backend/internal/BKKeyValueDiskCacheDelegate.hpp"

namespace humvolt {

// A string-to-string cache with a memory tier and a disk tier of one file per
// key. Entries age by a maximum age that each reader gives; the disk tier is
// trimmed, least recently read first, to a file count and a byte budget after
// every burst of writes. The main cache holds the reply texts of commands run
// under cache policies, keyed by command cache key.
//
// Keys are arbitrary strings, and every key has its own file name inside the
// cache directory, never a temporary file's:
//  - a key that is a plain file name (no "/", "%" or NUL; not empty, "." or
//    ".."; at most 255 bytes) is its own name, so files written by earlier
//    versions stay valid;
//  - any other key is "%" and the key with every byte outside [A-Za-z0-9._-]
//    written as "%" and two upper-case hex digits;
//  - a key whose name would be longer than 255 bytes is "%%key-" and the MD5
//    hex digest of the key; its file starts with the key, which every read
//    checks, so two keys with one digest never read each other's value.
// Temporary files are "%%tmp-..." (BKKeyValueDiskCacheDelegate). After the
// leading "%" an escaped name goes on with an unescaped byte or "%" and an
// upper-case hex digit, so no key's name starts with "%%key-" or "%%tmp-".
// Files that are no key's name (temporaries left by a crash, debris of older
// versions) are never read, not counted, and removed by compaction once they
// are an hour old.
//
// Guarantees: values stored while the memory tier is on are written to disk
// by jobs on the backend background queue. The file of a key always ends up
// holding the value set last (a slower, older write never lands over a newer
// one), and a removed key's pending write never brings its file back.
// waitForDiskFlush() returns once
// every job scheduled before it, and the compaction that follows the last of
// them, has finished. Write and delete errors are ignored (the entry is then
// simply missing); a stale entry reads as absent.
//
// Thread-safe: every method may be called from any thread. Always held by
// std::shared_ptr (disk jobs keep the cache alive until they finish).
class BKKeyValueCache : public std::enable_shared_from_this<BKKeyValueCache> {
 public:
  static constexpr std::size_t kDefaultMaxDiskCacheBytes = 10 * 1024 * 1024;
  static constexpr std::size_t kDefaultMaxDiskCacheRecords = 1000;
  static constexpr std::size_t kDefaultMaxMemCacheBytesPerRecord = 1024 * 1024;

  // Seconds since 1970; replaceable so tests can move time without sleeping.
  using Clock = std::function<std::int64_t()>;

  // The process-wide cache of command replies, in the caches directory's
  // "BackendKeyValueCache". Made on first use, thread-safely; never destroyed.
  static std::shared_ptr<BKKeyValueCache> mainCache();

  // A cache in the backend cache directory named `cacheDir` (resolved through
  // BKInternalUtils::cacheDir on every access, so a removed directory comes
  // back), with the default limits and the memory tier on.
  static std::shared_ptr<BKKeyValueCache> initWithCacheDir(std::string cacheDir);

  // A cache whose files live directly in `directory` (an absolute path; made
  // when missing). For callers that keep their own storage layout.
  static std::shared_ptr<BKKeyValueCache> initWithDirectoryPath(std::string directory);

  ~BKKeyValueCache();

  void setObject(const std::string& value, const std::string& key);
  // The value of `key` when it is at most `maxAge` seconds old (an entry as
  // old as maxAge still counts), else nothing.
  std::optional<std::string> objectForKey(const std::string& key, double maxAge);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();

  void clearMemCache();
  // Waits for pending disk jobs, then deletes the whole cache directory.
  void clearDiskCache();
  // Trims the disk tier to the two limits, least recently accessed first.
  void compactDiskCache();
  // Waits for pending disk jobs, then counts the cache files.
  std::size_t diskCacheRecordCount();
  void waitForDiskFlush();
  void enableMemCache(bool enabled);
  bool isMemCacheEnabled() const;
  // Default limits and the memory tier on.
  void restoreDefaults();
  // Null restores the shared default delegate. The delegate's createDiskCache
  // runs under the cache's write lock and must not call back into the cache.
  void setDiskCacheDelegate(std::shared_ptr<BKKeyValueDiskCacheDelegate> delegate);

  std::size_t maxDiskCacheBytes() const { return maxDiskCacheBytes_; }
  void setMaxDiskCacheBytes(std::size_t bytes) { maxDiskCacheBytes_ = bytes; }
  std::size_t maxDiskCacheRecords() const { return maxDiskCacheRecords_; }
  void setMaxDiskCacheRecords(std::size_t records) { maxDiskCacheRecords_ = records; }
  std::size_t maxMemCacheBytesPerRecord() const { return maxMemCacheBytesPerRecord_; }
  void setMaxMemCacheBytesPerRecord(std::size_t bytes) { maxMemCacheBytesPerRecord_ = bytes; }

  // An empty clock restores the system clock.
  void setClock(Clock clock);

  // The directory holding the files (created when missing).
  std::string directoryPath() const;
  // The file name that `key` is stored under (see the class comment).
  static std::string fileNameForKey(std::string_view key);
  // The key whose file name is `name`; nothing for a digest name and for
  // names that no key maps to (temporary files among them).
  static std::optional<std::string> keyForFileName(std::string_view name);

 private:
  struct PrivateTag {};

 public:
  BKKeyValueCache(PrivateTag, std::string cacheDir, bool isAbsolutePath);

 private:
  std::string pathForKey(const std::string& key) const;
  std::shared_ptr<BKKeyValueDiskCacheDelegate> delegate() const;
  std::shared_ptr<BKKeyValueCacheMemoryTier> memoryTier() const;
  std::int64_t now() const;

  // Disk-job accounting: every job is bracketed by begin/endDiskJob; the job
  // that brings the count to zero runs the compaction before waiters wake.
  void beginDiskJob();
  void endDiskJob();
  void runOnBackgroundQueue(std::function<void()> job);
  // Writes `value` as write number `sequence` of `key`, unless a later write
  // or a removal of the key has been asked for since.
  void writeToDisk(const std::string& key, const std::string& value, std::uint64_t sequence);

  const std::string cacheDir_;
  const bool isAbsolutePath_;

  std::atomic<std::size_t> maxDiskCacheBytes_{kDefaultMaxDiskCacheBytes};
  std::atomic<std::size_t> maxDiskCacheRecords_{kDefaultMaxDiskCacheRecords};
  std::atomic<std::size_t> maxMemCacheBytesPerRecord_{kDefaultMaxMemCacheBytesPerRecord};

  mutable std::mutex lock_;
  std::shared_ptr<BKKeyValueCacheMemoryTier> memCache_;        // guarded by lock_; null when off
  std::shared_ptr<BKKeyValueDiskCacheDelegate> diskDelegate_;  // guarded by lock_
  Clock clock_;                                                // guarded by lock_

  // Held across every value write and removal, so that the check for a newer
  // write and the write itself are one step.
  std::mutex writeLock_;
  std::mutex sequenceLock_;
  std::unordered_map<std::string, std::uint64_t> latestWrite_;  // guarded by sequenceLock_
  std::uint64_t nextWriteSequence_ = 0;                         // guarded by sequenceLock_

  // Serialises compactions so two bursts ending together never delete the
  // same files twice.
  std::mutex compactionLock_;

  std::mutex flushLock_;
  std::condition_variable flushDoneCondition_;  // signalled when diskOps_ drops to 0
  std::size_t diskOps_ = 0;                     // guarded by flushLock_; jobs not yet finished
  std::size_t compactionsRunning_ = 0;          // guarded by flushLock_
};

}  // namespace humvolt
