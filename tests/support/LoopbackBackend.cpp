#include "tests/support/LoopbackBackend.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// --- The verifier's own OAuth 1.0 code (RFC 5849), kept apart from the
// client's signer on purpose.

std::string Encode(const std::string& text) {
  // Percent-encodes every byte but letters, digits and -._~ as uppercase %XX: a space gives "%20"
  // and '&' gives "%26", the form the signature base string needs.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Turns %XX with two hex digits into its byte and, with plusIsSpace, '+' into a space; a '%'
// lacking two hex digits stays as is. With plusIsSpace, "a%2Bb+c" gives "a+b c".
std::string Decode(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (plusIsSpace && text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Adds each pair of an &-separated form to `into`, decoded with '+' as space: empty pairs are
// skipped, a pair with no '=' gets an empty value, and a name seen again overwrites the earlier
// value, one already in `into` included.
void ParseForm(const std::string& text, std::map<std::string, std::string>& into) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string name = pair.substr(0, equals);
      std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
      into[Decode(name, true)] = Decode(value, true);
    }
    start = end + 1;
  }
}

// OAuth k1="v1", k2="v2" → decoded map; nothing when malformed.
std::optional<std::map<std::string, std::string>> ParseAuthorization(const std::string& header) {
  const std::string prefix = "OAuth ";
  // The "OAuth " prefix must match exactly, case included.
  if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::map<std::string, std::string> parameters;
  size_t i = prefix.size();
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    if (i >= header.size()) break;
    size_t equals = header.find('=', i);
    // Each parameter must be name="value"; a missing '=', opening quote or closing quote rejects
    // the whole header. Values decode with '+' kept, so a="x%20y" gives a = "x y".
    if (equals == std::string::npos || equals + 1 >= header.size() || header[equals + 1] != '"') {
      return std::nullopt;
    }
    size_t close = header.find('"', equals + 2);
    if (close == std::string::npos) return std::nullopt;
    parameters[Decode(header.substr(i, equals - i), false)] =
        Decode(header.substr(equals + 2, close - equals - 2), false);
    i = close + 1;
  }
  // A bare "OAuth " with no parameters yields an empty map, not nothing.
  return parameters;
}

// HMAC-SHA1 of text under key, base64-encoded: the 20-byte digest becomes 28 characters, well
// inside the 64-byte buffer.
std::string HmacSha1Base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(written));
}

// Polls every 100 µs until the server reports running, and after 10 seconds returns without error
// either way.
void WaitUntilRunning(httplib::Server& server) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// ASCII lowercase, used on header names so lookups ignore case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// --- Replies -------------------------------------------------------------

LoopbackBackend::Reply LoopbackBackend::Reply::Result(const std::string& resultJSON) {
  // Wraps resultJSON as {"result":...} with status 200, the shape IsAppliedReply counts as
  // applied.
  return Raw(200, "application/json", "{\"result\":" + resultJSON + "}");
}

// A service error still has HTTP status 200, with code and message in the body; the message goes
// between quotes as given.
LoopbackBackend::Reply LoopbackBackend::Reply::Error(long code, const std::string& message) {
  return Raw(200, "application/json",
             "{\"code\":" + std::to_string(code) + ",\"error\":\"" + message + "\"}");
}

// A bare HTTP status whose body names it, so Status(503) carries "loopback status 503"; replyFor
// falls back to Status(404).
LoopbackBackend::Reply LoopbackBackend::Reply::Status(int status) {
  return Raw(status, "application/json",
             "{\"error\":\"loopback status " + std::to_string(status) + "\"}");
}

LoopbackBackend::Reply LoopbackBackend::Reply::NotJSON() {
  return Raw(200, "application/json", "this is { not JSON");
}

LoopbackBackend::Reply LoopbackBackend::Reply::WrongContentType() {
  return Raw(200, "text/html", "<html><body>maintenance</body></html>");
}

