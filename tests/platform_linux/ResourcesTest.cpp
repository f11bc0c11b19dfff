/*
 * Checks the committed resource directory through the Bundle API. Every sound named by
 * SoundCatalogue and the alarm beep must resolve to a file whose leading bytes fit its extension.
 * Each listed image must be a PNG of 64 by 64, and the regular files at the top of the directory
 * must total under a mebibyte. Header checks read only a few leading bytes through Head.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/detector/SoundCatalogue.hpp"
#include "platform/services/Bundle.hpp"

namespace humvolt {
namespace {

// The committed bundle (made by scripts/make-resources) holds every resource
// the app loads by name, each a file of the kind its name says.

std::string Head(const std::string& path, size_t bytes) {
  // Returns at most the requested count of leading bytes: fewer for a shorter file and none when
  // it cannot be opened.
  std::string contents;
  contents.resize(bytes);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  contents.resize(std::fread(contents.data(), 1, bytes, file));
  std::fclose(file);
  return contents;
}

bool IsWav(const std::string& path) {
  std::string head = Head(path, 12);
  // "RIFF" at 0 and "WAVE" at 8; bytes 4 to 7 hold a size and are not checked.
  return head.size() == 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
}

bool IsMp3(const std::string& path) {
  std::string head = Head(path, 3);
  // Two bytes are enough for the frame sync test; an "ID3" tag needs all three.
  if (head.size() < 2) return false;
  if (head == "ID3") return true;
  // An MPEG audio frame starts with 11 set sync bits.
  return static_cast<unsigned char>(head[0]) == 0xFF &&
         (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

// Reads the directory named by the build's HUMVOLT_RESOURCES_DIR.
Bundle RealBundle() { return Bundle(HUMVOLT_RESOURCES_DIR, {}); }

TEST(ResourcesTest, EveryCatalogueSoundAndTheAlarmBeepArePresent) {
  Bundle bundle = RealBundle();
  for (const SoundCatalogue::Row& row : SoundCatalogue::rows()) {
    SCOPED_TRACE(std::string(row.resourceName) + "." + row.extension);
    std::optional<std::string> path = bundle.urlForResource(row.resourceName, row.extension);
    ASSERT_TRUE(path.has_value());
    // The extension picks the check: "wav" needs the RIFF header, and anything else must look like
    // MP3.
    EXPECT_TRUE(std::string(row.extension) == "wav" ? IsWav(*path) : IsMp3(*path));
  }
  std::optional<std::string> beep = bundle.urlForResource("beep_m", "wav");
  ASSERT_TRUE(beep.has_value());
  EXPECT_TRUE(IsWav(*beep));
}

TEST(ResourcesTest, EveryImageIsA64By64Png) {
  Bundle bundle = RealBundle();
  for (const char* name :
       {"green.png", "Bulb.png", "Bulb01.png", "ButtonGray.png", "ButtonRed.png", "compass.png",
        "tbl_lumafold.png", "tbl_twitter.png", "tbl_facebook.png", "tbl_email.png", "tbl_sms.png",
        "tbl_appstore.png", "tbl_bomb.png", "wrench.png"}) {
    SCOPED_TRACE(name);
    std::optional<Image> image = bundle.imageNamed(name);
    ASSERT_TRUE(image.has_value());
    // 24 bytes cover the PNG signature (8), the first chunk's length (4), "IHDR" (4), then width
    // and height as big-endian 32-bit numbers, where 0x40 is 64.
    std::string head = Head(image->path, 24);
    ASSERT_EQ(head.size(), 24u);
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(head.substr(12, 4), "IHDR");
    EXPECT_EQ(head.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));  // width, height
  }
}

TEST(ResourcesTest, BundleStaysSmall) {
  std::uintmax_t total = 0;
  // Only regular files directly in the directory count; subdirectories are not walked.
  for (const auto& entry : std::filesystem::directory_iterator(HUMVOLT_RESOURCES_DIR)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  EXPECT_LT(total, 1024u * 1024u);
}

}  // namespace
}  // namespace humvolt
