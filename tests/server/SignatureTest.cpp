// Every request must carry a valid signature from the configured account,
// fresh in time and with an unused nonce; anything else is HTTP 401 and
// changes nothing.
#include <functional>

#include "backend/wire/BKOAuthSignature.hpp"
#include "server/ServerError.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Replaces the value of one field of a signed header.
std::string WithField(const std::string& header, const std::string& name,
                      const std::string& value) {
  auto parameters = BKOAuthSignature::ParseAuthorizationHeader(header);
  std::string out = "OAuth ";
  bool first = true;
  for (auto& [n, v] : *parameters) {
    out += (first ? "" : ", ") + n + "=\"" +
           BKOAuthSignature::PercentEncode(n == name ? value : v) + "\"";
    first = false;
  }
  return out;
}

class SignatureTest : public ServerFixture {};

struct SigningCase {
  const char* name;
  std::function<void(ServerFixture::Signed&)> change;  // before signing
  int status;
};

TEST_F(SignatureTest, SigningVariationsEachAcceptedOrRefused) {
  const SigningCase cases[] = {
      {"valid", [](Signed&) {}, 200},
      {"wrong consumer key", [](Signed& r) { r.consumerKey = "SomeoneElse"; }, 401},
      {"wrong client key", [](Signed& r) { r.secret = "wrong"; }, 401},
      {"signed for another host", [](Signed& r) { r.host = "example.org:2337"; }, 401},
      {"signed as GET", [](Signed& r) { r.method = "GET"; }, 401},
      {"timestamp 16 minutes old", [](Signed& r) { r.timestamp = Now() - 16 * 60; }, 401},
      {"timestamp 16 minutes ahead", [](Signed& r) { r.timestamp = Now() + 16 * 60; }, 401},
      {"timestamp 14 minutes old", [](Signed& r) { r.timestamp = Now() - 14 * 60; }, 200},
      {"timestamp 14 minutes ahead", [](Signed& r) { r.timestamp = Now() + 14 * 60; }, 200},
  };
  for (const SigningCase& c : cases) {
    Signed request;
    request.path = "/2/create";
    request.body = json{{"classname", "Things"}, {"data", {{"n", 1}}}}.dump();
    c.change(request);
    // Signed with the changes, sent as a POST of the real path and host.
    std::string header = authorization(request);
    request.method = "POST";
    Reply reply = send(request, header);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.text;
    if (c.status == 401) {
      EXPECT_EQ(reply.body.value("code", 0), kUnauthorized) << c.name;
    }
  }
  // Only the accepted requests stored anything.
  EXPECT_EQ(everything("Things").size(), 3u);
}

TEST_F(SignatureTest, EachHeaderFieldTamperedIsRefusedAndChangesNothing) {
  const std::pair<const char*, const char*> fields[] = {
      {"oauth_nonce", "another-nonce"},        {"oauth_timestamp", "1"},
      {"oauth_signature_method", "PLAINTEXT"}, {"oauth_version", "2.0"},
      {"oauth_consumer_key", "Other"},         {"oauth_signature", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
  };
  for (const auto& [name, value] : fields) {
    Signed request;
    request.path = "/2/create";
    request.body = json{{"classname", "Things"}, {"data", {{"n", 1}}}}.dump();
    Reply reply = send(request, WithField(authorization(request), name, value));
    EXPECT_EQ(reply.status, 401) << name << ": " << reply.text;
  }
  // A changed body or path under a valid header: the path is signed, the
  // JSON body is not (as the protocol has it), so only the path is caught.
  Signed request;
  request.path = "/2/get";
  std::string header = authorization(request);
  request.path = "/2/create";
  request.body = json{{"classname", "Things"}, {"data", {{"n", 1}}}}.dump();
  EXPECT_EQ(send(request, header).status, 401);
  EXPECT_TRUE(everything("Things").empty());
}

TEST_F(SignatureTest, MalformedOrMissingHeadersAreRefused) {
  const char* headers[] = {
      "",
      "Basic dXNlcjpwYXNz",
      "OAuth ",
      "OAuth oauth_nonce=unquoted",
      "OAuth oauth_nonce=\"a\", oauth_nonce=\"b\"",
      "OAuth oauth_nonce=\"%zz\"",
  };
  for (const char* header : headers) {
    Signed request;
    request.path = "/2/find";
    request.body = json{{"classname", "Things"}}.dump();
    Reply reply = send(request, header);
    EXPECT_EQ(reply.status, 401) << header;
    EXPECT_EQ(reply.body.value("code", 0), kUnauthorized) << header;
  }
}

TEST_F(SignatureTest, ReplayedNonceIsRefusedAndNotAppliedTwice) {
  Signed request;
  request.path = "/2/create";
  request.body = json{{"classname", "Things"}, {"data", {{"n", 1}}}}.dump();
  std::string header = authorization(request);
  EXPECT_EQ(send(request, header).status, 200);
  Reply replay = send(request, header);
  EXPECT_EQ(replay.status, 401);
  EXPECT_NE(replay.text.find("nonce"), std::string::npos) << replay.text;
  EXPECT_EQ(everything("Things").size(), 1u);
}

}  // namespace
}  // namespace humvolt::bkserver
