/*
 * Turns a method, a path and a parameter value into requests against the client's base URL, and
 * wraps those requests in operations that run on the client's bounded queue. requestWithMethod
 * resolves the path through a small process-wide cache and copies the settings under lock_. It
 * then places the parameters in the query string, or in a form, JSON or XML property-list body in
 * the configured charset. HTTPRequestOperationWithRequest picks the operation type from the
 * registered classes, newest first. runPath and the verb methods chain request building, operation
 * creation and enqueueing. Batches add reporter and completion operations on a separate queue;
 * these depend on the request operations.
 */
#include "backend/internal/transport/BKNetHTTPClient.hpp"


#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/transport/BKNetTextEncoding.hpp"
#include "backend/internal/transport/BKNetUserAgent.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/BlockOperation.hpp"

namespace humvolt {
namespace {

// `path` resolved against `base`. Resolving goes through libcurl's URL
// parser, a quarter of the cost of building a command's request, and
// commands go to a handful of paths: the latest resolutions are kept
// (process-wide, thread-safe).
std::optional<BKNetURL> ResolveCached(const std::string& path, const BKNetURL& base) {
  constexpr size_t kMaxKept = 64;
  // Heap objects that are never destroyed, so the cache stays usable by threads still running
  // while statics are torn down.
  static std::mutex* lock = new std::mutex();
  static auto* kept = new std::unordered_map<std::string, BKNetURL>();  // guarded by *lock
  std::string key = base.absoluteString();
  key += '\n';
  key += path;
  {
    std::lock_guard<std::mutex> hold(*lock);
    // Lookup and insertion take the lock separately, so two threads may resolve the same pair at
    // once. emplace then keeps whichever entry arrived first.
    if (auto found = kept->find(key); found != kept->end()) return found->second;
  }
  std::optional<BKNetURL> url = BKNetURL::resolve(path, base);
  // Failed resolutions are not kept, so an invalid path is parsed again on every call.
  if (url) {
    std::lock_guard<std::mutex> hold(*lock);
    // When full, the whole map is cleared at once. At most 64 entries are kept and no eviction
    // order is tracked.
    if (kept->size() >= kMaxKept) kept->clear();
    kept->emplace(std::move(key), *url);
  }
  return url;
}

// The user's preferred languages as language tags, most preferred first,
// from the locale environment ("de_AT.UTF-8:fr" → "de-AT", "fr").
std::vector<std::string> PreferredLanguages() {
  std::string list;
  // The first variable that is set and non-empty wins; the later ones are not read.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list = value;
      break;
    }
  }
  std::vector<std::string> languages;
  size_t start = 0;
  // Splits on ':'. An empty list gives one empty item, which is skipped. The loop ends at the
  // first item with no colon after it. For example, "de_AT.UTF-8:fr" gives "de_AT.UTF-8" and then
  // "fr".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    std::string item =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Drops the codeset and modifier: "de_AT.UTF-8" becomes "de_AT", which the loop below turns
    // into "de-AT". An item without "." or "@" is kept whole.
    item = item.substr(0, item.find_first_of(".@"));
    for (char& c : item) {
      if (c == '_') c = '-';
    }
    // Empty items (from "::" or a trailing colon) are skipped, and so are "C" and "POSIX", which
    // name no language.
    if (!item.empty() && item != "C" && item != "POSIX") languages.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The fallback means the Accept-Language header always names at least one language.
  if (languages.empty()) languages.push_back("en");
  return languages;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string Escape(const std::string& text, const std::string& charset, bool keepBrackets) {
  // When encoding into the charset yields nothing, the original bytes are escaped as they are.
  std::string bytes = BKNetTextEncoding::encode(text, charset).value_or(text);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // Keys keep "[" and "]", so nested names such as "user[name]" stay readable. In values those
    // become %5B and %5D. Any other byte, e.g. a space or the two UTF-8 bytes of "é", becomes %20
    // or %C3%A9.
    if (IsUnreserved(c) || (keepBrackets && (c == '[' || c == ']'))) {
      out.push_back(static_cast<char>(c));
    } else {
      // c is unsigned char, so a byte above 0x7F prints as two uppercase hex digits and is not
      // sign-extended.
      out += StringPrintf("%%%02X", c);
    }
  }
  return out;
}

