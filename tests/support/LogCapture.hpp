#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.hpp"

namespace humvolt {

// Collects the log lines written while it lives, then restores the sink.
class LogCapture {
 public:
  LogCapture() {
    previous_ = SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogSink(std::move(previous_)); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
  LogSink previous_;
};

}  // namespace humvolt
