/*
 * Exercises what happens to a message its receiver does not implement. A send can be redirected to
 * the object returned by forwardingTargetForSelector:, or packed into an invocation that
 * forwardInvocation: may run on another target; with neither, an NSException is raised. The same
 * delegate class serves as the real receiver in several tests, and the proxy tests follow both
 * routes to a held target. The remaining tests cover sends by selector, key lookup through
 * getters, and how tryCatch turns whatever was thrown into an optional exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/runtime.h"
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {
namespace {

// A delegate that implements one callback.
Class* delegateClass() {
  // The function-local static registers the class on the first call and hands the same one to
  // every later caller. Its name matters: the null selector test expects it in the exception's
  // reason.
  static Class* cls = ClassBuilder<>("RealDelegate", NSObject::staticClass())
                          .method("didSelect:row:",
                                  [](Object&, const Id& sender, long row) {
                                    return sender->description() + "#" + std::to_string(row);
                                  })
                          .method("ping", [](Object&) { return std::string("pong"); })
                          .registerClass();
  return cls;
}

TEST(Forwarding, ForwardingTargetReceivesUnimplementedMessages) {
  // Static because the captureless method lambda below has to reach it.
  static Id target = create<NSObject>(delegateClass());
  Class* forwarder =
      ClassBuilder<>("ForwardingDelegate", NSObject::staticClass())
          .method("forwardingTargetForSelector:",
                  [](Object&, Sel sel) -> Id { return sel == "ping"_sel ? target : nullptr; })
          .registerClass();
  auto obj = create<NSObject>(forwarder);
  EXPECT_EQ(msgSend<std::string>(obj, "ping"_sel), "pong");
  EXPECT_FALSE(obj->respondsToSelector("ping"_sel));  // forwarding is not responding
  try {
    // The forwarding method answers null for this selector, so there is no second receiver and the
    // send ends in the exception.
    msgSend<void>(obj, "other"_sel);
    FAIL();
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_NE(
        e.reason().find("-[ForwardingDelegate other]: unrecognized selector sent to instance"),
        std::string::npos)
        << e.reason();
  }
}

TEST(Forwarding, TheNullSelectorRaisesAClearError) {
  auto obj = create<NSObject>(delegateClass());
  // FAIL() returns from this lambda only, so one send that does not raise still lets the later
  // ones be checked.
  const auto expectRaises = [](auto&& send) {
    try {
      send();
      FAIL() << "no exception";
    } catch (const NSException& e) {
      EXPECT_EQ(e.name(), NSInvalidArgumentException);
      EXPECT_NE(e.reason().find("-[RealDelegate (null)]: the null selector sent to instance"),
                std::string::npos)
          << e.reason();
    }
  };
  expectRaises([&] { msgSend<void>(obj, Sel()); });
  // The result type and the extra argument make no difference: a null selector is refused in every
  // form of send tried here, including performSelector.
  expectRaises([&] { msgSend<std::string>(obj, Sel(), 1L); });
  expectRaises([&] { performSelector(obj, Sel()); });
  EXPECT_FALSE(obj->respondsToSelector(Sel()));
  EXPECT_EQ(class_getInstanceMethod(delegateClass(), Sel()), nullptr);
}

TEST(Forwarding, ForwardInvocationSeesSelectorArgumentsAndSetsTheResult) {
  static std::string seen;
  static bool invoke = true;
  Class* cls = ClassBuilder<>("InvocationDelegate", NSObject::staticClass())
                   .method("methodSignatureForSelector:",
                           [](Object& self, Sel sel) -> Id {
                             // Starting the lookup at NSObject skips this override, which would
                             // otherwise call itself. The inherited answer comes first; only when
                             // it is null, as for didSelect:row:, is a delegate instance asked.
                             // The signature is what allows the invocation to be built.
                             Id sig = msgSendSuper<Id>(NSObject::staticClass(), &self,
                                                       "methodSignatureForSelector:"_sel, sel);
                             if (sig) return sig;
                             return msgSend<Id>(create<NSObject>(delegateClass()),
                                                "methodSignatureForSelector:"_sel, sel);
                           })
                   .method("forwardInvocation:",
                           [](Object&, const std::shared_ptr<NSInvocation>& inv) {
                             // Arguments 0 and 1 of an invocation are the receiver and the
                             // selector, so the sender is at index 2 and the row at index 3.
                             seen = inv->selector().name() + " " +
                                    inv->getArgument<Id>(2)->isa()->name() + " " +
                                    std::to_string(inv->getArgument<long>(3));
                             // Running the invocation on a delegate also stores that method's
                             // result in it, and this is what the original sender gets back: for
                             // row 4, the sender's description followed by #4.
                             if (invoke) inv->invokeWithTarget(create<NSObject>(delegateClass()));
                           })
                   .registerClass();
  auto obj = create<NSObject>(cls);
  auto sender = create<Screen>();
  EXPECT_EQ(msgSend<std::string>(obj, "didSelect:row:"_sel, sender, 4),
            sender->description() + "#4");
  EXPECT_EQ(seen, "didSelect:row: Screen 4");
  // Not invoked: a zero result.
  invoke = false;
  EXPECT_EQ(msgSend<std::string>(obj, "didSelect:row:"_sel, sender, 5), "");
  EXPECT_EQ(seen, "didSelect:row: Screen 5");
  // The flag is static and outlives the test, so it goes back to its starting value.
  invoke = true;
}

TEST(Forwarding, ProxyAnswersForItsTargetAndForwardsToIt) {
  auto target = create<Screen>(DetailScreen::staticClass());
  auto proxy = create<NSProxy>();
  // Without the strong argument the proxy holds its target weakly; the local variable keeps the
  // screen alive for the sends below.
  proxy->setTarget(target);
  // The proxy answers class questions for its target, while object_getClass still reports the
  // proxy's own class.
  EXPECT_EQ(proxy->classForMessage(), DetailScreen::staticClass());
  EXPECT_EQ(object_getClass(proxy), NSProxy::staticClass());
  EXPECT_TRUE(proxy->isKindOfClass(Screen::staticClass()));
  EXPECT_TRUE(proxy->respondsToSelector("appear:"_sel));
  msgSend<void>(proxy, "appear:"_sel, true);
  EXPECT_EQ(target->log, "Detail>Screen(animated)");
  EXPECT_EQ(msgSend<std::string>(proxy, "title"_sel), "screen");

  // A proxy subclass intercepting through forwardInvocation:.
  static int intercepted = 0;
  // Returning null from forwardingTargetForSelector: closes the direct route, so each forwarded
  // message arrives at forwardInvocation:, where it is counted and then run on the target.
  Class* counting =
      ClassBuilder<>("CountingProxy", NSProxy::staticClass())
          .method("forwardingTargetForSelector:", [](Object&, Sel) -> Id { return nullptr; })
          .method("forwardInvocation:",
                  [](NSProxy& self, const std::shared_ptr<NSInvocation>& inv) {
                    ++intercepted;
                    inv->invokeWithTarget(self.target());
                  })
          .registerClass();
  auto countingProxy = create<NSProxy>(counting);
  countingProxy->setTarget(target, /*strong=*/true);
  EXPECT_EQ(msgSend<std::string>(countingProxy, "title"_sel), "screen");
  EXPECT_EQ(intercepted, 1);
  // This message goes to the class object itself, so no instance and no forwarding is involved.
  EXPECT_TRUE(msgSend<bool>(counting, "isSubclassOfClass:"_sel, NSProxy::staticClass()));

  // A weakly held target that is gone: the proxy no longer forwards.
  auto weakProxy = create<NSProxy>();
  // The temporary screen has no other owner and dies at the end of this statement.
  weakProxy->setTarget(create<Screen>());
  EXPECT_THROW(msgSend<std::string>(weakProxy, "title"_sel), NSException);
}

