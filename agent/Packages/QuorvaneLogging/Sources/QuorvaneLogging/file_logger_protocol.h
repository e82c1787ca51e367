#pragma once

#include <string>

namespace qvx {

// Writer of the debug dump file.
class FileLoggerProtocol {
 public:
  virtual ~FileLoggerProtocol() = default;
  // Queues the appending of `payload` and a line feed to the file at `filePath`; returns at once.
  virtual void logToDumpFile(std::string payload, std::string filePath) = 0;
};

}  // namespace qvx
