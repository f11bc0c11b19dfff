#include "backend/internal/BKKeyValueCache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {
namespace {

// The main cache sits beside the backend cache root, not inside it.
constexpr const char* kMainCacheDir = "../BackendKeyValueCache/";

// Leftover temporary files (and other names that no key maps to) older than
// this are crash debris, not writes in progress, and compaction removes them.
constexpr std::int64_t kStaleDebrisSeconds = 3600;

// The longest file name that common file systems accept (NAME_MAX).
constexpr std::size_t kMaxFileNameBytes = 255;

// A key whose escaped name would be longer than kMaxFileNameBytes is stored
// under this prefix and the MD5 hex digest of the key; the file starts with
// the key itself (see DiskContents).
constexpr std::string_view kLongKeyFilePrefix = "%%key-";
constexpr std::size_t kDigestHexDigits = 32;

bool IsPlainFileName(std::string_view key) {
  if (key.empty() || key == "." || key == ".." || key.size() > kMaxFileNameBytes) return false;
  return key.find_first_of(std::string_view("/%\0", 3)) == std::string_view::npos;
}

bool IsUnescapedByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

int UpperHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EscapedFileName(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "%";
  for (unsigned char c : key) {
    if (IsUnescapedByte(c)) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  return name;
}

bool IsLongKeyFileName(std::string_view name) {
  if (!name.starts_with(kLongKeyFilePrefix)) return false;
  name.remove_prefix(kLongKeyFilePrefix.size());
  return name.size() == kDigestHexDigits &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What the file of `key` holds for `value`: the value itself, or, under a
// digest name, the key's length in decimal, a line break, the key, then the
// value, so that a read can tell the key apart from another with the same
// digest.
std::string DiskContents(std::string_view fileName, std::string_view key, std::string_view value) {
  if (!IsLongKeyFileName(fileName)) return std::string(value);
  std::string contents = std::to_string(key.size());
  contents += '\n';
  contents += key;
  contents += value;
  return contents;
}

// The value in a file's contents (see DiskContents); nothing when the file
// belongs to another key.
std::optional<std::string> ValueFromDiskContents(std::string_view fileName, std::string_view key,
                                                 std::string contents) {
  if (!IsLongKeyFileName(fileName)) return contents;
  const std::string expectedHeader = std::to_string(key.size()) + '\n';
  const std::string_view view = contents;
  if (!view.starts_with(expectedHeader) ||
      view.substr(expectedHeader.size()).substr(0, key.size()) != key) {
    return std::nullopt;
  }
  contents.erase(0, expectedHeader.size() + key.size());
  return contents;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

struct DiskFile {
  std::string path;
  std::size_t size;
  std::int64_t accessTime;
};

// Whether `name` is the file of some key: a canonical plain or escaped name,
// or a digest name. Anything else in the directory (temporary files, debris
// of older versions) is never read as an entry and is not counted.
bool IsEntryFileName(std::string_view name) {
  return IsLongKeyFileName(name) || BKKeyValueCache::keyForFileName(name).has_value();
}

// The entry files of `directory`, with their status. With `stale` given,
// files that are not entries and were last written more than an hour ago (by
// the real clock, whatever clock the cache reads) are added to it; younger
// ones may be writes in progress, of this process or another.
std::vector<std::pair<std::string, struct stat>> ListCacheFiles(const std::string& directory,
                                                                std::vector<std::string>* stale) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<std::pair<std::string, struct stat>> files;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return files;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = directory + "/" + std::string(name);
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (!IsEntryFileName(name)) {
      if (stale && now - status.st_mtim.tv_sec > kStaleDebrisSeconds) stale->push_back(path);
      continue;
    }
    files.emplace_back(std::move(path), status);
  }
  ::closedir(dir);
  return files;
}

// Configuring another application id must empty the main cache, files
// included, even when this process has not used the cache yet.
const bool kMainCacheClearerInstalled = [] {
  BKInternalUtils::setMainCacheClearer([] { BKKeyValueCache::mainCache()->removeAllObjects(); });
  return true;
}();

}  // namespace

std::shared_ptr<BKKeyValueCache> BKKeyValueCache::mainCache() {
  static const auto* instance = new std::shared_ptr<BKKeyValueCache>([] {
    BKKeyValueDiskCacheDelegate::defaultDelegate();
    return initWithCacheDir(kMainCacheDir);
  }());
  return *instance;
}

std::shared_ptr<BKKeyValueCache> BKKeyValueCache::initWithCacheDir(std::string cacheDir) {
  return std::make_shared<BKKeyValueCache>(PrivateTag{}, std::move(cacheDir), false);
}

std::shared_ptr<BKKeyValueCache> BKKeyValueCache::initWithDirectoryPath(std::string directory) {
  return std::make_shared<BKKeyValueCache>(PrivateTag{}, std::move(directory), true);
}

BKKeyValueCache::BKKeyValueCache(PrivateTag, std::string cacheDir, bool isAbsolutePath)
    : cacheDir_(std::move(cacheDir)),
      isAbsolutePath_(isAbsolutePath),
      memCache_(std::make_shared<BKKeyValueCacheMemoryTier>()),
      diskDelegate_(BKKeyValueDiskCacheDelegate::defaultDelegate()) {}

BKKeyValueCache::~BKKeyValueCache() {
  // The main cache is never released; if that ever changes, say so loudly.
  if (!isAbsolutePath_ && cacheDir_ == kMainCacheDir) {
    PlatformLog("WARNING! Deallocating global cache!");
  }
}

std::string BKKeyValueCache::fileNameForKey(std::string_view key) {
  if (IsPlainFileName(key)) return std::string(key);
  std::string name = EscapedFileName(key);
  if (name.size() <= kMaxFileNameBytes) return name;
  return std::string(kLongKeyFilePrefix) + BKInternalUtils::calculateMD5(key);
}

std::optional<std::string> BKKeyValueCache::keyForFileName(std::string_view name) {
  if (!name.starts_with('%')) {
    if (!IsPlainFileName(name)) return std::nullopt;
    return std::string(name);
  }
  std::string key;
  for (size_t i = 1; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsUnescapedByte(c)) {
      key += static_cast<char>(c);
      continue;
    }
    if (c != '%' || i + 2 >= name.size()) return std::nullopt;
    const int high = UpperHexDigitValue(name[i + 1]);
    const int low = UpperHexDigitValue(name[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    key += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Only the one name that fileNameForKey gives (no escaped form of a plain
  // key, no over-long name).
  if (fileNameForKey(key) != name) return std::nullopt;
  return key;
}

std::string BKKeyValueCache::directoryPath() const {
  if (!isAbsolutePath_) return BKInternalUtils::cacheDir(cacheDir_);
  std::error_code ignored;
  std::filesystem::create_directories(cacheDir_, ignored);
  return cacheDir_;
}

std::string BKKeyValueCache::pathForKey(const std::string& key) const {
  return directoryPath() + "/" + fileNameForKey(key);
}

std::shared_ptr<BKKeyValueDiskCacheDelegate> BKKeyValueCache::delegate() const {
  std::lock_guard<std::mutex> hold(lock_);
  return diskDelegate_;
}

std::shared_ptr<BKKeyValueCacheMemoryTier> BKKeyValueCache::memoryTier() const {
  std::lock_guard<std::mutex> hold(lock_);
  return memCache_;
}

std::int64_t BKKeyValueCache::now() const {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (clock_) return clock_();
  }
  return static_cast<std::int64_t>(std::time(nullptr));
}

void BKKeyValueCache::setClock(Clock clock) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_ = std::move(clock);
}

void BKKeyValueCache::runOnBackgroundQueue(std::function<void()> job) {
  BKInternalUtils::backgroundQueue()->async(std::move(job));
}

void BKKeyValueCache::beginDiskJob() {
  std::lock_guard<std::mutex> hold(flushLock_);
  ++diskOps_;
}

void BKKeyValueCache::endDiskJob() {
  {
    std::lock_guard<std::mutex> hold(flushLock_);
    if (--diskOps_ != 0) return;
    ++compactionsRunning_;
  }
  compactDiskCache();
  std::lock_guard<std::mutex> hold(flushLock_);
  --compactionsRunning_;
  if (diskOps_ == 0 && compactionsRunning_ == 0) flushDoneCondition_.notify_all();
}

void BKKeyValueCache::setObject(const std::string& value, const std::string& key) {
  std::shared_ptr<BKKeyValueCacheMemoryTier> memory = memoryTier();
  // The limit is on the size of what the memory tier would hold: a value too
  // big for it goes to disk only, written before this call returns.
  const bool inMemory = memory && value.size() <= maxMemCacheBytesPerRecord_;
  if (inMemory) memory->set(key, BKKeyValueCacheEntry{value, now()});

  std::uint64_t sequence;
  {
    std::lock_guard<std::mutex> hold(sequenceLock_);
    sequence = ++nextWriteSequence_;
    latestWrite_[key] = sequence;
  }
  beginDiskJob();
  auto job = [self = shared_from_this(), value, key, sequence] {
    self->writeToDisk(key, value, sequence);
    self->endDiskJob();
  };
  if (inMemory) {
    runOnBackgroundQueue(std::move(job));
  } else {
    job();
  }
}

std::optional<std::string> BKKeyValueCache::objectForKey(const std::string& key, double maxAge) {
  const std::int64_t currentTime = now();
  std::shared_ptr<BKKeyValueCacheMemoryTier> memory = memoryTier();
  if (memory) {
    if (std::optional<BKKeyValueCacheEntry> entry = memory->get(key)) {
      if (static_cast<double>(currentTime - entry->creationTime) > maxAge) return std::nullopt;
      beginDiskJob();
      runOnBackgroundQueue([self = shared_from_this(), key] {
        self->delegate()->touchDiskCache(self->pathForKey(key));
        self->endDiskJob();
      });
      return std::move(entry->value);
    }
  }

  const std::string fileName = fileNameForKey(key);
  const std::string path = directoryPath() + "/" + fileName;
  std::optional<std::int64_t> created = delegate()->creationTimeOfDiskCache(path);
  if (!created) return std::nullopt;
  if (static_cast<double>(currentTime - *created) > maxAge) return std::nullopt;
  std::optional<std::string> contents = ReadWholeFile(path);
  if (!contents) return std::nullopt;
  std::optional<std::string> text = ValueFromDiskContents(fileName, key, std::move(*contents));
  if (!text) return std::nullopt;
  if (memory && text->size() <= maxMemCacheBytesPerRecord_) {
    memory->set(key, BKKeyValueCacheEntry{*text, *created});
  }
  return text;
}

void BKKeyValueCache::writeToDisk(const std::string& key, const std::string& value,
                                  std::uint64_t sequence) {
  std::lock_guard<std::mutex> writing(writeLock_);
  {
    std::lock_guard<std::mutex> hold(sequenceLock_);
    auto latest = latestWrite_.find(key);
    if (latest == latestWrite_.end() || latest->second != sequence) return;  // superseded
    latestWrite_.erase(latest);
  }
  const std::string fileName = fileNameForKey(key);
  delegate()->createDiskCache(directoryPath() + "/" + fileName, DiskContents(fileName, key, value));
}

void BKKeyValueCache::removeObjectForKey(const std::string& key) {
  if (std::shared_ptr<BKKeyValueCacheMemoryTier> memory = memoryTier()) memory->remove(key);
  {
    std::lock_guard<std::mutex> hold(sequenceLock_);
    latestWrite_.erase(key);  // pending writes of the key now skip
  }
  // A write already under way finishes first, then its file goes.
  std::lock_guard<std::mutex> writing(writeLock_);
  ::unlink(pathForKey(key).c_str());
}

void BKKeyValueCache::removeAllObjects() {
  clearMemCache();
  clearDiskCache();
}

void BKKeyValueCache::clearMemCache() {
  if (std::shared_ptr<BKKeyValueCacheMemoryTier> memory = memoryTier()) memory->clear();
}

void BKKeyValueCache::clearDiskCache() {
  waitForDiskFlush();
  std::error_code ignored;
  std::filesystem::remove_all(directoryPath(), ignored);
}

void BKKeyValueCache::compactDiskCache() {
  std::lock_guard<std::mutex> serial(compactionLock_);
  const std::string directory = directoryPath();
  std::shared_ptr<BKKeyValueDiskCacheDelegate> policy = delegate();

  std::vector<std::string> stale;
  std::vector<DiskFile> files;
  std::size_t totalBytes = 0;
  for (auto& [path, status] : ListCacheFiles(directory, &stale)) {
    const auto size = static_cast<std::size_t>(status.st_size);
    files.push_back(DiskFile{path, size, policy->accessTimeOfDiskCache(path, status)});
    totalBytes += size;
  }
  for (const std::string& path : stale) ::unlink(path.c_str());

  const std::size_t maxRecords = maxDiskCacheRecords_;
  const std::size_t maxBytes = maxDiskCacheBytes_;
  std::size_t count = files.size();
  if (count <= maxRecords && totalBytes <= maxBytes) return;

  // Oldest access first; equal times fall back to the name so every run of
  // the same directory deletes the same files.
  std::sort(files.begin(), files.end(), [](const DiskFile& a, const DiskFile& b) {
    if (a.accessTime != b.accessTime) return a.accessTime < b.accessTime;
    return a.path < b.path;
  });
  for (const DiskFile& file : files) {
    if (count <= maxRecords && totalBytes <= maxBytes) break;
    ::unlink(file.path.c_str());
    totalBytes -= file.size;
    --count;
  }
}

std::size_t BKKeyValueCache::diskCacheRecordCount() {
  waitForDiskFlush();
  return ListCacheFiles(directoryPath(), nullptr).size();
}

void BKKeyValueCache::waitForDiskFlush() {
  DispatchBlockingScope blocking;
  std::unique_lock<std::mutex> hold(flushLock_);
  flushDoneCondition_.wait(hold, [&] { return diskOps_ == 0 && compactionsRunning_ == 0; });
}

void BKKeyValueCache::enableMemCache(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  if (enabled && !memCache_) memCache_ = std::make_shared<BKKeyValueCacheMemoryTier>();
  if (!enabled) memCache_.reset();
}

bool BKKeyValueCache::isMemCacheEnabled() const { return memoryTier() != nullptr; }

void BKKeyValueCache::restoreDefaults() {
  maxDiskCacheBytes_ = kDefaultMaxDiskCacheBytes;
  maxDiskCacheRecords_ = kDefaultMaxDiskCacheRecords;
  maxMemCacheBytesPerRecord_ = kDefaultMaxMemCacheBytesPerRecord;
  enableMemCache(true);
}

void BKKeyValueCache::setDiskCacheDelegate(std::shared_ptr<BKKeyValueDiskCacheDelegate> delegate) {
  std::lock_guard<std::mutex> hold(lock_);
  diskDelegate_ = delegate ? std::move(delegate) : BKKeyValueDiskCacheDelegate::defaultDelegate();
}

}  // namespace humvolt
