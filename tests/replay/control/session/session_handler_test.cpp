/*
 * Checks what SessionHandler does, and in which order, when a session starts, splits, changes
 * state or is discarded. The fakes around it share one Calls list, so a test can compare the whole
 * sequence across server id, session holder, save queue and listener. Save operations are kept and
 * not run; tests invoke their success or error handlers themselves. makeHandler() must come before
 * any use of handler_, and startFirstSession() then gives a running session with an empty list.
 * The last two tests cover the session holder itself, through the assembly and under concurrent
 * reads.
 */
#include "replay/QuorvaneSessionReplay/control/session/session_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/start_session_event_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::session_handler_test {

// Every call the handler makes on its collaborators, in order.
struct Calls {
  // Appended to without a lock, so the fakes that share it must be called on the test's own
  // thread.
  std::vector<std::string> list;
  void add(std::string call) { list.push_back(std::move(call)); }
};

// Visitor 42, session 7 and sequence 3 give "42_7-3", the form used in the expected calls and log
// lines.
std::string text(const VisitId& visit) {
  return visit.visitorId + "_" + VisitId::makeVisitId(visit.sessionId, visit.sessionSeq);
}

// Takes the handler's operations without running them, so nothing is stored and the test decides
// when a save succeeds or fails.
class RecordingWorkable final : public Workable {
 public:
  explicit RecordingWorkable(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    auto save = std::dynamic_pointer_cast<SaveSessionsOperation>(operation);
    // A failed ASSERT leaves only this method and not the test, so the save is then missing from
    // the list as well.
    ASSERT_TRUE(save);
    ASSERT_EQ(save->sessions().size(), 1u);
    const auto& session = save->sessions()[0];
    // The text is made when the save is queued. The session is shared and can change afterwards,
    // so reading it at the end of a test would not show what was handed over. The state is the
    // enum's number: 1 is recording, 2 is full.
    calls_->add("save " + text(session->visitId()) + " " +
                std::to_string(static_cast<int>(session->state())));
    saves.push_back(save);
  }
  // Saves pile up over a test and startFirstSession() does not clear them, so a later save is
  // reached with back() and not at index 0.
  std::vector<std::shared_ptr<SaveSessionsOperation>> saves;

 private:
  std::shared_ptr<Calls> calls_;
};

// The real holder, with its changes recorded.
class RecordingCurrentSession final : public CurrentSessionDataSource {
 public:
  explicit RecordingCurrentSession(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  // Reads are left out of the list, so the handler can look up the current session at any point
  // without changing an expected sequence.
  std::shared_ptr<Session> currentSession() const override { return holder_.currentSession(); }
  void setCurrentSession(std::shared_ptr<Session> session) override {
    // The text must be made before the move below empties the pointer. The session must not be
    // null here; ending one goes through clearCurrentSession().
    calls_->add("setCurrentSession " + text(session->visitId()));
    holder_.setCurrentSession(std::move(session));
  }
  void clearCurrentSession() override {
    calls_->add("clearCurrentSession");
    holder_.clearCurrentSession();
  }
  bool clearCurrentSessionIf(const std::shared_ptr<Session>& expected) override {
    // Logged whether or not the expected session matches, so an entry shows the attempt and not
    // its success.
    calls_->add("clearCurrentSessionIf");
    return holder_.clearCurrentSessionIf(expected);
  }

 private:
  std::shared_ptr<Calls> calls_;
  CurrentSessionDataSourceImpl holder_;
};

class RecordingStartSessionListener final : public StartSessionEventListener {
 public:
  RecordingStartSessionListener(std::shared_ptr<Calls> calls, bool answersWillEnd)
      : calls_(std::move(calls)), answersWillEnd_(answersWillEnd) {}
  void sessionStarted() override { calls_->add("sessionStarted"); }
  // The handler has to ask this first: with false, a sessionWillEnd entry in the list makes the
  // test fail.
  bool respondsToSessionWillEnd() const override { return answersWillEnd_; }
  void sessionWillEnd() override { calls_->add("sessionWillEnd"); }

