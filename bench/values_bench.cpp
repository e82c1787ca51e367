/*
 * Times the value type in four uses: formatting a log line, a JSON round trip, reading an XML
 * property list and changing a copy. The four share one sample dictionary, built before each timed
 * loop, so its construction is not measured.
 */
#include <benchmark/benchmark.h>

#include "platform/foundation/values/format.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/value.h"

namespace {

platform::Value attributes() {
  platform::ValueDict d;
  for (int i = 0; i < 20; ++i) {
    // Indexes 0, 3, 6 up to 18 give 7 integers and the other 13 give strings; with "nested" the
    // dictionary has 21 entries.
    d.emplace("key." + std::to_string(i),
              i % 3 == 0 ? platform::Value(i) : platform::Value("value " + std::to_string(i)));
  }
  d.emplace("nested", platform::Value::array({1, 2.5, true, "x"}));
  return platform::Value(std::move(d));
}

void BM_FormatLogLine(benchmark::State& state) {
  const platform::Value v = attributes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::format("%@ [%d] %s took %.04f s: %@", "Category", 42, "name", 0.125, v));
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_JsonRoundTrip(benchmark::State& state) {
  const platform::Value v = attributes();
  for (auto _ : state) {
    auto text = platform::JSONSerialization::dataWithJSONObject(v);
    benchmark::DoNotOptimize(platform::JSONSerialization::jsonObjectWithData(*text));
  }
}
BENCHMARK(BM_JsonRoundTrip);

void BM_PropertyListXmlRead(benchmark::State& state) {
  using P = platform::PropertyListSerialization;
  const auto bytes = P::dataWithPropertyList(attributes(), P::Format::Xml);
  // The view borrows the buffer, so bytes must outlive the loop.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  for (auto _ : state) benchmark::DoNotOptimize(P::propertyListWithData(view));
}
BENCHMARK(BM_PropertyListXmlRead);

void BM_CopyAndChangeDictionary(benchmark::State& state) {
  const platform::Value v = attributes();
  for (auto _ : state) {
    // Copying afresh keeps v unchanged, so "added" is a new key in every iteration.
    platform::Value copy = v;
    copy.set("added", 1);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyAndChangeDictionary);

}  // namespace
