#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace humvolt {

class BKNetURL;

// Process-wide pieces of the stream HTTP client: its network thread, the
// activity indicator count, and URL and text helpers.
//
// Class members only; every one may be called from any thread.
class BKNetworkingUtils {
 public:
  // The stream client's one long-lived network thread: an event loop that
  // runs every socket operation and timer of the stream commands, one
  // handler at a time (FIFO for posted jobs). Created once, thread-safely,
  // on first use; runs until the process ends.
  static asio::io_context& networkThread();
  static bool isNetworkThread();

  // Adds 1 (true) or subtracts 1 (false) from the process-wide count on the
  // main queue, and shows the platform's indicator while it is positive.
  // Without an installed main queue the count is kept on the calling thread.
  static void setNetworkActivityIndicatorVisible(bool visible);
  static int networkActivityCount();

  // Runs `job` on the platform's main queue, or right here when no main
  // queue is installed (command-line tools without a main loop).
  static void runOnMainQueue(std::function<void()> job);

  // The bytes as text when they are valid UTF-8, else nothing.
  static std::optional<std::string> stringWithUTF8Data(std::string_view bytes);
  // "host", or "host:port" when the URL names a port.
  static std::string hostComponentForURL(const BKNetURL& url);
  // The path percent-escaped for UTF-8 (existing escapes kept), then
  // "?query" when there is one.
  static std::string pathComponentForURL(const BKNetURL& url);
  // The bytes for a log line: as text, or in hex with `binary`.
  static std::string debugPrintData(std::string_view bytes, bool binary);
};

}  // namespace humvolt
