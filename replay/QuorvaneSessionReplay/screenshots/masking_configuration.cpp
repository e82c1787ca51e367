/*
 * Turns the enabled masking rules into class conditions and answers whether a view or layer
 * matches one of them. A change passes the level check, then the lock check, edits its container,
 * and for rules also rebuilds the conditions and swaps them in as a new snapshot. Matching reads
 * only that snapshot, so it never waits for the configuration's own mutex. The selector forms wrap
 * the throwing methods and turn their errors into a false result. Two mutexes are involved, always
 * taken in the order configuration first, wrapper second.
 */
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"

#include <algorithm>

#include "platform/mapkit/mk_map_view.h"
#include "platform/uikit/ca_layer.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_label.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_errors.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

using platform::Id;

namespace {

// The check captures the wanted state, so one factory serves both rules: `true` for input fields,
// `false` for texts. The cast gives null for a null object and for anything but a text view, and
// both count as no match.
MaskingCheck textViewEditable(bool editable) {
  return [editable](const Id& object) {
    const auto* textView = dynamic_cast<const platform::UITextView*>(object.get());
    return textView != nullptr && textView->isEditable() == editable;
  };
}

// The kinds are moved into the closure, since the check is stored and runs long after this call
// has returned.
MaskingCheck markerOfKinds(std::vector<QVMaskKind> kinds) {
  return [kinds = std::move(kinds)](const Id& object) {
    const auto* marker = dynamic_cast<const QVSwiftUIMaskMarkerView*>(object.get());
    return marker != nullptr &&
           std::find(kinds.begin(), kinds.end(), marker->kind()) != kinds.end();
  };
}

// The object's reflecting description (its debugDescription, which names its class) holds `text`.
MaskingCheck descriptionContains(std::string text) {
  return [text = std::move(text)](const Id& object) {
    // A plain substring search, so `text` also matches inside a longer class name. A null object
    // gives false before its description is asked for.
    return object && object->debugDescription().find(text) != std::string::npos;
  };
}

void logLocked() {
  SRLogger::log(LogCategory::configuration, "Trying to modify a locked configuration",
                LogLevel::severe);
}

// Accepts 0 to 6, one number for each of the seven rules handled in addConditions; -1 or 7 gives
// nullopt. The check has to come before the cast, which would accept a number that names no rule.
// A new rule needs a wider range here.
std::optional<MaskingRule> ruleOf(std::int64_t raw) {
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<MaskingRule>(raw);
}

// Runs `operation` for a selector form: true when it returned, else false with the error.
template <class Operation>
bool selectorForm(MaskingConfiguration::ErrorOut error, Operation&& operation) {
  // Only a ReplayError becomes a false result; any other exception passes through to the caller.
  // On success `error` is left as it was, so callers should go by the returned value.
  try {
    operation();
    return true;
  } catch (const ReplayError& failure) {
    if (error) *error = failure.toNSError();
    return false;
  }
}

}  // namespace

// Keeps one entry per class, found by comparing class pointers, so a subclass gets an entry of its
// own. New classes go to the end, which makes the order of the calls the order of matching.
void addCondition(std::vector<MaskingViewConditions>& list, platform::Class* conditionClass,
                  std::optional<std::vector<MaskingCheck>> additionalChecks) {
  // A class looked up by name is null when the runtime doesn't have it; skipping it here spares
  // the callers a test of their own.
  if (conditionClass == nullptr) return;
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& entry) {
    return entry.conditionClass == conditionClass;
  });
  if (found == list.end()) {
    list.push_back({conditionClass, std::move(additionalChecks)});
    return;
  }
  if (!additionalChecks) return;
  if (found->additionalChecks) {
    // Checks are alternatives, so appending widens the entry. With inputFields and texts both
    // enabled, UITextView has one entry with the checks editable == true and editable == false,
    // and every text view matches.
    found->additionalChecks->insert(found->additionalChecks->end(), additionalChecks->begin(),
                                    additionalChecks->end());
  } else {
    found->additionalChecks = std::move(additionalChecks);
  }
}

