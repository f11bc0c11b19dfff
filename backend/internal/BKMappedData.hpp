#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "backend/internal/BKMemoryMappedFile.hpp"

namespace humvolt {

// Read-only bytes of a file, read straight from a memory mapping without
// copying. The data shares ownership of its BKMemoryMappedFile, so the
// mapping lives exactly as long as some copy of the data does.
//
// Immutable; safe to read and copy from any thread. The bytes reflect the
// file as it is: a file changed in place while mapped changes under it, which
// is why callers map only files nobody rewrites in place (cache and staging
// files are replaced by rename).
class BKMappedData {
 public:
  // Maps the file at `path`; nothing (null) when its status cannot be read or
  // the mapping fails.
  static std::shared_ptr<const BKMappedData> dataWithContentsOfFile(const std::string& path);

  explicit BKMappedData(std::shared_ptr<BKMemoryMappedFile> file) : file_(std::move(file)) {}

  const unsigned char* bytes() const {
    return static_cast<const unsigned char*>(file_->mappedAddress());
  }
  std::size_t length() const { return file_->fileSize(); }
  std::string_view view() const { return file_->data(); }

 private:
  std::shared_ptr<BKMemoryMappedFile> file_;
};

}  // namespace humvolt
