/*
 * Tests the accelerometer filters: the pass-through base class and the lowpass and highpass
 * filters, each optionally adaptive. All of them take samples through addAcceleration, which
 * updates x, y and z. It returns false for a sample that is no measurement and leaves the state
 * untouched. Expected values are worked from the constant set by rate and cutoff. The adaptive
 * variants scale that weight by how much the sample's length differs from the current output's
 * length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  // The base filter ignores the adaptive flag and copies every sample, and its name is the fixed
  // text shown.
  EXPECT_EQ(filter.name(), "You should not see this");
}

TEST(AccelerometerFilterTest, ConstantsFollowRateAndCutoff) {
  // With dt = 1/rate and a time constant of 1/cutoff, lowpass = dt / (dt + 1/cutoff) = (1/60) /
  // (13/60) = 1/13 and highpass = 12/13. Rate 100 with cutoff 10 gives 0.01 / 0.11.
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
    // Each filter starts non-adaptive, and the adaptive flag only changes the name by adding the
    // "Adaptive " prefix.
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
    // Each step moves z by 1/13 of the remaining gap to 13, so the gap shrinks by 12/13 per step:
    // z = 13 · (1 − (12/13)^n).
    expected = 13 - 13 * std::pow(12.0 / 13.0, step);
    EXPECT_NEAR(filter.z(), expected, 1e-12) << "step " << step;
    EXPECT_EQ(filter.x(), 0);
    EXPECT_EQ(filter.y(), 0);
  }
  LowpassFilter twice(kRate, kCutoff);
  twice.addAcceleration(Sample{0, 0, 13});
  // The first step gives 13/13 = 1 and the second 1 + 12/13 = 25/13 ≈ 1.923.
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
  // Let d = (|change| − 0.02) / 0.02, clamped to 0..1, with alpha = constant · ((1 − d)/3 + d). A
  // change of 0.02 or less gets a third of the constant, 0.04 or more gets all of it, and 0.03
  // gives d = 0.5, so 2/3.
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
    // The first sample is a jump of 50 from rest, so it takes the full constant: x = 50/13.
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
  // Going from (x0, y0) to (0, length) keeps the length, so the length change is zero and both
  // components get constant/3.
  filter.addAcceleration(Sample{0, length, 0});
  EXPECT_NEAR(LowpassAlpha(x0, 0, filter.x()), kConstant / 3, 1e-12);
  EXPECT_NEAR(LowpassAlpha(y0, length, filter.y()), kConstant / 3, 1e-12);
}

TEST(HighpassFilterTest, ConstantSampleFromRestDecaysByTwelveThirteenthsPerStep) {
  HighpassFilter filter(kRate, kCutoff);
  for (int step = 1; step <= 30; ++step) {
    filter.addAcceleration(Sample{1, 0, 0});
    // Each step works out as constant · (previous output + sample − last sample). Only the first
    // step sees a change (12/13), and after that the output decays by 12/13 per step.
    EXPECT_NEAR(filter.x(), std::pow(12.0 / 13.0, step), 1e-12) << "step " << step;
    // lastX keeps the raw previous sample, which the next step subtracts.
    EXPECT_EQ(filter.lastX(), 1);
  }
}

TEST(HighpassFilterTest, AdaptiveAttenuatesJumpsAndPassesSmallChanges) {
  // The highpass adapts the other way round. A jump of 1 gives d = 1 and a third of the constant,
  // 0.01 gives d = 0 and the full constant, and 0.03 sits halfway.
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

// A sample that is no measurement leaves every filter where it stood, so the
// next sound sample gives what it gives a filter that never saw the bad one.
TEST(AccelerometerFilterTest, SamplesThatAreNoMeasurementAreDropped) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bad cases are a NaN, an infinity, and finite components whose squares, or the sum of those
  // squares, overflow a double when the length is taken.
  struct Case {
    std::string what;
    std::vector<Sample> bad;
  } cases[] = {
      {"NaN", {{nan, 0, 0}}},
      {"infinite", {{0, -inf, 0}}},
      {"two of 1e200, whose squares overflow", {{1e200, 0, 0}, {1e200, 0, 0}}},
      {"squares that overflow only when summed", {{1e154, 1e154, 1e154}}},
  };
  using Make = std::function<std::shared_ptr<AccelerometerFilter>()>;
  const std::pair<std::string, Make> kinds[] = {
      {"base", [] { return std::make_shared<AccelerometerFilter>(); }},
      {"lowpass", [] { return std::make_shared<LowpassFilter>(kRate, kCutoff); }},
      {"highpass", [] { return std::make_shared<HighpassFilter>(kRate, kCutoff); }},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, make] : kinds) {
      for (bool adaptive : {false, true}) {
        SCOPED_TRACE(c.what + ", " + kind + (adaptive ? ", adaptive" : ""));
        std::shared_ptr<AccelerometerFilter> filter = make();
        std::shared_ptr<AccelerometerFilter> clean = make();
        // Both filters get the same twenty samples, so the clean one shows where the other stood
        // before the bad input.
        for (const auto& f : {filter, clean}) {
          f->setAdaptive(adaptive);
          for (int i = 0; i < 20; ++i) f->addAcceleration(Sample{30, 40, 0});
        }
        for (const Sample& sample : c.bad) EXPECT_FALSE(filter->addAcceleration(sample));
        EXPECT_EQ(filter->x(), clean->x());
        EXPECT_EQ(filter->y(), clean->y());
        EXPECT_EQ(filter->z(), clean->z());

        // The next good sample must give exactly the clean filter's output, and a finite one, so
        // nothing from the bad sample was kept in any state, including the adaptive length.
        EXPECT_TRUE(filter->addAcceleration(Sample{30, 40.5, 0}));
        clean->addAcceleration(Sample{30, 40.5, 0});
        EXPECT_EQ(filter->x(), clean->x());
        EXPECT_EQ(filter->y(), clean->y());
        EXPECT_TRUE(std::isfinite(filter->y()));
      }
    }
  }
  // The largest samples that can be measured are filtered as usual.
  LowpassFilter big(kRate, kCutoff);
  big.setAdaptive(true);
  EXPECT_TRUE(big.addAcceleration(Sample{1e150, 0, 0}));
  EXPECT_TRUE(big.addAcceleration(Sample{1e150, 0, 0}));
  // Squares of 1e150 are 1e300 and still finite. The jump from rest takes the full constant, and
  // the second step, still far from the output's length, does too: 1e150·k + (1e150 − 1e150·k)·k.
  EXPECT_DOUBLE_EQ(big.x(), 1e150 * (kConstant + (1 - kConstant) * kConstant));
}

}  // namespace
}  // namespace humvolt
