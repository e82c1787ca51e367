/*
 * Provides the fakes and the base fixture with which the communication tests drive the
 * communications manager. The controller and the store change their recorded fields under the
 * mutex they inherit from Waitable and then notify, so a test can block until a manager thread has
 * had its effect. The capture-state fake takes no lock, so its fields suit calls made on the
 * thread that reads them. CommManagerTest puts controller and store into the shared globals during
 * SetUp; a test creates the manager afterwards, when ids and configuration are in place.
 */
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/oslog/log_sink.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {

// Waits (bounded, real time) until `done` holds; every change notifies `changed`.
class Waitable {
 public:
  // The predicate runs with the mutex held, so it can read the fake's fields directly but must not
  // call a method that locks the same mutex, such as codes() or takeNormal(), which would
  // deadlock. The result is the predicate's last value, so false means the time ran out. With 0
  // seconds this is just a look under the lock.
  bool waitUntil(const std::function<bool()>& done, double seconds = 10) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, std::chrono::duration<double>(seconds), done);
  }
  // Waits (bounded, real time) for the next change, holding nothing while the caller looks.
  void waitForChange(double seconds) {
    // There is no predicate here: a spurious wakeup ends the wait as well, and a notification sent
    // before the wait began is missed. Callers therefore loop and test their own condition after
    // each return.
    std::unique_lock guard(mutex);
    changed.wait_for(guard, std::chrono::duration<double>(seconds));
  }
  // Called once the mutex is free again. Since the change was made under the mutex, a waiter
  // either sees it in its predicate or is already asleep and gets woken.
  void notify() { changed.notify_all(); }

  std::mutex mutex;
  std::condition_variable changed;
};

// An agent controller with real directive queues that records what the transport asks of it.
class QueueingAgentController final : public QVXAgentController, public Waitable {
 public:
  using Directives = std::vector<std::shared_ptr<QVXInternalDirective>>;

  QVXApplicationSettings application() const override { return {"app-id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "8.349.1.1007"; }
  void refreshSampleRate() override {}
  void enqueueNotificationNormal(std::shared_ptr<QVXInternalDirective> directive) override {
    change([&] { normal.push_back(std::move(directive)); });
  }
  void enqueueNotificationPriority(std::shared_ptr<QVXInternalDirective> directive) override {
    change([&] { priority.push_back(std::move(directive)); });
  }
  std::shared_ptr<QVXInternalDirective> dequeueNotificationPriority() override {
    return take(priority);
  }
  std::shared_ptr<QVXInternalDirective> dequeueNotificationNormal() override {
    return take(normal);
  }
  void purgeNotifications() override {
    // Both queues and the counter change under one lock, so a waiter that sees the new count also
    // sees empty queues.
    change([&] {
      normal.clear();
      priority.clear();
      ++purges;
    });
  }
  void beginShutdown() override {
    // The call is counted before anything is thrown, so a failing shutdown directive still shows
    // up in shutdownRequests. The throw comes after the lock is released.
    change([&] { ++shutdownRequests; });
    if (throwing == 1) throw platform::NSException("TestException", "directive failed");
    if (throwing == 2) throw std::runtime_error("not a platform exception");
  }
  void suspendCommunicationsForSession() override { change([&] { ++suspensions; }); }
  void setCapturing(bool capturing) override { change([&] { capturingCalls.push_back(capturing); }); }
  void commManagerShutdownCompleted() override { change([&] { ++commShutdowns; }); }
  void completeShutdown() override { change([&] { ++completeShutdowns; }); }
  uint64_t getVisitorId() const override { return visitorId; }
  uint32_t getSessionId() const override { return sessionId; }
  bool allowAnyCert() const override { return anyCert; }

  // The codes waiting on a queue, in order.
  std::vector<int32_t> codes(const std::deque<std::shared_ptr<QVXInternalDirective>>& queue) {
    // The queue arrives by reference and is read only under this lock, so it has to be one of this
    // controller's own queues.
    std::lock_guard guard(mutex);
    std::vector<int32_t> result;
    for (const auto& directive : queue) result.push_back(directive->directive());
    return result;
  }
  Directives takePriority() { return drain(priority); }
  // The codes of the priority directives, taking them.
  std::vector<int32_t> takePriorityCodes() {
    std::vector<int32_t> codes;
    for (const auto& directive : takePriority()) codes.push_back(directive->directive());
    return codes;
  }
  Directives takeNormal() { return drain(normal); }

  std::deque<std::shared_ptr<QVXInternalDirective>> normal, priority;
  std::vector<bool> capturingCalls;
  int purges = 0, shutdownRequests = 0, suspensions = 0, commShutdowns = 0, completeShutdowns = 0;
  std::atomic<int> throwing{0};  // beginShutdown throws: 1 a platform exception, 2 another one
  uint64_t visitorId = 0;
  uint32_t sessionId = 0;
  bool anyCert = false;

 private:
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard guard(mutex);
      f();
    }
    notify();
  }
  std::shared_ptr<QVXInternalDirective> take(std::deque<std::shared_ptr<QVXInternalDirective>>& q) {
    std::lock_guard guard(mutex);
    // An empty queue gives null at once instead of blocking the caller.
    if (q.empty()) return nullptr;
    auto first = q.front();
    q.pop_front();
    return first;
  }
  Directives drain(std::deque<std::shared_ptr<QVXInternalDirective>>& q) {
    std::lock_guard guard(mutex);
    // Copying and clearing share one lock, so a directive queued at the same moment is either in
    // the result or still in the queue, never lost.
    Directives result(q.begin(), q.end());
    q.clear();
    return result;
  }
};

