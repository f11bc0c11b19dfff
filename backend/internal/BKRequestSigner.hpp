#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/internal/transport/BKNetURL.hpp"
#include "backend/internal/transport/BKNetURLRequest.hpp"

namespace humvolt {

// Signs backend requests with OAuth 1.0 HMAC-SHA1 (RFC 5849): the
// application id is the consumer key, the client key the consumer secret,
// and there is no token. The signature covers the protocol parameters, the
// URL's query parameters and, for form-encoded bodies only, the body's
// parameters (JSON command bodies add none); it goes into the request's
// "Authorization" header:
//   OAuth oauth_nonce="...", oauth_timestamp="...", oauth_signature_method="HMAC-SHA1",
//         oauth_version="1.0", oauth_consumer_key="...", oauth_signature="..."
//
// The steps are public so that each can be checked against the RFC's worked
// examples. Stateless; callable from any thread.
class BKRequestSigner {
 public:
  using Parameters = std::vector<std::pair<std::string, std::string>>;

  // Signs with the configured application id and client key (Backend), a new
  // nonce and the current time. Raises Backend's configuration exception
  // while the client is not configured.
  static void signURLRequest(BKNetURLRequest& request);

  // Signs with the given credentials, nonce and timestamp.
  static void signURLRequest(BKNetURLRequest& request, const std::string& consumerKey,
                             const std::string& consumerSecret, const std::string& nonce,
                             std::int64_t timestamp);

  // The five protocol parameters, in header order.
  static Parameters ProtocolParameters(const std::string& consumerKey, const std::string& nonce,
                                       std::int64_t timestamp);

  // The header value for `request` signed with `protocolParameters` (which
  // may hold a token for other uses) and the two secrets.
  static std::string AuthorizationHeader(const BKNetURLRequest& request,
                                         const Parameters& protocolParameters,
                                         std::string_view consumerSecret,
                                         std::string_view tokenSecret = {});

  // RFC 5849 section 3.6: every byte of the UTF-8 text other than A-Z, a-z,
  // 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hex).
  static std::string PercentEncode(std::string_view text);

  // The parameters the signature covers: the protocol parameters, then the
  // URL's query, then a form-encoded body; a later name replaces an earlier.
  static Parameters SignatureParameters(const BKNetURLRequest& request,
                                        const Parameters& protocolParameters);

  // "scheme://host:port/path" when the URL names a port, else
  // "scheme://host/path".
  static std::string BaseURLString(const BKNetURL& url);

  // "METHOD&" + encoded base URL + "&" + encoded normalised parameters, the
  // parameters encoded, sorted by encoded name and joined as "n=v&n=v".
  static std::string SignatureBaseString(std::string_view method, const BKNetURL& url,
                                         const Parameters& parameters);

  // Base64 of HMAC-SHA1(base string) keyed with encoded consumer secret, "&"
  // and encoded token secret.
  static std::string Signature(std::string_view baseString, std::string_view consumerSecret,
                               std::string_view tokenSecret = {});
};

}  // namespace humvolt
