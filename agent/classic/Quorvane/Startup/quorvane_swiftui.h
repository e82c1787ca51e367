#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "platform/runtime/object.h"

namespace platform {
class UICollectionViewCell;
class UIControl;
class UITableViewCell;
}  // namespace platform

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

// The app's own names for its elements, which the automatic user-action naming prefers. The
// name is cut to 250 characters; none removes it.
void qvxCustomControlName(const std::shared_ptr<platform::UIControl>& control,
                          const std::optional<platform::Value>& name);
void qvxCustomCellName(const std::shared_ptr<platform::UITableViewCell>& cell,
                       const std::optional<platform::Value>& name);
void qvxCustomCellName(const std::shared_ptr<platform::UICollectionViewCell>& cell,
                       const std::optional<platform::Value>& name);
// The custom name attached to an element (of any of the three kinds), none when there is none.
std::optional<std::string> qvxCustomNameOf(const platform::Id& element);
// The custom name attached to a control, a table cell or a collection cell, the empty text
// included; none when none is attached.
enum class QVXCustomNameKind { control, tableCell, collectionCell };
std::optional<std::string> qvxAttachedCustomName(const platform::Object* element,
                                                 QVXCustomNameKind kind);

}  // namespace qvx