LoopbackBackend::Reply LoopbackBackend::Reply::Raw(int status, std::string contentType,
                                                   std::string body) {
  Reply reply;
  reply.status = status;
  reply.contentType = std::move(contentType);
  reply.body = std::move(body);
  return reply;
}

// A lost reply is still applied and remembered by handle, which then answers 503 in its place.
LoopbackBackend::Reply LoopbackBackend::Reply::lostInTransit() const {
  Reply reply = *this;
  reply.lost = true;
  return reply;
}

// A reply that carries a result: the command took effect on the server.
bool LoopbackBackend::IsAppliedReply(const Reply& reply) {
  // Only a 200 with a JSON content type can count as applied.
  if (reply.status != 200 || reply.contentType != "application/json") return false;
  // Only a body that may hold a result is parsed (a failed parse logs).
  if (reply.body.find("\"result\"") == std::string::npos) return false;
  BKValue body = BKInternalUtils::parseJSON(reply.body);
  // The parsed body must be an object holding "result" and no "error".
  return body.isMap() && body.map()->contains("result") && !body.map()->contains("error");
}

// The delay is slept after the request is recorded and lock_ released, and ends early when the
// server stops.
LoopbackBackend::Reply LoopbackBackend::Reply::delayedBy(double seconds) const {
  Reply reply = *this;
  reply.delaySeconds = seconds;
  return reply;
}

// The body then goes in 4096-byte chunks with chunked transfer encoding.
LoopbackBackend::Reply LoopbackBackend::Reply::chunked() const {
  Reply reply = *this;
  reply.sendChunked = true;
  return reply;
}

// --- Requests ------------------------------------------------------------

std::string LoopbackBackend::Request::header(const std::string& name) const {
  // Names are looked up lowercased, matching the lowercased keys handle stores; a missing header
  // gives an empty string.
  auto it = headers.find(Lower(name));
  return it == headers.end() ? "" : it->second;
}

// Parses the body as JSON; handle takes "uuid" from it and hands it to the object store.
BKValue LoopbackBackend::Request::params() const { return BKInternalUtils::parseJSON(body); }

// --- Server --------------------------------------------------------------

LoopbackBackend::LoopbackBackend() : LoopbackBackend(Options()) {}

// Once per process, starts a throwaway server that runs tasks on the accepting thread and closes
// each connection after one request. It sends that server a gzip-accepting POST and a ranged
// gzip/deflate GET, each answered with 256 bytes, then stops it and joins its thread. The
// constructor calls this before any real server exists.
void LoopbackBackend::PrepareHttpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct InlineTaskQueue : httplib::TaskQueue {
      void enqueue(std::function<void()> task) override { task(); }
      void shutdown() override {}
    };
    httplib::Server server;
    server.new_task_queue = [] { return new InlineTaskQueue(); };
    server.set_keep_alive_max_count(1);
    auto reply = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(256, 'x'), "application/json");
    };
    server.Get(".*", reply);
    server.Post(".*", reply);
    int port = server.bind_to_any_port("127.0.0.1");
    // The thread captures server by reference and is joined before server leaves scope.
    std::thread serving([&] { server.listen_after_bind(); });
    WaitUntilRunning(server);
    httplib::Client client("127.0.0.1", port);
    client.Post("/warm-up", {{"Accept-Encoding", "gzip"}}, "{}", "application/json");
    client.Get("/warm-up", {{"Range", "bytes=1-"}, {"Accept-Encoding", "gzip, deflate"}});
    server.stop();
    serving.join();
  });
}

