/*
 * Resolves bundle resources to files under resourcePath_ and reads info-dictionary entries. Both
 * file lookups reject an empty name or one containing '/', and return nothing unless a regular
 * file exists at the built path.
 */
#include "platform/services/Bundle.hpp"

#include <filesystem>

namespace humvolt {
namespace {

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload turns a missing or unreadable path into false instead of throwing.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::string> Bundle::urlForResource(const std::string& name, const std::string& extension) const {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::filesystem::path path = std::filesystem::path(resourcePath_) / (extension.empty() ? name : name + "." + extension);
  if (!IsFile(path)) return std::nullopt;
  return path.string();
}

std::optional<Image> Bundle::imageNamed(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // The bare name is tried before the ".png" one, so "logo" matches a file named exactly "logo"
  // first; the Image keeps the name as asked.
  for (const std::string& file : {name, name + ".png"}) {
    std::filesystem::path path = std::filesystem::path(resourcePath_) / file;
    if (IsFile(path)) return Image{name, path.string()};
  }
  return std::nullopt;
}

std::optional<std::string> Bundle::infoValue(const std::string& key) const {
  auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

}  // namespace humvolt
