#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace humvolt {

class BKNetURLConnection;

// The transport's one long-lived network thread: a libcurl multi loop that
// runs every connection of the process and the jobs posted to it.
//
// Guarantees: posted jobs run one at a time on the network thread in the
// order they were posted (FIFO), never inside post(); every connection
// callback runs on the same thread. Idle connections stay open in the multi
// handle's cache and are reused by later requests to the same server, and
// finished easy handles are kept for reuse. Transfers with an abort check
// (BKNetURLConnection::setAbortCheck) are checked on every turn of the loop,
// and while one runs the loop turns at least every
// BKNetURLConnection::kAbortCheckIntervalMilliseconds.
//
// Created once, thread-safely, on first use; runs until the process ends.
// post() and isCurrent() may be called from any thread; the transfer methods
// belong to the network thread.
class BKNetNetworkThread {
 public:
  using Job = std::function<void()>;

  static BKNetNetworkThread& shared();

  void post(Job job);
  bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

  // Network thread only. Hands out a handle reset to libcurl's defaults.
  CURL* acquireEasyHandle();
  // Starts the transfer that `connection` configured on `easy`.
  void addTransfer(CURL* easy, std::shared_ptr<BKNetURLConnection> connection);
  // Stops a transfer before it completes; safe from inside its callbacks.
  // The connection hears nothing more from the multi loop.
  void removeTransfer(CURL* easy);

 private:
  BKNetNetworkThread();
  BKNetNetworkThread(const BKNetNetworkThread&) = delete;
  BKNetNetworkThread& operator=(const BKNetNetworkThread&) = delete;

  void run();
  void runJobs();
  void completeFinishedTransfers();
  void expireIdleTransfers();
  void abortRequestedTransfers();
  int pollTimeoutMilliseconds();
  void releaseEasyHandle(CURL* easy);
  void detach(CURL* easy);

  CURLM* const multi_;
  std::thread::id threadId_;

  std::mutex lock_;
  std::vector<Job> jobs_;  // guarded by lock_

  // Network thread only.
  std::vector<Job> runningJobs_;  // swapped with jobs_, so both keep their room
  std::unordered_map<CURL*, std::shared_ptr<BKNetURLConnection>> transfers_;
  std::vector<CURL*> idleHandles_;
  std::vector<CURL*> removedWhilePerforming_;
  bool performing_ = false;
};

}  // namespace humvolt
