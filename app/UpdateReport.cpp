/*
 * Formats one UpdateReport either as a single text line or as a single JSON object. Numbers go
 * through Shortest, which calls std::to_chars without a precision so the text reads back as the
 * same value; only the magnitude is fixed to one decimal in the text form. Absent values print as
 * "-" in text and as null in JSON, and JSON also writes null for any non-finite double.
 */
#include "app/UpdateReport.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>

#include "platform/Log.hpp"

namespace humvolt {
namespace {

// The shortest text that reads back as the same number.
template <typename Number>
std::string Shortest(Number value) {
  // Shortest text for any double or float fits well within 64 characters, so result.ptr always
  // marks the end of the written digits.
  char buffer[64];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

const char* BeepText(UpdateReport::Beep beep) {
  switch (beep) {
    case UpdateReport::Beep::kStart:
      return "start";
    case UpdateReport::Beep::kStop:
      return "stop";
    case UpdateReport::Beep::kNone:
      break;
  }
  // kNone maps to null, which each formatter turns into its own "nothing" marker.
  return nullptr;
}

// JSON has no infinities or NaN; a number it cannot hold is written as null.
void WriteNumber(rapidjson::Writer<rapidjson::StringBuffer>& writer, double value) {
  if (std::isfinite(value)) {
    writer.Double(value);
  } else {
    writer.Null();
  }
}

}  // namespace

std::string UpdateReport::toText() const {
  std::string line = "t=" + Shortest(t) + " x=" + Shortest(x) + " y=" + Shortest(y) +
                     " z=" + Shortest(z) + StringPrintf(" magnitude=%.1f", magnitude);
  line += alarm ? " alarm=on" : " alarm=off";
  line += baselineMode ? " mode=baseline" : " mode=absolute";
  line += " image=" + image.value_or("-");
  line += " readout=\"" + readout + "\"";
  line += " needle=" + (needle ? Shortest(*needle) : std::string("-"));
  const char* beepText = BeepText(beep);
  // The std::string comes first so that + concatenates text instead of adding to a pointer.
  line += std::string(" beep=") + (beepText ? beepText : "-");
  line += vibrate ? " vibrate=yes" : " vibrate=no";
  return line;
}

std::string UpdateReport::toJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("t");
  WriteNumber(writer, t);
  writer.Key("x");
  WriteNumber(writer, x);
  writer.Key("y");
  WriteNumber(writer, y);
  writer.Key("z");
  WriteNumber(writer, z);
  writer.Key("magnitude");
  WriteNumber(writer, magnitude);
  writer.Key("alarm");
  writer.Bool(alarm);
  writer.Key("mode");
  writer.String(baselineMode ? "baseline" : "absolute");
  writer.Key("image");
  if (image) {
    writer.String(image->c_str(), static_cast<rapidjson::SizeType>(image->size()));
  } else {
    writer.Null();
  }
  writer.Key("readout");
  writer.String(readout.c_str(), static_cast<rapidjson::SizeType>(readout.size()));
  writer.Key("needle");
  // Widening the float to double would print extra digits (1.0471976f becomes 1.0471975803375244),
  // so the float's own shortest text is passed through unchanged by RawValue.
  if (needle && std::isfinite(*needle)) {
    // The angle is single precision; its shortest float text is the value.
    std::string text = Shortest(*needle);
    writer.RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
  } else {
    writer.Null();
  }
  writer.Key("beep");
  if (const char* beepText = BeepText(beep)) {
    writer.String(beepText);
  } else {
    writer.Null();
  }
  writer.Key("vibrate");
  writer.Bool(vibrate);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace humvolt
