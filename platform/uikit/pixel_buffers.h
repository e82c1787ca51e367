#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Large pixel buffers kept between frames. A screen is drawn again and again at the same size, and
// a fresh buffer of a few megabytes costs a page fault per page before the first pixel is drawn;
// a kept one is already mapped. Any thread may take or give (an image often dies on the thread
// that encoded it).
//
// A taken buffer has exactly `bytes` bytes whose contents are left from earlier use: the taker
// writes every byte it reads. Buffers below kSmallestKeptPixelBuffer are neither kept nor taken
// from the store; a few buffers are kept at most (kKeptPixelBuffers, kKeptPixelBytes in all), the
// oldest given up first. A buffer not taken again within kKeptPixelBufferSeconds of being given is
// freed: frames come in bursts, and a screen drawn once at launch leaves nothing kept for the
// rest of the run. One deadline on the platform clock runs while buffers are kept, none otherwise.
inline constexpr std::size_t kSmallestKeptPixelBuffer = std::size_t{256} << 10;
inline constexpr std::size_t kKeptPixelBuffers = 4;
inline constexpr std::size_t kKeptPixelBytes = std::size_t{64} << 20;
inline constexpr double kKeptPixelBufferSeconds = 2.0;

// Throws std::bad_alloc when a new buffer cannot be had.
std::vector<std::uint8_t> takePixelBuffer(std::size_t bytes);
void givePixelBuffer(std::vector<std::uint8_t>&& buffer) noexcept;

// Tests: the buffers kept now, and giving them all up.
std::size_t keptPixelBufferCountForTesting();
void dropKeptPixelBuffersForTesting();

}  // namespace platform
