/*
 * Chooses the directories for config, data, documents and caches: all under HUMVOLT_HOME when it
 * is set and non-empty, otherwise the XDG base directories, each with a "humvolt" subdirectory.
 */
#include "platform/services/StoragePaths.hpp"

#include <cstdlib>

namespace humvolt {
namespace {

std::string EnvironmentValue(const char* name) {
  // An unset variable and an empty one both come back as "".
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgDirectory(const char* variable, const std::string& home, const char* fallback) {
  std::string value = EnvironmentValue(variable);
  // A relative value such as "cfg" is ignored, giving home + "/.config" instead.
  if (!value.empty() && value[0] == '/') return value;
  return home + "/" + fallback;
}

}  // namespace

StoragePaths StoragePaths::underRoot(const std::string& root) {
  StoragePaths paths;
  paths.config = root + "/config";
  paths.home = root + "/data";
  paths.documents = root + "/documents";
  paths.caches = root + "/cache";
  return paths;
}

StoragePaths StoragePaths::fromEnvironment() {
  std::string root = EnvironmentValue("HUMVOLT_HOME");
  if (!root.empty()) return underRoot(root);

  std::string home = EnvironmentValue("HOME");
  // With HOME unset or empty, data lands in /tmp/.local/share/humvolt.
  if (home.empty()) home = "/tmp";
  StoragePaths paths;
  paths.config = XdgDirectory("XDG_CONFIG_HOME", home, ".config") + "/humvolt";
  paths.home = XdgDirectory("XDG_DATA_HOME", home, ".local/share") + "/humvolt";
  // Documents sits inside the data directory, since it has no XDG variable of its own.
  paths.documents = paths.home + "/Documents";
  paths.caches = XdgDirectory("XDG_CACHE_HOME", home, ".cache") + "/humvolt";
  return paths;
}

}  // namespace humvolt
