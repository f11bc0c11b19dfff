#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/internal/BKValue.hpp"
#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"
#include "backend/internal/transport/BKNetHTTPRequestOperation.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "backend/internal/transport/BKNetURLRequest.hpp"
#include "platform/dispatch/OperationQueue.hpp"

namespace humvolt {

// How request parameters travel in bodies (methods other than GET, HEAD and
// DELETE, whose parameters always go into the query string).
enum BKNetHTTPClientParameterEncoding : int {
  kBKNetFormURLParameterEncoding = 0,       // application/x-www-form-urlencoded
  kBKNetJSONParameterEncoding = 1,          // application/json
  kBKNetPropertyListParameterEncoding = 2,  // application/x-plist (XML)
};

// An operation class that the client may pick for a request
// (registerHTTPOperationClass<T>()): its name, its canProcessRequest test and
// a factory.
struct BKNetHTTPOperationClass {
  std::string name;
  std::function<bool(const BKNetURLRequest&)> canProcessRequest;
  std::function<std::shared_ptr<BKNetHTTPRequestOperation>(BKNetURLRequest)> create;
};

// Builds requests relative to a base URL, with default headers and a
// parameter encoding, and makes and queues the operations that run them.
//
// Default headers: "Accept-Encoding: gzip", "Accept-Language" from the
// user's preferred languages ("%s, en-us;q=0.8"), and a "User-Agent" naming
// the application, its version, the system and the machine.
//
// Owned through std::shared_ptr (the backend's shared client lives for the
// process). Thread-safe: settings are guarded by lock_; the operation queue
// runs at most 4 operations at once.
class BKNetHTTPClient {
 public:
  using SuccessBlock = BKNetHTTPRequestOperation::SuccessBlock;
  using FailureBlock = BKNetHTTPRequestOperation::FailureBlock;
  using BatchProgressBlock = std::function<void(size_t finished, size_t total)>;
  using BatchCompletionBlock =
      std::function<void(const std::vector<std::shared_ptr<BKNetHTTPRequestOperation>>&)>;

  static constexpr int kMaxConcurrentOperations = 4;
  // What maximumResponseLength() starts as: 16 MiB.
  static constexpr std::uint64_t kDefaultMaximumResponseLength = 16u << 20;

  static std::shared_ptr<BKNetHTTPClient> clientWithBaseURL(BKNetURL baseURL);
  explicit BKNetHTTPClient(BKNetURL baseURL);

  const BKNetURL& baseURL() const { return baseURL_; }

  // The IANA name of the character set of bodies and query strings.
  std::string stringEncoding() const;
  void setStringEncoding(std::string charset);
  BKNetHTTPClientParameterEncoding parameterEncoding() const;
  void setParameterEncoding(BKNetHTTPClientParameterEncoding encoding);

  // The most reply body bytes that requests of this client accept (copied
  // into each request it builds; see BKNetURLRequest). 0: no limit.
  std::uint64_t maximumResponseLength() const;
  void setMaximumResponseLength(std::uint64_t bytes);

  BKNetHTTPHeaderFields defaultHeaders() const;
  void setDefaultHeader(const std::string& header, std::optional<std::string> value);
  std::optional<std::string> defaultValueForHeader(const std::string& header) const;
  // "Authorization: Basic " + Base64 of "user:password" (UTF-8).
  void setAuthorizationHeaderWithUsername(const std::string& username, const std::string& password);
  // "Authorization: Token token=\"...\"".
  void setAuthorizationHeaderWithToken(const std::string& token);
  void clearAuthorizationHeader();

  // A request for `path` resolved against the base URL, with the default
  // headers. Parameters (a map, or null for none) go into the query string
  // for GET, HEAD and DELETE (appended with "&" when the path already holds a
  // "?"), else into the body in the parameter encoding, with "Content-Type"
  // naming the encoding and the charset. Throws BKInvalidArgumentException
  // "Invalid URL for path: %s" when the path does not make a URL, and
  // "Parameters cannot be written as a property list: %s" for a value that
  // a property list cannot hold.
  BKNetURLRequest requestWithMethod(const std::string& method, const std::string& path,
                                    const BKValue& parameters) const;

  // Operation classes, tried latest registered first.
  template <class T>
  void registerHTTPOperationClass() {
    registerHTTPOperationClass(BKNetHTTPOperationClass{
        T::kClassName, [](const BKNetURLRequest& request) { return T::canProcessRequest(request); },
        [](BKNetURLRequest request) -> std::shared_ptr<BKNetHTTPRequestOperation> {
          return T::create(std::move(request));
        }});
  }
  void registerHTTPOperationClass(BKNetHTTPOperationClass operationClass);
  void unregisterHTTPOperationClass(const std::string& name);
  std::vector<std::string> registeredHTTPOperationClassNames() const;

  // An operation of the first registered class that accepts the request, or
  // a plain BKNetHTTPRequestOperation, with the closures set.
  std::shared_ptr<BKNetHTTPRequestOperation> HTTPRequestOperationWithRequest(
      BKNetURLRequest request, SuccessBlock success, FailureBlock failure) const;

  OperationQueue& operationQueue() { return operationQueue_; }
  void enqueueHTTPRequestOperation(const std::shared_ptr<BKNetHTTPRequestOperation>& operation);

  void getPath(const std::string& path, const BKValue& parameters, SuccessBlock success,
               FailureBlock failure);
  void postPath(const std::string& path, const BKValue& parameters, SuccessBlock success,
                FailureBlock failure);
  void putPath(const std::string& path, const BKValue& parameters, SuccessBlock success,
               FailureBlock failure);
  void deletePath(const std::string& path, const BKValue& parameters, SuccessBlock success,
                  FailureBlock failure);
  void patchPath(const std::string& path, const BKValue& parameters, SuccessBlock success,
                 FailureBlock failure);

  // Cancels the queued HTTP operations whose URL path is that of `path`
  // (and, when a method is given, whose method is it).
  void cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method,
                                         const std::string& path);
  // Queues the operations; `progress` is called on the main queue as each
  // finishes, `completion` on the main queue once all have finished.
  void enqueueBatchOfHTTPRequestOperations(
      const std::vector<std::shared_ptr<BKNetHTTPRequestOperation>>& operations,
      BatchProgressBlock progress, BatchCompletionBlock completion);

  // The query string of a parameter map: "key=value" pairs joined by "&" in
  // the map's order, nested maps as "key[inner]", list elements as "key[]",
  // keys and values percent-escaped in `charset` (all but ASCII letters,
  // digits, "-", "." and "_"; "[" and "]" of the nesting stay in keys).
  static std::string QueryStringFromParameters(const BKValue& parameters,
                                               const std::string& charset);

 private:
  void runPath(const std::string& method, const std::string& path, const BKValue& parameters,
               SuccessBlock success, FailureBlock failure);

  const BKNetURL baseURL_;
  mutable std::mutex lock_;
  std::string stringEncoding_ = "utf-8";                                 // guarded by lock_
  std::uint64_t maximumResponseLength_ = kDefaultMaximumResponseLength;  // guarded by lock_
  BKNetHTTPClientParameterEncoding parameterEncoding_ =
      kBKNetFormURLParameterEncoding;                      // guarded by lock_
  BKNetHTTPHeaderFields defaultHeaders_;                   // guarded by lock_
  std::vector<BKNetHTTPOperationClass> operationClasses_;  // guarded by lock_
  OperationQueue operationQueue_;
};

}  // namespace humvolt
