/*
 * Registers the responder class, whose nextResponder answers null until a subclass overrides it.
 */
#include "platform/uikit/ui_responder.h"

namespace platform {

QVX_DEFINE_CLASS(UIResponder, "UIResponder", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("nextResponder", [](Object&) -> Id { return nullptr; });
}

}  // namespace platform
