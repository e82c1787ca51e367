// Screen changes as the replay records them: displays decided by pending navigations, the app's
// passages to the background and back, and the interface's orientation.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/system/notification_center.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "tests/replay/capture/screen_logic_fixture.h"

namespace qvx::replay {
namespace screen_change_capture_test {

using screen_logic_fixture::EngineCall;
using screen_logic_fixture::ScreenLogicTest;

// Makes the metadata that stands for a controller. The identifier is the key under which a pending
// navigation is kept, so two objects with the same identifier share one entry. The class name
// appears in log lines and also influences the delay of a capture.
ViewControllerMetadataRef controllerNamed(std::int64_t identifier, const char* className) {
  return std::make_shared<const UIViewControllerMetadata>(identifier, std::nullopt, className);
}

// ---- displays ----------------------------------------------------------------------------------

class DisplayCapture : public ScreenLogicTest {
 protected:
  DisplayCapture() {
    // The current controller gets a name and an identifier that differ from those of both screens
    // below, so that a log line shows which controller it was taken from.
    current_->metadata = controllerNamed(99, "CurrentScreen");
    logic_->setCurrentVCDataSource(current_);
  }

  std::size_t displays() const { return tracker_->captures.size(); }

  // The logic and the test share this object, so a test can change the current controller later by
  // assigning to its metadata.
  std::shared_ptr<NilCurrentViewControllerDataSource> current_ =
      std::make_shared<NilCurrentViewControllerDataSource>();
  std::shared_ptr<DisplayViewLogic> logic_ =
      std::make_shared<DisplayViewLogic>(tracker_, sessions_, gate_);
  ViewControllerMetadataRef a_ = controllerNamed(1, "ScreenA");
  ViewControllerMetadataRef b_ = controllerNamed(2, "ScreenB");
};

TEST_F(DisplayCapture, APushIsCapturedWhenItsControllerAppearsAndLeavesNothingPending) {
  // The push alone records nothing. It leaves an entry under identifier 1, and the appearance of
  // the same controller uses that entry up and takes the capture.
  logic_->push(a_, true);
  logic_->didAppear(a_);
  ASSERT_EQ(displays(), 1u);
  const EngineCall& capture = tracker_->captures[0];
  EXPECT_TRUE(capture.fullscreen);
  EXPECT_EQ(capture.event->type(), TrackingEventType::displayView);
  EXPECT_EQ(capture.session, session_);
  EXPECT_TRUE(logic_->pendingNavigations().empty());
  // The count is logged before the entry is removed, which is why it reads 1 for an event that
  // leaves nothing pending. The second appearance below finds no entry and logs 0.
  EXPECT_EQ(logged("Pending navigations count on viewControllerEventReceived: 1"), 1u);
  EXPECT_EQ(logged("Tracking display view event CurrentScreen"), 1u)
      << "the line names the current controller, not the one that appeared";
  // One capture asks the gate once. At this point the gate has seen a single question, with the
  // display trigger.
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::viewDisplay});

  logic_->didAppear(a_);
  EXPECT_EQ(displays(), 1u) << "an appearance without navigation records nothing";
  EXPECT_EQ(logged("Pending navigations count on viewControllerEventReceived: 0"), 1u);
}

TEST_F(DisplayCapture, StillPresentationsAndTheCompactPickerAreCapturedLater) {
  struct Case {
    const char* name;
    const char* className;
    bool present;  // else a push
    bool animated;
    double delay;
  };
  // A delay of 0 means the capture is taken inside didAppear. A presentation without animation
  // waits 0.5 s, but a push without animation does not wait. For the compact picker the class name
  // decides before the animation does: both of its cases wait 0.35 s, including the still one that
  // would otherwise wait 0.5.
  const Case cases[] = {
      {"present without animation", "ScreenB", true, false, 0.5},
      {"present with animation", "ScreenB", true, true, 0},
      {"push without animation", "ScreenB", false, false, 0},
      {"compact picker, animated", "_UIDatePickerIOSCompactViewController", true, true, 0.35},
      {"compact picker, still", "_UIDatePickerIOSCompactViewController", true, false, 0.35},
  };
  std::int64_t identifier = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_->captures.clear();
    // A new identifier for each case, starting at 11, keeps the pending entries of the cases
    // apart.
    const auto screen = controllerNamed(++identifier, c.className);
    if (c.present) {
      logic_->present(screen, c.animated);
    } else {
      logic_->push(screen, c.animated);
    }
    logic_->didAppear(screen);
    if (c.delay == 0) {
      EXPECT_EQ(displays(), 1u);
      continue;
    }
    const double scheduledAt = now();
    platform::drainMainQueue();
    // Stops one millisecond before the delay is over: for 0.5 s the clock moves 0.499, and the
    // last 0.001 follows further down. This catches a capture that comes too early as well as one
    // that comes too late.
    clock_->advance(c.delay - 0.001);
    platform::drainMainQueue();
    EXPECT_EQ(displays(), 0u) << "not before its delay";
    sessions_->clearCurrentSession();  // nothing is checked again when the delay is over
    clock_->advance(0.001);
    platform::drainMainQueue();
    ASSERT_EQ(displays(), 1u);
    // The session was cleared before the delay ended, yet the capture carries it. It was therefore
    // taken when the capture was scheduled and kept until then.
    EXPECT_EQ(tracker_->captures[0].session, session_);
    EXPECT_DOUBLE_EQ(tracker_->captures[0].startTime, scheduledAt + c.delay)
        << "the event starts when the screen is taken";
    // Puts the session back for the next case, which needs one when its controller appears.
    sessions_->setCurrentSession(session_);
  }
}

