#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/HttpServer.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt::bkserver {

// A bkserver on a free loopback port over a fresh data directory, and a
// signing client for it. Log lines are collected, not printed.
class ServerFixture : public testing::Test {
 public:
  static constexpr char kAppId[] = "TestApplicationId0123456789012345678901";
  static constexpr char kClientKey[] = "TestClientKey01234567890123456789012345";

  struct Reply {
    int status = 0;  // 0: no reply (connection failed)
    nlohmann::json body;
    std::string text;
  };

  // What one request carries, before signing; tests change any part.
  struct Signed {
    std::string method = "POST";
    std::string path;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    std::string consumerKey = kAppId;
    std::string secret = kClientKey;
    std::string nonce;        // a fresh one when empty
    long long timestamp = 0;  // now when 0
    std::string host;         // the Host header; "127.0.0.1:PORT" when empty
  };

 protected:
  void SetUp() override { startServer(""); }
  // The client's idle keep-alive connection goes first, so that stopping
  // the server does not wait out its keep-alive time-out.
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  void startServer(const std::string& faults, std::uint64_t seed = 1);

  // Signs and sends `params` to /2/OPERATION.
  Reply call(const std::string& operation, const nlohmann::json& params);
  // The "result" of a call that must succeed.
  nlohmann::json result(const std::string& operation, const nlohmann::json& params);
  // The Authorization header for `request`.
  std::string authorization(const Signed& request) const;
  Reply send(const Signed& request, const std::string& authorizationHeader);

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // Every object of a class as stored, by a direct find.
  std::vector<nlohmann::json> everything(const std::string& className);

  TempDir dir_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::vector<std::string> log_;
  std::mutex logLock_;
};

}  // namespace humvolt::bkserver
