/*
 * Sets up a running, capturing agent whose neighbours are fakes that record calls instead of doing
 * the work. Actions under test reach the fakes through the globals, the service slots and the
 * singleton container, and a test then reads what was queued, registered or forwarded from the
 * fixture's members. The database and send interval fakes lock their records because agent code
 * may call them from another thread; the others are unlocked. Time moves through advance(), and
 * log lines are caught by a sink that lives as long as the fixture.
 */
#pragma once

#include <algorithm>
#include <any>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_lifecycle.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/oslog/log_sink.h"
#include "platform/runtime/exception.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {

// A database manager that keeps every job: inserted measurements and categorised jobs with their
// objects, and counts the waits for an empty queue.
class RecordingDatabase final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t category, std::any object) override {
    std::lock_guard lock(mutex);
    // The job is stored before the promise is fulfilled, so a test woken by the future already
    // finds it in deletions().
    jobs.emplace_back(category, std::move(object));
    if (category == QVXDBCategoryDeleteMeasurements && firstDeletion) {
      firstDeletion->set_value();
      // A promise can be fulfilled only once, and a second set_value would throw. Dropping it lets
      // later deletions pass, while a future taken earlier stays valid.
      firstDeletion.reset();
    }
    return true;
  }
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override {
    std::lock_guard lock(mutex);
    inserted.push_back(std::move(measurement));
    return true;
  }
  // Returns at once, since jobs are recorded and not run; a test can only check that the wait was
  // asked for.
  void waitUntilQueueEmpty() override { ++waits; }

  // The list is copied under the lock, so a test can walk it while more is inserted. The
  // measurements themselves are still shared with the agent.
  std::vector<std::shared_ptr<QVXMeasurement>> insertedCopy() {
    std::lock_guard lock(mutex);
    return inserted;
  }
  // The measurement lists of the deletion jobs, in order.
  std::vector<std::vector<std::shared_ptr<QVXMeasurement>>> deletions() {
    std::lock_guard lock(mutex);
    std::vector<std::vector<std::shared_ptr<QVXMeasurement>>> result;
    for (const auto& [category, object] : jobs) {
      if (category == QVXDBCategoryDeleteMeasurements) {
        // Deletion jobs must carry exactly this vector type; with another type any_cast throws
        // std::bad_any_cast.
        result.push_back(std::any_cast<std::vector<std::shared_ptr<QVXMeasurement>>>(object));
      }
    }
    return result;
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<QVXMeasurement>> inserted;
  std::vector<std::pair<int32_t, std::any>> jobs;
  std::atomic<int> waits{0};
  // Fulfilled by the first deletion job (for deletions queued on another thread).
  std::optional<std::promise<void>> firstDeletion;
};

// A store that holds the given measurements under their enclosing tags.
class StoredMeasurements final : public QVXSqliteAbstractionLayer {
 public:
  std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol&) override {
    return std::nullopt;
  }
  // The session is ignored, so measurements of different sessions under one tag come back
  // together, in stored order. With tags 5, 6, 5 stored, asking for 5 gives the first and the
  // third.
  std::vector<std::shared_ptr<QVXMeasurement>> getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol&, int32_t enclosingTag) override {
    std::vector<std::shared_ptr<QVXMeasurement>> found;
    for (const auto& m : stored) {
      if (m->enclosingTag() == enclosingTag) found.push_back(m);
    }
    return found;
  }
  std::vector<std::shared_ptr<QVXMeasurement>> stored;
};

// Records the registrations of open actions; may switch capture off after the first end.
class RecordingSendInterval final : public QVXSendIntervalManager {
 public:
  void actionEntered(const std::shared_ptr<QVXAction>& action) override {
    std::lock_guard lock(mutex);
    ++entered[action];
  }
  void actionLeft(const std::shared_ptr<QVXAction>& action) override {
    {
      std::lock_guard lock(mutex);
      ++left[action];
      leftOrder.push_back(action->tagId());
    }
    // The flag is not cleared, so each further leave switches capture off again.
    if (captureOffAfterFirstLeave) QVXGlobals::sharedInstance()->setCapturingStatus(false);
  }
  int enteredCount(const QVXAction::Ptr& a) {
    std::lock_guard lock(mutex);
    // Looking up an unknown action adds it with a count of 0, so asking about one that was not
    // registered is fine.
    return entered[a];
  }
  int leftCount(const QVXAction::Ptr& a) {
    std::lock_guard lock(mutex);
    return left[a];
  }

