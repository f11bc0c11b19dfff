/*
 * Creates uniquely named temporary directories and records each one in a process-wide list. The
 * first creation registers an exit handler that removes every recorded directory recursively.
 */
#include "bench/support/ScratchDirectory.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace humvolt {
namespace {

std::mutex gLock;
// guarded by gLock; never destroyed, so the exit handler can still read it.
std::vector<std::string>* gMade = nullptr;

void RemoveScratchDirectories() {
  std::lock_guard<std::mutex> hold(gLock);
  for (const std::string& directory : *gMade) {
    std::error_code ignored;
    // The error code absorbs failures, so one failed removal does not stop the rest.
    std::filesystem::remove_all(directory, ignored);
  }
}

}  // namespace

std::string MakeScratchDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  std::lock_guard<std::mutex> hold(gLock);
  // The list and the handler are set up together under the lock, so the handler is registered once
  // and finds gMade non-null.
  if (!gMade) {
    gMade = new std::vector<std::string>();
    std::atexit(RemoveScratchDirectories);
  }
  gMade->push_back(pattern);
  return pattern;
}

}  // namespace humvolt
