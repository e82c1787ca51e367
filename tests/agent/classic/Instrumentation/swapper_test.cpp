/*
 * Exchanges methods on small classes built at run time and then sends messages to them, so the
 * recorded calls show which code a selector reaches after a swap. Swaps by replacement class, bare
 * implementation and block are covered, along with refusals, repeated installs and class methods.
 * The later tests check the helpers around swapping: block encodings, stripped generic names,
 * delegate keys and the search for the class that implements a selector. A swap changes the class
 * itself, so the tests build classes under names of their own and clear the shared call list
 * before the message they examine.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using platform::Class;
using platform::ClassBuilder;
using platform::Id;
using platform::NSObject;
using platform::Method;
using platform::Object;
using platform::Sel;

// Calls of the original and replacement code, by name.
std::vector<std::string>& calls() {
  // One list serves the whole process because the method lambdas outlive the test that made them;
  // a test that forgets to clear it would also see earlier calls.
  static std::vector<std::string> list;
  return list;
}

class SwapperTest : public ActionTest {
 protected:
  static Sel sel(const char* name) { return Sel::named(name); }
  static Id make(Class* cls) { return platform::msgSend<Id>(cls->allocInstance(), sel("init")); }
  // A class whose "greet:" records its name and the argument.
  static Class* greeter(const std::string& name, Class* super = NSObject::staticClass()) {
    // The argument shows up in the record: "SwapGreeter" sent with true gives "SwapGreeter!", so a
    // lost or altered bool is noticed.
    return ClassBuilder<>(name, super)
        .method("greet:", [name](Object&, bool loud) { calls().push_back(name + (loud ? "!" : "")); })
        .registerClass();
  }
  // A replacement class whose "greet_QVX:" records "hook" and calls the original.
  static Class* hooks(const std::string& name) {
    return ClassBuilder<>(name, NSObject::staticClass())
        .method("greet_QVX:",
                [](Object& self, bool loud) {
                  calls().push_back("hook");
                  // This is no recursion once the swap is done: "greet_QVX:" then holds the
                  // original code, and "greet:" holds this lambda.
                  platform::msgSend(&self, Sel::named("greet_QVX:"), loud);
                })
        .registerClass();
  }
  std::size_t alreadyInstalled(const std::string& sel, const std::string& cls) {
    // The class name is part of the searched text, so installs on other classes don't count here.
    return linesWith("Quorvane " + sel + " is already installed in " + cls).size();
  }
};

TEST_F(SwapperTest, APairIsExchangedOnceAndTheOriginalStaysCallable) {
  Class* target = greeter("SwapGreeter");
  Class* replacement = hooks("SwapGreeterHooks");
  EXPECT_TRUE(QVXSwapper::swapInstanceMethod(sel("greet:"), target, sel("greet_QVX:"), replacement,
                                             false, false));
  // The repeated call succeeds without exchanging again. A second exchange would put the original
  // back under "greet:" and the hook would no longer run.
  EXPECT_TRUE(QVXSwapper::swapInstanceMethod(sel("greet:"), target, sel("greet_QVX:"), replacement,
                                             false, false));
  EXPECT_EQ(alreadyInstalled("greet:", "SwapGreeter"), 1u);
  calls().clear();
  platform::msgSend(make(target), sel("greet:"), true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"hook", "SwapGreeter!"}));

}

// The last flag turns on the walk up the superclasses, the one before it allows insertion. With
// the walk, the exchange takes place in the class that defines the method, so that class's other
// subclasses are hooked too.
TEST_F(SwapperTest, TheSuperclassWalkFindsTheDefiningClassButNeverNSObject) {
  Class* base = greeter("WalkBase");
  Class* sub = ClassBuilder<>("WalkSub", base).registerClass();
  Class* replacement = hooks("WalkHooks");
  // Without the walk an inherited method counts as absent.
  EXPECT_FALSE(QVXSwapper::swapInstanceMethod(sel("greet:"), sub, sel("greet_QVX:"), replacement,
                                              false, false));
  EXPECT_TRUE(QVXSwapper::swapInstanceMethod(sel("greet:"), sub, sel("greet_QVX:"), replacement,
                                             false, true));
  // WalkBase received the replacement selector and WalkSub got no entry of its own; the instance
  // of WalkSub below reaches the hook by inheritance.
  EXPECT_NE(QVXSwapper::getInstanceMethodForSelector(sel("greet_QVX:"), base), nullptr);
  EXPECT_EQ(QVXSwapper::getInstanceMethodForSelector(sel("greet_QVX:"), sub), nullptr);
  calls().clear();
  platform::msgSend(make(sub), sel("greet:"), false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"hook", "WalkBase"}));

  // A method only NSObject defines is absent.
  Class* describer = ClassBuilder<>("WalkDescriber", NSObject::staticClass())
                         .method("description_QVX", [](Object&) { return std::string("x"); })
                         .registerClass();
  // The walk is on, yet the swap is refused, because NSObject is the only definer. An exchange
  // there would reach each class that inherits the method from it.
  EXPECT_FALSE(QVXSwapper::swapInstanceMethod(sel("description"), sub, sel("description_QVX"),
                                              describer, false, true));
  EXPECT_EQ(linesWith("Original class WalkSub doesn't contain instance method description and "
                      "insert not allowed")
                .size(),
            1u);
}

// Covers the cases where the target class is not in the plain state of one original and no
// replacement. What ends up under the second selector differs: nothing when there was no original
// to keep, the original code when there was one.
TEST_F(SwapperTest, InsertionForwardingEntriesStaleReplacementsAndClassMethods) {
  Class* replacement = hooks("MixHooks");
  // Insert: the original selector gets the replacement code, no replacement selector is made.
  Class* empty = ClassBuilder<>("MixEmpty", NSObject::staticClass()).registerClass();
  EXPECT_TRUE(QVXSwapper::swapInstanceMethod(sel("greet:"), empty, sel("greet_QVX:"), replacement,
                                             true, false));
  EXPECT_NE(QVXSwapper::getInstanceMethodForSelector(sel("greet:"), empty), nullptr);
  // There is no original to keep, so the hook's own "greet_QVX:" message would find no method
  // here. Code inserted this way must not count on calling an original, and this test sends no
  // message to the class.
  EXPECT_EQ(QVXSwapper::getInstanceMethodForSelector(sel("greet_QVX:"), empty), nullptr);

  // A forwarding entry counts as absent for the implementation worker and is replaced directly.
  Class* forwarding = ClassBuilder<>("MixForwarding", NSObject::staticClass()).registerClass();
  // Its encoding is borrowed for the calls below, so that a refusal can't come from differing
  // encodings.
  Method* greetHook = QVXSwapper::getInstanceMethodForSelector(sel("greet_QVX:"), replacement);
  ASSERT_TRUE(platform::class_addMethod(forwarding, sel("greet:"), platform::objc_msgForward(),
                                        greetHook->typeEncoding()));
  auto bare = platform::makeImp([](Object&, bool) { calls().push_back("bare"); });
  // The final false forbids insertion, and an entry that merely forwards is not accepted as an
  // original, so nothing is swapped. The next call leaves that argument out and succeeds.
  EXPECT_FALSE(QVXSwapper::swapInstanceMethodWithImp(sel("greet:"), forwarding, bare,
                                                     greetHook->typeEncoding(), sel("greet_QVX:"),
                                                     false));
  EXPECT_TRUE(QVXSwapper::swapInstanceMethodWithImp(sel("greet:"), forwarding, bare,
                                                    greetHook->typeEncoding(), sel("greet_QVX:")));
  // The bare implementation itself now sits under "greet:"; the forwarding entry was overwritten,
  // not moved to "greet_QVX:".
  EXPECT_EQ(platform::method_getImplementation(
                QVXSwapper::getInstanceMethodForSelector(sel("greet:"), forwarding)),
            bare);
  EXPECT_EQ(QVXSwapper::getInstanceMethodForSelector(sel("greet_QVX:"), forwarding), nullptr);

  // A stale replacement selector takes the original code; the original runs the hook.
  Class* stale = greeter("MixStale");
  // The class already has a method under the replacement selector before the first swap, which
  // must not be taken for a finished install.
  platform::addMethod(stale, "greet_QVX:", [](Object&, bool) { calls().push_back("stale"); });
  EXPECT_TRUE(QVXSwapper::swapInstanceMethod(sel("greet:"), stale, sel("greet_QVX:"), replacement,
                                             false, false));
  calls().clear();
  platform::msgSend(make(stale), sel("greet:"), false);
  // "stale" is missing from the record: the hook's "greet_QVX:" message reaches the original, so
  // the older code under that selector has been displaced.
  EXPECT_EQ(calls(), (std::vector<std::string>{"hook", "MixStale"}));

  // Class methods.
  Class* factory = ClassBuilder<>("MixFactory", NSObject::staticClass())
                       .classMethod("shared", [](Class*) { return std::string("original"); })
                       .registerClass();
  Class* factoryHooks =
      ClassBuilder<>("MixFactoryHooks", NSObject::staticClass())
          .classMethod("shared_QVX",
                       [](Class* cls) {
                         // As with instances, the message to the replacement selector reaches the
                         // original after the swap, which gives "hooked " followed by "original".
                         return "hooked " + platform::msgSend<std::string>(cls, Sel::named("shared_QVX"));
                       })
          .registerClass();
  EXPECT_TRUE(QVXSwapper::swapClassMethod(sel("shared"), factory, sel("shared_QVX"), factoryHooks,
                                          false, false));
  EXPECT_EQ(platform::msgSend<std::string>(factory, sel("shared")), "hooked original");
  // Repeating the call keeps the hook in place for class methods as well: it answers true and logs
  // the existing install once.
  EXPECT_TRUE(QVXSwapper::swapClassMethod(sel("shared"), factory, sel("shared_QVX"), factoryHooks,
                                          false, false));
  EXPECT_EQ(alreadyInstalled("shared", "MixFactory"), 1u);
}

TEST_F(SwapperTest, DifferingEncodingsAreRefusedEveryTime) {
  Class* target = greeter("EncodingGreeter");
  // The replacement takes an int32_t where the original takes a bool, so the type encodings
  // differ. Exchanging them would let callers pass arguments in a form the code doesn't expect.
  Class* wrong = ClassBuilder<>("EncodingHooks", NSObject::staticClass())
                     .method("greet_QVX:", [](Object&, int32_t) {})
                     .registerClass();
  // Two attempts show that a refusal is not remembered as an install: the mismatch is logged both
  // times, the "already installed" line is absent, and the original still answers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(QVXSwapper::swapInstanceMethod(sel("greet:"), target, sel("greet_QVX:"), wrong,
                                                false, false));
  }
  EXPECT_EQ(linesWith("Original instance method greet: and replacement instance method greet_QVX: "
                      "encodings are not the same")
                .size(),
            2u);
  EXPECT_EQ(alreadyInstalled("greet:", "EncodingGreeter"), 0u);
  calls().clear();
  platform::msgSend(make(target), sel("greet:"), false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"EncodingGreeter"}));
}

// Hooks a subclass and its superclass under the same pair of selectors, where the subclass's
// method calls up to the superclass. The hooks must find the original belonging to their own
// class, whatever the class of the receiving object.
TEST_F(SwapperTest, BlockHooksOnAClassAndItsSuperclassRunOnceEach) {
  Class* base = greeter("BlockBase");
  Class* sub = ClassBuilder<>("BlockSub", base)
                   .method("greet:",
                           [base](Object& self, bool loud) {
                             calls().push_back("BlockSub");
                             platform::msgSendSuper(base, &self, Sel::named("greet:"), loud);
                           })
                   .registerClass();
  const auto hookOn = [](Class* cls) {
    auto block = platform::makeBlock([cls](Object& self, bool loud) {
      calls().push_back("hook " + cls->name());
      // The lookup starts at the hooked class, not at the object's class. A plain message from the
      // BlockBase hook to a BlockSub object would find BlockSub's original again, which calls
      // "greet:" on the base, and the two would call each other without end.
      platform::msgSendSuper(cls, &self, Sel::named("greet_QVX:"), loud);
    });
    const auto encoding = QVXSwapper::getMethodEncodingForBlock(block);
    ASSERT_TRUE(encoding.has_value());
    EXPECT_TRUE(QVXSwapper::swapInstanceMethodWithBlock(Sel::named("greet:"), cls, block, encoding,
                                                        Sel::named("greet_QVX:")));
  };
  // The subclass goes first, so its swap is made while the base is still unhooked; the later swap
  // of the base must leave it intact.
  hookOn(sub);
  hookOn(base);
  calls().clear();
  platform::msgSend(make(sub), sel("greet:"), true);
  // Trace: the hook of BlockSub calls BlockSub's original, which calls "greet:" on the base, where
  // the second hook runs before BlockBase's original. The "!" shows that the argument survived
  // both hooks.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"hook BlockSub", "BlockSub", "hook BlockBase", "BlockBase!"}));
}

TEST_F(SwapperTest, BlockSignaturesBecomeMethodEncodings) {
  auto plain = platform::makeBlock([](Object&, bool) {}, "v20@?0@8B16");
  // The block's own slot "@?0" becomes the receiver "@0", and the object argument "@8" becomes the
  // selector ":8". The sizes and offsets stay, so the bool remains "B16".
  EXPECT_EQ(QVXSwapper::getMethodEncodingForBlock(plain), "v20@0:8B16");
  auto quoted = platform::makeBlock([](Object&, bool) {}, "v20@?0@\"UIView\"8B16");
  // A class name in quotes is dropped before the slots are rewritten, so the result equals that of
  // the unquoted signature.
  EXPECT_EQ(QVXSwapper::getMethodEncodingForBlock(quoted), "v20@0:8B16");
  // An unclosed quote gives no encoding, which no original method matches.
  auto broken = platform::makeBlock([](Object&, bool) {}, "v20@?0@\"UIView8B16");
  const auto none = QVXSwapper::getMethodEncodingForBlock(broken);
  EXPECT_EQ(none, std::nullopt);
  Class* target = greeter("BrokenGreeter");
  // With no encoding to compare, the swap is refused even though the block would fit the method.
  EXPECT_FALSE(QVXSwapper::swapInstanceMethodWithBlock(sel("greet:"), target, broken, none,
                                                       sel("greet_QVX:")));
}

TEST(SwapperNamesTest, GenericArgumentsAreStripped) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Nested arguments vanish with their outer pair, so "A<B<C>>" gives "A<>", while neighbouring
  // pairs remain as two empty ones. Text after the last closed pair is not kept, as "A<B>.C"
  // shows, and a bracket that never closes leaves the name untouched.
  for (const Row row : {Row{"Module.Box<Swift.Int>", "Module.Box<>"}, Row{"A<B<C>>", "A<>"},
                        Row{"A<B><C>", "A<><>"}, Row{"A<B>.C", "A<>"}, Row{"Plain", "Plain"},
                        Row{"Open<B", "Open<B"}}) {
    EXPECT_EQ(QVXSwapper::stripGenerics(row.in), row.out) << row.in;
  }
}

// Stands in for the Swift runtime's demangler: two known names become readable, others give null.
// The result is a heap copy from strdup, so it must be released with free.
char* fakeDemangle(const char* name, std::size_t size, char*, std::size_t*, uint32_t) {
  const std::string text(name, size);
  const char* readable = text == "_BoxInt"      ? "Module.Box<Swift.Int>"
                         : text == "_BoxString" ? "Module.Box<Swift.String>"
                                                : nullptr;
  return readable ? ::strdup(readable) : nullptr;
}

// The delegate check remembers a class under its readable name without generic arguments, joined
// with the marker. The order of the calls matters, because the first question about a key answers
// false and records it, and later ones answer true.
TEST(SwapperNamesTest, GenericDelegateClassesShareOneKeyPerMarker) {
  // Without the Swift runtime names stay as they are.
  EXPECT_EQ(QVXSwapper::demangle("_BoxInt"), "_BoxInt");
  qvx_swapper_detail::setSwiftDemangleForTesting(&fakeDemangle);
  EXPECT_EQ(QVXSwapper::demangle("_Unknown"), "_Unknown");
  Class* ints = ClassBuilder<>("_BoxInt", NSObject::staticClass()).registerClass();
  Class* strings = ClassBuilder<>("_BoxString", NSObject::staticClass()).registerClass();
  // Both classes shorten to "Module.Box<>", so asking about the Int box makes the String box known
  // for "table". The marker "collection" is a separate key and starts afresh.
  EXPECT_FALSE(QVXSwapper::isDelegateClass(ints, "table"));
  EXPECT_TRUE(QVXSwapper::isDelegateClass(strings, "table"));
  EXPECT_FALSE(QVXSwapper::isDelegateClass(strings, "collection"));
  // A null class is remembered too: the first call answers false and the second true, though
  // "table" was already in use for the boxes.
  EXPECT_FALSE(QVXSwapper::isDelegateClass(nullptr, "table"));
  EXPECT_TRUE(QVXSwapper::isDelegateClass(nullptr, "table"));
  // The demangler is a process-wide setting; left in place it would change the names seen by tests
  // that run later.
  qvx_swapper_detail::setSwiftDemangleForTesting(nullptr);
}

// Compares the two searches for the class that implements a selector. The older one takes a single
// forwarding step and falls back to the object's own class; findSelector_v2 follows the whole
// chain when its flag is set and answers nil when nothing matches.
TEST(SwapperDelegatesTest, TheImplementingClassFollowsForwardingTargets) {
  const Sel didSelect = Sel::named("didSelect:");
  Class* real = ClassBuilder<>("FindReal", NSObject::staticClass())
                    .method("didSelect:", [](Object&, int64_t) {})
                    .registerClass();
  Class* realSub = ClassBuilder<>("FindRealSub", real).registerClass();
  // Builds an object whose class implements nothing but the forwarding step. A class is registered
  // per call, so callers must pass different names.
  const auto forwarder = [](const char* name, Id to) {
    Class* cls = ClassBuilder<>(name, NSObject::staticClass())
                     .method("forwardingTargetForSelector:", [to](Object&, Sel) { return to; })
                     .registerClass();
    return platform::msgSend<Id>(cls->allocInstance(), Sel::named("init"));
  };
  // An instance of the subclass, so the expected answer FindReal proves that the defining class is
  // returned and not the class of the object.
  Id realObject = platform::msgSend<Id>(realSub->allocInstance(), Sel::named("init"));
  Id one = forwarder("FindForwarder", realObject);
  Id two = forwarder("FindForwarder2", one);
  Id nothing = forwarder("FindNothing", nullptr);
  auto proxy = platform::alloc<platform::NSProxy>();
  proxy->setTarget(one);

  // Class objects are refused.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, real->self()), nullptr);
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, real->self(), true), nullptr);
  // The defining class up the chain.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, realObject), real);
  // No match: the own class, or nil.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, nothing), platform::object_getClass(nothing));
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, nothing, true), nullptr);
  // One forwarder, also behind a proxy.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, one), real);
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, one, true), real);
  // With the flag off the forwarding target is not consulted, and the forwarder itself lacks the
  // method.
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, one, false), nullptr);
  // The proxy's own forwarding step lands on the forwarder it stands for.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, proxy), platform::object_getClass(one));
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, proxy, true), real);
  // Two forwarders: one step only, or all of them.
  EXPECT_EQ(QVXSwapper::findSelector(didSelect, two), platform::object_getClass(two));
  // The full search goes from the second forwarder to the first and on to the real object. The
  // single step of the older search ends at the first forwarder, which lacks the method, hence its
  // fallback above.
  EXPECT_EQ(QVXSwapper::findSelector_v2(didSelect, two, true), real);
}

}  // namespace
}  // namespace qvx::testing
