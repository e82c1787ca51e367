// The conversion of process-environment text by a configuration key's type: the first byte picks
// the key, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/ios-core/PropertyManager/property_model.h"
#include "agent/ios-core/PropertyManager/property_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const qvx::PropertyValidator validator(nullptr);
  const auto keys = qvx::allPropertyModels();
  const qvx::PropertyModel key = keys[data[0] % keys.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)validator.validatedEnvironmentValue(text, key);
  return 0;
}
