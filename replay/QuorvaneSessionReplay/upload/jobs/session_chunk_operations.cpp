/*
 * Turns a session into a chunk ready for upload, and a chunk into screenshot jobs. The first
 * operation reads the log lines, walks the session's tree of timed items into one nested
 * dictionary, adds the logs and the protocol version, and hands the chunk over. The second walks
 * the chunk's screenshots and builds the jobs from them. Both treat missing input as empty, so the
 * completion step runs in either case.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace qvx::replay {

// For example 1.2345 s becomes 1234.5 and then 1234. Both bounds are checked before the cast,
// because converting a double outside the target range is undefined.
std::uint64_t logMilliseconds(platform::Date time) {
  const double milliseconds = time.timeIntervalSince1970() * 1000.0;
  if (!(milliseconds > 0)) return 0;  // negative, zero or NaN
  // 2^64 is exactly representable; anything at or beyond it saturates.
  constexpr double kTwoToThe64 = 18446744073709551616.0;
  // Compared with 2^64 because the largest 64-bit integer, 2^64 - 1, has no exact double.
  if (milliseconds >= kTwoToThe64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(milliseconds);
}

// With -1 the result is 1; 0 is not negative, so it goes through the cap like other versions.
std::int64_t chunkDataProtocolVersion(std::int64_t clusterSupportedVersion) {
  if (clusterSupportedVersion < 0) return 1;
  return std::min(clusterSupportedVersion, SessionChunk::kMaxDataProtocolVersion);
}

namespace {

// One item's form with its children expanded: the non-empty forms of the children, listed under
// "windows" as [{"views": list}] for events and directly under the key otherwise, widen the
// item's range. Each event met is added to the chunk.
TimedDictionary expandTimedItem(const TimedDictionaryProtocol& item, SessionChunk& chunk) {
  // Works depth first: a child is fully expanded, range included, before its parent takes it in.
  // An item without a key or children keeps its own form unchanged.
  TimedDictionary form = item.toTimedDictionary();
  const std::string key = item.childItemsKey();
  const auto children = item.childItems();
  if (key.empty() || children.empty()) return form;

  platform::ValueArray listed;
  listed.reserve(children.size());
  for (const auto& child : children) {
    if (!child) continue;
    // Comes before the recursion, so an event enters the chunk ahead of events nested in it, and
    // enters even if its form turns out empty.
    if (auto event = std::dynamic_pointer_cast<Event>(child)) chunk.add(event);
    TimedDictionary part = expandTimedItem(*child, chunk);
    // Moves out only the dictionary; the part's times are still readable on the next line. A child
    // with an empty form is not listed but can still widen the range.
    if (!part.dictionary.empty()) listed.emplace_back(std::move(part.dictionary));
    if (part.startTime && part.endTime) form.extendTimeRange(*part.startTime, *part.endTime);
  }
  // Two events with forms A and B give "windows": [{"views": [A, B]}]. If every child's form is
  // empty, the list is still written, with nothing in it.
  if (key == "events") {
    form.dictionary.insert_or_assign(
        "windows",
        platform::ValueArray{platform::Value(platform::ValueDict{{"views", std::move(listed)}})});
  } else {
    form.dictionary.insert_or_assign(key, std::move(listed));
  }
  return form;
}

}  // namespace

// The session is the root of the walk, so it is not itself added to the chunk; only events below
// it are.
TimedDictionary sessionTimedDictionary(const Session& session, SessionChunk& chunk) {
  return expandTimedItem(session, chunk);
}

// The chunk's visit id is read from the member session_, since the parameter has already been
// moved from. This relies on session_ being declared before sessionChunk_.
CreateSessionChunkOperation::CreateSessionChunkOperation(
    std::shared_ptr<Session> session, std::shared_ptr<LogOperationFactory> logOperationFactory,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
    SuccessHandler successHandler)
    : session_(std::move(session)),
      sessionChunk_(std::make_shared<SessionChunk>(session_ ? session_->visitId() : VisitId{})),
      logOperationFactory_(std::move(logOperationFactory)),
      trackingConfiguration_(std::move(trackingConfiguration)),
      successHandler_(std::move(successHandler)) {}

void CreateSessionChunkOperation::execute() {
  bool filled = false;
  if (logOperationFactory_ && session_) {
    auto read = logOperationFactory_->makeOperation(LogOperationType::getAll(
        session_->visitId(), [this, &filled](const std::vector<std::shared_ptr<Log>>& logs) {
          // Ignores a second report from the read, so the chunk is filled and delivered once.
          if (filled) return;
          filled = true;
          fill(logs);
        }));
    if (read) read->start();
  }
  // The read reports before start() returns; one that did not (or none at all) leaves the chunk
  // without log lines.
  if (!filled) fill({});
}

// Completes the chunk before handing it over: logs, dictionary, then version.
void CreateSessionChunkOperation::fill(const std::vector<std::shared_ptr<Log>>& logs) {
  sessionChunk_->setLogs(logs);
  platform::ValueArray entries;
  entries.reserve(logs.size());
  for (const auto& log : logs) {
    // Null lines get no "debug" entry, though setLogs above received the list as it came.
    if (!log) continue;
    entries.emplace_back(platform::ValueDict{{"time", logMilliseconds(log->time())},
                                             {"value", log->value()}});
  }
  TimedDictionary dictionary;
  if (session_) dictionary = sessionTimedDictionary(*session_, *sessionChunk_);
  // Written after the session's form, so it replaces a "debug" key found there; the log times do
  // not widen the chunk's time range.
  dictionary.dictionary.insert_or_assign("debug",
                                         platform::ValueDict{{"logs", std::move(entries)}});
  sessionChunk_->setDictionary(std::move(dictionary));
  // Without a configuration source the version is 1, the same as for a negative cluster version.
  const std::int64_t cluster =
      trackingConfiguration_
          ? trackingConfiguration_->trackingConfiguration()->clusterSupportedDataProtocolVersion()
          : 1;
  sessionChunk_->setDataProtocolVersion(chunkDataProtocolVersion(cluster));
  // Finished first, as every operation of the pipeline: what the handler starts runs inline,
  // outside this operation's time-out.
  finishThen([&] {
    if (successHandler_) successHandler_(sessionChunk_);
  });
}

CreateScreenshotJobsFromSessionChunkOperation::CreateScreenshotJobsFromSessionChunkOperation(
    std::shared_ptr<Session> session, std::shared_ptr<SessionChunk> sessionChunk,
    CompletionHandler completionHandler)
    : session_(std::move(session)),
      sessionChunk_(std::move(sessionChunk)),
      completionHandler_(std::move(completionHandler)) {}

void CreateScreenshotJobsFromSessionChunkOperation::execute() {
  std::vector<std::shared_ptr<ScreenshotJob>> jobs;
  if (sessionChunk_) {
    const VisitId& visit = sessionChunk_->visitId();
    const std::string visitText = visit.visitText();
    for (const auto& info : sessionChunk_->screenshots()) {
      // Screenshots a, b, a make three jobs and three addJob calls, but the list holds only the
      // first a and b.
      auto job = std::make_shared<ScreenshotJob>(info.md5, visitText, visit.visitorId, info.timestamp);
      if (session_) session_->addJob(job);
      // Checks the ids already listed, which keeps the chunk's order without a separate set; the
      // cost grows with the square of the number of distinct ids.
      const bool listed = std::any_of(jobs.begin(), jobs.end(), [&](const auto& made) {
        return made->screenshotId() == info.md5;
      });
      if (!listed) jobs.push_back(std::move(job));
    }
  }
  finishThen([&] {
    if (completionHandler_) completionHandler_(jobs);
  });
}

}  // namespace qvx::replay
