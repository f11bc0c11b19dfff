#pragma once

#include <string>
#include <vector>

#include "platform/services/UrlOpener.hpp"

namespace humvolt {

// Opens nothing: records every URL it is asked to open, in order. Tests can
// make it refuse (as a machine with nothing to open URLs with). Main thread only.
class RecordingUrlOpener final : public UrlOpener {
 public:
  bool openURL(const std::string& url) override {
    opened_.push_back(url);
    return !refuses_;
  }

  const std::vector<std::string>& opened() const { return opened_; }
  void setRefuses(bool refuses) { refuses_ = refuses; }

 private:
  std::vector<std::string> opened_;
  bool refuses_ = false;
};

}  // namespace humvolt
