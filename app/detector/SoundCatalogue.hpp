#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace humvolt {

class AudioService;
class Bundle;

// The fixed catalogue of the 23 alarm sounds, shared by the detector and the
// setup screen: a row's number is the value of SharedSettings::selectedSound
// and the index into a screen's table of system-sound ids.
//
// The rows are immutable. registerSystemSounds() belongs to the main thread.
class SoundCatalogue {
 public:
  struct Row {
    const char* title;         // what the setup screen's picker shows
    const char* resourceName;  // the bundle resource ...
    const char* extension;     // ... and its extension
  };

  static constexpr int kCount = 23;
  using SystemSoundIds = std::array<std::uint32_t, kCount>;

  static const std::array<Row, kCount>& rows();

  // Whether `row` names a catalogue row (0 to 22).
  static bool isValidRow(std::int64_t row) { return row >= 0 && row < kCount; }

  // Registers every row's bundle resource as a system sound, in row order,
  // and returns the ids; a row whose resource is missing or unusable gets 0.
  // Each registration goes through the two process-wide slots below, which
  // afterwards hold the last row's name and resource path.
  static SystemSoundIds registerSystemSounds(AudioService& audio, const Bundle& bundle);

  // The resource name and path (empty when missing) of the row registered
  // last, by whichever screen's loader ran last.
  static const std::string& currentResourceName();
  static const std::string& currentResourcePath();
};

}  // namespace humvolt