TEST(Forwarding, PerformSelectorDispatchesByName) {
  // Static so that the captureless methods can write to them. They own what they receive, hence
  // the reset at the end of the test.
  static Id received1, received2;
  Class* cls = ClassBuilder<>("ActionTarget", NSObject::staticClass())
                   .method("tap", [](Object& self) -> Id { return self.self(); })
                   .method("tap:", [](Object&, const Id& sender) { received1 = sender; })
                   .method("tap:forEvent:",
                           [](Object&, const Id& sender, const Id& event) {
                             received1 = sender;
                             received2 = event;
                           })
                   .registerClass();
  auto target = create<NSObject>(cls);
  auto sender = create<Screen>();
  auto event = create<Screen>();
  EXPECT_EQ(performSelector(target, NSSelectorFromString("tap")), target);
  // A method without a result makes performSelector return null, whereas tap above returns its
  // receiver.
  EXPECT_EQ(performSelector(target, "tap:"_sel, sender), nullptr);
  EXPECT_EQ(received1, sender);
  // The event is passed first and the sender second, the reverse of what the selector suggests, to
  // show that arguments are matched by position alone.
  msgSend<Id>(target, "performSelector:withObject:withObject:"_sel, "tap:forEvent:"_sel, event,
              sender);
  EXPECT_EQ(received1, event);
  EXPECT_EQ(received2, sender);
  received1 = received2 = nullptr;
}

TEST(Forwarding, ValueForKeyReadsGettersAndRaisesForUnknownKeys) {
  static Id inner = create<Screen>();
  Class* cls = ClassBuilder<>("Connection", NSObject::staticClass())
                   .method("task", [](Object&) { return inner; })
                   .registerClass();
  auto connection = create<NSObject>(cls);
  // The key is used as the name of a getter: "task" runs the task method and returns its object.
  // No method answers to "session", so that key raises.
  EXPECT_EQ(msgSend<Id>(connection, "valueForKey:"_sel, "task"), inner);
  auto missing = tryCatch([&] { msgSend<Id>(connection, "valueForKey:"_sel, "session"); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->name(), NSUnknownKeyException);
}

// An NSException comes through with its name, reason and user info intact. A standard exception
// becomes an NSGenericException whose reason is its what() text, even a thrown int yields an
// exception, and a body that throws nothing gives an empty optional.
TEST(Exceptions, TryCatchStopsEverything) {
  auto e = tryCatch([] {
    NSException::raise("MultipleAgentInstancesFound", "two agents", ValueDict{{"count", Value(2)}});
  });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name(), "MultipleAgentInstancesFound");
  EXPECT_EQ(e->reason(), "two agents");
  EXPECT_EQ(e->userInfo().at("count"), Value(2));
  EXPECT_FALSE(e->callStackSymbols().empty());
  auto other = tryCatch([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->name(), NSGenericException);
  EXPECT_EQ(other->reason(), "boom");
  EXPECT_TRUE(tryCatch([] { throw 42; }).has_value());
  EXPECT_FALSE(tryCatch([] {}).has_value());
}

}  // namespace
}  // namespace platform::testing
