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
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// The main cache sits beside the backend cache root, not inside it.
constexpr const char* kMainCacheDir = "../BackendKeyValueCache/";

// Leftover temporary files older than this are crash debris, not writes in
// progress, and compaction removes them.
constexpr std::int64_t kStaleTemporaryFileSeconds = 3600;

bool IsPlainFileName(std::string_view key) {
  if (key.empty() || key == "." || key == "..") return false;
  return key.find_first_of(std::string_view("/%\0", 3)) == std::string_view::npos;
}

bool IsUnescapedByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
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

bool IsTemporaryFileName(std::string_view name) {
  return name.starts_with(BKKeyValueDiskCacheDelegate::kTemporaryFilePrefix);
}

// The cache files of `directory` (temporary files left out), with their status.
// With `stale` given, temporary files older than an hour (by the real clock,
// whatever clock the cache reads) are added to it.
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
    if (IsTemporaryFileName(name)) {
      if (stale && now - status.st_ctim.tv_sec > kStaleTemporaryFileSeconds) {
        stale->push_back(path);
      }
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

  const std::string path = pathForKey(key);
  std::optional<std::int64_t> created = delegate()->creationTimeOfDiskCache(path);
  if (!created) return std::nullopt;
  if (static_cast<double>(currentTime - *created) > maxAge) return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(path);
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
  delegate()->createDiskCache(pathForKey(key), value);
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
