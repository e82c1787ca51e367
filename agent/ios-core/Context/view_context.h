#pragma once

#include <optional>
#include <string>

namespace qvx {

// The core module's current view. Stands in with empty bodies until the view context lands.
class ViewContext {
 public:
  virtual ~ViewContext() = default;
  // Starts a new current view with the view name or the detected name (either may be absent).
  virtual void startView(const std::optional<std::string>& viewName,
                         const std::optional<std::string>& detectedViewName) {
    (void)viewName;
    (void)detectedViewName;
  }
  virtual void stopView() {}
};

}  // namespace qvx
