#pragma once

// ScriptedHTTPServer: a loopback HTTP/1.1 server for tests of the stream
// client and the file host. It speaks raw bytes, so a test scripts any reply:
// well-formed, garbage, a stall, or a connection reset in the middle of a
// body. Each connection carries one request; the reply is what the handler
// returns for it.
//
//   ScriptedHTTPServer server([](const ScriptedHTTPServer::Request& request) {
//     return ScriptedHTTPServer::Reply(200, "hello", "text/plain");
//   });
//   server.url("/files/a.png");   // "http://127.0.0.1:PORT/files/a.png"
//
// Listens on 127.0.0.1 on an ephemeral port from construction until
// destruction (or maxLifetimeSeconds); serves each connection on its own
// thread, all joined by the destructor. Stalls end early when it stops.
// Thread-safe: the recorded requests are guarded by a lock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace humvolt {

class ScriptedHTTPServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // as sent, e.g. "/files/a.png?x=1"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const;  // "" when absent
  };

  // What to do with one connection once its request has been read.
  struct Action {
    std::string bytes;                        // sent first
    std::shared_ptr<const std::string> tail;  // then these (large shared bodies)
    double stallSeconds = 0;                  // then keep the connection open, silent
    bool reset = false;                       // then reset it instead of closing
  };
  using Handler = std::function<Action(const Request&)>;

  // A complete reply with a Content-Length.
  static Action Reply(int status, const std::string& body,
                      const std::string& contentType = "application/octet-stream");
  // A complete reply in the chunked coding, in chunks of `chunkSize` bytes.
  static Action Chunked(int status, const std::string& body, std::size_t chunkSize,
                        const std::string& contentType = "application/octet-stream");
  // The chunked coding of `body` (without the head).
  static std::string ChunkedBody(const std::string& body, std::size_t chunkSize);

  explicit ScriptedHTTPServer(Handler handler, double maxLifetimeSeconds = 120);
  ~ScriptedHTTPServer();
  ScriptedHTTPServer(const ScriptedHTTPServer&) = delete;
  ScriptedHTTPServer& operator=(const ScriptedHTTPServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;
  std::size_t requestCount() const;

 private:
  void acceptLoop();
  void serve(int client);
  void sleepUnlessStopping(double seconds);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  double maxLifetimeSeconds_;

  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::vector<Request> requests_;         // guarded by lock_
  std::vector<std::thread> connections_;  // guarded by lock_
};

}  // namespace humvolt
