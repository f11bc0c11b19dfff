// 1,000 sequential commands to a loopback server through the network
// runner (request building, signing, the network queue, the transport's
// network thread, reply mapping and the task), next to a bare libcurl loop
// that posts the same request body with one reused handle. The server is a
// cpp-httplib server inside this program that keeps connections alive, so
// both sides talk over one warm connection.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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

void BM_BareCurlReusedHandle(benchmark::State& state) {
  LoopbackBench& fixture = Loopback();
  // The same request the runner sends: its body and its headers.
  BKNetURLRequest request =
      BKCommandRequest::requestForCommand(*Command(), *BKInternalUtils::httpClient());
  const std::string body = request.HTTPBody();
  const std::string url = fixture.serverURL() + "/2/update";

  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
    if (BKNetHTTPHeaderFields::NamesEqual(name, "Accept-Encoding")) continue;  // libcurl's own
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // Like the transport: ask for gzip and let libcurl decode it.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const double cpuStart = ProcessCPUSeconds();
  for (auto _ : state) {
    reply.clear();
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200 || reply != kReply) {
      state.SkipWithError("bare request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ReportProcessCPU(state, cpuStart);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlReusedHandle)->Iterations(kCommands)->Repetitions(10)->UseRealTime();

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
