#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace humvolt {

// An absolute URL, parsed once into its parts. Parts keep their
// percent-escapes as they stand in the URL text.
//
// Immutable value; safe to share between threads.
class BKNetURL {
 public:
  // Parses an absolute URL ("https://host:port/path?query"). Nothing when the
  // text is not one.
  static std::optional<BKNetURL> fromString(std::string_view text);

  // `reference` resolved against `base` as a browser does (RFC 3986): "find"
  // against "https://h/2/" is "https://h/2/find". An absolute reference
  // stands for itself. Nothing when the result is not a valid URL.
  static std::optional<BKNetURL> resolve(std::string_view reference, const BKNetURL& base);

  const std::string& absoluteString() const { return absolute_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // The port when the URL names one explicitly.
  std::optional<int> port() const { return port_; }
  // The path, "/" at least for http(s) URLs.
  const std::string& path() const { return path_; }
  // The query without its "?", when the URL has one.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  // The extension of the path's last component ("json" for "/a/b.json"), or
  // "" when it has none.
  std::string pathExtension() const;

  friend bool operator==(const BKNetURL& a, const BKNetURL& b) {
    return a.absolute_ == b.absolute_;
  }

 private:
  BKNetURL() = default;
  static std::optional<BKNetURL> parse(std::string_view reference, const BKNetURL* base);
  static std::optional<BKNetURL> parseOnce(std::string_view reference, const BKNetURL* base);

  std::string absolute_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
};

}  // namespace humvolt
