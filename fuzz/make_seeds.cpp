// Writes small seed corpora for the fuzz targets, made by our own writers, below the folder given
// as the first argument (one folder per target). The second argument is the source folder, whose
// demo Info.plist and test fixtures join the property-list seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "agent/ios-core/PropertyManager/property_model.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/graphics/image_codec.h"
#include "tests/platform/graphics/test_images.h"
#include "tests/replay/control/notifications/notification_payloads.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using P = platform::PropertyListSerialization;

// The caller's counter n runs on across all targets, so a seed number is unique in the whole run,
// but the numbers inside one folder need not be consecutive. Binary mode keeps the bytes exactly
// as given.
void put(const fs::path& dir, int& n, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << bytes;
}

std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

// One set of values serves both the property-list and the JSON seeds. The callers test each
// writer's result, so a sample that a format yields nothing for is skipped there.
std::vector<Value> sampleValues() {
  Value nested = Value::array({});
  // Each round wraps the list so far together with the round's number: [] becomes [[], 0], then
  // [[[], 0], 1], ending seven arrays deep.
  for (int i = 0; i < 6; ++i) nested = Value::array({nested, i});
  // In a binary property list, the 20-character text is too long for the four-bit length in its
  // marker, so its length follows separately, and the non-ASCII text is stored as UTF-16. The
  // "<&>" needs escaping in XML. The repeated "a" gives a writer that shares equal values
  // something to share.
  return {
      Value::dict({{"QVXApplicationID", "abc"},
                   {"QVXSendInterval", 120},
                   {"QVXStartupLoadBalancing", true},
                   {"Ratio", 0.25},
                   {"Built", platform::Date::withTimeIntervalSinceReferenceDate(-1.5)},
                   {"Blob", Value::data({0, 1, 2, 0xfe, 0xff})}}),
      Value::array({std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max(), -1, 255, 65536, 1e300, -0.0}),
      Value("h\xc3\xa9llo \xf0\x9f\x98\x80 <&>"),
      Value::dict({{"list", Value::array({"a", "a", "b"})}, {"same", "a"}}),
      nested,
      Value(std::string(20, 'x')),
  };
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz-seeds <output folder> <source folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path source = argv[2];
  int n = 0;

  std::vector<std::string> plists = {
      fileText(source / "examples/demo-app/DemoApp.app/Info.plist"),
      fileText(source / "tests/platform/foundation/values/fixtures/settings.xml.plist"),
      fileText(source / "tests/platform/foundation/values/fixtures/settings.binary.plist")};
  for (const Value& v : sampleValues()) {
    for (auto format : {P::Format::Binary, P::Format::Xml}) {
      if (auto bytes = P::dataWithPropertyList(v, format)) plists.push_back(text(*bytes));
    }
  }
  for (const std::string& p : plists) {
    // The leading bytes choose the folder, not where the text came from, so the fixtures and the
    // generated lists are sorted by the same rule.
    put(out / (p.starts_with("bplist00") ? "fuzz_plist_binary" : "fuzz_plist_xml"), n, p);
  }

  for (const Value& v : sampleValues()) {
    using J = platform::JSONSerialization;
    // Two of the samples are bare strings. Without FragmentsAllowed the top level would have to be
    // an array or a dictionary.
    if (auto json = J::dataWithJSONObject(v, J::Options::FragmentsAllowed)) {
      put(out / "fuzz_json", n, *json);
    }
  }
  put(out / "fuzz_json", n, "{\"a\":[1,2.5,-3e10,true,null,\"\\u00e9\\ud83d\\ude00\"]}");

  // Only the format text is stored, without arguments. The last one has a positional argument
  // (%1$s) and a width and precision taken from arguments (%*d, %.*f).
  for (const char* f : {"%@ [%d] %s took %.04f s: %@", "%-10s|%+05d|%#x|%o|%c|%e|%g|%a|%p|%%",
                        "%lld %llu %hhd %zu %5.2f %@ %@", "%1$s %*d %.*f %q %ul"}) {
    put(out / "fuzz_format", n, f);
  }

  const auto keys = qvx::allPropertyModels();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string sample;
    switch (qvx::propertyType(keys[i])) {
      case qvx::PropertyType::boolean: sample = "yes"; break;
      case qvx::PropertyType::integer: sample = "+120"; break;
      case qvx::PropertyType::string: sample = "https://example.invalid/b"; break;
      case qvx::PropertyType::stringArray: sample = "[\"a\", \"b\"]"; break;
      case qvx::PropertyType::mixedArray: sample = "a,b,c"; break;
    }
    // The first byte is the key's index in allPropertyModels() and the rest is the value's text:
    // the key at index 2 gives the byte 0x02 followed by its sample.
    put(out / "fuzz_environment", n, std::string(1, static_cast<char>(i)) + sample);
  }
  // Twenty digits lie below the smallest 64-bit integer. The index byte 0 is built by count,
  // because a literal starting with a NUL would be read as an empty C string.
  put(out / "fuzz_environment", n, std::string(1, '\0') + "-99999999999999999999");

  namespace images = platform::test_images;
  const platform::Bitmap gradient = images::gradientBitmap(13, 7);
  std::vector<std::uint8_t> grey;
  // Keeps the first of every four RGBA bytes, the red one, as the single grey sample: 13 x 7
  // pixels give 91 samples. Neither side is a multiple of 8, so the JPEG blocks at the edges are
  // only partly covered.
  for (std::size_t i = 0; i < gradient.rgba.size(); i += 4) grey.push_back(gradient.rgba[i]);
  for (const auto& image :
       {*platform::encodePNG(images::noiseBitmap(5, 3, 1)), images::blackPngFile(9, 2),
        images::jpegFile(gradient), images::jpegFile(gradient, images::JpegKind::progressive),
        images::jpegFile(13, 7, grey, images::JpegKind::grey),
        images::jpegFile(13, 7, gradient.rgba, images::JpegKind::cmyk)}) {
    put(out / "fuzz_image", n, std::string(image.begin(), image.end()));
  }
  // The agent's notifications to the replay framework with the parser tests' payloads.
  namespace payloads = qvx::replay::notification_payloads;
  // The payload is parsed first so that "data" holds a nested object and not a quoted string.
  const auto notification = [&](const char* name, const char* data) {
    using J = platform::JSONSerialization;
    const Value document =
        Value::dict({{"notification", name}, {"data", J::jsonObjectWithData(data).value()}});
    put(out / "fuzz_replay_notification", n, *J::dataWithJSONObject(document));
  };
  // The same payload goes out under three names, so these seeds differ only in the notification's
  // type.
  for (const char* name :
       {"QVXNewSessionNotification", "QVXSessionStatusUpdateNotification",
        "QVXServerConfigurationChangedNotification"}) {
    notification(name, payloads::kNewSessionData);
  }
  notification("QVXCrashEventsNotification", payloads::kCrashListData);
  notification("QVXRageTapNotification", payloads::kRageTapData);
  notification("QVXServerIdForceChangedNotification", payloads::kServerIdData);

  // Upload answers as the connection tests script them: retry count, status (two bytes), body.
  struct Answer {
    std::uint8_t retries;
    std::uint16_t status;
    const char* body;
  };
  for (const Answer& a : std::initializer_list<Answer>{
           {0, 200, "{}"},
           {0, 200, R"({"a":1})"},
           {0, 200, ""},
           {0, 200, "[]"},
           {0, 200, "not json"},
           {0, 200, R"({"dynamicConfig":{"status":"OK"}})"},
           {3, 200, R"({"dynamicConfig":{"status":"ERROR"}})"},
           {0, 200, R"({"dynamicConfig":{"status":5}})"},
           {0, 200, R"({"dynamicConfig":"ERROR"})"},
           {0, 204, ""},
           {0, 399, "{}"},
           {0, 429, "{}"},
           {2, 503, "{}"},
           {3, 599, "{}"},
           {0, 600, "{}"}}) {
    // The status goes high byte first: retries 2 with status 503 (0x01f7) gives the bytes 02 01
    // f7.
    const char head[] = {static_cast<char>(a.retries), static_cast<char>(a.status >> 8),
                         static_cast<char>(a.status & 0xff)};
    // The explicit length is needed because head has no terminator and often starts with zero
    // bytes: status 200 without retries is 00 00 c8.
    put(out / "fuzz_replay_answer", n, std::string(head, sizeof head) + a.body);
  }
  return 0;
}
