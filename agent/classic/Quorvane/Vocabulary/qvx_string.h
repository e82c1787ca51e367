#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace qvx {

// An error handed back by the classic core's argument checks: a domain and a code.
struct QVXError {
  std::string domain;
  int64_t code = 0;
  bool operator==(const QVXError&) const = default;
};

// The UTF-8 bytes percent-encoded ("%" and two upper-case hexadecimal digits), except ASCII
// letters, digits and "-", ".", "_", "~".
std::string qvx_URLEncode(std::string_view text);
// The same, appended to `out`.
void qvx_appendURLEncoded(std::string& out, std::string_view text);

// The text up to and including its last line feed; the whole text when it has none.
std::string qvx_stringByTrimmingToLastNewline(std::string_view text);

// An argument of the public interface made a string of at most maxLen UTF-16 code units (250 when
// maxLen is below 1). A value that is not a string is replaced by its description, with the
// error {"invalidType", -5}; a longer text is cut, with the error {"length", -9}, which wins. An
// absent value (none) gives nothing; an empty string is returned as it is. The cut never splits a
// character made of two UTF-16 units. `error`, when given, is cleared first.
std::optional<std::string> qvx_sanitizeString(const platform::Value& value, int64_t maxLen,
                                              std::optional<QVXError>* error);
std::optional<std::string> qvx_sanitizeString(const platform::Value& value,
                                              std::optional<QVXError>* error);

}  // namespace qvx
