/*
 * Checks TraceReader, the parser of t,x,y,z CSV traces, against one table of inputs fed four ways:
 * whole, one byte at a time, split into two chunks at every position, and read from a file through
 * TraceStream. Every way must end with the same samples, the same error text and the same ok
 * state, so the result may not depend on where chunk borders fall. Further tests cover the error
 * line counter, input ignored after an error, a TraceStream that holds at most one chunk's
 * samples, and how file failures are reported together with the path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/TraceReader.hpp"
#include "platform/linux/TraceStream.hpp"
#include "tests/platform_linux/UnprivilegedScope.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Comparable copy of a Heading's time and three axes, so whole sample lists can be checked with
// one EXPECT_EQ.
struct Sample {
  double t, x, y, z;
  bool operator==(const Sample&) const = default;
};

// Lets googletest print a Sample as {t, x, y, z} in failure messages.
void PrintTo(const Sample& s, std::ostream* out) {
  *out << "{" << s.t << ", " << s.x << ", " << s.y << ", " << s.z << "}";
}

// Keeps each Heading's timestamp, x, y and z in input order and drops anything else a Heading
// carries.
std::vector<Sample> Samples(const std::vector<Heading>& headings) {
  std::vector<Sample> out;
  for (const Heading& h : headings) out.push_back({h.timestamp, h.x, h.y, h.z});
  return out;
}

// One table row. The error text never has a path in front; ThroughATraceStream adds the "path: "
// prefix itself.
struct TraceCase {
  const char* name;
  std::string input;
  std::vector<Sample> samples;  // parsed before the error, if any
  std::string error;            // "" when the input is valid
};

// Prints the case name and its raw input, so a failing instantiation shows what was fed.
void PrintTo(const TraceCase& c, std::ostream* out) { *out << c.name << ": \"" << c.input << "\""; }

const TraceCase kCases[] = {
    {"Empty", "", {}, ""},
    {"OneLine", "0,1,2,3\n", {{0, 1, 2, 3}}, ""},
    {"NoFinalNewline", "0,1,2,3\n0.5,4,5,6", {{0, 1, 2, 3}, {0.5, 4, 5, 6}}, ""},
    {"Crlf", "0,1,2,3\r\n1,4,5,6\r\n", {{0, 1, 2, 3}, {1, 4, 5, 6}}, ""},
    {"CrAtEndOfInput", "0,1,2,3\r", {{0, 1, 2, 3}}, ""},
    {"CommentsAndBlankLines",
     "# a header, with commas 1,2,3,4\n\n   \t\n  # indented comment\r\n\r\n0,1,2,3\n# end",
     {{0, 1, 2, 3}},
     ""},
    {"NumberForms",
     "0,-1.5,+2e1,3.25E-2\n0.02,.5,5.,-0\n1,1e-400,1,1\n",
     {{0, -1.5, 20, 0.0325}, {0.02, 0.5, 5, 0}, {1, 0, 1, 1}},
     ""},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF# t,x,y,z\r\n0,1,2,3\r\n", {{0, 1, 2, 3}}, ""},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}, ""},
    {"ByteOrderMarkOnlyAtTheStart",
     "0,1,2,3\n\xEF\xBB\xBF"
     "1,1,2,3\n",
     {{0, 1, 2, 3}},
     "line 2: t value \"\xEF\xBB\xBF"
     "1\" is not a number"},
    {"PartOfAByteOrderMarkIsData",
     "\xEF\xBB"
     "0,1,2,3\n",
     {},
     "line 1: t value \"??0\" is not a number"},
    {"PartOfAByteOrderMarkAtTheEnd",
     "\xEF",
     {},
     "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"BlanksAroundFields", " 0 ,\t1 , 2,3 \t\n", {{0, 1, 2, 3}}, ""},
    {"EqualTimesAllowed", "1,0,0,0\n1,0,0,0\n", {{1, 0, 0, 0}, {1, 0, 0, 0}}, ""},
    {"TooFewFields",
     "0,1,2,3\n\n1,2,3\n",
     {{0, 1, 2, 3}},
     "line 3: expected 4 comma-separated numbers t,x,y,z"},
    {"TooManyFields", "0,1,2,3,4\n", {}, "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"TrailingComma", "0,1,2,3,\n", {}, "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"SemicolonSeparated", "0;1;2;3\n", {}, "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"MissingValue", "0,1,,3\n", {}, "line 1: missing y value"},
    {"MissingTime", "  ,1,2,3", {}, "line 1: missing t value"},
    {"NotANumber",
     "0,1,2,3\n1,abc,2,3\n",
     {{0, 1, 2, 3}},
     "line 2: x value \"abc\" is not a number"},
    {"BlankInsideNumber", "0,1 2,2,3\n", {}, "line 1: x value \"1 2\" is not a number"},
    {"TrailingCommentNotAllowed",
     "0,1,2,3 # note\n",
     {},
     "line 1: z value \"3 # note\" is not a number"},
    {"DoubleSign", "0,+-1,2,3\n", {}, "line 1: x value \"+-1\" is not a number"},
    {"HexNotAllowed", "0,0x10,2,3\n", {}, "line 1: x value \"0x10\" is not a number"},
    {"ControlBytesShownAsQuestionMarks",
     std::string("0,1\x01"
                 "2,2,3\n"),
     {},
     "line 1: x value \"1?2\" is not a number"},
    {"BytesThatAreNoUtf8ShownAsQuestionMarks",
     "0,1,2,3\n1,\xff\xfe\xc3\xa9\xe2\x82,2,3\n",
     {{0, 1, 2, 3}},
     "line 2: x value \"??\xc3\xa9??\" is not a number"},
    {"OverlongAndSurrogateUtf8ShownAsQuestionMarks",
     "0,\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80,2,3\n",
     {},
     "line 1: x value \"?????????\" is not a number"},
    {"Infinity", "0,1,-inf,3\n", {}, "line 1: y value -inf is not finite"},
    {"NaN", "0,1,2,nan\n", {}, "line 1: z value nan is not finite"},
    {"Overflow", "0,1e999,2,3\n", {}, "line 1: x value 1e999 is not finite"},
    {"NegativeTime", "-0.5,1,2,3\n", {}, "line 1: time -0.5 is negative"},
    {"TimeGoesBack",
     "# trace\n0,1,1,1\n1.0,1,1,1\n2.0,1,1,1\n\n# gap\n\n\n1.5,1,1,1\n",
     {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}},
     "line 9: time 1.5 is earlier than the previous sample's 2.0"},
    {"LoneCarriageReturn",
     "0,1,2,3\r1,2,3,4\n",
     {},
     "line 1: carriage return not followed by a line feed"},
    {"FieldTooLong",
     "0," + std::string(65, '1') + ",2,3\n",
     {},
     "line 1: x value is longer than 64 characters"},
    {"FieldTooLongWithoutLineEnd",
     "0," + std::string(100000, '1'),
     {},
     "line 1: x value is longer than 64 characters"},
    {"FifthFieldTooLong",
     "0,1,2,3," + std::string(65, '9') + "\n",
     {},
     "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"ErrorStopsParsing",
     "0,1,2\n1,2,3,4\n",
     {},
     "line 1: expected 4 comma-separated numbers t,x,y,z"},
    {"ErrorOnLastLineWithoutNewline",
     "0,1,2,3\n1,2,x,4",
     {{0, 1, 2, 3}},
     "line 2: y value \"x\" is not a number"},
};

// Parameterised over kCases; Check holds the expectations shared by the three in-memory feeding
// tests.
class TraceReaderTest : public testing::TestWithParam<TraceCase> {
 protected:
  // finish() ends the input before anything is checked, which is what lets NoFinalNewline and
  // ErrorOnLastLineWithoutNewline have their unterminated last line judged. finish's return value,
  // ok() and an empty expected error must all agree.
  void Check(TraceReader& reader) {
    const TraceCase& c = GetParam();
    bool finished = reader.finish();
    EXPECT_EQ(finished, c.error.empty());
    EXPECT_EQ(reader.ok(), c.error.empty());
    EXPECT_EQ(reader.error(), c.error);
    EXPECT_EQ(Samples(reader.samples()), c.samples);
  }
};

TEST_P(TraceReaderTest, WholeInput) {
  TraceReader reader;
  reader.feed(GetParam().input);
  Check(reader);
}

// One-byte feeds force the reader to carry partial state between calls, for example a carriage
// return still waiting for its line feed (CrAtEndOfInput) or the incomplete leading bytes in
// PartOfAByteOrderMarkAtTheEnd.
TEST_P(TraceReaderTest, ByteByByte) {
  TraceReader reader;
  for (char byte : GetParam().input) reader.feed(std::string_view(&byte, 1));
  Check(reader);
}

// Split runs from 0 to size inclusive, so an empty first chunk and an empty second chunk are both
// tried, each with a fresh reader. An n-byte input takes n+1 readers; FieldTooLongWithoutLineEnd
// has 100002 bytes and therefore takes 100003.
TEST_P(TraceReaderTest, EverySplitIntoTwoChunks) {
  const std::string& input = GetParam().input;
  for (size_t split = 0; split <= input.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    TraceReader reader;
    reader.feed(std::string_view(input).substr(0, split));
    // When split equals the size, substr returns an empty view, so the second feed gets no bytes.
    reader.feed(std::string_view(input).substr(split));
    Check(reader);
  }
}

// The same input read from a file, through the stream a replay uses.
TEST_P(TraceReaderTest, ThroughATraceStream) {
  // next() yields one sample at a time until it returns an empty optional. error() is the reader's
  // message prefixed with the file path and ": ", or an empty string when the input is valid.
  const TraceCase& c = GetParam();
  TempDir dir;
  dir.write("trace.csv", c.input);
  TraceStream stream(dir.file("trace.csv"));
  std::vector<Heading> headings;
  while (std::optional<Heading> heading = stream.next()) headings.push_back(*heading);
  EXPECT_EQ(Samples(headings), c.samples);
  EXPECT_EQ(stream.error(), c.error.empty() ? "" : dir.file("trace.csv") + ": " + c.error);
  // Once the stream is exhausted or has failed, later calls must keep returning nothing.
  EXPECT_FALSE(stream.next().has_value()) << "nothing after the end";
}

// Names each instantiation after TraceCase::name, so every name in kCases has to be unique and
// usable as a googletest name.
INSTANTIATE_TEST_SUITE_P(Cases, TraceReaderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TraceCase>& info) {
                           return info.param.name;
                         });

TEST(TraceReaderFileTest, ErrorLineAndInputAfterError) {
  TraceReader reader;
  EXPECT_TRUE(reader.feed("0,1,2,3\n"));
  EXPECT_EQ(reader.errorLine(), 0u);
  EXPECT_FALSE(reader.feed("1,2\n2,3,4,5\n"));
  EXPECT_EQ(reader.errorLine(), 2u);
  EXPECT_FALSE(reader.feed("3,4,5,6\n"));
  EXPECT_EQ(reader.samples().size(), 1u);
}

// parse is the one-shot form returning a Result; t is stored in timestamp unchanged.
TEST(TraceReaderFileTest, HeadingTimestampIsTheTraceTime) {
  TraceReader::Result result = TraceReader::parse("2.5,10,-20,30\n");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.samples.size(), 1u);
  EXPECT_EQ(result.samples[0].timestamp, 2.5);
  EXPECT_EQ(result.samples[0].x, 10);
  EXPECT_EQ(result.samples[0].y, -20);
  EXPECT_EQ(result.samples[0].z, 30);
}

// Many chunks, lines split across their borders, an error far in: the
// stream holds one chunk's samples at a time and counts lines across chunks.
TEST(TraceReaderFileTest, StreamHoldsOneChunkAtATime) {
  TempDir dir;
  std::string text = "# a long trace\n";
  size_t lines = 1;
  // Data lines are "i,0,0," followed by i%7 ones and "0\n", so their lengths vary and lines keep
  // straddling chunk borders. The loop continues until the text reaches 40 chunks.
  for (size_t i = 0; text.size() < 40 * TraceStream::kChunkBytes; ++i, ++lines) {
    text += std::to_string(i) + ",0,0," + std::string(i % 7, '1') + "0\n";
  }
  size_t samples = lines - 1;
  // 1e9 is not earlier than the previous time, so only the y value fails.
  text += "1e9,0,oops,0\n";
  dir.write("long.csv", text);

  TraceStream stream(dir.file("long.csv"));
  // The shortest data line, "0,0,0,0\n", has 8 bytes.
  const size_t bound = TraceStream::kChunkBytes / 8;
  size_t read = 0;
  size_t mostBuffered = 0;
  while (std::optional<Heading> heading = stream.next()) {
    // Timestamps equal the running index, which proves order and that no sample was lost at a
    // chunk border.
    EXPECT_EQ(heading->timestamp, static_cast<double>(read)) << "in order, none lost";
    ++read;
    mostBuffered = std::max(mostBuffered, stream.bufferedSamples());
  }
  EXPECT_EQ(read, samples);
  EXPECT_LE(mostBuffered, bound);
  // Shows that buffered samples were actually observed, so the upper bound above did not pass
  // vacuously.
  EXPECT_GT(mostBuffered, 0u);
  EXPECT_EQ(stream.error(), dir.file("long.csv") + ": line " + std::to_string(lines + 1) +
                                ": y value \"oops\" is not a number");
}

// /dev/zero never ends a line; the 64-character limit on the t field has to fail the very first
// next() instead of letting it read forever.
TEST(TraceReaderFileTest, StreamOfADeviceWithoutLineEndsStopsAtOnce) {
  TraceStream zeros("/dev/zero");
  EXPECT_FALSE(zeros.next().has_value());
  EXPECT_EQ(zeros.error(), "/dev/zero: line 1: t value is longer than 64 characters");
}

// Skips when privileges cannot be dropped. ok() is already false straight after construction, so
// the open failure is reported before any next() call.
TEST(TraceReaderFileTest, StreamOfAnUnreadableFileSaysSoAtOnce) {
  TempDir dir;
  dir.write("locked.csv", "0,1,2,3\n");
  UnprivilegedScope nobody;
  if (!nobody.active()) GTEST_SKIP() << "cannot drop privileges";
  TraceStream stream(dir.file("locked.csv"));
  EXPECT_FALSE(stream.ok());
  EXPECT_EQ(stream.error(), "cannot read " + dir.file("locked.csv") + ": Permission denied");
  EXPECT_FALSE(stream.next().has_value());
}

// Parse errors carry "path: " in front, while open failures read "cannot read path: " followed by
// the system's error text, and a directory fails with "Is a directory".
TEST(TraceReaderFileTest, ReadFileNamesThePathInEveryError) {
  TempDir dir;
  dir.write("good.csv", "# t,x,y,z\n0,1,2,3\n0.02,1,2,3\n");
  dir.write("bad.csv", "0,1,2,3\n0.02,1,2\n");
  std::filesystem::create_directory(dir.file("folder.csv"));

  TraceReader::Result good = TraceReader::readFile(dir.file("good.csv"));
  EXPECT_TRUE(good.ok()) << good.error;
  EXPECT_EQ(Samples(good.samples), (std::vector<Sample>{{0, 1, 2, 3}, {0.02, 1, 2, 3}}));

  EXPECT_EQ(TraceReader::readFile(dir.file("bad.csv")).error,
            dir.file("bad.csv") + ": line 2: expected 4 comma-separated numbers t,x,y,z");
  EXPECT_EQ(TraceReader::readFile(dir.file("missing.csv")).error,
            "cannot read " + dir.file("missing.csv") + ": No such file or directory");
  EXPECT_EQ(TraceReader::readFile(dir.file("folder.csv")).error,
            "cannot read " + dir.file("folder.csv") + ": Is a directory");
}

}  // namespace
}  // namespace humvolt
