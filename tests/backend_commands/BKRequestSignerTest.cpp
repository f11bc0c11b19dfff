/*
 * Tests BKRequestSigner, which signs HTTP requests with an OAuth-style HMAC-SHA1 Authorization
 * header. SignatureParameters merges query, form-body and protocol parameters. SignatureBaseString
 * joins the method, the base URL and the sorted, percent-encoded parameters with ampersands.
 * Signature computes an HMAC-SHA1 of that text keyed by the secrets and returns it base64-encoded.
 * AuthorizationHeader and signURLRequest then build the header, and signURLRequest writes it onto
 * the request. Known-answer cases pin each stage, check that JSON bodies add no parameters, and
 * check that a signature never depends on the key used in an earlier call.
 */
#include "backend/internal/BKRequestSigner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace humvolt {
namespace {

// The parse result is dereferenced unchecked, so only well-formed literal URLs may be passed.
BKNetURL URL(const std::string& text) { return *BKNetURL::fromString(text); }

// RFC 5849 section 1.2: the photo request signed with HMAC-SHA1.
TEST(BKRequestSignerTest, RFC5849WorkedExample) {
  // The query parameters feed the parameter list but are stripped from the base URL part of the
  // base string.
  BKNetURLRequest request(URL("http://photos.example.net/photos?file=vacation.jpg&size=original"));
  request.setHTTPMethod("GET");
  BKRequestSigner::Parameters protocol = {
      {"oauth_consumer_key", "dpx95u4j0o4d8s18"}, {"oauth_token", "nnpp935s01sl7vtp"},
      {"oauth_signature_method", "HMAC-SHA1"},    {"oauth_timestamp", "137131202"},
      {"oauth_nonce", "chapoH"},
  };
  // The base string is built from SignatureParameters' output, so this one check covers query and
  // protocol merging, sorting and encoding together.
  std::string baseString = BKRequestSigner::SignatureBaseString(
      "GET", request.url(), BKRequestSigner::SignatureParameters(request, protocol));
  // Each name and value is encoded and joined with = and &, then the whole parameter string is
  // encoded again. That second pass is why the separators appear as %3D and %26.
  EXPECT_EQ(baseString,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
            "3Ddpx95u4j0o4d8s18%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_"
            "timestamp%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
  // The signature takes the consumer secret and the token secret separately; the failure message
  // in the next test prints them joined by an ampersand.
  EXPECT_EQ(BKRequestSigner::Signature(baseString, "kd94hf93k423kf44", "pfsferu6ol9j7j98"),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
  // Inside the header the base64 signature is percent-encoded again, so / and = become %2F and
  // %3D.
  EXPECT_THAT(BKRequestSigner::AuthorizationHeader(request, protocol, "kd94hf93k423kf44",
                                                   "pfsferu6ol9j7j98"),
              testing::HasSubstr("oauth_signature=\"MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D\""));
}

// Signing keeps keyed state between signatures; a change of key, and a key
// that is a prefix of the last one, must still sign with the key given.
TEST(BKRequestSignerTest, EachSignatureUsesTheKeyItIsGiven) {
  const std::string baseString =
      "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
      "3Ddpx95u4j0o4d8s18%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_"
      "timestamp%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal";
  struct Case {
    const char* consumerSecret;
    const char* tokenSecret;
    const char* signature;
  };
  // The order repeats a key, switches to another, then returns to the first. Next comes the same
  // consumer secret with an empty token secret, whose joined key is a prefix of the full one. Any
  // keyed state carried over from the previous call would show up as a wrong signature.
  const Case cases[] = {
      {"kd94hf93k423kf44", "pfsferu6ol9j7j98", "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
      {"kd94hf93k423kf44", "pfsferu6ol9j7j98", "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
      {"client/key", "", "eVkH62wgYdi1YEHvl3uPb94+82o="},
      {"kd94hf93k423kf44", "pfsferu6ol9j7j98", "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
      {"kd94hf93k423kf44", "", "5kncEmMfSNLFgkKq0c3pn9psDdE="},
      {"client/key", "", "eVkH62wgYdi1YEHvl3uPb94+82o="},
  };
  for (const Case& c : cases) {
    // The failure message prints the two secrets joined by an ampersand.
    EXPECT_EQ(BKRequestSigner::Signature(baseString, c.consumerSecret, c.tokenSecret), c.signature)
        << c.consumerSecret << "&" << c.tokenSecret;
  }
}

// RFC 5849 section 3.4.1.3: parameters from the query and a form body, with
// encoded names and values, sorted. (The RFC's example repeats "a3"; here a
// later value replaces an earlier one, so the example keeps one "a3".)
TEST(BKRequestSignerTest, RFC5849ParameterSourcesAndNormalisation) {
  // Query values arrive already encoded and are decoded once, then encoded twice on the way into
  // the base string. For example, b5's value %3D%253D decodes to =%3D, which is encoded as
  // %3D%253D and then as %253D%25253D.
  BKNetURLRequest request(URL("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"));
  request.setHTTPMethod("POST");
  // The form content type is what makes the body count as signature parameters.
  request.setValue("application/x-www-form-urlencoded", "Content-Type");
  // The bare name c2 gets an empty value, and + in a form body decodes to a space, so a3 becomes
  // "2 q" and then 2%2520q. The body's a3 replaces the query's a3=a because it comes later.
  request.setHTTPBody("c2&a3=2+q");
  BKRequestSigner::Parameters protocol = {
      {"oauth_consumer_key", "9dagj38o78pch4q4"}, {"oauth_token", "kkg2d1bg8f75shh5"},
      {"oauth_signature_method", "HMAC-SHA1"},    {"oauth_timestamp", "137131201"},
      {"oauth_nonce", "7d8f3e4a"},
  };
  EXPECT_EQ(BKRequestSigner::SignatureBaseString(
                "POST", request.url(), BKRequestSigner::SignatureParameters(request, protocol)),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26b5%3D%253D%25253D"
            "%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9dagj38o78pch4q4%26oauth_nonce%3D7d8f3e4a%26"
            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7d"
            "h3k39sjv7");
}

TEST(BKRequestSignerTest, JSONBodiesAddNoParameters) {
  BKNetURLRequest request(URL("https://api.example.com/2/find"));
  request.setHTTPMethod("POST");
  request.setValue("application/json; charset=utf-8", "Content-Type");
  // A form-like body under a JSON content type is not parsed, so only the passed protocol
  // parameter comes back.
  request.setHTTPBody("a=1&b=2");
  BKRequestSigner::Parameters signed_ =
      BKRequestSigner::SignatureParameters(request, {{"oauth_nonce", "n"}});
  EXPECT_EQ(signed_, (BKRequestSigner::Parameters{{"oauth_nonce", "n"}}));
}

struct EncodingCase {
  std::string text;
  std::string encoded;
};

TEST(BKRequestSignerTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
  // Every byte outside letters, digits and -._~ becomes %XX with upper-case hex. Multi-byte UTF-8
  // is encoded byte by byte, and + is encoded as %2B, not treated as a space.
  for (const EncodingCase& c : std::vector<EncodingCase>{
           {"abcABC123", "abcABC123"},
           {"-._~", "-._~"},
           {"%", "%25"},
           {"+", "%2B"},
           {"&=*", "%26%3D%2A"},
           {" ", "%20"},
           {"\n", "%0A"},
           {"\xE2\x98\x83", "%E2%98%83"},  // U+2603 as UTF-8
           {"\x7F", "%7F"},
       }) {
    EXPECT_EQ(BKRequestSigner::PercentEncode(c.text), c.encoded) << c.text;
  }
}

TEST(BKRequestSignerTest, BaseURLKeepsAnExplicitPortAndDropsTheQuery) {
  // The query is dropped from the base URL.
  EXPECT_EQ(BKRequestSigner::BaseURLString(URL("https://api.example.com/2/find?x=1")),
            "https://api.example.com/2/find");
  // An explicit non-default port stays in the base URL.
  EXPECT_EQ(BKRequestSigner::BaseURLString(URL("http://127.0.0.1:8080/2/find")),
            "http://127.0.0.1:8080/2/find");
}

TEST(BKRequestSignerTest, HeaderCarriesTheFiveProtocolParametersAndTheSignature) {
  BKNetURLRequest request(URL("https://api.example.com/2/find"));
  request.setHTTPMethod("POST");
  request.setValue("application/json; charset=utf-8", "Content-Type");
  request.setHTTPBody(R"({"className":"Apps"})");
  // The nonce and timestamp are passed in, which makes the header reproducible; the Authorization
  // header is written onto the request in place.
  BKRequestSigner::signURLRequest(request, "app id", "client/key", "NONCE-1", 1400000000);
  std::string baseString =
      "POST&https%3A%2F%2Fapi.example.com%2F2%2Ffind&oauth_consumer_key%3Dapp%2520id%26oauth_nonce%"
      "3DNONCE-1%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1400000000%26oauth_versio"
      "n%3D1.0";
  // ProtocolParameters supplies the oauth_ entries, including oauth_version 1.0. The JSON body
  // adds none, so the base string holds only these five.
  EXPECT_EQ(BKRequestSigner::SignatureBaseString(
                "POST", request.url(),
                BKRequestSigner::ProtocolParameters("app id", "NONCE-1", 1400000000)),
            baseString);
  // The one-secret form signs with no token secret.
  std::string signature = BKRequestSigner::Signature(baseString, "client/key");
  // The header lists its fields in a fixed, unsorted order ending with the signature, each value
  // percent-encoded and quoted; "app id" therefore appears as app%20id.
  EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"),
            "OAuth oauth_nonce=\"NONCE-1\", oauth_timestamp=\"1400000000\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_version=\"1.0\", "
            "oauth_consumer_key=\"app%20id\", oauth_signature=\"" +
                BKRequestSigner::PercentEncode(signature) + "\"");
}

}  // namespace
}  // namespace humvolt
