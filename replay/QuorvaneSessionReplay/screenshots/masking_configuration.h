#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/object.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace platform {
class Class;
}

namespace qvx::replay {

// Whether a rule container of a masking configuration may still change.
enum class MaskingConfigurationState : std::uint8_t { open = 0, locked = 1 };

// A set of elements with its lock state, as a configuration hands it out (a copy).
template <class Element>
class MaskingRulesContainer {
 public:
  const std::set<Element>& maskingRules() const { return maskingRules_; }
  MaskingConfigurationState state() const { return state_; }

 private:
  friend class MaskingConfiguration;
  std::set<Element> maskingRules_;
  MaskingConfigurationState state_ = MaskingConfigurationState::open;
};

// One class condition: instances of `conditionClass` (or its subclasses) match, all of them when
// there are no checks, else when one check holds.
using MaskingCheck = std::function<bool(const platform::Id&)>;
struct MaskingViewConditions {
  platform::Class* conditionClass = nullptr;
  std::optional<std::vector<MaskingCheck>> additionalChecks;
};

// The class conditions of a rule set. The app's thread rebuilds the list while the capture matches
// on main: a rebuild makes a new list and swaps it in whole; matching runs over the list it took.
// The flavour and the SwiftUI switch are read at the rebuild.
class MaskingViewConditionsWrapper {
 public:
  explicit MaskingViewConditionsWrapper(SessionReplayFlagsProvider flags) : flags_(flags) {}

  // Replaces the list by the conditions of `rules`.
  void registerConditions(const std::set<MaskingRule>& rules);
  // True when `object` is a runtime object that matches a condition; false for null.
  bool matchesMaskingCondition(const platform::Id& object) const;
  // The list in use.
  std::shared_ptr<const std::vector<MaskingViewConditions>> maskingConditions() const;

 private:
  SessionReplayFlagsProvider flags_;
  mutable std::mutex lock_;
  std::shared_ptr<const std::vector<MaskingViewConditions>> conditions_ =
      std::make_shared<const std::vector<MaskingViewConditions>>();
};

// The conditions one rule adds to `list`, merged by class (a class keeps one entry).
void addConditions(std::vector<MaskingViewConditions>& list, MaskingRule rule,
                   const std::string& flavor, bool swiftUIInstrumentation);
void addCondition(std::vector<MaskingViewConditions>& list, platform::Class* conditionClass,
                  std::optional<std::vector<MaskingCheck>> additionalChecks);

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

// What the app hides in screenshots: a level fixed at creation, the enabled rules (each change
// rebuilds the class conditions), the identifiers to mask and those exempt from class masking,
// and a lock nothing undoes. Only a `custom` configuration changes, and its lists are the only
// ones that take effect. One lock guards the three containers: the app changes them on its thread
// while captures read them on main.
class MaskingConfiguration final : public MasklistDataSource, public NonMasklistDataSource {
 public:
  explicit MaskingConfiguration(MaskingLevelType maskingLevelType);
  // initWithMaskingLevelType:: an unknown level gives maskAll.
  static std::shared_ptr<MaskingConfiguration> initWithMaskingLevelType(std::int64_t rawLevel);

  MaskingConfiguration(const MaskingConfiguration&) = delete;
  MaskingConfiguration& operator=(const MaskingConfiguration&) = delete;

  MaskingLevelType maskingLevelType() const { return maskingLevelType_; }
  // Copies of the containers.
  MaskingRulesContainer<MaskingRule> maskingRulesContainer() const;
  MaskingRulesContainer<std::string> maskedViewIdContainer() const;
  MaskingRulesContainer<std::string> nonMaskedViewIdContainer() const;
  const MaskingViewConditionsWrapper& maskingConditionsWrapper() const { return wrapper_; }

  // Each throws MaskingConfigurationError: notCustomConfiguration on any level but custom (checked
  // first), maskingConfigurationLocked (with one SEVERE line "Trying to modify a locked
  // configuration") on a locked container. Nothing changes when one is thrown.
  void add(MaskingRule rule);
  void addAllRules();
  void remove(MaskingRule rule);
  void removeAllRules();
  void addMaskedView(const std::vector<std::string>& viewIds);
  void addNonMaskedView(const std::vector<std::string>& viewIds);
  void removeMaskedView(const std::vector<std::string>& viewIds);
  void removeNonMaskedView(const std::vector<std::string>& viewIds);

  // The selector forms: true on success; on failure false, with the error stored through `error`
  // when it is not null. An unknown rule changes nothing and answers ValidationError.invalidInput.
  using ErrorOut = std::optional<platform::NSError>*;
  bool addWithRule(std::int64_t rawRule, ErrorOut error);
  bool addAllRulesAndReturnError(ErrorOut error);
  bool removeWithRule(std::int64_t rawRule, ErrorOut error);
  bool removeAllRulesAndReturnError(ErrorOut error);
  bool addMaskedViewWithViewIds(const std::vector<std::string>& viewIds, ErrorOut error);
  bool addNonMaskedViewWithViewIds(const std::vector<std::string>& viewIds, ErrorOut error);
  bool removeMaskedViewWithViewIds(const std::vector<std::string>& viewIds, ErrorOut error);
  bool removeNonMaskedViewWithViewIds(const std::vector<std::string>& viewIds, ErrorOut error);

  // True while none of the three containers is locked.
  bool isOpen() const;
  // Locks the three containers for good.
  void lock();

  // The identifiers to mask, and those exempt from class masking: the lists at level custom,
  // empty sets at any other level.
  std::set<std::string> getMasklist() const override;
  std::set<std::string> getNonMasklist() const override;
  bool matchesMaskingCondition(const platform::Id& viewOrLayer) const override;

 private:
  enum class RuleChange { add, remove, addAll, removeAll };
  void changeRules(RuleChange change, MaskingRule rule);
  void changeViewIds(MaskingRulesContainer<std::string>& container,
                     const std::vector<std::string>& viewIds, bool insert);
  void requireCustom() const;

  MaskingViewConditionsWrapper wrapper_;
  mutable std::mutex lock_;
  MaskingRulesContainer<std::string> maskedViewIdContainer_;
  MaskingRulesContainer<std::string> nonMaskedViewIdContainer_;
  MaskingRulesContainer<MaskingRule> maskingRulesContainer_;
  const MaskingLevelType maskingLevelType_;
};

}  // namespace qvx::replay
