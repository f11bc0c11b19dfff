#pragma once

#include <string>

namespace humvolt {

class TempDir;

// Fills `dir` with stand-ins for every resource the detector loads by name
// (its lamp images, "beep_m.wav" and the 23 catalogue sounds), so a test's
// bundle does not depend on the real resources. Returns dir.path().
std::string WriteDetectorBundle(const TempDir& dir);

}  // namespace humvolt
