// Our property-list readers beside the format library's reader of the same bytes, in one run: the
// demo's Info.plist (XML: our scan, then the library, then the conversion to Value) and a binary
// list of about 100 KB (our reader alone). The library's side builds its own tree and frees it.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/value.h"

namespace {

using P = platform::PropertyListSerialization;

std::string demoInfoPlist() {
  std::ifstream in(QVX_SOURCE_DIR "/examples/demo-app/DemoApp.app/Info.plist", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Settings-like records (text, integers, reals, Booleans, dates, data) until the binary form
// reaches 100 KB.
std::string binaryList100KB() {
  platform::ValueArray records;
  std::string bytes;
  for (int batch = 0; bytes.size() < 100 * 1024; ++batch) {
    for (int i = 0; i < 50; ++i) {
      const int n = batch * 50 + i;
      records.push_back(platform::Value::dict({
          {"name", "record " + std::to_string(n)},
          {"url", "https://example.invalid/path/" + std::to_string(n * 7919)},
          {"count", n},
          {"ratio", n / 7.0},
          {"enabled", n % 2 == 0},
          {"when", platform::Date::withTimeIntervalSinceReferenceDate(n * 3600.5)},
          {"blob", platform::Value::data(platform::Bytes(16, static_cast<std::uint8_t>(n)))},
          {"tags", platform::Value::array({"a", "b", std::to_string(n % 13)})},
      }));
    }
    auto written = P::dataWithPropertyList(platform::Value(records), P::Format::Binary);
    bytes.assign(written->begin(), written->end());
  }
  return bytes;
}

const std::string& infoPlist() {
  static const std::string bytes = demoInfoPlist();
  return bytes;
}

const std::string& binaryList() {
  static const std::string bytes = binaryList100KB();
  return bytes;
}

void BM_InfoPlistRead_Ours(benchmark::State& state) {
  if (!P::propertyListWithData(infoPlist())) state.SkipWithError("the demo's Info.plist does not read");
  for (auto _ : state) benchmark::DoNotOptimize(P::propertyListWithData(infoPlist()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * infoPlist().size()));
}
BENCHMARK(BM_InfoPlistRead_Ours);

void BM_InfoPlistRead_Library(benchmark::State& state) {
  const std::string& bytes = infoPlist();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InfoPlistRead_Library);

void BM_BinaryList100KBRead_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(P::propertyListWithData(binaryList()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * binaryList().size()));
}
BENCHMARK(BM_BinaryList100KBRead_Ours);

void BM_BinaryList100KBRead_Library(benchmark::State& state) {
  const std::string& bytes = binaryList();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BinaryList100KBRead_Library);

}  // namespace
