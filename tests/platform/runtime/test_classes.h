#pragma once

// Small runtime classes shared by the runtime tests: a view-controller-like base with a
// lifecycle method, an app subclass overriding it, and one that only inherits it.

#include <atomic>
#include <string>

#include "platform/runtime/runtime.h"

namespace platform::testing {

using namespace platform::selector_literals;

class Screen : public NSObject {
  QVX_OBJECT(Screen)
 public:
  // Hookable entry points: members send through the runtime.
  void appear(bool animated) { send<void>("appear:"_sel, animated); }
  std::string title() const { return send<std::string>("title"_sel); }
  long counter() const { return send<long>("counter"_sel); }

  std::atomic<int> appearCalls{0};
  std::string log;

 protected:
  Screen() = default;
};

// Overrides appear: and calls super.
class DetailScreen : public Screen {
  QVX_OBJECT(DetailScreen)
 protected:
  DetailScreen() = default;
};

// Inherits appear: without overriding it.
class PlainScreen : public Screen {
  QVX_OBJECT(PlainScreen)
 protected:
  PlainScreen() = default;
};

// `base`, or `base` with a number when a class of that name exists already (repeated runs).
inline std::string uniqueClassName(const std::string& base) {
  std::string name = base;
  for (int i = 2; NSClassFromString(name) != nullptr; ++i) name = base + "_" + std::to_string(i);
  return name;
}

}  // namespace platform::testing
