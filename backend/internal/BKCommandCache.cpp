#include "backend/internal/BKCommandCache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "backend/BKObject.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKLocalIdManager.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/linux/PosixFile.hpp"
#include "platform/services/NetworkReachability.hpp"

namespace humvolt {
namespace fs = std::filesystem;
namespace {

constexpr char kFilePrefix[] = "CommandCache_";
constexpr long kConnectionFailureCode = 100;
constexpr long kExceptionCode = 106;
// The code of the errors this queue makes up itself (a command that cannot
// be stored, or that was deleted unsent).
constexpr long kNotQueuedCode = 1;

std::mutex& HookLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
BKCommandCache::StepHook& Hook() {
  static BKCommandCache::StepHook* hook = new BKCommandCache::StepHook();
  return *hook;
}
void Step(const char* name) {
  BKCommandCache::StepHook hook;
  {
    std::lock_guard<std::mutex> hold(HookLock());
    hook = Hook();
  }
  if (hook) hook(name);
}

std::string Describe(const BKError& error) {
  return StringPrintf("Error Domain=%s Code=%ld \"%s\"", error.domain.c_str(), error.code,
                      error.message().c_str());
}

BKError NotQueuedError(const std::string& message) {
  return BKInternalUtils::errorWithCode(kNotQueuedCode, message, false);
}

// Whether a directory is still the one `before` described, unchanged since:
// the same inode and the same change time (which every added, removed or
// renamed entry moves, as it does the modification time).
bool SameDirectoryState(const struct stat& now, const struct stat& before) {
  return now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
         now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// Queued command files, oldest first. Hidden names are writes in progress.
std::vector<std::string> QueuedNames(const std::string& directory, bool includeHidden) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!includeHidden && name.rfind('.', 0) == 0) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A connection failure keeps the command queued: the transport's code with
// no HTTP status, or one of 0 or 500 and above.
bool IsConnectionFailure(const BKError& error) {
  if (error.code != kConnectionFailureCode) return false;
  const BKValue* status = error.userInfo.find("httpStatus");
  if (!status || !status->isNumber()) return true;
  double value = status->number().doubleValue();
  return value == 0 || value >= 500;
}

// Moves `from` to the name `to` unless a file already has that name: 0, or
// an errno (EEXIST when `to` is taken).
int MoveToFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link cannot replace
  // either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor hard links (FAT): claim the name with an empty file, then rename
  // over it.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}

// Writes `text` through a hidden temporary beside `path`, synced, then moves
// it to `path`, so that the name only ever shows a whole file. Returns 0 or
// an errno (EEXIST when a file has the name already; nothing is changed
// then).
int WriteNew(const std::string& directory, const std::string& path, const std::string& text) {
  std::string temporary = directory + "/." + fs::path(path).filename().string() + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  // Held until the file has its name: a temporary that is not locked
  // belongs to a writer that died (RemoveAbandonedTemporaries).
  ::flock(fd, LOCK_EX);
  size_t half = text.size() / 2;
  int error = WriteAll(fd, text.data(), half);
  if (error == 0) {
    Step("mid-write");
    error = WriteAll(fd, text.data() + half, text.size() - half);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error == 0) Step("written");
  if (error == 0) error = MoveToFreeName(temporary, path);
  if (error != 0) ::unlink(temporary.c_str());
  // The bytes are on disk once fsync succeeded; closing can add nothing.
  ::close(fd);
  return error;
}

// Releases the local ids held by the command stored as `text` (the file's
// content, before sending resolved any of them).
void ReleaseLocalIdsOf(const std::string& text, const std::string& path) {
  if (text.empty()) return;
  try {
    if (auto command = BKCommand::commandFromJSON(text)) command->releaseLocalIds();
  } catch (const std::exception& exception) {
    PlatformLog("Unable to release the local ids of %s: %s", path.c_str(), exception.what());
  }
}

// Deletes the temporaries of writers that were killed mid-write: hidden
// files that no live writer holds locked.
void RemoveAbandonedTemporaries(const std::string& directory) {
  // A writer makes its temporary, then locks it: an empty one that is not
  // locked may be a live writer's between the two, unless it is old.
  constexpr time_t kEmptyTemporaryGraceSeconds = 60;
  for (const std::string& name : QueuedNames(directory, true)) {
    if (name.rfind(std::string(".") + kFilePrefix, 0) != 0) continue;
    std::string path = directory + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 &&
        (status.st_size > 0 ||
         std::time(nullptr) - status.st_mtime >= kEmptyTemporaryGraceSeconds)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

struct DefaultInstanceHolder {
  std::mutex lock;
  std::shared_ptr<BKCommandCache> instance;  // guarded by lock; never destroyed
};
DefaultInstanceHolder& Default() {
  static DefaultInstanceHolder* holder = new DefaultInstanceHolder();
  return *holder;
}

}  // namespace

// --- Creation and lifetime --------------------------------------------------

void BKCommandCache::holdDefaultInstance() {
  Backend::setPersistentCommandQueueStarter(nullptr);
  // Made stopped: started and then paused, its thread could pick up a
  // command queued by an earlier run and send it before this process is
  // configured, which fails it for good.
  sharedInstance(/*start=*/false)->pause();
}

std::shared_ptr<BKCommandCache> BKCommandCache::defaultInstance() {
  return sharedInstance(/*start=*/true);
}

std::shared_ptr<BKCommandCache> BKCommandCache::sharedInstance(bool start) {
  std::string path =
      fs::path(BKInternalUtils::backendPrivateDir() + "/Command Cache").lexically_normal();
  std::shared_ptr<BKCommandCache> replaced;
  std::shared_ptr<BKCommandCache> instance;
  {
    DefaultInstanceHolder& holder = Default();
    std::lock_guard<std::mutex> hold(holder.lock);
    // The shared queue is the private directory's: one that moved (another
    // home, in tests and in-process runs) gets a queue of its own.
    if (!holder.instance || holder.instance->cachePath() != path) {
      replaced = std::move(holder.instance);
      holder.instance = create(path, BKInternalUtils::networkReachability());
      if (start) holder.instance->resume();
    }
    instance = holder.instance;
  }
  if (replaced) {
    replaced->waitForPendingWrites();
    replaced->pause();
  }
  return instance;
}

std::shared_ptr<BKCommandCache> BKCommandCache::existingDefaultInstance() {
  DefaultInstanceHolder& holder = Default();
  std::lock_guard<std::mutex> hold(holder.lock);
  return holder.instance;
}

std::shared_ptr<BKCommandCache> BKCommandCache::create(
    std::string cachePath, std::shared_ptr<NetworkReachability> reachability) {
  std::shared_ptr<BKCommandCache> cache(
      new BKCommandCache(std::move(cachePath), std::move(reachability)));
  if (cache->reachability_) {
    std::weak_ptr<BKCommandCache> weak = cache;
    BKInternalUtils::backgroundQueue()->async([weak] {
      if (auto strong = weak.lock()) strong->pollReachability();
    });
  }
  return cache;
}

BKCommandCache::BKCommandCache(std::string cachePath,
                               std::shared_ptr<NetworkReachability> reachability)
    : cachePath_(std::move(cachePath)),
      reachability_(std::move(reachability)),
      blockQueue_(DispatchQueue::createSerial("BKCommandCache")) {
  // A failure shows at enqueue, which tries again.
  std::error_code error;
  fs::create_directories(cachePath_, error);
  BKInternalUtils::skipBackupOnPath(cachePath_);
}

BKCommandCache::~BKCommandCache() { pause(); }

void BKCommandCache::setStepHook(StepHook hook) {
  std::lock_guard<std::mutex> hold(HookLock());
  Hook() = std::move(hook);
}

// --- Connectivity -----------------------------------------------------------

void BKCommandCache::pollReachability() {
  std::optional<std::uint32_t> flags;
  std::string host = BKInternalUtils::httpClient()->baseURL().host();
  if (!host.empty()) flags = reachability_->flagsForHostName(host);
  // A host with no route (or a name that does not resolve) is not tried:
  // each attempt would only burn a retry and a long wait.
  setConnected(flags && (*flags & kReachabilityReachable) &&
               BKInternalUtils::isNetworkAvailable(*flags));
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (shouldStop_) return;
  }
  std::weak_ptr<BKCommandCache> weak = weak_from_this();
  BKInternalUtils::backgroundQueue()->after(kReachabilityPollSeconds, [weak] {
    if (auto strong = weak.lock()) strong->pollReachability();
  });
}

void BKCommandCache::setConnected(bool connected) {
  blockQueue_->sync([this, connected] {
    std::lock_guard<std::mutex> hold(lock_);
    if (connected_ == connected) return;
    connected_ = connected;
    if (connected) {
      ++generation_;
      lockCondition_.notify_all();
    }
  });
}

bool BKCommandCache::isConnected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connected_;
}

// --- Enqueue ----------------------------------------------------------------

BKTaskPtr BKCommandCache::runEventuallyAsync(const std::shared_ptr<BKCommand>& command,
                                             const std::shared_ptr<BKObject>& object) {
  BKTaskCompletionSource source;
  std::shared_ptr<BKCommandCache> self = shared_from_this();
  blockQueue_->async([self, command, source, object] {
    try {
      self->runEventuallyInternal(command, source, false, object);
    } catch (...) {
      source.trySetException(std::current_exception());
    }
  });
  return source.task();
}

void BKCommandCache::waitForPendingWrites() {
  blockQueue_->sync([] {});
}

std::string BKCommandCache::newFilePath() {
  static std::atomic<uint32_t> counter{0};
  static constexpr char kSuffixLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long clock =
      static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + now.tv_nsec;
  // The counter keeps this process's names apart, the random suffix other
  // processes' (and WriteNew() never takes a name that a file has).
  std::string suffix(6, ' ');
  for (char& letter : suffix) letter = kSuffixLetters[random() % (sizeof kSuffixLetters - 1)];
  return cachePath_ + "/" +
         StringPrintf("%s%016llx_%08x_%s", kFilePrefix, clock,
                      static_cast<unsigned>(counter.fetch_add(1)), suffix.c_str());
}

void BKCommandCache::runEventuallyInternal(const std::shared_ptr<BKCommand>& command,
                                           const BKTaskCompletionSource& source, bool preferOldest,
                                           const std::shared_ptr<BKObject>& object) {
  if (object && !object->objectId()) command->setLocalId(object->getOrCreateLocalId());
  std::string text = command->json();
  const int64_t size = static_cast<int64_t>(text.size());

  std::unique_lock<std::mutex> hold(lock_);
  // Whatever stops the command from being stored fails its caller's task:
  // a task that can never complete would leave the caller waiting forever.
  auto refuse = [&](const char* message) {
    PlatformLog("%s", message);
    source.trySetError(NotQueuedError(message));
  };
  if (size > maxCacheSizeBytes_) {
    return refuse("Unable to save command for later because it's too big.");
  }
  if (size == 0) return refuse("Unable to save command for later because it's empty.");

  if (!refreshListingLocked()) {
    std::error_code dirError;
    fs::create_directories(cachePath_, dirError);
    if (dirError) {
      PlatformLog("Unable to create command cache. %s", dirError.message().c_str());
    }
    refreshListingLocked();
  }
  int64_t total = size + listingBytes_;
  if (total > maxCacheSizeBytes_) {
    if (preferOldest) {
      return refuse("Unable to save command for later because storage is full.");
    }
    PlatformLog("Deleting old commands to make room in command cache.");
    // removeFile() takes what it deletes out of listing_.
    std::vector<std::pair<std::string, int64_t>> oldestFirst;
    for (const auto& [name, file] : listing_) oldestFirst.emplace_back(name, file.size);
    for (const auto& [name, fileSize] : oldestFirst) {
      if (total <= maxCacheSizeBytes_) break;
      std::string path = cachePath_ + "/" + name;
      // Already answered and about to go, its local ids released.
      if (retiredFiles_.count(path)) continue;
      std::optional<BKTaskCompletionSource> evicted;
      removeFile(path, &evicted);
      if (evicted) {
        evicted->trySetError(
            NotQueuedError("The command was deleted to make room in the command cache."));
      }
      total -= fileSize;
    }
  }

  int error = EEXIST;
  for (int attempt = 0; attempt < 3 && error == EEXIST; ++attempt) {
    std::string path = newFilePath();
    Step("created");
    taskCompletionSources_[path] = source;
    command->retainLocalIds();
    error = WriteNew(cachePath_, path, text);
    if (error != 0) {
      taskCompletionSources_.erase(path);
      command->releaseLocalIds();
    } else {
      noteWrittenLocked(fs::path(path).filename().string(), size);
      Step("renamed");
    }
  }
  if (error != 0) {
    std::string message =
        StringPrintf("Error saving command for later: %s", ErrnoText(error).c_str());
    refuse(message.c_str());
  }
  ++generation_;
  // Offline the thread has nothing to do; reconnecting wakes it.
  if (connected_) lockCondition_.notify_all();
}

bool BKCommandCache::refreshListingLocked() {
  constexpr auto kListingMaxAge = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  struct stat status {};
  // Taken before the reading: a change made while it runs moves the time
  // past the one recorded, and the next enqueue reads again.
  DIR* directory = nullptr;
  if (::stat(cachePath_.c_str(), &status) == 0) {
    if (listingValid_ && SameDirectoryState(status, listingDirectoryStatus_) &&
        now - listingReadAt_ < kListingMaxAge) {
      return true;
    }
    directory = ::opendir(cachePath_.c_str());
  }
  if (!directory) {
    listing_.clear();
    listingBytes_ = 0;
    listingValid_ = false;
    return false;
  }
  std::map<std::string, ListedFile> listed;
  int64_t total = 0;
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Hidden names are writes in progress: still changing.
    const bool settled = name[0] != '.' && entry->d_ino != 0;
    auto known = listing_.find(name);
    ListedFile file;
    if (settled && known != listing_.end() && known->second.inode == entry->d_ino) {
      file = known->second;
    } else {
      struct stat fileStatus {};
      if (::fstatat(::dirfd(directory), name.c_str(), &fileStatus, 0) != 0) continue;  // gone
      file.size = static_cast<int64_t>(fileStatus.st_size);
      if (settled) file.inode = entry->d_ino;
    }
    total += file.size;
    listed.emplace(std::move(name), file);
  }
  ::closedir(directory);
  listing_ = std::move(listed);
  listingBytes_ = total;
  listingValid_ = true;
  listingDirectoryStatus_ = status;
  listingReadAt_ = now;
  return true;
}

