/*
 * Backs the setup screen: a sound picker, sound-or-vibrate and theme segments and an alarm-level
 * slider, all reading and writing SharedSettings. viewDidLoad loads the stored values and fills
 * the picker's titles from the sound catalogue. It registers the system sounds before becoming the
 * picker's delegate, so a selection can be previewed from toneSSIDs_. Control changes go into
 * SharedSettings at once. dismissInfoViewController writes them to the user defaults, passing the
 * snapshot that loadValues took.
 */
#include "app/settings/SetupViewController.hpp"

#include "app/detector/DefaultsKeys.hpp"
#include "app/detector/SharedSettings.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

SetupViewController::SetupViewController()
    : myPickerView_(std::make_shared<PickerView>()),
      soundORvibrate_(
          std::make_shared<SegmentedControl>(std::vector<std::string>{"Sound", "Vibrate"})),
      keyMailAdressTxt_(std::make_shared<TextField>()),
      emailButton_(std::make_shared<Button>()),
      emailFullchargeButton_(std::make_shared<Button>()),
      alarmlevel_(std::make_shared<Slider>()),
      sliderLabel_(std::make_shared<Label>()),
      themeSegment_(std::make_shared<SegmentedControl>(
          std::vector<std::string>{"Needle", "Bulb", "Button"})) {
  // The storyboard connects the picker's data source; its delegate is set at load.
  myPickerView_->setDataSource(this);
  alarmlevel_->setRange(kSliderMinimum, kSliderMaximum);
  sliderLabel_->setText(kSliderLabelPlaceholder);
}

std::shared_ptr<SetupViewController> SetupViewController::initWithNibName(
    const std::string& nibName, const Bundle& bundle) {
  auto screen = std::make_shared<SetupViewController>();
  screen->setTitle(bundle.localizedString("Setup", ""));
  screen->tabBarItemImage_ = bundle.imageNamed("wrench");
  return screen;
}

void SetupViewController::viewDidLoad() {
  ScreenController::viewDidLoad();
  loadValues();
  array_from_.clear();
  for (const SoundCatalogue::Row& row : SoundCatalogue::rows()) array_from_.push_back(row.title);
  // The titles are filled first so the picker has rows to select; the delegate is set only after
  // initsound has filled toneSSIDs_.
  myPickerView_->selectRow(SharedSettings::shared().selectedSound(), 0, true);
  initsound();
  myPickerView_->setDelegate(this);
  myPickerView_->setShowsSelectionIndicator(true);
  alarmlevel_->setValue(SharedSettings::shared().sliderValue());
  soundORvibrate_->setSelectedSegmentIndex(SharedSettings::shared().soundAlarm() ? 0 : 1);
}

std::int64_t SetupViewController::numberOfComponentsInPickerView(PickerView&) { return 1; }

std::int64_t SetupViewController::pickerViewNumberOfRowsInComponent(PickerView&, std::int64_t) {
  return static_cast<std::int64_t>(array_from_.size());
}

std::string SetupViewController::pickerViewTitleForRow(PickerView&, std::int64_t row,
                                                       std::int64_t) {
  if (row < 0 || row >= static_cast<std::int64_t>(array_from_.size())) return {};
  return array_from_[row];
}

void SetupViewController::pickerViewDidSelectRow(PickerView& picker, std::int64_t, std::int64_t) {
  // Uses the picker's current selection, not the callback's row argument.
  std::int64_t row = picker.selectedRowInComponent(0);
  if (!SoundCatalogue::isValidRow(row)) return;  // no row chosen: nothing to set or preview
  SharedSettings::shared().setSelectedSound(static_cast<std::int32_t>(row));
  // The preview plays whatever the alarm kind; a sound that failed to register is silent.
  std::uint32_t id = toneSSIDs_[row];
  if (id != 0) Platform::current().audio->playSystemSound(id);
}

void SetupViewController::sliderchanged() {
  float value = alarmlevel_->value();
  // Example: a value of 42.6 shows as "43 %".
  sliderLabel_->setText(StringPrintf("%.0f %%", value));
  SharedSettings::shared().setSliderValue(value);
}

void SetupViewController::segmentchanged() {
  // Segment 0 means sound, any other index vibrate; the theme number stays in memory until
  // saveValues.
  SharedSettings::shared().setSoundAlarm(soundORvibrate_->selectedSegmentIndex() == 0);
  thmNo_ = themeSegment_->selectedSegmentIndex();
}

void SetupViewController::ReturnKeyButton(TextField& sender) { sender.resignFirstResponder(); }

void SetupViewController::changeselected(Button& sender) {
  sender.setSelected(!sender.isSelected());
}

void SetupViewController::dismissInfoViewController() {
  // Saves first, so the values reach the defaults even when no presenting screen exists to dismiss
  // this one.
  saveValues();
  if (auto presenting = presentingViewController())
    presenting->dismissViewControllerAnimated(true, nullptr);
}

void SetupViewController::loadValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings& settings = SharedSettings::shared();

  settings.loadFromDefaults(defaults, "%f");
  // This copy is the loaded state saveValues hands to saveChangesToDefaults.
  loadedSettings_ = settings;
  soundORvibrate_->setSelectedSegmentIndex(settings.soundAlarm() ? 0 : 1);

  thmNo_ = defaults.integerForKey(kThemeNumberKey);
  loadedTheme_ = thmNo_;
  themeSegment_->setSelectedSegmentIndex(thmNo_);

  defaults.synchronize();
}

void SetupViewController::saveValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings::shared().saveChangesToDefaults(defaults, loadedSettings_);
  std::int64_t theme = themeSegment_->selectedSegmentIndex();
  // Written when the theme differs from the loaded one or the key is absent, so the first save
  // stores it even if unchanged.
  if (theme != loadedTheme_ || !defaults.objectForKey(kThemeNumberKey)) {
    defaults.setInteger(kThemeNumberKey, theme);
  }
  defaults.synchronize();
}

void SetupViewController::initsound() {
  const Platform& platform = Platform::current();
  // Replaces the ids on each load; pickerViewDidSelectRow indexes them by picker row.
  toneSSIDs_ = SoundCatalogue::registerSystemSounds(*platform.audio, *platform.mainBundle);
}

}  // namespace humvolt
