/*
 * Checks that the CLLocation class can be looked up by name at run time and that an instance
 * returns its coordinate unchanged.
 */
#include <gtest/gtest.h>

#include "platform/corelocation/cl_location.h"

namespace platform {
namespace {

TEST(CLLocationTest, IsFoundByNameAndKeepsItsCoordinate) {
  Class* cls = NSClassFromString("CLLocation");
  ASSERT_NE(cls, nullptr);
  auto location = CLLocation::make(48.2082, 16.3738);
  EXPECT_TRUE(location->isKindOfClass(cls));
  EXPECT_EQ(location->coordinate(), (CLLocationCoordinate2D{48.2082, 16.3738}));
}

}  // namespace
}  // namespace platform
