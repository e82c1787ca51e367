/*
 * Pairs a block with an atomic flag that perform() reads just before the call, so cancel() may
 * come from another thread.
 */
#include "platform/dispatch/dispatch_work_item.h"

namespace platform {

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}

std::shared_ptr<DispatchWorkItem> DispatchWorkItem::make(std::function<void()> block) {
  return std::make_shared<DispatchWorkItem>(std::move(block));
}

void DispatchWorkItem::perform() {
  // Calling an empty std::function would throw.
  if (cancelled_.load() || !block_) return;
  block_();
}

void DispatchWorkItem::cancel() {
  cancelled_.store(true);
}

bool DispatchWorkItem::isCancelled() const {
  return cancelled_.load();
}

}  // namespace platform
