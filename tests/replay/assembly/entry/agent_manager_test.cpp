// The replay entry class over recording fakes. The replay registry lives as long as the process and
// a start leaves its services in it, so every check runs in a child process started afresh from
// this test binary: each meets an empty registry, a fresh sandbox and the manual clock.
#include "replay/QuorvaneSessionReplay/assembly/entry/agent_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/runtime.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/track_custom_event_error.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::agent_manager_test {

using platform::Value;
using platform::ValueDict;
using Replay = SingletonScopeContainer;

// ---- running a check in a fresh process ----------------------------------------------------------

// What a check in the child found wrong; printed on its standard error, which the parent shows.
class Findings {
 public:
  // A failed expectation adds a line and the check goes on, so one child run can report several
  // findings at once.
  void expect(bool ok, const std::string& what) {
    if (!ok) text_ << what << "\n";
  }
  // The two sides may differ in type but need `==` between them and `<<` for both. A mismatch such
  // as actual 0 and expected 1 for "timer stops" gives the line "timer stops: got 0, expected 1";
  // a bool prints as 1 or 0 as well.
  template <class A, class B>
  void expectEq(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) {
      std::ostringstream line;
      line << what << ": got " << actual << ", expected " << expected;
      text_ << line.str() << "\n";
    }
  }
  // An empty text is the sign of success: `inFreshProcess` turns anything else into exit code 1.
  std::string text() const { return text_.str(); }

 private:
  // The stream has no lock, so findings are recorded from the thread that runs the check. The
  // checks that start threads collect results in locals or atomics and report them after the join.
  std::ostringstream text_;
};

