#include "backend/internal/BKRequestSigner.hpp"

#include <algorithm>
#include <chrono>

#include "backend/Backend.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a malformed escape stays as
// it stands.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void SetParameter(BKRequestSigner::Parameters& parameters, std::string name, std::string value) {
  for (auto& entry : parameters) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  parameters.emplace_back(std::move(name), std::move(value));
}

void AddFormParameters(BKRequestSigner::Parameters& parameters, std::string_view text) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string_view name = pair.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      SetParameter(parameters, FormDecode(name), FormDecode(value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

}  // namespace

void BKRequestSigner::AppendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(escape, 3);
    }
  }
}

std::string BKRequestSigner::PercentEncode(std::string_view text) {
  std::string out;
  AppendPercentEncoded(out, text);
  return out;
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
  for (const auto& [name, value] : protocolParameters) SetParameter(parameters, name, value);
  if (const std::optional<std::string>& query = request.url().query()) {
    AddFormParameters(parameters, *query);
  }
  std::optional<std::string> contentType = request.valueForHTTPHeaderField("Content-Type");
  if (contentType && contentType->rfind(kFormContentType, 0) == 0) {
    AddFormParameters(parameters, request.HTTPBody());
  }
  return parameters;
}

std::string BKRequestSigner::BaseURLString(const BKNetURL& url) {
  if (std::optional<int> port = url.port()) {
    return StringPrintf("%s://%s:%d%s", url.scheme().c_str(), url.host().c_str(), *port,
                        url.path().c_str());
  }
  return StringPrintf("%s://%s%s", url.scheme().c_str(), url.host().c_str(), url.path().c_str());
}

std::string BKRequestSigner::SignatureBaseString(std::string_view method, const BKNetURL& url,
                                                 const Parameters& parameters) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(parameters.size());
  for (const auto& [name, value] : parameters) {
    encoded.emplace_back(PercentEncode(name), PercentEncode(value));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name;
    normalized += '=';
    normalized += value;
  }
  std::string base;
  base.reserve(normalized.size() * 3 / 2 + 64);
  AppendPercentEncoded(base, method);
  base += '&';
  AppendPercentEncoded(base, BaseURLString(url));
  base += '&';
  AppendPercentEncoded(base, normalized);
  return base;
}

std::string BKRequestSigner::Signature(std::string_view baseString, std::string_view consumerSecret,
                                       std::string_view tokenSecret) {
  std::string key;
  AppendPercentEncoded(key, consumerSecret);
  key += '&';
  AppendPercentEncoded(key, tokenSecret);
  return BKInternalUtils::base64EncodedString(BKInternalUtils::calculateHMACSHA1(key, baseString));
}

std::string BKRequestSigner::AuthorizationHeader(const BKNetURLRequest& request,
                                                 const Parameters& protocolParameters,
                                                 std::string_view consumerSecret,
                                                 std::string_view tokenSecret) {
  std::string baseString = SignatureBaseString(request.HTTPMethod(), request.url(),
                                               SignatureParameters(request, protocolParameters));
  Parameters headerParameters = protocolParameters;
  headerParameters.emplace_back("oauth_signature",
                                Signature(baseString, consumerSecret, tokenSecret));
  std::string header = "OAuth ";
  header.reserve(256);
  for (size_t i = 0; i < headerParameters.size(); ++i) {
    if (i > 0) header += ", ";
    AppendPercentEncoded(header, headerParameters[i].first);
    header += "=\"";
    AppendPercentEncoded(header, headerParameters[i].second);
    header += '"';
  }
  return header;
}

void BKRequestSigner::signURLRequest(BKNetURLRequest& request, const std::string& consumerKey,
                                     const std::string& consumerSecret, const std::string& nonce,
                                     std::int64_t timestamp) {
  request.setValue(AuthorizationHeader(request, ProtocolParameters(consumerKey, nonce, timestamp),
                                       consumerSecret),
                   "Authorization");
}

void BKRequestSigner::signURLRequest(BKNetURLRequest& request) {
  std::string applicationId = Backend::getApplicationId();
  std::string clientKey = Backend::getClientKey();
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  signURLRequest(request, applicationId, clientKey, BKInternalUtils::createUUID(), now);
}

}  // namespace humvolt
