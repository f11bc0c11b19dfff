#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace humvolt {

// A whole file mapped read-only into memory: the open descriptor, the size
// from the file's status and a shared read-only mapping. The mapping stays
// valid for the object's life; destroying it unmaps and closes. An empty file
// has no mapping and reads as zero bytes.
//
// Immutable once made; safe to read from any thread. Usually held through
// BKMappedData, which keeps it alive as long as its bytes are used.
class BKMemoryMappedFile {
 public:
  // Maps the file at `path`; null when it cannot be opened, its status cannot
  // be read or the mapping fails.
  static std::shared_ptr<BKMemoryMappedFile> initWithContentsAtPath(const std::string& path);

  ~BKMemoryMappedFile();
  BKMemoryMappedFile(const BKMemoryMappedFile&) = delete;
  BKMemoryMappedFile& operator=(const BKMemoryMappedFile&) = delete;

  int fileHandle() const { return fileHandle_; }
  std::size_t fileSize() const { return fileSize_; }
  const void* mappedAddress() const { return mappedAddress_; }

  // The mapped bytes, without copying.
  std::string_view data() const { return {static_cast<const char*>(mappedAddress_), fileSize_}; }

 private:
  BKMemoryMappedFile(int fileHandle, std::size_t fileSize, void* mappedAddress)
      : fileHandle_(fileHandle), fileSize_(fileSize), mappedAddress_(mappedAddress) {}

  const int fileHandle_;
  const std::size_t fileSize_;
  void* const mappedAddress_;  // null for an empty file
};

}  // namespace humvolt
