/*
 * Builds OAuth 1.0 HMAC-SHA1 "Authorization" headers for backend requests. The no-argument
 * signURLRequest reads the application id and client key from Backend, makes a nonce and
 * timestamp, and passes them to the explicit overload, which builds the protocol parameters and
 * sets the header from AuthorizationHeader. AuthorizationHeader gathers the signed parameters with
 * SignatureParameters, builds the base string from the HTTP method and BaseURLString, and signs it
 * through BKOAuthSignature, which does the encoding and hashing. No state is kept between calls.
 */
#include "backend/internal/BKRequestSigner.hpp"

#include <algorithm>
#include <chrono>

#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/wire/BKOAuthSignature.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Matched as a prefix, so a Content-Type that adds "; charset=utf-8" still counts as form-encoded
// and its body parameters are signed.
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

}  // namespace

std::string BKRequestSigner::PercentEncode(std::string_view text) {
  return BKOAuthSignature::PercentEncode(text);
}

BKRequestSigner::Parameters BKRequestSigner::ProtocolParameters(const std::string& consumerKey,
                                                                const std::string& nonce,
                                                                std::int64_t timestamp) {
  return {
      {"oauth_nonce", nonce},
      {"oauth_timestamp", std::to_string(static_cast<int>(timestamp))},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_version", "1.0"},
      {"oauth_consumer_key", consumerKey},
  };
}

BKRequestSigner::Parameters BKRequestSigner::SignatureParameters(
    const BKNetURLRequest& request, const Parameters& protocolParameters) {
  Parameters parameters;
  // Protocol parameters go in first, so a query or body parameter with the same name replaces one
  // in what is signed, but not in the header, which is built from protocolParameters alone.
  for (const auto& [name, value] : protocolParameters) {
    BKOAuthSignature::SetParameter(parameters, name, value);
  }
  if (const std::optional<std::string>& query = request.url().query()) {
    BKOAuthSignature::AddFormParameters(parameters, *query);
  }
  std::optional<std::string> contentType = request.valueForHTTPHeaderField("Content-Type");
  if (contentType && contentType->rfind(kFormContentType, 0) == 0) {
    BKOAuthSignature::AddFormParameters(parameters, request.HTTPBody());
  }
  return parameters;
}

std::string BKRequestSigner::BaseURLString(const BKNetURL& url) {
  // The port is written only when the URL names one, so a URL with no explicit port gets no
  // default port added.
  if (std::optional<int> port = url.port()) {
    return StringPrintf("%s://%s:%d%s", url.scheme().c_str(), url.host().c_str(), *port,
                        url.path().c_str());
  }
  return StringPrintf("%s://%s%s", url.scheme().c_str(), url.host().c_str(), url.path().c_str());
}

std::string BKRequestSigner::SignatureBaseString(std::string_view method, const BKNetURL& url,
                                                 const Parameters& parameters) {
  return BKOAuthSignature::SignatureBaseString(method, BaseURLString(url), parameters);
}

std::string BKRequestSigner::Signature(std::string_view baseString, std::string_view consumerSecret,
                                       std::string_view tokenSecret) {
  return BKOAuthSignature::Signature(baseString, consumerSecret, tokenSecret);
}

std::string BKRequestSigner::AuthorizationHeader(const BKNetURLRequest& request,
                                                 const Parameters& protocolParameters,
                                                 std::string_view consumerSecret,
                                                 std::string_view tokenSecret) {
  std::string baseString = SignatureBaseString(request.HTTPMethod(), request.url(),
                                               SignatureParameters(request, protocolParameters));
  // The signature is computed over parameters that lack oauth_signature, then appended last, after
  // the protocol parameters in their given order.
  Parameters headerParameters = protocolParameters;
  headerParameters.emplace_back("oauth_signature",
                                Signature(baseString, consumerSecret, tokenSecret));
  std::string header = "OAuth ";
  header.reserve(256);
  // Each name and value is percent-encoded, each value double-quoted, and the pairs are joined by
  // ", ".
  for (size_t i = 0; i < headerParameters.size(); ++i) {
    if (i > 0) header += ", ";
    BKOAuthSignature::AppendPercentEncoded(header, headerParameters[i].first);
    header += "=\"";
    BKOAuthSignature::AppendPercentEncoded(header, headerParameters[i].second);
    header += '"';
  }
  return header;
}

void BKRequestSigner::signURLRequest(BKNetURLRequest& request, const std::string& consumerKey,
                                     const std::string& consumerSecret, const std::string& nonce,
                                     std::int64_t timestamp) {
  // No token secret is passed, so the signing key is the encoded consumer secret followed by "&"
  // and an empty token part.
  request.setValue(AuthorizationHeader(request, ProtocolParameters(consumerKey, nonce, timestamp),
                                       consumerSecret),
                   "Authorization");
}

void BKRequestSigner::signURLRequest(BKNetURLRequest& request) {
  // The client key serves as the consumer secret; a fresh UUID nonce and the current second make
  // two signings of the same request differ.
  std::string applicationId = Backend::getApplicationId();
  std::string clientKey = Backend::getClientKey();
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  signURLRequest(request, applicationId, clientKey, BKInternalUtils::createUUID(), now);
}

}  // namespace humvolt
