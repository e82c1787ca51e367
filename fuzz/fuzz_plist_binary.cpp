// Binary property lists: the input follows the "bplist00" header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_plist_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.starts_with("bplist00")) bytes.insert(0, "bplist00");
  qvx_fuzz::readAndRoundTrip(bytes);
  return 0;
}
