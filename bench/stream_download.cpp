// Downloading a 100 MB file from a loopback server to disk: the stream
// client (BKHTTPCommand streaming the body to a file) next to the curl
// command-line tool fetching the same file from the same server, for an
// identity body and a chunked one. Pairs are named <Benchmark>/ours and
// <Benchmark>/peer so that the ratio script can pair them.
//
// The server lives in this program: it sends a prepared file (the body, or
// its chunked encoding in 32 KiB chunks) with sendfile, so both clients get
// the same bytes at the same cost. The counter max_rss_growth_mb shows that
// the client's memory stays flat: the body is never held whole.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/internal/networking/BKHTTPCommand.hpp"
#include "bench/support/ScratchDirectory.hpp"

extern char** environ;

namespace humvolt {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kBodyBytes = 100 * 1000 * 1000;
constexpr std::size_t kChunkBytes = 32 * 1024;

// Writes the body file and its chunked encoding once, then serves
// "/identity" and "/chunked" on 127.0.0.1, one thread per connection.
class FileServer {
 public:
  static FileServer& instance() {
    static FileServer* server = new FileServer();
    return *server;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string outputPath(const std::string& name) const { return directory_ + "/" + name; }

 private:
  FileServer() {
    // The 200 MB of files go when the program ends.
    directory_ = MakeScratchDirectory("humvolt-bench-stream");
    std::vector<char> block(1 << 20);
    std::mt19937 random(11);
    for (char& c : block) c = static_cast<char>(random());
    {
      std::ofstream identity(directory_ + "/identity.body", std::ios::binary);
      std::ofstream chunked(directory_ + "/chunked.body", std::ios::binary);
      std::size_t written = 0;
      while (written < kBodyBytes) {
        std::size_t size = std::min(kChunkBytes, kBodyBytes - written);
        const char* bytes = block.data() + (written % (block.size() - kChunkBytes));
        identity.write(bytes, static_cast<std::streamsize>(size));
        char line[32];
        int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
        chunked.write(line, length);
        chunked.write(bytes, static_cast<std::streamsize>(size));
        chunked.write("\r\n", 2);
        written += size;
      }
      chunked.write("0\r\n\r\n", 5);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] {
      while (true) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) std::thread([this, client] { serve(client); }).detach();
      }
    }).detach();
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::close(client);
        return;
      }
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const bool chunked = request.starts_with("GET /chunked ");
    std::string path = directory_ + (chunked ? "/chunked.body" : "/identity.body");
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    ::fstat(file, &status);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n"
                    : "Content-Length: " + std::to_string(status.st_size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok =
        ::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    off_t offset = 0;
    while (ok && offset < status.st_size) {
      ssize_t sent =
          ::sendfile(client, file, &offset, static_cast<std::size_t>(status.st_size - offset));
      if (sent <= 0) ok = false;
    }
    ::close(file);
    ::shutdown(client, SHUT_WR);
    pollfd waiting{client, POLLIN, 0};
    while (::poll(&waiting, 1, 2000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  std::string directory_;
  int listener_ = -1;
  int port_ = 0;
};

double MaxRSSMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Ours(benchmark::State& state, const std::string& path) {
  FileServer& server = FileServer::instance();
  const std::string out = server.outputPath("ours.out");
  const double rssBefore = MaxRSSMegabytes();
  for (auto _ : state) {
    auto command = BKHTTPCommand::getCommandWithURL(server.url(path));
    command->setTimeout(60);
    command->response()->streamBodyToPath(out);
    command->send();
    if (command->status() != BKHTTPCommand::kSuccess || fs::file_size(out) != kBodyBytes) {
      state.SkipWithError("stream download failed");
      break;
    }
    fs::remove(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
  state.counters["max_rss_growth_mb"] = MaxRSSMegabytes() - rssBefore;
}

void Peer(benchmark::State& state, const std::string& path) {
  FileServer& server = FileServer::instance();
  const std::string out = server.outputPath("peer.out");
  const std::string url = server.url(path);
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    pid_t child;
    int status = -1;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        fs::file_size(out) != kBodyBytes) {
      state.SkipWithError("curl download failed");
      break;
    }
    fs::remove(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

// Interleave the pairs' repetitions (--benchmark_enable_random_interleaving)
// on a busy machine so that both see the same load.
const bool registered = [] {
  for (const auto& [name, path] :
       {std::pair<const char*, const char*>{"StreamDownloadIdentity", "/identity"},
        {"StreamDownloadChunked", "/chunked"}}) {
    std::string resource = path;
    benchmark::RegisterBenchmark((std::string(name) + "/ours").c_str(),
                                 [resource](benchmark::State& state) { Ours(state, resource); })
        ->Iterations(3)
        ->Repetitions(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(name) + "/peer").c_str(),
                                 [resource](benchmark::State& state) { Peer(state, resource); })
        ->Iterations(3)
        ->Repetitions(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace humvolt
