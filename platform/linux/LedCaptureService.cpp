/*
 * Scans the LED class directory once, keeps the subdirectories whose names mark a camera light,
 * and wraps the first of them in name order as the shared device.
 */
#include "platform/linux/LedCaptureService.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace humvolt {
namespace {

bool IsCameraLight(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("flash") != std::string::npos || name.find("torch") != std::string::npos;
}

}  // namespace

LedCaptureService::LedCaptureService(std::string ledsRoot) {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  // The error_code overloads end the scan without throwing on an unreadable root or entry, which
  // leaves device_ null.
  for (std::filesystem::directory_iterator it(ledsRoot, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statusError;
    // LED class entries are symlinks to the device's directory.
    if (!std::filesystem::is_directory(it->path(), statusError)) continue;
    if (IsCameraLight(it->path().filename().string())) candidates.push_back(it->path());
  }
  if (candidates.empty()) return;
  // Sorting makes the choice independent of directory order: given "white:flash" and
  // "amber:torch", "amber:torch" is chosen.
  std::sort(candidates.begin(), candidates.end());
  device_ = std::make_shared<LedCaptureDevice>(candidates.front().string());
}

}  // namespace humvolt
