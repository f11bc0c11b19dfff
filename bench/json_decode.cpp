// Decoding a find reply of 1,000 objects (about 1 MB) into the backend's
// value type, next to RapidJSON's DOM and nlohmann-json parsing the same text.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// A word of `length` letters drawn from the 52 in kLetters.
std::string RandomWord(std::mt19937& random, int length) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string word;
  for (int i = 0; i < length; ++i) word += kLetters[random() % 52];
  return word;
}

// `words` words of 3 to 10 letters each (3 plus 0 to 7), joined by single spaces, so two words
// might give "abc defgh".
std::string Sentence(std::mt19937& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += RandomWord(random, 3 + static_cast<int>(random() % 8));
  }
  return text;
}

// A number in [0, bound).
unsigned Below(std::mt19937& random, unsigned bound) {
  return static_cast<unsigned>(random() % bound);
}

// ISO 8601 UTC timestamps in 2010 to 2019. Days stop at 28 so every date exists in every month,
// e.g. "2013-07-21T04:55:09.123Z", whose 24 characters fit well within the 48-byte buffer.
std::string Timestamp(std::mt19937& random) {
  char text[48];
  std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:%02u:%02u.%03uZ", 10 + Below(random, 10),
                1 + Below(random, 12), 1 + Below(random, 28), Below(random, 24), Below(random, 60),
                Below(random, 60), Below(random, 1000));
  return text;
}

// {"result":[...]} with objects of strings, numbers, booleans, dates (both
// as "Date" values and as plain timestamps), lists and nested maps.
std::string FindReply() {
  // The seed is fixed, so every run builds the same reply and the parsers' throughputs are
  // measured on identical text.
  std::mt19937 random(20140307);
  std::string text = "{\"result\":[";
  for (int i = 0; i < 1000; ++i) {
    if (i) text += ',';
    char numbers[256];
    // rating runs from 0.0000 to 4.9999, downloads from 1,000,000 to 100,999,999 and price from
    // 0.00 to 9.99; the whole line fits the 256-byte buffer.
    std::snprintf(numbers, sizeof numbers,
                  "\"rank\":%d,\"rating\":%.4f,\"downloads\":%lld,\"price\":%.2f,\"free\":%s", i,
                  (random() % 50000) / 10000.0, 1000000LL + random() % 100000000,
                  (random() % 1000) / 100.0, random() % 2 ? "true" : "false");
    // About 1 KB per object, the largest field being the 45-word description; 1,000 objects give
    // the reply its roughly 1 MB.
    text += "{\"objectId\":\"" + RandomWord(random, 10) + "\",\"createdAt\":\"" +
            Timestamp(random) + "\",\"updatedAt\":\"" + Timestamp(random) + "\",\"name\":\"" +
            Sentence(random, 3) + "\",\"description\":\"" + Sentence(random, 45) +
            "\",\"appUrl\":\"https://apps.example.com/app/id" + std::to_string(600000000 + i) +
            "\"," + numbers + ",\"released\":{\"__type\":\"Date\",\"iso\":\"" + Timestamp(random) +
            "\"},\"tags\":[\"" + RandomWord(random, 6) + "\",\"" + RandomWord(random, 8) + "\",\"" +
            RandomWord(random, 5) + "\"],\"icon\":{\"__type\":\"File\",\"name\":\"" +
            RandomWord(random, 12) + "-icon.png\",\"url\":\"http://files.example.com/" +
            RandomWord(random, 24) +
            "/icon.png\"},\"stats\":{\"opens\":" + std::to_string(random() % 100000) +
            ",\"sessions\":{\"median\":" + std::to_string((random() % 10000) / 100.0) +
            ",\"p90\":" + std::to_string(random() % 1000) + ",\"device\":\"" +
            RandomWord(random, 7) + "\"},\"active\":true,\"note\":null}}";
  }
  text += "]}";
  return text;
}

const std::string& Reply() {
  // Built on first use and never destroyed; every benchmark that reads the reply shares this one
  // copy.
  static const std::string* text = new std::string(FindReply());
  return *text;
}

void BM_DecodeJSONToValue(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    BKValue value = BKInternalUtils::decodeJSON(text);
    benchmark::DoNotOptimize(value);
  }
  // Counted in bytes rather than items, so bytes_per_second compares directly across the parsers
  // of the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeJSONToValue)->Unit(benchmark::kMillisecond);

void BM_ParseJSONToValue(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    BKValue value = BKInternalUtils::parseJSON(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJSONToValue)->Unit(benchmark::kMillisecond);

void BM_RapidJSONDocument(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJSONDocument)->Unit(benchmark::kMillisecond);

// RapidJSON with full-precision number parsing and UTF-8 validation switched on, both of which its
// default Parse leaves off.
void BM_RapidJSONDocumentSameFlags(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
        text.c_str(), text.size());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJSONDocumentSameFlags)->Unit(benchmark::kMillisecond);

// A map of 80,000 keys with a "__type" the client decodes, next to the same
// map without it: typed decoding must cost about what plain decoding costs.
std::string ManyKeys(const char* head) {
  // The head follows "{" directly and every key comes after a comma, so the head must not be
  // empty; a head of "a":1 gives {"a":1,"key0":0,"key1":1,...}.
  std::string text = std::string("{") + head;
  for (int i = 0; i < 80000; ++i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_DecodeTypedMapOfManyKeys(benchmark::State& state) {
  // Static, so the text is built once on first entry and not on every run; the "__type" comes
  // first, ahead of the 80,000 plain keys.
  static const std::string text = ManyKeys(R"("__type":"GeoPoint","latitude":1.5,"longitude":2)");
  for (auto _ : state) {
    BKValue value = BKInternalUtils::decodeJSON(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeTypedMapOfManyKeys)->Unit(benchmark::kMillisecond);

void BM_DecodePlainMapOfManyKeys(benchmark::State& state) {
  // The plain twin: the same 80,000 keys and the same coordinates, with no "__type".
  static const std::string text = ManyKeys(R"("latitude":1.5,"longitude":2)");
  for (auto _ : state) {
    BKValue value = BKInternalUtils::decodeJSON(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodePlainMapOfManyKeys)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    // nlohmann::json::parse throws on malformed text.
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace humvolt
