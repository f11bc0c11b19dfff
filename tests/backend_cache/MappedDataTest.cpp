/*
 * Checks BKMappedData and BKMemoryMappedFile, which expose a file's bytes through a memory
 * mapping: binary contents read back exactly, the mapping survives the file's removal, missing
 * files and directories give nullptr, and an empty file gives empty data rather than none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/internal/BKMappedData.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

TEST(MappedDataTest, ReadsTheFileWithoutCopyingAndOutlivesItsHandle) {
  TempDir temp;
  // Built with an explicit length of 13 so the embedded NUL byte and the final 0xff byte are kept.
  const std::string contents("binary\0bytes\xff", 13);
  temp.write("file.bin", contents);

  std::shared_ptr<const BKMappedData> data =
      BKMappedData::dataWithContentsOfFile(temp.file("file.bin"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->length(), contents.size());
  EXPECT_EQ(data->view(), contents);
  // bytes() compares equal to 0xff, so its elements are unsigned.
  EXPECT_EQ(data->bytes()[12], 0xff);

  // The mapping stays valid after the file is gone from the directory.
  std::filesystem::remove(temp.file("file.bin"));
  EXPECT_EQ(data->view(), contents);
}

TEST(MappedDataTest, MissingFilesAndDirectoriesGiveNoData) {
  TempDir temp;
  EXPECT_EQ(BKMappedData::dataWithContentsOfFile(temp.file("missing")), nullptr);
  EXPECT_EQ(BKMappedData::dataWithContentsOfFile(temp.path()), nullptr);
}

TEST(MappedDataTest, AnEmptyFileIsEmptyData) {
  TempDir temp;
  temp.write("empty", "");
  std::shared_ptr<const BKMappedData> data =
      BKMappedData::dataWithContentsOfFile(temp.file("empty"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->length(), 0u);
  EXPECT_TRUE(data->view().empty());
}

TEST(MemoryMappedFileTest, ExposesItsDescriptorSizeAndMapping) {
  TempDir temp;
  temp.write("f", "12345");
  auto file = BKMemoryMappedFile::initWithContentsAtPath(temp.file("f"));
  ASSERT_NE(file, nullptr);
  EXPECT_GE(file->fileHandle(), 0);
  EXPECT_EQ(file->fileSize(), 5u);
  EXPECT_NE(file->mappedAddress(), nullptr);
  EXPECT_EQ(file->data(), "12345");
}

}  // namespace
}  // namespace humvolt
