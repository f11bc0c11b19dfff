/*
 * Exercises the transport operations end to end against local servers. Each test builds a signed
 * or plain request, runs a JSON or plain HTTP operation to completion, then checks the operation's
 * status, body, errors and state against what the server recorded. SignedRequest, RunToEnd and
 * Describe are the shared helpers. LoopbackBackend queues canned replies per operation name and
 * records each request, while TestServer, PausableFileServer and SelfSignedCertificate cover
 * redirects, HTTPS trust and pausing a download midway. Two parameterized suites sweep status and
 * content-type acceptance, and whether the server honours a Range request on resume.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRequestSigner.hpp"
#include "backend/internal/transport/BKNetErrors.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"
#include "backend/internal/transport/BKNetNotificationCenter.hpp"
#include "tests/backend_transport/TestServer.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

// Seconds since the Unix epoch, handed to the signer as the request timestamp.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A signed JSON POST of `parameters` to `operation` on `server`.
BKNetURLRequest SignedRequest(const std::string& baseURL, const std::string& operation,
                              BKValue parameters = BKValue::makeMap({{"k", "v"}})) {
  // The client exists only to compose the request from the base URL and operation path; it is a
  // local and does not outlive this call.
  BKNetHTTPClient client(*BKNetURL::fromString(baseURL));
  // JSON encoding puts the parameters in the body as JSON, which the first test confirms through
  // the Content-Type header and the body the server saw.
  client.setParameterEncoding(kBKNetJSONParameterEncoding);
  BKNetURLRequest request = client.requestWithMethod("POST", operation, parameters);
  // Signing comes after the body is set, with a fresh UUID and the current time, and uses the
  // loopback backend's own application id and client key, so its signature check can succeed.
  BKRequestSigner::signURLRequest(request, LoopbackBackend::kApplicationId,
                                  LoopbackBackend::kClientKey, BKInternalUtils::createUUID(), Now());
  return request;
}

// "" for no error, else "domain code: description" (so failures show it).
std::string Describe(const std::optional<BKError>& error) {
  // An empty string for no error keeps EXPECT_EQ(Describe(...), "") readable while still printing
  // the whole error when one appears.
  if (!error) return "";
  return error->domain + " " + std::to_string(error->code) + ": " +
         BKNetErrors::localizedDescription(*error);
}

// Creates, starts and blocks on an operation, then returns it so the test can inspect its finished
// state; Operation must provide create, start and waitUntilFinished.
template <class Operation>
std::shared_ptr<Operation> RunToEnd(BKNetURLRequest request) {
  std::shared_ptr<Operation> operation = Operation::create(std::move(request));
  operation->start();
  operation->waitUntilFinished();
  return operation;
}

TEST(BKNetOperationTest, JSONReplyArrivesWithItsTextAndSignedRequest) {
  LoopbackBackend server;
  // A non-ASCII name checks that UTF-8 text survives both the string view and the parsed JSON.
  server.enqueueReply("find", Reply::Result(R"({"name":"Zürich","n":[1,2]})"));
  auto operation = RunToEnd<BKNetJSONRequestOperation>(
      SignedRequest(server.baseURL(), "find", BKValue::makeMap({{"where", BKValue::makeMap()}})));

  EXPECT_EQ(Describe(operation->error()), "");
  ASSERT_TRUE(operation->response());
  EXPECT_EQ(operation->response()->statusCode(), 200);
  EXPECT_EQ(operation->response()->MIMEType(), "application/json");
  // The backend wraps the queued result under a "result" key, so the body text is the wrapped
  // object and the JSON lookup goes through "result".
  EXPECT_EQ(operation->responseString(), R"({"result":{"name":"Zürich","n":[1,2]}})");
  EXPECT_EQ(operation->responseJSON().get("result").get("name"), BKValue("Zürich"));
  EXPECT_EQ(operation->state(), BKNetURLConnectionOperation::State::kFinished);
  EXPECT_TRUE(operation->isFinished());

  ASSERT_EQ(server.requests().size(), 1u);
  const LoopbackBackend::Request request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  // The base URL ends in the version segment, so the operation name "find" resolves to the path
  // /2/find.
  EXPECT_EQ(request.path, "/2/find");
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.body, R"({"where":{}})");
  EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  // On failure the server's reason for rejecting the signature is streamed into the message.
  EXPECT_TRUE(request.signatureValid) << request.signatureProblem;
}

// One row of the acceptance table: an empty code means the operation must finish without error;
// otherwise it names the networking-domain code and description expected.
struct AcceptanceCase {
  std::string name;
  Reply reply;
  bool json;  // JSON operation, else a plain HTTP one
  std::optional<long> code;
  std::string description;
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name; }

class AcceptanceTest : public testing::TestWithParam<AcceptanceCase> {};

TEST_P(AcceptanceTest, JudgesStatusAndContentType) {
  const AcceptanceCase& c = GetParam();
  LoopbackBackend server;
  server.enqueueReply("op", c.reply);
  BKNetURLRequest request = SignedRequest(server.baseURL(), "op");
  // The same signed request is copied into whichever operation type the row selects.
  std::optional<BKError> error =
      c.json ? RunToEnd<BKNetJSONRequestOperation>(request)->error()
             : RunToEnd<BKNetHTTPRequestOperation>(request)->error();
  if (!c.code) {
    EXPECT_EQ(Describe(error), "");
    return;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kBKNetNetworkingErrorDomain);
  EXPECT_EQ(error->code, *c.code);
  EXPECT_EQ(BKNetErrors::localizedDescription(*error), c.description);
  // The failing URL is the base URL plus the operation name, which is the resolved request URL.
  EXPECT_EQ(BKNetErrors::failingURL(*error), server.baseURL() + "op");
}

// Rows bracket the 200–299 range at 299 and 300. They show that an empty body skips the
// content-type check, that the plain operation checks the status but not the type, and that a body
// which is not JSON still passes both checks at this layer. The parse failure only shows up once
// the JSON is read, as the next test covers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptanceTest,
    testing::Values(
        AcceptanceCase{"Status299Accepted", Reply::Raw(299, "application/json", "{}"), true, {}, ""},
        AcceptanceCase{"Status300Rejected", Reply::Raw(300, "application/json", "{}"), true, -1011,
                       "Expected status code in (200-299), got 300"},
        AcceptanceCase{"Status404Rejected", Reply::Status(404), true, -1011,
                       "Expected status code in (200-299), got 404"},
        AcceptanceCase{"Status500RejectedByPlainOperation", Reply::Status(500), false, -1011,
                       "Expected status code in (200-299), got 500"},
        AcceptanceCase{"EmptyBodyIgnoresContentType", Reply::Raw(200, "text/html", ""), true, {}, ""},
        AcceptanceCase{"HTMLBodyRejectedAsJSON", Reply::WrongContentType(), true, -1016,
                       "Expected content type {application/json, text/json, text/javascript}, "
                       "got text/html"},
        AcceptanceCase{"TextJavascriptAccepted", Reply::Raw(200, "text/javascript", "{}"), true, {},
                       ""},
        AcceptanceCase{"PlainOperationAcceptsAnyType", Reply::WrongContentType(), false, {}, ""},
        AcceptanceCase{"NonJSONBodyPassesThisLayer", Reply::NotJSON(), true, {}, ""}),
    [](const testing::TestParamInfo<AcceptanceCase>& info) { return info.param.name; });

// Parsing is lazy: error() stays empty until responseJSON() is read, and after that the parse
// failure is reported both as JSONError() and as error().
TEST(BKNetOperationTest, UnparsableJSONSetsJSONErrorOnceRead) {
  LoopbackBackend server;
  server.enqueueReply("op", Reply::NotJSON());
  auto operation = RunToEnd<BKNetJSONRequestOperation>(SignedRequest(server.baseURL(), "op"));
  EXPECT_EQ(Describe(operation->error()), "");
  EXPECT_TRUE(operation->responseJSON().isNull());
  ASSERT_TRUE(operation->JSONError());
  EXPECT_EQ(Describe(operation->error()), Describe(operation->JSONError()));
  EXPECT_EQ(operation->JSONError()->code, 3840);
}

// A refused connection and a timeout both surface in the URL error domain with no response object,
// unlike the status and type failures above, which use the networking domain.
TEST(BKNetOperationTest, ConnectionFailuresAreThePlatformErrors) {
  auto refused = RunToEnd<BKNetHTTPRequestOperation>(
      SignedRequest(LoopbackBackend::RefusedServerURL() + "/2/", "op"));
  ASSERT_TRUE(refused->error());
  EXPECT_EQ(refused->error()->domain, kBKNetURLErrorDomain);
  EXPECT_EQ(refused->error()->code, kBKNetURLErrorCannotConnectToHost);
  EXPECT_EQ(BKNetErrors::localizedDescription(*refused->error()), "Could not connect to the server.");
  EXPECT_FALSE(refused->response());

  LoopbackBackend server;
  // The reply is held back by 30 against the 0.3 timeout interval set below, so the client is
  // expected to give up first.
  server.enqueueReply("slow", Reply::Result("1").delayedBy(30));
  BKNetURLRequest request = SignedRequest(server.baseURL(), "slow");
  request.setTimeoutInterval(0.3);
  auto slow = RunToEnd<BKNetHTTPRequestOperation>(request);
  ASSERT_TRUE(slow->error());
  EXPECT_EQ(slow->error()->domain, kBKNetURLErrorDomain);
  EXPECT_EQ(slow->error()->code, kBKNetURLErrorTimedOut);
  EXPECT_EQ(BKNetErrors::localizedDescription(*slow->error()), "The request timed out.");
}

// Cancelling after the finish is a no-op: isCancelled stays false and the body and error are kept.
TEST(BKNetOperationTest, CancellingAFinishedOperationChangesNothing) {
  LoopbackBackend server;
  server.enqueueReply("op", Reply::Result("1"));
  auto operation = RunToEnd<BKNetJSONRequestOperation>(SignedRequest(server.baseURL(), "op"));
  operation->cancel();
  EXPECT_FALSE(operation->isCancelled());
  EXPECT_EQ(operation->state(), BKNetURLConnectionOperation::State::kFinished);
  EXPECT_EQ(Describe(operation->error()), "");
  EXPECT_EQ(operation->responseString(), R"({"result":1})");
}

// Cancelling before start marks the operation cancelled; starting it then finishes at once, with
// no request sent and no error set.
TEST(BKNetOperationTest, CancellingAReadyOperationFinishesItWithoutAConnection) {
  LoopbackBackend server;
  auto operation = BKNetHTTPRequestOperation::create(SignedRequest(server.baseURL(), "op"));
  operation->cancel();
  EXPECT_TRUE(operation->isCancelled());
  operation->start();
  operation->waitUntilFinished();
  EXPECT_EQ(operation->state(), BKNetURLConnectionOperation::State::kFinished);
  EXPECT_FALSE(operation->response());
  EXPECT_EQ(Describe(operation->error()), "");
  EXPECT_EQ(server.requestCount(), 0u);
}

// Here the cancel comes while the request is in flight, so the operation ends with the cancelled
// URL error rather than a clean finish.
TEST(BKNetOperationTest, CancellingARunningOperationFailsItAsCancelled) {
  LoopbackBackend server;
  server.enqueueReply("slow", Reply::Result("1").delayedBy(30));
  auto operation = BKNetHTTPRequestOperation::create(SignedRequest(server.baseURL(), "slow"));
  operation->start();
  // Waiting until the server has the request makes sure the operation is executing when it is
  // cancelled; cancelling earlier would take the ready-state path tested above.
  ASSERT_TRUE(server.waitForRequestCount(1));
  operation->cancel();
  operation->waitUntilFinished();
  ASSERT_TRUE(operation->error());
  EXPECT_EQ(operation->error()->domain, kBKNetURLErrorDomain);
  EXPECT_EQ(operation->error()->code, kBKNetURLErrorCancelled);
  EXPECT_EQ(BKNetErrors::localizedDescription(*operation->error()), "cancelled");
  EXPECT_EQ(BKNetErrors::failingURL(*operation->error()), server.baseURL() + "slow");
}

// Six operations go onto one client's queue, and the queue's wait returns once all have finished.
// A default reply answers every request to "op".
TEST(BKNetOperationTest, QueuedOperationsRunAndFinishInTheClientQueue) {
  LoopbackBackend server;
  server.setDefaultReply("op", Reply::Result("true"));
  BKNetHTTPClient client(*BKNetURL::fromString(server.baseURL()));
  // Holding them as the HTTP base type is enough, because only the error and the body text are
  // checked.
  std::vector<std::shared_ptr<BKNetHTTPRequestOperation>> operations;
  for (int i = 0; i < 6; ++i) {
    auto operation = BKNetJSONRequestOperation::create(SignedRequest(server.baseURL(), "op"));
    operations.push_back(operation);
    client.enqueueHTTPRequestOperation(operation);
  }
  client.operationQueue().waitUntilAllOperationsAreFinished();
  for (const auto& operation : operations) {
    EXPECT_EQ(Describe(operation->error()), "");
    EXPECT_EQ(operation->responseString(), R"({"result":true})");
  }
  EXPECT_EQ(server.requestCount("op"), 6u);
}

TEST(BKNetOperationTest, CompletionClosuresGetTheBodyOrTheError) {
  LoopbackBackend server;
  server.enqueueReply("good", Reply::Result(R"("yes")"));
  server.enqueueReply("bad", Reply::Status(404));
  // The callbacks run on a dispatch queue, so outcomes are guarded by a mutex and the test waits
  // on a condition variable for each one.
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::string> outcomes;
  auto record = [&](std::string outcome) {
    std::lock_guard<std::mutex> hold(lock);
    outcomes.push_back(std::move(outcome));
    done.notify_all();
  };
  // The operations run one at a time: each pass waits up to 10 seconds for its own outcome before
  // the next starts, which fixes the order checked at the end.
  size_t expected = 0;
  for (const char* operationName : {"good", "bad"}) {
    auto operation = BKNetJSONRequestOperation::JSONRequestOperationWithRequest(
        SignedRequest(server.baseURL(), operationName),
        [&](const BKNetURLRequest& request, const std::optional<BKNetURLResponse>&,
            const BKValue& JSON) { record("success " + JSON.get("result").string()); },
        [&](const BKNetURLRequest&, const std::optional<BKNetURLResponse>&, const BKError& error,
            const BKValue&) { record("failure " + BKNetErrors::localizedDescription(error)); });
    // Both outcomes are delivered on the default-priority dispatch queue and recorded through the
    // shared lambda.
    operation->setSuccessCallbackQueue(DispatchQueue::defaultPriority());
    operation->setFailureCallbackQueue(DispatchQueue::defaultPriority());
    operation->start();
    ++expected;
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(
        done.wait_for(hold, std::chrono::seconds(10), [&] { return outcomes.size() == expected; }));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "success yes", "failure Expected status code in (200-299), got 404"}));
}

// Text decoding follows the charset in Content-Type. With ISO-8859-1 declared, the body decodes to
// the expected text. With no charset, the same bytes are read as UTF-8, which they are not.
TEST(BKNetOperationTest, ResponseTextUsesTheReplyCharset) {
  LoopbackBackend server;
  server.enqueueReply("latin", Reply::Raw(200, "text/plain; charset=ISO-8859-1", "Z\xFCrich"));
  server.enqueueReply("broken", Reply::Raw(200, "text/plain", "Z\xFCrich"));
  auto latin = RunToEnd<BKNetHTTPRequestOperation>(SignedRequest(server.baseURL(), "latin"));
  EXPECT_EQ(latin->responseString(), "Zürich");
  EXPECT_EQ(latin->responseTextView(), "Zürich");
  auto broken = RunToEnd<BKNetHTTPRequestOperation>(SignedRequest(server.baseURL(), "broken"));
  EXPECT_EQ(broken->responseData(), "Z\xFCrich");
  EXPECT_EQ(broken->responseString(), std::nullopt) << "not UTF-8";
  // The view for a UTF-8 reader is the body itself, left for it to check.
  ASSERT_TRUE(broken->responseTextView());
  EXPECT_EQ(*broken->responseTextView(), "Z\xFCrich");
}

// Bodies of several hundred kilobytes make both progress blocks fire. Upload records the running
// total, which must reach the 200000-byte body. Download also sums the per-call byte counts, so a
// chunk counted twice or missed would make the sum differ from 300000.
TEST(BKNetOperationTest, ProgressClosuresCountTheBytes) {
  LoopbackBackend server;
  std::string big(300000, 'x');
  server.enqueueReply("up", Reply::Raw(200, "application/octet-stream", big));
  BKNetURLRequest request = SignedRequest(server.baseURL(), "up");
  request.setHTTPBody(std::string(200000, 'y'));
  request.setValue("application/octet-stream", "Content-Type");
  auto operation = BKNetHTTPRequestOperation::create(request);
  // Atomics, because the progress blocks run on the connection's thread while the test thread
  // reads the values afterwards.
  std::atomic<std::int64_t> uploaded{0}, downloaded{0}, downloadSteps{0};
  operation->setUploadProgressBlock([&](std::int64_t bytes, std::int64_t total, std::int64_t) {
    uploaded = total;
  });
  operation->setDownloadProgressBlock([&](std::int64_t bytes, std::int64_t total, std::int64_t) {
    downloadSteps += bytes;
    downloaded = total;
  });
  operation->start();
  operation->waitUntilFinished();
  EXPECT_EQ(Describe(operation->error()), "");
  EXPECT_EQ(uploaded.load(), 200000);
  EXPECT_EQ(downloaded.load(), 300000);
  EXPECT_EQ(downloadSteps.load(), 300000);
  EXPECT_EQ(operation->totalBytesRead(), 300000);
  EXPECT_EQ(server.requests()[0].body.size(), 200000u);
}

// With keep-alive on, five sequential operations must share a single connection, which the server
// counts.
TEST(BKNetOperationTest, SequentialRequestsReuseOneConnection) {
  LoopbackBackend::Options options;
  options.keepAlive = true;
  LoopbackBackend server(options);
  server.setDefaultReply("op", Reply::Result("1"));
  for (int i = 0; i < 5; ++i) {
    auto operation = RunToEnd<BKNetJSONRequestOperation>(SignedRequest(server.baseURL(), "op"));
    ASSERT_EQ(Describe(operation->error()), "");
  }
  EXPECT_EQ(server.requestCount("op"), 5u);
  EXPECT_EQ(server.connectionCount(), 1u);
}

// A plain httplib server is used because no signature is needed; after the redirect, the response
// URL must be the /new location, not the one requested.
TEST(BKNetOperationTest, RedirectsAreFollowed) {
  TestServer<> server;
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new");
  });
  server.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  auto operation =
      RunToEnd<BKNetJSONRequestOperation>(BKNetURLRequest(*BKNetURL::fromString(server.url("http", "/old"))));
  EXPECT_EQ(Describe(operation->error()), "");
  ASSERT_TRUE(operation->response());
  EXPECT_EQ(operation->response()->statusCode(), 200);
  EXPECT_EQ(operation->response()->URL().absoluteString(), server.url("http", "/new"));
}

// A self-signed certificate for 127.0.0.1, made fresh for the test.
struct SelfSignedCertificate {
  // Generates a P-256 key and a certificate with version field 2 (X.509 v3), serial 1, valid for
  // one hour from now. Its issuer is its own subject and it is signed with its own key, so no
  // trusted root vouches for it.
  SelfSignedCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  // The struct owns both the certificate and the key and frees them when the test scope ends.
  ~SelfSignedCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// Although the certificate's name matches the host, it does not chain to a trusted root, so the
// client must refuse it and report no response.
TEST(BKNetOperationTest, HTTPSRefusesAServerWhoseCertificateIsNotTrusted) {
  SelfSignedCertificate certificate;
  TestServer<httplib::SSLServer> server(certificate.cert, certificate.key);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  auto operation =
      RunToEnd<BKNetHTTPRequestOperation>(BKNetURLRequest(*BKNetURL::fromString(server.url("https", "/"))));
  ASSERT_TRUE(operation->error());
  EXPECT_EQ(operation->error()->domain, kBKNetURLErrorDomain);
  EXPECT_EQ(operation->error()->code, kBKNetURLErrorServerCertificateUntrusted);
  EXPECT_EQ(BKNetErrors::localizedDescription(*operation->error()),
            "The certificate for this server is invalid.");
  EXPECT_FALSE(operation->response());
}

// Serves a 64 KiB body whose first 16 KiB arrive at once and whose rest
// waits until the test releases it; honours "Range" unless told not to.
class PausableFileServer {
 public:
  static constexpr size_t kSize = 64 * 1024;
  static constexpr size_t kFirstPart = 16 * 1024;

  // The body repeats a–z, so a chunk that is misplaced or received twice changes the bytes and
  // fails the test's final comparison.
  explicit PausableFileServer(bool honourRange) : body_(kSize, '\0') {
    for (size_t i = 0; i < kSize; ++i) body_[i] = static_cast<char>('a' + i % 26);
    server_.server().Get("/file", [this, honourRange](const httplib::Request& req,
                                                      httplib::Response& res) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Every request's Range and If-Range values are logged, empty when absent, so the test can
        // check that the first request had neither and that the resume sent both.
        ranges_.push_back(req.get_header_value("Range"));
        ifRanges_.push_back(req.get_header_value("If-Range"));
      }
      // A fixed ETag gives the client a validator to send back as If-Range when it resumes.
      res.set_header("ETag", "\"v1\"");
      if (req.has_header("Range")) {
        // httplib itself answers a ranged request with 206 and that range;
        // forgetting the parsed ranges makes it send the whole body.
        if (!honourRange) const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content(body_, "application/octet-stream");
        return;
      }
      // The unranged first request streams through a content provider. At offset 0 it writes the
      // first 16 KiB at once; any later call blocks until released or for up to 20 seconds.
      res.set_content_provider(kSize, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body_.data(), kFirstPart);
                                 std::unique_lock<std::mutex> hold(lock_);
                                 released_.wait_for(hold, std::chrono::seconds(20),
                                                    [this] { return release_; });
                                 return false;  // the client has gone
                               });
    });
    server_.start();
  }
  // The destructor body runs before any member is destroyed, so setting release_ here unblocks a
  // provider that is still waiting before server_, declared last and therefore destroyed first, is
  // torn down.
  ~PausableFileServer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      release_ = true;
    }
    released_.notify_all();
  }

  std::string url() const { return server_.url("http", "/file"); }
  const std::string& body() const { return body_; }
  // Returns a copy taken under the lock, since handler threads append to the log concurrently.
  std::vector<std::string> ranges() {
    std::lock_guard<std::mutex> hold(lock_);
    return ranges_;
  }
  std::vector<std::string> ifRanges() {
    std::lock_guard<std::mutex> hold(lock_);
    return ifRanges_;
  }

 private:
  std::string body_;
  std::mutex lock_;
  std::condition_variable released_;
  bool release_ = false;                 // guarded by lock_
  std::vector<std::string> ranges_;      // guarded by lock_
  std::vector<std::string> ifRanges_;    // guarded by lock_
  TestServer<> server_;
};

// The parameter says whether the server honours the Range header on the resumed request.
class PauseResumeTest : public testing::TestWithParam<bool> {};

TEST_P(PauseResumeTest, ResumesTheDownloadWhereItStopped) {
  const bool honourRange = GetParam();
  PausableFileServer server(honourRange);
  std::vector<std::string> notifications;
  std::mutex lock;
  // The default center is shared by every operation, so each observer filters on this operation's
  // address.
  auto& center = BKNetNotificationCenter::defaultCenter();
  std::shared_ptr<BKNetHTTPRequestOperation> operation =
      BKNetHTTPRequestOperation::create(BKNetURLRequest(*BKNetURL::fromString(server.url())));
  // observe returns a closure tagged with the label; it captures operation by reference, and
  // operation is assigned before either observer is added.
  auto observe = [&](const char* what) {
    return [&, what](BKNetURLConnectionOperation& posted) {
      if (&posted != operation.get()) return;
      std::lock_guard<std::mutex> hold(lock);
      notifications.push_back(what);
    };
  };
  auto started = center.addObserver(kBKNetOperationDidStartNotification, observe("start"));
  auto finished = center.addObserver(kBKNetOperationDidFinishNotification, observe("finish"));

  std::condition_variable firstPartArrived;
  // The progress block only signals; the wait's predicate reads totalBytesRead itself, so a notify
  // that fires before the wait begins is not lost.
  operation->setDownloadProgressBlock([&](std::int64_t, std::int64_t total, std::int64_t) {
    std::lock_guard<std::mutex> hold(lock);
    if (total >= static_cast<std::int64_t>(PausableFileServer::kFirstPart)) {
      firstPartArrived.notify_all();
    }
  });
  operation->start();
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(firstPartArrived.wait_for(hold, std::chrono::seconds(10), [&] {
      return operation->totalBytesRead() >= static_cast<std::int64_t>(PausableFileServer::kFirstPart);
    }));
  }
  // Pausing after the first 16 KiB rewrites the request to ask for the remainder from byte 16384,
  // conditional on the ETag seen, and stops the current transfer without finishing the operation.
  operation->pause();
  EXPECT_TRUE(operation->isPaused());
  EXPECT_FALSE(operation->isFinished());
  EXPECT_EQ(operation->request().valueForHTTPHeaderField("Range"), "bytes=16384-");
  EXPECT_EQ(operation->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");

  operation->resume();
  operation->waitUntilFinished();
  center.removeObserver(started);
  center.removeObserver(finished);

  EXPECT_EQ(Describe(operation->error()), "");
  // A server that honours Range answers the resume with 206 and only the remaining 48 KiB; one
  // that ignores it sends 200 and the whole 64 KiB. Either way the operation must end with exactly
  // one copy of the body.
  EXPECT_EQ(operation->response()->statusCode(), honourRange ? 206 : 200);
  EXPECT_EQ(operation->responseData().size(), server.body().size());
  EXPECT_TRUE(operation->responseData() == server.body()) << "whole body, nothing twice";
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=16384-"}));
  EXPECT_EQ(server.ifRanges(), (std::vector<std::string>{"", "\"v1\""}));
  std::lock_guard<std::mutex> hold(lock);
  // Pause posts a finish and resume a second start, so a single pause yields two start/finish
  // pairs.
  EXPECT_EQ(notifications, (std::vector<std::string>{"start", "finish", "start", "finish"}));
}

INSTANTIATE_TEST_SUITE_P(Server, PauseResumeTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "HonoursRange" : "SendsWholeBodyAgain";
                         });

// Walks the operation through each state change and checks which calls are ignored in each state.
TEST(BKNetOperationTest, StateMovesOnlyAlongAllowedTransitions) {
  using State = BKNetURLConnectionOperation::State;
  LoopbackBackend server;
  server.enqueueReply("op", Reply::Result("1"));
  auto operation = BKNetHTTPRequestOperation::create(SignedRequest(server.baseURL(), "op"));
  EXPECT_EQ(operation->state(), State::kReady);
  operation->resume();  // not paused: ignored
  EXPECT_EQ(operation->state(), State::kReady);
  operation->pause();  // ready → paused
  EXPECT_EQ(operation->state(), State::kPaused);
  operation->start();  // paused operations do not start
  EXPECT_EQ(operation->state(), State::kPaused);
  operation->resume();  // paused → ready → executing
  operation->waitUntilFinished();
  EXPECT_EQ(operation->state(), State::kFinished);
  operation->pause();  // finished → nothing
  operation->start();
  EXPECT_EQ(operation->state(), State::kFinished);
  // Across all these calls, only one request reached the server.
  EXPECT_EQ(server.requestCount(), 1u);
}

// Cancelling while paused must move the operation to finished without any request being sent.
TEST(BKNetOperationTest, CancellingAPausedOperationFinishesIt) {
  LoopbackBackend server;
  auto operation = BKNetHTTPRequestOperation::create(SignedRequest(server.baseURL(), "op"));
  operation->pause();
  operation->cancel();
  operation->waitUntilFinished();
  EXPECT_EQ(operation->state(), BKNetURLConnectionOperation::State::kFinished);
  EXPECT_TRUE(operation->isCancelled());
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace humvolt