void BKCommandCache::noteWrittenLocked(const std::string& name, int64_t size) {
  if (!listingValid_) return;
  ListedFile& file = listing_[name];
  listingBytes_ += size - file.size;
  file = ListedFile{0, size};
  noteOwnChangesLocked();
}

void BKCommandCache::forgetListedLocked(const std::string& name) {
  auto found = listing_.find(name);
  if (found == listing_.end()) return;
  listingBytes_ -= found->second.size;
  listing_.erase(found);
}

void BKCommandCache::noteOwnChangesLocked() {
  if (!listingValid_) return;
  struct stat status {};
  if (::stat(cachePath_.c_str(), &status) != 0) {
    listingValid_ = false;
    return;
  }
  listingDirectoryStatus_ = status;
}

// --- Queue management -------------------------------------------------------

int BKCommandCache::pendingCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  int count = 0;
  for (const std::string& name : QueuedNames(cachePath_, false)) {
    if (!retiredFiles_.count(cachePath_ + "/" + name)) ++count;
  }
  return count;
}

void BKCommandCache::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::string& name : QueuedNames(cachePath_, true)) {
    std::string path = cachePath_ + "/" + name;
    if (::unlink(path.c_str()) != 0) {
      PlatformLog("Error deleting file %s:%s.", path.c_str(), ErrnoText(errno).c_str());
    }
  }
  listingValid_ = false;
  for (auto& [path, source] : taskCompletionSources_) {
    source.trySetError(NotQueuedError("The command cache was cleared."));
  }
  taskCompletionSources_.clear();
}

