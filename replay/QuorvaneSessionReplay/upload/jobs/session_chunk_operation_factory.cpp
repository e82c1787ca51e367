/*
 * Turns a request value into the operation that carries it out. makeOperation visits the variant
 * inside the request and selects a branch by the type it holds. Each branch moves the request's
 * own pointers, data and handlers into a new operation and adds the collaborators which that
 * operation needs from the factory. Two branches also pass the factory itself through
 * shared_from_this(), so a shared_ptr must already own it when they run.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"

#include <string>
#include <type_traits>

#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/time_checker.h"

namespace qvx::replay {

static_assert(OperationFactory<SessionChunkOperationFactory>);

// The request is taken by value, so the branches may empty it through the non-const value(); a
// caller that passed a copy keeps its own request intact.
std::shared_ptr<AsyncOperation> SessionChunkOperationFactory::makeOperation(
    SessionChunkOperationType kind) {
  return std::visit(
      [this](auto& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        // The branches build different classes; the lambda's explicit return type gives std::visit
        // the single result type it requires.
        if constexpr (std::is_same_v<Work, SessionChunkOperationType::CreateSessionChunk>) {
          return std::make_shared<CreateSessionChunkOperation>(
              std::move(work.session), logOperationFactory_, trackingConfigurationDataSource_,
              std::move(work.onCompletion));
        } else if constexpr (std::is_same_v<Work, SessionChunkOperationType::GenerateSyncJob>) {
          // Built before the call below because it reads the session that the call moves away, and
          // the order in which arguments are evaluated is not fixed.
          std::string logDataJson = dataJsonLogText(work.session ? work.session->visitId() : VisitId{});
          return std::make_shared<GenerateSyncJobOperation>(
              std::move(work.session), std::move(work.serializedData), beaconSerializer_,
              trackingConfigurationDataSource_, sessionReplayFlags_, std::move(work.onSuccess),
              std::move(work.onError), std::move(logDataJson), "----");
        } else if constexpr (std::is_same_v<Work, SessionChunkOperationType::Process>) {
          // Starts from an empty JobsInfo, and passes this factory on for the operation's further
          // requests.
          return std::make_shared<ProcessSessionOperation>(
              std::move(work.session), JobsInfo{}, eventOperationFactory_, shared_from_this(),
              std::move(work.onCompletion));
        } else if constexpr (std::is_same_v<Work,
                                            SessionChunkOperationType::CreateScreenshotJobs>) {
          return std::make_shared<CreateScreenshotJobsFromSessionChunkOperation>(
              std::move(work.session), std::move(work.sessionChunk), std::move(work.onCompletion));
        } else {
          // Reached for SyncCurrentSession, the one case left. A case added to the variant also
          // lands here unless it gets a branch of its own above.
          return std::make_shared<SyncCurrentSessionOperation>(
              currentSessionDataSource_, std::make_shared<TimeChecker>(),
              trackingConfigurationDataSource_, shared_from_this(), sessionOperationFactory_,
              syncBeaconDataJobOperationFactory_, syncScreenshotJobsOperationFactory_,
              screenshotJobOperationFactory_, beaconDataJobOperationFactory_,
              eventOperationFactory_, std::move(work.onSuccess), std::move(work.onErrors));
        }
      },
      kind.value());
}

}  // namespace qvx::replay
