/*
 * Reads the single failure held in the variant, either as the server answer's error or as text
 * chosen by the type held.
 */
#include "agent/ios-core/Communication/ErrorManager/communication_error.h"

namespace qvx {

std::optional<APIResponseError> CommunicationError::apiResponseError() const {
  if (const auto* error = std::get_if<APIResponseError>(&value_)) return *error;
  // The configuration error's own optional is passed on, so the result can still be empty.
  if (const auto* error = std::get_if<ConfigurationError>(&value_)) return error->apiResponseError;
  return std::nullopt;
}

std::string CommunicationError::errorDescription() const {
  // std::visit needs a matching overload for each alternative of Value, so a type added there
  // needs one here.
  struct Describe {
    std::string operator()(const platform::NSError& error) const {
      return error.localizedDescription();
    }
    std::string operator()(const ConnectionFactoryError& error) const {
      return error.errorDescription();
    }
    std::string operator()(const APIResponseError& error) const { return error.errorDescription(); }
    std::string operator()(const ConfigurationError& error) const {
      // An answer's error, when present, takes precedence over the configuration error's own text.
      return error.apiResponseError ? error.apiResponseError->errorDescription()
                                    : error.description();
    }
  };
  return std::visit(Describe{}, value_);
}

}  // namespace qvx
