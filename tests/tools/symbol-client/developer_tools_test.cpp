// The UUID listing and the load-command listing, run as child processes: on the fixtures with the
// real tools, and with fake tools put first in PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/foundation/values/text.h"
#include "platform/time/manual_clock.h"
#include "platform/xcode/child_process.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_developer_tools.h"

namespace qvx::symbols::test {
namespace {

// Runs the symbol tools' listing calls as child processes, either with the real tools on fixture
// files or with shell scripts that stand in for them. The tools are looked up through PATH, so a
// test changes what `tools_` launches by changing that variable. Since the environment belongs to
// the whole process, each test's setup saves PATH and its teardown puts it back.
class DeveloperToolsTest : public SymbolToolTest {
 protected:
  void SetUp() override {
    SymbolToolTest::SetUp();
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    path_ = std::getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    SymbolToolTest::TearDown();
  }
  // Puts a fake tool of that name with that shell body first in PATH.
  void fakeTool(const std::string& name, const std::string& body) {
    // The new PATH is built from the saved one, so repeated calls don't stack directories, and
    // script bodies still find sleep, head and tr. An existing bin directory is fine: mkdir's
    // result is not looked at.
    const std::string dir = root_ + "/bin";
    ::mkdir(dir.c_str(), 0755);
    writeFile(dir + "/" + name, "#!/bin/sh\n" + body + "\n");
    ::chmod((dir + "/" + name).c_str(), 0755);
    ::setenv("PATH", (dir + ":" + path_).c_str(), 1);
  }
  std::string path_;
  QVXDeveloperTools tools_;
};

TEST_F(DeveloperToolsTest, ArchitecturesInTheListingsOrder) {
  const std::string listing =
      platform::runChildProcess({"llvm-dwarfdump-14", "-u", fixtureDWARF("universal")}, UINT64_MAX)
          .standardOutput;
  std::string error;
  const auto list = tools_.getArchitecturesOfSymbolsFile(fixtureDWARF("universal"), &error);
  ASSERT_TRUE(list) << error;
  ASSERT_EQ(list->size(), 2u);
  for (const auto& [arch, uuid] : *list) {
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid, platform::lowercasedASCII(uuid));
    // The listing prints the same UUID with dashes in capitals, in the same order.
    std::string dashed = platform::uppercasedASCII(uuid);
    // The offsets count the dashes already inserted, so they must be applied in ascending order: 8
    // digits, a dash at 8, four more digits, the next dash at 13, and so on until 32 characters
    // have become 36.
    for (const std::size_t at : {8, 13, 18, 23}) dashed.insert(at, "-");
    EXPECT_NE(listing.find("UUID: " + dashed + " (" + arch + ")"), std::string::npos) << listing;
  }
  EXPECT_LT(listing.find("(" + (*list)[0].arch + ")"), listing.find("(" + (*list)[1].arch + ")"));
  EXPECT_EQ(error, "");
}

TEST_F(DeveloperToolsTest, ListingFailures) {
  const std::string object = std::string(QVX_SYMBOL_FIXTURES) + "/ios-arm64/obj/hello.o";
  const std::string text = root_ + "/notes.txt";
  writeFile(text, "not a binary\n");
  struct Case {
    std::string file;
    std::string error;
  };
  // Messages are compared exactly, so the spelling "occured" and the "(null)" are part of what is
  // expected.
  const Case cases[] = {
      {object, "Unknown error occured executing dwarfdump Architecture:(null) dSYM:" + object},
      {text, "dwarfdump task for debug-info for extracting architectures failed with error ==> "
             "termination status:1 reason:1"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(tools_.getArchitecturesOfSymbolsFile(c.file, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(DeveloperToolsTest, FakeListingTools) {
  struct Case {
    const char* body;
    // No value means the call must fail; otherwise this is the number of entries expected.
    std::optional<std::size_t> architectures;
    std::string error;
  };
  // In order: a clean exit with text only on stderr makes that text the error; a death by signal
  // gives the signal number as status, with reason 2 instead of 1; a mebibyte on each stream, more
  // than a pipe usually buffers, must neither block the child nor turn stderr output into an
  // error; lines that don't match are skipped, while a lowercase "uuid:" and a path with a blank
  // are accepted.
  const Case cases[] = {
      {"echo 'only on stderr' >&2; exit 0", std::nullopt, "only on stderr\n"},
      {"echo dying >&2; kill -KILL $$", std::nullopt,
       "dwarfdump task for debug-info for extracting architectures failed with error ==> "
       "termination status:9 reason:2"},
      {"head -c 1048576 /dev/zero | tr '\\0' x >&2; head -c 1048576 /dev/zero | tr '\\0' y; echo; "
       "echo 'UUID: 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 (arm64) /p'",
       1, ""},
      {"printf 'UUID: AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE (armv7) /a\\nnothing\\n"
       "uuid: 11111111-2222-3333-4444-555555555555 (x86_64)   /b c\\n'",
       2, ""},
  };
  for (const auto& c : cases) {
    fakeTool(QVXDeveloperTools::kDwarfdump, c.body);
    std::string error;
    const auto list = tools_.getArchitecturesOfSymbolsFile("/some/file", &error);
    EXPECT_EQ(list.has_value(), c.architectures.has_value()) << c.body;
    if (list) {
      EXPECT_EQ(list->size(), *c.architectures) << c.body;
    }
    EXPECT_EQ(error, c.error) << c.body;
  }
  fakeTool(QVXDeveloperTools::kDwarfdump,
           "printf 'UUID: 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 (arm64) /path/to/file\\n'");
  // A null error pointer is allowed.
  EXPECT_EQ(*tools_.getArchitecturesOfSymbolsFile("/f", nullptr),
            (std::vector<QVXArchitecture>{{"arm64", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"}}));
}

TEST_F(DeveloperToolsTest, AListingPastItsWaitTimeIsKilled) {
  fakeTool(QVXDeveloperTools::kDwarfdump, "sleep 1000");
  platform::ScopedManualClock clock;
  std::atomic<bool> done{false};
  std::optional<std::vector<QVXArchitecture>> list;
  std::string error;
  // The call blocks until the child has ended, so it needs its own thread while this one moves the
  // clock. `list` and `error` are read only after the join.
  std::thread run([&] {
    list = tools_.getArchitecturesOfSymbolsFile("/f", &error);
    done = true;
  });
  // The run starts its clock when it launches; moving the clock until it is done covers both
  // orders.
  while (!done) {
    clock->advance(30);
    std::this_thread::yield();
  }
  run.join();
  EXPECT_FALSE(list);
  EXPECT_EQ(error, "dwarfdump task did not complete and wait time has been exceeded");
}

TEST_F(DeveloperToolsTest, SlidesOfTheTextSegment) {
  EXPECT_EQ(*tools_.getSlides(fixtureDWARF(), "arm64"),
            (std::map<std::string, std::string>{{"LC_SEGMENT_64", "0x0000000100000000"}}));
  // Slides are keyed by command name, and a later __TEXT segment replaces an earlier one: command
  // 2 overwrites 0x0000000100000000 with 0x0000000200000000. The section's `addr` and the __DATA
  // segment contribute nothing, and LC_SEGMENT gets its own entry.
  const std::string twoSegments =
      "Load command 0\n      cmd LC_SEGMENT_64\n  cmdsize 72\n  segname __TEXT\n"
      "   vmaddr 0x0000000100000000\nSection\n  sectname __text\n   segname __TEXT\n"
      "      addr 0x0000000100004000\nLoad command 1\n      cmd LC_SEGMENT_64\n  segname __DATA\n"
      "   vmaddr 0x0000000100008000\nLoad command 2\n      cmd LC_SEGMENT_64\n  segname __TEXT\n"
      "   vmaddr 0x0000000200000000\nLoad command 3\n      cmd LC_SEGMENT\n  segname __TEXT\n"
      "   vmaddr 0x00004000\n";
  EXPECT_EQ(QVXDeveloperTools::parseSlides(twoSegments),
            (std::map<std::string, std::string>{{"LC_SEGMENT_64", "0x0000000200000000"},
                                                {"LC_SEGMENT", "0x00004000"}}));
  EXPECT_EQ(QVXDeveloperTools::parseSlides("Load command 0\n cmd LC_UUID\n"),
            (std::map<std::string, std::string>{}));
  // Where parsing alone gives an empty map, getSlides gives no value.
  fakeTool(QVXDeveloperTools::kOtool, "echo 'Load command 0'; echo ' cmd LC_UUID'");
  EXPECT_FALSE(tools_.getSlides(fixtureDWARF(), "arm64"));
}

TEST_F(DeveloperToolsTest, HostilePathsReachTheToolsAsOneArgument) {
  // Were this path put into a shell command line, its quote and `$(...)` would run the touch
  // commands. They name relative files, so the working directory is moved to `root_`, where the
  // checks below look for them.
  const std::string hostile = root_ + "/a\"; touch p; \"$(touch q).dSYM";
  writeFile(hostile, "x");
  ::chdir(root_.c_str());
  std::string error;
  EXPECT_FALSE(tools_.getArchitecturesOfSymbolsFile(hostile, &error));
  EXPECT_FALSE(tools_.getSlides(hostile, "arm64"));
  EXPECT_FALSE(std::ifstream(root_ + "/p").good());
  EXPECT_FALSE(std::ifstream(root_ + "/q").good());
}

TEST_F(DeveloperToolsTest, BothToolsMustBeFound) {
  EXPECT_TRUE(QVXDeveloperTools::validateXCRun());
  ::setenv("PATH", root_.c_str(), 1);
  EXPECT_FALSE(QVXDeveloperTools::validateXCRun());
}

}  // namespace
}  // namespace qvx::symbols::test
