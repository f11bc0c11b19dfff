#pragma once

#include <cstdint>

namespace humvolt {

class PickerView;

// Tells a picker how many wheels (components) and rows it has. Main thread.
class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual std::int64_t numberOfComponentsInPickerView(PickerView& picker) = 0;
  virtual std::int64_t pickerViewNumberOfRowsInComponent(PickerView& picker,
                                                         std::int64_t component) = 0;
};

}  // namespace humvolt
