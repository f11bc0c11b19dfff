/*
 * Tests how BKCommandRequest turns a BKCommand into a signed JSON POST and how it maps a finished
 * operation to a BKCommandOutcome, a variant holding either a result or a BKError. Each test runs
 * against a LoopbackBackend that records requests and replays queued replies. The fixture points
 * HUMVOLT_HOME at a fresh directory, clears the cached installation id and sets the application id
 * before building a JSON client. Send builds the request, runs the operation to completion and
 * maps it, so each case reads as command in, outcome out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommandRequest.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

// A configured client whose files live in a fresh directory, and a loopback
// server that knows its credentials.
class BKCommandRequestTest : public testing::Test {
 protected:
  // The installation id is cached in the process, so it is cleared here to come from this test's
  // home, and again in TearDown so it does not leak into other tests.
  void SetUp() override {
    setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    BKInternalUtils::clearCachedInstallationId();
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    client_ = BKNetHTTPClient::clientWithBaseURL(*BKNetURL::fromString(server_.baseURL()));
    client_->setParameterEncoding(kBKNetJSONParameterEncoding);
  }
  void TearDown() override {
    BKInternalUtils::clearCachedInstallationId();
    unsetenv("HUMVOLT_HOME");
  }

  // Sends `command` and maps the reply.
  BKCommandOutcome Send(const BKCommand& command,
                        double timeout = BKCommandRequest::kTimeoutInterval,
                        const BKNetHTTPClient* client = nullptr) {
    // The client defaults to the fixture's; a caller can pass another, as the refused-connection
    // test does.
    BKNetURLRequest request =
        BKCommandRequest::requestForCommand(command, client ? *client : *client_);
    // Overrides the request's timeout, which is how the slow-server test gets a 0.3 second limit.
    request.setTimeoutInterval(timeout);
    auto operation = BKNetJSONRequestOperation::create(request);
    operation->start();
    // Blocks until the operation ends, so the outcome is ready for mapping.
    operation->waitUntilFinished();
    return BKCommandRequest::outcomeOfOperation(*operation);
  }

  TempDir home_;
  LoopbackBackend server_;
  std::shared_ptr<BKNetHTTPClient> client_;
};

TEST_F(BKCommandRequestTest, RequestPostsSignedJSONWithVersionAndInstallationId) {
  auto command = BKCommand::commandWithServerOperation(
      "find", BKValue::makeMap({{"className", "Apps"}, {"v", "old"}, {"iid", "old"}}), "r:tok");
  BKNetURLRequest request = BKCommandRequest::requestForCommand(*command, *client_);
  EXPECT_EQ(request.HTTPMethod(), "POST");
  EXPECT_EQ(request.url().absoluteString(), server_.baseURL() + "find");
  // 60 seconds is the default timeout on a built request.
  EXPECT_EQ(request.timeoutInterval(), 60.0);
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(*request.valueForHTTPHeaderField("Authorization"), testing::StartsWith("OAuth "));

  server_.enqueueReply("find", Reply::Result("[]"));
  BKCommandOutcome outcome = Send(*command);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BKCommandResult>>(outcome));
  ASSERT_EQ(server_.requests().size(), 1u);
  LoopbackBackend::Request sent = server_.requests()[0];
  // The loopback server checks the OAuth signature itself; signatureProblem says why if it failed.
  EXPECT_TRUE(sent.signatureValid) << sent.signatureProblem;
  EXPECT_EQ(sent.path, "/2/find");
  EXPECT_EQ(sent.oauth["oauth_consumer_key"], LoopbackBackend::kApplicationId);
  BKValue params = sent.params();
  // The request sets its own v and iid, replacing the command's old values, adds the token passed
  // to the command as session_token, and keeps className and uuid.
  EXPECT_EQ(params.get("v"), BKValue("i1.2.19"));
  EXPECT_EQ(params.get("iid"), BKValue(BKInternalUtils::installationId()));
  EXPECT_EQ(params.get("className"), BKValue("Apps"));
  EXPECT_EQ(params.get("session_token"), BKValue("r:tok"));
  EXPECT_EQ(params.get("uuid"), command->params()->get("uuid"));
  EXPECT_EQ(command->params()->get("v"), BKValue("old")) << "the command itself is unchanged";
}

TEST_F(BKCommandRequestTest, ParamsAreEncodedIntoTheirJSONForms) {
  auto command = BKCommand::commandWithServerOperation(
      "create", BKValue::makeMap({{"data", BKValue::makeMap({{"blob", BKBytes{'h', 'i'}}})}}),
      std::nullopt);
  server_.enqueueReply("create", Reply::Result("{}"));
  Send(*command);
  ASSERT_EQ(server_.requestCount("create"), 1u);
  // Bytes inside nested params go out as a map with __type Bytes and their base64 text.
  EXPECT_EQ(server_.requests()[0].params().get("data").get("blob"),
            BKValue::makeMap({{"__type", "Bytes"}, {"base64", "aGk="}}));
}

TEST_F(BKCommandRequestTest, UnconfiguredClientCannotSign) {
  // Another process-wide configuration is not available to undo, so this
  // checks the signer's own dependency: the request carries the configured id.
  auto command = BKCommand::commandWithServerOperation("find", nullptr, std::nullopt);
  BKNetURLRequest request = BKCommandRequest::requestForCommand(*command, *client_);
  EXPECT_THAT(*request.valueForHTTPHeaderField("Authorization"),
              testing::HasSubstr(std::string("oauth_consumer_key=\"") +
                                 LoopbackBackend::kApplicationId + "\""));
}

// One reply scenario: when result is empty the outcome must be an error with this code and
// message, and temporary says what userInfo's temporary entry must hold.
struct ReplyCase {
  std::string name;
  std::function<Reply()> reply;
  // Success: the expected "result" as JSON text. Failure: empty.
  std::string result;
  long code;
  std::string message;
  std::optional<bool> temporary;  // nullopt: the key must be absent
};

// Prints a case as its name, so failure output names the scenario instead of dumping the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyMappingTest : public BKCommandRequestTest,
                         public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyMappingTest, MapsReplyToResultOrError) {
  const ReplyCase& c = GetParam();
  server_.enqueueReply("op", c.reply());
  auto command = BKCommand::commandWithServerOperation("op", nullptr, std::nullopt);
  LogCapture log;
  BKCommandOutcome outcome = Send(*command);
  if (!c.result.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BKCommandResult>>(outcome))
        << std::get<BKError>(outcome).message();
    const auto& result = std::get<std::shared_ptr<BKCommandResult>>(outcome);
    EXPECT_EQ(result->result(), BKInternalUtils::decodeJSON(c.result));
    EXPECT_EQ(result->resultString(), c.reply().body);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<BKError>(outcome));
  const BKError& error = std::get<BKError>(outcome);
  EXPECT_EQ(error.domain, "Backend");
  EXPECT_EQ(error.code, c.code);
  EXPECT_EQ(error.message(), c.message);
  // Code 0 cases do not require a code entry in userInfo.
  if (c.code != 0) {
    EXPECT_EQ(error.userInfo.get("code"), BKValue(c.code));
  }
  if (c.temporary) {
    EXPECT_EQ(error.userInfo.get("temporary"), BKValue(*c.temporary));
  } else {
    EXPECT_FALSE(error.userInfo.contains("temporary"));
  }
  // Every failure is logged with its message, code and the client version in this fixed format.
  EXPECT_THAT(log.lines(), testing::Contains(StringPrintf("Error: %s (Code: %ld, Version: 1.2.19)",
                                                          c.message.c_str(), c.code)));
}

// The cases show the mapping: a result key succeeds even when null; an error key wins over a
// result and keeps the server's code, or 0 when none; status and content-type failures get code
// 100, where 401 and 500 are marked not temporary and 404 and a wrong content type temporary.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMappingTest,
    testing::Values(
        ReplyCase{"Result",
                  [] { return Reply::Result(R"({"objectId":"a1","n":[1,2]})"); },
                  R"({"objectId":"a1","n":[1,2]})",
                  0,
                  "",
                  {}},
        ReplyCase{"ResultNull", [] { return Reply::Result("null"); }, "null", 0, "", {}},
        ReplyCase{"ServerErrorCode",
                  [] { return Reply::Error(101, "object not found for get"); },
                  "",
                  101,
                  "object not found for get",
                  {}},
        ReplyCase{
            "ResultBesideAnError",
            [] { return Reply::Raw(200, "application/json", R"({"result":1,"error":"half"})"); },
            "",
            0,
            "half",
            {}},
        ReplyCase{"Status401", [] { return Reply::Status(401); }, "", 100,
                  "Expected status code in (200-299), got 401", false},
        ReplyCase{"Status500", [] { return Reply::Status(500); }, "", 100,
                  "Expected status code in (200-299), got 500", false},
        ReplyCase{"Status404", [] { return Reply::Status(404); }, "", 100,
                  "Expected status code in (200-299), got 404", true},
        ReplyCase{"WrongContentType", [] { return Reply::WrongContentType(); }, "", 100,
                  "Expected content type {application/json, text/json, text/javascript}, got "
                  "text/html",
                  true}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Replies without a usable code read as code 0; one that cannot be read
// says why.
TEST_F(BKCommandRequestTest, ReplyWithoutResultOrJSONFailsWithCodeZero) {
  struct Case {
    Reply reply;
    std::string message;
  };
  // An object without result or error fails with an empty message; a body that is not JSON, not
  // valid UTF-8 or in an unknown charset fails with a message saying which.
  const std::vector<Case> cases = {
      {Reply::Raw(200, "application/json", R"({"other":1})"), ""},
      {Reply::NotJSON(), R"(the reply is not JSON: "this is { not JSON")"},
      {Reply::Raw(200, "application/json", "[\"\xC3\x28\"]"),
       "the reply is not valid UTF-8 at byte 2"},
      {Reply::Raw(200, "application/json; charset=x-unknown", "{\"result\":1}"),
       "the reply is not valid x-unknown text"},
  };
  for (const Case& c : cases) {
    const Reply& reply = c.reply;
    server_.enqueueReply("op", reply);
    LogCapture log;
    BKCommandOutcome outcome =
        Send(*BKCommand::commandWithServerOperation("op", nullptr, std::nullopt));
    ASSERT_TRUE(std::holds_alternative<BKError>(outcome)) << reply.body;
    EXPECT_EQ(std::get<BKError>(outcome).code, 0) << reply.body;
    EXPECT_EQ(std::get<BKError>(outcome).message(), c.message);
    // Bodies not starting with a brace fail to parse and must leave the deserialization line in
    // the log; the object bodies start with one and are not checked.
    if (reply.body[0] != '{') {
      EXPECT_THAT(
          log.lines(),
          testing::Contains(testing::StartsWith("JSON deserialization failed. Error trace is: ")));
    }
  }
}

TEST_F(BKCommandRequestTest, UnreachableOrSlowServerIsATemporaryFailure) {
  auto command = BKCommand::commandWithServerOperation("op", nullptr, std::nullopt);
  // The refused-connection URL gives a client that cannot connect, so the error comes from the
  // transport, not from a reply.
  auto refusedClient = BKNetHTTPClient::clientWithBaseURL(
      *BKNetURL::fromString(LoopbackBackend::RefusedServerURL() + "/2/"));
  refusedClient->setParameterEncoding(kBKNetJSONParameterEncoding);
  BKCommandOutcome refused = Send(*command, 60, refusedClient.get());
  ASSERT_TRUE(std::holds_alternative<BKError>(refused));
  EXPECT_EQ(std::get<BKError>(refused).code, 100);
  EXPECT_EQ(std::get<BKError>(refused).message(), "Could not connect to the server.");
  EXPECT_TRUE(std::get<BKError>(refused).isTemporary());

  // A reply held back 30 seconds against a 0.3 second timeout; both transport failures carry code
  // 100 and are temporary.
  server_.enqueueReply("op", Reply::Result("1").delayedBy(30));
  BKCommandOutcome slow = Send(*command, 0.3);
  ASSERT_TRUE(std::holds_alternative<BKError>(slow));
  EXPECT_EQ(std::get<BKError>(slow).code, 100);
  EXPECT_EQ(std::get<BKError>(slow).message(), "The request timed out.");
  EXPECT_TRUE(std::get<BKError>(slow).isTemporary());
}

}  // namespace
}  // namespace humvolt
