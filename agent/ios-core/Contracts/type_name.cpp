/*
 * Turns a compiler's function signature into a short type name: typeInSignature cuts out the text
 * that stands for T, and withoutQualifiers strips the scopes from it.
 */
#include "agent/ios-core/Contracts/type_name.h"

#include <cctype>

namespace qvx::type_name_detail {

namespace {

bool isIdentifierChar(char c) {
  // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

std::string_view typeInSignature(std::string_view signature) {
  // The signature reads "... [with T = <type>]" (possibly followed by "; <alias> = ...").
  constexpr std::string_view kMarker = "T = ";
  const auto start = signature.find(kMarker);
  if (start == std::string_view::npos) return signature;
  std::string_view rest = signature.substr(start + kMarker.size());
  // Brackets inside the type must not end it: in "int [3]]" the first ']' takes depth from 1 to 0
  // and the second ends the result, "int [3]".
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if ((c == '>' || c == ')') && depth > 0) --depth;
    if (c == ']') {
      if (depth == 0) return rest.substr(0, i);
      --depth;
    }
    if (c == ';' && depth == 0) return rest.substr(0, i);
  }
  return rest;
}

// Works token by token and drops an identifier followed by "::", so "std::map<a::K, b::V>" becomes
// "map<K, V>".
std::string withoutQualifiers(std::string_view qualified) {
  std::string result;
  result.reserve(qualified.size());
  std::size_t i = 0;
  constexpr std::string_view kAnonymous = "{anonymous}::";
  while (i < qualified.size()) {
    // Tested first, because braces are no identifier characters and would otherwise be copied into
    // the result.
    if (qualified.substr(i, kAnonymous.size()) == kAnonymous) {
      i += kAnonymous.size();  // an unnamed namespace: dropped like any other
    } else if (isIdentifierChar(qualified[i])) {
      std::size_t end = i;
      while (end < qualified.size() && isIdentifierChar(qualified[end])) ++end;
      const bool qualifier = qualified.substr(end, 2) == "::";
      if (qualifier) {
        i = end + 2;  // a namespace or enclosing class: dropped
      } else {
        result.append(qualified.substr(i, end - i));
        i = end;
      }
    } else if (qualified.substr(i, 2) == "::") {
      i += 2;  // a leading global qualifier
    } else {
      result.push_back(qualified[i]);
      ++i;
    }
  }
  return result;
}

}  // namespace qvx::type_name_detail
