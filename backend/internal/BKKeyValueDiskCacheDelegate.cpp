/*
 * Writes cache files with a temporary file that is renamed into place, reads a file's age and
 * access time, and records a read by reading one byte.
 */
#include "backend/internal/BKKeyValueDiskCacheDelegate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace humvolt {
namespace {

// Loops because write may store fewer bytes than asked, and retries a call interrupted by a
// signal.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::shared_ptr<BKKeyValueDiskCacheDelegate> BKKeyValueDiskCacheDelegate::defaultDelegate() {
  // The pointer is heap-allocated and never freed, so the instance is never destroyed, even during
  // static destruction.
  static const auto* instance = new std::shared_ptr<BKKeyValueDiskCacheDelegate>(
      std::make_shared<BKKeyValueDiskCacheDelegate>());
  return *instance;
}

void BKKeyValueDiskCacheDelegate::createDiskCache(const std::string& path,
                                                  const std::string& value) {
  const size_t slash = path.rfind('/');
  // For "dir/key" the directory is "dir/"; a path with no slash puts the temporary file in the
  // working directory.
  const std::string directory =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temporary = directory + kTemporaryFilePrefix + "XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return;
  ::fchmod(fd, 0644);
  const bool written = WriteAll(fd, value);
  const bool closed = ::close(fd) == 0;
  // A failed write, close or rename deletes the temporary file, leaving any earlier value at
  // `path`.
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

std::optional<std::int64_t> BKKeyValueDiskCacheDelegate::creationTimeOfDiskCache(
    const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::int64_t>(status.st_ctim.tv_sec);
}

std::int64_t BKKeyValueDiskCacheDelegate::accessTimeOfDiskCache(const std::string& path,
                                                                const struct stat& status) {
  return static_cast<std::int64_t>(status.st_atim.tv_sec);
}

void BKKeyValueDiskCacheDelegate::touchDiskCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  ssize_t ignored = ::read(fd, &byte, 1);
  (void)ignored;
  ::close(fd);
}

}  // namespace humvolt
