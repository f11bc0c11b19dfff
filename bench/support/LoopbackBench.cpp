/*
 * Builds the shared benchmark environment once: a scratch home exported as HUMVOLT_HOME, a
 * loopback HTTP server that answers POST /2/update with one fixed JSON reply, and the backend
 * client pointed at that server. instance() creates it on the first call and leaks it, so the
 * reply passed on later calls is ignored. UpdateCommand builds the command the benchmarks send.
 */
#include "bench/support/LoopbackBench.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "bench/support/ScratchDirectory.hpp"

namespace humvolt {
namespace {

constexpr char kApplicationId[] = "BenchApplicationId0000000000000000000001";
constexpr char kClientKey[] = "BenchClientKey00000000000000000000000002";

}  // namespace

LoopbackBench& LoopbackBench::instance(const std::string& reply) {
  // Function-local static initialisation runs once even under concurrent first calls, and the
  // object is never deleted.
  static LoopbackBench* bench = new LoopbackBench(reply);
  return *bench;
}

std::shared_ptr<BKCommand> LoopbackBench::UpdateCommand(BKValue data) {
  return BKCommand::commandWithServerOperation(
      "update",
      BKValue::makeMap(
          {{"className", "Reading"}, {"objectId", "a1B2c3D4e5"}, {"data", std::move(data)}}),
      std::nullopt);
}

LoopbackBench::LoopbackBench(const std::string& reply) {
  home_ = MakeScratchDirectory("humvolt-bench");
  setenv("HUMVOLT_HOME", home_.c_str(), 1);

  // Never destroyed, like this object: its thread serves until the program
  // ends.
  auto* server = new httplib::Server();
  // Without TCP_NODELAY the server's separate header and body writes meet
  // the client's delayed ACK and every reply waits 40 ms, whoever asks.
  server->set_tcp_nodelay(true);
  // Allows up to a million requests per connection, idling up to 10 seconds, so a benchmark reuses
  // one connection instead of reconnecting.
  server->set_keep_alive_max_count(1000000);
  server->set_keep_alive_timeout(10);
  // The reply is captured by value because the constructor's reference argument does not outlive
  // this call.
  server->Post("/2/update", [reply](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  // Binding before listening yields the chosen port for the URL; cpp-httplib reports failure as a
  // non-positive value.
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  std::thread([server] { server->listen_after_bind(); }).detach();
  // Waits at most about 5 seconds (5000 × 1 ms) for the listener thread, then continues whether or
  // not it is running.
  for (int i = 0; i < 5000 && !server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  serverURL_ = "http://127.0.0.1:" + std::to_string(port);

  Backend::setPersistentCommandQueueStarter({});
  Backend::setApplicationId(kApplicationId, kClientKey);
  BKInternalUtils::setBackendServer(serverURL_);
}

}  // namespace humvolt
