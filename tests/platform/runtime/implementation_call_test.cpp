/*
 * Calls method implementations directly, without a message send, and checks that the call's C++
 * types fit. The probe class supplies two class methods, classImp fetches their implementations by
 * selector name, and the tests then call them or ask which call forms they take.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/runtime/runtime.h"

namespace platform {
namespace {

using namespace platform::selector_literals;

Class* probeClass() {
  static Class* cls =
      ClassBuilder<>("ImplementationCallProbe", NSObject::staticClass())
          .classMethod("join:with:", [](Class*, const std::string& a,
                                        const std::string& b) { return a + "+" + b; })
          .classMethod("run:", [](Class*, std::function<void()> block) { block(); })
          .registerClass();
  return cls;
}

Imp classImp(const char* sel) {
  return method_getImplementation(class_getClassMethod(probeClass(), NSSelectorFromString(sel)));
}

TEST(ImplementationCallTest, CallsTheGivenImplementationWithItsOwnForm) {
  // The class is the receiver here, since these are class methods; the selector and the declared
  // arguments follow it.
  EXPECT_EQ(callImplementation<std::string>(classImp("join:with:"), probeClass(), "join:with:"_sel,
                                            std::string("a"), std::string("b")),
            "a+b");
  int runs = 0;
  // Wrapping the lambda makes the argument's type the one run: declares.
  callImplementation(classImp("run:"), probeClass(), "run:"_sel,
                     std::function<void()>([&runs] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(ImplementationCallTest, AnotherFormOrNoImplementationRaises) {
  // The second argument is an int where the method takes text, so the call raises instead of
  // converting it.
  EXPECT_THROW(callImplementation<std::string>(classImp("join:with:"), probeClass(),
                                               "join:with:"_sel, std::string("a"), 1),
               NSException);
  EXPECT_THROW(callImplementation(nullptr, probeClass(), "run:"_sel), NSException);
}

TEST(ImplementationCallTest, TellsWhetherAnImplementationTakesACallForm) {
  const Imp join = classImp("join:with:");
  // The first template argument is the result and the rest are the declared arguments; receiver
  // and selector are not listed.
  EXPECT_TRUE((implementationTakes<std::string, std::string, std::string>(join)));
  // Texts of any spelling share one carrier form.
  EXPECT_TRUE((implementationTakes<std::string, const char*, std::string>(join)));
  // The result type has to fit too, although msgSend lets a caller ignore a result.
  EXPECT_FALSE((implementationTakes<void, std::string, std::string>(join)));
  EXPECT_FALSE((implementationTakes<std::string, std::string>(join)));
  // A null implementation gives false here, while calling one raises.
  EXPECT_FALSE((implementationTakes<std::string, std::string, std::string>(nullptr)));
  EXPECT_TRUE((implementationTakes<void, std::function<void()>>(classImp("run:"))));
}

}  // namespace
}  // namespace platform
