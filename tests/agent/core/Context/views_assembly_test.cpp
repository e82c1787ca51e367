/*
 * Checks how Assembly hands out the view-related services: separate publisher queues, a single
 * view context behind two interfaces, and a lifecycle tracker that becomes the aggregator's
 * delegate when it is created. Services are shared across the process, so a local Assembly and
 * Assembly::shared() return the same publisher. Tests that use an Assembly set up a fresh app
 * first, and property overrides go in before the first request for the service that reads them.
 * The flavour check is a plain static call and needs none of this.
 */
#include <gtest/gtest.h>

#include <set>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Context/swizzling_event_subscriber_aggregator.h"
#include "agent/ios-core/Context/view_context_service.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/support/fresh_process.h"

namespace qvx {
namespace {

// The dynamic_cast to const void* gives the start of the complete object, so two interface
// pointers into one object compare equal even when their base subobjects sit at different
// addresses. T must be polymorphic; a null pointer gives null.
template <class T>
const void* objectOf(const std::shared_ptr<T>& pointer) {
  return dynamic_cast<const void*>(pointer.get());
}

TEST(ViewsAssemblyTest, FourPublishersOnFourQueuesWithOneLabel) {
  platform::AppSandbox::setUpFresh("ViewsApp");
  Assembly a;
  const std::vector<const Dispatching*> queues = {
      &a.uiViewControllerSwizzlingEventPublisher()->dispatchQueue(),
      &a.uiNavigationControllerEventPublisher()->dispatchQueue(),
      &a.uiTabBarControllerEventPublisher()->dispatchQueue(),
      &a.uiSplitViewControllerEventPublisher()->dispatchQueue()};
  std::set<const platform::DispatchQueue*> distinct;
  for (const Dispatching* q : queues) {
    distinct.insert(q->queue().get());
    EXPECT_EQ(q->queue()->label(), "com.quorvane.publisher.queue");
  }
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_EQ(a.uiTabBarControllerEventPublisher(), Assembly::shared().uiTabBarControllerEventPublisher());
}

TEST(ViewsAssemblyTest, OneViewContextWhenThePublicFaceIsAskedFirst) {
  platform::AppSandbox::setUpFresh("ViewsApp");
  Assembly a;
  const auto face = a.getViewContext();
  EXPECT_EQ(objectOf(face), objectOf(a.viewContextInternal()));
}

TEST(ViewsAssemblyTest, OneViewContextWhenTheInternalFaceIsAskedFirstAndItsMinimumIsReadOnce) {
  // The registry makes each service once in the process: its first use is a fresh process's.
  testing::inFreshProcess([&] {
    platform::AppSandbox::setUpFresh("ViewsApp");
    Assembly a;
    a.getPropertyManager()->addOverrides({{"QVXViewContextMinDurationMilliseconds", 250}});
    const auto internal = a.viewContextInternal();
    EXPECT_EQ(objectOf(internal), objectOf(a.getViewContext()));
    // The context was created above with 250, so this later override of 5 must leave its stored
    // minimum alone.
    a.getPropertyManager()->addOverrides({{"QVXViewContextMinDurationMilliseconds", 5}});
    const auto service = std::dynamic_pointer_cast<ViewContextService>(internal);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->viewContextMinDurationMilliseconds(), 250);
    EXPECT_EQ(service->isa()->name(), "ViewContext");
  });
}

TEST(ViewsAssemblyTest, TheTrackersFactoryMakesItTheAggregatorsDelegate) {
  platform::AppSandbox::setUpFresh("ViewsApp");
  Assembly a;
  a.getPropertyManager()->addOverrides(
      {{"QVXExcludedLifecycleClasses", platform::ValueArray{"SecretController"}}});
  const auto aggregator = a.eventAggregator();
  // The aggregator has to be asked for first: requesting the tracker is what fills in the
  // delegate, so the null check would fail after it.
  EXPECT_EQ(aggregator->delegate(), nullptr);
  const auto tracker = a.getViewControllerLifeCycleTracker();
  EXPECT_EQ(objectOf(aggregator->delegate()), objectOf(tracker));
  const auto concrete = std::dynamic_pointer_cast<ViewControllerLifeCycleTracker>(tracker);
  ASSERT_TRUE(concrete);
  EXPECT_EQ(concrete->excludedLifeCycleClasses(), std::vector<std::string>{"SecretController"});
}

TEST(ViewsAssemblyTest, CrossPlatformFlavoursTurnAutomaticViewsOff) {
  const std::pair<const char*, bool> cases[] = {{"fl", false}, {"rn", false}, {"ma", false},
                                                {"", true},    {"pl", true},  {"su", true}};
  for (const auto& [flavor, on] : cases) {
    EXPECT_EQ(ViewContextService::autoInstrumentsFlavor(flavor), on) << flavor;
  }
}

}  // namespace
}  // namespace qvx
