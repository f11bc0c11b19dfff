#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace humvolt::bkserver {

class CommandHandler;
class FaultInjector;
class FileHost;
class RequestVerifier;
class SqliteStore;

// bkserver's HTTP front: "POST /2/OPERATION" with a signed JSON command,
// "POST /files/upload" (multipart, with an upload grant), "GET
// /files/NAME". Serves on cpp-httplib's thread pool with keep-alive,
// request size limits and read/write time-outs; logs one line per request.
// start() and stop() are called from one thread; handlers run on the pool.
class HttpServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 2337;  // 0: any free port
    std::string dataDirectory;
    std::string applicationId;
    std::string clientKey;
    std::string faults;  // FaultInjector spec; empty for none
    std::uint64_t faultSeed = 1;
    size_t threads = 32;  // each open connection holds one while it is served
    size_t maxCommandBytes = 1024 * 1024;
    int readTimeoutSeconds = 10;
    int writeTimeoutSeconds = 10;
    int keepAliveSeconds = 5;
    std::string synchronous = "FULL";
    // Receives each request's log line; stderr when empty.
    std::function<void(const std::string&)> log;
  };

  // Opens the data directory's store; throws std::runtime_error or
  // std::invalid_argument (bad fault spec).
  explicit HttpServer(Options options);
  ~HttpServer();

  // Binds and serves on a thread of its own. False when the address cannot
  // be bound.
  bool start();
  // The bound port (after start).
  int port() const { return port_; }
  // Blocks until the server stops.
  void wait();
  void stop();

  SqliteStore& store() { return *store_; }

 private:
  void routes();
  void logLine(const std::string& line);

  Options options_;
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<FileHost> files_;
  std::unique_ptr<CommandHandler> handler_;
  std::unique_ptr<RequestVerifier> verifier_;
  std::unique_ptr<FaultInjector> faults_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace humvolt::bkserver
