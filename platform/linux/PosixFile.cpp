/*
 * Thin wrappers over open, read, write and close that return the errno of whichever step failed,
 * or 0 on success.
 */
#include "platform/linux/PosixFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace humvolt {

int ReadFileContents(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // out is cleared only after open succeeds, so a missing file leaves it untouched; a read failure
  // leaves the bytes read so far.
  out.clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return 0;
}

int WriteAll(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked; the loop moves past each partial write until all bytes
  // are out.
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return 0;
}

int WriteFileContents(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = WriteAll(fd, text.data(), text.size());
  // A close failure is reported only when every write succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace humvolt
