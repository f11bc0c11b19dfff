/*
 * Carries one HTTP(S) request through a libcurl easy handle on the network thread and turns
 * libcurl's callbacks into delegate calls. start() takes a handle, configure() sets options,
 * headers and callbacks with this connection as their user data, and addTransfer() hands it to the
 * multi loop. OnHeader feeds each reply head to headerLine(), deliverResponseIfNeeded() reports
 * the final head once, OnBody streams the body and enforces the length limit, and OnProgress runs
 * the abort check. transferDidComplete() or cancel() ends it and drops the delegate.
 */
#include "backend/internal/transport/BKNetURLConnection.hpp"

#include <charconv>

#include "backend/internal/transport/BKNetErrors.hpp"
#include "backend/internal/transport/BKNetNetworkThread.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Passed as CURLOPT_MAXREDIRS; one more redirect fails the transfer with CURLE_TOO_MANY_REDIRECTS,
// reported as too many HTTP redirects.
constexpr long kMaxRedirects = 16;

std::chrono::steady_clock::time_point DeadlineAfter(double seconds) {
  // A zero, negative or NaN interval (NaN fails every comparison) means no idle time-out; a span
  // that would overflow the clock is clamped to the same maximum.
  if (!(seconds > 0)) return std::chrono::steady_clock::time_point::max();
  auto now = std::chrono::steady_clock::now();
  auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  if (span > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + span;
}

// Heads with one of these statuses and a Location field count as redirects being followed and are
// skipped; any other head, such as a 304 or a 302 without Location, is treated as final.
bool IsFollowedRedirect(int status, const BKNetHTTPHeaderFields& headers) {
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return headers.contains("Location");
    default:
      return false;
  }
}

BKError TooLargeError(std::uint64_t limit, const std::string& url) {
  return BKNetErrors::make(kBKNetURLErrorDomain, kBKNetURLErrorDataLengthExceedsMaximum,
                           StringPrintf("The reply is larger than the limit of %llu bytes.",
                                        static_cast<unsigned long long>(limit)),
                           url);
}

}  // namespace

std::shared_ptr<BKNetURLConnection> BKNetURLConnection::create(
    BKNetURLRequest request, std::shared_ptr<BKNetURLConnectionDelegate> delegate) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is required
  // because start() calls shared_from_this().
  return std::shared_ptr<BKNetURLConnection>(
      new BKNetURLConnection(std::move(request), std::move(delegate)));
}

BKNetURLConnection::BKNetURLConnection(BKNetURLRequest request,
                                       std::shared_ptr<BKNetURLConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

BKNetURLConnection::~BKNetURLConnection() {
  if (headerList_) curl_slist_free_all(headerList_);
}

BKError BKNetURLConnection::ErrorForCurlCode(CURLcode code, const std::string& url) {
  long platformCode = kBKNetURLErrorUnknown;
  std::string description;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      platformCode = kBKNetURLErrorCannotConnectToHost;
      description = "Could not connect to the server.";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      platformCode = kBKNetURLErrorCannotFindHost;
      description = "A server with the specified hostname could not be found.";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      platformCode = kBKNetURLErrorTimedOut;
      description = "The request timed out.";
      break;
    case CURLE_URL_MALFORMAT:
      platformCode = kBKNetURLErrorBadURL;
      description = "bad URL";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      platformCode = kBKNetURLErrorUnsupportedURL;
      description = "unsupported URL";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      platformCode = kBKNetURLErrorHTTPTooManyRedirects;
      description = "too many HTTP redirects";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      platformCode = kBKNetURLErrorServerCertificateUntrusted;
      description = "The certificate for this server is invalid.";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      platformCode = kBKNetURLErrorSecureConnectionFailed;
      description =
          "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      platformCode = kBKNetURLErrorNetworkConnectionLost;
      description = "The network connection was lost.";
      break;
    // OnProgress returning non-zero, as after a positive abort check, ends the transfer with this
    // code.
    case CURLE_ABORTED_BY_CALLBACK:
      platformCode = kBKNetURLErrorCancelled;
      description = "cancelled";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      platformCode = kBKNetURLErrorCannotDecodeContentData;
      description = "cannot decode raw data";
      break;
    default:
      description =
          StringPrintf("The operation couldn't be completed. (%s)", curl_easy_strerror(code));
      break;
  }
  return BKNetErrors::make(kBKNetURLErrorDomain, platformCode, std::move(description), url);
}

