#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvx {

// The view context as the classic core and the public interface see it (start and stop a named
// view), and the record types that views, summaries and user actions share. The one
// implementation is ViewContextService (view_context_service.h).
class ViewContext {
 public:
  // One view: made only by the view context and never changed afterwards, handed around by
  // reference. At least one of the two names is present.
  class Context {
   public:
    Context(std::optional<std::string> viewName, std::optional<std::string> detectedViewName,
            std::string viewId, std::int64_t viewSequence)
        : viewName_(std::move(viewName)),
          detectedViewName_(std::move(detectedViewName)),
          viewId_(std::move(viewId)),
          viewSequence_(viewSequence) {}
    // The name the app or the hybrid layer gave.
    const std::optional<std::string>& viewName() const { return viewName_; }
    // The name the agent found (a view-controller class name, a SwiftUI path).
    const std::optional<std::string>& detectedViewName() const { return detectedViewName_; }
    // 16 lowercase hexadecimal characters.
    const std::string& viewId() const { return viewId_; }
    // 1 for the first view of the session.
    std::int64_t viewSequence() const { return viewSequence_; }

   private:
    const std::optional<std::string> viewName_;
    const std::optional<std::string> detectedViewName_;
    const std::string viewId_;
    const std::int64_t viewSequence_;
  };

  // One entry of the view history; times in seconds since 1970 on the agent clock. No end: the
  // view has not ended.
  struct ViewRecord {
    std::shared_ptr<const Context> context;
    double startedAt = 0;
    std::optional<double> endedAt;
  };

  virtual ~ViewContext() = default;
  // Starts a new current view, as a manual navigation, with the view name or the detected name
  // (either may be absent).
  virtual void startView(const std::optional<std::string>& viewName,
                         const std::optional<std::string>& detectedViewName) = 0;
  // Ends the current view.
  virtual void stopView() = 0;
};

}  // namespace qvx
