/*
 * Serves one scripted HTTP exchange per connection on loopback. The constructor binds an ephemeral
 * port and starts an accept thread, which starts one thread per client running serve. serve reads
 * the head and the Content-Length body, records the request under lock_, then sends the handler's
 * Action bytes, then its optional tail, then stalls, and finally closes or resets the connection.
 * The destructor sets stopping_ and signals stopped_, which ends the accept loop, pending reads
 * and stalls within about 50 ms; it then joins every thread before closing the listener. Reply and
 * Chunked only build byte strings and touch no server state.
 */
#include "tests/support/ScriptedHTTPServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace humvolt {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a peer that has closed
// give a false return instead of SIGPIPE ending the test process.
bool SendAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Any status not listed here gets the phrase "Status", so the status line still carries its
// number.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Lower-cases the name because serve stores every header name lower-cased, so lookups ignore case.
std::string ScriptedHTTPServer::Request::header(const std::string& name) const {
  auto found = headers.find(Lower(name));
  return found == headers.end() ? "" : found->second;
}

ScriptedHTTPServer::Action ScriptedHTTPServer::Reply(int status, const std::string& body,
                                                     const std::string& contentType) {
  Action action;
  action.bytes = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                 "\r\nContent-Type: " + contentType +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
  return action;
}

// Sizes are written in hex as the chunked coding requires: a 10-byte body with chunkSize 4 gives
// chunks of 4, 4 and 2 bytes, then the zero chunk. An empty body yields only the zero chunk.
std::string ScriptedHTTPServer::ChunkedBody(const std::string& body, std::size_t chunkSize) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    std::size_t size = std::min(chunkSize, body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    out += line;
    out.append(body, at, size);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

ScriptedHTTPServer::Action ScriptedHTTPServer::Chunked(int status, const std::string& body,
                                                       std::size_t chunkSize,
                                                       const std::string& contentType) {
  Action action;
  action.bytes = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                 "\r\nContent-Type: " + contentType +
                 "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                 ChunkedBody(body, chunkSize);
  return action;
}

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler, double maxLifetimeSeconds)
    : handler_(std::move(handler)), maxLifetimeSeconds_(maxLifetimeSeconds) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A zeroed sin_port asks the kernel for any free port; getsockname below reads back the port it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stopping_ must be set before the joins, because acceptLoop and every serve thread poll it every
// 50 ms. The accept thread is joined first, so no new connection thread can be added after
// connections_ is swapped out.
ScriptedHTTPServer::~ScriptedHTTPServer() {
  stopping_ = true;
  stopped_.notify_all();
  acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> hold(lock_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(listener_);
}

std::string ScriptedHTTPServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ScriptedHTTPServer::Request> ScriptedHTTPServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::size_t ScriptedHTTPServer::requestCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_.size();
}

// Waiting on stopped_ lets the destructor's notify_all end a scripted stall early instead of after
// its full length.
void ScriptedHTTPServer::sleepUnlessStopping(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  stopped_.wait_for(hold, std::chrono::duration<double>(seconds),
                    [this] { return stopping_.load(); });
}

// After maxLifetimeSeconds_ no new connection is accepted, even if the server is never destroyed;
// the listener itself stays open until destruction.
void ScriptedHTTPServer::acceptLoop() {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(maxLifetimeSeconds_);
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ScriptedHTTPServer::serve(int client) {
  std::string received;
  char buffer[65536];
  std::size_t headEnd = std::string::npos;
  auto readMore = [&]() -> bool {
    pollfd waiting{client, POLLIN, 0};
    while (!stopping_) {
      int ready = ::poll(&waiting, 1, 50);
      if (ready < 0) return false;
      if (ready == 0) continue;
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    return false;
  };
  // Reads until the blank line that ends the head, and gives up silently on a head over 1 MiB or a
  // connection that closes first.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > (1 << 20) || !readMore()) {
      ::close(client);
      return;
    }
  }
  Request request;
  std::string head = received.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  std::size_t space = requestLine.find(' ');
  request.method = requestLine.substr(0, space);
  // For "GET /a?x=1 HTTP/1.1", the target is the text between the first and the last space:
  // "/a?x=1".
  request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Spaces after the colon are skipped. When a header is repeated, its last value wins.
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers[Lower(line.substr(0, colon))] =
          value == std::string::npos ? "" : line.substr(value);
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (!request.header("content-length").empty())
    length = std::stoul(request.header("content-length"));
  // Bytes already read past the head start the body. More are read until Content-Length is met or
  // the peer stops, and anything past that length is dropped.
  std::string body = received.substr(headEnd + 4);
  while (body.size() < length) {
    std::size_t before = received.size();
    if (!readMore()) break;
    body.append(received, before, std::string::npos);
  }
  request.body = body.substr(0, length);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The request is recorded before the handler runs, so a test can see it even while the
    // handler's reply stalls.
    requests_.push_back(request);
  }
  Action action = handler_(request);
  bool sent = SendAll(client, action.bytes.data(), action.bytes.size());
  if (sent && action.tail) SendAll(client, action.tail->data(), action.tail->size());
  if (action.stallSeconds > 0) sleepUnlessStopping(action.stallSeconds);
  if (action.reset) {
    // A zero linger timeout makes the close below send a reset instead of a normal FIN.
    linger hard{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    ::shutdown(client, SHUT_WR);
    // Let the client read everything before the socket goes away.
    pollfd waiting{client, POLLIN, 0};
    // Bounded to about 5 s (100 polls of 50 ms), and it ends early when the client closes or the
    // server stops.
    for (int i = 0; i < 100 && !stopping_; ++i) {
      if (::poll(&waiting, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
  ::close(client);
}

}  // namespace humvolt
