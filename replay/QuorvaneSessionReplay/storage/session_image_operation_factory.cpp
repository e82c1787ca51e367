/*
 * Builds either the operation that reads a visit's images or the one that saves a single image.
 * makeOperation picks the branch by the case the request holds and gives the new operation the
 * images repository, the log manager and the request's own data and handlers.
 */
#include "replay/QuorvaneSessionReplay/storage/session_image_operation_factory.h"

#include <type_traits>

namespace qvx::replay {

static_assert(OperationFactory<SessionImageOperationFactory>);

std::shared_ptr<AsyncOperation> SessionImageOperationFactory::makeOperation(
    SessionImageOperationType kind) {
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, SessionImageOperationType::GetAll>) {
          return std::make_shared<GetSessionImagesOperation>(
              sessionImagesRepository_, logManager_, std::move(work.visitId),
              std::move(work.onSuccess), std::move(work.onError));
        } else {
          static_assert(std::is_same_v<Work, SessionImageOperationType::Save>);
          // The image goes before the log manager here, while the read operation above takes the
          // log manager second.
          return std::make_shared<SaveSessionImageOperation>(
              sessionImagesRepository_, std::move(work.sessionImage), logManager_,
              std::move(work.onSuccess), std::move(work.onError));
        }
      },
      std::move(kind.value()));
}

}  // namespace qvx::replay