 private:
  std::shared_ptr<Calls> calls_;
  bool answersWillEnd_;
};

class RecordingLogManager final : public LogManager {
 public:
  // The base gets null collaborators, which is enough because addLog is overridden and does not
  // use them.
  explicit RecordingLogManager(std::shared_ptr<Calls> calls)
      : LogManager(nullptr, nullptr), calls_(std::move(calls)) {}
  void addLog(const std::string& message, platform::Date,
              const std::optional<std::string>& visitId) override {
    // The date is dropped, as it changes from run to run. The visit is added only when given, so
    // an expected entry without " for " means that the handler passed none.
    calls_->add("addLog " + message + (visitId ? " for " + *visitId : ""));
  }

 private:
  std::shared_ptr<Calls> calls_;
};

class RecordingConnectionFactory final : public ConnectionFactoryProtocol {
 public:
  explicit RecordingConnectionFactory(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void configure(const std::string&, std::int64_t, const std::string&,
                 const std::string&) override {
    calls_->add("configure");
  }
  void updateServerId(std::int64_t serverId) override {
    calls_->add("updateServerId " + std::to_string(serverId));
    // Thrown after the call is logged, so a failed attempt still shows in the list. It repeats on
    // each call until the test resets failure.
    if (failure) throw *failure;
  }
  std::shared_ptr<DataRequest> beaconRequest(std::vector<std::uint8_t>, const std::string&,
                                             std::function<void(const APIResponse&)>,
                                             std::function<void(const ReplayError&)>) override {
    calls_->add("beaconRequest");
    return nullptr;
  }
  std::optional<ReplayError> failure;

 private:
  std::shared_ptr<Calls> calls_;
};

// The default server id 6 differs from the 5 used by startFirstSession(), so a test can tell which
// notification's id was passed on.
SessionNotificationData notification(VisitId visit, std::int64_t serverId = 6) {
  return SessionNotificationData{std::move(visit), serverId, true};
}

class SessionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ReplaySessionApp");
    // Drops a key window set by an earlier test; the tests that expect the default size rely on
    // there being none.
    platform::UIApplication::resetSharedApplicationForTesting();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  }

  // The handler over fakes; `answersWillEnd`: whether the start-session listener answers
  // sessionWillEnd.
  void makeHandler(bool answersWillEnd = true) {
    // The listener is built first because the handler takes it in its constructor. The other
    // collaborators persist, so a second call gives a new handler over the same session holder.
    listener_ = std::make_shared<RecordingStartSessionListener>(calls_, answersWillEnd);
    handler_ =
        std::make_shared<SessionHandler>(workable_, current_, imageDataSource_, sessionOpFactory_,
                                         listener_, logManager_, connection_);
  }

  // Starts 42_7-3 and forgets the calls and lines it made.
  std::shared_ptr<Session> startFirstSession() {
    handler_->newSession(notification(VisitId{"42", 7, 3}, 5));
    calls_->list.clear();
    logger_->clear();
    return current_->currentSession();
  }

