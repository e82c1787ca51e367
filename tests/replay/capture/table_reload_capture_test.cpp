// Table and list reload capture: the table's reload logic (pending event, layout pass, the main
// queue's next turn), the table view hooks that drive it, and the SwiftUI list logic.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "tests/replay/assembly/hooks/hook_process.h"
#include "tests/replay/capture/capture_logic_fixture.h"

namespace qvx::replay {
namespace table_reload_capture_test {

using capture_logic_fixture::CaptureLogicTest;
using platform::CGRectMake;

// Drives the reload logic by hand, without the table view hooks: a test calls tableViewDidReload()
// for the reload and flushPendingEvent() for the layout pass. Between the two calls the logic
// holds at most one pending event, and a capture also needs the main queue to be drained.
class TableReloadCaptureTest : public CaptureLogicTest {
 public:
  void SetUp() override {
    CaptureLogicTest::SetUp();
    table_ = platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass(),
                                                          CGRectMake(0, 80, 390, 700));
    root_->view()->addSubview(table_);
    logic_ = std::make_shared<TableReloadLogic>(tracker_, sessions_, gate_);
    logic_->setTableView(table_);
  }
  // Passes the metadata of the controller whose view contains the table. This is the appearance
  // that turns on isVCAlreadyShown(), and from then on a reload waits for the layout instead of
  // being stored at once.
  void rootAppeared() { logic_->didAppear(makeViewControllerMetadata(*root_)); }

