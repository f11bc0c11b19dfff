#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace humvolt {

// The settings that `humvolt --set KEY=VALUE` may store, and the settings
// step of the program: --reset-settings, then every --set in order, then one
// write of the settings file, before anything runs.
//
// Only the keys the application reads are accepted, each with a check of its
// value, so that a typo is an error rather than a key stored for good.
// Values are stored as text, as a settings pane would store them; readers
// parse text where they read numbers or flags.

// Returns "" when `value` may be stored under `key`, else the error to show
// (for an unknown key it lists the known ones).
std::string CheckSettingOption(const std::string& key, const std::string& value);

// The known keys, comma-separated, in the order the help text lists them.
std::string KnownSettingKeys();

// The settings file of the program: "<config dir>/defaults.json" of the
// storage paths that the environment gives.
std::string SettingsFilePath();

// Removes every stored setting when `reset` is set, stores `settings` and
// writes the settings file. Returns 0, or 1 after telling `err` why the file
// could not be written. Main thread; no platform needs to be installed.
int StoreSettingOptions(bool reset,
                        const std::vector<std::pair<std::string, std::string>>& settings,
                        std::ostream& err);

}  // namespace humvolt
