#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/runtime.h"
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {
namespace {

// Each test works on a fresh subclass so that exchanges never leak between tests.
Class* freshSubclass(Class* super, const std::string& name) {
  return ClassBuilder<>(name, super).registerClass();
}

// The block-hook pattern: the hook does its work, then reaches the original by a super-send that
// starts at the hooked class with the replacement selector.
bool installBlockHook(Class* cls, Sel sel, Sel replacement, std::string tag) {
  Method* original = class_getInstanceMethod(cls, sel);
  if (original == nullptr || original->owner() != cls) return false;
  BlockRef block = makeBlock([cls, replacement, tag](Screen& self, bool animated) {
    self.log += tag;
    msgSendSuper<void>(cls, &self, replacement, animated);
  });
  Imp hook = imp_implementationWithBlock(block);
  if (!class_addMethod(cls, replacement, original->implementation(), original->typeEncoding())) {
    return false;
  }
  method_setImplementation(original, hook);
  return true;
}

TEST(MethodExchange, ExchangeReachesEveryCallerAndKeepsTheOriginalCallable) {
  Class* cls = freshSubclass(Screen::staticClass(), "ExchangeScreen");
  auto hookImp = makeImp([](Screen& self, bool animated) {
    self.log += "hook>";
    msgSend<void>(&self, "appear_QVX:"_sel, animated);  // now the original
  });
  ASSERT_TRUE(class_addMethod(cls, "appear_QVX:"_sel, hookImp, "v20@0:8B16"));
  // The class only inherits appear:; give it its own copy first, then exchange.
  Method* inherited = class_getInstanceMethod(cls, "appear:"_sel);
  ASSERT_TRUE(
      class_addMethod(cls, "appear:"_sel, inherited->implementation(), inherited->typeEncoding()));
  ASSERT_TRUE(method_exchangeImplementations(class_getInstanceMethod(cls, "appear:"_sel),
                                             class_getInstanceMethod(cls, "appear_QVX:"_sel)));

  auto screen = create<Screen>(cls);
  screen->appear(true);  // C++ member
  EXPECT_EQ(screen->log, "hook>Screen(animated)");
  screen->log.clear();
  msgSend<void>(screen, "appear:"_sel, false);  // dynamic send
  EXPECT_EQ(screen->log, "hook>Screen");
  screen->log.clear();
  msgSend<void>(screen, "appear_QVX:"_sel, false);  // the original under the second selector
  EXPECT_EQ(screen->log, "Screen");

  // The superclass and its other subclasses keep the old behaviour.
  auto base = create<Screen>();
  base->appear(false);
  EXPECT_EQ(base->log, "Screen");
  EXPECT_FALSE(class_respondsToSelector(Screen::staticClass(), "appear_QVX:"_sel));
}

// A change on a class reaches the answers already cached by classes two levels below it, for
// instance methods (through the classes) and class methods (through their metaclasses), and
// leaves a sibling branch answering as before.
TEST(MethodExchange, AChangeReachesTheCachedAnswersOfEveryClassBelow) {
  Class* top = ClassBuilder<>("FlushTop", NSObject::staticClass())
                   .method("tier", [](Object&) { return 1L; })
                   .classMethod("kind", [](Object&) { return 1L; })
                   .registerClass();
  Class* middle = freshSubclass(top, "FlushMiddle");
  Class* bottom = freshSubclass(middle, "FlushBottom");
  Class* sibling = ClassBuilder<>("FlushSibling", NSObject::staticClass())
                       .method("tier", [](Object&) { return 7L; })
                       .registerClass();
  const Id object = create<NSObject>(bottom);
  const Id other = create<NSObject>(sibling);
  // Fill the caches first.
  ASSERT_EQ(msgSend<long>(object, "tier"_sel), 1);
  ASSERT_EQ(msgSend<long>(bottom, "kind"_sel), 1);
  ASSERT_EQ(msgSend<long>(other, "tier"_sel), 7);

  method_setImplementation(class_getInstanceMethod(top, "tier"_sel),
                           makeImp([](Object&) { return 2L; }));
  method_setImplementation(class_getClassMethod(top, "kind"_sel),
                           makeImp([](Object&) { return 2L; }));
  EXPECT_EQ(msgSend<long>(object, "tier"_sel), 2);
  EXPECT_EQ(msgSend<long>(bottom, "kind"_sel), 2);
  EXPECT_EQ(msgSend<long>(middle, "kind"_sel), 2);
  EXPECT_EQ(msgSend<long>(other, "tier"_sel), 7);

  // A method added in the middle shadows the top's for the class below it only.
  ASSERT_TRUE(class_addMethod(middle, "tier"_sel, makeImp([](Object&) { return 3L; }), "q16@0:8"));
  EXPECT_EQ(msgSend<long>(object, "tier"_sel), 3);
  EXPECT_EQ(msgSend<long>(create<NSObject>(top), "tier"_sel), 2);
}

TEST(MethodExchange, HookOnSubclassThatOnlyInheritsLeavesTheSuperclassAlone) {
  Class* super = freshSubclass(Screen::staticClass(), "InheritBase");
  Class* sub = freshSubclass(super, "InheritChild");
  // Engine order: the backup gets the inherited implementation, then the subclass gets its own
  // method running the twin.
  Imp twin = makeImp([](Screen& self, bool animated) {
    self.log += "twin>";
    msgSend<void>(&self, "backup_appear:"_sel, animated);
  });
  Method* original = class_getInstanceMethod(sub, "appear:"_sel);
  ASSERT_EQ(original->owner(), Screen::staticClass());
  ASSERT_TRUE(class_addMethod(sub, "backup_appear:"_sel, original->implementation(),
                              original->typeEncoding()));
  ASSERT_TRUE(class_addMethod(sub, "appear:"_sel, twin, original->typeEncoding()));
  // A second add of the same selector is refused: the class has its own method now.
  EXPECT_FALSE(class_addMethod(sub, "appear:"_sel, twin, original->typeEncoding()));

  auto child = create<Screen>(sub);
  child->appear(false);
  EXPECT_EQ(child->log, "twin>Screen");
  auto parent = create<Screen>(super);
  parent->appear(false);
  EXPECT_EQ(parent->log, "Screen");
  EXPECT_EQ(class_getInstanceMethod(super, "appear:"_sel)->owner(), Screen::staticClass());
  // Own-method lists never include superclasses.
  std::vector<std::string> own;
  for (Method* m : class_copyMethodList(sub)) own.push_back(m->name().name());
  EXPECT_EQ(own, (std::vector<std::string>{"backup_appear:", "appear:"}));
  EXPECT_TRUE(class_copyMethodList(super).empty());
}

TEST(MethodExchange, HooksOnSubclassAndSuperclassEachRunOncePerCall) {
  Class* base = freshSubclass(Screen::staticClass(), "TwoLevelBase");
  // The subclass overrides appear: and calls super.
  Class* sub = ClassBuilder<>("TwoLevelSub", base)
                   .method("appear:",
                           [](Screen& self, bool animated) {
                             self.log += "Sub>";
                             msgSendSuper<void>(NSClassFromString("TwoLevelSub")->superclass(),
                                                &self, "appear:"_sel, animated);
                           })
                   .registerClass();
  Method* inherited = class_getInstanceMethod(base, "appear:"_sel);
  ASSERT_TRUE(
      class_addMethod(base, "appear:"_sel, inherited->implementation(), inherited->typeEncoding()));
  ASSERT_TRUE(installBlockHook(base, "appear:"_sel, "appear_QVX:"_sel, "hookBase>"));
  ASSERT_TRUE(installBlockHook(sub, "appear:"_sel, "appear_QVX:"_sel, "hookSub>"));

  auto screen = create<Screen>(sub);
  screen->appear(false);
  EXPECT_EQ(screen->log, "hookSub>Sub>hookBase>Screen");
  EXPECT_EQ(screen->appearCalls, 1);
}

TEST(MethodExchange, RefusesMismatchedEncodingsAndTypeMismatchedSends) {
  Class* cls = freshSubclass(Screen::staticClass(), "MismatchScreen");
  ASSERT_TRUE(class_addMethod(cls, "other"_sel, makeImp([](Screen&) { return 7L; }), "q16@0:8"));
  Method* title = class_getInstanceMethod(cls, "title"_sel);
  Method* other = class_getInstanceMethod(cls, "other"_sel);
  EXPECT_FALSE(method_exchangeImplementations(title, other));
  // Text and objects share the encoding "@", but not the C++ call signature.
  ASSERT_TRUE(class_addMethod(cls, "titleObject"_sel,
                              makeImp([](Screen&) -> Id { return create<NSObject>(); }),
                              title->typeEncoding()));
  Method* titleObject = class_getInstanceMethod(cls, "titleObject"_sel);
  ASSERT_EQ(titleObject->typeEncoding(), title->typeEncoding());
  EXPECT_FALSE(method_exchangeImplementations(title, titleObject));
  auto screen = create<Screen>(cls);
  EXPECT_EQ(screen->title(), "screen");
  EXPECT_TRUE(msgSend<Id>(screen, "titleObject"_sel));

  // A send whose types do not match the implementation names the selector and both signatures.
  try {
    msgSend<void>(screen, "appear:"_sel, std::string("yes"));
    FAIL() << "no exception";
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_NE(e.reason().find("-[MismatchScreen appear:]"), std::string::npos) << e.reason();
    EXPECT_NE(e.reason().find("v20@0:8B16"), std::string::npos) << e.reason();
    EXPECT_NE(e.reason().find("v24@0:8@16"), std::string::npos) << e.reason();
  }
  // Integer widths and object subclasses convert; the result may be ignored.
  EXPECT_EQ(msgSend<int>(screen, "other"_sel), 7);
  EXPECT_NO_THROW(msgSend<void>(screen, "other"_sel));
}

TEST(MethodExchange, ForwardingEntryCountsAsAbsentAndClassMethodsExchangeOnTheMetaclass) {
  Class* cls = ClassBuilder<>("ForwardingEntryScreen", Screen::staticClass())
                   .classMethod("make", [](Class* c) -> Id { return create<Screen>(c); })
                   .classMethod("kind", [](Class*) { return std::string("plain"); })
                   .classMethod("fancyKind", [](Class*) { return std::string("fancy"); })
                   .registerClass();
  ASSERT_TRUE(class_addMethod(cls, "later"_sel, objc_msgForward(), "v16@0:8"));
  EXPECT_FALSE(class_respondsToSelector(cls, "later"_sel));
  EXPECT_FALSE(create<Screen>(cls)->respondsToSelector("later"_sel));
  EXPECT_EQ(class_getMethodImplementation(cls, "missing"_sel), objc_msgForward());

  EXPECT_TRUE(msgSend<bool>(cls, "respondsToSelector:"_sel, "make"_sel));
  EXPECT_FALSE(create<Screen>(cls)->respondsToSelector("make"_sel));
  ASSERT_TRUE(method_exchangeImplementations(class_getClassMethod(cls, "kind"_sel),
                                             class_getClassMethod(cls, "fancyKind"_sel)));
  EXPECT_EQ(msgSend<std::string>(cls, "kind"_sel), "fancy");
  EXPECT_TRUE(create<Screen>(cls)->isKindOfClass(Screen::staticClass()));
  EXPECT_EQ(msgSend<Id>(cls, "make"_sel)->isa(), cls);
}

TEST(MethodExchange, CategoryMethodsAddToExistingClasses) {
  Class* cls = freshSubclass(Screen::staticClass(), "CategoryScreen");
  EXPECT_TRUE(addMethod(cls, "shout:", [](Screen& self, const std::string& text) {
    return self.title() + ":" + text + "!";
  }));
  EXPECT_FALSE(addMethod(cls, "shout:", [](Screen&, const std::string&) { return std::string(); }));
  EXPECT_EQ(msgSend<std::string>(create<Screen>(cls), "shout:"_sel, "hi"), "screen:hi!");
  EXPECT_STREQ(method_getTypeEncoding(class_getInstanceMethod(cls, "shout:"_sel)), "@24@0:8@16");
}

TEST(MethodExchange, ExchangedInitialiserRunsForEveryCreatedObject) {
  Class* cls = freshSubclass(Screen::staticClass(), "InitHookScreen");
  static std::atomic<int> inits{0};
  Method* init = class_getInstanceMethod(cls, "init"_sel);
  ASSERT_TRUE(class_addMethod(cls, "qvxInit"_sel, init->implementation(), init->typeEncoding()));
  ASSERT_TRUE(class_addMethod(cls, "init"_sel, makeImp([](Object& self) -> Id {
                                inits++;
                                return msgSend<Id>(&self, "qvxInit"_sel);
                              }),
                              init->typeEncoding()));
  auto a = create<Screen>(cls);
  auto b = msgSend<Id>(cls, "new"_sel);
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(b->isa(), cls);
}

TEST(Blocks, SignatureGivesTheMethodEncoding) {
  EXPECT_EQ(methodEncodingFromBlockSignature("v20@?0@8B16"), "v20@0:8B16");
  EXPECT_EQ(methodEncodingFromBlockSignature("v24@?0@\"UIView\"8@\"NSString\"16"), "v24@0:8@16");
  BlockRef block = makeBlock([](Object&, bool) {});
  EXPECT_EQ(block->signature(), "v20@?0@8B16");
  Imp imp = imp_implementationWithBlock(block);
  EXPECT_EQ(imp->types(), "v20@0:8B16");
  EXPECT_EQ(imp_getBlock(imp), block);
  EXPECT_EQ(imp_getImageName(imp), kBlocksImageName);
  EXPECT_EQ(imp_getImageName(class_getMethodImplementation(Screen::staticClass(), "title"_sel)),
            "/app/Demo.app/Demo");
}

}  // namespace
}  // namespace platform::testing
