#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/FileUserDefaults.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileUserDefaultsTest : public testing::Test {
 protected:
  std::string defaultsPath() const { return dir_.file("config/defaults.json"); }
  TempDir dir_;
};

TEST_F(FileUserDefaultsTest, EveryKindKeepsItsKindAcrossSaveAndLoad) {
  const std::map<std::string, DefaultsValue> stored = {
      {"slidervalue", std::string("2.000000")},
      {"empty", std::string()},
      {"unicode \"quoted\"\n", std::string("caf\xc3\xa9 \\ \t")},
      {"themeNo", std::int64_t{2}},
      {"big", std::numeric_limits<std::int64_t>::min()},
      {"twoPointZero", 2.0},
      {"third", 1.0 / 3.0},
      {"tiny", 5e-324},
      {"negativeZero", -0.0},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"emfOn", true},
      {"FromBaseLine", false},
  };
  {
    FileUserDefaults defaults(defaultsPath());
    for (const auto& [key, value] : stored) defaults.setObject(key, value);
    ASSERT_TRUE(defaults.synchronize());
  }
  FileUserDefaults reloaded(defaultsPath());
  EXPECT_EQ(reloaded.snapshot(), stored);
  EXPECT_TRUE(std::signbit(std::get<double>(*reloaded.objectForKey("negativeZero"))));
}

TEST_F(FileUserDefaultsTest, RemovedKeysStayRemovedAfterReload) {
  {
    FileUserDefaults defaults(defaultsPath());
    defaults.setInteger("a", 1);
    defaults.setInteger("b", 2);
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("a");
    ASSERT_TRUE(defaults.synchronize());
  }
  FileUserDefaults reloaded(defaultsPath());
  EXPECT_FALSE(reloaded.objectForKey("a").has_value());
  EXPECT_EQ(reloaded.integerForKey("b"), 2);
}

TEST_F(FileUserDefaultsTest, TypedReadsOfStoredTextAfterReload) {
  {
    FileUserDefaults defaults(defaultsPath());
    defaults.setObject("float", std::string("7.5"));
    defaults.setObject("yes", std::string("YES"));
    defaults.setObject("lowerYes", std::string("yes"));
    defaults.setObject("no", std::string("NO"));
    defaults.setObject("garbage", std::string("garbage"));
    defaults.setObject("integer", std::string("3"));
    ASSERT_TRUE(defaults.synchronize());
  }
  FileUserDefaults reloaded(defaultsPath());
  EXPECT_FLOAT_EQ(reloaded.floatForKey("float"), 7.5f);
  EXPECT_EQ(reloaded.integerForKey("float"), 7);
  EXPECT_TRUE(reloaded.boolForKey("yes"));
  EXPECT_TRUE(reloaded.boolForKey("lowerYes"));
  EXPECT_FALSE(reloaded.boolForKey("no"));
  EXPECT_EQ(reloaded.floatForKey("garbage"), 0.0f);
  EXPECT_EQ(reloaded.integerForKey("garbage"), 0);
  EXPECT_FALSE(reloaded.boolForKey("garbage"));
  EXPECT_EQ(reloaded.integerForKey("integer"), 3);
  EXPECT_EQ(reloaded.stringForKey("yes"), "YES");
  EXPECT_EQ(reloaded.integerForKey("absent"), 0);
  EXPECT_FALSE(reloaded.objectForKey("absent").has_value());
}

TEST_F(FileUserDefaultsTest, HandWrittenFileIsReadWithJsonKinds) {
  dir_.write(
      "config/defaults.json",
      R"({"emfOn": true, "themeNo": 1, "slidervalue": "12.5", "ratio": 2.0, "huge": 18446744073709551615})");
  FileUserDefaults defaults(defaultsPath());
  EXPECT_EQ(defaults.objectForKey("emfOn"), DefaultsValue(true));
  EXPECT_EQ(defaults.objectForKey("themeNo"), DefaultsValue(std::int64_t{1}));
  EXPECT_EQ(defaults.objectForKey("slidervalue"), DefaultsValue(std::string("12.5")));
  EXPECT_EQ(defaults.objectForKey("ratio"), DefaultsValue(2.0));
  EXPECT_EQ(defaults.objectForKey("huge"), DefaultsValue(18446744073709551615.0));
}

