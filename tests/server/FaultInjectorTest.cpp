/*
 * Tests FaultInjector's spec parsing and its seeded draws. The first test builds an injector per
 * spec and compares the invalid_argument message with the expected text, where an empty text means
 * the spec was accepted, the empty spec included. The second draws 10000 faults from two injectors
 * with the same spec and seed, requiring identical draws and rates near the given probabilities.
 */
#include <gtest/gtest.h>

#include <map>

#include "server/FaultInjector.hpp"

namespace humvolt::bkserver {
namespace {

TEST(FaultInjectorTest, SpecsParseOrFailWithTheEntry) {
  struct Case {
    const char* spec;
    const char* error;  // "" when valid
  } cases[] = {
      {"500:0.1,401:0.05,reset:0.05,delay:200ms,html:0.05", ""},
      {"delay:1s:0.5", ""},
      {"", ""},
      {"500", "fault \"500\" needs KIND:VALUE"},
      {"500:2", "bad probability in fault \"500:2\" (expect 0 to 1)"},
      {"600:0.1", "unknown fault \"600:0.1\" (NNN, html, reset, delay)"},
      {"delay:fast", "bad duration in fault \"delay:fast\" (e.g. 200ms, 2s)"},
      {"delay:61s", "delay above 60s in fault \"delay:61s\""},
      {"boom:0.1", "unknown fault \"boom:0.1\" (NNN, html, reset, delay)"},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      // Construction is the parse; a bad spec throws here, so the error string stays empty when
      // the spec is valid.
      FaultInjector injector(c.spec, 1);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.spec;
  }
}

TEST(FaultInjectorTest, SameSeedSameFaultsAndRatesNearTheirProbabilities) {
  // Same spec and seed, so both must draw the same sequence of faults.
  FaultInjector a("500:0.2,reset:0.1,delay:5ms:0.5", 42), b("500:0.2,reset:0.1,delay:5ms:0.5", 42);
  std::map<FaultInjector::Kind, int> counts;
  int delays = 0;
  for (int i = 0; i < 10000; ++i) {
    FaultInjector::Fault x = a.draw(), y = b.draw();
    ASSERT_EQ(x.kind, y.kind);
    ASSERT_EQ(x.delayMilliseconds, y.delayMilliseconds);
    counts[x.kind]++;
    delays += x.delayMilliseconds > 0;
  }
  // 0.2 of 10000 draws is about 2000, allowed to be off by 200.
  EXPECT_NEAR(counts[FaultInjector::Kind::kStatus], 2000, 200);
  EXPECT_NEAR(counts[FaultInjector::Kind::kReset], 800, 150);  // 0.1 of the 0.8 left
  // Delays are counted from delayMilliseconds, not from the kind; 0.5 of 10000 is about 5000.
  EXPECT_NEAR(delays, 5000, 300);
}

}  // namespace
}  // namespace humvolt::bkserver
