/*
 * Shows a captured screenshot briefly in a window of its own, as a debugging aid. showOverlay
 * filters the calls and moves to the main queue, where presentOverlay builds the window, fills it
 * and animates it away.
 */
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"

#include "platform/dispatch/dispatch_queue.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_scene.h"

namespace qvx::replay {

using platform::UIColor;

void ScreenshotDebugToolImpl::showOverlay(const std::optional<platform::Bytes>& imageData,
                                          const UIViewMetadata& viewMetadata) {
  if (!imageData) return;
  const SessionReplayFlagsProvider switches;
  if (!switches.shouldDebugMask() && !switches.shouldDebugFrameHighlight()) return;
  // Image and metadata are copied into the block, since the caller's references may be gone when
  // it runs.
  platform::DispatchQueue::main()->async(
      [this, data = *imageData, metadata = viewMetadata] { presentOverlay(data, metadata); });
}

void ScreenshotDebugToolImpl::presentOverlay(const platform::Bytes& imageData,
                                             const UIViewMetadata& viewMetadata) {
  auto window = makeOverlayWindow();
  const auto frame = platform::CGRectMake(viewMetadata.x(), viewMetadata.y(),
                                          viewMetadata.width(), viewMetadata.height());
  // Read again, as the switches may have changed while the block was queued. Each one adds its own
  // view, so either pointer can stay null.
  const SessionReplayFlagsProvider switches;
  std::shared_ptr<platform::UIImageView> imageView;
  std::shared_ptr<platform::UIView> frameView;
  if (switches.shouldDebugMask()) {
    imageView = platform::UIImageView::make(platform::UIImage::imageWithData(imageData), frame);
    window->addSubview(imageView);
  }
  // Added after the image, so the border lies on top of it.
  if (switches.shouldDebugFrameHighlight()) {
    frameView = makeFrameHighlightView(frame);
    window->addSubview(frameView);
  }
  window->setHidden(false);
  // The closures hold the window and its views, which keeps them alive until the animation has
  // ended.
  platform::UIView::animateWithDuration(
      0.6, 0.0, 0,
      [imageView, frameView] {
        if (imageView) {
          imageView->setTransform(platform::CGAffineTransformMakeScale(0.96, 0.96));
          imageView->setAlpha(0);
        }
        if (frameView) frameView->setAlpha(0);
      },
      [window](bool) { window->removeFromSuperview(); });
}

std::shared_ptr<platform::UIWindow> ScreenshotDebugToolImpl::makeOverlayWindow() const {
  const auto scenes = platform::UIApplication::sharedApplication()->connectedScenes();
  if (!scenes.empty()) {
    // Only the first scene is looked at; if it isn't a window scene, the code below makes a window
    // without one.
    if (auto scene = std::dynamic_pointer_cast<platform::UIWindowScene>(scenes.front())) {
      return platform::UIWindow::makeWithWindowScene(scene);
    }
  }
  // Both the data source and its key window may be missing.
  const auto current = imageDataSource_ ? imageDataSource_->keyWindow() : nullptr;
  auto window = platform::UIWindow::make();
  window->setFrame(current ? current->frame() : platform::CGRectZero);
  return window;
}

std::shared_ptr<platform::UIView> ScreenshotDebugToolImpl::makeFrameHighlightView(
    platform::CGRect frame) {
  auto view = platform::UIView::make(frame);
  view->setBackgroundColor(UIColor::clearColor());
  view->layer()->setBorderColor(UIColor::redColor());
  view->layer()->setBorderWidth(5.0);
  return view;
}

}  // namespace qvx::replay
