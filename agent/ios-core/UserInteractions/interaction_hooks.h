#pragma once

#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx {

// One hooked class: its originals and twins, paired by position.
struct InteractionHookTable {
  platform::Class* cls = nullptr;
  std::vector<SwizzledMethod> originals;
  std::vector<SwizzledMethod> twins;
};

// The tables of the interaction hooks in installation order: UIControl, UIApplication,
// UITableViewCell, UICollectionViewCell. The first call adds the twins and their backups to the
// classes (once per process).
const std::vector<InteractionHookTable>& interactionHookTables();
// The UIApplication table (sendEvent: and init), shared with the app-start measurement.
const InteractionHookTable& applicationHookTable();

// QVXUserInteractionEnabled (default true), read at every call: overrides may change it.
bool shouldInstrumentTouchEvents();

}  // namespace qvx
