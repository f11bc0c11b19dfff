#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {

// A bare httplib server on 127.0.0.1 for transport tests that need replies
// the backend never sends (ranges, redirects, TLS). Register handlers on
// server() before start(); the destructor stops it and joins its thread.
template <class Server = httplib::Server>
class TestServer {
 public:
  template <class... Args>
  explicit TestServer(Args&&... args)
      : server_(std::forward<Args>(args)...) {
    server_.set_keep_alive_max_count(1);
  }
  ~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Server& server() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("TestServer: cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // First, so that it runs before the server is made.
  bool prepared_ = (LoopbackBackend::PrepareHttpLibrary(), true);
  Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace humvolt
