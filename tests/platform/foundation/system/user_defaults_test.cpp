/*
 * Checks that user defaults keep typed values in memory and in a property list file named after
 * the app's bundle identifier. Most tests set values, call reload() to take them from the file
 * again as a new process would, and compare. Others read the file directly, to see what was
 * written or that a refused value left no trace. The fixture writes an Info.plist first, because
 * the identifier in it decides the file's place.
 */
#include "platform/foundation/system/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // The base set-up must run first: it fills layout_, which gives the bundle folder for the file
    // below.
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
  // A removed key must not come back from the file. Five keys were set and one is removed, which
  // leaves the 4 counted at the end.
  defaults().removeObjectForKey("QVXOptInCrashes");
  ASSERT_TRUE(std::filesystem::exists(defaults().filePath()));

  defaults().reload();
  EXPECT_EQ(defaults().objectForKey("QVXFirstVisitSent"), Value(true));
  EXPECT_TRUE(defaults().objectForKey("QVXFirstVisitSent").isBool());
  EXPECT_TRUE(defaults().objectForKey("QVXDataCollectionLevel").isInteger());
  // A stored integer 1 must stay distinct from true after the trip through the file.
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
  // Each row gives one stored value and its three readings. Fractions are cut toward zero, so 2.75
  // reads as 2 and " -7.9x" as -7. The text 9007199254740993 is 2^53 + 1, which a double cannot
  // hold: the double reading ends in 992, while the integer reading stays exact and so cannot have
  // gone through a double.
  const Case cases[] = {
      {Value(true), true, 1, 1.0},
      {Value(0), false, 0, 0.0},
      {Value(2.75), true, 2, 2.75},
      {Value("YES"), true, 1, 1.0},
      {Value("no"), false, 0, 0.0},
      {Value("12"), true, 12, 12.0},
      {Value::dict(), false, 0, 0.0},
      // Texts read as the platform reads them: blanks and one "+" before the number, the number
      // the text starts with, whole numbers exactly, and no words for numbers.
      {Value("+5"), true, 5, 5.0},
      {Value(" -7.9x"), true, -7, -7.9},
      {Value("9007199254740993"), true, 9007199254740993, 9007199254740992.0},
      {Value("+-5"), false, 0, 0.0},
      {Value("nan"), false, 0, 0.0},
      {Value("inf"), false, 0, 0.0},
      {Value("-infinity"), false, 0, 0.0},
      // Beyond the integer range the nearest bound.
      {Value(1e30), true, INT64_MAX, 1e30},
      {Value(-1e30), true, INT64_MIN, -1e30},
      {Value(std::uint64_t{18446744073709551615u}), true, INT64_MAX, 18446744073709551615.0},
      {Value("99999999999999999999"), true, INT64_MAX, 1e20},
      {Value("-1e300"), true, INT64_MIN, -1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.description());
    defaults().setObject(c.stored, "key");
    EXPECT_EQ(defaults().boolForKey("key"), c.asBool);
    EXPECT_EQ(defaults().integerForKey("key"), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults().doubleForKey("key"), c.asDouble);
  }
  defaults().setObject(Value::dict(), "key");
  defaults().setObject(Value::null(), "key");  // cannot be stored; the old value stays
  EXPECT_EQ(defaults().objectForKey("key"), Value::dict());
  // A Value() without content removes the key, unlike the null above, which is refused and changes
  // nothing.
  defaults().setObject(Value(), "key");
  EXPECT_TRUE(defaults().objectForKey("key").isNone());
}

TEST_F(UserDefaultsTest, TextThatIsNotUTF8IsRefusedAndTheFileKeepsTheOtherKeys) {
  EXPECT_TRUE(defaults().setObject(Value("first"), "a"));
  EXPECT_TRUE(defaults().setInteger(2, "b"));
  // The byte ff never occurs in UTF-8. The next two calls use c0 80, an overlong form of the zero
  // character, nested in a dictionary inside an array, and ed a0 80, an encoded surrogate, in a
  // key. So nested texts and keys are checked as well as plain values.
  EXPECT_FALSE(defaults().setObject(Value("bad \xff text"), "c"));
  EXPECT_FALSE(defaults().setObject(Value::array({"ok", Value::dict({{"k", "\xc0\x80"}})}), "c"));
  EXPECT_FALSE(defaults().setObject(Value(1), "bad key \xed\xa0\x80"));
  EXPECT_TRUE(defaults().objectForKey("c").isNone());

  defaults().reload();
  EXPECT_EQ(defaults().objectForKey("a"), Value("first"));
  EXPECT_EQ(defaults().objectForKey("b"), Value(2));
  EXPECT_TRUE(defaults().objectForKey("c").isNone());
  auto file = PropertyListSerialization::propertyListWithContentsOfFile(defaults().filePath());
  ASSERT_TRUE(file.ok()) << file.error();
  // Comparing the whole file shows that the refused calls left nothing behind, and that they did
  // not stop the good keys from being stored.
  EXPECT_EQ(*file, Value::dict({{"a", "first"}, {"b", 2}}));
}

TEST_F(UserDefaultsTest, AValueTheFileCannotHoldLeavesFileAndMemoryAsTheyWere) {
  ASSERT_TRUE(defaults().setObject(Value("kept"), "a"));
  const std::string before = readHostFile(defaults().filePath());
  // A property list has no null, so this file cannot be written.
  EXPECT_FALSE(defaults().setObject(Value::array({1, nullptr}), "b"));
  EXPECT_TRUE(defaults().objectForKey("b").isNone());
  EXPECT_EQ(readHostFile(defaults().filePath()), before);
  // Succeeds only if the refused array is not still waiting in memory, since it would make this
  // write fail too.
  EXPECT_TRUE(defaults().synchronize());
  defaults().reload();
  EXPECT_EQ(defaults().objectForKey("a"), Value("kept"));
}