// Every callback gets `this` as user data, so the connection must outlive the transfer, which the
// network thread's shared_ptr ensures; libcurl does not copy the body passed as POSTFIELDS, which
// stays valid because request_ is const.
void BKNetURLConnection::configure() {
  CURL* easy = easy_;
  const std::string& method = request_.HTTPMethod();
  const std::string& body = request_.HTTPBody();
  curl_easy_setopt(easy, CURLOPT_URL, request_.url().absoluteString().c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &BKNetURLConnection::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BKNetURLConnection::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &BKNetURLConnection::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

  // GET and HEAD send no body; any other method sends the body when it is POST or non-empty, so a
  // PUT with an empty body sends none while a POST always sets a size, 0 when empty.
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || !body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const BKNetHTTPHeaderFields& headers = request_.allHTTPHeaderFields();
  for (const auto& [name, value] : headers.fields()) {
    if (BKNetHTTPHeaderFields::NamesEqual(name, "Accept-Encoding")) {
      // libcurl sends the header itself and then decodes what it asked for.
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, value.c_str());
      continue;
    }
    // libcurl's "Name;" form sends a field with an empty value, since "Name:" would remove the
    // field instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // libcurl would otherwise add fields that the request does not hold.
  headerList_ = curl_slist_append(headerList_, "Expect:");
  // Without this, libcurl adds a form Content-Type to any request with a body.
  if (!headers.contains("Content-Type"))
    headerList_ = curl_slist_append(headerList_, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
}

void BKNetURLConnection::start() {
  if (started_ || ended_) return;
  started_ = true;
  BKNetNetworkThread& thread = BKNetNetworkThread::shared();
  easy_ = thread.acquireEasyHandle();
  // Without a handle the connection ends at once and reports an out-of-memory failure before
  // start() returns.
  if (!easy_) {
    ended_ = true;
    auto delegate = std::move(delegate_);
    if (delegate) {
      delegate->connectionDidFailWithError(
          ErrorForCurlCode(CURLE_OUT_OF_MEMORY, request_.url().absoluteString()));
    }
    return;
  }
  configure();
  noteActivity();
  thread.addTransfer(easy_, shared_from_this());
}

void BKNetURLConnection::cancel() {
  if (ended_) return;
  ended_ = true;
  // The delegate goes first, so any callback still running sees none and reports nothing.
  delegate_.reset();
  if (easy_) BKNetNetworkThread::shared().removeTransfer(easy_);
}

void BKNetURLConnection::noteActivity() {
  // Each header line, body chunk or upload advance calls this, pushing the deadline that the
  // network thread reads through idleDeadline().
  idleDeadline_ = DeadlineAfter(request_.timeoutInterval());
}

void BKNetURLConnection::end() {
  ended_ = true;
  easy_ = nullptr;  // the network thread took the handle back
}

void BKNetURLConnection::transferDidComplete(CURLcode result) {
  if (ended_) return;
  // A reply without a body may not have been handed over yet.
  if (result == CURLE_OK) deliverResponseIfNeeded();
  // Moved out before end(), so callbacks see no delegate while this local copy keeps it alive
  // through the final call.
  std::shared_ptr<BKNetURLConnectionDelegate> delegate = std::move(delegate_);
  if (result == CURLE_OK) {
    end();
    if (delegate) delegate->connectionDidFinishLoading();
  } else {
    end();
    if (delegate) {
      // A callback's own reason wins: a reply cut off for its length stops libcurl with a write
      // error, which would otherwise map to the unknown code, and is reported as -1103 instead.
      delegate->connectionDidFailWithError(
          abortError_ ? *abortError_ : ErrorForCurlCode(result, request_.url().absoluteString()));
    }
  }
}

void BKNetURLConnection::abortWith(BKError error) {
  // Only the first reason is kept; the callbacks see abortError_ set and return the values that
  // make libcurl stop.
  if (!abortError_) abortError_ = std::move(error);
}

void BKNetURLConnection::headerLine(std::string_view line) {
  std::string_view trimmed = BKNetHTTPHeaderFields::TrimWhitespace(line);
  if (trimmed.rfind("HTTP/", 0) == 0) {
    // A new reply head: a redirect's or an interim reply's head is replaced.
    pendingHeaders_ = BKNetHTTPHeaderFields();
    pendingStatus_ = 0;
    // E.g. "HTTP/1.1 200 OK" has its first space at 8, so the three digits "200" are read; a line
    // with no readable code leaves 0, and that head is never delivered.
    size_t space = trimmed.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = trimmed.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), pendingStatus_);
    }
    return;
  }
  if (trimmed.empty()) {
    // End of a head: final unless it is interim or a redirect being followed.
    if (pendingStatus_ >= 200 && !IsFollowedRedirect(pendingStatus_, pendingHeaders_)) {
      deliverResponseIfNeeded();
    }
    return;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  pendingHeaders_.add(BKNetHTTPHeaderFields::TrimWhitespace(trimmed.substr(0, colon)),
                      BKNetHTTPHeaderFields::TrimWhitespace(trimmed.substr(colon + 1)));
}

