#include "backend/internal/transport/BKNetHTTPClient.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"
#include "platform/Platform.hpp"

namespace humvolt {
namespace {

BKNetURL URL(const std::string& text) { return *BKNetURL::fromString(text); }

BKValue Params(std::initializer_list<std::pair<std::string, BKValue>> entries) {
  return BKValue::makeMap(entries);
}

TEST(BKNetHTTPClientTest, DefaultHeadersNameEncodingLanguagesAndAgent) {
  BKNetHTTPClient client(URL("https://api.example.com/2/"));
  EXPECT_EQ(client.defaultValueForHeader("Accept-Encoding"), "gzip");
  EXPECT_THAT(*client.defaultValueForHeader("Accept-Language"),
              testing::MatchesRegex(".+, en-us;q=0\\.8"));
  // "<app>/<version> (unknown, <system> <release>, <model>, Scale/1.000000)"
  EXPECT_THAT(*client.defaultValueForHeader("User-Agent"),
              testing::MatchesRegex("[^/]+/[^ ]+ \\(unknown, [^,]+ [^,]+, [^,]+, Scale/1\\.000000\\)"));
  EXPECT_EQ(client.stringEncoding(), "utf-8");
  EXPECT_EQ(client.parameterEncoding(), kBKNetFormURLParameterEncoding);
}

// The client's threads make clients (the offline queue's connectivity poll
// does) while the main thread installs another platform, as each test case
// does when it ends.
TEST(BKNetHTTPClientTest, ClientsMadeOffTheMainThreadWhilePlatformsAreReplaced) {
  std::atomic<bool> done{false};
  std::thread maker([&] {
    while (!done) {
      std::string agent = *BKNetHTTPClient(URL("https://api.example.com/2/"))
                               .defaultValueForHeader("User-Agent");
      EXPECT_TRUE(agent.starts_with("humvolt")) << agent;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Platform platform;
    platform.mainBundle = std::make_shared<Bundle>(
        "/nonexistent", std::map<std::string, std::string>{{"CFBundleName", "humvolt-" + std::to_string(i)}});
    Platform::install(std::move(platform));
  }
  done = true;
  maker.join();
  Platform::install(Platform{});
}

TEST(BKNetHTTPClientTest, AuthorizationHeaders) {
  BKNetHTTPClient client(URL("https://api.example.com/2/"));
  client.setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(client.defaultValueForHeader("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  client.setAuthorizationHeaderWithToken("abc");
  EXPECT_EQ(client.defaultValueForHeader("Authorization"), "Token token=\"abc\"");
  client.clearAuthorizationHeader();
  EXPECT_EQ(client.defaultValueForHeader("Authorization"), std::nullopt);
  EXPECT_FALSE(client.requestWithMethod("GET", "x", nullptr).allHTTPHeaderFields().contains(
      "Authorization"));
}

struct RequestCase {
  std::string name;
  std::string method;
  std::string path;
  BKNetHTTPClientParameterEncoding encoding;
  std::function<BKValue()> parameters;
  std::string url;
  std::optional<std::string> contentType;
  std::string body;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestBuildingTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBuildingTest, BuildsURLContentTypeAndBody) {
  const RequestCase& c = GetParam();
  BKNetHTTPClient client(URL("https://api.example.com/2/"));
  client.setParameterEncoding(c.encoding);
  BKNetURLRequest request = client.requestWithMethod(c.method, c.path, c.parameters());
  EXPECT_EQ(request.HTTPMethod(), c.method);
  EXPECT_EQ(request.url().absoluteString(), c.url);
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), c.contentType);
  EXPECT_EQ(request.HTTPBody(), c.body);
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Encoding"), "gzip");
  EXPECT_EQ(request.HTTPShouldUsePipelining(), c.method == "GET" || c.method == "HEAD");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBuildingTest,
    testing::Values(
        RequestCase{"PostJSONUnderBase", "POST", "find", kBKNetJSONParameterEncoding,
                    [] { return Params({{"where", Params({{"a", 1}})}, {"limit", 5}}); },
                    "https://api.example.com/2/find", "application/json; charset=utf-8",
                    R"({"where":{"a":1},"limit":5})"},
        RequestCase{"PostFormEncoded", "POST", "login", kBKNetFormURLParameterEncoding,
                    [] { return Params({{"user", "a b"}, {"pass", "x&y=z"}}); },
                    "https://api.example.com/2/login",
                    "application/x-www-form-urlencoded; charset=utf-8", "user=a%20b&pass=x%26y%3Dz"},
        RequestCase{"PutPropertyList", "PUT", "p", kBKNetPropertyListParameterEncoding,
                    [] { return Params({{"n", 2}, {"ok", true}, {"s", "<&>"}}); },
                    "https://api.example.com/2/p", "application/x-plist; charset=utf-8",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n\t<key>n</key>\n\t<integer>2</integer>\n"
                    "\t<key>ok</key>\n\t<true/>\n\t<key>s</key>\n\t<string>&lt;&amp;&gt;</string>\n"
                    "</dict>\n</plist>\n"},
        RequestCase{"GetAppendsQuery", "GET", "items", kBKNetJSONParameterEncoding,
                    [] { return Params({{"q", "x y"}}); }, "https://api.example.com/2/items?q=x%20y",
                    std::nullopt, ""},
        RequestCase{"GetOnPathWithQueryAppendsWithAmpersand", "GET", "items?page=2",
                    kBKNetJSONParameterEncoding, [] { return Params({{"q", "1"}}); },
                    "https://api.example.com/2/items?page=2&q=1", std::nullopt, ""},
        RequestCase{"DeleteUsesQuery", "DELETE", "items/7", kBKNetJSONParameterEncoding,
                    [] { return Params({{"force", true}}); },
                    "https://api.example.com/2/items/7?force=1", std::nullopt, ""},
        RequestCase{"HeadWithoutParameters", "HEAD", "/status", kBKNetJSONParameterEncoding,
                    [] { return BKValue(); }, "https://api.example.com/status", std::nullopt, ""},
        RequestCase{"AbsolutePathLeavesBase", "POST", "https://other.example.com/x",
                    kBKNetJSONParameterEncoding, [] { return BKValue(); },
                    "https://other.example.com/x", std::nullopt, ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

struct QueryCase {
  std::string name;
  std::function<BKValue()> parameters;
  std::string query;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryStringTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryStringTest, FlattensAndEscapes) {
  EXPECT_EQ(BKNetHTTPClient::QueryStringFromParameters(GetParam().parameters(), "utf-8"),
            GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryStringTest,
    testing::Values(
        QueryCase{"MapOrderKept", [] { return Params({{"b", 1}, {"a", 2}}); }, "b=1&a=2"},
        QueryCase{"NestedMap", [] { return Params({{"user", Params({{"name", "x"}, {"age", 3}})}}); },
                  "user[name]=x&user[age]=3"},
        QueryCase{"ListElements", [] { return Params({{"ids", BKValue::makeList({1, "two"})}}); },
                  "ids[]=1&ids[]=two"},
        QueryCase{"EscapesAllButLettersDigitsDashDotUnderscore",
                  [] { return Params({{"v", "a-b.c_d~e f!*'();:@&=+$,/?#[]%"}}); },
                  "v=a-b.c_d%7Ee%20f%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25"},
        QueryCase{"NonASCIIAsUTF8Bytes", [] { return Params({{"city", "Zürich"}}); },
                  "city=Z%C3%BCrich"},
        QueryCase{"KeysEscapedButNestingBracketsKept",
                  [] { return Params({{"a b", Params({{"c&d", "1"}})}}); }, "a%20b[c%26d]=1"},
        QueryCase{"NullNumbersAndBooleans",
                  [] { return Params({{"n", nullptr}, {"f", 1.5}, {"t", true}}); },
                  "n=%3Cnull%3E&f=1.5&t=1"},
        QueryCase{"Empty", [] { return BKValue::makeMap(); }, ""}),
    [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST(BKNetHTTPClientTest, QueryStringInAnotherCharset) {
  EXPECT_EQ(BKNetHTTPClient::QueryStringFromParameters(Params({{"c", "Zürich"}}), "iso-8859-1"),
            "c=Z%FCrich");
}

TEST(BKNetHTTPClientTest, BadPathOrValuesRaise) {
  BKNetHTTPClient client(URL("https://api.example.com/2/"));
  try {
    client.requestWithMethod("POST", "http://[bad", nullptr);
    FAIL() << "no exception";
  } catch (const BKInvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid URL for path: http://[bad");
  }
  client.setParameterEncoding(kBKNetPropertyListParameterEncoding);
  try {
    client.requestWithMethod("POST", "p", Params({{"n", nullptr}}));
    FAIL() << "no exception";
  } catch (const BKInvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Parameters cannot be written as a property list: NSNull");
  }
}

TEST(BKNetHTTPClientTest, OperationClassIsTheLatestRegisteredThatAccepts) {
  BKNetHTTPClient client(URL("https://api.example.com/2/"));
  auto pick = [&](const std::string& path, std::optional<std::string> accept) {
    BKNetURLRequest request = client.requestWithMethod("GET", path, nullptr);
    if (accept) request.setValue(*accept, "Accept");
    auto operation = client.HTTPRequestOperationWithRequest(request, nullptr, nullptr);
    return std::dynamic_pointer_cast<BKNetJSONRequestOperation>(operation) != nullptr;
  };
  EXPECT_FALSE(pick("data.json", std::nullopt)) << "nothing registered yet";
  client.registerHTTPOperationClass<BKNetJSONRequestOperation>();
  EXPECT_EQ(client.registeredHTTPOperationClassNames(),
            std::vector<std::string>{"BKNetJSONRequestOperation"});
  EXPECT_TRUE(pick("data.json", std::nullopt));
  EXPECT_TRUE(pick("data", "text/html, application/json;q=0.9"));
  EXPECT_FALSE(pick("data", "text/html"));
  client.unregisterHTTPOperationClass("BKNetJSONRequestOperation");
  EXPECT_FALSE(pick("data.json", std::nullopt));
}

}  // namespace
}  // namespace humvolt
