#pragma once

// Shared set-up of the fuzz targets (a header, so that the glob of fuzz/*.cpp
// does not make it a target of its own).

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/Log.hpp"

namespace humvolt::fuzz {

// Drops log lines: hostile input logs on purpose, and printing every line
// would slow the run to a crawl.
inline void SilenceLog() {
  static const bool silenced = [] {
    SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)silenced;
}

// Stops the run with a message when an invariant of the code under test does
// not hold; libFuzzer then saves the input as a reproducer.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)                            \
  do {                                                   \
    if (!(condition)) ::humvolt::fuzz::Fail(#condition); \
  } while (false)

}  // namespace humvolt::fuzz