  std::mutex mutex;
  // Holding the actions keeps their addresses apart.
  std::map<std::shared_ptr<QVXAction>, int> entered;
  std::map<std::shared_ptr<QVXAction>, int> left;
  // Tag ids in the order the actions ended, which the counts per action cannot show.
  std::vector<int32_t> leftOrder;
  bool captureOffAfterFirstLeave = false;
};

// Keeps crash events in a list in place of the real creation step; the rest of the lifecycle's
// behaviour is inherited.
class RecordingLifecycle final : public QVXLifecycle {
 public:
  void createCrashEvent(const CrashEvent& crash) override { crashes.push_back(crash); }
  std::vector<CrashEvent> crashes;
};

// The event pipeline's error entry and its communication manager.
class RecordingEventPipeline final : public BeaconEventLegacyAPI, public CommunicationManager {
 public:
  void sendErrorEventObjc(const std::optional<std::string>& name, int64_t code) override {
    forwarded.push_back(name.value_or("") + ":" + std::to_string(code));
  }
  void sendErrorEventObjc(const std::optional<std::string>& name,
                          const platform::NSException& e) override {
    forwarded.push_back(name.value_or("") + ":" + e.name());
  }
  void sendErrorEventObjc(const std::optional<std::string>& name,
                          const platform::NSError& e) override {
    forwarded.push_back(name.value_or("") + ":" + e.domain());
  }
  bool canScheduleEvents() const override { return canSchedule; }

  std::vector<std::string> forwarded;
  bool canSchedule = false;
};

// The agent running and capturing, with every neighbour of the actions faked, and the agent's log
// lines captured.
class ActionTest : public MeasurementTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the steps below already use the globals.
    MeasurementTest::SetUp();
    globals_->setRunning(true);
    globals_->setCapturingStatus(true);
    globals_->setDbManager(db_);
    globals_->setSqlAbstractionLayer(store_);
    ServiceSlot<QVXSendIntervalManager>::set(sendInterval_);
    ServiceSlot<QVXLifecycle>::set(lifecycle_);
    // One object stands behind both interfaces, so the pipeline that says whether events can be
    // scheduled is also the one that collects them. WebRequestTest later registers its own under
    // the same two, so its tests switch events_ and not pipeline_.
    SingletonScopeContainer::registerInstance<BeaconEventLegacyAPI>(pipeline_);
    SingletonScopeContainer::registerInstance<CommunicationManager>(pipeline_);
    logger_ = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
    // Lets lines of every level through, so linesWith() can also find low-level messages.
    logger_->setLogLevel(LogLevel::all);
  }

  // Captured lines that contain the text.
  std::vector<std::string> linesWith(const std::string& text) {
    return capturedLines(*logger_, *captured_, text);
  }

  void advance(double seconds) { clock_->advance(seconds); }

  // Gives null when nothing was inserted. Both the check and the last element use one copy, so an
  // insertion in between cannot upset them.
  std::shared_ptr<QVXMeasurement> lastQueued() {
    const auto all = db_->insertedCopy();
    return all.empty() ? nullptr : all.back();
  }

  std::shared_ptr<RecordingDatabase> db_ = std::make_shared<RecordingDatabase>();
  std::shared_ptr<StoredMeasurements> store_ = std::make_shared<StoredMeasurements>();
  std::shared_ptr<RecordingSendInterval> sendInterval_ = std::make_shared<RecordingSendInterval>();
  std::shared_ptr<RecordingLifecycle> lifecycle_ = std::make_shared<RecordingLifecycle>();
  std::shared_ptr<RecordingEventPipeline> pipeline_ = std::make_shared<RecordingEventPipeline>();
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<platform::CaptureLogSink> captured_ =
      std::make_shared<platform::CaptureLogSink>();
  // Must stay declared after captured_: members are built in this order, and the sink is made from
  // that pointer. It is also destroyed first.
  platform::ScopedLogSink sink_{captured_};
};

}  // namespace qvx::testing