TEST_F(DisplayCapture, PopsAndDismissesAreCapturedWhenTheLeavingControllerDisappears) {
  // The entry of a pop is kept under the leaving controller, here identifier 2, and waits for that
  // controller to disappear. Its reappearance means the pop did not go through, so it must neither
  // capture nor use up the entry.
  logic_->popFrom(b_, a_, true);
  logic_->didAppear(b_);  // a cancelled interactive pop
  EXPECT_EQ(displays(), 0u);
  EXPECT_EQ(logged("Ignore event didAppear(identifier: 2, className: ScreenB) with navigation "
                   "pop(from: (identifier: 2, className: ScreenB), to: (identifier: 1, "
                   "className: ScreenA), animated: true)"),
            1u);
  EXPECT_EQ(logic_->pendingNavigations().count(2), 1u) << "an ignored event keeps its entry";
  // The same entry is still there, so a pop that is completed after all is captured now.
  logic_->didDisappear(b_);
  EXPECT_EQ(displays(), 1u);

  // A dismissal works like a pop: the entry belongs to the leaving controller. The first
  // disappearance takes the capture and removes the entry, and the second one finds nothing.
  logic_->dismissFrom(b_, a_, false);
  logic_->didAppear(a_);
  EXPECT_EQ(displays(), 1u) << "the revealed controller has no entry";
  logic_->didDisappear(b_);
  logic_->didDisappear(b_);
  EXPECT_EQ(displays(), 2u) << "captured once, on the leaving controller's disappearance";

  // A push is the other way round: its entry belongs to the arriving controller. A disappearance
  // does not match it, so nothing is captured and the entry under identifier 1 stays.
  logic_->push(a_, true);
  logic_->didDisappear(a_);
  EXPECT_EQ(displays(), 2u) << "a push waits for its appearance";
  EXPECT_EQ(logic_->pendingNavigations().count(1), 1u);
}

TEST_F(DisplayCapture, ASecondNavigationOfOneControllerReplacesTheFirst) {
  // A presentation without animation would delay the capture by 0.5 s. The push takes over the
  // same key, so the capture at once shows that nothing of the first navigation is left.
  logic_->present(a_, false);
  logic_->push(a_, true);
  const auto pending = logic_->pendingNavigations();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.at(1).kind, NavigationEvent::Kind::push);
  EXPECT_TRUE(pending.at(1).animated);
  logic_->didAppear(a_);
  EXPECT_EQ(displays(), 1u) << "the push decides: captured at once";
}

TEST_F(DisplayCapture, TheEntryStaysWhenTheGateDeniesAndGoesWhenThereIsNothingToRecord) {
  struct Case {
    const char* name;
    bool gateAllows;
    bool session;
    bool currentController;
    bool entryStays;
  };
  for (const Case& c : {Case{"gate denies", false, true, true, true},
                        Case{"no session", true, false, true, false},
                        Case{"no current controller", true, true, false, false}}) {
    SCOPED_TRACE(c.name);
    gate_->allows = c.gateAllows;
    if (!c.session) sessions_->clearCurrentSession();
    current_->metadata = c.currentController ? controllerNamed(99, "CurrentScreen") : nullptr;
    // The first case leaves its entry behind on purpose. The push in the next case replaces it, as
    // both use identifier 1, so each case still starts with exactly one pending entry.
    logic_->push(a_, true);
    logic_->didAppear(a_);
    EXPECT_EQ(displays(), 0u);
    // A denying gate stops the event before the entry is used up, so a later appearance could
    // still be captured. A missing session or current controller is found after that, when the
    // entry is already gone.
    EXPECT_EQ(logic_->pendingNavigations().count(1), c.entryStays ? 1u : 0u);
    gate_->allows = true;
    sessions_->setCurrentSession(session_);
  }
}

