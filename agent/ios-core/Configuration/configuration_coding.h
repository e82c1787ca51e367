#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/ios-core/Configuration/configuration_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// A part of a configuration document: a value type that lists its fields, in declaration order,
// to a visitor as (JSON key, field), and that has a default.
template <class T>
concept BeaconResponsePart = requires(T& part, const T& constPart) {
  { T::defaultConfig() } -> std::same_as<T>;
  T::visitFields(part, [](std::string_view, auto&) {});
  T::visitFields(constPart, [](std::string_view, const auto&) {});
};

namespace configuration_coding {

// Thrown inside decode() only; decode() turns it into a ConfigurationError.
struct DecodingFailure {
  std::string message;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Listed = requires(T& part) {
  T::visitFields(part, [](std::string_view, auto&) {});
};

[[noreturn]] inline void fail(const std::string& path, std::string_view expected) {
  throw DecodingFailure{"typeMismatch: expected " + std::string(expected) + " at \"" + path + "\""};
}

// Strict reads: the value must be of the field's own JSON class.
inline void read(const platform::Value& value, const std::string& path, bool& out) {
  auto b = value.asBool();
  if (!b) fail(path, "a boolean");
  out = *b;
}

inline void read(const platform::Value& value, const std::string& path, int64_t& out) {
  if (value.isInteger()) {
    auto n = value.asInt64();
    if (!n) fail(path, "a signed 64-bit integer");
    out = *n;
    return;
  }
  if (value.isReal()) {
    const double d = *value.asDouble();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
      return;
    }
  }
  fail(path, "a signed 64-bit integer");
}

inline void read(const platform::Value& value, const std::string& path, double& out) {
  if (value.isBool()) fail(path, "a number");
  auto d = value.asDouble();
  if (!d) fail(path, "a number");
  out = *d;
}

inline void read(const platform::Value& value, const std::string& path, std::string& out) {
  if (!value.isString()) fail(path, "a string");
  out = *value.stringPtr();
}

inline void read(const platform::Value& value, const std::string& path,
                 std::vector<std::string>& out) {
  if (!value.isArray()) fail(path, "an array of strings");
  out.clear();
  std::size_t index = 0;
  for (const platform::Value& item : *value.arrayPtr()) {
    out.emplace_back();
    read(item, path + "[" + std::to_string(index++) + "]", out.back());
  }
}

template <Listed T>
void read(const platform::Value& value, const std::string& path, T& out);

template <class T>
void readField(const platform::ValueDict& object, const std::string& prefix, std::string_view key,
               T& field) {
  const std::string path = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
  auto it = object.find(key);
  if constexpr (IsOptional<T>::value) {
    // Missing or null: absent.
    if (it == object.end() || it->second.isNull()) {
      field.reset();
      return;
    }
    typename T::value_type inner{};
    read(it->second, path, inner);
    field = std::move(inner);
  } else {
    if (it == object.end()) throw DecodingFailure{"keyNotFound: \"" + path + "\""};
    read(it->second, path, field);
  }
}

template <Listed T>
void read(const platform::Value& value, const std::string& path, T& out) {
  if (!value.isDict()) fail(path.empty() ? std::string("(top level)") : path, "an object");
  const platform::ValueDict& object = *value.dictPtr();
  T::visitFields(out,
                 [&](std::string_view key, auto& field) { readField(object, path, key, field); });
}

inline platform::Value write(bool value) {
  return platform::Value(value);
}
inline platform::Value write(int64_t value) {
  return platform::Value(value);
}
inline platform::Value write(double value) {
  return platform::Value(value);
}
inline platform::Value write(const std::string& value) {
  return platform::Value(value);
}
inline platform::Value write(const std::vector<std::string>& value) {
  platform::ValueArray array;
  array.reserve(value.size());
  for (const std::string& item : value) array.emplace_back(item);
  return platform::Value(std::move(array));
}

template <Listed T>
platform::Value write(const T& part) {
  platform::ValueDict object;
  T::visitFields(part, [&](std::string_view key, const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (IsOptional<F>::value) {
      if (field) object.emplace(std::string(key), write(*field));  // absent: no key
    } else {
      object.emplace(std::string(key), write(field));
    }
  });
  return platform::Value(std::move(object));
}

}  // namespace configuration_coding

// Decodes a part or a document from a JSON value: required fields must be present with a value of
// their class, optional ones may be missing or null (then absent), other keys are dropped.
template <class T>
ConfigurationResult<T> decodeConfiguration(const platform::Value& value) {
  T result{};
  try {
    configuration_coding::read(value, std::string(), result);
  } catch (const configuration_coding::DecodingFailure& failure) {
    return ConfigurationError::at(ConfigurationError::Stage::decoding, failure.message);
  }
  return result;
}

// The JSON object of a part or document: one key per present field.
template <class T>
platform::Value encodeConfiguration(const T& value) {
  return configuration_coding::write(value);
}

}  // namespace qvx
