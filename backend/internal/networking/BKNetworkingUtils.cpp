/*
 * Gathers networking helpers: one process-wide network thread running an asio io_context, hand-off
 * of jobs to the platform's main queue, a counter behind the network activity indicator, UTF-8
 * validation of reply text, the host and escaped path-and-query of a request line, and a debug
 * dump of bytes. The activity counter is changed only inside jobs passed to runOnMainQueue.
 */
#include "backend/internal/networking/BKNetworkingUtils.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "backend/internal/transport/BKNetURL.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/ui/NetworkActivityIndicator.hpp"

namespace humvolt {
namespace {

// The work guard keeps run() from returning while no work is queued, and the concurrency hint of 1
// matches the single thread that runs it.
struct NetworkThread {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning{
      asio::make_work_guard(context)};
  std::thread thread;

  NetworkThread() {
    thread = std::thread([this] {
      while (true) {
        context.run();  // returns only when a handler threw; keep serving
        context.restart();
      }
    });
    // Detached because the object is never destroyed, so nothing would ever join the thread.
    thread.detach();
  }
};

NetworkThread& Shared() {
  // Never destroyed: the thread runs until the process ends.
  static NetworkThread* shared = new NetworkThread;
  return *shared;
}

std::atomic<int> activityCount{0};

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

asio::io_context& BKNetworkingUtils::networkThread() { return Shared().context; }

bool BKNetworkingUtils::isNetworkThread() {
  return Shared().context.get_executor().running_in_this_thread();
}

// Without a main queue the job runs at once on the calling thread.
void BKNetworkingUtils::runOnMainQueue(std::function<void()> job) {
  if (std::shared_ptr<MainQueue> main = Platform::installed(&Platform::mainQueue)) {
    main->post(std::move(job));
  } else {
    job();
  }
}

void BKNetworkingUtils::setNetworkActivityIndicatorVisible(bool visible) {
  runOnMainQueue([visible] {
    // Shows and hides nest: two shows and one hide leave the count at 1 and the indicator visible.
    int count = (activityCount += visible ? 1 : -1);
    if (std::shared_ptr<NetworkActivityIndicator> indicator =
            Platform::installed(&Platform::networkActivityIndicator)) {
      indicator->setVisible(count > 0);
    }
  });
}

int BKNetworkingUtils::networkActivityCount() { return activityCount; }

std::optional<std::string> BKNetworkingUtils::stringWithUTF8Data(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    std::uint32_t point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence needs its lead byte plus extra continuation bytes, so one cut off at the end of
    // the data fails.
    if (bytes.size() - i <= extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 that two bytes require),
    // surrogates, and values past U+10FFFF.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (point < kMinimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    i += extra + 1;
  }
  return std::string(bytes);
}

std::string BKNetworkingUtils::hostComponentForURL(const BKNetURL& url) {
  if (url.port()) return url.host() + ":" + std::to_string(*url.port());
  return url.host();
}

std::string BKNetworkingUtils::pathComponentForURL(const BKNetURL& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string& path = url.path().empty() ? std::string("/") : url.path();
  std::string escaped;
  escaped.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // Unreserved bytes, including "/", pass unchanged. A "%" passes only as the start of an
    // existing escape, so "/a%2Fb" keeps its escape, while a space becomes "%20" and a byte 0xC3
    // becomes "%C3".
    if (IsUnreserved(c) ||
        (c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]))) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (url.query()) {
    // The query is sent as given, except for bytes that would break the line.
    escaped += '?';
    for (char c : *url.query()) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u <= 32 || u >= 127) {
        escaped += '%';
        escaped += kHex[u >> 4];
        escaped += kHex[u & 15];
      } else {
        escaped += c;
      }
    }
  }
  return escaped;
}

// In binary mode each byte becomes two lowercase hex digits separated by spaces, so "AB" gives "41
// 42".
std::string BKNetworkingUtils::debugPrintData(std::string_view bytes, bool binary) {
  if (!binary) return std::string(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace humvolt
