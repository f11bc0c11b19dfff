#include "platform/linux/FileUserDefaults.hpp"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/Log.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// One member per line, keys sorted, so the file reads and diffs well by hand.
std::string Serialize(const std::map<std::string, DefaultsValue>& values) {
  rapidjson::StringBuffer buffer;
  // Each key and value is written as its own JSON text into the shared
  // buffer. Non-finite doubles are written as NaN/Infinity so that a stored
  // value is never dropped; the reader accepts the same forms.
  using TokenWriter =
      rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                        rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;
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
      writer.Double(*real);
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
    moveAside("cannot be read (" + ErrnoText(error) + ")");
    return;
  }
  if (IsBlank(text)) return;

  rapidjson::Document document;
  document.Parse<rapidjson::kParseNanAndInfFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    moveAside(StringPrintf("is not valid JSON (%s at offset %zu)",
                           rapidjson::GetParseError_En(document.GetParseError()),
                           document.GetErrorOffset()));
    return;
  }
  if (!document.IsObject()) {
    moveAside("does not hold a JSON object");
    return;
  }

  std::map<std::string, DefaultsValue> loaded;
  std::vector<std::string> unsupported;
  for (const auto& member : document.GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    const rapidjson::Value& value = member.value;
    if (value.IsString()) {
      loaded[key] = std::string(value.GetString(), value.GetStringLength());
    } else if (value.IsBool()) {
      loaded[key] = value.GetBool();
    } else if (value.IsInt64()) {
      loaded[key] = static_cast<std::int64_t>(value.GetInt64());
    } else if (value.IsNumber()) {
      loaded[key] = value.GetDouble();
    } else {
      unsupported.push_back(key);
    }
  }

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
      PlatformLog("FileUserDefaults: not writing %s: the unreadable file there was not moved aside",
                  path_.c_str());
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
