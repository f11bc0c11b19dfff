#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "app/detector/FlashController.hpp"
#include "app/detector/SoundCatalogue.hpp"
#include "app/detector/SoundClass.hpp"
#include "app/graph/AccelerometerFilter.hpp"
#include "platform/services/LocationManager.hpp"
#include "platform/services/LocationManagerDelegate.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScreenController.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// The detector: the application's main screen, the "Main" storyboard's
// initial one. Each heading update goes through the detector loop: the raw
// magnetometer vector is smoothed, its length scaled to milligauss with the
// slider's gain, optionally taken relative to a calibrated baseline, and the
// alarm decided; the lamp image, the looping beep or vibration, the read-out
// and the needle follow. The screen also owns the torch button and opens the
// graph, setup and preferences screens.
//
// Made with std::make_shared (its 2 s calibration timer holds it weakly).
// It owns its controls (made in the constructor, for a storyboard has none to
// connect here), its filter, beep player, torch controller and location
// manager. Platform services come from Platform::current(); settings shared
// with the setup screen from SharedSettings. Main thread only.
class ViewController final : public ScreenController, public LocationManagerDelegate {
 public:
  // The platform's vibrate sound plays on every alarming update in vibrate
  // mode; the looping beep restarts whenever Loop() is a multiple of this.
  static constexpr std::int32_t kBeepRestartPeriod = 15;
  static constexpr double kAbsoluteAlarmLevel = 600.0;  // mG, alarm above
  static constexpr double kBaselineAlarmLevel = 100.0;  // mG over the baseline, alarm from
  static constexpr double kCalibrationMessageSeconds = 2.0;
  static constexpr double kFilterSampleRate = 60.0;
  static constexpr double kFilterCutoffFrequency = 5.0;
  // A raw field longer than this (a tesla, hundreds of times what any
  // magnetometer this runs on can read), or not finite, is a garbled sensor
  // read or trace line rather than a measurement.
  static constexpr double kMaxFieldMicrotesla = 1e6;

  ViewController();
  ~ViewController() override;

  // Screen life cycle.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  // Actions.
  void calibrateButton();
  void sliderchanged();
  void flashButton();
  void graphButton();
  void setupButton();
  void moreButton();

  // Re-reads the settings from the user defaults into the screen.
  void loadValues();
  // SensitivityValue from the slider's position, in bands of 5 up to 20.
  void SliderAction();
  // Clears the calibration message.
  void TimerAction();
  // Registers the sound catalogue (toneSSIDs) / plays the selected row once,
  // or vibrates in vibrate mode.
  void initsound();
  void playsound();

  // Makes `filter` a new FilterClass (sample rate 60, cutoff 5, adaptive as
  // useAdaptive) unless it is already exactly of that class.
  template <typename FilterClass>
  void changeFilter() {
    if (filter_ && typeid(*filter_) == typeid(FilterClass)) return;
    filter_ = std::make_shared<FilterClass>(kFilterSampleRate, kFilterCutoffFrequency);
    filter_->setAdaptive(useAdaptive_);
  }

  // LocationManagerDelegate: the detector loop, and the denied-access stop.
  // A heading that is no measurement (see kMaxFieldMicrotesla) never reaches
  // the filter: the update runs on the filter's last output, as if the
  // sensor had repeated its last reading, so neither the filter nor the
  // needle takes in infinity or NaN and the next normal heading carries on
  // where the detector stood. It is logged once until a normal one arrives.
  void locationManagerDidUpdateHeading(LocationManager& manager, const Heading& heading) override;
  void locationManagerDidFailWithError(LocationManager& manager, int errorCode) override;

  // The alarm decision for the current reading: in baseline mode from 100 mG
  // over the baseline, otherwise above 600 mG. After an update it still
  // answers what that update decided.
  bool alarmDecision() const;

