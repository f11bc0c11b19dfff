#pragma once

// LoopbackBackend: a stand-in for the backend's REST server, for tests of the
// transport, the commands and the runners. It listens on 127.0.0.1 on an
// ephemeral port from construction until destruction (or until its maximum
// lifetime runs out), serves on its own threads, records every request, and
// checks every request's OAuth signature with its own verifier (code of its
// own, not the client's signer).
//
//   LoopbackBackend server;                        // default credentials below
//   server.serverURL();  // "http://127.0.0.1:PORT"     (what setBackendServer takes)
//   server.baseURL();    // "http://127.0.0.1:PORT/2/"  (the HTTP client's base URL)
//
// Replies are scripted per operation (the path segment after /2/): queued
// replies are used first, one per request, in order; then the operation's
// default reply; an operation with neither gets 404.
//
//   server.enqueueReply("find", LoopbackBackend::Reply::Result(R"([{"a":1}])"));
//   server.setDefaultReply("find", LoopbackBackend::Reply::Error(101, "not found"));
//
//   Reply::Result(json)        200 application/json {"result":<json>}
//   Reply::Error(code, text)   200 application/json {"code":code,"error":"text"}
//                              (how the backend reports failed commands)
//   Reply::Status(status)      that status with a small JSON error body (401, 404, 500)
//   Reply::NotJSON()           200 application/json whose body is not JSON
//   Reply::WrongContentType()  200 text/html with an HTML body
//   Reply::Raw(status, contentType, body)
//   reply.delayedBy(seconds)   the same reply after a delay (time-out tests; the
//                              wait ends early when the server stops); a
//                              long delay makes a server that accepts the
//                              request and then stays silent
//   reply.chunked()            the same body sent in chunks without a
//                              "Content-Length" (the length is not known
//                              until the end)
//   server.serveFile("/files/a.png", bytes)   the file host: unsigned GETs of
//                                             that path get the bytes
//   reply.lostInTransit()      the command is applied (see below) but the client
//                              gets a 503 instead of the reply
//   LoopbackBackend::RefusedServerURL()   a server URL whose port has nothing
//                                         listening (refused connections)
//
// Resends: every reply that carries a result applies the request; requests
// whose parameters carry a "uuid" are counted per uuid (applicationCount).
// With setAnswerResentUuids(true), like the real server, a later request
// with an applied "uuid" is answered with the first result and is not
// applied again. (Off by default: tests that script several replies for one
// command rely on each being used.)
//
// Signatures: a request whose "Authorization" header does not verify against
// the server's application id and client key is answered 401 and recorded
// with signatureValid false and the reason in signatureProblem
// (setRequireSignature(false) answers it as scripted anyway). A nonce seen
// twice fails verification.
//
// Connections: by default every reply closes its connection, so the server
// stops at once; Options::keepAlive keeps connections open for reuse (then
// stopping may wait up to a second for idle connections to time out).
//
// Thread-safe: scripting and the recorded requests are guarded by a lock.
// Not copyable; the destructor stops the server and joins its threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/internal/BKValue.hpp"
#include "tests/support/LoopbackObjectStore.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace humvolt {

class LoopbackBackend {
 public:
  // Default credentials: 40 ASCII letters and digits each.
  static constexpr char kApplicationId[] = "LoopbackApplicationId0000000000000000001";
  static constexpr char kClientKey[] = "LoopbackClientKey00000000000000000000002";

  struct Options {
    std::string applicationId = kApplicationId;
    std::string clientKey = kClientKey;
    bool keepAlive = false;
    // The server stops by itself after this long, whatever the test does.
    double maxLifetimeSeconds = 120;
  };

  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    double delaySeconds = 0;
    bool sendChunked = false;
    bool lost = false;

