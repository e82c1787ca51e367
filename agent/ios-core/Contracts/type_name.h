#pragma once

#include <string>
#include <string_view>

namespace qvx {

namespace type_name_detail {

// Drops every namespace and class qualifier ("a::b::C<a::D>" becomes "C<D>").
std::string withoutQualifiers(std::string_view qualified);

// The part of the compiler's function signature that names T.
std::string_view typeInSignature(std::string_view signature);

template <class T>
const char* signatureNaming() {
  return __PRETTY_FUNCTION__;
}

}  // namespace type_name_detail

// The plain name of a type as the type system prints it, without namespaces: "LoggerProtocol",
// "EventPublisher<UINavigationControllerEvent>". Worked out once per type, and never destroyed:
// any thread may still ask while the process exits.
template <class T>
const std::string& plainTypeName() {
  static const auto& name = *new const std::string(type_name_detail::withoutQualifiers(
      type_name_detail::typeInSignature(type_name_detail::signatureNaming<T>())));
  return name;
}

}  // namespace qvx
