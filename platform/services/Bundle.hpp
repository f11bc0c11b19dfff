#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/ui/Image.hpp"

namespace humvolt {

// The application's bundle: a directory of resources (images, sounds) looked
// up by name, and the information dictionary (version and such).
//
// Immutable once made; safe to read from any thread.
class Bundle {
 public:
  Bundle(std::string resourcePath, std::map<std::string, std::string> info)
      : resourcePath_(std::move(resourcePath)), info_(std::move(info)) {}

  const std::string& resourcePath() const { return resourcePath_; }

  // The path of resource `name`.`extension`, when that file exists.
  std::optional<std::string> urlForResource(const std::string& name, const std::string& extension) const;

  // The named image: `name` as given, or with ".png" added. Nothing when no
  // such file exists.
  std::optional<Image> imageNamed(const std::string& name) const;

  // The information dictionary's entry for `key`.
  std::optional<std::string> infoValue(const std::string& key) const;
  bool hasInfoKey(const std::string& key) const { return info_.count(key) != 0; }
  const std::map<std::string, std::string>& infoDictionary() const { return info_; }

  // Localised text for `key`. This build ships one language and no string
  // tables, so the default; an empty default gives the key itself, as the
  // platform's lookup does, so a label never comes out blank.
  std::string localizedString(const std::string& key, const std::string& defaultValue) const {
    return defaultValue.empty() ? key : defaultValue;
  }

 private:
  std::string resourcePath_;
  std::map<std::string, std::string> info_;
};

}  // namespace humvolt
