#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"
#include "backend/internal/transport/BKNetURLConnectionDelegate.hpp"
#include "backend/internal/transport/BKNetURLRequest.hpp"

namespace humvolt {

// One request on the URL-loading service, carried by libcurl on the network
// thread (BKNetNetworkThread). Made on any thread without starting; start()
// and cancel() belong to the network thread, where every delegate call is
// made.
//
// What it answers for the operation, as the platform's defaults do:
// redirects are followed (up to 16); the server's certificate and host name
// are verified for HTTPS; a user and password embedded in the URL are sent
// as the credential; "Accept-Encoding" is handed to libcurl so that it also
// decodes the body. The request's time-out is an idle time-out: the request
// fails with -1001 "The request timed out." when nothing was sent or
// received for that long. A reply body longer than the request's
// maximumResponseLength() fails with -1103 as soon as it passes the limit
// (or when its "Content-Length" announces more), so it is never held whole.
// An abort check, when set, is asked on every turn of the network loop
// while the transfer runs (the loop then turns at least every
// kAbortCheckIntervalMilliseconds); once it answers yes the transfer stops
// and fails with -999 "cancelled".
//
// The connection keeps its delegate alive until it has reported the end or
// was cancelled, and is kept alive by the network thread while it runs.
class BKNetURLConnection : public std::enable_shared_from_this<BKNetURLConnection> {
 public:
  static std::shared_ptr<BKNetURLConnection> create(
      BKNetURLRequest request, std::shared_ptr<BKNetURLConnectionDelegate> delegate);
  ~BKNetURLConnection();

  const BKNetURLRequest& originalRequest() const { return request_; }

  static constexpr int kAbortCheckIntervalMilliseconds = 20;

  // Before start(). Called on the network thread; must be cheap.
  void setAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
  bool hasAbortCheck() const { return static_cast<bool>(abortCheck_); }
  // Network thread only: whether the abort check asks to stop now.
  bool abortRequested() const { return abortCheck_ && abortCheck_(); }

  // Network thread only. Starting twice, or after cancel(), does nothing.
  void start();
  // Network thread only. Stops the transfer; the delegate hears nothing more.
  void cancel();

  // For BKNetNetworkThread (network thread only).
  std::chrono::steady_clock::time_point idleDeadline() const { return idleDeadline_; }
  void transferDidComplete(CURLcode result);

  // The platform error for a libcurl failure code.
  static BKError ErrorForCurlCode(CURLcode code, const std::string& url);

 private:
  BKNetURLConnection(BKNetURLRequest request, std::shared_ptr<BKNetURLConnectionDelegate> delegate);

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloadNow,
                        curl_off_t uploadTotal, curl_off_t uploadNow);

  void configure();
  void noteActivity();
  void headerLine(std::string_view line);
  void deliverResponseIfNeeded();
  void end();
  // Stops the transfer from inside a callback; it fails with `error`.
  void abortWith(BKError error);

  const BKNetURLRequest request_;
  std::shared_ptr<BKNetURLConnectionDelegate> delegate_;  // cleared at the end

  // Network thread only.
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point idleDeadline_ =
      std::chrono::steady_clock::time_point::max();
  // The reply head being read; a redirect or an interim (1xx) reply starts
  // a new one.
  int pendingStatus_ = 0;
  BKNetHTTPHeaderFields pendingHeaders_;
  bool responseDelivered_ = false;
  curl_off_t uploadedSoFar_ = 0;
  std::uint64_t bodyBytes_ = 0;
  std::function<bool()> abortCheck_;
  // Why a callback stopped the transfer; reported instead of libcurl's code.
  std::optional<BKError> abortError_;
};

}  // namespace humvolt