void BKNetURLConnection::deliverResponseIfNeeded() {
  if (responseDelivered_ || !delegate_ || pendingStatus_ == 0) return;
  responseDelivered_ = true;
  char* effective = nullptr;
  std::optional<BKNetURL> url;
  // Parsed only after a redirect: most replies come from the URL asked for.
  if (easy_ && curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective && request_.url().absoluteString() != effective) {
    url = BKNetURL::fromString(effective);
  }
  BKNetURLResponse response(url.value_or(request_.url()), pendingStatus_, pendingHeaders_);
  const std::uint64_t limit = request_.maximumResponseLength();
  // A limit of 0 means no limit. With a limit of 1000 and a Content-Length of 5000 the transfer is
  // stopped before the delegate sees the head; responseDelivered_ is already set, so no later call
  // reports it.
  if (limit > 0 && response.expectedContentLength() > 0 &&
      static_cast<std::uint64_t>(response.expectedContentLength()) > limit) {
    abortWith(TooLargeError(limit, request_.url().absoluteString()));
    return;
  }
  delegate_->connectionDidReceiveResponse(response);
}

size_t BKNetURLConnection::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* connection = static_cast<BKNetURLConnection*>(self);
  // A short count makes libcurl fail the transfer; this happens once the connection has ended or a
  // reason to stop is recorded.
  if (connection->ended_ || connection->abortError_) return 0;
  connection->noteActivity();
  connection->headerLine(std::string_view(data, size * count));
  return connection->abortError_ ? 0 : size * count;
}

size_t BKNetURLConnection::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* connection = static_cast<BKNetURLConnection*>(self);
  if (connection->ended_ || connection->abortError_) return 0;  // abort the transfer
  connection->noteActivity();
  connection->deliverResponseIfNeeded();
  if (connection->abortError_) return 0;
  const std::uint64_t limit = connection->request_.maximumResponseLength();
  // Counts this chunk before comparing: with a limit of 100, 80 bytes so far and a chunk of 30,
  // the total 110 stops the transfer and the chunk never reaches the delegate.
  connection->bodyBytes_ += size * count;
  if (limit > 0 && connection->bodyBytes_ > limit) {
    connection->abortWith(TooLargeError(limit, connection->request_.url().absoluteString()));
    return 0;
  }
  if (connection->delegate_ && size * count > 0) {
    connection->delegate_->connectionDidReceiveData(data, size * count);
  }
  return connection->ended_ ? 0 : size * count;
}

int BKNetURLConnection::OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloadNow,
                                   curl_off_t uploadTotal, curl_off_t uploadNow) {
  auto* connection = static_cast<BKNetURLConnection*>(self);
  // Non-zero stops the transfer with CURLE_ABORTED_BY_CALLBACK, reported as cancelled unless
  // abortError_ holds a reason.
  if (connection->ended_ || connection->abortError_) return 1;
  if (connection->abortRequested()) return 1;
  // Only growth in uploaded bytes is reported, as the difference: 4096 of 10000 after 0 reports
  // 4096 sent; the download figures are unused.
  if (uploadNow > connection->uploadedSoFar_) {
    curl_off_t sent = uploadNow - connection->uploadedSoFar_;
    connection->uploadedSoFar_ = uploadNow;
    connection->noteActivity();
    if (connection->delegate_) {
      connection->delegate_->connectionDidSendBodyData(sent, uploadNow, uploadTotal);
    }
  }
  return connection->ended_ ? 1 : 0;
}

}  // namespace humvolt
