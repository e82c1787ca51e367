// The core module's small files as the item store reads and writes them, on real files in a
// fresh sandbox.
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;

class ItemStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = platform::AppSandbox::setUpFresh("ItemStoreApp");
    file_ = platform::AppSandbox::cachesDirectory() + "/QVXItem.dat";
  }
  platform::URL url() const { return platform::URL::fileURLWithPath(file_); }

  platform::SandboxLayout layout_;
  std::string file_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  ItemStore store_{logger_};
};

// An entry the store could not have written (a link to a file outside the sandbox or to a device,
// a folder, a pipe, a file past the largest item) is not read: one warning, the entry removed and
// the link's target untouched. The next write starts afresh.
TEST_F(ItemStoreTest, AnEntryThatIsNoStoredItemIsSkippedWithOneWarningAndRemoved) {
  const std::string outside = layout_.deviceRoot + "/outside.dat";
  std::ofstream(outside, std::ios::binary) << "outside bytes";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to a file outside", [&] { fs::create_symlink(outside, file_); }},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", file_); }},
      {"folder", [&] { fs::create_directory(file_); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
      {"too large",
       [&] {
         std::ofstream(file_, std::ios::binary)
             << std::string(ItemStore::kLargestItemBytes + 1, 'x');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    logger_->take();
    ASSERT_FALSE(store_.read(url()).has_value());  // the later cases would read a device to no end
    const auto lines = logger_->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning: Skipping item store file that this store did not write: "
                             "read \"" +
                                 file_ + "\" failed: ",
                             0),
              0u)
        << lines[0];
    EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
  }
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside bytes");

  store_.persist(platform::Bytes{'o', 'k'}, url());
  EXPECT_EQ(store_.read(url()), (platform::Bytes{'o', 'k'}));
}

// No item larger than the store reads back is written: the old file stays, with one severe line.
TEST_F(ItemStoreTest, AnItemPastTheLargestIsNotWritten) {
  store_.persist(platform::Bytes{'o', 'l', 'd'}, url());
  logger_->take();
  store_.persist(platform::Bytes(ItemStore::kLargestItemBytes + 1, 'x'), url());
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "severe: Couldn't write data to item store: write \"" + file_ +
                          "\" failed: File too large");
  EXPECT_EQ(store_.read(url()), (platform::Bytes{'o', 'l', 'd'}));
  store_.persist(platform::Bytes(ItemStore::kLargestItemBytes, 'y'), url());
  EXPECT_EQ(store_.read(url())->size(), ItemStore::kLargestItemBytes);
}

}  // namespace
}  // namespace qvx
