// The text formatter with a format string from the input and a fixed set of arguments of every
// family; a mismatch must be a FormatError, nothing worse.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/values/format.h"
#include "platform/foundation/values/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view fmt(reinterpret_cast<const char*>(data), size);
  static const platform::Value object = platform::Value::dict({{"k", platform::Value::array({1, "x"})}});
  static const auto shared = std::make_shared<platform::Value>("shared");
  const char* nullText = nullptr;
  try {
    (void)platform::format(fmt, 42, -7LL, 3000000000U, 2.5, "text", std::string("str"), object,
                           shared, nullText, true, 'c', static_cast<std::uint8_t>(200), -0.0,
                           1e308, static_cast<const void*>(&object));
  } catch (const platform::FormatError&) {
  }
  return 0;
}
