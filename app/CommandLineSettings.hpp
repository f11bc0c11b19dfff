#pragma once

#include <string>
#include <utility>
#include <vector>

namespace humvolt {

// The settings that `humvolt --set KEY=VALUE` may store, and the settings
// step of the program: --reset-settings, then every --set in order, then one
// write of the settings file, once the input is known to be usable and
// before the launch.
//
// Only the keys the application reads are accepted, each with a check of its
// value, so that a typo is an error rather than a key stored for good.
// Values are stored as text, as a settings pane would store them; readers
// parse text where they read numbers or flags. Main thread.

class FileUserDefaults;

// --set KEY=VALUE pairs, in order.
using SettingOptions = std::vector<std::pair<std::string, std::string>>;

// Returns "" when `value` may be stored under `key`, else the error to show
// (for an unknown key it lists the known ones).
std::string CheckSettingOption(const std::string& key, const std::string& value);

// The known keys, comma-separated, in the order the help text lists them.
std::string KnownSettingKeys();

// The settings file of the program: "<config dir>/defaults.json" of the
// storage paths that the environment gives.
std::string SettingsFilePath();

// Removes every stored setting from `defaults` when `reset` is set, stores
// `settings` and writes the settings file. Returns "" when done, else the
// error to show ("cannot save the settings to <file>").
std::string StoreSettingOptions(FileUserDefaults& defaults, bool reset,
                                const SettingOptions& settings);

}  // namespace humvolt
