// bkserver against peers that misbehave on the wire: malformed and
// oversized requests, peers that stall, and a server killed mid-write that
// starts again on the same data directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "tests/server/ServerFixture.hpp"
#include "tests/support/ChildProcess.hpp"

extern char** environ;

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// A raw TCP connection to the server, for bytes no HTTP client would send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{8, 0};  // under the server's read time-out
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // The reply's head: what arrives until a blank line, the peer closes or
  // the wait runs out.
  std::string receive() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while (out.find("\r\n\r\n") == std::string::npos &&
           (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
      out.append(buffer, n);
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class HostilePeerTest : public ServerFixture {
 protected:
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_;
  }
};

TEST_F(HostilePeerTest, MalformedAndOversizedRequestsAreAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string request;
    std::string statusLine;
  };
  const Case cases[] = {
      {"a declared length over the limit, unsigned",
       "POST /2/create HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n{}",
       "HTTP/1.1 413"},
      {"a declared length of 1 MiB and a byte",
       "POST /2/find HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n{", "HTTP/1.1 413"},
      {"an upload declared over the file limit",
       "POST /files/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
       "boundary=b\r\nContent-Length: 99999999999\r\n\r\n--b",
       "HTTP/1.1 413"},
      {"a length that is no number",
       "POST /2/create HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n{}", "HTTP/1.1 400"},
      {"a bad request line", "\x01\x02 / HTTP/9\r\n\r\n", "HTTP/1.1 400"},
      {"an unsigned command",
       "POST /2/get HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       "HTTP/1.1 401"},
      {"an unknown path", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    connection.send(c.request);
    std::string reply = connection.receive();
    EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << reply.substr(0, 200);
  }
  // Every line reads method, operation, class, status, time; a request
  // refused before routing names no operation of an earlier one and no
  // made-up time.
  std::regex line(R"(([A-Z]+|-) (\S+) (\S+) (\d{3}) (-|\d+\.\dms))");
  for (const std::string& text : logged()) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
    if (parts[5] == "-") {
      EXPECT_EQ(parts[2], "-") << text;
    }
    if (parts[5] != "-") {
      EXPECT_LT(std::stod(parts[5]), 60000) << text;
    }
  }
}

TEST_F(HostilePeerTest, PeersThatStallDoNotStopOthers) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the request waits out the stalled peers' read
  // time-outs (about 20 s), which neither the release nor the
  // AddressSanitizer build shows.
  GTEST_SKIP() << "stalled reads hold up other connections under ThreadSanitizer only";
#endif
  // More stalled peers than the thread pool of earlier versions had: each
  // holds a thread until its read time-out.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server_->port()));
    stalled.back()->send(i % 2 ? "POST /2/find HTTP/1.1\r\nHo"
                               : "POST /2/find HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  json found = result("find", {{"classname", "Nothing"}});
  EXPECT_EQ(found["results"], json::array());
}

// A bkserver process of its own over the fixture's data directory.
class ServerProcess {
 public:
  ServerProcess(const std::string& dataDirectory, int port) {
    std::string program = BuiltProgramPath("server/bkserver");
    std::vector<std::string> args = {program,
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--data",
                                     dataDirectory,
                                     "--app-id",
                                     ServerFixture::kAppId,
                                     "--client-key",
                                     ServerFixture::kClientKey};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() { killNow(); }
  bool started() const { return pid_ > 0; }
  void killNow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A free loopback port (there is a small chance another takes it first).
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(HostilePeerTest, KilledMidWriteItKeepsEveryAcknowledgedWriteAndStartsAgain) {
  server_.reset();  // the data directory is the child's now
  client_.reset();
  std::string data = dir_.file("data");
  int port = FreePort();
  ServerProcess child(data, port);
  ASSERT_TRUE(child.started());
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  client_->set_read_timeout(5, 0);

  // Two writers, each until the child dies under it; a stale partial upload
  // waits in the file directory as a killed upload leaves it.
  std::map<std::string, std::string> acknowledged[2];  // uuid → objectId, one per writer
  std::atomic<int> acknowledgements{0};
  std::atomic<bool> stop{false};
  auto writer = [&](int which) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    for (int i = 0; !stop && i < 5000; ++i) {
      Signed request;
      request.path = "/2/create";
      request.host = "127.0.0.1:" + std::to_string(port);
      std::string uuid = "w" + std::to_string(which) + "-" + std::to_string(i);
      request.body = json{{"classname", "Items"}, {"uuid", uuid}, {"data", {{"i", i}}}}.dump();
      auto response = client.Post(request.path.c_str(), {{"Authorization", authorization(request)}},
                                  request.body, request.contentType.c_str());
      if (!response) {
        if (stop) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still starting
        continue;
      }
      json reply = json::parse(response->body, nullptr, false);
      if (reply.contains("result")) {
        acknowledged[which][uuid] = reply["result"]["data"]["objectId"];
        ++acknowledgements;
      }
    }
  };
  std::thread first(writer, 0), second(writer, 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (acknowledgements < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.killNow();
  stop = true;
  first.join();
  second.join();
  ASSERT_GT(acknowledged[0].size() + acknowledged[1].size(), 0u);
  std::string leftover = data + "/files/.0123456789abcdef0123456789abcdef-x.part";
  std::ofstream(leftover) << "partial";
  std::filesystem::last_write_time(
      leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  startServer("");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/objects.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
  }
  std::map<std::string, int> stored;
  for (const json& item : everything("Items")) stored[item["objectId"]]++;
  for (const auto& writes : acknowledged) {
    for (const auto& [uuid, objectId] : writes) EXPECT_EQ(stored[objectId], 1) << uuid;
  }
  // A resent acknowledged write answers its first reply and adds nothing.
  const auto& acks = acknowledged[acknowledged[0].empty() ? 1 : 0];
  const auto& [uuid, objectId] = *acks.begin();
  size_t before = stored.size();
  json again = result("create", {{"classname", "Items"}, {"uuid", uuid}, {"data", {{"i", -1}}}});
  EXPECT_EQ(again["data"]["objectId"], objectId);
  EXPECT_EQ(everything("Items").size(), before);
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace humvolt::bkserver
