#pragma once

#include "platform/runtime/object.h"

namespace qvx::replay {

// The views whose delegate the replay wraps in a ProxyDelegate (DelegateOwnerView): scroll views
// (the web view's "WKScrollView" included), map views and web views. Their real delegate is read
// and set through the replaced getter and setter (the backUp_ methods), so the app never sees the
// proxy. Main thread.

// The platform's own delegates, never wrapped: an object whose class is named exactly
// "WKScrollViewDelegateForwarder" or "_UIDatePickerCalendarTimeWheel" (case-sensitive).
bool isExcludedDelegateClass(const platform::Id& object);
// Scroll views left alone: classes named exactly "UIFieldEditor", "UIWebOverflowScrollView" or
// "UIPickerTableView", or beginning with "UIK".
bool isExcludedScrollView(const platform::Object& view);
// Map views left alone: classes beginning with "UIK".
bool isExcludedMapView(const platform::Object& view);

// Whether `view` is a scroll, map or web view.
bool isDelegateOwnerView(const platform::Object& view);
// The view's real delegate (navigation delegate for a web view), through the replaced getter.
platform::Id currentDelegate(const platform::Object& view);
// Sets the view's real delegate through the replaced setter.
void replaceDelegate(const platform::Object& view, const platform::Id& delegate);
// The real delegate is the view's own attached proxy; true for a view that owns no delegate.
bool isProxyDelegateInstalled(const platform::Object& view);
// Attaches a proxy when the view has none, takes the real delegate as the proxy's original
// (unless the proxy already is the real delegate) and makes the proxy the real delegate.
void installProxyDelegate(const platform::Object& view);

// The capture logic the view keeps (ScrollLogic, MapLogic or WebViewLogic), or null.
platform::Id viewCaptureLogic(const platform::Object& view);

// Adds the hook methods (qv… replacements, their backUp_ placeholders and the instrument, set and
// get methods they send) to UIScrollView, MKMapView and WKWebView. Once per process; the engine
// installs them.
void addDelegateOwnerHookMethods();

}  // namespace qvx::replay
