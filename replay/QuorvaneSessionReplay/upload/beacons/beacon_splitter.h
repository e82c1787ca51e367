#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qvx::replay {

// Cuts a payload into the pieces of a split beacon so that each part, with its header, stays
// within the maximum beacon size.
class BeaconSplitter {
 public:
  // One piece: a view into the payload handed to split(), and its part index counted from 1.
  struct Piece {
    std::span<const std::uint8_t> bytes;
    std::int64_t partIndex = 1;
  };

  explicit BeaconSplitter(std::int64_t maxBeaconSize = 0) : maxBeaconSize_(maxBeaconSize) {}

  std::int64_t maxBeaconSize() const { return maxBeaconSize_; }
  void setMaxBeaconSize(std::int64_t bytes) { maxBeaconSize_ = bytes; }

  // With payload length L, header size H and maximum M: one piece when M is 0 or less (no limit)
  // or L + H is at most M; otherwise pieces of C = M − H bytes (the last one holds the rest), or
  // BeaconSerializerError.invalidMaxBeaconSize when C is 0 or less. The pieces refer to `payload`,
  // which must outlive them.
  std::vector<Piece> split(std::span<const std::uint8_t> payload, std::int64_t headerSize) const;

 private:
  std::int64_t maxBeaconSize_;
};

}  // namespace qvx::replay