// Maps and lists never get here, because Flatten descends into them. Kinds other than string,
// number and null are written as JSON.
std::string ValueDescription(const BKValue& value) {
  switch (value.kind()) {
    case BKValueKind::kString:
      return value.string();
    case BKValueKind::kNumber:
      return value.number().stringValue();
    case BKValueKind::kNull:
      return "<null>";
    default:
      return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(value, true, true));
  }
}

// Depth-first, in the map's iteration order. Example: {"user": {"name": "a", "tags": ["x", "y"]}}
// gives user[name]=a, user[tags][]=x and user[tags][]=y. Top-level keys are bare because only the
// top call passes an empty key. An empty nested map or list adds no pair, so its key vanishes from
// the output.
void Flatten(const std::string& key, const BKValue& value,
             std::vector<std::pair<std::string, std::string>>& out) {
  if (value.isMap()) {
    for (const auto& [inner, nested] : *value.map()) {
      Flatten(key.empty() ? inner : key + "[" + inner + "]", nested, out);
    }
  } else if (value.isList()) {
    for (const BKValue& element : *value.list()) Flatten(key + "[]", element, out);
  } else {
    out.emplace_back(key, ValueDescription(value));
  }
}

// Only &, < and > are replaced. Every use of this text below is element content, never an
// attribute value.
std::string XMLEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void WritePropertyList(const BKValue& value, int depth, std::string& out) {
  // One tab per level. A map key sits one tab inside its <dict>, at the same depth as its value,
  // which is written at depth + 1.
  std::string indent(static_cast<size_t>(depth), '\t');
  switch (value.kind()) {
    case BKValueKind::kMap:
      out += indent + "<dict>\n";
      for (const auto& [key, nested] : *value.map()) {
        out += indent + "\t<key>" + XMLEscape(key) + "</key>\n";
        WritePropertyList(nested, depth + 1, out);
      }
      out += indent + "</dict>\n";
      return;
    case BKValueKind::kList:
      out += indent + "<array>\n";
      for (const BKValue& element : *value.list()) WritePropertyList(element, depth + 1, out);
      out += indent + "</array>\n";
      return;
    case BKValueKind::kString:
      out += indent + "<string>" + XMLEscape(value.string()) + "</string>\n";
      return;
    case BKValueKind::kNumber: {
      const BKNumber& number = value.number();
      // Booleans are tested before the floating-point and integer cases, so they become <true/> or
      // <false/> rather than a number element.
      if (number.isBool()) {
        out += indent + (number.boolValue() ? "<true/>\n" : "<false/>\n");
      } else if (number.isFloatingPoint()) {
        out += indent + "<real>" + number.stringValue() + "</real>\n";
      } else {
        out += indent + "<integer>" + number.stringValue() + "</integer>\n";
      }
      return;
    }
    case BKValueKind::kDate:
      out +=
          indent + "<date>" + BKInternalUtils::stringFromImpreciseDate(value.date()) + "</date>\n";
      return;
    case BKValueKind::kBytes:
      out += indent + "<data>" + BKInternalUtils::base64EncodedString(value.bytes()) + "</data>\n";
      return;
    // Null and any other unlisted kind throws, including a null nested in a map or list. The
    // exception reaches the caller of requestWithMethod.
    default:
      throw BKInvalidArgumentException(
          StringPrintf("Parameters cannot be written as a property list: %s", value.className()));
  }
}

std::string PropertyListText(const BKValue& parameters) {
  // The prolog and doctype are fixed; the parameter value becomes the root element inside <plist>.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  WritePropertyList(parameters, 0, out);
  return out + "</plist>\n";
}

}  // namespace

std::shared_ptr<BKNetHTTPClient> BKNetHTTPClient::clientWithBaseURL(BKNetURL baseURL) {
  return std::make_shared<BKNetHTTPClient>(std::move(baseURL));
}

BKNetHTTPClient::BKNetHTTPClient(BKNetURL baseURL)
    : baseURL_(std::move(baseURL)),
      operationQueue_("com.humvolt.backend.networking.client", kMaxConcurrentOperations) {
  defaultHeaders_.set("Accept-Encoding", "gzip");
  std::vector<std::string> languages = PreferredLanguages();
  std::string joined;
  for (const std::string& language : languages) {
    if (!joined.empty()) joined += ", ";
    joined += language;
  }
  // For example, languages "de-AT" and "fr" give "de-AT, fr, en-us;q=0.8", and an unset locale
  // gives "en, en-us;q=0.8".
  defaultHeaders_.set("Accept-Language", StringPrintf("%s, en-us;q=0.8", joined.c_str()));
  defaultHeaders_.set("User-Agent", BKNetUserAgent("unknown"));
}

