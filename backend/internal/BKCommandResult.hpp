#pragma once

#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// The outcome of a successful command: the decoded "result" member of the
// server's reply, and the reply body exactly as received (what the query
// cache stores).
//
// A plain value holder; not thread-safe (made by one thread, then handed
// over through a task).
class BKCommandResult {
 public:
  BKCommandResult() = default;
  BKCommandResult(BKValue result, std::string resultString)
      : result_(std::move(result)), resultString_(std::move(resultString)) {}

  const BKValue& result() const { return result_; }
  void setResult(BKValue result) { result_ = std::move(result); }
  const std::string& resultString() const { return resultString_; }
  void setResultString(std::string text) { resultString_ = std::move(text); }

 private:
  BKValue result_;
  std::string resultString_;
};

}  // namespace humvolt
