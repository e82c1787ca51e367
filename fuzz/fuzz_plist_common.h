#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/values/property_list_serialization.h"

namespace qvx_fuzz {

// Reads the bytes; whatever reads must write as a binary list and read back the same (compared by
// description, which also holds for NaN).
inline void readAndRoundTrip(std::string_view bytes) {
  using P = platform::PropertyListSerialization;
  auto value = P::propertyListWithData(bytes);
  if (!value) return;
  auto binary = P::dataWithPropertyList(*value, P::Format::Binary);
  if (!binary) {
    std::fprintf(stderr, "read but cannot be written: %s\n", binary.error().c_str());
    std::abort();
  }
  auto back = P::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(binary->data()), binary->size()));
  if (!back || back->description() != value->description()) {
    std::fprintf(stderr, "binary round trip changed the value: %s\n",
                 back ? back->description().c_str() : back.error().c_str());
    std::abort();
  }
  (void)P::dataWithPropertyList(*value, P::Format::Xml);  // may refuse, must not crash
}

}  // namespace qvx_fuzz