// Runs `check` in a child process started afresh from this binary, with a fresh sandbox, the
// manual clock and a recording agent logger.
void inFreshProcess(const std::function<void(Findings&, testing::RecordingLegacyLogger&)>& check) {
  // The style is a flag of the whole test binary, so the old value is kept and put back at the end
  // for other death tests.
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  // In the "threadsafe" style gtest executes the binary again for the child and runs the test body
  // up to this death test, instead of going on from a bare fork. That gives the child an empty
  // registry, whatever the parent has already touched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so nothing it changes in memory reaches the parent. What
  // comes back is the exit code and the text on standard error; hence the checks use `Findings`
  // and not gtest's own EXPECT macros.
  EXPECT_EXIT(
      {
        platform::AppSandbox::setUpFresh("ReplayEntryApp");
        // The app loads the framework, whose object model the store is built from.
        platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR);
        platform::ScopedManualClock clock;
        auto logger = std::make_shared<testing::RecordingLegacyLogger>();
        qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger);
        Findings findings;
        check(findings, *logger);
        const std::string text = findings.text();
        if (!text.empty()) {
          // On a mismatch of the exit code gtest prints the child's standard error, which is how
          // the findings reach the test log. They are flushed by hand because `_Exit` need not
          // flush stdio buffers.
          std::fputs(text.c_str(), stderr);
          std::fflush(stderr);
          // `_Exit` leaves without running static destructors or atexit handlers, so the services
          // and threads a start leaves behind are not torn down and cannot change the result.
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      // A race the thread sanitizer reports in the child fails the check as well.
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

// ---- fakes --------------------------------------------------------------------------------------

class RecordingScheduler final : public Scheduler {
 public:
  // The null collaborators are enough for tests that look at the timer. Without a flow factory
  // this scheduler is no use for checking queued uploads; the constructor below takes one for
  // that.
  RecordingScheduler() : Scheduler(nullptr, 30.0, nullptr, nullptr) {}
  RecordingScheduler(std::shared_ptr<SchedulerFlowOperationFactory> factory)
      : Scheduler(nullptr, 30.0, std::move(factory), nullptr) {}
  // The call is counted and then passed on to the real class, so `hasTimer()` keeps telling the
  // truth next to the counters.
  void restartTimer() override {
    ++restarts;
    Scheduler::restartTimer();
  }
  void stopTimer() override {
    ++stops;
    Scheduler::stopTimer();
  }
  // Atomic, so that the counts hold even when a call comes from another thread than the one
  // reading them.
  std::atomic<int> restarts{0};
  std::atomic<int> stops{0};
};

// Notes the excluded controls of each call and does not pass the call on to the base class, so a
// start under test installs no hooks through it. The number of calls also shows whether a start
// got as far as its hook step.
class RecordingInstrumentor final : public SwizzleInstrumentor {
 public:
  RecordingInstrumentor() : SwizzleInstrumentor(std::make_shared<qvx::MethodExchange>()) {}
  void instrument(const std::set<SRControls>& excluding) override { calls.push_back(excluding); }
  std::vector<std::set<SRControls>> calls;
};

// Claims that no store is loaded, which the start must answer with a `CoreDataClientError` even
// though nothing was thrown or reported earlier.
class StorelessCoreDataClient final : public CoreDataClient {
 public:
  std::size_t loadedStoreCount() const override { return 0; }
};

// Cannot delete the store's "-shm" file.
class ShmKeepingFileManager final : public platform::FileManager {
 public:
  // Refuses by suffix: a path ending in "-shm" is reported as EACCES and left in place, while any
  // other path is really deleted. A clean-up of the store therefore gets part of the way and then
  // fails.
  bool removeItemAtPath(const std::string& path, platform::FileError* error = nullptr) override {
    if (path.ends_with("-shm")) return platform::reportFileError(error, EACCES, "remove", path);
    return platform::FileManager::removeItemAtPath(path, error);
  }
};

// Keeps operations without running them. A test can count what was queued and, where it wants the
// effect, start the operations itself at a moment of its choosing.
class RecordingWorker final : public Worker {
 public:
  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    std::lock_guard guard(lock);
    operations.push_back(std::move(operation));
  }
  // Guards `operations` against an add from another thread. It is not recursive, so an operation
  // must not be started while it is held: one that queued another would block on it.
  std::mutex lock;
  std::vector<std::shared_ptr<platform::Operation>> operations;
};

// One call of the custom logic.
struct CustomCall {
  std::string name;
  std::shared_ptr<platform::UIView> view;
  // Empty when the calling form gave a view or neither, so it also tells which form was used.
  std::optional<platform::CGRect> frame;
  bool takeScreenshot = false;
};

// Records each call; refuses calls off the main thread as the real logic does, and fails every
// call with `failure` when one is set.
class RecordingCustomLogic final : public CustomLogic {
 public:
  RecordingCustomLogic() : CustomLogic(nullptr, nullptr) {}
  // The thread is checked first, then the call is recorded, then `failure` is returned. A call off
  // the main thread leaves no record, while one that fails through `failure` does, and the tests
  // count on both.
  std::optional<ReplayError> trackCustomEvent(const std::string& name,
                                              const std::shared_ptr<platform::UIView>& view,
                                              const std::optional<platform::CGRect>& frame,
                                              bool takeScreenshot) override {
    if (!platform::Thread::isMainThread()) {
      return TrackCustomEventError::error(TrackCustomEventError::notInMainThread);
    }
    // The list needs no lock because calls from other threads have already been turned away above.
    calls.push_back({name, view, frame, takeScreenshot});
    // Empty unless a test sets `failure`, and an empty result means success.
    return failure;
  }
  std::vector<CustomCall> calls;
  std::optional<ReplayError> failure;
};

class RecordingEventTracker final : public EventTracker {
 public:
  RecordingEventTracker() : EventTracker(Fields{}) {}
  // Takes the place of a capture: no screenshot is made and neither callback is run. Only whether
  // the callbacks were given is kept, which is all the tests ask about.
  void trackFullscreen(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
                       std::function<void()> onCompletion,
                       std::function<void()> onFailure) override {
    calls.push_back({event, session, static_cast<bool>(onCompletion), static_cast<bool>(onFailure)});
  }
  struct Call {
    std::shared_ptr<Event> event;
    std::shared_ptr<Session> session;
    bool hasCompletion = false;
    bool hasFailure = false;
  };
  std::vector<Call> calls;
};

// Only the session source and the event tracker are filled in; the other collaborators are null.
// The factory thus serves the custom screenshot path and should not be used for trackers that need
// more.
std::shared_ptr<TrackersFactory> makeTrackersFactory(std::shared_ptr<EventTracker> tracker,
                                                    std::shared_ptr<CurrentSessionDataSource> sessions) {
  return std::make_shared<TrackersFactoryImp>(std::move(sessions), nullptr, nullptr, nullptr,
                                              std::move(tracker), nullptr, nullptr);
}

// The fakes every start test installs.
struct StartFakes {
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  std::shared_ptr<RecordingInstrumentor> instrumentor = std::make_shared<RecordingInstrumentor>();

  // Registering in the constructor means that a `StartFakes` has to exist before the start is
  // called. The start then resolves these two instances instead of making its own scheduler and
  // instrumentor.
  StartFakes() {
    Replay::registerInstance<Scheduler>(scheduler);
    Replay::registerInstance<SwizzleInstrumentor>(instrumentor);
  }
};

// What the start's callbacks saw.
struct Callbacks {
  // Counted rather than flagged, so that a success reported twice in one start is noticed.
  int successes = 0;
  std::vector<platform::NSError> errors;
  // Stays false once a callback has run on a foreign thread; a later one on the right thread does
  // not set it back.
  bool onCallerThread = true;
  // Taken when the object is made, so a `Callbacks` must be created on the same thread that calls
  // the start.
  std::thread::id caller = std::this_thread::get_id();

  // The block holds a plain `this`, so the object has to outlive the start and any callback it may
  // still make. Each call builds a new block over the same counters, which lets one object serve
  // several starts.
  AgentManager::SuccessBlock success() {
    return [this] {
      ++successes;
      onCallerThread = onCallerThread && std::this_thread::get_id() == caller;
    };
  }
  AgentManager::ErrorBlock error() {
    return [this](const platform::NSError& error) {
      errors.push_back(error);
      onCallerThread = onCallerThread && std::this_thread::get_id() == caller;
    };
  }
};

// Puts values over the properties of the agent's property manager, from where the start reads
// them. They have to be set before the start that should see them.
void setProperties(const ValueDict& overrides) {
  qvx::Assembly::shared().getPropertyManager()->addOverrides(overrides);
}

// The two values that `startOnSuccess` cannot do without. The URL points at the loopback interface
// and only has to be well formed for the connection set-up to succeed.
void setMandatoryProperties() {
  setProperties({{"QVXBeaconURL", Value("http://127.0.0.1:9/mbeacon")},
                 {"QVXApplicationID", Value("replay-app")}});
}

std::string baseFolderPath() {
  return platform::AppSandbox::applicationSupportDirectory() + "/QuorvaneSessionReplay2";
}

// A plain file at that path counts as no folder. The row that puts a file there depends on this:
// the path exists, yet the answer must be false.
bool baseFolderExists() {
  bool isDirectory = false;
  return platform::FileManager::defaultManager()->fileExistsAtPath(baseFolderPath(),
                                                                    &isDirectory) &&
         isDirectory;
}

// Whether the start made T: a later resolution with a counting factory runs it only when not.
template <class T>
bool wasMade() {
  // The question is itself a resolution of T, so it belongs at the end of a check, after the start
  // whose work it looks at. The factory hands back a null pointer because its result is never
  // used.
  int runs = 0;
  (void)Replay::getOrRegister<T>([&runs] {
    ++runs;
    return std::shared_ptr<T>();
  });
  return runs == 0;
}

// The services of the start's listener step, by name, with whether each exists.
std::vector<std::pair<std::string, bool>> listenerStepServices() {
  // The names are plain labels, but the test of the excluded controls compares them with its own
  // set, so a label changed here has to be changed there too.
  return {{"MANotificationsObserver", wasMade<MANotificationsObserver>()},
          {"ApplicationLifecycleObserver", wasMade<ApplicationLifecycleObserver>()},
          {"GestureObserver", wasMade<GestureObserver>()},
          {"DatePickerObserver", wasMade<DatePickerObserver>()},
          {"OnViewChangeObserver", wasMade<OnViewChangeObserver>()},
          {"OnListViewChangeObserver", wasMade<OnListViewChangeObserver>()},
          {"InputObserver", wasMade<InputObserver>()},
          {"KeyboardObserver", wasMade<KeyboardObserver>()},
          {"DisplayViewLogic", wasMade<DisplayViewLogic>()},
          {"AlertViewLogic", wasMade<AlertViewLogic>()},
          {"StartSessionLogic", wasMade<StartSessionLogic>()},
          {"LifecycleLogic", wasMade<LifecycleLogic>()}};
}

// Used for failure messages only. An empty set gives "{}", and each control adds its raw value and
// a space, so the last one is followed by a space before the brace.
std::string describe(const std::set<SRControls>& controls) {
  std::string text = "{";
  for (const SRControls control : controls) text += std::string(rawValue(control)) + " ";
  return text + "}";
}

// ---- start ---------------------------------------------------------------------------------------

TEST(AgentManagerStartTest, AStartThatStopsEarlyCreatesNothingBehindItsStep) {
  // One way for a start to fail and the traces it may leave. `arrange` prepares the process and
  // `start` chooses the entry point; the other fields are what the loop below compares.
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::function<void(Callbacks&)> start;
    std::string domain;
    std::int64_t code;
    const char* logLine;
    bool folder;
    // Tells on which side of the hook step the start gave up: 0 before it, 1 after it.
    int instrumentCalls;
  };
  // This form reads the URL and the application id from the properties, so its rows can fail on
  // the property check and otherwise have to set both.
  const auto startThroughTheAgent = [](Callbacks& callbacks) {
    AgentManager::startOnSuccess(callbacks.success(), callbacks.error());
  };
  // This form is handed the URL and id directly. Its rows set no properties and so reach the store
  // and connection steps without them. The pointer is copied into the block, which is fine for
  // string literals.
  const auto startWithURL = [](const char* url) {
    return [url](Callbacks& callbacks) {
      AgentManager::startWithBeaconUrl(url, "replay-app", callbacks.success(), callbacks.error());
    };
  };
  // The rows follow the order of the start: properties, base folder, store, hooks, connection. The
  // last two columns show it: no folder for the first two rows, a folder but no hooks for the
  // store rows, and a folder with one hook call for the bad URL.
  const Row rows[] = {
      {"mandatory property missing", [] { setProperties({{"QVXApplicationID", Value("a")}}); },
       startThroughTheAgent, "QuorvaneSessionReplay.SessionNotificationParserError", 0,
       "One or more mandatory properties for agent startup are missing. Aborting agent start.",
       false, 0},
      {"a file where the base folder goes",
       [] {
         // Without these the start would stop at the property check and never try to make the
         // folder.
         setMandatoryProperties();
         // The name is taken by a file, so making the directory fails with EEXIST, and the row
         // expects that POSIX code to reach the error block unchanged.
         platform::FileManager::defaultManager()->writeString(baseFolderPath(), "file", false);
       },
       startThroughTheAgent, "NSPOSIXErrorDomain", EEXIST,
       "Session Replay directory could not be created: ", false, 0},
      {"a store-less object store",
       [] { Replay::registerInstance<CoreDataClient>(std::make_shared<StorelessCoreDataClient>()); },
       startWithURL("http://127.0.0.1:9/mbeacon"), "QuorvaneSessionReplay.CoreDataClientError", 0,
       "MRA will NOT start. Core Data stack is not properly initialized", true, 0},
      {"a store that cannot be made even after deleting it",
       [] {
         // Not a database, and its "-shm" file cannot be deleted: both passes fail.
         createSessionReplayBaseDirectoryIfNeeded();
         // The base folder was made just before, so that the damaged store and its side file can
         // be written where the client will look for them.
         const std::string store = baseFolderPath() + "/SessionReplayDB.sqlite";
         platform::FileManager::defaultManager()->writeString(store, "not a database", false);
         platform::FileManager::defaultManager()->writeString(store + "-shm", "x", false);
         // Registered before the start, so the start resolves this client, with the damaged store
         // and the file manager that refuses the deletion, and not one of its own.
         Replay::registerInstance<CoreDataClient>(std::make_shared<CoreDataClient>(
             platform::URL::fileURLWithPath(store, false), std::make_shared<ShmKeepingFileManager>()));
       },
       startWithURL("http://127.0.0.1:9/mbeacon"), "QuorvaneSessionReplay.CoreDataClientError", 0,
       "MRA will NOT start. Core Data stack is not properly initialized", true, 0},
      {"a beacon URL that is no URL", [] {}, startWithURL("not a url"),
       "QuorvaneSessionReplay.ConnectionFactoryError", 0,
       "AgentManager cannot be initialized: cannotCreateBeaconURL.", true, 1},
  };
  // One process for each row, because a start leaves services in the registry and the next row
  // would find them there.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Capturing the row by reference works across processes because the child runs this test body
    // itself and builds its own `rows` before it gets here.
    inFreshProcess([&row](Findings& f, testing::RecordingLegacyLogger& logger) {
      // Made before `arrange`, so a row can still register further services, such as the object
      // store, on top of these fakes.
      StartFakes fakes;
      row.arrange();
      Callbacks callbacks;
      row.start(callbacks);
      f.expectEq(callbacks.successes, 0, "successes");
      // Exactly one error and no success: a start that reported both, or the same error from two
      // steps, fails here.
      f.expectEq(callbacks.errors.size(), 1u, "errors");
      // The index below is valid only with an error present; the count above has already recorded
      // the absence.
      if (!callbacks.errors.empty()) {
        f.expectEq(callbacks.errors[0].domain(), row.domain, "error domain");
        f.expectEq(callbacks.errors[0].code(), row.code, "error code");
      }
      f.expect(callbacks.onCallerThread, "a callback ran on another thread");
      f.expectEq(logger.count(row.logLine), 1u, std::string("log lines \"") + row.logLine + "\"");
      // Shows that a step before the failing one has done its work and that one after it has not.
      // For the missing property nothing may have been written to disk.
      f.expectEq(baseFolderExists(), row.folder, "base folder exists");
      f.expectEq(fakes.instrumentor->calls.size(), static_cast<std::size_t>(row.instrumentCalls),
                 "instrument calls");
      // The restart count and `hasTimer()` are checked apart: a timer that was started and stopped
      // again would leave no timer but a count of 1.
      f.expectEq(fakes.scheduler->restarts.load(), 0, "timer restarts");
      f.expect(!fakes.scheduler->hasTimer(), "the scheduler has a timer");
      // The listeners belong to a step after all of these failures, so even the bad URL, which
      // gets past the hooks, must leave every one of them unmade.
      for (const auto& [name, made] : listenerStepServices()) f.expect(!made, name + " was made");
    });
  }
}

