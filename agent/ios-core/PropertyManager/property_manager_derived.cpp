/*
 * Computes settings that one plain read can't give: fallbacks across keys, switches that combine,
 * and values reshaped for use. The methods are const and build each result afresh from the typed
 * reads or from the bundles passed in. The view-context decision rests on the short code from
 * filteredFlavor, and the joined replay version on the pieces from getReplayAgentVersion.
 */
#include <array>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/bundle.h"

// The settings derived from several keys.

namespace qvx {
namespace {

// Matching is exact and case-sensitive: "flutter" gives "fl", but "Flutter" matches no row and
// becomes "pl" with a warning.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFlavors{{
    {"cordova", "cd"},
    {"flutter", "fl"},
    {"react_native", "rn"},
    {"xamarin", "xm"},
    {"plain", "pl"},
    {"swiftui", "su"},
    {"maui", "ma"},
}};

}  // namespace

std::string PropertyManager::filteredFlavor() const {
  std::string flavor = getString(PropertyModel::flavor);
  for (const auto& [name, code] : kFlavors) {
    if (flavor == name) return std::string(code);
  }
  // An unset flavor is not an error, so an empty text gives "pl" without the warning.
  if (getString(PropertyModel::flavor).empty()) return "pl";
  warn("Invalid value (" + flavor + ") for property key QVXFlavor -> defaulting to plain");
  return "pl";
}

bool PropertyManager::shouldAutoInstrumentViewContext() const {
  std::string flavor = filteredFlavor();
  // These are the codes, not the names. An unknown flavor has already become "pl" here and so
  // gives true.
  return flavor != "fl" && flavor != "rn" && flavor != "ma";
}

std::string PropertyManager::configuredApplicationName() const {
  // The order is the priority: the first non-empty name wins, and the application id is used only
  // when all three are empty.
  for (PropertyModel key : {PropertyModel::applicationName, PropertyModel::cfBundleName,
                            PropertyModel::cfBundleDisplayName}) {
    std::string name = getString(key);
    if (!name.empty()) return name;
  }
  return getString(PropertyModel::applicationId);
}

bool PropertyManager::shouldInstrumentAnything() const {
  // This switch is tested first because it overrides the individual instrument switches below.
  if (getBool(PropertyModel::disableAutoInstrumentation)) return false;
  for (PropertyModel key :
       {PropertyModel::instrumentLifecycleMonitoring, PropertyModel::instrumentWebRequestTiming,
        PropertyModel::instrumentAutoUserAction, PropertyModel::instrumentWebViewTiming,
        PropertyModel::instrumentGpsLocation}) {
    if (getBool(key)) return true;
  }
  return false;
}

bool PropertyManager::fusedShouldAllowSubclassTagging() const {
  if (getBool(PropertyModel::subclassTagging)) return true;
  return getBool(PropertyModel::allowSubclassTagging);
}

platform::ValueArray PropertyManager::urlFiltersDict() const {
  platform::ValueArray filters;
  for (const std::string& text : getStringArray(PropertyModel::urlFilters)) {
    filters.push_back(platform::Value::dict({{"Url Name", text}, {"Filter", 4}}));
  }
  return filters;
}

std::vector<std::string> PropertyManager::getReplayAgentVersion(const Bundles& bundles) const {
  std::optional<std::string> version;
  for (const std::shared_ptr<platform::Bundle>& bundle : bundles) {
    if (!bundle) continue;
    const platform::Value& info = bundle->infoDictionary();
    const platform::Value* name = info.find("CFBundleName");
    if (name == nullptr || !name->isString() || *name->stringPtr() != "QuorvaneSessionReplay") {
      continue;
    }
    const platform::Value* text = info.find("QVXSessionReplayVersion");
    // A matching bundle without a text version does not end the search; the first one that has it
    // does.
    if (text == nullptr || !text->isString()) continue;
    version = *text->stringPtr();
    break;
  }
  if (!version) return {};
  std::vector<std::string> pieces;
  std::string_view rest = *version;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    // Empty pieces are dropped before the count, so "8.1..0.5" passes as 8, 1, 0, 5, while "8.1.0"
    // has three pieces and is refused. Pieces are not checked for digits.
    if (!piece.empty()) pieces.emplace_back(piece);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (pieces.size() == 4) return pieces;
  warn("Invalid replay agent version string format: " + *version);
  return {};
}

std::string PropertyManager::getReplayAgentVersionString(const Bundles& bundles) const {
  std::string joined;
  for (const std::string& piece : getReplayAgentVersion(bundles)) {
    // No piece is empty, so an empty joined text means the first piece, which takes no dot.
    if (!joined.empty()) joined += ".";
    joined += piece;
  }
  return joined;
}

}  // namespace qvx
