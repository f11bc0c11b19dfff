#pragma once

#include <optional>
#include <string>

namespace humvolt {

// What the detector did on one heading update, as the headless program
// prints it: the raw field, the reading, the alarm and its outputs.
//
// A plain value; any thread.
struct UpdateReport {
  enum class Beep { kNone, kStart, kStop };

  double t = 0;  // seconds: the trace's time, or the live clock's
  double x = 0;  // raw field, microtesla
  double y = 0;
  double z = 0;
  double magnitude = 0;  // the reading in mG, as the read-out shows it
  bool alarm = false;
  bool baselineMode = false;
  std::optional<std::string> image;  // the lamp image set on this update
  std::string readout;               // the read-out text set on this update
  std::optional<float> needle;       // the needle's target angle, radians
  Beep beep = Beep::kNone;           // the beep (re)started or stopped
  bool vibrate = false;

  // One line without its line end:
  // t=0.5 x=30 y=0 z=40 magnitude=650.0 alarm=on mode=absolute image=- readout="650 mG"
  // needle=1.0471976 beep=start vibrate=no
  std::string toText() const;

  // One JSON object without its line end, with the keys t, x, y, z,
  // magnitude, alarm, mode, image, readout, needle, beep, vibrate (in this
  // order); image, needle and beep are null when nothing happened.
  std::string toJson() const;
};

}  // namespace humvolt
