#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"

namespace humvolt {

// A row of segments, one of which is selected. An index outside the segments
// is kept as given (the control draws no selection for it). Main thread only.
class SegmentedControl : public View {
 public:
  explicit SegmentedControl(std::vector<std::string> titles = {}) : titles_(std::move(titles)) {}

  const std::vector<std::string>& titles() const { return titles_; }
  std::int64_t numberOfSegments() const { return static_cast<std::int64_t>(titles_.size()); }
  std::int64_t selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(std::int64_t index) { selected_ = index; }

 private:
  std::vector<std::string> titles_;
  std::int64_t selected_ = 0;
};

}  // namespace humvolt
