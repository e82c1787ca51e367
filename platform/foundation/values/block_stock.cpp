#include "platform/foundation/values/block_stock.h"

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace platform {

#if defined(__SANITIZE_ADDRESS__)
#define QVX_BLOCK_STOCK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVX_BLOCK_STOCK 0
#endif
#endif
#ifndef QVX_BLOCK_STOCK
#define QVX_BLOCK_STOCK 1
#endif

namespace stock_detail {
namespace {

// Size classes of 16 bytes up to 256 bytes; a thread keeps at most 1024 blocks of a class (about
// 110 KiB for dictionary entries) and moves the rest to the depot in batches of 256. The depot
// keeps at most eight batches of a class; the rest go back to the general allocator.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 16;
constexpr std::uint32_t kKeptPerClass = 1024;
constexpr std::uint32_t kBatch = 256;
constexpr std::size_t kDepotBatches = 8;

struct FreeBlock {
  FreeBlock* next;
};

// Each batch is kBatch blocks linked through `next`, kept by its first block.
struct Depot {
  std::mutex mutex;
  FreeBlock* batches[kClasses][kDepotBatches] = {};
  std::size_t counts[kClasses] = {};
};

Depot& depot() {
  // Never freed: threads may return blocks during exit. Held across fork, as the general
  // allocator's own locks are, so that a forked child finds it unlocked and whole.
  static Depot* d = [] {
    auto* made = new Depot;
    pthread_atfork([] { depot().mutex.lock(); }, [] { depot().mutex.unlock(); },
                   [] { depot().mutex.unlock(); });
    return made;
  }();
  return *d;
}

// Hands a batch to the depot; false when it is full.
bool depositBatch(std::size_t c, FreeBlock* head) {
  Depot& d = depot();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.counts[c] == kDepotBatches) return false;
  d.batches[c][d.counts[c]++] = head;
  return true;
}

// A batch from the depot, or null.
FreeBlock* withdrawBatch(std::size_t c) {
  Depot& d = depot();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.counts[c] == 0) return nullptr;
  return d.batches[c][--d.counts[c]];
}

struct BlockStock {
  FreeBlock* heads[kClasses] = {};
  std::uint32_t counts[kClasses] = {};
  ~BlockStock();
};

// Set once the thread's stock is gone (thread exit): later frees of that thread, such as those of
// dictionaries destroyed after it, go straight to the general allocator.
thread_local bool stockGone = false;
thread_local BlockStock stock;

BlockStock::~BlockStock() {
  stockGone = true;
  for (std::size_t c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = heads[c]) {
      heads[c] = block->next;
      ::operator delete(block);
    }
    counts[c] = 0;
  }
}

// Moves the first kBatch blocks of a full class to the depot, or frees them when it is full.
void spill(BlockStock& s, std::size_t c) {
  FreeBlock* head = s.heads[c];
  FreeBlock* last = head;
  for (std::uint32_t i = 1; i < kBatch; ++i) last = last->next;
  s.heads[c] = last->next;
  s.counts[c] -= kBatch;
  last->next = nullptr;
  if (depositBatch(c, head)) return;
  while (head != nullptr) {
    FreeBlock* next = head->next;
    ::operator delete(head);
    head = next;
  }
}

}  // namespace

void* takeBlock(std::size_t size) {
  const std::size_t c = (size - 1) / kGrain;
  if (c >= kClasses) return ::operator new(size);
  if (QVX_BLOCK_STOCK && !stockGone) {
    BlockStock& s = stock;
    if (s.heads[c] == nullptr) {
      if (FreeBlock* batch = withdrawBatch(c)) {
        s.heads[c] = batch;
        s.counts[c] = kBatch;
      }
    }
    if (FreeBlock* block = s.heads[c]) {
      s.heads[c] = block->next;
      --s.counts[c];
      return block;
    }
  }
  return ::operator new((c + 1) * kGrain);
}

void returnBlock(void* block, std::size_t size) noexcept {
  const std::size_t c = (size - 1) / kGrain;
  if (c >= kClasses) {
    ::operator delete(block);
    return;
  }
  if (QVX_BLOCK_STOCK && !stockGone) {
    BlockStock& s = stock;
    if (s.counts[c] == kKeptPerClass) spill(s, c);
    s.heads[c] = ::new (block) FreeBlock{s.heads[c]};
    ++s.counts[c];
    return;
  }
  ::operator delete(block);
}

}  // namespace stock_detail

}  // namespace platform
