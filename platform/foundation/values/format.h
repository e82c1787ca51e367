#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/values/value.h"

namespace platform {

// Thrown by format() when a conversion does not suit its argument, an argument is missing or the
// format itself is malformed.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- What "%@" prints ------------------------------------------------------------------------
//
// A type becomes printable with "%@" in one of two ways (the first that applies wins):
//   1. a free function `std::string describe(const T&)` in T's namespace (found by argument-
//      dependent lookup), or
//   2. a const member function `description()` returning text.
// Strings print as they are, numbers in decimal (reals in their shortest exact form, Booleans as
// 1 or 0), Value and Date through their description(). A raw, shared or unique pointer to a
// printable type prints its target, and "(null)" when it is null; an empty std::optional prints
// "(null)" as well.

namespace describe_detail {
void describe() = delete;  // keeps unqualified lookup below to argument-dependent lookup

template <class T>
concept HasDescribe = requires(const T& t) {
  { describe(t) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDescriptionMember = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string>;
};
// A type that can also write its description onto the end of a text (`void describeInto(
// std::string&) const`, the same text as description()) is appended in place by format().
template <class T>
concept HasDescribeInto = requires(const T& t, std::string& out) {
  { t.describeInto(out) } -> std::same_as<void>;
};

template <class T>
struct PointerTarget {
  using type = void;
};
template <class T>
struct PointerTarget<T*> {
  using type = T;
};
template <class T>
struct PointerTarget<std::shared_ptr<T>> {
  using type = T;
};
template <class T, class D>
struct PointerTarget<std::unique_ptr<T, D>> {
  using type = T;
};
template <class T>
concept SmartPointer = !std::is_pointer_v<T> && !std::is_void_v<typename PointerTarget<T>::type>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
const void* addressOf(const T& p) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<const void*>(p);
  } else {
    return static_cast<const void*>(p.get());
  }
}
}  // namespace describe_detail

template <class T>
constexpr bool isDescribable() {
  using namespace describe_detail;
  if constexpr (std::is_void_v<T> || std::is_function_v<T>) {
    return false;
  } else if constexpr (HasDescribe<T> || HasDescriptionMember<T> || std::is_arithmetic_v<T> ||
                       std::is_same_v<T, std::nullptr_t> ||
                       std::is_convertible_v<const T&, std::string_view> ||
                       std::is_convertible_v<const T&, const char*>) {
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return isDescribable<typename T::value_type>();
  } else if constexpr (!std::is_void_v<typename PointerTarget<T>::type>) {
    return isDescribable<std::remove_cv_t<typename PointerTarget<T>::type>>();
  } else {
    return false;
  }
}

template <class T>
concept Describable = isDescribable<T>();

