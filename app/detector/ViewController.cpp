/*
 * Runs the detector screen. On load it restores settings into the controls, registers the alarm
 * sounds and starts heading updates. Each heading update then becomes a field strength in
 * milligauss, an alarm decision and the matching lamp, sound, vibration, read-out and needle.
 * Calibration toggles between absolute and baseline-relative alarms, and its message is cleared by
 * a delayed main-queue task. Settings come from SharedSettings and the user defaults and are read
 * again each time the screen appears.
 */
#include "app/detector/ViewController.hpp"

#include <cmath>
#include <limits>

#include "app/HeadingUpdates.hpp"
#include "app/detector/DefaultsKeys.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/graph/LowpassFilter.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/ui/Storyboard.hpp"

namespace humvolt {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiFloat = 3.1415927f;

constexpr char kBeepFile[] = "beep_m.wav";

// Readings are kept in single precision. A reading beyond its range (a
// garbled sensor or trace) becomes infinity instead of an undefined
// conversion.
float ToFloat(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The counter only matters modulo the restart period; wrapping keeps a
// months-long alarm defined instead of overflowing a signed integer.
std::int32_t NextLoop(std::int32_t loop) {
  // Unsigned addition wraps instead of overflowing, so 2147483647 is followed by -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(loop) + 1u);
}

}  // namespace

ViewController::ViewController()
    : flash_(std::make_shared<Button>()),
      more_(std::make_shared<Button>()),
      calibrate_(std::make_shared<Button>()),
      treshhold_(std::make_shared<Slider>()),
      sliderLabel_(std::make_shared<Label>()),
      led_(std::make_shared<ImageView>()),
      calLabel_(std::make_shared<Label>()),
      measureLabel_(std::make_shared<Label>()),
      compassImage_(std::make_shared<ImageView>()),
      tempslider_(std::make_shared<Slider>()),
      BaseLineSetLabel_(std::make_shared<Label>()),
      BulbView_(std::make_shared<View>()),
      InstrumentView_(std::make_shared<View>()),
      BulbImage_(std::make_shared<ImageView>()) {
  // What the screen's layout sets up: the gain bands end at 20, and the
  // calibration label waits hidden for the first calibration.
  treshhold_->setRange(0, 20);
  calLabel_->setHidden(true);
}

ViewController::~ViewController() {
  // The manager is null when no magnetometer is present, so the stop is guarded.
  if (locationManager_) locationManager_->stopUpdatingHeading();
}

void ViewController::viewDidLoad() {
  // The beep player and the low-pass filter exist before heading updates start below, since every
  // update uses both.
  PlaySound_ = std::make_unique<SoundClass>();
  Loop_ = 0;
  BaseLineSetLabel_->setText("");

  useAdaptive_ = true;
  changeFilter<LowpassFilter>();

  tempslider_->setHidden(true);

  // Loading the settings first means the slider value read below is the restored one and
  // SensitivityValue is already set from it.
  loadValues();
  initsound();

  flashController_ = std::make_unique<FlashController>();

  float sliderValue = SharedSettings::shared().sliderValue();
  treshhold_->setValue(sliderValue);
  sliderLabel_->setText(StringPrintf("%.1f", sliderValue));
  showImage(led_, "green.png");

  locationManager_ = StartHeadingUpdates(this);

  // Twice: baseline mode off with a zero baseline, "BaseLine is reset" shown.
  calibrateButton();
  calibrateButton();
}

void ViewController::viewWillAppear(bool animated) {
  UserDefaults& defaults = *Platform::current().userDefaults;
  // Heading updates restart only once per raised flag, because the flag is cleared before
  // restarting.
  if (!defaults.boolForKey(kFromBaseLineKey)) return;
  defaults.setBool(kFromBaseLineKey, false);
  if (locationManager_) locationManager_->startUpdatingHeading();
}

void ViewController::viewDidAppear(bool animated) { loadValues(); }

void ViewController::loadValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings& settings = SharedSettings::shared();

  // The detector stores its own first default with one decimal.
  settings.loadFromDefaults(defaults, "%.1f");
  treshhold_->setValue(settings.sliderValue());
  // Vibrate and sound are cached as opposites of the one shared setting.
  isVibrate_ = !settings.soundAlarm();
  isSoundOn_ = settings.soundAlarm();

  isEmfShow_ = defaults.boolForKey(kEmfOnKey);

  thmNo_ = defaults.integerForKey(kThemeNumberKey);
  // Theme 0 shows the instrument with its needle; any other theme shows the bulb.
  InstrumentView_->setHidden(thmNo_ != 0);
  BulbView_->setHidden(thmNo_ == 0);

  // Recomputes the gain for the restored slider position.
  SliderAction();
  defaults.synchronize();
}