int BKCommandCache::removeFile(const std::string& path,
                               std::optional<BKTaskCompletionSource>* pending) {
  auto found = taskCompletionSources_.find(path);
  if (found != taskCompletionSources_.end()) {
    if (pending) *pending = found->second;
    taskCompletionSources_.erase(found);
  }
  std::string text;
  if (ReadFileContents(path, text) == 0) ReleaseLocalIdsOf(text, path);
  const int error = ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (error == 0 || error == ENOENT) {
    forgetListedLocked(fs::path(path).filename().string());
    noteOwnChangesLocked();
  }
  return error;
}

void BKCommandCache::retireFile(const std::string& path, const std::string& text, bool succeeded) {
  taskCompletionSources_.erase(path);
  ReleaseLocalIdsOf(text, path);
  retiredFiles_.emplace(path, succeeded);
}

void BKCommandCache::deliverAnsweredOutcome() {
  if (auto deliver = std::exchange(answeredOutcome_, nullptr)) deliver();
}

void BKCommandCache::deleteRetiredFiles(std::unique_lock<std::mutex>& hold) {
  if (retiredFiles_.empty()) return;
  std::map<std::string, bool> retired = retiredFiles_;
  // Enqueues need not wait for the disk meanwhile.
  hold.unlock();
  std::vector<std::string> deleted;
  for (const auto& [path, succeeded] : retired) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
      deleted.push_back(path);
      continue;
    }
    // Kept out of the queue all the same: it is never sent again here.
    PlatformLog(succeeded ? "Unable to remove successful command from runEventually queue. %s"
                          : "Unable to remove failed command from runEventually queue. %s",
                ErrnoText(errno).c_str());
  }
  hold.lock();
  for (const std::string& path : deleted) {
    retiredFiles_.erase(path);
    forgetListedLocked(fs::path(path).filename().string());
  }
  noteOwnChangesLocked();
}

