/*
 * Checks a logger that appends lines to a file from a dispatch queue and starts the file again
 * when it has grown too big. The size is looked at only on every hundredth write, counted over all
 * paths together, so the tests place that write with care. Writes happen later on the queue, and
 * waitUntilWritten must come before anything looks at the file. The log path comes from a provider
 * shared by the whole class, which each test has to give back.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/standard_output.h"

namespace qvx {
namespace {

const std::string kNotice =
    "[QuorvaneLogging] Log file is bigger than size limit - deleting current file and creating a "
    "new one.";

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("FileLoggerApp");
    caches_ = platform::AppSandbox::cachesDirectory();
  }
  // The provider is static and the one set below captures the fixture. Left in place, it would
  // point to a destroyed object in the next test.
  void TearDown() override { FileLogger::setFilePathProvider(nullptr); }

  std::shared_ptr<FileLogger> make(int64_t sizeLimit) {
    return FileLogger::create(platform::FileManager::defaultManager(),
                              platform::DispatchQueue::make("com.quorvane.filelogger.queue"),
                              sizeLimit);
  }
  static void writeBytes(const std::string& path, size_t size) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a logger opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string caches_;
};

TEST_F(FileLoggerTest, SizeIsCheckedAtTheHundredthWrite) {
  const std::string path = caches_ + "/QVXAgentLog.log";
  constexpr size_t kTwentyMib = 20 * 1024 * 1024;
  // Twice the limit from the start, yet the first 99 writes only make the file longer and print
  // nothing.
  writeBytes(path, kTwentyMib);
  auto logger = make(FileLogger::tenMibInBytes);
  platform::StandardOutputCapture out;
  for (int i = 1; i <= 99; ++i) logger->logToDumpFile("line " + std::to_string(i), path);
  logger->waitUntilWritten();
  EXPECT_GT(std::filesystem::file_size(path), kTwentyMib);
  EXPECT_TRUE(out.lines().empty());

  logger->logToDumpFile("line 100", path);
  logger->waitUntilWritten();
  // The size is checked before the line is written, so the new file holds the hundredth line and
  // not just nothing. It is created readable and writable for the owner alone.
  EXPECT_EQ(read(path), "line 100\n");
  EXPECT_EQ(out.lines(), std::vector<std::string>{kNotice});
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(FileLoggerTest, FileAtTheLimitStaysAndTheCountIsShared) {
  const std::string first = caches_ + "/first.log";
  const std::string second = caches_ + "/second.log";
  auto logger = make(1000);
  writeBytes(first, 1000);
  platform::StandardOutputCapture out;
  // These writes fail because the directory does not exist, and it is not created for them. They
  // count all the same, which makes the next write the hundredth.
  for (int i = 0; i < 99; ++i) logger->logToDumpFile("", caches_ + "/missing/dir.log");
  logger->logToDumpFile("x", first);  // 100th write: exactly the limit is not too big
  logger->waitUntilWritten();
  // 1000 bytes plus "x" and its line end.
  EXPECT_EQ(std::filesystem::file_size(first), 1002u);
  EXPECT_FALSE(std::filesystem::exists(caches_ + "/missing"));

  // The count goes on across paths: 60 writes to the first file and 39 to the second make 99. Both
  // files are over 1000 bytes by then, but without a check nothing is deleted.
  for (int i = 0; i < 60; ++i) logger->logToDumpFile("a", first);
  writeBytes(second, 2000);
  for (int i = 0; i < 39; ++i) logger->logToDumpFile("b", second);
  logger->waitUntilWritten();
  EXPECT_TRUE(out.lines().empty());
  logger->logToDumpFile("new", second);  // the 40th write to this path is the 100th in all
  logger->waitUntilWritten();
  EXPECT_EQ(read(second), "new\n");
  EXPECT_EQ(out.lines(), std::vector<std::string>{kNotice});
}

TEST_F(FileLoggerTest, LogFilePathAndCleanUp) {
  // Without a provider there is no path, and cleaning up has nothing to do.
  EXPECT_EQ(FileLogger::pathForLogFile(), "");
  FileLogger::cleanUp();  // nothing to remove, no failure
  FileLogger::setFilePathProvider(
      [this](std::string_view name) { return caches_ + "/" + std::string(name); });
  EXPECT_EQ(FileLogger::pathForLogFile(), caches_ + "/QVXAgentLog.log");
  writeBytes(FileLogger::pathForLogFile(), 10);
  FileLogger::cleanUp();
  EXPECT_FALSE(std::filesystem::exists(caches_ + "/QVXAgentLog.log"));
}

TEST_F(FileLoggerTest, QueuedWritesOfAFreedLoggerAreDropped) {
  const std::string path = caches_ + "/gone.log";
  // Made here and not through make(), because the test has to block the queue and wait for it
  // itself.
  auto queue = platform::DispatchQueue::make("com.quorvane.filelogger.queue");
  auto logger = FileLogger::create(platform::FileManager::defaultManager(), queue, 1000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->async([released] { released.wait(); });  // holds the queue until the logger is gone
  logger->logToDumpFile("late", path);
  // The queued write must not keep the logger alive. If it held a strong reference, "late" would
  // still be written once the queue runs on.
  logger.reset();
  release.set_value();
  // Waits behind the queued write, so the check below cannot pass merely because the write has not
  // had its turn.
  queue->sync([] {});
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qvx
