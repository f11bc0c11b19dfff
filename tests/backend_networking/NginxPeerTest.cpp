// The stream client against a real nginx: identity, chunked and ranged
// bodies, each streamed to a file and compared byte for byte. The test starts
// nginx itself, as the current user, on a loopback port with a temporary
// prefix and its own configuration, and stops it at the end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "backend/internal/networking/BKHTTPCommand.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// The test needs this binary; SetUp skips when it is not executable.
constexpr char kNginx[] = "/usr/sbin/nginx";

// Binds port 0 on loopback so the kernel picks a free port, reads the number back with
// getsockname, then closes the socket so nginx can bind that port.
int FreeLoopbackPort() {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// True once something listens on the port; SetUp polls it to know nginx is ready.
bool Accepts(int port) {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

class NginxPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kNginx, X_OK) != 0) {
      GTEST_SKIP() << kNginx << " is not installed (Debian package nginx): no real peer to test";
    }
    port_ = FreeLoopbackPort();
    std::filesystem::create_directories(prefix_.file("www/chunked"));
    std::filesystem::create_directories(prefix_.file("tmp"));
    // A fixed seed makes the random identity body the same on every run.
    std::mt19937 random(7);
    // 3145745 bytes of random data, compared whole and in two ranges below.
    body_.resize(3 * 1024 * 1024 + 17);
    for (char& c : body_) c = static_cast<char>(random());
    // SSI output has no length, so nginx sends it chunked; "<" is avoided so
    // that nothing in it reads as a directive.
    chunkedBody_ = std::string(700000, 'c') + "middle" + std::string(300000, 'e');
    prefix_.write("www/identity.bin", body_);
    prefix_.write("www/chunked/page.html", chunkedBody_);
    const passwd* user = ::getpwuid(::geteuid());
    std::string p = prefix_.path();
    // The configuration keeps every path nginx writes under the prefix; a user line is added only
    // when running as root, naming the effective user.
    prefix_.write("nginx.conf",
                  (::geteuid() == 0 ? "user " + std::string(user ? user->pw_name : "root") + ";\n"
                                    : std::string()) +
                      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                      "pid " +
                      p + "/nginx.pid;\nerror_log " + p +
                      "/error.log;\n"
                      "events { worker_connections 64; }\n"
                      "http {\n"
                      "  access_log off;\n"
                      "  client_body_temp_path " +
                      p +
                      "/tmp/body;\n"
                      "  proxy_temp_path " +
                      p +
                      "/tmp/proxy;\n"
                      "  fastcgi_temp_path " +
                      p +
                      "/tmp/fastcgi;\n"
                      "  uwsgi_temp_path " +
                      p +
                      "/tmp/uwsgi;\n"
                      "  scgi_temp_path " +
                      p +
                      "/tmp/scgi;\n"
                      "  server {\n"
                      "    listen 127.0.0.1:" +
                      std::to_string(port_) +
                      ";\n"
                      "    root " +
                      p +
                      "/www;\n"
                      "    location /chunked/ { ssi on; }\n"
                      "  }\n"
                      "}\n");
    // The child replaces itself with nginx running in the foreground (daemon off), so child_ is
    // nginx's own pid; exit code 127 reports a failed exec.
    child_ = ::fork();
    if (child_ == 0) {
      ::execl(kNginx, kNginx, "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
    // Polls every 20 ms for up to 10 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(port_)) {
      int status;
      // An early exit is reaped here; child_ is reset so TearDown does not signal a pid already
      // waited for.
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        FAIL() << "nginx exited at start: " << prefix_.read("error.log");
      }
      if (std::chrono::steady_clock::now() > deadline) FAIL() << "nginx did not start listening";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void TearDown() override {
    // SIGTERM, then a blocking wait, so nginx has ended before the fixture's directories are
    // destroyed.
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    }
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDir prefix_;
  TempDir downloads_;
  int port_ = 0;
  pid_t child_ = -1;
  std::string body_;
  std::string chunkedBody_;
};

TEST_F(NginxPeerTest, DownloadsIdentityChunkedAndRangedBodies) {
  struct Case {
    const char* what;
    std::string path;
    std::string range;  // "" for none
    int status;
    std::string expected;
    bool chunked;
  };
  // Ranges are inclusive: bytes=1000-200999 is 200000 bytes from offset 1000, and bytes=-4096 is
  // the last 4096 bytes of the file.
  const std::vector<Case> cases = {
      {"identity", "/identity.bin", "", 200, body_, false},
      {"chunked", "/chunked/page.html", "", 200, chunkedBody_, true},
      {"ranged", "/identity.bin", "bytes=1000-200999", 206, body_.substr(1000, 200000), false},
      {"ranged to the end", "/identity.bin", "bytes=-4096", 206, body_.substr(body_.size() - 4096),
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto command = BKHTTPCommand::getCommandWithURL(url(test.path));
    if (!test.range.empty()) command->requestHeaders().addHeader("Range", test.range);
    std::string target = downloads_.file(std::string(test.what) + ".out");
    command->response()->streamBodyToPath(target);
    command->send();
    ASSERT_EQ(command->status(), BKHTTPCommand::kSuccess)
        << (command->networkError() ? command->networkError()->description : "");
    EXPECT_EQ(command->response()->headers().getStatusCode(), test.status);
    EXPECT_EQ(command->response()->isChunked(), test.chunked);
    // EXPECT_TRUE on the comparison reports a mismatch without printing bodies of megabytes.
    EXPECT_TRUE(downloads_.read(std::string(test.what) + ".out") == test.expected);
  }

  auto missing = BKHTTPCommand::getCommandWithURL(url("/nothing-here"));
  missing->response()->streamBodyToPath(downloads_.file("missing.out"));
  missing->send();
  // A 404 ends the command as an HTTP error, not a network error, and leaves no file at the
  // target.
  EXPECT_EQ(missing->status(), BKHTTPCommand::kHTTPError);
  EXPECT_EQ(missing->response()->headers().getStatusCode(), 404);
  EXPECT_FALSE(std::filesystem::exists(downloads_.file("missing.out")));
}

}  // namespace
}  // namespace humvolt
