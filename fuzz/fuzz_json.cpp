// JSON text; what reads is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/values/json_serialization.h"

// Reads the input as JSON with fragments allowed, so a bare number or string counts too, and
// aborts if its written form cannot be read again. Unreadable input and a refused write both pass,
// and the two values are not compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using J = platform::JSONSerialization;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = J::jsonObjectWithData(text, J::Options::FragmentsAllowed);
  if (!value) return 0;
  (void)J::isValidJSONObject(*value);
  auto written = J::dataWithJSONObject(*value, J::Options::FragmentsAllowed);
  if (written && !J::jsonObjectWithData(*written, J::Options::FragmentsAllowed)) {
    std::fprintf(stderr, "written JSON does not read back: %s\n", written->c_str());
    std::abort();
  }
  return 0;
}
