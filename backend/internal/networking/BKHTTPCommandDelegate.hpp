#pragma once

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace humvolt {

class BKNetURL;

// Opens the connection of a stream HTTP command. The default delegate
// resolves the URL's host and connects a plain TCP socket to its port (80
// when the URL names none); a delegate registered for a host answers for
// every URL of that host instead (tests route a host name to a loopback
// server this way).
//
// Connections are opened on the network thread and handed back there. The
// registry is thread-safe (guarded by a process-wide lock); delegates must
// be thread-safe for their connect calls.
class BKHTTPCommandDelegate : public std::enable_shared_from_this<BKHTTPCommandDelegate> {
 public:
  using Socket = asio::ip::tcp::socket;
  using ConnectHandler = std::function<void(std::error_code)>;

  virtual ~BKHTTPCommandDelegate() = default;

  // Network thread: connects `socket` (made on the network thread's
  // context, owned by the command, which closes it to abort) for `url` and
  // calls `done` on the network thread, never inside this call.
  virtual void connectToUrl(const BKNetURL& url, const std::shared_ptr<Socket>& socket,
                            ConnectHandler done);

  // The delegate registered for the URL's host, or the default one.
  static std::shared_ptr<BKHTTPCommandDelegate> delegateForURL(const BKNetURL& url);
  // Maps `host` to `delegate`; a null delegate removes the mapping.
  static void setDelegate(const std::shared_ptr<BKHTTPCommandDelegate>& delegate,
                          const std::string& host);
  // Removes every mapping to `delegate`.
  static void detachAllDelegatedHosts(const BKHTTPCommandDelegate* delegate);

  // Registers this delegate for the URL's host and remembers it.
  void delegateForHost(const BKNetURL& url);
  // Removes all registrations of this delegate.
  void detach();

 private:
  std::vector<std::string> delegatedHosts_;  // guarded by the registry lock
};

}  // namespace humvolt
