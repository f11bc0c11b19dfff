#include "platform/linux/FileUserDefaults.hpp"

#include <fcntl.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Log.hpp"
#include "platform/NumberText.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A double in its shortest round-trip form, with a fraction or exponent so
// that it reads back as a double (2.0, not 2). Non-finite doubles are written
// as NaN/Infinity so that a stored value is never dropped; the reader accepts
// the same forms.
std::string DoubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  std::string text = ShortestDoubleText(value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Reads the file's flat object of scalars, event by event. Nested values are
// skipped (their keys reported as unsupported) down to kMaxDepth levels; a
// deeper file is refused before the parser's recursion could exhaust the
// stack.
class SettingsReader {
 public:
  static constexpr int kMaxDepth = 128;

  enum class Failure { kNone, kNotAnObject, kTooDeep, kNumberTooBig };

  bool Null() { return Scalar(std::nullopt); }
  bool Bool(bool value) { return Scalar(DefaultsValue(value)); }
  // Numbers arrive as their text (see kFlags).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::optional<NumberFromText> number = ReadNumberText(std::string_view(text, length));
    if (!number) {
      failure_ = Failure::kNumberTooBig;
      return false;
    }
    switch (number->kind) {
      case NumberFromText::Kind::kInt64:
        return Scalar(DefaultsValue(number->int64));
      case NumberFromText::Kind::kUInt64:
        return Scalar(DefaultsValue(static_cast<double>(number->uint64)));
      case NumberFromText::Kind::kDouble:
        break;
    }
    return Scalar(DefaultsValue(number->real));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Scalar(DefaultsValue(std::string(text, length)));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1) key_.assign(text, length);
    return true;
  }
  bool StartObject() { return Enter(); }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return true;
  }
  bool StartArray() {
    if (depth_ == 0) {
      failure_ = Failure::kNotAnObject;
      return false;
    }
    return Enter();
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return true;
  }

  Failure failure() const { return failure_; }
  std::map<std::string, DefaultsValue>& values() { return values_; }
  const std::vector<std::string>& unsupported() const { return unsupported_; }

 private:
  bool Enter() {
    if (depth_ == 1) unsupported_.push_back(key_);
    if (++depth_ > kMaxDepth) {
      failure_ = Failure::kTooDeep;
      return false;
    }
    return true;
  }

  // A scalar member of the top object is kept; null is of no supported kind.
  bool Scalar(std::optional<DefaultsValue> value) {
    if (depth_ == 0) {
      failure_ = Failure::kNotAnObject;
      return false;
    }
    if (depth_ == 1) {
      if (value) {
        values_[key_] = std::move(*value);
      } else {
        unsupported_.push_back(key_);
      }
    }
    return true;
  }

  int depth_ = 0;
  std::string key_;
  Failure failure_ = Failure::kNone;
  std::map<std::string, DefaultsValue> values_;
  std::vector<std::string> unsupported_;
};

// Numbers come as their text, read correctly rounded by ReadNumberText (the
// parser's own conversion is not).
constexpr unsigned kSettingsFlags =
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;

// One member per line, keys sorted, so the file reads and diffs well by hand.
std::string Serialize(const std::map<std::string, DefaultsValue>& values) {
  rapidjson::StringBuffer buffer;
  // Each key and value is written as its own JSON text into the shared
  // buffer.
  using TokenWriter = rapidjson::Writer<rapidjson::StringBuffer>;
  auto put = [&buffer](const char* text) {
    while (*text) buffer.Put(*text++);
  };
  put("{");
  bool first = true;
  for (const auto& [key, value] : values) {
    put(first ? "\n  " : ",\n  ");
    first = false;
    TokenWriter(buffer).String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    put(": ");
    TokenWriter writer(buffer);
    if (auto* text = std::get_if<std::string>(&value)) {
      writer.String(text->data(), static_cast<rapidjson::SizeType>(text->size()));
    } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
      writer.Int64(*integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      put(DoubleText(*real).c_str());
    } else {
      writer.Bool(std::get<bool>(value));
    }
  }
  put(first ? "}\n" : "\n}\n");
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The first free name of the form "<path>.corrupt", "<path>.corrupt.1", ...
std::string AsideName(const std::string& path) {
  std::string candidate = path + ".corrupt";
  for (int n = 1; n < 1000; ++n) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) break;
    candidate = path + ".corrupt." + std::to_string(n);
  }
  return candidate;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) { loadFile(); }

