// 1,000 sequential commands to a loopback server through the network
// runner (request building, signing, the network queue, the transport's
// network thread, reply mapping and the task), next to a bare libcurl loop
// that posts the same request body with one reused handle. The server is a
// cpp-httplib server inside this program that keeps connections alive, so
// both sides talk over one warm connection. A third loop, the hand-off
// floor, sends the same request through a bare network thread the way the
// runner's design does, to tell what the design's thread hand-offs cost on
// this machine from what the runner's own code adds.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandRequest.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "bench/support/LoopbackBench.hpp"

namespace humvolt {
namespace {

constexpr int kCommands = 1000;
constexpr char kReply[] =
    R"({"result":{"objectId":"a1B2c3D4e5","updatedAt":"2024-01-02T03:04:05.678Z"}})";

LoopbackBench& Loopback() { return LoopbackBench::instance(kReply); }

std::shared_ptr<BKCommand> Command() {
  return LoopbackBench::UpdateCommand(BKValue::makeMap({{"milligauss", 612.5}, {"alarm", true}}));
}

// CPU seconds of the whole process (every thread: caller, queues, network
// thread, server) so far.
double ProcessCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void ReportProcessCPU(benchmark::State& state, double startSeconds) {
  state.counters["process_cpu_us_per_op"] =
      (ProcessCPUSeconds() - startSeconds) * 1e6 / static_cast<double>(state.iterations());
}

void BM_NetworkCommandRunner(benchmark::State& state) {
  Loopback();
  const double cpuStart = ProcessCPUSeconds();
  for (auto _ : state) {
    BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(Command());
    std::optional<BKError> error;
    task->waitForResult(&error);
    if (error) {
      state.SkipWithError(("command failed: " + error->message()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ReportProcessCPU(state, cpuStart);
}
// Both benchmarks: 1,000 commands per run, several runs; compare their
// items_per_second (run with --benchmark_enable_random_interleaving=true on a
// busy machine so that both see the same load).
BENCHMARK(BM_NetworkCommandRunner)->Iterations(kCommands)->Repetitions(10)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// A libcurl handle set up to post the very request the runner sends (its
// body and its headers) to the loopback server, collecting the reply.
struct RunnerLikeRequest {
  RunnerLikeRequest() {
    LoopbackBench& fixture = Loopback();
    BKNetURLRequest request =
        BKCommandRequest::requestForCommand(*Command(), *BKInternalUtils::httpClient());
    body = request.HTTPBody();
    url = fixture.serverURL() + "/2/update";
    for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
      if (BKNetHTTPHeaderFields::NamesEqual(name, "Accept-Encoding")) continue;  // libcurl's own
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
  }
  ~RunnerLikeRequest() { curl_slist_free_all(headers); }

  void configure(CURL* curl) {
    // Like the transport: ask for gzip and let libcurl decode it.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  }

  std::string body;
  std::string url;
  curl_slist* headers = nullptr;
  std::string reply;
};

void BM_BareCurlReusedHandle(benchmark::State& state) {
  RunnerLikeRequest request;
  CURL* curl = curl_easy_init();
  request.configure(curl);
  const double cpuStart = ProcessCPUSeconds();
  for (auto _ : state) {
    request.reply.clear();
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200 || request.reply != kReply) {
      state.SkipWithError("bare request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ReportProcessCPU(state, cpuStart);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlReusedHandle)->Iterations(kCommands)->Repetitions(10)->UseRealTime();

// The least any client shaped like ours can cost: the caller hands each
// request to a network thread of its own that runs a libcurl multi loop
// (woken with curl_multi_wakeup, as the transport's is), and sleeps on a
// condition variable until that thread has the reply. No request building,
// signing, operations, tasks or reply mapping: only the two hand-offs
// between threads that the runner's design makes per command. The runner's
// time over this floor is what its own code adds; this floor's time over the
// bare loop is what the hand-offs cost on this machine.
class HandoffFloorThread {
 public:
  HandoffFloorThread() : multi_(curl_multi_init()), easy_(curl_easy_init()) {
    request_.configure(easy_);
    std::thread([this] { run(); }).detach();
  }

  // Sends the request on the network thread and waits for its reply.
  bool roundTrip() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      outcome_ = Outcome::kPending;
      wanted_ = true;
    }
    curl_multi_wakeup(multi_);
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return outcome_ != Outcome::kPending; });
    return outcome_ == Outcome::kReplied;
  }

 private:
  enum class Outcome { kPending, kReplied, kFailed };

  void run() {
    for (;;) {
      bool start = false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        start = std::exchange(wanted_, false);
      }
      if (start) {
        request_.reply.clear();
        curl_multi_add_handle(multi_, easy_);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const bool replied = message->data.result == CURLE_OK && request_.reply == kReply;
        curl_multi_remove_handle(multi_, easy_);
        {
          std::lock_guard<std::mutex> hold(lock_);
          outcome_ = replied ? Outcome::kReplied : Outcome::kFailed;
        }
        finished_.notify_all();
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* const multi_;
  CURL* const easy_;        // network thread only, once made
  RunnerLikeRequest request_;  // network thread only, once made
  std::mutex lock_;
  std::condition_variable finished_;
  bool wanted_ = false;                 // guarded by lock_
  Outcome outcome_ = Outcome::kPending;  // guarded by lock_
};

void BM_ThreadHandoffFloor(benchmark::State& state) {
  // Never destroyed: its thread runs until the program ends.
  static HandoffFloorThread* floor = new HandoffFloorThread();
  const double cpuStart = ProcessCPUSeconds();
  for (auto _ : state) {
    if (!floor->roundTrip()) {
      state.SkipWithError("hand-off request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ReportProcessCPU(state, cpuStart);
}
BENCHMARK(BM_ThreadHandoffFloor)->Iterations(kCommands)->Repetitions(10)->UseRealTime();

// The caller's share of a command: building, encoding and signing its
// request (no network). Not part of the ratio; it shows where the time goes.
void BM_BuildSignedRequest(benchmark::State& state) {
  Loopback();
  for (auto _ : state) {
    benchmark::DoNotOptimize(BKNetworkCommandRunner::createRequest(Command()));
  }
}
BENCHMARK(BM_BuildSignedRequest);

}  // namespace
}  // namespace humvolt