TEST(AgentManagerStartTest, AFailedConnectionSetUpStopsTheRunningTimerAndKeepsTheHooks) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    StartFakes fakes;
    // Puts the scheduler in the state an earlier start leaves, a running timer. Otherwise there
    // would be nothing for the failing start to stop.
    fakes.scheduler->restartTimer();
    Callbacks callbacks;
    AgentManager::startWithBeaconUrl("not a url", "replay-app", callbacks.success(),
                                     callbacks.error());
    f.expectEq(fakes.scheduler->stops.load(), 1, "timer stops");
    f.expect(!fakes.scheduler->hasTimer(), "the timer still runs");
    // The hooks come before the connection, so the failed start has already made this one call.
    f.expectEq(fakes.instrumentor->calls.size(), 1u, "instrument calls");
  });
}

TEST(AgentManagerStartTest, ASuccessfulStartMakesEveryListenerAndStartsTheTimerOnce) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    StartFakes fakes;
    setMandatoryProperties();
    Callbacks callbacks;
    bool returned = false;
    int successesBeforeReturn = -1;
    // Stays -1 when the success block is not run at all, so that case cannot be mistaken for a
    // timely success.
    AgentManager::startOnSuccess(
        [&] {
          // Run inside the start, `returned` is still false and `successes` is 0, which gives 0 +
          // 1 = 1, the value expected below. Run after the start had returned, it gives -1.
          successesBeforeReturn = returned ? -1 : callbacks.successes + 1;
          // Makes the usual success block and calls it at once, so the count and the thread check
          // work as in the other tests.
          callbacks.success()();
        },
        callbacks.error());
    // Set directly after the call, which is what separates a block run during the start from one
    // run later.
    returned = true;
    f.expectEq(callbacks.successes, 1, "successes");
    f.expectEq(successesBeforeReturn, 1, "onSuccess ran before the start returned");
    f.expect(callbacks.errors.empty(), "an error was reported");
    f.expect(callbacks.onCallerThread, "onSuccess ran on another thread");
    f.expectEq(fakes.scheduler->restarts.load(), 1, "timer restarts");
    f.expect(fakes.scheduler->hasTimer(), "no timer runs");
    f.expect(baseFolderExists(), "no base folder");
    f.expectEq(logger.count("DataBase file path >>> " + baseFolderPath()), 1u, "folder line");
    f.expectEq(fakes.instrumentor->calls.size(), 1u, "instrument calls");
    if (!fakes.instrumentor->calls.empty()) {
      // With no exclusion property set, the instrumentor must get an empty set, meaning that no
      // control is left out.
      f.expect(fakes.instrumentor->calls[0].empty(),
               "excluded without a list: " + describe(fakes.instrumentor->calls[0]));
    }
    for (const auto& [name, made] : listenerStepServices()) f.expect(made, name + " was not made");
  });
}

