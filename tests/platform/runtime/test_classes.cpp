/*
 * Registers the runtime classes that the tests share and gives their selectors bodies. The
 * overriding class writes its own mark and then runs the base body through superSend, so the
 * shared `log` string shows the order of the calls.
 */
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {

QVX_DEFINE_CLASS(Screen, "Screen", NSObject) {
  builder.image("/app/Demo.app/Demo");
  builder.method("appear:", [](Screen& self, bool animated) {
    self.appearCalls++;
    self.log += animated ? "Screen(animated)" : "Screen";
  });
  builder.method("title", [](Screen&) { return std::string("screen"); });
  builder.method("counter",
                 [](Screen& self) { return static_cast<long>(self.appearCalls.load()); });
}

QVX_DEFINE_CLASS(DetailScreen, "Demo.DetailScreen", Screen) {
  builder.image("/app/Demo.app/Demo");
  builder.typeName("DetailScreen<Int>");
  builder.method("appear:", [](DetailScreen& self, bool animated) {
    self.log += "Detail>";
    // With animated = true the log gains "Detail>Screen(animated)", and the base body also raises
    // appearCalls.
    superSend<void>(self, "appear:"_sel, animated);
  });
}

QVX_DEFINE_CLASS(PlainScreen, "_PlainScreen", Screen) {
  builder.image("/app/Demo.app/Demo");
}

}  // namespace platform::testing
