#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/timed_dictionary.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"

namespace qvx::replay {

// One screenshot a chunk refers to: its id (the MD5 hex of its JPEG bytes, also its file name)
// and the start time of the first event that named it. Equal, and ordered, by id, then time.
struct ScreenshotInfo {
  std::string md5;
  platform::Date timestamp;

  friend bool operator==(const ScreenshotInfo&, const ScreenshotInfo&) = default;
  friend std::strong_ordering operator<=>(const ScreenshotInfo& a, const ScreenshotInfo& b) {
    if (auto order = a.md5 <=> b.md5; order != 0) return order;
    const double left = a.timestamp.timeIntervalSince1970();
    const double right = b.timestamp.timeIntervalSince1970();
    if (left < right) return std::strong_ordering::less;
    if (right < left) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
};

// The part of a recorded session turned into one beacon payload and its screenshot jobs: the
// session's events as they were when it was made, the visit's log lines, the distinct screenshots
// the events name, and the payload dictionary with the time range it covers. Made empty, filled
// once by CreateSessionChunkOperation on the worker, never stored; not locked.
class SessionChunk : public IdentifiedModel {
 public:
  static constexpr std::int64_t kMaxDataProtocolVersion = 4;

  explicit SessionChunk(VisitId visitId) : visitId_(std::move(visitId)) {}

  const VisitId& visitId() const { return visitId_; }

  std::int64_t dataProtocolVersion() const { return dataProtocolVersion_; }
  void setDataProtocolVersion(std::int64_t version) { dataProtocolVersion_ = version; }

  const std::vector<std::shared_ptr<Event>>& events() const { return events_; }
  const std::vector<std::shared_ptr<Log>>& logs() const { return logs_; }
  void setLogs(std::vector<std::shared_ptr<Log>> logs) { logs_ = std::move(logs); }

  const TimedDictionary& dictionary() const { return dictionary_; }
  void setDictionary(TimedDictionary dictionary) { dictionary_ = std::move(dictionary); }

  const std::set<ScreenshotInfo>& screenshots() const { return screenshots_; }
  // For callers that fill the set other than through add(event:).
  void insertScreenshot(ScreenshotInfo info) { screenshots_.insert(std::move(info)); }

  // Appends the event and, when its metadata names a screenshot no info of the chunk has yet,
  // records that screenshot with the event's start time.
  virtual void add(const std::shared_ptr<Event>& event);

  virtual ~SessionChunk() = default;

 private:
  const VisitId visitId_;
  std::int64_t dataProtocolVersion_ = kMaxDataProtocolVersion;
  std::vector<std::shared_ptr<Event>> events_;
  std::vector<std::shared_ptr<Log>> logs_;
  TimedDictionary dictionary_;
  std::set<ScreenshotInfo> screenshots_;
};

}  // namespace qvx::replay