// The switch has no default and names each rule, so a compiler that warns about unhandled
// enumerators can point here when a rule is added.
void addConditions(std::vector<MaskingViewConditions>& list, MaskingRule rule,
                   const std::string& flavor, bool swiftUIInstrumentation) {
  using Checks = std::vector<MaskingCheck>;
  switch (rule) {
    case MaskingRule::inputFields:
      addCondition(list, platform::UITextField::staticClass(), std::nullopt);
      // Text views are split between two rules: editable ones count as input, read-only ones as
      // text. Enabling just one of the rules leaves the other half unmatched by these conditions.
      addCondition(list, platform::UITextView::staticClass(), Checks{textViewEditable(true)});
      break;
    case MaskingRule::texts:
      addCondition(list, platform::UILabel::staticClass(), std::nullopt);
      addCondition(list, platform::UITextView::staticClass(), Checks{textViewEditable(false)});
      // These classes are looked up by name, so nothing here has to link against them. Names that
      // aren't found are dropped by addCondition.
      if (flavor == "rn") {
        for (const char* name : {"RCTParagraphComponentView", "RCTParagraphView", "RCTTextView"}) {
          addCondition(list, platform::NSClassFromString(name), std::nullopt);
        }
      }
      // Marker views are registered whatever the SwiftUI switch says. With texts and images both
      // enabled, the marker class has one entry with two checks, one for text or label and one for
      // image.
      addCondition(list, QVSwiftUIMaskMarkerView::staticClass(),
                   Checks{markerOfKinds({QVMaskKind::text, QVMaskKind::label})});
      // Without the instrumentation, drawn text is recognised by its description instead. UIView
      // and CALayer are base classes, so the check alone decides here, and it builds a description
      // for each view or layer that no earlier condition matched.
      if (!swiftUIInstrumentation) {
        addCondition(list, platform::UIView::staticClass(),
                     Checks{descriptionContains("CGDrawingView")});
        addCondition(list, platform::CALayer::staticClass(),
                     Checks{descriptionContains("CGDrawingLayer")});
      }
      break;
    case MaskingRule::images:
      addCondition(list, platform::UIImageView::staticClass(), std::nullopt);
      addCondition(list, QVSwiftUIMaskMarkerView::staticClass(),
                   Checks{markerOfKinds({QVMaskKind::image})});
      // When texts is enabled too, these checks join the UIView and CALayer entries it made, so
      // either description is enough for a match.
      if (!swiftUIInstrumentation) {
        addCondition(list, platform::UIView::staticClass(), Checks{descriptionContains("ImageLayer")});
        addCondition(list, platform::CALayer::staticClass(),
                     Checks{descriptionContains("ImageLayer")});
      }
      break;
    case MaskingRule::webViews:
      addCondition(list, platform::WKWebView::staticClass(), std::nullopt);
      break;
    case MaskingRule::switches:
      addCondition(list, platform::uikitClassNamed("UISwitch"), std::nullopt);
      break;
    case MaskingRule::datePickers:
      addCondition(list, platform::UIDatePicker::staticClass(), std::nullopt);
      break;
    case MaskingRule::mapViews:
      addCondition(list, platform::MKMapView::staticClass(), std::nullopt);
      break;
  }
}

void MaskingViewConditionsWrapper::registerConditions(const std::set<MaskingRule>& rules) {
  // Both settings are read once before the loop, so all rules of one rebuild see the same values.
  // A later change of either shows only after the next rebuild.
  const std::string flavor = flags_.filteredFlavor();
  const bool swiftUI = flags_.enableSwiftUISessionReplayInstrumentation();
  std::vector<MaskingViewConditions> list;
  for (MaskingRule rule : rules) addConditions(list, rule, flavor, swiftUI);
  auto snapshot = std::make_shared<const std::vector<MaskingViewConditions>>(std::move(list));
  // The list is complete before the mutex is taken, so readers wait just for a pointer swap. A
  // reader still holding the old snapshot keeps it alive through its shared pointer.
  std::lock_guard guard(lock_);
  conditions_ = std::move(snapshot);
}

std::shared_ptr<const std::vector<MaskingViewConditions>>
MaskingViewConditionsWrapper::maskingConditions() const {
  std::lock_guard guard(lock_);
  return conditions_;
}

bool MaskingViewConditionsWrapper::matchesMaskingCondition(const Id& object) const {
  if (!object) return false;
  // Takes the snapshot once and then runs without the mutex, so the checks may be slow and a
  // rebuild meanwhile doesn't disturb the loop.
  const auto conditions = maskingConditions();
  for (const auto& condition : *conditions) {
    // An object whose checks all fail here goes on to the later entries. A text view that fails
    // the editable check can still match through the UIView entry.
    if (!object->isKindOfClass(condition.conditionClass)) continue;
    if (!condition.additionalChecks) return true;
    for (const auto& check : *condition.additionalChecks) {
      if (check(object)) return true;
    }
  }
  return false;
}

