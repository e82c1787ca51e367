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

// The current view as app-start measurement reads it.
struct CurrentViewContext {
  std::int64_t viewSequence = 0;  // numbers the views of the session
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
  // The current view, or nothing (the default: none).
  virtual std::optional<CurrentViewContext> getCurrentContext() { return std::nullopt; }
};

// Stands in until the view context is built: no views, no summarizer.
class ViewContextPlaceholder final : public ViewContextInternalProtocol {
 public:
  std::optional<ViewInfo> viewAt(std::int64_t) override { return std::nullopt; }
  std::shared_ptr<ViewSummarizer> summarizer() override { return nullptr; }
};

}  // namespace qvx