// Screenshot files that no stored record names (written before a kill, or left by a store made
// anew) are purged through the worker when the store opens, before anything is captured; a file
// a stored job names stays.
TEST(AgentManagerStartTest, TheStartPurgesScreenshotFilesNoStoredRecordNames) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    StartFakes fakes;
    // Holds the purge back, so the test can first check that it was queued through the worker and
    // then run it on its own thread.
    const auto worker = std::make_shared<RecordingWorker>();
    Replay::registerInstance<Worker>(worker);
    setMandatoryProperties();
    // The start would make this folder itself, but the files and the stored job have to be there
    // before it runs.
    f.expect(createSessionReplayBaseDirectoryIfNeeded(), "no base folder");
    const std::string folder = baseFolderPath() + "/tmp";
    const auto files = platform::FileManager::defaultManager();
    files->createDirectoryAtPath(folder, true);
    std::vector<std::string> ids;
    // Three files of 2048 bytes, each filled with its own seed. The contents differ, so their MD5
    // names do too, and the files cannot overwrite one another.
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
      const platform::Bytes bytes(2048, seed);
      ids.push_back(CommonCryptoWrapper::md5(bytes));
      files->writeData(folder + "/" + ids.back(), bytes, true);
    }
    const auto session =
        std::make_shared<Session>(VisitId{"v", 5, -1}, SessionState::recording, 375, 812);
    // Names the first file only. The other two are left without a record and are the ones the
    // purge has to remove.
    auto job = std::make_shared<ScreenshotJob>(ids[0], "v_5", "v", platform::Date(1));
    job->setSession(session);
    // Saved through the client the assembly resolves, so the record is in the store before the
    // start opens it. Without it the purge would have reason to delete the first file as well.
    f.expect(Assembly::shared()
                 .coreDataClient()
                 ->save(std::vector<std::shared_ptr<ScreenshotJob>>{job}, ScreenshotJobMapper())
                 .isSuccess(),
             "the job was not stored");

    Callbacks callbacks;
    AgentManager::startOnSuccess(callbacks.success(), callbacks.error());
    f.expectEq(callbacks.successes, 1, "successes");
    std::vector<std::shared_ptr<platform::Operation>> queued;
    {
      // The list is copied under the lock and run outside it, so an operation that queues another
      // one does not block on the worker.
      std::lock_guard guard(worker->lock);
      queued = worker->operations;
    }
    // One operation, the purge: the fake scheduler has no flow factory, and the test expects no
    // upload flow next to it.
    f.expectEq(queued.size(), 1u, "operations queued by the start");
    for (const auto& operation : queued) operation->start();
    const auto left = files->contentsOfDirectoryAtPath(folder);
    // A folder that could not be read gives an empty optional, which is not equal to the list
    // either, so it fails the check instead of passing as an empty folder.
    f.expect(left == std::vector<std::string>{ids[0]},
             "files left: " + std::to_string(left ? left->size() : 0));
    // Two files of 2048 bytes make 4096 bytes, which the log shows as 4.0KB.
    f.expectEq(logger.count("Unreferenced screenshots purged (4.0KB deleted)"), 1u, "purge line");
  });
}

