#pragma once

#include <atomic>
#include <cstdint>

namespace qvx::replay {

// The writer of replay beacons as the job and sync factories hold it: the beacon size limit and
// the data protocol version it writes with.
class BeaconSerializerTagProtocol {
 public:
  virtual ~BeaconSerializerTagProtocol() = default;
  virtual std::int64_t maxBeaconSize() const = 0;
  virtual void setMaxBeaconSize(std::int64_t bytes) = 0;
  virtual std::uint16_t dataVersion() const = 0;
  virtual void setDataVersion(std::uint16_t version) = 0;
};

// The one beacon writer (key "BeaconSerializerTag"). Its beacon splitter and beacon creator are
// made on first use.
//
// A placeholder: a later change fills in the splitting and writing.
class BeaconSerializerTag : public BeaconSerializerTagProtocol {
 public:
  BeaconSerializerTag(std::int64_t maxBeaconSize, std::uint16_t dataVersion)
      : maxBeaconSize_(maxBeaconSize), dataVersion_(dataVersion) {}

  BeaconSerializerTag(const BeaconSerializerTag&) = delete;
  BeaconSerializerTag& operator=(const BeaconSerializerTag&) = delete;

  std::int64_t maxBeaconSize() const override { return maxBeaconSize_.load(); }
  void setMaxBeaconSize(std::int64_t bytes) override { maxBeaconSize_.store(bytes); }
  std::uint16_t dataVersion() const override { return dataVersion_.load(); }
  void setDataVersion(std::uint16_t version) override { dataVersion_.store(version); }

 private:
  std::atomic<std::int64_t> maxBeaconSize_;
  std::atomic<std::uint16_t> dataVersion_;
};

}  // namespace qvx::replay
