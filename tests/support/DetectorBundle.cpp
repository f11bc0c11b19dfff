/*
 * Writes each fixed image and sound name, then resourceName.extension for every SoundCatalogue
 * row, all with the same short content, into dir and returns its path.
 */
#include "tests/support/DetectorBundle.hpp"

#include "app/detector/SoundCatalogue.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {

std::string WriteDetectorBundle(const TempDir& dir) {
  for (const char* file :
       {"green.png", "Bulb.png", "Bulb01.png", "ButtonGray.png", "ButtonRed.png", "beep_m.wav"}) {
    dir.write(file, "stand-in");
  }
  for (const SoundCatalogue::Row& row : SoundCatalogue::rows()) {
    dir.write(std::string(row.resourceName) + "." + row.extension, "stand-in");
  }
  return dir.path();
}

}  // namespace humvolt