TEST(AgentManagerStartTest, ExcludedControlsAreMatchedWithoutCaseAndSkipTheirListeners) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    StartFakes fakes;
    // Three names in differing case, to show that case does not matter, and one that is no
    // control, which must be dropped without stopping the start.
    setProperties({{"QVXExcludedSRControls",
                    Value(platform::ValueArray{Value("textfield"), Value("KEYBOARD"),
                                               Value("Lifecycle"), Value("Nonsense")})}});
    Callbacks callbacks;
    AgentManager::startWithBeaconUrl("http://127.0.0.1:9/mbeacon", "replay-app",
                                     callbacks.success(), callbacks.error());
    f.expectEq(callbacks.successes, 1, "successes");
    f.expectEq(fakes.instrumentor->calls.size(), 1u, "instrument calls");
    // The unknown name leaves no entry: four names go in and three controls come out.
    const std::set<SRControls> expected{SRControls::textField, SRControls::keyboard,
                                        SRControls::lifecycle};
    if (!fakes.instrumentor->calls.empty()) {
      f.expect(fakes.instrumentor->calls[0] == expected,
               "excluded " + describe(fakes.instrumentor->calls[0]));
    }
    // What the three controls stand for in the listener step: `textField` for the input observer,
    // `keyboard` for the keyboard observer and `lifecycle` for the lifecycle logic. The
    // application lifecycle observer is not in the set and must still be made.
    const std::set<std::string> skipped{"InputObserver", "KeyboardObserver", "LifecycleLogic"};
    for (const auto& [name, made] : listenerStepServices()) {
      // Compared in both directions: a skipped service that was made fails, and so does a missing
      // one that was not excluded.
      f.expectEq(made, !skipped.contains(name), name + " made");
    }
  });
}

TEST(AgentManagerStartTest, ASecondStartFindsItsServicesMadeAndRestartsTheTimer) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    StartFakes fakes;
    Callbacks callbacks;
    AgentManager::startWithBeaconUrl("http://127.0.0.1:9/mbeacon", "replay-app",
                                     callbacks.success(), callbacks.error());
    // Taken between the two starts, to be compared by identity afterwards. An equal but newly made
    // service would not do, because both would then be observing.
    const auto observer = Assembly::shared().maNotificationsObserver();
    const auto keyboard = Assembly::shared().keyboardObserver();
    const auto controller = Assembly::shared().configurationController();
    // The second start must not add its listeners to the proxy again, or one configuration change
    // would be handled twice.
    const std::size_t configurationListeners =
        Assembly::shared().proxyConfigurationChanges()->allListeners().size();
    AgentManager::startWithBeaconUrl("http://127.0.0.1:9/mbeacon", "replay-app",
                                     callbacks.success(), callbacks.error());
    f.expectEq(callbacks.successes, 2, "successes");
    // The timer, unlike the services, is meant to be touched by every start: one restart for each
    // of the two.
    f.expectEq(fakes.scheduler->restarts.load(), 2, "timer restarts");
    f.expect(Assembly::shared().maNotificationsObserver() == observer,
             "a second notification observer");
    f.expect(Assembly::shared().keyboardObserver() == keyboard, "a second keyboard observer");
    f.expect(Assembly::shared().configurationController() == controller, "a second controller");
    f.expectEq(Assembly::shared().proxyConfigurationChanges()->allListeners().size(),
               configurationListeners, "configuration listeners");
  });
}

// ---- notifications -------------------------------------------------------------------------------

TEST(AgentManagerNotificationTest, AnUnknownNameOrAPayloadThatCannotBeParsedGetsTheEmptyReply) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    // The name is looked at before the payload matters, so an empty payload is enough here.
    f.expect(AgentManager::handleZazozaVozivNotification("QVXSomethingElse", {}).empty(),
             "an unknown name got a reply");
    f.expectEq(
        logger.count("Received unknown notification from MA with name: QVXSomethingElse"), 1u,
        "unknown-name lines");
    // A known name with text where the session data belongs. It gets past the check of the name
    // and fails in the parser, which is why another log line is expected than for the unknown
    // name.
    const ValueDict broken{{"session", Value("not a session")}};
    f.expect(AgentManager::handleZazozaVozivNotification("QVXNewSessionNotification", broken)
                 .empty(),
             "a broken payload got a reply");
    f.expectEq(logger.count("Unable to parse MA with name: QVXNewSessionNotification"), 1u,
               "parse lines");
  });
}

// ---- app operations ------------------------------------------------------------------------------

// Calls a class method of the entry class through the object runtime.
template <class R, class... A>
R callEntry(const char* selector, A... args) {
  // Goes the way a layer outside C++ would: class by name, selector by text, then the class
  // method's implementation. A wrong registration is noticed here, though a direct C++ call would
  // still compile and work.
  platform::Class* cls = platform::NSClassFromString(AgentManager::kRuntimeName);
  const platform::Sel sel = platform::NSSelectorFromString(selector);
  // Looked up as a class method, because the entry points belong to the class itself and no
  // instance exists.
  const platform::Imp imp =
      platform::method_getImplementation(platform::class_getClassMethod(cls, sel));
  // The class is passed as the receiver and followed by the selector, as the runtime's calling
  // convention asks. The argument types are deduced from the call, so callers spell them out: a
  // bare "a" would arrive as `const char*` and not as `std::string`.
  return platform::callImplementation<R>(imp, cls, sel, std::move(args)...);
}