std::string BKNetHTTPClient::stringEncoding() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stringEncoding_;
}

void BKNetHTTPClient::setStringEncoding(std::string charset) {
  std::lock_guard<std::mutex> hold(lock_);
  stringEncoding_ = std::move(charset);
}

BKNetHTTPClientParameterEncoding BKNetHTTPClient::parameterEncoding() const {
  std::lock_guard<std::mutex> hold(lock_);
  return parameterEncoding_;
}

void BKNetHTTPClient::setParameterEncoding(BKNetHTTPClientParameterEncoding encoding) {
  std::lock_guard<std::mutex> hold(lock_);
  parameterEncoding_ = encoding;
}

BKNetHTTPHeaderFields BKNetHTTPClient::defaultHeaders() const {
  std::lock_guard<std::mutex> hold(lock_);
  return defaultHeaders_;
}

void BKNetHTTPClient::setDefaultHeader(const std::string& header,
                                       std::optional<std::string> value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (value) {
    defaultHeaders_.set(header, std::move(*value));
  } else {
    defaultHeaders_.remove(header);
  }
}

std::optional<std::string> BKNetHTTPClient::defaultValueForHeader(const std::string& header) const {
  std::lock_guard<std::mutex> hold(lock_);
  return defaultHeaders_.value(header);
}

void BKNetHTTPClient::setAuthorizationHeaderWithUsername(const std::string& username,
                                                         const std::string& password) {
  std::string credentials = StringPrintf("%s:%s", username.c_str(), password.c_str());
  setDefaultHeader("Authorization", "Basic " + BKInternalUtils::base64EncodedString(credentials));
}

void BKNetHTTPClient::setAuthorizationHeaderWithToken(const std::string& token) {
  setDefaultHeader("Authorization", StringPrintf("Token token=\"%s\"", token.c_str()));
}

void BKNetHTTPClient::clearAuthorizationHeader() {
  // nullopt removes the header, so no Authorization header is sent at all, rather than an empty
  // one.
  setDefaultHeader("Authorization", std::nullopt);
}

std::string BKNetHTTPClient::QueryStringFromParameters(const BKValue& parameters,
                                                       const std::string& charset) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A parameter value that is not a map, such as a list or a scalar, gives an empty query string.
  if (parameters.isMap()) Flatten("", parameters, pairs);
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += "&";
    // For example, {"a": 1, "b": "x y"} gives "a=1&b=x%20y".
    query += Escape(key, charset, true) + "=" + Escape(value, charset, false);
  }
  return query;
}

std::uint64_t BKNetHTTPClient::maximumResponseLength() const {
  std::lock_guard<std::mutex> hold(lock_);
  return maximumResponseLength_;
}

void BKNetHTTPClient::setMaximumResponseLength(std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  maximumResponseLength_ = bytes;
}

