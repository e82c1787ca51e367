// XML property lists (any input not starting with the binary header is read as XML).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_plist_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("bplist00")) return 0;
  qvx_fuzz::readAndRoundTrip(bytes);
  return 0;
}
