#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Context/view_summarizer.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

// Seconds as whole milliseconds, the fraction dropped; saturates at the 64-bit range, NaN gives 0.
std::int64_t millisecondsFromSeconds(double seconds);

// The summary of one ended view. Attributes are built on first read and kept: an event that
// nobody reads costs no dictionary.
class ViewSummaryEvent final : public BeaconEventBuildable {
 public:
  ViewSummaryEvent(ViewSummary viewSummary, std::shared_ptr<const ViewContext::Context> context)
      : viewSummary_(std::move(viewSummary)), context_(std::move(context)) {}
  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }
  const ViewSummary& viewSummary() const { return viewSummary_; }
  const std::shared_ptr<const ViewContext::Context>& context() const { return context_; }

 private:
  void buildAttributes() const;

  ViewSummary viewSummary_;
  std::shared_ptr<const ViewContext::Context> context_;
  mutable std::once_flag built_;
  mutable platform::ValueDict attributes_;
};

// The app going to the background (or coming back), with the view it left.
class VisibilityChangeEvent final : public BeaconEventBuildable {
 public:
  enum class State { foreground, background };
  static const char* rawValue(State state);
  // Only the two exact texts.
  static std::optional<State> stateFromRawValue(const std::string& text);

  VisibilityChangeEvent(State visibilityState, std::optional<std::string> detectedViewName,
                        std::optional<std::string> viewName, std::int64_t viewSequence);
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }
  State visibilityState() const { return visibilityState_; }

 private:
  State visibilityState_;
  platform::ValueDict attributes_;
};

}  // namespace qvx
