#include "platform/foundation/system/user_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/foundation/values/property_list_serialization.h"
#include "tests/platform/foundation/system/sandbox_fixture.h"

namespace platform {
namespace {

class UserDefaultsTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    writeHostFile(layout_.bundle + "/Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                  R"(<key>CFBundleIdentifier</key><string>com.example.demo</string>)"
                  R"(</dict></plist>)");
  }
  UserDefaults& defaults() { return UserDefaults::standard(); }
};

TEST_F(UserDefaultsTest, ValuesSurviveAReloadWithTheirKinds) {
  EXPECT_EQ(defaults().filePath(), layout_.home + "/Library/Preferences/com.example.demo.plist");
  EXPECT_TRUE(defaults().objectForKey("QVXFirstVisitSent").isNone());
  EXPECT_FALSE(defaults().boolForKey("QVXFirstVisitSent"));

  defaults().setBool(true, "QVXFirstVisitSent");
  defaults().setInteger(1, "QVXDataCollectionLevel");
  defaults().setDouble(1700000000.5, "lastAppStart");
  defaults().setObject(Value("text"), "QVXScreenRecord");
  defaults().setBool(false, "QVXOptInCrashes");
  defaults().removeObjectForKey("QVXOptInCrashes");
  ASSERT_TRUE(std::filesystem::exists(defaults().filePath()));

  defaults().reload();
  EXPECT_EQ(defaults().objectForKey("QVXFirstVisitSent"), Value(true));
  EXPECT_TRUE(defaults().objectForKey("QVXFirstVisitSent").isBool());
  EXPECT_TRUE(defaults().objectForKey("QVXDataCollectionLevel").isInteger());
  EXPECT_NE(defaults().objectForKey("QVXDataCollectionLevel"), Value(true));
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("lastAppStart"), 1700000000.5);
  EXPECT_EQ(defaults().objectForKey("QVXScreenRecord"), Value("text"));
  EXPECT_TRUE(defaults().objectForKey("QVXOptInCrashes").isNone());

  // The file is what a new process reads.
  auto file = PropertyListSerialization::propertyListWithContentsOfFile(defaults().filePath());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size(), 4u);
}

TEST_F(UserDefaultsTest, TypedReadsConvert) {
  struct Case {
    Value stored;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
  };
  const Case cases[] = {
      {Value(true), true, 1, 1.0},    {Value(0), false, 0, 0.0},    {Value(2.75), true, 2, 2.75},
      {Value("YES"), true, 1, 1.0},   {Value("no"), false, 0, 0.0}, {Value("12"), true, 12, 12.0},
      {Value::dict(), false, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.description());
    defaults().setObject(c.stored, "key");
    EXPECT_EQ(defaults().boolForKey("key"), c.asBool);
    EXPECT_EQ(defaults().integerForKey("key"), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults().doubleForKey("key"), c.asDouble);
  }
  defaults().setObject(Value::null(), "key");  // cannot be stored; the old value stays
  EXPECT_EQ(defaults().objectForKey("key"), Value::dict());
  defaults().setObject(Value(), "key");
  EXPECT_TRUE(defaults().objectForKey("key").isNone());
}

TEST_F(UserDefaultsTest, ConcurrentSettersAllReachTheFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        defaults().setInteger(i, key);
        EXPECT_EQ(defaults().integerForKey(key), i);
        EXPECT_FALSE(defaults().boolForKey("absent"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  defaults().reload();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(defaults().objectForKey("k" + std::to_string(t) + "-" + std::to_string(i)),
                Value(i));
    }
  }
}

TEST_F(UserDefaultsTest, EachAppHasItsOwnDefaults) {
  defaults().setBool(true, "com.quorvane.rum.is_new_user");
  const std::string first = defaults().filePath();
  const auto other = AppSandbox::setUpFresh("Other");
  EXPECT_NE(defaults().filePath(), first);
  EXPECT_TRUE(defaults().objectForKey("com.quorvane.rum.is_new_user").isNone());
  std::filesystem::remove_all(other.deviceRoot);
}

}  // namespace
}  // namespace platform