void FileUserDefaults::loadFile() {
  std::string text;
  int error = ReadFileContents(path_, text);
  if (error == ENOENT || error == ENOTDIR) return;  // nothing stored yet
  if (error != 0) {
    // Not corrupt, only unreadable now (permissions, a directory in its
    // place, an I/O error): it may well hold the user's settings, so it stays
    // where it is and is never written over in this run.
    PlatformLog(
        "FileUserDefaults: %s cannot be read (%s); starting with default settings, leaving the "
        "file in place and not saving over it",
        path_.c_str(), ErrnoText(error).c_str());
    writeBlocked_ = true;
    writeBlockedReason_ = "it could not be read";
    return;
  }
  if (IsBlank(text)) return;

  SettingsReader settings;
  rapidjson::MemoryStream memory(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed = reader.Parse<kSettingsFlags>(stream, settings);
  if (!parsed) {
    switch (settings.failure()) {
      case SettingsReader::Failure::kNotAnObject:
        moveAside("does not hold a JSON object");
        break;
      case SettingsReader::Failure::kTooDeep:
        moveAside(StringPrintf("nests values deeper than %d levels (at offset %zu)",
                               SettingsReader::kMaxDepth, parsed.Offset()));
        break;
      case SettingsReader::Failure::kNumberTooBig:
        moveAside(StringPrintf("is not valid JSON (%s at offset %zu)",
                               rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig),
                               parsed.Offset()));
        break;
      case SettingsReader::Failure::kNone:
        moveAside(StringPrintf("is not valid JSON (%s at offset %zu)",
                               rapidjson::GetParseError_En(parsed.Code()), parsed.Offset()));
        break;
    }
    return;
  }

  std::map<std::string, DefaultsValue> loaded = std::move(settings.values());
  const std::vector<std::string>& unsupported = settings.unsupported();
  if (!unsupported.empty()) {
    // The readable values are kept; the original file is copied aside first
    // because the next synchronize() will not write the other ones back.
    std::string aside = AsideName(path_);
    std::error_code copyError;
    std::filesystem::copy_file(path_, aside, copyError);
    std::string keys;
    for (const std::string& key : unsupported) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
    if (copyError) {
      PlatformLog(
          "FileUserDefaults: %s holds values of unsupported kinds (keys %s) and cannot be copied "
          "to %s (%s); it will not be overwritten",
          path_.c_str(), keys.c_str(), aside.c_str(), copyError.message().c_str());
      writeBlocked_ = true;
      writeBlockedReason_ = "its unsupported values could not be copied aside";
    } else {
      PlatformLog(
          "FileUserDefaults: %s holds values of unsupported kinds (keys %s); ignoring them, "
          "the original file is copied to %s",
          path_.c_str(), keys.c_str(), aside.c_str());
    }
  }
  values_ = std::move(loaded);
}

void FileUserDefaults::moveAside(const std::string& why) {
  std::string aside = AsideName(path_);
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    PlatformLog("FileUserDefaults: %s %s; moved it to %s and started with empty defaults",
                path_.c_str(), why.c_str(), aside.c_str());
    return;
  }
  int error = errno;
  PlatformLog(
      "FileUserDefaults: %s %s and cannot be moved to %s (%s); starting with empty defaults "
      "and never overwriting it",
      path_.c_str(), why.c_str(), aside.c_str(), ErrnoText(error).c_str());
  writeBlocked_ = true;
  writeBlockedReason_ = "the unusable file there was not moved aside";
}

std::map<std::string, DefaultsValue> FileUserDefaults::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

std::optional<DefaultsValue> FileUserDefaults::load(const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FileUserDefaults::store(const std::string& key, std::optional<DefaultsValue> value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (value) {
    values_[key] = std::move(*value);
  } else {
    values_.erase(key);
  }
  ++generation_;
}

bool FileUserDefaults::synchronize() {
  std::lock_guard<std::mutex> holdWrite(write_lock_);
  std::map<std::string, DefaultsValue> values;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (writeBlocked_) {
      PlatformLog("FileUserDefaults: not writing %s: %s", path_.c_str(),
                  writeBlockedReason_.c_str());
      return false;
    }
    generation = generation_;
    if (generation == writtenGeneration_) return true;  // the file already holds these values
    values = values_;
  }
  std::string text = Serialize(values);

  std::filesystem::path target(path_);
  std::filesystem::path directory = target.parent_path();
  if (!directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      PlatformLog("FileUserDefaults: cannot create directory %s: %s", directory.c_str(),
                  error.message().c_str());
      return false;
    }
  }

  std::string temp = path_ + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    PlatformLog("FileUserDefaults: cannot create a temp file beside %s: %s", path_.c_str(),
                ErrnoText(errno).c_str());
    return false;
  }
  const char* failedStep = nullptr;
  int error = WriteAll(fd, text.data(), text.size());
  if (error != 0) {
    failedStep = "write";
  } else if (::fsync(fd) != 0) {
    failedStep = "fsync";
    error = errno;
  }
  if (::close(fd) != 0 && !failedStep) {
    failedStep = "close";
    error = errno;
  }
  if (!failedStep && ::rename(temp.c_str(), path_.c_str()) != 0) {
    failedStep = "rename";
    error = errno;
  }
  if (failedStep) {
    ::unlink(temp.c_str());
    PlatformLog("FileUserDefaults: cannot save %s (%s failed: %s)", path_.c_str(), failedStep,
                ErrnoText(error).c_str());
    return false;
  }

  // Make the rename itself durable.
  int directoryFd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  writtenGeneration_ = generation;
  return true;
}

}  // namespace humvolt
