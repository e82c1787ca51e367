#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/values/date.h"

namespace platform {
class NSError;
class NSException;
}  // namespace platform

namespace qvx {

class QVXAgentBehaviour;
class QVXMeasurement;

// Status codes of the classic core's action operations.
enum QVXActionStatus : int32_t {
  QVXActionStatusDone = 2,
  QVXActionStatusNotDone = 1,
  QVXActionStatusTreeFull = -1,
  QVXActionStatusNoRecord = -4,
  QVXActionStatusInvalid = -5,
  QVXActionStatusAlreadyLeft = -6,
  QVXActionStatusAlreadyCancelled = -7,
  QVXActionStatusTruncated = -9,
};

// The action that a new piece of work (a web request) belongs to. Nothing filled: tag 0,
// sequence -1. A lifecycle action's tag is negated.
class QVXTagInfo final : public QVXSessionIdentification {
 public:
  QVXTagInfo() : QVXSessionIdentification(QVXSessionIdentification::empty()) {}
  int32_t tagId() const { return tagId_; }
  void setTagId(int32_t value) { tagId_ = value; }

 private:
  int32_t tagId_ = 0;
};

// A named, timed unit of user activity. User and automatic actions own one measurement, completed
// and queued for the store when they are left; lifecycle actions have none. Actions form trees of
// at most ten levels and 200 items.
//
// Locks, all taken from a parent down to its children: `childActionsLock_` (the open children),
// the root's `budgetLock_` (tree budget, taken alone), `objectLock_` (lifecycle children and every
// keep-the-later-time update), `webRequestIdsLock_`. An action ends once: open -> left or
// cancelled is one atomic step.
class QVXAction : public std::enable_shared_from_this<QVXAction> {
 public:
  using Ptr = std::shared_ptr<QVXAction>;
  using Text = std::optional<std::string>;
  using OptionalDate = std::optional<platform::Date>;

  static constexpr int32_t kMaxTreeSize = ClassicRoadLimits::maxActionTreeCount;

  // ---- Opening and ending user actions ----
  static Ptr enterActionWithName(const Text& name);
  // A child of the parent; a root action (with -5 "Invalid parent action") when the parent is
  // missing or left.
  static Ptr enterActionWithName(const Text& name, const Ptr& parentAction);
  static Ptr integrateActionWithName(const Text& name);
  // Deletes the records of each action in order; the last result (-4 for none).
  static int32_t deleteMeasurementsForCancelledActions(const std::vector<Ptr>& actions);
  static std::shared_ptr<QVXAgentBehaviour> agentBehaviour();
  // Replaces the permission object read on first use (tests).
  static void setAgentBehaviour(std::shared_ptr<QVXAgentBehaviour> behaviour);

  int32_t leaveAction() { return leaveActionIncludingAutoUserActions(false); }
  int32_t leaveActionIncludingAutoUserActions(bool includeAutoUserActions);
  // Cancels the action and its open children; their records are deleted in the background.
  int32_t cancelAction();
  // As cancelAction, deleting on the calling thread; answers the deletion's result.
  int32_t cancelActionInternal();
  int32_t markCancelledCollecting(std::vector<Ptr>& cancelled);
  int32_t deleteCancelledActionMeasurements();

  // ---- Tree and times ----
  uint32_t parentTreeDepth() const;
  Ptr getRoot();
  // Takes one item of the tree's budget; a refusal is counted on the root.
  bool incrementTreeSizeIfAllowed();
  bool addChild(const Ptr& child);
  void removeChild(const Ptr& child, const OptionalDate& stopTime);
  // Keeps the later of latestChildStoptime and the date.
  void setEndTime(const OptionalDate& date);
  void internalChildIsLeaving(const Ptr& child, bool childIsOK);
  void internalLeaveUpdateExternals(bool recordQueued);
  OptionalDate getRealReferenceTimestamp() const;
  int32_t parentTagId() const;
  std::string description() const;
  // The description written onto the end of `out` ("%@" appends it so).
  void describeInto(std::string& out) const;

  // ---- Reporting inside the action ----
  int32_t reportEventWithName(const Text& name);
  int32_t reportValueWithName(const Text& name, int64_t intValue);
  int32_t reportValueWithName(const Text& name, double doubleValue);
  int32_t reportValueWithName(const Text& name, const Text& stringValue);
  int32_t reportErrorWithName(const Text& name, int32_t errorValue);
  int32_t reportErrorWithName(const Text& name, const platform::NSException& exception);
  int32_t reportErrorWithName(const Text& name, const platform::NSError& error);
  int32_t reportExternalErrorForPlatformType(uint64_t platformType, const Text& errorName,
                                             const Text& errorValue, const Text& reason,
                                             const Text& stacktrace);
  // An error code under this action, not forwarded to the event pipeline.
  int32_t internalReportError(const Text& name, int32_t errorValue);

