#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

namespace stock_detail {
// Blocks of up to 256 bytes. Each thread keeps a bounded stock of the blocks it freed and hands
// them out again before it asks the general allocator: events and their dictionaries are built on
// app threads, copied and dropped on queues at a high rate, and the stock turns that into list
// operations. Beyond its stock a thread moves blocks in batches to a depot shared by all threads,
// which a thread with none left draws from: without the depot each block went back into the
// building thread's heap, whose lock the builder then held against the queue. Under
// AddressSanitizer the stock is off, so every block goes through the checked allocator.
void* takeBlock(std::size_t size);
void returnBlock(void* block, std::size_t size) noexcept;
}  // namespace stock_detail

// An allocator of single objects from the block stock (arrays go to the general allocator).
template <class T>
struct StockAllocator {
  using value_type = T;

  StockAllocator() noexcept = default;
  template <class U>
  StockAllocator(const StockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    // Checked here, where T is complete: a map names the allocator while its entry type is not yet.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T*>(stock_detail::takeBlock(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    stock_detail::returnBlock(p, sizeof(T));
  }
  template <class U>
  bool operator==(const StockAllocator<U>&) const noexcept {
    return true;
  }
};

// A shared object whose one block (object and counts) comes from the stock: for objects made on
// one thread and released on another, as events are.
template <class T, class... Args>
std::shared_ptr<T> makeStockShared(Args&&... args) {
  return std::allocate_shared<T>(StockAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace platform