BKNetURLRequest BKNetHTTPClient::requestWithMethod(const std::string& method,
                                                   const std::string& path,
                                                   const BKValue& parameters) const {
  // Runs outside lock_: the cache has its own lock, and baseURL_ is const.
  std::optional<BKNetURL> url = ResolveCached(path, baseURL_);
  if (!url)
    throw BKInvalidArgumentException(StringPrintf("Invalid URL for path: %s", path.c_str()));
  std::string charset;
  BKNetHTTPClientParameterEncoding encoding;
  BKNetURLRequest request(*url);
  {
    // One snapshot under lock_, so a concurrent setter cannot mix, for example, a new charset with
    // the old headers within a single request.
    std::lock_guard<std::mutex> hold(lock_);
    charset = stringEncoding_;
    encoding = parameterEncoding_;
    request.setAllHTTPHeaderFields(defaultHeaders_);
    request.setMaximumResponseLength(maximumResponseLength_);
  }
  request.setHTTPMethod(method);
  // Set before the parameter check, so GET and HEAD requests are pipelined even when they have no
  // parameters.
  if (method == "GET" || method == "HEAD") request.setHTTPShouldUsePipelining(true);
  // Null means no query and no body. Any other non-map value goes on and, for GET, HEAD and
  // DELETE, gives an empty query.
  if (parameters.isNull()) return request;

  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    std::string query = QueryStringFromParameters(parameters, charset);
    // An empty query (from an empty map, or a value that is not a map) leaves the resolved URL
    // untouched.
    if (query.empty()) return request;
    // Looks for "?" in the caller's path, not in the resolved URL. For example, "items?page=2"
    // with {"q": "a"} gives ".../items?page=2&q=a".
    const char* format = path.find('?') == std::string::npos ? "?%s" : "&%s";
    std::string absolute = url->absoluteString() + StringPrintf(format, query.c_str());
    // The query is appended to the absolute string, so the result is parsed again. A failure here
    // throws the same error as an unresolvable path.
    std::optional<BKNetURL> withQuery = BKNetURL::fromString(absolute);
    if (!withQuery) {
      throw BKInvalidArgumentException(StringPrintf("Invalid URL for path: %s", path.c_str()));
    }
    request.setURL(*withQuery);
    return request;
  }

  std::string text;
  switch (encoding) {
    case kBKNetFormURLParameterEncoding:
      // The charset is written as configured, e.g. "application/x-www-form-urlencoded;
      // charset=utf-8".
      request.setValue(
          StringPrintf("application/x-www-form-urlencoded; charset=%s", charset.c_str()),
          "Content-Type");
      text = QueryStringFromParameters(parameters, charset);
      break;
    case kBKNetJSONParameterEncoding:
      request.setValue(StringPrintf("application/json; charset=%s", charset.c_str()),
                       "Content-Type");
      // JSON is written from the parameters as they are, whatever their kind, while the form case
      // above drops any value that is not a map.
      text = BKInternalUtils::serializeToJSON(parameters);
      break;
    case kBKNetPropertyListParameterEncoding:
      request.setValue(StringPrintf("application/x-plist; charset=%s", charset.c_str()),
                       "Content-Type");
      text = PropertyListText(parameters);
      break;
    // An encoding value outside the three cases returns the request with no body and no
    // Content-Type.
    default:
      return request;
  }
  // The text is UTF-8 already: only another charset needs converting.
  if (BKNetTextEncoding::isUTF8(charset)) {
    request.setHTTPBody(std::move(text));
  } else {
    // When conversion yields nothing, the UTF-8 text is sent unchanged.
    request.setHTTPBody(BKNetTextEncoding::encode(text, charset).value_or(text));
  }
  return request;
}

void BKNetHTTPClient::registerHTTPOperationClass(BKNetHTTPOperationClass operationClass) {
  std::lock_guard<std::mutex> hold(lock_);
  // Registering a name again first removes the old entry, so the new one moves to the end and is
  // tried first.
  std::erase_if(operationClasses_, [&](const BKNetHTTPOperationClass& entry) {
    return entry.name == operationClass.name;
  });
  operationClasses_.push_back(std::move(operationClass));
}

void BKNetHTTPClient::unregisterHTTPOperationClass(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  // An unknown name changes nothing.
  std::erase_if(operationClasses_,
                [&](const BKNetHTTPOperationClass& entry) { return entry.name == name; });
}

std::vector<std::string> BKNetHTTPClient::registeredHTTPOperationClassNames() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> names;
  for (const BKNetHTTPOperationClass& entry : operationClasses_) names.push_back(entry.name);
  return names;
}

std::shared_ptr<BKNetHTTPRequestOperation> BKNetHTTPClient::HTTPRequestOperationWithRequest(
    BKNetURLRequest request, SuccessBlock success, FailureBlock failure) const {
  std::vector<BKNetHTTPOperationClass> classes;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied so that the tests and factories run without lock_ held. A factory that calls back
    // into the client therefore cannot block on the non-recursive mutex.
    classes = operationClasses_;
  }
  std::shared_ptr<BKNetHTTPRequestOperation> operation;
  // Walks from the newest entry and stops at the first class whose test accepts the request. A
  // factory that returns null lets the next class be tried.
  for (auto it = classes.rbegin(); it != classes.rend() && !operation; ++it) {
    if (it->canProcessRequest(request)) operation = it->create(request);
  }
  if (!operation) operation = BKNetHTTPRequestOperation::create(std::move(request));
  operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
  return operation;
}

void BKNetHTTPClient::enqueueHTTPRequestOperation(
    const std::shared_ptr<BKNetHTTPRequestOperation>& operation) {
  operationQueue_.addOperation(operation);
}

