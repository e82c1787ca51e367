/*
 * Turns a request value into an operation on screenshot jobs. makeOperation opens the request's
 * variant, and the branch compiled for the held case moves its data and handlers into a new
 * operation. Four cases build theirs on the spot over the jobs repository; the store case goes
 * through storeScreenshotJobs, which hands over this factory and the one for session images
 * instead.
 */
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"

#include <type_traits>

namespace qvx::replay {

static_assert(OperationFactory<ScreenshotJobOperationFactory>);

std::shared_ptr<AsyncOperation> ScreenshotJobOperationFactory::makeOperation(
    ScreenshotJobOperationType kind) {
  using Kind = ScreenshotJobOperationType;
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, Kind::Get>) {
          return std::make_shared<GetScreenshotJobsOperation>(
              screenshotJobsRepository_, std::move(work.screenshotId), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::GetAll>) {
          // The missing id is what sets GetAll apart from Get, as both build the same operation
          // type.
          return std::make_shared<GetScreenshotJobsOperation>(
              screenshotJobsRepository_, std::nullopt, std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::Save>) {
          return std::make_shared<SaveScreenshotJobsOperation>(
              screenshotJobsRepository_, std::move(work.screenshotJobs), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::Store>) {
          return storeScreenshotJobs(std::move(work.session), std::move(work.screenshotJobs),
                                     std::move(work.completion));
        } else {
          // A sixth case added without a branch of its own stops the build here instead of being
          // treated as a removal.
          static_assert(std::is_same_v<Work, Kind::Remove>);
          return std::make_shared<RemoveScreenshotJobsOperation>(
              screenshotJobsRepository_, std::move(work.screenshotJobs), std::move(work.onSuccess),
              std::move(work.onError));
        }
      },
      std::move(kind.value()));
}

std::shared_ptr<StoreScreenshotJobsOperation> ScreenshotJobOperationFactory::storeScreenshotJobs(
    std::shared_ptr<Session> session, std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs,
    StoreScreenshotJobsOperation::CompletionHandler completion) {
  // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the factory, so a factory
  // built on the stack can serve the other four cases but not this one.
  return std::make_shared<StoreScreenshotJobsOperation>(
      std::move(session), std::move(screenshotJobs), shared_from_this(),
      sessionImageOperationFactory_, std::move(completion));
}

}  // namespace qvx::replay