void ViewController::SliderAction() {
  float v = treshhold_->value();
  // Each band includes its upper end: 5 gives 1.3, 7 gives 1.4 and 20 gives 1.6. Zero, negatives,
  // values over 20 and NaN all give 1.0.
  if (v > 0 && v <= 5) {
    SensitivityValue_ = 1.3f;
  } else if (v > 5 && v <= 10) {
    SensitivityValue_ = 1.4f;
  } else if (v > 10 && v <= 15) {
    SensitivityValue_ = 1.5f;
  } else if (v > 15 && v <= 20) {
    SensitivityValue_ = 1.6f;
  } else {
    SensitivityValue_ = 1.0f;
  }
  PlatformLog("sliderValue===%f", v);
}

void ViewController::TimerAction() {
  BaseLineSetLabel_->setText("");
  BaseLineSetLabel_->setBackgroundColor(Color::kClear);
}

void ViewController::initsound() {
  const Platform& platform = Platform::current();
  toneSSIDs_ = SoundCatalogue::registerSystemSounds(*platform.audio, *platform.mainBundle);
}

void ViewController::playsound() {
  AudioService& audio = *Platform::current().audio;
  const SharedSettings& settings = SharedSettings::shared();
  if (!settings.soundAlarm()) {
    audio.playSystemSound(kSystemSoundVibrate);
    return;
  }
  // A row outside the catalogue, or one whose sound failed to register, is
  // silent.
  if (!SoundCatalogue::isValidRow(settings.selectedSound())) return;
  // Indexed only after the range check, so a saturated or stale row cannot read past the table.
  std::uint32_t id = toneSSIDs_[settings.selectedSound()];
  if (id != 0) audio.playSystemSound(id);
}

void ViewController::calibrateButton() {
  calLabel_->setHidden(false);
  // Each press toggles the mode. Entering baseline mode keeps BaseLineValue, which outside that
  // mode tracks the latest scaled reading; leaving it copies NormalValue back.
  if (BaseLineControl_) {
    BaseLineValue_ = NormalValue_;
    BaseLineControl_ = false;
    BaseLineSetLabel_->setText("BaseLine is reset");
  } else {
    BaseLineControl_ = true;
    BaseLineSetLabel_->setText(StringPrintf("BaseLine is set to %.0f", BaseLineValue_));
  }
  BaseLineSetLabel_->setBackgroundColor(Color::kBlack);

  // The delayed task holds the screen weakly, so a screen destroyed within the 2 s is not touched.
  std::weak_ptr<ScreenController> weakSelf = weak_from_this();
  Platform::current().mainQueue->postAfter(kCalibrationMessageSeconds, [weakSelf] {
    if (auto self = weakSelf.lock()) static_cast<ViewController&>(*self).TimerAction();
  });
}

void ViewController::sliderchanged() {
  SharedSettings& settings = SharedSettings::shared();
  settings.setSliderValue(treshhold_->value());
  sliderLabel_->setText(StringPrintf("%.1f", settings.sliderValue()));
  UserDefaults& defaults = *Platform::current().userDefaults;
  // Stored at full "%f" precision and synchronised at once, while the label shows one decimal.
  defaults.setObject(kSliderValueKey, StringPrintf("%f", settings.sliderValue()));
  defaults.synchronize();
}

void ViewController::flashButton() {
  std::shared_ptr<CaptureDevice> device = Platform::current().capture->defaultVideoDevice();
  // Without a device or a flash nothing changes, including strobeIsOn.
  if (!device || !device->hasFlash()) return;
  bool wasOn = strobeIsOn_;
  strobeIsOn_ = !wasOn;
  // The mode passed is the one for the new state, so it is off when the strobe was on.
  flashController_->toggleStrobe(wasOn ? kTorchModeOff : kTorchModeOn);
}

void ViewController::graphButton() { presentFromMainStoryboard("FieldGraphViewController"); }

void ViewController::setupButton() { presentFromMainStoryboard("SetupViewController"); }

void ViewController::moreButton() { presentFromMainStoryboard("PreferencesViewController"); }

void ViewController::presentFromMainStoryboard(const std::string& identifier) {
  std::shared_ptr<ScreenController> screen =
      Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(identifier);
  presentViewController(std::move(screen), true, nullptr);
}

void ViewController::showImage(const std::shared_ptr<ImageView>& view, const char* imageName) {
  view->setImage(Platform::current().mainBundle->imageNamed(imageName));
}

void ViewController::locationManagerDidFailWithError(LocationManager& manager, int errorCode) {
  // Only a denied-access error stops the updates; other errors leave them running.
  if (errorCode == kLocationErrorDenied) manager.stopUpdatingHeading();
}

bool ViewController::alarmDecision() const {
  // The two limits differ at the boundary: exactly 100 mG over the baseline alarms, while exactly
  // 600 mG absolute does not.
  if (BaseLineControl_) return magnitude_ >= kBaselineAlarmLevel;
  return magnitude_ > kAbsoluteAlarmLevel;
}

