/*
 * Turns a view into the metadata a captured event carries, converting its bounds once so that the
 * identifier and the stored coordinates come from the same frame.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"

#include <cstdint>
#include <string_view>

#include "platform/uikit/ui_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/double_text.h"

namespace qvx::replay {

std::string shortestDoubleText(double value) { return doubleText(value); }

std::string viewId(const platform::UIView& view, const platform::CGRect& frame) {
  std::string id = std::to_string(static_cast<std::int64_t>(view.hash()));
  for (double part : {frame.size.width, frame.size.height, frame.origin.x, frame.origin.y}) {
    id += shortestDoubleText(part);
  }
  return id;
}

UIViewMetadata UIViewMetadata::describing(const platform::UIView& view) {
  // A null target converts to the window's coordinates, so offsets of the views in between are
  // included.
  const platform::CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  std::optional<std::string> identifier;
  if (!view.accessibilityIdentifier().empty()) identifier = view.accessibilityIdentifier();
  // The free function is qualified because plain viewId here would name the accessor. The
  // constructor takes height before width.
  return UIViewMetadata(std::move(identifier), replay::viewId(view, frame), frame.size.height,
                        frame.size.width, frame.origin.x, frame.origin.y);
}

}  // namespace qvx::replay
