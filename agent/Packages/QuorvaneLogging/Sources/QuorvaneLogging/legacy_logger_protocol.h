#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/timing_info.h"

namespace qvx {

// The logger as the classic core sees it. The "Objc" entries take what the classic core passes:
// a level by its ordinal, a category by its code, and texts that may be absent (nullptr).
class LegacyLoggerProtocol {
 public:
  virtual ~LegacyLoggerProtocol() = default;

  // The configured level; setting anything but `unset` writes the "log level set to" notice and
  // writes or drops the held-back lines.
  virtual LogLevel logLevel() const = 0;
  virtual void setLogLevel(LogLevel level) = 0;

  // File to which written lines are also appended. Setting nothing stops file output; setting an
  // empty text is ignored.
  virtual std::optional<std::string> debugDumpLogPath() const = 0;
  virtual void setDebugDumpLogPath(std::optional<std::string> path) = 0;

  virtual void add(std::shared_ptr<TimingInfo> timingInfo) = 0;
  // A null record is refused with the warning "timingInfo is nil".
  virtual void addObjc(std::shared_ptr<TimingInfo> timingInfo) = 0;
  virtual std::vector<std::shared_ptr<TimingInfo>> getTimingInfos() const = 0;

  // Level from a name; an unknown name writes "unknown log level: <name>" and changes nothing.
  virtual void setLogLevelFromName(std::string_view name) = 0;
  // The same for a name that may be absent ("string is nil").
  virtual void setLogLevelObjc(const char* name) = 0;

  virtual void log(bool force, LogLevel level, LogCategory category, std::string_view file,
                   int64_t line, std::string_view formattedMessage) = 0;
  // Level by ordinal (0 to 5), category by code. A level ordinal outside 0 to 5 drops the line;
  // an unknown category code is written as `general`.
  virtual void logObjc(bool force, int64_t level, int64_t category, const char* file, int64_t line,
                       const char* formattedMessage) = 0;
};

}  // namespace qvx
