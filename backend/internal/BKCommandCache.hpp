#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"

namespace humvolt {

class BKObject;
class DispatchQueue;
class NetworkReachability;

// The persistent queue of commands that must reach the server eventually,
// across lost connections and restarts. Each queued command is one file,
// "CommandCache_<monotonic clock, 16 hex>_<counter, 8 hex>_<6 random>",
// holding the command's json() text, written atomically: a hidden
// temporary, locked while it is written and synced, then moved to a name
// that no file has. Names sort in enqueue order within a boot.
//
// One sending thread sends the files one at a time, oldest first, while the
// server's host is reachable. A connection failure keeps the file and waits
// timeoutRetryWaitSeconds before another pass; any other outcome takes it
// out of the queue at once (never sent again) and the thread deletes such
// files before it next waits, so that no command waits for the disk to free
// the one before.
// A resent command carries the "uuid" first written to its file, so the
// server can recognise a resend whose earlier reply was lost.
//
// Threads: callers (any thread) only submit to blockQueue_ (serial, labelled
// "BKCommandCache"), which performs enqueues and connectivity changes; the
// sending thread sends. lock_ serialises the directory between them (the
// sending pass holds it except while it waits). runningLock_ guards only
// running_. Reachability is re-read on a timer on the background queue.
//
// Every member is callable from any thread, except that setConnected blocks
// until blockQueue_ has processed it and so must not be called on it.
class BKCommandCache : public std::enable_shared_from_this<BKCommandCache> {
 public:
  static constexpr int kDefaultTimeoutMaxRetries = 5;
  static constexpr float kDefaultTimeoutRetryWaitSeconds = 600.0f;
  static constexpr int32_t kDefaultMaxCacheSizeBytes = 10485760;
  // How often the reachability of the server's host is read again.
  static constexpr double kReachabilityPollSeconds = 5.0;

  // The shared instance over "<private dir>/Command Cache", created once per
  // private directory (thread-safely) with the process's reachability
  // source, and started. Connected while the backend's host is reachable
  // and the network available (BKInternalUtils::isNetworkAvailable).
  static std::shared_ptr<BKCommandCache> defaultInstance();
  // The shared instance when it has been created, else null.
  static std::shared_ptr<BKCommandCache> existingDefaultInstance();
  // For runs with no network of their own (headless replays, tests that
  // launch the application): commands are still queued on disk, but the
  // shared instance of the current private directory is paused and
  // configuring the backend no longer starts it. A later run sends them.
  static void holdDefaultInstance();

  // An instance over `cachePath` (created when missing; a failure shows at
  // enqueue). With a reachability source, connectivity is read from it for
  // the host of the backend's base URL now and then every
  // kReachabilityPollSeconds; without one, the instance starts disconnected
  // and only setConnected changes that. Not started: call resume().
  static std::shared_ptr<BKCommandCache> create(std::string cachePath,
                                                std::shared_ptr<NetworkReachability> reachability);
  ~BKCommandCache();
  BKCommandCache(const BKCommandCache&) = delete;
  BKCommandCache& operator=(const BKCommandCache&) = delete;

  // Enqueues on blockQueue_ and returns a task that completes with the
  // std::shared_ptr<BKCommandResult> on success, or with the error when the
  // command definitely fails or cannot be stored. It completes only if the
  // command is sent in this process run.
  BKTaskPtr runEventuallyAsync(const std::shared_ptr<BKCommand>& command,
                               const std::shared_ptr<BKObject>& object);
  // The enqueue itself (runs on blockQueue_). preferOldest drops the new
  // command instead of the oldest ones when the store is full.
  void runEventuallyInternal(const std::shared_ptr<BKCommand>& command,
                             const BKTaskCompletionSource& source, bool preferOldest,
                             const std::shared_ptr<BKObject>& object);

  // Waits until every enqueue submitted so far has been written (or
  // refused). A process flushes before it exits.
  void waitForPendingWrites();

  void setConnected(bool connected);
  bool isConnected() const;
  int pendingCount() const;
  // Deletes every queued file (logging "Error deleting file %s:%s." for each
  // failure); the pending tasks fail with an error.
  void clear();
  // Start and stop the sending thread. A paused queue stays stopped.
  void resume();
  void pause();
  bool isRunning() const;

  void setTimeoutMaxRetries(int retries);
  void setTimeoutRetryWaitSeconds(float seconds);
  void setMaxCacheSizeBytes(int32_t bytes);

  const std::string& cachePath() const { return cachePath_; }

  // Forgets the file's pending task (returned, so the caller can fail it),
  // releases the local ids of the command it holds, then deletes it.
  // Returns 0 or the errno of the deletion.
  int removeFile(const std::string& path, std::optional<BKTaskCompletionSource>* pending = nullptr);

  // Fault injection for crash tests: called with the step's name at each
  // step of the write path ("created" (the name chosen), "mid-write",
  // "written" (synced, not yet under its name), "renamed") and after a
  // successful send ("sent", before the file is removed). Process-wide;
  // empty by default.
  using StepHook = std::function<void(const char* step)>;
  static void setStepHook(StepHook hook);

