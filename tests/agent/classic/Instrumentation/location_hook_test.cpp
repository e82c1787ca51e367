/*
 * Checks that location updates reach the agent before the app's own delegate code, and just once
 * per delivery. The hook on the location manager's delegate setter prepares the class of each
 * delegate it is given, so the tests set delegates of differently built classes and then deliver
 * locations. The delegates' callbacks note the location the agent holds at that moment in a shared
 * list, which shows both the number of calls and whether the report came first. Hooked classes
 * stay hooked for the life of the process, which is why the tests use class names of their own.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "platform/corelocation/cl_location_manager.h"
#include "tests/agent/classic/Instrumentation/lifecycle_fixture.h"

namespace qvx::testing {
namespace {

using platform::Class;
using platform::ClassBuilder;
using platform::CLLocation;
using platform::CLLocationManager;
using platform::Id;
using platform::NSArray;
using platform::Object;

// What the app's delegates saw: per call, the location the agent held when the app's code ran.
std::vector<Id>& seen() {
  static std::vector<Id> calls;
  return calls;
}
// Held in a static so that the forwarding class's method, which captures nothing, can reach it.
Id& forwardTarget() {
  static Id target;
  return target;
}

// Read from inside the app's callback, this shows whether the agent's report had already happened
// by then.
Id heldLocation() {
  return QVXGlobals::sharedInstance()->gpsLocation();
}

// Builds a delegate class that has just the newer callback, the one that takes a list. Each call
// registers a class, so the names have to differ.
Class* newCallbackClass(const std::string& name) {
  return ClassBuilder<>(name, platform::NSObject::staticClass())
      .method("locationManager:didUpdateLocations:",
              [](Object&, const Id&, const NSArray&) { seen().push_back(heldLocation()); })
      .registerClass();
}
// The counterpart with just the older callback, which takes the new and the previous location as
// separate arguments.
Class* oldCallbackClass(const std::string& name) {
  return ClassBuilder<>(name, platform::NSObject::staticClass())
      .method("locationManager:didUpdateToLocation:fromLocation:",
              [](Object&, const Id&, const Id&, const Id&) { seen().push_back(heldLocation()); })
      .registerClass();
}

class LocationHookTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    seen().clear();
    // The hook must be in place before a delegate is set, because the delegate's class is prepared
    // at that moment.
    QVXAutoInstrumentation::shared()->installLocation();
    manager_ = CLLocationManager::make();
  }
  void TearDown() override {
    // The static would otherwise keep the target object alive after the test.
    forwardTarget().reset();
    LifecycleTest::TearDown();
  }
  // Delivers two locations; answers the newer.
  Id deliver() {
    auto older = CLLocation::make(48.2, 16.3);
    auto newer = CLLocation::make(48.3, 16.4);
    // The newer location goes last; with two different objects, a report of the first element
    // would be noticed.
    manager_->deliverLocations({older, newer});
    return newer;
  }
  std::shared_ptr<CLLocationManager> manager_;
};

TEST_F(LocationHookTest, EveryDelegateShapeReportsOnceBeforeTheAppWithTheLastLocation) {
  Class* both = ClassBuilder<>("BothCallbacks", platform::NSObject::staticClass())
                    .method("locationManager:didUpdateLocations:",
                            [](Object&, const Id&, const NSArray&) {
                              seen().push_back(heldLocation());
                            })
                    .method("locationManager:didUpdateToLocation:fromLocation:",
                            [](Object&, const Id&, const Id&, const Id&) {
                              seen().push_back(heldLocation());
                            })
                    .registerClass();
  Class* forwarded = newCallbackClass("ForwardedTarget");
  // This class has neither callback itself and is reachable just through the object it names as
  // forwarding target.
  Class* forwarding =
      ClassBuilder<>("ForwardingDelegate", platform::NSObject::staticClass())
          .method("forwardingTargetForSelector:",
                  [](Object&, platform::Sel) -> Id { return forwardTarget(); })
          .registerClass();
  Class* parent = newCallbackClass("ParentDelegate");
  Class* child = ClassBuilder<>("ChildDelegate", parent)
                     .method("locationManager:didUpdateLocations:",
                             [](Object& self, const Id& m, const NSArray& l) {
                               // The hooked superclass must not report a second time.
                               QVXGlobals::sharedInstance()->setGpsLocation(nullptr);
                               // Enters the parent's hooked method directly. Since the location
                               // was cleared just before, a second report from there would show as
                               // a non-null value in the parent's callback.
                               platform::msgSendSuper(platform::NSClassFromString("ParentDelegate"),
                                                      &self, QVX_SEL("locationManager:didUpdateLocations:"),
                                                      m, l);
                             })
                     .registerClass();
  forwardTarget() = platform::create<platform::NSObject>(forwarded);

  struct Row {
    const char* name;
    Class* cls;
    std::size_t calls;
  };
  // The class with both callbacks still expects one call, because a delivery must not reach the
  // app through both of them.
  const Row rows[] = {{"new", newCallbackClass("NewOnly"), 1},
                      {"old", oldCallbackClass("OldOnly"), 1},
                      {"both", both, 1},
                      {"forwarding", forwarding, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    seen().clear();
    // Cleared for every row, so that the value found in the callback must come from this delivery.
    QVXGlobals::sharedInstance()->setGpsLocation(nullptr);
    const Id delegate = platform::create<platform::NSObject>(row.cls);  // held weakly by the manager
    manager_->setDelegate(delegate);
    const Id newest = deliver();
    ASSERT_EQ(seen().size(), row.calls);
    EXPECT_EQ(seen()[0], newest);
  }

  // A subclass calling its hooked superclass: one report, before the app's code.
  auto parentDelegate = platform::create<platform::NSObject>(parent);
  // Setting the parent's instance first gets the parent class hooked. Without this the child would
  // call an unhooked superclass and the check below would prove nothing.
  manager_->setDelegate(parentDelegate);
  auto childDelegate = platform::create<platform::NSObject>(child);
  manager_->setDelegate(childDelegate);
  seen().clear();
  deliver();
  ASSERT_EQ(seen().size(), 1u);
  // Null is the value the child set before calling up, so the parent's hook added no report of its
  // own. The single entry comes from the parent's callback, as the child's own method records
  // nothing.
  EXPECT_EQ(seen()[0], nullptr);
}

TEST_F(LocationHookTest, EdgeCasesOfDelegatesAndLists) {
  // A class of its own: hooked here first, whichever test ran before in the process.
  Class* newOnly = newCallbackClass("EdgeNewOnly");
  // An empty list reports nothing; the app's delegate is still called.
  auto delegate = platform::create<platform::NSObject>(newOnly);
  manager_->setDelegate(delegate);
  manager_->deliverLocations({});
  // The hook may skip its report when there is no last location, but it must still pass the call
  // on.
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0], nullptr);

  // The same class again is hooked once.
  auto again = platform::create<platform::NSObject>(newOnly);
  manager_->setDelegate(again);
  // The preparation is done per class, not per object: the second object finds the class already
  // handled, and the log line says so.
  EXPECT_EQ(linesWith("already contains our location block delegate methods").size(), 1u);
  seen().clear();
  deliver();
  EXPECT_EQ(seen().size(), 1u);

  // Neither callback, or none at all: only the setter runs.
  auto plain = platform::create<platform::NSObject>();
  // A plain object offers nothing to hook, so the setter must simply store it, and the same goes
  // for null.
  manager_->setDelegate(plain);
  EXPECT_EQ(manager_->delegate(), plain);
  manager_->setDelegate(nullptr);
  EXPECT_EQ(manager_->delegate(), nullptr);

  // Two classes that only take the older callback are both reported.
  for (const char* name : {"OldFirst", "OldSecond"}) {
    SCOPED_TRACE(name);
    seen().clear();
    QVXGlobals::sharedInstance()->setGpsLocation(nullptr);
    // Each round uses a fresh class. The second one shows that hooking one class with the older
    // callback does not keep the next from being hooked and reported.
    const Id delegate = platform::create<platform::NSObject>(oldCallbackClass(name));
    manager_->setDelegate(delegate);
    const Id newest = deliver();
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0], newest);
  }
}

}  // namespace
}  // namespace qvx::testing