  // ---- Reporting outside any action (the class-level forms) ----
  static int32_t classReportErrorWithName(const Text& name, int32_t errorValue);
  static int32_t classReportErrorWithName(const Text& name, const platform::NSException& exception);
  static int32_t classReportErrorWithName(const Text& name, const platform::NSError& error);
  static int32_t classInternalReportError(const Text& name, int32_t errorValue);
  static int32_t reportErrorInternalName(const Text& name, int32_t errorValue,
                                         int32_t parentActionTag, bool forwardToThirdGen);
  static int32_t classReportExternalErrorForPlatformType(uint64_t platformType,
                                                         const Text& errorName,
                                                         const Text& errorValue, const Text& reason,
                                                         const Text& stacktrace);
  static int32_t reportExternalCrashForPlatformType(uint64_t platformType, const Text& crashName,
                                                    const Text& reason, const Text& stacktrace);
  static int32_t reportExternalError(const Text& name, const Text& errorValue, const Text& reason,
                                     const Text& stacktrace, int32_t parentId,
                                     const OptionalDate& referenceTimeStamp, uint64_t visitorId,
                                     int32_t sessionId, const std::string& technologyType);
  // 2 when errors may be reported now, else 1.
  static int32_t canReportError();
  // 1 "j", 2 "x", 3 "d", anything else "c".
  static std::string platformToTechnologyType(uint64_t platformType);

  // ---- Web requests inside the action ----
  int32_t webRequestCount();
  void addWebRequestId(uint32_t requestId);
  bool setStartTime(const platform::Date& date, uint32_t ifWrappingRequestId);
  bool setWebRequestEndTime(const platform::Date& date, uint32_t requestId);
  std::string getTagForURL(const std::string& url);

  // ---- Automatic and lifecycle actions ----
  static Ptr enterInternalActionWithName(const Text& name, const OptionalDate& startTime,
                                         bool lifecycleFlag, bool delayTimeout,
                                         uint32_t actionGroup);
  static Ptr enterLifecycleActionWithControllerName(const Text& controllerName,
                                                    const Ptr& parentAction);
  int32_t leaveInternalAction();
  void discardInternalAction();
  int32_t leaveLifecycleActionWithEndTime(const OptionalDate& endTime);
  void addLifecycleChild(const Ptr& child);
  void removeLifecycleChild(const Ptr& child, const OptionalDate& endTime);
  bool hasActiveLifecycle();
  bool isDelayedTimeout() const { return delayTimeout_.load(); }
  void resetDelayedTimeout();
  double getDelayedTimeoutInterval() const { return delayedTimeoutInterval_.load(); }
  void incrementDelayedTimeoutInterval(double seconds);
  // lifecycleEndTime when set, else the record's start.
  OptionalDate getStartTime();
  void setName(const Text& name);

  // ---- Accessors ----
  std::string getName() const;
  Text filteredName() const;
  void setFilteredName(const Text& name);
  Ptr getParentAction() const;
  Ptr parentAction() const { return getParentAction(); }
  std::shared_ptr<QVXMeasurement> actionMeasurement() const;
  std::shared_ptr<QVXMeasurement> measurement() const { return actionMeasurement(); }
  void setMeasurement(std::shared_ptr<QVXMeasurement> measurement);
  std::optional<int32_t> threadId() const;
  OptionalDate referenceTimestamp() const;
  OptionalDate latestChildStoptime() const;
  OptionalDate lifecycleEndTime() const;
  std::vector<Ptr> childActions() const;
  std::vector<Ptr> lifecycleActions() const;
  int32_t tagId() const { return tagId_; }
  int32_t totalTreeSize() const;
  int32_t droppedActionsNumber() const;
  uint32_t actionGroup() const { return actionGroup_; }
  bool left() const { return endState_.load() == EndState::left; }
  bool cancelled() const { return endState_.load() == EndState::cancelled; }
  bool isEmpty() const;
  bool createdForLifecycle() const { return createdForLifecycle_; }

  QVXAction(const QVXAction&) = delete;
  QVXAction& operator=(const QVXAction&) = delete;
  // Use the enter operations; public for make_shared.
  QVXAction();

 private:
  enum class EndState : int { open, left, cancelled };
  // Moves open -> `to`; false (nothing changed) when the action had already ended.
  bool beginEnd(EndState to);
  int32_t alreadyEndedStatus() const;
  // Ends the open children from a snapshot, last-opened first, then clears the list.
  template <class End>
  void endChildren(End end);
  // Session and reference time of records reported inside this action.
  std::shared_ptr<QVXSessionIdentificationProtocol> recordSession() const;
  // Completes the record with its stop time and queues it.
  void completeAndQueue(const platform::Date& stop);
  // Builds a record inside this action (after the run, left, name and budget checks) and queues
  // it; `kind` non-null logs the refusal of a full tree.
  template <class Build>
  int32_t reportInside(const Text& name, const char* kind, Build build);
  static Ptr makeAction(const Text& filteredName);

  mutable std::recursive_mutex childActionsLock_;
  std::vector<Ptr> childActions_;
  mutable std::recursive_mutex objectLock_;
  OptionalDate latestChildStoptime_;
  OptionalDate lifecycleEndTime_;
  std::vector<Ptr> lifecycleActions_;
  bool empty_ = true;
  mutable std::mutex budgetLock_;
  int32_t totalTreeSize_ = 1;
  int32_t droppedActionsNumber_ = 0;
  mutable std::mutex webRequestIdsLock_;
  std::optional<std::vector<uint32_t>> webRequestIds_;
  // The object-valued properties, each read and written whole.
  mutable std::mutex propertyLock_;
  Ptr parentAction_;
  OptionalDate referenceTimestamp_;
  Text filteredName_;
  std::optional<int32_t> threadId_;
  std::shared_ptr<QVXMeasurement> measurement_;

  std::atomic<EndState> endState_{EndState::open};
  std::atomic<bool> delayTimeout_{false};
  std::atomic<double> delayedTimeoutInterval_{0.0};
  bool createdForLifecycle_ = false;
  int32_t tagId_ = 0;
  uint32_t actionGroup_ = 0;
};

}  // namespace qvx
