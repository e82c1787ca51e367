/*
 * Exercises the engine that exchanges an original method with a twin and keeps the original
 * reachable under a backup selector. Classes are built at run time, so each test has fresh methods
 * and can see by the returned text which implementation ran. Calls go through the static
 * SwizzlingProtocol functions, which find the engine and logger in the singleton registry; the
 * fixture therefore registers its own pair before each test and puts the agent's back afterwards.
 * The last two tests cover the helpers that find an answering class and name a method's image.
 */
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Swizzle/selector_helper.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "platform/runtime/runtime_functions.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Class;
using platform::ClassBuilder;
using platform::Id;
using platform::NSObject;
using platform::Object;
using platform::Sel;

Sel sel(const std::string& name) {
  return platform::sel_registerName(name);
}

std::string call(const Id& object, const std::string& selector) {
  return platform::msgSend<std::string>(object, sel(selector));
}

// A class named `name` under `superclass` with `methods` answering their own name; each of `twins`
// gets a twin "qv_<m>" that prefixes "twin+" to what its backup answers, and a do-nothing backup.
// `misfit` lists twins that answer a number instead.
Class* fixtureClass(const std::string& name, Class* superclass, std::vector<std::string> methods,
                    std::vector<std::string> twins, std::vector<std::string> misfit = {}) {
  ClassBuilder<> builder(name, superclass);
  for (const std::string& m : methods) {
    builder.method(m, [m](Object&) { return m; });
  }
  for (const std::string& m : twins) {
    // The backup name joins a fixed prefix, the class name and the selector, for example
    // backupQuorvaneCore_SwzPlain_a. The engine looks for this form, so a different spelling would
    // make the install fail.
    const std::string backup = "backupQuorvaneCore_" + name + "_" + m;
    if (std::find(misfit.begin(), misfit.end(), m) != misfit.end()) {
      // Returning an int gives the method another signature than the string-returning original,
      // which the engine has to refuse.
      builder.method("qv_" + m, [](Object&) { return 1; });
    } else {
      builder.method("qv_" + m, [backup](Object& self) {
        // The backup is reached by selector and not by a stored pointer, so the twin picks up
        // whatever implementation is installed there at the time of the call.
        return "twin+" + self.send<std::string>(platform::sel_registerName(backup));
      });
    }
    // Answers an empty string until an install puts the original here. A twin that ran too early
    // would thus answer just "twin+".
    builder.method(backup, [](Object&) { return std::string(); });
  }
  return builder.registerClass();
}

// Originals and twins are paired by position, so both tables of one call must list the selectors
// in the same order. The prefix turns "a" into "qv_a" for the twin table.
std::vector<SwizzledMethod> table(Class* cls, std::vector<std::string> selectors,
                                  const std::string& prefix = "") {
  std::vector<SwizzledMethod> list;
  for (const auto& s : selectors) list.push_back({sel(prefix + s), cls});
  return list;
}

class SwizzleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replacing the registered instances is what makes the static calls in the tests reach this
    // fixture's logger and engine.
    SingletonScopeContainer::registerInstance<LoggerProtocol>(logger_);
    SingletonScopeContainer::registerInstance<SwizzleInstrumentor>(engine_);
  }
  // The registry's logger and engine serve the tests after this one.
  void TearDown() override {
    SingletonScopeContainer::registerInstance<LoggerProtocol>(agentLogger_);
    SingletonScopeContainer::registerInstance<SwizzleInstrumentor>(agentEngine_);
  }

  // Member initializers run before SetUp, so these two hold the agent's own instances before they
  // are replaced.
  std::shared_ptr<LoggerProtocol> agentLogger_ = Assembly::shared().getLogger();
  std::shared_ptr<SwizzleInstrumentor> agentEngine_ = Assembly::shared().swizzleInstrumentor();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  // The logger is passed as a function and looked up when needed. Once SetUp has run, the lookup
  // yields the recording logger, although the engine was built earlier.
  std::shared_ptr<SwizzleInstrumentor> engine_ = std::make_shared<SwizzleInstrumentor>(
      Assembly::shared().methodExchange(), [] { return Assembly::shared().getLogger(); });
};

