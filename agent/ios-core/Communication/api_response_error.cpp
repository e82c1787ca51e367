/*
 * Gives each error its fixed log text; a value outside the listed cases yields the bare type name.
 */
#include "agent/ios-core/Communication/api_response_error.h"

namespace qvx {

std::string_view description(APIResponseError error) {
  switch (error) {
    case APIResponseError::invalidBody:
      return "APIResponseError.invalidBody";
    case APIResponseError::invalidAppId:
      return "APIResponseError.invalidAppId";
  }
  return "APIResponseError";
}

}  // namespace qvx