TEST(AgentManagerAppTest, CustomEventFormsPassTheirArgumentsAndDropOrReportTheLogicsError) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    // Registered before the first call, so that the entry class resolves this logic and not the
    // real one.
    auto logic = std::make_shared<RecordingCustomLogic>();
    Replay::registerInstance<CustomLogic>(logic);
    const auto view = platform::UIView::make();
    const platform::CGRect frame = platform::CGRectMake(1, 2, 3, 4);
    using OptionalError = std::optional<platform::NSError>;
    using ViewPtr = std::shared_ptr<platform::UIView>;

    struct Row {
      const char* form;
      std::function<std::optional<bool>(OptionalError*)> call;  // none: the form drops errors
      bool hasView;
      bool hasFrame;
      bool takeScreenshot;
    };
    // The first form hands on a `takeScreenshot` of its own, and false is used so that a value
    // fixed at true would show. The other three have no such argument and are expected to pass
    // true.
    const Row rows[] = {
        {"withView:takeScreenshot:",
         [&](OptionalError*) {
           callEntry<void>("trackCustomEventWithName:withView:takeScreenshot:", std::string("a"),
                           ViewPtr(view), false);
           return std::optional<bool>();
         },
         true, false, false},
        {"withFrame:",
         [&](OptionalError*) {
           callEntry<void>("trackCustomEventWithName:withFrame:", std::string("a"), frame);
           return std::optional<bool>();
         },
         false, true, true},
        {"view:error:",
         [&](OptionalError* error) {
           return std::optional<bool>(callEntry<bool>("trackCustomEventWithName:view:error:",
                                                      std::string("a"), ViewPtr(view), error));
         },
         true, false, true},
        {"frame:error:",
         [&](OptionalError* error) {
           return std::optional<bool>(callEntry<bool>("trackCustomEventWithName:frame:error:",
                                                      std::string("a"), frame, error));
         },
         false, true, true},
    };
    for (const Row& row : rows) {
      const std::string form = row.form;
      // Each form runs once with the logic succeeding and once with it failing, so a dropping form
      // is also shown to return normally when there is an error.
      for (const bool failing : {false, true}) {
        const std::string what = form + (failing ? " failing" : " succeeding");
        logic->calls.clear();
        logic->failure = failing ? std::optional<ReplayError>(ReplayError("LogicError", 3, "no"))
                                 : std::nullopt;
        // New for each pass, so an error left by the failing pass of one form cannot be taken for
        // one of the next.
        OptionalError error;
        const std::optional<bool> result = row.call(&error);
        f.expectEq(logic->calls.size(), 1u, what + ": calls");
        // The missing call is already recorded; going on would index an empty list.
        if (logic->calls.empty()) continue;
        const CustomCall& call = logic->calls[0];
        f.expectEq(call.name, std::string("a"), what + ": name");
        // With a view, the very same object must arrive and must not be null; without one, the
        // pointer must be null. Both halves are needed to tell a lost view from a form that has
        // none.
        f.expect((call.view == view) == row.hasView && (call.view == nullptr) == !row.hasView,
                 what + ": view");
        f.expect(call.frame.has_value() == row.hasFrame, what + ": frame");
        // The frame was made as (1, 2, 3, 4), so a width of 3 shows that the third value arrived
        // in its place.
        if (call.frame) f.expect(call.frame->size.width == 3, what + ": frame width");
        f.expectEq(call.takeScreenshot, row.takeScreenshot, what + ": take screenshot");
        // Empty for the forms that drop errors, which have neither a result nor an error to
        // compare.
        if (result) {
          // For the failing pass the form answers false and fills the error; for the succeeding
          // one it answers true and leaves the error empty.
          f.expectEq(*result, !failing, what + ": result");
          f.expectEq(error.has_value(), failing, what + ": error given");
          if (error) {
            // The logic's error has the domain "LogicError"; on its way into an `NSError` the
            // module name is put in front, while the code 3 stays as it is.
            f.expectEq(error->domain(), std::string("QuorvaneSessionReplay.LogicError"),
                       what + ": domain");
            f.expectEq(error->code(), 3, what + ": code");
          }
        }
      }
    }

    // Off the main thread the logic refuses; a reporting form answers NO with that error, a
    // dropping form returns normally.
    logic->failure.reset();
    // Emptied together with `failure`, so what follows can come only from the refusal off the main
    // thread.
    logic->calls.clear();
    OptionalError offMainError;
    // Starts as true, so the check below passes only if the call has really answered false.
    bool offMainResult = true;
    // The join makes it valid to read the plain locals afterwards: the thread has finished writing
    // them by then.
    std::thread([&] {
      // The dropping form has no way to report the refusal. That it returns, and leaves no record,
      // is all there is to see.
      AgentManager::trackCustomEventWithView("b", view, true);
      offMainResult = callEntry<bool>("trackCustomEventWithName:frame:error:", std::string("b"),
                                      frame, &offMainError);
    }).join();
    f.expect(!offMainResult, "off main: YES");
    // The domain, code and text together identify the refusal for the thread, as opposed to any
    // other failure of the logic.
    f.expect(offMainError.has_value() &&
                 offMainError->domain() == "QuorvaneSessionReplay.TrackCustomEventError" &&
                 offMainError->code() == 0 &&
                 offMainError->localizedDescription() ==
                     "Track custom event calls must be executed from main Thread",
             "off main: not notInMainThread");
    f.expect(logic->calls.empty(), "off main: recorded");
  });
}

TEST(AgentManagerAppTest, TakeScreenshotNeedsAWindowTheMainThreadAndASession) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    auto tracker = std::make_shared<RecordingEventTracker>();
    auto sessions = std::make_shared<CurrentSessionDataSourceImpl>();
    Replay::registerInstance<TrackersFactory>(makeTrackersFactory(tracker, sessions));
    auto app = platform::UIApplication::sharedApplication();

    // A fresh process has no window yet, so this has to come before the window is added below.
    AgentManager::takeScreenshot();
    f.expectEq(logger.count("No window available to take the screenshot!"), 1u, "no window");

    const auto window = platform::UIWindow::make();
    app->addWindow(window);
    app->setKeyWindow(window);
    // With a window and a session both present, the wrong thread is the one thing left that can
    // prevent the capture in the next call.
    sessions->setCurrentSession(
        std::make_shared<Session>(VisitId{"1", 2, 3}, SessionState::recording, 390, 844));
    std::thread([] { AgentManager::takeScreenshot(); }).join();
    const auto offMain = logger.records();
    // Only the beginning is compared, since the description of the thread differs from run to run.
    // The record must also be marked as forced.
    f.expect(!offMain.empty() &&
                 offMain.back().message.starts_with(
                     "Track custom event has been executed out of mainThread <NSThread") &&
                 offMain.back().force,
             "off main: no forced line with the thread");
    f.expect(tracker->calls.empty(), "off main: captured");

    // Window and thread are right from here on, and only the session is missing. That case must be
    // quiet: no capture and no log line.
    sessions->clearCurrentSession();
    // Removes the lines of the earlier steps, so that an empty log speaks for the next call alone.
    logger.clear();
    AgentManager::takeScreenshot();
    f.expect(logger.records().empty(), "without a session: logged");
    f.expect(tracker->calls.empty(), "without a session: captured");

    const auto session =
        std::make_shared<Session>(VisitId{"1", 2, 3}, SessionState::recording, 390, 844);
    sessions->setCurrentSession(session);
    // The one call with all three conditions met, made through the runtime, which also checks that
    // the selector is registered.
    callEntry<void>("takeScreenshot");
    f.expectEq(logger.count("Tracking custom event named \"Custom Screenshot\""), 1u,
               "tracking line");
    f.expectEq(tracker->calls.size(), 1u, "captures");
    if (!tracker->calls.empty()) {
      const auto& call = tracker->calls[0];
      // Null when the event is of another class, which is why the checks below test `event` before
      // they use it.
      const auto event = std::dynamic_pointer_cast<CustomEvent>(call.event);
      f.expect(event && event->name() == "Custom Screenshot", "not a \"Custom Screenshot\"");
      f.expect(event && event->type() == TrackingEventType::custom, "not of type custom");
      // Fixes the number behind the enumerator, so inserting a type in front of it is noticed
      // here.
      f.expect(static_cast<int>(TrackingEventType::custom) == 5, "custom is not 5");
      f.expect(call.session == session, "another session");
      // Nobody waits for a screenshot taken by hand, so the tracker must be given neither
      // callback.
      f.expect(!call.hasCompletion && !call.hasFailure, "callbacks given");
    }
  });
}