MaskingConfiguration::MaskingConfiguration(MaskingLevelType maskingLevelType)
    : wrapper_(SessionReplayFlagsProvider{}), maskingLevelType_(maskingLevelType) {
  // maskAll and custom both start with every rule enabled, so a custom configuration hides
  // everything the rules cover until the app removes some.
  if (maskingLevelType == MaskingLevelType::maskInputsAndWebViews) {
    maskingRulesContainer_.maskingRules_ = {MaskingRule::inputFields, MaskingRule::webViews};
  } else {
    maskingRulesContainer_.maskingRules_ = {kAllMaskingRules.begin(), kAllMaskingRules.end()};
  }
  wrapper_.registerConditions(maskingRulesContainer_.maskingRules_);
}

// Numbers other than 1 and 2, such as 0, 7 or -1, fall back to the level with every rule enabled.
std::shared_ptr<MaskingConfiguration> MaskingConfiguration::initWithMaskingLevelType(
    std::int64_t rawLevel) {
  const auto level = rawLevel == 1   ? MaskingLevelType::maskInputsAndWebViews
                     : rawLevel == 2 ? MaskingLevelType::custom
                                     : MaskingLevelType::maskAll;
  return std::make_shared<MaskingConfiguration>(level);
}

// The set and its state are copied under one lock, so they belong together; later changes don't
// show in the copy.
MaskingRulesContainer<MaskingRule> MaskingConfiguration::maskingRulesContainer() const {
  std::lock_guard guard(lock_);
  return maskingRulesContainer_;
}
MaskingRulesContainer<std::string> MaskingConfiguration::maskedViewIdContainer() const {
  std::lock_guard guard(lock_);
  return maskedViewIdContainer_;
}
MaskingRulesContainer<std::string> MaskingConfiguration::nonMaskedViewIdContainer() const {
  std::lock_guard guard(lock_);
  return nonMaskedViewIdContainer_;
}

// Needs no lock because the level is const. Callers run it first, so a configuration that is both
// locked and not custom reports notCustomConfiguration.
void MaskingConfiguration::requireCustom() const {
  if (maskingLevelType_ != MaskingLevelType::custom) {
    throw MaskingConfigurationError::error(MaskingConfigurationError::notCustomConfiguration);
  }
}

// `rule` is read for add and remove only. Adding a rule already present or removing an absent one
// leaves the set as it is, but the conditions are still rebuilt.
void MaskingConfiguration::changeRules(RuleChange change, MaskingRule rule) {
  requireCustom();
  std::set<MaskingRule> rules;
  {
    std::lock_guard guard(lock_);
    if (maskingRulesContainer_.state_ == MaskingConfigurationState::locked) {
      logLocked();
      throw MaskingConfigurationError::error(MaskingConfigurationError::maskingConfigurationLocked);
    }
    auto& set = maskingRulesContainer_.maskingRules_;
    switch (change) {
      case RuleChange::add: set.insert(rule); break;
      case RuleChange::remove: set.erase(rule); break;
      case RuleChange::addAll: set = {kAllMaskingRules.begin(), kAllMaskingRules.end()}; break;
      case RuleChange::removeAll: set.clear(); break;
    }
    rules = set;
    // Rebuilt under the lock, so concurrent changes leave the conditions of the last rule set.
    wrapper_.registerConditions(rules);
  }
}

void MaskingConfiguration::changeViewIds(MaskingRulesContainer<std::string>& container,
                                         const std::vector<std::string>& viewIds, bool insert) {
  requireCustom();
  std::lock_guard guard(lock_);
  for (const auto& viewId : viewIds) {
    // The mutex is held for the whole loop, so the state can't change between two identifiers:
    // either the first one throws or all are applied. Class conditions don't depend on
    // identifiers, so no rebuild follows.
    if (container.state_ == MaskingConfigurationState::locked) {
      logLocked();
      throw MaskingConfigurationError::error(MaskingConfigurationError::maskingConfigurationLocked);
    }
    if (insert) {
      container.maskingRules_.insert(viewId);
    } else {
      container.maskingRules_.erase(viewId);
    }
  }
}

