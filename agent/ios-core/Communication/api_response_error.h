#pragma once

#include <string_view>

namespace qvx {

// Why an answer of the server cannot be used. Only the cases raised while reading configuration
// documents are defined so far.
enum class APIResponseError {
  // The body is not a JSON object, or it lacks its mandatory dynamic part.
  invalidBody,
  // A version 4 answer whose application part lacks "applicationId".
  invalidAppId,
};

// The type and case, as log lines show them ("APIResponseError.invalidBody").
std::string_view description(APIResponseError error);

}  // namespace qvx
