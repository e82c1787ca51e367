/*
 * Measures named stretches of work between a start and an end call and passes finished records to
 * the legacy logger. startTiming files an open record under its owner type and a fresh token;
 * endTiming finds it by both, completes it, logs it and drops it.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/timing_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "platform/foundation/values/uuid.h"

namespace qvx::self_timing_detail {

namespace {

using Table = std::map<std::string, std::shared_ptr<TimingInfo>, std::less<>>;

// The lock is not recursive and stays held during the timeline and logger calls, so those must not
// start or end a timing on the same thread.
struct Timings {
  std::mutex lock;
  std::unordered_map<std::type_index, Table> tables;
};

// Made on first use and never destroyed, so timings may end during the process's exit.
Timings& timings() {
  static Timings* const instance = new Timings();
  return *instance;
}

}  // namespace

std::string startTiming(std::type_index owner, std::string_view name) {
  Timings& all = timings();
  std::lock_guard guard(all.lock);
  Table& table = all.tables[owner];
  auto info = std::make_shared<TimingInfo>(QVXCore::getTimeline()->agentTime(),
                                           std::nullopt, std::string(name), false);
  std::string token = platform::makeUUIDString();
  table.emplace(token, std::move(info));
  return token;
}

bool endTiming(std::type_index owner, std::string_view token) {
  Timings& all = timings();
  std::lock_guard guard(all.lock);
  auto table = all.tables.find(owner);
  if (table == all.tables.end()) return false;
  auto entry = table->second.find(token);
  if (entry == table->second.end()) return false;
  std::shared_ptr<TimingInfo> info = entry->second;
  info->end = QVXCore::getTimeline()->agentTime();
  info->completed = true;
  QVXCore::getLegacyLogger()->addObjc(info);
  // Dropping the entry makes a second end with this token return false.
  table->second.erase(entry);
  return true;
}

}  // namespace qvx::self_timing_detail
