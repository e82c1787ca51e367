#include "platform/uikit/pixel_buffers.h"

#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dispatch/timer_scheduler.h"
#include "platform/time/clock.h"

namespace platform {

namespace {

struct KeptBuffer {
  std::vector<std::uint8_t> buffer;
  std::uint64_t givenAt = 0;  // machine time
};

struct KeptBuffers {
  std::mutex lock;
  std::vector<KeptBuffer> buffers;  // oldest first
  std::size_t bytes = 0;
  bool trimScheduled = false;  // a deadline is set for the oldest buffer
};

KeptBuffers& kept() {
  static auto* store = new KeptBuffers();  // never destroyed: images may die after exit begins
  return *store;
}

std::uint64_t keepTime() {
  static const std::uint64_t time = secondsToMachTime(kKeptPixelBufferSeconds);
  return time;
}

void trimKeptBuffers();

// Without a deadline (no memory for it) the buffers stay until the next give sets one.
void scheduleTrim(std::uint64_t at) noexcept {
  try {
    scheduleDispatchAction(at, &trimKeptBuffers);
  } catch (...) {
    std::lock_guard guard(kept().lock);
    kept().trimScheduled = false;
  }
}

// Frees the buffers kept too long; sets the next deadline while some are left.
void trimKeptBuffers() {
  std::vector<KeptBuffer> dropped;  // freed outside the lock
  std::optional<std::uint64_t> next;
  {
    auto& store = kept();
    std::lock_guard guard(store.lock);
    const std::uint64_t now = machTimeNow();
    // Given in time order: the expired ones lead.
    auto firstKept = store.buffers.begin();
    while (firstKept != store.buffers.end() && firstKept->givenAt + keepTime() <= now) {
      store.bytes -= firstKept->buffer.capacity();
      ++firstKept;
    }
    dropped.assign(std::make_move_iterator(store.buffers.begin()),
                   std::make_move_iterator(firstKept));
    store.buffers.erase(store.buffers.begin(), firstKept);
    if (store.buffers.empty()) {
      store.trimScheduled = false;
    } else {
      next = store.buffers.front().givenAt + keepTime();
    }
  }
  if (next) scheduleTrim(*next);
}

}  // namespace

std::vector<std::uint8_t> takePixelBuffer(std::size_t bytes) {
  std::vector<std::uint8_t> buffer;
  if (bytes >= kSmallestKeptPixelBuffer) {
    auto& store = kept();
    std::lock_guard guard(store.lock);
    // The smallest buffer that holds `bytes` without growing.
    auto best = store.buffers.end();
    for (auto it = store.buffers.begin(); it != store.buffers.end(); ++it) {
      if (it->buffer.capacity() >= bytes &&
          (best == store.buffers.end() || it->buffer.capacity() < best->buffer.capacity())) {
        best = it;
      }
    }
    if (best != store.buffers.end()) {
      store.bytes -= best->buffer.capacity();
      buffer = std::move(best->buffer);
      store.buffers.erase(best);
    }
  }
  // Growing within the capacity writes only the bytes added; shrinking writes none.
  buffer.resize(bytes);
  return buffer;
}

void givePixelBuffer(std::vector<std::uint8_t>&& buffer) noexcept {
  const std::size_t bytes = buffer.capacity();
  if (bytes < kSmallestKeptPixelBuffer || bytes > kKeptPixelBytes) return;
  std::vector<KeptBuffer> dropped;  // freed outside the lock
  std::optional<std::uint64_t> trimAt;
  {
    auto& store = kept();
    std::lock_guard guard(store.lock);
    // Room for the new buffer is made first, so keeping it cannot fail.
    try {
      dropped.reserve(kKeptPixelBuffers);
      store.buffers.reserve(kKeptPixelBuffers);
    } catch (...) {
      return;
    }
    while (!store.buffers.empty() && (store.buffers.size() >= kKeptPixelBuffers ||
                                      store.bytes + bytes > kKeptPixelBytes)) {
      store.bytes -= store.buffers.front().buffer.capacity();
      dropped.push_back(std::move(store.buffers.front()));
      store.buffers.erase(store.buffers.begin());
    }
    const std::uint64_t now = machTimeNow();
    store.bytes += bytes;
    store.buffers.push_back(KeptBuffer{std::move(buffer), now});
    if (!store.trimScheduled) {
      store.trimScheduled = true;
      trimAt = store.buffers.front().givenAt + keepTime();
    }
  }
  if (trimAt) scheduleTrim(*trimAt);
}

std::size_t keptPixelBufferCountForTesting() {
  auto& store = kept();
  std::lock_guard guard(store.lock);
  return store.buffers.size();
}

void dropKeptPixelBuffersForTesting() {
  std::vector<KeptBuffer> dropped;
  auto& store = kept();
  {
    std::lock_guard guard(store.lock);
    dropped.swap(store.buffers);
    store.bytes = 0;
    // A deadline still set (perhaps on another test's clock) finds nothing to free.
    store.trimScheduled = false;
  }
}

}  // namespace platform
