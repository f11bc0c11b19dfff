/*
 * Starts an HttpServer on a free loopback port over a temporary data directory and collects its
 * log lines, then signs requests with OAuth 1.0 HMAC-SHA1 headers and posts them through one
 * keep-alive httplib client. startServer must run first, since every other method dereferences
 * server_ or client_. A call goes call → authorization → send: call builds a Signed request for
 * /2/OPERATION, authorization signs it, and send posts it and parses the reply. result adds
 * success checks on top of call. everything skips HTTP and reads the store directly.
 */
#include "tests/server/ServerFixture.hpp"

#include <atomic>
#include <chrono>

#include "backend/wire/BKOAuthSignature.hpp"
#include "server/SqliteStore.hpp"

namespace humvolt::bkserver {

using nlohmann::json;

// Both pointers are reset first so a test can restart with other faults; the client goes before
// the server so stopping does not wait on its idle connection. Port 0 lets the system pick a free
// port, which is read back through server_->port().
void ServerFixture::startServer(const std::string& faults, std::uint64_t seed) {
  client_.reset();
  server_.reset();
  HttpServer::Options options;
  options.port = 0;
  options.dataDirectory = dir_.file("data");
  options.applicationId = kAppId;
  options.clientKey = kClientKey;
  options.faults = faults;
  options.faultSeed = seed;
  options.synchronous = "NORMAL";
  options.keepAliveSeconds = 1;  // stopping waits out idle client connections
  // The server may call this from its own threads, so appends go under logLock_.
  options.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> hold(logLock_);
    log_.push_back(line);
  };
  server_ = std::make_unique<HttpServer>(options);
  // A failed start returns from this function early and leaves client_ null.
  ASSERT_TRUE(server_->start());
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  client_->set_keep_alive(true);
  client_->set_tcp_nodelay(true);
  client_->set_read_timeout(20, 0);
}

std::string ServerFixture::authorization(const Signed& r) const {
  // The counter is static, so it is shared by every fixture instance. Adding steady-clock ticks
  // keeps nonces from repeating across server restarts within one test, e.g. "nonce-0-123456789".
  static std::atomic<int> counter{0};
  std::string nonce =
      r.nonce.empty()
          ? "nonce-" + std::to_string(counter++) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())
          : r.nonce;
  long long timestamp = r.timestamp ? r.timestamp
                                    : std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
  BKOAuthSignature::Parameters protocol = {
      {"oauth_nonce", nonce},
      {"oauth_timestamp", std::to_string(timestamp)},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_version", "1.0"},
      {"oauth_consumer_key", r.consumerKey},
  };
  std::string base = BKOAuthSignature::SignatureBaseString(
      r.method, "http://" + (r.host.empty() ? host() : r.host) + r.path, protocol);
  // The signature is appended after the base string is built, so it never signs itself.
  protocol.emplace_back("oauth_signature", BKOAuthSignature::Signature(base, r.secret));
  std::string header = "OAuth ";
  for (size_t i = 0; i < protocol.size(); ++i) {
    header += (i ? ", " : "") + BKOAuthSignature::PercentEncode(protocol[i].first) + "=\"" +
              BKOAuthSignature::PercentEncode(protocol[i].second) + "\"";
  }
  return header;
}

// This always posts, whatever r.method says; the method only affects the signature.
ServerFixture::Reply ServerFixture::send(const Signed& r, const std::string& authorizationHeader) {
  httplib::Headers headers = {{"Authorization", authorizationHeader}};
  auto response = client_->Post(r.path.c_str(), headers, r.body, r.contentType.c_str());
  Reply reply;
  // On a connection failure, status stays 0 and body stays null.
  if (!response) return reply;
  reply.status = response->status;
  reply.text = response->body;
  // Parsing without exceptions yields a discarded value for non-JSON text, so contains("result")
  // is false and the raw text is still kept for messages.
  reply.body = json::parse(response->body, nullptr, false);
  return reply;
}

ServerFixture::Reply ServerFixture::call(const std::string& operation, const json& params) {
  Signed request;
  request.path = "/2/" + operation;
  request.body = params.dump();
  return send(request, authorization(request));
}

json ServerFixture::result(const std::string& operation, const json& params) {
  Reply reply = call(operation, params);
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_TRUE(reply.body.contains("result"))
      << operation << " " << params.dump() << " → " << reply.text;
  // A missing "result" gives null instead of throwing, so the test goes on after the EXPECT
  // failures.
  return reply.body.value("result", json());
}

std::vector<json> ServerFixture::everything(const std::string& className) {
  Query query;
  query.className = className;
  // Objects beyond this limit are not returned.
  query.limit = 100000;
  std::vector<json> out;
  for (StoredObject& object : server_->store().find(query).objects) {
    json fields = object.parsedData();
    // objectId is written last, so it overrides any stored field of the same name.
    fields["objectId"] = object.objectId;
    out.push_back(fields);
  }
  return out;
}

}  // namespace humvolt::bkserver