    static Reply Result(const std::string& resultJSON);
    static Reply Error(long code, const std::string& message);
    static Reply Status(int status);
    static Reply NotJSON();
    static Reply WrongContentType();
    static Reply Raw(int status, std::string contentType, std::string body);
    Reply delayedBy(double seconds) const;
    Reply chunked() const;
    Reply lostInTransit() const;
  };

  struct Request {
    std::string method;
    std::string path;       // as sent, e.g. "/2/find"
    std::string operation;  // the segment after "/2/", "" for other paths
    std::string query;      // raw, without "?"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    int remotePort = 0;     // tells connections apart
    bool signatureValid = false;
    std::string signatureProblem;
    std::map<std::string, std::string> oauth;  // decoded Authorization parameters

    std::string header(const std::string& name) const;  // "" when absent; any case
    // The JSON body as a plain value (null when it is not JSON).
    BKValue params() const;
  };

  LoopbackBackend();
  explicit LoopbackBackend(Options options);
  ~LoopbackBackend();
  LoopbackBackend(const LoopbackBackend&) = delete;
  LoopbackBackend& operator=(const LoopbackBackend&) = delete;

  int port() const { return port_; }
  std::string serverURL() const;
  std::string baseURL() const;
  const Options& options() const { return options_; }

  void enqueueReply(const std::string& operation, Reply reply);
  void setDefaultReply(const std::string& operation, Reply reply);
  void setRequireSignature(bool require);
  // The file host: GET `path` (from "/", outside "/2/") answers 200 with
  // `body`, without checking a signature. Returns the file's URL.
  std::string serveFile(const std::string& path, std::string body,
                        std::string contentType = "application/octet-stream");
  void setAnswerResentUuids(bool answer);
  // Objects that answer "find" and "get" when no reply is scripted for them
  // (see LoopbackObjectStore.hpp).
  LoopbackObjectStore& objectStore() { return objectStore_; }

  std::vector<Request> requests() const;
  size_t requestCount() const;
  size_t requestCount(const std::string& operation) const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool waitForRequestCount(size_t count, double timeoutSeconds = 10) const;
  // How many times a command with this "uuid" was applied (0 or 1), and
  // every uuid applied so far with its count.
  size_t applicationCount(const std::string& uuid) const;
  std::map<std::string, size_t> applications() const;
  // Distinct client connections seen so far.
  size_t connectionCount() const;

  // A server URL on 127.0.0.1 whose port has nothing listening.
  static std::string RefusedServerURL();

  // Runs one request of each kind through a throwaway httplib server on a
  // thread that is joined before any other server thread starts, so that the
  // library's function-local statics are made before its worker threads
  // share them (the library is not built for ThreadSanitizer, which would
  // otherwise report their first use). Idempotent; every server of the test
  // support calls it first.
  static void PrepareHttpLibrary();

  // The verifier, for tests of the verifier itself: the problem with the
  // request's signature, or "" when it verifies.
  std::string verifySignature(const Request& request, const std::string& hostHeader);

 private:
  void serve();
  void handle(const httplib::Request& in, httplib::Response& out);
  Reply replyFor(const std::string& operation);
  void sleepUnlessStopping(double seconds);
  static bool IsAppliedReply(const Reply& reply);

  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread serverThread_;
  std::thread watchdog_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;                                 // guarded by lock_
  bool requireSignature_ = true;                          // guarded by lock_
  bool answerResentUuids_ = false;                        // guarded by lock_
  std::map<std::string, std::deque<Reply>> queued_;       // guarded by lock_
  std::map<std::string, Reply> defaults_;                 // guarded by lock_
  std::vector<Request> requests_;                         // guarded by lock_
  std::set<std::string> nonces_;                          // guarded by lock_
  std::set<int> remotePorts_;                             // guarded by lock_
  // The file host: path → (content type, body).
  std::map<std::string, std::pair<std::string, std::string>> files_;  // guarded by lock_
  std::map<std::string, Reply> appliedByUuid_;            // guarded by lock_
  std::map<std::string, size_t> applicationCounts_;       // guarded by lock_
  LoopbackObjectStore objectStore_;
};

}  // namespace humvolt
