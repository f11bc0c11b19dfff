#pragma once

#include <cstdint>
#include <string>

namespace humvolt {

class PickerView;

// Gives a picker its row titles and hears the user's picks. Main thread.
class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::string pickerViewTitleForRow(PickerView& picker, std::int64_t row,
                                            std::int64_t component) = 0;
  virtual void pickerViewDidSelectRow(PickerView& picker, std::int64_t row,
                                      std::int64_t component) = 0;
};

}  // namespace humvolt