void BKCommandCache::setTimeoutMaxRetries(int retries) {
  std::lock_guard<std::mutex> hold(lock_);
  timeoutMaxRetries_ = retries;
}

void BKCommandCache::setTimeoutRetryWaitSeconds(float seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  timeoutRetryWaitSeconds_ = seconds;
}

void BKCommandCache::setMaxCacheSizeBytes(int32_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  maxCacheSizeBytes_ = bytes;
}

// --- The sending thread -----------------------------------------------------

void BKCommandCache::resume() {
  std::unique_lock<std::mutex> hold(runningLock_);
  if (running_ || thread_.joinable()) return;
  thread_ = std::thread([this] { runLoop(); });
  runningCondition_.wait(hold, [this] { return running_; });
}

void BKCommandCache::pause() {
  std::thread ending;
  {
    std::unique_lock<std::mutex> hold(runningLock_);
    if (running_) {
      {
        std::lock_guard<std::mutex> holdLock(lock_);
        shouldStop_ = true;
        lockCondition_.notify_all();
      }
      runningCondition_.wait(hold, [this] { return !running_; });
    } else {
      std::lock_guard<std::mutex> holdLock(lock_);
      shouldStop_ = true;
    }
    ending = std::move(thread_);
  }
  if (ending.joinable()) ending.join();
}

