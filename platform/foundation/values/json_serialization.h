#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/coding_result.h"
#include "platform/foundation/values/value.h"

namespace platform {

// JSON text to and from Value, keeping kinds apart: true/false become Bool, whole numbers Int
// (or UInt above INT64_MAX), numbers with a fraction or exponent Real, null Null. Output is
// compact (no blanks or line breaks) with dictionary members in key order. No exception leaves
// these functions.
class JSONSerialization {
 public:
  enum class Options { None, FragmentsAllowed };

  // Parses UTF-8 JSON text. Without FragmentsAllowed the top level must be an object or array.
  static CodingResult<Value> jsonObjectWithData(std::string_view text,
                                                Options options = Options::None);

  // Compact JSON text. Fails for values JSON cannot hold (none, data, dates, non-finite reals,
  // text that is not UTF-8) and, without FragmentsAllowed, for a top level that is no dictionary
  // or array.
  //
  // Written straight from the value in one pass that also checks every value, byte for byte what
  // nlohmann's compact dump writes (its shortest-double form, so whole reals keep ".0"; only `"`,
  // `\` and control characters escaped, "/" as it is; keys in byte order). A text is scanned eight
  // bytes at a time while none is a control, a quote, a backslash or outside ASCII; the UTF-8
  // check runs once, from the first byte outside ASCII. The tree bridge (toNlohmann) stays for
  // typed coding.
  static CodingResult<std::string> dataWithJSONObject(const Value& value,
                                                      Options options = Options::None);

  // The same for a dictionary held as such (no Value around it, so nothing is copied).
  static CodingResult<std::string> dataWithJSONObject(const ValueDict& dictionary);

  // True when the top level is a dictionary or an array and every value inside is null, a Boolean,
  // a number (finite), a UTF-8 string, an array or a dictionary (with UTF-8 keys): exactly when
  // dataWithJSONObject succeeds.
  static bool isValidJSONObject(const Value& value);
  // Whether the value, at any top level, could be written (what a one-entry dictionary holding it
  // needs), without writing it.
  static bool isValidJSONValue(const Value& value);

  // Bridges for typed encoding and decoding with nlohmann::json. toNlohmann gives nothing for
  // values JSON cannot hold (as above; any top level is accepted), so what it gives always dumps
  // without an exception.
  static std::optional<nlohmann::json> toNlohmann(const Value& value);
  static Value fromNlohmann(const nlohmann::json& json);
};

}  // namespace platform
