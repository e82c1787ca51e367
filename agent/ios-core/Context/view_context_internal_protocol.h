#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace qvx {

// A view of the session as the event pipeline sees it.
struct ViewInfo {
  std::string viewId;
  std::optional<std::string> viewName;
  std::optional<std::string> detectedViewName;
};

// Folds an event's error characteristics into the current view's error counters; does not change
// the attributes.
class ViewSummarizer {
 public:
  virtual ~ViewSummarizer() = default;
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
};

// The view context as the event pipeline asks it. Provided by the view context.
class ViewContextInternalProtocol {
 public:
  virtual ~ViewContextInternalProtocol() = default;
  // The view that was current at the agent time in milliseconds since 1970, or nothing.
  virtual std::optional<ViewInfo> viewAt(std::int64_t timestampMillis) = 0;
  // The current view's summarizer; null when there is none.
  virtual std::shared_ptr<ViewSummarizer> summarizer() = 0;
};

// Stands in until the view context is built: no views, no summarizer.
class ViewContextPlaceholder final : public ViewContextInternalProtocol {
 public:
  std::optional<ViewInfo> viewAt(std::int64_t) override { return std::nullopt; }
  std::shared_ptr<ViewSummarizer> summarizer() override { return nullptr; }
};

}  // namespace qvx
