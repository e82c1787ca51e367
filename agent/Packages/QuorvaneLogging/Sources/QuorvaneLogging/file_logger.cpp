/*
 * Appends text lines to a file on a dispatch queue, so that the calling thread does no file work.
 * logToDumpFile hands each line to writeOnQueue, which counts the writes, now and then checks the
 * file's size, and then appends. Apart from the instances, a path provider shared by the whole
 * process, guarded by one mutex, tells the static functions where the agent's own log file lies.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"

#include <mutex>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/file_handle.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/standard_output.h"

namespace qvx {
namespace {

std::mutex& providerMutex() {
  static std::mutex mutex;
  return mutex;
}

FileLogger::FilePathProvider& providerSlot() {
  // Never destroyed: the logger's queue may still write while the process exits.
  static auto& provider = *new FileLogger::FilePathProvider;
  return provider;
}

}  // namespace

std::shared_ptr<FileLogger> FileLogger::create(std::shared_ptr<platform::FileManager> fileManager,
                                               std::shared_ptr<platform::DispatchQueue> queue,
                                               int64_t sizeLimit) {
  return std::shared_ptr<FileLogger>(
      new FileLogger(std::move(fileManager), std::move(queue), sizeLimit));
}

FileLogger::FileLogger(std::shared_ptr<platform::FileManager> fileManager,
                       std::shared_ptr<platform::DispatchQueue> queue, int64_t sizeLimit)
    : fileManager_(std::move(fileManager)), queue_(std::move(queue)), sizeLimit_(sizeLimit) {}

void FileLogger::logToDumpFile(std::string payload, std::string filePath) {
  // A queued block holds the logger only weakly: a line whose turn comes after the last owner has
  // let go is dropped, not written.
  std::weak_ptr<FileLogger> weakSelf = weak_from_this();
  queue_->async([weakSelf, payload = std::move(payload), filePath = std::move(filePath)] {
    if (std::shared_ptr<FileLogger> self = weakSelf.lock()) self->writeOnQueue(payload, filePath);
  });
}

void FileLogger::writeOnQueue(const std::string& payload, const std::string& filePath) {
  ++currentWriteCount_;
  // Writes 1 to 99 append unmeasured; the 100th measures before it appends and sets the count back
  // to 0, so the next look comes at the 200th.
  if (currentWriteCount_ == fileCheckThreshold) {
    std::optional<platform::ItemAttributes> attributes =
        fileManager_->attributesOfItemAtPath(filePath);
    // A file of exactly the limit stays: with 10485760, a size of 10485761 is the first to be
    // deleted.
    if (attributes && attributes->size > static_cast<uint64_t>(sizeLimit_)) {
      platform::printLine(
          "[QuorvaneLogging] Log file is bigger than size limit - deleting current file and "
          "creating a new one.");
      fileManager_->removeItemAtPath(filePath);
    }
    currentWriteCount_ = 0;
  }
  // Comes after the size check, so that a file just deleted exists again before the handle is
  // opened.
  if (!fileManager_->fileExistsAtPath(filePath)) {
    // Owner-only: the log holds whatever the app's code logs.
    fileManager_->createFileAtPath(filePath, {}, platform::FileAttributes{0600});
  }
  std::shared_ptr<platform::FileHandle> handle = platform::FileHandle::forUpdatingAtPath(filePath);
  // Without a handle the line is lost silently, though it has been counted.
  if (!handle) return;
  handle->seekToEndOfFile();
  handle->write(payload + "\n");
  handle->closeFile();
}

void FileLogger::waitUntilWritten() {
  // On a serial queue the empty block runs only after all earlier blocks. Called from that queue
  // itself, it would deadlock.
  queue_->sync([] {});
}

void FileLogger::setFilePathProvider(FilePathProvider provider) {
  std::lock_guard<std::mutex> lock(providerMutex());
  providerSlot() = std::move(provider);
}

FileLogger::FilePathProvider FileLogger::filePathProvider() {
  std::lock_guard<std::mutex> lock(providerMutex());
  // Hands out a copy, so that pathForLogFile calls the provider after the lock is released and a
  // provider may itself use the setter.
  return providerSlot();
}

std::string FileLogger::pathForLogFile() {
  FilePathProvider provider = filePathProvider();
  if (!provider) return std::string();
  return provider(defaultFileName);
}

void FileLogger::cleanUp() {
  std::string path = pathForLogFile();
  if (!path.empty()) platform::FileManager::defaultManager()->removeItemAtPath(path);
}

}  // namespace qvx
