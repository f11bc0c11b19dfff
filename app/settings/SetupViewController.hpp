#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/detector/SharedSettings.hpp"
#include "app/detector/SoundCatalogue.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PickerView.hpp"
#include "platform/ui/ScreenController.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/TextField.hpp"

namespace humvolt {

class Bundle;

// The setup screen: the alarm sound (a picker over the sound catalogue; each
// pick is previewed at once, whatever the alarm kind), the sensitivity
// slider, alarm by sound or by vibration, and the detector's display theme.
// Changes go to SharedSettings live; everything is written to the user
// defaults when the screen closes, just before it dismisses itself, so the
// detector picks the new settings up as it comes back on screen.
//
// Closing writes only what the user changed (and what the store lacks): a
// setting left alone keeps its stored form, so a value outside the controls'
// ranges (a sound row outside 0-22 or beyond 32 bits, a theme without a
// segment) or one written in another spelling survives a visit to this
// screen. The picker and the theme control show no selection for such a
// value, and nothing is played for such a row.
//
// Presented modally over the detector; owns its controls (connected as the
// storyboard does). The e-mail field and the two toggle buttons keep their
// state on screen only. Main thread only.
class SetupViewController : public ScreenController,
                            public PickerViewDataSource,
                            public PickerViewDelegate {
 public:
  // The slider's range, as laid out: the detector's gain bands span 0 to 20.
  static constexpr float kSliderMinimum = 0;
  static constexpr float kSliderMaximum = 20;
  // What the slider label shows until the slider first moves.
  static constexpr char kSliderLabelPlaceholder[] = "Sensitivity";

  SetupViewController();

  // Made from a layout file by name: titled with the localised "Setup" and a
  // "wrench" tab image.
  static std::shared_ptr<SetupViewController> initWithNibName(const std::string& nibName,
                                                              const Bundle& bundle);

  bool prefersStatusBarHidden() const { return true; }
  void viewDidLoad() override;

  std::int64_t numberOfComponentsInPickerView(PickerView& picker) override;
  std::int64_t pickerViewNumberOfRowsInComponent(PickerView& picker,
                                                 std::int64_t component) override;
  std::string pickerViewTitleForRow(PickerView& picker, std::int64_t row,
                                    std::int64_t component) override;
  void pickerViewDidSelectRow(PickerView& picker, std::int64_t row,
                              std::int64_t component) override;

  // Control actions.
  void sliderchanged();
  void segmentchanged();
  void ReturnKeyButton(TextField& sender);
  void changeselected(Button& sender);
  // The close control: saves, then asks the presenting screen to dismiss this one.
  void dismissInfoViewController();

  void loadValues();
  void saveValues();
  void initsound();

  const std::vector<std::string>& array_from() const { return array_from_; }
  const SoundCatalogue::SystemSoundIds& toneSSIDs() const { return toneSSIDs_; }
  const std::shared_ptr<PickerView>& myPickerView() const { return myPickerView_; }
  const std::shared_ptr<SegmentedControl>& soundORvibrate() const { return soundORvibrate_; }
  const std::shared_ptr<TextField>& keyMailAdressTxt() const { return keyMailAdressTxt_; }
  const std::shared_ptr<Button>& emailButton() const { return emailButton_; }
  const std::shared_ptr<Button>& emailFullchargeButton() const { return emailFullchargeButton_; }
  const std::shared_ptr<Slider>& alarmlevel() const { return alarmlevel_; }
  const std::shared_ptr<Label>& sliderLabel() const { return sliderLabel_; }
  const std::shared_ptr<SegmentedControl>& themeSegment() const { return themeSegment_; }
  std::int64_t thmNo() const { return thmNo_; }
  const std::optional<Image>& tabBarItemImage() const { return tabBarItemImage_; }

 private:
  std::vector<std::string> array_from_;
  SoundCatalogue::SystemSoundIds toneSSIDs_{};
  std::shared_ptr<PickerView> myPickerView_;
  std::shared_ptr<SegmentedControl> soundORvibrate_;
  std::shared_ptr<TextField> keyMailAdressTxt_;
  std::shared_ptr<Button> emailButton_;
  std::shared_ptr<Button> emailFullchargeButton_;
  std::shared_ptr<Slider> alarmlevel_;
  std::shared_ptr<Label> sliderLabel_;
  std::shared_ptr<SegmentedControl> themeSegment_;
  std::int64_t thmNo_ = 0;
  std::optional<Image> tabBarItemImage_;
  // What loadValues() read, to tell at saveValues() what the user changed.
  SharedSettings loadedSettings_;
  std::int64_t loadedTheme_ = 0;
};

}  // namespace humvolt
