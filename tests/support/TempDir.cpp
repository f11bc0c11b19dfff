/*
 * Creates a uniquely named directory with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset
 * or empty. On destruction it restores owner permissions on that directory and every non-symlink
 * subdirectory, then removes the tree, ignoring all errors. write and read resolve their paths
 * through file().
 */
#include "tests/support/TempDir.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace humvolt {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/humvolt-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave unreadable files or directories; make them removable.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Each directory needs owner read, write and execute so that remove_all can list and delete its
  // contents. Symlinked directories are skipped, so nothing outside the tree has its permissions
  // changed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& contents) const {
  std::filesystem::path target = file(relative);
  std::filesystem::create_directories(target.parent_path());
  // trunc replaces any earlier contents. A failure to open or to write shows up in the stream
  // state checked below.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(file(relative), std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace humvolt
