#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace humvolt::bkserver {

// Checks the OAuth 1.0 HMAC-SHA1 signature of a request: the consumer key
// is the application id, the secret the client key, no token. A request
// passes when its signature verifies, its timestamp lies within
// kWindowSeconds of now, and its nonce was not seen within the window (the
// nonces of the last 2 × kWindowSeconds are remembered, at most kMaxNonces).
// Callable from any thread.
class RequestVerifier {
 public:
  static constexpr std::int64_t kWindowSeconds = 15 * 60;
  static constexpr size_t kMaxNonces = 1'000'000;

  RequestVerifier(std::string applicationId, std::string clientKey);

  struct Request {
    std::string method;
    std::string host;   // the Host header
    std::string path;   // without the query
    std::string query;  // without "?"
    std::string contentType;
    std::string body;
    std::string authorization;
  };

  // "" when the request verifies (its nonce is then used up), else the
  // reason. `now` is seconds since 1970.
  std::string verify(const Request& request, std::int64_t now);
  std::string verify(const Request& request);

 private:
  const std::string applicationId_;
  const std::string clientKey_;

  std::mutex lock_;
  std::unordered_set<std::string> nonces_;                  // guarded by lock_
  std::deque<std::pair<std::int64_t, std::string>> order_;  // guarded by lock_
};

}  // namespace humvolt::bkserver
