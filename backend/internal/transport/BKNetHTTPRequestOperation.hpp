#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/internal/transport/BKNetURLConnectionOperation.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {

// A URL connection operation that judges the HTTP reply: its status code
// must be acceptable (by default 200 to 299) and, when the body is not
// empty, its MIME type must be one of the acceptable content types (by
// default any). A rejected reply makes error() an error of the networking
// domain:
//   -1011 "Expected status code in (200-299), got 404"
//   -1016 "Expected content type {application/json, text/json}, got text/html"
// Pausing and resuming continues a download where it stopped ("Range" from
// the bytes received, "If-Range" with the reply's "ETag").
//
// The acceptable sets belong to the class (class-level in the original
// design): they are read through virtual members so that every subclass
// judges with its own sets, and extended with the static add... members.
//
// Thread-safe like its base; the class-level sets are guarded by a
// process-wide lock.
class BKNetHTTPRequestOperation : public BKNetURLConnectionOperation {
 public:
  using SuccessBlock =
      std::function<void(const std::shared_ptr<BKNetHTTPRequestOperation>& operation,
                         const std::string& responseData)>;
  using FailureBlock = std::function<void(
      const std::shared_ptr<BKNetHTTPRequestOperation>& operation, const BKError& error)>;

  static constexpr char kClassName[] = "BKNetHTTPRequestOperation";

  static std::shared_ptr<BKNetHTTPRequestOperation> create(BKNetURLRequest request);

  // The reply's acceptance failure when there is one, else the connection's
  // error. Computed once the operation has finished.
  std::optional<BKError> error() const override;
  bool hasAcceptableStatusCode() const;
  bool hasAcceptableContentType() const;

  // Calls `success` with the body or `failure` with error() once finished,
  // on the success and failure queues (the main queue unless set). The
  // closures hold the operation only from its start until they have run, so
  // an operation that never starts is freed with what they capture.
  void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure);
  void setSuccessCallbackQueue(std::shared_ptr<DispatchQueue> queue);
  void setFailureCallbackQueue(std::shared_ptr<DispatchQueue> queue);

  // Class-level acceptance sets.
  static std::set<int> acceptableStatusCodes();
  static void addAcceptableStatusCodes(const std::set<int>& codes);
  // nullopt: any content type is acceptable.
  static std::optional<std::vector<std::string>> acceptableContentTypes();
  static void addAcceptableContentTypes(const std::vector<std::string>& types);
  static bool canProcessRequest(const BKNetURLRequest& request) { return true; }

  // The text of a set of codes as the status error shows it: runs of
  // consecutive codes as "200-299", single codes as "404", joined by ",".
  static std::string DescribeStatusCodes(const std::set<int>& codes);

  // Immutable snapshots of the sets this instance judges with (its
  // class's), shared rather than copied: every reply is judged with them.
  // No content types (null) accepts any.
  using StatusCodeSet = std::shared_ptr<const std::set<int>>;
  using ContentTypeList = std::shared_ptr<const std::vector<std::string>>;
  virtual StatusCodeSet classAcceptableStatusCodes() const;
  virtual ContentTypeList classAcceptableContentTypes() const;

 protected:
  explicit BKNetHTTPRequestOperation(BKNetURLRequest request);
  friend class BKNetURLConnectionOperation;

  // The success and failure queues, for subclasses that call back themselves.
  std::shared_ptr<DispatchQueue> successQueue() const;
  std::shared_ptr<DispatchQueue> failureQueue() const;

  void operationWillStart() override;
  void operationWillPause() override;
  // Runs once the operation has finished (on the default-priority queue):
  // hands the outcome to the closures.
  virtual void deliverCompletion(const SuccessBlock& success, const FailureBlock& failure);

 private:
  std::optional<BKError> HTTPError() const;
  void armCompletionLocked();

  mutable std::optional<BKError> HTTPError_;     // guarded by lock()
  mutable bool HTTPErrorComputed_ = false;       // guarded by lock()
  std::shared_ptr<DispatchQueue> successQueue_;  // guarded by lock()
  std::shared_ptr<DispatchQueue> failureQueue_;  // guarded by lock()
  SuccessBlock success_;                         // guarded by lock()
  FailureBlock failure_;                         // guarded by lock()
  bool hasCompletion_ = false;                   // guarded by lock()
  bool completionArmed_ = false;                 // guarded by lock()
};

}  // namespace humvolt