  std::vector<std::string> messages() const { return logger_->messages(); }

  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::shared_ptr<RecordingWorkable> workable_ = std::make_shared<RecordingWorkable>(calls_);
  std::shared_ptr<RecordingCurrentSession> current_ =
      std::make_shared<RecordingCurrentSession>(calls_);
  std::shared_ptr<ImageDataSource> imageDataSource_ = std::make_shared<ImageDataSource>();
  // Built on null pointers, as no operation runs; the tests only compare the pointer.
  std::shared_ptr<SessionsRepository> repository_ =
      std::make_shared<SessionsRepository>(nullptr, "DBSession", nullptr);
  std::shared_ptr<SessionOperationFactory> sessionOpFactory_ =
      std::make_shared<SessionOperationFactory>(repository_, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
  std::shared_ptr<RecordingLogManager> logManager_ = std::make_shared<RecordingLogManager>(calls_);
  std::shared_ptr<RecordingConnectionFactory> connection_ =
      std::make_shared<RecordingConnectionFactory>(calls_);
  std::shared_ptr<RecordingStartSessionListener> listener_;
  std::shared_ptr<SessionHandler> handler_;
};

constexpr const char* kNoWindow =
    "It was not possible to get the screen size after trying to get current main window. The "
    "session is going to have the default device size";

TEST_F(SessionHandlerTest, AFirstSessionIsStartedAndSavedWithTheDefaultSizeWithoutKeyWindow) {
  makeHandler();
  handler_->newSession(notification(VisitId{"42", 8, 0}));
  // The server id goes first, since its failure must stop the start. The session becomes current
  // and is queued for saving before the listener hears that it started.
  EXPECT_EQ(calls_->list, (std::vector<std::string>{
                              "updateServerId 6", "addLog " + std::string(kNoWindow),
                              "setCurrentSession 42_8-0", "save 42_8-0 1", "sessionStarted"}));
  const auto session = current_->currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->state(), SessionState::recording);
  // 390 by 844 is the fallback size when there is no key window to measure.
  EXPECT_EQ(session->deviceWidth(), 390.0);
  EXPECT_EQ(session->deviceHeight(), 844.0);
  ASSERT_EQ(workable_->saves.size(), 1u);
  EXPECT_EQ(workable_->saves[0]->sessionsRepository(), repository_);
  // The save holds the very session that is current, not a copy of it.
  EXPECT_EQ(workable_->saves[0]->sessions()[0], session);

  // The "Saved session" line comes from the success handler, so it has to be called by hand before
  // the three lines can be checked.
  workable_->saves[0]->onSuccessHandler()();
  const auto lines = logger_->records();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "New sessionId:8, sessionSeq:0, visitorId:42 from MA");
  EXPECT_EQ(lines[1].message, kNoWindow);
  EXPECT_EQ(lines[1].level, static_cast<std::int64_t>(LogLevel::warning));
  EXPECT_EQ(lines[2].message, "Saved session (visitId=42_8-0");
  for (const auto& line : lines) {
    EXPECT_EQ(line.category, static_cast<std::int64_t>(LogCategory::sessionReplay));
  }
}

TEST_F(SessionHandlerTest, TheKeyWindowsScreenGivesTheSessionsSize) {
  auto& device = platform::Device::current();
  // The device is shared across tests, so its screen is kept here and put back at the end.
  const platform::ScreenFacts before = device.screen();
  platform::ScreenFacts facts = before;
  facts.widthPoints = 430;
  facts.heightPoints = 932;
  device.setScreen(facts);
  const auto window = platform::UIWindow::make();
  platform::UIApplication::sharedApplication()->setKeyWindow(window);
  makeHandler();
  // The sequence of -1 appears unchanged in the first log line, but the visit id expected in the
  // saved line is "42_8", with no sequence.
  handler_->newSession(notification(VisitId{"42", 8, -1}));
  const auto session = current_->currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->deviceWidth(), 430.0);
  EXPECT_EQ(session->deviceHeight(), 932.0);
  EXPECT_EQ(logger_->count(kNoWindow), 0u);
  EXPECT_EQ(logger_->count("New sessionId:8, sessionSeq:-1, visitorId:42 from MA"), 1u);
  workable_->saves.at(0)->onSuccessHandler()();
  EXPECT_EQ(logger_->count("Saved session (visitId=42_8"), 1u);
  device.setScreen(before);
}

TEST_F(SessionHandlerTest, TheSameVisitOnlyLogs) {
  makeHandler();
  const auto first = startFirstSession();
  // The visit is the same but the server id is 6 in place of 5. Even so the id is not updated and
  // nothing is saved.
  handler_->newSession(notification(VisitId{"42", 7, 3}));
  EXPECT_TRUE(calls_->list.empty());
  EXPECT_EQ(current_->currentSession(), first);
  const auto lines = logger_->records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "There is already a recording session in course with the same visitId 42_7-3");
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::tracking));
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::all));
}

