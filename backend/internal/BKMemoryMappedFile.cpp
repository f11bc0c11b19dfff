/*
 * Opens a regular file read-only, maps its whole size shared and read-only, and keeps the
 * descriptor open until the object is destroyed.
 */
#include "backend/internal/BKMemoryMappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace humvolt {

std::shared_ptr<BKMemoryMappedFile> BKMemoryMappedFile::initWithContentsAtPath(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  // fstat on the opened descriptor reads the same file that is mapped; directories and devices are
  // refused.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* address = nullptr;
  // mmap refuses a zero length; an empty file is still valid (empty) data.
  if (size > 0) {
    address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // Every failure path closes the descriptor, since no object yet owns it.
    if (address == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
  }
  return std::shared_ptr<BKMemoryMappedFile>(new BKMemoryMappedFile(fd, size, address));
}

BKMemoryMappedFile::~BKMemoryMappedFile() {
  // Only a mapped address is unmapped; an empty file has none.
  if (mappedAddress_) ::munmap(mappedAddress_, fileSize_);
  ::close(fileHandle_);
}

}  // namespace humvolt
