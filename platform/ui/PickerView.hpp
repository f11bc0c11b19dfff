#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/ui/PickerViewDataSource.hpp"
#include "platform/ui/PickerViewDelegate.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A picker of spinning wheels (components), each with rows its data source
// counts and its delegate titles. Selecting a row in code sends nothing; a
// user's pick (pickRow) selects the row and tells the delegate. A row outside
// the component's rows selects nothing: the wheel shows no selection
// (selectedRowInComponent gives -1) and a user cannot pick it.
//
// Main thread only. Data source and delegate are not owned (the screen that
// owns the picker is both).
class PickerView : public View {
 public:
  static constexpr std::int64_t kNoSelection = -1;

  void setDataSource(PickerViewDataSource* dataSource) { dataSource_ = dataSource; }
  void setDelegate(PickerViewDelegate* delegate) { delegate_ = delegate; }
  PickerViewDelegate* delegate() const { return delegate_; }

  std::int64_t numberOfComponents() const {
    return dataSource_ ? dataSource_->numberOfComponentsInPickerView(self()) : 0;
  }
  std::int64_t numberOfRowsInComponent(std::int64_t component) const {
    if (!dataSource_ || component < 0 || component >= numberOfComponents()) return 0;
    return dataSource_->pickerViewNumberOfRowsInComponent(self(), component);
  }
  // The row's title as the wheel shows it ("" without one).
  std::string titleForRow(std::int64_t row, std::int64_t component) const {
    if (!delegate_ || row < 0 || row >= numberOfRowsInComponent(component)) return {};
    return delegate_->pickerViewTitleForRow(self(), row, component);
  }

  void selectRow(std::int64_t row, std::int64_t component, bool animated) {
    selected_[component] =
        (row >= 0 && row < numberOfRowsInComponent(component)) ? row : kNoSelection;
  }
  std::int64_t selectedRowInComponent(std::int64_t component) const {
    auto found = selected_.find(component);
    return found == selected_.end() ? kNoSelection : found->second;
  }

  bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
  void setShowsSelectionIndicator(bool shows) { showsSelectionIndicator_ = shows; }

  // The user spins `component` to `row`. Returns false (and does nothing) for
  // a row the wheel does not have.
  bool pickRow(std::int64_t row, std::int64_t component) {
    if (row < 0 || row >= numberOfRowsInComponent(component)) return false;
    selected_[component] = row;
    if (delegate_) delegate_->pickerViewDidSelectRow(*this, row, component);
    return true;
  }

 private:
  PickerView& self() const { return const_cast<PickerView&>(*this); }

  PickerViewDataSource* dataSource_ = nullptr;
  PickerViewDelegate* delegate_ = nullptr;
  std::map<std::int64_t, std::int64_t> selected_;
  bool showsSelectionIndicator_ = false;
};

}  // namespace humvolt