TEST_F(SwizzleTest, TheTwinRunsAndReachesTheOriginalThroughItsBackupUntilRemoved) {
  Class* cls = fixtureClass("SwzPlain", NSObject::staticClass(), {"a", "b"}, {"a", "b"});
  const Id object = platform::create<NSObject>(cls);
  const auto originals = table(cls, {"a", "b"});
  const auto twins = table(cls, {"a", "b"}, "qv_");
  for (int round = 0; round < 2; ++round) {  // a second install after a removal works too
    SwizzlingProtocol::swizzleMe(cls, originals, twins);
    EXPECT_TRUE(engine_->isClassSwizzled(cls));
    EXPECT_EQ(call(object, "a"), "twin+a");
    EXPECT_EQ(call(object, "b"), "twin+b");
    // A second exchange would move the twin into its own backup, and the twin would then call
    // itself without end. The record of installed classes prevents that.
    SwizzlingProtocol::swizzleMe(cls, originals, twins);  // recorded: nothing more
    EXPECT_EQ(call(object, "a"), "twin+a");
    SwizzlingProtocol::unswizzleMe(cls, originals, twins);
    EXPECT_FALSE(engine_->isClassSwizzled(cls));
    EXPECT_EQ(call(object, "a"), "a");
  }
  const auto lines = logger_->lines();
  // Four install calls were made but only the first of each round did any work, hence two lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Swizzling SwzPlain class"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "info: Swizzling a. The original implementation will be in "
                       "backupQuorvaneCore_SwzPlain_a"),
            2);
  // The count taken before this call must not change, which shows that removing a class that is
  // not recorded logs nothing.
  SwizzlingProtocol::unswizzleMe(cls, originals, twins);  // not installed: silent
  EXPECT_EQ(logger_->lines().size(), lines.size());
}

TEST_F(SwizzleTest, AnInheritedMethodBecomesTheSubclassOwnAndTheSuperclassKeepsItsImplementation) {
  Class* base = fixtureClass("SwzBase", NSObject::staticClass(), {"a"}, {});
  Class* child = fixtureClass("SwzChild", base, {}, {"a"});
  // Inherits "a" as well, without a twin. It would answer "twin+a" if the install had altered the
  // method in the base class.
  Class* sibling = ClassBuilder<>("SwzSibling", base).registerClass();
  const Id onChild = platform::create<NSObject>(child);
  const Id onBase = platform::create<NSObject>(base);
  const Id onSibling = platform::create<NSObject>(sibling);
  SwizzlingProtocol::swizzleMe(child, table(child, {"a"}), table(child, {"a"}, "qv_"));
  EXPECT_EQ(call(onChild, "a"), "twin+a");
  EXPECT_EQ(call(onBase, "a"), "a");
  EXPECT_EQ(call(onSibling, "a"), "a");
  SwizzlingProtocol::unswizzleMe(child, table(child, {"a"}), table(child, {"a"}, "qv_"));
  EXPECT_EQ(call(onChild, "a"), "a");
  // Lists only methods the class defines itself. The copy of "a" made at the install stays after
  // the removal, now with the inherited implementation.
  const auto own = platform::class_copyMethodList(child);
  EXPECT_TRUE(std::any_of(own.begin(), own.end(),
                          [](const platform::Method* m) { return m->name() == sel("a"); }));
}

TEST_F(SwizzleTest, AFailedInstallRollsBackAndIsLoggedOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> twins;
    std::vector<std::string> misfit;
    const char* error;
  };
  // In both cases the pairs for "a" and "b" are sound and only the third fails: once because qv_c
  // does not exist, once because it returns another type. Both are reported with the same error.
  const Case cases[] = {
      {"missing third twin", {"a", "b"}, {},
       "noNewMethodMethodDeclared(SwzMissing0, qv_c, SwzMissing0)"},
      {"misfit third twin", {"a", "b", "c"}, {"c"},
       "noNewMethodMethodDeclared(SwzMissing1, qv_c, SwzMissing1)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Registered class names must differ, so the index is part of the name; the expected error
    // texts contain it too.
    const std::string name = "SwzMissing" + std::to_string(index++);
    Class* cls = fixtureClass(name, NSObject::staticClass(), {"a", "b", "c"}, c.twins, c.misfit);
    const Id object = platform::create<NSObject>(cls);
    SwizzlingProtocol::swizzleMe(cls, table(cls, {"a", "b", "c"}),
                                 table(cls, {"a", "b", "c"}, "qv_"));
    EXPECT_FALSE(engine_->isClassSwizzled(cls)) << c.name;
    // All three must answer plainly again. A leftover twin on "a" or "b" would show as "twin+a" or
    // "twin+b".
    for (const char* m : {"a", "b", "c"}) EXPECT_EQ(call(object, m), m) << c.name;
    const std::string want =
        "severe: " + name + " class was NOT properly swizzled! (error=" + c.error + ")";
    const auto lines = logger_->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << c.name;
  }
  // One name for each failed case, both under the install error; a failed removal is reported
  // under a different name.
  EXPECT_EQ(logger_->selfMonitoringNames(),
            (std::vector<std::string>{"CoreAgentSwizzlingError1", "CoreAgentSwizzlingError1"}));
  // A missing original and a missing backup name what was looked for.
  EXPECT_EQ(SwizzleInstrumentorError::noBackUpMethod("UIViewController",
                                                     "backupQuorvaneCore_UIViewController_"
                                                     "viewWillAppear:",
                                                     "UIViewController")
                .errorDescription(),
            "Fail Swizzling class UIViewController. No backUp selector "
            "\"backupQuorvaneCore_UIViewController_viewWillAppear:\" found in class "
            "\"UIViewController\"");
}

