#include "replay/QuorvaneSessionReplay/assembly/hooks/delegate_owner_views.h"

#include <mutex>
#include <string>
#include <string_view>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/mapkit/mk_map_view.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/scroll_map_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

namespace delegate_owner_impl {

using platform::Class;
using platform::Id;
using platform::Object;
using platform::Sel;

const char kViewCaptureLogicKey = 0;

enum class OwnerKind { none, scrollView, wkScrollView, mapView, webView };

OwnerKind ownerKind(const Object& view) {
  if (dynamic_cast<const platform::UIScrollView*>(&view) != nullptr) {
    return typeName(view) == "WKScrollView" ? OwnerKind::wkScrollView : OwnerKind::scrollView;
  }
  if (dynamic_cast<const platform::MKMapView*>(&view) != nullptr) return OwnerKind::mapView;
  if (dynamic_cast<const platform::WKWebView*>(&view) != nullptr) return OwnerKind::webView;
  return OwnerKind::none;
}

// The replaced getter and setter of each kind.
struct OriginalAccessors {
  const char* getter;
  const char* setter;
};
OriginalAccessors originalAccessors(OwnerKind kind) {
  switch (kind) {
    case OwnerKind::scrollView:
      return {"backUp_UIScrollView_delegate", "backUp_UIScrollView_setDelegate:"};
    case OwnerKind::wkScrollView:
      return {"backUp_WKScrollView_delegate", "backUp_WKScrollView_setDelegate:"};
    case OwnerKind::mapView:
      return {"backUp_MKMapView_delegate", "backUp_MKMapView_setDelegate:"};
    case OwnerKind::webView:
      return {"backUp_WKWebView_navigationDelegate", "backUp_WKWebView_setNavigationDelegate:"};
    case OwnerKind::none:
      break;
  }
  return {nullptr, nullptr};
}

Id sendGetter(const Object& view, const char* selector) {
  return platform::msgSend<Id>(&view, Sel::named(selector));
}
void sendSetter(const Object& view, const char* selector, const Id& delegate) {
  platform::msgSend<void>(&view, Sel::named(selector), delegate);
}

void attachLogic(const Object& view, const Id& logic) {
  platform::objc_setAssociatedObject(view.self(), &kViewCaptureLogicKey, logic,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// Proxy, scroll logic on the view and in the proxy's listeners; excluded views are left alone.
void instrumentScrollView(const Object& view) {
  if (isExcludedScrollView(view)) return;
  installProxyDelegate(view);
  auto logic = Assembly::shared().trackersFactory()->makeScrollLogic();
  attachLogic(view, logic);
  if (const auto proxy = ProxyDelegate::proxyDelegate(view.self())) {
    proxy->delegates().addListener(logic);
  }
}

void instrumentMapView(const Object& view) {
  if (isExcludedMapView(view)) return;
  installProxyDelegate(view);
  auto logic = Assembly::shared().trackersFactory()->makeMapLogic();
  attachLogic(view, logic);
  if (const auto proxy = ProxyDelegate::proxyDelegate(view.self())) {
    proxy->delegates().addListener(logic);
  }
}

void instrumentWebView(const Object& view) {
  installProxyDelegate(view);
  const auto webView = std::dynamic_pointer_cast<platform::UIView>(view.self());
  // The wiring joins the logic to the proxy's listeners and to the view-controller fan-out.
  attachLogic(view, Assembly::shared().makeWebViewLogic(webView));
}

// setScroll:, setMap: and setWKScrollViewDelegate: (without the exclusion test).
void setThroughProxy(const Object& view, const Id& delegate, const char* originalSetter,
                     bool honourExcludedDelegates) {
  if (std::dynamic_pointer_cast<ProxyDelegate>(delegate)) return;  // never a proxy behind a proxy
  if (!isProxyDelegateInstalled(view) ||
      (honourExcludedDelegates && isExcludedDelegateClass(delegate))) {
    sendSetter(view, originalSetter, delegate);
    return;
  }
  if (const auto proxy = ProxyDelegate::proxyDelegate(view.self())) {
    proxy->setOriginalDelegate(delegate);
  }
}

// getScrollDelegate and getMapDelegate: a view made before the hooks, whose real delegate is not
// wrapped yet, is instrumented on this first read.
Id getThroughProxy(const Object& view, bool excluded, const char* originalGetter,
                   const char* instrument) {
  if (excluded) return sendGetter(view, originalGetter);
  if (!isProxyDelegateInstalled(view)) {
    const Id real = sendGetter(view, originalGetter);
    if (real && !isExcludedDelegateClass(real)) platform::msgSend<void>(&view, Sel::named(instrument));
  }
  const auto proxy = ProxyDelegate::proxyDelegate(view.self());
  return proxy ? proxy->originalDelegate() : nullptr;
}

void addSetterTwin(Class* cls, const char* className, const char* original, const char* twin,
                   const char* forwardedTo) {
  const Sel forward = Sel::named(forwardedTo);
  qvx::addTwinMethod<void, Id>(cls, Sel::named(twin),
                               qvx::BackupSelector{replayBackupNamed(className, original)},
                               [forward](Object& self, Id delegate) {
                                 self.send<void>(forward, delegate);
                               });
}

void addGetterTwin(Class* cls, const char* className, const char* original, const char* twin,
                   const char* forwardedTo) {
  const Sel forward = Sel::named(forwardedTo);
  qvx::addTwinMethod<Id>(cls, Sel::named(twin),
                         qvx::BackupSelector{replayBackupNamed(className, original)},
                         [forward](Object& self) { return self.send<Id>(forward); });
}

void addScrollViewMethods() {
  Class* cls = platform::UIScrollView::staticClass();
  addViewInitialiserTwins(cls, "UIScrollView", "instrumentScrollView");
  addSetterTwin(cls, "UIScrollView", "setDelegate:", "qvSetDelegate:", "setScroll:");
  addGetterTwin(cls, "UIScrollView", "delegate", "qvGetDelegate", "getScrollDelegate");
  // The web view's scroll view has its own accessors; their replacements live here too.
  addSetterTwin(cls, "WKScrollView", "setDelegate:", "qvSetWkWebViewScrollViewDelegate:",
                "setWKScrollViewDelegate:");
  addGetterTwin(cls, "WKScrollView", "delegate", "qvGetWkWebViewScrollViewDelegate",
                "getWKScrollViewDelegate");
  platform::addMethod(cls, "instrumentScrollView", [](Object& self) { instrumentScrollView(self); });
  platform::addMethod(cls, "setScroll:", [](Object& self, const Id& delegate) {
    setThroughProxy(self, delegate, "backUp_UIScrollView_setDelegate:", true);
  });
  platform::addMethod(cls, "getScrollDelegate", [](Object& self) {
    return getThroughProxy(self, isExcludedScrollView(self), "backUp_UIScrollView_delegate",
                           "instrumentScrollView");
  });
  platform::addMethod(cls, "setWKScrollViewDelegate:", [](Object& self, const Id& delegate) {
    setThroughProxy(self, delegate, "backUp_WKScrollView_setDelegate:", false);
  });
  platform::addMethod(cls, "getWKScrollViewDelegate", [](Object& self) -> Id {
    if (isExcludedScrollView(self)) return sendGetter(self, "backUp_WKScrollView_delegate");
    return self.send<Id>(QVX_SEL("getScrollDelegate"));
  });
}

void addMapViewMethods() {
  Class* cls = platform::MKMapView::staticClass();
  addViewInitialiserTwins(cls, "MKMapView", "instrumentMapView");
  addSetterTwin(cls, "MKMapView", "setDelegate:", "qvSetDelegate:", "setMap:");
  addGetterTwin(cls, "MKMapView", "delegate", "qvGetDelegate", "getMapDelegate");
  platform::addMethod(cls, "instrumentMapView", [](Object& self) { instrumentMapView(self); });
  platform::addMethod(cls, "setMap:", [](Object& self, const Id& delegate) {
    setThroughProxy(self, delegate, "backUp_MKMapView_setDelegate:", true);
  });
  platform::addMethod(cls, "getMapDelegate", [](Object& self) {
    return getThroughProxy(self, isExcludedMapView(self), "backUp_MKMapView_delegate",
                           "instrumentMapView");
  });
}

void addWebViewMethods() {
  Class* cls = platform::WKWebView::staticClass();
  addInitialiserTwin<platform::CGRect, Id>(cls, "WKWebView", "initWithFrame:configuration:",
                                           "qvInitWithFrame:configuration:", "instrumentWebView");
  addInitialiserTwin<Id>(cls, "WKWebView", "initWithCoder:", "qvInitWithCoder:",
                         "instrumentWebView");
  qvx::addTwinMethod<void, Id>(
      cls, QVX_SEL("qvSetNavigationDelegate:"),
      qvx::BackupSelector{replayBackupNamed("WKWebView", "setNavigationDelegate:")},
      [](Object& self, Id delegate) {
        if (std::dynamic_pointer_cast<ProxyDelegate>(delegate)) return;
        if (!ProxyDelegate::proxyDelegate(self.self())) {
          self.send<void>(QVX_SEL("instrumentWebView"));
        }
        if (const auto proxy = ProxyDelegate::proxyDelegate(self.self())) {
          proxy->setOriginalDelegate(delegate);
        }
      });
  qvx::addTwinMethod<Id>(
      cls, QVX_SEL("qvGetNavigationDelegate"),
      qvx::BackupSelector{replayBackupNamed("WKWebView", "navigationDelegate")}, [](Object& self) -> Id {
        if (!ProxyDelegate::proxyDelegate(self.self())) {
          self.send<void>(QVX_SEL("instrumentWebView"));
        }
        if (const auto proxy = ProxyDelegate::proxyDelegate(self.self())) {
          return proxy->send<Id>(QVX_SEL("originalNavigationDelegate"));
        }
        return sendGetter(self, "backUp_WKWebView_navigationDelegate");
      });
  platform::addMethod(cls, "instrumentWebView", [](Object& self) { instrumentWebView(self); });
}

bool startsWithUIK(const platform::Object& view) {
  return std::string_view(typeName(view)).starts_with("UIK");
}

}  // namespace delegate_owner_impl

bool isExcludedDelegateClass(const platform::Id& object) {
  if (!object) return false;
  const std::string name = typeName(*object);
  return name == "WKScrollViewDelegateForwarder" || name == "_UIDatePickerCalendarTimeWheel";
}

bool isExcludedScrollView(const platform::Object& view) {
  const std::string name = typeName(view);
  return name == "UIFieldEditor" || name == "UIWebOverflowScrollView" ||
         name == "UIPickerTableView" || delegate_owner_impl::startsWithUIK(view);
}

bool isExcludedMapView(const platform::Object& view) {
  return delegate_owner_impl::startsWithUIK(view);
}

bool isDelegateOwnerView(const platform::Object& view) {
  return delegate_owner_impl::ownerKind(view) != delegate_owner_impl::OwnerKind::none;
}

platform::Id currentDelegate(const platform::Object& view) {
  const auto accessors = delegate_owner_impl::originalAccessors(delegate_owner_impl::ownerKind(view));
  return accessors.getter ? delegate_owner_impl::sendGetter(view, accessors.getter) : nullptr;
}

void replaceDelegate(const platform::Object& view, const platform::Id& delegate) {
  const auto accessors = delegate_owner_impl::originalAccessors(delegate_owner_impl::ownerKind(view));
  if (accessors.setter) delegate_owner_impl::sendSetter(view, accessors.setter, delegate);
}

bool isProxyDelegateInstalled(const platform::Object& view) {
  if (!isDelegateOwnerView(view)) return true;
  const platform::Id real = currentDelegate(view);
  const auto attached = ProxyDelegate::proxyDelegate(view.self());
  return attached && real == attached;
}

void installProxyDelegate(const platform::Object& view) {
  if (!isDelegateOwnerView(view)) return;
  auto proxy = ProxyDelegate::proxyDelegate(view.self());
  if (!proxy) {
    proxy = ProxyDelegate::make();
    ProxyDelegate::setProxyDelegate(view.self(), proxy);
  }
  const platform::Id real = currentDelegate(view);
  if (!isProxyDelegateInstalled(view)) proxy->setOriginalDelegate(real);
  replaceDelegate(view, proxy);
}

platform::Id viewCaptureLogic(const platform::Object& view) {
  return platform::objc_getAssociatedObject(view.self(), &delegate_owner_impl::kViewCaptureLogicKey);
}

void addDelegateOwnerHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    delegate_owner_impl::addScrollViewMethods();
    delegate_owner_impl::addMapViewMethods();
    delegate_owner_impl::addWebViewMethods();
  });
}

}  // namespace qvx::replay
