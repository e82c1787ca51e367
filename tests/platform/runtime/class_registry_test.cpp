/*
 * Exercises the class registry through classes from test_classes.h and others built on the spot
 * with ClassBuilder. Each case registers or fetches a class, then asks about it by the C-style
 * runtime functions, by messages or by C++ methods, which must agree. A name that is already taken
 * throws, so every class built here has a name of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {
namespace {

TEST(ClassRegistry, LooksUpPlatformAppModuleQualifiedAndPrivateNames) {
  struct Case {
    const char* name;
    Class* expected;
    const char* typeName;
  };
  const Case cases[] = {
      {"NSObject", NSObject::staticClass(), "NSObject"},
      {"NSProxy", NSProxy::staticClass(), "NSProxy"},
      {"Screen", Screen::staticClass(), "Screen"},
      {"Demo.DetailScreen", DetailScreen::staticClass(), "DetailScreen<Int>"},
      {"_PlainScreen", PlainScreen::staticClass(), "_PlainScreen"},
      {"NoSuchClass", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NSClassFromString(c.name), c.expected);
    // Names that are not found have no class to ask the reverse questions of.
    if (c.expected != nullptr) {
      // The reverse lookup gives the full registered name, module included; the type name may
      // differ from it, as for Demo.DetailScreen.
      EXPECT_EQ(NSStringFromClass(c.expected), c.name);
      EXPECT_EQ(class_getTypeName(c.expected), c.typeName);
    }
  }
  // Module prefix dropped, generic arguments kept.
  Class* hosting =
      ClassBuilder<>("SwiftUI.HostingController<Demo.ContentView>", NSObject::staticClass())
          .registerClass();
  // The dot that ends the module is the one before the "<"; the one in Demo.ContentView stays.
  EXPECT_EQ(class_getTypeName(hosting), "HostingController<Demo.ContentView>");
  // Registering a second class under a used name is refused and does not replace the first.
  EXPECT_THROW(ClassBuilder<>("Screen", NSObject::staticClass()).registerClass(), NSException);
}

TEST(ClassRegistry, ImageNamesHierarchyAndMetaclasses) {
  EXPECT_STREQ(class_getImageName(Screen::staticClass()), "/app/Demo.app/Demo");
  Class* runtimeMade = ClassBuilder<>("MadeAtRunTime", Screen::staticClass()).registerClass();
  // No image was given, and the superclass's image is not inherited.
  EXPECT_EQ(class_getImageName(runtimeMade), nullptr);

  Class* detail = DetailScreen::staticClass();
  EXPECT_EQ(class_getSuperclass(detail), Screen::staticClass());
  EXPECT_EQ(class_getSuperclass(NSObject::staticClass()), nullptr);
  Class* meta = object_getClass(detail);
  EXPECT_TRUE(class_isMetaClass(meta));
  // Metaclasses form a chain parallel to the classes: the superclass of DetailScreen's metaclass
  // is Screen's metaclass.
  EXPECT_EQ(class_getSuperclass(meta), object_getClass(Screen::staticClass()));
  // The root metaclass inherits from the root class: class objects answer root messages.
  EXPECT_EQ(class_getSuperclass(object_getClass(NSObject::staticClass())), NSObject::staticClass());

  // The C++ type is Screen while the runtime class is DetailScreen; the checks below must follow
  // the runtime class.
  auto detailScreen = create<Screen>(detail);
  EXPECT_TRUE(detailScreen->isKindOfClass(Screen::staticClass()));
  // Membership asks for the exact class, where kind also accepts a superclass.
  EXPECT_FALSE(detailScreen->isMemberOfClass(Screen::staticClass()));
  EXPECT_EQ(detailScreen->classForMessage(), detail);
  EXPECT_TRUE(msgSend<bool>(detail, "isSubclassOfClass:"_sel, Screen::staticClass()));
  EXPECT_FALSE(msgSend<bool>(Screen::staticClass(), "isSubclassOfClass:"_sel, detail));
  // Only class objects answer isSubclassOfClass: — how callers tell a class from an instance.
  EXPECT_TRUE(msgSend<bool>(detail, "respondsToSelector:"_sel, "isSubclassOfClass:"_sel));
  EXPECT_FALSE(detailScreen->respondsToSelector("isSubclassOfClass:"_sel));
  EXPECT_TRUE(detailScreen->respondsToSelector("appear:"_sel));
  EXPECT_EQ(msgSend<std::string>(detail, "description"_sel), "Demo.DetailScreen");
}

TEST(ClassRegistry, ProtocolConformanceFollowsInheritance) {
  Protocol* base = ProtocolBuilder("TestScrollDelegate")
                       .optional("scrollViewDidScroll:", "v24@0:8@16")
                       .registerProtocol();
  Protocol* table = ProtocolBuilder("TestTableDelegate")
                        .inherits("TestScrollDelegate")
                        .optional("tableView:didSelectRowAtIndexPath:", "v32@0:8@16@24")
                        .required("numberOfRows", "q16@0:8")
                        .registerProtocol();
  Class* cls = ClassBuilder<>("ConformingDelegate", NSObject::staticClass())
                   .protocol("TestTableDelegate")
                   .registerClass();
  // The child adopts nothing itself. It conforms to the table protocol through its superclass, and
  // to the base protocol through the table protocol's inheritance.
  Class* sub = ClassBuilder<>("ConformingDelegateChild", cls).registerClass();
  auto delegate = create<NSObject>(sub);
  EXPECT_TRUE(msgSend<bool>(delegate, "conformsToProtocol:"_sel, base));
  EXPECT_TRUE(msgSend<bool>(sub, "conformsToProtocol:"_sel, table));
  EXPECT_FALSE(class_conformsToProtocol(Screen::staticClass(), base));
  EXPECT_EQ(objc_getProtocol("TestTableDelegate"), table);

  // The last two arguments ask for a required method and an instance method. The search also
  // covers inherited protocols, since only the base declares this method.
  MethodDescription d =
      protocol_getMethodDescription(table, "scrollViewDidScroll:"_sel, false, true);
  EXPECT_EQ(d.name, "scrollViewDidScroll:"_sel);
  EXPECT_EQ(d.types, "v24@0:8@16");
  // The flag has to match the declaration: numberOfRows is required, so asking for it as optional
  // gives a description with an empty name, and asking for it as required finds it.
  EXPECT_FALSE(protocol_getMethodDescription(table, "numberOfRows"_sel, false, true).name);
  EXPECT_TRUE(protocol_getMethodDescription(table, "numberOfRows"_sel, true, true).name);
}

TEST(ClassRegistry, LoadRunsAtRegistrationAndInitializeBeforeFirstUse) {
  // Static, so that the handlers can reach it without capturing anything.
  static std::vector<std::string> events;
  Class* parent = ClassBuilder<>("InitParent", NSObject::staticClass())
                      .load([](Class*) { events.push_back("load parent"); })
                      .initialize([](Class* c) { events.push_back("initialize " + c->name()); })
                      .method("ping", [](Object&) { events.push_back("ping"); })
                      .registerClass();
  Class* child = ClassBuilder<>("InitChild", parent)
                     .initialize([](Class* c) {
                       // The initialising thread may message its own class.
                       events.push_back("initialize " + c->name());
                       // Sent while the child is still initialising: it must neither wait for
                       // itself nor start initialize a second time, which would show up as an
                       // extra event.
                       msgSend<bool>(c, "instancesRespondToSelector:"_sel, "ping"_sel);
                     })
                     .registerClass();
  // Registering the child adds no event: the parent's load handler is not run again for a
  // subclass.
  EXPECT_EQ(events, std::vector<std::string>{"load parent"});
  EXPECT_TRUE(class_respondsToSelector(child, "ping"_sel));  // does not initialise
  EXPECT_EQ(events.size(), 1u);
  auto obj = create<NSObject>(child);
  obj->send("ping"_sel);
  obj->send("ping"_sel);
  // The parent initialises before the child, each once and before the first ping. The second ping
  // adds only its own event.
  EXPECT_EQ(events, (std::vector<std::string>{"load parent", "initialize InitParent",
                                              "initialize InitChild", "ping", "ping"}));
}

TEST(ClassRegistry, DescriptionHashAndFormattingOfObjects) {
  auto screen = create<Screen>();
  std::string d = screen->description();
  EXPECT_EQ(d, "<Screen: " + pointerText(screen.get()) + ">");
  // pointerText() prints as the C library's "%p".
  for (const void* p : {static_cast<const void*>(screen.get()), static_cast<const void*>(nullptr),
                        reinterpret_cast<const void*>(std::uintptr_t{0xabcdef})}) {
    // Room enough for a 64-bit pointer: "0x", 16 digits and the zero make 19 characters.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%p", p);
    // How null prints is up to the C library, so the expected text is taken from it instead of
    // being written out here.
    EXPECT_EQ(pointerText(p), printed);
  }
  EXPECT_EQ(screen->debugDescription(), d);
  // By default the hash is the object's address and equality is identity, so two new screens are
  // not equal.
  EXPECT_EQ(screen->hash(), reinterpret_cast<std::uint64_t>(screen.get()));
  EXPECT_TRUE(screen->isEqual(screen));
  EXPECT_FALSE(screen->isEqual(create<Screen>()));
  // An exchanged description answers every caller, the object's C++ description() included.
  Class* cls = ClassBuilder<>("DescribedScreen", Screen::staticClass())
                   .method("description", [](Object&) { return std::string("described"); })
                   .registerClass();
  EXPECT_EQ(create<Screen>(cls)->description(), "described");
}

TEST(ClassRegistry, ObjectsMadeOutsideTheRuntimeFailClearly) {
  struct Bare : NSObject {};
  // make_shared bypasses create(), so the object never learns its runtime class. Asking for its
  // description must then throw an exception that names the cause.
  auto bare = std::make_shared<Bare>();
  try {
    bare->description();
    FAIL();
  } catch (const NSException& e) {
    EXPECT_NE(e.reason().find("made without its class"), std::string::npos);
  }
  // A null receiver answers zero.
  EXPECT_EQ(msgSend<long>(Id(), "count"_sel), 0);
}

}  // namespace
}  // namespace platform::testing