TEST_F(SessionHandlerTest, ASplitRenamesTheSessionAndTouchesNothingElse) {
  makeHandler();
  const auto first = startFirstSession();
  // Only the sequence changes, from 3 to 4, which makes this a split and not a new visit. The
  // session object is kept and renamed in place, and the new server id 9 is not passed on.
  handler_->newSession(notification(VisitId{"42", 7, 4}, 9));
  EXPECT_EQ(calls_->list, (std::vector<std::string>{"save 42_7-4 1"}));
  EXPECT_EQ(current_->currentSession(), first);
  EXPECT_EQ(first->visitId(), (VisitId{"42", 7, 4}));
  // The split is logged by the save's success handler, so until that runs there is no line.
  EXPECT_TRUE(messages().empty());
  workable_->saves.back()->onSuccessHandler()();
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"New sesssion from MA due to a split. Update "
                                      "current session identifier to: visitId:42_7-4"}));
}

TEST_F(SessionHandlerTest, ANewVisitEndsTheCurrentSessionBeforeTheNextStarts) {
  for (const bool answersWillEnd : {true, false}) {
    SCOPED_TRACE(answersWillEnd);
    calls_->list.clear();
    // Removes the session left by the previous round, so 42_7-3 starts as a first session again.
    // The entry this logs is wiped by startFirstSession().
    current_->clearCurrentSession();
    makeHandler(answersWillEnd);
    const auto first = startFirstSession();
    handler_->newSession(notification(VisitId{"42", 8, 0}));
    std::vector<std::string> expected{"sessionWillEnd",
                                      "clearCurrentSession",
                                      "updateServerId 6",
                                      "addLog " + std::string(kNoWindow),
                                      "setCurrentSession 42_8-0",
                                      "save 42_8-0 1",
                                      "sessionStarted"};
    // When the listener does not answer sessionWillEnd only that entry goes; the old session is
    // still cleared and the next one started.
    if (!answersWillEnd) expected.erase(expected.begin());
    EXPECT_EQ(calls_->list, expected);
    const auto next = current_->currentSession();
    ASSERT_TRUE(next);
    EXPECT_NE(next, first);
    EXPECT_EQ(next->visitId(), (VisitId{"42", 8, 0}));
    // Unlike a split, a new visit leaves the old session object with its own id.
    EXPECT_EQ(first->visitId(), (VisitId{"42", 7, 3}));
  }
}

TEST_F(SessionHandlerTest, AFailedServerIdLeavesNoSessionAndStartsNothing) {
  makeHandler();
  startFirstSession();
  connection_->failure = ReplayError("ConnectionFactoryError", 1, "no beacon url yet");
  handler_->newSession(notification(VisitId{"43", 1, 0}));
  // The old session is ended before the server id is tried, so a failure leaves no current session
  // rather than the old one.
  EXPECT_EQ(calls_->list, (std::vector<std::string>{"sessionWillEnd", "clearCurrentSession",
                                                    "updateServerId 6"}));
  EXPECT_FALSE(current_->currentSession());
  const auto lines = logger_->records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "no beacon url yet");
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::tracking));

  // The next notification tries again.
  connection_->failure.reset();
  // The same visit can start now: the failed attempt never became current, so it is not taken for
  // a session already in course.
  handler_->newSession(notification(VisitId{"43", 1, 0}));
  ASSERT_TRUE(current_->currentSession());
  EXPECT_EQ(calls_->list.back(), "sessionStarted");
}

