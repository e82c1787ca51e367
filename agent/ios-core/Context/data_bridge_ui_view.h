#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_view.h"

namespace qvx {

// The invisible platform view laid over an instrumented SwiftUI view: the view's path among the
// instrumented views, its component and names, and those of the nearest enclosing responder. The
// touch path finds it in the window by its class (runtime name "DataBridgeUIView").
class DataBridgeUIView : public platform::UIView {
  QVX_OBJECT(DataBridgeUIView)
 public:
  // alloc + init (both initialisers clear the fields first).
  static std::shared_ptr<DataBridgeUIView> make();

  std::optional<std::string> pathInfo;
  std::optional<std::string> component;
  std::optional<std::string> responderPathInfo;
  std::optional<std::string> responderComponent;
  std::optional<std::string> name;
  std::optional<std::string> responderName;
  std::optional<std::string> accessibilityId;

 protected:
  DataBridgeUIView() = default;

 private:
  void clearFields();
};

}  // namespace qvx
