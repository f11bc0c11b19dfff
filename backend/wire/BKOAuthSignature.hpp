#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace humvolt {

// The OAuth 1.0 HMAC-SHA1 signature (RFC 5849) of backend requests, as pure
// text functions: the client signs with them and the server verifies with
// them, so both sides share one definition of every step. Callable from any
// thread (HMAC contexts are kept for reuse under a lock). Depends on OpenSSL
// only.
class BKOAuthSignature {
 public:
  using Parameters = std::vector<std::pair<std::string, std::string>>;

  // RFC 5849 section 3.6: every byte of the UTF-8 text other than A-Z, a-z,
  // 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hex).
  static std::string PercentEncode(std::string_view text);
  // Appends PercentEncode(text) to `out`.
  static void AppendPercentEncoded(std::string& out, std::string_view text);
  // The inverse of PercentEncode; nothing for a malformed escape.
  static std::optional<std::string> PercentDecode(std::string_view text);

  // Sets `name` to `value`, replacing an earlier value of the same name.
  static void SetParameter(Parameters& parameters, std::string name, std::string value);
  // Adds the pairs of a form-encoded text ("+" a space, "%XX" a byte; a
  // malformed escape stays as it stands); later names replace earlier ones.
  static void AddFormParameters(Parameters& parameters, std::string_view text);

  // "METHOD&" + encoded base URL + "&" + encoded normalised parameters, the
  // parameters encoded, sorted by encoded name and joined as "n=v&n=v".
  static std::string SignatureBaseString(std::string_view method, std::string_view baseURL,
                                         const Parameters& parameters);

  // Base64 of HMAC-SHA1(base string) keyed with encoded consumer secret, "&"
  // and encoded token secret.
  static std::string Signature(std::string_view baseString, std::string_view consumerSecret,
                               std::string_view tokenSecret = {});

  // The pairs of an "OAuth k="v", k="v"" header value, decoded; nothing when
  // the text is not of that form or a name repeats.
  static std::optional<Parameters> ParseAuthorizationHeader(std::string_view header);

  // Constant-time comparison of two signatures.
  static bool SignaturesEqual(std::string_view a, std::string_view b);
};

}  // namespace humvolt
