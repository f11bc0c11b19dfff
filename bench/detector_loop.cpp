// The detector loop over a 1,000,000-sample replay, beside what reading and
// parsing the same trace costs. Items are heading updates (samples).
//
//   BM_ReadTrace        TraceReader::readFile of the trace
//   BM_DetectorLoop     the parsed samples replayed on a virtual clock through
//                       the headless platform into the detector screen
//   BM_HeadlessProgram  the whole `humvolt --headless --replay FILE --json`
//                       (read, launch, replay, detector, one JSON line each)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/detector/ViewController.hpp"
#include "bench/support/ScratchDirectory.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Window.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/linux/ReplayHeadingSource.hpp"
#include "platform/linux/TraceReader.hpp"

namespace humvolt {
namespace {

constexpr int kSamples = 1'000'000;
constexpr double kRate = 60.0;

// A scratch directory with the trace and the program's state; made once.
struct Scratch {
  std::string dir;
  std::string trace;

  Scratch() {
    dir = MakeScratchDirectory("humvolt-bench");
    trace = dir + "/trace.csv";
    ::setenv("HUMVOLT_HOME", (dir + "/home").c_str(), 1);

    // The earth's field with a cable passing by every 20 s: the reading
    // crosses the alarm threshold both ways, so every branch of the loop runs.
    std::ofstream out(trace);
    out << "# synthetic: 60 Hz, a field swelling past 600 mG every 20 s\n";
    for (int i = 0; i < kSamples; ++i) {
      double t = i / kRate;
      double swell = 30.0 * std::pow(std::sin(t * M_PI / 20.0), 8);
      char line[96];
      std::snprintf(line, sizeof line, "%.6f,%.3f,%.3f,%.3f\n", t, 0.4 + swell * 0.3,
                    22.1 + swell * 0.5, -38.0 - swell);
      out << line;
    }
  }
};

const Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

std::string Resources() { return std::string(HUMVOLT_SOURCE_DIR) + "/resources"; }

// Output that goes nowhere, like > /dev/null.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_ReadTrace(benchmark::State& state) {
  const std::string& path = TheScratch().trace;
  for (auto _ : state) {
    TraceReader::Result result = TraceReader::readFile(path);
    if (!result.ok() || result.samples.size() != kSamples) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(result.samples.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ReadTrace)->Unit(benchmark::kMillisecond);

void BM_DetectorLoop(benchmark::State& state) {
  TraceReader::Result trace = TraceReader::readFile(TheScratch().trace);
  if (!trace.ok()) {
    state.SkipWithError(trace.error.c_str());
    return;
  }
  LogSink previousSink = SetLogSink([](std::string_view) {});
  for (auto _ : state) {
    state.PauseTiming();
    HeadlessPlatform headless(Resources());
    auto replay = std::make_shared<ReplayHeadingSource>(trace.samples, headless.runLoop);
    Platform platform = headless.platform();
    platform.headingSource = replay;
    Platform::install(platform);
    SharedSettings::shared().reset();
    headless.defaults->setBool("emfOn", true);
    auto window = std::make_shared<Window>();
    auto detector = std::make_shared<ViewController>();
    window->setRootViewController(detector);
    state.ResumeTiming();

    headless.runLoop->run();

    state.PauseTiming();
    if (replay->publishedCount() != kSamples) state.SkipWithError("the replay stopped early");
    window.reset();
    detector.reset();
    Platform::install(Platform{});
    state.ResumeTiming();
  }
  SetLogSink(std::move(previousSink));
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DetectorLoop)->Unit(benchmark::kMillisecond);

void BM_HeadlessProgram(benchmark::State& state) {
  NullBuffer nothing;
  std::ostream out(&nothing);
  std::ostream err(&nothing);
  const std::vector<std::string> args = {"--headless", "--replay", TheScratch().trace,
                                         "--json",     "--set",    "emfOn=YES"};
  for (auto _ : state) {
    if (CommandLine::run(args, out, err, Resources()) != 0) {
      state.SkipWithError("humvolt failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_HeadlessProgram)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace humvolt