// A database manager that records the jobs it is given, with their objects.
class RecordingStore final : public QVXDataPersistanceProtocol, public Waitable {
 public:
  bool enqueueCategory(int32_t category, std::any object) override {
    {
      std::lock_guard guard(mutex);
      jobs.emplace_back(category, std::move(object));
    }
    notify();
    // The job is reported as accepted although nothing is carried out; its object stays in `jobs`
    // for the test to inspect.
    return true;
  }
  // Accepted but not recorded, so inserted measurements never appear in `jobs`.
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement>) override { return true; }

  std::vector<int32_t> categories() {
    std::lock_guard guard(mutex);
    std::vector<int32_t> result;
    for (const auto& [category, object] : jobs) result.push_back(category);
    return result;
  }
  // The measurements of the deletion jobs, in order.
  std::vector<QVXMeasurementList> deletions() {
    std::lock_guard guard(mutex);
    std::vector<QVXMeasurementList> result;
    for (const auto& [category, object] : jobs) {
      if (category == QVXDBCategoryDeleteMeasurements) {
        // A deletion job that carries another type throws std::bad_any_cast here, which fails the
        // test.
        result.push_back(std::any_cast<QVXMeasurementList>(object));
      }
    }
    return result;
  }

  std::vector<std::pair<int32_t, std::any>> jobs;
};

// The capture-state side of the manager, recording its calls.
class FakeCaptureStateRequests final : public QVXCaptureStateRequests {
 public:
  bool parseResponseData(QVXCommunicationsManager&, const std::string& text) override {
    responses.push_back(text);
    // The verdict is whatever the test put in `capture`; the text is kept but not interpreted.
    return capture;
  }
  void checkBeaconCaptureResponseState(QVXCommunicationsManager&) override { ++checks; }
  bool checkCapturingReturningResult(QVXCommunicationsManager&,
                                     std::shared_ptr<QVXCommunicationResult>, bool quick) override {
    // Counts only the calls with `quick` set; the answer is true either way.
    quickChecks += quick ? 1 : 0;
    return true;
  }
  void refreshSampleRateWithStartNewSession(QVXCommunicationsManager&, bool startNew,
                                            bool flushEvents) override {
    refreshes.emplace_back(startNew, flushEvents);
  }
  std::vector<std::string> responses;
  std::vector<std::pair<bool, bool>> refreshes;
  int checks = 0, quickChecks = 0;
  bool capture = true;
};

// The classic shared state with a queueing controller, a recording store and the current
// session's configuration applied; the manager is made by the tests (initOnly or initAndStart).
class CommManagerTest : public MeasurementTest {
 protected:
  void SetUp() override {
    MeasurementTest::SetUp();
    logger_ = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
    // The cast gives null if the legacy logger is of another class. The assertion then leaves
    // SetUp before the pointer is used.
    ASSERT_NE(logger_, nullptr);
    logger_->setLogLevel(LogLevel::all);
    controller_->visitorId = session_->visitorId();
    controller_->sessionId = session_->sessionId();
    globals_->setAgentController(controller_);
    globals_->setDbManager(store_);
    session_->setConfigApplied(true);
  }
  std::shared_ptr<QVXCommunicationsManager> makeManager() {
    // Creates the manager without starting its communication thread, so a test can call
    // processDirectives() on its own thread and look at the outcome right away.
    manager_ = QVXCommunicationsManager::initOnly(controller_);
    return manager_;
  }

  // Log lines written so far that contain `text`.
  std::vector<std::string> logLines(const std::string& text) {
    return capturedLines(*logger_, *captured_, text);
  }
  // An answer refused for its size gave exactly one WARNING line with the size: the error line
  // of `operation` ("sendDataMessageForSession", ...). `size` as the line gives it.
  void expectOneOversizeWarning(const std::string& operation, const std::string& size) {
    std::vector<std::string> warnings;
    // Lines are picked by the size text, so two cases within one test need different sizes. With
    // "10000000 bytes announced" and "more than 1048576 bytes received", the second check does not
    // count the first one's warning.
    for (const auto& line : logLines(size)) {
      if (line.find("WARNING") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << size;
    EXPECT_NE(warnings[0].find("Error: -1103 received on " + operation +
                               ": The answer exceeds the limit of 1048576 bytes: " + size),
              std::string::npos)
        << warnings[0];
  }

  std::shared_ptr<QueueingAgentController> controller_ = std::make_shared<QueueingAgentController>();
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  std::shared_ptr<QVXCommunicationsManager> manager_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<platform::CaptureLogSink> captured_ = std::make_shared<platform::CaptureLogSink>();
  // Built from captured_, so it must be declared after it. Members are destroyed in reverse order,
  // which ends the scoped sink before the fixture lets go of captured_.
  platform::ScopedLogSink sink_{captured_};
};

}  // namespace qvx::testing
