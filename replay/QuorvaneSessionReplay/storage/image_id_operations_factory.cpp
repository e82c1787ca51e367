/*
 * Turns either kind of reference count request into one GetAllStoredImagesIdsOperation, which
 * differs only in whether it is given a screenshot id.
 */
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"

#include <optional>
#include <type_traits>

namespace qvx::replay {

static_assert(OperationFactory<ImageIdOperationsFactory>);

std::shared_ptr<AsyncOperation> ImageIdOperationsFactory::makeOperation(ImageIdOperationsType kind) {
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        // Stays empty for GetAll, so nothing restricts the count; a GetAllByImageId request for
        // "ab12" fills it with "ab12".
        std::optional<std::string> screenshotId;
        if constexpr (std::is_same_v<Work, ImageIdOperationsType::GetAllByImageId>) {
          screenshotId = std::move(work.screenshotId);
        }
        return std::make_shared<GetAllStoredImagesIdsOperation>(
            eventOperationFactory_, screenshotJobOperationFactory_, dbQueryFactory_,
            std::move(screenshotId), std::move(work.onSuccess), std::move(work.onErrors));
      },
      std::move(kind.value()));
}

}  // namespace qvx::replay
