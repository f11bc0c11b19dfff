/*
 * Serves the REST protocol, file uploads and file downloads over httplib. At construction it
 * builds the store, file host, command handler, request verifier and fault injector it uses. A
 * command POST is size-checked, read, signature-verified, possibly faulted, then run by the
 * CommandHandler. An upload streams one granted file to a hidden temporary and renames it into
 * place, and a download serves an unchanging stored file with validators and ranges. start binds
 * and listens on a background thread; stop and wait join it.
 */
#include "server/HttpServer.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "server/CommandHandler.hpp"
#include "server/FaultInjector.hpp"
#include "server/FileHost.hpp"
#include "server/JsonBody.hpp"
#include "server/Names.hpp"
#include "server/RequestVerifier.hpp"
#include "server/ServerError.hpp"
#include "server/SqliteStore.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The largest body is a file upload: the file and its form around it.
constexpr size_t kMaxUploadBytes = FileHost::kMaxFileBytes + 64 * 1024;

// What the log line of the request on this thread names.
struct RequestNote {
  Clock::time_point start;  // none for a request refused before routing
  std::string operation = "-";
  std::string className = "-";
};
// The note is per thread because each pool thread serves one request at a time. The pre-routing
// handler resets it, the routes fill it in, and the logger reads and clears it.
thread_local RequestNote note;

std::string Dump(const json& value) {
  // Invalid UTF-8 in a string is replaced instead of making dump throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SendJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, int status, int code, const std::string& message) {
  SendJSON(res, status, json{{"code", code}, {"error", message}});
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  // This is the fixed HTTP date form in UTC; the same text is compared for If-Modified-Since and
  // If-Range.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The request's Content-Length: 0 when there is none, nullopt when it is
// not a number; a number too long to read is taken as the largest.
std::optional<std::uint64_t> DeclaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Any number of up to 18 digits fits in uint64. A longer number only needs to be known as too
  // large, so "123456789012345678901" becomes UINT64_MAX and fails any limit.
  if (text.size() > 18) return UINT64_MAX;
  return std::stoull(text);
}

// Refuses a body before a byte of it is read: a declared length that is
// not a number, or over `limit`. False when refused.
bool CheckDeclaredLength(const httplib::Request& req, httplib::Response& res, size_t limit) {
  std::optional<std::uint64_t> length = DeclaredLength(req);
  if (length && *length <= limit) return true;
  // The body is left unread, so the connection cannot carry another request.
  res.set_header("Connection", "close");
  if (!length) {
    SendError(res, 400, kInvalidJSON, "invalid Content-Length");
  } else {
    SendError(res, 413, kObjectTooLarge, "request larger than " + std::to_string(limit) + " bytes");
  }
  return false;
}

// Reads the body of a streaming request up to `limit` bytes; false when it
// is longer (the rest is left unread).
bool ReadBody(const httplib::ContentReader& reader, size_t limit, std::string& body) {
  bool tooLong = false;
  reader([&](const char* data, size_t length) {
    if (body.size() + length > limit) {
      tooLong = true;
      // Returning false stops the reader and leaves the rest of the body unread.
      return false;
    }
    body.append(data, length);
    return true;
  });
  return !tooLong;
}

}  // namespace

