// Two engines hooking one selector: the core module's, the replay's and the classic core's
// exchanges all go through the one method exchange, in whichever order they come. Each undo
// takes out only its own hook: the other one keeps running, and so does the original.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"
#include "platform/runtime/runtime.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace exchange_order_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using platform::Class;
using platform::ClassBuilder;
using platform::Object;
using platform::Sel;

enum class Hook { core, replay, classic };

const char* nameOf(Hook hook) {
  switch (hook) {
    case Hook::core:
      return "core";
    case Hook::replay:
      return "replay";
    case Hook::classic:
      return "classic";
  }
  return "";
}

// A method that records `name`, then runs `next` on the receiver.
auto forwarder(std::string name, std::string next) {
  return [name, next](Object& self) {
    calls().push_back(name);
    self.send<void>(Sel::named(next));
  };
}

// A class whose "greet" records "original", with the twins and backups of the core's and the
// replay's engines; the classic core's replacement lives in a class of its own.
struct Fixture {
  explicit Fixture(const std::string& name)
      : cls(ClassBuilder<>(name, platform::NSObject::staticClass())
                .method("greet", [](Object&) { calls().push_back("original"); })
                .method("qv_greet", forwarder("core", "backupQuorvaneCore_" + name + "_greet"))
                .method("backupQuorvaneCore_" + name + "_greet", [](Object&) {})
                .method("qvGreet", forwarder("replay", "backUp_" + name + "_greet"))
                .method("backUp_" + name + "_greet", [](Object&) {})
                .registerClass()),
        classicHooks(ClassBuilder<>(name + "ClassicHooks", platform::NSObject::staticClass())
                         .method("greet_QVX", forwarder("classic", "greet_QVX"))
                         .registerClass()),
        object(platform::create<platform::NSObject>(cls)) {}

  void install(Hook hook) {
    switch (hook) {
      case Hook::core:
        qvx::SwizzlingProtocol::swizzleMe(cls, {{Sel::named("greet"), cls}},
                                          {{Sel::named("qv_greet"), cls}});
        break;
      case Hook::replay:
        Assembly::shared().swizzleInstrumentor()->swizzle({{Sel::named("greet"), cls}},
                                                          {{Sel::named("qvGreet"), cls}});
        break;
      case Hook::classic:
        EXPECT_TRUE(QVXSwapper::swapInstanceMethod(
            Sel::named("greet"), cls, Sel::named("greet_QVX"), classicHooks, false, false));
        break;
    }
  }
  void undo(Hook hook) {
    if (hook == Hook::core) {
      qvx::SwizzlingProtocol::unswizzleMe(cls, {{Sel::named("greet"), cls}},
                                          {{Sel::named("qv_greet"), cls}});
    } else {
      Assembly::shared().swizzleInstrumentor()->unswizzle({{Sel::named("greet"), cls}},
                                                          {{Sel::named("qvGreet"), cls}});
    }
  }
  // What one call ran, sorted: each live hook and the original once.
  std::vector<std::string> greet() {
    calls().clear();
    object->send<void>(Sel::named("greet"));
    auto ran = calls();
    std::sort(ran.begin(), ran.end());
    return ran;
  }

  Class* cls;
  Class* classicHooks;
  platform::Id object;
};

std::vector<std::string> expected(std::vector<Hook> live) {
  std::vector<std::string> names{"original"};
  for (Hook hook : live) names.emplace_back(nameOf(hook));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExchangeOrderTest, EachUndoLeavesTheOtherHookAndTheOriginalRunning) {
  struct Case {
    Hook first;
    Hook second;
    std::vector<Hook> undos;  // in this order; the classic core's exchange has no undo
  };
  const Case cases[] = {
      {Hook::core, Hook::replay, {Hook::replay, Hook::core}},
      {Hook::core, Hook::replay, {Hook::core, Hook::replay}},
      {Hook::replay, Hook::core, {Hook::core, Hook::replay}},
      {Hook::replay, Hook::core, {Hook::replay, Hook::core}},
      {Hook::classic, Hook::core, {Hook::core}},
      {Hook::core, Hook::classic, {Hook::core}},
      {Hook::classic, Hook::replay, {Hook::replay}},
      {Hook::replay, Hook::classic, {Hook::replay}},
  };
  runInHookProcess([&](qvx::testing::RecordingLegacyLogger&) {
    int index = 0;
    for (const Case& c : cases) {
      const std::string label = std::string(nameOf(c.first)) + " then " + nameOf(c.second) +
                                ", first undo " + nameOf(c.undos.front());
      Fixture fixture("ExchangeOrder" + std::to_string(index++));
      fixture.install(c.first);
      fixture.install(c.second);
      std::vector<Hook> live{c.first, c.second};
      EXPECT_EQ(fixture.greet(), expected(live)) << label;
      for (Hook undo : c.undos) {
        fixture.undo(undo);
        live.erase(std::find(live.begin(), live.end(), undo));
        EXPECT_EQ(fixture.greet(), expected(live)) << label << ", after undoing " << nameOf(undo);
      }
    }
  });
}

}  // namespace exchange_order_test
}  // namespace qvx::replay
