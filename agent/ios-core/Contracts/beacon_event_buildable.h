#pragma once

#include <string_view>
#include <utility>

#include "agent/ios-core/Contracts/dispatch_type.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// An event of the core module before enrichment: its attributes, the app's custom attributes and
// how urgently it travels.
class BeaconEventBuildable {
 public:
  virtual ~BeaconEventBuildable() = default;
  virtual platform::ValueDict attributes() const = 0;
  virtual platform::ValueDict customAttributes() const = 0;
  virtual DispatchType dispatchType() const = 0;

  // The same two dictionaries for the one owner of the event, which reads it no more: an event
  // that keeps them hands them over, any other answers copies.
  virtual platform::ValueDict takeAttributes() { return attributes(); }
  virtual platform::ValueDict takeCustomAttributes() { return customAttributes(); }
  // Whether the attributes hold the Boolean true under the key (1 and "true" do not count).
  virtual bool attributeIsTrue(std::string_view key) const;
};

// An event that keeps its attributes and custom attributes as dictionaries, made when it is
// built: reads of a single key and the hand-over to its one owner copy nothing.
class StoredAttributesEvent : public BeaconEventBuildable {
 public:
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  platform::ValueDict takeAttributes() override { return std::move(attributes_); }
  platform::ValueDict takeCustomAttributes() override { return std::move(customAttributes_); }
  bool attributeIsTrue(std::string_view key) const override;

 protected:
  StoredAttributesEvent(platform::ValueDict attributes, platform::ValueDict customAttributes)
      : attributes_(std::move(attributes)), customAttributes_(std::move(customAttributes)) {}

  platform::ValueDict attributes_;
  platform::ValueDict customAttributes_;
};

// The event's attributes with every custom attribute added whose key they lack (the agent's value
// wins on a key in both).
platform::ValueDict combinedAttributes(const BeaconEventBuildable& event);

// An event reported by the classic core: the wrapped event with the marker
// "qv.support.is_legacy_api_reported" = true, which the wrapped attributes cannot override.
class LegacyBeaconEventBuildable final : public StoredAttributesEvent {
 public:
  explicit LegacyBeaconEventBuildable(const BeaconEventBuildable& event);
  DispatchType dispatchType() const override { return dispatchType_; }

 private:
  DispatchType dispatchType_;
};

}  // namespace qvx
