/*
 * Cuts a payload into consecutive pieces that each leave room for a header within the size limit.
 * The pieces are views, so the payload's bytes must outlive them.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_splitter.h"

#include <algorithm>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"

namespace qvx::replay {

std::vector<BeaconSplitter::Piece> BeaconSplitter::split(std::span<const std::uint8_t> payload,
                                                         std::int64_t headerSize) const {
  const auto length = static_cast<std::int64_t>(payload.size());
  // The whole payload becomes part 1 when there is no limit or when it fits, which includes an
  // empty payload whose header fits.
  if (maxBeaconSize_ <= 0 || length + headerSize <= maxBeaconSize_) {
    return {Piece{payload, 1}};
  }
  const std::int64_t pieceSize = maxBeaconSize_ - headerSize;
  if (pieceSize <= 0) {
    throw BeaconSerializerError::error(BeaconSerializerError::invalidMaxBeaconSize);
  }
  // Rounds up: 250 bytes with a limit of 215 and a header of 115 give pieces of 100, 100 and 50.
  const std::int64_t count = (length + pieceSize - 1) / pieceSize;
  std::vector<Piece> pieces;
  pieces.reserve(static_cast<std::size_t>(count));
  for (std::int64_t index = 1; index <= count; ++index) {
    const std::int64_t from = (index - 1) * pieceSize;
    const std::int64_t to = std::min(index * pieceSize, length);
    pieces.push_back(Piece{payload.subspan(static_cast<std::size_t>(from),
                                           static_cast<std::size_t>(to - from)),
                           index});
  }
  return pieces;
}

}  // namespace qvx::replay
