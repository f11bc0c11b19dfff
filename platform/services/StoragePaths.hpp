#pragma once

#include <string>

namespace humvolt {

// Where this process keeps its files. With HUMVOLT_HOME set, everything lives
// below that directory ($HUMVOLT_HOME/config, /data, /documents, /cache), so
// tests and scripts can run in a temp dir. Otherwise the XDG base
// directories are used, each with a "humvolt" subdirectory:
//   config    $XDG_CONFIG_HOME/humvolt  (default ~/.config/humvolt)   user defaults
//   home      $XDG_DATA_HOME/humvolt    (default ~/.local/share/humvolt)  the app's private files
//   documents $XDG_DATA_HOME/humvolt/Documents
//   caches    $XDG_CACHE_HOME/humvolt   (default ~/.cache/humvolt)
// Directories are not created here; their users create what they write into.
//
// A plain value; safe to copy and read from any thread.
struct StoragePaths {
  std::string config;
  std::string home;
  std::string documents;
  std::string caches;

  // Reads HUMVOLT_HOME, the XDG variables and HOME from the environment.
  static StoragePaths fromEnvironment();

  // Everything below one root directory (what HUMVOLT_HOME selects).
  static StoragePaths underRoot(const std::string& root);
};

}  // namespace humvolt
