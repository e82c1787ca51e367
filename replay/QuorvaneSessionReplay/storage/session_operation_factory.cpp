/*
 * Maps a request on stored sessions to the operation that carries it out. makeOperation visits the
 * request's variant and passes each operation the held data and handlers plus the dependencies
 * that kind needs. Most cases need the sessions repository; trimming, end-time updates and the
 * removal of invalid sessions are given other factories to work through instead.
 */
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"

#include <type_traits>

namespace qvx::replay {

static_assert(OperationFactory<SessionOperationFactory>);

std::shared_ptr<AsyncOperation> SessionOperationFactory::makeOperation(SessionOperationType kind) {
  // kind is this call's own object, so moving its variant into std::visit makes work an rvalue
  // reference and lets the branches move lists and handlers out. decay_t strips that reference;
  // without it no is_same_v test would match.
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, SessionOperationType::GetAll>) {
          // Goes through the virtual getAllSessions, so an override there also changes what this
          // case builds.
          return getAllSessions(std::move(work.exceptVisitIds), std::move(work.onSuccess),
                                std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SessionOperationType::Save>) {
          return std::make_shared<SaveSessionsOperation>(
              sessionsRepository_, std::move(work.sessions), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SessionOperationType::Remove>) {
          return std::make_shared<RemoveSessionsOperation>(
              sessionsRepository_, std::move(work.visitIds), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SessionOperationType::RemoveAll>) {
          return std::make_shared<RemoveAllSessionsOperation>(
              sessionsRepository_, std::move(work.exceptVisitIds), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SessionOperationType::Trim>) {
          // Trimming works on events, so it gets the event operation factory and no sessions
          // repository.
          return std::make_shared<TrimSessionOperation>(std::move(work.session), logManager_,
                                                        eventOperationFactory_,
                                                        std::move(work.onSuccess),
                                                        std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, SessionOperationType::UpdateSessionsEndTime>) {
          // Hands over an owning pointer to this factory; throws std::bad_weak_ptr if no
          // shared_ptr owns it.
          return std::make_shared<UpdateSessionEndTimeOperation>(
              std::move(work.sessions), shared_from_this(), std::move(work.onSuccess),
              std::move(work.onError));
        } else {
          // The else branch takes whatever is left, so this check makes a newly added case fail
          // the build until it has its own branch.
          static_assert(std::is_same_v<Work, SessionOperationType::RemoveInvalid>);
          // The optional crash list is passed on as it came, so the operation can still tell no
          // list from an empty one.
          return std::make_shared<RemoveInvalidSessionsOperation>(
              std::move(work.crashedVisitIds), std::move(work.sessions), trackingConfiguration_,
              shared_from_this(), reasonsOperationFactory_, std::move(work.onSuccessHandler),
              std::move(work.onErrorHandler));
        }
      },
      std::move(kind.value()));
}

std::shared_ptr<GetAllSessionsOperation> SessionOperationFactory::getAllSessions(
    std::vector<VisitId> except, GetAllSessionsOperation::SuccessHandler onSuccess,
    GetAllSessionsOperation::ErrorHandler onError) {
  return std::make_shared<GetAllSessionsOperation>(sessionsRepository_, std::move(except),
                                                   logManager_, std::move(onSuccess),
                                                   std::move(onError));
}

}  // namespace qvx::replay
