/*
 * Runs one detached worker thread that drives a libcurl multi handle for every transfer in the
 * process. Other threads hand work over with post(), which appends to jobs_ under lock_ and wakes
 * the poll; everything else (transfers_, the idle easy-handle pool, the removal list) is used
 * without a lock. Each turn runs posted jobs, performs transfers, detaches handles whose removal
 * was deferred during perform, completes finished, idle-expired and abort-requested transfers,
 * then polls until the next libcurl timeout, idle deadline or abort check. transfers_ holds each
 * connection's shared pointer, keeping it alive while its handle is in the multi.
 */
#include "backend/internal/transport/BKNetNetworkThread.hpp"

#include <algorithm>
#include <climits>

#include "backend/internal/transport/BKNetURLConnection.hpp"

namespace humvolt {
namespace {

// Enough for the operation queues' concurrency; more would only hold memory.
constexpr size_t kMaxIdleHandles = 8;

}  // namespace

BKNetNetworkThread& BKNetNetworkThread::shared() {
  // Never destroyed: the thread runs until the process ends.
  static BKNetNetworkThread* thread = new BKNetNetworkThread();
  return *thread;
}

BKNetNetworkThread::BKNetNetworkThread()
    : multi_([] {
        // Done inside the initializer so libcurl is set up before the multi handle is made.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_multi_init();
      }()) {
  std::thread worker([this] { run(); });
  // Read before detach(), after which get_id() no longer gives the thread's id.
  threadId_ = worker.get_id();
  worker.detach();
}

void BKNetNetworkThread::post(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
  }
  // Wakes curl_multi_poll so the job runs without waiting out the poll timeout.
  curl_multi_wakeup(multi_);
}

CURL* BKNetNetworkThread::acquireEasyHandle() {
  if (idleHandles_.empty()) return curl_easy_init();
  CURL* easy = idleHandles_.back();
  idleHandles_.pop_back();
  return easy;
}

void BKNetNetworkThread::releaseEasyHandle(CURL* easy) {
  if (idleHandles_.size() >= kMaxIdleHandles) {
    // With eight handles already idle, the extra one is freed rather than pooled.
    curl_easy_cleanup(easy);
    return;
  }
  // Clears the previous transfer's options before the handle is reused.
  curl_easy_reset(easy);
  idleHandles_.push_back(easy);
}

void BKNetNetworkThread::addTransfer(CURL* easy, std::shared_ptr<BKNetURLConnection> connection) {
  // A handle added again replaces the connection it was mapped to.
  transfers_[easy] = std::move(connection);
  curl_multi_add_handle(multi_, easy);
}

void BKNetNetworkThread::removeTransfer(CURL* easy) {
  if (!transfers_.count(easy)) return;
  if (performing_) {
    // libcurl forbids removing a handle from inside its own callbacks; the
    // callbacks see the connection cancelled and abort, and the loop removes
    // it once perform returns.
    removedWhilePerforming_.push_back(easy);
    return;
  }
  detach(easy);
}

void BKNetNetworkThread::detach(CURL* easy) {
  auto it = transfers_.find(easy);
  if (it == transfers_.end()) return;
  curl_multi_remove_handle(multi_, easy);
  // Moved to a local so the connection outlives the map entry and is released only after the
  // handle is returned to the pool.
  std::shared_ptr<BKNetURLConnection> connection = std::move(it->second);
  transfers_.erase(it);
  releaseEasyHandle(easy);
}

void BKNetNetworkThread::run() {
  for (;;) {
    runJobs();
    int running = 0;
    performing_ = true;
    curl_multi_perform(multi_, &running);
    performing_ = false;
    // Deferred removals happen here, once perform has returned.
    for (CURL* easy : std::exchange(removedWhilePerforming_, {})) detach(easy);
    completeFinishedTransfers();
    expireIdleTransfers();
    abortRequestedTransfers();
    curl_multi_poll(multi_, nullptr, 0, pollTimeoutMilliseconds(), nullptr);
  }
}

void BKNetNetworkThread::runJobs() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Swapped under the lock and run without it, so jobs can call post() without deadlock.
    runningJobs_.swap(jobs_);
  }
  // A job that posts another adds it to jobs_, for the next turn.
  for (Job& job : runningJobs_) job();
  runningJobs_.clear();
}

void BKNetNetworkThread::completeFinishedTransfers() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto it = transfers_.find(easy);
    // A handle already detached, for example by a deferred removal, is skipped.
    if (it == transfers_.end()) continue;
    std::shared_ptr<BKNetURLConnection> connection = it->second;
    // The connection reads the reply's final URL from the handle first.
    connection->transferDidComplete(result);
    detach(easy);
  }
}

void BKNetNetworkThread::expireIdleTransfers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<CURL*, std::shared_ptr<BKNetURLConnection>>> expired;
  for (const auto& [easy, connection] : transfers_) {
    // Collected first because detach() erases from transfers_, which would break the loop over it.
    if (connection->idleDeadline() <= now) expired.emplace_back(easy, connection);
  }
  for (auto& [easy, connection] : expired) {
    connection->transferDidComplete(CURLE_OPERATION_TIMEDOUT);
    detach(easy);
  }
}

void BKNetNetworkThread::abortRequestedTransfers() {
  std::vector<std::pair<CURL*, std::shared_ptr<BKNetURLConnection>>> aborted;
  for (const auto& [easy, connection] : transfers_) {
    if (connection->abortRequested()) aborted.emplace_back(easy, connection);
  }
  for (auto& [easy, connection] : aborted) {
    connection->transferDidComplete(CURLE_ABORTED_BY_CALLBACK);
    detach(easy);
  }
}

int BKNetNetworkThread::pollTimeoutMilliseconds() {
  long curlTimeout = -1;
  curl_multi_timeout(multi_, &curlTimeout);
  // With no libcurl timeout pending, waits at most one second. A deadline 250.3 ms away rounds up
  // to 251, and one already past gives 0, so the next turn handles it at once.
  long wait = curlTimeout < 0 ? 1000 : curlTimeout;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [easy, connection] : transfers_) {
    auto untilDeadline =
        std::chrono::ceil<std::chrono::milliseconds>(connection->idleDeadline() - now).count();
    wait = std::min<long>(wait, std::max<long>(0, untilDeadline));
    if (connection->hasAbortCheck()) {
      // Connections with an abort check are polled at least this often, so an abort request is
      // seen within that interval.
      wait = std::min<long>(wait, BKNetURLConnection::kAbortCheckIntervalMilliseconds);
    }
  }
  // Clamped because curl_multi_poll takes an int.
  return static_cast<int>(std::min<long>(wait, INT_MAX));
}

}  // namespace humvolt
