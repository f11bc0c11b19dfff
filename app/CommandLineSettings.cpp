/*
 * Checks --set KEY=VALUE pairs against a fixed table of known keys, each paired with a kind of
 * value, and writes accepted pairs to the settings file. CheckSettingOption finds the key in
 * kKnownSettings and asks Requirement whether the text fits that kind; the phrase Requirement
 * returns is both the verdict and the wording of the error. StoreSettingOptions then applies an
 * optional reset and the pairs to a FileUserDefaults and synchronizes it once.
 */
#include "app/CommandLineSettings.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "app/detector/DefaultsKeys.hpp"
#include "app/rating/RatingPrompt.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/services/StoragePaths.hpp"

namespace humvolt {
namespace {

// Each kind selects one check in Requirement; values are stored as the text given, so the kind
// only decides which text is accepted.
enum class Kind {
  kText,      // anything
  kFlag,      // YES or NO
  kSlider,    // a number the slider can show
  kSoundRow,  // a row of the sound catalogue
  kTheme,     // a display theme
  kCount,     // a whole number, 0 or more
  kSecondsSince1970,
};

struct KnownSetting {
  const char* key;
  Kind kind;
};

// In the order the help text lists them.
constexpr KnownSetting kKnownSettings[] = {
    {kEmfOnKey, Kind::kFlag},
    {kThemeNumberKey, Kind::kTheme},
    {kSliderValueKey, Kind::kSlider},
    {kSoundOrVibrateKey, Kind::kFlag},
    {kSelectedSoundKey, Kind::kSoundRow},
    {kFromBaseLineKey, Kind::kFlag},
    {kSavedEmailKey, Kind::kText},
    {kSwitchStateKey, Kind::kFlag},
    {kRatingPromptCurrentVersion, Kind::kText},
    {kRatingPromptFirstUseDate, Kind::kSecondsSince1970},
    {kRatingPromptUseCount, Kind::kCount},
    {kRatingPromptSignificantEventCount, Kind::kCount},
    {kRatingPromptRatedCurrentVersion, Kind::kFlag},
    {kRatingPromptDeclinedToRate, Kind::kFlag},
    {kRatingPromptReminderRequestDate, Kind::kSecondsSince1970},
};

// All of `text` as a plain decimal number (no blanks, no "+"), finite.
bool ParseNumber(const std::string& text, double& value) {
  // Exponents and decimals are accepted ("1e1" is 10); "nan" and "inf" parse but fail isfinite,
  // and an out-of-range exponent reports an error.
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return !text.empty() && stop == end && error == std::errc() && std::isfinite(value);
}

bool ParseWhole(const std::string& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  // Base-10 int64 only: "7" passes, "7.0" stops at the point and fails, and a value past the int64
  // range fails with an error.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && stop == end && error == std::errc();
}

bool WholeInRange(const std::string& text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  return ParseWhole(text, value) && value >= low && value <= high;
}

// What a value of `kind` must be, for the error; "" when `value` is one.
std::string Requirement(Kind kind, const std::string& value) {
  double number = 0;
  switch (kind) {
    case Kind::kText:
      return "";
    case Kind::kFlag:
      return value == kYesText || value == kNoText ? "" : "YES or NO";
    case Kind::kSlider:
      return ParseNumber(value, number) && number >= 0 && number <= 20 ? ""
                                                                       : "a number from 0 to 20";
    case Kind::kSoundRow:
      return WholeInRange(value, 0, 22) ? "" : "a whole number from 0 to 22";
    case Kind::kTheme:
      return WholeInRange(value, 0, 2) ? "" : "0 (needle), 1 (bulb) or 2 (button)";
    case Kind::kCount:
      // INT64_MAX as the top makes this a non-negative check, since larger numbers already fail in
      // ParseWhole.
      return WholeInRange(value, 0, INT64_MAX) ? "" : "a whole number, 0 or more";
    case Kind::kSecondsSince1970:
      return ParseNumber(value, number) && number >= 0 ? "" : "seconds since 1970, 0 or more";
  }
  // Reached only for a value outside the listed enumerators, which is then accepted like kText.
  return "";
}

}  // namespace

std::string KnownSettingKeys() {
  std::string keys;
  for (const KnownSetting& setting : kKnownSettings) {
    if (!keys.empty()) keys += ", ";
    keys += setting.key;
  }
  return keys;
}

std::string CheckSettingOption(const std::string& key, const std::string& value) {
  for (const KnownSetting& setting : kKnownSettings) {
    if (key != setting.key) continue;
    std::string requirement = Requirement(setting.kind, value);
    if (requirement.empty()) return "";
    // E.g. the slider key with "25" gives "--set <key> needs a number from 0 to 20, not "25"".
    return "--set " + key + " needs " + requirement + ", not \"" + value + "\"";
  }
  // Reached only when no table entry matches; the comparison is exact std::string equality, so
  // keys are case-sensitive.
  return "--set: no setting is called \"" + key + "\"; the settings are " + KnownSettingKeys();
}

std::string SettingsFilePath() { return StoragePaths::fromEnvironment().config + "/defaults.json"; }

std::string StoreSettingOptions(FileUserDefaults& defaults, bool reset,
                                const SettingOptions& settings) {
  if (reset) {
    // Every key in the snapshot is removed before any pair is stored, so a reset never erases the
    // --set values of the same call.
    for (const auto& [key, value] : defaults.snapshot()) defaults.removeObjectForKey(key);
  }
  for (const auto& [key, value] : settings) defaults.setObject(key, value);
  // A single synchronize writes all changes; its failure is the only error this function reports.
  if (!defaults.synchronize()) return "cannot save the settings to " + defaults.path();
  return "";
}

}  // namespace humvolt
