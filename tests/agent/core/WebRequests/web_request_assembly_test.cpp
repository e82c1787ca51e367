/*
 * Checks that the web request objects are wired together by the Assembly and not only work on
 * their own. The accessors hand out the same objects from any Assembly instance, the URL filters
 * are fixed when the filter is first made, and the trace context builder hears of configuration
 * and session changes through the proxies. Properties must be overridden before the first accessor
 * call that reads them, which is why the fixture does it in SetUp.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "platform/foundation/system/app_sandbox.h"

namespace qvx {
namespace {

using platform::Value;

class WebRequestAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("WebRequestApp");
    // A filter entry is plain text here, where the filter's own tests use dictionaries.
    shared_.getPropertyManager()->addOverrides(
        {{"QVXApplicationID", Value("abc-def-ghi")},
         {"QVXBeaconURL", Value("https://b.example/mbeacon")},
         {"QVXURLFilters", Value(platform::ValueArray{Value("analytics")})}});
  }
  Assembly& shared_ = Assembly::shared();
};

TEST_F(WebRequestAssemblyTest, EachAccessorYieldsOneObjectAndFiltersAreReadOnce) {
  // A second Assembly, compared accessor by accessor with the shared one. If it made objects of
  // its own, a tag stored through one registry could not be found through the other.
  Assembly plain;
  EXPECT_EQ(plain.getWebRequestRegistry(), shared_.getWebRequestRegistry());
  EXPECT_EQ(plain.webRequestGateway(), shared_.webRequestGateway());
  EXPECT_EQ(plain.traceContextBuilder(), shared_.traceContextBuilder());
  const auto filter = shared_.webRequestFilter();
  EXPECT_EQ(plain.webRequestFilter(), filter);

  // The filter already exists at this point, so the new list comes too late: "analytics" is still
  // left out and "shop" is still tagged.
  shared_.getPropertyManager()->addOverrides(
      {{"QVXURLFilters", Value(platform::ValueArray{Value("shop")})}});
  EXPECT_FALSE(shared_.webRequestFilter()->shouldTagRequest("https://analytics.example/"));
  EXPECT_TRUE(shared_.webRequestFilter()->shouldTagRequest("https://shop.example/"));
}

TEST_F(WebRequestAssemblyTest, TheBuilderFollowsTheConfigurationAndSessionFanOuts) {
  // The concrete type is needed to show that the object receiving the fan-outs is the one callers
  // get from the accessor.
  const auto builder = std::dynamic_pointer_cast<TraceContextBuilder>(shared_.traceContextBuilder());
  ASSERT_TRUE(builder);
  // No prefix has arrived yet. This is the state from which the two updates below must bring the
  // builder to "set".
  EXPECT_EQ(builder->makeTrace({}, {}).traceContextHint(), "not_initialized");

  BeaconResponseV4 configuration;
  configuration.environmentConfig = EnvironmentConfig();
  configuration.environmentConfig->tracestateKeyPrefix = "pfx";
  // Both updates go through the proxies and not to the builder directly, so the test fails if the
  // builder is not registered with either of them.
  shared_.proxyConfigurationV4Changes()->configurationDidChange(configuration);
  SessionConfig session(42, 9, 1, true, true, 0, 0, nullptr, nullptr);
  shared_.proxySessionConfig()->configurationDidChange(session);

  const auto trace = builder->makeTrace({}, {});
  EXPECT_EQ(trace.traceContextHint(), "set");
  ASSERT_TRUE(trace.tracestate);
  // 42 and 9 come from the session and abcdefghi from the application id property. The final 1
  // marks a context made by the builder, as no headers were given.
  EXPECT_TRUE(trace.tracestate->ends_with(";0;abcdefghi;42;9;1")) << *trace.tracestate;
}

}  // namespace
}  // namespace qvx
