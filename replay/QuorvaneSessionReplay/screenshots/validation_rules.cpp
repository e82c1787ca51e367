/*
 * Decides whether a view or layer may appear in a screenshot, with thrown errors as the answer: a
 * rule that returns has passed. Validator runs a list of rules, gathers their errors and throws
 * one error or a combined one. ValidationProtocol::verdict() turns that outcome into shown, masked
 * or not captured. The mask lists and class conditions belong to shared data sources that are
 * asked again on each validation, so copies of a rule see the same lists.
 */
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"

#include <exception>
#include <string>
#include <typeinfo>

#include "platform/runtime/runtime.h"
#include "platform/text/trimming.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_errors.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/capture_helpers.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

using platform::Id;

namespace {

// A null input fails like one of the wrong class, since the cast gives null for both. Some rules
// call this only for that check and drop the result.
const UIView& viewOf(const Id& input) {
  const auto* view = dynamic_cast<const UIView*>(input.get());
  if (view == nullptr) throw ValidationError::error(ValidationError::invalidInput);
  return *view;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An empty or blank listed identifier, which would be part of every identifier, matches nothing.
bool isBlank(const std::string& key) {
  return platform::trimmingWhitespaceAndNewlines(key).empty();
}

// The view's identifier holds one of `keys`.
bool identifierContainsAny(const UIView& view, const std::set<std::string>& keys) {
  const std::string& identifier = view.accessibilityIdentifier();
  if (identifier.empty()) return false;
  for (const auto& key : keys) {
    // The blank test matters because find() reports an empty key in any text. With identifier
    // "card number", key "card" matches, while "" and " " are both found in it but rejected as
    // blank.
    if (contains(identifier, key) && !isBlank(key)) return true;
  }
  return false;
}

// The React Native identifier: the text `nativeId` (else `nativeID`) answers, sent only when the
// method answers an object; none otherwise, and none when the send fails.
std::optional<std::string> reactNativeID(const UIView& view) {
  static const platform::Sel lower = QVX_SEL("nativeId");
  static const platform::Sel upper = QVX_SEL("nativeID");
  // When neither selector is implemented, the choice falls on the upper-case one and the encoding
  // check below ends the lookup.
  const platform::Sel chosen = view.respondsToSelector(lower) ? lower : upper;
  const platform::Method* method = platform::class_getInstanceMethod(view.isa(), chosen);
  const char* encoding = platform::method_getTypeEncoding(method);
  // A type encoding starts with the return type, and '@' stands for an object. A method returning
  // a number or a struct must not be sent as if it answered text.
  if (encoding == nullptr || encoding[0] != '@') return std::nullopt;
  try {
    return platform::msgSend<std::string>(&view, chosen);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

ReplayError VisibleValidationError::error(Case which) {
  switch (which) {
    case notWindowType: return ReplayError(kName, which, "View is not a window");
    case viewIsUIWindow: return ReplayError(kName, which, "View is a window");
    case windowIsNil: return ReplayError(kName, which, "View is not inside a window (nil value)");
    case notInsideScreenBounds:
      return ReplayError(kName, which, "View is not inside screen bounds");
    case notInVisibleVC:
      return ReplayError(kName, which, "View is not inside visible view controller");
    case isTransparent: return ReplayError(kName, which, "View is transparent");
    case secureInputView:
      return ReplayError(
          kName, which,
          "View is a secure input view (e.g. UITextField with isSecureTextEntry = true)");
  }
  // Reached only for a value outside the enumerators; the error then keeps its code but has an
  // empty message.
  return ReplayError(kName, which, "");
}

// The kind of error decides: containsMaskedKey gives false, containsNonMaskedKey gives none, and
// isTransparent gives true. The error must arrive as a ReplayError to be read as a masking one,
// which is why Validator throws a single collected error unwrapped.
std::optional<bool> ValidationProtocol::verdict(const UIView& view) const {
  try {
    validate(view.self());
    return std::nullopt;
  } catch (const ReplayError& error) {
    if (error.enumName() == MaskingValidatorError::kName) {
      if (error.code() != MaskingValidatorError::containsNonMaskedKey) return false;
      SRLogger::log(LogCategory::tracking,
                    view.accessibilityIdentifier() +
                        " view is not masked as it is in the nonMasked views list",
                    LogLevel::all);
      return std::nullopt;
    }
    return true;
  } catch (...) {
    return true;
  }
}

Validator::Validator(std::vector<std::shared_ptr<ValidationProtocol>> validations,
                     platform::Class* elementClass)
    : validations_(std::move(validations)),
      elementClass_(elementClass ? elementClass : UIView::staticClass()) {}

// Null entries stay null in the copy, and validate() skips them. Nested validators are copied in
// depth through their own copy().
std::shared_ptr<ValidationProtocol> Validator::copy() const {
  std::vector<std::shared_ptr<ValidationProtocol>> copied;
  copied.reserve(validations_.size());
  for (const auto& validation : validations_) {
    copied.push_back(validation ? validation->copy() : nullptr);
  }
  return std::make_shared<Validator>(std::move(copied), elementClass_);
}

namespace {

// Runs one rule; its error, kept for the combined error, or null when it passed.
AnyError runRule(const ValidationProtocol& rule, const Id& input) {
  try {
    rule.validate(input);
    return nullptr;
  } catch (const ValidatorError& error) {
    return std::make_shared<ValidatorError>(error);
  } catch (const ReplayError& error) {
    return std::make_shared<ReplayError>(error);
  }
}

// Throwing through the base pointer would slice the error to its static type, so the concrete type
// is found first and the callers' catch clauses still match. An error of another type is wrapped.
[[noreturn]] void throwError(const AnyError& error) {
  if (const auto* replay = dynamic_cast<const ReplayError*>(error.get())) throw *replay;
  if (const auto* validator = dynamic_cast<const ValidatorError*>(error.get())) throw *validator;
  throw ValidatorError({error});
}

}  // namespace

// A passing high-priority rule is enough by itself, and the low ones then never run. Otherwise the
// low rules decide: with high A failing and low B passing, the input passes; with both failing, A
// and B are thrown together; with A alone in the list, A is thrown as it is. The rules of
// validation_rules.h and Validator itself keep the default low priority, so a nested validator
// runs in the low pass whatever it contains.
void Validator::validate(const Id& input) const {
  if (!input || !input->isKindOfClass(elementClass_)) {
    // Thrown wrapped, unlike a single rule error, so an enclosing validator meets it as a
    // ValidatorError and flattens it with the rest.
    throw ValidatorError({std::make_shared<ReplayError>(
        ValidationError::error(ValidationError::invalidInput))});
  }
  if (validations_.empty()) {
    throw ValidatorError({std::make_shared<ReplayError>(
        ValidationError::error(ValidationError::emptyValidations))});
  }
  std::vector<AnyError> collected;
  for (const auto& rule : validations_) {
    if (!rule || rule->priority() != ValidationPriority::high) continue;
    auto error = runRule(*rule, input);
    if (!error) return;
    collected.push_back(std::move(error));
  }
  bool lowFailed = false;
  for (const auto& rule : validations_) {
    if (!rule || rule->priority() != ValidationPriority::low) continue;
    if (auto error = runRule(*rule, input)) {
      collected.push_back(std::move(error));
      lowFailed = true;
      break;
    }
  }
  if (!lowFailed) {
    bool anyLow = false;
    for (const auto& rule : validations_) anyLow |= rule && rule->priority() == ValidationPriority::low;
    // Low rules exist and none failed, so errors collected from high rules are dropped. Without
    // low rules those errors go on to be thrown.
    if (anyLow) return;
  }
  // Nothing is collected when the list holds only null entries; that counts as a pass, whereas an
  // empty list was rejected above.
  if (collected.empty()) return;
  std::vector<AnyError> flat;
  flattenErrors(collected, flat);
  if (flat.size() == 1) throwError(flat.front());
  throw ValidatorError(std::move(flat));
}

void NotSecureInputViewRule::validate(const Id& input) const {
  viewOf(input);
  const auto secure = TrackableInputView::fromObject(input);
  // An input that gives no TrackableInputView passes.
  if (secure && secure->hidesTextThisEdit()) {
    throw VisibleValidationError::error(VisibleValidationError::secureInputView);
  }
}

void NotContainsDefaultMaskingKeyRule::validate(const Id& input) const {
  if (contains(viewOf(input).accessibilityIdentifier(), kDefaultMaskingKey)) {
    throw MaskingValidatorError::error(MaskingValidatorError::containsDefaultMaskingKey);
  }
}

void NotContainsReactNativeNativeIDRule::validate(const Id& input) const {
  const auto nativeID = reactNativeID(viewOf(input));
  // A view that answers no React Native identifier passes, as does one whose send threw.
  if (nativeID && contains(*nativeID, kDefaultMaskingKey)) {
    throw MaskingValidatorError::error(MaskingValidatorError::containsReactNativeMaskingNativeID);
  }
}

void NotContainsMaskedKeyRule::validate(const Id& input) const {
  const UIView& view = viewOf(input);
  // Without a data source the rule passes every view. The list is fetched on each call, so a
  // change to it applies from the next validation.
  if (masklist_ && identifierContainsAny(view, masklist_->getMasklist())) {
    throw MaskingValidatorError::error(MaskingValidatorError::containsMaskedKey);
  }
}

void NotContainsNonMaskedKeyRule::validate(const Id& input) const {
  const UIView& view = viewOf(input);
  if (nonMaskedlist_ && identifierContainsAny(view, nonMaskedlist_->getNonMasklist())) {
    throw MaskingValidatorError::error(MaskingValidatorError::containsNonMaskedKey);
  }
}

void NotMaskedViewRule::validate(const Id& input) const {
  viewOf(input);
  // The whole object goes to the data source, so the match can rest on its class or state and not
  // on its identifier.
  if (maskListDataSource_ && maskListDataSource_->matchesMaskingCondition(input)) {
    throw MaskingValidatorError::error(MaskingValidatorError::maskedView);
  }
}

void NotMaskedLayerRule::validate(const Id& input) const {
  if (dynamic_cast<const CALayer*>(input.get()) == nullptr) {
    throw ValidationError::error(ValidationError::invalidInput);
  }
  if (maskListDataSource_ && maskListDataSource_->matchesMaskingCondition(input)) {
    throw MaskingValidatorError::error(MaskingValidatorError::maskedLayer);
  }
}

// Forwards to the object overload, so the layer walk and a Validator apply the same test.
void NotMaskedLayerRule::validate(const CALayer& layer) const { validate(layer.self()); }

LayerRules notMaskedLayerRules(std::shared_ptr<MasklistDataSource> maskListDataSource) {
  return {std::make_shared<const NotMaskedLayerRule>(std::move(maskListDataSource))};
}

void NotNilWindowValidationRule::validate(const Id& input) const {
  const UIView& view = viewOf(input);
  // A UIWindow passes even when its own window() is null.
  if (!view.window() && dynamic_cast<const platform::UIWindow*>(&view) == nullptr) {
    throw VisibleValidationError::error(VisibleValidationError::windowIsNil);
  }
}

void NonTransparentValidationRule::validate(const Id& input) const {
  if (isHiddenOrTranslucent(viewOf(input))) {
    throw VisibleValidationError::error(VisibleValidationError::isTransparent);
  }
}

void IsInsideScreenBoundsValidationRule::validate(const Id& input) const {
  const UIView& view = viewOf(input);
  const auto window = imageDataSource_ ? imageDataSource_->keyWindow() : nullptr;
  // A partial overlap is enough to pass. A missing data source is treated like a missing window
  // and fails the view.
  if (!window || !platform::CGRectIntersectsRect(windowRect(view), window->bounds())) {
    throw VisibleValidationError::error(VisibleValidationError::notInsideScreenBounds);
  }
}

// Starts at the input's parent, so the input itself is not tested here. A view controller's root
// view has that controller as next responder, which ends the walk there. The cast on `current`
// holds because only views are ever assigned to it after the check on the input.
void ParentViewScreenshotableRule::validate(const Id& input) const {
  viewOf(input);
  Id current = input;
  for (;;) {
    const Id parent = dynamic_cast<const platform::UIResponder&>(*current).nextResponder();
    if (!parent || dynamic_cast<const UIView*>(parent.get()) == nullptr) return;
    // Masking is tested before transparency, so an ancestor failing both reports the masking
    // error, which verdict() reads as masked and not as uncaptured.
    if (notMaskedValidator_) notMaskedValidator_->validate(parent);
    if (SessionReplayFlagsProvider{}.filteredFlavor() != "rn" && nonTransparentValidator_) {
      nonTransparentValidator_->validate(parent);
    }
    current = parent;
  }
}

}  // namespace qvx::replay