void BKNetHTTPClient::runPath(const std::string& method, const std::string& path,
                              const BKValue& parameters, SuccessBlock success,
                              FailureBlock failure) {
  // If requestWithMethod throws, nothing is queued and neither closure is ever called.
  enqueueHTTPRequestOperation(HTTPRequestOperationWithRequest(
      requestWithMethod(method, path, parameters), std::move(success), std::move(failure)));
}

void BKNetHTTPClient::getPath(const std::string& path, const BKValue& parameters,
                              SuccessBlock success, FailureBlock failure) {
  runPath("GET", path, parameters, std::move(success), std::move(failure));
}

void BKNetHTTPClient::postPath(const std::string& path, const BKValue& parameters,
                               SuccessBlock success, FailureBlock failure) {
  runPath("POST", path, parameters, std::move(success), std::move(failure));
}

void BKNetHTTPClient::putPath(const std::string& path, const BKValue& parameters,
                              SuccessBlock success, FailureBlock failure) {
  runPath("PUT", path, parameters, std::move(success), std::move(failure));
}

void BKNetHTTPClient::deletePath(const std::string& path, const BKValue& parameters,
                                 SuccessBlock success, FailureBlock failure) {
  runPath("DELETE", path, parameters, std::move(success), std::move(failure));
}

void BKNetHTTPClient::patchPath(const std::string& path, const BKValue& parameters,
                                SuccessBlock success, FailureBlock failure) {
  runPath("PATCH", path, parameters, std::move(success), std::move(failure));
}

void BKNetHTTPClient::cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method,
                                                        const std::string& path) {
  // The request is built only to get the URL path that queued operations would carry; null
  // parameters keep any query out. With no method, "GET" is passed, which does not change the
  // path. Throws like requestWithMethod for a path that does not resolve.
  std::string pathToMatch = requestWithMethod(method.value_or("GET"), path, nullptr).url().path();
  // Operations of other types on the queue are skipped. Only paths are compared, so a queued
  // "users?page=2" matches "users".
  for (const std::shared_ptr<Operation>& queued : operationQueue_.operations()) {
    auto operation = std::dynamic_pointer_cast<BKNetHTTPRequestOperation>(queued);
    if (!operation) continue;
    BKNetURLRequest request = operation->request();
    bool methodMatches = !method || *method == request.HTTPMethod();
    if (methodMatches && request.url().path() == pathToMatch) operation->cancel();
  }
}

void BKNetHTTPClient::enqueueBatchOfHTTPRequestOperations(
    const std::vector<std::shared_ptr<BKNetHTTPRequestOperation>>& operations,
    BatchProgressBlock progress, BatchCompletionBlock completion) {
  // Counted on the main queue, where progress is reported: reporters finish
  // on pool threads in any order, and a count taken there could reach the
  // main queue out of order ("2 of 3" before "1 of 3").
  auto finished = std::make_shared<size_t>(0);
  const size_t total = operations.size();
  // Captures the operations so that the completion receives all of them. It runs only after every
  // reporter has run.
  auto batchCompletion = BlockOperation::create([operations, completion] {
    if (completion)
      DispatchQueue::main()->async([operations, completion] { completion(operations); });
  });
  std::vector<std::shared_ptr<Operation>> reporters;
  for (const std::shared_ptr<BKNetHTTPRequestOperation>& operation : operations) {
    // One reporter per request operation, run after that operation finishes. The shared counter is
    // only touched inside the main-queue job.
    auto reporter = BlockOperation::create([finished, total, progress] {
      if (progress)
        DispatchQueue::main()->async([progress, finished, total] { progress(++*finished, total); });
    });
    reporter->addDependency(operation);
    batchCompletion->addDependency(reporter);
    reporters.push_back(reporter);
  }
  // All dependencies are set before any request operation is queued, so no operation can start
  // before its reporter is attached.
  for (const std::shared_ptr<BKNetHTTPRequestOperation>& operation : operations) {
    enqueueHTTPRequestOperation(operation);
  }
  // The bookkeeping operations wait on a queue of their own, so they never
  // hold one of the request slots.
  static OperationQueue* bookkeeping = new OperationQueue("com.humvolt.backend.networking.batch");
  for (const std::shared_ptr<Operation>& reporter : reporters) bookkeeping->addOperation(reporter);
  // Queued last. With an empty batch it has no dependencies, and it hands the completion an empty
  // list as soon as the queue runs it.
  bookkeeping->addOperation(batchCompletion);
}

}  // namespace humvolt
