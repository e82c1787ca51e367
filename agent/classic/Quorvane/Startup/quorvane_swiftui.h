#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_custom_names.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/object.h"

namespace qvx {

class QVXAction;

// What the build-time instrumentor of a SwiftUI app calls: a view will appear, a view
// disappeared, a tap. Class methods only, on the main thread.
class QuorvaneSwiftUI {
 public:
  QuorvaneSwiftUI() = delete;

  static void swiftUIViewWillAppear(const platform::ValueDict& values, const std::string& viewName,
                                    const platform::Id& view, const platform::Id& lifecycleKey,
                                    bool createAction);
  static void swiftUIViewDidDisappear(const platform::Id& view, const std::string& viewName,
                                      const platform::Id& lifecycleKey);
  static void stopViewContextFor(const std::string& viewName);
  static std::shared_ptr<QVXAction> createActionIfNeededForSwiftUIView(
      const platform::Id& view, const std::string& viewName, const platform::Id& lifecycleKey,
      bool createAction, const platform::ValueDict& values);
  // "Touch on <label>" with every value reported into it.
  static std::shared_ptr<QVXAction> touchActionWith(const platform::ValueDict& values,
                                                    bool delayTimeout = false);
  static void report(const platform::ValueDict& values, const std::shared_ptr<QVXAction>& action);
  static void handleTapWith(const platform::ValueDict& values);
  static int32_t leaveActionIncludingAutoUserActionsWith(const std::shared_ptr<QVXAction>& action);

  // The names of the SwiftUI views that appeared and have not disappeared, the latest last.
  static std::vector<std::string> viewContextStack();
};

}  // namespace qvx
