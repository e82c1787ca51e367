#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/runtime/object.h"
#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"

namespace qvx::replay {

// Whether a rule container of a masking configuration may still change.
enum class MaskingConfigurationState : std::uint8_t { open = 0, locked = 1 };

// The lock state a rule container carries. The entry class locks it directly.
class MaskingContainerState {
 public:
  MaskingConfigurationState state() const { return state_.load(); }
  void setState(MaskingConfigurationState state) { state_.store(state); }

 private:
  std::atomic<MaskingConfigurationState> state_{MaskingConfigurationState::open};
};

// A set of view identifiers with its lock state.
class ViewIdContainer : public MaskingContainerState {
 public:
  std::set<std::string> viewIds() const {
    std::lock_guard guard(lock_);
    return viewIds_;
  }
  void add(std::string viewId) {
    std::lock_guard guard(lock_);
    viewIds_.insert(std::move(viewId));
  }

 private:
  mutable std::mutex lock_;
  std::set<std::string> viewIds_;
};

// The masking rules of a configuration with their lock state. A placeholder: the rules themselves
// come with the screenshot masking.
class MaskingRulesContainer : public MaskingContainerState {};

// The default masking conditions of a masking level. A placeholder: no view or layer matches one
// until the screenshot masking fills it in.
class MaskingConditionsWrapper {
 public:
  explicit MaskingConditionsWrapper(std::int64_t maskingLevelType = 0)
      : maskingLevelType_(maskingLevelType) {}
  std::int64_t maskingLevelType() const { return maskingLevelType_; }
  // Whether a view or layer matches a default masking condition.
  bool matchesMaskingCondition(const platform::Id&) const { return false; }

 private:
  std::int64_t maskingLevelType_;
};

// The masking rules of screenshots: the default masking conditions of its level, the masked and
// non-masked view identifiers, the masking rules and the masking level (0, 1 or 2). Each of the
// three rule containers carries its lock state; the configuration is open while none is locked.
class MaskingConfiguration {
 public:
  explicit MaskingConfiguration(std::int64_t maskingLevelType)
      : maskingConditionsWrapper_(maskingLevelType), maskingLevelType_(maskingLevelType) {}

  MaskingConfiguration(const MaskingConfiguration&) = delete;
  MaskingConfiguration& operator=(const MaskingConfiguration&) = delete;

  const MaskingConditionsWrapper& maskingConditionsWrapper() const {
    return maskingConditionsWrapper_;
  }
  ViewIdContainer& maskedViewIdContainer() { return masked_; }
  const ViewIdContainer& maskedViewIdContainer() const { return masked_; }
  ViewIdContainer& nonMaskedViewIdContainer() { return nonMasked_; }
  const ViewIdContainer& nonMaskedViewIdContainer() const { return nonMasked_; }
  MaskingRulesContainer& maskingRulesContainer() { return rules_; }
  const MaskingRulesContainer& maskingRulesContainer() const { return rules_; }
  std::int64_t maskingLevelType() const { return maskingLevelType_; }

  MaskingConfigurationState maskingRulesState() const { return rules_.state(); }
  void setMaskingRulesState(MaskingConfigurationState state) { rules_.setState(state); }

  // True while none of the three containers is locked.
  bool isOpen() const {
    return rules_.state() == MaskingConfigurationState::open &&
           masked_.state() == MaskingConfigurationState::open &&
           nonMasked_.state() == MaskingConfigurationState::open;
  }

  // Locks the three containers: the masking rules, the masked, then the non-masked view ids.
  void lock() {
    rules_.setState(MaskingConfigurationState::locked);
    masked_.setState(MaskingConfigurationState::locked);
    nonMasked_.setState(MaskingConfigurationState::locked);
  }

  // Whether a view or layer matches a default masking condition.
  bool matchesMaskingCondition(const platform::Id& viewOrLayer) const {
    return maskingConditionsWrapper_.matchesMaskingCondition(viewOrLayer);
  }

 private:
  MaskingConditionsWrapper maskingConditionsWrapper_;
  ViewIdContainer masked_;
  ViewIdContainer nonMasked_;
  MaskingRulesContainer rules_;
  std::int64_t maskingLevelType_;
};

// The errors of changing the masking configuration. The enumeration has no descriptions of its
// own: the error carries the platform's default text.
struct MaskingConfigurationError {
  static constexpr const char* kName = "MaskingConfigurationError";
  enum Case : std::int64_t {
    notCustomConfiguration = 0,
    maskingConfigurationLocked = 1,
  };
  static ReplayError error(Case which) {
    return ReplayError(kName, which,
                       platform::NSError(std::string("QuorvaneSessionReplay.") + kName, which)
                           .localizedDescription());
  }
};

}  // namespace qvx::replay
