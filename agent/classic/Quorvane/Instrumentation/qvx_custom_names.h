#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"
#include "platform/runtime/object.h"

namespace platform {
class UICollectionViewCell;
class UIControl;
class UITableViewCell;
}  // namespace platform

namespace qvx {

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