  std::shared_ptr<platform::UITableView> table_;
  std::shared_ptr<TableReloadLogic> logic_;
};

TEST_F(TableReloadCaptureTest, ReloadsBeforeTheScreenAppearedAreStoredAtOnceWithoutImage) {
  // No appearance has been reported yet, so none of the three reloads waits for a layout: each is
  // stored and logged by itself, and nothing is left pending.
  for (int i = 0; i < 3; ++i) logic_->tableViewDidReload(table_);
  ASSERT_EQ(storedEvents().size(), 3u);
  for (const auto& event : storedEvents()) EXPECT_EQ(event->type(), TrackingEventType::loadTable);
  EXPECT_EQ(logged("Tracking table reload event"), 3u);
  EXPECT_FALSE(logic_->tableReloadEvent());
  EXPECT_TRUE(tracker_->captures.empty());
}

TEST_F(TableReloadCaptureTest, AfterItAppearedTheLastReloadIsCapturedOnTheTurnAfterTheLayout) {
  // Another controller's appearance leaves the flag alone.
  logic_->didAppear(makeViewControllerMetadata(*screen_fixture::controller("OtherTableScreen")));
  // The appearance of a controller that does not hold the table must not count, or reloads would
  // start to wait for a screen that is not shown yet.
  EXPECT_FALSE(logic_->isVCAlreadyShown());
  rootAppeared();
  ASSERT_TRUE(logic_->isVCAlreadyShown());

  logic_->tableViewDidReload(table_);
  logic_->tableViewDidReload(table_);  // stores the first one without image
  ASSERT_EQ(storedEvents().size(), 1u);
  ASSERT_TRUE(logic_->tableReloadEvent());
  // Keeps the pointer because the flush empties the logic's slot. The check after the drain can
  // then prove that the captured event is this same object and not a new one.
  const auto pending = logic_->tableReloadEvent();

  logic_->flushPendingEvent(true);  // the layout pass
  EXPECT_FALSE(logic_->tableReloadEvent());
  EXPECT_TRUE(tracker_->captures.empty());  // not inside the layout pass
  // The one line belongs to the first reload, written when the second pushed it into storage. The
  // second reload's line comes with its capture, which makes two after the drain.
  EXPECT_EQ(logged("Tracking table reload event"), 1u);
  platform::drainMainQueue();
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(tracker_->captures[0].event, pending);
  EXPECT_EQ(tracker_->captures[0].view, table_);
  EXPECT_FALSE(tracker_->captures[0].region);
  EXPECT_EQ(logged("Tracking table reload event"), 2u);

  // A layout with nothing pending records nothing.
  logic_->flushPendingEvent(true);
  platform::drainMainQueue();
  EXPECT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(storedEvents().size(), 1u);
}

TEST_F(TableReloadCaptureTest, ADeniedReloadOrNoSessionKeepsNothingPending) {
  rootAppeared();
  gate_->denied = {ReplayEventTrigger::tableReload};
  logic_->tableViewDidReload(table_);
  EXPECT_FALSE(logic_->tableReloadEvent());
  // Lifts the refusal so that the missing session alone stops the second reload.
  gate_->denied.clear();
  sessions_->clearCurrentSession();
  logic_->tableViewDidReload(table_);
  EXPECT_FALSE(logic_->tableReloadEvent());
  // A refused reload is dropped entirely; it does not fall back to being stored without an image.
  EXPECT_TRUE(storedEvents().empty());
}

TEST_F(TableReloadCaptureTest, ALogicWhoseTableIsGoneKeepsItsEventAndSaysSoAtEachFlush) {
  rootAppeared();
  logic_->tableViewDidReload(table_);
  ASSERT_TRUE(logic_->tableReloadEvent());
  // The parent view owns the table as well, so it has to let go before the reset below can destroy
  // it. The logic does not keep the table alive.
  table_->removeFromSuperview();
  table_.reset();
  logic_->flushPendingEvent(true);
  // The line is logged for true and for false alike, hence the count of 2 below.
  logic_->flushPendingEvent(false);
  EXPECT_EQ(logged("TableReload tracker has lost reference to the tableView it was tracking"), 2u);
  // The event is neither captured nor stored once the table is gone; it just stays in the slot.
  EXPECT_TRUE(logic_->tableReloadEvent());
  platform::drainMainQueue();
  EXPECT_TRUE(tracker_->captures.empty());
  EXPECT_TRUE(storedEvents().empty());
}

TEST_F(TableReloadCaptureTest, AListChangeIsTheListsFrameOfTheWindowAThirdOfASecondLater) {
  // This logic takes no gate, so only the session and the key window matter here.
  SwiftUITableReloadLogic lists(tracker_, sessions_);
  const auto frame = CGRectMake(0, 120, 390, 400);

  // Without a key window: nothing, not even a line.
  platform::UIApplication::resetSharedApplicationForTesting();
  // The reset application is made active again so that the missing key window is the only thing
  // that stops the capture.
  platform::UIApplication::sharedApplication()->becomeActive();
  ASSERT_FALSE(platform::UIApplication::sharedApplication()->keyWindow());
  lists.listDidChange(frame);
  // One second is well past the delay of 0.35, so a capture scheduled by mistake would show up
  // after the drain.
  clock_->advance(1);
  platform::drainMainQueue();
  EXPECT_TRUE(tracker_->captures.empty());
  EXPECT_TRUE(logger_->records().empty());

  window_->makeKeyAndVisible();
  lists.listDidChange(frame);
  // Stops just short of the delay: 0.349 gives nothing, and the further 0.001 makes up the 0.35 at
  // which the capture runs. The queue must be drained after each step, since moving the clock
  // alone runs no block.
  clock_->advance(0.349);
  platform::drainMainQueue();
  EXPECT_TRUE(tracker_->captures.empty());
  clock_->advance(0.001);
  platform::drainMainQueue();
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_EQ(tracker_->captures[0].event->type(), TrackingEventType::loadTable);
  EXPECT_EQ(tracker_->captures[0].view, window_);
  // The capture is of the window, limited to the list's frame; the logic is given only a rectangle
  // and no view of the list.
  EXPECT_EQ(tracker_->captures[0].region, frame);
  EXPECT_EQ(logged("Tracking table reload event"), 1u);
}

// ---- the table view hooks
// --------------------------------------------------------------------------

TEST(TableReloadHooksTest, TheFirstReloadMakesTheTablesLogicAndPickerTablesNeverGetOne) {
  // Swizzling changes a class for the whole process, so the hooks are installed inside this helper
  // and not in the fixture above.
  hook_process::runInHookProcess([](qvx::testing::RecordingLegacyLogger&) {
    Assembly::shared().swizzleInstrumentor()->instrument({});
    const auto table =
        platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
    // A layout pass without a logic only lays out.
    table->layoutSubviews();
    EXPECT_EQ(table->layoutCount(), 1);
    EXPECT_FALSE(tableReloadLogic(*table));

    table->reloadData();
    EXPECT_EQ(table->reloadCount(), 1);  // the table's own reload ran
    const auto logic = tableReloadLogic(*table);
    ASSERT_TRUE(logic);
    EXPECT_EQ(logic->tableView(), table);
    table->reloadData();
    // The second reload must find the existing logic. A new one would lose the pending event and
    // the record that the screen has appeared.
    EXPECT_EQ(tableReloadLogic(*table), logic);
    table->simulateLayoutPass();
    // One direct call plus this pass makes two: the table's own layout still runs when a logic is
    // attached.
    EXPECT_EQ(table->layoutCount(), 2);

    // Registers a subclass at run time under the name that the hook leaves out. It inherits the
    // hooked reloadData(), so the reload itself still runs and counts, but no logic is attached.
    platform::Class* pickerTable = platform::ClassBuilder<>(
        "UIPickerTableView", platform::UITableView::staticClass()).registerClass();
    const auto inPicker = platform::UIView::make<platform::UITableView>(pickerTable);
    inPicker->reloadData();
    EXPECT_EQ(inPicker->reloadCount(), 1);
    EXPECT_FALSE(tableReloadLogic(*inPicker));
  });
}

}  // namespace table_reload_capture_test
}  // namespace qvx::replay
