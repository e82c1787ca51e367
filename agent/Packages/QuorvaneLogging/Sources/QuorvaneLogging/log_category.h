#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qvx {

// The category of a log line. The enumerator value is the code by which the classic core passes a
// category; codes are distinct values, not flags. Declaration order is the order of
// `allLogCategories`.
enum class LogCategory : int64_t {
  general = 0x1,
  configuration = 0x2,
  device = 0x4,
  process = 0x8,
  hooks = 0x10,
  agentSession = 0x20,
  cookie = 0x40,
  persistence = 0x41,
  userInfo = 0x80,
  notifications = 0x100,
  communication = 0x200,
  autoAction = 0x400,
  lifecycle = 0x800,
  action = 0x1000,
  crash = 0x2000,
  dbManager = 0x4000,
  database = 0x8000,
  webRequest = 0x10000,
  messageData = 0x20000,
  measurement = 0x40000,
  uiControl = 0x100000,
  jsBridge = 0x400000,
  sessionReplay = 0x800000,
  screenshot = 0x1000000,
  operations = 0x2000000,
  replayPersistence = 0x4000000,
  tracking = 0x8000000,
  userSession = 0x10000000,
  anr = 0x18,
};

// The 29 categories in declaration order.
std::span<const LogCategory> allLogCategories();

// The printed label: symbol, blank, name padded to fourteen characters.
std::string_view rawValue(LogCategory category);

// Category from its exact label, matched in declaration order.
std::optional<LogCategory> logCategoryFromRawValue(std::string_view label);

// Category from the classic core's numeric code.
std::optional<LogCategory> logCategoryFromCode(int64_t code);

}  // namespace qvx
