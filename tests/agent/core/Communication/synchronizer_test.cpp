/*
 * Runs a beacon synchronizer against a scripted HTTP peer and checks what was posted, what stays
 * stored, which state the pipeline ends in and which interval the timer gets. The pipeline tests
 * share a fixture that owns the peer, store, scheduler and logger. Scripted answers have to be
 * queued before the request meant to consume them. After starting work, a test turns the main run
 * loop until a condition holds, then waits for idle before it makes exact counts. The stores and
 * builder defined first make one step fail on purpose; the scheduler tests work without the
 * pipeline.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Communication/communication_log_text.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/uikit/ui_application.h"
#include "tests/agent/core/Communication/pipeline_fakes.h"
#include "tests/agent/core/Communication/pipeline_fixture.h"
#include "tests/agent/core/Persistence/inactive_size_monitor.h"
#include "tests/support/dripping_answer_clock.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx {
namespace {

using platform::RunLoop;

// The "seq" of every event the peer received in event POSTs, in order.
std::vector<std::int64_t> sequencesAt(const std::vector<testing::RecordedRequest>& posts) {
  std::vector<std::int64_t> result;
  for (const auto& post : posts) {
    // Posts without a readable event body add nothing here, so a test that cares about the number
    // of posts has to count them separately.
    if (!post.inflatedEventBody) continue;
    const auto body = nlohmann::json::parse(*post.inflatedEventBody);
    // The parsed body is const, so operator[] cannot add a missing key: data, events and seq have
    // to be present in what is parsed here.
    for (const auto& event : body["data"]["events"]) result.push_back(event["seq"].get<std::int64_t>());
  }
  return result;
}

// A builder that always fails with one error.
class FailingBuilder final : public EventBuilderProtocol {
 public:
  explicit FailingBuilder(EventBuilderError error) : error_(error) {}
  // The error converts to the result type, so the caller gets a failed result instead of a
  // payload, whatever events it passed.
  EventPayloadResult payload(const std::vector<BeaconEvent>&) override { return error_; }
  // Reports no unenriched events, so a pass gets nothing to remove from this answer and the stored
  // count stays a fair check.
  std::vector<BeaconEvent> nonEnrichedEvents(const std::vector<BeaconEvent>&) override {
    return {};
  }

 private:
  EventBuilderError error_;
};

// The real store, behind a wrapper that the stores below change one operation of.
class ForwardingStore : public EventsDataSourceProtocol {
 public:
  explicit ForwardingStore(std::shared_ptr<EventsDataSourceProtocol> inner)
      : inner_(std::move(inner)) {}
  // Starting or stopping the wrapper does not reach the wrapped store; whoever created that store
  // controls its lifetime.
  void start() override {}
  void stop() override {}
  // The caller's own object is passed on by reference, so whatever the inner store writes into it
  // is visible to the caller.
  void add(BeaconEvent& event) override { inner_->add(event); }
  void add(std::shared_ptr<BeaconEvent> event, std::function<void(bool)> done) override {
    inner_->add(std::move(event), std::move(done));
  }
  std::vector<BeaconEvent> getAll() override { return inner_->getAll(); }
  std::vector<BeaconEvent> getAllSortedByPriority() override {
    return inner_->getAllSortedByPriority();
  }
  void remove(const BeaconEvent& event) override { inner_->remove(event); }
  bool remove(const std::vector<BeaconEvent>& events) override { return inner_->remove(events); }
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(bool removed)> completion) override {
    inner_->removeSent(events, std::move(completion));
  }
  void removeAll() override { inner_->removeAll(); }
  void removeAllWhere(const std::optional<std::string>& url) override { inner_->removeAllWhere(url); }
  void removeAllWhereNot(const std::optional<std::string>& url) override {
    inner_->removeAllWhereNot(url);
  }
  void removeAllWhereNotApplicationId(const std::optional<std::string>& id) override {
    inner_->removeAllWhereNotApplicationId(id);
  }
  // The pass comes from the inner store, so what is read through it does not go through the
  // overrides of this wrapper or of its subclasses.
  std::shared_ptr<EventSendPass> beginSendPass() override { return inner_->beginSendPass(); }

 protected:
  // Shared with the fixture in these tests, which lets them look at the real rows behind a wrapper
  // that misreports. Protected so that a subclass can reach the real operation directly.
  std::shared_ptr<EventsDataSourceProtocol> inner_;
};

// Deleting a list of events fails at once (and a sent batch, deleted the same way, too).
class UndeletableStore final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Answers false without calling the inner store, so the rows stay where they are.
  bool remove(const std::vector<BeaconEvent>&) override { return false; }
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(bool removed)> completion) override {
    // Calls the protocol's own version on purpose: the one in ForwardingStore would pass the batch
    // to the inner store and really delete it.
    EventsDataSourceProtocol::removeSent(events, std::move(completion));
  }
};

// The first sent batch is deleted, but its delete reports a failure only once the send chain went
// on: the report is held until the next batch's delete is asked for (the chain's serial queue makes
// every call here).
class LateFailingStore final : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(bool removed)> completion) override {
    // The exchange empties held_ before the callback runs, so the failure is reported once even if
    // the callback leads back into this method. It is reported before the new batch's delete is
    // asked for.
    if (held_) std::exchange(held_, nullptr)(false);
    // The counter is 0 for the first batch alone; later batches take the normal path below.
    if (batches_++ == 0) {
      held_ = std::move(completion);
      // The rows are really deleted and the true result is dropped. The events of this batch are
      // therefore gone from the store although the chain is later told that the delete failed.
      inner_->removeSent(events, [](bool) {});
      return;
    }
    inner_->removeSent(events, std::move(completion));
  }

 private:
  int batches_ = 0;
  // Empty except between the first and second removeSent. If a second call does not come, the
  // completion is not run.
  std::function<void(bool removed)> held_;
};

// ---- passes ----------------------------------------------------------------------------------

TEST_F(PipelineTest, ThreeBodiesOfEventsAreThreePostsInOneTick) {
  makeSynchronizer();
  configure(256);
  storeEvents(80, 8000);
  synchronizer_->sync();
  // Waits for both conditions because they become true at different moments. The count is a lower
  // bound here; the exact check comes after idle, when a surplus fourth post would show.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return store_->getAll().empty() && received("POST").size() >= 3; }, 20));
  ASSERT_TRUE(waitIdle());
  const auto posts = received("POST");
  EXPECT_EQ(posts.size(), 3u);
  for (const auto& post : posts) EXPECT_TRUE(post.violations.empty());
  auto sequences = sequencesAt(posts);
  // The order of arrival does not matter here. Sorting puts equal numbers side by side, so 80
  // entries without an equal neighbour are 80 different events: none lost, none sent twice.
  std::sort(sequences.begin(), sequences.end());
  EXPECT_EQ(sequences.size(), 80u);
  EXPECT_EQ(std::adjacent_find(sequences.begin(), sequences.end()), sequences.end());
}

// A backlog with every kind of stored event a pass meets: outdated ones, one without a start time,
// an unenriched one, a priority one, a crash event, one over the event size limit, texts of every
// value kind, bodies that a later smaller event fills up, and rows written by another connection
// (an odd dispatch type, a text not in the writer's form, a row with a missing column). Sent by a
// logger with info lines (every event read) and by one without (pages), the peer receives the
// same bodies and the same warnings and errors are written.
TEST_F(PipelineTest, APassReadByPagesSendsWhatAPassOverEveryEventSends) {
  struct Outcome {
    std::vector<std::string> bodies;
    std::vector<std::string> problems;
    std::vector<std::string> left;
  };
  // Milliseconds, the unit of start_time; the fixture's time is in seconds.
  const auto now = static_cast<std::int64_t>(kPipelineNow * 1000);
  // A failed ASSERT returns from this lambda and not from the test, which is why the calls below
  // are wrapped in a check for fatal failures.
  const auto runWith = [&](bool infoLines, Outcome& outcome) {
    // A directory for each run, so the second run does not find rows that the first one left.
    const std::string dir = platform::AppSandbox::homeDirectory() + (infoLines ? "/a" : "/b");
    ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(dir, true));
    auto manager = std::make_shared<SQLiteManager>(
        FilePersistenceMode::disk, SQLiteDatabaseFileManager("QVEvents_", "9", dir), logger_,
        std::make_shared<FixedTimeline>(kPipelineNow));
    auto store = std::make_shared<EventsDataSource>(
        manager, std::make_shared<InactiveDatabaseFileSizeMonitor>(), false, logger_);
    store->start();
    // Apart from the directory, this is the one difference between the two runs, so a difference
    // in the outcomes points to the way the events were read.
    logger_->setWritesInfo(infoLines);
    makeSynchronizer(nullptr, store);
    configure(256);
    const auto add = [&](BeaconEvent e) { store->add(e); };
    add(event(1));
    // One millisecond past nine minutes: 9 * 60 * 1000 = 540000.
    add(event(2, 540001));
    BeaconEvent undated = event(3);
    undated.mutableAttributes().erase("start_time");
    add(undated);
    // Without the schema version attribute the event counts as unenriched, although it has a valid
    // start time.
    BeaconEvent bare = event(4);
    bare.mutableAttributes().erase("qv.rum.schema_version");
    add(bare);
    add(BeaconEvent(std::nullopt, std::nullopt, beaconUrl(), "A", DispatchType::priority,
                    event(5).attributes()));
    BeaconEvent crash = event(6);
    crash.mutableAttributes().emplace("characteristics.has_crash", platform::Value(true));
    crash.mutableAttributes().emplace("exception.stack_trace",
                                      platform::Value(std::string(300000, 's')));
    add(crash);
    // 300 * 1024 = 307200, which puts this event over the size limit.
    add(event(7, 0, 300 * 1024));
    // Numbers 9 and 12 are small, while 8, 10, 11 and 13 are large. A small one can still fit into
    // a body that had no room for the large one before it.
    for (int i = 8; i < 14; ++i) add(event(i, 0, i % 3 == 0 ? 1000 : 100000));
    // More rows than one read takes, some large.
    for (int i = 100; i < 1300; ++i) add(event(i, 0, i % 50 == 0 ? 60000 : 200 + i % 7));
    BeaconEvent values = event(14);
    // Values that easily change when text is parsed and written again: a negative zero, a number
    // above the signed 64-bit range, characters that need escaping, a null and a nested
    // dictionary. Both ways of reading have to give the same text for them.
    values.mutableAttributes().emplace(
        "v", platform::Value(platform::ValueArray{
                 platform::Value(0.1), platform::Value(-0.0), platform::Value(1e300),
                 platform::Value(std::numeric_limits<std::uint64_t>::max()),
                 platform::Value("\u00e9\t\"\\ \x01/"), platform::Value(nullptr),
                 platform::Value(platform::ValueDict{{"z", platform::Value(false)}})}));
    add(values);
    // A second connection writes straight into the file, because the store's own add could not
    // produce rows of these shapes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(manager->fileManager().currentDatabasePath().c_str(), &db), SQLITE_OK);
    const std::string start = std::to_string(now);
    const std::string raw =
        "INSERT INTO Events (timestamp, beaconUrl, applicationId, dispatchType, event) VALUES "
        "(1, '" + beaconUrl() + "', 'A', 7, '{\"seq\": 15, \"start_time\": " + start +
        ", \"qv.rum.schema_version\": \"1.0\"}'), (1, NULL, 'A', 0, '{}'), "
        "(1, '" + beaconUrl() + "', 'A', 0, '{\"start_time\":" + start +
        ",\"seq\":16,\"qv.rum.schema_version\":\"1.0\"}')";
    ASSERT_EQ(sqlite3_exec(db, raw.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Drops the lines logged during setup, so that the problems collected below come from the
    // pass.
    logger_->take();
    // Both runs post to the same peer, so the posts of an earlier run have to be skipped.
    const std::size_t before = received("POST").size();
    synchronizer_->sync();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          // The empty block returns after the work queued before it has run, so the state read
          // next is not one from the middle of a step.
          synchronizer_->queue().sync([] {});
          // One stored event is expected to remain, so an empty store cannot serve as the end
          // condition here.
          return synchronizer_->communicationState() != CommunicationState::inProgress &&
                 store->getAll().size() == 1;
        },
        60));
    const auto posts = received("POST");
    for (std::size_t i = before; i < posts.size(); ++i) {
      // The dash keeps a post without a readable body in the list, so it still takes its place in
      // the comparison.
      outcome.bodies.push_back(posts[i].inflatedEventBody.value_or("-"));
    }
    for (const auto& line : logger_->take()) {
      // rfind with position 0 tests for a prefix. Info lines have to be left out because one of
      // the two runs writes them and the other does not.
      if (line.rfind("info", 0) != 0 && line.rfind("all", 0) != 0) outcome.problems.push_back(line);
    }
    for (const auto& left : store->getAll()) outcome.left.push_back(logText(left));
    store->stop();
    // Released here so that the next run builds its synchronizer on its own store instead of
    // sharing this one.
    synchronizer_.reset();
  };
  Outcome whole;
  Outcome paged;
  ASSERT_NO_FATAL_FAILURE(runWith(true, whole));
  ASSERT_NO_FATAL_FAILURE(runWith(false, paged));
  // Guards the comparisons below: two runs that sent nothing would be equal as well.
  EXPECT_GE(whole.bodies.size(), 8u);
  EXPECT_EQ(paged.bodies, whole.bodies);
  EXPECT_EQ(paged.problems, whole.problems);
  EXPECT_EQ(paged.left, whole.left);
}

TEST_F(PipelineTest, EventsOlderThanNineMinutesAreRemovedNotSent) {
  makeSynchronizer();
  configure();
  // An age of exactly 540000 ms is still sent and 540001 ms is not, so the limit itself belongs to
  // the accepted range.
  BeaconEvent kept = event(1, 540000);
  BeaconEvent outdated = event(2, 540001);
  store_->add(kept);
  store_->add(outdated);
  synchronizer_->sync();
  // Sending and discarding both empty the store, so this wait does not tell them apart; the check
  // of the posted numbers does.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return store_->getAll().empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(sequencesAt(received("POST")), std::vector<std::int64_t>{1});
}

TEST_F(PipelineTest, UnenrichedEventsAreRemovedAndTheRestSent) {
  makeSynchronizer();
  configure();
  BeaconEvent enriched = event(1);
  // The start time is the current time, which rules out age as the reason for removal. What this
  // event lacks is the schema version.
  BeaconEvent bare(std::nullopt, std::nullopt, beaconUrl(), "A", DispatchType::normal,
                   {{"start_time", platform::Value(static_cast<std::int64_t>(kPipelineNow * 1000))},
                    {"seq", platform::Value(std::int64_t{2})}});
  store_->add(enriched);
  store_->add(bare);
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return store_->getAll().empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(sequencesAt(received("POST")), std::vector<std::int64_t>{1});
  const auto names = logger_->selfMonitoringNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "CoreAgentNonEnrichedEventsNotEmpty"),
            names.end());
}

TEST_F(PipelineTest, ABodyThatCannotBeBuiltLeavesTheEventsStored) {
  const std::pair<EventBuilderError, const char*> cases[] = {
      {EventBuilderError::conversionError, "conversionError"},
      {EventBuilderError::beaconSizeValidationError, "beaconSizeValidationError"},
      {EventBuilderError::noEventsInEnvelope, "noEventsInEnvelope"},
      {EventBuilderError::eventsMissingEnrichment, "eventsMissingEnrichment"},
  };
  makeSynchronizer();
  configure();
  storeEvents(2);
  for (const auto& [error, name] : cases) {
    // The synchronizer is replaced for each error while the two events stay stored, so a case that
    // deleted them would make the following cases fail too.
    makeSynchronizer(std::make_shared<FailingBuilder>(error));
    synchronizer_->sync();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle) << name;
    EXPECT_EQ(store_->getAll().size(), 2u) << name;
    // Lines from earlier cases may still be in the log. The error's name is part of the searched
    // text, so an older line cannot satisfy a later case.
    const auto lines = logger_->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(
          std::string("severe: Failed to create payload from events with EventBuilderError: ") +
          name + ". Error description: ");
    })) << name;
  }
  EXPECT_TRUE(received("POST").empty());
}

TEST_F(PipelineTest, ABatchThatCannotBeDeletedIsPostedOnce) {
  // Only the synchronizer sees the wrapper; store_ is still the real store, so the count at the
  // end shows the actual rows.
  makeSynchronizer(nullptr, std::make_shared<UndeletableStore>(store_));
  configure();
  storeEvents(3);
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !received("POST").empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  // The chain ended with the failed delete: nothing more is queued.
  synchronizer_->queue().sync([] {});
  // A chain that went on after the failed delete would read the same three events again and post
  // them a second time.
  EXPECT_EQ(received("POST").size(), 1u);
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle);
  EXPECT_EQ(store_->getAll().size(), 3u);
}

TEST_F(PipelineTest, ADeleteThatFailsAfterTheChainWentOnEndsItAtTheNextBatch) {
  // Batch one is posted and its rows go, but the report is held back. Batch two is posted, and
  // asking for its delete first delivers the failure of batch one. The chain then stops, with
  // events of a third batch still stored.
  makeSynchronizer(nullptr, std::make_shared<LateFailingStore>(store_));
  configure(256);
  storeEvents(80, 8000);
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received("POST").size() >= 2; }, 20));
  ASSERT_TRUE(waitIdle());
  synchronizer_->queue().sync([] {});
  // The second batch was sent and deleted; the chain ended there, before the third.
  EXPECT_EQ(received("POST").size(), 2u);
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle);
  auto sent = sequencesAt(received("POST"));
  const auto stored = store_->getAll();
  EXPECT_FALSE(stored.empty());
  // Each event was either sent or is still stored. The sum works out because the first batch was
  // really deleted, even though its delete was reported as failed.
  EXPECT_EQ(sent.size() + stored.size(), 80u);
}

// ---- failures and the timer ------------------------------------------------------------------

TEST_F(PipelineTest, TransportErrorsBackOffThenDeactivate) {
  makeSynchronizer();
  configure();
  sendToARefusingPort();
  storeEvents(2);
  std::vector<double> intervals;
  for (int tick = 0; tick < 3; ++tick) {
    synchronizer_->sync();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          synchronizer_->queue().sync([] {});
          // The state alone is not enough, since it is also not in progress before a pass begins.
          // A changed interval shows that the failure was handled: the first tick compares with
          // 120, later ones with the value seen last. The third tick ends deactivated, so waiting
          // for idle would time out.
          return synchronizer_->communicationState() != CommunicationState::inProgress &&
                 scheduler_->timeIntervalInSeconds() != (intervals.empty() ? 120 : intervals.back());
        },
        10));
    intervals.push_back(scheduler_->timeIntervalInSeconds());
  }
  // The first two failures keep the events and lengthen the wait; the third deactivates the
  // pipeline and empties the store.
  EXPECT_EQ(intervals, (std::vector<double>{30, 60, 7200}));
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::deactivated);
  EXPECT_TRUE(store_->getAll().empty());

  // The next tick asks for the configuration before anything else.
  assembly_.getPropertyManager()->addOverrides({{"QVXBeaconURL", platform::Value(beaconUrl())}});
  // Serves as a count for the wait and as the index of the first request after it.
  const std::size_t before = peer_->requests().size();
  synchronizer_->sync();
  ASSERT_TRUE(peer_->waitForRequests(before + 1));
  EXPECT_EQ(peer_->requests()[before].method, "GET");
}

// The configuration request stays with the beacon server: a redirect within its origin is
// followed, one to another origin is an unexpected answer like any other (deactivation).
TEST_F(PipelineTest, TheConfigurationRequestIsNotRedirectedToAnotherOrigin) {
  makeSynchronizer();
  peer_->enqueue(testing::ScriptedAnswer::redirect(peer_->baseURL() + "/moved"));
  configure();
  // The last request went to the new path on the same peer, so this redirect was followed.
  EXPECT_EQ(peer_->requests().back().target, "/moved");

  auto other = testing::TestPeer::http();
  // Applies to requests from here on, unlike the single queued redirect above.
  peer_->redirectEveryRequestTo(*other);
  storeEvents(1);
  std::optional<CommunicationState> verdict;
  std::optional<CommunicationError> failure;
  synchronizer_->sendGetRequest([&](CommunicationState state, std::optional<CommunicationError> error) {
    verdict = state;
    failure = std::move(error);
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return verdict.has_value(); }, 10));
  EXPECT_EQ(verdict, CommunicationState::deactivated);
  ASSERT_TRUE(failure && failure->apiResponseError());
  // The redirect's own status is reported as the answer, which shows that it was not followed.
  EXPECT_EQ(*failure->apiResponseError(), APIResponseError::unexpectedHttpResponse(307));
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::deactivated);
  EXPECT_TRUE(store_->getAll().empty());
  // The state could be right even if the other server had been contacted; this rules that out.
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(PipelineTest, AnAnswerOverOneMebibyteIsRetriedLikeALostConnection) {
  makeSynchronizer();
  configure();
  storeEvents(2);
  // A configuration the pipeline accepts, padded far past the limit and streamed without length.
  peer_->enqueue(testing::ScriptedAnswer::padded(pipelineConfig(), 10 * 1000 * 1000, true));
  // The batch's POST takes the oversized answer queued above, since configure() has already had
  // its own.
  synchronizer_->sync();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return scheduler_->timeIntervalInSeconds() == 30; }, 10));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle);
  EXPECT_EQ(store_->getAll().size(), 2u);

  // The next pass asks for the configuration first, saying why it retries; an answer of exactly
  // the limit is taken, and the events go.
  peer_->enqueue(testing::ScriptedAnswer::padded(pipelineConfig(), 1024 * 1024));
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return store_->getAll().empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  const auto requests = peer_->requests();
  // The configuration from setup, the batch with the oversized answer, the configuration asked for
  // again, and the batch that succeeds.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].query("rc"), "1");
  EXPECT_EQ(requests[2].query("rr"), "unknown_error");
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(scheduler_->timeIntervalInSeconds(), 120);
  EXPECT_TRUE(assembly_.getConfigManager()->captureOn());
}

// A server that drips its answer holds a pass no longer than the request's deadline: the POST
// fails as a transport error, the pipeline backs off with the events kept, and once the server
// answers again the next pass sends them, each once.
TEST_F(PipelineTest, AnAnswerDrippedPastTheDeadlineIsRetriedAndTheEventsGoOnce) {
  // With a manual clock the 60 second deadline can pass without the test waiting that long.
  platform::ScopedManualClock clock;
  makeSynchronizer();
  configure();
  storeEvents(3);
  peer_->enqueue(testing::ScriptedAnswer::dripping(200));
  const std::size_t before = peer_->requests().size();
  synchronizer_->sync();
  // The request has to be under way before the clock moves; otherwise the time would pass before
  // its deadline started to count.
  ASSERT_TRUE(peer_->waitForRequests(before + 1));
  ASSERT_TRUE(
      testing::advanceWhileDripping(clock.clock(), *peer_, DispatcherSession::kRequestDeadline));
  const bool backedOff = RunLoop::main().runUntil(
      [&] { return scheduler_->timeIntervalInSeconds() == 30; }, 10);
  if (!backedOff) peer_->stop();  // ends the transfer, so the pass ends before the test does
  ASSERT_TRUE(backedOff) << "held past its deadline";
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle);
  EXPECT_EQ(store_->getAll().size(), 3u);
  const auto lines = logger_->lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.ends_with(
                               "failed to send with error: The request did not end within 60 "
                               "seconds");
                         }),
            lines.end());

  // The server answers again: the next pass asks for the configuration, then sends the events.
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return store_->getAll().empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  const auto posts = received("POST");
  // The peer also recorded the post whose answer dripped, so two are expected; only the second is
  // checked for the resent events.
  ASSERT_EQ(posts.size(), 2u);
  auto resent = sequencesAt({posts[1]});
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ(resent, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(peer_->requests().back().method, "POST");
  EXPECT_EQ(scheduler_->timeIntervalInSeconds(), 120);
}

TEST_F(PipelineTest, WithoutConnectivityTheConfigurationRequestFailsAtOnce) {
  makeSynchronizer();
  platform::SimulatedNetwork::setFlags(0);
  std::optional<std::int64_t> code;
  synchronizer_->sendGetRequest([&](CommunicationState, std::optional<CommunicationError> error) {
    // A failure here leaves the lambda and not the test; code then stays empty and the comparison
    // below fails.
    ASSERT_TRUE(error && error->transportError());
    code = error->transportError()->code();
  });
  // No run loop turn lies between the call and this check, so the callback ran before
  // sendGetRequest returned. The code is the platform's error for a missing internet connection.
  EXPECT_EQ(code, -1009);
  synchronizer_->sync();
  synchronizer_->queue().sync([] {});
  // Neither the direct request nor the pass got as far as the peer.
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_TRUE(logger_->contains(
      "severe: Cannot synchronize Beacons as there is no network connectivity."));
}

TEST_F(PipelineTest, ASuccessAfterRetryAfterBringsTheIntervalBackTo120Seconds) {
  makeSynchronizer();
  configure();
  storeEvents(1);
  // Without a connection error, the server itself dictates the wait: the 3600 seconds from the
  // header become the interval.
  peer_->enqueue({.status = 429, .headers = {{"Retry-After", "3600"}}});
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return scheduler_->timeIntervalInSeconds() == 3600; }, 10));
  ASSERT_TRUE(waitIdle());
  storeEvents(1);
  synchronizer_->sync();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return store_->getAll().empty(); }, 10));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(scheduler_->timeIntervalInSeconds(), 120);
  ASSERT_TRUE(scheduler_->schedulerTimer());
  // The scheduler's value and the running timer are checked separately, because a timer created
  // with the old interval would go on firing at that pace.
  EXPECT_EQ(scheduler_->schedulerTimer()->timeInterval(), 120);
}

TEST(SchedulerTest, StartFiresAtOnceAndOnlyANewIntervalRestartsTheTimer) {
  platform::AppSandbox::setUpFresh("SchedulerApp");
  platform::ScopedManualClock clock;
  auto synchronizer = std::make_shared<ScriptedSynchronizer>();
  auto scheduler = std::make_shared<Scheduler>(synchronizer, 120, std::make_shared<RecordingLogger>());
  scheduler->start(true);
  // Starting with true synchronizes before start returns; the run loop has not turned yet.
  EXPECT_EQ(synchronizer->syncs, 1);
  const auto first = scheduler->schedulerTimer();
  scheduler->timeIntervalUpdated(120);
  // The same timer object means that the countdown was not restarted. Restarting on an equal value
  // would push the next tick back with each update.
  EXPECT_EQ(scheduler->schedulerTimer(), first);
  scheduler->timeIntervalUpdated(30);
  EXPECT_FALSE(first->isValid());
  EXPECT_TRUE(scheduler->isRunning());
  // Changing the interval replaces the timer but does not trigger a synchronization by itself.
  EXPECT_EQ(synchronizer->syncs, 1);
  // 29.9 seconds is just short of the new interval and the further 0.2 makes 30.1, so the tick is
  // pinned to 30 seconds after the update.
  RunLoop::main().runFor(29.9);
  EXPECT_EQ(synchronizer->syncs, 1);
  RunLoop::main().runFor(0.2);
  EXPECT_EQ(synchronizer->syncs, 2);

  scheduler->stop();
  EXPECT_FALSE(scheduler->isRunning());
  // A new interval also starts a stopped scheduler, so a caller that wants it to stay stopped has
  // to stop it after the last update.
  scheduler->timeIntervalUpdated(60);
  EXPECT_TRUE(scheduler->isRunning());
}

TEST(SchedulerTest, IntervalUpdatesRacingStopLeaveNoTimerBehind) {
  platform::AppSandbox::setUpFresh("SchedulerApp");
  platform::ScopedManualClock clock;
  auto synchronizer = std::make_shared<ScriptedSynchronizer>();
  auto scheduler = std::make_shared<Scheduler>(synchronizer, 120, std::make_shared<RecordingLogger>());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (t % 2 == 0) {
          // Thread 0 uses 10 to 109 and thread 2 uses 2010 to 2109, so the two do not ask for the
          // same interval.
          scheduler->timeIntervalUpdated(10 + t * 1000 + i);
        } else {
          scheduler->stop();
          // False suppresses the immediate synchronization, which would otherwise spoil the zero
          // count at the end.
          scheduler->start(false);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  scheduler->stop();
  // Far longer than the longest interval used, 2109 seconds, so a timer that survived the final
  // stop would have fired by now.
  RunLoop::main().runFor(10000);
  EXPECT_EQ(synchronizer->syncs, 0);
}

// ---- overlap and flush -----------------------------------------------------------------------

TEST_F(PipelineTest, AFailedManagerRequestDuringABatchStartsNoSecondPass) {
  makeSynchronizer();
  configure();
  storeEvents(3);
  // The held answer keeps the batch open, so what follows happens while a pass is in progress.
  peer_->enqueue({.body = pipelineConfig(), .contentType = "application/json", .hold = true});
  synchronizer_->sync();
  ASSERT_TRUE(peer_->waitForRequests(2));  // the configuration, then the held batch
  peer_->enqueue({.status = 500, .body = pipelineConfig(), .contentType = "application/json"});
  bool answered = false;
  synchronizer_->sendGetRequest([&](CommunicationState, std::optional<CommunicationError> error) {
    EXPECT_TRUE(error.has_value());
    answered = true;
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return answered; }, 10));
  // The failed configuration request must not reset the state of the running batch; an idle state
  // here would let the next sync start a second pass over the same events.
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::inProgress);

  synchronizer_->sync();
  synchronizer_->flush();
  synchronizer_->queue().sync([] {});
  // The flush is remembered while the batch runs and is completed after the held answer is
  // released.
  EXPECT_TRUE(synchronizer_->flushRequested());
  peer_->releaseHeld();
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        synchronizer_->queue().sync([] {});
        return logger_->contains("info: Flushing completed");
      },
      10));
  auto sequences = sequencesAt(received("POST"));
  std::sort(sequences.begin(), sequences.end());
  // A second, overlapping pass would have posted the same events again and repeated numbers in
  // this list.
  EXPECT_EQ(sequences, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(platform::UIApplication::sharedApplication()->runningBackgroundTasks().empty());
}

TEST_F(PipelineTest, AFlushEndsItsBackgroundTaskAlsoAfterAFailure) {
  makeSynchronizer();
  configure();
  sendToARefusingPort();
  storeEvents(1);
  synchronizer_->flush();
  // The background task is already registered when flush returns, before the request has had a
  // chance to fail.
  EXPECT_EQ(platform::UIApplication::sharedApplication()->runningBackgroundTasks().size(), 1u);
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        synchronizer_->queue().sync([] {});
        return platform::UIApplication::sharedApplication()->runningBackgroundTasks().empty();
      },
      10));
  // A single transport error keeps the event for a later try; in the back-off test above the store
  // is emptied after the third.
  EXPECT_EQ(store_->getAll().size(), 1u);
  EXPECT_EQ(synchronizer_->communicationState(), CommunicationState::idle);
}

}  // namespace
}  // namespace qvx
