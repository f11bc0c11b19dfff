#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/services/UserDefaults.hpp"

namespace humvolt {

// The user defaults kept in one JSON file (normally
// StoragePaths::fromEnvironment().config + "/defaults.json"): a flat object
// whose members are strings, integers, doubles (always written with a
// fraction or exponent, so 2.0 stays a double) and booleans. Each value keeps
// its kind across synchronize() and the next load.
//
// Guarantees:
//  - The file is read once, at construction. A missing file is an empty
//    store. A file that was read but is corrupt (not JSON, not an object,
//    nested deeper than a bound, a number beyond a double) is never
//    overwritten silently: it is logged, renamed to "<file>.corrupt" (or
//    "<file>.corrupt.N" when that exists) and the store starts empty. If it
//    cannot be moved aside, synchronize() refuses to replace it.
//  - A file that exists but cannot be read (permissions, I/O error) is not
//    corrupt: it is logged and left in place, the store starts empty, and
//    synchronize() refuses (returns false, logs) to write over it for the
//    rest of the run; the values set meanwhile live in memory only.
//  - Numbers are written in their shortest exact form and read correctly
//    rounded, so a stored double comes back bit for bit.
//  - synchronize() replaces the file atomically: a temp file in the same
//    directory is written, fsynced and renamed over it, so a reader or a
//    crash sees the old file or the new one, never a mix. It creates the
//    directory when missing and returns false (with a log line) on failure.
//
// Thread-safe: any method from any thread. Reads and writes of values only
// take lock_; synchronize() additionally holds write_lock_ for the whole
// write so that concurrent synchronize() calls land in order.
class FileUserDefaults final : public UserDefaults {
 public:
  explicit FileUserDefaults(std::string path);
  FileUserDefaults(const FileUserDefaults&) = delete;
  FileUserDefaults& operator=(const FileUserDefaults&) = delete;

  bool synchronize() override;

  const std::string& path() const { return path_; }

  // Every stored value, for diagnostics and tests.
  std::map<std::string, DefaultsValue> snapshot() const;

 protected:
  std::optional<DefaultsValue> load(const std::string& key) const override;
  void store(const std::string& key, std::optional<DefaultsValue> value) override;

 private:
  void loadFile();  // constructor only
  // Renames the unusable file away; on failure blocks writing over it.
  void moveAside(const std::string& why);

  const std::string path_;

  mutable std::mutex lock_;
  std::map<std::string, DefaultsValue> values_;  // guarded by lock_
  std::uint64_t generation_ = 0;                 // guarded by lock_; bumped by every store()
  bool writeBlocked_ = false;                    // guarded by lock_
  std::string writeBlockedReason_;               // guarded by lock_; why, for the log

  std::mutex write_lock_;
  std::uint64_t writtenGeneration_ = 0;  // guarded by write_lock_; what the file holds
};

}  // namespace humvolt