// ---- lifecycle ---------------------------------------------------------------------------------

// A scheduler whose upload cycle only marks its place among the store's operations.
class MarkingScheduler final : public Scheduler {
 public:
  // The base class is initialised before the members, so it receives its copy of the pointer
  // before the parameter is moved into marks_.
  explicit MarkingScheduler(std::shared_ptr<capture_fakes::RecordingWorkable> workable)
      : Scheduler(workable, 60, nullptr, nullptr), marks_(std::move(workable)) {}
  void triggerSchedulerFlow() override {
    // The marker goes into the same list of operations as the store's own work, so its position
    // shows whether the upload cycle was started before or after the event was stored.
    marker = std::make_shared<capture_fakes::EmptyOperation>();
    marks_->addOperation(marker);
  }
  // The timer calls do nothing, so whatever the observer does with the timer on a lifecycle change
  // adds no operation to the list.
  void stopTimer() override {}
  void restartTimer() override {}
  std::shared_ptr<platform::Operation> marker;

 private:
  std::shared_ptr<capture_fakes::RecordingWorkable> marks_;
};

class LifecycleCapture : public ScreenLogicTest {
 protected:
  // Completes the chain the app would use: the observer tells the fan-out, and the fan-out tells
  // its listeners. The constructor body runs after the members are initialised, so fanOut_ and
  // logic_ both exist here.
  LifecycleCapture() { fanOut_->addListener(logic_); }

  std::shared_ptr<LifecycleLogic> logic_ =
      std::make_shared<LifecycleLogic>(tracker_, sessions_, gate_);
  std::shared_ptr<ProxyLifecycleEvents> fanOut_ = std::make_shared<ProxyLifecycleEvents>();
  std::shared_ptr<MarkingScheduler> scheduler_ = std::make_shared<MarkingScheduler>(store_.workable);
  std::shared_ptr<ApplicationLifecycleObserver> observer_ =
      ApplicationLifecycleObserver::make(fanOut_, scheduler_);
};

TEST_F(LifecycleCapture, TheBackgroundIsStoredWithoutPictureBeforeTheUploadCycle) {
  // Starts from the application object, so the notification, the observer and the fan-out are all
  // part of the test. The event is handed to the store at once, without a turn of the main queue.
  platform::UIApplication::sharedApplication()->enterBackground();
  ASSERT_EQ(stored().size(), 1u);
  const auto& request = stored()[0];
  const auto event = std::dynamic_pointer_cast<LifecycleEvent>(request.event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action(), LifecycleAction::toBackground);
  EXPECT_FALSE(request.imageData);
  EXPECT_EQ(request.viewMetadata.width(), 390);
  EXPECT_EQ(request.viewMetadata.height(), 844);
  EXPECT_EQ(request.viewMetadata.accessibilityIdentifier(), std::optional<std::string>("main-window"));
  // Two operations are expected: the stored event first and the upload marker second. In the
  // opposite order, the upload cycle would start before the background event was in the store.
  ASSERT_EQ(store_.workable->operations.size(), 2u);
  EXPECT_EQ(store_.workable->operations[1], scheduler_->marker) << "the upload cycle comes second";
  EXPECT_TRUE(tracker_->captures.empty()) << "no screenshot";
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::appBackground});
  EXPECT_EQ(logged("Tracking lifecycle event"), 1u);

  windows_->window = nullptr;
  // Calls the logic directly, so the scheduler is left out. Without a window there is no size to
  // store, and the event is dropped with a log line.
  logic_->lifecycleEventWithAction(LifecycleAction::toBackground);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(logged("Cannot get UIWindow"), 1u);
}

