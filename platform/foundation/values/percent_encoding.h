#pragma once

#include <string>
#include <string_view>

namespace platform {

// Characters left as they are; every other byte becomes "%XX" (upper-case hex).
// Query: letters, digits and !$&'()*+,-./:;=?@_~. Path: the same without ";" and "?".
enum class PercentEncodingSet { urlQueryAllowed, urlPathAllowed };

std::string addingPercentEncoding(std::string_view text, PercentEncodingSet allowed);

}  // namespace platform
