#include "platform/uikit/pixel_buffers.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace platform {

namespace {

struct KeptBuffers {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> buffers;  // oldest first
  std::size_t bytes = 0;
};

KeptBuffers& kept() {
  static auto* store = new KeptBuffers();  // never destroyed: images may die after exit begins
  return *store;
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
      if (it->capacity() >= bytes && (best == store.buffers.end() ||
                                      it->capacity() < best->capacity())) {
        best = it;
      }
    }
    if (best != store.buffers.end()) {
      store.bytes -= best->capacity();
      buffer = std::move(*best);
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
  std::vector<std::vector<std::uint8_t>> dropped;  // freed outside the lock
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
    store.bytes -= store.buffers.front().capacity();
    dropped.push_back(std::move(store.buffers.front()));
    store.buffers.erase(store.buffers.begin());
  }
  store.bytes += bytes;
  store.buffers.push_back(std::move(buffer));
}

std::size_t keptPixelBufferCountForTesting() {
  auto& store = kept();
  std::lock_guard guard(store.lock);
  return store.buffers.size();
}

void dropKeptPixelBuffersForTesting() {
  std::vector<std::vector<std::uint8_t>> dropped;
  auto& store = kept();
  {
    std::lock_guard guard(store.lock);
    dropped.swap(store.buffers);
    store.bytes = 0;
  }
}

}  // namespace platform