TEST_F(LifecycleCapture, BecomingActiveIsCapturedOnTheNextMainTurnWithTheTimeOfTheNotification) {
  const double notifiedAt = now();
  logic_->lifecycleEventWithAction(LifecycleAction::toForeground);
  EXPECT_TRUE(tracker_->captures.empty());
  // Lets two seconds pass between the notification and the capture. The two times would otherwise
  // be equal, and the check of startTime below could not tell which one was used.
  clock_->advance(2);
  platform::drainMainQueue();
  ASSERT_EQ(tracker_->captures.size(), 1u);
  const EngineCall& capture = tracker_->captures[0];
  EXPECT_TRUE(capture.fullscreen);
  const auto event = std::dynamic_pointer_cast<LifecycleEvent>(capture.event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action(), LifecycleAction::toForeground);
  EXPECT_DOUBLE_EQ(capture.startTime, notifiedAt);
  EXPECT_EQ(gate_->evaluated, std::vector<ReplayEventTrigger>{ReplayEventTrigger::appForeground});

  // The foreground call meets a denying gate and the background call a missing session. The drain
  // comes last so that a capture queued by mistake would still show up in the counts.
  gate_->allows = false;
  logic_->lifecycleEventWithAction(LifecycleAction::toForeground);
  sessions_->clearCurrentSession();
  gate_->allows = true;
  logic_->lifecycleEventWithAction(LifecycleAction::toBackground);
  platform::drainMainQueue();
  EXPECT_EQ(tracker_->captures.size(), 1u);
  EXPECT_TRUE(stored().empty());
}

// ---- orientation -------------------------------------------------------------------------------

class OrientationCapture : public ScreenLogicTest {
 protected:
  // Returns null both when nothing was captured and when the last event is of another kind, so a
  // test can assert the pointer before it reads the event.
  std::shared_ptr<ResolutionEvent> lastResolution() const {
    return tracker_->captures.empty()
               ? nullptr
               : std::dynamic_pointer_cast<ResolutionEvent>(tracker_->captures.back().event);
  }

  std::shared_ptr<ResolutionLogic> logic_ =
      std::make_shared<ResolutionLogic>(tracker_, sessions_, gate_);
};

TEST_F(OrientationCapture, EachKnownOrientationIsRecordedInDegreesWithTheWindowsSize) {
  struct Case {
    long orientation;
    double width, height;
    std::int64_t degrees;
    const char* line;
  };
  // The numbers are those of UIInterfaceOrientation: 1 portrait, 2 upside down, 3 landscape right,
  // 4 landscape left. For 0 and 5 the log line says -1 and the degrees come from the window's
  // shape: wider than high gives 90, while higher than wide, or square like 500 by 500, gives 0.
  // Sizes are cut to whole numbers, so 844.9 by 390.7 is stored as 844 by 390.
  const Case cases[] = {
      {1, 390, 844, 0, "Tracking orientation event to 0 degrees"},
      {4, 844, 390, 90, "Tracking orientation event to 90 degrees"},
      {2, 390, 844, 180, "Tracking orientation event to 180 degrees"},
      {3, 844.9, 390.7, 270, "Tracking orientation event to 270 degrees"},
      {0, 390, 844, 0, "Tracking orientation event to -1 degrees"},
      {5, 844, 390, 90, "Tracking orientation event to -1 degrees"},
      {0, 500, 500, 0, "Tracking orientation event to -1 degrees"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Start from another orientation, so that each case is a change.
    scene_->setInterfaceOrientation(c.orientation == 1 ? 2 : 1);
    // Makes the logic remember the starting orientation. Any event or log line this produces is
    // cleared below, before the change that is being tested.
    logic_->trackOrientationChange();
    scene_->setInterfaceOrientation(c.orientation);
    window_->setFrame(platform::CGRectMake(0, 0, c.width, c.height));
    logger_->clear();
    tracker_->captures.clear();
    logic_->trackOrientationChange();
    const auto event = lastResolution();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->orientation(), c.degrees);
    EXPECT_EQ(event->width(), static_cast<std::int64_t>(c.width));
    EXPECT_EQ(event->height(), static_cast<std::int64_t>(c.height));
    EXPECT_EQ(logged(c.line), 1u);
    // The value remembered is the raw orientation, not the degrees, so unknown values such as 0
    // and 5 are remembered too and count as changes from one another.
    EXPECT_EQ(logic_->previousInterfaceOrientation(), c.orientation);
  }
}

