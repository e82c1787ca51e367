#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/values/value.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"

namespace qvx::replay {

// The developer overlay: with mask debugging or frame highlighting switched on, each captured
// screenshot is shown for a moment where it was taken from, then shrinks and fades away.
class ScreenshotDebugTool {
 public:
  virtual ~ScreenshotDebugTool() = default;
  virtual void showOverlay(const std::optional<platform::Bytes>& imageData,
                           const UIViewMetadata& viewMetadata) = 0;
  virtual void presentOverlay(const platform::Bytes& imageData,
                              const UIViewMetadata& viewMetadata) = 0;
};

class ScreenshotDebugToolImpl final : public ScreenshotDebugTool {
 public:
  ScreenshotDebugToolImpl(std::shared_ptr<ImageDataSourceProtocol> imageDataSource,
                          SessionReplayFlagsProvider flags)
      : imageDataSource_(std::move(imageDataSource)), flags_(flags) {}

  // Nothing without image data or with both switches off; otherwise presentOverlay on the main
  // queue. The switches are read from the configuration properties at each call.
  void showOverlay(const std::optional<platform::Bytes>& imageData,
                   const UIViewMetadata& viewMetadata) override;
  // Main thread: a window with the image (mask debugging) and a red frame (frame highlighting) at
  // the metadata's rectangle, animated out over 0.6 s (alpha 0, the image scaled to 0.96) and then
  // removed.
  void presentOverlay(const platform::Bytes& imageData,
                      const UIViewMetadata& viewMetadata) override;
  // A window on the first connected scene when that is a window scene, else one with the frame of
  // the capture window (the zero rectangle without one).
  std::shared_ptr<platform::UIWindow> makeOverlayWindow() const;
  // A clear view with a red border of width 5.0.
  static std::shared_ptr<platform::UIView> makeFrameHighlightView(platform::CGRect frame);

 private:
  std::shared_ptr<ImageDataSourceProtocol> imageDataSource_;
  SessionReplayFlagsProvider flags_;
};

}  // namespace qvx::replay
