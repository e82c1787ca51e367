/*
 * Builds error values and makes their texts on each call from the stored user information, falling
 * back to a sentence made from domain and code.
 */
#include "platform/foundation/values/ns_error.h"

#include <utility>

namespace platform {
namespace {

// A value of another kind under the key counts as absent, so a number stored there yields nothing
// instead of being converted to text.
std::optional<std::string> textUnder(const ValueDict& info, const char* key) {
  const auto found = info.find(key);
  if (found == info.end() || !found->second.isString()) return std::nullopt;
  return found->second.asString();
}

}  // namespace

NSError::NSError(std::string domain, int64_t code, ValueDict userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::string NSError::localizedDescription() const {
  if (auto text = textUnder(userInfo_, NSLocalizedDescriptionKey)) return *text;
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
         std::to_string(code_) + ".)";
}

std::optional<std::string> NSError::localizedFailureReason() const {
  return textUnder(userInfo_, NSLocalizedFailureReasonErrorKey);
}

// Domain "Net" with code 5 gives Error Domain=Net Code=5 followed by the localized text in quotes;
// quotes inside that text are not escaped.
std::string NSError::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         localizedDescription() + "\"";
}

}  // namespace platform
