/*
 * Checks that BKNetURL parsing and reference resolution give URLs whose absolute text parses back
 * to an equal URL. Percent-escaped hosts come out in the dotted IPv4 form the cases expect, and
 * text that is not an absolute URL is rejected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backend/internal/transport/BKNetURL.hpp"

namespace humvolt {
namespace {

// An input paired with its expected absolute text; both tables below use it.
struct ParseCase {
  std::string input;
  std::optional<std::string> absolute;  // nothing: the text is no URL
};

// A URL's text parses back to the same URL, also when the input spelled its
// host with percent-escapes that decode to a numeric IPv4 shorthand.
TEST(BKNetURLTest, TextParsesBackToTheSameURL) {
  // A long user-info part containing raw non-ASCII bytes, which the expected output keeps
  // unchanged before the normalised host.
  const std::string userInfo =
      "sr:A" + std::string(17, '1') + std::string(88, '\xC8') + "111110008612933377076020";
  const ParseCase cases[] = {
      {"https://api.example.com/2/find", "https://api.example.com/2/find"},
      {"http://files.example:8080/a%20b.png?x=1", "http://files.example:8080/a%20b.png?x=1"},
      {"http://%381/", "http://0.0.0.81/"},
      {"http://8%31/", "http://0.0.0.81/"},
      {"http://%30x7f.1/", "http://127.0.0.1/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://a%2Eb/", "http://a.b/"},
      {"tu:/" + userInfo + "@%381:80/b.pn'", "tu://" + userInfo + "@0.0.0.81:80/b.pn'"},
      {"http://a%20b/", std::nullopt},
      {"no url", std::nullopt},
  };
  // Each parsed URL is parsed again from its own text, and the text and host must both match, so a
  // host that decodes differently on a second pass fails.
  for (const ParseCase& c : cases) {
    std::optional<BKNetURL> url = BKNetURL::fromString(c.input);
    ASSERT_EQ(url.has_value(), c.absolute.has_value()) << c.input;
    if (!url) continue;
    EXPECT_EQ(url->absoluteString(), *c.absolute) << c.input;
    std::optional<BKNetURL> again = BKNetURL::fromString(url->absoluteString());
    ASSERT_TRUE(again.has_value()) << c.input;
    EXPECT_EQ(again->absoluteString(), url->absoluteString()) << c.input;
    EXPECT_EQ(again->host(), url->host()) << c.input;
  }
}

TEST(BKNetURLTest, ResolvedReferenceParsesBackToItself) {
  const BKNetURL base = *BKNetURL::fromString("https://api.example.com/2/");
  // The cases cover a relative path, a dot segment, a scheme-relative reference with an escaped
  // host, and an absolute URL that ignores the base.
  const ParseCase cases[] = {
      {"find", "https://api.example.com/2/find"},
      {"../1/x?y=1", "https://api.example.com/1/x?y=1"},
      {"//%381/x", "https://0.0.0.81/x"},
      {"http://8%31:80/", "http://0.0.0.81:80/"},
  };
  for (const ParseCase& c : cases) {
    std::optional<BKNetURL> url = BKNetURL::resolve(c.input, base);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->absoluteString(), *c.absolute) << c.input;
    // Compares whole URLs, not only their text.
    EXPECT_EQ(BKNetURL::fromString(url->absoluteString()), url) << c.input;
  }
}

}  // namespace
}  // namespace humvolt