void MaskingConfiguration::add(MaskingRule rule) { changeRules(RuleChange::add, rule); }
// The rule passed here is ignored; addAll replaces the whole set.
void MaskingConfiguration::addAllRules() { changeRules(RuleChange::addAll, MaskingRule::texts); }
void MaskingConfiguration::remove(MaskingRule rule) { changeRules(RuleChange::remove, rule); }
void MaskingConfiguration::removeAllRules() {
  changeRules(RuleChange::removeAll, MaskingRule::texts);
}
void MaskingConfiguration::addMaskedView(const std::vector<std::string>& viewIds) {
  changeViewIds(maskedViewIdContainer_, viewIds, true);
}
void MaskingConfiguration::addNonMaskedView(const std::vector<std::string>& viewIds) {
  changeViewIds(nonMaskedViewIdContainer_, viewIds, true);
}
void MaskingConfiguration::removeMaskedView(const std::vector<std::string>& viewIds) {
  changeViewIds(maskedViewIdContainer_, viewIds, false);
}
void MaskingConfiguration::removeNonMaskedView(const std::vector<std::string>& viewIds) {
  changeViewIds(nonMaskedViewIdContainer_, viewIds, false);
}

bool MaskingConfiguration::addWithRule(std::int64_t rawRule, ErrorOut error) {
  return selectorForm(error, [&] {
    // Converted inside the closure so that the throw becomes a false result. This comes before the
    // level check, so an unknown rule gives invalidInput at any level.
    const auto rule = ruleOf(rawRule);
    if (!rule) throw ValidationError::error(ValidationError::invalidInput);
    add(*rule);
  });
}
bool MaskingConfiguration::addAllRulesAndReturnError(ErrorOut error) {
  return selectorForm(error, [&] { addAllRules(); });
}
bool MaskingConfiguration::removeWithRule(std::int64_t rawRule, ErrorOut error) {
  return selectorForm(error, [&] {
    const auto rule = ruleOf(rawRule);
    if (!rule) throw ValidationError::error(ValidationError::invalidInput);
    remove(*rule);
  });
}
bool MaskingConfiguration::removeAllRulesAndReturnError(ErrorOut error) {
  return selectorForm(error, [&] { removeAllRules(); });
}
bool MaskingConfiguration::addMaskedViewWithViewIds(const std::vector<std::string>& viewIds,
                                                    ErrorOut error) {
  return selectorForm(error, [&] { addMaskedView(viewIds); });
}
bool MaskingConfiguration::addNonMaskedViewWithViewIds(const std::vector<std::string>& viewIds,
                                                       ErrorOut error) {
  return selectorForm(error, [&] { addNonMaskedView(viewIds); });
}
// Removing an identifier that isn't listed counts as success.
bool MaskingConfiguration::removeMaskedViewWithViewIds(const std::vector<std::string>& viewIds,
                                                       ErrorOut error) {
  return selectorForm(error, [&] { removeMaskedView(viewIds); });
}
bool MaskingConfiguration::removeNonMaskedViewWithViewIds(const std::vector<std::string>& viewIds,
                                                          ErrorOut error) {
  return selectorForm(error, [&] { removeNonMaskedView(viewIds); });
}

bool MaskingConfiguration::isOpen() const {
  std::lock_guard guard(lock_);
  return maskingRulesContainer_.state_ == MaskingConfigurationState::open &&
         maskedViewIdContainer_.state_ == MaskingConfigurationState::open &&
         nonMaskedViewIdContainer_.state_ == MaskingConfigurationState::open;
}

// All three states change under one lock, so isOpen can't see a half-locked configuration. A
// change already holding the mutex finishes first; reading and matching go on working afterwards.
void MaskingConfiguration::lock() {
  std::lock_guard guard(lock_);
  maskingRulesContainer_.state_ = MaskingConfigurationState::locked;
  maskedViewIdContainer_.state_ = MaskingConfigurationState::locked;
  nonMaskedViewIdContainer_.state_ = MaskingConfigurationState::locked;
}

std::set<std::string> MaskingConfiguration::getMasklist() const {
  // The level is const and can be read before locking. The set is returned by value, so the caller
  // can walk it while the app changes the original.
  if (maskingLevelType_ != MaskingLevelType::custom) return {};
  std::lock_guard guard(lock_);
  return maskedViewIdContainer_.maskingRules_;
}

std::set<std::string> MaskingConfiguration::getNonMasklist() const {
  if (maskingLevelType_ != MaskingLevelType::custom) return {};
  std::lock_guard guard(lock_);
  return nonMaskedViewIdContainer_.maskingRules_;
}

// Applies at every level, unlike the identifier lists, and takes only the wrapper's mutex.
bool MaskingConfiguration::matchesMaskingCondition(const Id& viewOrLayer) const {
  return wrapper_.matchesMaskingCondition(viewOrLayer);
}

}  // namespace qvx::replay