bool BKCommandCache::isRunning() const {
  std::lock_guard<std::mutex> hold(runningLock_);
  return running_;
}

void BKCommandCache::runLoop() {
  {
    std::lock_guard<std::mutex> hold(runningLock_);
    running_ = true;
    runningCondition_.notify_all();
  }
  {
    std::unique_lock<std::mutex> hold(lock_);
    while (!shouldStop_) {
      // Anything signalled during the pass starts another one at once.
      uint64_t seen = generation_;
      maybeRunAllCommandsNow(hold, timeoutMaxRetries_);
      deliverAnsweredOutcome();
      deleteRetiredFiles(hold);
      if (shouldStop_) break;
      lockCondition_.wait(hold, [&] { return shouldStop_ || generation_ != seen; });
    }
    deliverAnsweredOutcome();
    deleteRetiredFiles(hold);
  }
  {
    std::lock_guard<std::mutex> hold(runningLock_);
    running_ = false;
    runningCondition_.notify_all();
  }
}

void BKCommandCache::maybeRunAllCommandsNow(std::unique_lock<std::mutex>& hold,
                                            int retriesRemaining) {
  for (;;) {
    if (!connected_ || shouldStop_) return;
    RemoveAbandonedTemporaries(cachePath_);
    bool restart = false;
    for (const std::string& name : QueuedNames(cachePath_, false)) {
      if (shouldStop_) return;
      std::string path = cachePath_ + "/" + name;
      if (retiredFiles_.count(path)) continue;  // answered; not yet deleted
      if (sendFile(path) == SendOutcome::kDone) continue;
      if (!waitAfterConnectionFailure(hold, retriesRemaining)) return;
      if (retriesRemaining < 1) continue;  // leave it queued; try the next
      --retriesRemaining;
      restart = true;
      break;
    }
    if (!restart) return;
  }
}

