#pragma once

// How C++ argument and result types travel through a message send, and the type-encoding text a
// method signature prints as ("v20@0:8B16").
//
// Every argument is first "normalised" so that a call site and an implementation agree on a small
// set of carrier types: bool; any other integer or enum as int64_t; any floating type as double;
// any object reference (shared_ptr<T>, T*, nullptr) as Id; any text (std::string, string_view,
// const char*) as std::string; everything else as itself. Sends are type-checked on these carrier
// types; the implementation then receives its declared parameter types back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace platform {

class Class;

// Specialise for a struct passed by value to give it a platform encoding, e.g. CGRect.
template <class T>
struct ObjCTypeEncoding {
  static constexpr const char* code = "?";
  static constexpr std::size_t size = sizeof(T);
};

namespace rt {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {
  using element = U;
};

template <class T>
struct IsStdFunction : std::false_type {};
template <class S>
struct IsStdFunction<std::function<S>> : std::true_type {};

template <class D>
constexpr bool isObjectPtr() {
  if constexpr (IsSharedPtr<D>::value) {
    return std::is_base_of_v<Object, typename IsSharedPtr<D>::element>;
  } else if constexpr (std::is_pointer_v<D>) {
    return std::is_base_of_v<Object, std::remove_cv_t<std::remove_pointer_t<D>>>;
  } else {
    return std::is_same_v<D, std::nullptr_t>;
  }
}

template <class D>
constexpr bool isText() {
  return std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
         std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
         (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>);
}

template <class T>
struct NormOf {
  using D = std::remove_cvref_t<T>;
  using type = std::conditional_t<
      std::is_same_v<D, bool>, bool,
      std::conditional_t<
          std::is_integral_v<D> || std::is_enum_v<D>, std::int64_t,
          std::conditional_t<std::is_floating_point_v<D>, double,
                             std::conditional_t<isObjectPtr<D>(), Id,
                                                std::conditional_t<isText<D>(), std::string, D>>>>>;
};
template <>
struct NormOf<void> {
  using type = void;
};

// The carrier type of T.
template <class T>
using Norm = typename NormOf<T>::type;

[[noreturn]] void throwArgumentClassMismatch(const Object* got, const char* wanted);

template <class T>
Norm<T> normalize(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return v;
  } else if constexpr (std::is_enum_v<D>) {
    return static_cast<std::int64_t>(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return Id();
  } else if constexpr (IsSharedPtr<D>::value && isObjectPtr<D>()) {
    return Id(std::forward<T>(v));
  } else if constexpr (std::is_pointer_v<D> && isObjectPtr<D>()) {
    if (!v) return Id();
    return const_cast<Object*>(static_cast<const Object*>(v))->self();
  } else if constexpr (isText<D>()) {
    if constexpr (std::is_pointer_v<D>) {
      return v ? std::string(v) : std::string();
    } else {
      return std::string(std::forward<T>(v));
    }
  } else {
    return std::forward<T>(v);
  }
}

// Turns a carrier value back into the declared type P (by value).
template <class P, class N>
std::remove_cvref_t<P> denormalize(N& n) {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, bool>) {
    return n;
  } else if constexpr (std::is_enum_v<D> || std::is_integral_v<D> || std::is_floating_point_v<D>) {
    return static_cast<D>(n);
  } else if constexpr (std::is_same_v<D, Id>) {
    return n;
  } else if constexpr (IsSharedPtr<D>::value && isObjectPtr<D>()) {
    using U = typename IsSharedPtr<D>::element;
    if (!n) return nullptr;
    auto p = std::dynamic_pointer_cast<U>(n);
    if (!p) throwArgumentClassMismatch(n.get(), typeid(U).name());
    return p;
  } else if constexpr (std::is_pointer_v<D> && isObjectPtr<D>()) {
    using U = std::remove_pointer_t<D>;
    if (!n) return nullptr;
    auto* p = dynamic_cast<U*>(n.get());
    if (!p) throwArgumentClassMismatch(n.get(), typeid(U).name());
    return p;
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    return std::string_view(n);
  } else if constexpr (std::is_same_v<D, const char*>) {
    return n.c_str();
  } else {
    return std::move(n);
  }
}

// Encoding code and frame size of a declared C++ type.
template <class T>
struct Encoding {
  using D = std::remove_cvref_t<T>;
  static constexpr const char* code() {
    if constexpr (std::is_same_v<D, void>)
      return "v";
    else if constexpr (std::is_same_v<D, bool>)
      return "B";
    else if constexpr (std::is_enum_v<D>)
      return Encoding<std::underlying_type_t<D>>::code();
    else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char>)
      return "c";
    else if constexpr (std::is_same_v<D, unsigned char>)
      return "C";
    else if constexpr (std::is_same_v<D, short>)
      return "s";
    else if constexpr (std::is_same_v<D, unsigned short>)
      return "S";
    else if constexpr (std::is_same_v<D, int>)
      return "i";
    else if constexpr (std::is_same_v<D, unsigned>)
      return "I";
    else if constexpr (std::is_same_v<D, long> || std::is_same_v<D, long long>)
      return "q";
    else if constexpr (std::is_same_v<D, unsigned long> || std::is_same_v<D, unsigned long long>)
      return "Q";
    else if constexpr (std::is_same_v<D, float>)
      return "f";
    else if constexpr (std::is_same_v<D, double>)
      return "d";
    else if constexpr (std::is_same_v<D, Sel>)
      return ":";
    else if constexpr (std::is_same_v<D, Class*>)
      return "#";
    else if constexpr (isObjectPtr<D>())
      return "@";
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
      return "@";
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
      return "*";
    else if constexpr (IsStdFunction<D>::value)
      return "@?";
    else if constexpr (std::is_pointer_v<D>)
      return "^v";
    else
      return ObjCTypeEncoding<D>::code;
  }
  static constexpr std::size_t size() {
    if constexpr (std::is_same_v<D, void>) {
      return 0;
    } else if constexpr (std::is_arithmetic_v<D> || std::is_enum_v<D>) {
      return sizeof(D) < 4 ? 4 : sizeof(D);
    } else if constexpr (isObjectPtr<D>() || isText<D>() || IsStdFunction<D>::value ||
                         std::is_pointer_v<D> || std::is_same_v<D, Sel>) {
      return 8;
    } else {
      return ObjCTypeEncoding<D>::size;
    }
  }
};

// "v20@0:8B16": result, frame size, receiver at 0, selector at 8, then each argument.
template <class R, class... P>
std::string methodEncoding() {
  std::string args;
  std::size_t offset = 16;
  ((args += Encoding<P>::code(), args += std::to_string(offset), offset += Encoding<P>::size()),
   ...);
  return std::string(Encoding<R>::code()) + std::to_string(offset) + "@0:8" + args;
}

// "v20@?0@8B16": the signature of a block taking the receiver and P...
template <class R, class... P>
std::string blockSignature() {
  std::string args;
  std::size_t offset = 16;
  ((args += Encoding<P>::code(), args += std::to_string(offset), offset += Encoding<P>::size()),
   ...);
  return std::string(Encoding<R>::code()) + std::to_string(offset) + "@?0@8" + args;
}

}  // namespace rt
}  // namespace platform