// The text "%@" prints for a value (see above).
template <class T>
std::string descriptionOf(const T& value) {
  using namespace describe_detail;
  if constexpr (HasDescribe<T>) {
    return std::string(describe(value));
  } else if constexpr (HasDescriptionMember<T>) {
    return std::string(value.description());
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "1" : "0";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return Value(value).description();
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "(null)";
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    const char* s = value;
    return s != nullptr ? std::string(s) : std::string("(null)");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (IsOptional<T>::value) {
    return value.has_value() ? descriptionOf(*value) : std::string("(null)");
  } else if constexpr (!std::is_void_v<typename PointerTarget<T>::type>) {
    if (addressOf(value) == nullptr) return "(null)";
    return descriptionOf(*value);
  } else {
    static_assert(sizeof(T) == 0,
                  "type cannot be printed with %@: give it describe() or "
                  "a const description() member");
  }
}

// ---- Formatting ------------------------------------------------------------------------------

namespace format_detail {

struct Arg {
  enum class Kind { Signed, Unsigned, Real, Text, Pointer, Object };
  Kind kind = Kind::Object;
  bool isBool = false;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string_view text;
  bool nullText = false;
  const void* address = nullptr;                     // Pointer
  std::string (*describeFn)(const void*) = nullptr;  // Object, Pointer (non-null target)
  void (*appendFn)(std::string&, const void*) = nullptr;  // the same, appended in place
  const void* target = nullptr;                      // what describeFn is given
};

template <class T>
std::string describeThunk(const void* p) {
  return descriptionOf(*static_cast<const T*>(p));
}

template <class T>
void appendThunk(std::string& out, const void* p) {
  static_cast<const T*>(p)->describeInto(out);
}

// Points `a` at `target`'s description, appended in place when its type can.
template <class T>
void setDescription(Arg& a, const T* target) {
  a.describeFn = &describeThunk<T>;
  if constexpr (!describe_detail::HasDescribe<T> && describe_detail::HasDescriptionMember<T> &&
                describe_detail::HasDescribeInto<T>) {
    a.appendFn = &appendThunk<T>;
  }
  a.target = target;
}

template <class T>
Arg makeArg(const T& value) {
  using namespace describe_detail;
  Arg a;
  if constexpr (std::is_array_v<T>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>,
                  "only character arrays can be formatted");
    a.kind = Arg::Kind::Text;
    a.text = std::string_view(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    a.kind = Arg::Kind::Pointer;
  } else if constexpr (std::is_same_v<T, bool>) {
    a.kind = Arg::Kind::Signed;
    a.isBool = true;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    if constexpr (std::is_enum_v<T>) {
      static_assert(std::is_convertible_v<T, std::underlying_type_t<T>>,
                    "a scoped enumeration needs describe() or a cast to be formatted");
    }
    using I = typename
        std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    if constexpr (std::is_signed_v<I>) {
      a.kind = Arg::Kind::Signed;
      a.i = static_cast<long long>(value);
    } else {
      a.kind = Arg::Kind::Unsigned;
      a.u = static_cast<unsigned long long>(value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = Arg::Kind::Real;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char> &&
                       std::is_pointer_v<T>) {
    a.kind = Arg::Kind::Text;
    a.address = value;
    if (value == nullptr) {
      a.nullText = true;
    } else {
      a.text = std::string_view(value);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !HasDescribe<T>) {
    a.kind = Arg::Kind::Text;
    a.text = std::string_view(value);
  } else if constexpr (std::is_pointer_v<T> || SmartPointer<T>) {
    a.kind = Arg::Kind::Pointer;
    a.address = addressOf(value);
    using Target = std::remove_cv_t<typename PointerTarget<T>::type>;
    if constexpr (Describable<Target>) {
      if (a.address != nullptr) setDescription<Target>(a, &*value);
    }
  } else {
    static_assert(Describable<T>,
                  "type cannot be formatted: give it describe() or a const "
                  "description() member");
    a.kind = Arg::Kind::Object;
    setDescription<T>(a, &value);
  }
  return a;
}

std::string formatArgs(std::string_view fmt, const Arg* args, std::size_t count);
// The same, appended to `out`; after a FormatError `out` holds part of the text.
void formatArgsInto(std::string& out, std::string_view fmt, const Arg* args, std::size_t count);

}  // namespace format_detail

// printf-style formatting that checks each argument against its conversion. Conversions: %d %i
// %u %x %X %o %c (integers; with hh h l ll q z t j), %f %F %e %E %g %G %a %A (reals; l and L
// accepted), %s (C string or std::string; null prints "(null)"), %@ (anything printable, see
// above), %p (a raw or smart pointer; null prints "0x0") and %%; flags "-+ #0", a width and a
// precision as digits. Integers are converted to the size the length modifier names, as a C
// library does. An argument of the wrong family for its conversion, a missing argument or a
// malformed conversion throws FormatError; arguments left over are ignored. Note that "%ul" is
// "%u" followed by the letter "l".
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_detail::formatArgs(fmt, nullptr, 0);
  } else {
    const format_detail::Arg list[] = {format_detail::makeArg(args)...};
    return format_detail::formatArgs(fmt, list, sizeof...(Args));
  }
}

// A real as "%f" prints it in the C locale, appended to `out`.
void appendFixed(std::string& out, double value);

// format(), with the text appended to `out` (a buffer kept from call to call spares the
// allocation). After a FormatError, `out` holds part of the text.
template <class... Args>
void formatInto(std::string& out, std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    format_detail::formatArgsInto(out, fmt, nullptr, 0);
  } else {
    const format_detail::Arg list[] = {format_detail::makeArg(args)...};
    format_detail::formatArgsInto(out, fmt, list, sizeof...(Args));
  }
}

}  // namespace platform