  // Controls.
  const std::shared_ptr<Button>& flash() const { return flash_; }
  const std::shared_ptr<Button>& more() const { return more_; }
  const std::shared_ptr<Button>& calibrate() const { return calibrate_; }
  const std::shared_ptr<Slider>& treshhold() const { return treshhold_; }
  const std::shared_ptr<Label>& sliderLabel() const { return sliderLabel_; }
  const std::shared_ptr<ImageView>& led() const { return led_; }
  const std::shared_ptr<Label>& calLabel() const { return calLabel_; }
  const std::shared_ptr<Label>& measureLabel() const { return measureLabel_; }
  const std::shared_ptr<ImageView>& compassImage() const { return compassImage_; }
  const std::shared_ptr<Slider>& tempslider() const { return tempslider_; }
  const std::shared_ptr<Label>& BaseLineSetLabel() const { return BaseLineSetLabel_; }
  const std::shared_ptr<View>& BulbView() const { return BulbView_; }
  const std::shared_ptr<View>& InstrumentView() const { return InstrumentView_; }
  const std::shared_ptr<ImageView>& BulbImage() const { return BulbImage_; }

  // State.
  FlashController* flashController() const { return flashController_.get(); }
  bool strobeIsOn() const { return strobeIsOn_; }
  float lastdiffmeasure() const { return lastdiffmeasure_; }
  // Null on a device without a magnetometer.
  LocationManager* locationManager() const { return locationManager_.get(); }
  double magnitude() const { return magnitude_; }
  const SoundCatalogue::SystemSoundIds& toneSSIDs() const { return toneSSIDs_; }
  std::int32_t Loop() const { return Loop_; }
  SoundClass* PlaySound() const { return PlaySound_.get(); }
  float SensitivityValue() const { return SensitivityValue_; }
  float NormalValue() const { return NormalValue_; }
  bool BaseLineControl() const { return BaseLineControl_; }
  float BaseLineValue() const { return BaseLineValue_; }
  std::int64_t thmNo() const { return thmNo_; }
  bool isVibrate() const { return isVibrate_; }
  bool isSoundOn() const { return isSoundOn_; }
  bool isEmfShow() const { return isEmfShow_; }
  const std::shared_ptr<AccelerometerFilter>& filter() const { return filter_; }
  void setFilter(std::shared_ptr<AccelerometerFilter> filter) { filter_ = std::move(filter); }
  bool useAdaptive() const { return useAdaptive_; }

 private:
  void presentFromMainStoryboard(const std::string& identifier);
  void showImage(const std::shared_ptr<ImageView>& view, const char* imageName);
  void updateNeedle();

  std::shared_ptr<Button> flash_;
  std::unique_ptr<FlashController> flashController_;
  bool strobeIsOn_ = false;
  std::shared_ptr<Button> more_;
  std::shared_ptr<Button> calibrate_;
  std::shared_ptr<Slider> treshhold_;
  float lastdiffmeasure_ = 0;
  std::shared_ptr<Label> sliderLabel_;
  std::shared_ptr<ImageView> led_;
  std::shared_ptr<Label> calLabel_;
  std::shared_ptr<Label> measureLabel_;
  std::shared_ptr<ImageView> compassImage_;
  std::shared_ptr<Slider> tempslider_;
  std::unique_ptr<LocationManager> locationManager_;
  double magnitude_ = 0;
  SoundCatalogue::SystemSoundIds toneSSIDs_{};
  std::int32_t Loop_ = 0;
  std::unique_ptr<SoundClass> PlaySound_;
  float SensitivityValue_ = 0;
  float NormalValue_ = 0;
  bool BaseLineControl_ = false;
  float BaseLineValue_ = 0;
  std::int64_t thmNo_ = 0;
  bool isVibrate_ = false;
  bool isSoundOn_ = false;
  bool isEmfShow_ = false;
  std::shared_ptr<Label> BaseLineSetLabel_;
  std::shared_ptr<View> BulbView_;
  std::shared_ptr<View> InstrumentView_;
  std::shared_ptr<ImageView> BulbImage_;
  std::shared_ptr<AccelerometerFilter> filter_;
  bool useAdaptive_ = false;
  bool droppingHeadings_ = false;  // a dropped heading was logged; none normal since
};

}  // namespace humvolt
