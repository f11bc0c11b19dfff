/*
 * Holds the fixed table of alarm sounds and turns each row's bundle resource into a system-sound
 * id. Registration walks the rows in order and records each row's name and path in two
 * function-local slots. The current-resource accessors expose those slots, so they reflect the
 * last row visited.
 */
#include "app/detector/SoundCatalogue.hpp"

#include <optional>

#include "platform/services/AudioService.hpp"
#include "platform/services/Bundle.hpp"

namespace humvolt {
namespace {

// Main thread only, like the loaders that fill them.
std::string& ResourceNameSlot() {
  static std::string slot;
  return slot;
}

std::string& ResourcePathSlot() {
  static std::string slot;
  return slot;
}

}  // namespace

const std::array<SoundCatalogue::Row, SoundCatalogue::kCount>& SoundCatalogue::rows() {
  // Row order is the sound number stored in the settings; a title may differ from its resource
  // name, as for "Bleep loud" and "Grab".
  static const std::array<Row, kCount> kRows = {{
      {"Beep Ping", "Beep Ping", "wav"},
      {"Beep Sound", "Beep Sound", "wav"},
      {"Beep", "Beep", "mp3"},
      {"Beep2", "Beep2", "mp3"},
      {"Beep3", "Beep3", "mp3"},
      {"Beep4", "Beep4", "mp3"},
      {"Bleep", "Bleep", "mp3"},
      {"Bleep loud", "Bleepb", "mp3"},
      {"Bleeb Sound", "Bleeb Sound", "wav"},
      {"Buzzer", "Buzzer", "wav"},
      {"Electronicsound", "Electronicsound", "mp3"},
      {"Electronicsound2", "Electronicsound2", "mp3"},
      {"Electronicsound3", "Electronicsound3", "mp3"},
      {"Electronicsound4", "Electronicsound4", "mp3"},
      {"Electronicsound5", "Electronicsound5", "mp3"},
      {"Electronicsound6", "Electronicsound6", "mp3"},
      {"Electronicsound7", "Electronicsound7", "mp3"},
      {"Electronicsound8", "Electronicsound8", "mp3"},
      {"Electronicsound9", "Electronicsound9", "mp3"},
      {"Grab", "grab", "wav"},
      {"Mountain Lion", "Mountain Lion", "wav"},
      {"Strange Noise", "Strange Noise", "wav"},
      {"Temple Bell Huge", "Temple Bell Huge", "wav"},
  }};
  return kRows;
}

SoundCatalogue::SystemSoundIds SoundCatalogue::registerSystemSounds(AudioService& audio,
                                                                    const Bundle& bundle) {
  // Value-initialised, so any row without a usable sound keeps id 0.
  SystemSoundIds ids{};
  for (int row = 0; row < kCount; ++row) {
    const Row& entry = rows()[row];
    // The slots are set before the lookup, so a missing last row still leaves its name and an
    // empty path.
    ResourceNameSlot() = entry.resourceName;
    std::optional<std::string> path = bundle.urlForResource(entry.resourceName, entry.extension);
    ResourcePathSlot() = path.value_or(std::string());
    std::optional<std::uint32_t> id;
    // A missing path means no registration is attempted; an empty id from a failed registration
    // also ends up as 0.
    if (path) id = audio.createSystemSound(*path);
    ids[row] = id.value_or(0);
  }
  return ids;
}

const std::string& SoundCatalogue::currentResourceName() { return ResourceNameSlot(); }

const std::string& SoundCatalogue::currentResourcePath() { return ResourcePathSlot(); }

}  // namespace humvolt
