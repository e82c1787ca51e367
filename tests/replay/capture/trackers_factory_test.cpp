// The trackers factory: every maker hands out a new logic built from exactly the collaborators its
// kind needs, and the fresh logics start empty.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/date_picker_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/gesture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "tests/replay/capture/capture_recording_fakes.h"

namespace qvx::replay {
namespace trackers_factory_test {

// The collaborators a made logic holds, as addresses (none: the logic does not hold that one).
struct Held {
  // Plain addresses let collaborators of unrelated types sit in one struct; they are compared and
  // not dereferenced. Where an accessor returns a pointer to a base class, its address equals that
  // of the fixture's object only while that base lies at the start of the object.
  const void* tracker = nullptr;
  const void* session = nullptr;
  const void* gate = nullptr;
  const void* validator = nullptr;
  const void* viewControllers = nullptr;
  const void* input = nullptr;
  const void* metrics = nullptr;
  // Compares member by member, so a field that is null on one side must be null on the other as
  // well. A row with a wrong set of needs fails just like a logic with a wrong collaborator.
  bool operator==(const Held&) const = default;
};

template <class Logic>
Held heldBySessionLogic(const Logic& logic) {
  // Filled by position: tracker first, session second, the rest null. Reordering the fields of
  // Held would silently swap them here.
  return Held{logic.eventTracker().get(), logic.currentSessionDataSource().get()};
}
template <class Logic>
Held heldByGatedLogic(const Logic& logic) {
  // Adds the gate to the two common fields; rows that need more set one further field on the
  // result.
  Held held = heldBySessionLogic(logic);
  held.gate = logic.replayEventTriggerGate().get();
  return held;
}

class TrackersFactoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<CurrentTrackableInputDataSourceImpl> input_ =
      std::make_shared<CurrentTrackableInputDataSourceImpl>();
  std::shared_ptr<ViewControllerTracker> viewControllers_ =
      std::make_shared<ViewControllerTracker>();
  // The list of validations is empty because the tests compare only the validator's address and do
  // not ask it for a verdict.
  std::shared_ptr<Validator> validator_ =
      std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{});
  // Built from empty fields: it serves as an identity to compare, and no event is tracked through
  // it.
  std::shared_ptr<EventTracker> tracker_ = std::make_shared<EventTracker>(EventTracker::Fields{});
  std::shared_ptr<capture_recording_fakes::RecordingGate> gate_ =
      std::make_shared<capture_recording_fakes::RecordingGate>();
  std::shared_ptr<SRScreenshotMetricsAccumulator> metrics_ =
      std::make_shared<SRScreenshotMetricsAccumulator>();
  // Must stay the last member. Members are initialised in the order of their declaration, so
  // moving the factory up would hand it pointers that are not constructed yet.
  TrackersFactoryImp factory_{sessions_, input_, viewControllers_, validator_,
                              tracker_,  gate_,  metrics_};
};