TEST_F(SessionHandlerTest, StatusChangesAreStoredAndDiscardsClearTheSession) {
  makeHandler();
  // Without a current session there is no state to store, so the change is ignored without even a
  // log line.
  handler_->sessionStatusChanged(SessionState::full);
  EXPECT_TRUE(calls_->list.empty());
  EXPECT_TRUE(messages().empty());

  const auto session = startFirstSession();
  handler_->sessionStatusChanged(SessionState::full);
  EXPECT_EQ(session->state(), SessionState::full);
  EXPECT_EQ(calls_->list, (std::vector<std::string>{"save 42_7-3 2"}));
  // A save for a state change has no success handler: its log line is written without waiting for
  // the save.
  EXPECT_FALSE(workable_->saves.back()->onSuccessHandler());
  const auto lines = logger_->records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Session state updated to Full");
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::tracking));

  logger_->clear();
  for (const auto& [state, name] : {std::pair{SessionState::trimCrash, "Trim Crash"},
                                    std::pair{SessionState::recording, "Recording"},
                                    std::pair{SessionState::fullCrash, "Full crash"}}) {
    handler_->sessionStatusChanged(state);
    EXPECT_EQ(logger_->count(std::string("Session state updated to ") + name), 1u);
  }

  // A failed save is logged; the session stays current.
  workable_->saves.back()->onErrorHandler()(ReplayError("StorageError", 0, "disk full"));
  EXPECT_EQ(logger_->count("Error storing session disk full"), 1u);
  EXPECT_EQ(current_->currentSession(), session);

  calls_->list.clear();
  // A discard ends the session as a new visit does, but queues no save.
  handler_->sessionDiscarded();
  EXPECT_EQ(calls_->list, (std::vector<std::string>{"sessionWillEnd", "clearCurrentSession"}));
  EXPECT_FALSE(current_->currentSession());
}

TEST(CurrentSessionDataSourceTest, TheAssemblyHandsOutOneHolderUnderItsInterface) {
  auto& assembly = Assembly::shared();
  const auto holder = assembly.currentSessionDataSource();
  ASSERT_TRUE(holder);
  EXPECT_TRUE(std::dynamic_pointer_cast<CurrentSessionDataSourceImpl>(holder));
  EXPECT_EQ(assembly.currentSessionDataSource(), holder);
  // The factory would yield null, so getting the holder back shows that it was already registered,
  // and under the interface type rather than the implementation.
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
                []() -> std::shared_ptr<CurrentSessionDataSource> { return nullptr; }),
            holder);
  // Holds only while no other test in the same program leaves a session in the shared holder; the
  // handler tests use a holder of their own.
  EXPECT_FALSE(holder->currentSession());
  EXPECT_TRUE(std::dynamic_pointer_cast<ImageDataSource>(assembly.imageDataSource()));
  EXPECT_EQ(assembly.imageDataSource(), Assembly::shared().imageDataSource());
}

// One thread edits, replaces and clears the session while another reads it, so both the holder and
// the session must cope with concurrent use.
TEST(CurrentSessionDataSourceTest, ReadersOnOtherThreadsSeeWholeSessions) {
  CurrentSessionDataSourceImpl holder;
  holder.setCurrentSession(
      std::make_shared<Session>(VisitId{"42", 7, 0}, SessionState::recording, 390, 844));
  // Tells the reader to finish. It must be set before join(), which would otherwise never return.
  std::atomic<bool> stop{false};
  // Counts passes of the reader's loop, with or without a session. The main thread waits for ten,
  // so the reader is known to have run before it is stopped.
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The copied pointer keeps the session alive for this pass, even if the writer replaces or
      // clears it meanwhile.
      if (const auto session = holder.currentSession()) {
        const VisitId visit = session->visitId();
        EXPECT_EQ(visit.visitorId, "42");
        EXPECT_GE(visit.sessionSeq, 0);
        (void)session->state();
      }
      reads.fetch_add(1);
    }
  });
  for (int i = 1; i <= 200; ++i) {
    // The holder is empty after i = 70 until i = 100 fills it again, and after 140 until 150, so
    // the edits in between are skipped.
    if (const auto session = holder.currentSession()) {
      session->setSessionSeq(i);
      session->setState(i % 2 == 0 ? SessionState::full : SessionState::fullCrash);
    }
    // At 50, 100, 150 and 200 a new session takes over; i = 50 gives session id 57 with sequence
    // 0. The visitor stays "42", which is what the reader checks.
    if (i % 50 == 0) {
      holder.setCurrentSession(
          std::make_shared<Session>(VisitId{"42", 7 + i, 0}, SessionState::recording, 390, 844));
    }
    if (i % 70 == 0) holder.clearCurrentSession();
  }
  while (reads.load() < 10) std::this_thread::yield();
  stop.store(true);
  reader.join();
}

}  // namespace qvx::replay::session_handler_test