BKCommandCache::SendOutcome BKCommandCache::sendFile(const std::string& path) {
  auto removeBad = [this, &path] {
    int error = removeFile(path);
    if (error != 0 && error != ENOENT) {
      PlatformLog("Unable to remove bad command from cache. %s", ErrnoText(error).c_str());
    }
  };
  std::string text;
  if (int error = ReadFileContents(path, text); error != 0) {
    if (error == ENOENT) return SendOutcome::kDone;  // removed meanwhile
    PlatformLog("Unable to read JSON from cache. %s", ErrnoText(error).c_str());
    removeBad();
    return SendOutcome::kDone;
  }
  if (text.empty()) {
    PlatformLog("Found empty file in saveEventually cache.");
    removeBad();
    return SendOutcome::kDone;
  }
  std::shared_ptr<BKCommand> command;
  try {
    command = BKCommand::commandFromJSON(text);
  } catch (const std::exception& exception) {
    PlatformLog("Unable to read JSON from cache. %s", exception.what());
    removeBad();
    return SendOutcome::kDone;
  }
  if (!command) {
    PlatformLog("Unable to read JSON from cache. %s", (path + " does not hold a command").c_str());
    removeBad();
    return SendOutcome::kDone;
  }
  std::optional<BKTaskCompletionSource> source;
  if (auto found = taskCompletionSources_.find(path); found != taskCompletionSources_.end()) {
    source = found->second;
  }
  // Looked at before sending resolves them: only a command that holds local
  // ids has any to release when it leaves the queue.
  bool holdsLocalIds = command->localId().has_value();
  command->forEachLocalId([&](const std::shared_ptr<BKObject>&) {
    holdsLocalIds = true;
    return false;
  });
  static const std::string kNothingHeld;
  const std::string& heldText = holdsLocalIds ? text : kNothingHeld;

  std::shared_ptr<BKCommandResult> result;
  std::optional<BKError> error;
  try {
    BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(command);
    deliverAnsweredOutcome();  // the previous caller wakes during this round trip
    std::any value = task->waitForResult(&error);
    if (!error) {
      result = std::any_cast<std::shared_ptr<BKCommandResult>>(value);
    }
  } catch (const std::exception& exception) {
    BKValue info = BKValue::makeMap({{"code", kExceptionCode},
                                     {"error", "saveEventually command failed."},
                                     {"message", "saveEventually command failed."},
                                     {"exception", std::string(exception.what())}});
    error = BKInternalUtils::errorFromResult(info);
  }

  if (!error && result) {
    Step("sent");
    const BKValue& reply = result->result();
    if (command->localId() && reply.isMap()) {
      BKValue objectId = reply.get("data").get("objectId");
      if (objectId.isString()) {
        BKLocalIdManager::defaultInstance().setObjectIdForLocalId(objectId.string(),
                                                                  *command->localId());
      }
    }
    retireFile(path, heldText, true);
    deliverAnsweredOutcome();
    if (source) answeredOutcome_ = [source = *source, result] { source.trySetResult(result); };
    return SendOutcome::kDone;
  }
  if (!error) {
    error = NotQueuedError("saveEventually command was cancelled.");
  }
  if (IsConnectionFailure(*error)) return SendOutcome::kConnectionFailure;

  PlatformLog("runEventually command failed. Error:%s", Describe(*error).c_str());
  retireFile(path, heldText, false);
  deliverAnsweredOutcome();
  if (source) answeredOutcome_ = [source = *source, error = *error] { source.trySetError(error); };
  return SendOutcome::kDone;
}

bool BKCommandCache::waitAfterConnectionFailure(std::unique_lock<std::mutex>& hold,
                                                int retriesRemaining) {
  deliverAnsweredOutcome();
  deleteRetiredFiles(hold);
  double seconds = timeoutRetryWaitSeconds_;
  PlatformLog(
      "Attempt at runEventually command timed out. Waiting %f seconds. %d retries remaining.",
      seconds, retriesRemaining);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    bool woken = lockCondition_.wait_until(hold, deadline) == std::cv_status::no_timeout;
    if (woken && (!connected_ || shouldStop_)) {
      PlatformLog("Aborting wait because runEventually background thread should stop.");
      return false;
    }
  }
  PlatformLog("Done waiting for network timeout.");
  return true;
}

}  // namespace humvolt
