#pragma once

#include <curl/curl.h>

#include <chrono>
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
// received for that long.
//
// The connection keeps its delegate alive until it has reported the end or
// was cancelled, and is kept alive by the network thread while it runs.
class BKNetURLConnection : public std::enable_shared_from_this<BKNetURLConnection> {
 public:
  static std::shared_ptr<BKNetURLConnection> create(
      BKNetURLRequest request, std::shared_ptr<BKNetURLConnectionDelegate> delegate);
  ~BKNetURLConnection();

  const BKNetURLRequest& originalRequest() const { return request_; }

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

  const BKNetURLRequest request_;
  std::shared_ptr<BKNetURLConnectionDelegate> delegate_;  // cleared at the end

  // Network thread only.
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point idleDeadline_ = std::chrono::steady_clock::time_point::max();
  // The reply head being read; a redirect or an interim (1xx) reply starts
  // a new one.
  int pendingStatus_ = 0;
  BKNetHTTPHeaderFields pendingHeaders_;
  bool responseDelivered_ = false;
  curl_off_t uploadedSoFar_ = 0;
};

}  // namespace humvolt
