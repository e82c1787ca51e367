#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger_protocol.h"

namespace platform {
class DispatchQueue;
class FileManager;
}  // namespace platform

namespace qvx {

// Appends log lines to a text file and keeps it below a size limit: at every 100th write the file
// is measured and, when larger than the limit, deleted so that the line begins a new file. Files
// are created with mode 0600. All file work runs on the given queue, one write at a time, through
// the platform file manager (so paths are confined by the app sandbox).
class FileLogger final : public FileLoggerProtocol,
                         public std::enable_shared_from_this<FileLogger> {
 public:
  static constexpr std::string_view defaultFileName = "QVXAgentLog.log";
  static constexpr int64_t tenMibInBytes = 10485760;
  static constexpr int64_t fileCheckThreshold = 100;

  // File name to full path of the file in the agent storage directory.
  using FilePathProvider = std::function<std::string(std::string_view fileName)>;

  // The composition root passes the default file manager, a serial queue
  // "com.quorvane.filelogger.queue" and tenMibInBytes.
  static std::shared_ptr<FileLogger> create(std::shared_ptr<platform::FileManager> fileManager,
                                            std::shared_ptr<platform::DispatchQueue> queue,
                                            int64_t sizeLimit);

  void logToDumpFile(std::string payload, std::string filePath) override;

  // Blocks until every queued write has been made.
  void waitUntilWritten();

  int64_t sizeLimit() const { return sizeLimit_; }

  static void setFilePathProvider(FilePathProvider provider);
  static FilePathProvider filePathProvider();
  // Path of the agent's log file; empty while no provider is set.
  static std::string pathForLogFile();
  // Deletes the agent's log file; failures are ignored.
  static void cleanUp();

 private:
  FileLogger(std::shared_ptr<platform::FileManager> fileManager,
             std::shared_ptr<platform::DispatchQueue> queue, int64_t sizeLimit);
  void writeOnQueue(const std::string& payload, const std::string& filePath);

  std::shared_ptr<platform::FileManager> fileManager_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  int64_t sizeLimit_;
  int64_t currentWriteCount_ = 0;  // confined to queue_
};

}  // namespace qvx