TEST(AgentManagerAppTest, UploadDataQueuesOneCycleAndLeavesTheTimer) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    // This scheduler needs a flow factory, since an upload has to produce an operation. The
    // factory's collaborators are null, which is enough because the operation is queued but never
    // run.
    auto scheduler = std::make_shared<RecordingScheduler>(
        std::make_shared<SchedulerFlowOperationFactory>(nullptr, nullptr, nullptr, nullptr,
                                                        nullptr));
    auto worker = std::make_shared<RecordingWorker>();
    Replay::registerInstance<Scheduler>(scheduler);
    Replay::registerInstance<Worker>(worker);
    // Any value but 0 would do: the upload has to bring it back to 0, which could not be seen
    // otherwise.
    scheduler->setAccumulatedScreenshotSize(4096);

    callEntry<void>("uploadData");
    f.expectEq(scheduler->accumulatedScreenshotSize(), 0, "accumulated bytes");
    f.expectEq(worker->operations.size(), 1u, "operations");
    f.expect(worker->operations.empty() || worker->operations[0] != nullptr, "a null operation");
    // Neither count can be negative, so a sum of 0 means that the timer was neither restarted nor
    // stopped.
    f.expectEq(scheduler->restarts.load() + scheduler->stops.load(), 0, "timer calls");
  });
}

TEST(AgentManagerAppTest, UIChangeCaptureIsSwitchedOnTheMainThread) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    const auto logic = Assembly::shared().crossPlatformLifecycleLogic();
    // On the main thread the switch takes effect before the call returns, so it can be checked in
    // the next line without running the loop.
    callEntry<void>("setUIChangeCaptureEnabled:", true);
    f.expect(logic->isEnabled(), "not enabled on main");
    // Off the main thread the change is left to the main queue. The main thread is blocked in the
    // join and does not run its loop, so the old state must still hold right after it.
    std::thread([] { AgentManager::setUIChangeCaptureEnabled(false); }).join();
    f.expect(logic->isEnabled(), "switched off the main thread at once");
    // Runs the main loop until the queued change has been made. The limit of 10 seconds keeps a
    // change that is lost from blocking the test for ever.
    platform::RunLoop::main().runUntil([&] { return !logic->isEnabled(); }, 10.0);
    f.expect(!logic->isEnabled(), "never switched on the main queue");
  });
}

// ---- masking and transmission mode ---------------------------------------------------------------

TEST(AgentManagerMaskingTest, ALockedConfigurationIsNeverReplaced) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    using OptionalError = std::optional<platform::NSError>;
    using Masking = std::shared_ptr<MaskingConfiguration>;
    const auto first = std::make_shared<MaskingConfiguration>(MaskingLevelType::maskInputsAndWebViews);
    OptionalError error;
    // The first configuration is open, so replacing it must work and leave `error` empty; the
    // later check on `error` relies on that.
    f.expect(callEntry<bool>("setMaskingConfiguration:error:", Masking(first), &error),
             "an open configuration was not replaced");
    f.expect(!error, "an error for a replacement");
    f.expect(AgentManager::getMaskingConfiguration() == first, "not the given configuration");

    callEntry<void>("lockMaskingConfiguration");
    // Locking the configuration has to reach all three containers, for one left open could still
    // be altered through the locked object.
    f.expect(first->maskingRulesContainer().state() == MaskingConfigurationState::locked &&
                 first->maskedViewIdContainer().state() == MaskingConfigurationState::locked &&
                 first->nonMaskedViewIdContainer().state() == MaskingConfigurationState::locked,
             "a container stayed open");

    const auto second = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    // `error` was empty until now, so what it holds afterwards was set by this refusal.
    f.expect(!callEntry<bool>("setMaskingConfiguration:error:", Masking(second), &error),
             "a locked configuration was replaced");
    f.expect(error && error->domain() == "QuorvaneSessionReplay.MaskingConfigurationError" &&
                 error->code() == 1,
             "not maskingConfigurationLocked");
    // Callers may pass no place for the error; the call must then answer false without writing
    // through the pointer. The cast gives the argument its proper pointer type, since a bare
    // `nullptr` would be deduced as `nullptr_t`.
    f.expect(!callEntry<bool>("setLockedMaskingConfiguration:error:", Masking(second),
                              static_cast<OptionalError*>(nullptr)),
             "a locked configuration was replaced without an out-parameter");
    // The C++ form has no result to return and throws instead. If nothing is thrown, the line
    // after the call records that.
    try {
      AgentManager::setMaskingConfiguration(second);
      f.expect(false, "no error thrown");
    } catch (const ReplayError& thrown) {
      f.expect(thrown.is("MaskingConfigurationError", 1), "another error thrown");
    }
    f.expect(AgentManager::getMaskingConfiguration() == first, "the locked one was replaced");
    // One line for each refusal: two through the runtime and one through the C++ form.
    f.expectEq(logger.count("Masking configuration already locked"), 3u, "locked lines");
  });
}

TEST(AgentManagerMaskingTest, SetLockedReplacesAnOpenConfigurationAndLocksIt) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    const auto locked = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    // Replaces and locks in one call, so there is no moment between the two in which another
    // caller could put in its own configuration.
    AgentManager::setLockedMaskingConfiguration(locked);
    f.expect(AgentManager::getMaskingConfiguration() == locked, "not replaced");
    f.expect(!locked->isOpen(), "left open");
  });
}

