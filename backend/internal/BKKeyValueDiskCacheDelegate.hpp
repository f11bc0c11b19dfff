#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace humvolt {

// The file-system policy of BKKeyValueCache's disk tier: how a value file is
// written, how old it is, when it was last read, and how a read is recorded.
// Subclasses (tests) replace single steps; the shared default instance does
// what the comments say.
//
// Stateless; every method may be called from any thread. Errors are not
// reported: a cache file that cannot be written is simply missing later.
class BKKeyValueDiskCacheDelegate {
 public:
  // Files whose names start with this are writes in progress (or left over
  // from a crash), not cache entries. No cache key's file name starts with it
  // (see BKKeyValueCache), so a temporary file is never read as an entry.
  static constexpr const char* kTemporaryFilePrefix = "%%tmp-";

  virtual ~BKKeyValueDiskCacheDelegate() = default;

  // The shared default delegate, made on first use; lives for the process.
  static std::shared_ptr<BKKeyValueDiskCacheDelegate> defaultDelegate();

  // Writes `value` to `path` atomically (a temporary file in the same
  // directory renamed over it), so readers see the old or the new text whole.
  virtual void createDiskCache(const std::string& path, const std::string& value);

  // The file's last status change in whole seconds since 1970 (lstat, links
  // not followed); nothing when the file does not exist.
  virtual std::optional<std::int64_t> creationTimeOfDiskCache(const std::string& path);

  // The last access time in whole seconds, from the given status of `path`.
  virtual std::int64_t accessTimeOfDiskCache(const std::string& path, const struct stat& status);

  // Reads one byte of the file, which refreshes its access time. On file
  // systems mounted "relatime" the kernel records a read only when the last
  // recorded access is older than the last write or a day old, so
  // compaction's least-recently-used order is by first read after a write;
  // under "noatime" it is by write time. Setting the time explicitly instead
  // would also move the status-change time that entry ages are read from.
  virtual void touchDiskCache(const std::string& path);
};

}  // namespace humvolt