 private:
  BKCommandCache(std::string cachePath, std::shared_ptr<NetworkReachability> reachability);

  // The shared instance of the current private directory, made (and
  // started when `start`) if there is none yet or the directory moved.
  static std::shared_ptr<BKCommandCache> sharedInstance(bool start);

  void runLoop();
  // With lock_ held (through `hold`).
  void maybeRunAllCommandsNow(std::unique_lock<std::mutex>& hold, int retriesRemaining);
  // Sends the file at `path`; false when a connection failure means the
  // pass should end (the wait has been done or aborted).
  enum class SendOutcome { kDone, kConnectionFailure };
  SendOutcome sendFile(const std::string& path);
  // Waits out a connection failure; false when the wait was aborted.
  bool waitAfterConnectionFailure(std::unique_lock<std::mutex>& hold, int retriesRemaining);
  // Takes a sent or definitely failed command out of the queue: forgets its
  // pending task, releases the local ids of `text` (the file's content) and
  // marks the file retired: no pass sends it again and pendingCount() does
  // not count it. The file itself is deleted by deleteRetiredFiles(), as
  // deleting may wait for the disk to free its blocks and neither the next
  // command nor the caller's task need wait with it. A process that dies
  // first leaves the file, and the next run sends it again under its uuid,
  // which the server answers with its first result. Sending thread, lock_
  // held.
  void retireFile(const std::string& path, const std::string& text, bool succeeded);
  // Completes the caller's task of the command answered last. Delayed until
  // the next command's request is in flight (or the thread is about to wait
  // or end), so that waking the caller overlaps the next round trip instead
  // of holding it up. Sending thread, lock_ held.
  void deliverAnsweredOutcome();
  // Deletes the retired files, with lock_ released meanwhile. Sending
  // thread, before it waits and before it ends.
  void deleteRetiredFiles(std::unique_lock<std::mutex>& hold);
  // Brings listing_ up to date with the directory; false when there is no
  // directory to read (listing_ is then empty). With lock_ held. The
  // directory is read again only when it changed since this queue last
  // looked (its change time moved: another process added or removed a file)
  // or when the last reading is a second old, for a change stamped with the
  // same time as one of ours. A queued file never changes once its name
  // shows (it is written whole before it takes the name), so a size is read
  // again only for a name that is new or now has another inode. So an
  // enqueue neither reads nor sorts the whole directory, however many
  // commands wait.
  bool refreshListingLocked();
  // This queue's own changes, recorded in listing_ so that the next enqueue
  // need not read the directory again for them. With lock_ held.
  // noteWrittenLocked() records a file written under `name`, with the
  // directory's new change time. forgetListedLocked() takes a deleted
  // file's name out; noteOwnChangesLocked() then records the change time
  // once after a batch of deletions.
  void noteWrittenLocked(const std::string& name, int64_t size);
  void forgetListedLocked(const std::string& name);
  void noteOwnChangesLocked();
  void pollReachability();
  // A path for a new queued file: "CommandCache_", the monotonic clock in
  // 16 hex digits, a counter in 8 and 6 random letters, so that names sort
  // in enqueue order. No file is made.
  std::string newFilePath();

  const std::string cachePath_;
  const std::shared_ptr<NetworkReachability> reachability_;
  const std::shared_ptr<DispatchQueue> blockQueue_;

  mutable std::mutex lock_;
  std::condition_variable lockCondition_;
  int timeoutMaxRetries_ = kDefaultTimeoutMaxRetries;                // guarded by lock_
  float timeoutRetryWaitSeconds_ = kDefaultTimeoutRetryWaitSeconds;  // guarded by lock_
  int32_t maxCacheSizeBytes_ = kDefaultMaxCacheSizeBytes;            // guarded by lock_
  bool shouldStop_ = false;                                          // guarded by lock_
  bool connected_ = false;                                           // guarded by lock_
  // Counts the signals of lock_ (enqueues, reconnection), so that the thread
  // sees one that came while its pass ran.
  uint64_t generation_ = 0;                                              // guarded by lock_
  std::map<std::string, BKTaskCompletionSource> taskCompletionSources_;  // guarded by lock_
  // Retired files not yet deleted: path → whether the command succeeded.
  std::map<std::string, bool> retiredFiles_;  // guarded by lock_
  std::function<void()> answeredOutcome_;     // sending thread only
  // The directory as enqueues see it: every name (hidden ones too), oldest
  // first, with its inode (0 when not yet read) and size; the sizes' total;
  // and the directory's status and the time when it was last read.
  struct ListedFile {
    ino_t inode = 0;
    int64_t size = 0;
  };
  std::map<std::string, ListedFile> listing_;            // guarded by lock_
  int64_t listingBytes_ = 0;                             // guarded by lock_
  bool listingValid_ = false;                            // guarded by lock_
  struct stat listingDirectoryStatus_ {};                // guarded by lock_
  std::chrono::steady_clock::time_point listingReadAt_;  // guarded by lock_

  mutable std::mutex runningLock_;
  std::condition_variable runningCondition_;
  bool running_ = false;  // guarded by runningLock_
  std::thread thread_;    // guarded by runningLock_
};

}  // namespace humvolt
