#include "backend/internal/transport/BKNetURL.hpp"

#include <curl/curl.h>

#include <memory>

namespace humvolt {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> Part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<BKNetURL> BKNetURL::parseOnce(std::string_view reference, const BKNetURL* base) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (base &&
      curl_url_set(handle.get(), CURLUPART_URL, base->absolute_.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string text(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  BKNetURL url;
  std::optional<std::string> absolute = Part(handle.get(), CURLUPART_URL);
  std::optional<std::string> scheme = Part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = Part(handle.get(), CURLUPART_HOST);
  if (!absolute || !scheme || !host) return std::nullopt;
  url.absolute_ = std::move(*absolute);
  url.scheme_ = std::move(*scheme);
  url.host_ = std::move(*host);
  if (std::optional<std::string> port = Part(handle.get(), CURLUPART_PORT)) {
    url.port_ = std::stoi(*port);
  }
  url.path_ = Part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query_ = Part(handle.get(), CURLUPART_QUERY);
  url.user_ = Part(handle.get(), CURLUPART_USER);
  url.password_ = Part(handle.get(), CURLUPART_PASSWORD);
  return url;
}

std::optional<BKNetURL> BKNetURL::parse(std::string_view reference, const BKNetURL* base) {
  // libcurl decodes a host's percent-escapes after it has normalised the
  // numeric IPv4 forms, so "http://%381/" comes out as "http://81/", which
  // the next parse reads as "http://0.0.0.81/". A reference with an escape
  // is parsed again until its text stands still, so that every URL's text
  // parses back to itself; a text that never settles is no URL. (The base
  // has settled already; other references skip the extra parses, which
  // would cost every request.)
  constexpr int kMaxPasses = 3;
  std::optional<BKNetURL> url = parseOnce(reference, base);
  if (!url || reference.find('%') == std::string_view::npos ||
      (!base && url->absolute_ == reference)) {
    return url;
  }
  for (int pass = 1; pass < kMaxPasses; ++pass) {
    std::optional<BKNetURL> again = parseOnce(url->absolute_, nullptr);
    if (!again || again->absolute_ == url->absolute_) return again;
    url = std::move(again);
  }
  return std::nullopt;
}

std::optional<BKNetURL> BKNetURL::fromString(std::string_view text) { return parse(text, nullptr); }

std::optional<BKNetURL> BKNetURL::resolve(std::string_view reference, const BKNetURL& base) {
  return parse(reference, &base);
}

std::string BKNetURL::pathExtension() const {
  size_t slash = path_.rfind('/');
  std::string_view last =
      std::string_view(path_).substr(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(last.substr(dot + 1));
}

}  // namespace humvolt