void ViewController::locationManagerDidUpdateHeading(LocationManager& manager,
                                                     const Heading& heading) {
  double lengthSquared = heading.x * heading.x + heading.y * heading.y + heading.z * heading.z;
  // Written so that NaN fails it too; an overflowing square is infinite.
  if (lengthSquared <= kMaxFieldMicrotesla * kMaxFieldMicrotesla) {
    filter_->addAcceleration(heading);
    droppingHeadings_ = false;
  } else if (!droppingHeadings_) {
    droppingHeadings_ = true;
    PlatformLog("Heading (%g, %g, %g) uT is no field reading; dropping such until a normal one",
                heading.x, heading.y, heading.z);
  }
  // Runs on the filter's output whether or not this heading was accepted.
  double m = std::sqrt(filter_->x() * filter_->x() + filter_->y() * filter_->y() +
                       filter_->z() * filter_->z());
  magnitude_ = m;

  // Microtesla to milligauss, times the slider's gain.
  m = m * 10.0 * SensitivityValue_;
  magnitude_ = m;
  NormalValue_ = ToFloat(m);

  if (BaseLineControl_) {
    magnitude_ = m - BaseLineValue_;
    PlatformLog("BaseLineValue===%f", BaseLineValue_);
    PlatformLog("magnitude===%f", magnitude_);
    // Readings below the baseline read as 0; with a baseline of 650, the same 700 mG reads 50 and
    // does not alarm.
    if (magnitude_ < 0) magnitude_ = 0;
  } else {
    // Outside baseline mode the baseline follows the latest reading, so a
    // calibration fixes the reading of that moment.
    BaseLineValue_ = ToFloat(m);
  }

  if (alarmDecision()) {
    // In baseline mode an alarming read-out is pinned at the alarm level, so the label shows 100
    // mG.
    if (BaseLineControl_) magnitude_ = kBaselineAlarmLevel;
    if (thmNo_ == 2) {
      showImage(BulbImage_, "ButtonRed.png");
    } else if (thmNo_ == 1) {
      showImage(BulbImage_, "Bulb01.png");
    }
    // Baseline mode reads the shared setting afresh, while absolute mode uses the value cached by
    // loadValues.
    bool vibrate = BaseLineControl_ ? !SharedSettings::shared().soundAlarm() : isVibrate_;
    if (vibrate) Platform::current().audio->playSystemSound(kSystemSoundVibrate);
    if (isSoundOn_) {
      // Restarting also advances the counter, so during a continuous sounding alarm restarts come
      // every 14 updates: the update at 0 leaves 2, and the next restart is at 15.
      if (Loop_ % kBeepRestartPeriod == 0) {
        PlaySound_->playSound(kBeepFile);
        Loop_ = NextLoop(Loop_);
      }
      Loop_ = NextLoop(Loop_);
    } else {
      PlaySound_->StopPlay();
    }
  } else {
    // Any quiet update resets the counter, so the next alarm restarts the beep at once.
    Loop_ = 0;
    PlaySound_->StopPlay();
    if (thmNo_ == 2) {
      showImage(BulbImage_, "ButtonGray.png");
    } else if (thmNo_ == 1) {
      showImage(BulbImage_, "Bulb.png");
    }
  }

  measureLabel_->setText(isEmfShow_ ? StringPrintf("%.0f mG", magnitude_) : std::string());

  if (thmNo_ == 0) updateNeedle();
}

// The needle's target is a weighted mean of the new reading (one third) and
// the smoothed previous ones (two thirds), 100 mG being half a turn; the
// smoothing state then moves halfway to the new reading. Single precision, as
// the needle's state is kept.
void ViewController::updateNeedle() {
  // In baseline mode magnitude already holds the pinned value, so the needle follows the read-out.
  float u = ToFloat(std::fabs(magnitude_));
  float d = lastdiffmeasure_;

  float from = ToFloat(d / 100 * kPi);
  // Both angles are capped at π, so 100 mG or more holds the needle at half a turn.
  if (from > kPi) from = kPiFloat;
  // With d = 0 and u = 100, to = (50 / 1.5) / 100 × π ≈ 1.05 rad and the state becomes 50. A
  // second 100 mG reading then gives from = π/2, to ≈ 2.09 and state 75.
  float to = ToFloat(((u * 0.5 + d) / 1.5) / 100 * kPi);
  if (to > kPi) to = kPiFloat;

  compassImage_->addAnimation(
      ImageView::RotationAnimation{"transform.rotation", "animateMyRotation", from, to, 0.1});
  compassImage_->setRotation(to);

  lastdiffmeasure_ = ToFloat((u + d) * 0.5);
}

}  // namespace humvolt