// A change that leaves the file's bytes as they are keeps the file; once the file is gone or
// holds other bytes, the same change writes it again.
TEST_F(UserDefaultsTest, AnUnchangedFileStaysUntilSomeoneElseTouchesIt) {
  // The file's inode: a write puts a new file in its place.
  const auto inode = [&]() -> std::string {
    struct stat info {};
    // A text instead of an error lets a missing file be compared like any inode number.
    if (::stat(defaults().filePath().c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_ino);
  };
  ASSERT_TRUE(defaults().setInteger(2, "level"));
  ASSERT_TRUE(defaults().setBool(true, "crashes"));
  const std::string written = inode();
  EXPECT_TRUE(defaults().setInteger(2, "level"));
  EXPECT_TRUE(defaults().setBool(true, "crashes"));
  EXPECT_TRUE(defaults().synchronize());
  EXPECT_EQ(inode(), written);
  // Read back by a new process (reload), the file stays as well.
  defaults().reload();
  EXPECT_TRUE(defaults().setInteger(2, "level"));
  EXPECT_EQ(inode(), written);

  std::filesystem::remove(defaults().filePath());
  // The value equals the one in memory, yet the file is gone, so it must be written anew, and with
  // all keys: "crashes" is expected back although only "level" is set here.
  EXPECT_TRUE(defaults().setInteger(2, "level"));
  // Only the file's presence is checked, because a file system may give a new file the inode
  // number of the removed one.
  ASSERT_NE(inode(), "missing");
  auto file = PropertyListSerialization::propertyListWithContentsOfFile(defaults().filePath());
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, Value::dict({{"crashes", true}, {"level", 2}}));

  // Another writer's bytes, in place and of the same size, give way to the values in memory.
  std::string other = readHostFile(defaults().filePath());
  // Flips the lowest bit of the last byte. The size stays the same, so a comparison of sizes alone
  // would not notice the change.
  other.back() ^= 1;
  writeHostFile(defaults().filePath(), other);
  EXPECT_TRUE(defaults().synchronize());
  file = PropertyListSerialization::propertyListWithContentsOfFile(defaults().filePath());
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, Value::dict({{"crashes", true}, {"level", 2}}));
}

TEST_F(UserDefaultsTest, OnlyAPlainNameNamesTheFile) {
  struct Row {
    const char* identifier;
    bool usable;
  };
  // Single dots are fine, even at the start, but two in a row are refused anywhere, so "com..x"
  // fails although it would not leave the folder. Slashes and control characters, including 7f,
  // are refused too.
  const Row rows[] = {
      {"com.example.demo", true},
      {"Demo App", true},
      {".hidden", true},
      {"", false},
      {"a/b", false},
      {"/abs", false},
      {"..", false},
      {"com..x", false},
      {"../../../../escaped", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7f", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(UserDefaults::isUsableFileName(row.identifier), row.usable) << row.identifier;
  }
}

TEST_F(UserDefaultsTest, AnEscapingIdentifierKeepsTheDefaultsInMemoryWithOneWarning) {
  // Replaces the fixture's Info.plist with an identifier that would climb four folders up if it
  // were used as part of a path.
  writeHostFile(layout_.bundle + "/Info.plist",
                R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                R"(<key>CFBundleIdentifier</key><string>../../../../escaped</string>)"
                R"(</dict></plist>)");
  AppSandbox::setUp(layout_);  // a new set-up reads the bundle again
  ::testing::internal::CaptureStderr();
  // Setters report success here because the value is held in memory. synchronize() reports failure
  // since there is no file to write, and reload() must keep the values, as there is nothing to
  // read them from.
  EXPECT_TRUE(defaults().setObject(Value("v"), "k"));
  EXPECT_TRUE(defaults().setBool(true, "flag"));
  EXPECT_FALSE(defaults().synchronize());
  defaults().reload();
  EXPECT_EQ(defaults().objectForKey("k"), Value("v"));
  EXPECT_EQ(defaults().filePath(), "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t warnings = 0;
  // Counts each place where the phrase occurs, going on one character after the last hit. Several
  // calls above run into the unusable name, but the warning may appear once only.
  for (std::size_t at = err.find("in memory only"); at != std::string::npos;
       at = err.find("in memory only", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << err;

  // Looks through the whole simulated device for a file or folder that took the refused name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(layout_.deviceRoot)) {
    EXPECT_EQ(entry.path().filename().string().find("escaped"), std::string::npos) << entry.path();
  }
}

TEST_F(UserDefaultsTest, ConcurrentSettersAllReachTheFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread and round number make each key unique, for example "k2-7", so 4 threads with 25
        // rounds give 100 keys and no thread overwrites another's value.
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        defaults().setInteger(i, key);
        // A thread must see its own write at once, whatever the other threads are storing
        // meanwhile.
        EXPECT_EQ(defaults().integerForKey(key), i);
        EXPECT_FALSE(defaults().boolForKey("absent"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Runs after the join, when all setters have returned. From here on the values come from the
  // file, so a write that dropped another thread's key would show up.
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
  // Makes another app the current one. defaults() asks for the standard object on each call, so
  // the lines below see the new app's file and none of the first app's keys.
  const auto other = AppSandbox::setUpFresh("Other");
  EXPECT_NE(defaults().filePath(), first);
  EXPECT_TRUE(defaults().objectForKey("com.quorvane.rum.is_new_user").isNone());
  // The fixture's TearDown removes only the device in layout_, so this second one is removed here.
  std::filesystem::remove_all(other.deviceRoot);
}

}  // namespace
}  // namespace platform
