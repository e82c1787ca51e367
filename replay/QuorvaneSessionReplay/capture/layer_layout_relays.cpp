/*
 * Tells registered closures about CALayer layout passes by exchanging layoutSublayers with an
 * added method that runs the layer's own layout and then the closures. addLayoutRelay() adds the
 * methods, asks the install handed over through setLayerExchangeInstall() for the exchange, and
 * then stores the closure under a new token. The relay list has no lock and belongs to the main
 * thread, while the install sits behind a mutex.
 */
#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"

#include <mutex>
#include <utility>
#include <vector>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/time/clock.h"
#include "platform/uikit/ca_layer.h"

namespace qvx::replay {

namespace layer_layout_impl {

struct Relay {
  LayoutRelayToken token;
  std::function<void()> relay;
};

// Touched on the main thread only.
std::vector<Relay>& relays() {
  static std::vector<Relay> registered;
  return registered;
}
// Raised before use, so the first token is 1 and 0 can stand for no relay.
LayoutRelayToken lastToken = 0;

// The install handed by the registry (never destroyed: relays may be added while the process
// exits).
struct HandedInstall {
  std::mutex lock;
  LayerExchangeInstall install;
};

HandedInstall& handedInstall() {
  static auto* const handed = new HandedInstall();
  return *handed;
}

void runRelays() {
  // A copy: a relay may add or remove relays.
  const std::vector<Relay> snapshot = relays();
  // An entry removed by an earlier relay of this pass is still called; the copy keeps its closure
  // and captured values alive until the loop ends.
  for (const auto& entry : snapshot) entry.relay();
}

}  // namespace layer_layout_impl

double mediaTimeMs() { return static_cast<double>(platform::machTimeNow()) / 1e6; }

void setLayerExchangeInstall(LayerExchangeInstall install) {
  auto& handed = layer_layout_impl::handedInstall();
  std::lock_guard guard(handed.lock);
  handed.install = std::move(install);
}

LayoutRelayToken addLayoutRelay(std::function<void()> relay) {
  // The methods must be on the class before the install is asked to exchange them by selector.
  addLayerHookMethods();
  platform::Class* cls = platform::CALayer::staticClass();
  LayerExchangeInstall install;
  {
    auto& handed = layer_layout_impl::handedInstall();
    std::lock_guard guard(handed.lock);
    // Copied under the lock and called after its release, so an install that itself calls
    // setLayerExchangeInstall() does not deadlock.
    install = handed.install;
  }
  if (install) {
    install(cls, {{QVX_SEL("layoutSublayers"), cls}}, {{QVX_SEL("qvLayoutSublayers"), cls}});
  }
  const LayoutRelayToken token = ++layer_layout_impl::lastToken;
  layer_layout_impl::relays().push_back({token, std::move(relay)});
  return token;
}

void removeLayoutRelay(LayoutRelayToken token) {
  std::erase_if(layer_layout_impl::relays(),
                [token](const layer_layout_impl::Relay& entry) { return entry.token == token; });
}

std::size_t layoutRelayCount() { return layer_layout_impl::relays().size(); }

void addLayerHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Class* cls = platform::CALayer::staticClass();
    const platform::Sel backup = platform::sel_registerName("backUp_CALayer_layoutSublayers");
    qvx::addTwinMethod<void>(cls, QVX_SEL("qvLayoutSublayers"), qvx::BackupSelector{backup},
                             [backup](platform::Object& self) {
                               // Runs first and on whatever thread the layout happens, so the
                               // layer is laid out even when no relay is told.
                               self.send<void>(backup);
                               // The thread test comes before relays() is read, because a layout
                               // on another thread must not touch the unlocked list.
                               if (!platform::Thread::isMainThread() ||
                                   layer_layout_impl::relays().empty()) {
                                 return;
                               }
                               layer_layout_impl::runRelays();
                             });
  });
}

}  // namespace qvx::replay