TEST_F(SwizzleTest, ARemovalMissingOneBackupRestoresTheRestAndKeepsTheClassRecorded) {
  Class* cls = fixtureClass("SwzRemoval", NSObject::staticClass(), {"a", "b"}, {"a", "b"});
  // Has neither twins nor backups, so looking up the backup of "b" in it must fail.
  Class* other = fixtureClass("SwzNoBackups", NSObject::staticClass(), {}, {});
  const Id object = platform::create<NSObject>(cls);
  SwizzlingProtocol::swizzleMe(cls, table(cls, {"a", "b"}), table(cls, {"a", "b"}, "qv_"));
  // The second pair names a twin class without backups.
  SwizzlingProtocol::unswizzleMe(cls, table(cls, {"a", "b"}), {{sel("qv_a"), cls},
                                                                {sel("qv_b"), other}});
  // The class stays recorded because "b" still runs its twin. Without the record a later removal
  // would be taken for a class that is not installed and do nothing.
  EXPECT_TRUE(engine_->isClassSwizzled(cls));
  EXPECT_EQ(call(object, "a"), "a");
  EXPECT_EQ(call(object, "b"), "twin+b");
  EXPECT_TRUE(logger_->contains(
      "severe: SwzRemoval class was NOT properly un-swizzled! (error=unSwizzlingErrors(["
      "noBackUpMethodDeclared(SwzRemoval, backupQuorvaneCore_SwzRemoval_b, SwzNoBackups)]))"));
  EXPECT_EQ(logger_->selfMonitoringNames(),
            std::vector<std::string>{"CoreAgentSwizzlingError2"});
  // Lists of different lengths: only the common length counts.
  SwizzlingProtocol::unswizzleMe(cls, table(cls, {"a", "b", "c"}), table(cls, {"a", "b"}, "qv_"));
  // The original "c" has no partner in the twin list and is ignored. With the proper class named
  // for "b" this time, the removal succeeds and the record goes.
  EXPECT_FALSE(engine_->isClassSwizzled(cls));
  EXPECT_EQ(call(object, "b"), "b");
}

TEST_F(SwizzleTest, CallsAlwaysReachAWorkingImplementationWhileAnotherThreadInstallsAndRemoves) {
  Class* cls = fixtureClass("SwzConcurrent", NSObject::staticClass(), {"a"}, {"a"});
  const Id object = platform::create<NSObject>(cls);
  const auto originals = table(cls, {"a"});
  const auto twins = table(cls, {"a"}, "qv_");
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread caller([&] {
    while (!done.load()) {
      const std::string answer = call(object, "a");
      // Either implementation is a valid answer at any moment. An empty string or a bare "twin+"
      // would mean that a call met the do-nothing backup halfway through an exchange.
      if (answer != "a" && answer != "twin+a") ++wrong;
    }
  });
  // Each round ends with a removal, so the class is not installed when the loop is over and the
  // race below starts from a first install.
  for (int i = 0; i < 200; ++i) {
    SwizzlingProtocol::swizzleMe(cls, originals, twins);
    SwizzlingProtocol::unswizzleMe(cls, originals, twins);
  }
  done = true;
  caller.join();
  EXPECT_EQ(wrong.load(), 0);

  // Two first installs at once install once: the backup never gets the twin.
  std::vector<std::thread> installers;
  for (int i = 0; i < 2; ++i) {
    installers.emplace_back([&] { SwizzlingProtocol::swizzleMe(cls, originals, twins); });
  }
  for (auto& t : installers) t.join();
  // Had both threads exchanged the methods, the backup would hold the twin and this call would not
  // come back with a single prefix.
  EXPECT_EQ(call(object, "a"), "twin+a");
}

