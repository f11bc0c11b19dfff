// The stream client end to end against scripted loopback servers: replies of
// every shape, servers that reset or stall, cancellation, uploads.
#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backend/internal/networking/BKHTTPCommand.hpp"
#include "backend/internal/networking/BKHTTPCommandDelegate.hpp"
#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "tests/support/ScriptedHTTPServer.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

using Server = ScriptedHTTPServer;

// Lists the names of the entries in the temporary directory, used to check that nothing but a
// finished download is left behind.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Builds a GET command with a time-out. The default of 5 is overridden where a test needs a longer
// or shorter wait.
std::shared_ptr<BKHTTPCommand> Get(const std::string& url, double timeout = 5) {
  auto command = BKHTTPCommand::getCommandWithURL(url);
  command->setTimeout(timeout);
  return command;
}

// A scripted server reply and the outcome it should produce. Which of the two expectation fields
// applies depends on status.
struct Case {
  const char* what;
  Server::Action action;
  std::int32_t status;
  std::string body;        // for status 1 and 2
  std::string errorStart;  // for status 3: the start of the error's description
};

std::vector<Case> Cases() {
  // At 300000 bytes the body cannot arrive in one read, and the chunked case splits it into pieces
  // of 4000.
  const std::string big(300000, 'b');
  Server::Action reset;
  // Promises 1000 body bytes, sends 100, pauses 0.2 seconds, then resets the connection mid-body.
  reset.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'r');
  reset.stallSeconds = 0.2;
  reset.reset = true;
  Server::Action stall;
  // Also promises 1000 bytes and sends 100, then stays silent for 10 seconds, far longer than the
  // 0.5 second time-out this case gets.
  stall.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 's');
  stall.stallSeconds = 10;
  Server::Action garbage;
  // Bytes that do not form an HTTP status line, so parsing fails on the first line.
  garbage.bytes = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
  Server::Action shortBody;
  // Declares 10 body bytes but sends only "hello" (5), which gives the "5 of 10" message.
  shortBody.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello";
  return {
      {"identity", Server::Reply(200, big), BKHTTPCommand::kSuccess, big, ""},
      {"chunked", Server::Chunked(200, big, 4000), BKHTTPCommand::kSuccess, big, ""},
      {"404 is an HTTP error", Server::Reply(404, "gone", "text/plain"), BKHTTPCommand::kHTTPError,
       "gone", ""},
      {"malformed status line", garbage, BKHTTPCommand::kStreamError, "",
       "malformed status line \"SSH-2.0"},
      {"body shorter than its length", shortBody, BKHTTPCommand::kStreamError, "",
       "the connection closed after 5 of 10 body bytes"},
      {"reset mid-body", reset, BKHTTPCommand::kStreamError, "",
       "the connection failed while reading the reply"},
      {"server stops sending", stall, BKHTTPCommand::kStreamError, "",
       "the server sent nothing for 0.5 seconds"},
  };
}

TEST(HTTPCommandTest, OutcomesOfEveryKindOfReply) {
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.what);
    Server server([&](const Server::Request&) { return test.action; });
    TempDir dir;
    // Each reply is fetched twice, once into memory and once streamed to a file, and the two paths
    // must agree on status and error.
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(toFile ? "streamed to a file" : "in memory");
      // Only the stalling server is given a short time-out; the others get
      // one no loaded machine reaches.
      const bool stalls = test.errorStart.starts_with("the server sent nothing");
      // Only the stall case depends on the time-out. Giving it 0.5 seconds keeps the test short,
      // and the matching error text "0.5 seconds" comes from this value.
      auto command = Get(server.url("/f/x.bin"), stalls ? 0.5 : 20);
      // When streaming to a file, the body check below still reads responseData, so the body must
      // stay readable in memory too.
      if (toFile) command->response()->streamBodyToPath(dir.file("x.bin"));
      command->send();
      EXPECT_EQ(command->status(), test.status);
      if (test.status == BKHTTPCommand::kStreamError) {
        ASSERT_TRUE(command->networkError());
        EXPECT_TRUE(command->networkError()->description.starts_with(test.errorStart))
            << command->networkError()->description;
      } else {
        EXPECT_FALSE(command->networkError());
        EXPECT_EQ(command->response()->responseData(), test.body);
      }
      // Only a complete successful body is ever written at the target.
      EXPECT_EQ(Names(dir), toFile && test.status == BKHTTPCommand::kSuccess
                                ? std::vector<std::string>{"x.bin"}
                                : std::vector<std::string>{});
      // Removes a finished download so that the next pass's directory check starts from an empty
      // directory.
      std::filesystem::remove(dir.file("x.bin"));
    }
  }
  // Every command, whatever its outcome, must have ended the network activity it started, or the
  // counter stays above zero.
  EXPECT_EQ(BKNetworkingUtils::networkActivityCount(), 0);
}

