/*
 * Tests FileUserDefaults, a key/value store kept as a JSON object in a file. Values are set in
 * memory, synchronize writes them, and a new instance reads them back. The tests check that each
 * value kind survives a round trip, how stored text reads as a number or bool, and how a
 * hand-written file's JSON kinds are kept. They also check that saving creates the directory
 * without leaving temporary files and that a failed save keeps the values in memory. Corrupt files
 * are logged and moved aside to ".corrupt" or a numbered name, and unreadable files are left in
 * place and never saved over. Doubles must come back bit for bit, unsupported kinds are skipped,
 * and a blank file is empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/FileUserDefaults.hpp"
#include "tests/platform_linux/UnprivilegedScope.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Names are sorted so the comparisons do not depend on directory order.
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
  // The config directory does not exist until a save creates it.
  std::string defaultsPath() const { return dir_.file("config/defaults.json"); }
  TempDir dir_;
};

TEST_F(FileUserDefaultsTest, EveryKindKeepsItsKindAcrossSaveAndLoad) {
  // The edge cases include an empty string, a key with quotes and a newline, the minimum int64,
  // the smallest subnormal, negative zero and infinity.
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
  // Map equality treats -0.0 and 0.0 as equal, so the sign is checked on its own.
  EXPECT_TRUE(std::signbit(std::get<double>(*reloaded.objectForKey("negativeZero"))));
}

TEST_F(FileUserDefaultsTest, RemovedKeysStayRemovedAfterReload) {
  {
    FileUserDefaults defaults(defaultsPath());
    defaults.setInteger("a", 1);
    defaults.setInteger("b", 2);
    ASSERT_TRUE(defaults.synchronize());
    // This removal comes after the key was already saved, so the second synchronize must write the
    // removal.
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
  // "7.5" read as an integer gives 7.
  EXPECT_EQ(reloaded.integerForKey("float"), 7);
  EXPECT_TRUE(reloaded.boolForKey("yes"));
  // Lowercase "yes" also reads as true.
  EXPECT_TRUE(reloaded.boolForKey("lowerYes"));
  EXPECT_FALSE(reloaded.boolForKey("no"));
  // Text that is not a number reads as 0 and as false, and an absent key reads as 0.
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
  // With nothing changed, synchronize succeeds without creating the config directory.
  EXPECT_TRUE(defaults.synchronize());  // nothing changed: nothing to write
  EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
  for (int i = 0; i < 5; ++i) {
    defaults.setInteger("count", i);
    ASSERT_TRUE(defaults.synchronize());
  }
  // After five saves only defaults.json remains, and the last value written, 4, is what reloads.
  EXPECT_EQ(DirectoryEntries(dir_.file("config")), std::vector<std::string>{"defaults.json"});
  EXPECT_EQ(FileUserDefaults(defaultsPath()).integerForKey("count"), 4);
}

TEST_F(FileUserDefaultsTest, FailedSaveReturnsFalseLogsAndKeepsValues) {
  // A regular file where the config directory's parent should be makes directory creation fail.
  // The failure gives one log line, the value stays in memory, and nothing else appears on disk.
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

// name becomes the test-name suffix, and why is the part of the expected log line that differs
// between cases.
struct CorruptCase {
  const char* name;
  std::string contents;
  const char* why;
};

class FileUserDefaultsCorruptTest : public FileUserDefaultsTest,
                                    public testing::WithParamInterface<CorruptCase> {};

// Loading logs once, moves the file to ".corrupt" and starts empty. A later save writes a fresh
// file and leaves the moved-aside copy unchanged.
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

// The expected log messages include the parser's text and the offset where the problem was found.
// The deep case nests 200000 arrays against a limit of 128 levels.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileUserDefaultsCorruptTest,
    testing::Values(
        CorruptCase{"Truncated", R"({"themeNo": 1, "emfOn": tr)",
                    "is not valid JSON (Invalid value. at offset 26)"},
        CorruptCase{"NotJson", "slidervalue=2.0\n",
                    "is not valid JSON (Invalid value. at offset 0)"},
        CorruptCase{"Array", "[1, 2]", "does not hold a JSON object"},
        CorruptCase{"Binary", "\x7f\x01\x02", "is not valid JSON (Invalid value. at offset 0)"},
        // Would overflow the stack of a recursive reader.
        CorruptCase{"DeepNesting",
                    "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
                    "nests values deeper than 128 levels (at offset 133)"},
        CorruptCase{"NumberBeyondDouble", R"({"x": 1.8e308})",
                    "is not valid JSON (Number too big to be stored in double. at "
                    "offset 6)"}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

// An existing ".corrupt" is kept, and the new corrupt file goes to ".corrupt.1".
TEST_F(FileUserDefaultsTest, SecondCorruptFileDoesNotReplaceTheFirstOneMovedAside) {
  dir_.write("config/defaults.json", "first");
  dir_.write("config/defaults.json.corrupt", "older");
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt"), "older");
  EXPECT_EQ(dir_.read("config/defaults.json.corrupt.1"), "first");
}

// A file that is there but cannot be read is not corrupt: it may hold the
// user's settings. It stays where it is, untouched, and is never saved over
// in this run; the program goes on with defaults in memory.
TEST_F(FileUserDefaultsTest, UnreadableFileIsLeftInPlaceAndNeverOverwritten) {
  struct Case {
    const char* name;
    bool permissions;  // a file nobody may read; else a directory in its place
    const char* error;
  } cases[] = {
      {"directory", false, "Is a directory"},
      {"permissions", true, "Permission denied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("config/defaults.json");
    const std::string stored = R"({"themeNo": 2})";
    std::unique_ptr<FileUserDefaults> defaults;
    LogCapture log;
    if (c.permissions) {
      dir.write("config/defaults.json", stored);
      // Mode 0 alone would not stop root from reading the file, so privileges are dropped, and the
      // case is skipped when that is not possible.
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      UnprivilegedScope unprivileged;
      if (!unprivileged.active()) GTEST_SKIP() << "cannot drop root privileges here";
      defaults = std::make_unique<FileUserDefaults>(path);
    } else {
      // A directory created at the file's own path makes the read fail.
      std::filesystem::create_directories(path);
      defaults = std::make_unique<FileUserDefaults>(path);
    }
    EXPECT_TRUE(defaults->snapshot().empty()) << c.name;
    defaults->setInteger("themeNo", 1);
    EXPECT_EQ(defaults->integerForKey("themeNo"), 1) << c.name;
    EXPECT_FALSE(defaults->synchronize()) << c.name;  // even now that root could write it
    // Two lines are expected: one when loading and one when the save is refused.
    std::vector<std::string> expected = {
        "FileUserDefaults: " + path + " cannot be read (" + c.error +
            "); starting with default settings, leaving the file in place and not saving over "
            "it",
        "FileUserDefaults: not writing " + path + ": it could not be read"};
    EXPECT_EQ(log.lines(), expected) << c.name;
    // No ".corrupt" copy is made, because the file was unreadable, not corrupt.
    EXPECT_EQ(DirectoryEntries(dir.file("config")), std::vector<std::string>{"defaults.json"})
        << c.name;
    if (c.permissions) {
      // Permissions are restored only to read the file back and confirm it is unchanged.
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
      EXPECT_EQ(dir.read("config/defaults.json"), stored) << c.name;
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(path)) << c.name;
    }
  }
}

// Doubles are written in their shortest exact form and read correctly
// rounded: each comes back bit for bit (the parser's own conversion changed
// the last digits of about a third of random doubles).
TEST_F(FileUserDefaultsTest, DoublesComeBackBitForBit) {
  // Fixed values sit at hard boundaries: the smallest subnormal, the smallest normal and the
  // largest finite double, among others.
  std::vector<double> values = {92233203685744037614.0,
                                0.1,
                                1.0 / 3.0,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                123456789012345680000.0,
                                1e23,
                                -4.35e-7};
  // The fixed seed makes the 2000 values the same on every run. Random bit patterns that are NaN
  // or infinite are skipped.
  std::mt19937_64 random(7);
  while (values.size() < 2000) {
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  {
    FileUserDefaults defaults(defaultsPath());
    for (size_t i = 0; i < values.size(); ++i)
      defaults.setDouble("d" + std::to_string(i), values[i]);
    ASSERT_TRUE(defaults.synchronize());
  }
  FileUserDefaults reloaded(defaultsPath());
  for (size_t i = 0; i < values.size(); ++i) {
    auto stored = reloaded.objectForKey("d" + std::to_string(i));
    ASSERT_TRUE(stored && std::holds_alternative<double>(*stored)) << values[i];
    // Bit patterns are compared so that any difference, even in the sign of zero or the last bit,
    // fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(*stored)),
              std::bit_cast<std::uint64_t>(values[i]))
        << std::setprecision(17) << values[i];
  }
  // A hand-written integer too large for int64 is read as the nearest double, and 1e-400
  // underflows to 0.0 instead of being rejected.
  dir_.write("config/defaults.json", R"({"big": 92233203685744037614, "tiny": 1e-400})");
  FileUserDefaults handWritten(defaultsPath());
  EXPECT_EQ(handWritten.objectForKey("big"), DefaultsValue(92233203685744037614.0));
  EXPECT_EQ(handWritten.objectForKey("tiny"), DefaultsValue(0.0));
}

// Unlike a corrupt file, the original is copied rather than moved: it stays in place and a copy
// goes to ".corrupt". Only supported values such as themeNo are loaded.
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

// A file holding only whitespace loads as an empty store, logs nothing and is not moved aside.
TEST_F(FileUserDefaultsTest, BlankFileIsAnEmptyStoreWithoutComplaint) {
  dir_.write("config/defaults.json", " \n");
  LogCapture log;
  FileUserDefaults defaults(defaultsPath());
  EXPECT_TRUE(defaults.snapshot().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace humvolt
