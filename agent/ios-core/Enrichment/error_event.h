#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "platform/foundation/values/date.h"

namespace platform {
class NSError;
class NSException;
}  // namespace platform

namespace qvx {

// Everything that goes wrong in the app, as one event: crashes of the previous run, hangs,
// exceptions and errors the app reports. Its attributes are made once, at construction.
class ErrorEvent final : public BeaconEventBuildable {
 public:
  struct Crash {
    std::string signalName;
    std::optional<std::string> exceptionType;
    std::string stackTrace;
    platform::Date timestamp;
    std::string message;
    std::optional<std::string> lineOffsets;
  };
  struct Anr {
    std::optional<std::string> liveReport;
    std::string message;
    platform::Date timestamp;
    std::optional<std::string> lineOffsets;
  };
  // What the event keeps of an exception object.
  struct NSExceptionInfo {
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
    std::optional<std::string> lineOffsets;
    static NSExceptionInfo from(const platform::NSException& exception,
                                std::optional<std::string> lineOffsets);
  };
  struct Error {
    std::int64_t code = 0;
  };
  struct NSErrorInfo {
    std::string domain;
    std::int64_t code = 0;
    static NSErrorInfo from(const platform::NSError& error);
  };
  using ErrorType = std::variant<Crash, Anr, NSExceptionInfo, Error, NSErrorInfo>;

  // Generated attributes, with the internal ones added where their keys are free.
  ErrorEvent(std::optional<std::string> name, ErrorType errorType,
             const platform::ValueDict& internalAttributes, platform::ValueDict customAttributes);
  // The attributes as given, nothing generated.
  static ErrorEvent withAttributes(std::optional<std::string> name, ErrorType errorType,
                                   platform::ValueDict attributes,
                                   platform::ValueDict customAttributes);

  // A crash with empty texts at `time` (the agent time).
  static ErrorEvent emptyCrashEvent(platform::Date time);

  const std::optional<std::string>& name() const { return name_; }
  const ErrorType& errorType() const { return errorType_; }
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

  // Milliseconds since 1970, truncated toward zero; saturates outside the 64-bit range, 0 for NaN.
  static std::int64_t milliseconds(platform::Date date);

 private:
  ErrorEvent() = default;
  static platform::ValueDict makeAttributes(const ErrorType& errorType,
                                            const std::optional<std::string>& name);

  std::optional<std::string> name_;
  ErrorType errorType_;
  platform::ValueDict attributes_;
  platform::ValueDict customAttributes_;
};

}  // namespace qvx
