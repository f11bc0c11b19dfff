#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/internal/BKValue.hpp"
#include "backend/internal/transport/BKNetHTTPRequestOperation.hpp"

namespace humvolt {

// An HTTP request operation for JSON replies: it accepts the content types
// "application/json", "text/json" and "text/javascript" and parses the body
// into responseJSON(). A body that does not parse sets JSONError(), which
// then is the operation's error().
//
// The command runner reads only error() and responseString(); the JSON
// value is for callers that use the success and failure closures, which
// parse on a serial processing queue and are not called at all for a
// cancelled operation.
//
// Thread-safe like its base.
class BKNetJSONRequestOperation : public BKNetHTTPRequestOperation {
 public:
  using JSONSuccessBlock =
      std::function<void(const BKNetURLRequest& request,
                         const std::optional<BKNetURLResponse>& response, const BKValue& JSON)>;
  using JSONFailureBlock = std::function<void(const BKNetURLRequest& request,
                                              const std::optional<BKNetURLResponse>& response,
                                              const BKError& error, const BKValue& JSON)>;

  static constexpr char kClassName[] = "BKNetJSONRequestOperation";

  static std::shared_ptr<BKNetJSONRequestOperation> create(BKNetURLRequest request);
  // create() with the closures set (setCompletionBlockWithSuccess).
  static std::shared_ptr<BKNetJSONRequestOperation> JSONRequestOperationWithRequest(
      BKNetURLRequest request, JSONSuccessBlock success, JSONFailureBlock failure);

  // The parsed body (plain JSON values), computed once after the operation
  // has finished with a non-empty body and no error; null otherwise.
  BKValue responseJSON() const;
  std::optional<BKError> JSONError() const;
  std::optional<BKError> error() const override;

  // Class-level acceptance: the JSON types above plus any added here.
  static std::optional<std::vector<std::string>> acceptableContentTypes();
  static void addAcceptableContentTypes(const std::vector<std::string>& types);
  // Yes for a URL whose path ends in ".json", or a request whose "Accept"
  // header names one of the acceptable types.
  static bool canProcessRequest(const BKNetURLRequest& request);

  ContentTypeList classAcceptableContentTypes() const override;

 protected:
  explicit BKNetJSONRequestOperation(BKNetURLRequest request);
  friend class BKNetURLConnectionOperation;

  void deliverCompletion(const SuccessBlock& success, const FailureBlock& failure) override;

 private:
  mutable BKValue responseJSON_;               // guarded by lock()
  mutable std::optional<BKError> JSONError_;   // guarded by lock()
  mutable bool responseJSONComputed_ = false;  // guarded by lock()
};

}  // namespace humvolt