// The comma expression runs PrepareHttpLibrary before options_ is initialised and before server_
// is made, so every backend has the library prepared first.
LoopbackBackend::LoopbackBackend(Options options)
    : options_((PrepareHttpLibrary(), std::move(options))),
      server_(std::make_unique<httplib::Server>()) {
  // Without keepAlive each connection serves a single request; with it, up to 100.
  server_->set_keep_alive_max_count(options_.keepAlive ? 100 : 1);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  auto handler = [this](const httplib::Request& in, httplib::Response& out) { handle(in, out); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  // A port of 0 or less means nothing was bound, and construction then throws.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackBackend: cannot bind to 127.0.0.1");
  serverThread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so the destructor must not
  // come before it.
  WaitUntilRunning(*server_);
  // Waits on changed_ until stopping_ is set or the lifetime passes. Only on timeout does it set
  // stopping_, wake delayed replies sleeping in sleepUnlessStopping, release lock_ and stop the
  // server.
  watchdog_ = std::thread([this] {
    std::unique_lock<std::mutex> hold(lock_);
    auto lifetime = std::chrono::duration<double>(options_.maxLifetimeSeconds);
    if (!changed_.wait_for(hold, lifetime, [this] { return stopping_; })) {
      std::fprintf(stderr, "LoopbackBackend: stopping after its maximum lifetime\n");
      stopping_ = true;
      changed_.notify_all();
      hold.unlock();
      server_->stop();
    }
  });
}

// stopping_ is set and notified under lock_ first, so the watchdog returns without stopping the
// server and delayed replies stop sleeping; then the server stops and both threads are joined.
LoopbackBackend::~LoopbackBackend() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  if (watchdog_.joinable()) watchdog_.join();
}

std::string LoopbackBackend::serverURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// A later call with the same path replaces the file; handle matches GETs on this path, and the
// returned URL is absolute.
std::string LoopbackBackend::serveFile(const std::string& path, std::string body,
                                       std::string contentType) {
  std::lock_guard<std::mutex> hold(lock_);
  files_[path] = {std::move(contentType), std::move(body)};
  return serverURL() + path;
}

// Operations are served under /2/, and handle strips this prefix to name the operation.
std::string LoopbackBackend::baseURL() const { return serverURL() + "/2/"; }

// Queued replies are used once each, first in first out, before any default.
void LoopbackBackend::enqueueReply(const std::string& operation, Reply reply) {
  std::lock_guard<std::mutex> hold(lock_);
  queued_[operation].push_back(std::move(reply));
}

// The default answers each request of the operation once its queue is empty and is never used up.
void LoopbackBackend::setDefaultReply(const std::string& operation, Reply reply) {
  std::lock_guard<std::mutex> hold(lock_);
  defaults_[operation] = std::move(reply);
}

// When set, a request with any signature problem gets 401 instead of a reply.
void LoopbackBackend::setRequireSignature(bool require) {
  std::lock_guard<std::mutex> hold(lock_);
  requireSignature_ = require;
}

std::vector<LoopbackBackend::Request> LoopbackBackend::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

size_t LoopbackBackend::requestCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_.size();
}

size_t LoopbackBackend::requestCount(const std::string& operation) const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const Request& r) { return r.operation == operation; }));
}

// handle notifies changed_ after recording each request, so this wakes as requests arrive; false
// when fewer than `count` arrived within the timeout.
bool LoopbackBackend::waitForRequestCount(size_t count, double timeoutSeconds) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return requests_.size() >= count; });
}

// Distinct client ports of requests past the file host; file GETs are not counted.
size_t LoopbackBackend::connectionCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return remotePorts_.size();
}

