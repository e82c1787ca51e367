/*
 * Describes the sending of a reason beacon as a value and declares the factory that turns such a
 * value into an operation. A caller builds a kind with ReasonsOperationType::send(), passes it to
 * makeOperation() and gets an operation that it still has to start or queue. The factory shares
 * ownership of the collaborators given to its constructor. Together the two types have the shape
 * the OperationFactory concept asks for.
 */
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reason.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Declarations are enough here: the header only stores and passes shared pointers to these
// classes, which may point to incomplete types.
class BeaconSerializerTagProtocol;
class SendBeaconOperationFactory;
class Session;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// The reason beacons that ReasonsOperationFactory builds.
class ReasonsOperationType : public OperationType {
 public:
  using SuccessHandler = std::function<void()>;
  using FailureHandler = std::function<void(const ReplayError&)>;

  // Sends one reason beacon for the session, dated `eventTime`; exactly one callback is called,
  // within the run.
  struct Send {
    Reason reason;
    // Shared, so the session stays alive for as long as this case does.
    std::shared_ptr<Session> session;
    // Given by the caller, so the beacon's date does not depend on when the operation gets to run.
    platform::Date eventTime;
    SuccessHandler onSuccess;
    FailureHandler onFailure;
  };

  using Case = std::variant<Send>;

  explicit ReasonsOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable form lets whoever owns the kind move the session and closures out instead of
  // copying them.
  Case& value() { return case_; }

  static ReasonsOperationType send(Reason reason, std::shared_ptr<Session> session,
                                   platform::Date eventTime, SuccessHandler onSuccess,
                                   FailureHandler onFailure) {
    return ReasonsOperationType(Send{reason, std::move(session), eventTime, std::move(onSuccess),
                                     std::move(onFailure)});
  }

 private:
  // With one alternative, std::get<Send>(value()) reaches the case; code that visits the variant
  // must handle each alternative added later.
  Case case_;
};

// Makes the operations that send the reasons why data was dropped (SendReasonOperation).
class ReasonsOperationFactory {
 public:
  using OperationKind = ReasonsOperationType;

  ReasonsOperationFactory(std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
                          std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
                          std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
                          std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : beaconSerializer_(std::move(beaconSerializer)),
        sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
        trackingConfiguration_(std::move(trackingConfiguration)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // Virtual like makeOperation(), so a subclass can build other operations and still be destroyed
  // through this base.
  virtual ~ReasonsOperationFactory() = default;

  // Deleting the copies also suppresses the implicit moves, so a factory is handed around by
  // reference or pointer.
  ReasonsOperationFactory(const ReasonsOperationFactory&) = delete;
  ReasonsOperationFactory& operator=(const ReasonsOperationFactory&) = delete;

  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<SendBeaconOperationFactory>& sendBeaconOperationFactory() const {
    return sendBeaconOperationFactory_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfiguration() const {
    return trackingConfiguration_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(ReasonsOperationType kind);

 private:
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
