/*
 * Checks that an NSError takes its localized texts from text entries in its user info, and
 * otherwise builds a description from domain and code and gives no failure reason.
 */
#include "platform/foundation/values/ns_error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(NSErrorTest, LocalizedTextsComeFromTheUserInfoOrTheDomainAndCode) {
  const NSError plain("NSURLErrorDomain", -1001);
  EXPECT_EQ(plain.localizedDescription(),
            "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1001.)");
  EXPECT_EQ(plain.localizedFailureReason(), std::nullopt);

  const NSError told("App", 7,
                     {{NSLocalizedDescriptionKey, Value("Disk full")},
                      {NSLocalizedFailureReasonErrorKey, Value("No space left")}});
  EXPECT_EQ(told.domain(), "App");
  EXPECT_EQ(told.code(), 7);
  EXPECT_EQ(told.localizedDescription(), "Disk full");
  EXPECT_EQ(told.localizedFailureReason(), "No space left");
  // The quoted part is the localized description, so the user info shows up here too.
  EXPECT_EQ(told.description(), "Error Domain=App Code=7 \"Disk full\"");

  // A non-text entry does not count.
  const NSError odd("App", 1, {{NSLocalizedFailureReasonErrorKey, Value(3)}});
  EXPECT_EQ(odd.localizedFailureReason(), std::nullopt);
}

}  // namespace
}  // namespace platform