TEST(HTTPCommandTest, RequestHeadAsSent) {
  Server server([](const Server::Request&) { return Server::Reply(200, "ok"); });
  auto command = Get(server.url("/a%20b/c.png?size=2"));
  // With persistent connections off, the request is sent with "connection: close".
  command->setUsePersistentConnection(false);
  command->send();
  ASSERT_EQ(server.requestCount(), 1u);
  Server::Request request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  // The percent-escaped path and query are sent exactly as given, not decoded or escaped again.
  EXPECT_EQ(request.target, "/a%20b/c.png?size=2");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("accept-encoding"), "identity");
  // Accept-Encoding is identity, so the server sends no compressed bodies.
  EXPECT_EQ(request.header("connection"), "close");
  EXPECT_TRUE(request.header("user-agent").find("(DoderAdu, ") != std::string::npos);
}

TEST(HTTPCommandTest, ConnectionFailuresAndUnsupportedURLs) {
  struct Failure {
    std::string url;
    std::string errorStart;
  };
  // A port that was just free has nothing listening.
  int freePort;
  {
    // The probe server closes when this block ends, leaving its port free with nothing listening.
    Server probe([](const Server::Request&) { return Server::Action(); });
    freePort = probe.port();
  }
  // https URLs and text that is not a URL fail before any connection with the same message,
  // because only plain http is fetched.
  const std::vector<Failure> failures = {
      {"http://127.0.0.1:" + std::to_string(freePort) + "/x", "could not connect to"},
      {"https://127.0.0.1/x", "the stream client only fetches plain http:// URLs"},
      {"not a url", "the stream client only fetches plain http:// URLs"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.url);
    auto command = Get(failure.url);
    command->send();
    EXPECT_EQ(command->status(), BKHTTPCommand::kStreamError);
    ASSERT_TRUE(command->networkError());
    EXPECT_TRUE(command->networkError()->description.starts_with(failure.errorStart))
        << command->networkError()->description;
  }
}

