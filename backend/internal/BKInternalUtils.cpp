// Storage locations, identifiers, digests, errors and the process-wide
// services of BKInternalUtils.

#include "backend/internal/BKInternalUtils.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "backend/Backend.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/linux/PosixFile.hpp"
#include "platform/linux/RouteTableReachability.hpp"
#include "platform/services/StoragePaths.hpp"
#include "platform/services/UserDefaults.hpp"

namespace humvolt {
namespace fs = std::filesystem;
namespace {

// The backup-exclusion mark, in the user namespace where Linux keeps
// attributes that unprivileged processes may set.
constexpr char kSkipBackupAttribute[] = "user.com.apple.MobileBackup";

// One mutex guards all three fields; every accessor below takes it for as long as it reads or
// replaces a field, and no longer.
struct UtilsState {
  std::mutex lock;
  std::optional<std::string> installationId;          // guarded by lock
  std::function<void()> mainCacheClearer;             // guarded by lock
  std::shared_ptr<NetworkReachability> reachability;  // guarded by lock
};

UtilsState& State() {
  static UtilsState* state = new UtilsState();  // never destroyed: used until exit
  return *state;
}

// The error_code overload never throws: a path that cannot be checked, for example because a
// parent directory cannot be searched, counts as absent.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A read that fails gives nullopt, so callers can tell an unreadable file from one that holds
// empty text.
std::optional<std::string> ReadText(const fs::path& path) {
  std::string text;
  if (ReadFileContents(path.string(), text) != 0) return std::nullopt;
  return text;
}

// Writes through a temporary file in the same directory renamed over the
// target, so a reader never sees half a file. Returns 0 or an errno.
int WriteTextAtomically(const fs::path& path, const std::string& text) {
  // mkstemp replaces the six X's in place, so after the call `temporary` holds the real name that
  // is later renamed or unlinked. Keeping it beside the target keeps the rename within one file
  // system.
  std::string temporary = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  int error = WriteAll(fd, text.data(), text.size());
  // The data is flushed before the rename, so the name never points at a file whose contents are
  // not yet on disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A close error is kept only when nothing failed before it, so the first errno wins.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the target keeps its old contents, or stays
  // absent.
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

void RemoveIgnoringErrors(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

// True when the directory can be listed and holds nothing.
bool IsListableAndEmpty(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  // A default-constructed directory_iterator is the end iterator, so equality means the first
  // entry was already the end. An unlistable directory gives false, which keeps callers from
  // deleting it.
  return !error && entries == fs::directory_iterator();
}

std::string HexDigits(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Two characters per byte; for example the byte 0xA7 gives the high nibble 10 and the low nibble
  // 7, written as "a7".
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string HostOfServer(const std::string& server) {
  std::string rest = server;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

// --- Storage locations ------------------------------------------------------

std::string BKInternalUtils::backendPrivateDir() {
  // Errors from create_directories and from marking the directory are not reported; the path is
  // returned either way.
  fs::path path =
      fs::path(StoragePaths::fromEnvironment().home) / "Library" / "Private Documents" / "Backend";
  std::error_code error;
  fs::create_directories(path, error);
  skipBackupOnPath(path.string());
  return path.string();
}

std::string BKInternalUtils::backendDeprecatedDir() {
  fs::path path = fs::path(StoragePaths::fromEnvironment().documents) / "Backend";
  // A non-empty deprecated directory is left alone, because its files are still waiting for
  // dataFilePath to move them.
  if (Exists(path) && IsListableAndEmpty(path)) {
    std::error_code error;
    fs::remove(path, error);
  }
  return path.string();
}

std::string BKInternalUtils::dataFilePath(const std::string& name) {
  Backend::getApplicationId();  // raises while the client is not configured
  // The private directory is created before the lookup, so the returned path's directory exists
  // even when the file does not.
  fs::path result = fs::path(backendPrivateDir()) / name;
  if (Exists(result)) return result.string();
  fs::path deprecated = backendDeprecatedDir();
  fs::path legacy = deprecated / name;
  // Neither copy exists: the private path is returned so a caller can create the file there.
  if (!Exists(legacy)) return result.string();
  std::error_code error;
  // A failed rename is ignored, and the private path is still returned.
  fs::rename(legacy, result, error);
  if (Exists(deprecated) && IsListableAndEmpty(deprecated)) fs::remove(deprecated, error);
  return result.string();
}

std::string BKInternalUtils::cacheDir(const std::string& name) {
  fs::path path =
      (fs::path(StoragePaths::fromEnvironment().caches) / "Backend" / name).lexically_normal();
  std::error_code error;
  fs::create_directories(path, error);
  std::string text = path.string();
  // With an empty name, normalizing ".../Backend/" keeps its trailing separator; this strips it so
  // the result is ".../Backend". The size check leaves a bare "/" untouched.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void BKInternalUtils::deleteDirectoryContents(const std::string& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) {
    PlatformLog("Failed to list directory %s", path.c_str());
    return;
  }
  std::vector<fs::path> paths;
  // All entries are collected before any is removed, so removal never runs while the directory
  // iterator is still open.
  for (const fs::directory_entry& entry : entries) paths.push_back(entry.path());
  for (const fs::path& entry : paths) {
    // remove_all clears `error` when it succeeds, so each failing entry is logged on its own.
    fs::remove_all(entry, error);
    if (error) {
      PlatformLog("Failed to delete file %s: %s", entry.c_str(), error.message().c_str());
    }
  }
}

bool BKInternalUtils::skipBackupOnPath(const std::string& path) {
  const unsigned char value = 1;
  // Flags 0 create the attribute or replace it. setxattr fails, for example, where the file system
  // does not support user attributes.
  return ::setxattr(path.c_str(), kSkipBackupAttribute, &value, 1, 0) == 0;
}

void BKInternalUtils::setMainCacheClearer(std::function<void()> clearer) {
  UtilsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.mainCacheClearer = std::move(clearer);
}

void BKInternalUtils::checkCacheApplicationId() {
  const std::string applicationId = Backend::getApplicationId();
  fs::path path = dataFilePath("applicationId");
  if (Exists(path)) {
    std::optional<std::string> stored = ReadText(path);
    // An unreadable stored id gives nullopt, which wipes nothing. A matching id also wipes
    // nothing.
    if (stored && *stored != applicationId) {
      // The clearer is copied under the lock but called outside it, so it can call back into
      // functions that take the same lock without deadlocking.
      std::function<void()> clearer;
      {
        UtilsState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        clearer = state.mainCacheClearer;
      }
      if (clearer) clearer();
      RemoveIgnoringErrors(backendDeprecatedDir());
      RemoveIgnoringErrors(backendPrivateDir());
      clearCachedInstallationId();  // its file went with the directory
    }
  }
  // The path is looked up again because the wipe removed the private directory, and dataFilePath
  // recreates it.
  path = dataFilePath("applicationId");
  // An existing file means either the stored id matched or it could not be read; neither case is
  // overwritten.
  if (Exists(path)) return;
  int error = WriteTextAtomically(path, applicationId);
  if (error != 0) {
    PlatformLog("Unable to create applicationId file: %s", ErrnoText(error).c_str());
  }
}

// --- Identifiers and digests ------------------------------------------------

std::string BKInternalUtils::installationId() {
  UtilsState& state = State();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    // The fast path returns the cached id without touching the file system.
    if (state.installationId) return *state.installationId;
  }
  // The lookup runs without the lock because it can raise or touch the disk. The cache is checked
  // again afterwards.
  fs::path path = dataFilePath("installationId");
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.installationId) return *state.installationId;  // another thread won
  if (Exists(path)) {
    std::optional<std::string> stored = ReadText(path);
    // An existing but unreadable file gives an empty id. Nothing is cached, so the next call tries
    // the file again.
    if (!stored) return std::string();
    state.installationId = *stored;
    return *stored;
  }
  std::string created = createUUID();
  // The id is cached before the write, so this process keeps one id even if the write fails.
  state.installationId = created;
  WriteTextAtomically(path, created);
  skipBackupOnPath(path.string());
  return created;
}

void BKInternalUtils::clearCachedInstallationId() {
  UtilsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.installationId.reset();
}

void BKInternalUtils::clearInstallationId() {
  std::error_code error;
  // The file is removed before the cached copy is dropped, so a later cache miss cannot reload the
  // old id from disk.
  fs::remove(dataFilePath("installationId"), error);
  clearCachedInstallationId();
}

namespace {

// Random bytes for UUIDs, drawn from the kernel a batch at a time: every
// command and every request signature takes a UUID, and one getrandom call
// each cost more than the rest of making it. Each thread keeps its own
// batch; a child process after fork() draws a fresh one, so that parent and
// child never hand out the same bytes.
class RandomBatch {
 public:
  // Fills `bytes` (at most kSize of them); false when the kernel gave none.
  bool take(unsigned char* bytes, size_t count) {
    // used_ starts at kSize and generation_ at 0, while generations start at 1, so the first call
    // always fills the batch. With 16-byte UUIDs a batch of 256 serves 16 of them; the 17th call
    // finds 256 + 16 > 256 and draws again.
    if (generation_ != ForkGeneration() || used_ + count > kSize) {
      // A short or failed getrandom returns false with the batch unchanged.
      if (getrandom(bytes_, kSize, 0) != static_cast<ssize_t>(kSize)) return false;
      used_ = 0;
      generation_ = ForkGeneration();
    }
    std::memcpy(bytes, bytes_ + used_, count);
    // Handed-out bytes are not kept.
    std::memset(bytes_ + used_, 0, count);
    used_ += count;
    return true;
  }

 private:
  static constexpr size_t kSize = 256;

  static unsigned ForkGeneration() {
    static std::atomic<unsigned> generation{[] {
      // The child handler runs in each child after fork(). The counter it bumps makes every
      // thread's batch there stale, so its next take draws fresh bytes.
      pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1); });
      return 1u;
    }()};
    return generation.load(std::memory_order_relaxed);
  }

