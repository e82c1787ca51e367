#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "agent/ios-core/Contracts/api_response_error.h"

namespace qvx {

// Why a configuration document could not be had: the sanitiser's refusal, or the message of the
// JSON parser, the JSON writer or the decoder.
struct ConfigurationError {
  enum class Stage { parsing, sanitizing, serializing, decoding };

  Stage stage = Stage::decoding;
  // Set for the sanitiser's refusals.
  std::optional<APIResponseError> apiResponseError;
  std::string message;

  static ConfigurationError sanitizing(APIResponseError error) {
    return {Stage::sanitizing, error, std::string(qvx::description(error))};
  }
  static ConfigurationError at(Stage stage, std::string message) {
    return {stage, std::nullopt, std::move(message)};
  }

  std::string description() const { return message; }
  bool operator==(const ConfigurationError&) const = default;
};

// A value or the error that stopped it. value() on an error is a programming error.
template <class T>
class ConfigurationResult {
 public:
  ConfigurationResult(T value) : state_(std::move(value)) {}
  ConfigurationResult(ConfigurationError error) : state_(std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  const T& value() const& {
    if (!ok())
      throw std::logic_error("ConfigurationResult::value() on an error: " + error().message);
    return std::get<0>(state_);
  }
  T&& value() && {
    if (!ok())
      throw std::logic_error("ConfigurationResult::value() on an error: " + error().message);
    return std::get<0>(std::move(state_));
  }
  const ConfigurationError& error() const {
    static const ConfigurationError& none = *new const ConfigurationError();  // never destroyed
    return ok() ? none : std::get<1>(state_);
  }
  // The sanitiser's refusal, when that is what stopped the value.
  std::optional<APIResponseError> apiResponseError() const {
    return ok() ? std::nullopt : std::get<1>(state_).apiResponseError;
  }
  std::optional<T> optional() && {
    if (!ok()) return std::nullopt;
    return std::get<0>(std::move(state_));
  }

 private:
  std::variant<T, ConfigurationError> state_;
};

}  // namespace qvx