TEST_F(TrackersFactoryTest, EachMakerGivesANewLogicWithTheCollaboratorsOfItsKind) {
  // One bit for each optional collaborator, joined with |: an input logic needs kSession | kGate |
  // kValidator, that is 1 + 2 + 4 = 7. The event tracker has no bit because every logic must hold
  // it.
  enum Needs : unsigned {
    kSession = 1, kGate = 2, kValidator = 4, kViewControllers = 8, kInput = 16, kMetrics = 32
  };
  struct Row {
    const char* maker;
    unsigned needs;
    // Makes one logic; answers it and what it holds.
    std::function<std::pair<std::shared_ptr<void>, Held>(TrackersFactory&)> make;
  };
  const Row rows[] = {
      {"makeInputLogic", kSession | kGate | kValidator,
       [](TrackersFactory& f) {
         auto logic = f.makeInputLogic();
         Held held = heldByGatedLogic(*logic);
         // The accessors exist only on the concrete type, so what the logic holds is read before
         // its type is dropped in the next line.
         held.validator = logic->notMaskedValidator().get();
         return std::make_pair(std::shared_ptr<void>(logic), held);
       }},
      {"makeDisplayViewLogic", kSession | kGate | kViewControllers,
       [](TrackersFactory& f) {
         auto logic = f.makeDisplayViewLogic();
         Held held = heldByGatedLogic(*logic);
         held.viewControllers = logic->currentVCDataSource().get();
         return std::make_pair(std::shared_ptr<void>(logic), held);
       }},
      {"makeGestureLogic", 0,
       [](TrackersFactory& f) {
         auto logic = f.makeGestureLogic();
         // Needs 0: only the tracker is read, and the session and gate fields stay null to match
         // the expected value.
         return std::make_pair(std::shared_ptr<void>(logic), Held{logic->eventTracker().get()});
       }},
      {"makeSwiftUITableReloadLogic", kSession,
       [](TrackersFactory& f) {
         auto logic = f.makeSwiftUITableReloadLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldBySessionLogic(*logic));
       }},
      {"makeCustomLogic", kSession,
       [](TrackersFactory& f) {
         auto logic = f.makeCustomLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldBySessionLogic(*logic));
       }},
      {"makeStartSessionLogic", kSession | kMetrics,
       [](TrackersFactory& f) {
         auto logic = f.makeStartSessionLogic();
         Held held = heldBySessionLogic(*logic);
         held.metrics = logic->metricsAccumulator().get();
         return std::make_pair(std::shared_ptr<void>(logic), held);
       }},
      {"makeTableReloadLogic", kSession | kGate,
       [](TrackersFactory& f) {
         auto logic = f.makeTableReloadLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldByGatedLogic(*logic));
       }},
      {"makeSwitchViewLogic", kSession | kGate | kValidator,
       [](TrackersFactory& f) {
         auto logic = f.makeSwitchViewLogic();
         Held held = heldByGatedLogic(*logic);
         held.validator = logic->notMaskedValidator().get();
         return std::make_pair(std::shared_ptr<void>(logic), held);
       }},
      {"makeAlertViewLogic", kSession | kGate,
       [](TrackersFactory& f) {
         auto logic = f.makeAlertViewLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldByGatedLogic(*logic));
       }},
      {"makeLifecycleLogic", kSession | kGate,
       [](TrackersFactory& f) {
         auto logic = f.makeLifecycleLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldByGatedLogic(*logic));
       }},
      {"makeDatePickerLogic", kSession | kGate,
       [](TrackersFactory& f) {
         auto logic = f.makeDatePickerLogic();
         return std::make_pair(std::shared_ptr<void>(logic), heldByGatedLogic(*logic));
       }},
      {"makeKeyboardEventLogic", kSession | kGate | kInput,
       [](TrackersFactory& f) {
         auto logic = f.makeKeyboardEventLogic();
         Held held = heldByGatedLogic(*logic);
         held.input = logic->currentTrackableInputDS().get();
         return std::make_pair(std::shared_ptr<void>(logic), held);
       }},
  };
  // Turns the bits of each row into the expected addresses, makes two logics and compares both
  // with them. A new maker needs only a new row, plus a bit and a field of Held if it takes a new
  // kind of collaborator.
  for (const Row& row : rows) {
    // Puts the maker's name into each failure message, since all rows share the same checks.
    SCOPED_TRACE(row.maker);
    Held expected;
    expected.tracker = tracker_.get();
    if (row.needs & kSession) expected.session = sessions_.get();
    if (row.needs & kGate) expected.gate = gate_.get();
    if (row.needs & kValidator) expected.validator = validator_.get();
    if (row.needs & kViewControllers) expected.viewControllers = viewControllers_.get();
    if (row.needs & kInput) expected.input = input_.get();
    if (row.needs & kMetrics) expected.metrics = metrics_.get();

    // Both logics stay alive until the end of the loop body. If the first were released before the
    // second is made, its address could be used again and the check for two different objects
    // would mean nothing.
    const auto [first, firstHeld] = row.make(factory_);
    const auto [second, secondHeld] = row.make(factory_);
    ASSERT_TRUE(first);
    EXPECT_NE(first, second) << "each call makes a new logic";
    EXPECT_TRUE(firstHeld == expected);
    // Comparing the two results catches a maker that builds a fresh collaborator on each call
    // instead of passing on the factory's own.
    EXPECT_TRUE(secondHeld == firstHeld) << "both share the factory's collaborators";
  }
}

TEST_F(TrackersFactoryTest, FreshLogicsStartWithoutState) {
  const auto table = factory_.makeTableReloadLogic();
  // No table, no pending event and no appearance: the state in which a reload is stored at once.
  // The table has to be set afterwards through setTableView().
  EXPECT_FALSE(table->tableView());
  EXPECT_FALSE(table->tableReloadEvent());
  EXPECT_FALSE(table->isVCAlreadyShown());

  const auto start = factory_.makeStartSessionLogic();
  ASSERT_TRUE(start->crashRecoveryLock());
  // The second logic is a temporary that lives to the end of this expression, so both locks exist
  // while their addresses are compared.
  EXPECT_NE(start->crashRecoveryLock(), factory_.makeStartSessionLogic()->crashRecoveryLock())
      << "a lock of its own per logic";
  // The emit function must be set from the start; the factory's caller does not have to supply it.
  EXPECT_TRUE(start->emitFn());
  // Held to the end of the test so that the pending payload is read under the logic's own lock.
  std::lock_guard guard(*start->crashRecoveryLock());
  EXPECT_FALSE(start->pendingCrashRecoveryPayload());
}

}  // namespace trackers_factory_test
}  // namespace qvx::replay