TEST(AgentManagerMaskingTest, ASetRacingTheLockNeverReplacesALockedConfiguration) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    constexpr int kRounds = 50;
    constexpr int kSetters = 3;
    // A single round may happen to run the threads one after the other; repeating it gives the
    // race many chances to appear.
    for (int round = 0; round < kRounds; ++round) {
      // A new controller for each round, because the lock of the previous round would make every
      // set fail from the beginning.
      Replay::registerInstance<ConfigurationController>(
          std::make_shared<ConfigurationController>(nullptr));
      // Counts the locking thread and the three setters, 4 in all, so that they are released
      // together and really compete.
      std::latch go(kSetters + 1);
      std::atomic<bool> lockedSeen{false};
      std::atomic<int> replacedAfterLock{0};
      std::vector<std::thread> threads;
      threads.emplace_back([&] {
        go.arrive_and_wait();
        AgentManager::lockMaskingConfiguration();
        // Set only after the lock call has returned. A setter that reads true therefore knows that
        // the lock was complete.
        lockedSeen = true;
      });
      for (int i = 0; i < kSetters; ++i) {
        threads.emplace_back([&] {
          go.arrive_and_wait();
          for (int attempt = 0; attempt < 20; ++attempt) {
            // Read before the attempt on purpose. A replacement that got in ahead of the lock is
            // allowed, and reading the flag afterwards could count it as a violation.
            const bool lockDone = lockedSeen.load();
            try {
              AgentManager::setMaskingConfiguration(std::make_shared<MaskingConfiguration>(MaskingLevelType::maskInputsAndWebViews));
              // Reached only when the set did not throw. Together with a flag seen before the
              // attempt, it means that a locked configuration was replaced.
              if (lockDone) ++replacedAfterLock;
            } catch (const ReplayError&) {
            }
          }
        });
      }
      for (auto& thread : threads) thread.join();
      f.expectEq(replacedAfterLock.load(), 0, "replacements after the lock");
      // Whichever thread was first, the round must end locked: replacements before the lock are
      // locked by it, and later ones are refused.
      f.expect(!AgentManager::getMaskingConfiguration()->isOpen(), "an open configuration won");
    }
  });
}

TEST(AgentManagerTransmissionModeTest, KnownModesAreStoredAndOthersRefusedWithOneWarning) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger& logger) {
    const auto tracking = Assembly::shared().configurationController()->trackingConfiguration();
    // The selector's argument is a 16-bit integer, so the type is written out; a plain 1 would be
    // deduced as `int`.
    callEntry<void>("setTransmissionMode:", std::int16_t{1});
    f.expect(tracking->transmissionMode() == TransmissionMode::wifiOnly, "1 not stored");
    // The known modes are 0 and 1, so 2 and -1 are the nearest values on either side.
    for (const std::int16_t refused : {std::int16_t{2}, std::int16_t{-1}}) {
      // Cleared for each value, so that the count of one record below belongs to this call alone.
      logger.clear();
      AgentManager::setTransmissionMode(refused);
      // The mode stored before must survive the refusal; it was set to `wifiOnly` so that falling
      // back to mode 0 would be noticed.
      f.expect(tracking->transmissionMode() == TransmissionMode::wifiOnly,
               "the mode changed for " + std::to_string(refused));
      const auto records = logger.records();
      f.expect(records.size() == 1 && records[0].level == static_cast<int>(LogLevel::warning) &&
                   records[0].message.find(std::to_string(refused)) != std::string::npos,
               "not one WARNING naming " + std::to_string(refused));
    }
    // Comes after the refusals, which shows that a refused value does not keep a later valid one
    // from being stored.
    AgentManager::setTransmissionMode(0);
    f.expect(tracking->transmissionMode() == TransmissionMode::anyNetwork, "0 not stored");
  });
}

// The real scheduler that the start resolves: its timer runs one flow before the start returns and
// then one every 30 s on the main run loop.
TEST(AgentManagerStartTest, TheStartedTimerQueuesAFlowAtOnceAndThenEveryPeriod) {
  inFreshProcess([](Findings& f, testing::RecordingLegacyLogger&) {
    // Turns each flow into an empty block operation. It counts nothing itself; the test counts
    // operations of that class in the worker.
    class CountingFlowFactory final : public SchedulerFlowOperationFactory {
     public:
      CountingFlowFactory()
          : SchedulerFlowOperationFactory(nullptr, nullptr, nullptr, nullptr, nullptr) {}
      std::shared_ptr<platform::Operation> makeOperation(SchedulerFlowOperationType) override {
        return platform::BlockOperation::make();
      }
    };
    // `StartFakes` is not used here, since it would replace the scheduler, and the real one with
    // its timer is what this test is about.
    const auto instrumentor = std::make_shared<RecordingInstrumentor>();
    const auto worker = std::make_shared<RecordingWorker>();
    Replay::registerInstance<SwizzleInstrumentor>(instrumentor);
    Replay::registerInstance<Worker>(worker);
    Replay::registerInstance<SchedulerFlowOperationFactory>(
        std::make_shared<CountingFlowFactory>());
    setMandatoryProperties();
    // The flows only: the start also queues the purge of unreferenced screenshots.
    const auto flows = [&worker] {
      std::lock_guard guard(worker->lock);
      return static_cast<std::size_t>(std::count_if(
          worker->operations.begin(), worker->operations.end(), [](const auto& operation) {
            // The class of the operation tells flows from the purge, so this works only as long as
            // the purge is not a `BlockOperation` too.
            return std::dynamic_pointer_cast<platform::BlockOperation>(operation) != nullptr;
          }));
    };
    Callbacks callbacks;
    std::size_t flowsAtSuccess = 0;
    AgentManager::startOnSuccess(
        [&] {
          // Counted inside the success block, so a flow queued only after the start had reported
          // success would be missed and give 0.
          flowsAtSuccess = flows();
          callbacks.success()();
        },
        callbacks.error());
    f.expectEq(callbacks.successes, 1, "successes");
    f.expectEq(flowsAtSuccess, 1u, "flows when the start succeeded");
    f.expect(Assembly::shared().scheduler()->hasTimer(), "no timer runs");
    f.expectEq(Assembly::shared().scheduler()->accumulatedScreenshotSize(), 0, "accumulated");
    // The process runs on the manual clock. 29.999 s is just short of the period, so a timer that
    // fires early would already show a second flow.
    platform::RunLoop::main().runFor(29.999);
    f.expectEq(flows(), 1u, "flows before the period");
    // Completes the 30 s: 29.999 + 0.001. The second flow must come exactly here.
    platform::RunLoop::main().runFor(0.001);
    f.expectEq(flows(), 2u, "flows after one period");
    // A further full period, 60 s in all, shows that the timer repeats and does not fire just
    // once.
    platform::RunLoop::main().runFor(30);
    f.expectEq(flows(), 3u, "flows after two periods");
  });
}

}  // namespace qvx::replay::agent_manager_test
