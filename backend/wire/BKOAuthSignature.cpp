#include "backend/wire/BKOAuthSignature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdio>

namespace humvolt {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OpenSSL 3 looks algorithms up by name on each one-shot HMAC() call, which
// costs more than the hashing of a short base string: the HMAC-SHA1
// context is set up once and copied for each signature. Null when OpenSSL
// cannot provide it (HMAC() is used then).
const EVP_MAC_CTX* HmacSha1Template() {
  static EVP_MAC_CTX* const kTemplate = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    if (context && !EVP_MAC_CTX_set_params(context, params)) {
      EVP_MAC_CTX_free(context);
      context = nullptr;
    }
    return context;
  }();
  return kTemplate;
}

// HMAC-SHA1 of `data` under `key` into `digest`; its length.
unsigned int HmacSha1(std::string_view key, std::string_view data,
                      unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  if (const EVP_MAC_CTX* shared = HmacSha1Template()) {
    EVP_MAC_CTX* context = EVP_MAC_CTX_dup(shared);
    size_t length = 0;
    bool ok = context && EVP_MAC_init(context, keyBytes, key.size(), nullptr) &&
              EVP_MAC_update(context, bytes, data.size()) &&
              EVP_MAC_final(context, digest, &length, EVP_MAX_MD_SIZE);
    EVP_MAC_CTX_free(context);
    if (ok) return static_cast<unsigned int>(length);
  }
  unsigned int length = 0;
  HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), bytes, data.size(), digest, &length);
  return length;
}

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

}  // namespace

std::string BKOAuthSignature::PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> BKOAuthSignature::PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

void BKOAuthSignature::SetParameter(Parameters& parameters, std::string name, std::string value) {
  for (auto& entry : parameters) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  parameters.emplace_back(std::move(name), std::move(value));
}

void BKOAuthSignature::AddFormParameters(Parameters& parameters, std::string_view text) {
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

std::string BKOAuthSignature::SignatureBaseString(std::string_view method, std::string_view baseURL,
                                                  const Parameters& parameters) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(parameters.size());
  for (const auto& [name, value] : parameters) {
    encoded.emplace_back(PercentEncode(name), PercentEncode(value));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += "&";
    normalized += name;
    normalized += "=";
    normalized += value;
  }
  return PercentEncode(method) + "&" + PercentEncode(baseURL) + "&" + PercentEncode(normalized);
}

std::string BKOAuthSignature::Signature(std::string_view baseString,
                                        std::string_view consumerSecret,
                                        std::string_view tokenSecret) {
  std::string key = PercentEncode(consumerSecret) + "&" + PercentEncode(tokenSecret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = HmacSha1(key, baseString, digest);
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                static_cast<int>(length));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<BKOAuthSignature::Parameters> BKOAuthSignature::ParseAuthorizationHeader(
    std::string_view header) {
  constexpr std::string_view kScheme = "OAuth ";
  if (header.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  header.remove_prefix(kScheme.size());
  Parameters parameters;
  auto skipSpaces = [&] {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) {
      header.remove_prefix(1);
    }
  };
  skipSpaces();
  while (!header.empty()) {
    size_t equals = header.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string_view name = header.substr(0, equals);
    header.remove_prefix(equals + 1);
    if (header.empty() || header.front() != '"') return std::nullopt;
    header.remove_prefix(1);
    size_t quote = header.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    std::optional<std::string> decodedName = PercentDecode(name);
    std::optional<std::string> decodedValue = PercentDecode(header.substr(0, quote));
    if (!decodedName || !decodedValue) return std::nullopt;
    for (const auto& entry : parameters) {
      if (entry.first == *decodedName) return std::nullopt;
    }
    parameters.emplace_back(std::move(*decodedName), std::move(*decodedValue));
    header.remove_prefix(quote + 1);
    skipSpaces();
    if (header.empty()) break;
    if (header.front() != ',') return std::nullopt;
    header.remove_prefix(1);
    skipSpaces();
  }
  if (parameters.empty()) return std::nullopt;
  return parameters;
}

bool BKOAuthSignature::SignaturesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace humvolt
