/*
 * Opens a memory-mapped file and wraps it as shared immutable data, or returns null when mapping
 * fails.
 */
#include "backend/internal/BKMappedData.hpp"

namespace humvolt {

std::shared_ptr<const BKMappedData> BKMappedData::dataWithContentsOfFile(const std::string& path) {
  std::shared_ptr<BKMemoryMappedFile> file = BKMemoryMappedFile::initWithContentsAtPath(path);
  if (!file) return nullptr;
  return std::make_shared<const BKMappedData>(std::move(file));
}

}  // namespace humvolt
