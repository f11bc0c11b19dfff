/*
 * Chooses how a stream HTTP command opens its TCP connection. A process-wide registry maps exact
 * host names to delegates, and delegateForURL() falls back to one shared default delegate. That
 * default's connectToUrl() resolves the host asynchronously and then connects. setDelegate() and
 * delegateForHost() add mappings, while detach() and detachAllDelegatedHosts() remove every
 * mapping to one delegate; all registry access goes through registryLock.
 */
#include "backend/internal/networking/BKHTTPCommandDelegate.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <map>
#include <mutex>

#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "backend/internal/transport/BKNetURL.hpp"

namespace humvolt {
namespace {

std::mutex registryLock;
std::map<std::string, std::shared_ptr<BKHTTPCommandDelegate>>& Registry() {
  // Allocated and never deleted, so lookups made during static destruction still find a live map.
  static auto* registry = new std::map<std::string, std::shared_ptr<BKHTTPCommandDelegate>>;
  return *registry;
}

}  // namespace

void BKHTTPCommandDelegate::connectToUrl(const BKNetURL& url, const std::shared_ptr<Socket>& socket,
                                         ConnectHandler done) {
  // The callbacks capture the resolver, socket and handler, which keeps each of them alive until
  // its asynchronous step has completed.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(BKNetworkingUtils::networkThread());
  // Port 80 when the URL names none; async_resolve takes the port as a service string.
  std::string port = std::to_string(url.port().value_or(80));
  resolver->async_resolve(
      url.host(), port,
      [resolver, socket, done = std::move(done)](
          const std::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints) {
        if (error) {
          done(error);
          return;
        }
        asio::async_connect(
            *socket, endpoints,
            [socket, done](const std::error_code& error, const auto&) { done(error); });
      });
}

std::shared_ptr<BKHTTPCommandDelegate> BKHTTPCommandDelegate::delegateForURL(const BKNetURL& url) {
  static auto* defaultDelegate =
      new std::shared_ptr<BKHTTPCommandDelegate>(std::make_shared<BKHTTPCommandDelegate>());
  std::lock_guard<std::mutex> hold(registryLock);
  // Keys compare as exact strings, so "Example.org" and "example.org" are different hosts.
  auto found = Registry().find(url.host());
  return found != Registry().end() ? found->second : *defaultDelegate;
}

void BKHTTPCommandDelegate::setDelegate(const std::shared_ptr<BKHTTPCommandDelegate>& delegate,
                                        const std::string& host) {
  std::lock_guard<std::mutex> hold(registryLock);
  if (delegate) {
    // A second call for the same host replaces the earlier delegate, and the host is appended to
    // the new delegate's list on every call.
    Registry()[host] = delegate;
    delegate->delegatedHosts_.push_back(host);
  } else {
    Registry().erase(host);
  }
}

void BKHTTPCommandDelegate::detachAllDelegatedHosts(const BKHTTPCommandDelegate* delegate) {
  std::lock_guard<std::mutex> hold(registryLock);
  for (auto it = Registry().begin(); it != Registry().end();) {
    // erase() returns the following iterator, so the loop stays valid while it removes entries.
    it = it->second.get() == delegate ? Registry().erase(it) : std::next(it);
  }
}

void BKHTTPCommandDelegate::delegateForHost(const BKNetURL& url) {
  setDelegate(shared_from_this(), url.host());
}

void BKHTTPCommandDelegate::detach() {
  // detachAllDelegatedHosts() takes and releases the non-recursive registry lock itself, so the
  // lock is taken again only afterwards.
  detachAllDelegatedHosts(this);
  std::lock_guard<std::mutex> hold(registryLock);
  delegatedHosts_.clear();
}

}  // namespace humvolt
