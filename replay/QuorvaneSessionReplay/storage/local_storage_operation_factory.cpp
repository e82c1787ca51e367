/*
 * Maps each kind of local storage request to the operation that carries it out, moving the
 * request's data and handlers into it. Operations that touch the screenshot folder directly
 * receive the storage manager, while those composed of further storage steps receive this factory,
 * so that they can make those steps themselves. Nothing is started here: the caller gets the
 * operation and decides when it runs.
 */
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"

#include <type_traits>

#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"

namespace qvx::replay {

// Fails the build here, and not at some distant use, when the class stops meeting the
// OperationFactory concept.
static_assert(OperationFactory<LocalStorageOperationFactory>);

std::shared_ptr<AsyncOperation> LocalStorageOperationFactory::makeOperation(
    LocalStorageOperationType kind) {
  using Kind = LocalStorageOperationType;
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        // The branch is chosen at compile time for each request type, so a branch may name fields
        // that only its own type has, such as data and identifier here.
        if constexpr (std::is_same_v<Work, Kind::Write>) {
          return std::make_shared<WriteDataOperation>(
              localStorageManager_, std::move(work.data), std::move(work.identifier),
              std::move(work.onSuccess), std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::StoreScreenshot>) {
          // shared_from_this needs the factory to be owned by a shared pointer already; on a
          // factory held any other way it throws std::bad_weak_ptr. The same holds for Purge,
          // Clean and FreeUpSpace.
          return std::make_shared<StoreScreenshotOperation>(
              shared_from_this(), logManager_, std::move(work.imageData),
              std::move(work.screenshotId), std::move(work.onSuccess), std::move(work.onErrors));
        } else if constexpr (std::is_same_v<Work, Kind::Purge>) {
          // The sessions go last, after both handlers, in Purge as in Clean.
          return std::make_shared<PurgeSessionsOperation>(
              sessionFactory_, eventsFactory_, shared_from_this(), std::move(work.onSuccess),
              std::move(work.onErrors), std::move(work.sessions));
        } else if constexpr (std::is_same_v<Work, Kind::Clean>) {
          return std::make_shared<CleanSessionsOperation>(sessionFactory_, shared_from_this(),
                                                          std::move(work.onSuccess),
                                                          std::move(work.onErrors),
                                                          std::move(work.sessions));
        } else if constexpr (std::is_same_v<Work, Kind::FreeUpSpace>) {
          return std::make_shared<FreeUpSpaceOperation>(
              currentSessionDataSource_, sessionFactory_, eventsFactory_, shared_from_this(),
              reasonsFactory_, std::move(work.imageData), std::move(work.onResult),
              std::move(work.onErrors));
        } else if constexpr (std::is_same_v<Work, Kind::CanScreenshotFit>) {
          // Takes a result handler alone: this request has no error handler to pass on.
          return std::make_shared<CheckScreenshotCanFitOperation>(
              localStorageManager_, std::move(work.imageData), std::move(work.onResult));
        } else if constexpr (std::is_same_v<Work, Kind::PurgeScreenshots>) {
          return std::make_shared<PurgeScreenshotsOperation>(
              localStorageManager_, imageIdOperationsFactory_, std::move(work.onSuccess),
              std::move(work.onErrors));
        } else {
          // Guards the final branch: a request type added to the variant without a branch of its
          // own stops the build instead of being treated as RemoveAll, which deletes every
          // screenshot.
          static_assert(std::is_same_v<Work, Kind::RemoveAll>);
          return std::make_shared<RemoveAllScreenshotsOperation>(
              localStorageManager_, std::move(work.onSuccess), std::move(work.onError));
        }
      },
      std::move(kind.value()));
}

}  // namespace qvx::replay