TEST_F(FileUserDefaultsTest, SaveCreatesTheDirectoryAndLeavesNoTempFiles) {
  FileUserDefaults defaults(defaultsPath());
  EXPECT_TRUE(defaults.synchronize());  // nothing changed: nothing to write
  EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
  for (int i = 0; i < 5; ++i) {
    defaults.setInteger("count", i);
    ASSERT_TRUE(defaults.synchronize());
  }
  EXPECT_EQ(DirectoryEntries(dir_.file("config")), std::vector<std::string>{"defaults.json"});
  EXPECT_EQ(FileUserDefaults(defaultsPath()).integerForKey("count"), 4);
}

TEST_F(FileUserDefaultsTest, FailedSaveReturnsFalseLogsAndKeepsValues) {
  dir_.write("blocker", "a file where a directory should be");
  FileUserDefaults defaults(dir_.file("blocker/config/defaults.json"));
  defaults.setInteger("kept", 9);
  LogCapture log;
  EXPECT_FALSE(defaults.synchronize());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("FileUserDefaults: cannot create directory " +
                                dir_.file("blocker/config")),
            std::string::npos)
      << log.lines()[0];
  EXPECT_EQ(defaults.integerForKey("kept"), 9);
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"blocker"});
}

struct CorruptCase {
  const char* name;
  std::string contents;
  const char* why;
};

class FileUserDefaultsCorruptTest : public FileUserDefaultsTest,
                                    public testing::WithParamInterface<CorruptCase> {};

TEST_P(FileUserDefaultsCorruptTest, IsLoggedMovedAsideAndNotOverwritten) {
  const CorruptCase& c = GetParam();
  dir_.write("config/defaults.json", c.contents);
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_TRUE(defaults.snapshot().empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "FileUserDefaults: " + defaultsPath() + " " + c.why + "; moved it to " +
                                defaultsPath() + ".corrupt and started with empty defaults");
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt"), c.contents);

  defaults.setBool("emfOn", true);
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt"), c.contents);
  EXPECT_TRUE(FileUserDefaults(defaultsPath()).boolForKey("emfOn"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileUserDefaultsCorruptTest,
    testing::Values(CorruptCase{"Truncated", R"({"themeNo": 1, "emfOn": tr)",
                                "is not valid JSON (Invalid value. at offset 26)"},
                    CorruptCase{"NotJson", "slidervalue=2.0\n",
                                "is not valid JSON (Invalid value. at offset 0)"},
                    CorruptCase{"Array", "[1, 2]", "does not hold a JSON object"},
                    CorruptCase{"Binary", "\x7f\x01\x02",
                                "is not valid JSON (Invalid value. at offset 0)"}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

TEST_F(FileUserDefaultsTest, SecondCorruptFileDoesNotReplaceTheFirstOneMovedAside) {
  dir_.write("config/defaults.json", "first");
  dir_.write("config/defaults.json.corrupt", "older");
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt"), "older");
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt.1"), "first");
}

TEST_F(FileUserDefaultsTest, UnreadableFileIsMovedAside) {
  std::filesystem::create_directories(
      dir_.file("config/defaults.json"));  // a directory: read fails
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "FileUserDefaults: " + defaultsPath() +
                                " cannot be read (Is a directory); moved it to " + defaultsPath() +
                                ".corrupt and started with empty defaults");
  defaults.setInteger("themeNo", 1);
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("config/defaults.json.corrupt")));
}

TEST_F(FileUserDefaultsTest, ValuesOfUnsupportedKindsAreSkippedAndTheOriginalIsCopiedAside) {
  const std::string original = R"({"themeNo": 2, "list": [1], "nothing": null})";
  dir_.write("config/defaults.json", original);
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_EQ(defaults.snapshot(),
            (std::map<std::string, DefaultsValue>{{"themeNo", std::int64_t{2}}}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "FileUserDefaults: " + defaultsPath() +
                " holds values of unsupported kinds (keys \"list\", \"nothing\"); ignoring "
                "them, the original file is copied to " +
                defaultsPath() + ".corrupt");
  EXPECT_EQ(dir_.read("config/defaults.json"), original);
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt"), original);
}

TEST_F(FileUserDefaultsTest, BlankFileIsAnEmptyStoreWithoutComplaint) {
  dir_.write("config/defaults.json", " \n");
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_TRUE(defaults.snapshot().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace humvolt