  unsigned char bytes_[kSize] = {};
  size_t used_ = kSize;
  unsigned generation_ = 0;
};

}  // namespace

std::string BKInternalUtils::createUUID() {
  // libuuid's generator reseeds its own fallback source on every call.
  thread_local RandomBatch random;
  uuid_t uuid;
  if (random.take(uuid, sizeof uuid)) {
    // Keeps the low nibble and sets the high nibble to 4, so 0xFF becomes 0x4F.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4: random
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF.
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(uuid);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof uuid; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits: 32 digits
    // plus 4 dashes make 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[uuid[i] >> 4];
    text += kHex[uuid[i] & 0x0F];
  }
  return text;
}

std::string BKInternalUtils::calculateMD5(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    throw BKInternalInconsistencyException("Warning: Lost precision on length of input to MD5");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes, so `length` is 16 and the text is 32 digits.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return HexDigits(digest, length);
}

BKBytes BKInternalUtils::calculateHMACSHA1(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  // SHA-1 yields 20 bytes, so the result has 20 bytes.
  return BKBytes(digest, digest + length);
}

// --- Errors -----------------------------------------------------------------

BKError BKInternalUtils::errorWithCode(long code, const std::string& message, bool shouldLog) {
  // Both callers share errorFromResult, so an error built from a code is logged and read exactly
  // like one parsed from a reply.
  return errorFromResult(BKValue::makeMap({{"code", code}, {"error", message}}), shouldLog);
}