// A cancel from another thread must end a stalled transfer and release waitUntilFinishedFor long
// before the 30 second time-out.
TEST(HTTPCommandTest, CancelEndsTheCommandAndWakesTheWaiter) {
  Server::Action stall;
  // Promises 10 body bytes, sends 3, then stalls, so the command is stuck mid-body when the cancel
  // arrives.
  stall.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel";
  stall.stallSeconds = 10;
  Server server([&](const Server::Request&) { return stall; });
  TempDir dir;
  auto command = Get(server.url("/slow"), 30);
  command->response()->streamBodyToPath(dir.file("slow"));
  command->sendInBackground();
  while (server.requestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The cancel comes 50 ms after the server has seen the request, so it lands while the command is
  // blocked reading the body.
  std::thread canceller([command] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    command->cancel();
  });
  // Five seconds is enough only because the cancel wakes the waiter. The 30 second time-out would
  // otherwise keep it waiting.
  EXPECT_TRUE(command->waitUntilFinishedFor(5));
  canceller.join();
  EXPECT_EQ(command->status(), BKHTTPCommand::kCancelled);
  EXPECT_TRUE(command->isCancelled());
  EXPECT_EQ(Names(dir), std::vector<std::string>{});

  // Cancelled before it was sent: finishes without any traffic.
  auto unsent = Get(server.url("/never"));
  // Cancelling before sendInBackground makes the command finish as cancelled without connecting,
  // so the server's count stays at 1.
  unsent->cancel();
  unsent->sendInBackground();
  EXPECT_TRUE(unsent->waitUntilFinishedFor(5));
  EXPECT_EQ(unsent->status(), BKHTTPCommand::kCancelled);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTPCommandTest, MultipartUploadIsSentWholeWithProgress) {
  Server server(
      [](const Server::Request&) { return Server::Reply(201, "{}", "application/json"); });
  std::string file(300000, 'u');
  auto body = std::make_shared<BKMultipartRequest>();
  body->appendPartWithName("key", "value");
  body->appendPartWithNameStream("file", std::make_shared<std::istringstream>(file),
                                 static_cast<std::int64_t>(file.size()));
  auto command = BKHTTPCommand::postCommandWithURL(server.url("/upload"));
  command->setRequest(body);
  // The progress block is guarded by a lock because it may be called on a thread other than the
  // test thread.
  std::mutex progressLock;
  std::vector<int> progress;
  command->setUploadProgressBlock([&](int percent) {
    std::lock_guard<std::mutex> hold(progressLock);
    progress.push_back(percent);
  });
  command->send();
  EXPECT_EQ(command->status(), BKHTTPCommand::kSuccess);
  ASSERT_EQ(server.requestCount(), 1u);
  Server::Request request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"),
            "multipart/form-data; boundary=Backend+0xDeadBEEF15BAADF00D");
  // The bytes received equal the length the body reported before sending, so the Content-Length
  // the body reported was exact.
  EXPECT_EQ(request.body.size(), static_cast<std::size_t>(body->length()));
  // The streamed 300000-byte part must arrive intact between its part header and the next
  // boundary.
  EXPECT_NE(request.body.find("name=\"file\"\r\n\r\n" + file + "\r\n--Backend"), std::string::npos);
  std::lock_guard<std::mutex> hold(progressLock);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // Progress values must never go down and must end at 100.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Routes every connection to one loopback port.
class LoopbackDelegate final : public BKHTTPCommandDelegate {
 public:
  explicit LoopbackDelegate(int port) : port_(port) {}
  void connectToUrl(const BKNetURL&, const std::shared_ptr<Socket>& socket,
                    ConnectHandler done) override {
    socket->async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)},
                          [done](const std::error_code& error) { done(error); });
  }

 private:
  const int port_;
};

TEST(HTTPCommandTest, ADelegateRegisteredForAHostOpensItsConnections) {
  Server server([](const Server::Request&) { return Server::Reply(200, "via delegate"); });
  auto delegate = std::make_shared<LoopbackDelegate>(server.port());
  auto url = BKNetURL::fromString("http://files.example.test/a.bin");
  ASSERT_TRUE(url);
  // Registers this delegate for the URL's host. delegateForURL then returns it for any command to
  // that URL.
  delegate->delegateForHost(*url);
  EXPECT_EQ(BKHTTPCommandDelegate::delegateForURL(*url), delegate);
  auto command = Get(url->absoluteString());
  command->send();
  EXPECT_EQ(command->status(), BKHTTPCommand::kSuccess);
  EXPECT_EQ(command->response()->responseData(), "via delegate");
  ASSERT_EQ(server.requestCount(), 1u);
  // The connection goes to the loopback server, but the Host header still names the URL's own
  // host.
  EXPECT_EQ(server.requests()[0].header("host"), "files.example.test");

  // After detach, lookups for the host no longer return this delegate.
  delegate->detach();
  EXPECT_NE(BKHTTPCommandDelegate::delegateForURL(*url), delegate);
}

}  // namespace
}  // namespace humvolt
