#include "platform/uikit/ui_control.h"

#include "platform/uikit/uikit_image.h"

namespace platform {

QVX_DEFINE_CLASS(UIControl, "UIControl", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UITableViewCell, "UITableViewCell", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UICollectionViewCell, "UICollectionViewCell", UIView) { builder.image(kUIKitImagePath); }

}  // namespace platform