HttpServer::HttpServer(Options options) : options_(std::move(options)) {
  // The data directory must exist before SQLite opens its file inside it.
  std::filesystem::create_directories(options_.dataDirectory);
  SqliteStore::Options storeOptions;
  storeOptions.synchronous = options_.synchronous;
  store_ = std::make_unique<SqliteStore>(options_.dataDirectory + "/objects.sqlite3", storeOptions);
  files_ = std::make_unique<FileHost>(options_.dataDirectory + "/files");
  // The handler takes references to the store and file host, so those are built first.
  handler_ = std::make_unique<CommandHandler>(*store_, files_.get());
  verifier_ = std::make_unique<RequestVerifier>(options_.applicationId, options_.clientKey);
  // With no spec the injector has no entries, so draw returns no fault.
  faults_ = options_.faults.empty()
                ? std::make_unique<FaultInjector>()
                : std::make_unique<FaultInjector>(options_.faults, options_.faultSeed);
  server_ = std::make_unique<httplib::Server>();
  routes();
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::logLine(const std::string& line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void HttpServer::routes() {
  httplib::Server& s = *server_;
  size_t threads = options_.threads;
  // Requests run on a pool of options_.threads workers.
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Replies go out at once rather than waiting on the client's delayed ACK.
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(options_.keepAliveSeconds);
  s.set_read_timeout(options_.readTimeoutSeconds, 0);
  s.set_write_timeout(options_.writeTimeoutSeconds, 0);
  // The server-wide limit is the upload limit; the command route enforces its own smaller
  // maxCommandBytes.
  s.set_payload_max_length(kMaxUploadBytes);

  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    note = RequestNote{Clock::now(), "-", "-"};
    // Unhandled lets routing go on; this handler only stamps the start time and clears the names.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // A request refused before routing (malformed, oversized head) left the
    // note of this thread's previous request, or none: its time is unknown.
    char time[32] = "-";
    // A default time point means the previous log line cleared the note and it was never stamped.
    if (note.start != Clock::time_point()) {
      std::snprintf(time, sizeof time, "%.1fms",
                    std::chrono::duration<double, std::milli>(Clock::now() - note.start).count());
    }
    // Only a method of capitals reaches the log, so a peer cannot forge
    // lines or write control characters into it.
    std::string method = req.method.substr(0, 16);
    if (method.empty() ||
        method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
      method = "-";
    char line[512];
    std::snprintf(line, sizeof line, "%s %s %s %d %s", method.c_str(),
                  note.operation.substr(0, 64).c_str(), note.className.substr(0, 64).c_str(),
                  res.status, time);
    // The note is cleared so that a later request refused before routing does not reuse these
    // names.
    note = RequestNote();
    logLine(line);
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A body is filled in only when the route has not written one: 413 maps to the too-large code,
    // and every other status maps to a generic code.
    if (res.body.empty()) {
      SendError(res, res.status, res.status == 413 ? kObjectTooLarge : kOperationForbidden,
                "HTTP " + std::to_string(res.status));
    }
  });

  // Operation names are 1 to 64 letters or underscores, so the captured name can go into the log
  // as it is.
  s.Post(R"(/2/([A-Za-z_]{1,64}))", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    note.operation = req.matches[1];
    // The declared length is refused before any reading. ReadBody then enforces the same limit on
    // the bytes actually sent, which covers chunked bodies or a wrong header.
    if (!CheckDeclaredLength(req, res, options_.maxCommandBytes)) return;
    std::string body;
    if (!ReadBody(reader, options_.maxCommandBytes, body)) {
      res.set_header("Connection", "close");
      SendError(res, 413, kObjectTooLarge,
                "request larger than " + std::to_string(options_.maxCommandBytes) + " bytes");
      return;
    }
    RequestVerifier::Request signed_;
    signed_.method = req.method;
    signed_.host = req.get_header_value("Host");
    // The signature covers the raw target as sent, split at the first "?": "/2/get?x=1" gives path
    // "/2/get" and query "x=1".
    std::string target = req.target.empty() ? req.path : req.target;
    size_t question = target.find('?');
    signed_.path = target.substr(0, question);
    signed_.query = question == std::string::npos ? "" : target.substr(question + 1);
    signed_.contentType = req.get_header_value("Content-Type");
    signed_.body = body;
    signed_.authorization = req.get_header_value("Authorization");
    if (std::string problem = verifier_->verify(signed_); !problem.empty()) {
      SendError(res, 401, kUnauthorized, "unauthorized: " + problem);
      return;
    }

    // Faults are drawn only for verified requests. A status or HTML fault answers without running
    // the command, after any delay.
    FaultInjector::Fault fault = faults_->draw();
    if (fault.delayMilliseconds > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMilliseconds));
    }
    if (fault.kind == FaultInjector::Kind::kStatus) {
      SendError(res, fault.status, kInternalError, "injected fault");
      return;
    }
    if (fault.kind == FaultInjector::Kind::kHtml) {
      res.status = 200;
      res.set_content("<html><body>injected fault</body></html>", "text/html");
      return;
    }

    std::string reply;
    try {
      json params = JsonBody::Parse(body);
      // Only a valid name reaches the log, so a request cannot forge lines.
      if (auto it = params.find("classname");
          it != params.end() && it->is_string() && Names::IsValidName(it->get<std::string>())) {
        note.className = it->get<std::string>();
      }
      reply = handler_->handleText(note.operation, params, signed_.host);
    } catch (const CommandError& e) {
      // A command error is a normal 200 reply whose body carries the code and the message.
      reply = Dump(json{{"code", e.code()}, {"error", e.what()}});
    } catch (const std::exception& e) {
      // Other exceptions are logged with their text, but the client sees only a generic 500.
      logLine(std::string("internal error: ") + e.what());
      SendError(res, 500, kInternalError, "internal server error");
      return;
    }
    if (fault.kind == FaultInjector::Kind::kReset) {
      // The command ran; its reply is cut off after the head.
      auto text = std::make_shared<std::string>(std::move(reply));
      res.status = 200;
      // The declared length lets httplib send the head with a Content-Length. The provider then
      // fails at once, so the connection drops with no body.
      res.set_content_provider(text->size(), "application/json; charset=utf-8",
                               [text](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = 200;
    res.set_content(reply, "application/json; charset=utf-8");
  });

  s.Post("/files/upload", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    note.operation = "upload";
    if (!CheckDeclaredLength(req, res, kMaxUploadBytes)) return;
    if (!req.is_multipart_form_data()) {
      SendError(res, 400, kValidationFailed, "expected multipart/form-data");
      return;
    }
    // The form is read part by part: the first callback sees each part's head and the second its
    // bytes. The grant is collected from fields sent before "file", so "key", "expires" and
    // "signature" must come first.
    std::map<std::string, std::string> fields;
    std::string currentName;
    std::string problem;
    bool grantChecked = false;
    std::string key;
    std::string temporary;
    std::ofstream out;
    std::uint64_t written = 0;
    bool sawFile = false;
    reader(
        [&](const httplib::MultipartFormData& part) {
          currentName = part.name;
          if (part.name == "file") {
            // The grant comes before the file; nothing is written without it.
            problem = files_->checkGrant(fields["key"], fields["expires"], fields["signature"]);
            if (!problem.empty()) return false;
            if (sawFile) {
              problem = "more than one file";
              return false;
            }
            sawFile = true;
            grantChecked = true;
            key = fields["key"];
            // The file is written under the hidden name ".<key>.part". IsStoredName refuses that
            // name, so a download never sees a partial file.
            temporary = files_->pathFor("." + key + ".part");
            out.open(temporary, std::ios::binary | std::ios::trunc);
            if (!out) {
              problem = "cannot store the file";
              return false;
            }
          }
          return true;
        },
        [&](const char* data, size_t length) {
          if (currentName == "file") {
            written += length;
            // The size is counted before writing, so no more than kMaxFileBytes ever reaches the
            // disk.
            if (written > FileHost::kMaxFileBytes) {
              problem = "file larger than " + std::to_string(FileHost::kMaxFileBytes) + " bytes";
              return false;
            }
            out.write(data, static_cast<std::streamsize>(length));
            return static_cast<bool>(out);
          }
          std::string& value = fields[currentName];
          // Each non-file field is capped at 4096 bytes across all its chunks.
          if (value.size() + length > 4096) {
            problem = "form field too long";
            return false;
          }
          value.append(data, length);
          return true;
        });
    if (out.is_open()) out.close();
    if (problem.empty() && !sawFile) problem = "no \"file\" part";
    // Any refusal deletes the temporary. The status is 413 when a size limit was hit, whose
    // message contains "larger", and 403 otherwise.
    if (!problem.empty() || !grantChecked) {
      if (!temporary.empty()) std::filesystem::remove(temporary);
      res.set_header("Connection", "close");
      bool tooLarge = problem.find("larger") != std::string::npos;
      SendError(res, tooLarge ? 413 : 403, tooLarge ? kObjectTooLarge : kValidationFailed,
                "upload refused: " + (problem.empty() ? std::string("no grant") : problem));
      return;
    }
    std::error_code error;
    // The temporary sits in the same directory, so the rename puts the whole file in place under
    // its stored name in one step.
    std::filesystem::rename(temporary, files_->pathFor(key), error);
    if (error) {
      std::filesystem::remove(temporary);
      SendError(res, 500, kInternalError, "cannot store the file");
      return;
    }
    SendJSON(res, 200, json{{"name", key}});
  });

  s.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    note.operation = "file";
    std::string name = req.matches[1];
    // Only names in the stored form are served, which also keeps out names with "/" or "..", and
    // the hidden temporaries.
    if (!FileHost::IsStoredName(name)) {
      SendError(res, 404, kInvalidFileName, "no such file");
      return;
    }
    std::string path = files_->pathFor(name);
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) {
      SendError(res, 404, kObjectNotFound, "no such file");
      return;
    }
    // Stored files never change, so name and size identify the content.
    std::string etag = "\"" + name.substr(0, 32) + "-" + std::to_string(size) + "\"";
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    auto modified = std::filesystem::last_write_time(path, error);
    std::time_t modifiedTime =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(modified));
    res.set_header("Last-Modified", HttpDate(modifiedTime));
    std::string ifNoneMatch = req.get_header_value("If-None-Match");
    // When If-None-Match is sent it decides alone. If-Modified-Since is consulted only without it,
    // and must equal the exact Last-Modified text.
    if (!ifNoneMatch.empty() &&
        (ifNoneMatch == "*" || ifNoneMatch.find(etag) != std::string::npos)) {
      res.status = 304;
      return;
    }
    if (ifNoneMatch.empty() && req.has_header("If-Modified-Since") &&
        req.get_header_value("If-Modified-Since") == HttpDate(modifiedTime)) {
      res.status = 304;
      return;
    }
    // A range of a copy whose validator has changed would splice two
    // contents: serve it whole instead.
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag &&
        req.get_header_value("If-Range") != HttpDate(modifiedTime)) {
      const_cast<httplib::Request&>(req).ranges.clear();
    }
    if (size == 0) {
      // A content provider of length 0 would be sent without a length,
      // leaving the client waiting for the connection to close.
      res.set_content("", "application/octet-stream");
      return;
    }
    // The stream is shared with the provider and lives as long as the provider does.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*file) {
      SendError(res, 404, kObjectNotFound, "no such file");
      return;
    }
    // httplib answers Range requests from the provider (206 with
    // Content-Range, 416 when unsatisfiable).
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               // Clearing the stream state first lets a later call seek after an
                               // earlier read reached end of file.
                               file->clear();
                               file->seekg(static_cast<std::streamoff>(offset));
                               while (length > 0) {
                                 size_t chunk = std::min(length, sizeof buffer);
                                 file->read(buffer, static_cast<std::streamsize>(chunk));
                                 std::streamsize got = file->gcount();
                                 // A file shorter than declared stops the transfer rather than
                                 // sending fewer bytes than the length promised.
                                 if (got <= 0) return false;
                                 if (!sink.write(buffer, static_cast<size_t>(got))) return false;
                                 length -= static_cast<size_t>(got);
                               }
                               return true;
                             });
  });
}

bool HttpServer::start() {
  if (options_.port == 0) {
    // Port 0 asks for any free port, and the port chosen is kept in port_.
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) return false;
    port_ = options_.port;
  }
  // listen_after_bind blocks, so it runs on its own thread. start then polls every millisecond for
  // up to 10 seconds until the server reports running, and stops it if it never does.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (Clock::now() > deadline) {
      stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpServer::wait() {
  if (thread_.joinable()) thread_.join();
}

void HttpServer::stop() {
  // stop ends listen_after_bind, and the join waits for the thread. The joinable check makes a
  // repeat call, such as the one from the destructor, do nothing further.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace humvolt::bkserver
