#pragma once

#include <cstdint>

#include "platform/uikit/cg_geometry.h"

namespace qvx {

// A listener of the agent's view-change registry; the replay library implements it.
class ViewChangeListener {
 public:
  virtual ~ViewChangeListener() = default;
  // `viewType` means what the listener defines.
  virtual void viewDidChange(int32_t viewType, const platform::CGRect& frame) = 0;
};

}  // namespace qvx
