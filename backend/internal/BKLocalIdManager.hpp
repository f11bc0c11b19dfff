#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace humvolt {

// Local ids: temporary ids ("local_" and 16 hex digits) of objects not saved
// yet, which other values and queued commands may already point to. The
// manager makes them, remembers the object id each one receives, and keeps
// local ids that stored commands refer to on disk with a reference count, so
// they still resolve after a restart.
//
// On disk each entry is the file <diskPath>/<local id> holding
// {"referenceCount":n,"objectId":"..."} ("objectId" once known). Files are
// replaced atomically (written to a temporary file, flushed, renamed), so a
// crash leaves the old or the new entry, never half of one. A missing entry
// reads as empty; an unreadable, corrupt or truncated one is logged
// ("Local id entry %s is unreadable: %s") and read as empty.
//
// Thread-safe: every instance operation runs under lock_, and the files are
// touched only under it.
class BKLocalIdManager {
 public:
  // The process-wide manager, storing below the private directory
  // ("<private dir>/LocalId"); made on first use.
  static BKLocalIdManager& defaultInstance();
  // A manager storing in `diskPath` (created with its parents; a failure is
  // logged as "Unable to create directories for local id storage. %s").
  explicit BKLocalIdManager(std::string diskPath);

  // 22 characters: "local_" then 16 hexadecimal digits of either case.
  static bool isLocalId(std::string_view text);

  // A new random local id. Raises BKInternalInconsistencyException
  // `Generated an invalid local id: "%s".` should the text be malformed.
  std::string createLocalId();

  // Records the object id in memory, and on disk when the entry is retained.
  // Invalid local ids raise `Tried to get invalid local id: "%s".` here and
  // in every operation below that takes one.
  void setObjectIdForLocalId(const std::string& objectId, const std::string& localId);
  std::optional<std::string> objectIdForLocalId(const std::string& localId);
  void retainLocalIdOnDisk(const std::string& localId);
  // Deletes the entry's file when its count falls below 1.
  void releaseLocalIdOnDisk(const std::string& localId);
  // Forgets everything, on disk too; true when the directory held an entry.
  bool clear();
  void clearInMemoryCache();

  const std::string& diskPath() const { return diskPath_; }

 private:
  struct MapEntry {
    std::optional<std::string> objectId;
    int referenceCount = 0;
  };
  MapEntry getMapEntry(const std::string& localId);
  void putMapEntry(const std::string& localId, const MapEntry& entry);
  void removeMapEntry(const std::string& localId);
  std::string pathFor(const std::string& localId) const;

  const std::string diskPath_;
  std::mutex lock_;
  std::map<std::string, std::string> inMemoryCache_;  // guarded by lock_
  std::random_device random_;                         // guarded by lock_
};

}  // namespace humvolt