std::string LoopbackBackend::RefusedServerURL() {
  // Bind an ephemeral port, then close it without listening: connecting to
  // it is refused (nothing else takes a port this fresh in a test run).
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 1;  // fallback: port 1 is privileged and never served in tests
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

// Called from handle with lock_ held. A queued reply is consumed, a default is copied and kept,
// and with neither the answer is 404.
LoopbackBackend::Reply LoopbackBackend::replyFor(const std::string& operation) {
  auto queued = queued_.find(operation);
  if (queued != queued_.end() && !queued->second.empty()) {
    Reply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  auto fallback = defaults_.find(operation);
  if (fallback != defaults_.end()) return fallback->second;
  return Reply::Status(404);
}

// Returns an empty string for a correctly signed request, else the first problem found. Account
// fields are checked first, then the nonce, then a numeric timestamp within 300 seconds of now.
std::string LoopbackBackend::verifySignature(const Request& request, const std::string& hostHeader) {
  std::string authorization = request.header("Authorization");
  if (authorization.empty()) return "no Authorization header";
  std::optional<std::map<std::string, std::string>> oauth = ParseAuthorization(authorization);
  if (!oauth) return "malformed Authorization header: " + authorization;
  auto get = [&](const char* name) {
    auto it = oauth->find(name);
    return it == oauth->end() ? std::string() : it->second;
  };
  if (get("oauth_consumer_key") != options_.applicationId) return "wrong oauth_consumer_key";
  if (get("oauth_signature_method") != "HMAC-SHA1") return "wrong oauth_signature_method";
  if (get("oauth_version") != "1.0") return "wrong oauth_version";
  // A token is refused because the key below uses an empty token secret.
  if (oauth->count("oauth_token")) return "unexpected oauth_token";
  std::string nonce = get("oauth_nonce");
  if (nonce.empty()) return "no oauth_nonce";
  std::string timestamp = get("oauth_timestamp");
  if (timestamp.empty() || timestamp.find_first_not_of("0123456789") != std::string::npos) {
    return "bad oauth_timestamp: " + timestamp;
  }
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (std::llabs(std::stoll(timestamp) - now) > 300) return "oauth_timestamp too far off: " + timestamp;

  // The signature covers all oauth parameters but the signature itself, the query parameters, and
  // body parameters when the content type starts with application/x-www-form-urlencoded in any
  // case; a JSON body is not covered.
  std::map<std::string, std::string> parameters = *oauth;
  parameters.erase("oauth_signature");
  ParseForm(request.query, parameters);
  if (Lower(request.header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0) {
    ParseForm(request.body, parameters);
  }
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : parameters) encoded.emplace_back(Encode(name), Encode(value));
  // Pairs are sorted by encoded name, then encoded value, and joined as name=value with '&'.
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    normalized += (normalized.empty() ? "" : "&") + name + "=" + value;
  }
  std::string baseURI = "http://" + hostHeader + request.path;
  std::string baseString = Encode(request.method) + "&" + Encode(baseURI) + "&" + Encode(normalized);
  // The key is the encoded client key plus '&' with nothing after it, as no token secret is used.
  std::string expected = HmacSha1Base64(Encode(options_.clientKey) + "&", baseString);
  if (get("oauth_signature") != expected) {
    return "signature mismatch over base string " + baseString;
  }
  return "";
}

// Runs on the server's thread for each request: file-host GETs first, then signature and nonce
// checks, then the reply choice. The request is recorded and changed_ notified before any delay,
// so waiters see it while its reply is still held back.
void LoopbackBackend::handle(const httplib::Request& in, httplib::Response& out) {
  Request request;
  request.method = in.method;
  // The raw target keeps the query the path lacks; it is split off here for signature checking.
  std::string target = in.target.empty() ? in.path : in.target;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? "" : target.substr(question + 1);
  for (const auto& [name, value] : in.headers) request.headers[Lower(name)] = value;
  request.body = in.body;
  request.remotePort = in.remote_port;
  const std::string prefix = "/2/";
  // Only paths under /2/ name an operation; any other path leaves it empty.
  if (request.path.rfind(prefix, 0) == 0) request.operation = request.path.substr(prefix.size());
  {
    // The file host: plain unsigned GETs of the files the test put there.
    std::lock_guard<std::mutex> hold(lock_);
    auto file = files_.find(request.path);
    // File GETs are recorded but skip signature and nonce checks and are not added to
    // remotePorts_.
    if (request.method == "GET" && file != files_.end()) {
      requests_.push_back(request);
      changed_.notify_all();
      out.status = 200;
      out.set_content(file->second.second, file->second.first);
      return;
    }
  }
  // Runs outside lock_; it reads only the request and options_.
  request.signatureProblem = verifySignature(request, in.get_header_value("Host"));
  if (std::optional<std::map<std::string, std::string>> oauth =
          ParseAuthorization(request.header("Authorization"))) {
    request.oauth = *oauth;
  }

  Reply reply;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A nonce is remembered only after every other check passed, so a rejected request does not
    // use it up; a later request with the same nonce fails.
    if (request.signatureProblem.empty() && !nonces_.insert(request.oauth["oauth_nonce"]).second) {
      request.signatureProblem = "nonce used twice";
    }
    request.signatureValid = request.signatureProblem.empty();
    remotePorts_.insert(request.remotePort);
    if (!request.signatureValid && requireSignature_) {
      reply = Reply::Status(401);
    } else {
      BKValue uuid = request.params().get("uuid");
      // With answerResentUuids_ off, a resend is served like a new request.
      auto applied = uuid.isString() && answerResentUuids_ ? appliedByUuid_.find(uuid.string())
                                                           : appliedByUuid_.end();
      if (applied != appliedByUuid_.end()) {
        reply = applied->second;  // a resend: the first result, not applied again
      } else {
        reply = replyFor(request.operation);
        // A 404 from replyFor, whether nothing was set or a queued Status(404), falls through to
        // the object store when it answers the operation.
        if (reply.status == 404 && objectStore_.answers(request.operation)) {
          reply = Reply::Raw(200, "application/json",
                             objectStore_.reply(request.operation, request.params()));
        }
        // The remembered copy drops lost and delay, so a resend after a lost reply gets the result
        // at once; emplace keeps the first copy while the count rises on every applied request.
        if (uuid.isString() && IsAppliedReply(reply)) {
          Reply first = reply;
          first.lost = false;
          first.delaySeconds = 0;
          appliedByUuid_.emplace(uuid.string(), first);
          ++applicationCounts_[uuid.string()];
        }
      }
      // Losing comes after the command is counted as applied, so the client sees 503 for a command
      // that took effect.
      if (reply.lost) reply = Reply::Status(503);
    }
    requests_.push_back(request);
    changed_.notify_all();
  }
  // The delay comes after lock_ is released, so other requests go on meanwhile.
  if (reply.delaySeconds > 0) sleepUnlessStopping(reply.delaySeconds);
  out.status = reply.status;
  if (reply.sendChunked) {
    static constexpr size_t kChunkBytes = 4096;
    out.set_chunked_content_provider(
        reply.contentType, [body = reply.body](size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) {
            return sink.write(body.data() + offset, std::min(kChunkBytes, body.size() - offset));
          }
          sink.done();
          return true;
        });
  } else {
    out.set_content(reply.body, reply.contentType.c_str());
  }
  // Without keepAlive each response tells the client to close the connection.
  if (!options_.keepAlive) out.set_header("Connection", "close");
}

// When on, a repeated uuid gets its first applied reply back; when off, each request with it is
// answered afresh.
void LoopbackBackend::setAnswerResentUuids(bool answer) {
  std::lock_guard<std::mutex> hold(lock_);
  answerResentUuids_ = answer;
}

// How many requests with this uuid got an applied reply; 0 for a uuid never applied.
size_t LoopbackBackend::applicationCount(const std::string& uuid) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = applicationCounts_.find(uuid);
  return found == applicationCounts_.end() ? 0 : found->second;
}

std::map<std::string, size_t> LoopbackBackend::applications() const {
  std::lock_guard<std::mutex> hold(lock_);
  return applicationCounts_;
}

// Sleeps up to `seconds`, waking early once the destructor or watchdog sets stopping_.
void LoopbackBackend::sleepUnlessStopping(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

}  // namespace humvolt
