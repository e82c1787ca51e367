#pragma once

// The UIKit stand-in: application and lifecycle, device, screen, windows, view controllers and
// their containers. Objects are runtime objects made through runtime-dispatched initialisers:
//   UIApplication::sharedApplication() / UIApplication::main(principal, delegateClass)
//   UIWindow::make(), UIView::make(frame), UIViewController::make(cls),
//   UINavigationController::make(root), UITabBarController::make(), UISplitViewController::make()

#include "platform/uikit/ca_layer.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_alert_controller.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_control.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_device.h"
#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_page_view_controller.h"
#include "platform/uikit/ui_responder.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_screen.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_transition.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"
#include "platform/uikit/uikit_image.h"
