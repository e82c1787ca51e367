#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/runtime/object.h"

namespace qvx::replay {

// Whether a rule container of a masking configuration may still change.
enum class MaskingConfigurationState : std::uint8_t { open = 0, locked = 1 };

// A set of view identifiers with its lock state. The entry class locks it directly.
class ViewIdContainer {
 public:
  std::set<std::string> viewIds() const {
    std::lock_guard guard(lock_);
    return viewIds_;
  }
  void add(std::string viewId) {
    std::lock_guard guard(lock_);
    viewIds_.insert(std::move(viewId));
  }
  MaskingConfigurationState state() const { return state_.load(); }
  void setState(MaskingConfigurationState state) { state_.store(state); }

 private:
  mutable std::mutex lock_;
  std::set<std::string> viewIds_;
  std::atomic<MaskingConfigurationState> state_{MaskingConfigurationState::open};
};

// The masking rules of screenshots: a masking level (0, 1 or 2), the masked and non-masked view
// identifiers and the masking rules, each container with its lock state. A placeholder until the
// screenshot capture lands: the rules container keeps only its state, and no view or layer
// matches a default masking condition yet.
class MaskingConfiguration {
 public:
  explicit MaskingConfiguration(std::int64_t maskingLevelType)
      : maskingLevelType_(maskingLevelType) {}

  std::int64_t maskingLevelType() const { return maskingLevelType_; }
  ViewIdContainer& maskedViewIdContainer() { return masked_; }
  const ViewIdContainer& maskedViewIdContainer() const { return masked_; }
  ViewIdContainer& nonMaskedViewIdContainer() { return nonMasked_; }
  const ViewIdContainer& nonMaskedViewIdContainer() const { return nonMasked_; }
  MaskingConfigurationState maskingRulesState() const { return rulesState_.load(); }
  void setMaskingRulesState(MaskingConfigurationState state) { rulesState_.store(state); }

  // True while none of the three containers is locked.
  bool isOpen() const {
    return maskingRulesState() == MaskingConfigurationState::open &&
           masked_.state() == MaskingConfigurationState::open &&
           nonMasked_.state() == MaskingConfigurationState::open;
  }

  // Whether a view or layer matches a default masking condition.
  bool matchesMaskingCondition(const platform::Id&) const { return false; }

 private:
  std::int64_t maskingLevelType_;
  ViewIdContainer masked_;
  ViewIdContainer nonMasked_;
  std::atomic<MaskingConfigurationState> rulesState_{MaskingConfigurationState::open};
};

}  // namespace qvx::replay
