/*
 * Converts the hybrid modes to text and back, lowercasing the input before it is compared. Since
 * mode() turns unknown text into cookies, a caller that must reject bad text has to ask isValid()
 * first.
 */
#include "agent/ios-core/HybridBridge/hybrid_application_mode.h"

#include <algorithm>
#include <cctype>

namespace qvx {
namespace {

constexpr std::string_view kCookies = "cookies";
constexpr std::string_view kUserAgent = "useragent";

std::string lowercased(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, hence the unsigned parameter.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::optional<std::string> HybridApplicationModeHelper::stringValue(HybridApplicationMode mode) {
  switch (mode) {
    case HybridApplicationMode::cookies:
      return std::string(kCookies);
    case HybridApplicationMode::useragent:
      return std::string(kUserAgent);
  }
  // Reached by a raw value such as 2 cast to the enum.
  return std::nullopt;
}

HybridApplicationMode HybridApplicationModeHelper::mode(std::string_view text) {
  return lowercased(text) == kUserAgent ? HybridApplicationMode::useragent
                                        : HybridApplicationMode::cookies;
}

bool HybridApplicationModeHelper::matches(HybridApplicationMode mode, std::string_view text) {
  const auto value = stringValue(mode);
  // The mode's own text is already lower case, so "UserAgent" matches useragent.
  return value && *value == lowercased(text);
}

bool HybridApplicationModeHelper::isValid(std::string_view text) {
  const std::string lower = lowercased(text);
  return lower == kCookies || lower == kUserAgent;
}

}  // namespace qvx
