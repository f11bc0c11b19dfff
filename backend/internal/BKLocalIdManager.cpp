/*
 * Keeps local ids and the object ids they receive, in a map in memory and in one JSON file per
 * retained id. Every public instance method takes lock_, and getMapEntry, putMapEntry and
 * removeMapEntry rely on it being held. getMapEntry reads a file and, when the file has no object
 * id, fills it from memory, writing that back when the entry is retained. retainLocalIdOnDisk and
 * releaseLocalIdOnDisk change the stored count, creating the file at 1 and deleting it below 1.
 */
#include "backend/internal/BKLocalIdManager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes `text` to `path` through a temporary file in the same directory:
// write, flush to the device, rename over the old file. False (after a log
// line) when any step fails; the old file is then untouched.
bool WriteAtomically(const std::string& path, const std::string& text) {
  // The temporary name is fixed, so it is overwritten on each attempt instead of leaving a new
  // file per write.
  std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    PlatformLog("Unable to write local id entry %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Flushing before the rename puts the data on the device before the name refers to it.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Keeps the errno from writing or flushing; the log uses errno as it stands after close and
  // rename, and this saved value only when that is zero.
  int savedErrno = errno;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    PlatformLog("Unable to write local id entry %s: %s", path.c_str(),
                std::strerror(errno ? errno : savedErrno));
    ::unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace

BKLocalIdManager& BKLocalIdManager::defaultInstance() {
  static BKLocalIdManager* instance =
      new BKLocalIdManager(BKInternalUtils::backendPrivateDir() + "/LocalId");
  return *instance;
}

BKLocalIdManager::BKLocalIdManager(std::string diskPath) : diskPath_(std::move(diskPath)) {
  std::error_code error;
  std::filesystem::create_directories(diskPath_, error);
  if (error) {
    PlatformLog("Unable to create directories for local id storage. %s", error.message().c_str());
  }
}

bool BKLocalIdManager::isLocalId(std::string_view text) {
  constexpr std::string_view kPrefix = "local_";
  // 22 is the 6 characters of "local_" plus 16 digits.
  if (text.size() != 22 || text.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : text.substr(kPrefix.size())) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// The lock is taken because random_ is shared.
std::string BKLocalIdManager::createLocalId() {
  std::lock_guard<std::mutex> hold(lock_);
  unsigned long long upper = random_() & 0xffffffffu;
  unsigned long long lower = random_() & 0xffffffffu;
  // Two 32-bit draws make 64 bits, printed as 16 zero-padded lowercase digits: upper 1 and lower 2
  // give "local_0000000100000002".
  std::string id = StringPrintf("local_%016llx", (upper << 32) | lower);
  if (!isLocalId(id)) {
    throw BKInternalInconsistencyException(
        StringPrintf("Generated an invalid local id: \"%s\".", id.c_str()));
  }
  return id;
}

// Validating first means the local id, being only "local_" and hex digits, cannot hold a slash, so
// the path stays inside diskPath_.
std::string BKLocalIdManager::pathFor(const std::string& localId) const {
  if (!isLocalId(localId)) {
    throw BKInternalInconsistencyException(
        StringPrintf("Tried to get invalid local id: \"%s\".", localId.c_str()));
  }
  return diskPath_ + "/" + localId;
}

BKLocalIdManager::MapEntry BKLocalIdManager::getMapEntry(const std::string& localId) {
  const std::string path = pathFor(localId);
  MapEntry entry;
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the entry empty, with count 0 and no object id.
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string problem;
    BKValue parsed;
    if (in.bad()) {
      problem = "read failed";
    } else {
      parsed = BKInternalUtils::parseJSON(text.str());
      BKValue count = parsed.get("referenceCount");
      BKValue objectId = parsed.get("objectId");
      if (!parsed.isMap()) {
        problem = "not a JSON object (corrupt or truncated)";
      } else if (!count.isNumber()) {
        problem = "no numeric \"referenceCount\"";
      } else if (!objectId.isNull() && !objectId.isString()) {
        problem = "\"objectId\" is not a string";
      } else {
        entry.referenceCount = count.number().intValue();
        if (objectId.isString()) entry.objectId = objectId.string();
      }
    }
    // Any problem discards whatever was parsed, so a damaged file reads exactly like a missing
    // one.
    if (!problem.empty()) {
      PlatformLog("Local id entry %s is unreadable: %s", path.c_str(), problem.c_str());
      entry = MapEntry{};
    }
  }
  // An object id known only in memory is returned, and it is written to disk when the entry is
  // retained, so a later restart still resolves it.
  if (!entry.objectId) {
    auto known = inMemoryCache_.find(localId);
    if (known != inMemoryCache_.end()) {
      entry.objectId = known->second;
      if (entry.referenceCount > 0) putMapEntry(localId, entry);
    }
  }
  return entry;
}

void BKLocalIdManager::putMapEntry(const std::string& localId, const MapEntry& entry) {
  const std::string path = pathFor(localId);
  BKValue json = BKValue::makeMap({{"referenceCount", entry.referenceCount}});
  if (entry.objectId) json.map()->set("objectId", *entry.objectId);
  WriteAtomically(path, BKInternalUtils::serializeToJSON(json));
}

void BKLocalIdManager::removeMapEntry(const std::string& localId) {
  const std::string path = pathFor(localId);
  std::error_code error;
  std::filesystem::remove(path, error);
}

void BKLocalIdManager::setObjectIdForLocalId(const std::string& objectId,
                                             const std::string& localId) {
  std::lock_guard<std::mutex> hold(lock_);
  // Validating before touching inMemoryCache_ means an invalid id throws without changing the map.
  pathFor(localId);  // validates
  inMemoryCache_[localId] = objectId;
  MapEntry entry = getMapEntry(localId);
  // Only retained entries are written; an unretained id keeps its object id in memory alone.
  if (entry.referenceCount > 0) {
    entry.objectId = objectId;
    putMapEntry(localId, entry);
  }
}

std::optional<std::string> BKLocalIdManager::objectIdForLocalId(const std::string& localId) {
  std::lock_guard<std::mutex> hold(lock_);
  pathFor(localId);
  auto known = inMemoryCache_.find(localId);
  // Memory is checked first, so the disk is read only for ids unseen since the last clear.
  if (known != inMemoryCache_.end()) return known->second;
  return getMapEntry(localId).objectId;
}

void BKLocalIdManager::retainLocalIdOnDisk(const std::string& localId) {
  std::lock_guard<std::mutex> hold(lock_);
  // A missing entry reads as count 0, so the first retain writes a file with count 1.
  MapEntry entry = getMapEntry(localId);
  ++entry.referenceCount;
  putMapEntry(localId, entry);
}

void BKLocalIdManager::releaseLocalIdOnDisk(const std::string& localId) {
  std::lock_guard<std::mutex> hold(lock_);
  MapEntry entry = getMapEntry(localId);
  // Releasing a missing entry gives -1, which falls below 1 and just removes the already absent
  // file; the in-memory object id stays.
  --entry.referenceCount;
  if (entry.referenceCount < 1) {
    removeMapEntry(localId);
  } else {
    putMapEntry(localId, entry);
  }
}

bool BKLocalIdManager::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  inMemoryCache_.clear();
  std::error_code error;
  bool hadEntries = false;
  // The loop only checks whether at least one entry exists, stopping at the first; a missing
  // directory gives false.
  for (auto it = std::filesystem::directory_iterator(diskPath_, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    hadEntries = true;
    break;
  }
  // `error` is reused, so only the outcome of create_directories is checked and logged.
  std::filesystem::remove_all(diskPath_, error);
  std::filesystem::create_directories(diskPath_, error);
  if (error) {
    PlatformLog("Unable to create directories for local id storage. %s", error.message().c_str());
  }
  return hadEntries;
}

// Disk entries survive, so retained ids still resolve from their files afterwards.
void BKLocalIdManager::clearInMemoryCache() {
  std::lock_guard<std::mutex> hold(lock_);
  inMemoryCache_.clear();
}

}  // namespace humvolt
