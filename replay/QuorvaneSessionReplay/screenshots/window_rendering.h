#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/values/value.h"
#include "platform/uikit/cg_context.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

namespace qvx::replay {

using platform::CGSize;
using platform::UIImage;

// The pixel work of a capture: a rectangle of the window drawn at one pixel per point (scale 1.0
// from the capture engine) with the masks painted over it, images composed, sizes checked, JPEG
// and PNG bytes made. Everything but the encoders runs on the main thread.

// A list of masks, painted in order.
using Masks = std::vector<std::shared_ptr<DividedRectangle>>;
// Region images with their rectangles in window coordinates, composed in insertion order.
using RegionImages = std::vector<std::pair<std::shared_ptr<UIImage>, CGRect>>;
using ImageDataCompletion = std::function<void(std::optional<platform::Bytes>)>;

// Both sides rounded up to whole points when both are in (0, ReplayLimits::kMaxRenderedSidePoints];
// otherwise none, with the line "Invalid image size: {<w>, <h>}" (Screenshot, SEVERE).
std::optional<CGSize> checkedImageSize(double width, double height);

// `rect` of `window` (window coordinates) at `size` (from checkedImageSize) and `scale`, drawn
// with drawViewHierarchyInRect: when `drawsViewHierarchy` or on iOS 26 or later, else with the
// layer's renderInContext:, then masked. None, with "Cannot take screenhot from UIWindow", when
// the context or its image cannot be had; the context is always closed.
std::shared_ptr<UIImage> windowSnapshot(const platform::UIWindow& window, CGRect rect, CGSize size,
                                        double scale, bool drawsViewHierarchy,
                                        const Masks* masks);

// Renders `rect`, cut to the window's bounds when it is wider or higher than them, and adds the
// image under the uncut rectangle. Nothing for an empty cut, a refused size or a failed snapshot.
void renderRegion(CGRect rect, const platform::UIWindow& window, const Masks* masks,
                  bool drawsViewHierarchy, double scale, RegionImages& into);
void renderRegions(const RectSet& rects, const platform::UIWindow& window, const Masks* masks,
                   bool drawsViewHierarchy, double scale, RegionImages& into);

// Paints each mask in order, all its rectangles at once, in its colour at full opacity
// (defaultMaskingColor() without colour), so nothing beneath a mask shows through. Rectangles are
// filled outwards to whole pixels.
void paintMasks(const Masks* masks, platform::CGContext* context);

// The window image with each region image laid over it at its rectangle's origin minus the
// frame's origin; none for an empty frame or a refused size.
std::shared_ptr<UIImage> composeWindowImage(const UIImage& base, const RegionImages& regions,
                                            CGRect frame, bool opaque, double scale);
// The region images laid out within `bounding`; uncovered parts stay transparent.
std::shared_ptr<UIImage> composeRegions(const RegionImages& regions, CGRect bounding);

// Encodes off the main thread: encodeJPEG on the global default queue; returns at once.
void compressImageToJPEG(std::shared_ptr<UIImage> image, double compressionQuality,
                         ImageDataCompletion completion);
// Encode on the calling thread and hand the bytes (none when the encoder gives none) to the
// completion before returning.
void encodeJPEG(const std::shared_ptr<UIImage>& image, double quality,
                const ImageDataCompletion& completion);
void encodePNG(const std::shared_ptr<UIImage>& image, const ImageDataCompletion& completion);

// The average colour of the image's 10 x 10 thumbnail over pixels whose alpha byte is 128 or
// more, each weighted by its alpha, made opaque; none when no pixel counts.
std::shared_ptr<platform::UIColor> averageColor(const UIImage& image);

}  // namespace qvx::replay
