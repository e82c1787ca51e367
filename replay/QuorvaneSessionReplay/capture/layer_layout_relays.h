#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx::replay {

// The layer-layout relays: closures told of every layoutSublayers of any CALayer on the main
// thread, after the layer's own layout. Registered only while someone listens (a settle wait, or
// UI-change capture in the foreground); with none the hook costs a main-thread test and an empty
// check. Relays run from a copy of the registry, in insertion order (nothing relies on it): one
// added or removed while relays run takes effect from the next layout pass. Main thread.

using LayoutRelayToken = std::uint64_t;

// The media clock (CACurrentMediaTime) in milliseconds, taken from its nanoseconds so that whole
// milliseconds stay whole and differences are exact.
double mediaTimeMs();

// The class-level install of the replay's engine (its SwizzlingProtocol::swizzleMe), through which
// the relays install the CALayer exchange; handed by the replay's registry when the library is
// loaded. Without one the exchange is not installed and the relays are never told.
using LayerExchangeInstall =
    std::function<void(platform::Class*, const std::vector<qvx::SwizzledMethod>&,
                       const std::vector<qvx::SwizzledMethod>&)>;
void setLayerExchangeInstall(LayerExchangeInstall install);

// Registers `relay` and has the CALayer exchange installed (once per process; a failed attempt
// is tried again at the next registration). Answers the relay's token, never 0.
LayoutRelayToken addLayoutRelay(std::function<void()> relay);
// Removes the relay under `token`; nothing when absent.
void removeLayoutRelay(LayoutRelayToken token);
std::size_t layoutRelayCount();

// Adds CALayer's qvLayoutSublayers and its backUp_CALayer_layoutSublayers placeholder. Once per
// process.
void addLayerHookMethods();

}  // namespace qvx::replay
