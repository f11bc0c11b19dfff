// The cache key of a find command whose "where" holds 100 keys, next to
// serialising the same parameters as JSON text and taking its MD5.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Find parameters: class name, limit, order, and a "where" of 100 keys in
// shuffled order holding strings, numbers, booleans, null and comparison maps.
BKValue FindParameters() {
  std::mt19937 random(7);
  std::vector<int> order(100);
  for (int i = 0; i < 100; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  BKValue where = BKValue::makeMap();
  for (int i : order) {
    std::string key = "field" + std::to_string(i);
    switch (i % 5) {
      case 0:
        where.map()->set(key, "value-" + std::to_string(random() % 100000));
        break;
      case 1:
        where.map()->set(key, static_cast<long long>(random() % 1000000));
        break;
      case 2:
        where.map()->set(key, random() % 2 == 0);
        break;
      case 3:
        where.map()->set(key, BKValue::makeMap({{"$gt", (random() % 1000) / 10.0},
                                                {"$lt", static_cast<long long>(2000)}}));
        break;
      default:
        where.map()->set(key, BKValue::makeMap({{"$in", BKValue::makeList({"a", "b", "c"})}}));
        break;
    }
  }
  return BKValue::makeMap({{"className", "Apps"},
                           {"where", where},
                           {"limit", 100},
                           {"order", "name"},
                           {"uuid", BKInternalUtils::createUUID()}});
}

// A find command's cache key. A command keeps its key once made, so each
// iteration asks a fresh command with the same parameters (made outside the
// timing, a thousand at a time).
void BM_CommandCacheKey(benchmark::State& state) {
  BKValue params = FindParameters();
  std::vector<std::unique_ptr<BKCommand>> fresh;
  for (auto _ : state) {
    state.PauseTiming();
    if (fresh.empty()) {
      for (int i = 0; i < 1000; ++i) {
        fresh.push_back(std::make_unique<BKCommand>("find", params, std::nullopt));
      }
    }
    std::unique_ptr<BKCommand> next = std::move(fresh.back());
    fresh.pop_back();
    state.ResumeTiming();
    std::string key = next->cacheKey();
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_CommandCacheKey)->Unit(benchmark::kMicrosecond);

// The same work through the utilities: the parameters without "uuid", their
// canonical text, its MD5, and the key's format.
void BM_CacheKeyThroughUtilities(benchmark::State& state) {
  BKValue params = FindParameters();
  for (auto _ : state) {
    BKValue copy = params.shallowCopy();
    copy.map()->erase("uuid");
    std::string key = StringPrintf(
        "BKCommand.%i.%s.%ld.%s", 2, "find", kBKAPIVersion,
        BKInternalUtils::calculateMD5(BKInternalUtils::cacheKeyForObject(copy)).c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_CacheKeyThroughUtilities)
    ->Name("cache_key_vs_json_md5/ours")
    ->Unit(benchmark::kMicrosecond);

void BM_CacheKeyTextOnly(benchmark::State& state) {
  BKValue params = FindParameters();
  for (auto _ : state) {
    std::string text = BKInternalUtils::cacheKeyForObject(params);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CacheKeyTextOnly)->Unit(benchmark::kMicrosecond);

// The reference: the same parameters as JSON text, then its MD5.
void BM_JSONTextAndMD5(benchmark::State& state) {
  BKValue params = FindParameters();
  for (auto _ : state) {
    std::string digest = BKInternalUtils::calculateMD5(BKInternalUtils::serializeToJSON(params));
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_JSONTextAndMD5)->Name("cache_key_vs_json_md5/peer")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace humvolt
