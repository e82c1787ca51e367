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

// The same bytes again leave the file in place; a file that holds other bytes, or a link in its
// place to a file with the same bytes, is replaced.
TEST_F(ItemStoreTest, TheSameBytesAgainKeepTheFileAndOthersReplaceIt) {
  const auto inode = [&] {
    struct stat info {};
    return ::lstat(file_.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  const platform::Bytes item{'s', 'a', 'm', 'e'};
  store_.persist(item, url());
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});
  store_.persist(item, url());
  EXPECT_EQ(inode(), written);

  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "SAME";
  store_.persist(item, url());
  EXPECT_EQ(store_.read(url()), item);

  const std::string outside = layout_.deviceRoot + "/outside.dat";
  std::ofstream(outside, std::ios::binary) << "same";
  fs::remove(file_);
  fs::create_symlink(outside, file_);
  store_.persist(item, url());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ(store_.read(url()), item);
  EXPECT_TRUE(logger_->lines().empty());
}

}  // namespace
}  // namespace qvx
