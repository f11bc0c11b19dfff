#pragma once

#include <cstddef>
#include <cstdint>

#include "backend/internal/BKError.hpp"
#include "backend/internal/transport/BKNetURLResponse.hpp"

namespace humvolt {

// What a connection reports about its request. Every call arrives on the
// network thread, in this order: the response once, body chunks, then
// exactly one of didFinishLoading or didFailWithError (a failure may come
// before any response). Sent-body progress may come at any point before the
// end. Nothing arrives after the connection was cancelled.
class BKNetURLConnectionDelegate {
 public:
  virtual ~BKNetURLConnectionDelegate() = default;

  virtual void connectionDidReceiveResponse(const BKNetURLResponse& response) = 0;
  virtual void connectionDidReceiveData(const char* bytes, size_t length) = 0;
  virtual void connectionDidSendBodyData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                         std::int64_t totalBytesExpectedToWrite) {}
  virtual void connectionDidFinishLoading() = 0;
  virtual void connectionDidFailWithError(const BKError& error) = 0;
};

}  // namespace humvolt