TEST_F(SwizzleTest, TheTwinHelperAddsATwinAndADoNothingBackupTheEngineAccepts) {
  Class* cls = ClassBuilder<>("SwzHelped", NSObject::staticClass())
                   .method("greet:", [](Object&, const std::string& who) { return "hi " + who; })
                   .registerClass();
  // The selector is computed before the twin is added, because the twin's closure captures it. The
  // colon of "greet:" is kept in the backup's name.
  const Sel backup = backupSelector(cls, sel("greet:"));
  EXPECT_EQ(backup.name(), "backupQuorvaneCore_SwzHelped_greet:");
  ASSERT_TRUE((addTwinMethod<std::string, const std::string&>(
      cls, sel("greet:"), sel("qvGreet:"), [backup](Object& self, const std::string& who) {
        return "[" + self.send<std::string>(backup, who) + "]";
      })));
  // The selector qvGreet: is taken by now, so the second attempt answers false, and the first twin
  // stays in place as the bracketed answer below shows.
  EXPECT_FALSE((addTwinMethod<std::string, const std::string&>(
      cls, sel("greet:"), sel("qvGreet:"), [](Object&, const std::string&) { return std::string(); })));
  const Id object = platform::create<NSObject>(cls);
  // The helper also added the backup. Before the install it accepts the argument and answers a
  // default string.
  EXPECT_EQ(platform::msgSend<std::string>(object, backup, std::string("x")), "");
  SwizzlingProtocol::swizzleMe(cls, {{sel("greet:"), cls}}, {{sel("qvGreet:"), cls}});
  // The message passes through the twin to the backup, which now holds the original: "hi ann"
  // comes back and is put in brackets.
  EXPECT_EQ(platform::msgSend<std::string>(object, sel("greet:"), std::string("ann")), "[hi ann]");
}

TEST(SelectorHelperTest, FindsTheClassThatAnswers) {
  Class* answering = ClassBuilder<>("SwzAnswering", NSObject::staticClass())
                         .method("ping", [](Object&) { return std::string("pong"); })
                         .registerClass();
  Class* silent = ClassBuilder<>("SwzSilent", NSObject::staticClass()).registerClass();
  const Id target = platform::create<NSObject>(answering);
  // Does not answer ping itself but names target as the object that does, so the search has to
  // follow the forwarding.
  Class* forwarding = ClassBuilder<>("SwzForwarding", NSObject::staticClass())
                          .method("forwardingTargetForSelector:",
                                  [target](Object&, Sel) -> Id { return target; })
                          .registerClass();
  const Id forwarder = platform::create<NSObject>(forwarding);
  const Id plain = platform::create<NSObject>(silent);
  auto proxy = platform::create<platform::NSProxy>();
  // The proxy forwards to the same target, so it must lead to the same class as the forwarding
  // object.
  proxy->setTarget(target);

  EXPECT_EQ(SelectorHelper::findClass(sel("ping"), answering), nullptr);  // a class object
  EXPECT_EQ(SelectorHelper::findClass(sel("ping"), target.get()), answering);
  EXPECT_EQ(SelectorHelper::findClass(sel("ping"), forwarder.get()), answering);
  // Nobody answers ping here, and the result is then the object's own class, not null.
  EXPECT_EQ(SelectorHelper::findClass(sel("ping"), plain.get()), silent);
  EXPECT_EQ(SelectorHelper::findClass(sel("ping"), proxy.get()), answering);
}

TEST(SwizzlingSDKDetectorTest, NamesTheImageOfAMethodOrOfItsBlock) {
  Class* cls = ClassBuilder<>("SwzSources", NSObject::staticClass()).registerClass();
  // Adds the implementation with its own type description and returns the method read back from
  // the class, which is what the detector takes.
  const auto add = [cls](const std::string& name, platform::Imp imp) {
    platform::class_addMethod(cls, sel(name), imp, imp->types());
    return platform::class_getInstanceMethod(cls, sel(name));
  };
  // Given the path of the image, the detector reports only its last component, here Hooker.
  const auto plain = add(
      "plain", platform::makeImp([](Object&) {}, "/app/Frameworks/Hooker.framework/Hooker"));
  // The implementation wraps a block that carries its own image path. The detector must name the
  // block's image, since that is where the code comes from.
  const auto block = add("block", platform::imp_implementationWithBlock(platform::makeBlock(
                                      [](Object&) {}, {}, "/usr/lib/libother.dylib")));
  // A block made without a path is reported under the system's block library.
  const auto anonymousBlock =
      add("anonymousBlock", platform::imp_implementationWithBlock(platform::makeBlock([](Object&) {})));
  // Without a block and without an image path there is nothing to name, so the result is empty
  // instead of a made-up name.
  const auto unknown = add("unknown", platform::makeImp([](Object&) {}));
  EXPECT_EQ(SwizzlingSDKDetector::identifyMethodSource(plain), "Hooker");
  EXPECT_EQ(SwizzlingSDKDetector::identifyMethodSource(block), "libother.dylib");
  EXPECT_EQ(SwizzlingSDKDetector::identifyMethodSource(anonymousBlock), "libsystem_blocks.dylib");
  EXPECT_EQ(SwizzlingSDKDetector::identifyMethodSource(unknown), std::nullopt);
}

}  // namespace
}  // namespace qvx
