#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"
#include "platform/runtime/exception.h"

namespace qvx {

class ErrorEvent;
class LineNumberMappingCache;
class LoggerProtocol;
class SessionPropertyEvent;
class UserEvent;

// The data objects of the public event calls. Each gathers properties one by one, refuses the key
// "duration" and absent keys (remembering that it did, for the event's dropped-property markers)
// and answers itself, so calls chain. Filled and handed over by one thread.
class CustomEventData : public std::enable_shared_from_this<CustomEventData> {
 public:
  // The logger of the registry (public_api_services.cpp).
  CustomEventData();
  explicit CustomEventData(std::shared_ptr<LoggerProtocol> logger);
  virtual ~CustomEventData() = default;

  // A duration of 0 or more that a 64-bit integer can hold replaces the stored one; anything
  // else leaves it and marks a dropped field.
  virtual std::shared_ptr<CustomEventData> withDuration(double duration);
  virtual std::shared_ptr<CustomEventData> addEventProperty(const std::optional<std::string>& key,
                                                            const platform::Value& value);
  UserEvent makeEvent() const;

  bool hasDroppedFields() const { return hasDroppedFields_; }
  bool hasDroppedCustomFields() const { return hasDroppedCustomFields_; }

 private:
  std::optional<double> duration_;
  platform::ValueDict eventProperties_;
  bool hasDroppedFields_ = false;
  bool hasDroppedCustomFields_ = false;
  std::shared_ptr<LoggerProtocol> logger_;
};

class ExceptionEventData : public std::enable_shared_from_this<ExceptionEventData> {
 public:
  // The logger and line-number mapping of the registry (public_api_services.cpp).
  explicit ExceptionEventData(std::optional<platform::NSException> exception);
  ExceptionEventData(std::optional<platform::NSException> exception,
                     std::shared_ptr<LoggerProtocol> logger,
                     std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache);
  virtual ~ExceptionEventData() = default;

  virtual std::shared_ptr<ExceptionEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value);
  // Nothing without an exception.
  std::optional<ErrorEvent> makeEvent() const;

 private:
  std::optional<platform::NSException> exception_;
  platform::ValueDict eventProperties_;
  bool hasDroppedFields_ = false;
  bool hasDroppedCustomFields_ = false;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache_;
};

class SessionPropertyEventData : public std::enable_shared_from_this<SessionPropertyEventData> {
 public:
  // The logger of the registry (public_api_services.cpp).
  SessionPropertyEventData();
  explicit SessionPropertyEventData(std::shared_ptr<LoggerProtocol> logger);
  virtual ~SessionPropertyEventData() = default;

  virtual std::shared_ptr<SessionPropertyEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value);
  SessionPropertyEvent makeEvent() const;

 private:
  platform::ValueDict sessionProperties_;
  std::shared_ptr<LoggerProtocol> logger_;
  bool hasDroppedFields_ = false;
  bool hasDroppedCustomFields_ = false;
};

}  // namespace qvx