BKError BKInternalUtils::errorFromResult(const BKValue& result, bool shouldLog) {
  BKError error;
  error.domain = kBKErrorDomain;
  if (result.isMap()) error.userInfo = *result.map();
  const BKValue* code = error.userInfo.find("code");
  // Read as an integer the way the platform reads one: a number directly,
  // a text by its leading digits.
  error.code = !code              ? 0
               : code->isNumber() ? code->number().longValue()
               : code->isString()
                   ? static_cast<long>(UserDefaults::TextIntegerValue(code->string()))
                   : 0;
  if (shouldLog) {
    const BKValue* message = error.userInfo.find("error");
    // A message that is neither text nor number is logged by its class name.
    std::string text = !message              ? std::string("(null)")
                       : message->isString() ? message->string()
                       : message->isNumber() ? message->number().stringValue()
                                             : std::string(message->className());
    PlatformLog("Error: %s (Code: %ld, Version: %s)", text.c_str(), error.code, kBKClientVersion);
  }
  return error;
}

// --- Process-wide services --------------------------------------------------

std::shared_ptr<DispatchQueue> BKInternalUtils::backgroundQueue() {
  return DispatchQueue::background();
}

void BKInternalUtils::setNetworkReachability(std::shared_ptr<NetworkReachability> reachability) {
  UtilsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.reachability = std::move(reachability);
}

std::shared_ptr<NetworkReachability> BKInternalUtils::networkReachability() {
  UtilsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // The default source is made under the lock, so concurrent first calls all get the same object.
  if (!state.reachability) state.reachability = std::make_shared<RouteTableReachability>();
  return state.reachability;
}

bool BKInternalUtils::isBackendReachable() {
  // Holding its own shared_ptr keeps the source alive even if setNetworkReachability replaces it
  // during the query.
  std::shared_ptr<NetworkReachability> reachability = networkReachability();
  std::string host = HostOfServer(StringPrintf("%s/%ld/", kBKDefaultServer, kBKAPIVersion));
  if (host.empty()) return false;
  std::optional<std::uint32_t> flags = reachability->flagsForHostName(host);
  return flags && isNetworkAvailable(*flags);
}

bool BKInternalUtils::isNetworkAvailable(std::uint32_t flags) {
  bool available;
  // With connection on demand or on traffic, the network counts only while a required connection
  // also needs no intervention. For example, bits 32|4 give true, while 8|4|16 give false.
  if (flags & (kBKReachabilityConnectionOnDemand | kBKReachabilityConnectionOnTraffic)) {
    available = !((flags & kBKReachabilityConnectionRequired) &&
                  (flags & kBKReachabilityInterventionRequired));
  } else {
    available = !(flags & kBKReachabilityConnectionRequired);
  }
  // The WWAN bit makes the network available whatever the other bits say.
  return available || (flags & kBKReachabilityIsWWAN);
}

}  // namespace humvolt
