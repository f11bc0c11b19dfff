#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/linux/TraceReader.hpp"

namespace humvolt {
namespace {

double Magnitude(const Heading& h) { return std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z); }

struct SampleFile {
  const char* name;
  double seconds;
  double peakAtLeast;  // microtesla
  double peakAtMost;
};

// The committed traces (made by scripts/make-samples) parse and hold what
// their headers promise: 50 Hz, the stated length, a quiet start below the
// default alarm level (46.15 uT = 600 mG / 13) and the stated peak.
TEST(SamplesTest, CommittedTracesParseAndShowWhatTheySay) {
  for (const SampleFile& file :
       {SampleFile{"earth-at-rest.csv", 20, 43, 45}, SampleFile{"mains-cable.csv", 30, 70, 85},
        SampleFile{"steel-tool.csv", 12, 55, 65}}) {
    SCOPED_TRACE(file.name);
    TraceReader::Result trace =
        TraceReader::readFile(std::string(HUMVOLT_SOURCE_DIR) + "/samples/" + file.name);
    ASSERT_TRUE(trace.ok()) << trace.error;
    ASSERT_EQ(trace.samples.size(), static_cast<size_t>(file.seconds * 50));
    EXPECT_EQ(trace.samples.front().timestamp, 0);
    EXPECT_NEAR(trace.samples.back().timestamp, file.seconds - 0.02, 1e-9);
    EXPECT_LT(Magnitude(trace.samples.front()), 46.15);
    EXPECT_LT(Magnitude(trace.samples.back()), 46.15);
    double peak = 0;
    for (const Heading& h : trace.samples) peak = std::max(peak, Magnitude(h));
    EXPECT_GE(peak, file.peakAtLeast);
    EXPECT_LE(peak, file.peakAtMost);
  }
}

}  // namespace
}  // namespace humvolt
