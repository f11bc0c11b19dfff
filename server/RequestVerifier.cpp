/*
 * Verifies OAuth 1.0 HMAC-SHA1 signed requests in a fixed order. First it parses the Authorization
 * header into parameters. It then checks the protocol fields against the fixed application id and
 * method, and the timestamp against a window around now. Next it recomputes the signature over the
 * protocol, query and form-body parameters and compares it with the one sent. Only a request that
 * passes all of that reaches the nonce store, which is shared across threads under lock_. The
 * store records each accepted nonce with its arrival time, so a resent nonce within the window is
 * refused.
 */
#include "server/RequestVerifier.hpp"

#include <chrono>

#include "backend/wire/BKOAuthSignature.hpp"

namespace humvolt::bkserver {

RequestVerifier::RequestVerifier(std::string applicationId, std::string clientKey)
    : applicationId_(std::move(applicationId)), clientKey_(std::move(clientKey)) {}

std::string RequestVerifier::verify(const Request& request) {
  // Takes the wall clock in whole seconds since the epoch and hands it to the overload below,
  // which does all the work with now as a plain argument.
  return verify(request, std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
}

std::string RequestVerifier::verify(const Request& request, std::int64_t now) {
  if (request.authorization.empty()) return "no Authorization header";
  // The length cap comes before parsing, so the parser and the loops below never see more than
  // 4096 bytes.
  if (request.authorization.size() > 4096) return "Authorization header too long";
  auto parsed = BKOAuthSignature::ParseAuthorizationHeader(request.authorization);
  if (!parsed) return "malformed Authorization header";
  BKOAuthSignature::Parameters protocol;
  std::string signature;
  // oauth_signature is set aside because it is not part of the signed text; if it appears twice,
  // the last one wins.
  for (auto& [name, value] : *parsed) {
    if (name == "oauth_signature") {
      signature = value;
    } else if (name == "realm") {
      continue;  // not signed (RFC 5849 section 3.4.1.3.1)
    } else {
      protocol.emplace_back(name, value);
    }
  }
  // Returns the first occurrence of a protocol parameter, or "" when it is absent, so an absent
  // parameter and an empty one look the same to every check below.
  auto get = [&](const char* name) -> std::string {
    for (const auto& [n, v] : protocol) {
      if (n == name) return v;
    }
    return "";
  };
  if (signature.empty()) return "no oauth_signature";
  if (get("oauth_consumer_key") != applicationId_) return "unknown oauth_consumer_key";
  if (get("oauth_signature_method") != "HMAC-SHA1") return "unsupported oauth_signature_method";
  // oauth_version may be left out; when present it must be exactly 1.0.
  if (!get("oauth_version").empty() && get("oauth_version") != "1.0")
    return "unsupported oauth_version";
  if (!get("oauth_token").empty()) return "unexpected oauth_token";
  std::string nonce = get("oauth_nonce");
  if (nonce.empty() || nonce.size() > 128) return "missing or over-long oauth_nonce";
  std::string timestamp = get("oauth_timestamp");
  // Digits only and at most 12 of them keeps std::stoll below from meeting a sign, a non-digit or
  // a value beyond int64.
  if (timestamp.empty() || timestamp.size() > 12 ||
      timestamp.find_first_not_of("0123456789") != std::string::npos) {
    return "invalid oauth_timestamp";
  }
  std::int64_t stamp = std::stoll(timestamp);
  // Example: with now 1000000 and the 900-second window, stamps from 999100 through 1000900 pass.
  if (stamp < now - kWindowSeconds || stamp > now + kWindowSeconds) {
    return "oauth_timestamp outside the accepted window";
  }

  // The signed set is the protocol parameters plus those of the query string, plus those of the
  // body only when it is form-encoded.
  BKOAuthSignature::Parameters parameters = protocol;
  BKOAuthSignature::AddFormParameters(parameters, request.query);
  if (request.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
    BKOAuthSignature::AddFormParameters(parameters, request.body);
  }
  std::string baseString = BKOAuthSignature::SignatureBaseString(
      request.method, "http://" + request.host + request.path, parameters);
  if (!BKOAuthSignature::SignaturesEqual(BKOAuthSignature::Signature(baseString, clientKey_),
                                         signature)) {
    return "signature mismatch";
  }

  // The nonce store is reached only after the signature has verified, so refused requests never
  // take a slot.
  std::lock_guard<std::mutex> hold(lock_);
  // Evicts oldest first: entries older than twice the window go, and while the store is full the
  // oldest goes to make room. order_ and nonces_ therefore always hold the same strings.
  while (!order_.empty() &&
         (order_.front().first < now - 2 * kWindowSeconds || order_.size() >= kMaxNonces)) {
    nonces_.erase(order_.front().second);
    order_.pop_front();
  }
  // The insert and the append happen together, so each set entry has exactly one deque entry
  // through which it is later evicted.
  if (!nonces_.insert(nonce).second) return "oauth_nonce used before";
  order_.emplace_back(now, nonce);
  return "";
}

}  // namespace humvolt::bkserver
