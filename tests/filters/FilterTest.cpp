#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/graph/AccelerometerFilter.hpp"
#include "app/graph/HighpassFilter.hpp"
#include "app/graph/LowpassFilter.hpp"

namespace humvolt {
namespace {

struct Sample {
  double x, y, z;
};

// The detector's filter settings.
constexpr double kRate = 60.0;
constexpr double kCutoff = 5.0;
constexpr double kConstant = 1.0 / 13.0;

TEST(AccelerometerFilterTest, BasePassesEverySampleThrough) {
  AccelerometerFilter filter;
  filter.addAcceleration(Sample{1.5, -2.0, 40.25});
  EXPECT_EQ(filter.x(), 1.5);
  EXPECT_EQ(filter.y(), -2.0);
  EXPECT_EQ(filter.z(), 40.25);
  filter.setAdaptive(true);
  filter.addAcceleration(Sample{7, 8, 9});
  EXPECT_EQ(filter.x(), 7);
  EXPECT_EQ(filter.name(), "You should not see this");
}

TEST(AccelerometerFilterTest, ConstantsFollowRateAndCutoff) {
  EXPECT_DOUBLE_EQ(LowpassFilter(kRate, kCutoff).filterConstant(), kConstant);
  EXPECT_DOUBLE_EQ(HighpassFilter(kRate, kCutoff).filterConstant(), 12.0 / 13.0);
  EXPECT_DOUBLE_EQ(LowpassFilter(100, 10).filterConstant(), 0.01 / 0.11);
}

TEST(AccelerometerFilterTest, Names) {
  struct Case {
    std::shared_ptr<AccelerometerFilter> filter;
    bool adaptive;
    std::string name;
  } cases[] = {
      {std::make_shared<LowpassFilter>(kRate, kCutoff), false, "Lowpass Filter"},
      {std::make_shared<LowpassFilter>(kRate, kCutoff), true, "Adaptive Lowpass Filter"},
      {std::make_shared<HighpassFilter>(kRate, kCutoff), false, "Highpass Filter"},
      {std::make_shared<HighpassFilter>(kRate, kCutoff), true, "Adaptive Highpass Filter"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.filter->isAdaptive()) << "a new filter is not adaptive";
    c.filter->setAdaptive(c.adaptive);
    EXPECT_EQ(c.filter->isAdaptive(), c.adaptive);
    EXPECT_EQ(c.filter->name(), c.name);
  }
}

TEST(LowpassFilterTest, ConstantSampleFromRestApproachesByTwelveThirteenthsPerStep) {
  LowpassFilter filter(kRate, kCutoff);
  double expected = 0;
  for (int step = 1; step <= 40; ++step) {
    filter.addAcceleration(Sample{0, 0, 13});
    expected = 13 - 13 * std::pow(12.0 / 13.0, step);
    EXPECT_NEAR(filter.z(), expected, 1e-12) << "step " << step;
    EXPECT_EQ(filter.x(), 0);
    EXPECT_EQ(filter.y(), 0);
  }
  LowpassFilter twice(kRate, kCutoff);
  twice.addAcceleration(Sample{0, 0, 13});
  EXPECT_DOUBLE_EQ(twice.z(), 1.0);
  twice.addAcceleration(Sample{0, 0, 13});
  EXPECT_NEAR(twice.z(), 1.923076923, 1e-9);
}

// The weight a filter gave a sample, read back from its step:
// out = sample * alpha + previous * (1 - alpha).
double LowpassAlpha(double previous, double sample, double out) {
  return (out - previous) / (sample - previous);
}

TEST(LowpassFilterTest, AdaptiveWeightFollowsTheChangeOfLength) {
  struct Case {
    double change;
    double alphaOverConstant;
  } cases[] = {
      {0.0001, 1.0 / 3.0},                      // noise: three times harder
      {0.01, 1.0 / 3.0},   {0.02, 1.0 / 3.0},   // the smallest real step still counts as noise
      {0.03, 2.0 / 3.0},                        // d = 0.5
      {0.04, 1.0},                              // full speed from twice the smallest step on
      {5.0, 1.0},          {-0.03, 2.0 / 3.0},  // a drop counts like a rise
  };
  for (const Case& c : cases) {
    LowpassFilter filter(kRate, kCutoff);
    filter.setAdaptive(true);
    filter.addAcceleration(Sample{50, 0, 0});  // from rest: a jump, full speed
    double previous = filter.x();
    ASSERT_DOUBLE_EQ(previous, 50 * kConstant);
    double sample = previous + c.change;
    filter.addAcceleration(Sample{sample, 0, 0});
    EXPECT_NEAR(LowpassAlpha(previous, sample, filter.x()), c.alphaOverConstant * kConstant, 1e-9)
        << "change " << c.change;
  }
}

TEST(LowpassFilterTest, AdaptiveLengthChangeIgnoresDirection) {
  // Same length, new direction: no change of length, so the slow weight.
  LowpassFilter filter(kRate, kCutoff);
  filter.setAdaptive(true);
  filter.addAcceleration(Sample{30, 40, 0});  // length 50 from rest: full speed
  double x0 = filter.x();
  double y0 = filter.y();
  double length = std::hypot(x0, y0);
  filter.addAcceleration(Sample{0, length, 0});
  EXPECT_NEAR(LowpassAlpha(x0, 0, filter.x()), kConstant / 3, 1e-12);
  EXPECT_NEAR(LowpassAlpha(y0, length, filter.y()), kConstant / 3, 1e-12);
}

TEST(HighpassFilterTest, ConstantSampleFromRestDecaysByTwelveThirteenthsPerStep) {
  HighpassFilter filter(kRate, kCutoff);
  for (int step = 1; step <= 30; ++step) {
    filter.addAcceleration(Sample{1, 0, 0});
    EXPECT_NEAR(filter.x(), std::pow(12.0 / 13.0, step), 1e-12) << "step " << step;
    EXPECT_EQ(filter.lastX(), 1);
  }
}

TEST(HighpassFilterTest, AdaptiveAttenuatesJumpsAndPassesSmallChanges) {
  struct Case {
    double sample;
    double alpha;
  } cases[] = {
      {1.0, 12.0 / 13.0 / 3.0},  // a jump of 1 from rest: d = 1
      {0.01, 12.0 / 13.0},       // a change below the smallest step: d = 0
      {0.03, (0.5 / 3.0 + 0.5) * 12.0 / 13.0},
  };
  for (const Case& c : cases) {
    HighpassFilter filter(kRate, kCutoff);
    filter.setAdaptive(true);
    filter.addAcceleration(Sample{c.sample, 0, 0});
    EXPECT_NEAR(filter.x(), c.alpha * c.sample, 1e-12) << "sample " << c.sample;
    EXPECT_EQ(filter.lastX(), c.sample);
  }
}

}  // namespace
}  // namespace humvolt