TEST_F(OrientationCapture, TheSameOrientationAgainRecordsNothingAndADeniedChangeIsRemembered) {
  // Turns the interface to landscape left together with the window, whose size becomes 844 by 390,
  // as the checks below read it back.
  const auto coordinator = platform::rotateInterface(window_, 4);
  logic_->trackOrientationChange();
  ASSERT_TRUE(lastResolution());
  EXPECT_EQ(lastResolution()->orientation(), 90);
  EXPECT_EQ(lastResolution()->width(), 844);
  EXPECT_EQ(lastResolution()->height(), 390);
  // The orientation has not changed since the last call, so the logic stops before it records, and
  // the count stays at 1.
  logic_->trackOrientationChange();
  EXPECT_EQ(tracker_->captures.size(), 1u);

  gate_->allows = false;
  // The turn back to portrait is refused by the gate but remembered all the same. When the gate
  // opens again, the next call compares portrait with portrait and finds nothing to record.
  platform::rotateInterface(window_, 1);
  logic_->trackOrientationChange();
  gate_->allows = true;
  logic_->trackOrientationChange();
  EXPECT_EQ(tracker_->captures.size(), 1u) << "the denied change counts as seen";
  EXPECT_EQ(logic_->previousInterfaceOrientation(), 1);

  // Without a window scene, nothing is read and nothing remembered.
  auto sceneless = platform::UIWindow::make();
  windows_->window = sceneless;
  logic_->trackOrientationChange();
  // The remembered orientation is still 1 and was not reset to an unknown value. A window that
  // briefly has no scene therefore does not make the next reading look like a change.
  EXPECT_EQ(logic_->previousInterfaceOrientation(), 1);
  EXPECT_EQ(tracker_->captures.size(), 1u);
  platform::drainMainQueue();
}

TEST_F(OrientationCapture, ACrossPlatformResolutionLogsWhatItGotAndStoresTheHostsImage) {
  // Without an image the event goes to the engine for a capture. The log line repeats the -1 that
  // was passed in, while the event carries 0, the same result as for an unknown orientation with
  // an upright window.
  logic_->trackCrossPlatformResolutionEvent(-1, platform::Date(1234.5), nullptr);
  ASSERT_TRUE(lastResolution());
  EXPECT_EQ(lastResolution()->orientation(), 0);
  // The start time is the date the caller passed in, not the time of the call.
  EXPECT_EQ(tracker_->captures.back().startTime, 1234.5);
  EXPECT_EQ(logged("Tracking cross-platform resolution event at -1 degrees"), 1u);
  EXPECT_TRUE(gate_->evaluated.empty()) << "no gate";

  platform::UIApplication::sharedApplication()->enterBackground();
  platform::Bitmap pixels;
  pixels.width = 2;
  pixels.height = 2;
  // Two by two pixels with four bytes each make the 16 bytes the bitmap needs.
  pixels.rgba.assign(16, 0xFF);
  const auto image = platform::UIImage::imageWithBitmap(pixels);
  ASSERT_TRUE(image);
  logic_->trackCrossPlatformResolutionEvent(270, platform::Date(2000), image);
  // The encoding runs on the global queue.
  while (store_.workable->operationCount() == 0) std::this_thread::yield();
  ASSERT_EQ(store_.workable->operationCount(), 1u) << "stored while the app is inactive";
  const auto& request = stored()[0];
  // With an image supplied, the event goes straight to the store together with the encoded
  // picture. The size beside it is still the window's 390 by 844 and not the 2 by 2 of the image.
  EXPECT_TRUE(request.imageData && !request.imageData->empty());
  EXPECT_EQ(request.viewMetadata.width(), 390);
  EXPECT_EQ(request.viewMetadata.height(), 844);
  const auto event = std::dynamic_pointer_cast<ResolutionEvent>(request.event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->orientation(), 270);
  EXPECT_EQ(event->startTime().timeIntervalSince1970(), 2000);
}

TEST_F(OrientationCapture, ACrossPlatformResolutionFromAWorkerIsRecordedOnMain) {
  // The worker is joined before the first check, so the empty list shows that the call really
  // deferred its work and was not merely slow. The drain then runs that work on the main thread.
  std::thread layer(
      [this] { logic_->trackCrossPlatformResolutionEvent(90, platform::Date(77), nullptr); });
  layer.join();
  EXPECT_TRUE(tracker_->captures.empty()) << "nothing on the worker";
  platform::drainMainQueue();
  ASSERT_TRUE(lastResolution());
  EXPECT_EQ(lastResolution()->orientation(), 90);
  // The date given on the worker survives the change of thread, so the delay until the main queue
  // runs does not move the event's time.
  EXPECT_EQ(tracker_->captures.back().startTime, 77);
}

}  // namespace screen_change_capture_test
}  // namespace qvx::replay
