#pragma once

// The application's user-defaults keys, with their stored forms. The rating
// prompt keeps its own keys beside these.
namespace humvolt {

// Text: the slider position as "%f" (the detector's own first default "%.1f").
inline constexpr const char kSliderValueKey[] = "slidervalue";
// Text: the sound catalogue row as "%i".
inline constexpr const char kSelectedSoundKey[] = "selectedsound";
// Text "YES" (alarm by sound) or "NO" (by vibration); anything else is NO.
inline constexpr const char kSoundOrVibrateKey[] = "gsoundORvibrate";
// Integer: the detector's display theme, 0 needle, 1 bulb, 2 button.
inline constexpr const char kThemeNumberKey[] = "themeNo";
// Bool: show the "%.0f mG" read-out. Only ever set from outside the app.
inline constexpr const char kEmfOnKey[] = "emfOn";
// Bool: set YES from outside to restart heading updates when the detector
// next comes on screen; the detector sets it back to NO.
inline constexpr const char kFromBaseLineKey[] = "FromBaseLine";
// Text and bool read by the preferences screen.
inline constexpr const char kSavedEmailKey[] = "savedEmail";
inline constexpr const char kSwitchStateKey[] = "switchState";

// The text that "gsoundORvibrate" holds for YES and for NO.
inline constexpr const char kYesText[] = "YES";
inline constexpr const char kNoText[] = "NO";

}  // namespace humvolt
