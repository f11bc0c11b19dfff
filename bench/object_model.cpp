// The data model's costs, each next to a peer measured in the same run:
//  - ObjectsFromReply: a 1,000-object find reply turned into BKObjects
//    (decode, build, merge) against decoding the same reply into plain
//    values (owed: at most 2x).
//  - QueryFindParams20: a 20-constraint query's find parameters and cache
//    key through BKQuery, against the same parameter map built by hand and
//    keyed (compare with the cache_key program's CommandCacheKey too).

#include <benchmark/benchmark.h>

#include <string>

#include "backend/BKQuery.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// {"result":{"results":[{"data":{...}}, ...]}} with 1,000 objects of ten
// fields: strings, numbers, a boolean, a date, a pointer, a list.
std::string FindReply() {
  std::string text = R"({"result":{"results":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i) text += ",";
    std::string n = std::to_string(i);
    text += R"({"data":{"objectId":"obj)" + n +
            R"(","createdAt":"2024-01-02T03:04:05.678Z","updatedAt":"2024-02-03T04:05:06.789Z",)"
            R"("name":"App number )" +
            n + R"(","rank":)" + n + R"(,"score":)" + n +
            R"(.5,"free":true,"appUrl":"https://example.org/app/)" + n +
            R"(","released":{"__type":"Date","iso":"2023-05-06T07:08:09.010Z"},)"
            R"("maker":{"__type":"Pointer","className":"Makers","objectId":"m)" +
            n + R"("},"tags":["a","b","c"]}})";
  }
  return text + "]}}";
}

void BM_ObjectsFromReplyOurs(benchmark::State& state) {
  const std::string reply = FindReply();
  for (auto _ : state) {
    BKValue decoded = BKInternalUtils::decodeJSON(reply);
    BKQuery::ObjectList objects =
        BKQuery::objectsFromFindResult(decoded.get("result"), "Apps", std::nullopt);
    benchmark::DoNotOptimize(objects.data());
  }
}
BENCHMARK(BM_ObjectsFromReplyOurs)->Name("ObjectsFromReply/ours")->Unit(benchmark::kMillisecond);

void BM_ObjectsFromReplyPeer(benchmark::State& state) {
  const std::string reply = FindReply();
  for (auto _ : state) {
    BKValue decoded = BKInternalUtils::decodeJSON(reply);
    benchmark::DoNotOptimize(decoded.get("result").isMap());
  }
}
BENCHMARK(BM_ObjectsFromReplyPeer)->Name("ObjectsFromReply/peer")->Unit(benchmark::kMillisecond);

void BM_QueryFindParamsOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto query = BKQuery::queryWithClassName("Apps");
    for (int i = 0; i < 20; ++i) {
      std::string key = "field" + std::to_string(i);
      switch (i % 4) {
        case 0:
          query->whereKeyEqualTo(key, "value-" + std::to_string(i));
          break;
        case 1:
          query->whereKeyGreaterThan(key, i);
          query->whereKeyLessThan(key, i * 100);
          break;
        case 2:
          query->whereKeyContainedIn(key, {"a", "b", "c"});
          break;
        default:
          query->whereKeyExists(key);
      }
    }
    query->orderByAscending("name");
    query->setLimit(100);
    benchmark::DoNotOptimize(query->findCommand()->cacheKey());
  }
}
BENCHMARK(BM_QueryFindParamsOurs)->Name("QueryFindParams20/ours")->Unit(benchmark::kMicrosecond);

void BM_QueryFindParamsPeer(benchmark::State& state) {
  for (auto _ : state) {
    BKValue where = BKValue::makeMap();
    for (int i = 0; i < 20; ++i) {
      std::string key = "field" + std::to_string(i);
      switch (i % 4) {
        case 0:
          where.map()->set(key, "value-" + std::to_string(i));
          break;
        case 1:
          where.map()->set(key, BKValue::makeMap({{"$gt", i}, {"$lt", i * 100}}));
          break;
        case 2:
          where.map()->set(key, BKValue::makeMap({{"$in", BKValue::makeList({"a", "b", "c"})}}));
          break;
        default:
          where.map()->set(key, BKValue::makeMap({{"$exists", true}}));
      }
    }
    BKValue params = BKValue::makeMap(
        {{"order", "name"}, {"limit", "100"}, {"data", where}, {"classname", "Apps"}});
    benchmark::DoNotOptimize(
        BKCommand::commandWithServerOperation("find", params, std::nullopt)->cacheKey());
  }
}
BENCHMARK(BM_QueryFindParamsPeer)->Name("QueryFindParams20/peer")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace humvolt
